"""2D soil layouts: their checks and forms, building from positional
layouts, splitting and combining. Results are compared by course, area and
height, not by point lists."""
import munch
import pytest

import ostrel.geo as geo
from ostrel.geometry import Point, Polyline


def line(*coordinates):
    return Polyline([Point(x, y) for x, y in coordinates])


def area(layer):
    total = 0.0
    for polygon in layer.polygons():
        points = polygon.points
        total += abs(sum(a.x * b.y - b.x * a.y for a, b in zip(points, points[1:] + points[:1]))) / 2
    return total


def courses(layout):
    """(soil name, bottom, top) per layer, bottom up, for comparing courses."""
    return [(layer.soil.name, layer.bottom_profile, layer.top_profile) for layer in layout.layers]


def assert_courses(layout, expected):
    """expected: (name, bottom coordinates, top coordinates) per layer."""
    assert [name for name, _, _ in courses(layout)] == [name for name, _, _ in expected]
    for (name, bottom, top), (_, want_bottom, want_top) in zip(courses(layout), expected):
        assert bottom.is_equal_to(line(*want_bottom)), (name, [(p.x, p.y) for p in bottom.points])
        assert top.is_equal_to(line(*want_top)), (name, [(p.x, p.y) for p in top.points])


@pytest.fixture
def stack(soil):
    """stack(levels, left=0, right=10, names=...) a layout of flat layers
    between consecutive levels, bottom up."""
    def make(levels, left=0, right=10, names=None, piezo_lines=None):
        names = names or [f"S{i}" for i in range(len(levels) - 1)]
        layers = [geo.SoilLayer2D(soil(name), line((left, top), (right, top)), line((left, bottom), (right, bottom)))
                  for name, bottom, top in zip(names, levels, levels[1:])]
        return geo.SoilLayout2D(layers, piezo_lines)
    return make


@pytest.fixture
def two_layers(stack):
    """The 0-10 layout: bottom at 0, top at 10, two layers meeting at 5."""
    return stack([0, 5, 10], names=["Lower", "Upper"])


