"""_Geometry1D (the soil column of a 1D model), and the 2D model's _Layer and
_Vertical records."""
import pytest

from ostrel.errors import ModelError
from ostrel.external.mardune import _Boundary, _Curve, _Geometry1D, _Layer, _PlLine, _Point, _Vertical

ORDER = "Each layer should have a top level lower than the layer above it (layer {})"
ABOVE_BOTTOM = "Each layer should have a top level above the bottom level"


class TestGeometry1D:
    def test_default_column_of_a_model(self):
        layers = [(0.0, "Undetermined")]
        geometry = _Geometry1D(-10.0, layers)
        assert (geometry.top_level, geometry.bottom_level, geometry.phreatic_level) == (0.0, -10.0, None)
        assert geometry.layers == layers and geometry.layers is not layers
        form = geometry._serialize()
        assert list(form) == ["layers", "bottom_level", "phreatic_level"]
        assert form["layers"] is layers
        assert (form["bottom_level"], form["phreatic_level"]) == (-10.0, None)

    @pytest.mark.parametrize("bottom, layers, message", [
        (-10, [], "Provide at least 1 layer"),
        (-10, [(0.0, "a"), (-2.0, "b"), (-2.0, "c")], ORDER.format(3)),
        (-10, [(0.0, "a"), (1.0, "b")], ORDER.format(2)),
        (-10, [(0.0, "a"), (0.0, "b"), (5.0, "c")], ORDER.format(2)),
        (-10, [(0, "a"), (-20, "b")], ABOVE_BOTTOM),
        (-10, [(-10, "a")], ABOVE_BOTTOM),
        (5, [(0.0, "a"), (1.0, "b")], ORDER.format(2)),
    ])
    def test_refused(self, bottom, layers, message):
        with pytest.raises(ModelError) as raised:
            _Geometry1D(bottom, layers)
        assert raised.value.args == (message,)

    def test_layers_of_any_length_only_first_item_read(self):
        layers = [(0.0, "a", "extra", 4), [-1.0]]
        geometry = _Geometry1D(-2.0, layers, phreatic_level=99.0)
        assert geometry._serialize() == {"layers": layers, "bottom_level": -2.0, "phreatic_level": 99.0}

    def test_given_list_is_shared_and_copies_are_not(self):
        layers = [(0.0, "a")]
        geometry = _Geometry1D(-5.0, layers)
        geometry.layers.append((-1.0, "b"))
        assert len(geometry.layers) == 1
        layers.insert(0, (3.0, "top"))
        assert geometry.top_level == 3.0
        assert geometry._serialize()["layers"][0] == (3.0, "top")

    def test_phreatic_level_is_public_and_read_at_serialisation(self):
        geometry = _Geometry1D(-5.0, [(0.0, "a")], 1.0)
        geometry.phreatic_level = -20.0
        assert geometry._serialize()["phreatic_level"] == -20.0

    @pytest.mark.parametrize("layers, error", [
        ([("high", "a"), (1.0, "b")], TypeError),
        ([5], TypeError),
        ([(0.0, "a"), ()], IndexError),
    ])
    def test_python_errors_pass_unchanged(self, layers, error):
        with pytest.raises(error):
            _Geometry1D(-10.0, layers)

    def test_nan_levels_pass_as_python_compares_them(self):
        nan = float("nan")
        assert _Geometry1D(-10.0, [(0.0, "a"), (nan, "b")]).layers[1][1] == "b"

    def test_read_only_levels(self):
        geometry = _Geometry1D(-5.0, [(0.0, "a")])
        for name in ("bottom_level", "top_level", "layers"):
            with pytest.raises(AttributeError):
                setattr(geometry, name, 1)


class TestLayer:
    def test_codes_and_objects_come_back_unchanged(self):
        top = _Boundary([_Curve(_Point(0, 1), _Point(10, 1))])
        bottom = _Boundary([_Curve(_Point(0, 0), _Point(10, 0))])
        line = _PlLine([_Curve(_Point(0, 0.5), _Point(10, 0.5))])
        layer = _Layer(top, bottom, "Sand", line, 99)
        assert layer.boundary_top is top and layer.boundary_bottom is bottom and layer.pl_line_top is line
        assert (layer.material, layer.pl_line_bottom) == ("Sand", 99)
        assert vars(layer) == {"_boundary_top": top, "_boundary_bottom": bottom, "_material": "Sand",
                               "_pl_line_top": line, "_pl_line_bottom": 99}

    def test_no_checks_and_exactly_five_arguments(self):
        layer = _Layer(pl_line_bottom=0, pl_line_top=0, material="not in any model", boundary_bottom=None,
                       boundary_top=None)
        assert layer.pl_line_top == 0
        with pytest.raises(TypeError):
            _Layer(None, None, "a", 0)
        with pytest.raises(AttributeError):
            layer.material = "b"


class TestVertical:
    @pytest.mark.parametrize("x", [12.5, -3, 0.0])
    def test_position_and_form(self, x):
        vertical = _Vertical(x)
        assert vertical.x == x
        assert vertical._serialize() == {"x": x}

    def test_read_only(self):
        with pytest.raises(AttributeError):
            _Vertical(1.0).x = 2.0
