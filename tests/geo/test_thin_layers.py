"""Thin-layer filtering of 1D layouts: blocks of thin layers replaced by
their dominant soil or absorbed by a neighbour."""
import munch
import pytest

import ostrel.geo as geo

DOC = " Finds replacement for block of thin layers, as described in docstring of filter_layers_on_thickness. "


@pytest.fixture
def column(layer):
    """column(("Clay", 1000), ("Sand", 500, {"a": 1}), ...): layers joined
    without gaps from level 0 down, each given by soil and thickness."""
    def make(*layers_given, top=0):
        layers = []
        for given in layers_given:
            name, thickness = given[0], given[1]
            properties = given[2] if len(given) > 2 else {}
            layers.append(layer(name, top, top - thickness, **properties))
            top -= thickness
        return layers
    return make


def filtered(layers, minimum, merge=False):
    layout = geo.SoilLayout(layers)
    assert layout.filter_layers_on_thickness(minimum, merge) is layout
    assert layout.layers is layers
    return layout


class TestNothingToFilter:
    def test_empty_layout(self):
        assert filtered([], 1000).layers == []

    def test_empty_layout_with_an_uncomparable_minimum(self):
        assert filtered([], "thick").layers == []

    @pytest.mark.parametrize("minimum", [1000, 0, -5])
    def test_no_thin_layer_keeps_every_layer_object(self, column, minimum):
        layers = column(("Clay", 1000), ("Sand", 2000))
        before = list(layers)
        filtered(layers, minimum)
        assert layers == before

    def test_zero_minimum_keeps_layers_without_thickness(self, column):
        layers = column(("Clay", 0), ("Sand", 10))
        before = list(layers)
        filtered(layers, 0)
        assert layers == before

    def test_merge_runs_even_without_replacements(self, column, levels):
        layout = filtered(column(("Clay", 1000), ("Clay", 2000)), 500, True)
        assert levels(layout) == [("Clay", 0, -3000)]

    @pytest.mark.parametrize("flag", [1, "yes", False])
    def test_only_true_itself_merges(self, column, flag):
        assert len(filtered(column(("Clay", 1000), ("Clay", 2000)), 500, flag).layers) == 2

    def test_merge_by_keyword(self, column):
        layout = geo.SoilLayout(column(("Clay", 1000), ("Clay", 2000)))
        layout.filter_layers_on_thickness(min_layer_thickness=500, merge_adjacent_same_soil_layers=True)
        assert len(layout.layers) == 1


class TestArguments:
    def test_none_minimum(self):
        layout = geo.SoilLayout(None)  # nothing is read before the test
        with pytest.raises(TypeError) as caught:
            layout.filter_layers_on_thickness(None)
        assert str(caught.value) == "'min_layer_thickness' must be a real number, not NoneType"

    def test_minimum_that_does_not_compare(self, column):
        layers = column(("Clay", 1000))
        with pytest.raises(TypeError):
            filtered(layers, "thick")


