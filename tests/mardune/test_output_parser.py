"""OutputFileParser: the result file read into the raw results block, the
results per vertical and the residual settlements; its class shape, its
patterns, its errors, and the pattern route taken for what a subclass
redefines."""
import inspect
import io
import re
import time

import pytest

from ostrel.errors import ParsingError
from ostrel.external import mardune
from ostrel.external.mardune import OutputFileParser

from . import sld_files as sld
from .conftest import PATTERN_NAMES, ByPatterns

B = r"(?:\r\n|\n|\r)"
# The texts that stand as the program's format describes them.
UNCHANGED_TEXTS = {
    "_FILE_NAME_PATTERN": r"FILENAME\s+: (?P<path>.*)" + B,
    "_RESULTS_PATTERN": r"\[Results\]" + B + "(?P<results>.*?)" + B + r"\[End of Results\]",
    "_VERTICAL_PATTERN": r"\[Vertical\]" + B + "(?P<results>.*?)" + B + r"\[End of Vertical\]",
    "_COORDINATE_PATTERN": r"(?P<coordinate>.*?)\s+=\s+ (?P<axes>[X|Z])\sco-ordinate",
    "_TIME_SETTLEMENT_PER_LOAD_PATTERN":
        r"\[Time-Settlement per Load\]" + B + r"\s*(?P<time_step_count>\d+)\s+=\s+Time\sstep\scount\s*" + B
        + r"\s*(?P<load_step_count>\d+)\s+=\s+Load\sstep\scount\s*" + B + "(?P<data>.*?)" + B
        + r"\[End of Time-Settlement per Load\]",
    "_DEPTHS_PATTERN": r"\[Depths\]" + B + "(?P<data>.*?)" + B + r"\[End of Depths\]" + B,
    "_LEAKAGES_PATTERN": r"\[Leakages\]" + B + "(?P<data>.*?)" + B + r"\[End of Leakages\]" + B,
    "_DRAINED_LAYERS_PATTERN": r"\[Drained Layers\]" + B + "(?P<data>.*?)" + B + r"\[End of Drained Layers\]" + B,
    "_TIME_DEPENDENT_DATA_PATTERN":
        r"\[Time-dependent Data\]" + B + r"\[Column Indication\]" + B + "(?P<headers>.*?)" + B
        + r"\[End of Column Indication\]" + B + "(?P<data>.*?)" + B + r"\[End of Time dependent Data\]",
    "_VERTICAL_DATA_AT_TIME":
        r"\[Vertical Data at Time\]" + B + r"\s*(?P<time>\d+\.\d+)\s+=\s+Time\sin\sdays" + B + "(?P<data>.*?)" + B
        + r"\[End of Vertical Data at Time\]",
}
# The shortest results block: its line end taken as CR, then LF, as the pattern
# backtracks.
EMPTY_RESULTS = "[Results]\r\n[End of Results]"
EMPTY_VERTICAL = {"coordinates": {}, "depths": [], "leakages": [], "drained_layers": [], "stresses": {},
                  "time_settlement_per_load": {}, "vertical_data": {}}


ROUTES = pytest.mark.parametrize("parser_class", [OutputFileParser, ByPatterns], ids=["native", "patterns"])


def parse(parser_class, lines, eol="\r\n"):
    return parser_class(io.StringIO(sld.join(lines, eol)))


def one_vertical(parser_class, *parts, eol="\r\n"):
    return parse(parser_class, sld.result_file(sld.vertical(*parts)), eol).vertical_results[1]


# ---- the class ---------------------------------------------------------------------------------

