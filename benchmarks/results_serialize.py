"""Serialising large table and map results, against the cheapest Python floor.

Three workloads, each timed against a floor that builds the identical payload
(the same lists of the same dicts) directly in Python from values computed
beforehand:

- a TableResult of 10,000 rows x 20 columns made from a pandas DataFrame;
- the same frame as a pandas Styler with a number format and a background
  colour on every cell (its conversion, which lets pandas compute the
  styling, is timed apart: it happens once, when the result is made), also
  timed against the same serialisation written in plain Python (cells and
  headers of plain-Python classes holding the same values and colours, the
  cells those of call_speed.py);
- a MapResult of 10,000 points.

The ratio is the result's time over the floor's, each the best of several
runs; at or below 1.0 the native code costs no more than merely making the
payload's objects in Python.

    python benchmarks/results_serialize.py [--repeat N]
"""
import argparse
import copy
import datetime
import enum
import gc
import hashlib
import time
import warnings

import numpy as np
import pandas as pd

import call_speed

from ostrel.views import MapPoint, MapResult, TableResult

ROWS, COLUMNS, POINTS = 10_000, 20, 10_000


# ---- the table serialisation in plain Python ----------------------------------------

class PyTableCell(call_speed.PyTableCell):
    def _get_inferred_type(self):
        if self.value is None:
            return None
        if isinstance(self.value, bool):
            return PyTableHeader._TYPE.BOOLEAN
        if isinstance(self.value, str):
            return PyTableHeader._TYPE.STRING
        if isinstance(self.value, (int, float)):
            return PyTableHeader._TYPE.NUMBER
        if isinstance(self.value, datetime.date):
            return PyTableHeader._TYPE.DATE
        raise ValueError(f"value {self.value!r} is of unsupported type {type(self.value)}")


class PyTableHeader:
    class _TYPE(enum.Enum):
        STRING = "string"
        NUMBER = "number"
        BOOLEAN = "boolean"
        DATE = "date"
        MIXED = "mixed"

    _conflicting_props = {"num_decimals": "_num_decimals", "align": "_align"}

    def __init__(self, title, *, align=None, num_decimals=None):
        self.title = title
        self._data_type = None
        if num_decimals is not None and num_decimals < 0:
            raise ValueError("num_decimals must be 0 or greater")
        self._num_decimals = num_decimals
        self._align = align or None

    def _serialize(self, *, column_index):
        form = {"data_type": self._data_type.value if self._data_type else PyTableHeader._TYPE.MIXED.value}
        if column_index is not None:
            key = str(column_index) + (str(self.title) if self.title else "")
            form["id"] = hashlib.md5(key.encode("utf-8"), usedforsecurity=False).hexdigest()
        if self.title:
            form["title"] = self.title
        if self._align:
            form["align"] = self._align
        if self._num_decimals is not None:
            form["num_decimals"] = self._num_decimals
        return form


def py_convert_headers(explicit_headers, count):
    if explicit_headers is None:
        return [PyTableHeader("") for _ in range(count)]
    return [copy.copy(header) if isinstance(header, PyTableHeader) else PyTableHeader(header)
            for header in explicit_headers]


def py_takes_another_type(header, cell):
    inferred = cell._get_inferred_type()
    if inferred is None:
        return False
    if header._data_type is None:
        header._data_type = inferred
        return False
    return header._data_type != inferred


def py_table_serialize(data, column_headers, row_headers, sorting):
    """The table sub-result's payload, computed in plain Python."""
    switch = True if sorting is None else sorting
    columns = max((len(row) for row in data), default=0)
    rows = [list(row) + [None] * (columns - len(row)) for row in data]
    cells = [[entry if isinstance(entry, PyTableCell) else PyTableCell(entry) for entry in row] for row in rows]
    row_headers = py_convert_headers(row_headers, len(rows))
    column_headers = py_convert_headers(column_headers, columns)
    if rows and columns != len(column_headers):
        raise ValueError(f"{len(column_headers)} column headers provided, but data has {columns} columns")
    if len(rows) != len(row_headers):
        raise ValueError(f"{len(row_headers)} row headers provided, but data has {len(rows)} rows")
    for name, field in PyTableHeader._conflicting_props.items():
        for header in row_headers:
            mine = getattr(header, field)
            if any(mine and getattr(column, field) and mine != getattr(column, field) for column in column_headers):
                warnings.warn(f"Property {name} in row header {header.title!r} is conflicting with {name} in one or "
                              "more column headers. Styling of row header will be ignored")
                setattr(header, field, None)
    for row in cells:
        for header, cell in zip(column_headers, row):
            if py_takes_another_type(header, cell):
                if sorting:
                    raise ValueError(f"value {cell.value!r} is of type {type(cell.value)}, whereas the column is of "
                                     f"type {header._data_type.value!r}. Mixed-type columns are not allowed with "
                                     "enable_sorting_and_filtering=True")
                header._data_type = PyTableHeader._TYPE.MIXED
                switch = False
    for header, row in zip(row_headers, cells):
        for cell in row:
            if py_takes_another_type(header, cell):
                header._data_type = PyTableHeader._TYPE.MIXED
    return {"table": {
        "data": [[cell._serialize() for cell in row] for row in cells],
        "column_headers": [header._serialize(column_index=index) for index, header in enumerate(column_headers)],
        "row_headers": [header._serialize(column_index=None) for header in row_headers],
        "enable_sorting_and_filtering": switch}}


