"""SoilLayout: its list of layers, dict form, text form, property update from
a table, depth repair, merging of neighbouring layers, append and the list
of distinct soils."""

import munch
import pandas as pd
import pytest

import ostrel.errors
import ostrel.geo as geo

KEYS_MESSAGE = ("Cannot merge layers: layers do not share all properties. First layer properties: \n{upper}, \n"
                " second layer properties: \n{lower}")


@pytest.fixture
def tight_tolerances(monkeypatch):
    """Tolerances far below the level differences the tests use."""
    monkeypatch.setattr(geo, "ISCLOSE_RTOL", 1e-12)
    monkeypatch.setattr(geo, "ISCLOSE_ATOL", 1e-12)


class TestConstruction:
    def test_keeps_the_very_list(self, layer):
        layers = [layer("Clay", 0, -1)]
        layout = geo.SoilLayout(layers)
        assert layout.layers is layers
        assert list(vars(layout)) == ["layers"]

    def test_nothing_is_tested(self):
        assert geo.SoilLayout(("a", 1)).layers == ("a", 1)
        assert geo.SoilLayout(soil_layers=None).layers is None

    def test_counts_and_ends(self, layer):
        layout = geo.SoilLayout([layer("Clay", 0, -1), layer("Sand", -1, -4)])
        assert (layout.top, layout.bottom, layout.number_of_layers) == (0, -4, 2)
        layout.layers.append(layer("Peat", -4, -9))
        assert (layout.bottom, layout.number_of_layers) == (-9, 3)

    def test_empty_layout(self):
        layout = geo.SoilLayout([])
        assert layout.number_of_layers == 0
        assert layout.serialize() == {"layers": []}
        assert layout.filter_unique_soils() == []
        assert layout.update_layers() is None
        with pytest.raises(IndexError):
            layout.top
        with pytest.raises(IndexError):
            layout.bottom

    def test_properties_are_read_only(self, layer):
        layout = geo.SoilLayout([layer("Clay", 0, -1)])
        for name in ("top", "bottom", "number_of_layers"):
            with pytest.raises(AttributeError):
                setattr(layout, name, 1)


class TestDictForm:
    def test_serialize(self, layer):
        layers = [layer("Clay", 0, -1, a=1), layer("Sand", -1, -4)]
        form = geo.SoilLayout(layers).serialize()
        assert form == {"layers": [item.serialize() for item in layers]}
        assert type(form["layers"]) is list

    def test_round_trip(self, layer, levels):
        layout = geo.SoilLayout([layer("Clay", 0, -1.5, a=1), layer("Sand", -1.5, -4, b="x")])
        back = geo.SoilLayout.from_dict(layout.serialize())
        assert levels(back) == levels(layout)
        assert [item.properties for item in back.layers] == [{"a": 1}, {"b": "x"}]
        assert back.serialize() == layout.serialize()
        assert type(back.layers) is list

    def test_layers_may_be_any_iterable(self, layer):
        forms = [layer("Clay", 0, -1).serialize(), layer("Sand", -1, -2).serialize()]
        layout = geo.SoilLayout.from_dict(munch.Munch(layers=iter(forms)))
        assert [item.soil.name for item in layout.layers] == ["Clay", "Sand"]

    def test_missing_layers(self):
        with pytest.raises(KeyError):
            geo.SoilLayout.from_dict({"soil_layers": []})

    def test_bad_item_fails_in_the_layer_reader(self, layer):
        with pytest.raises(KeyError) as caught:
            geo.SoilLayout.from_dict({"layers": [layer("Clay", 0, -1).serialize(), {"soil": {}}]})
        assert caught.value.args == ("name",)

    def test_called_on_a_subclass(self):
        class Mine(geo.SoilLayout):
            pass
        assert type(Mine.from_dict({"layers": []})) is Mine

    def test_layer_class_is_the_module_name_at_call_time(self, layer, monkeypatch):
        class Special(geo.SoilLayer):
            pass
        monkeypatch.setattr(geo, "SoilLayer", Special)
        layout = geo.SoilLayout.from_dict({"layers": [layer("Clay", 0, -1).serialize()]})
        assert type(layout.layers[0]) is Special


