"""The model base: options and their checks, default materials and drain,
materials, uniform loads, calculation times and the drain check."""
import pytest

from ostrel.core import Color
from ostrel.errors import ModelError
from ostrel.external import mardune
from ostrel.external.mardune import (
    CalculationModel, ConsolidationModel, DrainGrid, DrainType, Model1D, Model2D, VerticalDrain, _Material, _Model,
    _UniformLoad,
)

from .conftest import MATERIAL_FIELDS, soil_form

KOPPEJAN, TERZAGHI = CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI
DEFAULT_MATERIALS = [
    ("Dense Sand", 19.0, 21.0, 15728396), ("Gravel", 18.0, 20.0, 5244889), ("Loam", 20.0, 20.0, 13407356),
    ("Loose Sand", 17.0, 19.0, 42495), ("Medium Clay", 17.0, 17.0, 11141025), ("Muck", 11.0, 11.0, 4163021),
    ("Peat", 12.0, 12.0, 7077877), ("Sand", 18.0, 20.0, 851951), ("Soft Clay", 14.0, 14.0, 16575398),
    ("Stiff Clay", 19.0, 19.0, 2763429), ("Undetermined", 0.01, 0.02, 16777215),
]
TIMES = "All times must be >= 0 and <= end of settlement calculation ({})"


def strip_drain(**changes):
    options = dict(drain_type=DrainType.STRIP, range_from=10.0, range_to=90.0, bottom_position=-5.0,
                   center_to_center=1.0, width_diameter=0.1, thickness=0.003, grid=DrainGrid.TRIANGULAR,
                   start_of_drainage=0.0, phreatic_level_in_drain=0.0)
    options.update(changes)
    return VerticalDrain(**options)


def model(**options):
    return Model1D(KOPPEJAN, TERZAGHI, **options)


class TestClassConstants:
    def test_versions(self):
        assert (_Model._SOIL_VERSION, _Model._GEOMETRY_VERSION, _Model._MARDUNE_VERSION) == (1005, 1000, 1007)

    def test_default_materials_made_once_from_deltares_codes(self):
        defaults = _Model._DEFAULT_MATERIALS
        assert [(name, dry, wet, color.deltares) for name, (dry, wet, color) in defaults.items()] == \
            DEFAULT_MATERIALS
        assert all(type(color) is Color for _, _, color in defaults.values())

    def test_default_drain(self):
        drain = _Model._DEFAULT_VERTICAL_DRAIN
        assert type(drain) is VerticalDrain and drain.position_drain is None
        assert drain._serialize() == {
            "type": 0, "range_from": 0.0, "range_to": 100.0, "bottom_position": 0.0, "center_to_center": 1.0,
            "width_diameter": 0.1, "thickness": 0.003, "position_drain": 0.0, "grid": 0, "schedule_type": 0,
            "start_of_drainage": 0.0, "phreatic_level": 0.0, "begin_time": 0.0, "end_time": 0.0,
            "underpressure": 0.0, "dewatering_head_or_pressure": 0.0, "detailed_schedule": [(0.0, 40.0, 0.0)]}


class TestAbstractBase:
    def test_base_cannot_be_made(self):
        with pytest.raises(TypeError, match="abstract"):
            _Model(KOPPEJAN, TERZAGHI)

    def test_constructor_is_abstract_too(self):
        class NoConstructor(_Model):
            def _serialize(self):
                return super()._serialize()
            _min_vertical_drains = property(lambda self: 0.0)
            _max_vertical_drains = property(lambda self: 1.0)

        with pytest.raises(TypeError, match="__init__"):
            NoConstructor(KOPPEJAN, TERZAGHI)

    def test_a_complete_subclass_runs_the_base(self):
        class Column(_Model):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)

            def _serialize(self):
                return super()._serialize()

            @property
            def _min_vertical_drains(self):
                return super()._min_vertical_drains

            @property
            def _max_vertical_drains(self):
                return 0.0

        column = Column(KOPPEJAN, TERZAGHI, False)
        assert column._min_vertical_drains is None
        assert list(column._serialize())[-1] == "vertical_drain"