class TestLayout:
    def test_single_layer(self, stack):
        layout = stack([0, 5])
        layer, = layout.layers
        assert layout.top_profile is layer.top_profile and layout.bottom_profile is layer.bottom_profile
        assert (layout.left_boundary, layout.right_boundary) == (0, 10)

    def test_keeps_the_callers_lists(self, two_layers, soil):
        layers = list(two_layers.layers)
        piezo = [geo.PiezoLine([Point(0, 3), Point(10, 3)])]
        layout = geo.SoilLayout2D(layers, piezo)
        assert layout.layers is layers and layout.piezo_lines is piezo

    @pytest.mark.parametrize("given", [None, []])
    def test_no_piezo_lines_gives_a_new_list(self, two_layers, given):
        layout = geo.SoilLayout2D(two_layers.layers, given)
        assert layout.piezo_lines == [] and layout.piezo_lines is not given

    @pytest.mark.parametrize("make_layers, message", [
        (lambda s: [], "soil layers are empty"),
        (lambda s: [s(0, 5), s(5, 8, right=11)], "Right boundary of SoilLayer2D does not match with the SoilLayout2D"),
        (lambda s: [s(0, 5), s(5, 8, left=-1)], "Left boundary of SoilLayer2D does not match with the SoilLayout2D"),
        (lambda s: [s(0, 5), s(6, 8), s(8, 9)],
         "Bottom profile of layer 1 does not coincide with top profile of previous layer"),
        (lambda s: [s(0, 5), s(5, 8), s(7, 9)],
         "Bottom profile of layer 2 does not coincide with top profile of previous layer"),
        (lambda s: [s(8, 9), s(5, 8), s(0, 5)],
         "Bottom profile of layer 1 does not coincide with top profile of previous layer"),
    ])
    def test_refused(self, soil, make_layers, message):
        def flat(bottom, top, left=0, right=10):
            return geo.SoilLayer2D(soil("Clay"), line((left, top), (right, top)), line((left, bottom), (right, bottom)))
        with pytest.raises(ValueError) as raised:
            geo.SoilLayout2D(make_layers(flat))
        assert str(raised.value) == message

    def test_zero_thickness_layers_may_come_in_any_order(self, stack):
        stack([5, 5, 5])

    @pytest.mark.parametrize("piezo, accepted", [
        ([(0, 3), (10, 3)], True),
        ([(0, 3), (10 + 1e-9, 3)], True),
        ([(0, 3), (9, 3)], False),
        ([(1, 3), (10, 3)], False),
    ])
    def test_piezo_lines_span_the_layout(self, two_layers, piezo, accepted):
        piezo_lines = [geo.PiezoLine([Point(x, y) for x, y in piezo])]
        if accepted:
            geo.SoilLayout2D(two_layers.layers, piezo_lines)
        else:
            with pytest.raises(ValueError, match=r"^Not all pl lines span the entire soil layout from left to right "
                                                 r"boundary\.$"):
                geo.SoilLayout2D(two_layers.layers, piezo_lines)

    def test_tolerances_are_read_when_checking(self, two_layers, monkeypatch):
        piezo_lines = [geo.PiezoLine([Point(0, 3), Point(10.5, 3)])]
        with pytest.raises(ValueError):
            geo.SoilLayout2D(two_layers.layers, piezo_lines)
        monkeypatch.setattr(geo, "ISCLOSE_ATOL", 1.0)
        geo.SoilLayout2D(two_layers.layers, piezo_lines)

    def test_form_and_read_back(self, stack):
        piezo = geo.PiezoLine([Point(0, 3), Point(10, 3)], True)
        layout = stack([0, 5, 10], piezo_lines=[piezo])
        layout.layers[1].piezo_line_top = piezo
        form = layout.serialize()
        assert list(form) == ["layers"] and form["layers"] == [layer.serialize() for layer in layout.layers]

        class Mine(geo.SoilLayout2D):
            pass
        back = Mine.from_dict(munch.munchify(form))
        assert type(back) is Mine and back.piezo_lines == []
        assert back.layers[1].piezo_line_top.phreatic is True
        assert_courses(back, [("S0", [(0, 0), (10, 0)], [(0, 5), (10, 5)]),
                              ("S1", [(0, 5), (10, 5)], [(0, 10), (10, 10)])])

    def test_read_without_layers(self):
        with pytest.raises(KeyError):
            geo.SoilLayout2D.from_dict({})

    def test_drawing_groups_per_layer(self, two_layers):
        group, labels = two_layers.visualize_geometry()
        assert len(group.children) == 2 and [len(g.children) for g in group.children] == [1, 1]
        assert [label._text for label in labels] == [("Lower",), ("Upper",)]
        bordered, _ = two_layers.visualize_geometry(True, 0.3)
        assert [len(g.children) for g in bordered.children] == [5, 5]

    @pytest.mark.parametrize("levels, left, right", [
        ([0, 5, 10], [(0, 0), (0, 5), (0, 10)], [(10, 0), (10, 5), (10, 10)]),
        ([0, 5, 5, 5], [(0, 0), (0, 5)], [(10, 0), (10, 5)]),
        ([0, 4], [(0, 0), (0, 4)], [(10, 0), (10, 4)]),
        ([3, 3], [(0, 3)], [(10, 3)]),
    ])
    def test_boundary_polylines_list_each_corner_once(self, stack, levels, left, right):
        layout = stack(levels)
        assert [(p.x, p.y) for p in layout.get_left_boundary_polyline().points] == left
        assert [(p.x, p.y) for p in layout.get_right_boundary_polyline().points] == right


