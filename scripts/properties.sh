#!/usr/bin/env bash
# Property tests of every reader of outside data and of every native fast
# path beside a Python route (tests/*/test_properties*.py), with hypothesis's
# "ci" profile: a bounded number of generated examples per test and no
# example database. The ordinary test run makes a quick pass over the same
# tests; OSTREL_HYPOTHESIS_PROFILE=deep searches far longer. Sets up .venv
# first (see setup.sh), so a change to the C++ is built. Extra arguments go
# to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export OSTREL_HYPOTHESIS_PROFILE=${OSTREL_HYPOTHESIS_PROFILE:-ci}
# The examples are drawn the same way in every process, so the tests are
# spread over one worker per CPU (pytest-xdist).
exec .venv/bin/python -m pytest -q -p no:cacheprovider -n auto tests/*/test_properties*.py "$@"
