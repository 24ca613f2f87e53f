import pytest

import ostrel.api_v1
import ostrel.testing


@pytest.fixture
def testing():
    return ostrel.testing


@pytest.fixture
def base_calls(monkeypatch):
    """Records what each platform base constructor is handed, by class name."""
    calls = {}

    def recorder(name, original):
        def init(self, *args, **kwargs):
            calls.setdefault(name, []).append((args, kwargs))
            original(self, *args, **kwargs)

        return init

    for name in ("EntityType", "EntityRevision", "User"):
        cls = getattr(ostrel.api_v1, name)
        monkeypatch.setattr(cls, "__init__", recorder(name, cls.__init__))
    return calls


def _load_sample_app():
    # The app under test, importable by its own name as an app module is.
    import importlib.util
    import pathlib
    import sys

    path = pathlib.Path(__file__).with_name("sample_app.py")
    spec = importlib.util.spec_from_file_location("sample_app", path)
    module = importlib.util.module_from_spec(spec)
    sys.modules["sample_app"] = module
    spec.loader.exec_module(module)


_load_sample_app()


@pytest.fixture
def patcher(monkeypatch):
    """install(name): puts a recording patcher under `name` in the testing
    module. It notes the arguments it is handed, then passes them on to the
    platform's patcher, which routes the app's calls to the replacements and
    runs the test; it returns that result."""
    import ostrel._testing

    def install(name):
        calls = []
        platform = getattr(ostrel._testing, name)

        def recording(*args):
            calls.append(args)
            return platform(*args)

        monkeypatch.setattr(ostrel.testing, name, recording)
        return calls

    return install


# The outside analysis classes the analysis doubles stand in for, by module
# under ostrel.external: the class and the methods the doubles script.
OUTSIDE_ANALYSES = {
    "scia": ("SciaAnalysis", ("get_engineering_report", "get_updated_esa_model", "get_xml_output_file")),
    "dsheetpiling": ("DSheetPilingAnalysis", ("get_output_file",)),
    "dstability": ("DStabilityAnalysis", ("get_output_file",)),
    "dgeostability": ("DGeoStabilityAnalysis", ("get_output_file",)),
    "dfoundations": ("DFoundationsAnalysis", ("get_output_file",)),
    "grlweap": ("GRLWeapAnalysis", ("get_output_file",)),
    "idea_rcs": ("IdeaRcsAnalysis", ("get_output_file", "get_idea_rcs_file")),
    "axisvm": ("AxisVMAnalysis", ("get_model_file", "get_result_file", "get_results")),
    "generic": ("GenericAnalysis", ("get_output_file",)),
    "dynamo": ("DynamoAnalysis", ("get_output_file",)),
    "matlab": ("MatlabAnalysis", ("get_output_file",)),
    "python": ("PythonAnalysis", ("get_output_file",)),
    "etabs": ("ETABSAnalysis", ("get_output_file",)),
    "plaxis": ("PlaxisAnalysis", ("get_output_file",)),
    "revit": ("RevitAnalysis", ("get_output_file",)),
    "sap2000": ("SAP2000Analysis", ("get_output_file",)),
    "tekla": ("TeklaAnalysis", ("get_output_file",)),
    "excel": ("Excel", ("get_named_cell_result", "get_direct_cell_result", "get_filled_template")),
    "rfem": ("RFEMAnalysis", ("get_model", "get_result")),
}


@pytest.fixture
def outside():
    """The outside analysis classes, installed as the platform installs them
    (ostrel.external.<module>), by class name; their methods only run on the
    platform."""
    import sys
    import types

    def unavailable(self, *args, **kwargs):
        raise NotImplementedError("runs only on the platform")

    made = {}
    with pytest.MonkeyPatch.context() as patch:
        for module_name, (class_name, methods) in OUTSIDE_ANALYSES.items():
            module = types.ModuleType("ostrel.external." + module_name)
            cls = type(class_name, (), {"__module__": module.__name__, **{m: unavailable for m in methods}})
            setattr(module, class_name, cls)
            patch.setitem(sys.modules, module.__name__, module)
            made[class_name] = cls
        yield made


@pytest.fixture
def replacements(monkeypatch):
    """script(factory_name, *args, **kwargs): the replacements that the
    factory's decorator hands its patcher, in order, taken from one run of a
    decorated test through a recording patcher."""

    def script(factory_name, *args, **kwargs):
        handed = []
        monkeypatch.setattr(ostrel.testing, "_" + factory_name, lambda func, a, k, *given: handed.append(given))
        getattr(ostrel.testing, factory_name)(*args, **kwargs)(lambda: None)()
        return handed[0]

    return script
