#!/usr/bin/env bash
# Reference-leak check: repeats every module's workloads (tests/refleaks/)
# in worker processes and fails when a figure grows in every round after the
# warm-up (see scripts/refleaks.py). Uses .venv, made by setup.sh when it is
# missing; after a change to the C++, run rebuild.sh first. Extra arguments
# go to refleaks.py (-k TEXT selects workloads, --list lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x .venv/bin/python ] || bash scripts/setup.sh
exec .venv/bin/python scripts/refleaks.py --tracemalloc "$@"
