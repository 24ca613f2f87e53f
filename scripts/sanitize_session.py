"""Runs pytest under the sanitizer runtime (see sanitize.sh), then asks
LeakSanitizer for the memory that nothing reaches any more. Arguments are
pytest's. Exits with pytest's status, or 1 when leaks are found.

OSTREL_SANITIZE_PART picks the tests of one session: "properties" the
property tests (files named test_properties*), "main" all others; unset,
all of them.

The leak check runs in a forked copy of the process, which has the test
process's memory and no other thread (see leaks_found)."""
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
    return int(pytest.main(sys.argv[1:], plugins=plugins))


# Outcomes of one check; small ints, which the interpreter never frees.
CLEAN, LEAKS_FOUND, TRACER_CRASHED, FAILED = 0, 3, 4, 5
CHECK_ATTEMPTS = 3

# What the forked copy uses is reachable from the module, not only from the
# frames of running functions, whose locals the interpreter keeps where
# LeakSanitizer does not look: anything held only there would be reported.
# fork() is the C library's, not os.fork(): the interpreter's own fork
# handlers make new locks in the child and let the old ones go, which the
# check would report. A PyDLL call keeps the interpreter's lock, so the
# copy starts holding it.
RUNTIME = None
FORK = ctypes.PyDLL(None, use_errno=True).fork


def took_away_tracer_crash(pid):
    """Whether the report process `pid` wrote is LeakSanitizer's tracer
    crashing, and nothing else; such a report is shown and taken away."""
    for option in os.environ.get("ASAN_OPTIONS", "").split(":"):
        if option.startswith("log_path="):
            path = f"{option[len('log_path='):]}.{pid}"
            break
    else:
        return False
    if not os.path.exists(path):
        return False
    with open(path) as file:
        text = file.read()
    if "Tracer caught signal" not in text:
        return False
    print(f"sanitize_session: LeakSanitizer's tracer crashed; checking again:\n{text}", file=sys.stderr)
    os.remove(path)
    return True


def check_in_copy():
    """The outcome of one leak check, asked in a forked copy of this process
    (which has its memory and no other thread)."""
    pid = FORK()
    if pid < 0:
        sys.exit(f"sanitize_session: fork failed (errno {ctypes.get_errno()})")
    if pid == 0:
        os._exit(LEAKS_FOUND if RUNTIME.__lsan_do_recoverable_leak_check() else CLEAN)
    code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    if code in (CLEAN, LEAKS_FOUND):
        return code
    if took_away_tracer_crash(pid):
        return TRACER_CRASHED
    print(f"sanitize_session: the leak check ended with status {code}", file=sys.stderr)
    return FAILED


def leaks_found():
    """Whether LeakSanitizer finds memory that nothing reaches. Its tracer
    has been seen to crash now and then while stopping the threads of the
    test process; the copy it checks has none, and a crashed copy is made
    again."""
    attempts = 0
    while attempts < CHECK_ATTEMPTS:
        attempts += 1
        outcome = check_in_copy()
        if outcome != TRACER_CRASHED:
            return outcome != CLEAN
    print(f"sanitize_session: the leak check crashed {CHECK_ATTEMPTS} times", file=sys.stderr)
    return True


def main():
    global RUNTIME
    RUNTIME = sanitizer_runtime()
    status = run_tests(RUNTIME)
    gc.collect()
    if leaks_found():
        print("sanitize_session: the leak check did not pass", file=sys.stderr)
        return status or 1
    return status


if __name__ == "__main__":
    sys.exit(main())
