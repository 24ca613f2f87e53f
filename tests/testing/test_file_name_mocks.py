"""The generic-type and script-type analysis mocks: answers per file name,
kept by the two builders behind nine one-line factories."""
import inspect
import re
import unittest
from io import BytesIO

import pytest

import ostrel.testing as testing
from ostrel.core import File

GENERIC = ["mock_GenericAnalysis", "mock_MatlabAnalysis", "mock_DynamoAnalysis"]
SCRIPT = ["mock_PythonAnalysis", "mock_ETABSAnalysis", "mock_PlaxisAnalysis", "mock_RevitAnalysis",
          "mock_SAP2000Analysis", "mock_TeklaAnalysis"]
generic = pytest.mark.parametrize("factory", GENERIC)
script = pytest.mark.parametrize("factory", SCRIPT)
every = pytest.mark.parametrize("factory", GENERIC + SCRIPT)


def exhausted(count):
    # Every one of the nine names the generic class.
    return "^" + re.escape("Testing method invokes GenericAnalysis().get_output_file(...) more often than the amount "
                           f"of items passed as 'get_output_file' argument in GenericAnalysis ({count} items).") + "$"


def wrong_type(answer, expected, as_file):
    return "^" + re.escape(f"Mocked 'get_output_file' returns object of type {type(answer)}, whereas code expects "
                           f"type '{expected}' (get_output_file(as_file={as_file}))") + "$"


def output_of(replacements, factory, scripted=None):
    return replacements(factory, scripted)[0]


# ---- tests as an app writes them ---------------------------------------------------------------


@pytest.mark.usefixtures("outside")
class ScriptCase(unittest.TestCase):
    @testing.mock_PythonAnalysis({"result.json": File.from_data('{"ok": true}')})
    def test_script_results(self):
        from ostrel.external.python import PythonAnalysis

        analysis = PythonAnalysis()
        self.assertEqual(analysis.get_output_file("result.json", as_file=False).getvalue(), '{"ok": true}')
        self.assertEqual(analysis.get_output_file("log.txt").getvalue(), "")

    @testing.mock_MatlabAnalysis({"out.mat": [BytesIO(b"run 1")]})
    def test_matlab_results(self):
        from ostrel.external.matlab import MatlabAnalysis

        self.assertEqual(MatlabAnalysis().get_output_file("out.mat").getvalue(), b"run 1")
        with self.assertRaisesRegex(ValueError, exhausted(1)):
            MatlabAnalysis().get_output_file("out.mat")


@every
def test_each_factory_forwards_to_its_builder_with_its_own_patcher(monkeypatch, factory):
    builder = "_mock_GenericTypeAnalysis" if factory in GENERIC else "_mock_PythonTypeAnalysis"
    seen = []
    monkeypatch.setattr(testing, builder, lambda *args, **kwargs: seen.append((args, kwargs)) or "decorator")
    scripted = {"a": File.from_data("a")}
    assert getattr(testing, factory)(scripted) == "decorator"
    assert seen == [((getattr(testing, "_" + factory),), {"get_output_file": scripted})]


@every
def test_the_patcher_is_the_one_named_when_the_factory_was_called(monkeypatch, factory):
    handed = []
    monkeypatch.setattr(testing, "_" + factory, lambda func, args, kwargs, mocked: handed.append("at the call"))
    decorator = getattr(testing, factory)()
    monkeypatch.setattr(testing, "_" + factory, lambda *args: handed.append("later"))
    decorator(lambda: None)()
    assert handed == ["at the call"]


