"""Model1D: its default column, geometry updates, drain limits and request keys."""
import pytest

from ostrel.errors import ModelError
from ostrel.external import mardune
from ostrel.external.mardune import (
    CalculationModel, ConsolidationModel, DrainGrid, DrainType, Model1D, VerticalDrain, _Geometry1D, _Vertical,
)

ORDER = "Each layer should have a top level lower than the layer above it (layer {})"
ABOVE_BOTTOM = "Each layer should have a top level above the bottom level"


@pytest.fixture
def model():
    return Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)


def drain_at(bottom_position, position_drain=None):
    return VerticalDrain(DrainType.STRIP, 0.0, 100.0, bottom_position, 1.0, 0.1, thickness=0.003,
                         position_drain=position_drain, grid=DrainGrid.TRIANGULAR, start_of_drainage=0.0,
                         phreatic_level_in_drain=0.0)


class TestConstruction:
    def test_default_column_and_vertical(self, model):
        assert (model.bottom_level, model.top_level, model.layers, model.phreatic_level) == \
            (-10.0, 0.0, [(0.0, "Undetermined")], None)
        assert type(model._geometry) is _Geometry1D
        [vertical] = model.verticals
        assert type(vertical) is _Vertical and vertical.x == 0.0
        form = model._serialize()
        assert list(form)[-2:] == ["model_type", "geometry"]
        assert form["model_type"] == 0 and form["verticals"] == [{"x": 0.0}]
        assert form["geometry"] == {"layers": [(0.0, "Undetermined")], "bottom_level": -10.0, "phreatic_level": None}

    def test_base_options_it_does_not_offer_keep_their_defaults(self):
        made = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, False, natural_strain=True,
                       water_unit_weight=10.0, verticals_z_coordinate=2.0, maintain_profile=True,
                       profile_unit_weight_above_phreatic_level=11.0, profile_unit_weight_below_phreatic_level=12.0,
                       end_of_settlement_calculation=20)
        assert (made._limits, made._profile_time, made._stress_distribution_loads) == ((0.0, 100.0), 0, False)
        assert (made._natural_strain, made._water_unit_weight, made._verticals_z_coordinate, made._maintain_profile,
                made._profile_unit_weight_above_phreatic_level, made._profile_unit_weight_below_phreatic_level,
                made._end_of_settlement_calculation) == (True, 10.0, 2.0, True, 11.0, 12.0, 20)

    @pytest.mark.parametrize("arguments, keywords", [
        ((CalculationModel.NEN_KOPPEJAN,), {}),
        ((CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, True, False), {}),
        ((CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI), {"limits": (0, 1)}),
        ((CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI), {"profile_time": 1}),
    ])
    def test_argument_errors(self, arguments, keywords):
        with pytest.raises(TypeError):
            Model1D(*arguments, **keywords)

    def test_base_failure_leaves_no_geometry(self):
        with pytest.raises(ModelError, match="verticals_discretization"):
            Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, verticals_discretization=1)

    def test_without_default_materials_the_default_column_stays(self):
        # Its material is then unknown to the model; nothing checks that
        # until the app updates the geometry.
        made = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, False)
        assert made.layers == [(0.0, "Undetermined")] and made.materials == {}
        assert made._generate_input()["geometry"]["layers"] == [(0.0, "Undetermined")]


