"""Generated input: the models' checks, orders and numbering give what the same
rules written in Python give, for the numbers and values an app may pass."""
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, strategies as st  # noqa: E402

from ostrel.errors import ModelError  # noqa: E402
from ostrel.external.mardune import CalculationModel, ConsolidationModel, Model1D, Model2D  # noqa: E402

numbers = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.integers(min_value=-(2**70), max_value=2**70),
    st.fractions(max_denominator=20),
    st.booleans(),
)
small = st.one_of(st.integers(min_value=-3, max_value=103), st.sampled_from([0.0, 25.0, 50.0, 100.0, 2.5, -0.0]))


def outcome(function, *args, **kwargs):
    try:
        value = function(*args, **kwargs)
    except Exception as error:
        return ("raised", type(error), str(error))
    return ("value", value)


def model_2d(**options):
    return Model2D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, [(0.0, 0.0), (100.0, 0.0)],
                   **options)


# ---- options ---------------------------------------------------------------------

def reference_options(calculation_model, discretization, profile_time, end):
    {CalculationModel.NEN_BJERRUM: False, CalculationModel.ISOTACHE: True,
     CalculationModel.NEN_KOPPEJAN: False}[calculation_model]
    if not 5 <= discretization <= 500:
        raise ModelError("verticals_discretization must be between 5 and 500")
    if not (0 <= profile_time <= 100000 and profile_time <= end):
        raise ModelError("profile_time must be between 0 and 100000 and <= end_of_settlement_calculation")
    return None


@given(st.one_of(st.sampled_from(list(CalculationModel)), st.integers(0, 2)), numbers, numbers, numbers)
def test_option_checks_as_python(calculation_model, discretization, profile_time, end):
    def native():
        Model2D(calculation_model, ConsolidationModel.DARCY, [(0.0, 0.0), (100.0, 0.0)], False,
                verticals_discretization=discretization, profile_time=profile_time,
                end_of_settlement_calculation=end)

    assert outcome(native) == outcome(reference_options, calculation_model, discretization, profile_time, end)


def reference_times(end, times):
    if len(times) != len(set(times)):
        raise ModelError("All times must be unique")
    for time in times:
        if not 0 <= time <= end:
            raise ModelError(f"All times must be >= 0 and <= end of settlement calculation ({end})")
    return list(times)


@given(st.one_of(st.integers(0, 20000), st.floats(0, 1e6)), st.lists(numbers, max_size=6))
def test_calculation_times_as_python(end, times):
    model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, False,
                    end_of_settlement_calculation=end)

    def native():
        model.set_calculation_times(*times)
        return model._calculation_times

    assert outcome(native) == outcome(reference_times, end, times)


# ---- verticals, pl-line codes and load ends --------------------------------------

@given(st.lists(numbers, max_size=8))
def test_verticals_as_python(xs):
    model = model_2d()
    reference = []
    for x in xs:
        expected = ("value", None)
        if x < 0.0:
            expected = ("raised", ModelError,
                        f"Vertical with x-coordinate {x} is smaller than left limit of geometry (0.0).")
        elif x > 100.0:
            expected = ("raised", ModelError,
                        f"Vertical with x-coordinate {x} is greater than right limit of geometry (100.0).")
        elif not any(held == x for held in reference):
            reference.append(x)
            reference.sort()
        got = outcome(lambda: model.create_vertical(x) and None)
        assert got == expected
    assert [vertical.x for vertical in model.verticals] == reference


codes = st.one_of(numbers, st.none(), st.text(max_size=2), st.sampled_from([0, 99, 99.0, True, False, 2**64 + 99]))


def reference_codes(top, bottom):
    if isinstance(top, int) and top not in (0, 99):
        raise ModelError("'pl_line_top' must be 0 or 99 or of type _PlLine created with 'create_pl_line'")
    if isinstance(bottom, int) and bottom not in (0, 99):
        raise ModelError("'pl_line_bottom' must be 0 or 99 or of type _PlLine created with 'create_pl_line'")
    if bottom == 99:
        raise ModelError("Interpolation value for pl-line (99) cannot be assigned to bottom of geometry.")
    return None


@given(codes, codes)
def test_pl_line_codes_as_python(top, bottom):
    model = model_2d()

    def native():
        model.create_layer([model.create_point(0.0, 5.0), model.create_point(100.0, 5.0)], "Sand", top, bottom)

    assert outcome(native) == outcome(reference_codes, top, bottom)


@given(st.lists(st.tuples(st.integers(0, 100), small), max_size=3), st.tuples(small, small), st.tuples(small, small))
def test_load_ends_as_python(middle, first, last):
    model = model_2d()
    model._create_boundary([model.create_point(0, 10), model.create_point(25, 10.0), model.create_point(100, 10)])
    earlier = [(0.0, 10), *sorted(middle), (100, 10.0)]
    model.create_non_uniform_load("earlier", earlier, -1)
    ends = set(earlier) | {(p.x, p.y) for b in model._boundaries for p in b.points}
    expected = ("value", None)
    if first not in ends:
        expected = ("raised", ModelError,
                    f"First point of non-uniform load {first} is not in points or in points of non-uniform load.")
    elif last not in ends:
        expected = ("raised", ModelError,
                    f"Last point of non-uniform load {last} is not in points or in points of non-uniform load.")
    elif last[0] < first[0]:
        expected = ("raised", ModelError, f"Points not monotonic ascending for x-coordinate: {[first, last]}")
    assert outcome(lambda: model.create_non_uniform_load("new", [first, last], -1) and None) == expected


# ---- boundaries and their numbers ------------------------------------------------

heights = st.lists(st.one_of(st.integers(-5, 5), st.sampled_from([2.5, -2.5, 0.0])), min_size=2, max_size=4)


@given(st.lists(heights, max_size=5))
def test_boundary_order_and_numbering_as_python(lines):
    model = model_2d()
    for ys in lines:
        xs = [100 * i // (len(ys) - 1) for i in range(len(ys))]
        model._create_boundary([model.create_point(x, y) for x, y in zip(xs, ys)])

    # Equal chains held once, the rest sorted by area above y = 0, stably.
    expected, seen = [], []
    for ys in [[0.0, 0.0], *lines]:
        xs = [100 * i // (len(ys) - 1) for i in range(len(ys))]
        chain = list(zip(xs, ys))
        if chain not in seen:
            seen.append(chain)
            expected.append(chain)
            expected.sort(key=lambda c: sum((b[0] - a[0]) * ((a[1] + b[1]) / 2) for a, b in zip(c, c[1:])))
    assert [[(p.x, p.y) for p in b.points] for b in model._boundaries] == expected

    # Every reference is the first listing of an equal item.
    points, curves = model._points, model._curves
    assert model._serialize_curves() == [(points.index(c.p1) + 1, points.index(c.p2) + 1) for c in curves]
    assert model._serialize_boundaries() == [[curves.index(c) + 1 for c in b.curves] for b in model._boundaries]
