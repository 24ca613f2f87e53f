"""The module body of ostrel.external.spreadsheet: what loading binds, the
classes and functions it creates, their annotations and defaults."""
import abc
import inspect
import io
import logging
import os
import sys
import typing

import pytest

import ostrel.api_v1
import ostrel.core
import ostrel.errors
import ostrel.external.spreadsheet as spreadsheet

IMPORTED = [
    ("logging", logging), ("os", os), ("ABC", abc.ABC), ("abstractmethod", abc.abstractmethod),
    ("BytesIO", io.BytesIO), ("Any", typing.Any), ("List", typing.List), ("Optional", typing.Optional),
    ("Set", typing.Set), ("Union", typing.Union), ("BinaryIO", typing.BinaryIO), ("API", ostrel.api_v1.API),
    ("_post_on_addon_endpoint", ostrel.core._post_on_addon_endpoint), ("File", ostrel.core.File),
    ("SpreadsheetError", ostrel.errors.SpreadsheetError),
]

CREATED = [
    "_NamedCellBaseClass", "NamedInputCell", "SpreadsheetCalculationInput", "NamedOutputCell",
    "_DirectCellBaseClass", "DirectInputCell", "DirectOutputCell", "_list_of_lists_is_rectangular", "InputCellRange",
    "stringify_value", "SpreadsheetResult", "SpreadsheetCalculation", "SpreadsheetTemplate", "render_spreadsheet",
    "_create_fill_spreadsheet_request_body", "_call_fill_spreadsheet_addon",
]

PUBLIC = [
    "DirectInputCell", "DirectOutputCell", "InputCellRange", "NamedInputCell", "NamedOutputCell",
    "render_spreadsheet", "SpreadsheetCalculation", "SpreadsheetCalculationInput", "SpreadsheetResult",
    "SpreadsheetTemplate",
]

# Class: (bases, metaclass, members in definition order)
CLASSES = {
    "_NamedCellBaseClass": (("ABC",), abc.ABCMeta, ["__init__", "serialize"]),
    "NamedInputCell": (("_NamedCellBaseClass",), abc.ABCMeta,
                       ["__init__", "serialize", "serialize_for_fill_spreadsheet", "__repr__"]),
    "SpreadsheetCalculationInput": (("NamedInputCell",), abc.ABCMeta, []),
    "NamedOutputCell": (("_NamedCellBaseClass",), abc.ABCMeta, ["__init__", "result", "equals", "serialize", "__repr__"]),
    "_DirectCellBaseClass": (("ABC",), abc.ABCMeta, ["__init__", "serialize"]),
    "DirectInputCell": (("_DirectCellBaseClass",), abc.ABCMeta, ["__init__", "serialize", "__repr__"]),
    "DirectOutputCell": (("_DirectCellBaseClass",), abc.ABCMeta,
                         ["__init__", "result", "equals", "serialize", "__repr__"]),
    "InputCellRange": ((), type, ["__init__", "serialize", "__repr__"]),
    "SpreadsheetResult": ((), type, ["__init__", "values", "file_content", "file", "get_value"]),
    "SpreadsheetCalculation": ((), type, ["__init__", "from_path", "file", "evaluate", "result", "_create_request_body"]),
    "SpreadsheetTemplate": ((), type, ["__init__", "from_path", "render", "result"]),
}

# What the class statement and the metaclass put into every class.
CLASS_BOOKKEEPING = {
    "__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__abstractmethods__", "_abc_impl",
    "__firstlineno__", "__static_attributes__",
}

CELLS = "List[Union[DirectInputCell, NamedInputCell, InputCellRange]]"
VALUE = "Union[bool, int, str, float]"
PATH = "Union[str, bytes, os.PathLike]"

