"""Reference-leak workloads of ostrel.external.word: tags, images, the
JSON file of a fill and the fill itself against a scripted platform, with
their error paths."""
import contextlib
import io

from ostrel.core import File
from ostrel.errors import WordFileError
from ostrel.external import word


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


def post(path, body, *, timeout, error_mapping):
    return None


class UrlFile(File):
    """What File.from_url makes: a file at a URL, here with its content."""

    def __init__(self, content=b"filled"):
        super().__init__()
        self.source_type = File.SourceType.URL
        self._data = content


def from_url(cls, url):
    return UrlFile()


@contextlib.contextmanager
def scripted_platform():
    """The scripted platform in place of the platform names while a workload
    runs; the real ones are put back afterwards."""
    replacements = [(word, "API", API), (word, "_post_on_addon_endpoint", post),
                    (File, "from_url", classmethod(from_url))]
    saved = [(owner, name, vars(owner)[name]) for owner, name, _ in replacements]
    for owner, name, value in replacements:
        setattr(owner, name, value)
    try:
        yield
    finally:
        for owner, name, value in saved:
            setattr(owner, name, value)


def workload_word():
    with scripted_platform():
        image = word.WordFileImage(io.BytesIO(b"\x89PNG image"), "logo", 300)
        image._serialize()
        components = [word.WordFileTag("client.name", "ACME"), image, word.WordFileTag("n", [float("nan"), 1])]
        template = word.WordFileTemplate(io.BytesIO(b"docx"), components)
        template.render().file_content
        template.result
        word.render_word_file(io.BytesIO(b"docx"), components)
        expect(ValueError, word._create_fill_word_file_request_body, io.BytesIO(), [word.WordFileTag("1a", 1)])
        expect(WordFileError, word._create_fill_word_file_request_body, io.BytesIO(), [components[0]] * 2)
        expect(TypeError, word._create_fill_word_file_request_body, io.BytesIO(), [word.WordFileTag("x", object())])
        expect(ValueError, getattr, word.WordFileResult(), "file_content")
        expect(WordFileError, getattr, word.WordFileTemplate(io.BytesIO(), []), "result")
        word.API = ShortAPI
        expect(ValueError, word._create_fill_word_file_request_body, io.BytesIO(), components)
        expect(TypeError, word.WordFileComponent, "x")
