"""The module body of ostrel.external.mardune: what loading binds, the
classes it creates with their shapes, members, annotations and defaults."""
import abc
import base64
import collections
import ctypes
import datetime
import enum
import importlib
import importlib.util
import inspect
import io
import re
import sys
import types
import typing

import pytest

import ostrel.core
import ostrel.errors
import ostrel.external.external_program as external_program
import ostrel.external.mardune as mardune

from .conftest import MATERIAL_FIELDS, run_python

PUBLIC_NAMES = [
    "CalculationModel", "ConsolidationModel", "MarduneAnalysis", "DrainGrid", "DrainType", "DrainageSimpleMode",
    "Metadata", "Model1D", "Model2D", "OutputFileParser", "VerticalDrain",
]

# The names the imports bind, in binding order, with the objects they are.
IMPORTED = [
    ("base64", base64), ("re", re), ("ABCMeta", abc.ABCMeta), ("abstractmethod", abc.abstractmethod),
    ("OrderedDict", collections.OrderedDict), ("datetime", datetime.datetime), ("Enum", enum.Enum),
    ("BytesIO", io.BytesIO), ("StringIO", io.StringIO),
    ("Union", typing.Union), ("List", typing.List), ("Dict", typing.Dict), ("Tuple", typing.Tuple),
    ("Any", typing.Any), ("Optional", typing.Optional), ("cast", typing.cast),
    ("ModelError", ostrel.errors.ModelError), ("ParsingError", ostrel.errors.ParsingError),
    ("InternalError", ostrel.errors.InternalError),
    ("_post_on_addon_endpoint", ostrel.core._post_on_addon_endpoint), ("Color", ostrel.core.Color),
    ("File", ostrel.core.File),
    ("ExternalProgram", external_program.ExternalProgram), ("_JobContent", external_program._JobContent),
    ("_dseries_exception_map", external_program._dseries_exception_map),
    ("_get_dseries_file_body", external_program._get_dseries_file_body),
]

# Every class of the module in creation order, with its bases and metaclass.
CLASSES = [
    ("MarduneAnalysis", ("ExternalProgram",), type(external_program.ExternalProgram)),
    ("CalculationModel", ("Enum",), enum.EnumMeta),
    ("ConsolidationModel", ("Enum",), enum.EnumMeta),
    ("DrainType", ("Enum",), enum.EnumMeta),
    ("DrainGrid", ("Enum",), enum.EnumMeta),
    ("DrainageSimpleMode", (), type),
    ("Metadata", (), type),
    ("_Material", (), type),
    ("_Point", (), type),
    ("_Curve", (), type),
    ("_CurveList", (), type),
    ("_PlLine", ("_CurveList",), type),
    ("_Boundary", ("_CurveList",), type),
    ("_Layer", (), type),
    ("_Vertical", (), type),
    ("VerticalDrain", (), type),
    ("_Geometry1D", (), type),
    ("_Load", (), abc.ABCMeta),
    ("_NonUniformLoad", ("_Load",), abc.ABCMeta),
    ("_OtherLoad", ("_Load",), abc.ABCMeta),
    ("_UniformLoad", ("_OtherLoad",), abc.ABCMeta),
    ("_Model", (), abc.ABCMeta),
    ("Model1D", ("_Model",), abc.ABCMeta),
    ("Model2D", ("_Model",), abc.ABCMeta),
    ("OutputFileParser", (), type),
]

CLASS_DOCS = {
    "_CurveList": " Boundaries and Pl-lines are curve lists. ",
    "_PlLine": " Piezometric level line. ",
    "_Boundary": " Boundary. ",
}

