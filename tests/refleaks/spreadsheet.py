"""Reference-leak workloads of ostrel.external.spreadsheet: cells, ranges
and their forms, the text of cell values, results, evaluation and template
fills against a scripted platform, with their error paths."""
import contextlib
import io
import logging
import pathlib
import runpy
import tempfile

from ostrel.core import File
from ostrel.errors import SpreadsheetError
from ostrel.external import spreadsheet


_services = runpy.run_path(str(pathlib.Path(__file__).with_name("_services.py")))
expect, scripted, API, ShortAPI = (_services[name] for name in ("expect", "scripted", "API", "ShortAPI"))


def post(path, body, *, timeout, error_mapping):
    if body.get("input", {}).get("fail"):
        raise SpreadsheetError("evaluation failed")
    return {"output": {"z": 1.5}}


@contextlib.contextmanager
def scripted_platform():
    """The scripted platform in place of the platform names, and the module
    logger quiet (the workloads log unsupported values on purpose)."""
    logger = logging.getLogger("ostrel.external.spreadsheet")
    with scripted((logger, "disabled", True), module=spreadsheet, post=post):
        yield


def workload_spreadsheet_cells():
    with scripted_platform():
        named = spreadsheet.NamedInputCell("x", 1.5)
        named.value = [1, 2]
        named.serialize(convert_value_to_str=True)
        named.serialize_for_fill_spreadsheet()
        repr(spreadsheet.SpreadsheetCalculationInput("y", None))
        direct = spreadsheet.DirectInputCell("Sheet1", "B", 3, {"a": 1})
        direct.serialize(True)
        repr(direct)
        for output in (spreadsheet.NamedOutputCell("out"), spreadsheet.DirectOutputCell("S", "A", 1)):
            expect(RuntimeError, getattr, output, "result")
            output.result = 0
            expect(AttributeError, setattr, output, "result", 1)
            repr(output)
            output.serialize()
        spreadsheet.NamedOutputCell("out").equals({"name": "out"})
        spreadsheet.DirectOutputCell("S", "A", 1).equals({"sheet_name": "S", "row": 1, "column": "A"})
        expect(KeyError, spreadsheet.DirectOutputCell("S", "A", 1).equals, {"sheet_name": "S"})
        cell_range = spreadsheet.InputCellRange("S", "A", 1, [[1, 2], [3, 4]])
        cell_range.serialize()
        repr(cell_range)
        expect(ValueError, spreadsheet.InputCellRange, "S", "A", 1, [[1], []])
        expect(ValueError, spreadsheet.InputCellRange, "S", "A", 1, [])
        expect(TypeError, spreadsheet.InputCellRange, "S", "A", 1, [[1], 5])
        spreadsheet.stringify_value(object())


def workload_spreadsheet_result():
    with scripted_platform():
        result = spreadsheet.SpreadsheetResult(values={"a": 1}, file=_services["UrlFile"]())
        result.get_value("a")
        result.file_content
        expect(SpreadsheetError, result.get_value, "missing")
        empty = spreadsheet.SpreadsheetResult()
        expect(ValueError, getattr, empty, "values")
        expect(ValueError, getattr, empty, "file_content")
        expect(SpreadsheetError, empty.get_value, "a")


def workload_spreadsheet_calculation():
    with scripted_platform():
        inputs = [spreadsheet.SpreadsheetCalculationInput("x", 1), spreadsheet.SpreadsheetCalculationInput("y", 2)]
        stream = io.BytesIO(b"workbook")
        stream.seek(0, io.SEEK_END)
        calculation = spreadsheet.SpreadsheetCalculation(stream, inputs)
        calculation.evaluate(True).get_value("z")
        calculation.file
        spreadsheet.SpreadsheetCalculation(File.from_data(b"workbook"), inputs).evaluate()
        spreadsheet.SpreadsheetCalculation(_services["UrlFile"](), []).evaluate()
        failing = spreadsheet.SpreadsheetCalculation(stream, [spreadsheet.SpreadsheetCalculationInput("fail", 1)])
        expect(SpreadsheetError, failing.evaluate)
        expect(SpreadsheetError, getattr, failing, "result")
        expect(SpreadsheetError, spreadsheet.SpreadsheetCalculation(stream, inputs + inputs).evaluate)
        expect(NotImplementedError, spreadsheet.SpreadsheetCalculation("text", inputs).evaluate)
        spreadsheet.API = ShortAPI
        try:
            expect(ValueError, calculation.evaluate)
        finally:
            spreadsheet.API = API


def workload_spreadsheet_template():
    with scripted_platform():
        cells = [spreadsheet.NamedInputCell("x", 1), spreadsheet.DirectInputCell("S", "A", 1, 2),
                 spreadsheet.InputCellRange("S", "B", 2, [[1, 2]])]
        template = spreadsheet.SpreadsheetTemplate(io.BytesIO(b"template"), cells)
        template.render().file_content
        template.result
        spreadsheet.render_spreadsheet(io.BytesIO(b"template"), cells)
        duplicate = [spreadsheet.DirectInputCell("S", "A", 1, 2)] * 2
        expect(SpreadsheetError, spreadsheet._create_fill_spreadsheet_request_body, io.BytesIO(), duplicate)
        expect(SpreadsheetError, spreadsheet._create_fill_spreadsheet_request_body, io.BytesIO(), [cells[0]] * 2)
        expect(ValueError, spreadsheet._create_fill_spreadsheet_request_body, io.BytesIO(), [5])
        expect(SpreadsheetError, getattr, spreadsheet.SpreadsheetTemplate(io.BytesIO(), []), "result")


def workload_spreadsheet_template_from_path():
    with scripted_platform():
        # The file is made once, by the first call; reading it is the workload.
        path = pathlib.Path(tempfile.gettempdir()) / "ostrel-refleak-template.xlsx"
        if not path.exists():
            path.write_bytes(b"template")
        spreadsheet.SpreadsheetTemplate.from_path(path, []).render()
        expect(FileNotFoundError, spreadsheet.SpreadsheetTemplate.from_path, path.with_suffix(".missing"), [])


workload_spreadsheet_template_from_path.repeat = 50
