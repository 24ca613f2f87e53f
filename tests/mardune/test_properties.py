"""Generated input: the module's native code gives what the same code in
Python gives, for the data it reads from outside (worker replies, error maps,
coordinates, layers, points and drain options)."""
import base64
import io
import math

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, strategies as st  # noqa: E402

from ostrel.errors import ModelError  # noqa: E402
from ostrel.external import mardune  # noqa: E402
from ostrel.external.mardune import (  # noqa: E402
    DrainageSimpleMode, DrainGrid, DrainType, MarduneAnalysis, VerticalDrain, _Curve, _CurveList, _Geometry1D,
    _NonUniformLoad, _Point,
)

numbers = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.integers(min_value=-(2**80), max_value=2**80),
    st.fractions(max_denominator=50),
    st.booleans(),
)
plain_numbers = st.one_of(st.floats(allow_nan=False, allow_infinity=False, width=32),
                          st.integers(min_value=-200000, max_value=200000))


def outcome(function, *args, **kwargs):
    """What a call gives: its value, or the error's type and text."""
    try:
        value = function(*args, **kwargs)
    except Exception as error:
        return ("raised", type(error), str(error))
    return ("value", type(value), repr(value))


# ---- the readers of the worker's reply -----------------------------------------

@given(st.binary(max_size=64))
def test_sld_file_decodes_as_python_decodes(data):
    analysis = MarduneAnalysis(io.BytesIO())
    analysis._result_content = {"files": {".sld": base64.b64encode(data).decode()}}
    got = outcome(lambda: analysis.get_sld_file().getvalue())
    assert got == outcome(lambda: data.decode("utf-8"))
    assert analysis.get_output_file(".sld", as_file=True).getvalue_binary() == data


entries = st.one_of(
    st.tuples(st.text(max_size=5), st.sampled_from([None, RuntimeError, KeyError, int])),
    st.lists(st.one_of(st.none(), st.text(max_size=3)), max_size=4),
    st.integers(), st.none(), st.text(max_size=4),
)


@given(entries)
def test_error_map_entries_unpack_as_python_unpacks(entry):
    def reference(message):
        text, cls = mardune._dseries_exception_map.get(message, ("", None))
        if cls is None:
            return None
        raise cls(text)

    saved = mardune._dseries_exception_map
    mardune._dseries_exception_map = {"M": entry}
    try:
        assert outcome(MarduneAnalysis(io.BytesIO())._handle_execution_error, "M") == outcome(reference, "M")
    finally:
        mardune._dseries_exception_map = saved


# ---- coordinates -----------------------------------------------------------------

def reference_area(curves, y=0.0):
    area = 0.0
    for curve in curves:
        area += (curve.p2.x - curve.p1.x) * ((curve.p1.y + curve.p2.y) / 2 - y)
    return area


@given(st.lists(st.tuples(numbers, numbers), min_size=1, max_size=8), numbers)
def test_area_is_the_python_formula(coordinates, y):
    coordinates.sort(key=lambda point: (isinstance(point[0], float) and math.isnan(point[0]), point[0]))
    points = [_Point(x, v) for x, v in coordinates]
    curves = []
    for a, b in zip(points, points[1:]):
        try:
            curve = _Curve(a, b)
        except (ModelError, TypeError):
            continue
        if not curves or curves[-1].p2 == curve.p1:
            curves.append(curve)
    line = _CurveList(curves)
    assert outcome(line.area_above_horizontal, y) == outcome(reference_area, curves, y)
    assert outcome(line.area_above_horizontal) == outcome(reference_area, curves)


@given(numbers, numbers, numbers, numbers)
def test_points_and_curves_hash_as_they_compare(x1, y1, x2, y2):
    p, q = _Point(x1, y1), _Point(x2, y2)
    assert (p == q) == (x1 == x2 and y1 == y2)
    if p == q:
        assert hash(p) == hash(q)
    else:
        curve = _Curve(p, q)
        first = p if not (q.x < p.x) else q
        assert curve.p1 is first
        assert hash(curve) == hash((curve.p1, curve.p2))


# ---- layers and points ---------------------------------------------------------

def reference_geometry(bottom_level, layers):
    if not layers:
        raise ModelError("Provide at least 1 layer")
    for i in range(1, len(layers)):
        if layers[i][0] >= layers[i - 1][0]:
            raise ModelError(f"Each layer should have a top level lower than the layer above it (layer {i + 1})")
    if layers[-1][0] <= bottom_level:
        raise ModelError("Each layer should have a top level above the bottom level")
    return None


