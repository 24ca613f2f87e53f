"""_Point, _Curve and the curve lists: value equality and hashing, the order
of a curve's ends, the connection check, points and the signed area."""
import decimal
import fractions
import math
import random

import pytest

from ostrel.errors import ModelError
from ostrel.external.mardune import _Boundary, _Curve, _CurveList, _PlLine, _Point

CONNECTED = "Curves must be connected"


def chain(*coordinates):
    """Curves through the given (x, y) points, in order."""
    points = [_Point(x, y) for x, y in coordinates]
    return [_Curve(a, b) for a, b in zip(points, points[1:])]


def reference_area(curves, y=0.0):
    """The signed area as plain Python computes it."""
    area = 0.0
    for curve in curves:
        area += (curve.p2.x - curve.p1.x) * ((curve.p1.y + curve.p2.y) / 2 - y)
    return area


class TestPoint:
    def test_coordinates_kept_unchanged(self):
        x, y = fractions.Fraction(1, 3), 2
        point = _Point(x=x, y=y)
        assert point.x is x and point.y is y
        assert (point._x, point._y) == (x, y)

    @pytest.mark.parametrize("a, b, equal", [
        ((1, 2), (1, 2), True),
        ((1, 2), (1.0, 2.0), True),
        ((1, 2), (1, 2.5), False),
        ((1, 2), (0, 2), False),
        ((0.1 + 0.2, 0), (0.3, 0), False),
    ])
    def test_equality_is_exact_and_hash_follows_it(self, a, b, equal):
        p, q = _Point(*a), _Point(*b)
        assert (p == q) is equal and (p != q) is not equal
        if equal:
            assert hash(p) == hash(q)
        assert hash(p) == hash(a)

    def test_never_equal_to_a_plain_pair(self):
        point = _Point(1, 2)
        assert point != (1, 2)
        assert point.__eq__((1, 2)) is NotImplemented
        assert point in {_Point(1.0, 2.0)}

    def test_subclass_instances_compare_by_value(self):
        class Mine(_Point):
            pass
        assert Mine(1, 2) == _Point(1, 2) and _Point(1, 2) == Mine(1, 2)

    def test_x_compared_before_y(self):
        order = []

        class Spy:
            def __init__(self, name, equal):
                self.name, self.equal = name, equal

            def __eq__(self, other):
                order.append(self.name)
                return self.equal

            __hash__ = object.__hash__

        assert _Point(Spy("x", False), Spy("y", True)) != _Point(0, 0)
        assert order == ["x"]
        order.clear()
        assert _Point(Spy("x", True), Spy("y", True)) == _Point(0, 0)
        assert order == ["x", "y"]

    @pytest.mark.parametrize("x, y, text", [
        (0.0, 5.0, "_Point(0.0, 5.0)"),
        (1, 2, "_Point(1, 2)"),
        (0.1, -1e-20, "_Point(0.1, -1e-20)"),
        (fractions.Fraction(1, 3), math.inf, "_Point(1/3, inf)"),
    ])
    def test_text_form(self, x, y, text):
        assert repr(_Point(x, y)) == text
        assert str(_Point(x, y)) == text


class TestCurve:
    def test_ends_ordered_by_x(self):
        left, right = _Point(0.0, 5.0), _Point(50.0, 5.0)
        curve = _Curve(right, left)
        assert curve.p1 is left and curve.p2 is right
        assert curve == _Curve(left, right)
        assert hash(curve) == hash(_Curve(left, right)) == hash((left, right))

    def test_vertical_curve_keeps_its_direction(self):
        low, high = _Point(3.0, 1.0), _Point(3.0, 4.0)
        up, down = _Curve(low, high), _Curve(high, low)
        assert (up.p1, up.p2) == (low, high)
        assert (down.p1, down.p2) == (high, low)
        assert up != down

    @pytest.mark.parametrize("p1, p2", [((1, 2), (1, 2)), ((1, 2), (1.0, 2.0))])
    def test_duplicate_points_refused(self, p1, p2):
        with pytest.raises(ModelError) as raised:
            _Curve(_Point(*p1), _Point(*p2))
        assert str(raised.value) == "Curve cannot consist of duplicate points"

    def test_text_form(self):
        curve = _Curve(_Point(0.0, 5.0), _Point(50.0, 5.0))
        assert repr(curve) == "_Curve(_Point(0.0, 5.0), _Point(50.0, 5.0))"

    def test_equality_declines_other_objects(self):
        curve = _Curve(_Point(0, 0), _Point(1, 1))
        assert curve.__eq__((curve.p1, curve.p2)) is NotImplemented
        assert curve != (curve.p1, curve.p2)

    def test_ends_are_read_only(self):
        curve = _Curve(_Point(0, 0), _Point(1, 1))
        with pytest.raises(AttributeError):
            curve.p1 = _Point(2, 2)

    def test_points_without_x(self):
        with pytest.raises(AttributeError):
            _Curve(object(), object())

    def test_x_values_that_do_not_compare(self):
        with pytest.raises(TypeError, match="'<' not supported"):
            _Curve(_Point(None, 0), _Point(1.0, 0))