class TestClass:
    def test_members_in_definition_order_with_kinds_and_signatures(self):
        members = [name for name in vars(OutputFileParser)
                   if name not in ("__module__", "__qualname__", "__doc__", "__dict__", "__weakref__",
                                   "__firstlineno__", "__static_attributes__")]
        methods = [
            ("__init__", "function", "(self, sld_file: 'StringIO')"),
            ("raw_results", property, "(self) -> 'str'"),
            ("vertical_results", property, "(self) -> 'Dict[int, Dict[str, Any]]'"),
            ("residual_times", property, "(self) -> 'Dict[int, Dict[str, List[float]]]'"),
            ("_parse_results", classmethod, "(cls, sld_file: 'str') -> 'str'"),
            ("_parse_verticals", classmethod, "(cls, results: 'str') -> 'Dict[int, Dict[str, Any]]'"),
            ("_parse_vertical", classmethod, "(cls, vertical: 'str') -> 'Dict[str, Any]'"),
            ("_parse_residual_settlements", classmethod,
             "(cls, results: 'str') -> 'Dict[int, Dict[str, List[float]]]'"),
        ]
        assert members == PATTERN_NAMES + [name for name, _, _ in methods]
        for name, kind, signature in methods:
            raw = vars(OutputFileParser)[name]
            if kind == "function":
                assert inspect.isfunction(raw)
            else:
                assert type(raw) is kind
            function = raw.fget if kind is property else raw.__func__ if kind is classmethod else raw
            assert str(inspect.signature(function)) == signature
            assert function.__qualname__ == f"OutputFileParser.{name}"

    def test_documentation(self):
        doc = OutputFileParser.__doc__
        assert doc.startswith("Helper class to extract results from a Mardune output file (.sld).")
        assert "OutputFileParser(sld_file)" in doc
        assert "vertical_results" in doc and "residual_times" in doc
        assert OutputFileParser.raw_results.__doc__ == (
            "Raw result data. For convenience, specific data can also be extracted using available methods.")
        assert OutputFileParser.vertical_results.__doc__.startswith("Returns results for all verticals.")
        assert OutputFileParser.residual_times.__doc__.startswith("Returns the residual times.")

    def test_exported(self):
        assert "OutputFileParser" in mardune.__all__

    @pytest.mark.parametrize("name", sorted(UNCHANGED_TEXTS))
    def test_pattern_texts(self, name):
        assert getattr(OutputFileParser, name).pattern == UNCHANGED_TEXTS[name]

    @pytest.mark.parametrize("name", PATTERN_NAMES)
    def test_patterns_compiled_once_with_dotall_where_the_dot_crosses_lines(self, name):
        pattern = getattr(OutputFileParser, name)
        assert isinstance(pattern, re.Pattern)
        dotall = name not in ("_FILE_NAME_PATTERN", "_COORDINATE_PATTERN")
        assert pattern.flags == re.UNICODE | (re.DOTALL if dotall else 0)
        assert getattr(OutputFileParser(io.StringIO(EMPTY_RESULTS)), name) is pattern

    @pytest.mark.parametrize("name, args", [
        ("_parse_results", (EMPTY_RESULTS,)),
        ("_parse_verticals", ("",)),
        ("_parse_vertical", ("",)),
        ("_parse_residual_settlements", ("",)),
    ])
    def test_class_methods_on_the_class_and_on_an_instance(self, name, args):
        instance = OutputFileParser(io.StringIO(EMPTY_RESULTS))
        assert getattr(OutputFileParser, name)(*args) == getattr(instance, name)(*args)
        keyword = inspect.signature(getattr(OutputFileParser, name)).parameters
        assert getattr(OutputFileParser, name)(**dict(zip(keyword, args))) == getattr(instance, name)(*args)
        with pytest.raises(TypeError, match="positional argument"):
            getattr(OutputFileParser, name)()
        with pytest.raises(TypeError, match="positional argument"):
            getattr(instance, name)(*args, "more")

    # parser.vertical_results is self._parse_verticals(self._results): the
    # method is looked up before the block is read, as Python does.
    @pytest.mark.parametrize("prop", ["vertical_results", "residual_times"])
    def test_results_properties_look_the_parser_up_before_the_block(self, prop):
        method = {"vertical_results": "_parse_verticals", "residual_times": "_parse_residual_settlements"}[prop]
        seen = []

        class Recording(OutputFileParser):
            def __getattribute__(self, name):
                if name in (method, "_results"):
                    seen.append(name)
                return super().__getattribute__(name)
        parser = Recording.__new__(Recording)
        object.__setattr__(parser, "_results", "")
        seen.clear()
        getattr(parser, prop)
        assert seen == [method, "_results"]

    @pytest.mark.parametrize("name", ["raw_results", "vertical_results", "residual_times"])
    def test_properties_are_read_only(self, name):
        parser = OutputFileParser(io.StringIO(EMPTY_RESULTS))
        with pytest.raises(AttributeError):
            setattr(parser, name, None)

    def test_instance_holds_the_results_block_alone(self):
        parser = OutputFileParser(sld_file=io.StringIO("head\n[Results]\nx\n[End of Results]\ntail"))
        assert vars(parser) == {"_results": "[Results]\nx\n[End of Results]"}


