"""Model2D: geometry (points, curves, boundaries, pl-lines, layers), verticals,
non-uniform loads, validation, the numbered request form and drain limits."""
import types

import pytest

from ostrel.errors import ModelError
from ostrel.external.mardune import (
    CalculationModel, ConsolidationModel, DrainGrid, DrainType, Model2D, VerticalDrain, _Boundary, _Layer,
    _NonUniformLoad, _PlLine, _Point,
)

from .conftest import run_python

LIMITS = "First and last points must be on the left and right boundary limits respectively"
BOUNDARY_ORDER = "Points of the boundary must be ascending in X-direction"
PL_LINE_ORDER = "Points of the pl-line must be ascending in X-direction"
SIMILAR = "Boundary top is similar to boundary bottom."


def new_model(bottom=((0.0, 0.0), (100.0, 0.0)), **options):
    return Model2D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, list(bottom), **options)


def points(model, *coordinates):
    return [model.create_point(x, y) for x, y in coordinates]


def coordinates(chain):
    return [(point.x, point.y) for point in chain.points]


@pytest.fixture
def model():
    return new_model()


def refused(function, *args, error=ModelError):
    with pytest.raises(error) as raised:
        function(*args)
    return raised.value


class TestConstruction:
    def test_bottom_boundary(self, model):
        assert [(p.x, p.y) for p in model._points] == [(0.0, 0.0), (100.0, 0.0)]
        [bottom] = model._boundaries
        assert type(bottom) is _Boundary and bottom.curves[0].p1 is model._points[0]
        assert (model._pl_lines, model._layers, model._phreatic_line) == ([], [], 0)

    def test_integer_coordinates_equal_the_limits(self):
        assert coordinates(new_model([(0, 0), (100, 0)])._boundaries[0]) == [(0, 0), (100, 0)]

    @pytest.mark.parametrize("bottom, error, text", [
        ([(0.0, 0.0), (99.5, 0.0)], ModelError, LIMITS),
        ([(0.0, 0.0), (60.0, 0.0), (40.0, 1.0), (100.0, 0.0)], ModelError, BOUNDARY_ORDER),
        ([(0.0, 0.0), (100.0, 0.0, 1.0)], ValueError, "too many values to unpack"),
        ([], IndexError, None),
    ])
    def test_refused_bottom(self, bottom, error, text):
        with pytest.raises(error, match=text):
            new_model(bottom)

    def test_limits_option(self):
        made = new_model([(-10.0, 0.0), (10.0, 0.0)], limits=(-10.0, 10.0))
        assert made._limits == (-10.0, 10.0)