class TestWorkedScenarios:
    def test_thin_top_above_a_thick_layer(self, column, levels):
        layers = column(("Peat", 200, {"p": 1}), ("Clay", 3000, {"c": 2}), ("Sand", 2000))
        clay = layers[1]
        layout = filtered(layers, 1000)
        assert levels(layout) == [("Clay", 0, -3200), ("Sand", -3200, -5200)]
        new = layout.layers[0]
        assert new.soil is clay.soil and new.properties == {"c": 2}
        assert new is not clay and (clay.top_of_layer, clay.bottom_of_layer) == (-200, -3200)

    def test_thin_layer_between_two_thick_ones(self, column, levels):
        layers = column(("Clay", 3000, {"c": 2}), ("Peat", 200), ("Sand", 2000))
        lower = layers[2]
        layout = filtered(layers, 1000)
        assert levels(layout) == [("Clay", 0, -3200), ("Sand", -3200, -5200)]
        assert layout.layers[0].properties == {"c": 2}
        assert layout.layers[1] is lower

    def test_layer_as_thick_as_the_minimum_is_not_thin(self, column):
        layers = column(("Clay", 3000), ("Peat", 1000), ("Sand", 2000))
        before = list(layers)
        filtered(layers, 1000)
        assert layers == before

    def test_four_thin_layers_make_two_blocks(self, column, levels):
        layers = column(("Clay", 3000), ("Peat", 500), ("Sand", 500, {"s": 1}), ("Peat", 500, {"p": 2}),
                        ("Sand", 500), ("Clay", 3000))
        layout = filtered(layers, 1000)
        # Each block spans exactly the minimum; the tie goes to the soil met first.
        assert levels(layout) == [("Clay", 0, -3000), ("Peat", -3000, -4000), ("Peat", -4000, -5000),
                                  ("Clay", -5000, -8000)]
        assert layout.layers[1].properties == {}
        assert layout.layers[2].properties == {"p": 2}

    def test_dominant_soil_and_its_thickest_layer(self, column, levels):
        layers = column(("Clay", 3000), ("Sand", 100, {"n": 1}), ("Peat", 300), ("Sand", 400, {"n": 2}),
                        ("Sand", 400, {"n": 3}), ("Clay", 3000))
        layout = filtered(layers, 1000)
        assert levels(layout)[1] == ("Sand", -3000, -4200)
        assert layout.layers[1].soil is layers[1].soil
        assert layout.layers[1].properties == {"n": 2}

    def test_tied_totals_go_to_the_first_soil_of_the_block(self, column, levels):
        layers = column(("Clay", 3000), ("Sand", 300, {"n": 3}), ("Sand", 200, {"n": 2}), ("Peat", 500),
                        ("Clay", 3000))
        layout = filtered(layers, 1000)
        assert levels(layout)[1] == ("Sand", -3000, -4000)
        assert layout.layers[1].properties == {"n": 3}

    def test_block_right_below_a_replacement_extends_it(self, column, levels):
        layers = column(("Peat", 200), ("Clay", 3000, {"c": 1}), ("Peat", 300), ("Sand", 300))
        layout = filtered(layers, 1000)
        assert levels(layout) == [("Clay", 0, -3800)]
        assert layout.layers[0].properties == {"c": 1}

    def test_thin_remainder_joins_the_block_above(self, column, levels):
        layers = column(("Clay", 3000), ("Sand", 600), ("Peat", 500), ("Sand", 200))
        layout = filtered(layers, 1000)
        assert levels(layout) == [("Clay", 0, -3000), ("Sand", -3000, -4300)]

    def test_thin_block_at_the_bottom_joins_the_layer_above(self, column, levels):
        layers = column(("Clay", 3000, {"c": 1}), ("Sand", 200), ("Peat", 300))
        layout = filtered(layers, 1000)
        assert levels(layout) == [("Clay", 0, -3500)]
        assert layout.layers[0].properties == {"c": 1}

    @pytest.mark.parametrize("merge", [False, True])
    def test_layout_thinner_than_the_minimum_is_left_unchanged(self, column, merge):
        layers = column(("Clay", 200), ("Sand", 300), ("Clay", 100))
        before = list(layers)
        filtered(layers, 1000, merge)
        assert layers == before

    def test_whole_layout_of_thin_layers_spanning_the_minimum(self, column, levels):
        layout = filtered(column(("Clay", 600), ("Sand", 500)), 1000)
        assert levels(layout) == [("Clay", 0, -1100)]

    def test_replaced_layers_are_not_changed(self, column):
        layers = column(("Peat", 200, {"p": 1}), ("Clay", 3000, {"c": 2}))
        originals = [(item, item.top_of_layer, item.bottom_of_layer, dict(item.properties)) for item in layers]
        filtered(layers, 1000)
        for item, top, bottom, properties in originals:
            assert (item.top_of_layer, item.bottom_of_layer, dict(item.properties)) == (top, bottom, properties)

    def test_new_layer_gets_converted_properties(self, column):
        layers = column(("Peat", 200), ("Clay", 3000, {"c": {"nested": 1}}))
        new = filtered(layers, 1000).layers[0]
        assert type(new.properties) is munch.Munch and new.properties is not layers and new.properties.c.nested == 1

    def test_merge_after_filtering(self, column, levels):
        layers = column(("Clay", 3000, {"v": 1.0}), ("Peat", 200, {"v": 5.0}), ("Clay", 2000, {"v": 4.0}))
        layout = filtered(layers, 1000, True)
        assert levels(layout) == [("Clay", 0, -5200)]
        assert layout.layers[0].properties.v == (3200 * 1.0 + 2000 * 4.0) / 5200

    def test_failed_merge_leaves_the_layout_filtered(self, column, levels):
        layers = column(("Clay", 3000, {"v": "a"}), ("Peat", 200), ("Clay", 2000, {"v": "b"}))
        layout = geo.SoilLayout(layers)
        with pytest.raises(ValueError):
            layout.filter_layers_on_thickness(1000, True)
        assert levels(layout) == [("Clay", 0, -3200), ("Clay", -3200, -5200)]

    def test_layers_listed_bottom_up(self, layer, levels):
        layers = [layer("Clay", -5000, -2000), layer("Peat", -2000, -1800), layer("Sand", -1800, 0)]
        layout = filtered(layers, 1000)
        assert levels(layout) == [("Clay", -5000, -1800), ("Sand", -1800, 0)]