class TestFromPositional:
    @pytest.fixture
    def columns(self, layer):
        """columns((x, [levels bottom up]), ...) positional layouts whose
        layers are named S0, S1, ... from the bottom."""
        def make(*columns_given):
            return [geo.PositionalSoilLayout(x, [layer(f"S{i}", top, bottom) for i, (bottom, top) in
                                                 enumerate(zip(levels, levels[1:]))]) for x, levels in columns_given]
        return make

    def test_layers_run_straight_between_the_columns(self, columns):
        top = line((0, 20), (10, 20))
        layout = geo.SoilLayout2D.from_positional_soil_layouts(columns((0, [0, 2, 4, 6]), (10, [1, 3, 5, 7])), top)
        assert_courses(layout, [("S0", [(0, 0), (10, 1)], [(0, 2), (10, 3)]),
                                ("S1", [(0, 2), (10, 3)], [(0, 4), (10, 5)]),
                                ("S2", [(0, 4), (10, 5)], [(0, 20), (10, 20)])])
        assert layout.layers[2].top_profile is top and layout.piezo_lines == []

    def test_top_profile_cuts_the_layers_below_it(self, columns):
        top = line((0, 10), (5, 3), (10, 10))
        layout = geo.SoilLayout2D.from_positional_soil_layouts(columns((0, [0, 2, 4, 6]), (10, [0, 2, 4, 6])), top)
        assert layout.layers[2].top_profile is top
        assert layout.layers[1].height_at_x(5) == pytest.approx(1)
        assert layout.layers[2].height_at_x(5) == pytest.approx(0)
        assert layout.layers[1].top_y_coordinate(5) == pytest.approx(3)
        assert layout.layers[0].height_at_x(5) == pytest.approx(2)

    def test_soils_and_properties_come_from_the_first_column(self, layer):
        first = geo.PositionalSoilLayout(0, [layer("Clay", 5, 0, a=1)])
        second = geo.PositionalSoilLayout(10, [layer("Clay", 6, 0, a=1)])
        layout = geo.SoilLayout2D.from_positional_soil_layouts([first, second], line((0, 9), (10, 9)))
        assert layout.layers[0].soil is first.layers[0].soil
        assert layout.layers[0].properties == {"a": 1}
        assert layout.layers[0].properties is not first.layers[0].properties

    @pytest.mark.parametrize("top", [line((0, 20), (10, 20)), line((0, 20), (5, 20), (5, 25), (10, 25))])
    def test_accepted_top_profiles(self, columns, top):
        geo.SoilLayout2D.from_positional_soil_layouts(columns((0, [0, 2]), (10, [0, 2])), top)

    def test_top_profile_running_back_in_x(self, columns):
        with pytest.raises(ValueError, match="^X values of top profile points are not ascending$"):
            geo.SoilLayout2D.from_positional_soil_layouts(columns((0, [0, 2]), (10, [0, 2])),
                                                          line((0, 20), (6, 20), (4, 20), (10, 20)))

    def test_top_profile_reaching_beyond_the_columns(self, columns):
        with pytest.raises(ValueError, match="do not have identical start points"):
            geo.SoilLayout2D.from_positional_soil_layouts(columns((0, [0, 2]), (10, [0, 2])), line((-5, 20), (10, 20)))

    def test_no_layers_at_all(self):
        with pytest.raises(ValueError, match="^soil layers are empty$"):
            geo.SoilLayout2D.from_positional_soil_layouts(
                [geo.PositionalSoilLayout(0, []), geo.PositionalSoilLayout(1, [])], line((0, 1), (1, 1)))

    def test_piezo_lines_are_checked(self, columns):
        piezo = [geo.PiezoLine([Point(0, 1), Point(5, 1)])]
        with pytest.raises(ValueError, match="Not all pl lines"):
            geo.SoilLayout2D.from_positional_soil_layouts(columns((0, [0, 2]), (10, [0, 2])),
                                                          line((0, 20), (10, 20)), piezo)

    def test_the_check_is_looked_up_when_building(self, columns, monkeypatch):
        seen = []
        monkeypatch.setattr(geo, "_check_soil_layouts", seen.append)
        given = columns((0, [0, 2]), (10, [0, 2]))
        geo.SoilLayout2D.from_positional_soil_layouts(given, line((0, 20), (10, 20)))
        assert seen == [given]

    def test_from_single_soil_layout(self, layer):
        layout1d = geo.SoilLayout([layer("S0", 2, 0), layer("S1", 5, 2)])
        layout = geo.SoilLayout2D.from_single_soil_layout(layout1d, 0, 100, line((0, 4), (100, 4)))
        assert_courses(layout, [("S0", [(0, 0), (100, 0)], [(0, 2), (100, 2)]),
                                ("S1", [(0, 2), (100, 2)], [(0, 4), (100, 4)])])

    def test_from_single_soil_layout_refuses_reversed_boundaries(self, layer):
        layout1d = geo.SoilLayout([layer("S0", 2, 0)])
        with pytest.raises(ValueError, match="not ascending"):
            geo.SoilLayout2D.from_single_soil_layout(layout1d, 100, 0, line((0, 4), (100, 4)))


