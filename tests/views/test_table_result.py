"""Table views: the table sub-result's payload (widths, cells, headers,
conflicting styling, column and row types, the sorting switch), TableResult
with its pandas DataFrame and Styler conversion, and TableView."""
import datetime
import hashlib
import math
import random
import subprocess
import sys
import textwrap
import warnings

import pandas as pd
import pytest

import ostrel.views as views
from ostrel.core import Color
from ostrel.views import TableCell, TableHeader, TableResult, TableView, _TableSubResult

MIXED_ERROR_TAIL = ". Mixed-type columns are not allowed with enable_sorting_and_filtering=True"


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def serialize(data, column_headers=None, row_headers=None, sorting=None):
    return _TableSubResult(data, column_headers, row_headers, sorting)._serialize()


def types(headers):
    return [h["data_type"] for h in headers]


def styler_map(styler, function, **kwargs):
    """Styler.map, named applymap before pandas 2.1."""
    return (getattr(styler, "map", None) or styler.applymap)(function, **kwargs)


class TestClasses:
    def test_shapes(self):
        assert _TableSubResult.__bases__ == (views._SubResult,)
        assert _TableSubResult._type == "table"
        assert TableResult.__bases__ == (views._ViewResult,)
        assert TableResult._view_type_name == "table"
        assert TableView.__bases__ == (views.View,) and TableView._result_type is TableResult
        assert isinstance(vars(TableResult)["_convert_from_pandas_styler"], staticmethod)
        assert isinstance(vars(TableResult)["_sub_results"], property)
        assert isinstance(vars(_TableSubResult)["_deserialize"], staticmethod)

    def test_sub_result_arguments_are_all_required(self):
        with pytest.raises(TypeError):
            _TableSubResult([[1]], None, None)

    def test_result_options_are_keyword_only(self):
        with pytest.raises(TypeError):
            TableResult([[1]], ["a"])

    @pytest.mark.parametrize("kwargs", [{"api": None}, {"workspace_id": 1}])
    def test_deserialize_needs_api_and_workspace(self, kwargs):
        with pytest.raises(TypeError):
            _TableSubResult._deserialize({}, **kwargs)

    def test_deserialize_returns_its_argument(self):
        data = {"data": []}
        assert _TableSubResult._deserialize(data, api=None, workspace_id=1) is data


class TestSubResultPayload:
    def test_rows_of_unequal_width(self):
        payload = serialize([[1.5, "Square"], [3.1]])
        assert payload["data"] == [[{"value": 1.5}, {"value": "Square"}], [{"value": 3.1}, {"value": None}]]
        assert payload["column_headers"] == [
            {"data_type": "number", "id": md5("0")}, {"data_type": "string", "id": md5("1")},
        ]
        assert payload["row_headers"] == [{"data_type": "mixed"}, {"data_type": "number"}]
        assert payload["enable_sorting_and_filtering"] is True
        assert list(payload) == ["data", "column_headers", "row_headers", "enable_sorting_and_filtering"]

    def test_tuples_and_other_sequences_come_out_as_lists(self):
        payload = serialize(((1, 2), range(3, 5)))
        assert payload["data"] == [[{"value": 1}, {"value": 2}], [{"value": 3}, {"value": 4}]]

    def test_one_empty_row(self):
        payload = serialize([[]])
        assert payload["data"] == [[]]
        assert payload["column_headers"] == []
        assert payload["row_headers"] == [{"data_type": "mixed"}]

    def test_given_cells_pass_through_with_their_styling(self):
        cell = TableCell(2, text_color=Color(255, 0, 0), background_color=Color(0, 0, 255), text_style="italic")
        payload = serialize([[cell, datetime.date(2024, 5, 1)]])
        assert payload["data"] == [[
            {"value": 2, "text_color": "#ff0000", "background_color": "#0000ff", "text_style": "italic"},
            {"value": "2024-05-01"},
        ]]
        assert types(payload["column_headers"]) == ["number", "date"]

    def test_headers_from_titles_and_objects(self):
        header = TableHeader("Area", align="right", num_decimals=2)
        payload = serialize([[1, 2]], column_headers=[header, "Shape"], row_headers=["first"])
        assert payload["column_headers"] == [
            {"data_type": "number", "id": md5("0Area"), "title": "Area", "align": "right", "num_decimals": 2},
            {"data_type": "number", "id": md5("1Shape"), "title": "Shape"},
        ]
        assert payload["row_headers"] == [{"data_type": "number", "title": "first"}]

    def test_callers_headers_are_copied_not_changed(self):
        header = TableHeader("a")
        payload = serialize([[1, "x"]], column_headers=[header, header])
        assert types(payload["column_headers"]) == ["number", "string"]
        assert header._data_type is None

    def test_unsupported_value(self):
        with pytest.raises(ValueError, match=r"^value \[1\] is of unsupported type <class 'list'>$"):
            serialize([[[1]]])

    def test_row_without_length(self):
        with pytest.raises(TypeError, match="has no len"):
            serialize([[1], 5])

    def test_serialising_twice_gives_the_same(self):
        sub = _TableSubResult([[1, "a"], [None, 2.5]], ["x", "y"], None, None)
        assert sub._serialize() == sub._serialize()


