"""The module body of ostrel.geo: what loading binds, in which order, and
what it does to the app's warning filters."""
import abc
import base64
import functools
import importlib
import inspect
import io
import math
import os
import sys
import textwrap
import typing
import warnings

import matplotlib.patches
import matplotlib.pyplot
import munch
import numpy
import pandas
import pytest

import ostrel.core
import ostrel.errors
import ostrel.geometry
import ostrel.geo as geo
import ostrel.views

IMPORTED = [
    ("base64", base64), ("math", math), ("os", os), ("warnings", warnings), ("functools", functools),
    ("ABC", abc.ABC), ("abstractmethod", abc.abstractmethod), ("BytesIO", io.BytesIO), ("StringIO", io.StringIO),
    ("cast", typing.cast), ("Dict", typing.Dict), ("List", typing.List), ("Optional", typing.Optional),
    ("Tuple", typing.Tuple), ("Union", typing.Union),
    ("Color", ostrel.core.Color), ("ISCLOSE_RTOL", ostrel.core.ISCLOSE_RTOL),
    ("ISCLOSE_ATOL", ostrel.core.ISCLOSE_ATOL), ("_post_on_addon_endpoint", ostrel.core._post_on_addon_endpoint),
    ("File", ostrel.core.File),
    ("GEFClassificationError", ostrel.errors.GEFClassificationError),
    ("GEFParsingError", ostrel.errors.GEFParsingError),
    ("CircularExtrusion", ostrel.geometry.CircularExtrusion), ("Group", ostrel.geometry.Group),
    ("Line", ostrel.geometry.Line), ("Material", ostrel.geometry.Material), ("Point", ostrel.geometry.Point),
    ("Polyline", ostrel.geometry.Polyline), ("Polygon", ostrel.geometry.Polygon),
    ("TransformableObject", ostrel.geometry.TransformableObject),
    ("Label", ostrel.views.Label),
    ("np", numpy), ("pd", pandas), ("plt", matplotlib.pyplot), ("Rectangle", matplotlib.patches.Rectangle),
    ("Munch", munch.Munch), ("munchify", munch.munchify), ("unmunchify", munch.unmunchify),
]

# Every definition of the module, in creation order; those of the 2D layouts
# and of the CPT work are made at their places once they exist.
DEFINITIONS = [
    "_ClassificationMethod", "RobertsonMethod", "TableMethod", "NormalizedSoilBehaviourTypeIndexMethod",
    "_QualificationTablePlot", "GEFData", "GEFFile", "gef_visualization", "Soil", "UndefinedSoil", "PiezoLine",
    "SoilLayer", "SoilLayer2D", "SoilLayout", "_get_replacement_dict_from_soil_layer_block",
    "PositionalSoilLayout", "SoilLayout2D", "_loop_through_bottom_layout", "_loop_through_top_layout",
    "_follow_left_portion_of_top_profile", "_follow_right_portion_of_top_profile",
    "_follow_left_portion_of_bottom_profile", "_follow_right_portion_of_bottom_profile",
    "_follow_old_layer_profiles", "_check_soil_layouts",
]

MEMBERS = {
    "Soil": [("__init__", "function"), ("from_dict", classmethod), ("__eq__", "function"),
             ("__repr__", "function"), ("color", property), ("update_properties", "function"),
             ("serialize", "function")],
    "UndefinedSoil": [("__init__", "function")],
    "SoilLayer": [("__init__", "function"), ("from_dict", classmethod), ("thickness", property),
                  ("__repr__", "function"), ("serialize", "function"), ("update_soil_properties", "function"),
                  ("update_properties", "function")],
    "SoilLayout": [("__init__", "function"), ("from_dict", classmethod), ("__repr__", "function"),
                   ("update_soil_properties", "function"), ("serialize", "function"),
                   ("get_visualization", "function"), ("top", property), ("bottom", property),
                   ("number_of_layers", property), ("update_layers", "function"),
                   ("_update_bottom_depth", "function"), ("_merge_adjacent_same_soil_layers", "function"),
                   ("append", "function"), ("filter_layers_on_thickness", "function"),
                   ("filter_unique_soils", "function")],
}

