"""The module body of ostrel.views: what loading binds, and how its classes
find module-level names when they run."""
import abc
import base64
import collections
import copy
import datetime
import enum
import hashlib
import inspect
import io
import json
import logging
import math
import os
import re
import textwrap
import typing
import warnings

import munch
import pytest

import ostrel._vendor
import ostrel.api_v1
import ostrel.core
import ostrel.errors
import ostrel.external.kandimor
import ostrel.geometry
import ostrel.views as views

# Every public name the module will have, in the order apps see them listed.
# Classes are added a few at a time, so the tests compare against the names of
# this list that exist as classes so far.
PUBLIC_NAMES = [
    "KandimorResult", "KandimorView", "DataGroup", "DataItem", "DataResult", "DataStatus", "DataView",
    "GeoJSONAndDataResult", "GeoJSONAndDataView", "GeoJSONResult", "GeoJSONView", "GeometryAndDataResult",
    "GeometryAndDataView", "GeometryResult", "GeometryView", "IFCAndDataResult", "IFCAndDataView", "IFCResult",
    "IFCView", "ImageAndDataResult", "ImageAndDataView", "ImageResult", "ImageView", "InteractionEvent", "Label",
    "MapAndDataResult", "MapAndDataView", "MapCircle", "MapEntityLink", "MapFeature", "MapLabel", "MapLegend",
    "MapLine", "MapPoint", "MapPolygon", "MapPolyline", "MapResult", "MapView", "PDFResult", "PDFView",
    "PlotlyAndDataResult", "PlotlyAndDataView", "PlotlyResult", "PlotlyView", "Summary", "SummaryItem", "TableCell",
    "TableHeader", "TableResult", "TableView", "WebAndDataResult", "WebAndDataView", "WebResult", "WebView",
]

# The names bound by the imports, in binding order, with the objects they are.
IMPORTED = [
    ("base64", base64), ("hashlib", hashlib), ("json", json), ("logging", logging), ("math", math), ("re", re),
    ("warnings", warnings), ("os", os), ("datetime", datetime), ("copy", copy),
    ("filetype", ostrel._vendor.filetype),
    ("ABC", abc.ABC), ("abstractmethod", abc.abstractmethod), ("OrderedDict", collections.OrderedDict),
    ("Enum", enum.Enum), ("signature", inspect.signature), ("BytesIO", io.BytesIO), ("StringIO", io.StringIO),
    ("Any", typing.Any), ("Callable", typing.Callable), ("Tuple", typing.Tuple), ("Dict", typing.Dict),
    ("List", typing.List), ("Optional", typing.Optional), ("Type", typing.Type), ("Union", typing.Union),
    ("Sequence", typing.Sequence), ("Literal", typing.Literal), ("TYPE_CHECKING", typing.TYPE_CHECKING),
    ("API", ostrel.api_v1.API), ("FileResource", ostrel.api_v1.FileResource), ("_API", ostrel.api_v1._API),
    ("Color", ostrel.core.Color), ("File", ostrel.core.File), ("_Result", ostrel.core._Result),
    ("ViewError", ostrel.errors.ViewError), ("SummaryError", ostrel.errors.SummaryError),
    ("KandimorFile", ostrel.external.kandimor.KandimorFile),
    ("Point", ostrel.geometry.Point), ("TransformableObject", ostrel.geometry.TransformableObject),
    ("GeoPoint", ostrel.geometry.GeoPoint), ("GeoPolygon", ostrel.geometry.GeoPolygon),
    ("GeoPolyline", ostrel.geometry.GeoPolyline), ("_GLTF", ostrel.geometry._GLTF),
    ("Munch", munch.Munch),
]

# The primitives and the alias between them, in the order the body binds them.
PRIMITIVES_IN_ORDER = [
    "DataStatus", "DataItem", "DataGroup", "MapEntityLink", "MapFeature", "MapPoint", "MapPolyline", "MapLine",
    "MapPolygon", "MapCircle", "MapLegend", "MapLabel", "Label", "TableCellValue", "TableCell", "TableHeader",
]


def existing_classes(names):
    return [name for name in names if isinstance(getattr(views, name, None), type)]