class TestEmptyTable:
    """A table without rows is an empty table, not the interpreter's error
    for the maximum of an empty sequence."""

    @pytest.mark.parametrize("data", [[], (), iter([])], ids=["list", "tuple", "iterator"])
    def test_no_rows(self, data):
        payload = serialize(data)
        assert payload == {"data": [], "column_headers": [], "row_headers": [], "enable_sorting_and_filtering": True}

    def test_given_column_headers_are_kept(self):
        payload = serialize([], column_headers=["a", TableHeader("b", align="left")])
        assert payload["column_headers"] == [
            {"data_type": "mixed", "id": md5("0a"), "title": "a"},
            {"data_type": "mixed", "id": md5("1b"), "title": "b", "align": "left"},
        ]

    def test_row_headers_are_still_counted(self):
        with pytest.raises(ValueError, match="^1 row headers provided, but data has 0 rows$"):
            serialize([], row_headers=["a"])


class TestHeaderCounts:
    def test_column_headers_are_counted_first(self):
        with pytest.raises(ValueError, match="^3 column headers provided, but data has 2 columns$"):
            serialize([[1, 2]], column_headers=["a", "b", "c"], row_headers=["r", "s"])

    def test_row_headers(self):
        with pytest.raises(ValueError, match="^2 row headers provided, but data has 1 rows$"):
            serialize([[1]], row_headers=["r", "s"])


class TestConflictingStyling:
    @pytest.mark.parametrize("row_kwargs, column_kwargs, warned", [
        ({"num_decimals": 2}, {"num_decimals": 3}, "num_decimals"),
        ({"num_decimals": 2}, {"num_decimals": 0}, None),
        ({"num_decimals": 2}, {}, None),
        ({"num_decimals": 2}, {"num_decimals": 2}, None),
        ({"align": "left"}, {"align": "right"}, "align"),
        ({"align": "left"}, {"align": "left"}, None),
    ])
    def test_row_header_gives_way(self, row_kwargs, column_kwargs, warned):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            payload = serialize([[1]], column_headers=[TableHeader("c", **column_kwargs)],
                                row_headers=[TableHeader("r", **row_kwargs)])
        row = payload["row_headers"][0]
        if warned:
            assert [str(w.message) for w in caught] == [
                f"Property {warned} in row header 'r' is conflicting with {warned} in one or more column headers. "
                "Styling of row header will be ignored"]
            assert caught[0].category is UserWarning
            assert warned not in row
        else:
            assert caught == []
            for key, value in row_kwargs.items():
                assert row[key] == value

    def test_decimals_warnings_come_before_align_warnings(self):
        rows = [TableHeader("r1", align="left", num_decimals=1), TableHeader("r2", num_decimals=1)]
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            serialize([[1], [2]], column_headers=[TableHeader("c", align="right", num_decimals=4)], row_headers=rows)
        assert [str(w.message).split(" in one")[0] for w in caught] == [
            "Property num_decimals in row header 'r1' is conflicting with num_decimals",
            "Property num_decimals in row header 'r2' is conflicting with num_decimals",
            "Property align in row header 'r1' is conflicting with align",
        ]


