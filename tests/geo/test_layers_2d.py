"""Piezo lines, 2D soil layers and positional soil layouts."""
import contextlib
import math
import signal

import munch
import pytest

import ostrel.geo as geo
from ostrel.geometry import Line, Material, Point, Polygon, Polyline


def line(*coordinates):
    return Polyline([Point(x, y) for x, y in coordinates])


def xy(points):
    return [(p.x, p.y) for p in points]


def area(polygon):
    points = polygon.points
    return abs(sum(a.x * b.y - b.x * a.y for a, b in zip(points, points[1:] + points[:1]))) / 2


@pytest.fixture
def layer2d(soil):
    """layer2d(top, bottom, name="Clay", **keywords) with profiles given as
    coordinate lists."""
    def make(top, bottom, name="Clay", **keywords):
        return geo.SoilLayer2D(soil(name), line(*top), line(*bottom), **keywords)
    return make


class TestPiezoLine:
    def test_is_a_polyline_with_a_flag(self):
        piezo = geo.PiezoLine([Point(0, 0), Point(1, 1)])
        assert isinstance(piezo, Polyline)
        assert piezo.phreatic is False
        assert geo.PiezoLine(points=[Point(0, 0)], phreatic=True).phreatic is True

    def test_form_holds_the_polyline_form_and_the_flag(self):
        piezo = geo.PiezoLine([Point(0, 0), Point(2, 1)], True)
        form = piezo.serialize()
        assert list(form) == ["points", "phreatic"]
        assert form["points"] == Polyline.serialize(piezo)
        assert form["phreatic"] is True

    @pytest.mark.parametrize("flag", [True, False])
    def test_form_read_back(self, flag):
        class Marked(geo.PiezoLine):
            pass

        back = Marked.from_dict(munch.munchify(geo.PiezoLine([Point(0, 0), Point(2, 1)], flag).serialize()))
        assert type(back) is Marked
        assert xy(back.points) == [(0, 0), (2, 1)] and back.phreatic is flag

    @pytest.mark.parametrize("missing", ["points", "phreatic"])
    def test_form_without_a_key(self, missing):
        form = geo.PiezoLine([Point(0, 0), Point(2, 1)]).serialize()
        del form[missing]
        with pytest.raises(KeyError):
            geo.PiezoLine.from_dict(form)

    @pytest.mark.parametrize("lines, expected", [
        ([Line(Point(0, 0), Point(1, 1))], [(0, 0), (1, 1)]),
        ([Line(Point(0, 0), Point(1, 1)), Line(Point(1, 1), Point(2, 0)), Line(Point(2, 0), Point(3, 3))],
         [(0, 0), (1, 1), (2, 0), (3, 3)]),
        ([line((0, 0), (0.5, 9), (1, 1)), Line(Point(1, 1), Point(2, 0))], [(0, 0), (1, 1), (2, 0)]),
    ])
    def test_from_lines_joins_end_points(self, lines, expected):
        piezo = geo.PiezoLine.from_lines(lines)
        assert type(piezo) is geo.PiezoLine and xy(piezo.points) == expected and piezo.phreatic is False
        assert geo.PiezoLine.from_lines(lines, phreatic=True).phreatic is True

    def test_from_lines_refuses_a_gap(self):
        lines = [Line(Point(0, 0), Point(1, 1)), Line(Point(1, 1), Point(2, 2)), Line(Point(3, 3), Point(4, 4))]
        with pytest.raises(ValueError, match=r"^Start point of line 2 does not coincide with end point of previous "
                                             r"line\.$"):
            geo.PiezoLine.from_lines(lines)

    def test_from_lines_of_nothing(self):
        assert geo.PiezoLine.from_lines([]).points == []