class TestImportedNames:
    @pytest.mark.parametrize("name, expected", IMPORTED, ids=[name for name, _ in IMPORTED])
    def test_name_is_the_real_object(self, name, expected):
        assert getattr(views, name) is expected

    def test_datetime_is_the_module_not_the_class(self):
        assert views.datetime.datetime is datetime.datetime

    def test_names_are_bound_in_import_order_before_anything_else(self):
        names = [name for name in vars(views) if not name.startswith("__")]
        expected = [name for name, _ in IMPORTED]
        assert names[:len(expected)] == expected
        assert names[len(expected)] == "logger"

    def test_filetype_comes_from_the_vendor_package(self, run_python):
        out = run_python("""
            import ostrel._vendor
            ostrel._vendor.filetype = sentinel = object()
            import ostrel.views
            print(ostrel.views.filetype is sentinel)
        """)
        assert out == "True\n"

    def test_annotation_only_names_are_not_bound(self):
        for name in ("pd", "go", "Styler"):
            assert not hasattr(views, name)

    def test_loading_imports_neither_pandas_nor_plotly(self, run_python):
        out = run_python("""
            import sys

            class Refuse:
                def find_spec(self, name, path=None, target=None):
                    if name.split(".")[0] in ("pandas", "plotly"):
                        raise ImportError("refused: " + name)
                    return None

            sys.meta_path.insert(0, Refuse())
            import ostrel.views
            print(sorted(m for m in sys.modules if m.split(".")[0] in ("pandas", "plotly")))
            print([n for n in ("pd", "go", "Styler") if hasattr(ostrel.views, n)])
        """)
        assert out == "[]\n[]\n"


class TestMunchImport:
    """A fake munch package in front of the real one shows what the silenced
    import does to warnings raised while it loads."""

    @pytest.fixture
    def fake_munch(self, tmp_path):
        def write(body):
            package = tmp_path / "munch"
            package.mkdir()
            (package / "__init__.py").write_text(textwrap.dedent(body))
            return tmp_path
        return write

    def test_warning_on_import_is_not_shown_and_filters_come_back(self, run_python, fake_munch):
        path = fake_munch("""
            import warnings
            warnings.warn("noise from munch")
            class Munch(dict):
                pass
        """)
        out = run_python("""
            import warnings
            import ostrel.external.kandimor  # its own imports add filters of theirs
            warnings.simplefilter("error")
            warnings.filterwarnings("ignore", message="kept")
            before = list(warnings.filters)
            import ostrel.views, munch
            print(ostrel.views.Munch is munch.Munch)
            print(warnings.filters == before)
        """, pythonpath=path)
        assert out == "True\nTrue\n"

    @pytest.mark.parametrize("body", [
        "raise RuntimeError('munch is broken')",
        "import warnings\nwarnings.warn('noise')\nclass Other: pass",
    ], ids=["import-fails", "no-Munch"])
    def test_failed_import_fails_the_load_and_restores_filters(self, run_python, fake_munch, body):
        path = fake_munch(body)
        out = run_python("""
            import sys, warnings
            import ostrel.external.kandimor  # its own imports add filters of theirs
            warnings.simplefilter("error")
            before = list(warnings.filters)
            try:
                import ostrel.views
            except (ImportError, RuntimeError) as error:
                print(type(error).__name__)
            print(warnings.filters == before)
            print("ostrel.views" in sys.modules)
        """, pythonpath=path)
        kind = "RuntimeError" if "broken" in body else "ImportError"
        assert out == f"{kind}\nTrue\nFalse\n"


class TestPublicNames:
    def test_all_is_a_list_in_the_published_order(self):
        assert type(views.__all__) is list
        assert views.__all__ == existing_classes(PUBLIC_NAMES)

    def test_star_import_binds_exactly_the_public_names(self):
        namespace = {}
        exec("from ostrel.views import *", namespace)
        namespace.pop("__builtins__")
        assert sorted(namespace) == sorted(views.__all__)
        for name in namespace:
            assert namespace[name] is getattr(views, name)

    @pytest.mark.parametrize("name", ["TableCellValue", "logger", "View", "_SubResult", "_ViewResult"])
    def test_helpers_are_not_public(self, name):
        assert name not in views.__all__

    def test_logger_is_the_module_logger(self):
        assert views.logger is logging.getLogger("ostrel.views")

    def test_table_cell_value_is_the_union_in_order(self):
        alias = views.TableCellValue
        assert typing.get_origin(alias) is typing.Union
        assert typing.get_args(alias) == (str, float, int, bool, datetime.datetime, datetime.date, type(None))

    def test_primitives_are_bound_in_creation_order(self):
        names = [name for name in vars(views) if name in PRIMITIVES_IN_ORDER]
        expected = [name for name in PRIMITIVES_IN_ORDER if name in vars(views)]
        assert names == expected
        assert "TableCellValue" in names