class TestTypes:
    @pytest.mark.parametrize("sorting, sent", [(None, False), (False, False)])
    def test_mixed_column_switches_sorting_off(self, sorting, sent):
        payload = serialize([[1], ["a"]], sorting=sorting)
        assert types(payload["column_headers"]) == ["mixed"]
        assert payload["enable_sorting_and_filtering"] is sent

    def test_mixed_column_refused_when_sorting_is_asked_for(self):
        with pytest.raises(ValueError) as raised:
            serialize([[1], ["a"]], sorting=True)
        assert str(raised.value) == ("value 'a' is of type <class 'str'>, whereas the column is of type 'number'"
                                     + MIXED_ERROR_TAIL)

    def test_bool_and_int_are_different_types(self):
        payload = serialize([[True], [1]])
        assert types(payload["column_headers"]) == ["mixed"]

    def test_switch_is_sent_as_given(self):
        assert serialize([[1]], sorting=0)["enable_sorting_and_filtering"] == 0
        assert serialize([[1]], sorting=0)["enable_sorting_and_filtering"] is not False

    def test_column_of_nones_is_mixed(self):
        assert types(serialize([[None], [None]])["column_headers"]) == ["mixed"]

    def test_stays_mixed(self):
        payload = serialize([[1], ["a"], [1], [True]])
        assert types(payload["column_headers"]) == ["mixed"]


# ---- the plain-value route against the objects' own methods ------------------

class PyCell(TableCell):
    """A cell class whose methods are Python's: tables built with it take the
    route through the objects."""

    def _get_inferred_type(self):
        return super()._get_inferred_type()

    def _serialize(self):
        return super()._serialize()


class PyHeader(TableHeader):
    def _serialize(self, *, column_index):
        return super()._serialize(column_index=column_index)


def random_table(rng, header_class):
    values = [None, True, False, 0, 1, -3, 2.5, float("inf"), "", "a", "b c", datetime.date(2020, 1, 2),
              datetime.datetime(2021, 3, 4, 5, 6)]
    width = rng.randint(0, 5)
    rows = []
    for _ in range(rng.randint(0, 6)):
        row = [rng.choice(values) for _ in range(rng.randint(0, width))]
        rows.append(tuple(row) if rng.random() < 0.3 else row)
    columns = max((len(r) for r in rows), default=0)

    def header(i):
        if rng.random() < 0.5:
            return f"t{i}" if rng.random() < 0.8 else ""
        return header_class(f"h{i}", align=rng.choice([None, "left", "right"]),
                            num_decimals=rng.choice([None, 0, 2, 3]))

    column_headers = None if rng.random() < 0.3 else [header(i) for i in range(columns)]
    row_headers = None if rng.random() < 0.3 else [header(i) for i in range(len(rows))]
    return rows, column_headers, row_headers, rng.choice([None, True, False])


def outcome(function):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = ("ok", function())
        except ValueError as error:
            result = ("error", str(error))
    return result, [str(w.message) for w in caught]


@pytest.mark.parametrize("seed", range(40))
def test_plain_values_give_what_the_objects_give(seed, monkeypatch):
    rows, columns, row_headers, sorting = random_table(random.Random(seed), TableHeader)
    fast = outcome(lambda: serialize(rows, columns, row_headers, sorting))

    def as_py(headers):
        if headers is None:
            return None
        return [PyHeader(h.title, align=h._align, num_decimals=h._num_decimals) if isinstance(h, TableHeader) else h
                for h in headers]
    monkeypatch.setattr(views, "TableCell", PyCell)
    monkeypatch.setattr(views, "TableHeader", PyHeader)
    slow = outcome(lambda: serialize(rows, as_py(columns), as_py(row_headers), sorting))
    assert fast == slow


def test_patched_cell_method_is_honoured(monkeypatch):
    monkeypatch.setattr(TableCell, "_serialize", lambda self: {"v": self.value})
    assert serialize([[1]])["data"] == [[{"v": 1}]]


