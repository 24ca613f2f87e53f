#!/usr/bin/env bash
# Sets up .venv with the package and what it needs to run (see setup.sh; not
# the test extras nor the probe module) and runs the example app.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --package-only
exec .venv/bin/python examples/embankment_settlement.py