class TestCheckSoilLayouts:
    @pytest.mark.parametrize("columns_given, message", [
        ([], "A SoilLayout2D needs at least 2 positional soil layouts."),
        ([(0, [("S0", 0, 2)])], "A SoilLayout2D needs at least 2 positional soil layouts."),
        ([(10, [("S0", 0, 2)]), (5, [("S0", 0, 2)])], "X locations of positional soil layouts are not ascending."),
        ([(0, [("S1", 2, 4), ("S0", 0, 2)]), (5, [("S0", 0, 2), ("S1", 2, 4)])],
         "SoilLayout is not ordered from bottom to top or not continuous"),
        # an x out of order is found before a layer difference
        ([(10, [("S0", 0, 2)]), (5, [("S1", 0, 2), ("S0", 2, 3)])],
         "X locations of positional soil layouts are not ascending."),
        ([(0, [("S0", 0, 2), ("S1", 2, 4)]), (25.0, [("S0", 0, 2)])],
         "Number of soil layers is not identical in all soil layouts for soil layout at 25.0"),
        ([(0, [("S0", 0, 2), ("S1", 2, 4)]), (5, [("S0", 0, 2), ("S2", 2, 4)])],
         "The soil in layer 1 is not identical in all soil layouts"),
    ])
    def test_refused(self, layer, columns_given, message):
        layouts = [geo.PositionalSoilLayout(x, [layer(name, top, bottom) for name, bottom, top in levels])
                   for x, levels in columns_given]
        with pytest.raises(ValueError) as raised:
            geo._check_soil_layouts(layouts)
        assert str(raised.value) == message

    def test_same_x_passes(self, layer):
        assert geo._check_soil_layouts([geo.PositionalSoilLayout(5, [layer("S0", 1, 0)]),
                                        geo.PositionalSoilLayout(5, [layer("S0", 2, 0)])]) is None

    def test_soils_compared_by_name_and_properties(self, soil):
        def column(x, soil_made, **properties):
            return geo.PositionalSoilLayout(x, [geo.SoilLayer(soil_made, 1, 0, properties)])
        with pytest.raises(ValueError, match="^The soil in layer 0 is not identical in all soil layouts$"):
            geo._check_soil_layouts([column(0, soil("Clay", a=1)), column(1, soil("Clay", a=2))])
        with pytest.raises(ValueError, match="^Soil layer 0 is not identical in all soil layouts$"):
            geo._check_soil_layouts([column(0, soil("Clay"), k=1), column(1, soil("Clay"), k=2)])
        from ostrel.core import Color
        geo._check_soil_layouts([column(0, soil("Clay", Color(1, 1, 1))), column(1, soil("Clay", Color(9, 9, 9)))])

    def test_continuity_uses_the_layout_tolerances(self, layer, monkeypatch):
        layouts = [geo.PositionalSoilLayout(x, [layer("S0", 1, 0), layer("S1", 2, 1.01)]) for x in (0, 1)]
        with pytest.raises(ValueError, match="not continuous"):
            geo._check_soil_layouts(layouts)
        monkeypatch.setattr(geo, "ISCLOSE_ATOL", 0.1)
        geo._check_soil_layouts(layouts)