class TestOptions:
    def test_stored_as_given(self):
        limits = (-5.0, 50.0)
        made = Model2D(KOPPEJAN, TERZAGHI, [(-5.0, 0.0), (50.0, 0.0)], False, limits=limits, water_unit_weight=10.0,
                       verticals_discretization=5, verticals_z_coordinate=1.5, maintain_profile=True, profile_time=7,
                       end_of_settlement_calculation=7, stress_distribution_loads=True)
        assert made._limits is limits
        assert (made._water_unit_weight, made._verticals_discretization, made._verticals_z_coordinate,
                made._maintain_profile, made._profile_time, made._stress_distribution_loads) == \
            (10.0, 5, 1.5, True, 7, True)
        assert (made._reliability_analysis, made._fit_for_settlement_plate, made._horizontal_displacements) == \
            (False, False, False)
        assert made._materials == {} and made._other_loads == {} and made._calculation_times == []
        assert type(made._non_uniform_loads) is mardune.OrderedDict

    @pytest.mark.parametrize("calculation_model, natural_strain, expected", [
        (CalculationModel.NEN_KOPPEJAN, True, True),
        (CalculationModel.NEN_KOPPEJAN, False, False),
        (CalculationModel.NEN_BJERRUM, True, False),
        (CalculationModel.ISOTACHE, False, True),
    ])
    def test_strain_rule(self, calculation_model, natural_strain, expected):
        made = Model1D(calculation_model, TERZAGHI, False, natural_strain=natural_strain)
        assert made._natural_strain is expected
        assert made._serialize()["strain_type"] == ("Natural" if expected else "Linear")

    @pytest.mark.parametrize("value", [0, 2, "NEN_KOPPEJAN"])
    def test_unknown_calculation_model_is_a_key_error(self, value):
        with pytest.raises(KeyError) as raised:
            Model1D(value, TERZAGHI)
        assert raised.value.args == (value,)

    @pytest.mark.parametrize("value, accepted", [(5, True), (500, True), (4, False), (501, False), (100.5, True)])
    def test_verticals_discretization(self, value, accepted):
        if accepted:
            assert model(verticals_discretization=value)._verticals_discretization == value
        else:
            with pytest.raises(ModelError) as raised:
                model(verticals_discretization=value)
            assert raised.value.args == ("verticals_discretization must be between 5 and 500",)

    @pytest.mark.parametrize("profile_time, end, accepted", [
        (0, 10000, True), (10000, 10000, True), (100000, 100000, True), (20000, 10000, False),
        (-1, 10000, False), (100001, 200000, False),
    ])
    def test_profile_time(self, profile_time, end, accepted):
        build = lambda: Model2D(KOPPEJAN, TERZAGHI, [(0.0, 0.0), (100.0, 0.0)], False, profile_time=profile_time,
                                end_of_settlement_calculation=end)
        if accepted:
            assert build()._profile_time == profile_time
        else:
            with pytest.raises(ModelError) as raised:
                build()
            assert raised.value.args == ("profile_time must be between 0 and 100000 and <= "
                                         "end_of_settlement_calculation",)

    def test_without_drain_the_shared_default_stands_in(self):
        first, second = model(), model(vertical_drain=None)
        assert first._has_vertical_drains is False
        assert first._vertical_drain is second._vertical_drain is _Model._DEFAULT_VERTICAL_DRAIN

    def test_given_drain_is_kept(self):
        drain = strip_drain()
        made = model(vertical_drain=drain)
        assert made._has_vertical_drains is True and made._vertical_drain is drain


