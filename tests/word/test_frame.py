"""The module body of ostrel.external.word: what loading binds, the classes
and functions it creates, their annotations, defaults and documentation."""
import abc
import base64
import importlib
import inspect
import io
import json
import os
import sys
import typing

import pytest

import ostrel.api_v1
import ostrel.core
import ostrel.errors
import ostrel.external.word as word
import ostrel.utils

IMPORTED = [
    ("base64", base64), ("json", json), ("os", os), ("ABC", abc.ABC), ("abstractmethod", abc.abstractmethod),
    ("BytesIO", io.BytesIO), ("List", typing.List), ("Optional", typing.Optional), ("Union", typing.Union),
    ("BinaryIO", typing.BinaryIO), ("API", ostrel.api_v1.API),
    ("_post_on_addon_endpoint", ostrel.core._post_on_addon_endpoint), ("File", ostrel.core.File),
    ("WordFileError", ostrel.errors.WordFileError),
    ("_validate_jinja_identifier", ostrel.utils._validate_jinja_identifier),
]

CREATED = [
    "WordFileComponent", "WordFileTag", "WordFileImage", "WordFileResult", "WordFileTemplate", "render_word_file",
    "_create_fill_word_file_request_body", "_call_fill_word_file_addon",
]

PUBLIC = ["render_word_file", "WordFileComponent", "WordFileImage", "WordFileResult", "WordFileTag",
          "WordFileTemplate"]

CLASS_BOOKKEEPING = {
    "__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__abstractmethods__", "_abc_impl",
    "__firstlineno__", "__static_attributes__",
}

# Class: (bases, metaclass, members in definition order with their kinds)
CLASSES = {
    "WordFileComponent": (("ABC",), abc.ABCMeta, [("__init__", "abstract"), ("_serialize", "abstract")]),
    "WordFileTag": (("WordFileComponent",), abc.ABCMeta, [("__init__", "function"), ("_serialize", "function")]),
    "WordFileImage": (("WordFileComponent",), abc.ABCMeta, [
        ("__init__", "function"), ("_get_file_content", "staticmethod"), ("from_path", "classmethod"),
        ("_serialize", "function")]),
    "WordFileResult": ((), type, [("__init__", "function"), ("file_content", "property")]),
    "WordFileTemplate": ((), type, [("__init__", "function"), ("from_path", "classmethod"),
                                    ("render", "function"), ("result", "property")]),
}

PATH = "Union[str, bytes, os.PathLike]"
COMPONENTS = "List[WordFileComponent]"

# (owner or None, member): (parameters with defaults, annotations)
FUNCTIONS = {
    ("WordFileComponent", "__init__"): ("(self, identifier)", {"identifier": "str"}),
    ("WordFileComponent", "_serialize"): ("(self)", {"return": "dict"}),
    ("WordFileTag", "__init__"): ("(self, identifier, value)", {"identifier": "str", "value": "object"}),
    ("WordFileTag", "_serialize"): ("(self)", {"return": "dict"}),
    ("WordFileImage", "__init__"): ("(self, file, identifier, width=None, height=None)",
                                    {"file": "BinaryIO", "identifier": "str", "width": "int", "height": "int"}),
    ("WordFileImage", "_get_file_content"): ("(file)", {"file": "BinaryIO", "return": "str"}),
    ("WordFileImage", "from_path"): ("(cls, file_path, identifier, width=None, height=None)",
                                     {"file_path": PATH, "identifier": "str", "width": "int", "height": "int",
                                      "return": "'WordFileImage'"}),
    ("WordFileImage", "_serialize"): ("(self)", {"return": "dict"}),
    ("WordFileResult", "__init__"): ("(self, *, file_content=None)", {"file_content": "bytes"}),
    ("WordFileResult", "file_content"): ("(self)", {"return": "bytes"}),
    ("WordFileTemplate", "__init__"): ("(self, file, components)", {"file": "BytesIO", "components": COMPONENTS}),
    ("WordFileTemplate", "from_path"): ("(cls, file_path, components)",
                                        {"file_path": PATH, "components": COMPONENTS,
                                         "return": "'WordFileTemplate'"}),
    ("WordFileTemplate", "render"): ("(self)", {"return": "WordFileResult"}),
    ("WordFileTemplate", "result"): ("(self)", {"return": "WordFileResult"}),
    (None, "render_word_file"): ("(template, components)",
                                 {"template": "BinaryIO", "components": COMPONENTS, "return": "File"}),
    (None, "_create_fill_word_file_request_body"): ("(template, components)",
                                                    {"template": "BinaryIO", "components": COMPONENTS,
                                                     "return": "dict"}),
    (None, "_call_fill_word_file_addon"): ("(body)", {"body": "dict", "return": "None"}),
}

UNDOCUMENTED = [
    ("WordFileComponent", "__init__"), ("WordFileComponent", "_serialize"), ("WordFileTag", "_serialize"),
    ("WordFileImage", "_serialize"), ("WordFileResult", "__init__"), ("WordFileResult", "file_content"),
    ("WordFileTemplate", "result"), (None, "_call_fill_word_file_addon"),
]

