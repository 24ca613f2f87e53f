"""Filling a spreadsheet template with named cells, direct cells and ranges
through the platform's fill service."""
import io

import pytest

from ostrel.core import File
from ostrel.errors import SpreadsheetError

TEMPLATE = b"PK\x03\x04 template bytes"
BODY_KEYS = ["download_url", "result_upload_url", "result_upload_fields", "result_download_url", "named_cells",
             "direct_cells", "cell_ranges"]
ERROR_NAMES = ["TypeError", "InvalidInputError", "SpreadsheetTemplaterError"]


@pytest.fixture
def template():
    return io.BytesIO(TEMPLATE)


def fill(spreadsheet, template, cells):
    return spreadsheet._create_fill_spreadsheet_request_body(template, cells)


class TestRequestBody:
    def test_mixed_cells_keep_their_order_per_kind(self, spreadsheet, platform, template):
        first = spreadsheet.DirectInputCell("Sheet1", "B", 3, 1.5)
        named = spreadsheet.NamedInputCell("rate", 0.2)
        data = [[1, 2], [3, 4]]
        cell_range = spreadsheet.InputCellRange("Sheet2", "A", 1, data)
        second = spreadsheet.DirectInputCell("Sheet1", "A", 1, "text")
        body = fill(spreadsheet, template, [first, named, cell_range, second])
        assert list(body) == BODY_KEYS
        assert body == {
            "download_url": "https://temporary.example/upload/1",
            "result_upload_url": "https://temporary.example/result-upload/1",
            "result_upload_fields": {"key": "result-1"},
            "result_download_url": "https://temporary.example/result/1",
            "named_cells": {"rate": {"value": 0.2}},
            "direct_cells": [{"sheet_name": "Sheet1", "row": 3, "column": "B", "value": 1.5},
                             {"sheet_name": "Sheet1", "row": 1, "column": "A", "value": "text"}],
            "cell_ranges": [{"top_left_cell": {"column": "A", "row": 1, "sheet_name": "Sheet2"}, "data": data}],
        }
        assert body["cell_ranges"][0]["data"] is data
        assert platform.log == [("API",), ("upload", 1, 0), ("urls",)]

    def test_no_cells(self, spreadsheet, platform, template):
        body = fill(spreadsheet, template, [])
        assert (body["named_cells"], body["direct_cells"], body["cell_ranges"]) == ({}, [], [])

    def test_values_are_sent_unconverted(self, spreadsheet, platform, template):
        cells = [spreadsheet.NamedInputCell("n", True), spreadsheet.DirectInputCell("S", "A", 1, 7)]
        body = fill(spreadsheet, template, cells)
        assert body["named_cells"]["n"]["value"] is True
        assert body["direct_cells"][0]["value"] == 7

    def test_calculation_input_is_a_named_cell(self, spreadsheet, platform, template):
        body = fill(spreadsheet, template, [spreadsheet.SpreadsheetCalculationInput("x", 1)])
        assert body["named_cells"] == {"x": {"value": 1}}

    def test_direct_cells_with_one_address(self, spreadsheet, platform, template):
        cells = [spreadsheet.DirectInputCell("Sheet1", "B", 3, 1), spreadsheet.DirectInputCell("Sheet1", "B", 3, 2)]
        with pytest.raises(SpreadsheetError) as info:
            fill(spreadsheet, template, cells)
        assert str(info.value) == "There are two equal direct cell addresses for address: ('Sheet1', 3, 'B')"
        assert platform.log == []

    def test_rows_compare_as_numbers(self, spreadsheet, platform, template):
        cells = [spreadsheet.DirectInputCell("S", "B", 3, 1), spreadsheet.DirectInputCell("S", "B", 3.0, 2)]
        with pytest.raises(SpreadsheetError, match=r"address: \('S', 3.0, 'B'\)$"):
            fill(spreadsheet, template, cells)

    @pytest.mark.parametrize("other", [("Sheet1", "b", 3), ("sheet1", "B", 3), ("Sheet1", "B", 4)])
    def test_addresses_that_differ_are_both_sent(self, spreadsheet, platform, template, other):
        cells = [spreadsheet.DirectInputCell("Sheet1", "B", 3, 1), spreadsheet.DirectInputCell(*other, 2)]
        assert len(fill(spreadsheet, template, cells)["direct_cells"]) == 2

    def test_named_cells_with_one_name(self, spreadsheet, platform, template):
        cells = [spreadsheet.NamedInputCell("x", 1), spreadsheet.SpreadsheetCalculationInput("x", 2)]
        with pytest.raises(SpreadsheetError) as info:
            fill(spreadsheet, template, cells)
        assert str(info.value) == "There are two equal named cells for name: x"
        assert platform.log == []

    def test_same_cell_by_name_and_address_and_repeated_ranges_are_all_sent(self, spreadsheet, platform, template):
        cell_range = spreadsheet.InputCellRange("S", "A", 1, [[1]])
        cells = [spreadsheet.NamedInputCell("A1", 1), spreadsheet.DirectInputCell("S", "A", 1, 2), cell_range,
                 cell_range, spreadsheet.InputCellRange("S", "A", 1, [[3, 4]])]
        body = fill(spreadsheet, template, cells)
        assert len(body["direct_cells"]) == 1 and len(body["named_cells"]) == 1 and len(body["cell_ranges"]) == 3

    @pytest.mark.parametrize("make", [
        lambda s: s.NamedOutputCell("x"), lambda s: s.DirectOutputCell("S", "A", 1), lambda s: 5, lambda s: None,
        lambda s: {"name": "x", "value": 1},
    ], ids=["named-output", "direct-output", "number", "None", "dict"])
    def test_other_objects_are_refused(self, spreadsheet, platform, template, make):
        cells = [spreadsheet.NamedInputCell("x", 1), spreadsheet.DirectInputCell("S", "A", 1, 2), make(spreadsheet)]
        with pytest.raises(ValueError) as info:
            fill(spreadsheet, template, cells)
        assert str(info.value) == "Undefined cell type"
        assert platform.log == []

    def test_subclasses_count_and_are_serialised_before_the_test(self, spreadsheet, platform, template):
        forms = []

        class Direct(spreadsheet.DirectInputCell):
            def serialize(self, convert_value_to_str=False):
                forms.append(self.value)
                return super().serialize(convert_value_to_str)

        with pytest.raises(SpreadsheetError):
            fill(spreadsheet, template, [Direct("S", "A", 1, "first"), Direct("S", "A", 1, "second")])
        assert forms == ["first", "second"]

    def test_cell_kinds_are_the_module_classes_of_the_moment(self, spreadsheet, platform, template, monkeypatch):
        class Nothing:
            pass

        monkeypatch.setattr(spreadsheet, "NamedInputCell", Nothing)
        with pytest.raises(ValueError, match="Undefined cell type"):
            fill(spreadsheet, template, [spreadsheet.SpreadsheetCalculationInput("x", 1)])

    def test_template_stream_at_its_end_is_uploaded_whole_and_left_there(self, spreadsheet, platform):
        template = io.BytesIO()
        template.write(TEMPLATE)
        fill(spreadsheet, template, [])
        assert platform.uploads == [TEMPLATE]
        assert platform.uploaded_streams == [template]
        assert template.tell() == len(TEMPLATE)

    def test_open_file_is_uploaded_whole(self, spreadsheet, platform, tmp_path):
        path = tmp_path / "template.xlsx"
        path.write_bytes(TEMPLATE)
        with open(path, "rb") as template:
            template.read(4)
            fill(spreadsheet, template, [])
            assert template.tell() == 4
        assert platform.uploads == [TEMPLATE]

    def test_url_items_other_than_three(self, platform, spreadsheet, template):
        platform.url_items = ("a", "b")
        with pytest.raises(ValueError, match=r"^not enough values to unpack \(expected 3, got 2\)$"):
            fill(spreadsheet, template, [])
        assert [entry[0] for entry in platform.log] == ["API", "upload", "urls"]