CPT_MEMBERS = {
    "_ClassificationMethod": [("get_method_params", "function")],
    "RobertsonMethod": [("__init__", "function"), ("get_method_params", "function")],
    "TableMethod": [("__init__", "function"), ("get_qualification_table_plot", "function"),
                    ("get_method_params", "function")],
    "NormalizedSoilBehaviourTypeIndexMethod": [("__init__", "function"), ("get_method_params", "function")],
    "_QualificationTablePlot": [("__init__", "function"), ("_get_visualization", "function"), ("body", property),
                                ("_get_bounds_for_parameter", "function"), ("_get_ticks_and_labels", "function"),
                                ("_get_values_column_parameter", "function"),
                                ("_plot_rf_qc_of_choice_classification_table", "function"),
                                ("_get_plot_values_parameter_in_row", staticmethod)],
    "GEFData": [("__init__", "function"), ("classify", "function"), ("serialize", "function"),
                ("get_cone_visualization", "function"), ("get_resistance_visualization", "function"),
                ("get_plotted_denotation_large_qc_values", "function")],
    "GEFFile": [("__init__", "function"), ("from_file", classmethod), ("parse", "function")],
}


SIGNATURES = [
    ("Soil.__init__", "(self, name: 'str', color: 'Color', properties: 'Union[dict, Munch]' = None)"),
    ("Soil.from_dict", "(d: 'Union[dict, Munch]') -> 'Soil'"),
    ("Soil.__eq__", "(self, other) -> 'bool'"),
    ("Soil.color", "(self) -> 'Color'"),
    ("Soil.update_properties", "(self, properties: 'Union[dict, Munch]') -> 'None'"),
    ("Soil.serialize", "(self) -> 'dict'"),
    ("UndefinedSoil.__init__", "(self)"),
    ("SoilLayer.__init__", "(self, soil: 'Soil', top_of_layer: 'float', bottom_of_layer: 'float', "
                           "properties: 'Union[dict, Munch]' = None)"),
    ("SoilLayer.from_dict", "(soil_layer_dict: 'Union[dict, Munch]') -> 'SoilLayer'"),
    ("SoilLayer.thickness", "(self) -> 'float'"),
    ("SoilLayout.__init__", "(self, soil_layers: 'List[SoilLayer]')"),
    ("SoilLayout.from_dict", "(soil_layout_dict: 'Union[Dict[str, List], Munch]') -> 'SoilLayout'"),
    ("SoilLayout.update_soil_properties", "(self, df: 'pd.DataFrame') -> 'None'"),
    ("SoilLayout.get_visualization", "(self, axes: 'plt.Axes') -> 'None'"),
    ("SoilLayout.number_of_layers", "(self) -> 'int'"),
    ("SoilLayout.append", "(self, layer: 'SoilLayer') -> 'None'"),
    ("SoilLayout.filter_layers_on_thickness",
     "(self, min_layer_thickness: 'float', merge_adjacent_same_soil_layers: 'bool' = False) -> \"'SoilLayout'\""),
    ("SoilLayout.filter_unique_soils", "(self) -> 'List[Soil]'"),
]


def made(names):
    return [name for name in names if name in vars(geo)]


def member(dotted):
    cls_name, name = dotted.split(".")
    raw = vars(getattr(geo, cls_name))[name]
    if isinstance(raw, property):
        return raw.fget
    return getattr(getattr(geo, cls_name), name)  # a class method bound, so without `cls`


class TestNamespace:
    @pytest.mark.parametrize("name, expected", IMPORTED, ids=[name for name, _ in IMPORTED])
    def test_imported_name_is_the_real_object(self, name, expected):
        assert getattr(geo, name) is expected

    def test_binding_order(self):
        names = [name for name in vars(geo) if name not in
                 ("__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__builtins__")]
        assert names == [name for name, _ in IMPORTED] + ["GEFParsingException"] + made(DEFINITIONS) + ["__test__"]

    def test_module_attributes(self):
        assert geo.__doc__ is None
        assert geo.__package__ == "ostrel"
        assert geo.__name__ == "ostrel.geo"
        assert not hasattr(geo, "__path__")
        assert not hasattr(geo, "__all__")
        assert geo.__builtins__ is __builtins__ or geo.__builtins__ is sys.modules["builtins"]
        assert geo.__test__ == {} and type(geo.__test__) is dict

    def test_parsing_exception_is_the_error_class_itself(self):
        assert geo.GEFParsingException is ostrel.errors.GEFParsingError
        with pytest.raises(geo.GEFParsingException):
            geo.SoilLayout([]).append({})

    def test_star_import(self):
        namespace = {}
        exec("from ostrel.geo import *", namespace)
        namespace.pop("__builtins__")
        expected = [name for name in vars(geo) if not name.startswith("_")]
        assert sorted(namespace) == sorted(expected)
        for name in ("np", "pd", "plt", "Color", "File", "Label", "math", "os", "Soil", "SoilLayout"):
            assert name in namespace
        for name in ("_get_replacement_dict_from_soil_layer_block", "_post_on_addon_endpoint"):
            assert name not in namespace

    def test_reload_keeps_the_module(self):
        layout_class = geo.SoilLayout
        assert importlib.reload(geo) is geo
        assert geo.SoilLayout is layout_class


