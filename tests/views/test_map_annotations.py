"""MapLegend and MapLabel: kept as given, serialised for the GeoJSON payload
and read back from it."""
import pytest

import ostrel.views as views
from ostrel.core import Color
from ostrel.views import MapLabel, MapLegend

RED = Color(255, 0, 0)
BLUE = Color(0, 0, 255)


def python_unpack_error(entry):
    """What the interpreter raises for `color, label = entry`."""
    try:
        color, label = entry
    except Exception as error:
        return error
    raise AssertionError("entry unpacks")


class TestMapLegend:
    def test_keeps_the_entries_object(self):
        entries = [(RED, "red")]
        legend = MapLegend(entries)
        assert legend._entries is entries
        entries.append((BLUE, "blue"))
        assert [entry["label"] for entry in legend._serialize()] == ["red", "blue"]

    def test_serialize_in_order_with_hex_colours(self):
        legend = MapLegend(entries=[(RED, "Houses"), [BLUE, "Water"]])
        assert legend._serialize() == [
            {"color": "#ff0000", "label": "Houses"},
            {"color": "#0000ff", "label": "Water"},
        ]
        assert list(legend._serialize()[0]) == ["color", "label"]

    def test_empty_legend_serialises_to_an_empty_list(self):
        assert MapLegend([])._serialize() == []

    def test_each_call_iterates_from_the_start(self):
        legend = MapLegend(((RED, "a"), (BLUE, "b")))
        assert legend._serialize() == legend._serialize()

    def test_one_shot_iterator_is_kept_and_spent_by_the_first_call(self):
        legend = MapLegend(iter([(RED, "a")]))
        assert legend._serialize() == [{"color": "#ff0000", "label": "a"}]
        assert legend._serialize() == []

    @pytest.mark.parametrize(
        "make_entry",
        [
            lambda: (RED, "a", "extra"),
            lambda: [RED, "a", "b"],
            lambda: (RED,),
            lambda: (),
            lambda: 7,
            lambda: {"color": RED},
            lambda: iter([RED, "a", "b"]),
        ],
        ids=["long tuple", "long list", "short tuple", "empty", "int", "one-key dict", "long iterator"],
    )
    def test_entries_that_are_not_pairs_fail_as_unpacking_does(self, make_entry):
        expected = python_unpack_error(make_entry())
        with pytest.raises(type(expected)) as raised:
            MapLegend([make_entry()])._serialize()
        assert str(raised.value) == str(expected)

    def test_colour_without_hex(self):
        with pytest.raises(AttributeError):
            MapLegend([("#ff0000", "a")])._serialize()

    def test_entries_that_cannot_be_iterated(self):
        with pytest.raises(TypeError):
            MapLegend(5)._serialize()

    def test_from_data_round_trip(self):
        legend = MapLegend._from_data([{"color": "#ff0000", "label": "a", "other": 1}, {"color": "#0000ff", "label": "b"}])
        assert isinstance(legend, MapLegend)
        assert isinstance(legend._entries, list)
        assert legend._entries == [(RED, "a"), (BLUE, "b")]
        assert all(type(entry) is tuple for entry in legend._entries)
        assert MapLegend._from_data(legend._serialize())._entries == legend._entries
        assert MapLegend._from_data([])._serialize() == []

    def test_from_data_builds_the_class_it_is_called_on(self):
        class Mine(MapLegend):
            pass

        assert type(Mine._from_data([])) is Mine

    @pytest.mark.parametrize(
        "entry, missing",
        [({"label": "a"}, "color"), ({"color": "#ff0000"}, "label"), ({}, "color")],
    )
    def test_from_data_missing_key(self, entry, missing):
        with pytest.raises(KeyError) as raised:
            MapLegend._from_data([entry])
        assert raised.value.args == (missing,)

    def test_from_data_refused_colour_text(self):
        with pytest.raises(ValueError, match="not a hex colour"):
            MapLegend._from_data([{"color": "red", "label": "a"}])

    def test_from_data_reads_the_colour_through_the_module_namespace(self, monkeypatch):
        class Recording:
            seen = []

            @classmethod
            def from_hex(cls, text):
                cls.seen.append(text)
                return text

        monkeypatch.setattr(views, "Color", Recording)
        MapLegend._from_data([{"color": "#123456", "label": "a"}])
        assert Recording.seen == ["#123456"]


class TestMapLabel:
    def test_serialize_keeps_values_unchanged(self):
        label = MapLabel(52, 4.5, "<b>Delft</b>", 12, fixed_size=True)
        form = label._serialize()
        assert form == {"lat": 52, "lon": 4.5, "text": "<b>Delft</b>", "scale": 12, "fixed_size": True}
        assert list(form) == ["lat", "lon", "text", "scale", "fixed_size"]
        assert type(form["lat"]) is int

    def test_fixed_size_defaults_to_false(self):
        assert MapLabel(lat=1.0, lon=2.0, text="t", scale=3)._serialize()["fixed_size"] is False

    def test_fixed_size_is_keyword_only(self):
        with pytest.raises(TypeError):
            MapLabel(1.0, 2.0, "t", 3, True)

    def test_from_data_round_trip(self):
        form = MapLabel(1.5, 2.5, "t", 10, fixed_size=True)._serialize()
        label = MapLabel._from_data(dict(form, extra="ignored"))
        assert isinstance(label, MapLabel)
        assert label._serialize() == form

    def test_from_data_passes_fixed_size_by_keyword(self):
        seen = {}

        class Mine(MapLabel):
            def __init__(self, *args, **kwargs):
                seen.update(args=args, kwargs=kwargs)

        assert type(Mine._from_data({"lat": 1, "lon": 2, "text": "t", "scale": 3, "fixed_size": False})) is Mine
        assert seen == {"args": (1, 2, "t", 3), "kwargs": {"fixed_size": False}}

    @pytest.mark.parametrize("missing", ["lat", "lon", "text", "scale", "fixed_size"])
    def test_from_data_requires_every_key(self, missing):
        data = {"lat": 1, "lon": 2, "text": "t", "scale": 3, "fixed_size": False}
        del data[missing]
        with pytest.raises(KeyError) as raised:
            MapLabel._from_data(data)
        assert raised.value.args == (missing,)

    def test_from_data_reports_the_first_missing_key(self):
        with pytest.raises(KeyError) as raised:
            MapLabel._from_data({"text": "t"})
        assert raised.value.args == ("lat",)
