#!/usr/bin/env bash
# Reference-leak check: repeats every module's workloads (tests/refleaks/)
# in worker processes and fails when a figure grows in every round after the
# warm-up (see scripts/refleaks.py). Sets up .venv first (see setup.sh), so
# a change to the C++ is built. Extra arguments go to refleaks.py (-k TEXT
# selects workloads, --list lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec .venv/bin/python scripts/refleaks.py --tracemalloc "$@"