# ---- construction and the results block ----------------------------------------------------------

class StreamOnce:
    def __init__(self, text):
        self.text, self.calls = text, 0

    def getvalue(self):
        self.calls += 1
        return self.text


@ROUTES
class TestResultsBlock:
    def test_raw_results_from_results_line_to_end_line(self, parser_class):
        text = sld.realistic_file(verticals=1, times=2)
        raw = parser_class(io.StringIO(text)).raw_results
        assert raw.startswith("[Results]\r\n") and raw.endswith("\r\n[End of Results]")
        assert text.index(raw) == text.index("[Results]")

    def test_first_results_block_only(self, parser_class):
        inner = sld.vertical(sld.coordinates("1.0"))
        lines = sld.results(inner) + sld.results(sld.vertical(sld.coordinates("2.0")),
                                                 sld.residual(["V", "T"], ["1 2.0"]))
        parser = parse(parser_class, lines)
        assert parser.raw_results == sld.join(sld.results(inner))[:-2]
        assert parser.vertical_results == {1: {**EMPTY_VERTICAL, "coordinates": {"x": 1.0, "z": -5.0}}}
        assert parser.residual_times == {}

    def test_results_block_without_verticals_or_residuals(self, parser_class):
        parser = parse(parser_class, sld.result_file(["[Verticals Count]", "0 = Vertical count"]))
        assert parser.vertical_results == {} and parser.residual_times == {}

    def test_getvalue_read_once_whatever_the_position(self, parser_class):
        stream = io.StringIO(EMPTY_RESULTS)
        stream.read()
        assert parser_class(stream).raw_results == EMPTY_RESULTS
        once = StreamOnce("[Results]\r\r[End of Results]")
        parser_class(once)
        assert once.calls == 1

    @pytest.mark.parametrize("eol", ["\r\n", "\n\n", "\r\r", "\n\r"])
    def test_results_block_without_lines(self, parser_class, eol):
        text = f"[Results]{eol}[End of Results]"
        assert parser_class(io.StringIO(text)).raw_results == text

    @pytest.mark.parametrize("eol", ["\n", "\r"])
    def test_results_end_line_needs_a_line_end_before_it(self, parser_class, eol):
        with pytest.raises(ParsingError):
            parser_class(io.StringIO(f"[Results]{eol}[End of Results]"))

    def test_end_line_must_stand_on_its_own_line(self, parser_class):
        with pytest.raises(ParsingError):
            parser_class(io.StringIO("[Results]\nx [End of Results]"))

    @pytest.mark.parametrize("text, message", [
        ("no results here", "sld-file contains no [Results]"),
        ("FILENAME   : C:\\Projects\\Embankment\\model.sli\nno results", "model.sli contains no [Results]"),
        ("FILENAME   : /home/me/model.sli\n", "/home/me/model.sli contains no [Results]"),
        ("FILENAME : model.sli\n", "model.sli contains no [Results]"),
        ("FILENAME: model.sli\n", "sld-file contains no [Results]"),
        ("FILENAME\t\t: D:\\x\\ü.sli\nFILENAME  : second.sli\n", "ü.sli contains no [Results]"),
        ("FILENAME   : C:\\Projects\\model.sli", "sld-file contains no [Results]"),  # no line end
        ("[Results]\n[End of results]", "sld-file contains no [Results]"),
    ])
    def test_no_results_block(self, parser_class, text, message):
        with pytest.raises(ParsingError) as info:
            parser_class(io.StringIO(text))
        assert info.value.args == (message,)
        with pytest.raises(ParsingError):
            parser_class._parse_results(text)

    @pytest.mark.parametrize("eol", ["\r\n", "\r"])
    def test_file_name_without_its_line_end(self, parser_class, eol):
        text = f"FILENAME   : C:\\Projects\\model.sli{eol}CREATED BY : me{eol}no results{eol}"
        with pytest.raises(ParsingError) as info:
            parser_class(io.StringIO(text))
        assert str(info.value) == "model.sli contains no [Results]"

    @pytest.mark.parametrize("stream, error", [
        (object(), AttributeError),
        (io.BytesIO(EMPTY_RESULTS.encode()), TypeError),
    ])
    def test_not_a_text_stream(self, parser_class, stream, error):
        with pytest.raises(error):
            parser_class(stream)


