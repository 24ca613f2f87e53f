"""Property tests of the geo module: its readers of stored and service-given
dict forms (`Soil.from_dict`, `SoilLayer.from_dict`, `SoilLayout.from_dict`)
against the plain-Python model of the benchmark (the same objects, or the
same exception), reading back what serialising wrote, and the layout
operations on generated layouts, three ways: on a plain list (the one-walk
route), on a list subclass (the step-by-step route) and in the model. All
three must end in the same layers, or fail with the same error and leave
the same layers."""
import munch
import pytest
from hypothesis import given
from hypothesis import strategies as st

import ostrel.geo as geo


def outcome(function, *args):
    try:
        return ("ok", function(*args))
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return ("raised", type(error), str(error))


def soil_shape(soil):
    # repr tells a Munch from a dict at every level, and a NaN read back is
    # the NaN that was written.
    color = soil.color.rgb if hasattr(soil.color, "rgb") else soil.color
    return repr((soil.name, color, soil.properties))


def layer_shape(layer):
    return repr((soil_shape(layer.soil), layer.top_of_layer, layer.bottom_of_layer, layer.properties))


def agree(native, model, shape):
    if native[0] == "ok" and model[0] == "ok":
        assert shape(native[1]) == shape(model[1])
    else:
        assert native == model


scalars = st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=6))
anything = st.recursive(scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=3), st.tuples(inner, inner),
    st.dictionaries(st.text(max_size=5), inner, max_size=3),
    st.dictionaries(st.text(max_size=5), inner, max_size=3).map(munch.Munch)), max_leaves=6)
plain_properties = st.dictionaries(st.text(max_size=6), scalars, max_size=4)
properties = st.one_of(st.none(), plain_properties, plain_properties.map(munch.Munch),
                       st.dictionaries(st.text(max_size=5), anything, max_size=3), anything)
components = st.one_of(st.tuples(st.integers(0, 255), st.integers(0, 255), st.integers(0, 255)),
                       st.lists(st.integers(-5, 300), max_size=4), anything)
levels = st.one_of(st.integers(-10_000, 10_000), st.floats(-1e4, 1e4, allow_nan=False), anything)


def record(**fields):
    """Mostly a dict with the fields; else with any of them missing, or
    something other than a dict."""
    full = st.fixed_dictionaries(fields)
    holed = st.fixed_dictionaries({}, optional=fields)
    return st.one_of(full, full, full.map(munch.Munch), holed, anything)


soil_forms = record(name=st.one_of(st.text(max_size=6), scalars), color=components, properties=properties)
layer_forms = record(soil=soil_forms, top_of_layer=levels, bottom_of_layer=levels, properties=properties)
layout_forms = st.one_of(record(layers=st.lists(layer_forms, max_size=4)),
                         record(layers=st.lists(layer_forms, max_size=4).map(tuple)), anything)


@given(form=soil_forms)
def test_soil_reading(model, form):
    agree(outcome(geo.Soil.from_dict, form), outcome(model.Soil.from_dict, form), soil_shape)


@given(form=layer_forms)
def test_layer_reading(model, form):
    agree(outcome(geo.SoilLayer.from_dict, form), outcome(model.SoilLayer.from_dict, form), layer_shape)


@given(form=layout_forms)
def test_layout_reading(model, form):
    def shape(layout):
        return [layer_shape(layer) for layer in layout.layers]
    agree(outcome(geo.SoilLayout.from_dict, form), outcome(model.SoilLayout.from_dict, form), shape)


colors = st.tuples(st.integers(0, 255), st.integers(0, 255), st.integers(0, 255))
stored_layers = st.fixed_dictionaries({
    "soil": st.fixed_dictionaries({"name": st.text(max_size=6), "color": colors, "properties": plain_properties}),
    "top_of_layer": levels.filter(lambda level: isinstance(level, (int, float))),
    "bottom_of_layer": levels.filter(lambda level: isinstance(level, (int, float))),
    "properties": plain_properties,
})


@given(layers=st.lists(stored_layers, max_size=5))
def test_layout_reads_back_what_it_wrote(layers):
    written = geo.SoilLayout.from_dict({"layers": layers}).serialize()
    read = geo.SoilLayout.from_dict(written)
    assert repr(read.serialize()) == repr(written)
    assert all(type(layer.properties) is munch.Munch for layer in read.layers)


# ---- the layout operations -----------------------------------------------------------

SOIL_FORMS = [{"name": name, "color": (1, 2, 3), "properties": {}} for name in ("Clay", "Sand", "Peat")]
thicknesses = st.sampled_from([0, 100, 250, 400, 500, 600, 1000, 1500, 3000])
values = st.one_of(st.integers(-5, 50), st.floats(0, 40, allow_nan=False), st.booleans(),
                   st.sampled_from(["a", "b"]), st.none(), st.just([1]))


@st.composite
def layouts(draw):
    """Layers of a few soils, with runs of one soil, thin and thick layers,
    now and then a gap, a level given as a float, a layer without thickness,
    property sets that differ or values that do not merge; now and then
    listed from the bottom up."""
    layers, top = [], draw(st.sampled_from([0, 1000]))
    for _ in range(draw(st.integers(0, 12))):
        thickness = draw(thicknesses)
        gap = draw(st.sampled_from([0, 0, 0, 50]))
        layer_properties = draw(st.sampled_from([{"v": draw(values)}, {"v": draw(values), "w": draw(values)}]))
        bottom = top - gap - thickness
        layers.append({"soil": draw(st.sampled_from(SOIL_FORMS)), "top_of_layer": top - gap,
                       "bottom_of_layer": draw(st.sampled_from([bottom, float(bottom)])),
                       "properties": layer_properties})
        top = bottom
    if draw(st.integers(0, 5)) == 0:
        layers.reverse()
    return {"layers": layers}


OPERATIONS = {
    "merge": lambda layout: layout._merge_adjacent_same_soil_layers(),
    "repair": lambda layout: layout._update_bottom_depth(),
    "update": lambda layout: layout.update_layers(),
    "filter": lambda layout: layout.filter_layers_on_thickness(500),
    "filter-merge": lambda layout: layout.filter_layers_on_thickness(1000, True),
    "filter-small": lambda layout: layout.filter_layers_on_thickness(150, True),
    "filter-large": lambda layout: layout.filter_layers_on_thickness(5000),
}


class StepList(list):
    """A list the layout cannot treat as plain, so it takes the step-by-step route."""


def after(layout, operation):
    result = outcome(operation, layout)
    return result if result[0] == "raised" else ("ok",), [repr(layer.serialize()) for layer in layout.layers]


def three_ways(model, form, operation):
    plain = geo.SoilLayout.from_dict(form)
    stepwise = geo.SoilLayout.from_dict(form)
    stepwise.layers = StepList(stepwise.layers)
    return (after(plain, operation), after(stepwise, operation),
            after(model.SoilLayout.from_dict(form), operation))


@pytest.mark.parametrize("name", list(OPERATIONS))
@given(form=layouts())
def test_operations_agree_with_the_model(model, name, form):
    plain, stepwise, expected = three_ways(model, form, OPERATIONS[name])
    assert plain == expected
    assert stepwise == expected


def test_filter_of_a_long_layout_agrees_with_the_model(model):
    plain, _, expected = three_ways(model, model.layout_form(2000, seed=7), OPERATIONS["filter-merge"])
    assert plain == expected