def py_table(result):
    """A table result's rows and headers as plain-Python cells and headers
    holding the same values and colours."""
    def cell(entry):
        if not hasattr(entry, "_text_style"):
            return entry
        return PyTableCell(entry.value, text_color=entry.text_color, background_color=entry.background_color,
                           text_style=entry._text_style)

    def header(entry):
        made = PyTableHeader(entry.title, num_decimals=entry._num_decimals)
        made._align = entry._align
        return made

    return ([[cell(entry) for entry in row] for row in result.data], [header(h) for h in result.column_headers],
            [header(h) for h in result.row_headers], result.enable_sorting_and_filtering)


def best_time(function, repeat):
    """The best time of `repeat` runs and the last result."""
    best = float("inf")
    result = None
    for _ in range(repeat):
        result = None
        gc.collect()
        gc.disable()
        start = time.perf_counter()
        result = function()
        elapsed = time.perf_counter() - start
        gc.enable()
        best = min(best, elapsed)
    return best, result


def compare(native, floor, repeat):
    """The best times of the two, run in turns so that each meets the same
    heap (the other's last result still alive), and their last results."""
    native_best = floor_best = float("inf")
    native_result = floor_result = None
    for _ in range(repeat):
        native_result = None
        elapsed, native_result = best_time(native, 1)
        native_best = min(native_best, elapsed)
        floor_result = None
        elapsed, floor_result = best_time(floor, 1)
        floor_best = min(floor_best, elapsed)
    return native_best, floor_best, native_result, floor_result


def header_forms(titles, with_id):
    forms = []
    for i, title in enumerate(titles):
        form = {"data_type": "number"}
        if with_id:
            form["id"] = hashlib.md5(f"{i}{title}".encode(), usedforsecurity=False).hexdigest()
        form["title"] = title
        forms.append(form)
    return forms


def table_floor(rows, cell_extra, column_forms, row_forms):
    """The table payload from precomputed rows and header forms."""
    if cell_extra:
        data = [[{"value": value, **cell_extra} for value in row] for row in rows]
    else:
        data = [[{"value": value} for value in row] for row in rows]
    return {"table": {"data": data, "column_headers": [dict(f) for f in column_forms],
                      "row_headers": [dict(f) for f in row_forms], "enable_sorting_and_filtering": True}}


def map_floor(features):
    return {"geojson": {"geojson": {"type": "FeatureCollection", "features": features}, "labels": [], "legend": [],
                        "interaction_groups": {}}}


def report(name, native, floor):
    print(f"{name:<28} {native * 1000:9.1f} ms   floor {floor * 1000:9.1f} ms   ratio {native / floor:5.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    repeat = parser.parse_args().repeat

    rng = np.random.default_rng(1)
    frame = pd.DataFrame(rng.random((ROWS, COLUMNS)) * 1000, columns=[f"c{i}" for i in range(COLUMNS)])
    rows = frame.values.tolist()
    column_forms = header_forms([f"c{i}" for i in range(COLUMNS)], True)
    row_forms = header_forms([str(i) for i in range(ROWS)], False)

    # A DataFrame.
    plain = TableResult(frame)
    native, floor, produced, expected = compare(
        plain._serialize, lambda: table_floor(rows, None, column_forms, row_forms), repeat)
    assert produced == expected, "the DataFrame payloads differ"
    report("DataFrame, serialise", native, floor)

    # A Styler: a number format and a background colour on every cell.
    mapper = getattr(pd.io.formats.style.Styler, "map", None) or pd.io.formats.style.Styler.applymap
    def styled():
        return mapper(frame.style.format("{:.2f}"), lambda value: "background-color: #ffcc00")
    convert, styled_result = best_time(lambda: TableResult(styled()), max(1, repeat // 3))
    native, floor, produced, expected = compare(
        styled_result._serialize,
        lambda: table_floor(rows, {"background_color": "#ffcc00"}, column_forms, row_forms), repeat)
    assert produced == expected, "the Styler payloads differ"
    report("Styler, serialise", native, floor)
    table = py_table(styled_result)
    native, python, produced, expected = compare(styled_result._serialize, lambda: py_table_serialize(*table), repeat)
    assert produced == expected, "the Styler payloads differ from plain Python's"
    print(f"{'Styler, serialise':<28} {native * 1000:9.1f} ms   Python {python * 1000:8.1f} ms   "
          f"ratio {native / python:5.2f}")
    print(f"{'Styler, conversion (once)':<28} {convert * 1000:9.1f} ms")

    # A map of points.
    points = [MapPoint(50 + i * 1e-4, 5 + i * 1e-4, title=f"p{i}", identifier=i + 1) for i in range(POINTS)]
    values = [(f"p{i}", point._color.hex, point._size, point._icon, point.lon, point.lat, i + 1)
              for i, point in enumerate(points)]
    native, floor, produced, expected = compare(lambda: MapResult(points)._serialize(), lambda: map_floor([
        {"type": "Feature", "properties": {"title": title, "marker-color": color, "marker-size": size, "icon": icon},
         "geometry": {"type": "Point", "coordinates": [lon, lat]}, "id": identifier}
        for title, color, size, icon, lon, lat, identifier in values]), repeat)
    assert produced == expected, "the map payloads differ"
    report("MapResult, make + serialise", native, floor)
    # What the result adds to the features' own GeoJSON (MapFeature._geojson,
    # read once per feature), against collecting it in Python.
    native, floor, produced, expected = compare(
        lambda: MapResult(points)._serialize(),
        lambda: map_floor([point._geojson for point in points]), repeat)
    assert produced == expected, "the map payloads differ"
    report("MapResult over _geojson", native, floor)


if __name__ == "__main__":
    main()