class TestSplit:
    def test_line_running_up_to_the_right(self, two_layers):
        lower, upper = two_layers.split(line((2, -1), (8, 11)))
        assert (lower.left_boundary, lower.right_boundary) == (2.5, 10)
        assert_courses(lower, [
            ("Lower", [(2.5, 0), (10, 0)], [(2.5, 0), (5, 5), (10, 5)]),
            ("Upper", [(2.5, 0), (5, 5), (10, 5)], [(2.5, 0), (7.5, 10), (10, 10)]),
        ])
        assert (upper.left_boundary, upper.right_boundary) == (0, 7.5)
        assert_courses(upper, [
            ("Lower", [(0, 0), (2.5, 0), (7.5, 10)], [(0, 5), (5, 5), (7.5, 10)]),
            ("Upper", [(0, 5), (5, 5), (7.5, 10)], [(0, 10), (7.5, 10)]),
        ])
        # The pieces share the layout's area.
        assert sum(area(layer) for piece in (lower, upper) for layer in piece.layers) == pytest.approx(100)

    def test_line_through_both_boundaries(self, two_layers):
        lower, upper = two_layers.split(line((-1, 8), (11, 8)))
        assert_courses(lower, [("Lower", [(0, 0), (10, 0)], [(0, 5), (10, 5)]),
                               ("Upper", [(0, 5), (10, 5)], [(0, 8), (10, 8)])])
        assert_courses(upper, [("Upper", [(0, 8), (10, 8)], [(0, 10), (10, 10)])])

    def test_line_running_down_to_the_right(self, two_layers):
        lower, upper = two_layers.split(line((2, 11), (8, -1)))
        assert (lower.left_boundary, lower.right_boundary) == (0, 7.5)
        assert (upper.left_boundary, upper.right_boundary) == (2.5, 10)
        assert sum(area(layer) for piece in (lower, upper) for layer in piece.layers) == pytest.approx(100)
        assert sum(area(layer) for layer in lower.layers) == pytest.approx(50)

    def test_tent_shaped_line(self, two_layers):
        tent = line((1, -1), (2, 0), (4, 12), (6, 12), (8, 0), (9, -1))
        lower, upper = two_layers.split(tent)
        assert (lower.left_boundary, lower.right_boundary) == (2, 8)
        assert (upper.left_boundary, upper.right_boundary) == (0, 10)
        assert [layer.soil.name for layer in upper.layers] == ["Lower", "Upper"]
        assert upper.layers[1].height_at_x(5) == pytest.approx(0)
        assert upper.layers[0].height_at_x(5) == pytest.approx(0)
        assert sum(area(layer) for piece in (lower, upper) for layer in piece.layers) == pytest.approx(100)

    def test_two_crossing_lines_give_four_layouts(self, two_layers):
        pieces = two_layers.split(line((2, -1), (8, 11)), line((-1, 8), (11, 8)))
        assert len(pieces) == 4
        first_line = two_layers.split(line((2, -1), (8, 11)))
        # The first line's lower piece gives the first two.
        assert (pieces[0].left_boundary, pieces[1].right_boundary) == (first_line[0].left_boundary, 10)
        assert sum(area(layer) for piece in pieces for layer in piece.layers) == pytest.approx(100)

    @pytest.mark.parametrize("polyline, message", [
        (line((5, 3), (11, 3)), "Start point or end point of split line lies within the soil_layout to split"),
        (line((-1, 3), (5, 3)), "Start point or end point of split line lies within the soil_layout to split"),
        (line((11, 0), (12, 5)),
         "A SoilLayout2D can only be split by a polyline that has at least 2 intersections with its boundary; "
         "0 intersections found."),
        (line((-1, 3), (6, 3), (4, 4), (11, 4)),
         "A SoilLayout2D can only be split by a polyline that is monotonic ascending in x direction"),
    ])
    def test_refused_cut_keeps_the_layout_whole(self, two_layers, polyline, message):
        with pytest.raises(ValueError) as raised:
            two_layers._split_into_top_and_bottom(polyline)
        assert str(raised.value) == message
        assert two_layers.split(polyline) == [two_layers]

    def test_no_line_gives_the_layout_itself(self, two_layers):
        assert two_layers.split() == [two_layers]

    def test_other_errors_pass(self, two_layers, monkeypatch):
        def broken(self, polyline):
            raise TypeError("broken")
        monkeypatch.setattr(geo.SoilLayout2D, "_split_into_top_and_bottom", broken)
        with pytest.raises(TypeError, match="broken"):
            two_layers.split(line((-1, 8), (11, 8)))

    def test_pieces_carry_layer_piezo_lines_not_layout_ones(self, stack):
        piezo = geo.PiezoLine([Point(0, 3), Point(10, 3)])
        layout = stack([0, 5, 10], piezo_lines=[piezo])
        layout.layers[0].piezo_line_bottom = piezo
        lower, upper = layout.split(line((-1, 8), (11, 8)))
        assert lower.piezo_lines == [] and upper.piezo_lines == []
        assert lower.layers[0].piezo_line_bottom is piezo
        assert lower.layers[0].soil is layout.layers[0].soil

    def test_pieces_are_made_by_the_module_class(self, two_layers, monkeypatch):
        made = []

        class Recording(geo.SoilLayout2D):
            def __init__(self, soil_layers, piezo_lines=None):
                made.append(len(soil_layers))
                super().__init__(soil_layers, piezo_lines)
        monkeypatch.setattr(geo, "SoilLayout2D", Recording)
        pieces = two_layers._split_into_top_and_bottom(line((-1, 8), (11, 8)))
        assert [type(piece) for piece in pieces] == [Recording, Recording] and made == [2, 1]

    def test_the_layout_is_unchanged(self, two_layers):
        before = two_layers.serialize()
        two_layers.split(line((2, -1), (8, 11)), line((-1, 8), (11, 8)))
        assert two_layers.serialize() == before


