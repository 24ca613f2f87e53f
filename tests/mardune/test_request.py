"""The request an app's model becomes, whole and in order, and the input file
the add-on service returns for it (through a recording stand-in)."""
import io

import pytest

from ostrel.core import Color, File
from ostrel.errors import InternalError, ModelError
from ostrel.external import mardune
from ostrel.external.mardune import (
    CalculationModel, ConsolidationModel, DrainageSimpleMode, DrainGrid, DrainType, Metadata, Model1D, Model2D,
    VerticalDrain, _Vertical,
)

from .conftest import ordered, soil_form

DEFAULT_SOILS = {
    "Dense Sand": (19.0, 21.0, 15728396), "Gravel": (18.0, 20.0, 5244889), "Loam": (20.0, 20.0, 13407356),
    "Loose Sand": (17.0, 19.0, 42495), "Medium Clay": (17.0, 17.0, 11141025), "Muck": (11.0, 11.0, 4163021),
    "Peat": (12.0, 12.0, 7077877), "Sand": (18.0, 20.0, 851951), "Soft Clay": (14.0, 14.0, 16575398),
    "Stiff Clay": (19.0, 19.0, 2763429), "Undetermined": (0.01, 0.02, 16777215),
}
DEFAULT_METADATA = {"date": "01/01/1900", "time": "00:00:00", "file_name": "-", "company": "-", "created_by": "-",
                    "title_1": "-", "title_2": "-", "title_3": "-"}
CLAY, HUMUS = Color(90, 60, 30), Color(20, 20, 20)


def default_soil(name):
    gam_dry, gam_wet, color = DEFAULT_SOILS[name]
    return soil_form(name, color, gam_dry, gam_wet)


def assert_same_request(actual, expected):
    """Equal key by key, in the same order, nested dicts included."""
    assert list(actual) == list(expected)
    for key in expected:
        assert ordered(actual[key]) == ordered(expected[key]), key
    assert ordered(actual) == ordered(expected)


class Service:
    """Stands in for the add-on service: records each job and replies."""

    def __init__(self, reply=None, error=None):
        self.reply = {"input_file": "SLI µ text\n"} if reply is None else reply
        self.error = error
        self.jobs = []

    def __call__(self, *args, **kwargs):
        self.jobs.append((args, kwargs))
        if self.error:
            raise self.error
        return self.reply


@pytest.fixture
def service(monkeypatch):
    fake = Service()
    monkeypatch.setattr(mardune, "_post_on_addon_endpoint", fake)
    return fake


# ---- a 1D model as an app builds it ------------------------------------------------

def embankment_1d():
    drain = VerticalDrain(DrainType.STRIP, 0.0, 100.0, -8.0, 1.5, 0.1, thickness=0.004, grid=DrainGrid.RECTANGULAR,
                          start_of_drainage=5.0, phreatic_level_in_drain=-1.0)
    model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, natural_strain=True,
                    verticals_discretization=50, maintain_profile=True, end_of_settlement_calculation=5000,
                    vertical_drain=drain)
    model.create_material("Clay", 15.0, 16.5, CLAY, cv=2.5, pop=12.0, std_pop=1.5, dist_cv=3)
    model.create_material("Humus", 11.5, 12.0, HUMUS, initial_void_ratio=2.1, default_elasticity=0)
    model.update_geometry(-12.0, [(1.0, "Humus"), (-2.0, "Clay"), (-6.5, "Sand")], phreatic_level=-0.5)
    model.create_uniform_load("embankment", 0, 18.0, 2.0, 1.0)
    model.create_uniform_load("preload", -1, 17.0, 1.0, 3.0)
    model.set_calculation_times(100, 10, 1000)
    return model