# Each class's own members in definition order, with their kinds and their
# signatures as inspect shows them (annotations are texts).
MEMBERS = {
    "MarduneAnalysis": [
        ("__init__", "function", "(self, input_file: 'Union[BytesIO, File]')"),
        ("_handle_execution_error", "function", "(self, message: 'str') -> 'None'"),
        ("_generate_job_content", "function", "(self) -> '_JobContent'"),
        ("get_output_file", "function",
         "(self, extension: 'str' = '.sld', *, as_file: 'bool' = False) -> 'Optional[Union[BytesIO, File]]'"),
        ("get_sld_file", "function", "(self, *, as_file: 'bool' = False) -> 'Union[StringIO, File]'"),
    ],
    "DrainageSimpleMode": [
        ("__init__", "function", "(self, begin_time: 'float', end_time: 'float', underpressure: 'float', "
                                 "dewatering_head_or_pressure: 'float')"),
    ],
    "Metadata": [
        ("__init__", "function", "(self, file_name: 'str' = '-', company: 'str' = '-', created_by: 'str' = '-', "
                                 "title_1: 'str' = '-', title_2: 'str' = '-', title_3: 'str' = '-', "
                                 "write_date: 'bool' = False, write_time: 'bool' = False)"),
        ("_serialize", "function", "(self) -> 'Dict[str, str]'"),
    ],
    "_Material": [
        ("__init__", "function", "(self, gam_dry: 'float', gam_wet: 'float', color: 'Color' = None, **kwargs: 'Any')"),
        ("color", property, "(self) -> 'Color'"),
        ("_serialize", "function", "(self, name: 'str') -> 'Dict[str, Any]'"),
    ],
    "_Point": [
        ("__init__", "function", "(self, x: 'float', y: 'float')"),
        ("x", property, "(self) -> 'float'"),
        ("y", property, "(self) -> 'float'"),
        ("__eq__", "function", "(self, other: 'Any') -> 'bool'"),
        ("__hash__", "function", "(self) -> 'int'"),
        ("__repr__", "function", "(self) -> 'str'"),
    ],
    "_Curve": [
        ("__init__", "function", "(self, p1: '_Point', p2: '_Point')"),
        ("p1", property, "(self) -> '_Point'"),
        ("p2", property, "(self) -> '_Point'"),
        ("__eq__", "function", "(self, other: 'Any') -> 'bool'"),
        ("__hash__", "function", "(self) -> 'int'"),
        ("__repr__", "function", "(self) -> 'str'"),
    ],
    "_CurveList": [
        ("__init__", "function", "(self, curves: 'List[_Curve]')"),
        ("__eq__", "function", "(self, other: 'Any') -> 'bool'"),
        ("__hash__", "function", "(self) -> 'int'"),
        ("curves", property, "(self) -> 'List[_Curve]'"),
        ("points", property, "(self) -> 'List[_Point]'"),
        ("area_above_horizontal", "function", "(self, y: 'float' = 0.0) -> 'float'"),
    ],
    "_PlLine": [],
    "_Boundary": [],
    "_Layer": [
        ("__init__", "function", "(self, boundary_top: '_Boundary', boundary_bottom: '_Boundary', "
                                 "material: 'str', pl_line_top: 'Union[_PlLine, int]', "
                                 "pl_line_bottom: 'Union[_PlLine, int]')"),
        ("material", property, "(self) -> 'str'"),
        ("boundary_top", property, "(self) -> '_Boundary'"),
        ("boundary_bottom", property, "(self) -> '_Boundary'"),
        ("pl_line_top", property, "(self) -> 'Union[_PlLine, int]'"),
        ("pl_line_bottom", property, "(self) -> 'Union[_PlLine, int]'"),
    ],
    "_Vertical": [
        ("__init__", "function", "(self, x: 'float')"),
        ("x", property, "(self) -> 'float'"),
        ("_serialize", "function", "(self) -> 'Dict[str, Any]'"),
    ],
    "VerticalDrain": [
        ("__init__", "function",
         "(self, drain_type: 'DrainType', range_from: 'float', range_to: 'float', bottom_position: 'float', "
         "center_to_center: 'float', width_diameter: 'float', thickness: 'float' = None, "
         "position_drain: 'float' = None, grid: 'DrainGrid' = None, start_of_drainage: 'float' = None, "
         "phreatic_level_in_drain: 'float' = None, "
         "schedule: 'Union[DrainageSimpleMode, List[Tuple[float, float, float]]]' = None)"),
        ("position_drain", property, "(self) -> 'Optional[float]'"),
        ("_serialize", "function", "(self) -> 'Dict[str, Any]'"),
    ],
    "_Geometry1D": [
        ("__init__", "function",
         "(self, bottom_level: 'float', layers: 'List[Tuple[float, str]]', phreatic_level: 'float' = None)"),
        ("bottom_level", property, "(self) -> 'float'"),
        ("top_level", property, "(self) -> 'float'"),
        ("layers", property, "(self) -> 'List[Tuple[float, str]]'"),
        ("_serialize", "function", "(self) -> 'Dict[str, Any]'"),
    ],
    "_Load": [
        ("_serialize", "abstract", "(self, name: 'str') -> 'dict'"),
    ],
    "_NonUniformLoad": [
        ("__init__", "function",
         "(self, name: 'str', points: 'List[Tuple[float, float]]', time: 'int' = 0, end_time: 'int' = 0, "
         "gamma_dry: 'float' = 10.0, gamma_wet: 'float' = 10.0, temporary: 'bool' = False)"),
        ("points", property, "(self) -> 'List[Tuple[float, float]]'"),
        ("_serialize", "function", "(self, name: 'str') -> 'Dict[str, Any]'"),
    ],
    "_OtherLoad": [
        ("_serialize", "abstract", "(self, name: 'str') -> 'dict'"),
    ],
    "_UniformLoad": [
        ("__init__", "function",
         "(self, time: 'int', unit_weight: 'float', height: 'float', y_application: 'float')"),
        ("_serialize", "function", "(self, name: 'str') -> 'Dict[str, Any]'"),
    ],
}

