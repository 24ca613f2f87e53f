"""Runs pytest under the sanitizer runtime (see sanitize.sh), then asks
LeakSanitizer for the memory that nothing reaches any more. Arguments are
pytest's. Exits with pytest's status, or 1 when leaks are found.

OSTREL_SANITIZE_PART picks the tests of one session: "properties" the
property tests (files named test_properties*), "main" all others; unset,
all of them.

Where OSTREL_SANITIZE_STATUS names a file, pytest's status is written to it
before the leak check: should the check itself die, the caller still knows
how the tests went."""
import ctypes
import gc
import os
import sys

import pytest


def sanitizer_runtime():
    process = ctypes.CDLL(None)
    if not hasattr(process, "__lsan_do_recoverable_leak_check"):
        sys.exit("sanitize_session: the sanitizer runtime is not loaded (run scripts/sanitize.sh)")
    return process


class SubInterpretersUnchecked:
    """A sub-interpreter leaves strings of the interpreter's own behind when
    it ends (they are shared with the main interpreter and never freed);
    allocations made while one runs are left out of the leak check."""

    def __init__(self, runtime):
        self.runtime = runtime

    @pytest.hookimpl(tryfirst=True)
    def pytest_sessionstart(self, session):
        try:
            import _testcapi
        except ImportError:
            return
        original = getattr(_testcapi, "run_in_subinterp", None)
        if original is None:
            return
        # Looked up by name: inside a class body the names would be mangled.
        disable = getattr(self.runtime, "__lsan_disable")
        enable = getattr(self.runtime, "__lsan_enable")

        def run_in_subinterp(*args, **kwargs):
            disable()
            try:
                return original(*args, **kwargs)
            finally:
                enable()

        _testcapi.run_in_subinterp = run_in_subinterp


class OnePart:
    """Deselects the tests of the other session, whatever paths or options
    the caller gave."""

    def __init__(self, part):
        self.properties = part == "properties"

    def pytest_collection_modifyitems(self, config, items):
        kept, dropped = [], []
        for item in items:
            is_property = item.path.name.startswith("test_properties")
            (kept if is_property == self.properties else dropped).append(item)
        if dropped:
            config.hook.pytest_deselected(items=dropped)
            items[:] = kept


def run_tests(runtime):
    """pytest's status. Runs in a frame of its own: the interpreter keeps a
    running function's locals where LeakSanitizer does not look, so what
    the session made must be let go of before the leak check."""
    plugins = [SubInterpretersUnchecked(runtime)]
    part = os.environ.get("OSTREL_SANITIZE_PART")
    if part:
        plugins.append(OnePart(part))
    status = int(pytest.main(sys.argv[1:], plugins=plugins))
    status_file = os.environ.get("OSTREL_SANITIZE_STATUS")
    if status_file:
        with open(status_file, "w") as file:
            file.write(f"{status}\n")
    return status


def main():
    runtime = sanitizer_runtime()
    status = run_tests(runtime)
    gc.collect()
    if runtime.__lsan_do_recoverable_leak_check():
        print("sanitize_session: LeakSanitizer found leaks", file=sys.stderr)
        return status or 1
    return status


if __name__ == "__main__":
    sys.exit(main())