class TestClasses:
    @pytest.mark.parametrize("name, mro", [
        ("Soil", ["Soil", "object"]),
        ("UndefinedSoil", ["UndefinedSoil", "Soil", "object"]),
        ("SoilLayer", ["SoilLayer", "object"]),
        ("SoilLayout", ["SoilLayout", "object"]),
    ])
    def test_class_shape(self, name, mro):
        cls = getattr(geo, name)
        assert type(cls) is type
        assert [base.__name__ for base in cls.__mro__] == mro
        assert cls.__module__ == "ostrel.geo" and cls.__qualname__ == name
        assert cls.__doc__ is None
        assert "__annotations__" not in vars(cls)

    @pytest.mark.parametrize("cls_name", list(MEMBERS) + list(CPT_MEMBERS))
    def test_members_in_order(self, cls_name):
        own = vars(getattr(geo, cls_name))
        names = [name for name in own if name not in ("__module__", "__qualname__", "__doc__", "__dict__",
                                                      "__weakref__", "__hash__", "__firstlineno__",
                                                      "__static_attributes__", "__abstractmethods__", "_abc_impl")]
        members = MEMBERS.get(cls_name) or CPT_MEMBERS[cls_name]
        assert names == [name for name, _ in members]
        for name, kind in members:
            raw = own[name]
            if kind == "function":
                assert inspect.isfunction(raw), name
                assert raw.__qualname__ == f"{cls_name}.{name}" and raw.__module__ == "ostrel.geo"
            else:
                assert type(raw) is kind, name
                if kind is property:
                    assert raw.fset is None and raw.fdel is None

    def test_soils_are_unhashable(self):
        assert geo.Soil.__hash__ is None and geo.UndefinedSoil.__hash__ is None
        assert geo.SoilLayer.__hash__ is object.__hash__

    @pytest.mark.parametrize("dotted, text", SIGNATURES, ids=[dotted for dotted, _ in SIGNATURES])
    def test_annotations_are_texts(self, dotted, text):
        assert str(inspect.signature(member(dotted))) == text

    def test_replacement_function(self):
        function = geo._get_replacement_dict_from_soil_layer_block
        assert inspect.isfunction(function)
        assert function.__qualname__ == "_get_replacement_dict_from_soil_layer_block"
        assert list(inspect.signature(function).parameters) == [
            "block", "layers", "min_layer_thickness", "replacements_so_far"]


class TestLoading:
    def test_heavy_modules_are_loaded(self, run_python):
        out = run_python("""
            import sys
            import ostrel.geo
            print(all(name in sys.modules for name in (
                "ostrel.views", "numpy", "pandas", "matplotlib.pyplot", "matplotlib.patches", "munch")))
        """)
        assert out == "True\n"

    def test_warning_filters_are_left_as_they_were(self, run_python):
        out = run_python("""
            import warnings
            import ostrel.views  # its own imports add filters of theirs
            warnings.simplefilter("error")
            warnings.filterwarnings("ignore", message="kept")
            before = list(warnings.filters)
            import ostrel.geo
            print(warnings.filters == before)
        """)
        assert out == "True\n"

    @pytest.fixture
    def fake_matplotlib(self, tmp_path):
        """A matplotlib package in front of the real one, whose body is given."""
        def write(body):
            package = tmp_path / "matplotlib"
            package.mkdir()
            (package / "__init__.py").write_text(textwrap.dedent(body))
            (package / "pyplot.py").write_text("")
            (package / "patches.py").write_text("class Rectangle:\n    pass\n")
            return tmp_path
        return write

    def test_warnings_of_the_heavy_imports_are_dropped(self, run_python, fake_matplotlib):
        path = fake_matplotlib("""
            import warnings
            warnings.warn("old matplotlib API", DeprecationWarning)
        """)
        out = run_python("""
            import warnings
            import ostrel.views
            warnings.simplefilter("error")
            before = list(warnings.filters)
            import ostrel.geo
            print(ostrel.geo.Rectangle.__module__, warnings.filters == before)
        """, pythonpath=path)
        assert out == "matplotlib.patches True\n"

    def test_warning_while_views_loads_reaches_the_app(self, run_python):
        out = run_python("""
            import sys, warnings

            class Noisy:
                def find_spec(self, name, path=None, target=None):
                    if name == "ostrel.views":
                        warnings.warn("views noise")
                    return None

            sys.meta_path.insert(0, Noisy())
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                import ostrel.geo
            print([str(w.message) for w in caught])
        """)
        assert out == "['views noise']\n"

    @pytest.mark.parametrize("body, error", [
        ("raise RuntimeError('matplotlib is broken')", "RuntimeError"),
        ("import warnings\nwarnings.warn('noise')", None),
    ], ids=["import-fails", "ok"])
    def test_failed_heavy_import_fails_the_load_and_restores_filters(self, run_python, fake_matplotlib, body, error):
        path = fake_matplotlib(body)
        out = run_python("""
            import sys, warnings
            import ostrel.views
            warnings.simplefilter("error")
            before = list(warnings.filters)
            try:
                import ostrel.geo
            except RuntimeError as caught:
                print(type(caught).__name__)
            print(warnings.filters == before, "ostrel.geo" in sys.modules)
        """, pythonpath=path)
        assert out == (f"{error}\nTrue False\n" if error else "True True\n")

    def test_missing_name_of_a_heavy_module(self, run_python, tmp_path):
        package = tmp_path / "matplotlib"
        package.mkdir()
        (package / "__init__.py").write_text("")
        (package / "pyplot.py").write_text("")
        (package / "patches.py").write_text("")
        out = run_python("""
            try:
                import ostrel.geo
            except ImportError as caught:
                print(caught)
        """, pythonpath=tmp_path)
        assert out == "cannot import name Rectangle\n"