class TestServiceCall:
    def test_reply_is_handed_back(self, spreadsheet, platform):
        reply = {"anything": 1}
        platform.replies = [reply]
        body = {"result_download_url": "https://r.example/1"}
        assert spreadsheet._call_fill_spreadsheet_addon(body) is reply
        [(path, posted, keywords)] = platform.posts
        assert (path, posted) == ("fillspreadsheet/v2/jobs/", body)
        assert posted is body
        assert keywords == {"timeout": 60, "error_mapping": dict.fromkeys(ERROR_NAMES, SpreadsheetError)}
        assert list(keywords["error_mapping"]) == ERROR_NAMES

    def test_mapped_service_errors_pass(self, spreadsheet, platform):
        platform.replies = [SpreadsheetError("bad cell")]
        with pytest.raises(SpreadsheetError, match="bad cell"):
            spreadsheet._call_fill_spreadsheet_addon({})


class TestRenderSpreadsheet:
    def test_returns_the_file_at_the_result_url_unread(self, spreadsheet, platform, template):
        cells = [spreadsheet.NamedInputCell("x", 1)]
        made = spreadsheet.render_spreadsheet(template, cells)
        assert platform.log == [("API",), ("upload", 1, 0), ("urls",), ("post", "fillspreadsheet/v2/jobs/"),
                                ("from_url", "https://temporary.example/result/1")]
        assert isinstance(made, File) and made.source_type == File.SourceType.URL
        assert platform.body["named_cells"] == {"x": {"value": 1}}
        assert made.getvalue_binary() == platform.result_content

    def test_reply_is_ignored(self, spreadsheet, platform, template):
        platform.replies = [None]
        assert spreadsheet.render_spreadsheet(template, []).getvalue_binary() == platform.result_content

    def test_steps_are_the_module_functions_of_the_moment(self, spreadsheet, platform, template, monkeypatch):
        steps = []
        monkeypatch.setattr(spreadsheet, "_create_fill_spreadsheet_request_body",
                            lambda *args: steps.append(("body", args)) or {"result_download_url": "u"})
        monkeypatch.setattr(spreadsheet, "_call_fill_spreadsheet_addon", lambda *args: steps.append(("call", args)))
        spreadsheet.render_spreadsheet(template, ["cells"])
        assert steps == [("body", (template, ["cells"])), ("call", ({"result_download_url": "u"},))]
        assert platform.log == [("from_url", "u")]


