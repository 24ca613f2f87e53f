"""_DataSubResult and DataResult: the depth limit, the payload, the check of
summary items against the data, and sub-results built fresh on every read."""
import inspect
import subprocess
import sys
import warnings

import pytest

import ostrel.views as views
from ostrel.views import (DataGroup, DataItem, DataResult, Summary, SummaryItem, _DataSubResult, _SubResult,
                          _ViewResult)

depth = _DataSubResult._get_maximum_data_depth


def chain(levels):
    """A group `levels` deep: one item per level, each holding the next."""
    group = DataGroup(DataItem("leaf", 1))
    for level in range(levels - 1):
        group = DataGroup(DataItem(f"level {levels - 1 - level}", 1, group))
    return group


def depth_error(found):
    return f"^Data is not allowed to have more than 3 levels of depth. Currently: {found}$"


class TestClasses:
    def test_bases_and_class_attributes(self):
        assert _DataSubResult.__bases__ == (_SubResult,)
        assert _DataSubResult._type == "data"
        assert DataResult.__bases__ == (_ViewResult,)
        assert vars(DataResult)["_view_type_name"] == "data"
        assert "DataResult" in views.__all__ and "_DataSubResult" not in views.__all__

    def test_static_members(self):
        for name in ("_deserialize", "_get_maximum_data_depth"):
            assert isinstance(vars(_DataSubResult)[name], staticmethod)
        assert isinstance(vars(DataResult)["_sub_results"], property)

    def test_signatures(self):
        assert str(inspect.signature(_DataSubResult._deserialize)) == (
            "(data: 'dict', *, api: '_API', workspace_id: 'int') -> 'Any'"
        )
        assert str(inspect.signature(depth)) == (
            "(data_group: 'DataGroup', current_depth: 'int' = 1, max_depth: 'int' = 1) -> 'int'"
        )


class TestDepth:
    @pytest.mark.parametrize(
        "group, expected",
        [
            (DataGroup(), 1),
            (DataGroup(DataItem("a", 1), b=DataItem("b", 2)), 1),
            (chain(2), 2),
            (chain(3), 3),
            (chain(5), 5),
            # An empty subgroup adds no level, also given explicitly.
            (DataGroup(DataItem("a", 1, DataGroup(DataItem("b", 2, DataGroup(DataItem("c", 3, DataGroup())))))), 3),
            # The deepest branch counts, not the sum of the branches; a
            # shallow branch after a deep one does not lower it.
            (DataGroup(DataItem("deep", 1, chain(2)), DataItem("shallow", 2, chain(1))), 3),
            (DataGroup(DataItem("shallow", 1, chain(1)), DataItem("deep", 2, chain(2))), 3),
        ],
    )
    def test_depth(self, group, expected):
        assert depth(group) == expected

    @pytest.mark.parametrize(
        "args, expected",
        [((chain(1), 2), 2), ((chain(1), 1, 5), 5), ((chain(2), 3, 1), 4), ((chain(2), 1, 4), 4)],
    )
    def test_counted_from_the_given_level(self, args, expected):
        assert depth(*args) == expected

    @pytest.mark.parametrize("data", [None, [DataItem("a", 1)]])
    def test_data_without_values_fails_in_the_walk(self, data):
        with pytest.raises(AttributeError):
            depth(data)

    def test_data_nested_into_itself_is_a_recursion_error(self):
        group = DataGroup(DataItem("a", 1))
        group["loop"] = DataItem("loop", 1, group)
        with pytest.raises(RecursionError):
            depth(group)


