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
