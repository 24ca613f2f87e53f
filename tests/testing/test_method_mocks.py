"""The mocks with one answer source per method: mock_GRLWeapAnalysis,
mock_IdeaRcsAnalysis, mock_AxisVMAnalysis (file methods and a results dict)
and mock_RobotAnalysis (model file and results, unchecked)."""
import inspect
import re
import unittest
from io import BytesIO

import pytest
from munch import Munch

import ostrel.testing as testing
from ostrel.core import File
from ostrel.external.robot import RobotAnalysis

# factory, class word, the file methods' positions among its replacements
FILE_METHODS = [
    ("mock_GRLWeapAnalysis", "GRLWeapAnalysis", "get_output_file", 0),
    ("mock_IdeaRcsAnalysis", "IdeaRcsAnalysis", "get_output_file", 0),
    ("mock_IdeaRcsAnalysis", "IdeaRcsAnalysis", "get_idea_rcs_file", 1),
    ("mock_AxisVMAnalysis", "AxisVMAnalysis", "get_model_file", 0),
    ("mock_AxisVMAnalysis", "AxisVMAnalysis", "get_result_file", 1),
]
file_methods = pytest.mark.parametrize("factory, cls, method, position", FILE_METHODS,
                                       ids=[f"{m[0]}.{m[2]}" for m in FILE_METHODS])
# factory, class word, method, position: the methods that take no argument
PLAIN_METHODS = [
    ("mock_AxisVMAnalysis", "AxisVMAnalysis", "get_results", 2),
    ("mock_RobotAnalysis", "RobotAnalysis", "get_model_file", 0),
    ("mock_RobotAnalysis", "RobotAnalysis", "get_results", 1),
]
plain_methods = pytest.mark.parametrize("factory, cls, method, position", PLAIN_METHODS,
                                        ids=[f"{m[0]}.{m[2]}" for m in PLAIN_METHODS])


def exhausted(cls, method, count):
    return re.escape(f"Testing method invokes {cls}().{method}(...) more often than the amount of items passed as "
                     f"'{method}' argument in {cls} ({count} items).")


def wrong_type(method, answer, expected, as_file):
    return "^" + re.escape(f"Mocked '{method}' returns object of type {type(answer)}, whereas code expects type "
                           f"'{expected}' ({method}(as_file={as_file}))") + "$"


def scripted_method(replacements, factory, method, position, source):
    return replacements(factory, **{method: source})[position]


def robot_summary():
    """App code: runs the Robot job and reads its model and bar forces."""
    analysis = RobotAnalysis(File.from_data("model input"))
    return analysis.get_model_file().getvalue(), analysis.get_results()["bar_forces"]


# ---- tests as an app writes them -----------------------------------------------------------


class RobotCase(unittest.TestCase):
    @testing.mock_RobotAnalysis(get_model_file=File.from_data("rtd"), get_results={"bar_forces": [1.5]})
    def test_summary_of_the_scripted_job(self):
        """Reads the scripted model and results."""
        self.assertEqual(robot_summary(), ("rtd", [1.5]))

    def test_wrapper_keeps_the_test_name_and_docstring(self):
        method = type(self).test_summary_of_the_scripted_job
        self.assertEqual((method.__name__, method.__doc__), ("test_summary_of_the_scripted_job",
                                                             "Reads the scripted model and results."))
        self.assertEqual(method.__qualname__, "RobotCase.test_summary_of_the_scripted_job")


@testing.mock_AxisVMAnalysis(get_results=[{"Forces": 1}, {"Forces": 2}])
def test_app_reads_results_in_order(outside):
    analysis = outside["AxisVMAnalysis"]()
    assert [analysis.get_results()["Forces"] for _ in range(2)] == [1, 2]
    with pytest.raises(ValueError, match=exhausted("AxisVMAnalysis", "get_results", 2)):
        analysis.get_results()


def test_the_real_methods_are_back_after_a_run():
    testing.mock_RobotAnalysis(get_results={"scripted": 1})(lambda: None)()
    # The real job has received no result yet.
    assert RobotAnalysis(File.from_data("x")).get_results() is None


