"""What the workloads of the platform-service modules (spreadsheet, word,
robot) share: a scripted platform put in place of the platform names while a
workload runs. Loaded by those files with runpy; not a workload file."""
import contextlib
from unittest import mock

from ostrel.core import File


def expect(error, function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except error as caught:
        return caught
    raise AssertionError(f"{function!r} did not raise {error.__name__}")


class API:
    def _upload_temporary_file(self, stream):
        stream.read()
        return "https://temporary.example/upload"

    def _generate_temporary_file_urls(self):
        return ("https://temporary.example/up", {"key": "k"}, "https://temporary.example/result")


class ShortAPI(API):
    def _generate_temporary_file_urls(self):
        return ("up", "down")


class UrlFile(File):
    """What File.from_url makes: a file at a URL, here with its content."""

    def __init__(self, content=b"filled"):
        super().__init__()
        self.source_type = File.SourceType.URL
        self._data = content


@contextlib.contextmanager
def scripted(*replacements, module=None, post=None):
    """The names given as (owner, name, value) replaced while the block runs;
    with a module, also its API, its add-on post and File.from_url."""
    if module is not None:
        replacements += ((module, "API", API), (module, "_post_on_addon_endpoint", post),
                         (File, "from_url", classmethod(lambda cls, url: UrlFile())))
    with contextlib.ExitStack() as stack:
        for owner, name, value in replacements:
            stack.enter_context(mock.patch.object(owner, name, value))
        yield
