"""Property tests of the views' readers of stored or runner-given forms
(`_from_data`, `_deserialize`, `_from_dict`): on any input they give what
the plain-Python reading their documentation describes gives (the same
object, or the same exception), and reading back what serialising wrote
gives the same values."""
import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

from ostrel.core import Color
from ostrel.geometry import Point
from ostrel.views import InteractionEvent, Label, MapLabel, MapLegend, _DataSubResult


def outcome(function, *args, **kwargs):
    try:
        return ("ok", function(*args, **kwargs))
    except Exception as error:
        return ("raised", type(error), str(error))


def same(first, second):
    # repr: a NaN read back is the NaN that was written.
    assert repr(first) == repr(second)


scalars = st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=8))
anything = st.recursive(scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=3), st.tuples(inner, inner),
    st.dictionaries(st.text(max_size=5), inner, max_size=3)), max_leaves=6)
colors = st.builds(Color, st.integers(0, 255), st.integers(0, 255), st.integers(0, 255))
hex_texts = st.one_of(colors.map(lambda color: color.hex), colors.map(lambda color: color.hex.upper()[1:]),
                      st.text(alphabet="#0123456789abcdefgABCDEF", max_size=8), anything)


def record(**fields):
    """Mostly a dict with the fields; else with any of them missing, or
    something other than a dict."""
    full = st.fixed_dictionaries(fields)
    holed = st.fixed_dictionaries({}, optional=fields)
    return st.one_of(full, full, holed, st.dictionaries(st.text(max_size=5), anything, max_size=3), anything)


# ---- MapLegend ---------------------------------------------------------------------

class AppLegend(MapLegend):
    pass


def reference_legend(cls, data):
    return cls([(Color.from_hex(entry["color"]), entry["label"]) for entry in data])


def legend_form(legend):
    return type(legend), type(legend._entries), [(color.hex, label) for color, label in legend._entries]


legend_data = st.one_of(st.lists(record(color=hex_texts, label=anything), max_size=4), anything)


@pytest.mark.parametrize("cls", [MapLegend, AppLegend])
@given(data=legend_data)
def test_legend_reading(cls, data):
    native, reference = outcome(cls._from_data, data), outcome(reference_legend, cls, data)
    if native[0] == "ok" and reference[0] == "ok":
        same(legend_form(native[1]), legend_form(reference[1]))
    else:
        assert native == reference


@given(entries=st.lists(st.tuples(colors, st.text()), max_size=5))
def test_legend_reads_back_what_it_wrote(entries):
    written = MapLegend(entries)._serialize()
    read = MapLegend._from_data(written)
    assert [(color.hex, label) for color, label in read._entries] == [(color.hex, label) for color, label in entries]
    assert read._serialize() == written


# ---- MapLabel ----------------------------------------------------------------------

class AppLabel(MapLabel):
    pass


def reference_map_label(cls, data):
    return cls(data["lat"], data["lon"], data["text"], data["scale"], fixed_size=data["fixed_size"])


map_label_data = record(lat=anything, lon=anything, text=anything, scale=anything, fixed_size=anything)


@pytest.mark.parametrize("cls", [MapLabel, AppLabel])
@given(data=map_label_data)
def test_map_label_reading(cls, data):
    native, reference = outcome(cls._from_data, data), outcome(reference_map_label, cls, data)
    if native[0] == "ok" and reference[0] == "ok":
        assert type(native[1]) is cls
        same(native[1]._serialize(), reference[1]._serialize())
    else:
        assert native == reference


@given(lat=st.floats(), lon=st.floats(), text=st.text(), scale=st.floats(), fixed_size=st.booleans())
def test_map_label_reads_back_what_it_wrote(lat, lon, text, scale, fixed_size):
    written = MapLabel(lat, lon, text, scale, fixed_size=fixed_size)._serialize()
    same(MapLabel._from_data(written)._serialize(), written)


# ---- Label -------------------------------------------------------------------------

class AppTextLabel(Label):
    pass


def reference_label(data):
    point = Point(data["x"], data["y"], data["z"])
    texts = [text for text in data["text"]]
    size_factor = data["size_factor"]
    color = Color.from_hex(data["color"])
    return Label(point, *texts, size_factor=size_factor, color=color)


def label_form(label):
    return (type(label), label.point.x, label.point.y, label.point.z, label._text, label.size_factor,
            label.color.hex)


size_factors = st.one_of(st.floats(min_value=0, max_value=10, exclude_min=True), st.integers(-1, 11), st.floats(),
                         anything)
label_data = record(x=anything, y=anything, z=anything, text=st.one_of(st.lists(st.text(max_size=5)), anything),
                    size_factor=size_factors, color=hex_texts)


@pytest.mark.parametrize("cls", [Label, AppTextLabel])
@given(data=label_data)
def test_label_reading(cls, data):
    # Read through a subclass too: the module's own class is built.
    native, reference = outcome(cls._deserialize, data), outcome(reference_label, data)
    if native[0] == "ok" and reference[0] == "ok":
        same(label_form(native[1]), label_form(reference[1]))
    else:
        assert native == reference


@given(coordinates=st.tuples(st.floats(), st.floats(), st.floats()), texts=st.lists(st.text(max_size=10), max_size=3),
       size_factor=st.floats(min_value=0, max_value=10, exclude_min=True), color=colors)
def test_label_reads_back_what_it_wrote(coordinates, texts, size_factor, color):
    label = Label(Point(*coordinates), *texts, size_factor=size_factor, color=color)
    written = label.serialize()
    read = Label._deserialize(written)
    same(label_form(read), label_form(label))
    same(read.serialize(), written)


# ---- InteractionEvent and the data payload part -----------------------------------

class AppEvent(InteractionEvent):
    pass


@pytest.mark.parametrize("cls", [InteractionEvent, AppEvent])
@given(event=record(type=anything, value=anything))
def test_interaction_event_reading(cls, event):
    native = outcome(cls._from_dict, event)
    reference = outcome(lambda: cls(event["type"], event["value"]))
    if native[0] == "ok" and reference[0] == "ok":
        assert type(native[1]) is cls
        same((native[1].type, native[1].value), (reference[1].type, reference[1].value))
    else:
        assert native == reference


@given(data=anything, workspace_id=st.integers())
def test_data_payload_part_is_handed_back_as_it_is(data, workspace_id):
    assert _DataSubResult._deserialize(data, api=None, workspace_id=workspace_id) is data
    assert outcome(_DataSubResult._deserialize, data, api=None)[1] is TypeError
    assert outcome(_DataSubResult._deserialize, data, workspace_id=workspace_id)[1] is TypeError