class TestMaterials:
    def test_default_materials_in_table_order_sharing_the_colours(self):
        first, second = model(), model()
        assert list(first.materials) == [name for name, _, _, _ in DEFAULT_MATERIALS]
        peat = first.materials["Peat"]
        assert (peat.gam_dry, peat.gam_wet, peat.color.deltares) == (12.0, 12.0, 7077877)
        assert peat is not second.materials["Peat"]
        assert peat.color is second.materials["Peat"].color is _Model._DEFAULT_MATERIALS["Peat"][2]

    def test_none_without_defaults(self):
        assert model(create_default_materials=False).materials == {}

    def test_materials_is_a_copy_of_the_model_own(self):
        made = model()
        view = made.materials
        view.clear()
        assert len(made.materials) == 11 and made.materials is not made._materials

    def test_defaults_made_through_the_model_own_create_material(self):
        calls = []

        class Recording(Model1D):
            def create_material(self, *args, **kwargs):
                calls.append((args, kwargs))
                super().create_material(*args, **kwargs)

        Recording(KOPPEJAN, TERZAGHI)
        assert [args for args, _ in calls] == [(name, dry, wet) for name, dry, wet, _ in DEFAULT_MATERIALS]
        assert all(list(kwargs) == ["color"] for _, kwargs in calls)

    def test_fields_default_and_pop_travels_as_pop_(self):
        made = model()
        made.create_material("Clay", 15.0, 16.0, Color(1, 2, 3), pop=4.5, std_pop=0.5, dist_pop=1, cv=3.0)
        form = made.materials["Clay"]._serialize("Clay")
        assert form == soil_form("Clay", Color(1, 2, 3).deltares, 15.0, 16.0, pop=4.5, std_pop=0.5, dist_pop=1,
                                 cv=3.0)
        assert list(form) == list(soil_form("Clay", 0, 0, 0))
        assert len(form) == 4 + 106 and "pop" not in form

    def test_defaults_are_typed_as_annotated(self):
        defaults = _Model.create_material.__kwdefaults__
        assert list(defaults) == [name for name, _, _ in MATERIAL_FIELDS]
        for name, annotation, default in MATERIAL_FIELDS:
            assert type(defaults[name]).__name__ == annotation and defaults[name] == default, name

    def test_material_made_with_the_unit_weights_by_position_and_the_rest_by_keyword(self, monkeypatch):
        made = model(create_default_materials=False)
        seen = []

        def recording(*args, **kwargs):
            seen.append((args, list(kwargs)))
            return _Material(*args, **kwargs)

        monkeypatch.setattr(mardune, "_Material", recording)
        made.create_material("Clay", 15.0, 16.0)
        args, keywords = seen[0]
        assert args == (15.0, 16.0)
        assert keywords == ["color"] + ["pop_" if name == "pop" else name for name, _, _ in MATERIAL_FIELDS]
        assert isinstance(made.materials["Clay"].color, Color)  # None: a random colour

    def test_fields_are_keyword_only(self):
        with pytest.raises(TypeError, match="takes from 4 to 5 positional arguments but 6 were given"):
            model().create_material("Clay", 1.0, 2.0, None, 0.5)

    @pytest.mark.parametrize("defaults, name, message", [
        (True, "Sand", "Material with name 'Sand' already exists"),
        (False, "x" * 26, "Name can be max. 25 characters long"),
        (True, "y" * 26, "Name can be max. 25 characters long"),
    ])
    def test_refused(self, defaults, name, message):
        made = model(create_default_materials=defaults)
        before = made.materials
        with pytest.raises(ModelError) as raised:
            made.create_material(name, 1.0, 2.0)
        assert raised.value.args == (message,)
        assert made.materials == before

    @pytest.mark.parametrize("name", ["Sand", "z" * 25, ""])
    def test_accepted_names(self, name):
        made = model(create_default_materials=False)
        made.create_material(name, 1.0, 2.0)
        assert list(made.materials) == [name]


class TestUniformLoads:
    def test_kept_by_name_in_creation_order(self):
        made = model()
        made.create_uniform_load("Sand", -1, 18.0, 2.0, 0.0)  # a load may share a material's name
        made.create_uniform_load("fill", 5, 17.0, 1.0, 2.0)
        assert list(made._other_loads) == ["Sand", "fill"]
        load = made._other_loads["Sand"]
        assert type(load) is _UniformLoad
        assert (load.time, load.unit_weight, load.height, load.y_application) == (-1, 18.0, 2.0, 0.0)
        assert made._serialize_other_loads() == [
            {"name": "Sand", "type": 3, "time": -1, "unit_weight": 18.0, "height": 2.0, "y_application": 0.0},
            {"name": "fill", "type": 3, "time": 5, "unit_weight": 17.0, "height": 1.0, "y_application": 2.0},
        ]

    def test_repeated_name_refused_and_first_kept(self):
        made = model()
        made.create_uniform_load("fill", 0, 18.0, 2.0, 0.0)
        first = made._other_loads["fill"]
        with pytest.raises(ModelError) as raised:
            made.create_uniform_load("fill", 1, 1.0, 1.0, 1.0)
        assert raised.value.args == ("Load with name 'fill' already exists",)
        assert made._other_loads == {"fill": first}

    def test_loads_go_in_through_add_other_load(self):
        added = []

        class Recording(Model1D):
            def _add_other_load(self, name, load):
                added.append((name, type(load)))
                super()._add_other_load(name, load)

        Recording(KOPPEJAN, TERZAGHI).create_uniform_load("fill", 0, 18.0, 2.0, 0.0)
        assert added == [("fill", _UniformLoad)]


