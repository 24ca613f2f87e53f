"""The geometry stand-in: the polyline operations the 2D soil layouts build on.

Results are compared by course (is_equal_to, or point lists where the
operation promises exact points), never by the stand-in's inner form.
"""
import json
import math

import pytest

from ostrel.geometry import Point, Polygon, Polyline


def line(*coordinates):
    return Polyline([Point(x, y) for x, y in coordinates])


def xy(polyline):
    return [(round(p.x, 9), round(p.y, 9)) for p in polyline.points]


def same_course(a, b):
    return a.is_equal_to(b)


class TestPoint:
    @pytest.mark.parametrize("a, b, equal", [
        (Point(1, 2), Point(1, 2), True),
        (Point(1, 2), Point(1, 2 + 1e-12), True),
        (Point(1, 2), Point(1, 2.001), False),
        (Point(1, 2, 3), Point(1, 2, 0), False),
        (Point(1e6, 0), Point(1e6 + 1e-5, 0), True),
    ])
    def test_equality_within_one_tolerance(self, a, b, equal):
        assert (a == b) is equal
        assert (a != b) is not equal

    def test_not_equal_to_other_things(self):
        assert Point(0, 0) != (0, 0)
        assert Point(0, 0) != None  # noqa: E711


class TestConstruction:
    @pytest.mark.parametrize("points", [[], [Point(0, 0)], [Point(0, 0), Point(1, 1), Point(2, 0)]])
    def test_keeps_points_in_order(self, points):
        polyline = Polyline(points)
        assert polyline.points == points
        assert polyline.points is not points

    def test_start_and_end_point(self):
        polyline = line((0, 0), (1, 5), (2, 3))
        assert polyline.start_point == Point(0, 0)
        assert polyline.end_point == Point(2, 3)

    def test_subclass_keeps_its_class_through_deserialize(self):
        class Marked(Polyline):
            pass

        assert type(Marked._deserialize(line((0, 0), (1, 1)).serialize())) is Marked

    def test_serialize_survives_json(self):
        polyline = Polyline([Point(0, 0, 1), Point(1.5, -2)])
        back = Polyline._deserialize(json.loads(json.dumps(polyline.serialize())))
        assert [(p.x, p.y, p.z) for p in back.points] == [(0, 0, 1), (1.5, -2, 0)]

    def test_points_is_a_new_list_per_returned_polyline(self):
        polyline = line((0, 0), (1, 0), (2, 0))
        between = polyline.get_polyline_between(Point(0, 0), Point(2, 0), inclusive=True)
        between.points.append(Point(9, 9))
        assert len(polyline.points) == 3


class TestQueries:
    @pytest.mark.parametrize("coordinates, strict, expected", [
        ([(0, 0), (1, 1), (2, 0)], False, True),
        ([(0, 0), (1, 1), (1, 3), (2, 0)], False, True),
        ([(0, 0), (1, 1), (1, 3), (2, 0)], True, False),
        ([(0, 0), (2, 1), (1, 3)], False, False),
        ([(0, 0)], False, True),
    ])
    def test_monotonic_ascending_x(self, coordinates, strict, expected):
        assert bool(line(*coordinates).is_monotonic_ascending_x(strict)) is expected

    @pytest.mark.parametrize("a, b, expected", [
        ([(0, 0), (10, 0)], [(0, 0), (5, 0), (5, 0), (10, 0)], True),
        ([(0, 0), (10, 10)], [(0, 0), (2, 2), (7, 7), (10, 10)], True),
        ([(0, 0), (10, 0)], [(10, 0), (0, 0)], False),
        ([(0, 0), (10, 0)], [(0, 0), (5, 1), (10, 0)], False),
        ([(0, 0), (10, 0)], [(0, 0), (12, 0), (10, 0)], False),
        ([], [], True),
    ])
    def test_is_equal_to_compares_courses(self, a, b, expected):
        assert bool(line(*a).is_equal_to(line(*b))) is expected
        assert bool(line(*b).is_equal_to(line(*a))) is expected

    @pytest.mark.parametrize("point, expected", [
        (Point(0, 0), True), (Point(5, 5), True), (Point(10, 0), True), (Point(7, 3), True),
        (Point(5, 4.9), False), (Point(11, -1), False), (Point(-1, -1), False),
    ])
    def test_point_is_on_polyline(self, point, expected):
        assert bool(line((0, 0), (5, 5), (10, 0)).point_is_on_polyline(point)) is expected

    @pytest.mark.parametrize("x, expected", [
        (2.5, [(2.5, 5)]),
        (0, [(0, 0)]),
        (5, [(5, 10), (5, 2)]),
        (7.5, [(7.5, -1)]),
        (-1, []),
        (11, []),
    ])
    def test_intersections_with_x_location(self, x, expected):
        profile = line((0, 0), (5, 10), (5, 2), (10, -4))
        assert xy(Polyline(profile.intersections_with_x_location(x))) == expected

    @pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
    def test_a_coordinate_that_is_not_finite_lies_on_nothing(self, bad):
        # Every distance test fails for NaN; taken as passed, such a point
        # would lie on every segment and meet every other polyline.
        profile = line((0, 0), (5, 5), (10, 0))
        assert not profile.point_is_on_polyline(Point(bad, 1))
        assert not profile.point_is_on_polyline(Point(1, bad))
        across = line((0, 3), (bad, bad), (10, 3))
        assert profile.intersections_with_polyline(across) == []
        assert across.intersections_with_polyline(profile) == []
        with pytest.raises(ValueError, match="Both points must lie on the polyline"):
            profile.get_polyline_between(Point(0, 0), Point(bad, 0))

    def test_intersections_with_polyline_once_each_in_order(self):
        zigzag = line((0, 0), (2, 2), (4, 0), (6, 2))
        flat = line((-1, 1), (7, 1))
        assert xy(Polyline(zigzag.intersections_with_polyline(flat))) == [(1, 1), (3, 1), (5, 1)]
        assert xy(Polyline(flat.intersections_with_polyline(zigzag))) == [(1, 1), (3, 1), (5, 1)]

    def test_intersections_include_touching_and_shared_vertices(self):
        roof = line((0, 0), (2, 2), (4, 0))
        touching = line((0, 2), (4, 2))
        assert xy(Polyline(roof.intersections_with_polyline(touching))) == [(2, 2)]
        sharing = line((0, 0), (4, 0))
        assert xy(Polyline(roof.intersections_with_polyline(sharing))) == [(0, 0), (4, 0)]

    def test_intersections_of_a_shared_stretch_give_its_ends(self):
        a = line((0, 0), (10, 0))
        b = line((2, 5), (2, 0), (6, 0), (6, 5))
        assert xy(Polyline(a.intersections_with_polyline(b))) == [(2, 0), (6, 0)]


