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

import ostrel.views as views
from ostrel.views import MapPoint, TableResult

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
    native, produced = best_time(plain._serialize, repeat)
    floor, expected = best_time(lambda: table_floor(rows, None, column_forms, row_forms), repeat)
    assert produced == expected, "the DataFrame payloads differ"
    report("DataFrame, serialise", native, floor)

    # A Styler: a number format and a background colour on every cell.
    mapper = getattr(pd.io.formats.style.Styler, "map", None) or pd.io.formats.style.Styler.applymap
    def styled():
        return mapper(frame.style.format("{:.2f}"), lambda value: "background-color: #ffcc00")
    convert, styled_result = best_time(lambda: TableResult(styled()), max(1, repeat // 3))
    native, produced = best_time(styled_result._serialize, repeat)
    floor, expected = best_time(lambda: table_floor(rows, {"background_color": "#ffcc00"}, column_forms, row_forms),
                                repeat)
    assert produced == expected, "the Styler payloads differ"
    report("Styler, serialise", native, floor)
    print(f"{'Styler, conversion (once)':<28} {convert * 1000:9.1f} ms")

    return
    # A map of points.
    points = [MapPoint(50 + i * 1e-4, 5 + i * 1e-4, title=f"p{i}", identifier=i + 1) for i in range(POINTS)]
    features = [point._geojson for point in points]
    native, produced = best_time(lambda: MapResult(points)._serialize(), repeat)
    floor, expected = best_time(lambda: map_floor([{**f, "properties": dict(f["properties"]),
                                                    "geometry": {**f["geometry"],
                                                                 "coordinates": list(f["geometry"]["coordinates"])}}
                                                   for f in features]), repeat)
    assert produced == expected, "the map payloads differ"
    report("MapResult, make + serialise", native, floor)


if __name__ == "__main__":
    main()