class TestCombine:
    @pytest.mark.parametrize("count", [0, 1])
    def test_needs_two(self, two_layers, count):
        with pytest.raises(ValueError, match="^Combine soil_layouts_2d needs at least 2 SoilLayout2D instances$"):
            geo.SoilLayout2D.combine_soil_layouts_2d(*[two_layers] * count)

    @pytest.mark.parametrize("order", ["lower first", "upper first"])
    def test_stacked_layouts(self, stack, order):
        below, above = stack([0, 5], names=["A"]), stack([5, 8, 10], names=["B", "C"])
        given = (below, above) if order == "lower first" else (above, below)
        layout = geo.SoilLayout2D.combine_soil_layouts_2d(*given)
        assert layout not in given and layout.piezo_lines == []
        assert_courses(layout, [("A", [(0, 0), (10, 0)], [(0, 5), (10, 5)]),
                                ("B", [(0, 5), (10, 5)], [(0, 8), (10, 8)]),
                                ("C", [(0, 8), (10, 8)], [(0, 10), (10, 10)])])

    def test_upper_layout_reaching_further_left(self, stack):
        below, above = stack([0, 5], names=["A"]), stack([5, 8], left=-5, names=["B"])
        layout = geo.SoilLayout2D.combine_soil_layouts_2d(below, above)
        assert (layout.left_boundary, layout.right_boundary) == (-5, 10)
        assert_courses(layout, [("A", [(-5, 5), (0, 5), (0, 0), (10, 0)], [(-5, 5), (10, 5)]),
                                ("B", [(-5, 5), (10, 5)], [(-5, 8), (10, 8)])])
        assert area(layout.layers[0]) == pytest.approx(50)

    def test_side_by_side(self, two_layers, stack):
        added = stack([-2, 4], left=10, right=20, names=["Right"])
        layout = geo.SoilLayout2D.combine_soil_layouts_2d(two_layers, added)
        assert (layout.left_boundary, layout.right_boundary) == (0, 20)
        assert_courses(layout, [
            ("Lower", [(0, 0), (10, 0), (10, -2), (20, -2)], [(0, 5), (10, 5), (10, -2), (20, -2)]),
            ("Upper", [(0, 5), (10, 5), (10, -2), (20, -2)], [(0, 10), (10, 10), (10, -2), (20, -2)]),
            ("Right", [(0, 10), (10, 10), (10, -2), (20, -2)], [(0, 10), (10, 10), (10, 4), (20, 4)]),
        ])
        assert [area(layer) for layer in layout.layers] == pytest.approx([50, 50, 60])
        assert [layer.height_at_x(15) for layer in layout.layers] == pytest.approx([0, 0, 6])

    def test_side_by_side_on_the_left(self, two_layers, stack):
        added = stack([-2, 4], left=-10, right=0, names=["Left"])
        layout = geo.SoilLayout2D.combine_soil_layouts_2d(two_layers, added)
        assert (layout.left_boundary, layout.right_boundary) == (-10, 10)
        assert [layer.soil.name for layer in layout.layers] == ["Lower", "Upper", "Left"]
        assert [area(layer) for layer in layout.layers] == pytest.approx([50, 50, 60])

    def test_three_layouts_fold(self, stack):
        a, b = stack([0, 5], names=["A"]), stack([5, 8], names=["B"])
        c = stack([-3, 8], left=10, right=15, names=["C"])
        layout = geo.SoilLayout2D.combine_soil_layouts_2d(a, b, c)
        assert [layer.soil.name for layer in layout.layers] == ["A", "B", "C"]
        assert (layout.left_boundary, layout.right_boundary) == (0, 15)
        assert [area(layer) for layer in layout.layers] == pytest.approx([50, 30, 55])

    def test_boundaries_meet_but_outlines_do_not(self, stack):
        with pytest.raises(ValueError, match=r"^Two soil layouts to combine should have exactly one intersection\.$"):
            geo.SoilLayout2D.combine_soil_layouts_2d(stack([0, 5]), stack([20, 25], left=10, right=20))

    def test_lower_layout_reaching_further_both_ways(self, stack):
        below, above = stack([0, 5], names=["A"]), stack([5, 8, 9], left=2, right=6, names=["B", "C"])
        layout = geo.SoilLayout2D.combine_soil_layouts_2d(below, above)
        assert (layout.left_boundary, layout.right_boundary) == (0, 10)
        # The upper layers follow the lower layout's top on both sides, so
        # they keep their own area and height.
        assert_courses(layout, [
            ("A", [(0, 0), (10, 0)], [(0, 5), (10, 5)]),
            ("B", [(0, 5), (10, 5)], [(0, 5), (2, 5), (2, 8), (6, 8), (6, 5), (10, 5)]),
            ("C", [(0, 5), (2, 5), (2, 8), (6, 8), (6, 5), (10, 5)],
             [(0, 5), (2, 5), (2, 9), (6, 9), (6, 5), (10, 5)]),
        ])
        assert [area(layer) for layer in layout.layers] == pytest.approx([50, 12, 4])

    def test_profiles_sharing_two_stretches_and_no_boundary(self, soil):
        below = geo.SoilLayout2D([geo.SoilLayer2D(soil("A"), line((0, 5), (2, 5), (3, 4), (4, 5), (10, 5)),
                                                  line((0, 0), (10, 0)))])
        above = geo.SoilLayout2D([geo.SoilLayer2D(soil("B"), line((1, 9), (5, 9)),
                                                  line((1, 5), (2, 5), (3, 6), (4, 5), (5, 5)))])
        with pytest.raises(ValueError, match="^Combined soil layout 2d's have no intersection$"):
            geo.SoilLayout2D.combine_soil_layouts_2d(below, above)

    def test_no_intersection(self, stack):
        with pytest.raises(ValueError, match="^Combined soil layout 2d's have no intersection$"):
            geo.SoilLayout2D.combine_soil_layouts_2d(stack([0, 5]), stack([20, 25], left=30, right=40))

    def test_layer_piezo_lines_kept_layout_ones_dropped(self, stack):
        piezo = geo.PiezoLine([Point(0, 3), Point(10, 3)])
        below = stack([0, 5], names=["A"], piezo_lines=[piezo])
        below.layers[0].piezo_line_top = piezo
        layout = geo.SoilLayout2D.combine_soil_layouts_2d(below, stack([5, 8], names=["B"]))
        assert layout.piezo_lines == [] and layout.layers[0].piezo_line_top is piezo
        assert layout.layers[0].soil is below.layers[0].soil

    def test_class_of_the_call(self, stack):
        class Mine(geo.SoilLayout2D):
            pass
        assert type(Mine.combine_soil_layouts_2d(stack([0, 5]), stack([5, 8]))) is Mine

    def test_inputs_unchanged(self, two_layers, stack):
        added = stack([-2, 4], left=10, right=20)
        before = (two_layers.serialize(), added.serialize())
        geo.SoilLayout2D.combine_soil_layouts_2d(two_layers, added)
        assert (two_layers.serialize(), added.serialize()) == before