EMBANKMENT_1D = {
    "calculation_model": 0, "consolidation_model": 1, "strain_type": "Natural", "maintain_profile": True,
    "profile_time": 0, "profile_unit_weight_above_phreatic_level": 10.0,
    "profile_unit_weight_below_phreatic_level": 10.0, "end_of_settlement_calculation": 5000,
    "verticals_discretization": 50, "verticals_z_coordinate": 0.0, "stress_distribution_loads": False,
    "has_vertical_drains": True,
    "soils": [
        soil_form("Clay", CLAY.deltares, 15.0, 16.5, cv=2.5, pop=12.0, std_pop=1.5, dist_cv=3),
        default_soil("Dense Sand"), default_soil("Gravel"),
        soil_form("Humus", HUMUS.deltares, 11.5, 12.0, initial_void_ratio=2.1, default_elasticity=0),
        *[default_soil(name) for name in ("Loam", "Loose Sand", "Medium Clay", "Muck", "Peat", "Sand", "Soft Clay",
                                          "Stiff Clay", "Undetermined")],
    ],
    "verticals": [{"x": 0.0}],
    "non_uniform_loads": [],
    "other_loads": [
        {"name": "embankment", "type": 3, "time": 0, "unit_weight": 18.0, "height": 2.0, "y_application": 1.0},
        {"name": "preload", "type": 3, "time": -1, "unit_weight": 17.0, "height": 1.0, "y_application": 3.0},
    ],
    "residual_times": [100, 10, 1000],
    "vertical_drain": {
        "type": 0, "range_from": 0.0, "range_to": 100.0, "bottom_position": -8.0, "center_to_center": 1.5,
        "width_diameter": 0.1, "thickness": 0.004, "position_drain": 0.0, "grid": 1, "schedule_type": 0,
        "start_of_drainage": 5.0, "phreatic_level": -1.0, "begin_time": 0.0, "end_time": 0.0, "underpressure": 0.0,
        "dewatering_head_or_pressure": 0.0, "detailed_schedule": [(0.0, 40.0, 0.0)]},
    "model_type": 0,
    "geometry": {"layers": [(1.0, "Humus"), (-2.0, "Clay"), (-6.5, "Sand")], "bottom_level": -12.0,
                 "phreatic_level": -0.5},
}


# ---- a 2D model as an app builds it ------------------------------------------------

def dike_2d():
    drain = VerticalDrain(DrainType.COLUMN, 20.0, 80.0, 0.0, 2.0, 0.3, grid=DrainGrid.TRIANGULAR,
                          start_of_drainage=0.0, phreatic_level_in_drain=4.0,
                          schedule=DrainageSimpleMode(0, 100, 20, 3.0))
    model = Model2D(CalculationModel.ISOTACHE, ConsolidationModel.DARCY, [(0.0, -5.0), (100, -5.0)],
                    create_default_materials=False, profile_time=50, stress_distribution_loads=True,
                    vertical_drain=drain)
    model.create_material("Peat", 10.5, 11.0, Color(100, 50, 0), pop=8.0)
    model.create_material("Clay", 15.0, 16.0, CLAY, ocr=1.3)
    model.create_material("Sand", 18.0, 20.0, Color(250, 220, 100))
    point = model.create_point
    phreatic = model.create_pl_line([point(0.0, 1.0), point(100.0, 1.0)], is_phreatic=True)
    deep = model.create_pl_line([point(0.0, -2.0), point(50.0, -2.0), point(100.0, -1.0)])
    # The sand's top runs along the deep pl-line: the two share its curves.
    model.create_layer([point(0.0, -2.0), point(50.0, -2.0), point(100.0, -1.0)], "Sand", deep, deep)
    model.create_layer([point(0, 0.0), point(50.0, 0.0), point(100.0, 0.0)], "Clay", 99, deep)
    model.create_layer([point(0.0, 2.0), point(25, 2.0), point(75.0, 2.0), point(100.0, 2.0)], "Peat", phreatic, 99)
    model.create_vertical(55.0)
    vertical = model.create_vertical(25.0)
    assert model.create_vertical(25) is vertical
    model.create_non_uniform_load("dike", [(25, 2.0), (50.0, 4.0), (75, 2.0)])
    model.create_non_uniform_load("berm", [(50.0, 4.0), (60.0, 3.0), (75.0, 2.0)], 10, 200, 16.0, 18.0, True)
    model.create_uniform_load("traffic", 100, 10.0, 0.5, 4.0)
    model.set_calculation_times(10, 50, 500, 5000)
    return model, vertical


