#!/usr/bin/env bash
# Creates a virtual environment in the checkout and installs the package into
# it, with the test extras and the support-layer test module. Everything comes
# from the package registries; nothing is cached outside the checkout.
#
#   OSTREL_PYTHON  the CPython version to use (default 3.13); pyenv's copy is
#                  taken where there is one, else python<version> on PATH
#   OSTREL_VENV    the environment's folder (default .venv)
set -euo pipefail
cd "$(dirname "$0")/.."

version=${OSTREL_PYTHON:-3.13}
venv=${OSTREL_VENV:-.venv}

pick_python() {
    local root candidate
    if command -v pyenv >/dev/null 2>&1; then
        root=$(pyenv root)
        for candidate in "$root"/versions/"$version"*/bin/python"$version"; do
            [ -x "$candidate" ] && { echo "$candidate"; return; }
        done
    fi
    for candidate in python"$version" python3; do
        if command -v "$candidate" >/dev/null 2>&1 &&
            "$candidate" -c "import sys; sys.exit(f'{sys.version_info[0]}.{sys.version_info[1]}' != '$version')" 2>/dev/null; then
            command -v "$candidate"; return
        fi
    done
    echo "no CPython $version found (pyenv or python$version on PATH)" >&2
    exit 1
}

if [ ! -x "$venv/bin/python" ]; then
    "$(pick_python)" -m venv "$venv"
fi
"$venv/bin/python" -m pip install --quiet --upgrade pip
OSTREL_SELFTEST=ON "$venv/bin/python" -m pip install --quiet ".[test]"
