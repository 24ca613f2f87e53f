"""Shared helpers of the settlement module tests."""
import os
import subprocess
import sys
import textwrap

import pytest

import ostrel.external.mardune as mardune_module
from ostrel.external.mardune import OutputFileParser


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


# The result-file parser's patterns, in binding order.
PATTERN_NAMES = [
    "_FILE_NAME_PATTERN", "_RESULTS_PATTERN", "_VERTICAL_PATTERN", "_COORDINATE_PATTERN",
    "_TIME_SETTLEMENT_PER_LOAD_PATTERN", "_DEPTHS_PATTERN", "_LEAKAGES_PATTERN", "_DRAINED_LAYERS_PATTERN",
    "_STRESSES_PATTERN", "_TIME_DEPENDENT_DATA_PATTERN", "_VERTICAL_DATA_AT_TIME", "_RESIDUAL_SETTLEMENTS_PATTERN",
]


class SamePattern:
    """A pattern of the parser behind an object of another kind: a subclass
    holding these redefines every pattern without changing what it matches,
    so it reads by the patterns, through `re`."""

    def __init__(self, pattern):
        self._pattern = pattern

    def search(self, text):
        return self._pattern.search(text)

    def finditer(self, text):
        return self._pattern.finditer(text)


class ByPatterns(OutputFileParser):
    pass


for _name in PATTERN_NAMES:
    setattr(ByPatterns, _name, SamePattern(getattr(OutputFileParser, _name)))
