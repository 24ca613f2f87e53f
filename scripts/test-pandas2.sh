#!/usr/bin/env bash
# Runs the tests that convert pandas frames and stylers, which lean on pandas'
# own Styler state, against the newest pandas 2.x; scripts/test.sh covers
# pandas 3.x. The package is not built again: .venv-pandas2 holds pandas 2.x
# with what it needs, and a .pth file puts .venv's site-packages after its
# own, so the build in .venv (set up first, see setup.sh) is the one tested,
# under the older pandas.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
base_site=$(.venv/bin/python -c "import sysconfig; print(sysconfig.get_path('purelib'))")
if [ ! -x .venv-pandas2/bin/python ]; then
    "$(.venv/bin/python -c "import sys; print(sys._base_executable)")" -m venv .venv-pandas2
fi
site=$(.venv-pandas2/bin/python -c "import sysconfig; print(sysconfig.get_path('purelib'))")
# pandas first, with .venv out of sight, so that pip installs all it needs here.
rm -f "$site/ostrel-base.pth"
.venv-pandas2/bin/python -m pip install --quiet "pandas<3"
echo "$base_site" >"$site/ostrel-base.pth"
# A build of its own in .venv-pandas2 (an older script put one there) would
# come before the .pth entry and be tested instead.
.venv-pandas2/bin/python - "$base_site" <<'EOF'
import sys
import pandas
import ostrel.views
if not ostrel.views.__file__.startswith(sys.argv[1]):
    sys.exit(f"test-pandas2: ostrel comes from {ostrel.views.__file__}, not from .venv; remove .venv-pandas2")
print("== pandas", pandas.__version__)
EOF
.venv-pandas2/bin/python -m pytest -q -p no:cacheprovider tests/views/test_table_result.py "$@"
