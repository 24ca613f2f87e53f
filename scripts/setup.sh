#!/usr/bin/env bash
# Creates .venv in the checkout and installs the package into it, with the
# test extras and the support-layer test module. Everything comes from the
# package registries; nothing is cached outside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."

pick_python() {
    local root candidate
    if command -v pyenv >/dev/null 2>&1; then
        root=$(pyenv root)
        for candidate in "$root"/versions/3.13*/bin/python3.13; do
            [ -x "$candidate" ] && { echo "$candidate"; return; }
        done
    fi
    for candidate in python3.13 python3; do
        if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c 'import sys' 2>/dev/null; then
            command -v "$candidate"; return
        fi
    done
    echo "no Python 3 interpreter found" >&2
    exit 1
}

if [ ! -x .venv/bin/python ]; then
    "$(pick_python)" -m venv .venv
fi
.venv/bin/python -m pip install --quiet --upgrade pip
OSTREL_SELFTEST=ON .venv/bin/python -m pip install --quiet ".[test]"