class TestThroughTheModule:
    def test_replacement_function_is_the_module_name_at_call_time(self, column, monkeypatch):
        calls = []
        original = geo._get_replacement_dict_from_soil_layer_block

        def recording(block, layers, min_layer_thickness, replacements_so_far):
            calls.append((list(block), min_layer_thickness, len(replacements_so_far)))
            return original(block, layers, min_layer_thickness, replacements_so_far)
        monkeypatch.setattr(geo, "_get_replacement_dict_from_soil_layer_block", recording)
        layers = column(("Clay", 3000), ("Peat", 200), ("Sand", 3000), ("Peat", 100))
        thin = [layers[1]], [layers[3]]
        filtered(layers, 1000)
        assert calls == [(thin[0], 1000, 0), (thin[1], 1000, 1)]

    def test_merge_of_a_subclass_is_run(self, column):
        calls = []

        class Mine(geo.SoilLayout):
            def _merge_adjacent_same_soil_layers(self):
                calls.append(len(self.layers))
        Mine(column(("Clay", 3000), ("Peat", 200))).filter_layers_on_thickness(1000, True)
        assert calls == [1]

    def test_inherited_by_subclasses(self, column):
        class Mine(geo.SoilLayout):
            pass
        layout = Mine(column(("Clay", 3000), ("Peat", 200)))
        assert layout.filter_layers_on_thickness(1000) is layout and len(layout.layers) == 1


class TestReplacementFunction:
    def test_signature_and_doc(self):
        function = geo._get_replacement_dict_from_soil_layer_block
        assert function.__doc__ == DOC
        assert function.__module__ == "ostrel.geo"
        assert function.__annotations__ == {
            "block": "List[SoilLayer]", "layers": "List[SoilLayer]", "min_layer_thickness": "float",
            "replacements_so_far": "List[dict]", "return": "dict",
        }

    def test_thick_enough_block(self, column):
        layers = column(("Clay", 3000), ("Peat", 600), ("Sand", 500), ("Clay", 3000))
        made = geo._get_replacement_dict_from_soil_layer_block(layers[1:3], layers, 1000, [])
        assert list(made) == ["start_index", "end_index", "new_layer"]
        assert (made["start_index"], made["end_index"]) == (1, 3)
        new = made["new_layer"]
        assert (new.soil, new.top_of_layer, new.bottom_of_layer) == (layers[1].soil, -3000, -4100)

    def test_block_at_the_top_takes_in_the_layer_below(self, column):
        layers = column(("Peat", 200), ("Clay", 3000))
        made = geo._get_replacement_dict_from_soil_layer_block(
            block=layers[:1], layers=layers, min_layer_thickness=1000, replacements_so_far=[])
        assert (made["start_index"], made["end_index"]) == (0, 2)

    def test_block_below_a_replacement_extends_it(self, column):
        layers = column(("Peat", 200), ("Clay", 3000), ("Peat", 300))
        earlier = geo._get_replacement_dict_from_soil_layer_block(layers[:1], layers, 1000, [])
        so_far = [{"start_index": 5, "end_index": 6, "new_layer": None}, earlier]
        made = geo._get_replacement_dict_from_soil_layer_block(layers[2:], layers, 1000, so_far)
        assert so_far == [{"start_index": 5, "end_index": 6, "new_layer": None}]
        assert (made["start_index"], made["end_index"]) == (0, 3)
        assert made["new_layer"].bottom_of_layer == -3500
        assert made["new_layer"].soil is layers[1].soil

    def test_block_elsewhere_takes_in_the_layer_above(self, column):
        layers = column(("Clay", 3000), ("Sand", 3000), ("Peat", 300))
        made = geo._get_replacement_dict_from_soil_layer_block(layers[2:], layers, 1000, [])
        assert (made["start_index"], made["end_index"]) == (1, 3)
        assert made["new_layer"].top_of_layer == -3000 and made["new_layer"].soil is layers[1].soil

    def test_positions_are_found_by_equality(self, column):
        layers = column(("Clay", 3000), ("Peat", 300))
        twice = [layers[1]] + layers
        made = geo._get_replacement_dict_from_soil_layer_block([layers[1]], twice, 1000, [])
        assert (made["start_index"], made["end_index"]) == (0, 2)

    def test_block_not_in_the_layers(self, column):
        with pytest.raises(ValueError):
            geo._get_replacement_dict_from_soil_layer_block(column(("Peat", 300)), [], 1000, [])


