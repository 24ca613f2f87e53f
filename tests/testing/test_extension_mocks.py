"""The result-file mocks keyed by extension: mock_MarduneAnalysis,
mock_DSheetPilingAnalysis, mock_DStabilityAnalysis, mock_DGeoStabilityAnalysis
and mock_DFoundationsAnalysis."""
import inspect
import re
import unittest
from io import BytesIO, StringIO

import pytest

import ostrel.testing as testing
from ostrel.core import File
from ostrel.external.mardune import MarduneAnalysis

# factory, class word, extensions of its table, default extension
STREAM_MEMBERS = [
    ("mock_MarduneAnalysis", "MarduneAnalysis", [".sld", ".slo", ".error.log", ".err"], ".sld"),
    ("mock_DSheetPilingAnalysis", "DSheetPilingAnalysis", [".shd", ".shl", ".shs", ".sho", ".error.log", ".err"],
     ".shd"),
    ("mock_DGeoStabilityAnalysis", "DGeoStabilityAnalysis", [".sto", ".error.log", ".err"], ".sto"),
    ("mock_DFoundationsAnalysis", "DFoundationsAnalysis", [".fod", ".fos", ".error.log", ".err"], ".fod"),
]
stream_members = pytest.mark.parametrize("factory, cls, extensions, default", STREAM_MEMBERS,
                                         ids=[m[0] for m in STREAM_MEMBERS])


def exhausted(cls, method, count):
    return re.escape(f"Testing method invokes {cls}().{method}(...) more often than the amount of items passed as "
                     f"'{method}' argument in {cls} ({count} items).")


def wrong_type(method, answer, expected, as_file):
    return re.escape(f"Mocked '{method}' returns object of type {type(answer)}, whereas code expects type "
                     f"'{expected}' ({method}(as_file={as_file}))")


def settlement_report(input_text):
    """App code: runs the settlement analysis and reads its results."""
    analysis = MarduneAnalysis(File.from_data(input_text))
    return analysis.get_sld_file().read(), analysis.get_output_file(".slo", as_file=True).getvalue()


# ---- tests as an app writes them ---------------------------------------------------------


class SettlementCase(unittest.TestCase):
    @testing.mock_MarduneAnalysis(get_output_file={".slo": File.from_data("slo text")},
                                  get_sld_file=StringIO("sld text"))
    def test_report_reads_the_scripted_files(self):
        self.assertEqual(settlement_report("input"), ("sld text", "slo text"))

    @testing.mock_MarduneAnalysis()
    def test_report_of_unscripted_files_is_empty(self):
        self.assertEqual(settlement_report("input"), ("", ""))


@testing.mock_DSheetPilingAnalysis({".shd": [File.from_data("first"), File.from_data("second")]})
def test_module_level_test_takes_the_files_in_order(outside):
    analysis = outside["DSheetPilingAnalysis"]()
    assert [analysis.get_output_file(as_file=True).getvalue() for _ in range(2)] == ["first", "second"]
    with pytest.raises(ValueError, match=exhausted("DSheetPilingAnalysis", "get_output_file", 2)):
        analysis.get_output_file(as_file=True)


def test_a_sequence_is_shared_by_every_run_and_test_of_one_decorator():
    decorator = testing.mock_MarduneAnalysis({".sld": [File.from_data("a"), File.from_data("b")]})
    read = lambda: MarduneAnalysis(File.from_data("")).get_output_file(as_file=True).getvalue()  # noqa: E731
    first, second = decorator(read), decorator(read)
    assert (first(), second()) == ("a", "b")
    with pytest.raises(ValueError, match=exhausted("MarduneAnalysis", "get_output_file", 2)):
        first()


# ---- default answers ----------------------------------------------------------------------


@stream_members
def test_every_extension_of_the_table_answers_new_empty_files_or_streams(replacements, factory, cls, extensions,
                                                                         default):
    mocked = replacements(factory)[0]
    for extension in extensions:
        streams = [mocked(extension), mocked(extension, as_file=False)]
        assert all(type(s) is BytesIO and s.getvalue() == b"" for s in streams) and streams[0] is not streams[1]
        files = [mocked(extension, as_file=True), mocked(extension, as_file=True)]
        assert all(isinstance(f, File) and f.getvalue() == "" for f in files) and files[0] is not files[1]
    assert inspect.signature(mocked).parameters["extension"].default == default


@stream_members
def test_an_extension_outside_the_table_is_a_key_error(replacements, factory, cls, extensions, default):
    mocked = replacements(factory)[0]
    unknown = ".txt" if factory == "mock_MarduneAnalysis" else ".sld"
    with pytest.raises(KeyError, match=re.escape(repr(unknown))):
        mocked(unknown)
    assert replacements(factory, {unknown: File.from_data("x")})[0](unknown, as_file=True).getvalue() == "x"


