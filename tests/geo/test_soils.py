"""Soil, UndefinedSoil and SoilLayer: construction, dict forms, equality,
text forms and property updates."""
import munch
import pytest

import ostrel.geo as geo
from ostrel.core import Color

CLAY_COLOR = Color(10, 20, 30)


@pytest.fixture
def clay():
    return geo.Soil("Clay", CLAY_COLOR, {"gamma": 18.5, "drained": True})


class TestSoil:
    def test_stores_its_arguments_in_order(self, clay):
        assert list(vars(clay)) == ["name", "_color", "properties"]
        assert clay.name == "Clay"
        assert clay.color is CLAY_COLOR
        assert type(clay.properties) is munch.Munch
        assert clay.properties == {"gamma": 18.5, "drained": True}
        assert clay.properties.gamma == 18.5

    @pytest.mark.parametrize("properties", [None, {}])
    def test_no_properties_give_an_empty_munch(self, properties):
        soil = geo.Soil("Sand", CLAY_COLOR, properties)
        assert type(soil.properties) is munch.Munch and soil.properties == {}

    def test_properties_are_a_converted_copy(self):
        given = {"nested": {"a": 1}, "n": 2}
        soil = geo.Soil("Sand", CLAY_COLOR, given)
        assert soil.properties is not given
        assert type(soil.properties.nested) is munch.Munch
        soil.properties.n = 3
        assert given["n"] == 2

    def test_nothing_is_tested(self):
        soil = geo.Soil(1, "not a colour", properties=None)
        assert soil.name == 1 and soil.color == "not a colour"

    def test_colour_is_read_only(self, clay):
        with pytest.raises(AttributeError):
            clay.color = Color(0, 0, 0)

    def test_properties_are_public_and_mutable(self, clay):
        clay.properties.extra = 1
        clay.properties["gamma"] = 19
        assert clay.serialize()["properties"] == {"gamma": 19, "drained": True, "extra": 1}

    def test_unhashable(self, clay):
        with pytest.raises(TypeError, match="unhashable"):
            hash(clay)
        with pytest.raises(TypeError):
            {clay}


class TestSoilEquality:
    def test_compares_names_only(self, clay):
        other = geo.Soil("Clay", Color(0, 0, 0), {"x": 1})
        assert clay == other and not clay != other
        assert clay != geo.Soil("Sand", CLAY_COLOR) and not clay == geo.Soil("Sand", CLAY_COLOR)

    def test_any_object_with_a_name_is_compared_by_it(self, clay):
        named = type("Named", (), {"name": "Clay"})()
        assert clay == named and named == clay
        assert clay != type("Named", (), {"name": "Peat"})()

    def test_result_is_that_of_the_name_comparison(self):
        class Loud(str):
            def __eq__(self, other):
                return "loud"
        assert (geo.Soil(Loud("a"), CLAY_COLOR) == geo.Soil("b", CLAY_COLOR)) == "loud"

    # Objects without a name are not soils: the comparison is declined
    # instead of failing, so `==` is False and `!=` True.
    @pytest.mark.parametrize("other", [None, "Clay", 3, object()], ids=["None", "text", "int", "object"])
    def test_object_without_a_name_is_unequal(self, clay, other):
        assert clay.__eq__(other) is NotImplemented
        assert not clay == other and not other == clay
        assert clay != other and other != clay

    def test_membership_among_other_objects(self, clay):
        assert clay not in [None, "Clay", 1]
        assert clay in [None, geo.Soil("Clay", CLAY_COLOR)]
        assert [None].count(clay) == 0

    def test_other_errors_of_the_name_lookup_propagate(self, clay):
        class Broken:
            @property
            def name(self):
                raise RuntimeError("broken name")
        with pytest.raises(RuntimeError, match="broken name"):
            clay == Broken()