# The replacement function as an app may wrap it: each dict it returns also
# holds a key that collides with "start_index", so that every lookup of
# that name runs the key's __eq__, which changes a list the filter walks
# (armed once the dict is made: making it compares the keys too).
# Run in a fresh interpreter with the allocator's debug hooks: a read of
# freed memory crashes it at once instead of passing by chance.
APP_KEY_SCRIPT = """
import ostrel.geo as geo
from ostrel.core import Color
original = geo._get_replacement_dict_from_soil_layer_block
stash = []
armed = False

class Key:
    def __hash__(self):
        return hash("start_index")

    def __eq__(self, other):
        if armed:
            {mutation}
        return False

def wrapped(block, layers, minimum, so_far):
    global armed
    stash[:] = [so_far]
    armed = False
    made = {{Key(): 0, **original(block, layers, minimum, so_far)}}
    armed = True
    return made

def layer(name, top, bottom):
    return geo.SoilLayer(geo.Soil(name, Color(1, 2, 3), {{}}), top, bottom)

layout = geo.SoilLayout([layer("A", 0, -1000), layer("B", -1000, -1010), layer("C", -1010, -2000),
                         layer("D", -2000, -2010), layer("E", -2010, -3000)])
geo._get_replacement_dict_from_soil_layer_block = wrapped
layout.filter_layers_on_thickness(100)
print([(each.soil.name, each.top_of_layer, each.bottom_of_layer) for each in layout.layers])
"""

# What the filter's loop over reversed(replacements) gives in Python: the
# lowest replacement (C takes in D) comes first, then the one above (A
# takes in B); a list the loop walks that shrinks under it ends the loop.
BOTH_APPLIED = [("A", 0, -1010), ("C", -1010, -2010), ("E", -2010, -3000)]


class TestAppCodeRunByTheReplacements:
    @pytest.mark.parametrize("mutation, expected", [
        ("pass", BOTH_APPLIED),
        # The list of replacements emptied at the first lookup: only the
        # lowest one is applied.
        ("stash[0].clear()", [("A", 0, -1000), ("B", -1000, -1010), ("C", -1010, -2010), ("E", -2010, -3000)]),
        # Each lookup that meets the key takes the last replacement out of
        # the list: the lookups for the lowest one (its start index read
        # for the deletion and again for the insertion) leave none for the
        # loop to meet.
        ("stash[0].pop()", [("A", 0, -1000), ("B", -1000, -1010), ("C", -1010, -2010), ("E", -2010, -3000)]),
        # The layout's own layers emptied at each lookup: each replacement
        # then applies to what is left.
        ("layout.layers.clear()", [("A", 0, -1010)]),
    ], ids=["no change", "replacements cleared", "replacements popped", "layers cleared"])
    def test_outcome_is_that_of_the_python_loop(self, run_python, mutation, expected):
        # Which lookups meet the colliding key depends on where the str keys
        # land in the dict, and so on the hash seed: one seed fixes it.
        printed = run_python(APP_KEY_SCRIPT.format(mutation=mutation),
                             env={"PYTHONMALLOC": "debug", "PYTHONHASHSEED": "1"})
        assert eval(printed) == expected

    def test_dicts_with_other_keys_give_the_plain_result(self, column, levels, monkeypatch):
        original = geo._get_replacement_dict_from_soil_layer_block

        def wrapped(block, layers, minimum, so_far):
            return {7: "extra", **original(block, layers, minimum, so_far)}
        layers = column(("Clay", 3000), ("Peat", 200), ("Sand", 3000), ("Peat", 100), ("Clay", 3000))
        expected = levels(filtered(list(layers), 1000))
        monkeypatch.setattr(geo, "_get_replacement_dict_from_soil_layer_block", wrapped)
        assert levels(filtered(layers, 1000)) == expected

    def test_layout_class_with_a_static_method_of_a_subclass(self, column, levels, monkeypatch):
        # The dominant soil is found among what SoilLayout(block)
        # .filter_unique_soils() gives; here a staticmethod subclass whose
        # __func__ makes a new object at each read, which the module must
        # not take for the function it calls.
        layers = column(("Clay", 1000), ("Sand", 10), ("Peat", 10), ("Clay", 2000))
        soils = [layers[1].soil, layers[2].soil]

        class Static(staticmethod):
            @property
            def __func__(self):
                return object()

        class Layout(geo.SoilLayout):
            filter_unique_soils = Static(lambda: soils)
        monkeypatch.setattr(geo, "SoilLayout", Layout)
        assert levels(filtered(layers, 15)) == [("Clay", 0, -1000), ("Sand", -1000, -1020), ("Clay", -1020, -3020)]
