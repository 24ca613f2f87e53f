"""Named and direct input and output cells, cell ranges and the text form of
cell values."""
import enum
import logging

import pytest

NOT_SUPPORTED = "[EXCEL] WARNING: Type {} probably not supported for excel insertion."


class Level(enum.IntEnum):
    LOW = 1


class Name(str):
    pass


class NoRepr:
    """A value whose repr raises, naming the value."""

    def __init__(self, tag):
        self.tag = tag

    def __str__(self):
        return self.tag

    def __repr__(self):
        raise LookupError(self.tag)


class KeyLog(dict):
    """A dict that records the keys looked up in it."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.read = []

    def __getitem__(self, key):
        self.read.append(key)
        return super().__getitem__(key)


class TestStringifyValue:
    @pytest.mark.parametrize("value, text", [
        (True, "True"), (False, "False"), (1, "1"), (1.5, "1.5"), (-0.0, "-0.0"), (10**20, str(10**20)),
        (float("nan"), "nan"),
    ])
    def test_supported_types_give_their_str_silently(self, spreadsheet, log_records, value, text):
        assert spreadsheet.stringify_value(value) == text
        assert log_records() == []

    def test_text_comes_back_as_the_same_object(self, spreadsheet, log_records):
        value = "some text"
        assert spreadsheet.stringify_value(value) is value
        assert log_records() == []

    @pytest.mark.parametrize("value, type_text", [
        (None, "<class 'NoneType'>"),
        (Level.LOW, "<enum 'Level'>"),
        (Name("x"), f"<class '{__name__}.Name'>"),
        ([1, 2], "<class 'list'>"),
        (b"ab", "<class 'bytes'>"),
    ], ids=["None", "int-enum", "str-subclass", "list", "bytes"])
    def test_other_types_are_logged_once_and_still_converted(self, spreadsheet, log_records, value, type_text):
        assert spreadsheet.stringify_value(value) == str(value)
        assert log_records() == [NOT_SUPPORTED.format(type_text)]

    def test_warning_goes_through_the_module_logger_at_warning_level(self, spreadsheet, caplog):
        with caplog.at_level(logging.WARNING, logger="ostrel.external.spreadsheet"):
            spreadsheet.stringify_value(None)
        [record] = caplog.records
        assert record.levelno == logging.WARNING
        assert record.name == "ostrel.external.spreadsheet"

    def test_module_logger_is_looked_up_at_each_call(self, spreadsheet, monkeypatch):
        said = []

        class Logger:
            def warning(self, message):
                said.append(message)

        monkeypatch.setattr(spreadsheet, "logger", Logger())
        spreadsheet.stringify_value(())
        assert said == [NOT_SUPPORTED.format("<class 'tuple'>")]

    def test_a_failing_str_propagates(self, spreadsheet):
        class Broken:
            def __str__(self):
                raise ArithmeticError("no text")

        with pytest.raises(ArithmeticError, match="no text"):
            spreadsheet.stringify_value(Broken())


class TestNamedInputCell:
    @pytest.mark.parametrize("cls_name", ["NamedInputCell", "SpreadsheetCalculationInput"])
    def test_attributes_in_order(self, spreadsheet, cls_name):
        cell = getattr(spreadsheet, cls_name)("x", 1.5)
        assert vars(cell) == {"name": "x", "value": 1.5, "_stringified_value": "1.5"}
        assert list(vars(cell)) == ["name", "value", "_stringified_value"]

    @pytest.mark.parametrize("cls_name", ["NamedInputCell", "SpreadsheetCalculationInput"])
    def test_forms(self, spreadsheet, cls_name):
        cell = getattr(spreadsheet, cls_name)("x", 5)
        assert cell.serialize() == {"name": "x", "value": 5}
        assert cell.serialize(False) == {"name": "x", "value": 5}
        assert cell.serialize(convert_value_to_str=True) == {"name": "x", "value": "5"}
        assert cell.serialize_for_fill_spreadsheet() == {"x": {"value": 5}}
        assert repr(cell) == "NamedInputCell(name='x', value=5)"

    def test_conversion_flag_is_taken_by_its_truth(self, spreadsheet):
        cell = spreadsheet.NamedInputCell("x", 5)
        assert cell.serialize(convert_value_to_str=[0]) == {"name": "x", "value": "5"}
        assert cell.serialize(convert_value_to_str="") == {"name": "x", "value": 5}

    def test_serialised_text_follows_a_changed_value(self, spreadsheet):
        cell = spreadsheet.NamedInputCell("x", 1)
        cell.value = 2.5
        assert cell.serialize() == {"name": "x", "value": 2.5}
        assert cell.serialize(convert_value_to_str=True) == {"name": "x", "value": "2.5"}
        assert cell.serialize_for_fill_spreadsheet() == {"x": {"value": 2.5}}
        assert repr(cell) == "NamedInputCell(name='x', value=2.5)"

    def test_unsupported_value_is_logged_when_made_and_when_converted(self, spreadsheet, log_records):
        cell = spreadsheet.NamedInputCell("x", [1, 2])
        assert log_records() == [NOT_SUPPORTED.format("<class 'list'>")]
        assert cell.serialize() == {"name": "x", "value": [1, 2]}
        assert len(log_records()) == 1
        assert cell.serialize(convert_value_to_str=True) == {"name": "x", "value": "[1, 2]"}
        assert len(log_records()) == 2

    def test_fill_form_keeps_the_value_unconverted(self, spreadsheet, log_records):
        value = [1, 2]
        form = spreadsheet.NamedInputCell("a", value).serialize_for_fill_spreadsheet()
        assert form == {"a": {"value": [1, 2]}} and form["a"]["value"] is value

    def test_repr_shows_reprs_and_the_fixed_class_name(self, spreadsheet):
        cell = spreadsheet.SpreadsheetCalculationInput("it's", "v")
        assert repr(cell) == "NamedInputCell(name=\"it's\", value='v')"
        assert isinstance(cell, spreadsheet.NamedInputCell)
        assert isinstance(cell, spreadsheet._NamedCellBaseClass)

    def test_text_form_is_made_by_the_module_function_of_the_moment(self, spreadsheet, monkeypatch):
        monkeypatch.setattr(spreadsheet, "stringify_value", lambda value: f"<{value}>")
        cell = spreadsheet.NamedInputCell("x", 3)
        assert cell._stringified_value == "<3>"
        assert cell.serialize(convert_value_to_str=True) == {"name": "x", "value": "<3>"}

    def test_base_constructor_sets_the_name(self, spreadsheet, monkeypatch):
        seen = []
        original = spreadsheet._NamedCellBaseClass.__init__

        def recording(self, name):
            seen.append((type(self).__name__, name))
            original(self, name)

        monkeypatch.setattr(spreadsheet._NamedCellBaseClass, "__init__", recording)
        spreadsheet.NamedInputCell("x", 1)
        spreadsheet.NamedOutputCell("y")
        assert seen == [("NamedInputCell", "x"), ("NamedOutputCell", "y")]

    @pytest.mark.parametrize("args", [("x",), ("x", 1, 2)])
    def test_wrong_number_of_arguments(self, spreadsheet, args):
        with pytest.raises(TypeError):
            spreadsheet.NamedInputCell(*args)


class TestDirectInputCell:
    def test_attributes_and_forms(self, spreadsheet):
        cell = spreadsheet.DirectInputCell("Sheet1", "B", 3, 7)
        assert list(vars(cell).items()) == [("sheet_name", "Sheet1"), ("column", "B"), ("row", 3), ("value", 7),
                                            ("_stringified_value", "7")]
        form = cell.serialize()
        assert list(form.items()) == [("sheet_name", "Sheet1"), ("row", 3), ("column", "B"), ("value", 7)]
        assert cell.serialize(convert_value_to_str=True)["value"] == "7"
        assert repr(cell) == "DirectInputCell(sheet_name='Sheet1', column='B', row=3, value=7)"

    # The text is made as its f-string would make it: the reprs of the sheet,
    # column, row and value in that order, so the first failing one's error
    # is the one raised.
    def test_repr_reads_the_fields_in_order(self, spreadsheet):
        seen = []

        class Recorded:
            def __init__(self, tag):
                self.tag = tag

            def __repr__(self):
                seen.append(self.tag)
                return self.tag
        cell = spreadsheet.DirectInputCell(*map(Recorded, ["sheet", "col", "row", "value"]))
        seen.clear()
        assert repr(cell) == "DirectInputCell(sheet_name=sheet, column=col, row=row, value=value)"
        assert seen == ["sheet", "col", "row", "value"]

    @pytest.mark.parametrize("failing, first", [
        (["sheet", "value"], "sheet"),
        (["row", "value"], "row"),
        (["col", "row"], "col"),
    ])
    def test_repr_raises_the_first_failing_fields_error(self, spreadsheet, failing, first):
        fields = [NoRepr(tag) if tag in failing else tag for tag in ["sheet", "col", "row", "value"]]
        with pytest.raises(LookupError) as raised:
            repr(spreadsheet.DirectInputCell(*fields))
        assert raised.value.args == (first,)

    def test_converted_text_follows_the_current_value(self, spreadsheet, log_records):
        cell = spreadsheet.DirectInputCell("S", "A", 1, 1)
        cell.value = True
        assert cell.serialize(convert_value_to_str=True)["value"] == "True"
        assert cell._stringified_value == "1"
        assert log_records() == []

    def test_unsupported_value_is_logged_at_every_conversion(self, spreadsheet, log_records):
        cell = spreadsheet.DirectInputCell("S", "A", 1, [1])
        assert len(log_records()) == 1
        cell.serialize()
        assert len(log_records()) == 1
        cell.serialize(convert_value_to_str=True)
        cell.serialize(convert_value_to_str=True)
        assert log_records() == [NOT_SUPPORTED.format("<class 'list'>")] * 3

    def test_base_constructor_sets_the_address(self, spreadsheet, monkeypatch):
        seen = []
        original = spreadsheet._DirectCellBaseClass.__init__

        def recording(self, sheet_name, column, row):
            seen.append((sheet_name, column, row))
            original(self, sheet_name, column, row)

        monkeypatch.setattr(spreadsheet._DirectCellBaseClass, "__init__", recording)
        spreadsheet.DirectInputCell("S", "A", 1, 0)
        spreadsheet.DirectOutputCell("T", "B", 2)
        assert seen == [("S", "A", 1), ("T", "B", 2)]


class TestOutputCells:
    @pytest.fixture(params=["named", "direct"])
    def cell(self, request, spreadsheet):
        if request.param == "named":
            return spreadsheet.NamedOutputCell("out")
        return spreadsheet.DirectOutputCell("Sheet1", "C", 4)

    def test_unset_result_cannot_be_read(self, spreadsheet):
        with pytest.raises(RuntimeError) as info:
            spreadsheet.DirectOutputCell("S", "A", 1).result
        assert str(info.value) == "Result for direct output cell is not yet available, execute first."
        with pytest.raises(RuntimeError) as info:
            spreadsheet.NamedOutputCell("x").result
        assert str(info.value)

    def test_result_is_set_once(self, cell):
        cell.result = 0
        assert cell.result == 0
        with pytest.raises(AttributeError) as info:
            cell.result = 5
        assert str(info.value) == "Result value should only be set once"
        assert cell.result == 0

    def test_none_leaves_the_cell_unset(self, cell):
        cell.result = None
        with pytest.raises(RuntimeError):
            cell.result
        cell.result = 7
        assert cell.result == 7

    def test_false_results_count_as_set(self, cell):
        cell.result = ""
        assert cell.result == ""
        with pytest.raises(AttributeError):
            cell.result = "again"

    def test_named_forms(self, spreadsheet):
        cell = spreadsheet.NamedOutputCell("out")
        assert vars(cell) == {"name": "out", "_result_value": None}
        assert cell.serialize() == {"name": "out"}
        assert repr(cell) == "NamedOutputCell(name='out')"

    def test_direct_forms(self, spreadsheet):
        cell = spreadsheet.DirectOutputCell("Sheet1", "C", 4)
        assert list(vars(cell)) == ["sheet_name", "column", "row", "_result_value"]
        assert list(cell.serialize().items()) == [("sheet_name", "Sheet1"), ("row", 4), ("column", "C")]
        assert repr(cell) == "DirectOutputCell(sheet_name='Sheet1', column='C', row=4)"

    @pytest.mark.parametrize("entry, expected", [
        ({"name": "out", "value": 1}, True), ({"name": "other"}, False), ({"name": 5}, False),
    ])
    def test_named_equals(self, spreadsheet, entry, expected):
        assert spreadsheet.NamedOutputCell("out").equals(entry) is expected

    def test_named_equals_uses_equality(self, spreadsheet):
        assert spreadsheet.NamedOutputCell(1).equals({"name": 1.0}) is True
        with pytest.raises(KeyError):
            spreadsheet.NamedOutputCell("out").equals({})

    @pytest.mark.parametrize("entry, expected, read", [
        ({"sheet_name": "Sheet1", "row": 4, "column": "C"}, True, ["sheet_name", "row", "column"]),
        ({"sheet_name": "Sheet1", "row": 4.0, "column": "C", "value": 2}, True, ["sheet_name", "row", "column"]),
        ({"sheet_name": "Sheet2"}, False, ["sheet_name"]),
        ({"sheet_name": "Sheet1", "row": 5}, False, ["sheet_name", "row"]),
        ({"sheet_name": "Sheet1", "row": 4, "column": "c"}, False, ["sheet_name", "row", "column"]),
    ])
    def test_direct_equals_stops_at_the_first_difference(self, spreadsheet, entry, expected, read):
        entry = KeyLog(entry)
        assert spreadsheet.DirectOutputCell("Sheet1", "C", 4).equals(entry) is expected
        assert entry.read == read

    def test_direct_equals_reads_its_own_field_before_the_entry(self, spreadsheet):
        entry = KeyLog({"sheet_name": "Sheet1", "row": 4, "column": "C"})

        class Logged(spreadsheet.DirectOutputCell):
            def __getattribute__(self, name):
                if name in entry:
                    entry.read.append("own " + name)
                return super().__getattribute__(name)

        assert Logged("Sheet1", "C", 4).equals(entry) is True
        assert entry.read == ["own sheet_name", "sheet_name", "own row", "row", "own column", "column"]

    def test_direct_equals_needs_the_keys_it_reads(self, spreadsheet):
        with pytest.raises(KeyError):
            spreadsheet.DirectOutputCell("Sheet1", "C", 4).equals({"sheet_name": "Sheet1"})

    def test_equals_returns_a_bool_for_any_comparison_result(self, spreadsheet):
        class Loose:
            def __eq__(self, other):
                return "yes"

        assert spreadsheet.NamedOutputCell(Loose()).equals({"name": 1}) is True


class TestRectangular:
    @pytest.mark.parametrize("data, expected", [
        ([], True), ([[1, 2], [3, 4]], True), ([[], []], True), ([[1, 2], [1]], False), ([[1], [1, 2]], False),
        ([[1, 2], [3, 4], [5]], False), ([[1]], True), (["ab", [1, 2]], True),
    ])
    def test_table(self, spreadsheet, data, expected):
        assert spreadsheet._list_of_lists_is_rectangular(data) is expected

    def test_walk_stops_at_the_first_difference(self, spreadsheet):
        assert spreadsheet._list_of_lists_is_rectangular([[1], [1, 2], 5]) is False
        with pytest.raises(TypeError):
            spreadsheet._list_of_lists_is_rectangular([[1], 5])


class TestInputCellRange:
    def test_made_and_serialised_with_the_same_data(self, spreadsheet):
        data = [[1, 2, 3], [4, 5, 6], ["a", "b", "c"]]
        cell_range = spreadsheet.InputCellRange("Sheet1", "B", 3, data)
        assert list(vars(cell_range)) == ["_sheet_name", "_left_column", "_top_row", "_data"]
        form = cell_range.serialize()
        assert list(form) == ["top_left_cell", "data"]
        assert list(form["top_left_cell"].items()) == [("column", "B"), ("row", 3), ("sheet_name", "Sheet1")]
        assert form["data"] is data
        assert repr(cell_range) == "InputCellRange(sheet_name='Sheet1', left_column='B', top_row=3, data=...)"

    @pytest.mark.parametrize("data, message", [
        ([], "data should be non-empty"), ([[]], "data should be non-empty"), ([[], [1]], "data should be non-empty"),
        ([[1], []], "data should be rectangular"), ([[1, 2], [3]], "data should be rectangular"),
    ])
    def test_refused_data(self, spreadsheet, data, message):
        with pytest.raises(ValueError) as info:
            spreadsheet.InputCellRange("S", "A", 1, data)
        assert str(info.value) == message

    def test_shape_test_is_the_module_function_of_the_moment(self, spreadsheet, monkeypatch):
        monkeypatch.setattr(spreadsheet, "_list_of_lists_is_rectangular", lambda data: False)
        with pytest.raises(ValueError, match="data should be rectangular"):
            spreadsheet.InputCellRange("S", "A", 1, [[1]])

    @pytest.mark.parametrize("data", [[[1], 5], {1, 2}, 5], ids=["row-without-length", "set", "number"])
    def test_data_without_rows_is_the_interpreters_type_error(self, spreadsheet, data):
        with pytest.raises(TypeError):
            spreadsheet.InputCellRange("S", "A", 1, data)


@pytest.mark.parametrize("make", [
    lambda s: s.NamedInputCell(NoRepr("first"), NoRepr("second")),
    lambda s: s.DirectInputCell(NoRepr("first"), NoRepr("second"), NoRepr("third"), 1),
    lambda s: s.DirectOutputCell(NoRepr("first"), NoRepr("second"), NoRepr("third")),
    lambda s: s.InputCellRange(NoRepr("first"), NoRepr("second"), NoRepr("third"), [[1]]),
], ids=["named input", "direct input", "direct output", "range"])
def test_text_form_makes_the_reprs_in_written_order(spreadsheet, make):
    with pytest.raises(LookupError, match="^first$"):
        repr(make(spreadsheet))