class TestSoilDictForm:
    def test_serialize(self, clay):
        form = clay.serialize()
        assert form == {"name": "Clay", "color": (10, 20, 30), "properties": {"gamma": 18.5, "drained": True}}
        assert list(form) == ["name", "color", "properties"]
        assert type(form["properties"]) is dict
        assert form is not clay.serialize()

    def test_serialize_turns_nested_munches_into_dicts(self):
        form = geo.Soil("Sand", CLAY_COLOR, {"a": {"b": [{"c": 1}]}}).serialize()
        assert type(form["properties"]["a"]) is dict
        assert type(form["properties"]["a"]["b"][0]) is dict

    def test_made_with_name_and_colour_only(self):
        assert geo.Soil("Sand", CLAY_COLOR).serialize() == {"name": "Sand", "color": (10, 20, 30), "properties": {}}

    def test_round_trip(self, clay):
        back = geo.Soil.from_dict(clay.serialize())
        assert back == clay and back is not clay
        assert back.color.rgb == clay.color.rgb
        assert back.properties == clay.properties
        assert type(back.properties) is munch.Munch

    @pytest.mark.parametrize("form", [
        {"name": "Sand", "color": [1, 2, 3]},
        {"name": "Sand", "color": (1, 2, 3), "properties": None},
        munch.Munch(name="Sand", color=(1, 2, 3)),
    ], ids=["no-properties", "None-properties", "munch"])
    def test_properties_are_optional(self, form):
        soil = geo.Soil.from_dict(form)
        assert soil.properties == {} and type(soil.properties) is munch.Munch
        assert soil.color.rgb == (1, 2, 3)

    def test_colour_is_any_iterable_of_components(self):
        assert geo.Soil.from_dict({"name": "S", "color": iter([4, 5, 6])}).color.rgb == (4, 5, 6)

    @pytest.mark.parametrize("form, key", [
        ({"color": (1, 2, 3)}, "name"),
        ({"name": "S"}, "color"),
        ({}, "name"),
    ])
    def test_missing_required_key(self, form, key):
        with pytest.raises(KeyError) as caught:
            geo.Soil.from_dict(form)
        assert caught.value.args == (key,)

    def test_colour_that_is_not_iterable(self):
        with pytest.raises(TypeError):
            geo.Soil.from_dict({"name": "S", "color": 5})

    def test_components_that_colour_refuses(self):
        with pytest.raises(ValueError):
            geo.Soil.from_dict({"name": "S", "color": (1, 2, 300)})

    def test_mapping_needs_get(self):
        class ItemsOnly:
            def __getitem__(self, key):
                return {"name": "S", "color": (1, 2, 3)}[key]
        with pytest.raises(AttributeError):
            geo.Soil.from_dict(ItemsOnly())

    def test_called_on_a_subclass_makes_the_subclass(self):
        class Mine(geo.Soil):
            pass
        assert type(Mine.from_dict({"name": "S", "color": (1, 2, 3)})) is Mine

    def test_colour_is_the_module_name_at_call_time(self, monkeypatch):
        made = []

        def fake_color(*components):
            made.append(components)
            return "colour"
        monkeypatch.setattr(geo, "Color", fake_color)
        assert geo.Soil.from_dict({"name": "S", "color": [7, 8, 9]}).color == "colour"
        assert made == [(7, 8, 9)]


class TestSoilText:
    def test_repr(self, clay):
        expected = "Soil(name=Clay, color=Color(r=10, g=20, b=30), properties={'gamma': 18.5, 'drained': True})"
        assert repr(clay) == expected
        assert str(clay) == expected

    def test_repr_with_properties_none(self, clay):
        clay.update_properties(None)
        assert repr(clay).endswith(", properties=None)")


class TestSoilUpdate:
    def test_replaces_the_whole_mapping(self, clay):
        clay.update_properties({"phi": 30})
        assert clay.properties == {"phi": 30} and type(clay.properties) is munch.Munch
        assert clay.properties.phi == 30

    def test_none_is_stored(self, clay):
        assert clay.update_properties(None) is None
        assert clay.properties is None
        assert clay.serialize()["properties"] is None

    def test_munchify_is_the_module_name_at_call_time(self, clay, monkeypatch):
        monkeypatch.setattr(geo, "munchify", lambda value: ("munchified", value))
        clay.update_properties({"a": 1})
        assert clay.properties == ("munchified", {"a": 1})


