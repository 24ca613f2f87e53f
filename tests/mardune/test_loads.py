"""The loads: abstract bases, the non-uniform load's checks and the request
forms of both kinds."""
import pytest

from ostrel.errors import ModelError
from ostrel.external.mardune import _Load, _NonUniformLoad, _OtherLoad, _UniformLoad

ASCENDING = "Points not monotonic ascending for x-coordinate: "


class TestNonUniformLoad:
    def test_defaults_and_form(self):
        points = [(0.0, 0.0), (5.0, 2.0)]
        load = _NonUniformLoad("fill", points)
        assert load.points is points
        form = load._serialize("ignored")
        assert list(form) == ["name", "points", "time", "end_time", "gamma_dry", "gamma_wet", "temporary"]
        assert form == {"name": "fill", "points": points, "time": 0, "end_time": 0, "gamma_dry": 10.0,
                        "gamma_wet": 10.0, "temporary": False}
        assert form["points"] is points

    def test_all_values_kept(self):
        load = _NonUniformLoad("a", [], -1, 5, 16.0, 18.0, True)
        assert load._serialize("a") == {"name": "a", "points": [], "time": -1, "end_time": 5, "gamma_dry": 16.0,
                                        "gamma_wet": 18.0, "temporary": True}

    @pytest.mark.parametrize("time, end_time, temporary", [(10, 0, False), (10, 0, True), (2.5, 2, False)])
    def test_time_after_end_refused_whatever_the_kind(self, time, end_time, temporary):
        with pytest.raises(ModelError) as raised:
            _NonUniformLoad("a", [], time=time, end_time=end_time, temporary=temporary)
        assert raised.value.args == (f"time ({time}) cannot exceed end_time ({end_time}).",)

    def test_refusal_makes_the_time_text_first(self):
        class Late:
            def __init__(self, tag):
                self.tag = tag

            def __gt__(self, other):
                return True

            def __str__(self):
                raise LookupError(self.tag)

        with pytest.raises(LookupError, match="^time$"):
            _NonUniformLoad("a", [], time=Late("time"), end_time=Late("end_time"))

    @pytest.mark.parametrize("time, end_time", [(10, 20), (-1, 0), (5, 5)])
    def test_accepted_times(self, time, end_time):
        assert _NonUniformLoad("a", [], time, end_time)._serialize("a")["time"] == time

    @pytest.mark.parametrize("points", [
        [(0.0, 1.0), (5.0, 1.0), (5.0, 3.0), (10.0, 0.0)],
        [(1.0, 1.0)],
        [],
    ])
    def test_ascending_points_pass(self, points):
        assert _NonUniformLoad("a", points).points is points

    @pytest.mark.parametrize("points", [
        [(0.0, 0.0), (5.0, 0.0), (4.0, 0.0)],
        [(0, 0), (-1, 0)],
    ])
    def test_descending_x_refused_with_the_whole_list(self, points):
        with pytest.raises(ModelError) as raised:
            _NonUniformLoad("a", points)
        assert raised.value.args == (ASCENDING + str(points),)

    def test_time_checked_before_points(self):
        with pytest.raises(ModelError, match="cannot exceed"):
            _NonUniformLoad("a", [(1, 0), (0, 0)], time=1)

    @pytest.mark.parametrize("points, error, text", [
        ([(0, 0), (1, 2, 3)], ValueError, "too many values to unpack"),
        ([(0, 0), (1,)], ValueError, r"not enough values to unpack \(expected 2, got 1\)"),
        ([(0, 0), 5], TypeError, "cannot unpack non-iterable int object"),
        ([(0, 0), ("a", 0)], TypeError, "'<' not supported"),
    ])
    def test_points_of_the_wrong_form_give_python_errors(self, points, error, text):
        with pytest.raises(error, match=text):
            _NonUniformLoad("a", points)

    def test_first_point_is_only_indexed(self):
        assert _NonUniformLoad("a", [[0, 0, "extra"], (1, 0)]).points[0][2] == "extra"

    def test_shared_points_show_later_changes(self):
        points = [(0, 0)]
        load = _NonUniformLoad("a", points)
        points.append((-5, 0))
        assert load._serialize("a")["points"] == [(0, 0), (-5, 0)]

    def test_points_read_only(self):
        with pytest.raises(AttributeError):
            _NonUniformLoad("a", []).points = []


class TestUniformLoad:
    def test_form(self):
        load = _UniformLoad(-1, 18.0, 2.0, 0.0)
        form = load._serialize("fill")
        assert list(form) == ["name", "type", "time", "unit_weight", "height", "y_application"]
        assert form == {"name": "fill", "type": 3, "time": -1, "unit_weight": 18.0, "height": 2.0,
                        "y_application": 0.0}

    def test_public_values_read_at_serialisation(self):
        load = _UniformLoad(time=1, unit_weight=2, height=3, y_application=4)
        load.height = -7
        assert load._serialize(name="x")["height"] == -7
        assert vars(load) == {"time": 1, "unit_weight": 2, "height": -7, "y_application": 4}

    def test_base_initialiser_runs_first(self, monkeypatch):
        seen = []

        def spy(self, *args, **kwargs):
            seen.append((type(self).__name__, args, kwargs, dict(vars(self))))

        class Mixin:
            def __init__(self, *args, **kwargs):
                spy(self, *args, **kwargs)

        class Mine(_UniformLoad, Mixin):
            pass

        Mine(1, 2, 3, 4)
        assert seen == [("Mine", (), {}, {})]

    def test_all_four_required(self):
        with pytest.raises(TypeError):
            _UniformLoad(1, 2, 3)


class TestAbstractBases:
    @pytest.mark.parametrize("base", [_Load, _OtherLoad])
    def test_subclass_must_serialise(self, base):
        class Incomplete(base):
            pass

        with pytest.raises(TypeError):
            Incomplete()

        class Complete(base):
            def _serialize(self, name):
                return super()._serialize(name)

        assert Complete()._serialize("a") is None

    def test_kinds(self):
        assert issubclass(_UniformLoad, _OtherLoad) and issubclass(_OtherLoad, _Load)
        assert not issubclass(_NonUniformLoad, _OtherLoad)
