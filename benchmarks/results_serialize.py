"""Serialising large table and map results, against the cheapest Python floor.

Three workloads, each timed against a floor that builds the identical payload
(the same lists of the same dicts) directly in Python from values computed
beforehand:

- a TableResult of 10,000 rows x 20 columns made from a pandas DataFrame;
- the same frame as a pandas Styler with a number format and a background
  colour on every cell (its conversion, which lets pandas compute the
  styling, is timed apart: it happens once, when the result is made);
- a MapResult of 10,000 points.

The ratio is the result's time over the floor's, each the best of several
runs; at or below 1.0 the native code costs no more than merely making the
payload's objects in Python.

    python benchmarks/results_serialize.py [--repeat N]
"""
import argparse
import gc
import hashlib
import time

import numpy as np
import pandas as pd

from ostrel.views import MapPoint, MapResult, TableResult

ROWS, COLUMNS, POINTS = 10_000, 20, 10_000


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
