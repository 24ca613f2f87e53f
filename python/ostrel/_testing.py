"""Stand-in for the platform's ``ostrel._testing`` module: the patchers behind
the decorators of ``ostrel.testing``.

A decorator patcher runs the decorated test, ``func(*args, **kwargs)``, while
the platform methods that its decorator scripts are routed to the
replacements it was handed. A replacement takes the arguments of the app's
call without the instance. Classes that are not installed (storage, most
analysis programs) cannot be patched here: their patchers only run the test.
"""
import contextlib
import importlib
from unittest import mock

_API_METHODS = (
    "get_entity", "create_child_entity", "delete_entity", "generate_upload_url", "get_current_user",
    "get_entities_by_type", "get_entity_children", "get_entity_siblings", "get_root_entities",
    "get_entity_parent", "get_entity_revisions", "get_entity_file", "rename_entity", "set_entity_params",
)


def _routed(replacement):
    def method(self, *args, **kwargs):
        return replacement(*args, **kwargs)

    return method


@contextlib.contextmanager
def _replacing(module_name, class_name, methods):
    """Routes the named methods of module.class to their replacements, where the class exists."""
    cls = getattr(importlib.import_module(module_name), class_name, None)
    with contextlib.ExitStack() as stack:
        if cls is not None:
            for name, replacement in methods.items():
                stack.enter_context(mock.patch.object(cls, name, _routed(replacement), create=True))
        yield


def _run(func, args, kwargs):
    return func(*args, **kwargs)


def _mock_ParamsFromFile(func, args, kwargs, controller_module, testing_module):
    return _run(func, args, kwargs)


def _mock_Storage(func, args, kwargs, mock_set, mock_delete, mock_get, mock_list):
    methods = {"set": mock_set, "delete": mock_delete, "get": mock_get, "list": mock_list}
    with _replacing("ostrel.core", "Storage", methods):
        return _run(func, args, kwargs)


def _mock_API(func, args, kwargs, *replacements):
    with _replacing("ostrel.api_v1", "API", dict(zip(_API_METHODS, replacements))):
        return _run(func, args, kwargs)


def _mock_params(mocked_get_entity, _MockedFileResource, _deserialize_params, param_types, _params):
    return _deserialize_params(_params, param_types)


def _mock_View(func, args, kwargs, controller_module, testing_module):
    return _run(func, args, kwargs)


def _analysis_patcher(name, module_name, class_name, methods):
    """The patcher of one analysis decorator: the replacements it is handed,
    in order, take the place of the named methods of module.class while the
    test runs. Where the outside class is not installed, the test just runs."""

    def patcher(func, args, kwargs, *replacements):
        try:
            importlib.import_module(module_name)
        except ModuleNotFoundError as missing:
            if missing.name != module_name:
                raise
            return _run(func, args, kwargs)
        with _replacing(module_name, class_name, dict(zip(methods, replacements))):
            return _run(func, args, kwargs)

    patcher.__name__ = patcher.__qualname__ = name
    return patcher


_OUTPUT = ("get_output_file",)
_ANALYSES = (
    ("_mock_SciaAnalysis", "scia", "SciaAnalysis",
     ("get_engineering_report", "get_updated_esa_model", "get_xml_output_file")),
    ("_mock_MarduneAnalysis", "mardune", "MarduneAnalysis", ("get_output_file", "get_sld_file")),
    ("_mock_DSheetPilingAnalysis", "dsheetpiling", "DSheetPilingAnalysis", _OUTPUT),
    ("_mock_DStabilityAnalysis", "dstability", "DStabilityAnalysis", _OUTPUT),
    ("_mock_DGeoStabilityAnalysis", "dgeostability", "DGeoStabilityAnalysis", _OUTPUT),
    ("_mock_DFoundationsAnalysis", "dfoundations", "DFoundationsAnalysis", _OUTPUT),
    ("_mock_GRLWeapAnalysis", "grlweap", "GRLWeapAnalysis", _OUTPUT),
    ("_mock_RobotAnalysis", "robot", "RobotAnalysis", ("get_model_file", "get_results")),
    ("_mock_IdeaRcsAnalysis", "idea_rcs", "IdeaRcsAnalysis", ("get_output_file", "get_idea_rcs_file")),
    ("_mock_AxisVMAnalysis", "axisvm", "AxisVMAnalysis", ("get_model_file", "get_result_file", "get_results")),
    ("_mock_GenericAnalysis", "generic", "GenericAnalysis", _OUTPUT),
    ("_mock_DynamoAnalysis", "dynamo", "DynamoAnalysis", _OUTPUT),
    ("_mock_MatlabAnalysis", "matlab", "MatlabAnalysis", _OUTPUT),
    ("_mock_PythonAnalysis", "python", "PythonAnalysis", _OUTPUT),
    ("_mock_ETABSAnalysis", "etabs", "ETABSAnalysis", _OUTPUT),
    ("_mock_PlaxisAnalysis", "plaxis", "PlaxisAnalysis", _OUTPUT),
    ("_mock_RevitAnalysis", "revit", "RevitAnalysis", _OUTPUT),
    ("_mock_SAP2000Analysis", "sap2000", "SAP2000Analysis", _OUTPUT),
    ("_mock_TeklaAnalysis", "tekla", "TeklaAnalysis", _OUTPUT),
    ("_mock_Excel", "excel", "Excel", ("get_named_cell_result", "get_direct_cell_result", "get_filled_template")),
    ("_mock_RFEMAnalysis", "rfem", "RFEMAnalysis", ("get_model", "get_result")),
)

for _name, _module, _class, _methods in _ANALYSES:
    globals()[_name] = _analysis_patcher(_name, "ostrel.external." + _module, _class, _methods)
del _name, _module, _class, _methods
