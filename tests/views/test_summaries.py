"""SummaryItem and Summary: the item type check, the source check against the
controller's view methods, and the summary's list form."""
import collections
import inspect
import warnings

import pytest

import ostrel.views as views
from ostrel.errors import SummaryError
from ostrel.views import Summary, SummaryItem

INT_WARNING = "SummaryItem type 'int' will be treated as floating type, please use 'float' instead."
TYPES_TEXT = "[<class 'str'>, <class 'float'>, <class 'int'>]"


def item(source="parametrization", path="a.b", item_type=float, **kwargs):
    return SummaryItem("Label", item_type, source, path, **kwargs)


class TestClasses:
    def test_bases_and_public_names(self):
        assert SummaryItem.__bases__ == (object,)
        assert Summary.__bases__ == (collections.OrderedDict,)
        assert {"Summary", "SummaryItem"} <= set(views.__all__)

    def test_signatures(self):
        assert str(inspect.signature(SummaryItem.__init__)) == (
            "(self, label: 'str', item_type: 'Type[Union[str, float]]', source: 'str', value_path: 'str', "
            "*, suffix: 'str' = '', prefix: 'str' = '')"
        )
        assert str(inspect.signature(Summary.__init__)) == "(self, **items: 'SummaryItem')"


class TestSummaryItem:
    def test_stores_what_it_is_given(self):
        label, source, path, suffix, prefix = ["L"], object(), ("p",), 3, None
        made = SummaryItem(label, str, source, path, suffix=suffix, prefix=prefix)
        assert made._label is label and made._source is source and made._value_path is path
        assert made._suffix is suffix and made._prefix is prefix

    def test_by_keyword_with_defaults(self):
        made = SummaryItem(label="L", item_type=str, source="view", value_path="x")
        assert (made._label, made._item_type, made._source, made._value_path) == ("L", "str", "view", "x")
        assert made._suffix == "" and made._prefix == ""

    @pytest.mark.parametrize("kwargs", [{"suffix": "m"}, {"suffix": "m", "prefix": "EUR"}])
    def test_suffix_and_prefix_only_by_keyword(self, kwargs):
        with pytest.raises(TypeError):
            SummaryItem("L", float, "view", "x", *kwargs.values())

    @pytest.mark.parametrize("item_type, expected", [(str, "str"), (float, "number")])
    def test_types_without_warning(self, item_type, expected):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert item(item_type=item_type)._item_type == expected

    def test_int_warns_once_and_counts_as_number(self):
        with pytest.warns(UserWarning) as record:
            made = item(item_type=int)
        assert [(w.category, str(w.message)) for w in record] == [(UserWarning, INT_WARNING)]
        assert made._item_type == "number" and made._serialize()["type"] == "number"

    def test_int_warning_goes_through_the_module_with_the_message_alone(self, monkeypatch):
        calls = []
        monkeypatch.setattr(views, "warnings", type("Recorder", (), {
            "warn": staticmethod(lambda *args, **kwargs: calls.append((args, kwargs)))}))
        item(item_type=int)
        assert calls == [((INT_WARNING,), {})]

    @pytest.mark.parametrize(
        "item_type, shown",
        [(bool, "<class 'bool'>"), ("str", "str"), (None, "None"), (complex, "<class 'complex'>"), (1.0, "1.0")],
    )
    def test_other_types_are_refused(self, item_type, shown):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(SummaryError) as caught:
                item(item_type=item_type)
        assert str(caught.value) == (
            f"Invalid summary item type: {shown}, should be one of: {TYPES_TEXT}. E.g. item_type=str."
        )

    def test_serialize(self):
        label, path = object(), object()
        made = SummaryItem(label, str, "view", path, suffix="m", prefix="EUR")
        form = made._serialize()
        assert list(form.items()) == [
            ("label", label), ("type", "str"), ("source", "view"), ("value_path", path), ("suffix", "m"),
            ("prefix", "EUR"),
        ]
        assert form["label"] is label and form["value_path"] is path
        assert made._serialize() is not form

    @pytest.mark.parametrize(
        "source, methods",
        [
            ("parametrization", {}),
            ("parametrization", collections.OrderedDict(other=None)),
            ("get_view", collections.OrderedDict(get_view=None)),
            ("get_view", ["get_view"]),
        ],
    )
    def test_valid_sources(self, source, methods):
        assert item(source=source, path="geometry.input.length")._validate("key", methods) is None

    @pytest.mark.parametrize("source, methods", [("get_view", {}), ("get_view", {"get_other": 1}), ("Parametrization", {})])
    def test_unknown_source(self, source, methods):
        with pytest.raises(SummaryError) as caught:
            item(source=source)._validate("my_key", methods)
        assert str(caught.value) == f"Source '{source}' of summary item 'my_key' is not defined in controller."

    def test_unknown_source_message_makes_the_source_text_first(self):
        class Loud:
            def __init__(self, tag):
                self.tag = tag

            def __str__(self):
                raise LookupError(self.tag)

        with pytest.raises(LookupError, match="^source$"):
            item(source=Loud("source"))._validate(Loud("key"), {})

    def test_only_membership_is_asked_of_the_methods(self):
        class Methods:
            def __init__(self):
                self.asked = []

            def __contains__(self, name):
                self.asked.append(name)
                return name == "get_view"

        methods = Methods()
        item(source="get_view")._validate("k", methods)
        item(source="parametrization")._validate("k", methods)
        assert methods.asked == ["get_view"]