@every
def test_the_decorated_test_keeps_its_metadata_and_gets_its_arguments(patcher, factory):
    calls = patcher("_" + factory)

    def test_files(case, flag=False):
        """Reads the files."""
        return case, flag

    wrapper = getattr(testing, factory)()(test_files)
    assert (wrapper.__name__, wrapper.__doc__, wrapper.__wrapped__) == ("test_files", "Reads the files.", test_files)
    assert wrapper("case", flag=True) == ("case", True)
    (func, args, kwargs, mocked), = calls
    assert (func, args, kwargs) == (test_files, ("case",), {"flag": True})
    builder = "_mock_GenericTypeAnalysis" if factory in GENERIC else "_mock_PythonTypeAnalysis"
    assert mocked.__qualname__ == f"{builder}.<locals>.mocked_get_output_file"


# ---- generic type ----------------------------------------------------------------------------------


@generic
def test_generic_defaults_per_file_name(replacements, factory):
    output = output_of(replacements, factory)
    assert type(output("a.txt")) is BytesIO and output("a.txt") is not output("a.txt")
    assert isinstance(output("b.txt", as_file=1), File) and output("b.txt", as_file=True).getvalue() == ""


@generic
def test_generic_single_file_and_the_check_of_the_flag(replacements, factory):
    report = File.from_data("r")
    output = output_of(replacements, factory, {"r.txt": report})
    assert output("r.txt", as_file=True) is report
    with pytest.raises(TypeError, match=wrong_type(report, "BytesIO", False)):
        output("r.txt")
    assert type(output("other.txt")) is BytesIO


@generic
def test_generic_sequences_run_out_across_runs(replacements, factory):
    streams = [BytesIO(b"1"), BytesIO(b"2")]
    output = output_of(replacements, factory, {"s.txt": streams})
    assert [output("s.txt"), output("s.txt")] == streams
    with pytest.raises(ValueError, match=exhausted(2)) as raised:
        output("s.txt")
    assert raised.value.__suppress_context__


@pytest.mark.parametrize("source, flag, check", [
    (None, True, lambda answer: isinstance(answer, File)),
    (None, False, lambda answer: type(answer) is BytesIO),
    ("xy", False, lambda answer: answer == "x"),
    (lambda as_file: ("called", as_file), 0, lambda answer: answer == ("called", 0)),
])
def test_generic_answer_sources(replacements, source, flag, check):
    # None is the file name's default answer.
    output = output_of(replacements, "mock_GenericAnalysis", {"f": source})
    assert check(output("f", as_file=flag))


def test_generic_refuses_a_stream_for_a_file(replacements):
    stream = BytesIO()
    output = output_of(replacements, "mock_GenericAnalysis", {"f": [stream, OSError("gone")]})
    with pytest.raises(TypeError, match=wrong_type(stream, "File", True)):
        output("f", as_file=True)
    with pytest.raises(OSError, match="gone"):
        output("f")


def test_generic_arguments(replacements):
    output = output_of(replacements, "mock_GenericAnalysis")
    assert type(output(filename="f", other=1)) is BytesIO
    with pytest.raises(TypeError):
        output("f", True)
    assert str(inspect.signature(output)) == ("(filename: 'str', *, as_file: 'bool' = False, **kwargs: 'Any') "
                                              "-> 'Union[BytesIO, File]'")


# ---- script type ------------------------------------------------------------------------------------


@script
def test_script_defaults_are_new_empty_files_whatever_the_flag(replacements, factory):
    output = output_of(replacements, factory)
    first, second = output("a.txt"), output("a.txt", as_file=False)
    assert isinstance(first, File) and first.getvalue() == "" and first is not second


@script
def test_script_single_file_and_sequences(replacements, factory):
    report = File.from_data("r")
    files = [File.from_data("1"), File.from_data("2")]
    output = output_of(replacements, factory, {"r.txt": report, "s.txt": files})
    assert output("r.txt") is report and output("r.txt", as_file=False) is report
    assert [output("s.txt"), output("s.txt")] == files
    for _ in range(2):
        with pytest.raises(ValueError, match=exhausted(2)):
            output("s.txt")
    assert isinstance(output("new.txt"), File)