class TestLayerChecks:
    @pytest.mark.parametrize("top, bottom, message", [
        ([(1e-12, 5), (10, 5)], [(0.0, 0), (10, 0)],
         "Top and bottom of soil layer 2D do not have identical start points. top_profile.start_point.x: 1e-12, "
         "bottom_profile.start_point.x: 0.0"),
        ([(0, 5), (10.5, 5)], [(0, 0), (10, 0)],
         "Top and bottom of soil layer 2D do not have identical end points. top_profile.end_point.x: 10.5, "
         "bottom_profile.end_point.x: 10"),
        ([(0, 5), (10, 5)], [(0, 0), (5, 6), (10, 0)], "Top profile lies (partly) below bottom profile of layer"),
        ([(0, 0), (10, 0)], [(0, 5), (10, 5)], "Top profile lies (partly) below bottom profile of layer"),
    ])
    def test_refused(self, layer2d, top, bottom, message):
        with pytest.raises(ValueError) as raised:
            layer2d(top, bottom)
        assert str(raised.value) == message

    @pytest.mark.parametrize("top, bottom", [
        ([(1, 5), (10, 5)], [(0, 0), (10, 0)]),
        ([(0, 5), (11, 5)], [(0, 0), (10, 0)]),
    ], ids=["start", "end"])
    def test_refusal_makes_the_top_x_text_first(self, layer2d, top, bottom):
        class Loud(float):
            def __str__(self):
                raise LookupError(self.tag)

        def loud(value, tag):
            made = Loud(value)
            made.tag = tag
            return made

        with pytest.raises(LookupError, match="^top$"):
            layer2d([(loud(x, "top"), y) for x, y in top], [(loud(x, "bottom"), y) for x, y in bottom])

    @pytest.mark.parametrize("top, bottom", [
        ([(10.0, 5), (20, 5)], [(10.0 + 1e-12, 0), (20, 0)]),
        ([(0, 5), (10, 5)], [(0, 0), (5, 5), (10, 0)]),
        ([(0, 5), (10, 5)], [(0, 5), (10, 5)]),
    ])
    def test_accepted(self, layer2d, top, bottom):
        layer2d(top, bottom)

    def test_stores_what_it_is_given(self, soil):
        clay = soil("Clay")
        top, bottom = line((0, 5), (10, 5)), line((0, 0), (10, 0))
        piezo = geo.PiezoLine([Point(0, 1), Point(10, 1)])
        layer = geo.SoilLayer2D(clay, top, bottom, {"a": {"b": 1}}, piezo_line_top=piezo)
        assert layer.soil is clay and layer.top_profile is top and layer.bottom_profile is bottom
        assert layer.piezo_line_top is piezo and layer.piezo_line_bottom is None
        assert type(layer.properties) is munch.Munch and layer.properties.a.b == 1

    @pytest.mark.parametrize("given", [None, {}])
    def test_no_properties(self, layer2d, given):
        layer = layer2d([(0, 5), (10, 5)], [(0, 0), (10, 0)], properties=given)
        assert layer.properties == {} and type(layer.properties) is munch.Munch

    def test_boundaries_follow_the_bottom_profile(self, layer2d):
        layer = layer2d([(0, 5), (10 + 1e-10, 5)], [(0, 0), (10, 0)])
        assert (layer.left_boundary, layer.right_boundary) == (0, 10)

    def test_repr_names_the_soil(self, layer2d):
        assert repr(layer2d([(0, 5), (10, 5)], [(0, 0), (10, 0)], name="Clay")) == "<SoilLayer type='Clay'>"