class TestCptDefinitions:
    @pytest.mark.parametrize("name, bases, documented", [
        ("_ClassificationMethod", ["ABC"], True),
        ("RobertsonMethod", ["_ClassificationMethod"], True),
        ("TableMethod", ["_ClassificationMethod"], True),
        ("NormalizedSoilBehaviourTypeIndexMethod", ["_ClassificationMethod"], True),
        ("_QualificationTablePlot", ["object"], True),
        ("GEFData", ["object"], True),
        ("GEFFile", ["object"], False),
    ])
    def test_class_shape(self, name, bases, documented):
        cls = getattr(geo, name)
        assert [base.__name__ for base in cls.__bases__] == bases
        assert type(cls) is (abc.ABCMeta if "ABC" in bases or "_ClassificationMethod" in bases else type)
        assert cls.__module__ == "ostrel.geo" and cls.__qualname__ == name
        assert (cls.__doc__ is not None) is documented

    def test_abstract_member(self):
        assert geo._ClassificationMethod.__abstractmethods__ == frozenset({"get_method_params"})
        assert not geo.RobertsonMethod.__abstractmethods__

    @pytest.mark.parametrize("dotted, text", [
        ("gef_visualization", "(gef_data: \"'GEFData'\", soil_layout_original: \"'SoilLayout'\", "
                              "soil_layout_user: \"'SoilLayout'\", *, as_file: 'bool' = False) -> 'Union[str, File]'"),
        ("GEFFile.from_file", "(file_path: 'str', encoding: 'str' = 'ISO-8859-1') -> \"'GEFFile'\""),
        ("GEFFile.parse", "(self, additional_columns: 'List[str]' = None, verbose: 'bool' = True, "
                          "return_gef_data_obj: 'bool' = True) -> \"Union['GEFData', dict]\""),
        ("GEFData.classify", "(self, method: '_ClassificationMethod', return_soil_layout_obj: 'bool' = True) "
                             "-> \"Union['SoilLayout', dict]\""),
        ("NormalizedSoilBehaviourTypeIndexMethod.__init__",
         "(self, ic_table: 'List[dict]', ground_water_level: 'float', specific_weight_soil: 'float', "
         "resolution: 'float' = None)"),
        ("_QualificationTablePlot._get_visualization", "(self, fileformat: 'str') -> 'Union[BytesIO, StringIO]'"),
        ("_QualificationTablePlot.body", "(self) -> 'bytes'"),
        ("_QualificationTablePlot._get_plot_values_parameter_in_row",
         "(material_entry: 'dict', variable: 'str', lower_bound: 'float', upper_bound: 'float') -> 'Tuple'"),
    ])
    def test_annotations_are_texts(self, dotted, text):
        target = getattr(geo, dotted) if "." not in dotted else member(dotted)
        assert str(inspect.signature(target)) == text