def test_patched_header_method_is_honoured(monkeypatch):
    monkeypatch.setattr(TableHeader, "_serialize", lambda self, *, column_index: {"i": column_index})
    payload = serialize([[1]], column_headers=[TableHeader("a")])
    assert payload["column_headers"] == [{"i": 0}] and payload["row_headers"] == [{"i": None}]


def test_subclass_of_cell_given_by_the_app(monkeypatch):
    class Upper(TableCell):
        def _serialize(self):
            return {"value": str(self.value).upper()}
    assert serialize([[Upper("a"), "b"]])["data"] == [[{"value": "A"}, {"value": "b"}]]


# ---- TableResult -------------------------------------------------------------

class TestTableResult:
    def test_rows_are_kept_as_given_without_pandas(self):
        rows = [[1, 2]]
        out = subprocess.run([sys.executable, "-c", textwrap.dedent("""
            import sys
            from ostrel.views import TableResult
            rows = ((1, 2),)
            result = TableResult(rows)
            print(result.data is rows, "pandas" in sys.modules)
        """)], capture_output=True, text=True, check=True)
        assert out.stdout == "True False\n"
        result = TableResult(rows, column_headers=["a", "b"], enable_sorting_and_filtering=False)
        assert result.data is rows and result.column_headers == ["a", "b"] and result.row_headers is None
        assert result.enable_sorting_and_filtering is False
        assert result._version == 1

    def test_data_of_another_kind_without_pandas(self):
        out = subprocess.run([sys.executable, "-c", textwrap.dedent("""
            import sys
            sys.modules["pandas"] = None
            from ostrel.views import TableResult
            rows = (r for r in [[1]])
            print(TableResult(rows).data is rows)
        """)], capture_output=True, text=True, check=True)
        assert out.stdout == "True\n"

    def test_every_read_builds_a_new_sub_result(self):
        result = TableResult([[1]])
        first, second = result._sub_results, result._sub_results
        assert first[0] is not second[0]
        assert first[0]._serialize() == second[0]._serialize()

    def test_serialises_under_table(self):
        assert list(TableResult([[1]])._serialize()) == ["table"]

    def test_attributes_replaced_after_construction(self):
        result = TableResult([[1]])
        result.data = [[1, 2]]
        result.column_headers = ["a", "b"]
        assert [h["title"] for h in result._serialize()["table"]["column_headers"]] == ["a", "b"]


class TestDataFrame:
    def test_default_labels(self):
        result = TableResult(pd.DataFrame([[1, 4], [2, 3]]))
        assert result.data == [[1, 4], [2, 3]]
        assert result.column_headers == ["0", "1"] and result.row_headers == ["0", "1"]

    def test_nan_becomes_none(self):
        result = TableResult(pd.DataFrame({"a": [1.5, math.nan], "b": ["x", None]}))
        assert result.data == [[1.5, "x"], [None, None]]
        assert types(result._serialize()["table"]["column_headers"]) == ["number", "string"]

    def test_given_headers_win(self):
        frame = pd.DataFrame([[1]], columns=["c"], index=["r"])
        result = TableResult(frame, column_headers=["mine"])
        assert result.column_headers == ["mine"] and result.row_headers == ["r"]

    def test_labels_as_text(self):
        frame = pd.DataFrame([[1, 2]], columns=[10, "x"], index=[datetime.date(2024, 1, 1)])
        result = TableResult(frame)
        assert result.column_headers == ["10", "x"] and result.row_headers == ["2024-01-01"]