class TestPieces:
    profile = line((0, 0), (4, 4), (8, 0))

    @pytest.mark.parametrize("a, b, inclusive, expected", [
        (Point(2, 2), Point(6, 2), True, [(2, 2), (4, 4), (6, 2)]),
        (Point(2, 2), Point(6, 2), False, [(4, 4)]),
        (Point(0, 0), Point(8, 0), True, [(0, 0), (4, 4), (8, 0)]),
        (Point(6, 2), Point(2, 2), True, [(6, 2), (4, 4), (2, 2)]),
        (Point(4, 4), Point(4, 4), True, [(4, 4)]),
    ])
    def test_get_polyline_between(self, a, b, inclusive, expected):
        assert xy(self.profile.get_polyline_between(a, b, inclusive)) == expected
        assert xy(self.profile.get_polyline_between(a, b, inclusive=inclusive)) == expected

    def test_get_polyline_between_refuses_points_off_it(self):
        with pytest.raises(ValueError):
            self.profile.get_polyline_between(Point(0, 1), Point(8, 0), True)

    @pytest.mark.parametrize("point, before, after", [
        (Point(2, 2), [(0, 0), (2, 2)], [(2, 2), (4, 4), (8, 0)]),
        (Point(4, 4), [(0, 0), (4, 4)], [(4, 4), (8, 0)]),
        (Point(0, 0), [(0, 0)], [(0, 0), (4, 4), (8, 0)]),
        (Point(8, 0), [(0, 0), (4, 4), (8, 0)], [(8, 0)]),
    ])
    def test_split(self, point, before, after):
        parts = self.profile.split(point)
        assert [xy(part) for part in parts] == [before, after]

    def test_split_refuses_a_point_off_it(self):
        with pytest.raises(ValueError):
            self.profile.split(Point(4, 0))

    def test_reversed(self):
        assert xy(self.profile.get_reversed_polyline()) == [(8, 0), (4, 4), (0, 0)]
        assert xy(self.profile) == [(0, 0), (4, 4), (8, 0)]

    @pytest.mark.parametrize("p, q, expected", [
        ([(0, 0), (1, 1)], [(1, 1), (2, 0)], [(0, 0), (1, 1), (2, 0)]),
        ([(0, 0), (1, 1)], [(3, 3), (4, 0)], [(0, 0), (1, 1), (3, 3), (4, 0)]),
        ([(0, 0), (4, 0), (4, 4)], [(1, 0), (4, 0), (4, 2)], [(0, 0), (4, 0), (4, 4)]),
        ([], [(0, 0), (1, 1)], [(0, 0), (1, 1)]),
        ([(0, 0), (1, 1)], [], [(0, 0), (1, 1)]),
    ])
    def test_combine_with(self, p, q, expected):
        first, second = line(*p), line(*q)
        combined = first.combine_with(second)
        assert xy(combined) == expected
        assert combined is not first and combined is not second
        assert xy(first) == [tuple(c) for c in p]

    def test_concatenate_joins_once_and_closes(self):
        outline = [line((0, 0), (4, 0)), line((4, 0), (4, 4)), line((4, 4), (0, 4)), line((0, 4), (0, 0))]
        closed = outline[0]
        for part in outline[1:]:
            closed = Polyline._concatenate(closed, part)
        assert xy(closed) == [(0, 0), (4, 0), (4, 4), (0, 4), (0, 0)]


