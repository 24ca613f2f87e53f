"""Reference-leak workloads of ostrel.external.mardune: the analysis job with
a scripted worker (its job content, error hook and result getters), metadata,
materials, points, curves and curve lists, drains with every kind of schedule,
1D geometry, layers, verticals and loads, and the result-file parser by both
of its routes, with their error paths."""
import base64
import decimal
import fractions
import io
import pathlib
import re
import sys

import ostrel.external.external_program as external_program
from ostrel.core import Color, File
from ostrel.errors import ExecutionError, ModelError, ParsingError
from ostrel.external import mardune
from ostrel.external.mardune import (
    DrainageSimpleMode, DrainGrid, DrainType, MarduneAnalysis, Metadata, OutputFileParser, VerticalDrain, _Boundary, _Curve,
    _CurveList, _Geometry1D, _Layer, _Material, _NonUniformLoad, _PlLine, _Point, _UniformLoad, _Vertical,
)


def expect(error, function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except error as caught:
        return caught
    raise AssertionError(f"{function!r} did not raise {error.__name__}")


REPLY = {"files": {".sld": base64.b64encode("settlement µ\n".encode()).decode(), ".err": ""}}


def worker(program, version, job_content, timeout):
    if job_content.body == "ZmFpbA==":  # "fail"
        return {"error": "LICENSE"}
    return REPLY


def workload_analysis():
    saved_send, saved_map = external_program._send_job, mardune._dseries_exception_map
    external_program._send_job = worker
    mardune._dseries_exception_map = {"LICENSE": ("no licence", RuntimeError), "SOFT": ("note", None)}
    try:
        analysis = MarduneAnalysis(io.BytesIO(b"input"))
        analysis.execute(timeout=5)
        analysis.get_output_file().getvalue()
        analysis.get_output_file(".err", as_file=True)
        assert analysis.get_output_file(".slo", as_file=True) is None
        analysis.get_sld_file().read()
        analysis.get_sld_file(as_file=True)
        MarduneAnalysis(File.from_data("x"))._generate_job_content()
        assert analysis._handle_execution_error("SOFT") is None
        expect(RuntimeError, MarduneAnalysis(io.BytesIO(b"fail")).execute, 5)
        mardune._dseries_exception_map = {"LICENSE": ("text", RuntimeError, "extra")}
        expect(ValueError, analysis._handle_execution_error, "LICENSE")
        mardune._dseries_exception_map = {}
        expect(ExecutionError, MarduneAnalysis(io.BytesIO(b"fail")).execute, 5)
        expect(AttributeError, MarduneAnalysis("no file")._generate_job_content)
    finally:
        external_program._send_job, mardune._dseries_exception_map = saved_send, saved_map
    missing = MarduneAnalysis(io.BytesIO())
    missing._result_content = {"files": {}}
    expect(ValueError, missing.get_sld_file)
    broken = MarduneAnalysis(io.BytesIO())
    broken._result_content = {"files": {".sld": base64.b64encode(b"\xff").decode()}}
    expect(UnicodeDecodeError, broken.get_sld_file)


def workload_metadata_and_materials():
    Metadata()._serialize()
    Metadata("f", "c", "me", "a" * 50, "", "t", True, True)._serialize()
    expect(ModelError, Metadata, title_2="x" * 51)
    expect(TypeError, Metadata, title_1=None)
    material = _Material(17.0, 19.0, Color(1, 2, 3), initial_void_ratio=0.6, pop_=5.0, name="other")
    material._serialize("Sand")
    _Material(1, 2)._serialize("random colour")
    expect(AttributeError, _Material(1, 2, "red")._serialize, "a")


def chain(*coordinates):
    points = [_Point(x, y) for x, y in coordinates]
    return [_Curve(a, b) for a, b in zip(points, points[1:])]


def workload_curves():
    curves = chain((0.0, 2.0), (10.0, 4.0), (20.0, 4.0))
    boundary, line = _Boundary(curves), _PlLine(list(curves))
    assert boundary == line and hash(boundary) == hash(line)
    assert boundary != _CurveList(chain((0, 0), (1, 1)))
    assert boundary.__eq__(curves) is NotImplemented
    boundary.points, boundary.curves, repr(curves[0]), repr(curves[0].p1)
    assert boundary.area_above_horizontal() == 70.0
    _CurveList(chain((0, 1), (2, fractions.Fraction(1, 3)))).area_above_horizontal(0.5)
    expect(TypeError, _CurveList(chain((0, decimal.Decimal(1)), (1, decimal.Decimal(2)))).area_above_horizontal)
    {_Point(1, 2), _Point(1.0, 2.0), curves[0]}
    expect(ModelError, _Curve, _Point(1, 1), _Point(1.0, 1.0))
    expect(AssertionError, _CurveList, chain((0, 0), (1, 0)) + chain((2, 0), (3, 0)))
    expect(IndexError, lambda: _CurveList([]).points)
    expect(TypeError, _Curve, _Point(None, 0), _Point(1.0, 0))


VALID = dict(drain_type=DrainType.STRIP, range_from=0.0, range_to=100.0, bottom_position=0.0, center_to_center=1.0,
             width_diameter=0.1, thickness=0.003, grid=DrainGrid.TRIANGULAR, start_of_drainage=0.0,
             phreatic_level_in_drain=0.0)


def workload_drains():
    VerticalDrain(**VALID)._serialize()
    VerticalDrain(**{**VALID, "schedule": DrainageSimpleMode(0, 10, 5, 1)})._serialize()
    VerticalDrain(**{**VALID, "schedule": [(1, 2, 3)]})._serialize()
    VerticalDrain(**{**VALID, "schedule": ((1, 2, 3),), "start_of_drainage": None})._serialize()
    VerticalDrain(**{**VALID, "schedule": "text"})._serialize()
    VerticalDrain(**{**VALID, "drain_type": DrainType.SAND_WALL, "grid": None, "position_drain": 1.0,
                     "schedule": DrainageSimpleMode(0, 10, 5, -10000)})._serialize()
    for changes in ({"thickness": None}, {"thickness": 2000}, {"grid": 0}, {"schedule": [(-1, 0, 0)]},
                    {"schedule": [(0, 0, 10**9)]}, {"start_of_drainage": None}, {"start_of_drainage": -1},
                    {"schedule": DrainageSimpleMode(-1, 0, 0, 0)}, {"schedule": DrainageSimpleMode(0, 0, 0, 10**9)},
                    {"center_to_center": 0}, {"width_diameter": 1001},
                    {"drain_type": DrainType.SAND_WALL, "schedule": [(1, 1, 1)]}):
        expect(ModelError, VerticalDrain, **{**VALID, **changes})
    expect(IndexError, VerticalDrain, **{**VALID, "schedule": [(1, 2)]})
    expect(TypeError, VerticalDrain, **{**VALID, "thickness": "thick"})
    expect(AttributeError, VerticalDrain(**{**VALID, "grid": 1})._serialize)


def workload_geometry_layers_and_loads():
    layers = [(0.0, "a"), (-2.0, "b")]
    geometry = _Geometry1D(-10.0, layers, 1.0)
    geometry.layers, geometry.top_level, geometry._serialize()
    expect(ModelError, _Geometry1D, -10.0, [])
    expect(ModelError, _Geometry1D, -10.0, [(0.0, "a"), (1.0, "b")])
    expect(ModelError, _Geometry1D, 0.0, [(0.0, "a")])
    layer = _Layer(None, None, "Sand", 0, 99)
    layer.material, layer.pl_line_bottom
    _Vertical(12.5)._serialize()
    load = _NonUniformLoad("fill", [(0.0, 0.0), (5.0, 2.0), (5.0, 3.0)], -1, 0, 16.0, 18.0, True)
    load._serialize("fill"), load.points
    expect(ModelError, _NonUniformLoad, "a", [], time=10)
    expect(ModelError, _NonUniformLoad, "a", [(1, 0), (0, 0)])
    expect(ValueError, _NonUniformLoad, "a", [(0, 0), (1, 2, 3)])
    expect(TypeError, _NonUniformLoad, "a", [(0, 0), 5])
    _UniformLoad(-1, 18.0, 2.0, 0.0)._serialize("fill")


# ---- the models -------------------------------------------------------------

from ostrel.errors import InternalError  # noqa: E402
from ostrel.external.mardune import (  # noqa: E402
    CalculationModel, ConsolidationModel, Model1D, Model2D, _Model,
)


class _Service:
    def __init__(self, error=None):
        self.error = error

    def __call__(self, path, body, *, timeout):
        if self.error:
            raise self.error
        return {"input_file": "input µ"}


def _with_service(service, function, *args, **kwargs):
    saved = mardune._post_on_addon_endpoint
    mardune._post_on_addon_endpoint = service
    try:
        return function(*args, **kwargs)
    finally:
        mardune._post_on_addon_endpoint = saved


def workload_model_1d():
    drain = VerticalDrain(**{**VALID, "bottom_position": -5.0})
    model = Model1D(CalculationModel.NEN_BJERRUM, ConsolidationModel.DARCY, natural_strain=True,
                    vertical_drain=drain)
    model.create_material("Clay", 15.0, 16.0, Color(1, 2, 3), pop=2.0, cv=3.0)
    model.create_material("Humus", 11.0, 12.0)
    model.update_geometry(-12.0, [(1.0, "Humus"), (-2.0, "Clay")], phreatic_level=-0.5)
    model.create_uniform_load("fill", 0, 18.0, 2.0, 1.0)
    model.set_calculation_times(100, 10)
    model.materials, model.verticals, model.layers, model.top_level, model.phreatic_level
    _with_service(_Service(), model.generate_input_file, Metadata(title_1="t"), dissipation_calculation=_Vertical(0.0))
    _with_service(_Service(), model.generate_input_file, as_file=True).getvalue()
    expect(Exception, _with_service, _Service(InternalError("down")), model.generate_input_file)
    expect(KeyError, _with_service, lambda *a, **k: {}, model.generate_input_file)
    expect(ModelError, model.create_material, "Clay", 1, 1)
    expect(ModelError, model.create_material, "x" * 26, 1, 1)
    expect(TypeError, model.create_material, "y", 1, 1, None, 5)
    expect(ModelError, model.create_uniform_load, "fill", 0, 1, 1, 1)
    expect(ModelError, model.set_calculation_times, 5, 5)
    expect(ModelError, model.set_calculation_times, 20000)
    expect(TypeError, model.set_calculation_times, [1])
    expect(ModelError, model.update_geometry, -1.0, [(0.0, "Granite")])
    expect(ModelError, model.update_geometry, -1.0, [(0.0, "Clay"), (1.0, "Clay")])
    expect(IndexError, model.update_geometry, -1.0, [(0.0,)])
    drain.range_to = 500.0
    expect(ModelError, model._validate)
    drain.range_to, drain.bottom_position = 100.0, -50.0
    expect(ModelError, model._validate)
    expect(KeyError, Model1D, 7, ConsolidationModel.DARCY)
    expect(ModelError, Model1D, CalculationModel.ISOTACHE, ConsolidationModel.DARCY, verticals_discretization=1)
    expect(ModelError, Model1D, CalculationModel.ISOTACHE, ConsolidationModel.DARCY, False,
           end_of_settlement_calculation=-1)
    expect(TypeError, _Model, CalculationModel.ISOTACHE, ConsolidationModel.DARCY)


workload_model_1d.repeat = 20


def workload_model_2d():
    model = Model2D(CalculationModel.ISOTACHE, ConsolidationModel.TERZAGHI, [(0.0, -5.0), (100, -5.0)], False,
                    vertical_drain=VerticalDrain(**{**VALID, "bottom_position": 0.0}))
    model.create_material("Sand", 18.0, 20.0, Color(4, 5, 6))
    point = model.create_point
    expect(ModelError, model._validate)
    expect(ModelError, lambda: model._max_vertical_drains)
    phreatic = model.create_pl_line([point(0.0, 1.0), point(100.0, 1.0)], True)
    deep = model.create_pl_line([point(0.0, -2.0), point(50.0, -2.0), point(100.0, -1.0)])
    assert model.create_pl_line([point(0.0, 1.0), point(100.0, 1.0)], True) is phreatic
    model.create_layer([point(0.0, -2.0), point(50.0, -2.0), point(100.0, -1.0)], "Sand", deep, deep)
    expect(ModelError, model._validate)
    model.create_layer([point(0.0, 2.0), point(25, 2.0), point(100.0, 2.0)], "Sand", phreatic, 99)
    model.create_vertical(55.0), model.create_vertical(25.0), model.create_vertical(25)
    model.create_non_uniform_load("dike", [(25, 2.0), (50.0, 4.0), (100.0, 2.0)])
    model.create_non_uniform_load("berm", [(50.0, 4.0), (100.0, 2.0)], 1, 2, 3.0, 4.0, True)
    model._generate_input(None, model.verticals[0])
    model._curves
    expect(ModelError, model.create_pl_line, [point(0.0, 3.0), point(100.0, 3.0)], True)
    expect(ModelError, model.create_pl_line, [point(0.0, 3.0), point(60.0, 3.0), point(40.0, 3.0),
                                              point(100.0, 3.0)])
    expect(ModelError, model._create_boundary, [point(1.0, 3.0), point(100.0, 3.0)])
    expect(ModelError, model._create_boundary, [point(0.0, 3.0), point(0.0, 3.0), point(100.0, 3.0)])
    expect(IndexError, model._create_boundary, [])
    expect(AttributeError, model.create_pl_line, [(0, 1), (100, 1)])
    expect(ModelError, model.create_layer, [point(0.0, 9.0), point(100.0, 9.0)], "Granite", 0, 0)
    expect(ModelError, model.create_layer, [point(0.0, 9.0), point(100.0, 9.0)], "Sand", 5, 0)
    expect(ModelError, model.create_layer, [point(0.0, 9.0), point(100.0, 9.0)], "Sand", 0, True)
    expect(ModelError, model.create_layer, [point(0.0, 2.0), point(25, 2.0), point(100.0, 2.0)], "Sand", 0, 0)
    expect(ModelError, model.create_vertical, -1)
    expect(ModelError, model.create_vertical, 101)
    expect(TypeError, model.create_vertical, "x")
    expect(ModelError, model.create_non_uniform_load, "n" * 26, [(0, 0)])
    expect(ModelError, model.create_non_uniform_load, "dike", [(0, 0)])
    expect(ModelError, model.create_non_uniform_load, "a", [(1, 1), (100.0, 2.0)])
    expect(ModelError, model.create_non_uniform_load, "a", [(25, 2.0), (3, 3)])
    expect(ModelError, model.create_non_uniform_load, "a", [(25, 2.0), (100.0, 2.0)], 5)
    expect(TypeError, model.create_non_uniform_load, "a", [[25, 2.0], (100.0, 2.0)])
    expect(IndexError, model.create_non_uniform_load, "a", [])
    empty = Model2D(CalculationModel.ISOTACHE, ConsolidationModel.TERZAGHI, [(0.0, 0.0), (100.0, 0.0)])
    expect(ModelError, empty.create_layer, [empty.create_point(0.0, -3.0), empty.create_point(100.0, -3.0)],
           "Sand", 0, 0)
    expect(ModelError, empty._validate)
    expect(ValueError, Model2D, CalculationModel.ISOTACHE, ConsolidationModel.TERZAGHI, [(0.0, 0.0, 1)])


workload_model_2d.repeat = 20
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "mardune"))
import sld_files as sld  # noqa: E402


