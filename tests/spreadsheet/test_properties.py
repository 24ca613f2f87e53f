"""Property tests of the spreadsheet module's readers of outside data (the
evaluation service's reply, the temporary URLs, result entries of output
cells, values to put into cells): on any input they give what the plain
Python reading gives, the same object or the same exception."""
import contextlib
import io

from hypothesis import given
from hypothesis import strategies as st

from ostrel.core import File
from ostrel.errors import SpreadsheetError
from ostrel.external import spreadsheet


def outcome(function, *args, **kwargs):
    try:
        return ("ok", function(*args, **kwargs))
    except Exception as error:
        return ("raised", type(error), str(error))


scalars = st.one_of(st.none(), st.booleans(), st.integers(), st.floats(allow_nan=False), st.text(max_size=8))
anything = st.recursive(scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=3), st.tuples(inner, inner),
    st.dictionaries(st.text(max_size=5), inner, max_size=3)), max_leaves=6)


def record(**fields):
    """Mostly a dict with the fields; else with any of them missing, or
    something other than a dict."""
    full = st.fixed_dictionaries(fields)
    holed = st.fixed_dictionaries({}, optional=fields)
    return st.one_of(full, full, holed, st.dictionaries(st.text(max_size=5), anything, max_size=3), anything)


class Platform:
    """Answers the one job of a test with the reply and URL items given."""

    def __init__(self, reply, urls):
        self.reply, self.urls = reply, urls
        self.uploaded = []

    def API(self):
        platform = self

        class API:
            def _upload_temporary_file(self, stream):
                platform.uploaded.append(stream.read())
                return "https://temporary.example/upload"

            def _generate_temporary_file_urls(self):
                return platform.urls

        return API()

    def post(self, path, body, **keywords):
        return self.reply


@contextlib.contextmanager
def scripted(reply, urls):
    """The platform names of the module answering from the script while the
    block runs."""
    platform = Platform(reply, urls)
    saved = spreadsheet.API, spreadsheet._post_on_addon_endpoint
    spreadsheet.API, spreadsheet._post_on_addon_endpoint = platform.API, platform.post
    try:
        yield platform
    finally:
        spreadsheet.API, spreadsheet._post_on_addon_endpoint = saved


def reference_urls(urls):
    upload_url, upload_fields, download_url = urls
    return upload_url, upload_fields, download_url


def reference_evaluation(reply, urls):
    """What evaluate() makes of the reply and URL items, read in Python."""
    reference_urls(urls)
    return reply["output"]


temporary_urls = st.one_of(st.tuples(st.text(max_size=5), anything, st.text(max_size=5)), anything)


@given(reply=record(output=anything), urls=temporary_urls)
def test_evaluation_reads_the_reply_as_python_does(reply, urls):
    calculation = spreadsheet.SpreadsheetCalculation(File.from_data(b"workbook"), [])
    with scripted(reply, urls):
        native = outcome(calculation.evaluate)
    reference = outcome(reference_evaluation, reply, urls)
    if native[0] == "ok" and reference[0] == "ok":
        assert native[1]._values is reference[1]
        assert calculation.result is native[1]
    else:
        assert native == reference
        assert outcome(lambda: calculation.result)[1] is SpreadsheetError


def reference_get_value(values, name):
    if values is None:
        raise SpreadsheetError("Run evaluate spreadsheet first before trying to get results.")
    try:
        return values[name]
    except KeyError as error:
        raise SpreadsheetError("Unknown cell: " + str(name)) from error


@given(values=st.one_of(st.dictionaries(scalars.filter(lambda v: v == v), anything, max_size=4), anything),
       name=anything)
def test_result_values_are_read_as_python_does(values, name):
    result = spreadsheet.SpreadsheetResult(values=values)
    native, reference = outcome(result.get_value, name), outcome(reference_get_value, values, name)
    if native[0] == "ok":
        assert reference[0] == "ok" and native[1] is reference[1]
    else:
        assert native == reference


def reference_direct_equals(cell, entry):
    return bool(cell.sheet_name == entry["sheet_name"] and cell.row == entry["row"] and
                cell.column == entry["column"])


addresses = st.tuples(st.sampled_from(["Sheet1", "sheet1", "S"]), st.sampled_from(["A", "B", "b"]),
                      st.one_of(st.integers(1, 3), st.floats(1, 3)))


@given(address=addresses, entry=record(sheet_name=st.sampled_from(["Sheet1", "S", 1]),
                                       row=st.one_of(st.integers(1, 3), st.just(2.0), st.text(max_size=1)),
                                       column=st.sampled_from(["A", "B", None])))
def test_result_entries_are_matched_as_python_does(address, entry):
    direct = spreadsheet.DirectOutputCell(*address)
    assert outcome(direct.equals, entry) == outcome(reference_direct_equals, direct, entry)
    named = spreadsheet.NamedOutputCell(address[0])
    assert outcome(named.equals, entry) == outcome(lambda: bool(named.name == entry["name"]))


def reference_stringify(value):
    logged = type(value) not in (str, int, bool, float)
    return str(value), logged


@given(value=st.one_of(anything, st.floats(), st.builds(object), st.binary(max_size=3)))
def test_values_turn_into_text_as_python_does(value):
    said = []

    class Logger:
        def warning(self, message):
            said.append(message)

    saved, spreadsheet.logger = spreadsheet.logger, Logger()
    try:
        text = spreadsheet.stringify_value(value)
    finally:
        spreadsheet.logger = saved
    expected, logged = reference_stringify(value)
    assert text == expected
    assert said == ([f"[EXCEL] WARNING: Type {type(value)} probably not supported for excel insertion."]
                    if logged else [])


def reference_range(data):
    if len(data) == 0 or len(data[0]) == 0:
        raise ValueError("data should be non-empty")
    columns = None
    for row in data:
        if columns is None:
            columns = len(row)
        elif len(row) != columns:
            raise ValueError("data should be rectangular")
    return data


@given(data=st.one_of(st.lists(st.lists(scalars, max_size=3), max_size=4), anything))
def test_ranges_check_their_data_as_python_does(data):
    native = outcome(spreadsheet.InputCellRange, "S", "A", 1, data)
    reference = outcome(reference_range, data)
    if native[0] == "ok":
        assert reference[0] == "ok" and native[1].serialize()["data"] is data
    else:
        assert native == reference


@given(content=st.binary(max_size=20), position=st.integers(0, 25), urls=temporary_urls)
def test_template_stream_is_uploaded_whole_from_any_position(content, position, urls):
    stream = io.BytesIO(content)
    stream.seek(position)
    with scripted({}, urls) as platform:
        native = outcome(spreadsheet._create_fill_spreadsheet_request_body, stream, [])
    assert platform.uploaded == [content]
    assert stream.tell() == position
    reference = outcome(reference_urls, urls)
    if native[0] == "ok":
        assert reference[0] == "ok"
        body = native[1]
        assert (body["result_upload_url"], body["result_upload_fields"], body["result_download_url"]) == reference[1]
    else:
        assert native == reference
