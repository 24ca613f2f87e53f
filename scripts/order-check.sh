#!/usr/bin/env bash
# The order-of-evaluation check (scripts/order_check.py): reports every C++
# expression of the build whose operands run Python code in an order C++
# leaves open, and each operation that runs Python code outside the run
# count of a function holding a PythonRuns, and each static that C++
# destroys at exit while it holds Python objects, and fails when there is one
# (--rule order, --rule count or --rule statics for one rule alone). It installs the libclang
# bindings from the package registry into .venv, runs its own tests
# (tests/tools), then reads every source with the build's compile commands
# (build/venv/compile_commands.json, which setup.sh makes when the build is
# missing), once with the headers of each supported CPython (3.11, 3.12 and
# 3.13, found as setup.sh finds them: each must be installed with its
# headers). Extra arguments go to the check: --jobs N, --pythons 3.13, or
# files to report on (the whole program is read all the same).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/venv/compile_commands.json ] || bash scripts/setup.sh
python=.venv/bin/python
"$python" -c "import clang.cindex" 2>/dev/null || "$python" -m pip install --quiet "libclang==18.1.1"
"$python" -m pytest -q -n 0 -p no:cacheprovider tests/tools
exec "$python" scripts/order_check.py "$@"