class PatternRoute(OutputFileParser):
    """Reads through re: every pattern behind an object of another kind."""


for _name in [name for name in vars(OutputFileParser) if name.endswith(("PATTERN", "AT_TIME"))]:
    setattr(PatternRoute, _name, type("Same", (), {
        "search": lambda self, text, p=getattr(OutputFileParser, _name): p.search(text),
        "finditer": lambda self, text, p=getattr(OutputFileParser, _name): p.finditer(text)})())

SLD_TEXTS = [
    sld.realistic_file(verticals=2, times=3, depth_count=4, loads=2, second_residual=True),
    # Two and four bytes a character.
    sld.realistic_file(verticals=1, times=2, depth_count=3, residual_rows=False, eol="\n").replace("Depth", "Dépth€"),
    sld.realistic_file(verticals=1, times=2, depth_count=3).replace("Settlement", "𝟙 Settlement"),
]
BROKEN_VERTICALS = [
    sld.join(sld.vertical(part)) for part in (
        sld.depths(["1.0", "bad"]), sld.stresses(["A", "B"], ["1 2", "", "3 4"]), sld.time_settlement([]),
        sld.time_settlement(["1 x"]), sld.time_dependent(["A"], [sld.at_time("1.0", ["", "1"])]),
        sld.coordinates("1,5"),
    )
]
BROKEN_RESIDUALS = [sld.join(sld.residual(["V", "T"], [row, "1 1"])) for row in ("1.0 1", "1 x", "1", "")]