# ---- one vertical -------------------------------------------------------------------------------------

STRESS_NAMES = ["Depth", "  Final stress  ", "Depth"]


@ROUTES
class TestVertical:
    def test_every_part(self, parser_class):
        result = one_vertical(
            parser_class,
            sld.coordinates("12.500", "-1.25E+00"),
            sld.depths(["   2.000", "1.5", " -1e-3 "]),
            sld.leakages(["0.0"]),
            sld.drained_layers(["1", "0"]),
            sld.stresses(["Depth", "Stress"], ["  2.0  10.5", "1.5 11.0 extra"]),
            sld.time_settlement([" 0.1 -0.01 -0.02", "0.2 -0.03 -0.04"], loads=2),
            sld.time_dependent(["Depth", "Settlement"], [
                sld.at_time("0.100000", ["2.0 -0.1", "1.5 -0.2"]),
                sld.at_time("10.0", ["2.0 -0.3", "1.5 -0.4"], fixed=True),
                sld.at_time("1.000000", ["2.0 -0.5", "1.5 -0.6"]),
            ]),
        )
        assert result == {
            "coordinates": {"x": 12.5, "z": -1.25},
            "depths": [2.0, 1.5, -0.001],
            "leakages": [0.0],
            "drained_layers": [1.0, 0.0],
            "stresses": {"Depth": [2.0, 1.5], "Stress": [10.5, 11.0]},
            "time_settlement_per_load": {"load_step_count": 2, "time_step_count": 2, "time": [0.1, 0.2],
                                         "load_1": [-0.01, -0.03], "load_2": [-0.02, -0.04]},
            "vertical_data": {0.1: {"Depth": [2.0, 1.5], "Settlement": [-0.1, -0.2]},
                              1.0: {"Depth": [2.0, 1.5], "Settlement": [-0.5, -0.6]}},
        }
        assert list(result) == list(EMPTY_VERTICAL)
        assert list(result["time_settlement_per_load"]) == ["load_step_count", "time_step_count", "time", "load_1",
                                                             "load_2"]

    def test_no_parts(self, parser_class):
        assert one_vertical(parser_class, ["nothing to read"]) == EMPTY_VERTICAL

    def test_verticals_numbered_in_order(self, parser_class):
        lines = sld.result_file(*(sld.vertical(sld.coordinates(str(x))) for x in (3.0, 1.0, 2.0)))
        results = parse(parser_class, lines).vertical_results
        assert list(results) == [1, 2, 3]
        assert [results[n]["coordinates"]["x"] for n in results] == [3.0, 1.0, 2.0]

    @pytest.mark.parametrize("lines, expected", [
        (["  12.5  =  X co-ordinate", " 1.0 =  Z co-ordinate", "  3.0  =  X co-ordinate"], {"x": 3.0, "z": 1.0}),
        (["12.5  =  | co-ordinate"], {"|": 12.5}),
        (["12.5 = X co-ordinate", "12.5  = \tX co-ordinate", "12.5 =  x co-ordinate"], {}),
        (["12.5  =\t X\tco-ordinate, in m"], {"x": 12.5}),
        (["text 7.0  =  Z co-ordinate 8.0  =  X co-ordinate"], "ValueError"),
    ])
    def test_coordinates(self, parser_class, lines, expected):
        if expected == "ValueError":
            with pytest.raises(ValueError, match="could not convert string to float: 'text 7.0'"):
                one_vertical(parser_class, lines)
        else:
            assert one_vertical(parser_class, lines)["coordinates"] == expected

    def test_coordinate_lines_anywhere_in_the_block(self, parser_class):
        result = one_vertical(parser_class, sld.depths(["0.0", "1.0"]), ["  4.0  =  Z co-ordinate"])
        assert result["coordinates"] == {"z": 4.0}

    def test_first_data_line_skipped(self, parser_class):
        result = one_vertical(parser_class, ["[Depths]", "1.0", "[End of Depths]"], sld.leakages([]))
        assert result["depths"] == [] and result["leakages"] == []

    def test_first_block_of_a_kind_counts(self, parser_class):
        result = one_vertical(parser_class, sld.depths(["1.0"]), sld.depths(["2.0"]))
        assert result["depths"] == [1.0]

    def test_stress_columns_by_name(self, parser_class):
        result = one_vertical(parser_class, sld.stresses(STRESS_NAMES, ["1 2 3", "4 5 6"]))
        assert result["stresses"] == {"Depth": [3.0, 6.0], "  Final stress  ": [2.0, 5.0]}
        assert list(result["stresses"]) == ["Depth", "  Final stress  "]

    @pytest.mark.parametrize("count_line", [
        "     14  =  Depth step count ",
        "     14  =  Depth step count",
        "14\t=\tDepth step count \t ",
    ])
    def test_stress_count_line_with_or_without_blanks(self, parser_class, count_line):
        result = one_vertical(parser_class, sld.stresses(["Depth"], ["1.0"], count_line))
        assert result["stresses"] == {"Depth": [1.0]}

    def test_time_settlement_columns_as_zip_gives_them(self, parser_class):
        result = one_vertical(parser_class, sld.time_settlement(["1 2 3", "4 5", "6 7 8"], loads=2, times=9))
        assert result["time_settlement_per_load"] == {"load_step_count": 2, "time_step_count": 9,
                                                      "time": [1.0, 4.0, 6.0], "load_1": [2.0, 5.0, 7.0]}

    def test_data_at_time_needs_the_end_line_without_hyphen(self, parser_class):
        blocks = [sld.at_time("1.0", ["1 2"])]
        result = one_vertical(parser_class,
                              sld.time_dependent(["A", "B"], blocks, end="[End of Time-dependent Data]"))
        assert result["vertical_data"] == {}

    def test_same_time_twice_keeps_the_later_block(self, parser_class):
        blocks = [sld.at_time("1.00", ["1 2", "3 4"]), sld.at_time("1.0", ["5 6"])]
        result = one_vertical(parser_class, sld.time_dependent(["A", "B"], blocks))
        assert result["vertical_data"] == {1.0: {"A": [5.0], "B": [6.0]}}

    def test_data_at_time_without_names(self, parser_class):
        blocks = [sld.at_time("1.0", ["not read"]), sld.at_time("2.5", [])]
        result = one_vertical(parser_class, sld.time_dependent([], blocks))
        assert result["vertical_data"] == {1.0: {}, 2.5: {}}

    def test_any_line_ends(self, parser_class):
        parts = (sld.coordinates("1.0", "2.0"), sld.depths(["0.0", "1.0"]), sld.stresses(["D"], ["3.0"]),
                 sld.time_settlement(["1 2"]), sld.time_dependent(["D"], [sld.at_time("1.0", ["4"])]))
        expected = one_vertical(parser_class, *parts)
        for eol in ("\n", ["\r\n", "\n"], ["\n", "\r\n"]):
            assert one_vertical(parser_class, *parts, eol=eol) == expected

    def test_two_reads_give_equal_new_results(self, parser_class):
        parser = parser_class(io.StringIO(sld.realistic_file(verticals=2, times=3)))
        first, second = parser.vertical_results, parser.vertical_results
        assert first == second and first is not second
        assert first[1]["depths"] is not second[1]["depths"]
        first[1]["depths"].clear()
        assert parser.vertical_results == second