class TestUpdateGeometry:
    def test_replaces_the_column(self, model):
        layers = [(1.0, "Loam"), (0.0, "Peat")]
        assert model.update_geometry(-1.0, layers) is None
        assert (model.top_level, model.bottom_level, model.phreatic_level) == (1.0, -1.0, None)
        assert model.layers == layers and model.layers is not model.layers
        assert model._serialize()["geometry"]["layers"] is layers
        model.update_geometry(-5.0, [(2.0, "Sand")], phreatic_level=-3.0)
        assert (model.top_level, model.bottom_level, model.phreatic_level) == (2.0, -5.0, -3.0)

    def test_list_given_is_kept_the_list_read_is_a_copy(self, model):
        layers = [(1.0, "Loam")]
        model.update_geometry(-1.0, layers)
        model.layers.append((0.0, "Peat"))
        assert model.layers == [(1.0, "Loam")]
        layers.append((0.0, "Peat"))
        assert model.layers == [(1.0, "Loam"), (0.0, "Peat")]

    @pytest.mark.parametrize("bottom, layers, message", [
        (-1.0, [(1.0, "Loam"), (0.0, "Granite")], "Material with name 'Granite' does not exist (layer 2)"),
        (-1.0, [(1.0, "Granite"), (2.0, "Loam")], "Material with name 'Granite' does not exist (layer 1)"),
        (-1.0, [(1.0, "Loam"), (2.0, 7)], "Material with name '7' does not exist (layer 2)"),
        (-1.0, [(1.0, "Loam"), (1.0, "Peat")], ORDER.format(2)),
        (0.0, [(1.0, "Loam"), (0.0, "Peat")], ABOVE_BOTTOM),
        (-1.0, [], "Provide at least 1 layer"),
    ])
    def test_refused_and_the_column_kept(self, model, bottom, layers, message):
        with pytest.raises(ModelError) as raised:
            model.update_geometry(bottom, layers)
        assert raised.value.args == (message,)
        assert (model.bottom_level, model.layers) == (-10.0, [(0.0, "Undetermined")])

    @pytest.mark.parametrize("layers, error", [([(1.0,)], IndexError), (5, TypeError), ([(1.0, [])], TypeError)])
    def test_malformed_layers(self, model, layers, error):
        with pytest.raises(error):
            model.update_geometry(-1.0, layers)
        assert model.layers == [(0.0, "Undetermined")]

    def test_material_names_checked_against_materials_of_the_model(self, model):
        model.create_material("Own", 1.0, 1.0)
        model.update_geometry(-1.0, [(0.0, "Own")])
        assert model.layers == [(0.0, "Own")]

    def test_geometry_made_by_the_module_class(self, model, monkeypatch):
        made = []

        class Recording(_Geometry1D):
            def __init__(self, *args):
                made.append(args)
                super().__init__(*args)

        monkeypatch.setattr(mardune, "_Geometry1D", Recording)
        layers = [(0.0, "Peat")]
        model.update_geometry(-1.0, layers)
        assert made == [(-1.0, layers, None)] and type(model._geometry) is Recording


class TestDrainLimits:
    @pytest.mark.parametrize("bottom_position, position_drain", [
        (-10.0, None), (0.0, None), (-5, -10.0), (-5, 0)])
    def test_within_the_column(self, bottom_position, position_drain):
        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI,
                        vertical_drain=drain_at(bottom_position, position_drain))
        assert model._min_vertical_drains == -10.0 and model._max_vertical_drains == 0.0
        assert model._validate() is None

    @pytest.mark.parametrize("bottom_position, position_drain, message", [
        (-10.01, None, "Vertical drains 'bottom_position' (-10.01) must be between top and bottom limits "
                       "(-10.0 - 0.0)"),
        (0.01, None, "Vertical drains 'bottom_position' (0.01) must be between top and bottom limits (-10.0 - 0.0)"),
        (-5.0, 0.5, "Vertical drains 'position_drain' (0.5) must be between top and bottom limits (-10.0 - 0.0)"),
    ])
    def test_outside_the_column(self, bottom_position, position_drain, message):
        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI,
                        vertical_drain=drain_at(bottom_position, position_drain))
        with pytest.raises(ModelError) as raised:
            model._validate()
        assert raised.value.args == (message,)

    def test_limits_follow_the_current_column(self):
        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, vertical_drain=drain_at(-15.0))
        with pytest.raises(ModelError):
            model._validate()
        model.update_geometry(-20.0, [(3.0, "Sand")])
        assert (model._min_vertical_drains, model._max_vertical_drains) == (-20.0, 3.0)
        assert model._validate() is None