class TestSummary:
    def test_empty(self):
        summary = Summary()
        assert summary == {} and summary._serialize() == []
        assert summary._validate({}) is None

    def test_positional_items_are_refused(self):
        with pytest.raises(TypeError):
            Summary(item())
        with pytest.raises(TypeError):
            Summary({"a": item()})

    def test_keeps_the_keyword_order(self):
        items = {name: item() for name in ("zeta", "alpha", "mid")}
        summary = Summary(**items)
        assert list(summary.items()) == list(items.items())

    def test_six_items_are_accepted(self):
        assert len(Summary(**{f"k{i}": item() for i in range(6)})) == 6

    def test_seven_are_refused(self):
        with pytest.raises(SummaryError) as caught:
            Summary(**{f"k{i}": item() for i in range(7)})
        assert str(caught.value) == "Maximum 6 items in a summary"

    def test_only_the_constructor_limits_the_items(self):
        summary = Summary(**{f"k{i}": item() for i in range(6)})
        summary["k6"] = item()
        assert len(summary._serialize()) == 7

    def test_serialize(self):
        first = SummaryItem("Length", float, "parametrization", "geometry.length", suffix="m")
        second = SummaryItem("Name", str, "get_view", "pos0.name")
        forms = Summary(second_key=second, first_key=first)._serialize()
        assert forms == [
            {"key": "second_key", **second._serialize()},
            {"key": "first_key", **first._serialize()},
        ]
        assert [list(form) for form in forms] == [
            ["key", "label", "type", "source", "value_path", "suffix", "prefix"]
        ] * 2

    def test_an_item_form_with_key_is_refused(self):
        class Keyed:
            def _serialize(self):
                return {"label": "L", "key": "own"}

        summary = Summary(fine=item(), keyed=Keyed())
        with pytest.raises(SummaryError) as caught:
            summary._serialize()
        assert str(caught.value) == 'Not allowed to have a key named "key" in serialized SummaryItem.'

    def test_validate_reports_the_first_unknown_source(self):
        summary = Summary(
            ok=item(source="parametrization"),
            known=item(source="get_view"),
            first=item(source="get_missing"),
            second=item(source="get_other_missing"),
        )
        with pytest.raises(SummaryError) as caught:
            summary._validate(collections.OrderedDict(get_view=None))
        assert str(caught.value) == "Source 'get_missing' of summary item 'first' is not defined in controller."

    def test_validate_passes_key_and_methods_to_each_item(self):
        calls = []

        class Spy:
            def __init__(self, name):
                self.name = name

            def _validate(self, *args):
                calls.append((self.name, *args))

        methods = collections.OrderedDict()
        assert Summary(b=Spy("B"), a=Spy("A"))._validate(methods) is None
        assert calls == [("B", "b", methods), ("A", "a", methods)]