class TestCurveList:
    def test_connected_chain(self):
        curves = chain((0, 2), (10, 4), (20, 4))
        line = _CurveList(curves)
        assert line._curves is curves
        assert [(p.x, p.y) for p in line.points] == [(0, 2), (10, 4), (20, 4)]
        assert line.area_above_horizontal() == 70.0
        assert line.area_above_horizontal(5.0) == -30.0
        assert line.area_above_horizontal(y=5.0) == -30.0

    def test_ends_joined_after_ordering(self):
        # Given right to left, each curve orders its own ends, so the chain
        # joins left to right.
        a, b, c = _Point(20, 0), _Point(10, 1), _Point(0, 0)
        line = _Boundary([_Curve(b, c), _Curve(a, b)])
        assert line.points == [c, b, a]

    @pytest.mark.parametrize("curves", [
        chain((0, 0), (1, 0)) + chain((2, 0), (3, 0)),
        chain((0, 0), (1, 1)) + chain((1, 1 + 1e-12), (2, 0)),
        chain((0, 0), (1, 0), (2, 0)) + chain((5, 5), (6, 6)),
    ], ids=["gap", "nearly-equal", "gap-at-the-end"])
    @pytest.mark.parametrize("kind", [_CurveList, _PlLine, _Boundary])
    def test_gap_refused(self, kind, curves):
        with pytest.raises(AssertionError) as raised:
            kind(curves)
        assert raised.value.args == (CONNECTED,)

    @pytest.mark.parametrize("curves", [[], chain((0, 0), (1, 0))], ids=["none", "one"])
    def test_short_lists_pass(self, curves):
        assert _CurveList(curves).curves == curves

    def test_curves_is_a_new_list_but_the_given_list_is_shared(self):
        curves = chain((0, 0), (1, 0))
        line = _CurveList(curves)
        line.curves.append("x")
        assert len(line.curves) == 1
        extra = chain((1, 0), (2, 0))[0]
        curves.append(extra)
        assert line.curves[-1] is extra
        assert line.curves is not line.curves

    def test_points_of_an_empty_list(self):
        line = _CurveList([])
        with pytest.raises(IndexError):
            line.points
        assert line.area_above_horizontal() == 0.0

    @pytest.mark.parametrize("coordinates, expected", [
        ([(0, 0), (0, 10)], 0.0),
        ([(0, -2), (4, -2)], -8.0),
        ([(0, 1), (2, -1)], 0.0),
    ], ids=["vertical", "below", "crossing"])
    def test_area(self, coordinates, expected):
        assert _CurveList(chain(*coordinates)).area_above_horizontal() == expected

    def test_equality_over_kinds(self):
        assert _PlLine(chain((0, 0), (1, 1))) == _Boundary(chain((0, 0), (1, 1)))
        assert _PlLine(chain((0, 0), (1, 1))) != _Boundary(chain((0, 0), (1, 2)))
        assert _CurveList(chain((0, 0), (1, 1))) != _CurveList(chain((0, 0), (1, 1), (2, 2)))
        assert _CurveList([]) == _CurveList([])

    def test_hash_is_that_of_the_curves(self):
        curves = chain((0, 0), (1, 1), (2, 0))
        assert hash(_Boundary(curves)) == hash(tuple(curves)) == hash(_PlLine(list(curves)))

    def test_equality_declines_other_objects(self):
        curves = chain((0, 0), (1, 1))
        line = _CurveList(curves)
        assert line.__eq__(curves) is NotImplemented
        assert line != curves

    def test_no_text_form_of_its_own(self):
        assert repr(_Boundary([])).startswith("<ostrel.external.mardune._Boundary object at ")