class TestText:
    def test_repr_lists_the_layers(self, layer):
        layers = [layer("Clay", 0, -1), layer("Sand", -1, -4)]
        text = repr(geo.SoilLayout(layers))
        assert text.startswith("SoilLayout(layers=[") and text.endswith("])")
        assert text.index(repr(layers[0])) < text.index(repr(layers[1]))

    def test_repr_of_an_empty_layout(self):
        assert repr(geo.SoilLayout([])) == "SoilLayout(layers=[])"

    def test_layout_nested_into_itself(self, layer):
        layout = geo.SoilLayout([])
        layout.layers.append(geo.SoilLayer(layout, 0, -1))
        with pytest.raises(RecursionError):
            repr(layout)


class TestUpdateSoilPropertiesFromTable:
    @pytest.fixture
    def table(self):
        return pd.DataFrame({"name": ["Clay", "Sand", "Clay"], "gamma": [18.0, 20.0, 99.0],
                             "phi": [22.5, 32.0, 0.0]})

    def test_first_row_of_the_name_replaces_the_soil_properties(self, layer, soil, table):
        clay = soil("Clay", old=1)
        layout = geo.SoilLayout([layer(clay, 0, -1, own=1), layer("Sand", -1, -2), layer("Peat", -2, -3, k=2)])
        peat_properties = layout.layers[2].soil.properties
        assert layout.update_soil_properties(table) is None
        assert clay.properties == {"gamma": 18.0, "phi": 22.5}
        assert type(clay.properties) is munch.Munch
        assert layout.layers[1].soil.properties == {"gamma": 20.0, "phi": 32.0}
        assert layout.layers[2].soil.properties is peat_properties
        assert layout.layers[0].properties == {"own": 1}

    def test_empty_cells_come_through_as_missing_values(self, layer):
        table = pd.DataFrame({"name": ["Clay", "Sand"], "gamma": [None, 20.0], "note": [None, "x"]})
        layout = geo.SoilLayout([layer("Clay", 0, -1)])
        layout.update_soil_properties(table)
        properties = layout.layers[0].soil.properties
        assert list(properties) == ["gamma", "note"]
        assert pd.isna(properties.gamma) and pd.isna(properties.note)

    def test_without_a_name_column_nothing_changes(self, layer):
        layout = geo.SoilLayout([layer("Clay", 0, -1, a=1)])
        before = layout.layers[0].soil.properties
        with pytest.raises(KeyError):
            layout.update_soil_properties(pd.DataFrame({"soil": ["Clay"], "gamma": [1.0]}))
        assert layout.layers[0].soil.properties is before

    def test_goes_through_each_layer(self, soil, table):
        seen = []

        class Recording(geo.SoilLayer):
            def update_soil_properties(self, properties):
                seen.append(properties)
        layout = geo.SoilLayout([Recording(soil("Sand"), 0, -1), Recording(soil("Clay"), -1, -2)])
        layout.update_soil_properties(table)
        assert seen == [{"gamma": 20.0, "phi": 32.0}, {"gamma": 18.0, "phi": 22.5}]


class TestDepthRepair:
    @pytest.mark.usefixtures("tight_tolerances")
    @pytest.mark.parametrize("given, expected", [
        ([(0, -10), (-12, -20)], [(0, -12), (-12, -20)]),
        ([(0, -10), (-10, -20)], [(0, -10), (-10, -20)]),
        ([(0, -10), (-5, -20), (-30, -40)], [(0, -5), (-5, -30), (-30, -40)]),
        ([(0, -10)], [(0, -10)]),
        ([], []),
    ], ids=["gap", "continuous", "three", "one-layer", "empty"])
    def test_bottoms_follow_the_next_top(self, layer, given, expected):
        layout = geo.SoilLayout([layer("Clay", top, bottom) for top, bottom in given])
        assert layout._update_bottom_depth() is None
        assert [(item.top_of_layer, item.bottom_of_layer) for item in layout.layers] == expected

    def test_bottom_within_the_tolerances_keeps_its_value(self, layer, monkeypatch):
        monkeypatch.setattr(geo, "ISCLOSE_RTOL", 0.0)
        monkeypatch.setattr(geo, "ISCLOSE_ATOL", 0.5)
        layout = geo.SoilLayout([layer("Clay", 0, -10.25), layer("Sand", -10, -20), layer("Peat", -21, -22)])
        layout._update_bottom_depth()
        assert [item.bottom_of_layer for item in layout.layers] == [-10.25, -21, -22]

    def test_tolerances_are_read_at_call_time(self, layer, monkeypatch):
        monkeypatch.setattr(geo, "ISCLOSE_RTOL", 0.5)
        layout = geo.SoilLayout([layer("Clay", 0, -10), layer("Sand", -12, -20)])
        layout._update_bottom_depth()
        assert layout.layers[0].bottom_of_layer == -10

    def test_math_is_the_module_name_at_call_time(self, layer, monkeypatch):
        calls = []

        class FakeMath:
            @staticmethod
            def isclose(a, b, *, rel_tol, abs_tol):
                calls.append((a, b, rel_tol, abs_tol))
                return True
        monkeypatch.setattr(geo, "math", FakeMath)
        geo.SoilLayout([layer("Clay", 0, -10), layer("Sand", -12, -20)])._update_bottom_depth()
        assert calls == [(-10, -12, geo.ISCLOSE_RTOL, geo.ISCLOSE_ATOL)]

    def test_levels_that_do_not_compare(self, layer):
        with pytest.raises(TypeError):
            geo.SoilLayout([layer("Clay", 0, "-10"), layer("Sand", -12, -20)])._update_bottom_depth()


