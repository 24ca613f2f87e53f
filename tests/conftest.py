import importlib.util
import os
import subprocess
import sys
import textwrap

import pytest
from hypothesis import HealthCheck, settings

# Property tests: a quick pass, the same examples each time, in an ordinary
# run; CI runs them once more with the "ci" profile (scripts/properties.sh),
# bounded in time, without an example database and with the same examples
# every run, so that CI does not pass or fail by chance; "deep" is for a long random search by hand.
# Generation speed is not checked anywhere: a loaded machine, or the
# sanitizer build, would fail a test for its slowness alone.
settings.register_profile("dev", max_examples=40, deadline=None, derandomize=True,
                          suppress_health_check=[HealthCheck.too_slow])
settings.register_profile("ci", max_examples=1000, deadline=None, database=None, derandomize=True, print_blob=True,
                          suppress_health_check=[HealthCheck.too_slow])
settings.register_profile("deep", max_examples=10_000, deadline=None, print_blob=True,
                          suppress_health_check=[HealthCheck.too_slow])
settings.load_profile(os.environ.get("OSTREL_HYPOTHESIS_PROFILE", "dev"))


def pytest_collection_modifyitems(config, items):
    # The support-layer probe module is built only for the test suite.
    if importlib.util.find_spec("ostrel._selftest") is None:
        skip = pytest.mark.skip(reason="built without OSTREL_SELFTEST=ON")
        for item in items:
            if "selftest" in item.fixturenames:
                item.add_marker(skip)


@pytest.fixture
def selftest():
    import ostrel._selftest

    return ostrel._selftest


@pytest.fixture
def run_python():
    """run_python(code, pythonpath=None, env=None): runs `code` in a fresh
    interpreter, so modules load from scratch, with `pythonpath` in front of
    the import path and the variables of `env` set (PYTHONMALLOC="debug"
    makes a read of freed memory crash at once); fails the test when it
    fails, else returns what it printed."""
    def run(code, pythonpath=None, env=None):
        env = dict(os.environ, **(env or {}))
        if pythonpath is not None:
            env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(pythonpath), env.get("PYTHONPATH")]))
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                              env=env, check=False)
        assert done.returncode == 0, done.stderr
        return done.stdout
    return run
# ---- a scripted platform for the add-on service jobs (spreadsheet, word) ----

class _FakeAPI:
    """The platform API client: records the temporary uploads it is handed."""

    def __init__(self, platform):
        self._platform = platform
        platform.log.append(("API",))

    def _upload_temporary_file(self, stream):
        platform = self._platform
        position = stream.tell() if hasattr(stream, "tell") else None
        content = stream.read()
        platform.uploads.append(content)
        platform.uploaded_streams.append(stream)
        number = len(platform.uploads)
        platform.log.append(("upload", number, position))
        if platform.upload_error is not None:
            raise platform.upload_error
        return f"https://temporary.example/upload/{number}"

    def _generate_temporary_file_urls(self):
        platform = self._platform
        platform.log.append(("urls",))
        if platform.url_items is not None:
            return platform.url_items
        number = len([entry for entry in platform.log if entry == ("urls",)])
        return (f"https://temporary.example/result-upload/{number}", {"key": f"result-{number}"},
                f"https://temporary.example/result/{number}")


class FakePlatform:
    """Stands in for the platform behind one module's add-on jobs: the API
    client, the job post and the files at result URLs.

    `log` lists every outside call in order; `uploads` the bytes each upload
    read from its stream; `posts` the (path, body, keywords) of each job.
    A job stores `result_content` at the body's result download URL, as the
    service does, and answers with the next scripted reply (default
    `{"output": {}}`) or raises the next scripted exception.
    """

    def __init__(self):
        self.log = []
        self.uploads = []
        self.uploaded_streams = []
        self.posts = []
        self.replies = []
        self.storage = {}
        self.result_content = b"filled document"
        self.url_items = None
        self.upload_error = None

    def API(self):
        return _FakeAPI(self)

    def post(self, path, body, **keywords):
        self.log.append(("post", path))
        self.posts.append((path, body, keywords))
        if "result_download_url" in body:
            self.storage[body["result_download_url"]] = self.result_content
        answer = self.replies.pop(0) if self.replies else {"output": {}}
        if isinstance(answer, BaseException):
            raise answer
        return answer

    @property
    def body(self):
        """The body of the one job posted."""
        [(_, body, _)] = self.posts
        return body


@pytest.fixture
def office_platform(monkeypatch):
    """Makes a FakePlatform and puts it in place of the platform names of the
    given module (and of `File.from_url`, whose files read the fake's
    storage when their content is first asked for)."""
    import ostrel.core

    def install(module):
        platform = FakePlatform()
        monkeypatch.setattr(module, "API", platform.API)
        monkeypatch.setattr(module, "_post_on_addon_endpoint", platform.post)

        class StoredFile(ostrel.core.File):
            def getvalue_binary(self):
                if self._data is None:
                    platform.log.append(("download", self._url))
                    self._data = platform.storage[self._url]
                return self._data

        def from_url(cls, url):
            platform.log.append(("from_url", url))
            made = StoredFile()
            made.source_type = ostrel.core.File.SourceType.URL
            made._url = url
            made._data = None
            return made

        monkeypatch.setattr(ostrel.core.File, "from_url", classmethod(from_url))
        return platform

    return install


# ---- module frames: shared checks ------------------------------------------------

@pytest.fixture
def execute_again():
    """Runs a loaded extension module's execute step on a new module object,
    as a second initialisation would, and returns the error it raises."""
    import ctypes
    import types

    def execute(module):
        short_name = module.__name__.rpartition(".")[2]
        library = ctypes.PyDLL(module.__file__)
        init = getattr(library, f"PyInit_{short_name}")
        init.restype = ctypes.c_void_p
        definition = init()
        exec_def = ctypes.pythonapi.PyModule_ExecDef
        exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
        exec_def.restype = ctypes.c_int
        with pytest.raises(RuntimeError) as info:
            exec_def(types.ModuleType(module.__name__), definition)
        return info.value

    return execute


@pytest.fixture
def name_spy(monkeypatch):
    """Puts a recording proxy in place of a module-level name: the proxy
    lists each attribute read from it, and "()" for each call, then hands
    the real object's attribute or result back. Returns that list."""

    def spy(module, name):
        used = []
        original = getattr(module, name)

        class Proxy:
            def __getattr__(self, attribute):
                used.append(attribute)
                return getattr(original, attribute)

            def __call__(self, *args, **kwargs):
                used.append("()")
                return original(*args, **kwargs)

        monkeypatch.setattr(module, name, Proxy())
        return used

    return spy


@pytest.fixture
def annotations_of():
    """annotations_of(module, "Class.member") or (module, "function"): the
    annotations of a module function or of a class member (a method, class
    or static method, or a property's getter)."""

    def read(module, dotted):
        *owner, name = dotted.split(".")
        if not owner:
            return getattr(module, name).__annotations__
        member = vars(getattr(module, owner[0]))[name]
        if isinstance(member, property):
            member = member.fget
        return getattr(member, "__func__", member).__annotations__

    return read