_CREATE_MATERIAL = ("(self, name: 'str', gam_dry: 'float', gam_wet: 'float', color: 'Color' = None, *, "
                    + ", ".join(f"{name}: '{annotation}' = {default!r}" for name, annotation, default in MATERIAL_FIELDS)
                    + ") -> 'None'")
_LIST_OF_DICTS = "(self) -> 'List[Dict[str, Any]]'"
_MODEL_OPTIONS = {
    "natural_strain": "natural_strain: 'bool' = False",
    "reliability_analysis": "reliability_analysis: 'bool' = False",
    "fit_for_settlement_plate": "fit_for_settlement_plate: 'bool' = False",
    "horizontal_displacements": "horizontal_displacements: 'bool' = False",
    "limits": "limits: 'Tuple[float, float]' = (0.0, 100.0)",
    "water_unit_weight": "water_unit_weight: 'float' = 9.81",
    "verticals_discretization": "verticals_discretization: 'int' = 100",
    "verticals_z_coordinate": "verticals_z_coordinate: 'float' = 0.0",
    "maintain_profile": "maintain_profile: 'bool' = False",
    "profile_time": "profile_time: 'int' = 0",
    "profile_unit_weight_above_phreatic_level": "profile_unit_weight_above_phreatic_level: 'float' = 10.0",
    "profile_unit_weight_below_phreatic_level": "profile_unit_weight_below_phreatic_level: 'float' = 10.0",
    "end_of_settlement_calculation": "end_of_settlement_calculation: 'int' = 10000",
    "stress_distribution_loads": "stress_distribution_loads: 'bool' = False",
    "vertical_drain": "vertical_drain: 'VerticalDrain' = None",
}


def _model_init(required, *, without=()):
    options = ", ".join(text for name, text in _MODEL_OPTIONS.items() if name not in without)
    return (f"(self, calculation_model: 'CalculationModel', consolidation_model: 'ConsolidationModel', {required}"
            f"create_default_materials: 'bool' = True, *, {options})")


