import importlib.util
import os
import subprocess
import sys
import textwrap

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


@pytest.fixture
def run_python():
    """run_python(code, pythonpath=None): runs `code` in a fresh interpreter,
    so modules load from scratch, with `pythonpath` in front of the import
    path; fails the test when it fails, else returns what it printed."""
    def run(code, pythonpath=None):
        env = dict(os.environ)
        if pythonpath is not None:
            env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(pythonpath), env.get("PYTHONPATH")]))
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                              env=env, check=False)
        assert done.returncode == 0, done.stderr
        return done.stdout
    return run
