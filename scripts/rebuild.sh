#!/usr/bin/env bash
# Rebuilds the package into .venv after a change, reusing the CMake build
# directory so only changed sources compile. Run scripts/setup.sh once first.
set -euo pipefail
cd "$(dirname "$0")/.."
.venv/bin/python -m pip install --quiet scikit-build-core pybind11
OSTREL_SELFTEST=ON .venv/bin/python -m pip install --quiet --no-build-isolation --no-deps .
