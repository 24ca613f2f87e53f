"""2D soil layouts: building from positional layouts, combining layouts side
by side and splitting by steep lines, each timed at a base size and with
each count doubled in turn.

Workloads (base sizes):
  build    100 positional layouts of 20 layers each under a ground profile;
           doubled: 200 layouts, then 40 layers;
  combine  50 one-layer layouts side by side; doubled: 100;
  split    a layout of 20 columns of 5 layers cut by 10 steep lines at
           distinct x; doubled: 20 lines.
For each, the best time, the growth (time at the doubled count over time
at the base; 2.0 is linear), the share of the time spent in the geometry
operations (the platform's polyline, here its stand-in; the floor under
this module's own work), measured in a separate profiled run, and the rest
(this module's own time: the best time outside that share) with its growth.

    python benchmarks/layouts_2d.py [--repeat N]
"""
import argparse
import cProfile
import pstats

from _timing import best_time

import ostrel.geo as geo
import ostrel.geometry
from ostrel.core import Color
from ostrel.geometry import Point, Polyline

SOILS = [geo.Soil(f"S{i}", Color(i % 255, 0, 0)) for i in range(64)]


def positional_layouts(count, layers, width=1000.0):
    """count columns over the width, each of `layers` layers, from the bottom
    up; layer boundaries wave a little from column to column."""
    columns = []
    for c in range(count):
        x = width * c / (count - 1)
        level, made = -100.0, []
        for i in range(layers):
            top = level + 3.0 + ((c * 7 + i * 3) % 5) * 0.5
            made.append(geo.SoilLayer(SOILS[i], top, level))
            level = top
        columns.append(geo.PositionalSoilLayout(x, made))
    return columns


def ground(width=1000.0, points=50):
    return Polyline([Point(width * i / (points - 1), 200.0 + (i % 3)) for i in range(points)])


def build(columns):
    return geo.SoilLayout2D.from_positional_soil_layouts(columns, ground())


def side_by_side(count):
    made = []
    for k in range(count):
        left, right = 10.0 * k, 10.0 * (k + 1)
        bottom = -20.0 - (k % 3)
        top = 5.0 + (k % 4)
        layer = geo.SoilLayer2D(SOILS[k % len(SOILS)], Polyline([Point(left, top), Point(right, top)]),
                                Polyline([Point(left, bottom), Point(right, bottom)]))
        made.append(geo.SoilLayout2D([layer]))
    return made


def combine(layouts):
    return geo.SoilLayout2D.combine_soil_layouts_2d(*layouts)


def split_lines(count, width=1000.0):
    return [Polyline([Point(width * (k + 0.5) / count - 1, -200.0), Point(width * (k + 0.5) / count + 1, 400.0)])
            for k in range(count)]


SPLIT_LAYOUT = None


def split(lines):
    return SPLIT_LAYOUT.split(*lines)


def geometry_share(function, argument):
    profile = cProfile.Profile()
    profile.enable()
    function(argument)
    profile.disable()
    stats = pstats.Stats(profile).stats
    total = sum(entry[2] for entry in stats.values())
    geometry_file = ostrel.geometry.__file__
    inside = sum(entry[2] for key, entry in stats.items() if key[0] == geometry_file)
    return inside / total if total else 0.0


def main():
    global SPLIT_LAYOUT
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()
    SPLIT_LAYOUT = build(positional_layouts(20, 5))
    cases = [
        ("build", build, [("100 x 20", positional_layouts(100, 20)), ("200 x 20", positional_layouts(200, 20)),
                          ("100 x 40", positional_layouts(100, 40))]),
        ("combine", combine, [("50", side_by_side(50)), ("100", side_by_side(100))]),
        ("split", split, [("10 lines", split_lines(10)), ("20 lines", split_lines(20))]),
    ]
    print(f"{'workload':<10}{'size':<12}{'best s':>10}{'growth':>9}{'geometry share':>17}{'rest s':>10}"
          f"{'rest growth':>13}")
    for name, function, sizes in cases:
        base = rest_base = None
        for label, argument in sizes:
            best, _, result = best_time(function, argument, options.repeat)
            if name == "split":
                assert len(result) == len(argument) + 1, len(result)
            growth = "" if base is None else f"{best / base:.2f}"
            base = best if base is None else base
            share = geometry_share(function, argument)
            rest = best * (1 - share)
            rest_growth = "" if rest_base is None else f"{rest / rest_base:.2f}"
            rest_base = rest if rest_base is None else rest_base
            print(f"{name:<10}{label:<12}{best:>10.4f}{growth:>9}{share:>16.0%}{rest:>10.4f}{rest_growth:>13}")


if __name__ == "__main__":
    main()
