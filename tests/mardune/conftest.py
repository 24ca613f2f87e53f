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