def test_the_sld_file_defaults_to_new_empty_text(replacements):
    # The real method gives text: a StringIO, not the output files' BytesIO.
    sld = replacements("mock_MarduneAnalysis")[1]
    first, second = sld(), sld(as_file=False)
    assert type(first) is StringIO and first.getvalue() == "" and first is not second
    assert isinstance(sld(as_file=True), File) and sld(as_file=True).getvalue() == ""


@pytest.mark.parametrize("scripted", [{}, None])
def test_nothing_scripted_leaves_every_answer_default(replacements, scripted):
    output, sld = replacements("mock_MarduneAnalysis", scripted)
    assert type(output()) is BytesIO and type(sld()) is StringIO


@pytest.mark.parametrize("extension", [".slo", ".txt"])
def test_none_for_an_extension_is_its_default_answer(replacements, extension):
    output = replacements("mock_MarduneAnalysis", {extension: None})[0]
    assert type(output(extension)) is BytesIO and output(extension, as_file=True).getvalue() == ""


@pytest.mark.parametrize("flag, expected", [(1, File), (True, File), (0, BytesIO), (None, BytesIO), ("", BytesIO)])
def test_as_file_counts_by_truthiness(replacements, flag, expected):
    output, sld = replacements("mock_MarduneAnalysis")
    assert isinstance(output(as_file=flag), expected)
    assert isinstance(sld(as_file=flag), File if expected is File else StringIO)


# ---- scripted answers ---------------------------------------------------------------------


def test_a_single_file_is_the_same_object_at_every_call(replacements):
    report = File.from_data("report")
    output = replacements("mock_MarduneAnalysis", {".sld": report})[0]
    assert output(as_file=True) is report and output(".sld", as_file=True) is report


def test_a_single_stream_keeps_its_read_position(replacements):
    stream = BytesIO(b"abc")
    output = replacements("mock_DFoundationsAnalysis", {".fos": stream})[0]
    assert output(".fos").read(1) == b"a"
    assert output(".fos").read() == b"bc"


def test_a_sequence_runs_out_per_extension(replacements):
    files = [File.from_data("1"), File.from_data("2")]
    output = replacements("mock_MarduneAnalysis", {".sld": files})[0]
    assert [output(as_file=True) for _ in range(2)] == files
    for _ in range(2):
        with pytest.raises(ValueError, match=exhausted("MarduneAnalysis", "get_output_file", 2)) as raised:
            output(as_file=True)
        assert raised.value.__suppress_context__ and raised.value.__cause__ is None
    assert type(output(".slo")) is BytesIO


def test_an_empty_sld_sequence_runs_out_at_once(replacements):
    sld = replacements("mock_MarduneAnalysis", None, [])[1]
    with pytest.raises(ValueError, match=exhausted("MarduneAnalysis", "get_sld_file", 0)):
        sld()


def test_a_text_and_a_stream_are_taken_as_sequences(replacements):
    output, sld = replacements("mock_MarduneAnalysis", {".err": "ab"}, BytesIO(b"one\ntwo\n"))
    assert [output(".err"), output(".err")] == ["a", "b"]
    assert [sld(), sld()] == [b"one\n", b"two\n"]


def test_a_callable_is_called_with_the_flag_and_an_exception_is_raised(replacements):
    output = replacements("mock_MarduneAnalysis", {".slo": lambda as_file: File.from_data(str(as_file)),
                                                   ".err": [OSError("disk"), BytesIO(b"after")]})[0]
    assert output(".slo", as_file=True).getvalue() == "True"
    with pytest.raises(OSError, match="disk"):
        output(".err")
    assert output(".err").getvalue() == b"after"


def test_a_source_without_a_length_ends_with_the_error_of_len(replacements):
    output = replacements("mock_MarduneAnalysis", {".sld": (BytesIO() for _ in range(1))})[0]
    output()
    with pytest.raises(TypeError, match="has no len"):
        output()


def test_a_truthy_mapping_without_items_fails_the_factory():
    with pytest.raises(AttributeError, match="items"):
        testing.mock_MarduneAnalysis([File.from_data("x")])


# ---- type checks --------------------------------------------------------------------------


@pytest.mark.parametrize("method, source, flag, expected", [
    ("get_output_file", File.from_data("x"), False, "BytesIO"),
    ("get_output_file", BytesIO(b"x"), True, "File"),
    ("get_output_file", ["text"], True, "File"),
    ("get_sld_file", StringIO("x"), True, "File"),
    ("get_sld_file", File.from_data("x"), False, "StringIO"),
])
def test_an_answer_of_the_wrong_type_is_refused_and_consumed(replacements, method, source, flag, expected):
    scripted = {"get_output_file": {".sld": source}} if method == "get_output_file" else {"get_sld_file": source}
    mocked = dict(zip(["get_output_file", "get_sld_file"], replacements("mock_MarduneAnalysis", **scripted)))[method]
    answer = source[0] if isinstance(source, list) else source
    with pytest.raises(TypeError, match="^" + wrong_type(method, answer, expected, flag) + "$") as raised:
        mocked(as_file=flag)
    assert raised.value.__cause__ is None and raised.value.__context__ is None
    if isinstance(source, list):
        with pytest.raises(ValueError, match=exhausted("MarduneAnalysis", method, 1)):
            mocked(as_file=flag)


