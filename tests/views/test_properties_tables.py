"""Property test of the table sub-result's serialisation (a native fast path
that keeps a compact cell list between serialisations) against the same
algorithm written in Python: on generated rows, headers and switches, with
cells and headers of app subclasses and with the table changed between two
serialisations, the payloads (or exceptions), the warnings and the headers'
state agree. A pandas styler's conversion into rows, styled cells and
aligned headers is held against its Python algorithm the same way."""
import datetime
import math
import warnings

import plain_python
from hypothesis import given
from hypothesis import strategies as st

from ostrel.core import Color
from ostrel.views import TableCell, TableHeader, _TableSubResult


class Shouting(TableCell):
    def _serialize(self):
        form = super()._serialize()
        form["shout"] = True
        return form


class AlwaysText(TableCell):
    def _get_inferred_type(self):
        return TableHeader._TYPE.STRING


class Wide(TableHeader):
    def _serialize(self, *, column_index):
        form = super()._serialize(column_index=column_index)
        form["wide"] = True
        return form


VALUES = [None, 0, 1, 2.5, -0.0, math.inf, True, False, "", "text", datetime.date(2024, 1, 2),
          datetime.datetime(2024, 1, 2, 3, 4), (1, 2)]
values = st.sampled_from(VALUES)
cell_kinds = st.sampled_from(["plain", "plain", "plain", "cell", "styled", "shouting", "always text"])
header_kinds = st.sampled_from(["text", "header", "aligned", "decimals", "wide"])
entries = st.tuples(cell_kinds, values)
rows = st.lists(st.one_of(st.lists(entries, max_size=4), st.lists(entries, max_size=4).map(tuple)), max_size=4)
header_lists = st.one_of(st.none(), st.lists(st.tuples(header_kinds, st.sampled_from(["a", "b", ""]),
                                                       st.sampled_from([None, "left", "right", 0, 2, 3])), max_size=5))
switches = st.sampled_from([None, True, False, 0, 1])
changes = st.lists(st.one_of(
    st.tuples(st.just("set"), st.integers(0, 9), st.integers(0, 9), entries),
    st.tuples(st.just("append row"), st.lists(entries, max_size=4)),
    st.tuples(st.just("drop row"), st.integers(0, 9)),
    st.tuples(st.just("cell value"), st.integers(0, 9), st.integers(0, 9), values),
    st.tuples(st.just("switch"), switches),
    st.tuples(st.just("column headers"), header_lists),
), max_size=3)


def make_cell(kind, value):
    if kind == "plain":
        return value
    return {"cell": TableCell, "shouting": Shouting, "always text": AlwaysText}.get(kind, TableCell)(
        value, **({"text_color": Color(1, 2, 3), "text_style": "bold"} if kind == "styled" else {}))


def make_headers(recipe):
    if recipe is None:
        return None
    made = []
    for kind, title, extra in recipe:
        if kind == "text":
            made.append(title)
        elif kind == "aligned" and extra in ("left", "right"):
            made.append(TableHeader(title, align=extra))
        elif kind == "decimals" and isinstance(extra, int):
            made.append(TableHeader(title, num_decimals=extra))
        else:
            made.append((Wide if kind == "wide" else TableHeader)(title))
    return made


def change(sub, step):
    kind, *rest = step
    data = sub.data
    if kind == "set" and data and isinstance(data[rest[0] % len(data)], list) and data[rest[0] % len(data)]:
        row = data[rest[0] % len(data)]
        row[rest[1] % len(row)] = make_cell(*rest[2])
    elif kind == "append row":
        data.append([make_cell(*entry) for entry in rest[0]])
    elif kind == "drop row" and data:
        del data[rest[0] % len(data)]
    elif kind == "cell value" and data:
        row = data[rest[0] % len(data)]
        if row and isinstance(row[rest[1] % len(row)], TableCell):
            row[rest[1] % len(row)].value = rest[2]
    elif kind == "switch":
        sub.enable_sorting_and_filtering = rest[0]
    elif kind == "column headers":
        sub.column_headers = make_headers(rest[0])


