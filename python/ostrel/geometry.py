"""Stand-in for the platform's ``ostrel.geometry`` module.

What the extension modules use: points, lines, polygons, groups, materials
and extrusions for drawing; geographic points, polylines and polygons; and
the polyline with the operations 2D soil profiles are built, cut and joined
with.
"""


class TransformableObject:
    """Base of the geometry objects that can be placed in a 3D scene."""


# Two coordinates are the same when they differ by at most this share of
# their size (and by at most this much near zero); every comparison of
# points, and every test of a point against a segment, uses it.
TOLERANCE = 1e-9


def _close(a, b):
    return abs(a - b) <= TOLERANCE * max(1.0, abs(a), abs(b))


class Point:
    def __init__(self, x, y, z=0):
        self.x, self.y, self.z = x, y, z

    def __repr__(self):
        return f"Point(x={self.x}, y={self.y}, z={self.z})"

    def __eq__(self, other):
        if not isinstance(other, Point):
            return NotImplemented
        return _close(self.x, other.x) and _close(self.y, other.y) and _close(self.z, other.z)

    __hash__ = None


class GeoPoint:
    def __init__(self, lat, lon):
        self.lat, self.lon = lat, lon


class GeoPolyline:
    def __init__(self, *points):
        self.points = list(points)


class GeoPolygon:
    def __init__(self, *points, holes=None):
        self.points = list(points)
        self.holes = list(holes or [])


class _GLTF:
    """The glTF writer. This stand-in writes an empty scene with one node
    per object given (named after its class), enough for the file to travel."""

    @staticmethod
    def to_gltf(*objects):
        import json

        from .core import File

        nodes = [{"name": type(obj).__name__} for obj in objects]
        scene = {"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": list(range(len(nodes)))}],
                 "nodes": nodes}
        return File.from_data(json.dumps(scene))


# ---- Used by ostrel.geo: the geometry classes its module body imports -------

import bisect
import math


class Line(TransformableObject):
    def __init__(self, start_point, end_point):
        self.start_point, self.end_point = start_point, end_point


def _scale(*values):
    return max(1.0, *(abs(v) for v in values))


def _on_segment(p, a, b):
    """Where p lies on the segment a-b as a share of its length (0 at a,
    1 at b), or None when it is off the segment. A point or segment with a
    coordinate that is not finite lies on nothing: every distance test
    below fails for NaN, which would put such a point on every segment."""
    if not all(map(math.isfinite, (p.x, p.y, a.x, a.y, b.x, b.y))):
        return None
    dx, dy = b.x - a.x, b.y - a.y
    length2 = dx * dx + dy * dy
    tol = TOLERANCE * _scale(a.x, a.y, b.x, b.y, p.x, p.y)
    if length2 <= tol * tol:
        return 0.0 if (abs(p.x - a.x) <= tol and abs(p.y - a.y) <= tol) else None
    t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2
    length = length2 ** 0.5
    # Distance off the line, and how far beyond either end.
    if abs((p.x - a.x) * dy - (p.y - a.y) * dx) / length > tol:
        return None
    if t * length < -tol or (t - 1.0) * length > tol:
        return None
    return min(1.0, max(0.0, t))


def _segment_meetings(a, b, c, d):
    """The shares along a-b where the segment c-d meets it: one for a
    crossing or touch, the two ends of a shared stretch, none otherwise."""
    rx, ry = b.x - a.x, b.y - a.y
    sx, sy = d.x - c.x, d.y - c.y
    denominator = rx * sy - ry * sx
    tol = TOLERANCE * _scale(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y)
    if min(a.x, b.x) - max(c.x, d.x) > tol or min(c.x, d.x) - max(a.x, b.x) > tol:
        return []
    if min(a.y, b.y) - max(c.y, d.y) > tol or min(c.y, d.y) - max(a.y, b.y) > tol:
        return []
    lengths = ((rx * rx + ry * ry) * (sx * sx + sy * sy)) ** 0.5
    if abs(denominator) > tol * max(lengths, tol):
        t = ((c.x - a.x) * sy - (c.y - a.y) * sx) / denominator
        u = ((c.x - a.x) * ry - (c.y - a.y) * rx) / denominator
        point = Point(a.x + t * rx, a.y + t * ry)
        # Accept the crossing when it lies on both segments within the
        # tolerance (ends included).
        t_on = _on_segment(point, a, b)
        if t_on is None or _on_segment(point, c, d) is None:
            if -1e-12 <= t <= 1 + 1e-12 and -1e-12 <= u <= 1 + 1e-12:
                return [min(1.0, max(0.0, t))]
            return []
        return [t_on]
    # Parallel: they meet only where one's ends lie on the other.
    shares = []
    for p in (c, d):
        t = _on_segment(p, a, b)
        if t is not None:
            shares.append(t)
    for p, t in ((a, 0.0), (b, 1.0)):
        if _on_segment(p, c, d) is not None:
            shares.append(t)
    if not shares:
        return []
    low, high = min(shares), max(shares)
    return [low] if _close_share(a, b, low, high) else [low, high]