# ---- errors of the vertical parts ------------------------------------------------------------------

@ROUTES
class TestVerticalErrors:
    @pytest.mark.parametrize("parts, error, message", [
        ([sld.depths(["1.0", "x"])], ValueError, "could not convert string to float: 'x'"),
        ([sld.stresses(["A", "B"], ["1.0 2.0", "3.0"])], IndexError, "list index out of range"),
        ([sld.stresses(["A", "B"], ["1.0 2.0", "", "3.0 bad"])], IndexError, "list index out of range"),
        ([sld.stresses(["A", "B"], ["1.0 bad", "2.0 3.0"])], ValueError, "could not convert string to float: 'bad'"),
        ([sld.time_settlement([])], IndexError, "list index out of range"),
        ([sld.time_settlement(["1.0 2.0", "", "3.0 4.0"])], IndexError, "list index out of range"),
        ([sld.time_settlement(["1.0 2.0", "   "])], IndexError, "list index out of range"),
        ([sld.time_settlement(["1.0 2,0"])], ValueError, "could not convert string to float: '2,0'"),
        ([["[Time-Settlement per Load]", " ٣ = Time step count", " 1x = Load step count", "1 2",
           "[End of Time-Settlement per Load]"]], None, None),
        ([sld.time_dependent(["A"], [sld.at_time("1.0", ["", "1"])])], IndexError, "list index out of range"),
        ([sld.coordinates("1,5")], ValueError, "could not convert string to float: '           1,5'"),
    ])
    def test_errors(self, parser_class, parts, error, message):
        if error is None:
            # No such block: the count line does not match.
            assert one_vertical(parser_class, *parts)["time_settlement_per_load"] == {}
            return
        with pytest.raises(error) as info:
            one_vertical(parser_class, *parts)
        assert str(info.value) == message

    @pytest.mark.parametrize("parts, bad", [
        ([sld.depths(["bad-depth"]), sld.leakages(["bad-leakage"]), sld.drained_layers(["bad-drained"])], "bad-depth"),
        ([sld.drained_layers(["bad-drained"]), sld.leakages(["bad-leakage"]), sld.depths(["bad-depth"])], "bad-depth"),
        ([sld.depths(["1.0"]), sld.leakages(["bad-leakage"]), sld.drained_layers(["bad-drained"])], "bad-leakage"),
        ([sld.depths(["bad-depth"]), sld.stresses(["A"], ["bad-stress"])], "bad-stress"),
    ])
    def test_first_bad_value_in_step_order_wins(self, parser_class, parts, bad):
        with pytest.raises(ValueError, match=f"could not convert string to float: '{bad}'"):
            one_vertical(parser_class, *parts)

    @pytest.mark.parametrize("text", [
        "2.2250738585072011e-308", "2.2250738585072012e-308", "9007199254740993", "4.9e-324", "2.4703282292062327e-324",
        "2.4703282292062328e-324", "1.00000000000000011102230246251565404236316680908203125", "1.7976931348623157e308",
        "1.7976931348623159e308", "0.000000000000000000000000000000000000000000001e-300", "-0", "+.5e-0", "5.E+3",
        "0" * 400 + "1", "1" + "0" * 400, "1e-99999", "1e99999", "+inf", "-NaN", "infinity", "1_0.5", "١٢.٥", "+-1",
        "-+1", ".", "1e", "e5", "0x1p3", "1.5\x1f", "\u20031.5\u2003",
    ])
    def test_numbers_as_float_reads_them(self, parser_class, text):
        lines = ["[Depths]", "count", text, "[End of Depths]"]
        try:
            expected = ("value", repr(float(text)))
        except ValueError as error:
            expected = ("raised", str(error))
        try:
            got = ("value", repr(one_vertical(parser_class, lines)["depths"][0]))
        except ValueError as error:
            got = ("raised", str(error))
        assert got == expected

    def test_row_errors_before_depth_errors(self, parser_class):
        parts = [sld.depths(["1.0", "bad depth"]), sld.time_settlement(["1.0 bad"])]
        with pytest.raises(ValueError, match="bad'"):
            one_vertical(parser_class, *parts)

    def test_stress_columns_converted_name_by_name(self, parser_class):
        # Column A fails in its second row before column B in its first.
        with pytest.raises(ValueError, match="'a2'"):
            one_vertical(parser_class, sld.stresses(["A", "B"], ["1 b1", "a2 2"]))

    def test_counts_read_by_int(self, parser_class):
        block = ["[Time-Settlement per Load]", " ٣ = Time step count", " 0012 = Load step count", "1 2",
                 "[End of Time-Settlement per Load]"]
        assert one_vertical(parser_class, block)["time_settlement_per_load"] == {
            "load_step_count": 12, "time_step_count": 3, "time": [1.0], "load_1": [2.0]}

    def test_failed_read_leaves_the_parser_as_it_was(self, parser_class):
        parser = parse(parser_class, sld.result_file(sld.vertical(sld.depths(["1", "x"]))))
        for _ in range(2):
            with pytest.raises(ValueError):
                parser.vertical_results
        assert parser.raw_results.startswith("[Results]")