class TestBoundariesAndPlLines:
    def test_points_are_never_merged(self, model):
        first, second = model.create_point(1.0, 2.0), model.create_point(1.0, 2.0)
        assert first == second and first is not second and model._points[-2:] == [first, second]

    def test_equal_segments_share_one_curve_and_boundaries_sort_by_area(self, model):
        upper = model._create_boundary(points(model, (0, 5), (50, 5), (100, 7.5)))
        lower = model._create_boundary(points(model, (0, 5), (50, 5), (100, 2.5)))
        top = model._create_boundary(points(model, (0, 10), (100, 10)))
        assert upper.curves[0] is lower.curves[0]
        assert [b.area_above_horizontal() for b in model._boundaries] == [0.0, 437.5, 562.5, 1000.0]
        assert model._boundaries[1:] == [lower, upper, top]
        assert model._curves.count(upper.curves[0]) == 2

    def test_equal_boundary_is_the_one_held(self, model):
        first = model._create_boundary(points(model, (0, 5), (100, 5)))
        assert model._create_boundary(points(model, (0.0, 5.0), (100.0, 5.0))) is first
        assert len(model._boundaries) == 2

    def test_boundary_below_zero_sorts_before_the_bottom(self, model):
        low = model._create_boundary(points(model, (0, -2), (100, -2)))
        assert model._boundaries[0] is low

    @pytest.mark.parametrize("coordinates_, message", [
        ([(0, 5), (60, 5), (40, 6), (100, 6)], BOUNDARY_ORDER),
        ([(0, 5), (50, 5), (50, 5), (100, 5)], "Curve cannot consist of duplicate points"),
        ([(1, 5), (100, 5)], LIMITS),
        ([(0, 5), (100.5, 5)], LIMITS),
    ])
    def test_refused_boundaries_change_nothing(self, model, coordinates_, message):
        before = list(model._boundaries)
        error = refused(model._create_boundary, points(model, *coordinates_))
        assert error.args == (message,)
        assert model._boundaries == before

    def test_order_error_hides_the_assertion(self, model):
        error = refused(model._create_boundary, points(model, (0, 5), (60, 5), (40, 6), (100, 6)))
        assert error.__cause__ is None and error.__suppress_context__

    def test_vertical_step_allowed(self, model):
        boundary = model._create_boundary(points(model, (0, 0), (50, 0), (50, 3), (100, 3)))
        assert coordinates(boundary) == [(0, 0), (50, 0), (50, 3), (100, 3)]

    def test_pl_lines_numbered_and_reused(self, model):
        first = model.create_pl_line(points(model, (0, 1), (100, 1)))
        phreatic = model.create_pl_line(points(model, (0, 2), (100, 2)), True)
        assert (model._pl_lines, model._phreatic_line) == ([first, phreatic], 2)
        again = model.create_pl_line(points(model, (0.0, 1.0), (100.0, 1.0)), True)
        assert again is first and model._phreatic_line == 2 and len(model._pl_lines) == 2

    def test_existing_pl_line_given_as_phreatic_sets_nothing(self, model):
        first = model.create_pl_line(points(model, (0, 1), (100, 1)))
        assert model.create_pl_line(points(model, (0, 1), (100, 1)), is_phreatic=True) is first
        assert model._phreatic_line == 0

    def test_second_phreatic_line_refused_and_not_kept(self, model):
        model.create_pl_line(points(model, (0, 1), (100, 1)))
        model.create_pl_line(points(model, (0, 2), (100, 2)), True)
        before = list(model._pl_lines)
        error = refused(model.create_pl_line, points(model, (0, 3), (100, 3)), True)
        assert error.args == ("Phreatic line is already set: 2",)
        assert model._pl_lines == before and model._phreatic_line == 2
        # Not phreatic, the same line is welcome and numbered next.
        third = model.create_pl_line(points(model, (0, 3), (100, 3)))
        assert model._pl_lines == [*before, third]

    def test_pl_line_order_refused(self, model):
        error = refused(model.create_pl_line, points(model, (0, 5), (60, 5), (40, 6), (100, 6)))
        assert error.args == (PL_LINE_ORDER,) and error.__cause__ is None and error.__suppress_context__
        assert model._pl_lines == []

    def test_curves_list_boundaries_then_pl_lines(self, model):
        line = model.create_pl_line(points(model, (0, 0), (100, 0)))
        bottom = model._boundaries[0]
        assert line.curves == bottom.curves
        assert model._curves == [bottom.curves[0], bottom.curves[0]]

    def test_operations_called_through_the_instance(self):
        made = []

        class Traced(Model2D):
            def _create_curve(self, p1, p2):
                made.append(((p1.x, p1.y), (p2.x, p2.y)))
                return super()._create_curve(p1, p2)

        Traced(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, [(0, 0), (50, 1), (100, 0)])
        assert made == [((0, 0), (50, 1)), ((50, 1), (100, 0))]


class TestOptimisedInterpreter:
    def test_points_going_back_refused_under_python_dash_o(self):
        out = run_python("""
            from ostrel.external.mardune import CalculationModel, ConsolidationModel, Model2D
            print(__debug__)
            back = [(0, 5), (60, 5), (40, 6), (100, 6)]
            model = Model2D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, [(0, 0), (100, 0)])
            for make in (model._create_boundary, model.create_pl_line):
                try:
                    make([model.create_point(x, y) for x, y in back])
                except Exception as error:
                    print(type(error).__name__, error)
            print(len(model._boundaries), len(model._pl_lines))
            try:
                Model2D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, back)
            except Exception as error:
                print(type(error).__name__, error)
        """, "-O")
        assert out == ("False\n"
                       "ModelError Points of the boundary must be ascending in X-direction\n"
                       "ModelError Points of the pl-line must be ascending in X-direction\n"
                       "1 0\n"
                       "ModelError Points of the boundary must be ascending in X-direction\n")


