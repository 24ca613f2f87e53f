"""Property tests of the 2D layouts and the polyline operations they build
on: the readers of stored forms on any input (a clean error or the same
object back; a positional form never changed), the profile envelope against
a plain pointwise reading, and areas kept by splitting and combining."""
import munch
import pytest
from hypothesis import assume, given
from hypothesis import strategies as st

import ostrel.geo as geo
from ostrel.core import Color
from ostrel.geometry import Point, Polyline

scalars = st.one_of(st.none(), st.booleans(), st.integers(-5, 5), st.floats(-10, 10), st.text(max_size=3))
anything = st.recursive(scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=3), st.dictionaries(st.sampled_from(["x", "y", "z", "points", "layers", "phreatic"]),
                                                 inner, max_size=3)), max_leaves=8)
coordinate = st.integers(-20, 20).map(float)
point_form = st.fixed_dictionaries({"x": coordinate, "y": coordinate})
polyline_form = st.fixed_dictionaries({"points": st.lists(point_form, max_size=4)})


def outcome(function, *args):
    try:
        return ("ok", function(*args))
    except (KeyError, TypeError, ValueError, IndexError, AttributeError) as error:
        return ("raised", type(error))


@given(st.one_of(anything, st.fixed_dictionaries({"points": st.one_of(polyline_form, anything),
                                                  "phreatic": anything})))
def test_piezo_line_reader_takes_any_input(form):
    result = outcome(geo.PiezoLine.from_dict, form)
    if result[0] == "ok":
        assert result[1].serialize()["phreatic"] is form["phreatic"]


soil_form = st.fixed_dictionaries({"name": st.text(max_size=3), "color": st.tuples(*[st.integers(0, 255)] * 3)},
                                  optional={"properties": st.dictionaries(st.text(max_size=2), scalars, max_size=2)})


@given(st.one_of(anything, st.fixed_dictionaries(
    {"soil": st.one_of(soil_form, anything), "top_profile": st.one_of(polyline_form, anything),
     "bottom_profile": st.one_of(polyline_form, anything)},
    optional={"properties": st.one_of(st.none(), st.dictionaries(st.text(max_size=2), scalars, max_size=2)),
              "piezo_line_top": anything})))
def test_layer_reader_takes_any_input(form):
    result = outcome(geo.SoilLayer2D.from_dict, form)
    if result[0] == "ok":
        again = geo.SoilLayer2D.from_dict(munch.munchify(result[1].serialize()))
        assert again.serialize() == result[1].serialize()


layer_1d_form = st.fixed_dictionaries({"soil": soil_form, "top_of_layer": coordinate, "bottom_of_layer": coordinate,
                                       "properties": st.dictionaries(st.text(max_size=2), scalars, max_size=2)})


@given(st.one_of(st.dictionaries(st.sampled_from(["x", "layers"]), st.one_of(anything, st.lists(layer_1d_form,
                                                                                                 max_size=2))),
                 st.fixed_dictionaries({"x": coordinate, "layers": st.lists(layer_1d_form, max_size=3)})),
       st.booleans())
def test_positional_reader_never_changes_the_form(form, as_munch):
    given_form = munch.Munch(form) if as_munch else dict(form)
    before = dict(given_form)
    result = outcome(geo.PositionalSoilLayout.from_dict, given_form)
    assert dict(given_form) == before
    if result[0] == "ok":
        assert result[1].serialize() == geo.PositionalSoilLayout.from_dict(result[1].serialize()).serialize()


def profile(xs, ys):
    return Polyline([Point(x, y) for x, y in zip(xs, ys)])


@st.composite
def profiles(draw, steps=True):
    """A profile whose x never decreases, with vertical steps now and then."""
    count = draw(st.integers(2, 7))
    xs = sorted(draw(st.lists(st.integers(0, 20), min_size=count, max_size=count)))
    if not steps:
        xs = sorted(set(xs))
        assume(len(xs) >= 2)
    return profile([float(x) for x in xs], draw(st.lists(coordinate, min_size=len(xs), max_size=len(xs))))