# ---- residual settlements ------------------------------------------------------------------------------

NAMES = ["Vertical", "Time", "Settlement"]


@ROUTES
class TestResidual:
    def test_rows_by_vertical_in_order_of_first_row(self, parser_class):
        parser = parse(parser_class, sld.result_file(sld.residual(NAMES, ["2 10 0.1", "1 10 0.2", "2 20 0.3"])))
        assert parser.residual_times == {2: {"Time": [10.0, 20.0], "Settlement": [0.1, 0.3]},
                                         1: {"Time": [10.0], "Settlement": [0.2]}}
        assert list(parser.residual_times) == [2, 1]

    def test_only_the_vertical_column(self, parser_class):
        parser = parse(parser_class, sld.result_file(sld.residual(["Vertical"], ["1", "2 extra"])))
        assert parser.residual_times == {1: {}, 2: {}}

    def test_name_listed_twice_collects_both_columns(self, parser_class):
        parser = parse(parser_class, sld.result_file(sld.residual(["V", "T", "T"], ["1 1 2", "1 3 4"])))
        assert parser.residual_times == {1: {"T": [1.0, 2.0, 3.0, 4.0]}}

    @pytest.mark.parametrize("row, error", [("1.0 1 2", ValueError), ("1 x 2", ValueError), ("1 1", IndexError),
                                            ("", IndexError)])
    def test_bad_rows(self, parser_class, row, error):
        parser = parse(parser_class, sld.result_file(sld.residual(NAMES, [row, "1 1 1"])))
        with pytest.raises(error):
            parser.residual_times

    @pytest.mark.parametrize("eol", ["\r\n", "\n", "\r"])
    def test_block_without_rows_gives_none_not_a_later_blocks(self, parser_class, eol):
        lines = sld.result_file(sld.residual(NAMES, []), ["[Other]"], sld.residual(NAMES, ["1 2 3"]))
        assert parse(parser_class, lines, eol).residual_times == {}

    @pytest.mark.parametrize("eol", ["\r\n", "\n"])
    def test_realistic_file_with_an_empty_and_a_second_block(self, parser_class, eol):
        text = sld.realistic_file(verticals=2, times=2, residual_rows=False, second_residual=True, eol=eol)
        assert parser_class(io.StringIO(text)).residual_times == {}

    def test_first_block_with_rows_read_alone(self, parser_class):
        lines = sld.result_file(sld.residual(NAMES, ["1 2 3"]), sld.residual(NAMES, ["4 5 6"]))
        assert parse(parser_class, lines).residual_times == {1: {"Time": [2.0], "Settlement": [3.0]}}

    def test_match_stays_within_its_block(self, parser_class):
        # The first block lacks its data-count end line: it is no match, and
        # nothing of the second block is read as the first's.
        broken = [line for line in sld.residual(NAMES, ["1 2 3"]) if line != "[END OF DATA COUNT]"]
        lines = sld.result_file(broken, sld.residual(["Vertical", "Other"], ["4 5"]))
        assert parse(parser_class, lines).residual_times == {4: {"Other": [5.0]}}

    def test_data_count_without_lines(self, parser_class):
        block = sld.residual(NAMES, ["1 2 3"])
        block.remove(block[block.index("[DATA COUNT]") + 1])
        assert parse(parser_class, sld.result_file(block)).residual_times == {1: {"Time": [2.0], "Settlement": [3.0]}}