class TestLayers:
    def test_layers_stack_from_the_bottom(self, model):
        line = model.create_pl_line(points(model, (0, 4), (100, 4)), True)
        first = model.create_layer(points(model, (0, 5), (100, 5)), "Sand", line, 0)
        second = model.create_layer(points(model, (0, 8), (100, 8)), "Peat", 99, line)
        assert type(first) is _Layer and model._layers == [first, second]
        assert first.boundary_bottom is model._boundaries[0] and second.boundary_bottom is first.boundary_top
        assert (first.material, first.pl_line_top, first.pl_line_bottom) == ("Sand", line, 0)
        assert (second.pl_line_top, second.pl_line_bottom) == (99, line)

    def test_layer_order_not_checked(self, model):
        model.create_layer(points(model, (0, 5), (100, 5)), "Sand", 0, 0)
        lower = model.create_layer(points(model, (0, 2), (100, 2)), "Peat", 0, 0)
        assert coordinates(lower.boundary_top) == [(0, 2), (100, 2)]

    @pytest.mark.parametrize("material, top, bottom, message", [
        ("Granite", 0, 0, "Material with name 'Granite' does not exist"),
        ("Sand", 5, 0, "'pl_line_top' must be 0 or 99 or of type _PlLine created with 'create_pl_line'"),
        ("Sand", True, 0, "'pl_line_top' must be 0 or 99 or of type _PlLine created with 'create_pl_line'"),
        ("Sand", 0, -1, "'pl_line_bottom' must be 0 or 99 or of type _PlLine created with 'create_pl_line'"),
        ("Sand", 0, 99, "Interpolation value for pl-line (99) cannot be assigned to bottom of geometry."),
    ])
    def test_refused_before_any_boundary(self, model, material, top, bottom, message):
        boundary = points(model, (0, 5), (100, 5))
        error = refused(model.create_layer, boundary, material, top, bottom)
        assert error.args == (message,)
        assert len(model._boundaries) == 1 and model._layers == []

    @pytest.mark.parametrize("code", [False, "text", 0, 99])
    def test_accepted_codes(self, model, code):
        assert model.create_layer(points(model, (0, 5), (100, 5)), "Sand", code, 0).pl_line_top is code

    def test_second_layer_may_interpolate_at_its_bottom(self, model):
        model.create_layer(points(model, (0, 5), (100, 5)), "Sand", 0, 0)
        assert model.create_layer(points(model, (0, 8), (100, 8)), "Peat", 0, 99).pl_line_bottom == 99

    def test_top_equal_to_bottom_refused(self, model):
        error = refused(model.create_layer, points(model, (0.0, 0.0), (100.0, 0.0)), "Sand", 0, 0)
        assert error.args == (SIMILAR,)
        assert len(model._boundaries) == 1 and model._layers == []

    def test_first_layer_below_every_boundary_refused_and_its_boundary_taken_back(self, model):
        error = refused(model.create_layer, points(model, (0, -3), (100, -3)), "Sand", 0, 0)
        assert error.args == (SIMILAR,)
        assert coordinates(model._boundaries[0]) == [(0.0, 0.0), (100.0, 0.0)] and len(model._boundaries) == 1
        # The next first layer still stands on the model's own bottom.
        layer = model.create_layer(points(model, (0, 5), (100, 5)), "Sand", 0, 0)
        assert coordinates(layer.boundary_bottom) == [(0.0, 0.0), (100.0, 0.0)]
        assert model._serialize_layers() == [
            {"material": "Sand", "boundary_top": 1, "boundary_bottom": 0, "pl_top": 0, "pl_bottom": 0}]

    def test_refused_layer_on_a_held_boundary_keeps_it(self, model):
        held = model._create_boundary(points(model, (0, 5), (100, 5)))
        model.create_layer(points(model, (0, 5), (100, 5)), "Sand", 0, 0)
        error = refused(model.create_layer, points(model, (0, 5), (100, 5)), "Peat", 0, 0)
        assert error.args == (SIMILAR,)
        assert model._boundaries[1] is held and len(model._boundaries) == 2 and len(model._layers) == 1