class TestCalculationTimes:
    def test_kept_in_the_order_given_and_replaced_whole(self):
        made = model()
        made.set_calculation_times(10, 1, 100)
        assert made._calculation_times == [10, 1, 100]
        made.set_calculation_times(0, 10000)
        assert made._calculation_times == [0, 10000]
        made.set_calculation_times()
        assert made._calculation_times == []

    @pytest.mark.parametrize("times, message", [
        ((5, 5), "All times must be unique"),
        ((1, 1.0), "All times must be unique"),
        ((-1, -1), "All times must be unique"),
        ((-1,), TIMES.format(10000)),
        ((10, 10001), TIMES.format(10000)),
    ])
    def test_refused_times_leave_the_old_ones(self, times, message):
        made = model()
        made.set_calculation_times(3)
        with pytest.raises(ModelError) as raised:
            made.set_calculation_times(*times)
        assert raised.value.args == (message,)
        assert made._calculation_times == [3]

    def test_bound_is_the_model_end(self):
        made = model(end_of_settlement_calculation=500)
        with pytest.raises(ModelError, match=r"\(500\)$"):
            made.set_calculation_times(501)

    def test_unhashable_time(self):
        with pytest.raises(TypeError, match="unhashable"):
            model().set_calculation_times([1])

    def test_no_keywords(self):
        with pytest.raises(TypeError, match="unexpected keyword argument 'time'"):
            model().set_calculation_times(time=1)


class TestDrainCheck:
    """The drain is checked against the model's limits only when a request
    is built; Model1D's limits are its column's bottom and top (-10 and 0
    by default)."""

    @pytest.mark.parametrize("changes", [
        {}, {"range_from": 0.0, "range_to": 100.0}, {"bottom_position": -10.0}, {"bottom_position": 0.0},
        {"position_drain": -10.0}, {"position_drain": 0.0},
    ])
    def test_passes_on_the_bounds(self, changes):
        assert model(vertical_drain=strip_drain(**changes))._validate() is None

    @pytest.mark.parametrize("changes, message", [
        ({"range_to": 100.5}, "Vertical drains 'range_to' (100.5) must be between model limits (0.0 - 100.0)"),
        ({"range_to": -1, "range_from": -2},
         "Vertical drains 'range_to' (-1) must be between model limits (0.0 - 100.0)"),
        ({"range_from": -0.5}, "Vertical drains 'range_from' (-0.5) must be between model limits (0.0 - 100.0)"),
        ({"bottom_position": -10.5},
         "Vertical drains 'bottom_position' (-10.5) must be between top and bottom limits (-10.0 - 0.0)"),
        ({"bottom_position": 1},
         "Vertical drains 'bottom_position' (1) must be between top and bottom limits (-10.0 - 0.0)"),
        ({"position_drain": 0.5},
         "Vertical drains 'position_drain' (0.5) must be between top and bottom limits (-10.0 - 0.0)"),
    ])
    def test_refused(self, changes, message):
        made = model(vertical_drain=strip_drain(**changes))
        with pytest.raises(ModelError) as raised:
            made._validate()
        assert raised.value.args == (message,)

    def test_drain_attributes_read_at_the_check(self):
        drain = strip_drain()
        made = model(vertical_drain=drain)
        drain.range_to = 150
        with pytest.raises(ModelError, match=r"'range_to' \(150\)"):
            made._validate()

    def test_no_drain_no_check(self):
        class Unlimited(Model1D):
            @property
            def _min_vertical_drains(self):
                raise AssertionError("read without a drain")

        assert Unlimited(KOPPEJAN, TERZAGHI)._validate() is None
