import importlib.util
import pathlib

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pytest  # noqa: E402

import ostrel.geo as geo  # noqa: E402
from ostrel.core import Color  # noqa: E402
from ostrel.errors import InternalError  # noqa: E402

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


@pytest.fixture(autouse=True)
def no_figure_left_open():
    """Every test leaves pyplot without an open figure."""
    yield
    left = plt.get_fignums()
    plt.close("all")
    assert left == [], f"figures left open: {left}"


@pytest.fixture
def own_rc():
    """Keeps matplotlib's process-wide settings (style, font size) as they
    were before the test."""
    with matplotlib.rc_context():
        yield


class FakeService:
    """Stands in for the platform's add-on job call: records each call as
    (args, kwargs) and answers with the next scripted reply. A reply that is
    a text is a service error of that name: the mapped class when the call's
    error mapping names it, else InternalError, as the platform raises them."""

    def __init__(self):
        self.calls = []
        self.replies = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        reply = self.replies.pop(0)
        if isinstance(reply, str):
            mapped = (kwargs.get("error_mapping") or {}).get(reply)
            raise (mapped or InternalError)(f"job failed: {reply}")
        return reply

    @property
    def body(self):
        """The body of the one job posted."""
        [((_, body), _)] = self.calls
        return body


@pytest.fixture
def service(monkeypatch):
    fake = FakeService()
    monkeypatch.setattr(geo, "_post_on_addon_endpoint", fake)
    return fake


@pytest.fixture
def gef_dict():
    """gef_dict(**headers): a small parsed CPT, top down, with those extra
    header fields (None leaves a field out)."""
    def make(columns=None, **headers):
        fields = {"name": "CPT-1", "max_measurement_depth_wrt_reference": -25300,
                  "ground_level_wrt_reference": 500, "height_system": "NAP"}
        fields.update(headers)
        fields = {key: value for key, value in fields.items() if value is not None}
        data = columns or {"elevation": [-1000, -2000, -3000, -4000], "qc": [1.5, 12.0, 35.0, 8.0],
                           "Rf": [0.02, 0.01, 0.005, 0.03]}
        return {"headers": fields, "measurement_data": data}
    return make