def _close_share(a, b, t0, t1):
    return _point_at(a, b, t0) == _point_at(a, b, t1)


def _point_at(a, b, t):
    if t <= 0.0:
        return Point(a.x, a.y)
    if t >= 1.0:
        return Point(b.x, b.y)
    return Point(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y))


def _snapped(point, vertices):
    """The vertex that the computed point stands for, when there is one, so
    that an end worked out by arithmetic keeps the exact coordinates."""
    for vertex in vertices:
        if vertex == point:
            return vertex
    return point


def _without_repeats(points):
    kept = []
    for p in points:
        if not kept or kept[-1] != p:
            kept.append(p)
    return kept


def _course(points):
    """The points that fix a polyline's course: repeats and points that lie
    on the straight way between their neighbours left out."""
    course = []
    for p in _without_repeats(points):
        while len(course) >= 2 and _on_segment(course[-1], course[-2], p) is not None:
            course.pop()
        course.append(p)
    return course


def _x_groups(points):
    """A profile read as a function of x: (x, y arriving, y leaving) per x,
    consecutive points at one x (a vertical step) taken together."""
    groups = []
    for p in points:
        if groups and _close(groups[-1][0], p.x):
            groups[-1][2] = p.y
        elif groups and p.x < groups[-1][0]:
            raise ValueError("The x values of a profile must not decrease along it")
        else:
            groups.append([p.x, p.y, p.y])
    return groups


class _ProfileReader:
    """Walks a profile's x groups forwards, giving its values at ascending x."""

    def __init__(self, groups):
        self.groups = groups
        self.index = 0

    def values_at(self, x):
        groups = self.groups
        while self.index + 1 < len(groups) and groups[self.index + 1][0] < x and not _close(groups[self.index + 1][0], x):
            self.index += 1
        here = groups[self.index]
        if _close(here[0], x):
            return here[1], here[2]
        following = groups[self.index + 1] if self.index + 1 < len(groups) else None
        if following is not None and _close(following[0], x):
            return following[1], following[2]
        if following is None:
            return here[2], here[2]
        share = (x - here[0]) / (following[0] - here[0])
        y = here[2] + share * (following[1] - here[2])
        return y, y