class TestMerge:
    @pytest.mark.parametrize("names, expected", [
        (["Sand", "Sand", "Sand"], [("Sand", 0, -30)]),
        (["Sand", "Clay", "Sand"], [("Sand", 0, -10), ("Clay", -10, -20), ("Sand", -20, -30)]),
        (["Sand", "Sand", "Clay"], [("Sand", 0, -20), ("Clay", -20, -30)]),
        (["Clay", "Sand", "Sand"], [("Clay", 0, -10), ("Sand", -10, -30)]),
    ])
    def test_runs_of_one_soil_collapse_into_their_top_layer(self, layer, levels, names, expected):
        layers = [layer(name, -10 * i, -10 * (i + 1)) for i, name in enumerate(names)]
        top = layers[0]
        layout = geo.SoilLayout(layers)
        assert layout._merge_adjacent_same_soil_layers() is None
        assert layout.layers is layers
        assert levels(layout) == expected
        assert layout.layers[0] is top

    def test_worked_example(self, layer):
        layout = geo.SoilLayout([layer("Clay", 0, -10, A=5), layer("Clay", -10, -50, A=2)])
        layout._merge_adjacent_same_soil_layers()
        [merged] = layout.layers
        assert (merged.top_of_layer, merged.bottom_of_layer) == (0, -50)
        assert merged.properties.A == pytest.approx(2.6)
        assert merged.properties.A == (10 * 5 + 40 * 2) / (10 + 40)

    def test_each_step_weighs_the_thickness_merged_so_far(self, layer):
        layout = geo.SoilLayout([layer("Clay", 0, -1, A=1.0), layer("Clay", -2, -3, A=4.0),
                                 layer("Clay", -3, -5, A=7.0)])
        layout._merge_adjacent_same_soil_layers()
        first = (1 * 1.0 + 1 * 4.0) / 2          # bottom taken over: the gap counts from then on
        assert layout.layers[0].properties.A == (3 * first + 2 * 7.0) / 5

    def test_integer_values_give_a_float(self, layer):
        layout = geo.SoilLayout([layer("Clay", 0, -1, A=2), layer("Clay", -1, -2, A=2)])
        layout._merge_adjacent_same_soil_layers()
        assert layout.layers[0].properties.A == 2.0 and type(layout.layers[0].properties.A) is float

    @pytest.mark.parametrize("upper, lower, merged", [
        (True, True, True), ("x", "x", "x"), (False, False, False),
    ])
    def test_equal_flags_and_texts_stay(self, layer, upper, lower, merged):
        layout = geo.SoilLayout([layer("Clay", 0, -1, v=upper), layer("Clay", -1, -2, v=lower)])
        layout._merge_adjacent_same_soil_layers()
        assert layout.layers[0].properties.v is merged

    def test_keys_in_another_order_merge(self, layer):
        layout = geo.SoilLayout([layer("Clay", 0, -1, a=1, b="x"), layer("Clay", -1, -3, b="x", a=4)])
        layout._merge_adjacent_same_soil_layers()
        assert layout.layers[0].properties == {"a": 3.0, "b": "x"}

    def test_same_named_soils_of_different_objects_merge(self, layer, soil):
        upper_soil = soil("Clay")
        layout = geo.SoilLayout([layer(upper_soil, 0, -1), layer(soil("Clay"), -1, -2)])
        layout._merge_adjacent_same_soil_layers()
        assert len(layout.layers) == 1 and layout.layers[0].soil is upper_soil

    def test_upper_without_properties_takes_no_notice_of_the_lower(self, layer):
        upper, lower = layer("Clay", 0, -1), layer("Clay", -1, -2, a="anything")
        upper.properties = None
        layout = geo.SoilLayout([upper, lower])
        layout._merge_adjacent_same_soil_layers()
        assert layout.layers == [upper] and upper.properties is None and upper.bottom_of_layer == -2

    def test_upper_with_properties_and_lower_without(self, layer):
        lower = layer("Clay", -1, -2)
        lower.properties = None
        with pytest.raises(AttributeError):
            geo.SoilLayout([layer("Clay", 0, -1, a=1), lower])._merge_adjacent_same_soil_layers()

    def test_different_key_sets(self, layer):
        layout = geo.SoilLayout([layer("Clay", 0, -1, a=1, b=2), layer("Clay", -1, -2, a=1)])
        with pytest.raises(AttributeError) as caught:
            layout._merge_adjacent_same_soil_layers()
        assert str(caught.value) == KEYS_MESSAGE.format(upper="['a', 'b']", lower="['a']")

    @pytest.mark.parametrize("upper, lower, error, message", [
        (True, False, ValueError, "Cannot merge layers: values for property 'v' do not match ('True' != 'False')."),
        ("x", 1, ValueError, "Cannot merge layers: values for property 'v' do not match ('x' != '1')."),
        (None, None, NotImplementedError,
         "Cannot merge layers: values of property 'v' are of type '<class 'NoneType'>', which is not supported."),
        ([1], [1], NotImplementedError,
         "Cannot merge layers: values of property 'v' are of type '<class 'list'>', which is not supported."),
        (1, "x", TypeError, None),
    ], ids=["flags", "text-number", "none", "list", "number-text"])
    def test_values_that_do_not_merge(self, layer, upper, lower, error, message):
        layout = geo.SoilLayout([layer("Clay", 0, -1, v=upper), layer("Clay", -1, -2, v=lower)])
        with pytest.raises(error) as caught:
            layout._merge_adjacent_same_soil_layers()
        if message is not None:
            assert str(caught.value) == message

    def test_flag_against_number_is_a_flag_test(self, layer):
        layout = geo.SoilLayout([layer("Clay", 0, -1, v=True), layer("Clay", -1, -2, v=1)])
        layout._merge_adjacent_same_soil_layers()
        assert layout.layers[0].properties.v is True

    def test_number_subclass_is_weighed(self, layer):
        class Level(float):
            pass
        layout = geo.SoilLayout([layer("Clay", 0, -1, v=Level(1.0)), layer("Clay", -1, -2, v=3)])
        layout._merge_adjacent_same_soil_layers()
        assert layout.layers[0].properties.v == 2.0

    def test_key_that_is_not_text(self, layer):
        upper, lower = layer("Clay", 0, -1), layer("Clay", -1, -2)
        upper.properties[1] = 1
        lower.properties[1] = 1
        with pytest.raises(TypeError):
            geo.SoilLayout([upper, lower])._merge_adjacent_same_soil_layers()

    def test_failure_keeps_earlier_merges_and_the_failing_pair(self, layer, levels):
        layers = [layer("Sand", 0, -1, a=1), layer("Sand", -1, -2, a=3),
                  layer("Clay", -2, -3, n=1, flag=True), layer("Clay", -3, -4, n=5, flag=False),
                  layer("Peat", -4, -5)]
        layout = geo.SoilLayout(layers)
        with pytest.raises(ValueError):
            layout._merge_adjacent_same_soil_layers()
        assert levels(layout) == [("Sand", 0, -2), ("Clay", -2, -3), ("Clay", -3, -4), ("Peat", -4, -5)]
        assert layout.layers[0].properties.a == 2.0

    def test_failed_pair_keeps_every_value_of_its_upper_layer(self, layer):
        # The key before the failing one would have been merged to 3.0.
        upper = layer("Clay", 0, -1, n=1, flag=True)
        layout = geo.SoilLayout([upper, layer("Clay", -1, -2, n=5, flag=False)])
        with pytest.raises(ValueError):
            layout._merge_adjacent_same_soil_layers()
        assert upper.properties == {"n": 1, "flag": True}
        assert upper.bottom_of_layer == -1

    @pytest.mark.parametrize("values, expected", [((2, 7), 2), ((2.5, "x"), TypeError)])
    def test_layers_without_thickness_take_the_upper_values(self, layer, values, expected):
        layout = geo.SoilLayout([layer("Clay", -1, -1, v=values[0], name="x"),
                                 layer("Clay", -1, -1, v=values[1], name="x")])
        if expected is TypeError:
            with pytest.raises(TypeError):
                layout._merge_adjacent_same_soil_layers()
            return
        layout._merge_adjacent_same_soil_layers()
        assert len(layout.layers) == 1
        assert layout.layers[0].properties == {"v": expected, "name": "x"}

    def test_soil_inequality_decides(self, layer, soil):
        class Never(geo.Soil):
            def __ne__(self, other):
                return True
        layout = geo.SoilLayout([layer(Never("Clay", None), 0, -1), layer("Clay", -1, -2)])
        layout._merge_adjacent_same_soil_layers()
        assert len(layout.layers) == 2


