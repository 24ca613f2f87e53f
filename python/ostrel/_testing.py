"""Stand-in for the platform's ``ostrel._testing`` module: the patchers behind
the decorators of ``ostrel.testing``.

A decorator patcher runs the decorated test, ``func(*args, **kwargs)``, while
the platform methods that its decorator scripts are routed to the
replacements it was handed. A replacement takes the arguments of the app's
call without the instance. Classes that this package does not provide
outside the platform (the analysis programs, storage) cannot be patched
here: their patchers only run the test.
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


def _analysis_patcher(name):
    def patcher(func, args, kwargs, *replacements):
        return _run(func, args, kwargs)

    patcher.__name__ = patcher.__qualname__ = name
    return patcher


_mock_SciaAnalysis = _analysis_patcher("_mock_SciaAnalysis")
_mock_MarduneAnalysis = _analysis_patcher("_mock_MarduneAnalysis")
_mock_DSheetPilingAnalysis = _analysis_patcher("_mock_DSheetPilingAnalysis")
_mock_DStabilityAnalysis = _analysis_patcher("_mock_DStabilityAnalysis")
_mock_DGeoStabilityAnalysis = _analysis_patcher("_mock_DGeoStabilityAnalysis")
_mock_DFoundationsAnalysis = _analysis_patcher("_mock_DFoundationsAnalysis")
_mock_GRLWeapAnalysis = _analysis_patcher("_mock_GRLWeapAnalysis")
_mock_RobotAnalysis = _analysis_patcher("_mock_RobotAnalysis")
_mock_IdeaRcsAnalysis = _analysis_patcher("_mock_IdeaRcsAnalysis")
_mock_AxisVMAnalysis = _analysis_patcher("_mock_AxisVMAnalysis")
_mock_GenericAnalysis = _analysis_patcher("_mock_GenericAnalysis")
_mock_DynamoAnalysis = _analysis_patcher("_mock_DynamoAnalysis")
_mock_MatlabAnalysis = _analysis_patcher("_mock_MatlabAnalysis")
_mock_PythonAnalysis = _analysis_patcher("_mock_PythonAnalysis")
_mock_ETABSAnalysis = _analysis_patcher("_mock_ETABSAnalysis")
_mock_PlaxisAnalysis = _analysis_patcher("_mock_PlaxisAnalysis")
_mock_RevitAnalysis = _analysis_patcher("_mock_RevitAnalysis")
_mock_SAP2000Analysis = _analysis_patcher("_mock_SAP2000Analysis")
_mock_TeklaAnalysis = _analysis_patcher("_mock_TeklaAnalysis")
_mock_Excel = _analysis_patcher("_mock_Excel")
_mock_RFEMAnalysis = _analysis_patcher("_mock_RFEMAnalysis")