DIKE_2D = {
    "calculation_model": 2, "consolidation_model": 0, "strain_type": "Natural", "maintain_profile": False,
    "profile_time": 50, "profile_unit_weight_above_phreatic_level": 10.0,
    "profile_unit_weight_below_phreatic_level": 10.0, "end_of_settlement_calculation": 10000,
    "verticals_discretization": 100, "verticals_z_coordinate": 0.0, "stress_distribution_loads": True,
    "has_vertical_drains": True,
    "soils": [
        soil_form("Clay", CLAY.deltares, 15.0, 16.0, ocr=1.3),
        soil_form("Peat", Color(100, 50, 0).deltares, 10.5, 11.0, pop=8.0),
        soil_form("Sand", Color(250, 220, 100).deltares, 18.0, 20.0),
    ],
    "verticals": [{"x": 25.0}, {"x": 55.0}],
    "non_uniform_loads": [
        {"name": "dike", "points": [(25, 2.0), (50.0, 4.0), (75, 2.0)], "time": 0, "end_time": 0, "gamma_dry": 10.0,
         "gamma_wet": 10.0, "temporary": False},
        {"name": "berm", "points": [(50.0, 4.0), (60.0, 3.0), (75.0, 2.0)], "time": 10, "end_time": 200,
         "gamma_dry": 16.0, "gamma_wet": 18.0, "temporary": True},
    ],
    "other_loads": [
        {"name": "traffic", "type": 3, "time": 100, "unit_weight": 10.0, "height": 0.5, "y_application": 4.0},
    ],
    "residual_times": [10, 50, 500, 5000],
    "vertical_drain": {
        "type": 1, "range_from": 20.0, "range_to": 80.0, "bottom_position": 0.0, "center_to_center": 2.0,
        "width_diameter": 0.3, "thickness": 0.001, "position_drain": 0.0, "grid": 0, "schedule_type": 1,
        "start_of_drainage": 0.0, "phreatic_level": 4.0, "begin_time": 0, "end_time": 100, "underpressure": 20,
        "dewatering_head_or_pressure": 3.0, "detailed_schedule": [(0.0, 40.0, 0.0)]},
    "model_type": 1,
    "points": [
        (0.0, -5.0, 0), (100, -5.0, 0),
        (0.0, 1.0, 0), (100.0, 1.0, 0),
        (0.0, -2.0, 0), (50.0, -2.0, 0), (100.0, -1.0, 0),
        (0.0, -2.0, 0), (50.0, -2.0, 0), (100.0, -1.0, 0),
        (0, 0.0, 0), (50.0, 0.0, 0), (100.0, 0.0, 0),
        (0.0, 2.0, 0), (25, 2.0, 0), (75.0, 2.0, 0), (100.0, 2.0, 0),
    ],
    # Boundaries (bottom, sand top, clay top, peat top), then the pl-lines
    # (phreatic, deep); the deep pl-line's curves are the sand top's.
    "curves": [(1, 2), (5, 6), (6, 7), (11, 12), (12, 13), (14, 15), (15, 16), (16, 17), (3, 4), (5, 6), (6, 7)],
    "boundaries": [[1], [2, 3], [4, 5], [6, 7, 8]],
    "pl_lines": [[9], [2, 3]],
    "layers": [
        {"material": "Sand", "boundary_top": 1, "boundary_bottom": 0, "pl_top": 2, "pl_bottom": 2},
        {"material": "Clay", "boundary_top": 2, "boundary_bottom": 1, "pl_top": 99, "pl_bottom": 2},
        {"material": "Peat", "boundary_top": 3, "boundary_bottom": 2, "pl_top": 1, "pl_bottom": 99},
    ],
    "phreatic_line": 1,
}


class TestAppModels:
    def test_1d_request(self, service):
        model = embankment_1d()
        metadata = Metadata("embankment.sli", "Acme", "J. Doe", "Road 12", "km 3.2", "")
        stream = model.generate_input_file(metadata)
        expected = {**EMBANKMENT_1D, **DEFAULT_METADATA, "file_name": "embankment.sli", "company": "Acme",
                    "created_by": "J. Doe", "title_1": "Road 12", "title_2": "km 3.2", "title_3": "",
                    "dissipation_calculation": None}
        [(args, kwargs)] = service.jobs
        assert args[0] == "fillmardunetemplate/v1/jobs/" and kwargs == {"timeout": 60}
        assert list(args[1]) == ["input"]
        assert_same_request(args[1]["input"], expected)
        assert type(stream) is io.BytesIO and stream.tell() == 0
        assert stream.read() == "SLI µ text\n".encode("utf-8")

    def test_2d_request(self, service):
        model, vertical = dike_2d()
        file = model.generate_input_file(dissipation_calculation=vertical, as_file=True)
        expected = {**DIKE_2D, **DEFAULT_METADATA, "dissipation_calculation": 25.0}
        [(args, kwargs)] = service.jobs
        assert args[0] == "fillmardunetemplate/v1/jobs/" and kwargs == {"timeout": 60}
        assert_same_request(args[1]["input"], expected)
        assert type(file) is File and file.getvalue() == "SLI µ text\n"

    def test_building_the_request_changes_nothing(self):
        model, vertical = dike_2d()
        first = model._generate_input(None, vertical)
        second = model._generate_input(None, vertical)
        assert ordered(first) == ordered(second) and first is not second
        assert ordered(model._serialize()) == ordered(model._serialize())


