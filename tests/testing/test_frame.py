"""The module body of ostrel.testing: what loading binds, in which order, and
how a failed load behaves."""
import collections
import copy
import datetime
import functools
import inspect
import io
import json
import os
import subprocess
import sys
import textwrap
import types
import typing
import unittest.mock

import munch
import pytest

import ostrel._testing
import ostrel.api_v1
import ostrel.core
import ostrel.errors
import ostrel.parametrization
import ostrel.testing as testing

TYPING_NAMES = [
    "BinaryIO", "Callable", "Any", "Type", "cast", "Dict", "Union", "Sequence", "List", "Iterator", "Optional",
    "TextIO", "Tuple",
]
PATCHERS = [
    "_mock_ParamsFromFile", "_mock_Storage", "_mock_API", "_mock_params", "_mock_View", "_mock_SciaAnalysis",
    "_mock_MarduneAnalysis", "_mock_DSheetPilingAnalysis", "_mock_DStabilityAnalysis",
    "_mock_DGeoStabilityAnalysis", "_mock_DFoundationsAnalysis", "_mock_GRLWeapAnalysis", "_mock_RobotAnalysis",
    "_mock_IdeaRcsAnalysis", "_mock_AxisVMAnalysis", "_mock_GenericAnalysis", "_mock_DynamoAnalysis",
    "_mock_MatlabAnalysis", "_mock_PythonAnalysis", "_mock_ETABSAnalysis", "_mock_PlaxisAnalysis",
    "_mock_RevitAnalysis", "_mock_SAP2000Analysis", "_mock_TeklaAnalysis", "_mock_Excel", "_mock_RFEMAnalysis",
]

# The names the imports bind, in binding order, with the objects they are.
IMPORTED = (
    [(name, module) for name, module in [
        ("collections", collections), ("copy", copy), ("datetime", datetime), ("functools", functools),
        ("inspect", inspect), ("json", json), ("sys", sys), ("types", types),
        ("BytesIO", io.BytesIO), ("StringIO", io.StringIO), ("mock", unittest.mock), ("Munch", munch.Munch),
    ]]
    + [(name, getattr(typing, name)) for name in TYPING_NAMES]
    + [(name, getattr(ostrel.api_v1, name))
       for name in ["EntityType", "Entity", "EntityList", "EntityRevision", "User", "FileResource", "_API"]]
    + [(name, getattr(ostrel.core, name)) for name in ["OstrelController", "_validate_storage_scope", "File"]]
    + [(name, getattr(ostrel.errors, name))
       for name in ["EntityNotFoundError", "EntityCreateError", "EntityDeleteError", "EntityReviseError"]]
    + [(name, getattr(ostrel.parametrization, name))
       for name in ["_PARAMS_BLACKLIST", "Parametrization", "_deserialize_params", "_deserialize_summary"]]
    + [(name, getattr(ostrel._testing, name)) for name in PATCHERS]
)

# Everything the body defines, in creation order.
DEFINED = [
    "mock_ParamsFromFile", "mock_Storage", "MockedEntityType", "MockedEntityRevision", "MockedUser",
    "MockedFileResource", "MockedEntity", "MockedEntityList", "mock_API", "mock_params",
    "_parametrization_to_param_types", "mock_View", "mock_SciaAnalysis", "mock_MarduneAnalysis",
    "mock_DSheetPilingAnalysis", "mock_DStabilityAnalysis", "mock_DGeoStabilityAnalysis",
    "mock_DFoundationsAnalysis", "mock_GRLWeapAnalysis", "mock_IdeaRcsAnalysis", "mock_RobotAnalysis",
    "mock_AxisVMAnalysis", "_mock_GenericTypeAnalysis", "mock_GenericAnalysis", "mock_MatlabAnalysis",
    "mock_DynamoAnalysis", "_mock_PythonTypeAnalysis", "mock_PythonAnalysis", "mock_ETABSAnalysis",
    "mock_PlaxisAnalysis", "mock_RevitAnalysis", "mock_SAP2000Analysis", "mock_TeklaAnalysis", "CellValue",
    "mock_Excel", "mock_RFEMAnalysis",
]

