"""Property tests of the analysis doubles: generated answer sources and
generated call sequences, run against the native doubles and against the
plain-Python doubles of the benchmark (written from the documented
behaviour). Every call must give an answer of the same type and content, the
same object where the other side repeats an object, or the same error."""
import importlib.util
import pathlib
from io import BytesIO, StringIO

import pytest
from hypothesis import given
from hypothesis import strategies as st

from ostrel.core import File


@pytest.fixture(scope="module")
def model():
    path = pathlib.Path(__file__).resolve().parents[2] / "benchmarks" / "analysis_mocks.py"
    spec = importlib.util.spec_from_file_location("analysis_mocks_model", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# ---- answer sources, as recipes built anew for each side ----------------------------------------

texts = st.text(max_size=4)
items = st.one_of(
    st.tuples(st.just("file"), texts), st.tuples(st.just("bytes"), st.binary(max_size=4)),
    st.tuples(st.just("str"), texts), st.tuples(st.just("none")), st.tuples(st.just("int"), st.integers(-2, 2)),
    st.tuples(st.just("error"), texts),
)
sources = st.one_of(
    st.tuples(st.just("none")),
    items,
    st.tuples(st.just("lines"), st.lists(st.binary(max_size=3), max_size=3)),
    st.tuples(st.just("text stream"), texts),
    st.tuples(st.just("list"), st.lists(items, max_size=3)),
    st.tuples(st.just("generator"), st.lists(items, max_size=3)),
    st.tuples(st.just("callable"), items),
)
flags = st.sampled_from([True, False, 1, 0, None, "yes"])


def build(recipe):
    kind = recipe[0]
    if kind == "none":
        return None
    if kind == "file":
        return File.from_data(recipe[1])
    if kind == "bytes":
        return BytesIO(recipe[1])
    if kind == "str":
        return recipe[1]
    if kind == "int":
        return recipe[1]
    if kind == "error":
        return OSError(recipe[1])
    if kind == "lines":
        return BytesIO(b"\n".join(recipe[1]))
    if kind == "text stream":
        return StringIO(recipe[1])
    if kind == "list":
        return [build(item) for item in recipe[1]]
    if kind == "generator":
        return (build(item) for item in recipe[1])
    if kind == "callable":
        return lambda *args: build(recipe[1])
    raise AssertionError(recipe)


def build_mapping(recipes):
    return None if recipes is None else {key: build(recipe) for key, recipe in recipes.items()}


def shape(answer):
    if isinstance(answer, File):
        return ("File", answer.getvalue_binary())
    if isinstance(answer, (BytesIO, StringIO)):
        return (type(answer).__name__, answer.getvalue())
    if isinstance(answer, (str, bytes, int, type(None))):
        return (type(answer).__name__, repr(answer))
    # Another object (a callable answered as itself): its type, and which
    # earlier answer it repeats.
    return (type(answer).__name__,)


def outcomes(replacements, calls):
    kept, first_seen, result = [], {}, []
    for which, args, kwargs in calls:
        try:
            answer = replacements[which](*args, **kwargs)
        except Exception as error:  # noqa: BLE001 - the error itself is compared
            result.append(("raised", type(error), str(error), error.__suppress_context__, error.__cause__))
            continue
        kept.append(answer)
        result.append(("ok", shape(answer), first_seen.setdefault(id(answer), len(result))))
    return result


def agree(native_replacements, model_replacements, calls):
    assert outcomes(native_replacements, calls) == outcomes(model_replacements, calls)


def mapping_of(keys):
    return st.none() | st.dictionaries(st.sampled_from(keys), sources, max_size=len(keys))


# ---- the doubles -------------------------------------------------------------------------------------

EXTENSIONS = [".sld", ".slo", ".err", ".txt"]


@given(scripted=mapping_of(EXTENSIONS), sld=sources, calls=st.lists(st.one_of(
    st.tuples(st.just(0), st.tuples(st.sampled_from(EXTENSIONS)), st.fixed_dictionaries({"as_file": flags})),
    st.tuples(st.just(0), st.just(()), st.just({})),
    st.tuples(st.just(1), st.just(()), st.fixed_dictionaries({"as_file": flags})),
), max_size=8))
def test_settlement_files(model, scripted, sld, calls):
    native = model._native("mock_MarduneAnalysis")(build_mapping(scripted), build(sld))
    agree(native, model.mock_MarduneAnalysis(build_mapping(scripted), build(sld)), calls)


@given(scripted=mapping_of([".stix", ".sto"]), calls=st.lists(st.tuples(
    st.just(0), st.tuples(st.sampled_from([".stix", ".sto"])), st.fixed_dictionaries({}, optional={"as_file": flags})),
    max_size=6))
def test_dstability_files(model, scripted, calls):
    native = model._native("mock_DStabilityAnalysis")(build_mapping(scripted))
    agree(native, model.mock_DStabilityAnalysis(build_mapping(scripted)), calls)


@given(get_model=sources, scripted=mapping_of([1, 2, 3]), calls=st.lists(st.one_of(
    st.tuples(st.just(0), st.just(()), st.fixed_dictionaries({"as_file": flags})),
    st.tuples(st.just(1), st.tuples(st.sampled_from([1, 2, 3])), st.fixed_dictionaries({"as_file": flags})),
), max_size=8))
def test_rfem_results(model, get_model, scripted, calls):
    native = model._native("mock_RFEMAnalysis")(build(get_model), build_mapping(scripted))
    agree(native, model.mock_RFEMAnalysis(build(get_model), build_mapping(scripted)), calls)


@given(report=sources, esa=sources, xml=sources, calls=st.lists(st.tuples(
    st.sampled_from([0, 1, 2]), st.just(()), st.fixed_dictionaries({"as_file": flags})), max_size=8))
def test_scia_results(model, report, esa, xml, calls):
    native = model._native("mock_SciaAnalysis")(build(report), build(esa), build(xml))
    agree(native, model.mock_SciaAnalysis(build(report), build(esa), build(xml)), calls)


NAMES = ["a.txt", "b.txt", "c.txt"]


@pytest.mark.parametrize("factory", ["mock_GenericAnalysis", "mock_PythonAnalysis"])
@given(scripted=mapping_of(NAMES), calls=st.lists(st.tuples(
    st.just(0), st.tuples(st.sampled_from(NAMES)), st.fixed_dictionaries({"as_file": flags})), max_size=8))
def test_file_name_results(model, factory, scripted, calls):
    native = model._native(factory)(build_mapping(scripted))
    agree(native, getattr(model, factory)(build_mapping(scripted)), calls)


ADDRESSES = [("S", "A", 1), ("S", "A", 2)]


@given(named=mapping_of(["x", "y"]), direct=mapping_of(ADDRESSES), template=sources, calls=st.lists(st.one_of(
    st.tuples(st.just(0), st.tuples(st.sampled_from(["x", "y", "z"])), st.just({})),
    st.tuples(st.just(1), st.sampled_from(ADDRESSES + [("S", "A", "1")]), st.just({})),
    st.tuples(st.just(2), st.just(()), st.just({})),
), max_size=8))
def test_spreadsheet_results(model, named, direct, template, calls):
    native = model._native("mock_Excel")(build_mapping(named), build_mapping(direct), build(template))
    agree(native, model.mock_Excel(build_mapping(named), build_mapping(direct), build(template)), calls)