class TestVerticals:
    @pytest.mark.parametrize("x", [0.0, 100.0, 50, 12.5])
    def test_within_limits(self, model, x):
        vertical = model.create_vertical(x)
        assert vertical.x == x and model.verticals == [vertical]

    @pytest.mark.parametrize("x, message", [
        (-0.5, "Vertical with x-coordinate -0.5 is smaller than left limit of geometry (0.0)."),
        (100.5, "Vertical with x-coordinate 100.5 is greater than right limit of geometry (100.0)."),
    ])
    def test_outside_limits(self, model, x, message):
        assert refused(model.create_vertical, x).args == (message,)
        assert model.verticals == []

    def test_one_per_position_sorted_by_x(self, model):
        first = model.create_vertical(50)
        assert model.create_vertical(50.0) is first
        model.create_vertical(55.0)
        model.create_vertical(45.0)
        assert [v.x for v in model.verticals] == [45.0, 50, 55.0]

    def test_incomparable_x(self, model):
        with pytest.raises(TypeError):
            model.create_vertical("50")

    @pytest.mark.parametrize("outside", [True, False], ids=["left", "right"])
    def test_message_makes_the_texts_in_written_order(self, model, outside):
        class Loud:
            """Beyond either limit; its text raises, naming it."""
            def __init__(self, tag):
                self.tag = tag

            def __lt__(self, other):
                return outside

            def __gt__(self, other):
                return True

            def __str__(self):
                raise LookupError(self.tag)

        model._limits = (Loud("left"), Loud("right"))
        with pytest.raises(LookupError, match="^x$"):
            model.create_vertical(Loud("x"))