class Polyline(TransformableObject):
    def __init__(self, points):
        self.points = list(points)

    def __repr__(self):
        return f"{type(self).__name__}({self.points!r})"

    @property
    def start_point(self):
        return self.points[0]

    @property
    def end_point(self):
        return self.points[-1]

    def _segments(self):
        points = self.points
        return zip(points, points[1:])

    # ---- forms ----

    def serialize(self):
        return {"points": [{"x": p.x, "y": p.y, "z": p.z} for p in self.points]}

    @classmethod
    def _deserialize(cls, value):
        return cls([Point(p["x"], p["y"], p.get("z", 0)) for p in value["points"]])

    # ---- tests ----

    def is_monotonic_ascending_x(self, strict=True):
        for a, b in self._segments():
            if b.x < a.x and not _close(a.x, b.x):
                return False
            if strict and _close(a.x, b.x):
                return False
        return True

    def is_equal_to(self, other):
        mine, theirs = _course(self.points), _course(other.points)
        return len(mine) == len(theirs) and all(p == q for p, q in zip(mine, theirs))

    def point_is_on_polyline(self, point):
        points = self.points
        if len(points) == 1:
            return points[0] == point
        xs = self._ascending_xs()
        if xs is None:
            return any(_on_segment(point, a, b) is not None for a, b in self._segments())
        # Along a profile only the segments that reach the point's x can
        # hold it.
        tol = TOLERANCE * _scale(point.x)
        first = max(0, bisect.bisect_left(xs, point.x - tol) - 1)
        last = min(len(points) - 1, bisect.bisect_right(xs, point.x + tol))
        return any(_on_segment(point, points[i], points[i + 1]) is not None for i in range(first, last))

    def _ascending_xs(self):
        """The x of the points when they never decrease, else None."""
        xs = [p.x for p in self.points]
        return xs if all(a <= b for a, b in zip(xs, xs[1:])) else None

    # ---- positions along the polyline ----

    def _position(self, point):
        """Where the point first lies on the polyline: segment index plus
        the share along that segment, or None."""
        if len(self.points) == 1:
            return 0.0 if self.points[0] == point else None
        for index, (a, b) in enumerate(self._segments()):
            t = _on_segment(point, a, b)
            if t is not None:
                return index + t
        return None

    def _stretch(self, start, end, start_position, end_position):
        """The points from start to end, both given with their positions."""
        if end_position < start_position:
            return list(reversed(self._stretch(end, start, end_position, start_position)))
        inner = [p for index, p in enumerate(self.points)
                 if start_position < index < end_position and p != start and p != end]
        return _without_repeats([start, *inner, end])

    def intersections_with_x_location(self, x):
        found = []
        points = self.points
        if len(points) == 1:
            return [points[0]] if _close(points[0].x, x) else []
        for a, b in self._segments():
            if _close(a.x, x) and _close(b.x, x):
                meeting = [a, b]
            elif (a.x - x) * (b.x - x) < 0 or _close(a.x, x) or _close(b.x, x):
                if _close(a.x, x):
                    meeting = [a]
                elif _close(b.x, x):
                    meeting = [b]
                else:
                    t = (x - a.x) / (b.x - a.x)
                    meeting = [Point(x, a.y + t * (b.y - a.y))]
            else:
                continue
            for p in meeting:
                if not found or found[-1] != p:
                    found.append(p)
        return found

    def intersections_with_polyline(self, other):
        found = []
        others = list(other._segments()) or [(p, p) for p in other.points]
        mine = list(self._segments()) or [(p, p) for p in self.points]
        for a, b in mine:
            shares = []
            for c, d in others:
                if a is b:
                    if (c is d and c == a) or (c is not d and _on_segment(a, c, d) is not None):
                        shares.append(0.0)
                elif c is d:
                    t = _on_segment(c, a, b)
                    if t is not None:
                        shares.append(t)
                else:
                    shares.extend(_segment_meetings(a, b, c, d))
            for t in sorted(shares):
                point = _point_at(a, b, t)
                if all(point != seen for seen in found):
                    found.append(point)
        return found

    def get_polyline_between(self, start_point, end_point, inclusive=False):
        start_position = self._position(start_point)
        end_position = self._position(end_point)
        if start_position is None or end_position is None:
            raise ValueError("Both points must lie on the polyline")
        points = self._stretch(start_point, end_point, start_position, end_position)
        if not inclusive:
            points = [p for p in points if p != start_point and p != end_point]
        return Polyline(points)

    def split(self, point):
        position = self._position(point)
        if position is None:
            raise ValueError("The point to split at does not lie on the polyline")
        last = len(self.points) - 1
        before = self._stretch(self.points[0], point, 0, position)
        after = self._stretch(point, self.points[-1], position, last)
        return [Polyline(before), Polyline(after)]

    # ---- new polylines from old ----

    def _lies_on(self, other):
        """Whether every point and segment of self lies on other."""
        if not all(other.point_is_on_polyline(p) for p in self.points):
            return False
        return all(other.point_is_on_polyline(_point_at(a, b, 0.5)) for a, b in self._segments())

    def combine_with(self, other):
        if not self.points:
            return Polyline(other.points)
        if not other.points or other._lies_on(self):
            return Polyline(self.points)
        return Polyline._concatenate(self, other)

    @staticmethod
    def _concatenate(first, second):
        points = list(first.points)
        following = second.points
        if points and following and points[-1] == following[0]:
            following = following[1:]
        return Polyline(points + list(following))

    def get_reversed_polyline(self):
        return Polyline(list(reversed(self.points)))

    def find_overlaps(self, other):
        intervals = []
        others = list(other._segments())
        for index, (a, b) in enumerate(self._segments()):
            shared = []
            for c, d in others:
                shares = _segment_meetings(a, b, c, d)
                if len(shares) == 2:
                    shared.append(shares)
            for low, high in sorted(shared):
                low, high = index + low, index + high
                # Stretches that meet (across a vertex too) are one overlap.
                if intervals and low <= intervals[-1][1] + 1e-12:
                    intervals[-1][1] = max(intervals[-1][1], high)
                else:
                    intervals.append([low, high])
        overlaps = []
        vertices = self.points + other.points
        for low, high in intervals:
            start = _snapped(self._point_at_position(low), vertices)
            end = _snapped(self._point_at_position(high), vertices)
            if start != end:
                overlaps.append(Polyline(self._stretch(start, end, low, high)))
        return overlaps

    def _point_at_position(self, position):
        index = min(int(position), len(self.points) - 2)
        return _point_at(self.points[index], self.points[index + 1], position - index)

    @staticmethod
    def get_lowest_or_highest_profile_x(first, second, lowest=True):
        pick = min if lowest else max
        a_groups, b_groups = _x_groups(first.points), _x_groups(second.points)
        if not a_groups or not b_groups:
            return Polyline([])
        begin = max(a_groups[0][0], b_groups[0][0])
        finish = min(a_groups[-1][0], b_groups[-1][0])
        if begin > finish and not _close(begin, finish):
            return Polyline([])
        xs = []
        for x in sorted([g[0] for g in a_groups] + [g[0] for g in b_groups] + [begin, finish]):
            if (x < begin and not _close(x, begin)) or (x > finish and not _close(x, finish)):
                continue
            if not xs or not _close(xs[-1], x):
                xs.append(x)
        a_reader, b_reader = _ProfileReader(a_groups), _ProfileReader(b_groups)
        points = []
        previous = None
        for x in xs:
            a_in, a_out = a_reader.values_at(x)
            b_in, b_out = b_reader.values_at(x)
            if previous is not None:
                px, pa, pb = previous
                before, now = pa - pb, a_in - b_in
                if before * now < 0 and not _close(pa, pb) and not _close(a_in, b_in):
                    t = before / (before - now)
                    points.append(Point(px + t * (x - px), pa + t * (a_in - pa)))
            points.append(Point(x, pick(a_in, b_in)))
            points.append(Point(x, pick(a_out, b_out)))
            previous = (x, a_out, b_out)
        return Polyline(_without_repeats(points))