def test_any_answer_but_a_file_passes_without_as_file(replacements):
    output, sld = replacements("mock_MarduneAnalysis", {".sld": ["text"]}, [BytesIO(b"bytes")])
    assert output() == "text" and sld().getvalue() == b"bytes"


# ---- DStability -----------------------------------------------------------------------------


def test_dstability_answers_one_file_whatever_the_flag(replacements):
    output = replacements("mock_DStabilityAnalysis")[0]
    answer = output()
    assert isinstance(answer, File) and answer.getvalue() == ""
    assert output(".stix", as_file=False) is answer and output(as_file=True) is answer
    with pytest.raises(KeyError):
        output(".sto")


def test_dstability_takes_a_stream_as_a_sequence_and_checks_no_type(replacements):
    output = replacements("mock_DStabilityAnalysis", {".stix": BytesIO(b"l1\nl2")})[0]
    assert [output(), output(as_file=True)] == [b"l1\n", b"l2"]
    with pytest.raises(TypeError, match="has no len"):
        output()


def test_dstability_runs_out_with_its_class_word(replacements):
    output = replacements("mock_DStabilityAnalysis", {".stix": [BytesIO(), None]})[0]
    assert type(output()) is BytesIO and output() is None
    with pytest.raises(ValueError, match=exhausted("DStabilityAnalysis", "get_output_file", 2)):
        output()


# ---- signatures and metadata ----------------------------------------------------------------


def test_replacement_arguments_are_bound_as_the_real_methods_bind_them(replacements):
    output, sld = replacements("mock_MarduneAnalysis")
    assert type(output(".sld", unknown=1)) is BytesIO
    for bad in [lambda: output(".sld", True), lambda: output(".sld", extension=".slo"), lambda: sld(True),
                lambda: sld(extension=".sld")]:
        with pytest.raises(TypeError):
            bad()


@pytest.mark.parametrize("factory, signature", [
    ("mock_MarduneAnalysis",
     "(get_output_file: 'Dict[str, Union[Sequence[Union[BytesIO, File]], BytesIO, File]]' = None, "
     "get_sld_file: 'Union[Sequence[Union[StringIO, File]], StringIO, File]' = None) -> 'Callable'"),
    ("mock_DSheetPilingAnalysis",
     "(get_output_file: 'Dict[str, Union[Sequence[Union[BytesIO, File]], BytesIO, File]]' = None) -> 'Callable'"),
    ("mock_DStabilityAnalysis", "(get_output_file: 'Dict[str, Union[Sequence[File], File]]' = None) -> 'Callable'"),
])
def test_factory_signatures(factory, signature):
    assert str(inspect.signature(getattr(testing, factory))) == signature


def test_replacement_signatures_and_names(replacements):
    output, sld = replacements("mock_MarduneAnalysis")
    assert str(inspect.signature(output)) == ("(extension: 'str' = '.sld', *, as_file: 'bool' = False, "
                                              "**kwargs: 'Any') -> 'Union[BytesIO, File]'")
    assert str(inspect.signature(sld)) == "(*, as_file: 'bool' = False) -> 'Union[StringIO, File]'"
    assert (output.__qualname__, sld.__qualname__) == ("mock_MarduneAnalysis.<locals>.mocked_get_output_file",
                                                       "mock_MarduneAnalysis.<locals>.mocked_get_sld_file")
    stix = replacements("mock_DStabilityAnalysis")[0]
    assert str(inspect.signature(stix)) == "(extension: 'str' = '.stix', **kwargs: 'Any') -> 'File'"


@pytest.mark.parametrize("factory, tag, path", [
    ("mock_MarduneAnalysis", "::version(v13.5.0)", "ostrel.external.mardune.MarduneAnalysis"),
    ("mock_DStabilityAnalysis", "::version(v13.5.0)", "ostrel.external.dstability.DStabilityAnalysis"),
    ("mock_DFoundationsAnalysis", "::version(v13.5.0)", "ostrel.external.dfoundations.DFoundationsAnalysis"),
])
def test_docstrings_name_the_class_and_every_parameter(factory, tag, path):
    doc = getattr(testing, factory).__doc__
    assert doc.startswith(tag) and path in doc and "For all parameters the following holds:" in doc
    cls = path.rsplit(".", 1)[1]
    assert f":param get_output_file: Return value of {cls}.get_output_file." in doc