class TestFollowFunctions:
    def test_old_profiles_with_one_stretch_of_the_seam(self, stack):
        layout = stack([0, 5])
        seam = line((2, 5), (6, 5))
        bottom, top = geo._follow_old_layer_profiles(layout.layers[0], seam)
        assert bottom is layout.layers[0].bottom_profile
        assert top.is_equal_to(layout.layers[0].top_profile) and top is not layout.layers[0].top_profile

    def test_old_profile_with_two_stretches_keeps_its_course(self, soil):
        layer = geo.SoilLayer2D(soil("A"), line((0, 5), (10, 5)), line((0, 0), (10, 0)))
        bottom, top = geo._follow_old_layer_profiles(layer, line((1, 5), (2, 5), (2, 6), (4, 6), (4, 5), (5, 5)))
        assert top is layer.top_profile and bottom is layer.bottom_profile

    def test_tied_boundaries_no_extension(self, stack):
        below, above = stack([0, 5], names=["A"]), stack([5, 8], names=["B"])
        seam = line((0, 5), (10, 5))
        layers = geo._loop_through_bottom_layout(below, above, seam)
        assert len(layers) == 1 and layers[0].top_profile.is_equal_to(line((0, 5), (10, 5)))
        assert layers[0].bottom_profile.is_equal_to(line((0, 0), (10, 0)))

    def test_left_extension_of_a_lower_layer(self, stack):
        below, above = stack([0, 3, 5], names=["A", "B"]), stack([5, 8], left=-5, names=["C"])
        seam = line((0, 5), (10, 5))
        bottom, top = geo._follow_left_portion_of_top_profile(below.get_left_boundary_polyline(), above,
                                                              below.layers[1], seam)
        # The top corner is the seam's start: no connection; the bottom one
        # runs down the own edge.
        assert top.is_equal_to(line((-5, 5), (0, 5)))
        assert bottom.is_equal_to(line((-5, 5), (0, 5), (0, 3)))

    def test_connection_off_the_guide_is_an_index_error(self, stack, soil):
        below, above = stack([0, 5], names=["A"]), stack([5, 8], left=-5, names=["B"])
        stray = geo.SoilLayer2D(soil("X"), line((3, 2), (10, 2)), line((3, 1), (10, 1)))
        with pytest.raises(IndexError):
            geo._follow_left_portion_of_top_profile(below.get_left_boundary_polyline(), above, stray,
                                                    line((0, 5), (10, 5)))

    def test_loops_are_looked_up_when_combining(self, stack, monkeypatch):
        calls = []
        original = geo._loop_through_top_layout

        def recording(bottom, top, seam):
            calls.append((bottom, top))
            return original(bottom, top, seam)
        monkeypatch.setattr(geo, "_loop_through_top_layout", recording)
        below, above = stack([0, 5]), stack([5, 8])
        geo.SoilLayout2D.combine_soil_layouts_2d(below, above)
        assert calls == [(below, above)]


