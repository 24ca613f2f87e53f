"""A data view as an app writes it: a controller whose method is decorated
with DataView, the runner's calls on it, and a summary pointing into its data."""
from collections import OrderedDict

import pytest
from munch import Munch

from ostrel.errors import SummaryError, ViewError
from ostrel.views import (
    DataGroup, DataItem, DataResult, DataStatus, DataView, InteractionEvent, Summary, SummaryItem, View,
)


def cost_tree(total=120.0):
    """Three levels: sections, their parts, and the parts' items."""
    parts = DataGroup(DataItem("Mixer", 2), volume=DataItem("Volume", 12.5, suffix="m3", number_of_decimals=1))
    concrete = DataItem("Concrete", 80.0, parts, prefix="EUR")
    steel = DataItem("Steel", 40.0, prefix="EUR", status=DataStatus.WARNING, status_message="estimate")
    materials = DataItem("Materials", total, DataGroup(concrete, steel), prefix="EUR")
    return DataGroup(materials, note=DataItem("Note", "prices excl. VAT"))


class Controller:
    summary = Summary(
        total=SummaryItem("Total cost", float, "get_cost_view", "pos0", prefix="EUR"),
        volume=SummaryItem("Concrete volume", float, "get_cost_view", "pos0.pos0.volume", suffix="m3"),
        length=SummaryItem("Length", float, "parametrization", "geometry.length", suffix="m"),
    )

    @DataView("Cost breakdown", duration_guess=3, description="What the design costs", unit_system="SI",
              visible=lambda params, **kwargs: params.show_costs)
    def get_cost_view(self, params, **kwargs):
        return DataResult(cost_tree(params.total))

    @DataView("Plain", visible=False)
    def get_plain_view(params, **kwargs):  # an app may leave out self
        return DataResult(DataGroup(DataItem("Only", params.total)))

    @DataView("Wrong")
    def get_wrong_view(self, params, **kwargs):
        return {"not": "a result"}

    def on_button(self, params, event, **kwargs):
        return event.type, event.value


def view_of(method_name):
    """The decorator behind a controller attribute, as the runner finds it."""
    return getattr(Controller, method_name).__self__


def view_methods():
    return OrderedDict((name, getattr(Controller, name)) for name in
                       ("get_cost_view", "get_plain_view", "get_wrong_view"))


@pytest.fixture
def params():
    return Munch(total=120.0, show_costs=True)


class TestController:
    def test_the_decorated_attribute_is_the_bound_wrapper_of_a_data_view(self):
        wrapper = Controller.get_cost_view
        assert isinstance(wrapper.__self__, DataView)
        assert wrapper.__func__ is View._wrapper
        assert view_of("get_cost_view")._view_function.__name__ == "get_cost_view"

    def test_metadata(self):
        assert view_of("get_cost_view")._serialize() == {
            "label": "Cost breakdown", "duration_guess": 3, "description": "What the design costs",
            "update_label": None, "view_settings": {"unit_system": "SI"}, "view_type": "data",
        }
        assert view_of("get_plain_view")._serialize()["duration_guess"] == 1

    @pytest.mark.parametrize("show, expected", [(True, (True, None)), (False, (False, None))])
    def test_visibility_callback(self, params, show, expected):
        params.show_costs = show
        assert view_of("get_cost_view")._evaluate_visible(params, entity_id=3) == expected

    def test_fixed_visibility(self, params):
        assert view_of("get_plain_view")._evaluate_visible(params) == (False, None)

    def test_runner_call_with_and_without_self(self, params):
        result = Controller.get_cost_view(Controller(), params=params, entity_id=1)
        assert isinstance(result, DataResult)
        plain = Controller.get_plain_view(Controller(), params=params)
        assert plain.data["pos0"].value == 120.0

    def test_wrong_result_type(self, params):
        with pytest.raises(ViewError) as caught:
            Controller.get_wrong_view(Controller(), params=params)
        assert str(caught.value) == "Result of view method 'get_wrong_view' should be of type 'DataResult'."

    def test_result_of_a_data_result_subclass_passes(self, params):
        class CachedResult(DataResult):
            pass

        class App:
            @DataView("Cached")
            def view(self, params, **kwargs):
                return CachedResult(DataGroup())

        assert isinstance(App.view(App(), params=params), CachedResult)

    def test_app_subclass_of_data_view(self, params):
        class LabelledView(DataView):
            def __init__(self, label, **kwargs):
                super().__init__(label.upper(), **kwargs)

        class App:
            @LabelledView("costs")
            def view(self, params, **kwargs):
                return DataResult(DataGroup())

        decorator = App.view.__self__
        assert decorator._serialize()["label"] == "COSTS"
        assert decorator._serialize()["view_type"] == "data"
        assert App.view(App(), params=params)._serialize() == {"data": []}

    def test_interaction_event_reaches_the_app(self, params):
        event = InteractionEvent._from_dict({"type": "button", "value": {"row": 2}, "extra": 1})
        assert Controller().on_button(params, event) == ("button", {"row": 2})