class TestUndefinedSoil:
    def test_fixed_soil(self):
        soil = geo.UndefinedSoil()
        assert soil.name == "Undefined soil layer"
        assert soil.color.rgb == (0, 0, 0)
        assert soil.properties == {} and type(soil.properties) is munch.Munch
        assert isinstance(soil, geo.Soil)
        assert soil == geo.Soil("Undefined soil layer", CLAY_COLOR)

    @pytest.mark.parametrize("args, kwargs", [(("x",), {}), ((), {"name": "x"})])
    def test_takes_no_arguments(self, args, kwargs):
        with pytest.raises(TypeError):
            geo.UndefinedSoil(*args, **kwargs)

    def test_from_dict_fails_on_the_argument_count(self):
        with pytest.raises(TypeError, match="positional argument"):
            geo.UndefinedSoil.from_dict({"name": "S", "color": (1, 2, 3)})


class TestSoilLayer:
    def test_stores_its_arguments_in_order(self, clay):
        layer = geo.SoilLayer(clay, 0, -1500, {"cu": 20})
        assert list(vars(layer)) == ["soil", "top_of_layer", "bottom_of_layer", "properties"]
        assert layer.soil is clay
        assert (layer.top_of_layer, layer.bottom_of_layer) == (0, -1500)
        assert layer.properties == {"cu": 20} and type(layer.properties) is munch.Munch

    def test_keywords_and_defaults(self, clay):
        layer = geo.SoilLayer(soil=clay, top_of_layer=1.5, bottom_of_layer=-2.5)
        assert layer.properties == {} and type(layer.properties) is munch.Munch

    def test_nothing_is_tested(self):
        layer = geo.SoilLayer("not a soil", "top", None)
        assert layer.soil == "not a soil" and layer.top_of_layer == "top"

    def test_layers_keep_identity_equality_and_hash(self, clay):
        first, second = geo.SoilLayer(clay, 0, -1), geo.SoilLayer(clay, 0, -1)
        assert first != second and first == first
        assert len({first, second}) == 2

    @pytest.mark.parametrize("top, bottom, expected", [
        (0, -1500, 1500), (-1500, 0, 1500), (2.5, 1.0, 1.5), (-3, -3, 0),
    ])
    def test_thickness(self, clay, top, bottom, expected):
        thickness = geo.SoilLayer(clay, top, bottom).thickness
        assert thickness == expected
        assert type(thickness) is type(top - bottom)

    def test_thickness_is_computed_at_each_read(self, clay):
        layer = geo.SoilLayer(clay, 0, -1)
        layer.bottom_of_layer = -7
        assert layer.thickness == 7

    def test_thickness_is_read_only(self, clay):
        with pytest.raises(AttributeError):
            geo.SoilLayer(clay, 0, -1).thickness = 3

    def test_thickness_of_levels_that_do_not_subtract(self, clay):
        with pytest.raises(TypeError):
            geo.SoilLayer(clay, "0", -1).thickness

    def test_repr(self):
        layer = geo.SoilLayer(geo.Soil("Clay", Color(1, 2, 3)), 0, -1500, {"a": 1})
        assert repr(layer) == ("SoilLayer(soil='Soil(name=Clay, color=Color(r=1, g=2, b=3), properties={})', "
                               "top_of_layer=0, bottom_of_layer=-1500, properties={'a': 1})")

    def test_repr_uses_the_text_of_the_soil(self):
        layer = geo.SoilLayer("plain", 0.5, -1.25)
        assert repr(layer) == "SoilLayer(soil='plain', top_of_layer=0.5, bottom_of_layer=-1.25, properties={})"


