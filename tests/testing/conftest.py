import pytest

import ostrel.api_v1
import ostrel.testing


@pytest.fixture
def testing():
    return ostrel.testing


@pytest.fixture
def base_calls(monkeypatch):
    """Records what each platform base constructor is handed, by class name."""
    calls = {}

    def recorder(name, original):
        def init(self, *args, **kwargs):
            calls.setdefault(name, []).append((args, kwargs))
            original(self, *args, **kwargs)

        return init

    for name in ("EntityType", "EntityRevision", "User"):
        cls = getattr(ostrel.api_v1, name)
        monkeypatch.setattr(cls, "__init__", recorder(name, cls.__init__))
    return calls


def _load_sample_app():
    # The app under test, importable by its own name as an app module is.
    import importlib.util
    import pathlib
    import sys

    path = pathlib.Path(__file__).with_name("sample_app.py")
    spec = importlib.util.spec_from_file_location("sample_app", path)
    module = importlib.util.module_from_spec(spec)
    sys.modules["sample_app"] = module
    spec.loader.exec_module(module)


_load_sample_app()


@pytest.fixture
def patcher(monkeypatch):
    """install(name): puts a recording patcher under `name` in the testing
    module. It notes the arguments it is handed, then passes them on to the
    platform's patcher, which routes the app's calls to the replacements and
    runs the test; it returns that result."""
    import ostrel._testing

    def install(name):
        calls = []
        platform = getattr(ostrel._testing, name)

        def recording(*args):
            calls.append(args)
            return platform(*args)

        monkeypatch.setattr(ostrel.testing, name, recording)
        return calls

    return install