CLASSES = ["MockedEntityType", "MockedEntityRevision", "MockedUser", "MockedFileResource", "MockedEntity",
           "MockedEntityList"]


def run_python(code):
    """Runs `code` in a fresh interpreter, so the module loads from scratch."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=os.environ.copy(),
        check=False,
    )


def own_names():
    return [name for name in vars(testing) if not (name.startswith("__") and name.endswith("__"))]


class TestNamespace:
    def test_imported_names_are_the_very_objects_in_order(self):
        names = own_names()
        assert names[:len(IMPORTED)] == [name for name, _ in IMPORTED]
        for name, obj in IMPORTED:
            assert getattr(testing, name) is obj, name

    def test_default_file_then_the_definitions_then_test_marker_last(self):
        names = own_names()
        after_imports = names[len(IMPORTED):]
        assert after_imports[0] == "_DEFAULT_FILE"
        assert after_imports[1:] == DEFINED
        assert list(vars(testing))[-1] == "__test__"
        assert set(CLASSES) <= set(after_imports)

    def test_no_all_and_an_empty_test_marker(self):
        assert not hasattr(testing, "__all__")
        assert testing.__test__ == {} and type(testing.__test__) is dict

    def test_no_logger(self):
        assert "logger" not in vars(testing)
        assert "logging" not in vars(testing)

    def test_default_file_holds_the_mocked_content(self):
        assert isinstance(testing._DEFAULT_FILE, ostrel.core.File)
        assert testing._DEFAULT_FILE is testing._DEFAULT_FILE
        assert testing._DEFAULT_FILE.getvalue() == "mocked content"

    def test_star_import_binds_public_and_imported_names_only(self):
        namespace = {}
        exec("from ostrel.testing import *", namespace)
        assert namespace["File"] is ostrel.core.File
        assert namespace["Munch"] is munch.Munch
        assert namespace["json"] is json
        assert namespace["MockedEntity"] is testing.MockedEntity
        assert "_DEFAULT_FILE" not in namespace
        assert not [name for name in namespace if name.startswith("_mock")]

    def test_repeated_import_gives_the_same_objects(self):
        import importlib

        default_file, entity = testing._DEFAULT_FILE, testing.MockedEntity
        assert importlib.import_module("ostrel.testing") is testing
        assert importlib.reload(testing) is testing
        assert testing._DEFAULT_FILE is default_file and testing.MockedEntity is entity


class TestClassShapes:
    @pytest.mark.parametrize("name, base", [
        ("MockedEntityType", ostrel.api_v1.EntityType),
        ("MockedEntityRevision", ostrel.api_v1.EntityRevision),
        ("MockedUser", ostrel.api_v1.User),
    ])
    def test_subclasses_of_the_platform_classes(self, name, base):
        cls = getattr(testing, name)
        assert cls.__bases__ == (base,)
        assert type(cls) is type(base)

    @pytest.mark.parametrize("name", ["MockedFileResource", "MockedEntity", "MockedEntityList"])
    def test_posing_classes_are_plain_classes(self, name):
        cls = getattr(testing, name)
        assert cls.__bases__ == (object,)
        assert type(cls) is type
        assert cls.__class__ is type

    @pytest.mark.parametrize("name, members", [
        ("MockedEntityType", ["__init__"]),
        ("MockedEntityRevision", ["__init__"]),
        ("MockedUser", ["__init__"]),
        ("MockedFileResource", ["__class__", "__init__", "open", "open_binary"]),
        ("MockedEntity", [
            "__class__", "__init__", "id", "name", "entity_type", "last_saved_params", "last_saved_summary",
            "get_file", "parent", "children", "siblings", "create_child", "delete", "rename", "revisions",
            "set_params",
        ]),
        ("MockedEntityList", ["__class__", "__init__", "__len__", "__getitem__", "__iter__"]),
    ])
    def test_members_in_definition_order(self, name, members):
        cls = getattr(testing, name)
        defined = [key for key in vars(cls)
                   if key not in ("__module__", "__qualname__", "__doc__", "__dict__", "__weakref__",
                                  "__firstlineno__", "__static_attributes__", "__slotnames__")]
        assert defined == members

    @pytest.mark.parametrize("name", CLASSES)
    def test_no_class_docstring_and_functions_of_the_module(self, name):
        cls = getattr(testing, name)
        assert cls.__doc__ is None
        assert cls.__module__ == "ostrel.testing"
        for key, member in vars(cls).items():
            function = member.fget if isinstance(member, property) else member
            if inspect.isfunction(function):
                assert function.__module__ == "ostrel.testing"
                assert function.__qualname__ == f"{name}.{key}"

    def test_properties_and_plain_methods(self):
        assert isinstance(testing.MockedEntity.id, property)
        assert isinstance(vars(testing.MockedFileResource)["__class__"], property)
        assert inspect.isfunction(testing.MockedEntity.get_file)
        for cls in (testing.MockedFileResource, testing.MockedEntity, testing.MockedEntityList):
            prop = vars(cls)["__class__"]
            assert prop.fset is None and prop.fdel is None and prop.__doc__ is None
            assert prop.fget.__annotations__ == {"return": "Type"}

    @pytest.mark.parametrize("name", ["MockedEntityType", "MockedEntityRevision", "MockedUser"])
    def test_super_users_carry_the_class_cell(self, name):
        cls = getattr(testing, name)
        assert cls.__init__.__code__.co_freevars == ("__class__",)
        assert cls.__init__.__closure__[0].cell_contents is cls

    @pytest.mark.parametrize("name, tag", [
        ("MockedEntityType", "::version(v13.3.0)"),
        ("MockedEntityRevision", "::version(v13.3.0)"),
        ("MockedUser", "::version(v13.3.0)"),
        ("MockedFileResource", "::version(v13.3.0)"),
        ("MockedEntity", "::version(v13.3.0)"),
    ])
    def test_init_docstrings_start_with_their_version_tag(self, name, tag):
        doc = getattr(testing, name).__init__.__doc__
        assert doc.lstrip().startswith(tag)

    def test_only_documented_members_have_docstrings(self):
        assert testing.MockedFileResource.open.__doc__.lstrip().startswith("::version(v14.28.0)")
        assert testing.MockedFileResource.open_binary.__doc__.lstrip().startswith("::version(v14.28.0)")
        assert testing.MockedEntityList.__init__.__doc__ is None
        for key, member in vars(testing.MockedEntity).items():
            function = member.fget if isinstance(member, property) else member
            if key != "__init__" and inspect.isfunction(function):
                assert function.__doc__ is None, key


# Signatures as inspect shows them: defaults and annotation texts as written.
SIGNATURES = [
    ("MockedEntityType.__init__",
     "(self, name: 'str' = 'MockedEntityType', entity_type_id: 'int' = 1)"),
    ("MockedEntityRevision.__init__",
     "(self, params: 'Union[dict, Munch]' = None, created_date: 'datetime.datetime' = None, "
     "entity_revision_id: 'int' = 1)"),
    ("MockedFileResource.__init__", "(self, file: 'File' = None, filename: 'str' = 'mocked_file.txt')"),
    ("MockedFileResource.open", "(self, encoding: 'str' = None) -> 'TextIO'"),
    ("MockedFileResource.open_binary", "(self) -> 'BinaryIO'"),
    ("MockedEntity.__init__",
     "(self, *, entity_id: 'int' = 1, name: 'str' = 'Mocked Entity', entity_type: 'MockedEntityType' = None, "
     "last_saved_params: 'Union[dict, Munch]' = None, last_saved_summary: 'dict' = None, "
     "get_file: 'File' = None, parent: \"'MockedEntity'\" = None, "
     "children: \"Sequence['MockedEntity']\" = None, siblings: \"Sequence['MockedEntity']\" = None, "
     "revisions: 'Sequence[MockedEntityRevision]' = None, invalid: 'bool' = False, "
     "workspace_id: 'int' = 1)"),
    ("MockedEntity.get_file", "(self, *args: 'Any', **kwargs: 'Any') -> 'File'"),
    ("MockedEntity.parent", "(self, *args: 'Any', **kwargs: 'Any') -> \"'MockedEntity'\""),
    ("MockedEntity.children",
     "(self, *args: 'Any', entity_type_names: 'List[str]' = None, **kwargs: 'Any') -> \"'MockedEntityList'\""),
    ("MockedEntity.siblings",
     "(self, *args: 'Any', entity_type_names: 'List[str]' = None, **kwargs: 'Any') -> \"'MockedEntityList'\""),
    ("MockedEntity.create_child",
     "(self, entity_type_name: 'str', name: 'str', *args: 'Any', params: 'Union[dict, Munch]' = None, "
     "**kwargs: 'Any') -> \"'MockedEntity'\""),
    ("MockedEntity.delete", "(self, *args: 'Any', **kwargs: 'Any') -> 'None'"),
    ("MockedEntity.rename", "(self, name: 'str', *args: 'Any', **kwargs: 'Any') -> \"'MockedEntity'\""),
    ("MockedEntity.revisions", "(self, *args: 'Any', **kwargs: 'Any') -> 'List[MockedEntityRevision]'"),
    ("MockedEntity.set_params",
     "(self, params: 'Union[dict, Munch]', *args: 'Any', **kwargs: 'Any') -> \"'MockedEntity'\""),
    ("MockedEntityList.__init__",
     "(self, entities: 'Sequence[MockedEntity]', *, error: 'Type[Exception]' = None)"),
    ("MockedEntityList.__len__", "(self) -> 'int'"),
    ("MockedEntityList.__getitem__", "(self, index: 'int') -> 'MockedEntity'"),
    ("MockedEntityList.__iter__", "(self) -> 'Iterator[MockedEntity]'"),
]

PROPERTY_ANNOTATIONS = [
    ("id", "int"), ("name", "str"), ("entity_type", "MockedEntityType"), ("last_saved_params", "Munch"),
    ("last_saved_summary", "Munch"),
]


@pytest.mark.parametrize("qualname, text", SIGNATURES)
def test_signatures(qualname, text):
    cls_name, member = qualname.split(".")
    function = vars(getattr(testing, cls_name))[member]
    assert str(inspect.signature(function)) == text


def test_mocked_user_signature():
    signature = inspect.signature(testing.MockedUser.__init__)
    params = list(signature.parameters.values())
    assert [p.name for p in params] == ["self", "first_name", "last_name", "email", "job_title", "user_id"]
    assert all(p.kind is p.KEYWORD_ONLY for p in params[1:])
    assert [p.annotation for p in params[1:]] == ["str", "str", "str", "str", "int"]
    assert [p.default for p in params[4:]] == ["Employee", 1]
    assert all(isinstance(p.default, str) and p.default for p in params[1:4])


@pytest.mark.parametrize("name, annotation", PROPERTY_ANNOTATIONS)
def test_entity_property_annotations(name, annotation):
    prop = vars(testing.MockedEntity)[name]
    assert prop.fset is None
    assert prop.fget.__annotations__ == {"return": annotation}


class TestLoading:
    def test_default_file_made_once_from_the_text(self):
        result = run_python(
            """
            import ostrel.core
            calls = []
            original = ostrel.core.File.from_data.__func__

            def from_data(cls, *args, **kwargs):
                calls.append((args, kwargs))
                return original(cls, *args, **kwargs)

            ostrel.core.File.from_data = classmethod(from_data)
            import ostrel.testing
            print(calls)
            """
        )
        assert result.stdout.strip() == "[(('mocked content',), {})]", result.stderr

    def test_failing_default_file_fails_the_import(self):
        result = run_python(
            """
            import ostrel.core

            def broken(cls, data):
                raise OSError("no memory for files")

            ostrel.core.File.from_data = classmethod(broken)
            try:
                import ostrel.testing
            except OSError as error:
                print("OSError:", error)
            """
        )
        assert result.stdout.strip() == "OSError: no memory for files", result.stderr

    def test_missing_patcher_fails_before_the_default_file_and_a_retry_fails_again(self):
        # The first name missing from the patchers ends the import; nothing
        # half built is handed out later, and with the patchers complete the
        # body runs anew.
        result = run_python(
            """
            import sys, types, importlib
            import ostrel._testing as real
            import ostrel.core

            made = []
            original = ostrel.core.File.from_data.__func__
            ostrel.core.File.from_data = classmethod(lambda cls, data: made.append(data) or original(cls, data))

            lacking = types.ModuleType("ostrel._testing")
            for name, value in vars(real).items():
                if name not in ("_mock_RFEMAnalysis", "_mock_Excel"):
                    setattr(lacking, name, value)
            sys.modules["ostrel._testing"] = lacking
            for attempt in (1, 2):
                try:
                    import ostrel.testing
                    print("imported")
                except ImportError as error:
                    print(type(error).__name__, error)
                print("registered:", "ostrel.testing" in sys.modules, "made:", made)

            spec = importlib.util.find_spec("ostrel.testing")
            module = importlib.util.module_from_spec(spec)
            try:
                spec.loader.exec_module(module)
            except ImportError as error:
                print("by the loader:", error)
            print("registered:", "ostrel.testing" in sys.modules)

            sys.modules["ostrel._testing"] = real
            import ostrel.testing as testing
            print("complete:", hasattr(testing, "MockedEntity"), testing._mock_RFEMAnalysis is real._mock_RFEMAnalysis,
                  made)
            """
        )
        assert result.stdout.splitlines() == [
            "ImportError cannot import name _mock_Excel",
            "registered: False made: []",
            "ImportError cannot import name _mock_Excel",
            "registered: False made: []",
            "by the loader: cannot import name _mock_Excel",
            "registered: False",
            "complete: True True ['mocked content']",
        ], result.stderr

    def test_missing_munch_fails_the_import(self):
        result = run_python(
            """
            import sys
            sys.modules["munch"] = None
            try:
                import ostrel.testing
            except ImportError as error:
                print(type(error).__name__)
            print("ostrel.testing" in sys.modules)
            """
        )
        assert result.stdout.split() == ["ModuleNotFoundError", "False"], result.stderr

    def test_the_package_modules_are_imported_relative_to_the_package(self):
        # A top-level module of the same name must not be picked up.
        result = run_python(
            """
            import sys, types
            sys.modules["api_v1"] = types.ModuleType("api_v1")
            import ostrel.testing, ostrel.api_v1
            print(ostrel.testing.Entity is ostrel.api_v1.Entity)
            """
        )
        assert result.stdout.strip() == "True", result.stderr


@pytest.mark.parametrize("name", [name for name in DEFINED if name not in CLASSES and name != "CellValue"])
def test_functions_of_the_module(name):
    function = getattr(testing, name)
    assert inspect.isfunction(function)
    assert function.__module__ == "ostrel.testing" and function.__qualname__ == name
    assert all(isinstance(text, str) for text in function.__annotations__.values())
    assert function.__annotations__["return"] in ("Callable", "Munch", "dict")


def test_cell_value_is_the_union_of_the_four_cell_types():
    import typing

    assert testing.CellValue == typing.Union[str, int, float, bool]