def run(recipe, serialize):
    data_recipe, column_recipe, row_recipe, switch, steps = recipe
    data = [[make_cell(*entry) for entry in row] if isinstance(row, list) else tuple(make_cell(*entry) for entry in row)
            for row in data_recipe]
    column_headers, row_headers = make_headers(column_recipe), make_headers(row_recipe)
    sub = _TableSubResult(data, column_headers, row_headers, switch)
    seen = []
    for step in [None] + steps:
        if step is not None:
            change(sub, step)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                seen.append(("ok", serialize(sub)))
            except Exception as error:
                seen.append(("raised", type(error), str(error)))
        seen.append([str(warning.message) for warning in caught])
        # The caller's headers are never written to.
        seen.append([vars(header) for header in (sub.column_headers or []) + (sub.row_headers or [])
                     if isinstance(header, TableHeader)])
    return seen


@given(recipe=st.tuples(rows, header_lists, header_lists, switches, changes))
def test_table_serialisation_gives_what_the_python_algorithm_gives(recipe):
    assert repr(run(recipe, lambda sub: sub._serialize())) == repr(run(recipe, plain_python.table_serialize))


# ---- a pandas styler's conversion ------------------------------------------------------

def python_convert(styler):
    from pandas.io.formats.excel import CSSToExcelConverter

    frame = styler.data
    rows = frame.replace({math.nan: None}).values.tolist()
    column_headers = [TableHeader(str(label)) for label in frame.columns.tolist()]
    row_headers = [TableHeader(str(label)) for label in frame.index.tolist()]
    grid = [[None] * len(column_headers) for _ in row_headers]
    for (row, column), pairs in styler._compute().ctx.items():
        text_color = background_color = text_style = None
        properties = dict(pairs)
        converted = CSSToExcelConverter().color_to_excel(properties.get("background-color"))
        if converted:
            background_color = Color.from_hex(converted)
        converted = CSSToExcelConverter().color_to_excel(properties.get("color"))
        if converted:
            text_color = Color.from_hex(converted)
        if properties.get("font-style") == "italic":
            text_style = "italic"
        if properties.get("font-weight") == "bold":
            text_style = "bold"
        if properties.get("text-align"):
            grid[row][column] = properties.get("text-align")
        rows[row][column] = TableCell(value=rows[row][column], text_color=text_color,
                                      background_color=background_color, text_style=text_style)
    # A line without entries gives no alignment (a frame without columns).
    for index, line in enumerate(grid):
        if line and all(entry == line[0] for entry in line):
            row_headers[index]._align = line[0]
    for index, line in enumerate(zip(*grid)):
        if all(entry == line[0] for entry in line):
            column_headers[index]._align = line[0]
    return rows, column_headers, row_headers


CSS = ["", "background-color: red", "color: #00ff00; font-style: italic", "font-weight: bold; font-style: italic",
       "text-align: right", "text-align: left; background-color: not-a-colour", "font-weight: 700",
       "color: rgb(10, 20, 30); text-align: center", "background-color: #ABC"]


@st.composite
def stylers(draw):
    import pandas

    rows, columns = draw(st.integers(0, 3)), draw(st.integers(0, 3))
    cell_values = st.sampled_from([1, 2.5, math.nan, None, "x", True])
    values = [[draw(cell_values) for _ in range(columns)] for _ in range(rows)]
    css = [[draw(st.sampled_from(CSS)) for _ in range(columns)] for _ in range(rows)]
    labels = draw(st.sampled_from([list, lambda n: [f"c{i}" for i in range(n)]]))

    def make():
        frame = pandas.DataFrame(values, columns=labels(columns), index=labels(rows), dtype=object)
        styles = pandas.DataFrame(css, columns=frame.columns, index=frame.index, dtype=object)
        return frame.style.apply(lambda _: styles, axis=None)

    return make


def converted_form(converted):
    rows, column_headers, row_headers = converted

    def cell(value):
        if isinstance(value, TableCell):
            return ("cell", value.value, value.text_color and value.text_color.hex,
                    value.background_color and value.background_color.hex, value._text_style)
        return value

    return ([[cell(value) for value in row] for row in rows],
            [(header.title, header._align) for header in column_headers],
            [(header.title, header._align) for header in row_headers])


@given(make=stylers())
def test_styler_conversion_gives_what_the_python_algorithm_gives(make):
    from ostrel.views import TableResult

    def outcome(function):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # pandas warns of CSS it cannot read
            try:
                return ("ok", converted_form(function(make())))
            except Exception as error:
                return ("raised", type(error), str(error))

    assert repr(outcome(TableResult._convert_from_pandas_styler)) == repr(outcome(python_convert))
