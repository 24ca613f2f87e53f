"""_Material: unit weights, a colour and further fields in the order given."""
import pytest

from ostrel.core import Color
from ostrel.external.mardune import _Material


class TestMaterial:
    def test_request_form_in_order(self):
        color = Color(10, 20, 30)
        material = _Material(17.0, 19.0, color, initial_void_ratio=0.6, pop_=5.0)
        form = material._serialize("Sand")
        assert list(form) == ["name", "color", "gam_dry", "gam_wet", "initial_void_ratio", "pop_"]
        assert form == {"name": "Sand", "color": color.deltares, "gam_dry": 17.0, "gam_wet": 19.0,
                        "initial_void_ratio": 0.6, "pop_": 5.0}
        assert material.color is color

    def test_keyword_order_is_kept(self):
        names = ["zeta", "alpha", "mid", "b"]
        material = _Material(1, 2, **{name: i for i, name in enumerate(names)})
        assert list(material._serialize("m"))[4:] == names
        assert list(material._kwargs) == names

    @pytest.mark.parametrize("color", [None, 0, ""])
    def test_false_colour_gives_one_random_colour(self, color):
        material = _Material(1.0, 2.0, color)
        assert isinstance(material.color, Color)
        assert material._serialize("a")["color"] == material._serialize("a")["color"]

    def test_random_colour_made_by_the_module_colour_class(self, mardune, monkeypatch):
        drawn = iter([Color(1, 0, 0), Color(0, 1, 0)])

        class Fake:
            @staticmethod
            def random():
                return next(drawn)

        monkeypatch.setattr(mardune, "Color", Fake)
        first, second = _Material(1, 1), _Material(1, 1)
        assert (first.color.rgb, second.color.rgb) == ((1, 0, 0), (0, 1, 0))

    def test_named_parameters_never_reach_the_extra_fields(self):
        material = _Material(gam_wet=2, color=Color(0, 0, 0), gam_dry=1, other=3)
        assert (material.gam_dry, material.gam_wet, material._kwargs) == (1, 2, {"other": 3})

    def test_extra_name_field_replaces_the_name_in_first_place(self):
        form = _Material(1, 2, Color(0, 0, 0), name="other")._serialize("given")
        assert list(form)[0] == "name" and form["name"] == "other"

    def test_unit_weights_read_at_each_call(self):
        material = _Material(1.0, 2.0, Color(0, 0, 0))
        material.gam_dry = 3.5
        assert material._serialize("a")["gam_dry"] == 3.5

    def test_colour_read_through_the_property(self):
        class Mine(_Material):
            @property
            def color(self):
                return Color(255, 255, 255)

        assert Mine(1, 2, Color(0, 0, 0))._serialize("a")["color"] == 0xFFFFFF

    def test_colour_without_deltares_code(self):
        with pytest.raises(AttributeError):
            _Material(1, 2, "red")._serialize("a")

    def test_colour_is_read_only(self):
        with pytest.raises(AttributeError):
            _Material(1, 2).color = Color(0, 0, 0)

    def test_unit_weights_are_required(self):
        with pytest.raises(TypeError, match="missing 1 required positional argument: 'gam_wet'"):
            _Material(1)