def workload_output_parser():
    for parser_class in (OutputFileParser, PatternRoute):
        for text in SLD_TEXTS:
            parser = parser_class(io.StringIO(text))
            parser.raw_results, parser.vertical_results, parser.residual_times
        for text in ("no results", "FILENAME   : C:\\a\\model.sli\r\nnothing", "FILENAME : x\n"):
            expect(ParsingError, parser_class, io.StringIO(text))
        expect(TypeError, parser_class, io.BytesIO(b"[Results]\r\n[End of Results]"))
        expect(AttributeError, parser_class, None)
        for text in BROKEN_VERTICALS:
            expect((ValueError, IndexError), parser_class._parse_vertical, text)
        for text in BROKEN_RESIDUALS:
            expect((ValueError, IndexError), parser_class._parse_residual_settlements, text)
        parser_class._parse_vertical(sld.join(sld.vertical(["x"]), "\r"))
        parser_class._parse_vertical(sld.join(sld.vertical([
            "[Time-Settlement per Load]", " ٣ = Time step count", " 0012 = Load step count", "1 2",
            "[End of Time-Settlement per Load]"])))
        expect(TypeError, parser_class._parse_vertical)


workload_output_parser.repeat = 10


def workload_output_parser_subclasses():
    class Counting(OutputFileParser):
        _DEPTHS_PATTERN = re.compile(r"\[Depths\](?:\r\n|\n|\r)(?P<data>.*?)\[End of Depths\]", re.DOTALL)

        @classmethod
        def _parse_vertical(cls, vertical):
            return super()._parse_vertical(vertical)

    class Text(str):
        pass

    Counting(io.StringIO(SLD_TEXTS[0])).vertical_results
    OutputFileParser._parse_verticals(Text(SLD_TEXTS[0]))
    expect(AttributeError, OutputFileParser._parse_vertical.__func__, object, "")


workload_output_parser_subclasses.repeat = 10