# Function (as "Class.member", "Class.prop:get"/":set", or a module function):
# its annotations.
ANNOTATIONS = {
    "_NamedCellBaseClass.__init__": {"name": "str"},
    "_NamedCellBaseClass.serialize": {"return": "dict"},
    "NamedInputCell.__init__": {"name": "str", "value": VALUE},
    "NamedInputCell.serialize": {"convert_value_to_str": "bool", "return": "dict"},
    "NamedInputCell.serialize_for_fill_spreadsheet": {"return": "dict"},
    "NamedInputCell.__repr__": {"return": "str"},
    "NamedOutputCell.__init__": {"name": "str"},
    "NamedOutputCell.result:get": {"return": "Any"},
    "NamedOutputCell.result:set": {"value": "Any", "return": "None"},
    "NamedOutputCell.equals": {"named_cell_result": "dict", "return": "bool"},
    "NamedOutputCell.serialize": {"return": "dict"},
    "NamedOutputCell.__repr__": {"return": "str"},
    "_DirectCellBaseClass.__init__": {"sheet_name": "str", "column": "str", "row": "int"},
    "_DirectCellBaseClass.serialize": {"return": "dict"},
    "DirectInputCell.__init__": {"sheet_name": "str", "column": "str", "row": "int", "value": VALUE},
    "DirectInputCell.serialize": {"convert_value_to_str": "bool", "return": "dict"},
    "DirectInputCell.__repr__": {"return": "str"},
    "DirectOutputCell.__init__": {"sheet_name": "str", "column": "str", "row": "int"},
    "DirectOutputCell.result:get": {"return": "Any"},
    "DirectOutputCell.result:set": {"value": "Any", "return": "None"},
    "DirectOutputCell.equals": {"direct_cell_result": "dict", "return": "bool"},
    "DirectOutputCell.serialize": {"return": "dict"},
    "DirectOutputCell.__repr__": {"return": "str"},
    "_list_of_lists_is_rectangular": {"data": "List[list]", "return": "bool"},
    "InputCellRange.__init__": {"sheet_name": "str", "left_column": "str", "top_row": "int",
                                "data": "List[List[Union[float, str]]]"},
    "InputCellRange.serialize": {"return": "dict"},
    "InputCellRange.__repr__": {"return": "str"},
    "stringify_value": {"value": VALUE, "return": "str"},
    "SpreadsheetResult.__init__": {"values": "dict", "file": "File"},
    "SpreadsheetResult.values:get": {"return": "dict"},
    "SpreadsheetResult.file_content:get": {"return": "bytes"},
    "SpreadsheetResult.file:get": {"return": "File"},
    "SpreadsheetResult.get_value": {"name": "str", "return": "Any"},
    "SpreadsheetCalculation.__init__": {"file": "Union[BytesIO, File]", "inputs": "List[SpreadsheetCalculationInput]"},
    "SpreadsheetCalculation.from_path": {"file_path": PATH, "inputs": "List[SpreadsheetCalculationInput]",
                                         "return": "'SpreadsheetCalculation'"},
    "SpreadsheetCalculation.file:get": {"return": "File"},
    "SpreadsheetCalculation.evaluate": {"include_filled_file": "bool", "return": "SpreadsheetResult"},
    "SpreadsheetCalculation.result:get": {"return": "SpreadsheetResult"},
    "SpreadsheetCalculation._create_request_body": {"inputs": "List[SpreadsheetCalculationInput]",
                                                    "include_filled_file": "bool", "return": "dict"},
    "SpreadsheetTemplate.__init__": {"file": "BytesIO", "input_cells": CELLS},
    "SpreadsheetTemplate.from_path": {"file_path": PATH, "input_cells": CELLS, "return": "'SpreadsheetTemplate'"},
    "SpreadsheetTemplate.render": {"return": "SpreadsheetResult"},
    "SpreadsheetTemplate.result:get": {"return": "SpreadsheetResult"},
    "render_spreadsheet": {"template": "BinaryIO", "cells": CELLS, "return": "File"},
    "_create_fill_spreadsheet_request_body": {"template": "BinaryIO", "cells": CELLS, "return": "dict"},
    "_call_fill_spreadsheet_addon": {"body": "dict", "return": "str"},
}

PARAMETERS = {
    "NamedInputCell.serialize": "(self, convert_value_to_str=False)",
    "DirectInputCell.serialize": "(self, convert_value_to_str=False)",
    "SpreadsheetCalculation.evaluate": "(self, include_filled_file=False)",
    "SpreadsheetResult.__init__": "(self, *, values=None, file=None)",
    "NamedInputCell.__init__": "(self, name, value)",
    "DirectInputCell.__init__": "(self, sheet_name, column, row, value)",
    "InputCellRange.__init__": "(self, sheet_name, left_column, top_row, data)",
    "SpreadsheetCalculation.__init__": "(self, file, inputs)",
    "SpreadsheetCalculation._create_request_body": "(self, inputs, include_filled_file)",
    "SpreadsheetTemplate.__init__": "(self, file, input_cells)",
    "render_spreadsheet": "(template, cells)",
}


def function_of(path):
    """The function object behind a path of the ANNOTATIONS table."""
    owner, _, member = path.rpartition(".")
    member, _, accessor = member.partition(":")
    if not owner:
        return getattr(spreadsheet, member)
    found = vars(getattr(spreadsheet, owner))[member]
    if accessor == "get":
        return found.fget
    if accessor == "set":
        return found.fset
    return getattr(found, "__func__", found)


def unannotated(function):
    """The parameter list with its defaults, without annotations."""
    signature = inspect.signature(function)
    bare = [parameter.replace(annotation=inspect.Parameter.empty) for parameter in signature.parameters.values()]
    return str(signature.replace(parameters=bare, return_annotation=inspect.Signature.empty)).replace(" ", "")