class TestClasses:
    @pytest.mark.parametrize("name, bases, metaclass", [
        ("DataStatus", (enum.Enum,), enum.EnumType),
        ("DataItem", (object,), type),
        ("DataGroup", (dict,), type),
    ])
    def test_class_shape(self, name, bases, metaclass):
        cls = getattr(views, name)
        assert cls.__module__ == "ostrel.views"
        assert cls.__qualname__ == cls.__name__ == name
        assert cls.__bases__ == bases
        assert type(cls) is metaclass
        assert "__slots__" not in vars(cls)

    def test_only_data_status_has_annotations(self):
        assert views.DataStatus.__annotations__ == {
            "INFO": "DataStatus", "SUCCESS": "DataStatus", "WARNING": "DataStatus", "ERROR": "DataStatus",
        }
        assert typing.get_type_hints(views.DataStatus) == dict.fromkeys(
            ["INFO", "SUCCESS", "WARNING", "ERROR"], views.DataStatus)
        for name in ("DataItem", "DataGroup"):
            assert "__annotations__" not in vars(getattr(views, name))

    def test_data_status_members(self):
        assert [(m.name, m.value) for m in views.DataStatus] == [
            ("INFO", "info"), ("SUCCESS", "success"), ("WARNING", "warning"), ("ERROR", "error"),
        ]
        assert views.DataStatus("info") is views.DataStatus.INFO

    @pytest.mark.parametrize("cls_name, member, kind", [
        ("DataItem", "__init__", "function"),
        ("DataItem", "_serialize", "function"),
        ("DataItem", "subgroup", property),
        ("DataItem", "_construct_display_value", staticmethod),
        ("DataItem", "_validate", "function"),
        ("DataGroup", "__init__", "function"),
        ("DataGroup", "add", "function"),
        ("DataGroup", "from_data_groups", classmethod),
        ("DataGroup", "_serialize", "function"),
    ])
    def test_member_kinds(self, cls_name, member, kind):
        raw = vars(getattr(views, cls_name))[member]
        if kind == "function":
            assert inspect.isfunction(raw)
            assert raw.__module__ == "ostrel.views"
            assert raw.__qualname__ == f"{cls_name}.{member}"
        else:
            assert type(raw) is kind

    def test_members_in_definition_order(self):
        def own(cls):
            return [name for name in vars(cls) if not name.startswith("__") or name == "__init__"]
        assert own(views.DataItem) == ["__init__", "_serialize", "subgroup", "_construct_display_value", "_validate"]
        assert own(views.DataGroup) == ["__init__", "add", "from_data_groups", "_serialize"]


class TestNamesLookedUpAtCallTime:
    def test_patched_data_group_makes_the_empty_subgroup(self, monkeypatch):
        class Recording(views.DataGroup):
            pass
        monkeypatch.setattr(views, "DataGroup", Recording)
        assert type(views.DataItem("a").subgroup) is Recording

    def test_patched_re_decides_the_keyword_rule(self, monkeypatch):
        class Never:
            @staticmethod
            def match(pattern, text):
                return None
        monkeypatch.setattr(views, "re", Never)
        assert list(views.DataGroup(pos1=views.DataItem("a"))) == ["pos1"]

    def test_patched_warnings_receives_the_warning(self, monkeypatch):
        seen = []

        class Recorder:
            @staticmethod
            def warn(message, *args, **kwargs):
                seen.append(message)
        monkeypatch.setattr(views, "warnings", Recorder)
        summary = type("S", (), {"_value_path": "p", "_prefix": "EUR", "_suffix": "", "_item_type": "x"})()
        views.DataItem("a")._validate(summary, "k")
        assert seen == ["DataItem 'p' has no prefix, but the corresponding summary defines 'EUR'. "
                        "This is probably confusing for the user."]

    def test_status_default_is_not_looked_up_again(self, monkeypatch):
        info = views.DataStatus.INFO
        monkeypatch.setattr(views, "DataStatus", enum.Enum("DataStatus", {"INFO": "other"}))
        assert views.DataItem("a").status is info
