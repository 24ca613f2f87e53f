#!/usr/bin/env bash
# Builds the package in its own environment (.venv-pandas2) with the newest
# pandas 2.x and runs the tests that convert pandas frames and stylers, which
# lean on pandas' own Styler state. scripts/test.sh covers pandas 3.x.
set -euo pipefail
cd "$(dirname "$0")/.."
OSTREL_VENV=.venv-pandas2 bash scripts/setup.sh
.venv-pandas2/bin/python -m pip install --quiet "pandas<3"
.venv-pandas2/bin/python -c "import pandas; print('== pandas', pandas.__version__)"
.venv-pandas2/bin/python -m pytest -q -p no:cacheprovider tests/views/test_table_result.py "$@"
