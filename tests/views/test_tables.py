"""TableCell and TableHeader: checks at construction, the inferred column
type of a cell, and the payload forms of cells and headers."""
import datetime
import hashlib
import inspect

import pytest

import ostrel.views as views
from ostrel.core import Color
from ostrel.views import TableCell, TableHeader

TYPE = TableHeader._TYPE
STYLE_ERROR = "text_style must be either 'bold' or 'italic'"
ALIGN_ERROR = "align must be 'center', 'left' or 'right'"


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


class TestNestedEnumerations:
    def test_type_members_in_order(self):
        assert [(m.name, m.value) for m in TYPE] == [
            ("STRING", "string"), ("NUMBER", "number"), ("BOOLEAN", "boolean"), ("DATE", "date"), ("MIXED", "mixed"),
        ]
        assert TYPE.__qualname__ == "TableHeader._TYPE"
        assert TYPE.__module__ == "ostrel.views"

    def test_align_members(self):
        align = TableHeader._ALIGN
        assert [(m.name, m.value) for m in align] == [("CENTER", "center"), ("LEFT", "left"), ("RIGHT", "right")]
        assert align("left") is align.LEFT
        assert align.__qualname__ == "TableHeader._ALIGN"

    def test_nested_names_live_in_the_class_only(self):
        assert "_TYPE" not in vars(views) and "_ALIGN" not in vars(views)

    def test_conflicting_props(self):
        props = TableHeader._conflicting_props
        assert list(props.items()) == [("num_decimals", "_num_decimals"), ("align", "_align")]

    def test_table_cell_value_alias(self):
        assert views.TableCellValue.__args__ == (
            str, float, int, bool, datetime.datetime, datetime.date, type(None),
        )
        assert "TableCellValue" not in views.__all__


class TestTableCell:
    def test_stores_what_it_is_given(self):
        value = [1]
        text_color, background = Color(1, 2, 3), Color(4, 5, 6)
        cell = TableCell(value, text_color=text_color, background_color=background, text_style="bold")
        assert cell.value is value
        assert cell.text_color is text_color and cell.background_color is background
        assert cell._text_style == "bold"

    def test_options_are_keyword_only(self):
        with pytest.raises(TypeError):
            TableCell(1, Color(0, 0, 0))

    @pytest.mark.parametrize("text_style", ["bold", "italic", None, "", 0])
    def test_accepted_text_styles(self, text_style):
        assert TableCell(1, text_style=text_style)._text_style == text_style

    @pytest.mark.parametrize("text_style", ["Bold", "ITALIC", "underline", " bold", 1])
    def test_refused_text_styles(self, text_style):
        with pytest.raises(ValueError, match=f"^{STYLE_ERROR}$"):
            TableCell(1, text_style=text_style)

    @pytest.mark.parametrize(
        "value, expected",
        [
            (None, None),
            (True, TYPE.BOOLEAN),
            (False, TYPE.BOOLEAN),
            ("", TYPE.STRING),
            ("text", TYPE.STRING),
            (1, TYPE.NUMBER),
            (1.5, TYPE.NUMBER),
            (float("nan"), TYPE.NUMBER),
            (datetime.date(2024, 5, 1), TYPE.DATE),
            (datetime.datetime(2024, 5, 1, 12, 30), TYPE.DATE),
        ],
        ids=repr,
    )
    def test_inferred_type(self, value, expected):
        assert TableCell(value)._get_inferred_type() is expected

    def test_inferred_type_of_subclasses(self):
        class Name(str):
            pass

        class Count(int):
            pass

        assert TableCell(Name("x"))._get_inferred_type() is TYPE.STRING
        assert TableCell(Count(3))._get_inferred_type() is TYPE.NUMBER

    def test_inferred_type_reads_the_current_value(self):
        cell = TableCell(1)
        cell.value = "now text"
        assert cell._get_inferred_type() is TYPE.STRING

    @pytest.mark.parametrize(
        "value, message",
        [
            ([1], "value [1] is of unsupported type <class 'list'>"),
            ({"a": 1}, "value {'a': 1} is of unsupported type <class 'dict'>"),
            ((1, 2), "value (1, 2) is of unsupported type <class 'tuple'>"),
            (1j, "value 1j is of unsupported type <class 'complex'>"),
        ],
    )
    def test_unsupported_value_types(self, value, message):
        cell = TableCell(value)
        assert cell._serialize() == {"value": value}
        with pytest.raises(ValueError) as raised:
            cell._get_inferred_type()
        assert str(raised.value) == message

    def test_unsupported_value_message_makes_the_value_text_first(self):
        class LoudType(type):
            def __repr__(cls):
                raise LookupError("type")

        class Loud(metaclass=LoudType):
            def __repr__(self):
                raise LookupError("value")

        with pytest.raises(LookupError, match="^value$"):
            TableCell(Loud())._get_inferred_type()

    def test_cell_inside_a_cell_is_unsupported(self):
        inner = TableCell(1)
        with pytest.raises(ValueError, match=r"^value .* is of unsupported type <class 'ostrel\.views\.TableCell'>$"):
            TableCell(inner)._get_inferred_type()

    def test_inferred_type_uses_the_module_table_header(self, monkeypatch):
        class Replacement:
            class _TYPE:
                NUMBER = "replaced number"

        monkeypatch.setattr(views, "TableHeader", Replacement)
        assert TableCell(2)._get_inferred_type() == "replaced number"

    @pytest.mark.parametrize(
        "value, text",
        [
            (datetime.date(2024, 5, 1), "2024-05-01"),
            (datetime.datetime(2024, 5, 1, 12, 30), "2024-05-01T12:30:00"),
            (datetime.datetime(2024, 5, 1, 12, 30, 1, 5), "2024-05-01T12:30:01.000005"),
            (datetime.datetime(2024, 5, 1, tzinfo=datetime.timezone.utc), "2024-05-01T00:00:00+00:00"),
        ],
    )
    def test_dates_serialise_as_iso_text(self, value, text):
        assert TableCell(value)._serialize() == {"value": text}

    @pytest.mark.parametrize("value", [None, 0, "", 2.5, True])
    def test_value_alone(self, value):
        form = TableCell(value)._serialize()
        assert form == {"value": value} and type(form["value"]) is type(value)

    def test_full_form(self):
        cell = TableCell(3, text_color=Color(255, 0, 0), background_color=Color(0, 0, 255), text_style="italic")
        form = cell._serialize()
        assert form == {"value": 3, "text_color": "#ff0000", "background_color": "#0000ff", "text_style": "italic"}
        assert list(form) == ["value", "text_color", "background_color", "text_style"]

    def test_falsy_style_is_not_sent(self):
        assert TableCell(1, text_style="")._serialize() == {"value": 1}

    def test_serialise_reads_fields_at_call_time(self):
        cell = TableCell(1)
        cell.background_color = Color(0, 255, 0)
        assert cell._serialize() == {"value": 1, "background_color": "#00ff00"}

    def test_colour_without_hex(self):
        with pytest.raises(AttributeError):
            TableCell(1, text_color="red")._serialize()


