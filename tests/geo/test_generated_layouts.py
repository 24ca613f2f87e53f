"""Generated layouts through the layout operations, three ways: on a plain
list (the one-walk route), on a list subclass (the layouts's step-by-step
route) and in the plain-Python model of the benchmark. All three must end in
the same layers, or fail with the same error and leave the same layers."""
import importlib.util
import pathlib
import random

import pytest

import ostrel.geo as geo


def load_model():
    path = pathlib.Path(__file__).resolve().parents[2] / "benchmarks" / "soil_layouts.py"
    spec = importlib.util.spec_from_file_location("soil_layouts_model", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


MODEL = load_model()


class StepList(list):
    """A list the layout cannot treat as plain, so it takes the step-by-step route."""


SOILS = [("Clay", (0, 128, 0)), ("Sand", (230, 200, 80)), ("Peat", (90, 60, 30))]


def value(rng, kind):
    if kind == "number":
        return rng.choice([rng.randint(-5, 50), round(rng.uniform(0, 40), 3)])
    if kind == "flag":
        return rng.random() < 0.9
    if kind == "text":
        return rng.choice(["a", "a", "a", "b"])
    return rng.choice([None, [1]])


def layout_form(rng):
    """Layers of a few soils, with runs of one soil, thin and thick layers,
    now and then a gap, a level given as a float, a layer without thickness,
    a property set that differs or a value that does not merge."""
    layers = []
    top = rng.choice([0, 0, 1000])
    for _ in range(rng.randint(0, 14)):
        name, color = rng.choice(SOILS)
        thickness = rng.choice([0, 100, 250, 400, 500, 600, 1000, 1500, 3000])
        if rng.random() < 0.1:
            top -= rng.choice([50, 200])
        bottom = top - thickness
        if rng.random() < 0.2:
            bottom = float(bottom)
        kinds = ["number", "flag"] if rng.random() < 0.9 else rng.choice([["number"], ["text"], ["other"]])
        properties = {kind: value(rng, kind) for kind in kinds}
        layers.append({"soil": {"name": name, "color": color, "properties": {}}, "top_of_layer": top,
                       "bottom_of_layer": bottom, "properties": properties})
        top = bottom
    if rng.random() < 0.15:
        layers.reverse()
    return {"layers": layers}


def outcome(layout, operation):
    try:
        operation(layout)
        error = None
    except Exception as caught:  # noqa: BLE001 - the error itself is compared
        error = (type(caught), str(caught))
    return error, [layer.serialize() for layer in layout.layers]


def three_ways(form, operation):
    plain = geo.SoilLayout.from_dict(form)
    stepwise = geo.SoilLayout.from_dict(form)
    stepwise.layers = StepList(stepwise.layers)
    model = MODEL.SoilLayout.from_dict(form)
    return outcome(plain, operation), outcome(stepwise, operation), outcome(model, operation)


OPERATIONS = {
    "merge": lambda layout: layout._merge_adjacent_same_soil_layers(),
    "repair": lambda layout: layout._update_bottom_depth(),
    "update": lambda layout: layout.update_layers(),
    "filter": lambda layout: layout.filter_layers_on_thickness(500),
    "filter-merge": lambda layout: layout.filter_layers_on_thickness(1000, True),
    "filter-small": lambda layout: layout.filter_layers_on_thickness(150, True),
    "filter-large": lambda layout: layout.filter_layers_on_thickness(5000),
}


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_routes_and_model_agree(name):
    rng = random.Random(name)
    failures = 0
    for _ in range(300):
        form = layout_form(rng)
        plain, stepwise, model = three_ways(form, OPERATIONS[name])
        assert plain == model, form
        assert stepwise == model, form
        failures += plain[0] is not None
    if name in ("merge", "update", "filter-merge"):
        assert 0 < failures < 300  # both the failing and the passing paths were taken


def test_filter_of_a_long_layout_agrees_with_the_model():
    form = MODEL.layout_form(2000, seed=7)
    operation = OPERATIONS["filter-merge"]
    plain, _, model = three_ways(form, operation)
    assert plain == model