@given(numbers, st.lists(st.tuples(numbers, st.just("m")), max_size=5))
def test_geometry_checks_as_python(bottom_level, layers):
    made = outcome(lambda: _Geometry1D(bottom_level, layers) and None)
    assert made == outcome(reference_geometry, bottom_level, layers)


def reference_load(points, time, end_time):
    if time > end_time:
        raise ModelError(f"time ({time}) cannot exceed end_time ({end_time}).")
    for i in range(1, len(points)):
        x, _ = points[i]
        if x < points[i - 1][0]:
            raise ModelError("Points not monotonic ascending for x-coordinate: " + str(points))
    return None


point_rows = st.one_of(st.tuples(numbers, numbers), st.tuples(numbers), st.tuples(numbers, numbers, numbers),
                       st.lists(numbers, max_size=3))


@given(st.lists(point_rows, max_size=5), numbers, numbers)
def test_load_checks_as_python(points, time, end_time):
    made = outcome(lambda: _NonUniformLoad("n", points, time, end_time) and None)
    assert made == outcome(reference_load, points, time, end_time)


# ---- drain options ---------------------------------------------------------------

def reference_drain(drain_type, thickness, position_drain, grid, start, level, schedule, center, width):
    """The drain checks, as Python code would run them."""
    def head():
        if drain_type == DrainType.SAND_WALL:
            return "tube pressure", -10000, 10000
        return "water head", -100000, 100000

    if drain_type == DrainType.STRIP:
        if not thickness:
            raise ModelError(f"'thickness' must be set for vertical drain of type '{drain_type}'")
        if not 0.001 <= thickness <= 1000:
            raise ModelError(f"'thickness' must be between 0.001 and 1000 ({thickness})")
    if drain_type == DrainType.SAND_WALL:
        if schedule and position_drain is None:
            raise ModelError(f"'position_drain' must be set for vertical drain of type '{drain_type}' with schedule")
    elif not grid:
        raise ModelError(f"'grid' must be set for vertical drain of type '{drain_type}'")
    if isinstance(schedule, (list, tuple)):
        if not all(0 <= row[0] <= 100000 for row in schedule):
            raise ModelError("First entry (time) of all entries in 'schedule' must be between 0 and 100000")
        if not all(0 <= row[1] <= 100000 for row in schedule):
            raise ModelError("Second entry (underpressure) of all entries in 'schedule' must be between 0 and 100000")
        label, low, high = head()
        if not all(low <= row[2] <= high for row in schedule):
            raise ModelError(f"Third entry ({label}) of all entries in 'schedule' must be between {low} and {high}")
    else:
        if start is None or level is None:
            raise ModelError("'start_of_drainage' and 'phreatic_level_in_drain' must be set if drainage schedule is "
                             "not of type 'List' (detailed input)")
        if not 0 <= start <= 100000:
            raise ModelError(f"'start_of_drainage' must be between 0 and 100000 ({start})")
        if isinstance(schedule, DrainageSimpleMode):
            for name in ("begin_time", "end_time", "underpressure"):
                value = getattr(schedule, name)
                if not 0 <= value <= 100000:
                    raise ModelError(f"'schedule.{name}' must be between 0 and 100000 ({value})")
            _, low, high = head()
            value = schedule.dewatering_head_or_pressure
            if not low <= value <= high:
                raise ModelError(f"'schedule.dewatering_head_or_pressure' must be between {low} and {high} ({value})")
    for name, value in (("center_to_center", center), ("width_diameter", width)):
        if not 0.001 <= value <= 1000:
            raise ModelError(f"'{name}' must be between 0.001 and 1000 ({value})")
    return None


optional = lambda values: st.one_of(st.none(), values)  # noqa: E731
rows = st.tuples(plain_numbers, plain_numbers, plain_numbers)
schedules = st.one_of(
    st.none(), st.lists(rows, max_size=3), st.lists(rows, max_size=3).map(tuple),
    st.builds(DrainageSimpleMode, plain_numbers, plain_numbers, plain_numbers, plain_numbers),
)


@given(st.sampled_from(list(DrainType)), optional(plain_numbers), optional(plain_numbers),
       st.one_of(st.none(), st.just(0), st.sampled_from(list(DrainGrid))), optional(plain_numbers),
       optional(plain_numbers), schedules, plain_numbers, plain_numbers)
def test_drain_checks_as_python(drain_type, thickness, position_drain, grid, start, level, schedule, center, width):
    def native():
        VerticalDrain(drain_type, 0.0, 1.0, 0.0, center, width, thickness, position_drain, grid, start, level,
                      schedule)

    assert outcome(native) == outcome(reference_drain, drain_type, thickness, position_drain, grid, start, level,
                                      schedule, center, width)
