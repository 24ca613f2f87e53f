#!/usr/bin/env bash
# Sets up .venv with the test extras and the probe module (see setup.sh) and
# runs the test suite. Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# One test process per CPU (pytest-xdist); -n 0 runs them in this process.
exec .venv/bin/python -m pytest -n auto "$@"
