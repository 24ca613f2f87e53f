"""Property tests of the CPT work: the parsed CPT data and the kept columns
read like a plain reading of the reply, and the large-qc labels (whose runs
are found in C++ where the columns are doubles) match a plain numpy reading,
on generated input."""
from fractions import Fraction

import numpy as np
import pandas as pd
from hypothesis import given
from hypothesis import strategies as st
from munch import Munch

import ostrel.geo as geo


# ---- the parse reply and the gef dict as generated outside data ----------------------

class ItemsDict(dict):
    """A mapping whose items() the reading must go through."""

    def items(self):
        return list(super().items())


FIELD_NAMES = st.sampled_from(["name", "qc", "Rf", "elevation", "fs", "u2", "height_system", "classification_data",
                               "num_of_measurements", "ground_level_wrt_reference", "x", "\u00e9t\u00e9", "_a"])
VALUES = st.one_of(st.none(), st.integers(), st.text(max_size=3), st.lists(st.floats(allow_nan=False), max_size=3))


def plain_attributes(gef):
    """The attributes a plain reading of the gef dict gives, in setting order
    (a later one wins)."""
    headers, columns = gef["headers"], gef["measurement_data"]
    made = {"classification_data": gef, "name": headers["name"], "Rf": columns["Rf"], "qc": columns["qc"],
            "elevation": columns["elevation"], "num_of_measurements": len(columns["elevation"]),
            "max_measurement_depth_wrt_reference": None, "ground_level_wrt_reference": None, "height_system": None}
    made.update(headers)
    made.update(columns)
    return made


@given(headers=st.dictionaries(FIELD_NAMES, VALUES, max_size=8), columns=st.dictionaries(FIELD_NAMES, VALUES,
                                                                                         max_size=8),
       wrap=st.sampled_from([dict, ItemsDict, Munch]))
def test_gef_data_reads_like_a_plain_reading(headers, columns, wrap):
    headers.setdefault("name", "CPT")
    for key in ("Rf", "qc"):
        columns.setdefault(key, [])
    columns["elevation"] = [1.0, 2.0]
    gef = {"headers": wrap(headers), "measurement_data": wrap(columns)}
    assert vars(geo.GEFData(gef)) == plain_attributes(gef)


@given(columns=st.dictionaries(FIELD_NAMES, VALUES, max_size=10), wrap=st.sampled_from([dict, ItemsDict, Munch]),
       requested=st.lists(FIELD_NAMES, max_size=4))
def test_parse_keeps_what_a_plain_filter_keeps(columns, wrap, requested):
    reply = {"headers": {"name": "CPT"}, "measurement_data": wrap(columns)}
    calls = []

    def post(path, body, **kwargs):
        calls.append(body)
        return reply

    original = geo._post_on_addon_endpoint
    geo._post_on_addon_endpoint = post
    try:
        gef = geo.GEFFile("x").parse(list(requested), return_gef_data_obj=False)
    finally:
        geo._post_on_addon_endpoint = original
    wanted = {"elevation", "qc", "Rf", *requested}
    expected = {key: value for key, value in columns.items() if key in wanted}
    assert gef["measurement_data"] == expected and list(gef["measurement_data"]) == list(expected)


def plain_labels(measurements, bottom, x_loc_text):
    """The labels as plain numpy and pandas compute them: each run of selected
    measurements (split where the next depth lies more than 0.04 m lower)
    labelled with its largest qc at its mean depth."""
    frame = pd.DataFrame(measurements)
    selected = frame[(frame["elevation"] / 1000 > bottom / 1000) & (frame["qc"] > 30)]
    if selected.empty:
        return []
    qc = selected["qc"].to_numpy()
    depths = (selected["elevation"] / 1000).to_numpy()
    ends = list(np.where(np.diff(depths) < -0.04)[0]) + [len(depths) - 1]
    labels, first = [], 0
    for last in ends:
        value = np.max(qc[first:last + 1])
        labels.append((x_loc_text, np.average(depths[first:last + 1]), str(np.round(value, 1))))
        first = last + 1
    return labels


class RecordingAxes:
    def __init__(self):
        self.texts = []

    def text(self, x, y, label, **kwargs):
        assert kwargs == {"horizontalalignment": "left", "verticalalignment": "center"}
        self.texts.append((x, y, label))


@st.composite
def cpt_columns(draw):
    count = draw(st.integers(1, 60))
    steps = draw(st.lists(st.sampled_from([0.0, 10.0, 20.0, 39.0, 40.0, 40.0000001, 41.0, 500.0, -20.0]),
                          min_size=count, max_size=count))
    start = draw(st.floats(-30000, 1000, allow_nan=False))
    elevation, level = [], start
    for step in steps:
        level -= step
        elevation.append(level)
    values = st.floats(0, 80, allow_nan=False) | st.sampled_from([30.0, 30.04, 30.05, 30.15, 45.25, 45.35])
    if draw(st.booleans()):
        values = st.integers(0, 80)
    qc = draw(st.lists(values, min_size=count, max_size=count))
    if draw(st.booleans()):
        # Exact numbers leave the columns as Python objects, not doubles.
        elevation = [Fraction(level) for level in elevation]
    return {"elevation": elevation, "qc": qc, "Rf": [0.01] * count}


@given(columns=cpt_columns(), bottom=st.floats(-40000, 0, allow_nan=False), x=st.sampled_from([30, 29.5]))
def test_labels_match_a_plain_reading(columns, bottom, x):
    data = geo.GEFData({"headers": {"name": "CPT", "max_measurement_depth_wrt_reference": bottom},
                        "measurement_data": columns})
    axes = RecordingAxes()
    data.get_plotted_denotation_large_qc_values(axes, x)
    expected = plain_labels(columns, bottom, x)
    assert [(x, float(y), label) for x, y, label in axes.texts] == [(x, float(y), label) for x, y, label in expected]
    assert [type(y) for _, y, _ in axes.texts] == [type(y) for _, y, _ in expected]