class TestTableHeader:
    def test_fields_after_construction(self):
        header = TableHeader(title=5, align="left", num_decimals=2)
        assert header.title == 5
        assert header._data_type is None
        assert header._align == "left"
        assert header._num_decimals == 2

    def test_options_are_keyword_only(self):
        with pytest.raises(TypeError):
            TableHeader("a", "left")

    @pytest.mark.parametrize(
        "align, stored",
        [("center", "center"), ("left", "left"), ("right", "right"), (TableHeader._ALIGN.RIGHT, "right"),
         (None, None), ("", None), (0, None)],
    )
    def test_accepted_alignments(self, align, stored):
        stored_align = TableHeader("a", align=align)._align
        assert stored_align == stored and type(stored_align) is type(stored)

    @pytest.mark.parametrize("align", ["CENTER", "Left", "middle", 1, [1]])
    def test_refused_alignments(self, align):
        with pytest.raises(ValueError) as raised:
            TableHeader("a", align=align)
        assert str(raised.value) == ALIGN_ERROR
        assert raised.value.__cause__ is None
        assert isinstance(raised.value.__context__, ValueError)

    @pytest.mark.parametrize("num_decimals", [None, 0, 3])
    def test_accepted_num_decimals(self, num_decimals):
        assert TableHeader("a", num_decimals=num_decimals)._num_decimals == num_decimals

    def test_negative_num_decimals(self):
        with pytest.raises(ValueError, match="^num_decimals must be 0 or greater$"):
            TableHeader("a", num_decimals=-1)

    def test_num_decimals_that_does_not_compare(self):
        with pytest.raises(TypeError):
            TableHeader("a", num_decimals="2")

    def test_bad_num_decimals_reported_before_bad_align(self):
        with pytest.raises(ValueError, match="num_decimals"):
            TableHeader("a", align="nowhere", num_decimals=-1)

    def test_column_index_is_a_required_keyword(self):
        header = TableHeader("a")
        with pytest.raises(TypeError, match="column_index"):
            header._serialize()
        with pytest.raises(TypeError):
            header._serialize(0)
        assert "column_index" in inspect.signature(TableHeader._serialize).parameters

    def test_full_form(self):
        header = TableHeader("Shape", align="right", num_decimals=2)
        header._data_type = TYPE.NUMBER
        form = header._serialize(column_index=2)
        assert form == {"data_type": "number", "id": md5("2Shape"), "title": "Shape", "align": "right", "num_decimals": 2}
        assert list(form) == ["data_type", "id", "title", "align", "num_decimals"]

    @pytest.mark.parametrize(
        "title, column_index, expected",
        [
            ("", 0, {"data_type": "mixed", "id": md5("0")}),
            ("", None, {"data_type": "mixed"}),
            (None, 3, {"data_type": "mixed", "id": md5("3")}),
            ("Row", None, {"data_type": "mixed", "title": "Row"}),
            (12, 1, {"data_type": "mixed", "id": md5("112"), "title": 12}),
            ("Größe", 0, {"data_type": "mixed", "id": md5("0Größe"), "title": "Größe"}),
        ],
    )
    def test_sparse_forms(self, title, column_index, expected):
        assert TableHeader(title)._serialize(column_index=column_index) == expected

    def test_id_depends_on_position_and_title(self):
        ids = {TableHeader("A")._serialize(column_index=i)["id"] for i in range(3)}
        assert len(ids) == 3
        assert TableHeader("A")._serialize(column_index=1) == TableHeader("A")._serialize(column_index=1)

    def test_serialise_reads_fields_at_call_time(self):
        header = TableHeader("a", align="left", num_decimals=1)
        header._align = None
        header._num_decimals = 0
        header._data_type = TYPE.DATE
        assert header._serialize(column_index=None) == {"data_type": "date", "title": "a", "num_decimals": 0}
        header._align = "justify"
        assert header._serialize(column_index=None)["align"] == "justify"

    def test_id_uses_the_module_hashlib(self, monkeypatch):
        seen = []

        class Digest:
            def __init__(self, data, usedforsecurity=True):
                seen.append((data, usedforsecurity))

            def hexdigest(self):
                return "digest"

        class FakeHashlib:
            md5 = Digest

        monkeypatch.setattr(views, "hashlib", FakeHashlib)
        assert TableHeader("T")._serialize(column_index=4)["id"] == "digest"
        assert seen == [(b"4T", False)]