def test_runs_share_a_sequence_until_it_is_used_up():
    decorator = testing.mock_RobotAnalysis(get_results=[{"run": 1}, {"run": 2}])
    run = decorator(lambda: RobotAnalysis(File.from_data("x")).get_results()["run"])
    assert (run(), run()) == (1, 2)
    with pytest.raises(ValueError, match=exhausted("RobotAnalysis", "get_results", 2)):
        run()


# ---- file methods -------------------------------------------------------------------------------


@file_methods
def test_unscripted_file_methods_answer_new_empty_files_or_streams(replacements, factory, cls, method, position):
    mocked = replacements(factory)[position]
    first, second = mocked(), mocked(as_file=False)
    assert type(first) is BytesIO and first.getvalue() == b"" and first is not second
    files = mocked(as_file=True), mocked(as_file=1)
    assert all(isinstance(f, File) and f.getvalue() == "" for f in files) and files[0] is not files[1]
    assert type(mocked(as_file=None)) is BytesIO and type(mocked(as_file=0)) is BytesIO


@file_methods
def test_a_single_file_or_stream_answers_itself_and_is_checked(replacements, factory, cls, method, position):
    report = File.from_data("report")
    mocked = scripted_method(replacements, factory, method, position, report)
    assert mocked(as_file=True) is report and mocked(as_file=True) is report
    with pytest.raises(TypeError, match=wrong_type(method, report, "BytesIO", False)):
        mocked()
    stream = BytesIO(b"ab")
    mocked = scripted_method(replacements, factory, method, position, stream)
    assert mocked().read(1) == b"a" and mocked().read() == b"b"
    with pytest.raises(TypeError, match=wrong_type(method, stream, "File", True)):
        mocked(as_file=True)


@file_methods
@pytest.mark.parametrize("count", [1, 2])
def test_a_sequence_of_files_runs_out(replacements, factory, cls, method, position, count):
    files = [File.from_data(str(i)) for i in range(count)]
    mocked = scripted_method(replacements, factory, method, position, files)
    assert [mocked(as_file=True) for _ in range(count)] == files
    for _ in range(2):
        with pytest.raises(ValueError, match="^" + exhausted(cls, method, count) + "$") as raised:
            mocked(as_file=True)
        assert raised.value.__suppress_context__


def test_an_answer_refused_for_its_type_is_consumed(replacements):
    mocked = replacements("mock_GRLWeapAnalysis", [BytesIO(b"1"), File.from_data("2")])[0]
    with pytest.raises(TypeError, match="expects type 'File'"):
        mocked(as_file=True)
    assert mocked(as_file=True).getvalue() == "2"


def test_a_text_is_a_sequence_of_characters(replacements):
    mocked = replacements("mock_GRLWeapAnalysis", "ab")[0]
    assert mocked() == "a"
    with pytest.raises(TypeError, match=wrong_type("get_output_file", "b", "File", True)):
        mocked(as_file=True)


def test_idea_rcs_methods_consume_their_own_sources(replacements):
    output, rcs = replacements("mock_IdeaRcsAnalysis", [BytesIO(b"xml")], [BytesIO(b"rcs1"), BytesIO(b"rcs2")])
    assert rcs().getvalue() == b"rcs1" and output().getvalue() == b"xml" and rcs().getvalue() == b"rcs2"


def test_a_callable_gets_the_flag_and_a_generator_ends_with_the_error_of_len(replacements):
    model, result_file, _ = replacements("mock_AxisVMAnalysis", lambda as_file: as_file and File.from_data("m"),
                                         (BytesIO() for _ in range(1)))
    assert model(as_file=True).getvalue() == "m"
    result_file()
    with pytest.raises(TypeError, match="has no len"):
        result_file()


# ---- results dicts and Robot ----------------------------------------------------------------------


@plain_methods
def test_unscripted_methods_answer_one_shared_object(replacements, factory, cls, method, position):
    mocked = replacements(factory)[position]
    answer = mocked()
    assert answer is mocked() and not (answer.getvalue() if isinstance(answer, File) else answer)
    if isinstance(answer, dict):
        answer["kept"] = 1
        assert mocked() == {"kept": 1}