CLASS_DOCS = {
    "WordFileComponent": " Abstract base class for specific word file components, such as tags, images... ",
    "WordFileTag": " Add a value in a Word file template by tag. ",
    "WordFileImage": (
        " Add an image in a Word file template. When neither width or height is provided, the original size is used."
        "\n    When only one is provided, the other is scaled. When both are provided, both are used and the original"
        " aspect ratio\n    might be changed. "
    ),
}



def unannotated(function):
    """The parameter list with its defaults, without annotations."""
    signature = inspect.signature(function)
    bare = [parameter.replace(annotation=inspect.Parameter.empty) for parameter in signature.parameters.values()]
    return str(signature.replace(parameters=bare, return_annotation=inspect.Signature.empty)).replace(" ", "")

def function_of(owner, member):
    if owner is None:
        return getattr(word, member)
    found = vars(getattr(word, owner))[member]
    if isinstance(found, property):
        return found.fget
    return getattr(found, "__func__", found)


class TestNamespace:
    def test_names_in_binding_order(self):
        names = [name for name in vars(word) if not name.startswith("__")]
        assert names == [name for name, _ in IMPORTED] + CREATED

    @pytest.mark.parametrize("name, expected", IMPORTED, ids=[name for name, _ in IMPORTED])
    def test_imported_name_is_the_real_object(self, name, expected):
        assert getattr(word, name) is expected

    def test_no_documentation_and_no_logger(self):
        assert word.__doc__ is None
        assert not hasattr(word, "logger")

    def test_all_and_star_import(self):
        assert type(word.__all__) is list and word.__all__ == PUBLIC
        namespace = {}
        exec("from ostrel.external.word import *", namespace)
        namespace.pop("__builtins__")
        assert sorted(namespace) == sorted(PUBLIC)
        assert callable(word._create_fill_word_file_request_body) and callable(word._call_fill_word_file_addon)

    def test_second_import_gives_the_same_module(self):
        template_class = word.WordFileTemplate
        assert importlib.import_module("ostrel.external.word") is word
        assert importlib.reload(word) is word and word.WordFileTemplate is template_class

    def test_re_initialisation_is_refused(self, execute_again):
        assert str(execute_again(word)) == (
            "Module 'word' has already been imported. Re-initialisation is not supported."
        )
        assert sys.modules["ostrel.external.word"] is word

class TestClasses:
    @pytest.mark.parametrize("name", CLASSES)
    def test_bases_metaclass_and_members(self, name):
        bases, metaclass, members = CLASSES[name]
        cls = getattr(word, name)
        assert cls.__bases__ == (tuple(getattr(word, base) for base in bases) or (object,))
        assert type(cls) is metaclass
        assert cls.__module__ == "ostrel.external.word" and cls.__qualname__ == name
        own = vars(cls)
        assert [key for key in own if key not in CLASS_BOOKKEEPING] == [member for member, _ in members]
        kinds = {"abstract": lambda v: inspect.isfunction(v) and v.__isabstractmethod__,
                 "function": lambda v: inspect.isfunction(v) and not getattr(v, "__isabstractmethod__", False),
                 "staticmethod": lambda v: type(v) is staticmethod, "classmethod": lambda v: type(v) is classmethod,
                 "property": lambda v: type(v) is property and v.fset is None}
        for member, kind in members:
            assert kinds[kind](own[member]), member

    def test_component_is_abstract_in_both_members(self):
        assert word.WordFileComponent.__abstractmethods__ == frozenset({"__init__", "_serialize"})
        with pytest.raises(TypeError):
            word.WordFileComponent("x")

    @pytest.mark.parametrize("name, doc", CLASS_DOCS.items())
    def test_class_documentation(self, name, doc):
        assert getattr(word, name).__doc__ == doc

    def test_result_has_no_documentation_and_the_template_has_its_example(self):
        assert word.WordFileResult.__doc__ is None
        doc = word.WordFileTemplate.__doc__
        assert "render_word_file" in doc
        assert "Fill wordfile template with components (e.g. text, image)." in doc
        assert "Note that the template file should be a BytesIO object of a .docx file (not .doc)." in doc


class TestFunctions:
    @pytest.mark.parametrize("owner, member", FUNCTIONS)
    def test_parameters_defaults_and_annotations(self, owner, member):
        function = function_of(owner, member)
        parameters, annotations = FUNCTIONS[owner, member]
        assert unannotated(function) == parameters.replace(" ", "")
        assert function.__annotations__ == annotations

    @pytest.mark.parametrize("owner, member", FUNCTIONS)
    def test_documentation(self, owner, member):
        function = function_of(owner, member)
        if (owner, member) in UNDOCUMENTED:
            assert function.__doc__ is None
        else:
            assert function.__doc__

    @pytest.mark.parametrize("owner, member", [("WordFileTemplate", "render"), (None, "render_word_file")])
    def test_fills_tell_apps_to_mock_them_in_tests(self, owner, member):
        assert "mocked" in function_of(owner, member).__doc__

    def test_module_functions(self):
        for name in CREATED[5:]:
            function = getattr(word, name)
            assert inspect.isfunction(function)
            assert function.__module__ == "ostrel.external.word" and function.__qualname__ == name