MEMBERS.update({
    "_Model": [
        *[(constant, "constant", None) for constant in (
            "_SOIL_VERSION", "_GEOMETRY_VERSION", "_MARDUNE_VERSION", "_DEFAULT_MATERIALS", "_DEFAULT_VERTICAL_DRAIN")],
        ("__init__", "abstract", _model_init("")),
        ("materials", property, "(self) -> 'Dict[str, _Material]'"),
        ("verticals", property, "(self) -> 'List[_Vertical]'"),
        ("create_material", "function", _CREATE_MATERIAL),
        ("create_uniform_load", "function",
         "(self, name: 'str', time: 'int', unit_weight: 'float', height: 'float', y_application: 'float') -> 'None'"),
        ("set_calculation_times", "function", "(self, *time: 'int') -> 'None'"),
        ("_generate_input", "function",
         "(self, metadata: 'Metadata' = None, dissipation_calculation: '_Vertical' = None) -> 'Dict[str, Any]'"),
        ("generate_input_file", "function",
         "(self, metadata: 'Metadata' = None, *, dissipation_calculation: '_Vertical' = None, "
         "as_file: 'bool' = False) -> 'Union[BytesIO, File]'"),
        ("_validate", "function", "(self) -> 'None'"),
        ("_add_other_load", "function", "(self, name: 'str', load: '_OtherLoad') -> 'None'"),
        ("_serialize", "abstract", "(self) -> 'Dict[str, Any]'"),
        ("_serialize_materials", "function", _LIST_OF_DICTS),
        ("_serialize_verticals", "function", _LIST_OF_DICTS),
        ("_serialize_non_uniform_loads", "function", _LIST_OF_DICTS),
        ("_serialize_other_loads", "function", _LIST_OF_DICTS),
        ("_min_vertical_drains", "abstract property", "(self) -> 'float'"),
        ("_max_vertical_drains", "abstract property", "(self) -> 'float'"),
    ],
    "Model1D": [
        ("__init__", "function", _model_init("", without=(
            "reliability_analysis", "fit_for_settlement_plate", "horizontal_displacements", "limits", "profile_time",
            "stress_distribution_loads"))),
        ("bottom_level", property, "(self) -> 'float'"),
        ("top_level", property, "(self) -> 'float'"),
        ("layers", property, "(self) -> 'List[Tuple[float, str]]'"),
        ("phreatic_level", property, "(self) -> 'Optional[float]'"),
        ("update_geometry", "function",
         "(self, bottom_level: 'float', layers: 'List[Tuple[float, str]]', phreatic_level: 'float' = None) "
         "-> 'None'"),
        ("_serialize", "function", "(self) -> 'dict'"),
        ("_min_vertical_drains", property, "(self) -> 'float'"),
        ("_max_vertical_drains", property, "(self) -> 'float'"),
    ],
    "Model2D": [
        ("__init__", "function", _model_init("boundary_bottom: 'List[Tuple[float, float]]', ", without=(
            "reliability_analysis", "fit_for_settlement_plate", "horizontal_displacements"))),
        ("_curves", property, "(self) -> 'List[_Curve]'"),
        ("create_point", "function", "(self, x: 'float', y: 'float') -> '_Point'"),
        ("create_pl_line", "function", "(self, points: 'List[_Point]', is_phreatic: 'bool' = False) -> '_PlLine'"),
        ("create_layer", "function",
         "(self, boundary_top: 'List[_Point]', material: 'str', pl_line_top: 'Union[_PlLine, int]', "
         "pl_line_bottom: 'Union[_PlLine, int]') -> '_Layer'"),
        ("create_vertical", "function", "(self, x: 'float') -> '_Vertical'"),
        ("create_non_uniform_load", "function",
         "(self, name: 'str', points: 'List[Tuple[float, float]]', time: 'int' = 0, end_time: 'int' = 0, "
         "gamma_dry: 'float' = 10.0, gamma_wet: 'float' = 10.0, temporary: 'bool' = False) -> '_NonUniformLoad'"),
        ("_create_curves", "function", "(self, points: 'List[_Point]') -> 'List[_Curve]'"),
        ("_create_curve", "function", "(self, p1: '_Point', p2: '_Point') -> '_Curve'"),
        ("_create_boundary", "function", "(self, points: 'List[_Point]') -> '_Boundary'"),
        ("_validate", "function", "(self) -> 'None'"),
        ("_serialize", "function", "(self) -> 'Dict[str, Any]'"),
        ("_serialize_points", "function", "(self) -> 'List[Tuple[float, float, float]]'"),
        ("_serialize_curves", "function", "(self) -> 'List[Tuple[int, int]]'"),
        ("_serialize_boundaries", "function", "(self) -> 'List[List[int]]'"),
        ("_serialize_pl_lines", "function", "(self) -> 'List[List[int]]'"),
        ("_serialize_layers", "function", _LIST_OF_DICTS),
        ("_min_vertical_drains", property, "(self) -> 'float'"),
        ("_max_vertical_drains", property, "(self) -> 'float'"),
    ],
})

ENUMERATIONS = {
    "CalculationModel": [("NEN_KOPPEJAN", 0), ("NEN_BJERRUM", 1), ("ISOTACHE", 2)],
    "ConsolidationModel": [("DARCY", 0), ("TERZAGHI", 1)],
    "DrainType": [("STRIP", 0), ("COLUMN", 1), ("SAND_WALL", 2)],
    "DrainGrid": [("TRIANGULAR", 0), ("RECTANGULAR", 1), ("UNDETERMINED", 2)],
}


def existing(names):
    return [name for name in names if isinstance(getattr(mardune, name, None), type)]


def own_members(cls):
    skip = {"__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__abstractmethods__", "_abc_impl",
            "__annotations__", "__firstlineno__", "__static_attributes__"}
    return [name for name in vars(cls) if name not in skip]


