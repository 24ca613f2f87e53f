import importlib.util
import pathlib

import pytest

import ostrel.geo as geo
from ostrel.core import Color

RED, GREEN, BLUE = Color(200, 0, 0), Color(0, 200, 0), Color(0, 0, 200)


@pytest.fixture
def soil():
    """soil("Clay", a=1) makes a soil with those properties."""
    colours = {"Clay": GREEN, "Sand": RED, "Peat": BLUE}

    def make(name, color=None, **properties):
        return geo.Soil(name, color or colours.get(name, Color(1, 2, 3)), properties)
    return make


@pytest.fixture
def layer(soil):
    """layer("Clay", 0, -10, a=1): a layer of a new soil of that name; a Soil
    object may stand in place of the name."""
    def make(soil_or_name, top, bottom, **properties):
        made = soil(soil_or_name) if isinstance(soil_or_name, str) else soil_or_name
        return geo.SoilLayer(made, top, bottom, properties)
    return make


@pytest.fixture
def levels():
    """levels(layout): (soil name, top, bottom) of each layer, top first."""
    def read(layout):
        return [(item.soil.name, item.top_of_layer, item.bottom_of_layer) for item in layout.layers]
    return read



@pytest.fixture(scope="session")
def model():
    """The plain-Python model of the soil classes: the benchmark's classes,
    written from the documented behaviour independently of the C++."""
    path = pathlib.Path(__file__).resolve().parents[2] / "benchmarks" / "soil_layouts.py"
    spec = importlib.util.spec_from_file_location("soil_layouts_model", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