class TestOverlaps:
    @pytest.mark.parametrize("p, q, expected", [
        # one coinciding stretch, in p's direction
        ([(0, 0), (10, 0)], [(8, 0), (2, 0)], [[(2, 0), (8, 0)]]),
        # consecutive segments merge into one
        ([(0, 0), (5, 0), (10, 0), (10, 5)], [(2, 0), (10, 0), (10, 3)], [[(2, 0), (5, 0), (10, 0), (10, 3)]]),
        # two stretches, in p's order
        ([(0, 0), (10, 0)], [(1, 0), (2, 0), (2, 1), (6, 1), (6, 0), (8, 0)], [[(1, 0), (2, 0)], [(6, 0), (8, 0)]]),
        # one shared point is none
        ([(0, 0), (10, 0)], [(5, 0), (5, 5)], []),
        ([(0, 0), (10, 0)], [(0, 1), (10, 1)], []),
    ])
    def test_find_overlaps(self, p, q, expected):
        assert [xy(o) for o in line(*p).find_overlaps(line(*q))] == expected


class TestEnvelope:
    @pytest.mark.parametrize("a, b, lowest, expected", [
        # crossing inserted
        ([(0, 0), (10, 10)], [(0, 10), (10, 0)], True, [(0, 0), (5, 5), (10, 0)]),
        ([(0, 0), (10, 10)], [(0, 10), (10, 0)], False, [(0, 10), (5, 5), (10, 10)]),
        # only the x range both share
        ([(0, 0), (10, 0)], [(5, -1), (20, -1)], True, [(5, -1), (10, -1)]),
        ([(0, 5), (10, 5)], [(2, 0), (4, 8), (6, 8), (8, 0)], True,
         [(2, 0), (3.25, 5), (6.75, 5), (8, 0)]),
        # a vertical step kept
        ([(0, 0), (5, 0), (5, 10), (10, 10)], [(0, 5), (10, 5)], True, [(0, 0), (5, 0), (5, 5), (10, 5)]),
        ([(0, 0), (5, 0), (5, 10), (10, 10)], [(0, 5), (10, 5)], False, [(0, 5), (5, 5), (5, 10), (10, 10)]),
        # no shared range
        ([(0, 0), (1, 0)], [(2, 0), (3, 0)], True, []),
    ])
    def test_lower_and_upper_envelope(self, a, b, lowest, expected):
        result = Polyline.get_lowest_or_highest_profile_x(line(*a), line(*b), lowest=lowest)
        assert result.is_equal_to(line(*expected))

    def test_refuses_profiles_running_back_in_x(self):
        with pytest.raises(ValueError):
            Polyline.get_lowest_or_highest_profile_x(line((0, 0), (5, 0), (3, 1)), line((0, 1), (5, 1)))


class TestNoInputChanged:
    def test_operations_leave_their_inputs(self):
        p, q = line((0, 0), (4, 4), (8, 0)), line((0, 2), (8, 2))
        before = (xy(p), xy(q))
        p.combine_with(q), p.get_reversed_polyline(), p.split(Point(4, 4)), p.find_overlaps(q)
        p.intersections_with_polyline(q), p.get_polyline_between(Point(0, 0), Point(8, 0), True)
        Polyline.get_lowest_or_highest_profile_x(p, q, lowest=True), Polyline._concatenate(p, q)
        assert (xy(p), xy(q)) == before


class TestPolygon:
    def test_keeps_points_and_finds_centroid(self):
        points = [Point(0, 0), Point(4, 0), Point(4, 2), Point(0, 2)]
        polygon = Polygon(points)
        assert polygon.points == points
        assert tuple(polygon.centroid) == pytest.approx((2, 1))
        polygon.material = "m"
        assert polygon.material == "m"

    @pytest.mark.parametrize("points", [
        [Point(0, 0), Point(1, 1)],
        [Point(0, 0), Point(1, 1), Point(2, 2)],
        [Point(0, 0), Point(1, 0), Point(1, 0)],
    ])
    def test_refuses_an_outline_without_area(self, points):
        with pytest.raises(ValueError):
            Polygon(points)