class TestNonUniformLoads:
    @pytest.fixture
    def ground(self, model):
        model.create_layer(points(model, (0, 10), (25, 10), (75, 10), (100, 10)), "Sand", 0, 0)
        return model

    def test_ends_on_boundary_points_or_earlier_loads(self, ground):
        shape = [(25, 10.0), (50.0, 12.0), (75, 10.0)]
        dike = ground.create_non_uniform_load("load1", shape)
        assert type(dike) is _NonUniformLoad and dike.points is shape
        berm = ground.create_non_uniform_load("berm", [(50.0, 12.0), (60.0, 11.0), (75.0, 10.0)], 10, 20, 16.0,
                                              18.0, True)
        assert list(ground._non_uniform_loads.items()) == [("load1", dike), ("berm", berm)]
        assert ground._serialize_non_uniform_loads()[1] == {
            "name": "berm", "points": [(50.0, 12.0), (60.0, 11.0), (75.0, 10.0)], "time": 10, "end_time": 20,
            "gamma_dry": 16.0, "gamma_wet": 18.0, "temporary": True}

    @pytest.mark.parametrize("name, shape, options, message", [
        ("x" * 26, [(0, 10), (100, 10)], (),
         "Name of non-uniform load can be max 25 characters long (is 26 for " + "x" * 26 + ")."),
        ("load", [(10, 10), (100, 10)], (),
         "First point of non-uniform load (10, 10) is not in points or in points of non-uniform load."),
        ("load", [(0, 10), (50, 12)], (),
         "Last point of non-uniform load (50, 12) is not in points or in points of non-uniform load."),
        ("load", [(0, 4), (100, 4)], (),
         "First point of non-uniform load (0, 4) is not in points or in points of non-uniform load."),
        ("load", [(0, 10), (100, 10)], (5,), "time (5) cannot exceed end_time (0)."),
        ("load", [(25, 10), (20, 12), (100, 10)], (), "Points not monotonic ascending for x-coordinate: "
                                                      "[(25, 10), (20, 12), (100, 10)]"),
    ])
    def test_refused_and_not_kept(self, ground, name, shape, options, message):
        ground.create_pl_line(points(ground, (0, 4), (100, 4)))  # pl-line points are no load ends
        error = refused(ground.create_non_uniform_load, name, shape, *options)
        assert error.args == (message,)
        assert len(ground._non_uniform_loads) == 0
        assert ground.create_non_uniform_load(name[:25], [(0, 10), (100, 10)]) is not None

    def test_name_of_25_characters_and_repeated_names(self, ground):
        ground.create_non_uniform_load("n" * 25, [(0, 10), (100, 10)])
        error = refused(ground.create_non_uniform_load, "n" * 25, [(0, 10), (100, 10)])
        assert error.args == ("Non-uniform load with name '" + "n" * 25 + "' already exists.",)

    def test_initial_load(self, ground):
        assert ground.create_non_uniform_load("initial", [(0, 10), (100, 10)], -1)._serialize("initial")["time"] == -1

    def test_point_made_but_on_no_boundary_is_no_end(self, ground):
        ground.create_point(30.0, 10.0)
        error = refused(ground.create_non_uniform_load, "load", [(30.0, 10.0), (100, 10)])
        assert error.args[0].startswith("First point of non-uniform load (30.0, 10.0)")

    @pytest.mark.parametrize("shape, error", [([], IndexError), ([[0, 10], (100, 10)], TypeError)])
    def test_malformed_points(self, ground, shape, error):
        with pytest.raises(error):
            ground.create_non_uniform_load("load", shape)


class TestValidation:
    def test_no_layer(self, model):
        error = refused(model._validate)
        assert error.args == ("Model should have at least 1 layer.",)
        assert error.__cause__ is None and error.__suppress_context__

    def test_interpolation_at_the_top_before_the_phreatic_check(self, model):
        model.create_layer(points(model, (0, 5), (100, 5)), "Sand", 99, 0)
        message = "pl_line_top for top layer cannot have interpolation value (99): 99"
        assert refused(model._validate).args == (message,)
        model.create_pl_line(points(model, (0, 4), (100, 4)), True)
        assert refused(model._validate).args == (message,)

    def test_phreatic_line_needed(self, model):
        model.create_layer(points(model, (0, 5), (100, 5)), "Sand", 0, 0)
        assert refused(model._validate).args == ("No phreatic line is set for the model.",)
        model.create_pl_line(points(model, (0, 4), (100, 4)), True)
        assert model._validate() is None

    def test_drain_checked_first(self):
        drain = VerticalDrain(DrainType.STRIP, 0.0, 100.0, 1.9, 1.0, 0.1, thickness=0.003,
                              grid=DrainGrid.TRIANGULAR, start_of_drainage=0.0, phreatic_level_in_drain=0.0)
        made = new_model([(0.0, 0.0), (100.0, 2.0)], vertical_drain=drain)
        assert refused(made._validate).args == ("Create at least 1 layer",)
        made.create_layer(points(made, (0.0, 10.0), (100.0, 12.0)), "Sand", 0, 0)
        assert (made._min_vertical_drains, made._max_vertical_drains) == (2.0, 12.0)
        assert refused(made._validate).args == (
            "Vertical drains 'bottom_position' (1.9) must be between top and bottom limits (2.0 - 12.0)",)
        drain.bottom_position = 2.0
        assert refused(made._validate).args == ("No phreatic line is set for the model.",)

    @pytest.mark.parametrize("limit", ["_min_vertical_drains", "_max_vertical_drains"])
    def test_limits_need_a_layer(self, model, limit):
        error = refused(getattr, model, limit)
        assert error.args == ("Create at least 1 layer",) and error.__suppress_context__