class TestPayload:
    def test_three_levels_deep(self, params):
        payload = Controller.get_cost_view(Controller(), params=params)._serialize()
        assert list(payload) == ["data"]
        materials, note = payload["data"]
        assert (materials["key"], note["key"]) == ("pos0", "note")
        assert materials["display_value"] == "120.0" and materials["prefix"] == "EUR"
        concrete, steel = materials["children"]
        assert [child["key"] for child in concrete["children"]] == ["pos0", "volume"]
        volume = concrete["children"][1]
        assert volume == {
            "label": "Volume", "value": 12.5, "display_value": "12.5", "prefix": "", "suffix": "m3",
            "children": [], "status": "info", "status_message": "", "explanation_label": "", "key": "volume",
        }
        assert (steel["status"], steel["status_message"]) == ("warning", "estimate")

    def test_a_fourth_level_is_refused(self, params):
        result = Controller.get_cost_view(Controller(), params=params)
        volume = result.data["pos0"].subgroup["pos0"].subgroup["volume"]
        volume.subgroup.add(DataItem("Too deep", 1))
        with pytest.raises(ValueError) as caught:
            result._serialize()
        assert str(caught.value) == "Data is not allowed to have more than 3 levels of depth. Currently: 4"


class TestSummary:
    def test_summary_is_valid_for_the_controller(self):
        assert Controller.summary._validate(view_methods()) is None

    def test_summary_names_an_unknown_view(self):
        summary = Summary(total=SummaryItem("Total", float, "get_missing_view", "pos0"))
        with pytest.raises(SummaryError) as caught:
            summary._validate(view_methods())
        assert str(caught.value) == "Source 'get_missing_view' of summary item 'total' is not defined in controller."

    def test_summary_list(self):
        assert [entry["key"] for entry in Controller.summary._serialize()] == ["total", "volume", "length"]
        assert Controller.summary._serialize()[1] == {
            "key": "volume", "label": "Concrete volume", "type": "number", "source": "get_cost_view",
            "value_path": "pos0.pos0.volume", "suffix": "m3", "prefix": "",
        }

    def test_result_validates_against_the_summary(self, params):
        result = Controller.get_cost_view(Controller(), params=params)
        assert result._validate(Controller.summary, "get_cost_view") is None
        # Items of other sources are not looked at by another view's result.
        other = Controller.get_plain_view(Controller(), params=params)
        assert other._validate(Controller.summary, "get_plain_view") is None

    def test_result_whose_data_lost_a_summary_item(self, params):
        result = Controller.get_cost_view(Controller(), params=params)
        del result.data["pos0"].subgroup["pos0"].subgroup["volume"]
        with pytest.raises(ValueError) as caught:
            result._validate(Controller.summary, "get_cost_view")
        assert str(caught.value) == "Missing key `pos0.pos0.volume` for summary"

    def test_result_whose_item_disagrees_with_the_summary(self, params):
        result = Controller.get_cost_view(Controller(), params=params)
        result.data["pos0"] = DataItem("Materials", 120.0, prefix="USD")
        with pytest.raises(ValueError) as caught:
            result._validate(Controller.summary, "get_cost_view")
        assert str(caught.value) == "DataItem prefix does not match prefix on SummaryItem. DataItem path: pos0"
