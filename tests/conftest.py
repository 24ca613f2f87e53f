import importlib.util
import os

import pytest
from hypothesis import HealthCheck, settings

# Property tests: a quick pass in an ordinary run; CI runs them once more
# with the "ci" profile (scripts/properties.sh), bounded in time and without
# an example database; "deep" is for a long search by hand.
settings.register_profile("dev", max_examples=40, deadline=None)
settings.register_profile("ci", max_examples=1000, deadline=None, database=None, print_blob=True,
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