def value_at(polyline, x, which):
    """The plain reading: the y arriving at x (which=0) or leaving it (-1)."""
    points = polyline.points
    at = [p.y for p in points if p.x == x]
    if at:
        return at[which]
    for a, b in zip(points, points[1:]):
        if a.x < x < b.x:
            return a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y)
    return None


@given(profiles(), profiles(), st.booleans(), st.lists(st.integers(0, 40).map(lambda v: v / 2), max_size=6))
def test_envelope_is_the_pointwise_lower_or_upper(a, b, lowest, probes):
    result = Polyline.get_lowest_or_highest_profile_x(a, b, lowest=lowest)
    begin, finish = max(a.start_point.x, b.start_point.x), min(a.end_point.x, b.end_point.x)
    if begin > finish:
        assert result.points == []
        return
    assert result.start_point.x == begin and result.end_point.x == finish
    pick = min if lowest else max
    for x in probes + [begin, finish]:
        if begin <= x <= finish:
            for which in (0, -1):
                want = pick(value_at(a, x, which), value_at(b, x, which))
                assert value_at(result, x, which) == pytest.approx(want, abs=1e-6)


@given(profiles(steps=False), st.integers(1, 19).map(float))
def test_split_then_combine_gives_the_course_back(a, x):
    assume(a.start_point.x < x < a.end_point.x)
    point, = a.intersections_with_x_location(x)
    before, after = a.split(point)
    assert before.end_point == point and after.start_point == point
    assert Polyline._concatenate(before, after).is_equal_to(a)
    assert a.find_overlaps(before)[0].is_equal_to(before)


def total_area(layouts):
    total = 0.0
    for layout in layouts:
        for layer in layout.layers:
            for polygon in layer.polygons():
                pts = polygon.points
                total += abs(sum(p.x * q.y - q.x * p.y for p, q in zip(pts, pts[1:] + pts[:1]))) / 2
    return total


@st.composite
def layouts(draw):
    """A layout over x 0 to 10 from two columns of three layers, under a
    ground profile high above them."""
    left = sorted(draw(st.lists(st.integers(0, 12), min_size=4, max_size=4)))
    right = sorted(draw(st.lists(st.integers(0, 12), min_size=4, max_size=4)))
    soils = [geo.Soil(f"S{i}", Color(1, 2, 3)) for i in range(3)]
    columns = [geo.PositionalSoilLayout(x, [geo.SoilLayer(soil, float(levels[i + 1]), float(levels[i]))
                                            for i, soil in enumerate(soils)])
               for x, levels in ((0.0, left), (10.0, right))]
    return geo.SoilLayout2D.from_positional_soil_layouts(columns, profile([0.0, 10.0], [30.0, 30.0]))


@given(layouts(), st.integers(-5, 35), st.integers(-5, 35))
def test_a_straight_cut_keeps_the_area(layout, y_left, y_right):
    cut = profile([-1.0, 11.0], [float(y_left), float(y_right)])
    pieces = layout.split(cut)
    assert len(pieces) in (1, 2)
    assert total_area(pieces) == pytest.approx(total_area([layout]), abs=1e-6)
    for piece in pieces:
        assert isinstance(piece, geo.SoilLayout2D)


@given(layouts(), layouts())
def test_side_by_side_join_keeps_the_areas(left, right_source):
    right_layers = [geo.SoilLayer2D(layer.soil, profile([p.x + 10 for p in layer.top_profile.points],
                                                        [p.y for p in layer.top_profile.points]),
                                    profile([p.x + 10 for p in layer.bottom_profile.points],
                                            [p.y for p in layer.bottom_profile.points]))
                    for layer in right_source.layers]
    right = geo.SoilLayout2D(right_layers)
    try:
        joined = geo.SoilLayout2D.combine_soil_layouts_2d(left, right)
    except ValueError as error:
        # Layouts that only touch at a point of their common edge share no
        # stretch of it.
        assert str(error) == "Two soil layouts to combine should have exactly one intersection."
        return
    assert len(joined.layers) == len(left.layers) + len(right.layers)
    assert (joined.left_boundary, joined.right_boundary) == (0, 20)
    assert total_area([joined]) == pytest.approx(total_area([left, right]), abs=1e-6)
