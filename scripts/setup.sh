#!/usr/bin/env bash
# Creates a virtual environment in the checkout when it is missing and
# (re)installs the package into it, with the test extras and the
# support-layer probe module (ostrel._selftest); with --package-only, just
# the package and what it needs to run. Everything comes from the package
# registries (through pip's own download cache).
#
# The C++ is built in a build directory kept per environment (build/venv
# for .venv, build/venv-3.11 for .venv-3.11, ...), with the build tools
# installed in the environment and no build isolation: a run with nothing
# changed compiles nothing, and after a change only what depends on it
# compiles. The first build of an environment takes a few minutes.
#
#   OSTREL_PYTHON  the CPython version to use (default 3.13); pyenv's copy is
#                  taken where there is one, else python<version> on PATH
#   OSTREL_VENV    the environment's folder (default .venv)
set -euo pipefail
cd "$(dirname "$0")/.."

version=${OSTREL_PYTHON:-3.13}
venv=${OSTREL_VENV:-.venv}
package_only=false
case "${1:-}" in
    "") ;;
    --package-only) package_only=true ;;
    *) echo "usage: $0 [--package-only]" >&2; exit 2 ;;
esac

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

# What a step prints is kept here and shown only when the step fails.
log=$(mktemp "${TMPDIR:-/tmp}/ostrel-setup.XXXXXX")
trap 'rm -f "$log"' EXIT
quietly() {
    "$@" >"$log" 2>&1 || { local status=$?; cat "$log" >&2; return "$status"; }
}

if [ ! -x "$venv/bin/python" ]; then
    echo "setup: creating $venv (CPython $version) and installing what the build and the package need"
    "$(pick_python)" -m venv "$venv"
    quietly "$venv/bin/python" -m pip install --upgrade pip
fi
python=$venv/bin/python

# What pyproject.toml asks for: the build requirements, the package's
# dependencies and, unless --package-only, the test extras. pip only looks
# them up in the registry when one is missing or too old.
requirements() {
    "$python" - "$package_only" <<'EOF'
import sys, tomllib
with open("pyproject.toml", "rb") as f:
    project = tomllib.load(f)
wanted = project["build-system"]["requires"] + project["project"]["dependencies"]
if sys.argv[1] != "true":
    wanted += project["project"]["optional-dependencies"]["test"]
print("\n".join(wanted))
EOF
}
wanted=$(requirements)
mapfile -t wanted <<<"$wanted"
quietly "$python" -m pip install "${wanted[@]}"
# CMake and Ninja, when the machine lacks them (or has too old a CMake):
# the build backend names them itself, as it would to an isolated build.
tools=$("$python" -c "from scikit_build_core.build import get_requires_for_build_wheel as tools; print(*tools())")
# shellcheck disable=SC2086 # names and version ranges, without blanks
[ -z "$tools" ] || quietly "$python" -m pip install $tools

name=$(basename "$venv")
build_dir=build/${name#.}
# A change to the build's own files configures from a clean CMake cache, so
# that no cached setting outlives the file that made it; the objects stay,
# and only those whose compile commands changed are compiled again.
inputs=$(cat pyproject.toml CMakeLists.txt | sha256sum | cut -d' ' -f1)
if [ -f "$build_dir/CMakeCache.txt" ] && [ "$(cat "$build_dir/ostrel-inputs" 2>/dev/null)" != "$inputs" ]; then
    rm "$build_dir/CMakeCache.txt"
fi

if [ ! -f "$build_dir/build.ninja" ]; then
    echo "setup: building the C++ modules into $build_dir: about 3 minutes on two cores, this first time only"
fi
export SKBUILD_BUILD_DIR=$build_dir
if [ "$package_only" = true ]; then
    export OSTREL_SELFTEST=OFF
else
    export OSTREL_SELFTEST=ON
fi
# pip passes on everything the build prints; only the build tool's progress
# lines ("[12/97] Building CXX object ...") are shown as they come, and the
# whole output when the build or the install fails.
status=0
"$python" -m pip install --verbose --no-deps --no-build-isolation --check-build-dependencies . 2>&1 |
    tee "$log" | sed -nu 's/^ *\(\[[0-9]*\/[0-9]*\] \)/\1/p' || status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "setup: building or installing ostrel failed (the output above is all of it)" >&2
    exit "$status"
fi
echo "$inputs" >"$build_dir/ostrel-inputs"
