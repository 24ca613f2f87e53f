"""Runs pytest under the sanitizer runtime (see sanitize.sh), then asks
LeakSanitizer for the memory that nothing reaches any more. Arguments are
pytest's. Exits with pytest's status, or 1 when leaks are found.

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


def main():
    runtime = sanitizer_runtime()
    status = pytest.main(sys.argv[1:], plugins=[SubInterpretersUnchecked(runtime)])
    status_file = os.environ.get("OSTREL_SANITIZE_STATUS")
    if status_file:
        with open(status_file, "w") as file:
            file.write(f"{int(status)}\n")
    gc.collect()
    if runtime.__lsan_do_recoverable_leak_check():
        print("sanitize_session: LeakSanitizer found leaks", file=sys.stderr)
        return status or 1
    return status


if __name__ == "__main__":
    sys.exit(main())