@plain_methods
def test_a_list_runs_out_and_items_pass_unchecked(replacements, factory, cls, method, position):
    mocked = scripted_method(replacements, factory, method, position, [BytesIO(b"x"), "text"])
    assert type(mocked()) is BytesIO and mocked() == "text"
    with pytest.raises(ValueError, match="^" + exhausted(cls, method, 2) + "$"):
        mocked()


@pytest.mark.parametrize("method, position, single", [
    ("get_results", 1, {"a": 1}),
    ("get_results", 1, Munch(a=1)),
    ("get_model_file", 0, File.from_data("model")),
])
def test_robot_single_answers_are_themselves(replacements, method, position, single):
    mocked = scripted_method(replacements, "mock_RobotAnalysis", method, position, single)
    assert mocked() is single and mocked() is single


def test_robot_takes_a_stream_model_as_lines(replacements):
    model = replacements("mock_RobotAnalysis", BytesIO(b"a\nb"))[0]
    assert [model(), model()] == [b"a\n", b"b"]
    with pytest.raises(TypeError, match="has no len"):
        model()


def test_an_exception_in_the_list_is_raised_and_the_next_item_follows(replacements):
    results = replacements("mock_RobotAnalysis", None, [KeyError("lost"), {"b": 2}])[1]
    with pytest.raises(KeyError, match="lost"):
        results()
    assert results() == {"b": 2}


def test_a_mapping_other_than_a_dict_answers_its_keys(replacements):
    results = replacements("mock_AxisVMAnalysis", get_results=Mapping({"k1": 1, "k2": 2}))[2]
    assert [results(), results()] == ["k1", "k2"]


class Mapping:
    def __init__(self, data):
        self.data = data

    def __iter__(self):
        return iter(self.data)

    def __len__(self):
        return len(self.data)


def test_a_number_fails_every_call_with_the_error_of_next(replacements):
    results = replacements("mock_RobotAnalysis", None, 5)[1]
    with pytest.raises(TypeError):
        results()


# ---- signatures --------------------------------------------------------------------------------------

FILE = "'Union[Sequence[Union[BytesIO, File]], BytesIO, File]'"


@pytest.mark.parametrize("factory, signature", [
    ("mock_GRLWeapAnalysis", f"(get_output_file: {FILE} = None) -> 'Callable'"),
    ("mock_IdeaRcsAnalysis", f"(get_output_file: {FILE} = None, get_idea_rcs_file: {FILE} = None) -> 'Callable'"),
    ("mock_AxisVMAnalysis", f"(get_model_file: {FILE} = None, get_result_file: {FILE} = None, "
                            "get_results: 'Union[Sequence[dict], dict]' = None) -> 'Callable'"),
    ("mock_RobotAnalysis", "(get_model_file: 'Union[Sequence[File], File]' = None, "
                           "get_results: 'Union[Sequence[dict], dict]' = None) -> 'Callable'"),
])
def test_factory_signatures(factory, signature):
    assert str(inspect.signature(getattr(testing, factory))) == signature
    with pytest.raises(TypeError):
        getattr(testing, factory)(*[None] * 4)


@pytest.mark.parametrize("factory, names, signatures", [
    ("mock_AxisVMAnalysis", ["mocked_get_model_file", "mocked_get_result_file", "mocked_get_results"],
     ["(*, as_file: 'bool' = False) -> 'Union[BytesIO, File]'"] * 2 + ["() -> 'dict'"]),
    ("mock_RobotAnalysis", ["mocked_get_model_file", "mocked_get_results"], ["() -> 'File'", "() -> 'dict'"]),
])
def test_replacement_signatures(replacements, factory, names, signatures):
    mocked = replacements(factory)
    assert [m.__qualname__ for m in mocked] == [f"{factory}.<locals>.{name}" for name in names]
    assert [str(inspect.signature(m)) for m in mocked] == signatures
    for replacement in mocked:
        with pytest.raises(TypeError):
            replacement(True)


def test_docstring_of_the_robot_mock():
    doc = testing.mock_RobotAnalysis.__doc__
    assert doc.startswith("::version(v13.5.0)") and "ostrel.external.robot.RobotAnalysis" in doc
    assert ":param get_results: Return value of RobotAnalysis.get_results." in doc