class TestUpdateLayers:
    @pytest.mark.usefixtures("tight_tolerances")
    def test_merges_then_repairs(self, layer, levels):
        layout = geo.SoilLayout([layer("Sand", 0, -10), layer("Sand", -10, -20), layer("Clay", -25, -30)])
        assert layout.update_layers() is None
        assert levels(layout) == [("Sand", 0, -25), ("Clay", -25, -30)]

    def test_runs_the_steps_of_a_subclass(self, layer):
        steps = []

        class Mine(geo.SoilLayout):
            def _merge_adjacent_same_soil_layers(self):
                steps.append("merge")

            def _update_bottom_depth(self):
                steps.append("repair")
        Mine([layer("Sand", 0, -1)]).update_layers()
        assert steps == ["merge", "repair"]


class TestAppend:
    def test_appends_to_the_very_list(self, layer):
        layers = [layer("Clay", 0, -1)]
        layout = geo.SoilLayout(layers)
        above = layer("Sand", 10, 5)
        assert layout.append(above) is None
        assert layers[-1] is above and len(layers) == 2

    def test_layer_subclass_is_accepted(self, layer, soil):
        class Mine(geo.SoilLayer):
            pass
        layout = geo.SoilLayout([])
        layout.append(Mine(soil("Clay"), 0, -1))
        assert layout.number_of_layers == 1

    @pytest.mark.parametrize("thing, name", [({"soil": None}, "dict"), (None, "NoneType"), ("x", "str")])
    def test_other_objects_are_refused(self, layer, thing, name):
        layout = geo.SoilLayout([layer("Clay", 0, -1)])
        with pytest.raises(ostrel.errors.GEFParsingError) as caught:
            layout.append(thing)
        assert caught.value.args == (
            "SoilClassification.append: Appended object should be an instance of SoilLayer but is " + name,)
        assert layout.number_of_layers == 1

    def test_names_are_read_at_call_time(self, layer, monkeypatch):
        class Refused(Exception):
            pass
        clay = layer("Clay", 0, -1)
        monkeypatch.setattr(geo, "GEFParsingError", Refused)
        monkeypatch.setattr(geo, "SoilLayer", str)
        layout = geo.SoilLayout([])
        layout.append("a text")
        with pytest.raises(Refused):
            layout.append(clay)


class TestUniqueSoils:
    def test_first_soil_of_each_name_in_order(self, layer, soil):
        sand, clay, other_sand = soil("Sand"), soil("Clay"), soil("Sand")
        layout = geo.SoilLayout([layer(sand, 0, -1), layer(clay, -1, -2), layer(other_sand, -2, -3)])
        unique = layout.filter_unique_soils()
        assert len(unique) == 2 and unique[0] is sand and unique[1] is clay
        assert unique is not layout.filter_unique_soils()