class TestRequestParts:
    def test_soils_by_name_materials_by_creation(self):
        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)
        model.create_material("Humus", 1.0, 1.0)
        model.create_material("Clay", 1.0, 1.0)
        model.create_material("clay", 1.0, 1.0)
        names = [soil["name"] for soil in model._serialize()["soils"]]
        assert names == ["Clay", "Dense Sand", "Gravel", "Humus", "Loam", "Loose Sand", "Medium Clay", "Muck",
                         "Peat", "Sand", "Soft Clay", "Stiff Clay", "Undetermined", "clay"]
        assert list(model.materials)[-3:] == ["Humus", "Clay", "clay"]

    def test_without_drain_the_default_form_goes_out_unchecked(self):
        model = Model2D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, [(0.0, 0.0), (100.0, 0.0)])
        phreatic = model.create_pl_line([model.create_point(0.0, 1.0), model.create_point(100.0, 1.0)], True)
        model.create_layer([model.create_point(0.0, 2.0), model.create_point(100.0, 2.0)], "Sand", phreatic, 0)
        request = model._generate_input()
        assert request["has_vertical_drains"] is False
        assert request["vertical_drain"] == mardune._Model._DEFAULT_VERTICAL_DRAIN._serialize()

    def test_times_and_lists_are_the_model_own(self):
        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)
        model.set_calculation_times(10, 1, 100)
        assert model._serialize()["residual_times"] is model._calculation_times == [10, 1, 100]

    @pytest.mark.parametrize("vertical, expected", [
        (_Vertical(45.0), 45.0), (None, None), (_Vertical(0.0), 0.0), (_Vertical(-3), -3)])
    def test_dissipation_vertical_is_its_x_and_the_last_key(self, vertical, expected):
        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)
        request = model._generate_input(dissipation_calculation=vertical)
        assert list(request)[-9:] == [*DEFAULT_METADATA, "dissipation_calculation"]
        assert request["dissipation_calculation"] == expected

    def test_metadata_wins_on_a_shared_key_which_keeps_its_place(self):
        class Overlapping(Model1D):
            def _serialize(self):
                form = super()._serialize()
                form["title_1"] = "from the model"
                return form

        model = Overlapping(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)
        request = model._generate_input(Metadata(title_1="from the metadata"))
        assert request["title_1"] == "from the metadata"
        assert list(request).index("title_1") == list(request).index("geometry") + 1

    def test_stamped_metadata(self):
        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)
        request = model._generate_input(Metadata(write_date=True))
        assert request["date"] != "01/01/1900" and request["time"] == "00:00:00"

    def test_subclass_serialiser_and_validation_are_the_ones_used(self, service):
        calls = []

        class Traced(Model1D):
            def _validate(self):
                calls.append("validate")
                super()._validate()

            def _serialize(self):
                calls.append("serialize")
                return super()._serialize()

        Traced(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI).generate_input_file()
        assert calls == ["validate", "serialize"]


class TestInputFile:
    def test_service_failure_becomes_a_plain_exception_caused_by_it(self, service):
        service.error = InternalError("job failed")
        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)
        with pytest.raises(Exception) as raised:
            model.generate_input_file()
        assert type(raised.value) is Exception
        assert raised.value.args == ("Input file could not be generated, please check your model",)
        assert raised.value.__cause__ is service.error

    @pytest.mark.parametrize("error", [ValueError("other"), ModelError("mapped"), KeyboardInterrupt()])
    def test_other_service_errors_pass_unchanged(self, service, error):
        service.error = error
        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)
        with pytest.raises(type(error)) as raised:
            model.generate_input_file()
        assert raised.value is error

    def test_internal_error_subclass_is_caught_too(self, service):
        class Timeout(InternalError):
            pass

        service.error = Timeout()
        with pytest.raises(Exception, match="Input file could not be generated") as raised:
            Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI).generate_input_file()
        assert raised.value.__cause__ is service.error

    def test_reply_without_input_file(self, service):
        service.reply = {"other": "x"}
        with pytest.raises(KeyError) as raised:
            Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI).generate_input_file()
        assert raised.value.args == ("input_file",)

    def test_invalid_model_raises_before_any_job(self, service):
        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI,
                        vertical_drain=VerticalDrain(DrainType.STRIP, 0.0, 100.0, -20.0, 1.0, 0.1, thickness=0.003,
                                                     grid=DrainGrid.TRIANGULAR, start_of_drainage=0.0,
                                                     phreatic_level_in_drain=0.0))
        with pytest.raises(ModelError, match="'bottom_position' \\(-20.0\\)"):
            model.generate_input_file()
        assert service.jobs == []

    def test_dissipation_vertical_is_keyword_only(self, service):
        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)
        with pytest.raises(TypeError, match="takes from 1 to 2 positional arguments but 3 were given"):
            model.generate_input_file(None, _Vertical(1.0))

    def test_service_read_from_the_module_at_each_call(self, monkeypatch):
        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)
        for text in ("first", "second"):
            monkeypatch.setattr(mardune, "_post_on_addon_endpoint", Service({"input_file": text}))
            assert model.generate_input_file().getvalue() == text.encode()