class TestModule:
    def test_module_has_no_documentation(self):
        assert mardune.__doc__ is None

    @pytest.mark.parametrize("name, expected", IMPORTED, ids=[name for name, _ in IMPORTED])
    def test_imported_name_is_the_real_object(self, name, expected):
        assert getattr(mardune, name) is expected

    def test_names_bound_in_order_imports_then_all_then_classes(self):
        names = [name for name in vars(mardune) if not name.startswith("__")]
        imported = [name for name, _ in IMPORTED]
        classes = existing([name for name, _, _ in CLASSES])
        assert names == imported + classes
        assert list(vars(mardune)).index("__all__") < list(vars(mardune)).index(classes[0])

    def test_no_state_beyond_the_names(self):
        assert not hasattr(mardune, "logger")

    def test_all_lists_the_public_classes_in_the_published_order(self):
        assert type(mardune.__all__) is list
        assert mardune.__all__ == existing(PUBLIC_NAMES)

    def test_star_import_binds_exactly_the_public_names(self):
        namespace = {}
        exec("from ostrel.external.mardune import *", namespace)
        namespace.pop("__builtins__")
        assert sorted(namespace) == sorted(mardune.__all__)

    def test_second_import_gives_the_same_module(self):
        assert importlib.import_module("ostrel.external.mardune") is mardune

    def test_create_step_hands_back_the_module(self):
        spec = importlib.util.find_spec("ostrel.external.mardune")
        assert importlib.util.module_from_spec(spec) is mardune

    def test_executing_another_module_object_is_refused(self):
        library = ctypes.PyDLL(mardune.__file__)
        library.PyInit_mardune.restype = ctypes.c_void_p
        definition = library.PyInit_mardune()
        execute = ctypes.pythonapi.PyModule_ExecDef
        execute.argtypes = [ctypes.py_object, ctypes.c_void_p]
        execute.restype = ctypes.c_int
        with pytest.raises(RuntimeError) as info:
            execute(types.ModuleType("ostrel.external.mardune"), definition)
        assert str(info.value) == "Module 'mardune' has already been imported. Re-initialisation is not supported."

    def test_missing_platform_name_fails_the_import(self):
        out = run_python("""
            import sys
            import ostrel.external.external_program as ep
            del ep._get_dseries_file_body
            try:
                import ostrel.external.mardune
            except ImportError as error:
                print(type(error).__name__, error)
            print("ostrel.external.mardune" in sys.modules)
        """)
        assert out == "ImportError cannot import name _get_dseries_file_body\nFalse\n"