class TestLayerForm:
    def test_form(self, layer2d):
        piezo = geo.PiezoLine([Point(0, 1), Point(10, 1)], True)
        layer = layer2d([(0, 5), (10, 5)], [(0, 0), (10, 0)], properties={"k": [1]}, piezo_line_top=piezo)
        form = layer.serialize()
        assert list(form) == ["soil", "top_profile", "bottom_profile", "properties", "piezo_line_top"]
        assert form["soil"] == layer.soil.serialize()
        assert form["top_profile"] == layer.top_profile.serialize()
        assert form["properties"] == {"k": [1]} and type(form["properties"]) is dict
        assert form["piezo_line_top"] == piezo.serialize()
        assert layer.serialize() is not form

    def test_read_back(self, layer2d):
        piezo = geo.PiezoLine([Point(0, 1), Point(10, 1)], True)
        layer = layer2d([(0, 5), (10, 5)], [(0, 0), (10, 0)], properties={"k": 1}, piezo_line_bottom=piezo)
        back = geo.SoilLayer2D.from_dict(munch.munchify(layer.serialize()))
        assert back.soil.name == "Clay" and back.properties == {"k": 1}
        assert back.top_profile.is_equal_to(layer.top_profile) and back.bottom_profile.is_equal_to(layer.bottom_profile)
        assert back.piezo_line_top is None and back.piezo_line_bottom.phreatic is True

    def test_plain_form_without_optional_keys(self, layer2d):
        form = layer2d([(0, 5), (10, 5)], [(0, 0), (10, 0)]).serialize()
        del form["properties"]
        back = geo.SoilLayer2D.from_dict(form)
        assert back.properties == {} and back.piezo_line_top is None and back.piezo_line_bottom is None

    @pytest.mark.parametrize("missing", ["soil", "top_profile", "bottom_profile"])
    def test_required_keys(self, layer2d, missing):
        form = layer2d([(0, 5), (10, 5)], [(0, 0), (10, 0)]).serialize()
        del form[missing]
        with pytest.raises(KeyError):
            geo.SoilLayer2D.from_dict(form)

    def test_read_back_runs_the_checks(self, layer2d):
        form = layer2d([(0, 5), (10, 5)], [(0, 0), (10, 0)]).serialize()
        form["top_profile"], form["bottom_profile"] = form["bottom_profile"], form["top_profile"]
        with pytest.raises(ValueError, match="below bottom profile"):
            geo.SoilLayer2D.from_dict(form)

    def test_property_updates(self, soil):
        shared = soil("Clay", a=1)
        one = geo.SoilLayer2D(shared, line((0, 5), (10, 5)), line((0, 0), (10, 0)), {"x": 1})
        two = geo.SoilLayer2D(shared, line((0, 8), (10, 8)), line((0, 5), (10, 5)))
        one.update_soil_properties({"a": 2})
        assert two.soil.properties == {"a": 2}
        one.update_properties({"y": {"z": 1}})
        assert one.properties == {"y": {"z": 1}} and type(one.properties.y) is munch.Munch


class TestPolygons:
    @pytest.mark.parametrize("top, bottom, areas", [
        ([(0, 5), (10, 5)], [(0, 0), (10, 0)], [50]),
        ([(0, 0), (5, 5), (10, 0)], [(0, 0), (10, 0)], [25]),
        ([(0, 4), (10, 4)], [(0, 0), (5, 4), (10, 0)], [10, 10]),
        ([(0, 4), (10, 4)], [(0, 4), (10, 4)], []),
        ([(0, 4), (2, 4), (4, 4), (10, 4)], [(0, 0), (2, 4), (4, 4), (10, 0)], [4, 12]),
    ])
    def test_one_polygon_per_stretch_between_meetings(self, layer2d, top, bottom, areas):
        polygons = layer2d(top, bottom).polygons()
        assert [area(p) for p in polygons] == pytest.approx(areas)
        assert [min(p.x for p in polygon.points) for polygon in polygons] == sorted(
            min(p.x for p in polygon.points) for polygon in polygons)

    def test_outline_runs_along_the_top_then_back_along_the_bottom(self, layer2d):
        polygon, = layer2d([(0, 5), (5, 6), (10, 5)], [(0, 0), (10, 0)]).polygons()
        assert xy(polygon.points) == [(0, 5), (5, 6), (10, 5), (10, 0), (0, 0)]

    def test_new_polygons_each_call(self, layer2d):
        layer = layer2d([(0, 5), (10, 5)], [(0, 0), (10, 0)])
        assert layer.polygons()[0] is not layer.polygons()[0]

    def test_a_refused_outline_gives_nothing_other_errors_pass(self, layer2d, monkeypatch):
        layer = layer2d([(0, 5), (10, 5)], [(0, 0), (10, 0)])

        def refuse(points):
            raise ValueError("no")
        monkeypatch.setattr(geo, "Polygon", refuse)
        assert layer.polygons() == []

        def broken(points):
            raise TypeError("broken")
        monkeypatch.setattr(geo, "Polygon", broken)
        with pytest.raises(TypeError, match="broken"):
            layer.polygons()