class TestNamespace:
    def test_names_in_binding_order(self):
        names = [name for name in vars(spreadsheet) if not name.startswith("__")]
        assert names == [name for name, _ in IMPORTED] + ["logger"] + CREATED

    @pytest.mark.parametrize("name, expected", IMPORTED, ids=[name for name, _ in IMPORTED])
    def test_imported_name_is_the_real_object(self, name, expected):
        assert getattr(spreadsheet, name) is expected

    def test_module_has_no_documentation(self):
        assert spreadsheet.__doc__ is None

    def test_logger_is_the_module_logger(self):
        assert spreadsheet.logger is logging.getLogger("ostrel.external.spreadsheet")
        assert spreadsheet.logger.name == "ostrel.external.spreadsheet"

    def test_all_lists_the_public_names_in_order(self):
        assert type(spreadsheet.__all__) is list
        assert spreadsheet.__all__ == PUBLIC

    def test_star_import_binds_exactly_the_public_names(self):
        namespace = {}
        exec("from ostrel.external.spreadsheet import *", namespace)
        namespace.pop("__builtins__")
        assert sorted(namespace) == sorted(PUBLIC)
        for name in ("stringify_value", "_list_of_lists_is_rectangular", "_NamedCellBaseClass",
                     "_DirectCellBaseClass", "_create_fill_spreadsheet_request_body", "_call_fill_spreadsheet_addon"):
            assert name not in namespace and hasattr(spreadsheet, name)

    def test_re_initialisation_is_refused(self, execute_again):
        assert str(execute_again(spreadsheet)) == (
            "Module 'spreadsheet' has already been imported. Re-initialisation is not supported."
        )
        assert sys.modules["ostrel.external.spreadsheet"] is spreadsheet

class TestClasses:
    @pytest.mark.parametrize("name", CLASSES)
    def test_bases_metaclass_and_module(self, name):
        bases, metaclass, _ = CLASSES[name]
        cls = getattr(spreadsheet, name)
        assert cls.__bases__ == (tuple(getattr(spreadsheet, base) for base in bases) or (object,))
        assert type(cls) is metaclass
        assert cls.__module__ == "ostrel.external.spreadsheet"
        assert cls.__qualname__ == name
        assert cls.__doc__

    @pytest.mark.parametrize("name", CLASSES)
    def test_members_in_definition_order(self, name):
        own = [key for key in vars(getattr(spreadsheet, name)) if key not in CLASS_BOOKKEEPING]
        assert own == CLASSES[name][2]

    @pytest.mark.parametrize("name", ["_NamedCellBaseClass", "_DirectCellBaseClass"])
    def test_bases_are_abstract(self, name):
        cls = getattr(spreadsheet, name)
        assert cls.__abstractmethods__ == frozenset({"serialize"})
        with pytest.raises(TypeError):
            cls("a", "B", 1) if "Direct" in name else cls("a")

    @pytest.mark.parametrize("cls_name, prop, settable", [
        ("NamedOutputCell", "result", True), ("DirectOutputCell", "result", True),
        ("SpreadsheetResult", "values", False), ("SpreadsheetResult", "file_content", False),
        ("SpreadsheetResult", "file", False), ("SpreadsheetCalculation", "file", False),
        ("SpreadsheetCalculation", "result", False), ("SpreadsheetTemplate", "result", False),
    ])
    def test_properties(self, cls_name, prop, settable):
        member = vars(getattr(spreadsheet, cls_name))[prop]
        assert type(member) is property
        assert (member.fset is not None) is settable

    @pytest.mark.parametrize("cls_name", ["SpreadsheetCalculation", "SpreadsheetTemplate"])
    def test_from_path_is_a_class_method(self, cls_name):
        assert type(vars(getattr(spreadsheet, cls_name))["from_path"]) is classmethod

    def test_calculation_input_adds_nothing_to_the_named_input_cell(self):
        cls = spreadsheet.SpreadsheetCalculationInput
        assert issubclass(cls, spreadsheet.NamedInputCell)
        assert "NamedInputCell" in cls.__doc__
        assert [key for key in vars(cls) if key not in CLASS_BOOKKEEPING] == []


class TestFunctions:
    @pytest.mark.parametrize("path", ANNOTATIONS)
    def test_annotations_are_texts(self, path):
        assert function_of(path).__annotations__ == ANNOTATIONS[path]

    @pytest.mark.parametrize("path", PARAMETERS)
    def test_parameters_and_defaults(self, path):
        assert unannotated(function_of(path)) == PARAMETERS[path].replace(" ", "")

    def test_abstract_serialize_is_marked(self):
        for cls in (spreadsheet._NamedCellBaseClass, spreadsheet._DirectCellBaseClass):
            assert vars(cls)["serialize"].__isabstractmethod__ is True

    @pytest.mark.parametrize("name", ["render_spreadsheet", "stringify_value", "_list_of_lists_is_rectangular",
                                      "_create_fill_spreadsheet_request_body", "_call_fill_spreadsheet_addon"])
    def test_module_functions(self, name):
        function = getattr(spreadsheet, name)
        assert inspect.isfunction(function)
        assert function.__module__ == "ostrel.external.spreadsheet"
        assert function.__qualname__ == name