class TestSoilLayerDictForm:
    def test_serialize(self, clay):
        form = geo.SoilLayer(clay, 0, -1500, {"cu": 20}).serialize()
        assert form == {"soil": clay.serialize(), "top_of_layer": 0, "bottom_of_layer": -1500,
                        "properties": {"cu": 20}}
        assert list(form) == ["soil", "top_of_layer", "bottom_of_layer", "properties"]
        assert type(form["properties"]) is dict

    def test_round_trip(self, clay):
        layer = geo.SoilLayer(clay, 0.5, -2, {"cu": 20})
        back = geo.SoilLayer.from_dict(layer.serialize())
        assert back.serialize() == layer.serialize()
        assert type(back.soil) is geo.Soil and back.soil == clay

    def test_properties_none_gives_empty(self, clay):
        form = {"soil": clay.serialize(), "top_of_layer": 0, "bottom_of_layer": -1, "properties": None}
        layer = geo.SoilLayer.from_dict(form)
        assert layer.properties == {} and type(layer.properties) is munch.Munch

    @pytest.mark.parametrize("missing", ["soil", "top_of_layer", "bottom_of_layer", "properties"])
    def test_every_key_is_required(self, clay, missing):
        form = {"soil": clay.serialize(), "top_of_layer": 0, "bottom_of_layer": -1, "properties": {}}
        del form[missing]
        with pytest.raises(KeyError) as caught:
            geo.SoilLayer.from_dict(form)
        assert caught.value.args == (missing,)

    def test_keys_are_read_in_order(self):
        # Only the soil's colour and the bottom are there: the soil is read
        # first, and inside it the name before the colour.
        with pytest.raises(KeyError) as caught:
            geo.SoilLayer.from_dict({"soil": {"color": (1, 2, 3)}, "bottom_of_layer": 1})
        assert caught.value.args == ("name",)
        with pytest.raises(KeyError) as caught:
            geo.SoilLayer.from_dict({"soil": {"name": "a", "color": (1, 2, 3)}, "bottom_of_layer": 1})
        assert caught.value.args == ("top_of_layer",)

    def test_munch_form(self, clay):
        layer = geo.SoilLayer.from_dict(munch.munchify(geo.SoilLayer(clay, 0, -1, {"a": 1}).serialize()))
        assert layer.properties == {"a": 1} and layer.soil.name == "Clay"

    def test_called_on_a_subclass(self, clay):
        class Mine(geo.SoilLayer):
            pass
        layer = Mine.from_dict(geo.SoilLayer(clay, 0, -1).serialize())
        assert type(layer) is Mine and type(layer.soil) is geo.Soil

    def test_soil_is_read_by_the_module_soil_at_call_time(self, clay, monkeypatch):
        class Special(geo.Soil):
            pass
        monkeypatch.setattr(geo, "Soil", Special)
        assert type(geo.SoilLayer.from_dict(geo.SoilLayer(clay, 0, -1).serialize()).soil) is Special


class TestSoilLayerUpdates:
    def test_update_soil_properties_is_seen_by_every_layer_of_the_soil(self, clay):
        first, second = geo.SoilLayer(clay, 0, -1), geo.SoilLayer(clay, -1, -2)
        assert first.update_soil_properties({"phi": 25}) is None
        assert second.soil.properties == {"phi": 25}
        assert clay.properties == {"phi": 25}

    def test_update_soil_properties_goes_through_the_soil(self):
        seen = []

        class Recording(geo.Soil):
            def update_properties(self, properties):
                seen.append(properties)
        geo.SoilLayer(Recording("a", CLAY_COLOR), 0, -1).update_soil_properties({"x": 1})
        assert seen == [{"x": 1}]

    def test_update_properties_replaces_the_layer_mapping(self, clay):
        layer = geo.SoilLayer(clay, 0, -1, {"a": 1})
        assert layer.update_properties({"b": 2}) is None
        assert layer.properties == {"b": 2} and type(layer.properties) is munch.Munch
        assert clay.properties == {"gamma": 18.5, "drained": True}

    def test_update_properties_none_is_stored(self, clay):
        layer = geo.SoilLayer(clay, 0, -1, {"a": 1})
        layer.update_properties(None)
        assert layer.properties is None
        assert layer.serialize()["properties"] is None