@pytest.mark.parametrize("source, answers", [
    (None, None),
    ("ab", ["a", "b"]),
    (lambda: "called", ["called", "called"]),
    ([BytesIO(b"any"), 5], None),
])
def test_script_answer_sources_and_no_type_check(replacements, source, answers):
    output = output_of(replacements, "mock_TeklaAnalysis", {"f": source})
    got = [output("f"), output("f")]
    if source is None:
        assert all(isinstance(f, File) and f.getvalue() == "" for f in got)
    elif answers is None:
        assert got == source
    else:
        assert got == answers


def test_script_stream_is_a_sequence_of_lines_without_a_length(replacements):
    output = output_of(replacements, "mock_PlaxisAnalysis", {"f": BytesIO(b"l1\nl2")})
    assert [output("f"), output("f")] == [b"l1\n", b"l2"]
    with pytest.raises(TypeError, match="has no len"):
        output("f")


def test_script_arguments(replacements):
    output = output_of(replacements, "mock_RevitAnalysis")
    assert isinstance(output(filename="f", as_file=True), File)
    with pytest.raises(TypeError):
        output("f", "second")
    assert str(inspect.signature(output)) == "(filename: 'str', **kwargs: 'Any') -> 'Union[BytesIO, File]'"


# ---- shared by both builders ------------------------------------------------------------------------


@every
def test_a_truthy_argument_without_items_fails_the_factory(factory):
    with pytest.raises(AttributeError):
        getattr(testing, factory)([File.from_data("x")])


@every
def test_an_unhashable_file_name_is_refused_at_the_lookup(replacements, factory):
    with pytest.raises(TypeError, match="unhashable"):
        output_of(replacements, factory)(["f"])


@pytest.mark.parametrize("factory, tag, path", [
    ("mock_GenericAnalysis", "::version(v13.5.0)", "ostrel.external.generic.GenericAnalysis"),
    ("mock_MatlabAnalysis", "::version(14.17.0)", "ostrel.external.matlab.MatlabAnalysis"),
    ("mock_DynamoAnalysis", "::version(14.17.0)", "ostrel.external.dynamo.DynamoAnalysis"),
    ("mock_PythonAnalysis", "::version(14.17.0)", "ostrel.external.python.PythonAnalysis"),
    ("mock_SAP2000Analysis", "::version(14.17.0)", "ostrel.external.sap2000.SAP2000Analysis"),
])
def test_docstrings(factory, tag, path):
    doc = getattr(testing, factory).__doc__
    assert doc.startswith(tag) and path in doc and "For all parameters the following holds" in doc
    assert f":param get_output_file: Return value of {path.rsplit('.', 1)[1]}.get_output_file." in doc


@pytest.mark.parametrize("builder, annotation", [
    ("_mock_GenericTypeAnalysis", "Dict[str, Union[Sequence[Union[BytesIO, File]], BytesIO, File]]"),
    ("_mock_PythonTypeAnalysis", "Dict[str, Union[Sequence[File], File]]"),
])
def test_builder_signatures(builder, annotation):
    function = getattr(testing, builder)
    assert str(inspect.signature(function)) == (f"(mock_func: 'Callable', get_output_file: '{annotation}' = None) "
                                                "-> 'Callable'")
    assert function.__doc__ is None


@pytest.mark.parametrize("factory, builder", [("mock_GenericAnalysis", "_mock_GenericTypeAnalysis"),
                                              ("mock_TeklaAnalysis", "_mock_PythonTypeAnalysis")])
def test_the_default_holders_are_made_by_the_builders_lambdas(replacements, factory, builder):
    output = output_of(replacements, factory)
    output("made.txt")
    cells = dict(zip(output.__code__.co_freevars, (cell.cell_contents for cell in output.__closure__)))
    table = cells["mock_output"]
    assert list(table) == ["made.txt"]
    assert table.default_factory.__qualname__ == f"{builder}.<locals>.<lambda>"
    assert table["made.txt"].side_effect.__qualname__ == f"{builder}.<locals>.<lambda>.<locals>.<lambda>"