class TestClasses:
    @pytest.mark.parametrize("name, bases, metaclass", CLASSES, ids=[c[0] for c in CLASSES])
    def test_shape(self, name, bases, metaclass):
        if not hasattr(mardune, name):
            pytest.skip("made by a later part of the module")
        cls = getattr(mardune, name)
        assert cls.__module__ == "ostrel.external.mardune"
        assert cls.__qualname__ == cls.__name__ == name
        assert cls.__bases__ == (tuple(getattr(mardune, b) for b in bases) or (object,))
        assert type(cls) is metaclass

    @pytest.mark.parametrize("name", [n for n, _, _ in CLASSES if n not in ("MarduneAnalysis",)])
    def test_documentation_text(self, name):
        cls = getattr(mardune, name, None)
        if cls is None:
            pytest.skip("made by a later part of the module")
        if name in ENUMERATIONS:
            class Plain(enum.Enum):
                A = 0
            assert cls.__doc__ == Plain.__doc__
        elif name in ("Model1D", "Model2D"):
            dimensions = name[-2:]
            assert cls.__doc__.startswith(f"Model for a {dimensions} Mardune analysis.\n")
            assert f"model = {name}(" in cls.__doc__ and "generate_input_file()" in cls.__doc__
        elif name != "OutputFileParser":
            assert cls.__doc__ == CLASS_DOCS.get(name)

    def test_analysis_documentation_tells_how_to_run_it(self):
        doc = mardune.MarduneAnalysis.__doc__
        for part in ("execute", "timeout=10", "get_output_file", "get_sld_file", "File.from_data",
                     "ostrel.errors.ExecutionError"):
            assert part in doc

    @pytest.mark.parametrize("name", list(MEMBERS))
    def test_members_in_definition_order_with_kinds_and_signatures(self, name):
        cls = getattr(mardune, name)
        assert own_members(cls) == [member for member, _, _ in MEMBERS[name]]
        for member, kind, signature in MEMBERS[name]:
            raw = vars(cls)[member]
            if kind == "constant":
                continue
            if kind == "abstract property":
                assert type(raw) is property and raw.fget.__isabstractmethod__
                assert raw.fset is None and raw.fdel is None
                function = raw.fget
            elif kind is property:
                assert type(raw) is property
                assert raw.fset is None and raw.fdel is None
                function = raw.fget
            else:
                assert inspect.isfunction(raw)
                assert getattr(raw, "__isabstractmethod__", False) == (kind == "abstract")
                function = raw
            assert function.__module__ == "ostrel.external.mardune"
            assert function.__qualname__ == f"{name}.{member}"
            assert str(inspect.signature(function)) == signature

    def test_annotations_are_texts(self):
        assert mardune.MarduneAnalysis.get_output_file.__annotations__ == {
            "extension": "str", "as_file": "bool", "return": "Optional[Union[BytesIO, File]]"}

    def test_defaults_are_shared_constants(self):
        init = mardune._NonUniformLoad.__init__
        assert init.__defaults__ == (0, 0, 10.0, 10.0, False)
        assert [type(value) for value in init.__defaults__] == [int, int, float, float, bool]
        assert mardune.MarduneAnalysis.get_output_file.__kwdefaults__ == {"as_file": False}
        assert mardune.VerticalDrain.__init__.__defaults__ == (None,) * 6

    def test_drain_constructors_are_documented(self):
        assert mardune.DrainageSimpleMode.__init__.__doc__.startswith(
            "Simple drainage schema; to be used in VerticalDrain.")
        assert mardune.VerticalDrain.__init__.__doc__.startswith("Data-class for setting vertical drain options.")

    @pytest.mark.parametrize("name", ["_Load", "_OtherLoad"])
    def test_abstract_loads_cannot_be_made(self, name):
        cls = getattr(mardune, name)
        assert cls.__abstractmethods__ == frozenset({"_serialize"})
        with pytest.raises(TypeError, match="abstract"):
            cls()

    @pytest.mark.parametrize("obj, attribute", [
        (lambda m: m._Point(1, 2), "x"),
        (lambda m: m._Vertical(1), "x"),
        (lambda m: m._Geometry1D(-1, [(0, "a")]), "layers"),
    ])
    def test_properties_are_read_only(self, obj, attribute):
        with pytest.raises(AttributeError):
            setattr(obj(mardune), attribute, 5)


class TestEnumerations:
    @pytest.mark.parametrize("name", list(ENUMERATIONS))
    def test_members_values_and_annotations(self, name):
        cls = getattr(mardune, name)
        assert [(member.name, member.value) for member in cls] == ENUMERATIONS[name]
        assert all(type(member.value) is int for member in cls)
        assert cls.__annotations__ == {member: name for member, _ in ENUMERATIONS[name]}
        assert typing.get_type_hints(cls) == {member: cls for member, _ in ENUMERATIONS[name]}

    @pytest.mark.parametrize("member, text", [
        ("DrainType.STRIP", "DrainType.STRIP"),
        ("DrainGrid.UNDETERMINED", "DrainGrid.UNDETERMINED"),
        ("CalculationModel.ISOTACHE", "CalculationModel.ISOTACHE"),
    ])
    def test_text_form_is_class_dot_member(self, member, text):
        cls_name, member_name = member.split(".")
        value = getattr(getattr(mardune, cls_name), member_name)
        assert str(value) == text
        assert f"{value}" == text

    def test_lookup_by_value_and_plain_enum_semantics(self):
        assert mardune.CalculationModel(2) is mardune.CalculationModel.ISOTACHE
        assert mardune.DrainGrid.UNDETERMINED.value == 2
        assert mardune.ConsolidationModel.TERZAGHI.value == 1
        assert mardune.DrainType.STRIP != 0
        assert mardune.DrainGrid.TRIANGULAR  # members are true even with the value 0
        with pytest.raises(ValueError):
            mardune.DrainType(3)


class TestOptimisedInterpreter:
    def test_curve_connection_is_checked_under_python_dash_o(self):
        out = run_python("""
            from ostrel.external.mardune import _Curve, _CurveList, _Point
            print(__debug__)
            gap = [_Curve(_Point(0, 0), _Point(1, 0)), _Curve(_Point(2, 0), _Point(3, 0))]
            try:
                _CurveList(gap)
            except AssertionError as error:
                print(error)
        """, "-O")
        assert out == "False\nCurves must be connected\n"

