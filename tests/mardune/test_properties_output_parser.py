"""Generated result files: the parser's C++ reading gives what its patterns
give through `re`, str.splitlines(), str.split(), float() and int(): the
same results, or the same error with the same text. Files are built from
random parts (present or missing, in any order, broken in the ways a file
can be), with any line ends, blanks and number texts; then mutated, and
also made of random pieces of the format's own text."""
import io

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402

from ostrel.external.mardune import OutputFileParser  # noqa: E402

from .conftest import ByPatterns  # noqa: E402


# A whole file costs several vertical blocks: its tests take a quarter of the
# examples of the profile in use.
WHOLE_FILES = settings(max_examples=max(10, settings.default.max_examples // 4))


def outcome(function, *args):
    """What a call gives: the text of its value (so that NaN compares and
    key order counts), or the error's type and text."""
    try:
        value = function(*args)
    except Exception as error:
        return ("raised", type(error), str(error))
    return ("value", repr(value))


def read(parser_class, text):
    """Everything an app reads from a parser made on `text`."""
    try:
        parser = parser_class(io.StringIO(text))
    except Exception as error:
        return ("raised", type(error), str(error))
    return (parser.raw_results, outcome(lambda: parser.vertical_results),
            outcome(lambda: parser.residual_times))


def assert_alike(text):
    assert read(OutputFileParser, text) == read(ByPatterns, text)


# ---- pieces of text ------------------------------------------------------------------------------

# Mostly what the program writes; the rest are the other line ends of the
# pattern and of str.splitlines().
line_ends = st.one_of(
    st.sampled_from(["\r\n", "\n", "\r"]),
    st.lists(st.sampled_from(["\r\n", "\r\n", "\n", "\r", "\x0b", "\x0c", "\x1c", "\x85", "\u2028"]),
             min_size=1, max_size=4),
)
blanks = st.sampled_from(["", " ", "  ", "\t", " \t", "\xa0", "\u2003", "\x1f", "\u3000", "   "])
separators = st.sampled_from([" ", "  ", "\t", " \t ", "   ", "\xa0", "\u2003", "\x1f", "\x0b"])
number_texts = st.one_of(
    st.sampled_from(["0", "1.5", "-2.0E-03", "+7", ".5", "5.", "1e999", "-1e-400", "inf", "-Infinity", "nan",
                     "1_000.5", "١٢.٥", "𝟙.𝟝", "1,5", "x", "1__0", "_1", "0x10", "--1", "1e", "nan(1)", "1.5.2",
                     "١٢٫٥", "1.5\x00", "€"]),
    st.builds(format, st.floats(), st.sampled_from(["", ".3f", "12.4E", "g", ".17g"])),
    st.text(alphabet="0123456789.eE+-_xn\xa0٣", max_size=6),
    st.from_regex(r"[+-]?[0-9]{0,25}(\.[0-9]{0,25})?([eE][+-]?[0-9]{1,3})?", fullmatch=True),
)
count_texts = st.one_of(st.integers(0, 300).map(str), st.sampled_from(["٣", "𝟙𝟚", "0012", "1x", "", "-1"]))
names = st.lists(st.sampled_from(["Depth", "Settlement", " spaced name ", "Dépth", "σ'", "", "[x]", "Depth",
                                  "Excess pore pressure", "\u2003"]), max_size=4)


@st.composite
def rows(draw, max_rows=4):
    made = []
    for _ in range(draw(st.integers(0, max_rows))):
        fields = draw(st.lists(number_texts, max_size=4))
        lead, tail = draw(blanks), draw(blanks)
        made.append(lead + "".join(field + draw(separators) for field in fields[:-1]) + "".join(fields[-1:]) + tail)
    return made


@st.composite
def coordinates(draw):
    lines = []
    for _ in range(draw(st.integers(0, 3))):
        lines.append(draw(blanks) + draw(number_texts) + draw(st.sampled_from(["", " ", "  ", "\t", "\n "]))
                     + "=" + draw(st.sampled_from([" ", "  ", "\t ", " \t", "   ", "\u2003 "]))
                     + draw(st.sampled_from("XZ|xY")) + draw(st.sampled_from([" ", "\t", "", "  "]))
                     + "co-ordinate" + draw(st.sampled_from(["", " in m", " ", "  =  Z co-ordinate"])))
    return lines


def end_line(draw, line):
    """The end line as written, or left out, or run into its last line."""
    return draw(st.sampled_from([[line], [line], [line], [], [" " + line], [line + " tail"]]))


@st.composite
def counted(draw, head):
    values = draw(st.lists(st.one_of(number_texts, blanks.map(lambda b: b + "1.0" + b)), max_size=4))
    count = draw(st.one_of(st.just([]), st.just([f"{len(values):7d}  =  {head} count"])))
    return [f"[{head}]", *count, *values, *end_line(draw, f"[End of {head}]")]


@st.composite
def stresses(draw):
    count_line = draw(st.sampled_from(["     14  =  Depth step count ", "14 = Depth step count", " 3\t=\tDepth step count\t",
                                       "  x  =  Depth step count", "  3  =  Depth step count.", " ١ = Depth step count"]))
    return ["[Stresses]", "[Column Indication]", *draw(names), "[End of Column Indication]", "[Stress Data]",
            count_line, *draw(rows()), "[End of Stress Data]", *end_line(draw, "[End of Stresses]")]


@st.composite
def time_settlement(draw):
    def count_line(word):
        return (draw(blanks) + draw(count_texts) + draw(st.sampled_from([" ", "  ", "\t", ""])) + "="
                + draw(st.sampled_from([" ", "  ", ""])) + word + draw(st.sampled_from([" step count", "\tstep count",
                                                                                       " step  count"]))
                + draw(blanks))
    return ["[Time-Settlement per Load]", count_line("Time"), count_line("Load"), *draw(rows()),
            *end_line(draw, "[End of Time-Settlement per Load]")]


@st.composite
def time_dependent(draw):
    blocks = []
    for _ in range(draw(st.integers(0, 3))):
        fixed = draw(st.booleans()) and draw(st.booleans())
        head = "Vertical Data at Fixed Time" if fixed else "Vertical Data at Time"
        time = draw(st.sampled_from(["0.100000", "1.0", "10.50", "١.٥", "1", "1.", ".5", "1.0 ", "2.25"]))
        blocks += [f"[{head}]", draw(blanks) + time + draw(st.sampled_from([" = Time in days", "  =  Time in days",
                                                                             " = Time  in days", "= Time in days"])),
                   *draw(rows()), *end_line(draw, f"[End of {head}]")]
    end = draw(st.sampled_from(["[End of Time dependent Data]"] * 3 + ["[End of Time-dependent Data]", "x"]))
    return ["[Time-dependent Data]", "[Column Indication]", *draw(names), "[End of Column Indication]", *blocks, end]


noise = st.lists(st.sampled_from(["", "[Verticals Count]", "      2 = Vertical count", "[End of Verticals Count]",
                                  "  0.0  =  Y co-ordinate", "[Unknown]", "text"]), max_size=2)
vertical_parts = st.lists(
    st.one_of(coordinates(), counted("Depths"), counted("Leakages"), counted("Drained Layers"), stresses(),
              time_settlement(), time_dependent(), noise),
    max_size=7,
)


@st.composite
def vertical(draw):
    lines = [line for part in draw(vertical_parts) for line in part]
    return ["[Vertical]", *lines, *end_line(draw, "[End of Vertical]")]


@st.composite
def residual(draw):
    data_rows = draw(rows())
    if draw(st.booleans()):
        data_rows = [draw(st.sampled_from(["1", "2", "٣", "1.0", ""])) + draw(separators) + row for row in data_rows]
    count = draw(st.sampled_from([["      3 = Data count"], [], ["a", "b"]]))
    lines = ["[RESIDUAL SETTLEMENTS]", "[Column Indication]", *draw(names), "[End of Column Indication]",
             "[DATA COUNT]", *count, "[END OF DATA COUNT]", "[RESIDUAL SETTLEMENT DATA]", *data_rows,
             "[END OF RESIDUAL SETTLEMENT DATA]"]
    # Any one line may be missing.
    if draw(st.booleans()) and draw(st.booleans()):
        del lines[draw(st.integers(0, len(lines) - 1))]
    return lines


@st.composite
def result_lines(draw):
    file_name = draw(st.sampled_from(["C:\\Projects\\Embankment\\model.sli", "/home/me/model.sli", "model.sli",
                                      "D:\\ü\\𝟙.sli", ""]))
    header = draw(st.sampled_from([[f"FILENAME   : {file_name}"], [f"FILENAME\t: {file_name}"], [], ["FILENAME:"]]))
    body = draw(st.lists(st.one_of(vertical(), residual(), noise), max_size=5))
    results = ["[Results]", *(line for part in body for line in part), *end_line(draw, "[End of Results]")]
    if not draw(st.integers(0, 9)):
        results = results[1:]
    return ["Dump file", *header, "[Input Data]", "[End of Input Data]", *results]


def join(lines, eol):
    ends = [eol] if isinstance(eol, str) else eol
    return "".join(line + ends[i % len(ends)] for i, line in enumerate(lines))


# ---- the properties --------------------------------------------------------------------------------

@given(vertical(), line_ends)
def test_vertical_blocks_read_alike(lines, eol):
    text = join(lines, eol)
    assert outcome(OutputFileParser._parse_vertical, text) == outcome(ByPatterns._parse_vertical, text)


@WHOLE_FILES
@given(result_lines(), line_ends)
def test_result_files_read_alike(lines, eol):
    assert_alike(join(lines, eol))


# Pieces of the format, for texts that are no file at all.
TOKENS = [
    "[Results]", "[End of Results]", "[Vertical]", "[End of Vertical]", "[Depths]", "[End of Depths]", "[Leakages]",
    "[End of Leakages]", "[Stresses]", "[Column Indication]", "[End of Column Indication]", "[Stress Data]",
    "[End of Stress Data]", "[End of Stresses]", "Depth step count", "[Time-Settlement per Load]",
    "[End of Time-Settlement per Load]", "Time step count", "Load step count", "Time\tstep count",
    "[Time-dependent Data]", "[End of Time dependent Data]", "[Vertical Data at Time]",
    "[End of Vertical Data at Time]", "Time in days", "[RESIDUAL SETTLEMENTS]", "[DATA COUNT]",
    "[END OF DATA COUNT]", "[RESIDUAL SETTLEMENT DATA]", "[END OF RESIDUAL SETTLEMENT DATA]", "FILENAME  : ", "\\",
    " co-ordinate", "X", "Z", "|", "=", " ", "  ", "\t", "\r", "\n", "\r\n", "\x85", "\u2028", "\x0b", "1", "2.5",
    "0.1", "٣", "x", "-", ".", "\xa0", "€", "𝟙",
]


@given(st.lists(st.sampled_from(TOKENS), max_size=60))
def test_pieces_of_the_format_read_alike(tokens):
    text = "".join(tokens)
    for method in ("_parse_results", "_parse_verticals", "_parse_vertical", "_parse_residual_settlements"):
        assert outcome(getattr(OutputFileParser, method), text) == outcome(getattr(ByPatterns, method), text)


@st.composite
def mutated_files(draw):
    """A whole file with a few random edits: a slice cut out or copied
    elsewhere, or a piece of the format put in."""
    text = join(draw(result_lines()), draw(line_ends))
    for _ in range(draw(st.integers(1, 4))):
        at = draw(st.integers(0, len(text)))
        kind = draw(st.sampled_from(["cut", "copy", "insert"]))
        if kind == "insert":
            text = text[:at] + draw(st.sampled_from(TOKENS)) + text[at:]
            continue
        end = draw(st.integers(at, min(len(text), at + 40)))
        if kind == "cut":
            text = text[:at] + text[end:]
        else:
            to = draw(st.integers(0, len(text)))
            text = text[:to] + text[at:end] + text[to:]
    return text


@WHOLE_FILES
@given(mutated_files())
def test_mutated_files_read_alike(text):
    assert_alike(text)


@given(st.text(max_size=200))
def test_any_text_reads_alike(text):
    for method in ("_parse_results", "_parse_vertical", "_parse_residual_settlements"):
        assert outcome(getattr(OutputFileParser, method), text) == outcome(getattr(ByPatterns, method), text)


@given(st.lists(number_texts, min_size=1, max_size=5), blanks, line_ends)
def test_numbers_convert_as_float_does(values, blank, eol):
    lines = ["[Vertical]", "[Depths]", "count", *(blank + value + blank for value in values), "[End of Depths]",
             "[End of Vertical]"]
    text = join(lines, eol)
    got = outcome(OutputFileParser._parse_vertical, text)
    assert got == outcome(ByPatterns._parse_vertical, text)
