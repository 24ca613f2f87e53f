#!/usr/bin/env bash
# Builds every module with AddressSanitizer and UndefinedBehaviorSanitizer
# into its own environment (.venv-asan, CMake build in build/venv-asan) and runs
# the test suite against it (the benchmarks are not part of the suite). Any
# sanitizer report, from the test process or from a process a test starts,
# fails the run. Extra arguments go to pytest.
#
#   OSTREL_PYTHON  the CPython version (default 3.13, the newest supported);
#                  another one is built into an environment of its own,
#                  .venv-asan-<version> (build/venv-asan-<version>), so that
#                  neither build replaces the other's objects
#
# The interpreter itself is not instrumented, so the sanitizer runtime is
# preloaded into it, with the C++ runtime: preloaded alone, libasan cannot
# find the C++ runtime's exception entry point when it starts, and the first
# C++ exception thrown aborts the process.
#
# Python objects are allocated with the C allocator (PYTHONMALLOC=malloc),
# so a use after free of an object, not just of our own memory, is caught.
#
# Leaks: the interpreter leaves much of its memory allocated at exit on
# purpose, so the check at exit is off (in child processes too). Instead
# scripts/sanitize_session.py asks LeakSanitizer once, at the end of the test
# session, while the interpreter is still alive: everything it still uses is
# reachable then, and whatever is unreachable is a leak. Sub-interpreters
# leak the interpreter's own strings by design; their allocations are left
# out of the check (see sanitize_session.py). Python objects that stay
# referenced but are never freed are the reference-leak check's business
# (scripts/refleaks.sh).
#
# The suite runs in two sessions. The property tests (tests/*/test_properties*.py)
# make the interpreter leak a frame object of its own (lsan-suppressions.txt);
# to tell that leak apart by name, allocations are traced through the
# interpreter's frames, which have no frame pointers: the slow unwinder,
# OSTREL_MALLOC_CONTEXT frames deep (default 6; give more for fuller
# allocation stacks in a report). It costs four times the run time, so the
# other tests, which leak nothing of the interpreter's, run first in their
# own session with the fast unwinder and no suppression. Extra arguments go
# to pytest in both sessions, and each session keeps its own part of the
# tests they select; a run that selects no test at all fails.
set -euo pipefail
cd "$(dirname "$0")/.."

version=${OSTREL_PYTHON:-3.13}
venv=.venv-asan
[ "$version" = 3.13 ] || venv=.venv-asan-$version
# Like every environment's, the build is kept: later runs compile only what
# changed. The symbols are kept too, for reports that name the function and
# line.
OSTREL_PYTHON=$version OSTREL_VENV=$venv OSTREL_SANITIZE=ON SKBUILD_INSTALL_STRIP=false bash scripts/setup.sh

# The runtimes the modules were linked against.
module=$("$venv/bin/python" -c "import importlib.util; print(importlib.util.find_spec('ostrel.views').origin)")
asan=$(ldd "$module" | awk '$1 ~ /^libasan\.so/ {print $3}')
cxx=$(ldd "$module" | awk '$1 ~ /^libstdc\+\+\.so/ {print $3}')
if [ -z "$asan" ] || [ -z "$cxx" ]; then
    echo "sanitize: $module is not linked against libasan and libstdc++" >&2
    exit 1
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-sanitize.XXXXXX")
trap 'rm -rf "$logs"' EXIT

status=0
# session <name> <ASan unwinding options> <LSan options> <pytest arguments...>
# The session's name picks its tests (see sanitize_session.py).
session() {
    local name=$1 unwinding=$2 leak_options=$3
    shift 3
    local code=0
    echo "== sanitizer session: $name"
    env LD_PRELOAD="$asan $cxx" \
        PYTHONMALLOC=malloc \
        OSTREL_SANITIZE_PART="$name" \
        ASAN_OPTIONS="detect_leaks=1:leak_check_at_exit=0:halt_on_error=1:log_path=$logs/asan-$name:$unwinding" \
        LSAN_OPTIONS="$leak_options" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan-$name" \
        "$venv/bin/python" scripts/sanitize_session.py -q -p no:cacheprovider "$@" || code=$?
    # 5: the arguments selected no test of this session, which fails the
    # run only when they selected none of the other session's either.
    if [ "$code" -eq 5 ]; then
        empty_sessions=$((empty_sessions + 1))
    elif [ "$code" -ne 0 ]; then
        status=$code
    fi
}
# Thread-local storage is not scanned: the runtime's record of the dynamic
# thread-local blocks has been seen to hold a bogus range, on which its
# tracer crashes at every check of that process. What the system's
# libraries hold through it alone is suppressed by name
# (lsan-tls-suppressions.txt); the property session adds the interpreter's
# own leak (lsan-suppressions.txt).
suppressions=$(mktemp "${TMPDIR:-/tmp}/ostrel-lsan.XXXXXX")
trap 'rm -rf "$logs" "$suppressions"' EXIT
cat scripts/lsan-suppressions.txt scripts/lsan-tls-suppressions.txt >"$suppressions"
empty_sessions=0
session main "fast_unwind_on_malloc=1:malloc_context_size=30" \
    "use_tls=0:suppressions=$PWD/scripts/lsan-tls-suppressions.txt:print_suppressions=0" "$@"
session properties "fast_unwind_on_malloc=0:malloc_context_size=${OSTREL_MALLOC_CONTEXT:-6}" \
    "use_tls=0:suppressions=$suppressions:print_suppressions=0" "$@"
if [ "$empty_sessions" -eq 2 ] && [ "$status" -eq 0 ]; then
    echo "sanitize: no test selected" >&2
    status=5
fi

# A report written by any process fails the run, even where the test that
# started that process tolerated its failure.
if compgen -G "$logs/*" >/dev/null; then
    for report in "$logs"/*; do
        echo "==== sanitizer report: $(basename "$report")"
        cat "$report"
    done
    echo "sanitize: sanitizer reports found" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
