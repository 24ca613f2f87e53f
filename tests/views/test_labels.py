"""Label: a text at a point of a 3D scene, its size check, payload form and
reading back."""
import inspect
import math
import warnings

import pytest

import ostrel.views as views
from ostrel.core import Color
from ostrel.geometry import Point
from ostrel.views import Label

SIZE_ERROR = "Size factor must be in range 0 < factor <= 10"
HTML_WARNING = "Label text seems to be HTML code, will be shown as a plain string."


@pytest.fixture
def point():
    return Point(1.0, 2.0, 3.0)


class TestConstruction:
    def test_stores_what_it_is_given(self, point):
        color = Color(10, 20, 30)
        label = Label(point, "A", "B", size_factor=2.5, color=color)
        assert label.point is point
        assert label._text == ("A", "B")
        assert label.size_factor == 2.5
        assert label.color is color

    def test_defaults(self, point):
        label = Label(point=point)
        assert label.size_factor == 1 and type(label.size_factor) is int
        assert label.color.hex == Color.black().hex

    def test_default_colour_is_one_object_made_at_load(self, point):
        first, second = Label(point, "a"), Label(point, "b")
        assert first.color is second.color
        assert inspect.signature(Label.__init__).parameters["color"].default is first.color

    @pytest.mark.parametrize("size_factor", [10, 0.001, 1e-9, 9.99])
    def test_accepted_size_factors(self, point, size_factor):
        assert Label(point, size_factor=size_factor).size_factor == size_factor

    @pytest.mark.parametrize("size_factor", [0, -1, 10.0001, 20, math.nan, math.inf])
    def test_refused_size_factors(self, point, size_factor):
        with pytest.raises(ValueError, match=f"^{SIZE_ERROR}$"):
            Label(point, "a", size_factor=size_factor)

    @pytest.mark.parametrize("size_factor", [None, "5"])
    def test_size_factor_that_does_not_compare(self, point, size_factor):
        with pytest.raises(TypeError):
            Label(point, size_factor=size_factor)

    def test_texts_cannot_be_given_by_keyword(self, point):
        with pytest.raises(TypeError, match="unexpected keyword argument 'text'"):
            Label(point, text="A")

    def test_size_factor_attribute_may_be_changed_later(self, point):
        label = Label(point, "a")
        label.size_factor = 20
        assert label.serialize()["size_factor"] == 20


class TestText:
    def test_one_text_is_a_plain_string(self, point):
        assert Label(point, "A").text == "A"

    def test_several_texts_are_a_tuple(self, point):
        assert Label(point, "A", "B").text == ("A", "B")

    def test_no_text(self, point):
        with pytest.raises(IndexError):
            Label(point).text

    def test_point_and_text_are_read_only(self, point):
        label = Label(point, "A")
        with pytest.raises(AttributeError):
            label.point = Point(0, 0, 0)
        with pytest.raises(AttributeError):
            label.text = "B"


class TestSerialize:
    @pytest.mark.parametrize(
        "texts, html",
        [(("A",), "A"), (("A", "B"), "A, B"), ((), "")],
        ids=["one", "two", "none"],
    )
    def test_form(self, point, texts, html):
        form = Label(point, *texts, size_factor=3, color=Color(255, 0, 0)).serialize()
        assert form == {
            "x": 1.0, "y": 2.0, "z": 3.0, "text": texts, "html": html, "size_factor": 3, "color": "#ff0000",
        }
        assert list(form) == ["x", "y", "z", "text", "html", "size_factor", "color"]
        assert type(form["text"]) is tuple

    def test_reads_colour_at_call_time(self, point):
        label = Label(point, "a")
        label.color = Color(0, 255, 0)
        assert label.serialize()["color"] == "#00ff00"

    def test_html_looking_text_warns_once_per_call(self, point):
        label = Label(point, "<b>a</b>", "c</i>", "plain")
        for _ in range(2):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                form = label.serialize()
            assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, HTML_WARNING)]
        assert form["text"] == ("<b>a</b>", "c</i>", "plain")
        assert form["html"] == "<b>a</b>, c</i>, plain"

    def test_opening_tag_alone_does_not_warn(self, point):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            Label(point, "<b>bold").serialize()

    def test_warning_goes_through_the_module_warnings_name(self, point, monkeypatch):
        seen = []

        class Recorder:
            @staticmethod
            def warn(message, *args, **kwargs):
                seen.append(message)

        monkeypatch.setattr(views, "warnings", Recorder)
        Label(point, "</a>").serialize()
        assert seen == [HTML_WARNING]

    def test_text_that_is_not_a_string(self, point):
        with pytest.raises(TypeError):
            Label(point, 5).serialize()


class TestDeserialize:
    def test_round_trip(self, point):
        label = Label(point, "A", "B", size_factor=4, color=Color(1, 2, 3))
        back = Label._deserialize(label.serialize())
        assert type(back) is Label
        assert back.serialize() == label.serialize()
        assert isinstance(back.point, Point)

    def test_single_text_round_trip(self, point):
        back = Label._deserialize(Label(point, "A").serialize())
        assert back.text == "A"

    def test_html_entry_is_ignored(self):
        data = {"x": 0, "y": 0, "z": 0, "text": ["A", "B"], "html": "other", "size_factor": 1, "color": "#000000"}
        back = Label._deserialize(data)
        assert back.text == ("A", "B")
        assert back.serialize()["html"] == "A, B"

    def test_builds_the_module_class_also_through_a_subclass(self, point):
        class Mine(Label):
            pass

        assert type(Mine._deserialize(Label(point, "a").serialize())) is Label

    def test_uses_point_and_colour_of_the_module_namespace(self, monkeypatch):
        made = []

        class RecordingPoint:
            def __init__(self, *args):
                made.append(args)

        monkeypatch.setattr(views, "Point", RecordingPoint)
        data = {"x": 1, "y": 2, "z": 3, "text": [], "size_factor": 1, "color": "#000000"}
        assert isinstance(Label._deserialize(data).point, RecordingPoint)
        assert made == [(1, 2, 3)]

    @pytest.mark.parametrize("missing", ["x", "y", "z", "text", "size_factor", "color"])
    def test_missing_key(self, missing):
        data = {"x": 1, "y": 2, "z": 3, "text": [], "size_factor": 1, "color": "#000000"}
        del data[missing]
        with pytest.raises(KeyError) as raised:
            Label._deserialize(data)
        assert raised.value.args == (missing,)

    def test_size_factor_is_checked_again(self):
        data = {"x": 1, "y": 2, "z": 3, "text": ["a"], "size_factor": 11, "color": "#000000"}
        with pytest.raises(ValueError, match=f"^{SIZE_ERROR}$"):
            Label._deserialize(data)
