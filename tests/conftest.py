import importlib.util

import pytest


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