class TestStyler:
    @pytest.fixture
    def frame(self):
        return pd.DataFrame({"a": [1.25, 2.5, math.nan], "b": ["x", "y", "z"]}, index=["r0", "r1", "r2"])

    def test_colours_at_the_styled_cells_only(self, frame):
        styler = frame.style.apply(lambda column: ["background-color: #ff0000", "", "background-color: #00ff00"],
                                   subset=["a"])
        result = TableResult(styler)
        cells = result.data
        assert isinstance(cells[0][0], TableCell) and cells[0][0].background_color == Color(255, 0, 0)
        assert cells[0][0].value == 1.25 and cells[0][0].text_color is None and cells[0][0]._text_style is None
        assert cells[2][0].value is None and cells[2][0].background_color == Color(0, 255, 0)
        assert cells[0][1] == "x" and cells[1][1] == "y"
        assert [h._align for h in result.column_headers + result.row_headers] == [None] * 5
        assert [h.title for h in result.column_headers] == ["a", "b"]
        assert [h.title for h in result.row_headers] == ["r0", "r1", "r2"]

    def test_number_format_leaves_the_values(self, frame):
        result = TableResult(frame.style.format("{:.1f}", subset=["a"]))
        assert result.data == [[1.25, "x"], [2.5, "y"], [None, "z"]]

    def test_hidden_index_still_names_the_rows(self, frame):
        result = TableResult(frame.style.hide(axis="index"))
        assert [h.title for h in result.row_headers] == ["r0", "r1", "r2"]

    @pytest.mark.parametrize("css, style", [
        ("font-weight: bold; font-style: italic", "bold"),
        ("font-style: italic", "italic"),
        ("font-weight: 700", None),
        ("font-style: oblique", None),
    ])
    def test_text_style(self, frame, css, style):
        cell = TableResult(styler_map(frame.style, lambda v: css)).data[0][0]
        assert cell._text_style == style

    def test_text_colour(self, frame):
        cell = TableResult(styler_map(frame.style, lambda v: "color: #123456")).data[1][1]
        assert cell.text_color == Color(0x12, 0x34, 0x56) and cell.background_color is None

    def test_uniform_column_alignment(self, frame):
        result = TableResult(styler_map(frame.style, lambda v: "text-align: right", subset=["a"]))
        assert [h._align for h in result.column_headers] == ["right", None]
        assert [h._align for h in result.row_headers] == [None, None, None]

    def test_single_column_gives_rows_their_alignment(self):
        styler = styler_map(pd.DataFrame({"a": [1, 2]}).style, lambda v: "text-align: center")
        result = TableResult(styler)
        assert [h._align for h in result.row_headers] == ["center", "center"]
        assert result.column_headers[0]._align == "center"

    def test_any_alignment_text_is_carried(self):
        styler = styler_map(pd.DataFrame({"a": [1]}).style, lambda v: "text-align: justify")
        assert TableResult(styler)._serialize()["table"]["column_headers"][0]["align"] == "justify"

    def test_rows_without_columns(self):
        styler = pd.DataFrame(index=["a", "b"]).style
        result = TableResult(styler)
        assert result.data == [[], []]
        assert [h._align for h in result.row_headers] == [None, None]
        assert result._serialize()["table"]["row_headers"] == [
            {"data_type": "mixed", "title": "a"}, {"data_type": "mixed", "title": "b"}]

    def test_given_headers_win(self, frame):
        result = TableResult(frame.style, row_headers=["1", "2", "3"])
        assert result.row_headers == ["1", "2", "3"]
        assert [h.title for h in result.column_headers] == ["a", "b"]

    def test_conversion_is_looked_up_through_the_instance(self, frame):
        class Mine(TableResult):
            @staticmethod
            def _convert_from_pandas_styler(styler):
                return [[1]], ["c"], ["r"]
        result = Mine(frame.style)
        assert (result.data, result.column_headers, result.row_headers) == ([[1]], ["c"], ["r"])

    def test_frame_is_not_changed(self, frame):
        before = frame.copy()
        TableResult(styler_map(frame.style, lambda v: "color: red"))
        pd.testing.assert_frame_equal(frame, before)

    def test_payload(self, frame):
        styler = styler_map(frame.style, lambda v: "background-color: #ff0000", subset=["b"])
        payload = TableResult(styler)._serialize()["table"]
        assert payload["data"][0] == [{"value": 1.25}, {"value": "x", "background_color": "#ff0000"}]
        assert types(payload["column_headers"]) == ["number", "string"]


class TestTableView:
    def test_accepts_a_table_result_only(self):
        view = TableView("Table")

        def method(self, **kwargs):
            return TableResult([[1]])
        wrapper = view(method)
        assert isinstance(wrapper(None), TableResult)
        assert view._serialize()["view_type"] == "table"