def failing_layout(tag):
    """A layout whose profiles, boundaries and boundary polylines all raise,
    naming the layout and what was read."""
    def fails(name):
        def read(self):
            raise LookupError(f"{tag}.{name}")
        return read
    members = {name: property(fails(name)) for name in
               ["top_profile", "bottom_profile", "left_boundary", "right_boundary", "layers"]}
    members.update({name: lambda self, name=name: fails(name)(self) for name in
                    ["get_left_boundary_polyline", "get_right_boundary_polyline"]})
    cls = type("Failing", (geo.SoilLayout2D,), members)
    return cls.__new__(cls)


@pytest.mark.parametrize("operation, first", [
    (lambda a, b: geo.SoilLayout2D.combine_soil_layouts_2d(a, b), "a.top_profile"),
    (lambda a, b: geo.SoilLayout2D._combine_top_bottom_layouts(a, b), "b.get_left_boundary_polyline"),
    (lambda a, b: geo.SoilLayout2D._combine_top_bottom_layouts(top_soil_layout=b, bottom_soil_layout=a),
     "a.get_left_boundary_polyline"),
])
def test_combining_reads_in_the_written_order(operation, first):
    # Of two reads that both fail, the one Python makes first names the error.
    with pytest.raises(LookupError, match=f"^{first}$"):
        operation(failing_layout("a"), failing_layout("b"))



def failing_fields(base, names):
    """A subclass of `base` whose `names` all raise, naming the field read."""
    def fails(name):
        def read(self):
            raise LookupError(name)
        return property(read)
    return type(f"Failing{base.__name__}", (base,), {name: fails(name) for name in names})


@pytest.mark.parametrize("build", ["on top", "side by side", "from positional layouts"])
def test_a_layer_made_anew_reads_its_source_layer_in_the_written_order(build, soil, stack, monkeypatch):
    # SoilLayer2D(layer.soil, top, bottom, layer.properties, ...): of the
    # source layer's fields, which all fail, the soil is read first.
    if build == "from positional layouts":
        failing = failing_fields(geo.SoilLayer, ["soil", "properties"])
        columns = [geo.PositionalSoilLayout(x, [geo.SoilLayer(soil("Clay"), 2, 0)]) for x in (0, 10)]
        for column in columns:
            column.layers[0].__class__ = failing
        # The check of the columns reads the properties first on purpose.
        monkeypatch.setattr(geo, "_check_soil_layouts", lambda layouts: None)
        make = lambda: geo.SoilLayout2D.from_positional_soil_layouts(columns, line((0, 5), (10, 5)))
    else:
        failing = failing_fields(geo.SoilLayer2D, ["soil", "properties", "piezo_line_top", "piezo_line_bottom"])
        first = stack([0, 5])
        second = stack([5, 8]) if build == "on top" else stack([0, 5], left=10, right=20)
        for layout in (first, second):
            layout.layers[0].__class__ = failing
        make = lambda: geo.SoilLayout2D.combine_soil_layouts_2d(first, second)
    with pytest.raises(LookupError, match="^soil$"):
        make()
