"""Shared helpers of the settlement module tests."""
import os
import subprocess
import sys
import textwrap

import pytest

import ostrel.external.mardune as mardune_module


@pytest.fixture
def mardune():
    return mardune_module


def run_python(code, *options):
    """Runs `code` in a fresh interpreter (with interpreter `options` such as
    -O), so the module loads from scratch; returns what it printed."""
    done = subprocess.run([sys.executable, *options, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=dict(os.environ), check=False)
    assert done.returncode == 0, done.stderr
    return done.stdout

# The module's classes are being built; their tests join as they land.
collect_ignore = ["test_frame.py", "test_analysis.py", "test_metadata.py", "test_materials.py", "test_curves.py",
                  "test_drains.py", "test_geometry.py", "test_loads.py"]
