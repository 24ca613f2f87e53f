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


# The material fields that create_material takes by keyword, in order, with
# their annotations and defaults; `pop` travels to the material as `pop_`.
_VARIED = ["gam_dry", "gam_wet", "cv", "pc", "pri_comp_index", "sec_comp_index", "sec_comp_rate", "ocr",
           "permeability_ver", "pop", "permeability_hor_factor", "initial_void_ratio", "permeability_strain_modulus",
           "limit_stress", "cp", "cp1", "cs", "cs1", "ap", "asec", "car", "ca", "r_ratio", "c_ratio", "s_ratio",
           "cr_index", "cc_index", "csw_index"]
MATERIAL_FIELDS = [
    ("initial_void_ratio", "float", 0.0), ("cohesion", "float", 0.0), ("phi", "float", 0.0),
    ("precon_isotache_type", "int", 0), ("precon_koppejan_type", "int", 0), ("use_equivalent_age", "int", 0),
    ("equivalent_age", "float", 0.0), ("pc", "float", 0.0), ("ocr", "float", 1.0), ("pop", "float", 0.0),
    ("limit_stress", "float", 1.0), ("drained", "int", 0), ("ap_as_approximation_by_cp_cs", "int", 0),
    ("cv", "float", 10.0), ("permeability_ver", "float", 0.05), ("permeability_hor_factor", "float", 1.0),
    ("storage_type", "int", 0), ("permeability_strain_modulus", "float", 1.0e15), ("use_prob_defaults", "int", 1),
    *[("std_" + name, "float", 0.0) for name in _VARIED],
    *[("dist_" + name, "int", 2) for name in _VARIED],
    *[(name, "float", 0.0) for name in (
        "cor_cp_cp1", "cor_cs_cp1", "cor_cs1_cp1", "cor_ap_cp1", "cor_asec_cp1", "cor_cr_index_cc_index",
        "cor_r_ratio_c_ratio", "cor_ca_cc_index_or_c_ratio", "cor_pri_comp_index_sec_comp_index",
        "cor_sec_comp_rate_sec_comp_index")],
    ("cp", "float", 1.0), ("cp1", "float", 1.0), ("cs", "float", 1.0), ("cs1", "float", 1.0), ("ap", "float", 1.0),
    ("asec", "float", 1.0), ("car", "float", 0.0), ("ca", "float", 1.0), ("comp_ratio", "int", 1),
    ("r_ratio", "float", 1.0), ("c_ratio", "float", 1.0), ("s_ratio", "float", 0.0), ("cr_index", "float", 1.0),
    ("cc_index", "float", 1.0), ("csw_index", "float", 0.0), ("pri_comp_index", "float", 0.01),
    ("sec_comp_index", "float", 0.1), ("sec_comp_rate", "float", 0.005), ("horizontal_behaviour_type", "int", 2),
    ("elasticity", "float", 1000.0), ("default_elasticity", "int", 1),
]


def soil_form(name, color, gam_dry, gam_wet, **changed):
    """The request form of a material: its name, Deltares colour code, unit
    weights, then every field (default unless changed) under the key the
    request uses."""
    form = {"name": name, "color": color, "gam_dry": gam_dry, "gam_wet": gam_wet}
    for field, _, default in MATERIAL_FIELDS:
        form["pop_" if field == "pop" else field] = changed.pop(field, default)
    assert not changed, changed
    return form


def ordered(value):
    """A value with every dict turned into its list of items, so that equality
    also compares the order of the keys."""
    if isinstance(value, dict):
        return [(key, ordered(item)) for key, item in value.items()]
    if isinstance(value, (list, tuple)):
        return type(value)(ordered(item) for item in value)
    return value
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