@contextlib.contextmanager
def time_limit(seconds):
    """Ends the block with TimeoutError once it has run `seconds`."""
    def expire(signum, frame):
        raise TimeoutError(f"still running after {seconds} s")
    previous = signal.signal(signal.SIGALRM, expire)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


class TestPolygonsOfMutatedProfiles:
    # Profiles set after the checks can hold anything. Coordinates that are
    # not finite lie on no segment, so they add no meetings: the cut ends
    # (here with the geometry's refusal of a stretch) in the time of the
    # profiles' size, where NaN taken as lying everywhere made the meetings
    # count grow with the product of the point counts.
    @pytest.mark.parametrize("bad", [math.nan, math.inf])
    def test_coordinates_that_are_not_finite_end_in_time(self, layer2d, bad):
        layer = layer2d([(0, 1), (10, 1)], [(0, 0), (10, 0)])
        layer.top_profile = line((0, 2), *[(bad, bad)] * 200, (10, 2))
        layer.bottom_profile = line(*[(10 * i / 1199, 0) for i in range(1200)])
        with time_limit(30), pytest.raises(ValueError, match="Both points must lie on the polyline"):
            layer.polygons()

    @pytest.mark.parametrize("top, bottom, count", [
        ([(0, 0), (5, 0), (10, 0)], [(0, 0), (5, 0), (10, 0)], 0),
        ([(0, 0), (5, 0), (5, 0), (5, 0), (10, 0)], [(0, 0), (10, 0)], 0),
        ([(0, 1), (10, 1)], [(0, 0), (5, 2), (10, 0)], 3),
    ], ids=["identical", "repeated points", "crossing"])
    def test_degenerate_profiles_give_what_their_meetings_give(self, layer2d, top, bottom, count):
        layer = layer2d([(0, 1), (10, 1)], [(0, 0), (10, 0)])
        layer.top_profile, layer.bottom_profile = line(*top), line(*bottom)
        with time_limit(30):
            assert len(layer.polygons()) == count


class TestDrawing:
    def test_default_drawing(self, layer2d):
        layer = layer2d([(0, 4), (10, 4)], [(0, 0), (5, 4), (10, 0)], name="Sand")
        group, labels = layer.visualize_geometry()
        assert len(group.children) == 2 and all(isinstance(o, Polygon) for o in group.children)
        material = group.children[0].material
        assert group.children[1].material is material
        assert (material.name, material.color, material.opacity) == ("soil_material", layer.soil.color, 1)
        assert [label._text for label in labels] == [("Sand",), ("Sand",)]
        for label, polygon in zip(labels, group.children):
            assert (label._point.x, label._point.y) == pytest.approx(tuple(polygon.centroid))

    def test_borders_follow_each_polygon(self, layer2d):
        group, labels = layer2d([(0, 5), (5, 6), (10, 5)], [(0, 0), (10, 0)]).visualize_geometry(True, 0.5)
        polygon, *tubes = group.children
        assert polygon.material.opacity == 0.5
        assert len(tubes) == len(polygon.points) == 5
        ends = [(t.line.start_point, t.line.end_point) for t in tubes]
        closed = polygon.points + polygon.points[:1]
        assert all(a == Point(p.x, p.y, 1) and b == Point(q.x, q.y, 1)
                   for (a, b), p, q in zip(ends, closed, closed[1:]))
        assert {t.material.name for t in tubes} == {"soil_border"} and tubes[0].diameter == 0.05
        assert (tubes[0].material.metalness, tubes[0].material.roughness) == (0, 1)

    def test_a_callers_material_is_used_as_it_is(self, layer2d, monkeypatch):
        made = []

        class Recording(Material):
            def __init__(self, name=None, **keywords):
                made.append(name)
                super().__init__(name, **keywords)
        monkeypatch.setattr(geo, "Material", Recording)
        mine = Material("mine")
        group, _ = layer2d([(0, 5), (10, 5)], [(0, 0), (10, 0)]).visualize_geometry(material=mine, opacity=0.2)
        assert group.children[0].material is mine
        assert made == ["soil_border"]