class TestRequestForm:
    def test_worked_example(self, model):
        line = model.create_pl_line(points(model, (0.0, 4.0), (100.0, 4.0)), is_phreatic=True)
        model.create_layer(points(model, (0.0, 5.0), (100.0, 5.0)), "Sand", line, line)
        form = model._serialize()
        geometry = list(form)[list(form).index("model_type"):]
        assert geometry == ["model_type", "points", "curves", "boundaries", "pl_lines", "layers", "phreatic_line"]
        assert [form[key] for key in geometry] == [
            1,
            [(0.0, 0.0, 0), (100.0, 0.0, 0), (0.0, 4.0, 0), (100.0, 4.0, 0), (0.0, 5.0, 0), (100.0, 5.0, 0)],
            [(1, 2), (5, 6), (3, 4)],
            [[1], [2]],
            [[3]],
            [{"material": "Sand", "boundary_top": 1, "boundary_bottom": 0, "pl_top": 1, "pl_bottom": 1}],
            1,
        ]
        assert list(form["layers"][0]) == ["material", "boundary_top", "boundary_bottom", "pl_top", "pl_bottom"]

    def test_shared_curves_and_repeated_points_refer_to_their_first_listing(self, model):
        model._create_boundary(points(model, (0.0, 5.0), (50.0, 5.0), (100.0, 2.5)))
        model._create_boundary(points(model, (0.0, 5.0), (50.0, 5.0), (100.0, 7.5)))
        assert model._serialize_points()[2:] == [(0.0, 5.0, 0), (50.0, 5.0, 0), (100.0, 2.5, 0), (0.0, 5.0, 0),
                                                 (50.0, 5.0, 0), (100.0, 7.5, 0)]
        assert model._serialize_curves() == [(1, 2), (3, 4), (4, 5), (3, 4), (4, 8)]
        assert model._serialize_boundaries() == [[1], [2, 3], [2, 5]]

    @pytest.mark.parametrize("serialize, fields, first", [
        ("_serialize_points", ("x", "y"), "x"),
        ("_serialize_curves", ("p1", "p2"), "p1"),
    ])
    def test_first_field_read_first(self, model, serialize, fields, first):
        def read(name):
            def fail(self):
                raise LookupError(name)
            return property(fail)
        entry = type("Raising", (), {name: read(name) for name in fields})()
        model._points = [entry]
        model._boundaries = [types.SimpleNamespace(curves=[entry])]
        with pytest.raises(LookupError, match=f"^{first}$"):
            getattr(model, serialize)()

    def test_pl_line_of_another_model_fails_the_lookup(self, model):
        other = new_model()
        foreign = other.create_pl_line(points(other, (0, 3), (100, 3)))
        model.create_layer(points(model, (0, 5), (100, 5)), "Sand", foreign, 0)
        with pytest.raises(ValueError, match="is not in list"):
            model._serialize_layers()

    def test_pl_line_created_through_the_model_numbered_from_one(self, model):
        first = model.create_pl_line(points(model, (0, 1), (100, 1)))
        second = model.create_pl_line(points(model, (0, 2), (100, 2)), True)
        model.create_layer(points(model, (0, 5), (100, 5)), "Sand", second, first)
        assert model._serialize_layers()[0]["pl_top"] == 2 and model._serialize_layers()[0]["pl_bottom"] == 1
        assert model._serialize()["phreatic_line"] == 2

    def test_form_built_anew_and_equal(self, model):
        line = model.create_pl_line(points(model, (0, 4), (100, 4)), True)
        model.create_layer(points(model, (0, 5), (100, 5)), "Sand", line, 0)
        first, second = model._serialize(), model._serialize()
        assert first == second and first["points"] is not second["points"]

    def test_plain_point_pairs_refused(self, model):
        with pytest.raises(AttributeError):
            model.create_pl_line([(0, 1), (100, 1)])

    def test_points_are_model_points(self, model):
        assert all(type(p) is _Point for p in model._points)
        assert isinstance(model.create_pl_line(points(model, (0, 1), (100, 1))), _PlLine)