class TestSpreadsheetTemplate:
    def test_attributes(self, spreadsheet, template):
        cells = []
        made = spreadsheet.SpreadsheetTemplate(template, cells)
        assert list(vars(made).items()) == [("_file", template), ("_input_cells", cells), ("_result", None)]

    def test_render(self, spreadsheet, platform, template):
        made = spreadsheet.SpreadsheetTemplate(template, [spreadsheet.DirectInputCell("S", "A", 1, 2)])
        result = made.render()
        assert isinstance(result, spreadsheet.SpreadsheetResult)
        assert made.result is result
        assert result.file_content == platform.result_content
        assert result.file.source_type != File.SourceType.URL
        with pytest.raises(ValueError, match="does not contain values"):
            result.values
        assert platform.log[-1] == ("download", "https://temporary.example/result/1")

    def test_render_uses_the_module_function_of_the_moment(self, spreadsheet, template, monkeypatch):
        seen = []
        monkeypatch.setattr(spreadsheet, "render_spreadsheet",
                            lambda *args, **kwargs: seen.append((args, kwargs)) or File.from_data(b"r"))
        cells = []
        result = spreadsheet.SpreadsheetTemplate(template, cells).render()
        assert seen == [((template, cells), {})]
        assert result.file_content == b"r"

    def test_result_before_rendering_and_after_a_failed_render(self, spreadsheet, platform, template):
        made = spreadsheet.SpreadsheetTemplate(template, [])
        with pytest.raises(SpreadsheetError) as info:
            made.result
        assert str(info.value) == "Render template first before trying to get results"
        platform.replies = [SpreadsheetError("template broken")]
        with pytest.raises(SpreadsheetError, match="template broken"):
            made.render()
        with pytest.raises(SpreadsheetError, match="^Render template first before trying to get results$"):
            made.result

    def test_every_render_is_new(self, spreadsheet, platform, template):
        made = spreadsheet.SpreadsheetTemplate(template, [])
        platform.result_content = b"first"
        made.render()
        platform.result_content = b"second"
        second = made.render()
        assert made.result is second and second.file_content == b"second"
        assert platform.uploads == [TEMPLATE, TEMPLATE]

    def test_failed_render_keeps_the_last_result(self, spreadsheet, platform, template):
        made = spreadsheet.SpreadsheetTemplate(template, [])
        first = made.render()
        platform.replies = [SpreadsheetError("no")]
        with pytest.raises(SpreadsheetError):
            made.render()
        assert made.result is first

    def test_from_path_copies_the_file_into_a_stream_left_at_its_end(self, spreadsheet, platform, tmp_path):
        path = tmp_path / "template.xlsx"
        path.write_bytes(TEMPLATE)
        cells = [spreadsheet.NamedInputCell("x", 1)]
        made = spreadsheet.SpreadsheetTemplate.from_path(str(path), cells)
        assert isinstance(made._file, io.BytesIO)
        assert made._file.getvalue() == TEMPLATE and made._file.tell() == len(TEMPLATE)
        assert made._input_cells is cells
        made.render()
        assert platform.uploads == [TEMPLATE]
        assert made._file.tell() == len(TEMPLATE)

    def test_from_path_makes_the_class_it_is_called_on_with_keywords(self, spreadsheet, tmp_path):
        path = tmp_path / "template.xlsx"
        path.write_bytes(TEMPLATE)

        class Template(spreadsheet.SpreadsheetTemplate):
            def __init__(self, *, file, input_cells):
                super().__init__(file, input_cells)

        assert type(Template.from_path(path, [])) is Template

    def test_from_path_with_a_missing_file(self, spreadsheet, tmp_path):
        with pytest.raises(FileNotFoundError):
            spreadsheet.SpreadsheetTemplate.from_path(tmp_path / "missing.xlsx", [])


def test_render_reads_the_file_before_the_cells(spreadsheet):
    # A template that never ran __init__ lacks both: the first read names the error.
    bare = spreadsheet.SpreadsheetTemplate.__new__(spreadsheet.SpreadsheetTemplate)
    with pytest.raises(AttributeError, match="no attribute '_file'$"):
        bare.render()