class TestHeights:
    @pytest.mark.parametrize("x, top, bottom", [(0, 5, 0), (2.5, 5, 1), (5, 5, 2), (7.5, 8, 1), (10, 8, 0)])
    def test_heights(self, layer2d, x, top, bottom):
        layer = layer2d([(0, 5), (5, 5), (5, 8), (10, 8)], [(0, 0), (5, 2), (10, 0)])
        assert layer.top_y_coordinate(x) == pytest.approx(top)
        assert layer.bottom_y_coordinate(x) == pytest.approx(bottom)
        assert layer.height_at_x(x) == pytest.approx(top - bottom)

    def test_vertical_profile_read_from_opposite_ends(self, layer2d):
        layer = layer2d([(0, 5), (5, 5), (5, 8), (10, 8)], [(0, 0), (5, 0), (5, 4), (10, 4)])
        assert (layer.top_y_coordinate(5), layer.bottom_y_coordinate(5)) == (5, 4)

    def test_outside_the_layer(self, layer2d):
        with pytest.raises(IndexError):
            layer2d([(0, 5), (10, 5)], [(0, 0), (10, 0)]).height_at_x(11)


class TestPositionalSoilLayout:
    def test_keeps_the_list_and_the_x(self, layer):
        layers = []
        positional = geo.PositionalSoilLayout(5.0, layers)
        layers.append(layer("Clay", 0, -1))
        assert positional.layers is layers and positional.x == 5.0
        assert isinstance(positional, geo.SoilLayout)

    def test_form_ends_with_x(self, layer):
        form = geo.PositionalSoilLayout(5.0, [layer("Clay", 0, -1), layer("Sand", -1, -2)]).serialize()
        assert list(form) == ["layers", "x"] and form["x"] == 5.0 and len(form["layers"]) == 2

    @pytest.mark.parametrize("as_munch", [False, True])
    def test_reading_leaves_the_callers_dict_whole(self, layer, as_munch):
        form = geo.PositionalSoilLayout(5.0, [layer("Clay", 0, -1)]).serialize()
        if as_munch:
            form = munch.munchify(form)
        kept = dict(form)
        first, second = geo.PositionalSoilLayout.from_dict(form), geo.PositionalSoilLayout.from_dict(form)
        assert dict(form) == kept
        assert first.x == second.x == 5.0 and first.layers[0].soil.name == "Clay"

    @pytest.mark.parametrize("form, error", [
        ({"layers": []}, KeyError),
        ({"x": 1.0}, KeyError),
        ({"x": 1.0, "layers": [{"soil": {"name": "a", "color": [1, 2, 3]}}]}, KeyError),
    ])
    def test_failed_read_leaves_the_dict(self, form, error):
        kept = {key: value for key, value in form.items()}
        with pytest.raises(error):
            geo.PositionalSoilLayout.from_dict(form)
        assert form == kept

    def test_subclass_read_back(self, layer):
        class Mine(geo.PositionalSoilLayout):
            pass
        assert type(Mine.from_dict({"x": 1, "layers": []})) is Mine