# ---- subclasses -------------------------------------------------------------------------------------

class TestSubclasses:
    def test_redefined_pattern_is_used(self):
        class KeepsFirstLine(OutputFileParser):
            _DEPTHS_PATTERN = re.compile(r"\[Depths\](?P<data>.*?)(?:\r\n|\n|\r)\[End of Depths\]", re.DOTALL)

        text = sld.join(sld.result_file(sld.vertical(["[Depths]", "x", "1.0", "[End of Depths]"])))
        assert OutputFileParser(io.StringIO(text)).vertical_results[1]["depths"] == [1.0]
        with pytest.raises(ValueError, match="'x'"):
            KeepsFirstLine(io.StringIO(text)).vertical_results

    def test_redefined_parse_method_is_called_for_each_block(self):
        class Counting(OutputFileParser):
            @classmethod
            def _parse_vertical(cls, vertical):
                return (cls.__name__, vertical.count("\n"))

        text = sld.join(sld.result_file(sld.vertical(["a"]), sld.vertical(["b", "c"])))
        assert Counting(io.StringIO(text)).vertical_results == {1: ("Counting", 2), 2: ("Counting", 3)}

    def test_pattern_assigned_later_is_used(self, monkeypatch):
        class Sub(OutputFileParser):
            pass

        text = sld.join(sld.result_file(sld.vertical(sld.coordinates("1.0", "2.0"))))
        parser = Sub(io.StringIO(text))
        assert parser.vertical_results[1]["coordinates"] == {"x": 1.0, "z": 2.0}
        monkeypatch.setattr(OutputFileParser, "_COORDINATE_PATTERN", re.compile(r"(?P<coordinate>\S+)  =  (?P<axes>Z)"))
        assert parser.vertical_results[1]["coordinates"] == {"z": 2.0}
        monkeypatch.undo()
        assert parser.vertical_results[1]["coordinates"] == {"x": 1.0, "z": 2.0}

    def test_patterns_read_from_the_class_it_is_called_on(self):
        class NoResults(OutputFileParser):
            _RESULTS_PATTERN = re.compile("never")

        with pytest.raises(ParsingError):
            NoResults(io.StringIO(EMPTY_RESULTS))
        with pytest.raises(AttributeError):
            OutputFileParser._parse_vertical.__func__(object, "")

    def test_own_metaclass_and_str_subclass_read_alike(self):
        class Meta(type):
            pass

        class WithMeta(OutputFileParser, metaclass=Meta):
            pass

        class Text(str):
            pass

        text = sld.realistic_file(verticals=2, times=3)
        expected = OutputFileParser(io.StringIO(text))
        for parser in (WithMeta(io.StringIO(text)), OutputFileParser(StreamOnce(Text(text)))):
            assert parser.raw_results == expected.raw_results
            assert parser.vertical_results == expected.vertical_results
            assert parser.residual_times == expected.residual_times


def test_realistic_file_read_alike_by_both_routes():
    text = sld.realistic_file(verticals=3, times=6, depth_count=5, loads=2, second_residual=True)
    native, by_patterns = OutputFileParser(io.StringIO(text)), ByPatterns(io.StringIO(text))
    assert native.raw_results == by_patterns.raw_results
    results = native.vertical_results
    assert results == by_patterns.vertical_results
    assert len(results) == 3 and len(results[1]["vertical_data"]) == 6
    assert native.residual_times == by_patterns.residual_times
    assert list(native.residual_times) == [1, 2, 3]


def test_long_lines_read_in_linear_time():
    # The coordinate pattern tried at every place costs the square of a
    # line's length; the module's own patterns are read without that.
    def seconds(parser_class, length, repeat):
        vertical = sld.join(sld.vertical(["1" * length, "5.0  =  X co-ordinate"]))
        best = float("inf")
        for _ in range(repeat):
            start = time.perf_counter()
            parser_class._parse_vertical(vertical)
            best = min(best, time.perf_counter() - start)
        return best

    assert seconds(OutputFileParser, 6000, 5) * 50 < seconds(ByPatterns, 6000, 1)