def with_raising_fields(cls, *names):
    """A subclass of `cls` whose fields `names` raise on reading, naming the
    instance's tag and the field; stores into them are ignored."""
    def field(name):
        def read(self):
            raise LookupError(f"{self.tag}.{name}")
        return property(read, lambda self, value: None)
    return type(f"Raising{cls.__name__}", (cls,), {name: field(name) for name in names})


class TestFieldsReadInOrder:
    # Where both fields (or both operands) raise, the one Python reads first wins.
    @pytest.mark.parametrize("cls, fields, args", [
        (_Point, ("_x", "_y"), (0, 0)),
        (_Curve, ("_p1", "_p2"), (_Point(0, 0), _Point(1, 1))),
    ])
    @pytest.mark.parametrize("operation, first", [
        (lambda a, b: a == b, "a.{0}"),
        (lambda a, b: b == a, "b.{0}"),
        (lambda a, b: hash(a), "a.{0}"),
        (lambda a, b: repr(a), "a.{0}"),
    ])
    def test_first_field_of_the_first_operand_raises(self, cls, fields, args, operation, first):
        raising = with_raising_fields(cls, *fields)
        a, b = raising(*args), raising(*args)
        a.tag, b.tag = "a", "b"
        with pytest.raises(LookupError, match=f"^{first.format(fields[0])}$"):
            operation(a, b)

    def test_curve_lists_listed_in_order(self):
        class Listing:
            def __init__(self, name):
                self.name = name

            def __iter__(self):
                raise LookupError(self.name)

        mine, theirs = _CurveList([]), _CurveList([])
        mine._curves, theirs._curves = Listing("mine"), Listing("theirs")
        with pytest.raises(LookupError, match="^mine$"):
            mine == theirs


def random_coordinate(rng, kind):
    if kind == "float":
        return rng.choice([rng.uniform(-1e6, 1e6), rng.uniform(-1, 1), float(rng.randint(-50, 50)), 0.0, -0.0,
                           1e308, -1e-310])
    if kind == "int":
        return rng.choice([rng.randint(-10**6, 10**6), rng.randint(-2**70, 2**70)])
    if kind == "fraction":
        return fractions.Fraction(rng.randint(-100, 100), rng.randint(1, 100))
    return rng.choice([random_coordinate(rng, "float"), random_coordinate(rng, "int"), True])


class TestAreaAgainstPython:
    """The signed area in C++ is the very number the Python formula gives."""

    @pytest.mark.parametrize("kind", ["float", "int", "fraction", "mixed"])
    @pytest.mark.parametrize("seed", range(25))
    def test_generated_chains(self, kind, seed):
        rng = random.Random(seed)
        xs = sorted(random_coordinate(rng, kind) for _ in range(rng.randint(1, 8)))
        coordinates = []
        for x in xs:
            point = (x, random_coordinate(rng, kind))
            if not coordinates or coordinates[-1] != point:
                coordinates.append(point)
        line = _CurveList(chain(*coordinates))
        y = random_coordinate(rng, kind)
        assert self.outcome(line.area_above_horizontal, y) == self.outcome(reference_area, line.curves, y)
        assert self.outcome(line.area_above_horizontal) == self.outcome(reference_area, line.curves)

    @staticmethod
    def outcome(function, *args):
        try:
            value = function(*args)
        except Exception as error:  # the same error, raised the same way
            return ("raised", type(error), str(error))
        return ("value", type(value), repr(value))

    @pytest.mark.parametrize("y", [math.nan, math.inf, -math.inf, decimal.Decimal(1), "1", None])
    def test_odd_heights(self, y):
        line = _CurveList(chain((0.0, 1.0), (2.0, 3.0), (4.0, 3.0)))
        assert self.outcome(line.area_above_horizontal, y) == self.outcome(reference_area, line.curves, y)

    @pytest.mark.parametrize("coordinates", [
        [(0.0, math.inf), (1.0, 0.0)],
        [(-math.inf, 1.0), (0.0, 1.0)],
        [(0, decimal.Decimal(1)), (1, decimal.Decimal(2))],
        [(1e308, 1e308), (-1e308, 1e308)],
    ], ids=["inf-y", "inf-x", "decimal", "overflow"])
    def test_odd_coordinates(self, coordinates):
        line = _CurveList(chain(*coordinates))
        assert self.outcome(line.area_above_horizontal) == self.outcome(reference_area, line.curves)