class TestDataBeyondTheStack:
    """Data nested into itself, or absurdly deep, ends in a RecursionError,
    whatever the thread's C stack; run apart, as a failure would be a crash."""

    SCRIPT = """
import os
import sys
import threading
from ostrel.views import DataGroup, DataItem, DataResult, _DataSubResult

def build(shape):
    if shape == "cycle":
        group = DataGroup(DataItem("a", 1))
        group["loop"] = DataItem("loop", 1, group)
        return group
    group = DataGroup(DataItem("leaf", 1))
    for _ in range(50_000):
        group = DataGroup(DataItem("level", 1, group))
    return group

# Kept to the end: freeing a chain this deep is beyond a small thread stack
# for the interpreter itself, whatever built it.
kept = []

def run():
    for call in (lambda g: _DataSubResult._get_maximum_data_depth(g), lambda g: DataResult(g)._serialize()):
        kept.append(build(sys.argv[1]))
        try:
            call(kept[-1])
        except RecursionError:
            print("RecursionError")
    # A shallow tree still goes through in the same thread.
    print(len(DataGroup(DataItem("a", 1, DataGroup(DataItem("b", 2))))._serialize()))

stack_size, limit = int(sys.argv[2]), int(sys.argv[3])
if limit:
    sys.setrecursionlimit(limit)
if stack_size:
    threading.stack_size(stack_size)
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
else:
    run()
sys.stdout.flush()
os._exit(0)
"""

    @pytest.mark.parametrize("shape", ["cycle", "chain"])
    @pytest.mark.parametrize("stack_size, limit", [
        (0, 0),                    # the main thread
        (4 << 20, 0),              # an app thread with a smaller stack
        (512 << 10, 0),
        (4 << 20, 1_000_000),      # a raised limit: the stack left decides
        (512 << 10, 1_000_000),
    ])
    def test_recursion_error_not_a_crash(self, shape, stack_size, limit):
        done = subprocess.run([sys.executable, "-c", self.SCRIPT, shape, str(stack_size), str(limit)],
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        assert done.stdout.split() == ["RecursionError", "RecursionError", "1"]

    def test_a_replaced_walk_is_called_at_every_level(self, monkeypatch):
        seen = []
        original = _DataSubResult._get_maximum_data_depth

        def walk(data_group, current_depth=1, max_depth=1):
            seen.append(current_depth)
            return original(data_group, current_depth, max_depth)

        monkeypatch.setattr(_DataSubResult, "_get_maximum_data_depth", staticmethod(walk))
        assert _DataSubResult._get_maximum_data_depth(chain(3)) == 3
        assert seen == [1, 2, 3]


class TestSerialize:
    @pytest.mark.parametrize("levels", [1, 2, 3])
    def test_up_to_three_levels_pass(self, levels):
        data = chain(levels)
        assert _DataSubResult(data)._serialize() == data._serialize()

    def test_empty_group_gives_empty_list(self):
        assert DataResult(DataGroup())._serialize() == {"data": []}

    @pytest.mark.parametrize("levels", [4, 6])
    def test_deeper_data_is_refused(self, levels):
        with pytest.raises(ValueError, match=depth_error(levels)):
            DataResult(chain(levels))._serialize()

    def test_depth_is_tested_before_the_group_limits(self):
        data = chain(4)
        for index in range(200):
            data[f"extra{index}"] = DataItem("x", index)
        with pytest.raises(ValueError, match=depth_error(4)):
            _DataSubResult(data)._serialize()

    def test_group_limits_pass_through(self):
        data = DataGroup()
        for index in range(101):
            data[f"item{index}"] = DataItem("x", index)
        with pytest.raises(ValueError, match="^Too many DataItems in DataGroup, maximum is 100$"):
            DataResult(data)._serialize()

    def test_none_is_accepted_until_serialised(self):
        result = DataResult(None)
        assert result.data is None
        with pytest.raises(AttributeError):
            result._serialize()

    def test_depth_method_is_looked_up_on_the_sub_result(self, monkeypatch):
        monkeypatch.setattr(_DataSubResult, "_get_maximum_data_depth", staticmethod(lambda group: 7))
        with pytest.raises(ValueError, match=depth_error(7)):
            _DataSubResult(DataGroup())._serialize()


class TestDeserialize:
    @pytest.mark.parametrize("data", [{"a": 1}, [{"label": "x"}], []])
    def test_returns_what_it_was_given(self, data):
        assert _DataSubResult._deserialize(data, api=None, workspace_id=1) is data

    @pytest.mark.parametrize(
        "kwargs", [{"api": None}, {"workspace_id": 1}, {}],
    )
    def test_api_and_workspace_are_required(self, kwargs):
        with pytest.raises(TypeError, match="missing"):
            _DataSubResult._deserialize([], **kwargs)

    def test_api_and_workspace_are_keyword_only(self):
        with pytest.raises(TypeError):
            _DataSubResult._deserialize([], None, 1)


class TestDataResult:
    def test_holds_exactly_what_it_is_given(self):
        data = DataGroup()
        for result in (DataResult(data), DataResult(data=data)):
            assert result.data is data and result._version == 1
            (sub_result,) = result._sub_results
            assert type(sub_result) is _DataSubResult and sub_result.data is data

    def test_every_read_builds_a_new_sub_result(self):
        result = DataResult(DataGroup())
        first, second = result._sub_results, result._sub_results
        assert first is not second and first[0] is not second[0]

    def test_serialises_the_data_as_it_is_at_the_call(self):
        data = DataGroup(DataItem("a", 1))
        result = DataResult(data)
        before = result._serialize()
        data.add(DataItem("b", 2))
        after = result._serialize()
        assert [entry["key"] for entry in before["data"]] == ["pos0"]
        assert [entry["key"] for entry in after["data"]] == ["pos0", "pos1"]
        result.data = chain(4)
        with pytest.raises(ValueError, match=depth_error(4)):
            result._serialize()

    def test_each_call_makes_its_own_sub_result(self, monkeypatch):
        made = []

        class Recording(_DataSubResult):
            def __init__(self, data):
                super().__init__(data)
                made.append(self)

        monkeypatch.setattr(views, "_DataSubResult", Recording)
        result = DataResult(DataGroup(DataItem("a", 1)))
        summary = Summary()
        result._validate(summary, "view")
        result._serialize()
        result._serialize()
        assert len(made) == 3 and len({id(sub) for sub in made}) == 3


def summary_of(**items):
    return Summary(**items)


@pytest.fixture
def data():
    """Positional and keyworded items over three levels."""
    return DataGroup(
        DataItem("Total", 12.5, DataGroup(
            DataItem("Part A", 5.0),
            DataItem("Part B", 7.5, DataGroup(costs=DataItem("Costs", 100, prefix="EUR"))),
        ), suffix="kN"),
        name=DataItem("Name", "beam"),
    )


class TestValidate:
    @pytest.mark.parametrize(
        "source, path",
        [("other_view", "nowhere"), ("parametrization", "geometry.input.length"), ("View", "nowhere")],
    )
    def test_items_of_other_sources_are_passed_over(self, data, source, path):
        summary = summary_of(first=SummaryItem("x", float, source, path), name=SummaryItem("n", str, "view", "name"))
        assert DataResult(data)._validate(summary, "view") is None

    def test_summary_without_items_of_the_method(self, data):
        assert DataResult(None)._validate(Summary(), "view") is None
        assert DataResult(None)._validate(summary_of(a=SummaryItem("a", str, "other", "x")), "view") is None

    def test_none_data_fails_for_an_item_of_the_method(self):
        with pytest.raises(AttributeError):
            DataResult(None)._validate(summary_of(a=SummaryItem("a", str, "view", "x")), "view")

    @pytest.mark.parametrize(
        "path, label",
        [("pos0", "Total"), ("pos0.pos1", "Part B"), ("pos0.pos1.costs", "Costs"), ("name", "Name")],
    )
    def test_the_path_leads_to_the_item_checked(self, data, monkeypatch, path, label):
        seen = []
        monkeypatch.setattr(DataItem, "_validate", lambda item, *args: seen.append((item.label, *args)))
        summary_item = SummaryItem("x", float, "view", path)
        _DataSubResult(data)._validate(summary_of(the_key=summary_item), "view")
        assert seen == [(label, summary_item, "the_key")]

    @pytest.mark.parametrize(
        "path, missing",
        [
            ("nope", "nope"),
            ("pos0.nope", "pos0.nope"),
            ("pos0.pos1.nope.deeper", "pos0.pos1.nope"),
            ("name.pos0", "name.pos0"),
            ("", ""),
            ("pos0.", "pos0."),
            (".pos0", ""),
            ("pos0..pos1", "pos0."),
            ("Pos0", "Pos0"),
        ],
    )
    def test_a_path_that_leads_nowhere(self, data, path, missing):
        summary = summary_of(k=SummaryItem("x", float, "view", path))
        with pytest.raises(ValueError) as caught:
            DataResult(data)._validate(summary, "view")
        assert str(caught.value) == f"Missing key `{missing}` for summary"

    def test_first_failure_ends_the_check(self, data, monkeypatch):
        seen = []
        monkeypatch.setattr(DataItem, "_validate", lambda item, *args: seen.append(item.label))
        summary = summary_of(
            first=SummaryItem("a", float, "view", "pos0"),
            broken=SummaryItem("b", float, "view", "pos9"),
            last=SummaryItem("c", str, "view", "name"),
        )
        with pytest.raises(ValueError, match="pos9"):
            DataResult(data)._validate(summary, "view")
        assert seen == ["Total"]

    @pytest.mark.parametrize(
        "summary_item, message",
        [
            (SummaryItem("t", float, "view", "pos0"),
             "SummaryItem 'key' should define suffix, since corresponding DataItem defines 'kN'."),
            (SummaryItem("t", float, "view", "pos0", suffix="m"),
             "DataItem suffix does not match SummaryItem. DataItem path: pos0"),
            (SummaryItem("n", float, "view", "name"),
             "DataItem 'name' has a different type than the the corresponding SummaryItem. "
             "DataItem type: <class 'str'>, SummaryItem type: number"),
            (SummaryItem("c", float, "view", "pos0.pos1.costs", prefix="USD"),
             "DataItem prefix does not match prefix on SummaryItem. DataItem path: pos0.pos1.costs"),
        ],
    )
    def test_mismatches_of_the_item_found_pass_through(self, data, summary_item, message):
        with pytest.raises(ValueError) as caught:
            DataResult(data)._validate(summary_of(key=summary_item), "view")
        assert str(caught.value) == message


def entry(key, label, value, children=(), prefix="", suffix=""):
    return {
        "label": label, "value": value, "display_value": str(value), "prefix": prefix, "suffix": suffix,
        "children": list(children), "status": "info", "status_message": "", "explanation_label": "", "key": key,
    }


class TestAppDataView:
    """A controller's data view and its entity summary, as the app runner
    handles them: summary check, validation of the result, payloads."""

    @staticmethod
    def beam_data():
        bending = DataGroup(DataItem("Moment", 120.0, suffix="kNm"), governing=DataItem("Case", "ULS"))
        checks = DataGroup(DataItem("Shear", 0.4), DataItem("Bending", 0.8, bending))
        return DataGroup(DataItem("Checks", None, checks), DataItem("Length", 6.0, suffix="m"),
                         costs=DataItem("Costs", 250, prefix="EUR"))

    @pytest.fixture
    def summary(self):
        return Summary(
            length=SummaryItem("Length", float, "parametrization", "geometry.input.length", suffix="m"),
            bending=SummaryItem("Bending", float, "get_data_view", "pos0.pos1"),
            moment=SummaryItem("Moment", float, "get_data_view", "pos0.pos1.pos0", suffix="kNm"),
            case=SummaryItem("Governing case", str, "get_data_view", "pos0.pos1.governing"),
            shear=SummaryItem("Shear", float, "get_data_view", "pos0.pos0"),
            costs=SummaryItem("Costs", float, "get_data_view", "costs", prefix="EUR"),
        )

    def test_a_valid_view_and_summary(self, summary):
        summary._validate({"get_data_view": object()})
        result = DataResult(self.beam_data())
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert result._validate(summary, "get_data_view") is None
        moment = entry("pos0", "Moment", 120.0, suffix="kNm")
        case = entry("governing", "Case", "ULS")
        checks = [entry("pos0", "Shear", 0.4), entry("pos1", "Bending", 0.8, [moment, case])]
        assert result._serialize() == {
            "data": [
                {**entry("pos0", "Checks", None, checks), "display_value": ""},
                entry("pos1", "Length", 6.0, suffix="m"),
                entry("costs", "Costs", 250, prefix="EUR"),
            ]
        }
        forms = summary._serialize()
        assert [form["key"] for form in forms] == ["length", "bending", "moment", "case", "shear", "costs"]
        assert forms[2] == {
            "key": "moment", "label": "Moment", "type": "number", "source": "get_data_view",
            "value_path": "pos0.pos1.pos0", "suffix": "kNm", "prefix": "",
        }

    def test_summary_items_of_the_other_view_are_not_checked(self, summary):
        assert DataResult(DataGroup())._validate(summary, "get_other_view") is None

    @pytest.mark.parametrize(
        "changes, error",
        [
            ({"moment": SummaryItem("Moment", float, "get_data_view", "pos0.pos1.pos2", suffix="kNm")},
             "Missing key `pos0.pos1.pos2` for summary"),
            ({"bending": SummaryItem("Bending", float, "get_data_view", "pos0.bending")},
             "Missing key `pos0.bending` for summary"),
            ({"moment": SummaryItem("Moment", float, "get_data_view", "pos0.pos1.pos0", suffix="Nm")},
             "DataItem suffix does not match SummaryItem. DataItem path: pos0.pos1.pos0"),
            ({"case": SummaryItem("Governing case", float, "get_data_view", "pos0.pos1.governing")},
             "DataItem 'pos0.pos1.governing' has a different type than the the corresponding SummaryItem. "
             "DataItem type: <class 'str'>, SummaryItem type: number"),
            ({"costs": SummaryItem("Costs", float, "get_data_view", "costs")},
             "SummaryItem 'costs' should define prefix, since corresponding DataItem defines 'EUR'."),
        ],
    )
    def test_invalid_summaries(self, summary, changes, error):
        summary.update(changes)
        with pytest.raises(ValueError) as caught:
            DataResult(self.beam_data())._validate(summary, "get_data_view")
        assert str(caught.value) == error

    def test_a_confusing_summary_warns(self, summary):
        summary["shear"] = SummaryItem("Shear", float, "get_data_view", "pos0.pos0", suffix="-")
        with pytest.warns(UserWarning) as record:
            DataResult(self.beam_data())._validate(summary, "get_data_view")
        assert [str(w.message) for w in record] == [
            "DataItem 'pos0.pos0' has no suffix, but the corresponding SummaryItem defines '-'. "
            "This is probably confusing for the user."
        ]

    def test_a_fourth_level_is_refused(self):
        data = self.beam_data()
        data["pos0"].subgroup["pos1"].subgroup["governing"].subgroup.add(DataItem("Too deep", 1))
        result = DataResult(data)
        with pytest.raises(ValueError, match=depth_error(4)):
            result._serialize()
