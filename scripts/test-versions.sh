#!/usr/bin/env bash
# Builds the package for each older CPython the package supports, each in its
# own environment (.venv-3.11, .venv-3.12), and runs the test suite on it.
# scripts/test.sh covers the newest.
set -euo pipefail
cd "$(dirname "$0")/.."
for version in ${OSTREL_OLDER_PYTHONS:-3.11 3.12}; do
    echo "== CPython $version"
    OSTREL_PYTHON=$version OSTREL_VENV=.venv-$version bash scripts/setup.sh
    ".venv-$version/bin/python" -m pytest -q -p no:cacheprovider -n auto "$@"
done