class Polygon(TransformableObject):
    def __init__(self, points, *, material=None):
        points = list(points)
        if len(_without_repeats(points)) < 3 or abs(self._doubled_area(points)) <= TOLERANCE * _scale(
                *(c for p in points for c in (p.x, p.y))) ** 2:
            raise ValueError("A polygon needs at least 3 points that enclose an area")
        self.points = points
        self.material = material

    @staticmethod
    def _doubled_area(points):
        return sum(a.x * b.y - b.x * a.y for a, b in zip(points, points[1:] + points[:1]))

    @property
    def centroid(self):
        points = self.points
        doubled = self._doubled_area(points)
        cx = cy = 0.0
        for a, b in zip(points, points[1:] + points[:1]):
            cross = a.x * b.y - b.x * a.y
            cx += (a.x + b.x) * cross
            cy += (a.y + b.y) * cross
        return (cx / (3 * doubled), cy / (3 * doubled))


class Material:
    def __init__(self, name=None, *, color=None, metalness=0.5, roughness=0.5, opacity=1):
        self.name, self.color = name, color
        self.metalness, self.roughness, self.opacity = metalness, roughness, opacity


class Group(TransformableObject):
    def __init__(self, objects):
        self.children = list(objects)


class CircularExtrusion(TransformableObject):
    def __init__(self, diameter, line, *, material=None):
        self.diameter, self.line, self.material = diameter, line, material
