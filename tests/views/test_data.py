"""DataItem and DataGroup: display values, the payload list form, the checks
against summary items, and the key rules of groups."""
import decimal
import enum
import inspect
import math
import sys
import types
import warnings

import pytest

from ostrel.views import DataGroup, DataItem, DataStatus

TOO_MANY = "Too many DataItems in DataGroup, maximum is 100"
PAYLOAD_KEYS = ["label", "value", "display_value", "prefix", "suffix", "children", "status", "status_message",
                "explanation_label"]


def items(count, label="i"):
    return [DataItem(f"{label}{n}") for n in range(count)]


def summary_item(path="result.force", prefix="", suffix="", item_type="number"):
    return types.SimpleNamespace(_value_path=path, _prefix=prefix, _suffix=suffix, _item_type=item_type)


class TestDisplayValue:
    class Float(float):
        pass

    class Int(int):
        pass

    @pytest.mark.parametrize("value, decimals, shown", [
        (None, None, ""),
        (None, 2, ""),
        (None, "not digits", ""),
        ("text", None, "text"),
        (12, None, "12"),
        (0.1, None, "0.1"),
        (0.9, None, "0.9"),
        (1.0, None, "1.0"),
        (1e20, None, "1e+20"),
        (True, None, "True"),
        ([1, 2], None, "[1, 2]"),
        (0.9, 2, "0.90"),
        (12, 2, "12.00"),
        (12, "2", "12.00"),
        (2.675, 2, "2.67"),
        (0.125, 2, "0.12"),
        (2.5, 0, "2"),
        (3.5, 0, "4"),
        (3, 2, "3.00"),
        (True, 1, "1.0"),
        (10**17 + 1, 0, "100000000000000000"),
        (5, 0, "5"),
        (-0.001, 2, "-0.00"),
        (1234567.891, 2, "1234567.89"),
        (math.inf, 2, "inf"),
        (math.nan, 1, "nan"),
        (Float(1.5), 2, "1.50"),
        (Int(7), 1, "7.0"),
    ])
    def test_shown_text(self, value, decimals, shown):
        item = DataItem("a", value, number_of_decimals=decimals)
        assert item._serialize()["display_value"] == shown
        assert DataItem._construct_display_value(value=value, number_of_decimals=decimals) == shown

    @pytest.mark.parametrize("value, decimals", [
        ("12", 1),
        ("12", -1),
        (decimal.Decimal("1.5"), 2),
        ([1], 0),
    ])
    def test_decimals_on_a_non_number(self, value, decimals):
        with pytest.raises(TypeError) as info:
            DataItem("a", value, number_of_decimals=decimals)
        assert str(info.value) == "number_of_decimals can only be used on numeric values"

    @pytest.mark.parametrize("decimals", [-1, 2.0, True, "x", "2 "])
    def test_decimals_that_are_no_precision(self, decimals):
        with pytest.raises(ValueError) as reference:
            ("{:." + str(decimals) + "f}").format(1.5)
        with pytest.raises(ValueError) as info:
            DataItem("a", 1.5, number_of_decimals=decimals)
        assert str(info.value) == str(reference.value)

    def test_display_value_is_fixed_at_construction(self):
        item = DataItem("a", 0.5, number_of_decimals=1)
        item.value = 7
        form = item._serialize()
        assert (form["value"], form["display_value"]) == (7, "0.5")


class TestConstruction:
    def test_attributes_are_stored_unchanged_in_order(self):
        value, children = object(), DataGroup(DataItem("child"))
        item = DataItem("label", value, children, prefix="EUR", suffix="kN", status=DataStatus.ERROR,
                        status_message="too high", explanation_label="a + b")
        assert list(vars(item)) == ["label", "value", "_subgroup", "prefix", "suffix", "_display_value", "status",
                                    "status_message", "explanation_label"]
        assert item.value is value
        assert item.subgroup is children
        assert (item.label, item.prefix, item.suffix, item.status, item.status_message, item.explanation_label) == (
            "label", "EUR", "kN", DataStatus.ERROR, "too high", "a + b")

    def test_status_default_is_the_member_made_with_the_class(self):
        assert DataItem.__init__.__kwdefaults__["status"] is DataStatus.INFO
        assert inspect.signature(DataItem).parameters["status"].default is DataStatus.INFO
        assert DataItem("a").status is DataStatus.INFO

    @pytest.mark.parametrize("call", [
        lambda: DataItem(),
        lambda: DataItem("a", 1, None, "EUR"),
        lambda: DataItem("a", colour="red"),
    ], ids=["no-label", "prefix-by-position", "unknown-keyword"])
    def test_argument_binding(self, call):
        with pytest.raises(TypeError):
            call()


class TestSubgroup:
    @pytest.mark.parametrize("given", [None, DataGroup(), 0, ""], ids=repr)
    def test_falsy_subgroup_gets_a_new_empty_group(self, given):
        item = DataItem("a", subgroup=given)
        assert type(item.subgroup) is DataGroup
        assert item.subgroup == {}
        assert item.subgroup is not given

    def test_empty_group_given_is_not_the_one_kept(self):
        given = DataGroup()
        item = DataItem("a", subgroup=given)
        given.add(DataItem("later"))
        assert item._serialize()["children"] == []

    def test_non_empty_group_is_kept_itself(self):
        given = DataGroup(DataItem("first"))
        item = DataItem("a", subgroup=given)
        given.add(DataItem("later"))
        assert item.subgroup is given
        assert [child["label"] for child in item._serialize()["children"]] == ["first", "later"]

    def test_each_item_gets_its_own_empty_group(self):
        assert DataItem("a").subgroup is not DataItem("b").subgroup

    def test_subgroup_is_read_only(self):
        with pytest.raises(AttributeError):
            DataItem("a").subgroup = DataGroup()


class TestItemForm:
    def test_label_alone(self):
        form = DataItem("a")._serialize()
        assert list(form) == PAYLOAD_KEYS
        assert form == {"label": "a", "value": None, "display_value": "", "prefix": "", "suffix": "",
                        "children": [], "status": "info", "status_message": "", "explanation_label": ""}

    def test_every_field(self):
        item = DataItem("Uc bending", 0.756, DataGroup(DataItem("part", 1)), prefix="~", suffix="-",
                        number_of_decimals=2, status=DataStatus.WARNING, status_message="close",
                        explanation_label="M / Mu")
        assert item._serialize() == {
            "label": "Uc bending", "value": 0.756, "display_value": "0.76", "prefix": "~", "suffix": "-",
            "children": [{"label": "part", "value": 1, "display_value": "1", "prefix": "", "suffix": "",
                          "children": [], "status": "info", "status_message": "", "explanation_label": "",
                          "key": "pos0"}],
            "status": "warning", "status_message": "close", "explanation_label": "M / Mu",
        }

    def test_attributes_are_read_at_every_call(self):
        item = DataItem("a", 1)
        first = item._serialize()
        item.label, item.prefix, item.suffix = "b", "p", "s"
        item.status, item.status_message, item.explanation_label = DataStatus.SUCCESS, "m", "e"
        second = item._serialize()
        assert first is not second
        assert {k: second[k] for k in ("label", "prefix", "suffix", "status", "status_message",
                                       "explanation_label")} == {
            "label": "b", "prefix": "p", "suffix": "s", "status": "success", "status_message": "m",
            "explanation_label": "e"}

    def test_value_is_passed_unchanged(self):
        value = object()
        assert DataItem("a", value)._serialize()["value"] is value

    class Other(enum.Enum):
        ONE = 1

    class Renamed(enum.Enum):
        HIGH = "high"

        @property
        def value(self):
            return "shown " + self._value_

    @pytest.mark.parametrize("status, sent", [
        (DataStatus.SUCCESS, "success"),
        (Other.ONE, 1),
        (Renamed.HIGH, "shown high"),
        (types.SimpleNamespace(value="custom"), "custom"),
    ])
    def test_status_is_sent_as_its_value(self, status, sent):
        assert DataItem("a", status=status)._serialize()["status"] == sent

    def test_fields_after_children_are_read_after_them(self):
        # The children are serialised between "suffix" and "status"; what
        # they run may change the item, and the later fields show it.
        class Recording(DataGroup):
            def _serialize(self):
                parent.status, parent.status_message = DataStatus.ERROR, "changed by a child"
                return super()._serialize()

        parent = DataItem("a", 1, Recording(DataItem("child")), explanation_label="e")
        outer = DataGroup(parent)._serialize()[0]
        assert (outer["status"], outer["status_message"]) == ("error", "changed by a child")

    def test_status_without_value_fails_on_serialize(self):
        item = DataItem("a", status="info")
        assert item.status == "info"
        with pytest.raises(AttributeError):
            item._serialize()


class TestValidate:
    @pytest.mark.parametrize("item_kwargs, summary, message", [
        ({"prefix": "EUR"}, summary_item(),
         "SummaryItem 'cost' should define prefix, since corresponding DataItem defines 'EUR'."),
        ({"prefix": "EUR"}, summary_item(prefix="USD"),
         "DataItem prefix does not match prefix on SummaryItem. DataItem path: result.force"),
        ({"prefix": 1}, summary_item(prefix="1"),
         "DataItem prefix does not match prefix on SummaryItem. DataItem path: result.force"),
        ({"suffix": "kN"}, summary_item(),
         "SummaryItem 'cost' should define suffix, since corresponding DataItem defines 'kN'."),
        ({"suffix": "kN"}, summary_item(suffix="N"),
         "DataItem suffix does not match SummaryItem. DataItem path: result.force"),
        ({"prefix": "EUR", "suffix": "kN"}, summary_item(prefix="USD", suffix="N"),
         "DataItem prefix does not match prefix on SummaryItem. DataItem path: result.force"),
        ({"value": "12"}, summary_item(),
         "DataItem 'result.force' has a different type than the the corresponding SummaryItem. "
         "DataItem type: <class 'str'>, SummaryItem type: number"),
        ({"value": None}, summary_item(item_type="str"),
         "DataItem 'result.force' has a different type than the the corresponding SummaryItem. "
         "DataItem type: <class 'NoneType'>, SummaryItem type: str"),
        ({"value": 12}, summary_item(item_type="str"),
         "DataItem 'result.force' has a different type than the the corresponding SummaryItem. "
         "DataItem type: <class 'int'>, SummaryItem type: str"),
        ({"value": 3, "suffix": "kN"}, summary_item(path=7, suffix="N"),
         "DataItem suffix does not match SummaryItem. DataItem path: 7"),
    ])
    def test_inconsistency_that_stores_wrong_values(self, item_kwargs, summary, message):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(ValueError) as info:
                DataItem("a", **item_kwargs)._validate(summary, "cost")
        assert str(info.value) == message

    @pytest.mark.parametrize("item_kwargs, summary", [
        ({"value": None}, summary_item()),
        ({"value": True}, summary_item()),
        ({"value": 1.5}, summary_item()),
        ({"value": TestDisplayValue.Int(3)}, summary_item()),
        ({"value": "x"}, summary_item(item_type="str")),
        ({"value": type("Text", (str,), {})("x")}, summary_item(item_type="str")),
        ({"value": object()}, summary_item(item_type="float")),
        ({"value": 2, "prefix": "EUR", "suffix": None}, summary_item(prefix="EUR", suffix="")),
        ({"value": 2, "prefix": "", "suffix": "kN"}, summary_item(prefix=None, suffix="kN")),
    ])
    def test_consistent_item_passes_silently(self, item_kwargs, summary):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert DataItem("a", **item_kwargs)._validate(summary, "cost") is None

    @pytest.mark.parametrize("summary, message", [
        (summary_item(prefix="EUR"),
         "DataItem 'result.force' has no prefix, but the corresponding summary defines 'EUR'. "
         "This is probably confusing for the user."),
        (summary_item(suffix="kN"),
         "DataItem 'result.force' has no suffix, but the corresponding SummaryItem defines 'kN'. "
         "This is probably confusing for the user."),
    ])
    def test_confusing_but_harmless_gives_one_warning(self, summary, message):
        with pytest.warns(UserWarning) as seen:
            DataItem("a", 5)._validate(summary, "cost")
        assert [(w.category, str(w.message)) for w in seen] == [(UserWarning, message)]

    def test_checks_go_on_after_a_warning(self):
        with pytest.warns(UserWarning, match="has no prefix"), pytest.raises(ValueError, match="suffix does not"):
            DataItem("a", 5, suffix="m")._validate(summary_item(prefix="EUR", suffix="kN"), "cost")
        with pytest.warns(UserWarning, match="has no suffix"), pytest.raises(ValueError, match="different type"):
            DataItem("a", "5")._validate(summary_item(suffix="kN"), "cost")

    def test_warning_follows_the_filters(self):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(UserWarning):
                DataItem("a", 5)._validate(summary_item(prefix="EUR"), "cost")

    def test_warning_is_attributed_to_the_module(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            warnings.filterwarnings("ignore", module="ostrel.views")
            DataItem("a", 5)._validate(summary_item(prefix="EUR"), "cost")
        assert caught == []

    def test_warning_is_issued_with_the_message_alone(self, monkeypatch):
        import ostrel.views as views
        fake = types.SimpleNamespace(calls=[])
        fake.warn = lambda *args, **kwargs: fake.calls.append((args, kwargs))
        monkeypatch.setattr(views, "warnings", fake)
        DataItem("a", 5)._validate(summary_item(suffix="kN"), "cost")
        assert fake.calls == [(("DataItem 'result.force' has no suffix, but the corresponding SummaryItem defines "
                                "'kN'. This is probably confusing for the user.",), {})]

    @pytest.mark.parametrize("item_kwargs, summary, expected", [
        ({"value": 1.0}, summary_item(path="p\udc80"), None),
        ({"value": 1.0, "prefix": "\udc80"}, summary_item(prefix="x"),
         "DataItem prefix does not match prefix on SummaryItem. DataItem path: result.force"),
        ({"value": 1.0, "suffix": "k\udc80"}, summary_item(path="p\ud800"),
         "SummaryItem 'cost' should define suffix, since corresponding DataItem defines 'k\udc80'."),
    ])
    def test_any_text_reaches_the_message(self, item_kwargs, summary, expected):
        # Texts with lone surrogates are valid str objects an app may hold.
        if expected is None:
            assert DataItem("a", **item_kwargs)._validate(summary, "cost") is None
        else:
            with pytest.raises(ValueError) as info:
                DataItem("a", **item_kwargs)._validate(summary, "cost")
            assert str(info.value) == expected

    def test_summary_item_without_a_field(self):
        incomplete = types.SimpleNamespace(_value_path="p", _prefix="", _suffix="")
        with pytest.raises(AttributeError):
            DataItem("a", 5)._validate(incomplete, "cost")


class TestGroupConstruction:
    def test_empty(self):
        group = DataGroup()
        assert isinstance(group, dict) and group == {}
        assert group._serialize() == []

    def test_keys_are_generated_then_keywords(self):
        a, b, x = DataItem("a"), DataItem("b"), DataItem("x")
        group = DataGroup(a, b, x=x)
        assert list(group) == ["pos0", "pos1", "x"]
        assert group["pos0"] is a and group["pos1"] is b and group["x"] is x
        assert [entry["key"] for entry in group._serialize()] == ["pos0", "pos1", "x"]

    def test_one_item_in_two_groups(self):
        shared = DataItem("s")
        assert DataGroup(shared)["pos0"] is DataGroup(k=shared)["k"]

    @pytest.mark.parametrize("keyword", ["pos0", "pos1", "pos42"])
    def test_generated_looking_keyword_is_refused(self, keyword):
        with pytest.raises(ValueError) as info:
            DataGroup(**{keyword: DataItem("a")})
        assert str(info.value) == "DataGroup cannot contain keyworded DataItem entries that start with 'pos'"

    @pytest.mark.parametrize("keyword", ["pos", "pos_1", "position", "Pos1", "pos1a", "xpos1"])
    def test_other_keywords_are_accepted(self, keyword):
        item = DataItem("a")
        assert DataGroup(**{keyword: item}) == {keyword: item}

    def test_keyword_self_is_an_argument_given_twice(self):
        with pytest.raises(TypeError) as info:
            DataGroup(self=DataItem("a"))
        assert str(info.value) == "DataGroup.__init__() got multiple values for argument 'self'"

    @pytest.mark.parametrize("positional, keyword", [(101, 0), (0, 101), (101, 101)])
    def test_more_than_100_of_one_kind(self, positional, keyword):
        with pytest.raises(AttributeError) as info:
            DataGroup(*items(positional), **{f"k{n}": item for n, item in enumerate(items(keyword))})
        assert str(info.value) == TOO_MANY

    def test_limit_comes_before_the_keyword_rule(self):
        keywords = {f"k{n}": DataItem("a") for n in range(100)} | {"pos1": DataItem("b")}
        with pytest.raises(AttributeError, match=TOO_MANY):
            DataGroup(**keywords)

    def test_100_of_each_kind_builds_but_does_not_serialize(self):
        group = DataGroup(*items(100), **{f"k{n}": item for n, item in enumerate(items(100))})
        assert len(group) == 200
        with pytest.raises(ValueError) as info:
            group._serialize()
        assert str(info.value) == TOO_MANY

    def test_plain_mapping_operations_skip_the_rules(self):
        group = DataGroup()
        group["pos7"] = "anything"
        assert group == {"pos7": "anything"}


class TestAdd:
    def test_continues_the_generated_keys(self):
        a, b = DataItem("a"), DataItem("b")
        group = DataGroup(DataItem("0"), DataItem("1"))
        assert group.add(a, b) is None
        assert list(group) == ["pos0", "pos1", "pos2", "pos3"]
        assert group["pos2"] is a and group["pos3"] is b

    def test_every_pos_key_counts(self):
        group = DataGroup(DataItem("0"), position=DataItem("p"))
        group.add(DataItem("new"))
        assert list(group) == ["pos0", "position", "pos2"]

    def test_without_items_changes_nothing(self):
        group = DataGroup(DataItem("0"), x=DataItem("x"))
        before = dict(group)
        group.add()
        assert group == before and list(group) == list(before)

    def test_no_limit_no_type_test(self):
        group = DataGroup(*items(100))
        group.add(DataItem("101st"), "not an item")
        assert len(group) == 102 and group["pos101"] == "not an item"
        with pytest.raises(ValueError, match=TOO_MANY):
            group._serialize()

    # A key freed by a deletion (or one set by hand) would make the next
    # generated key that of an entry still held; no entry is ever replaced.
    @pytest.mark.parametrize("prepare, added_keys", [
        (lambda g: g.pop("pos0"), ["pos3", "pos4"]),
        (lambda g: g.pop("pos1"), ["pos3", "pos4"]),
        (lambda g: g.pop("pos2"), ["pos2", "pos3"]),
        (lambda g: g.update(pos5="five"), ["pos4", "pos6"]),
        (lambda g: (g.pop("pos0"), g.pop("pos1")), ["pos1", "pos3"]),
    ], ids=["first-deleted", "middle-deleted", "last-deleted", "set-by-hand", "two-deleted"])
    def test_takes_the_next_free_key(self, prepare, added_keys):
        group = DataGroup(DataItem("0"), DataItem("1"), DataItem("2"))
        prepare(group)
        held = dict(group)
        new = [DataItem("new0"), DataItem("new1")]
        group.add(*new)
        assert [key for key in group if key not in held] == added_keys
        assert [group[key] for key in added_keys] == new
        assert all(group[key] is value for key, value in held.items())


class TestFromDataGroups:
    def test_generated_keys_renumbered_then_keywords(self):
        a, b, x, c, y = (DataItem(label) for label in "abxcy")
        first, second = DataGroup(a, b, x=x), DataGroup(c, y=y)
        merged = DataGroup.from_data_groups([first, second])
        assert type(merged) is DataGroup
        assert list(merged.items()) == [("pos0", a), ("pos1", b), ("pos2", c), ("x", x), ("y", y)]
        assert list(first) == ["pos0", "pos1", "x"] and list(second) == ["pos0", "y"]

    @pytest.mark.parametrize("key", ["position", "pos", "pos_1", "pos7"])
    def test_every_pos_key_is_renumbered(self, key):
        item = DataItem("a")
        group = DataGroup()
        group[key] = item
        assert DataGroup.from_data_groups([group]) == {"pos0": item}

    def test_shared_keyword(self):
        first, second = DataGroup(x=DataItem("1")), DataGroup(DataItem("2"), x=DataItem("3"))
        with pytest.raises(KeyError) as info:
            DataGroup.from_data_groups([first, second])
        assert info.value.args == ("Key 'x' is already present in another DataGroup.",)
        assert list(second) == ["pos0", "x"]

    @pytest.mark.parametrize("groups", [[], (), iter([])], ids=["list", "tuple", "iterator"])
    def test_no_groups(self, groups):
        assert DataGroup.from_data_groups(groups) == {}

    def test_any_iterable_of_groups(self):
        merged = DataGroup.from_data_groups(DataGroup(DataItem(str(n))) for n in range(3))
        assert [item.label for item in merged.values()] == ["0", "1", "2"]

    def test_called_on_a_subclass(self):
        made = []

        class Tracked(DataGroup):
            def __init__(self, *args, **kwargs):
                made.append((len(args), sorted(kwargs)))
                super().__init__(*args, **kwargs)

        merged = Tracked.from_data_groups([DataGroup(DataItem("a"), k=DataItem("b"))])
        assert type(merged) is Tracked
        assert made == [(1, ["k"])]

    def test_merged_counts_meet_the_limit(self):
        groups = [DataGroup(*items(60)), DataGroup(*items(41))]
        with pytest.raises(AttributeError, match=TOO_MANY):
            DataGroup.from_data_groups(groups)
        assert [len(group) for group in groups] == [60, 41]
        assert len(DataGroup.from_data_groups([DataGroup(*items(60)), DataGroup(*items(40))])) == 100


class TestGroupForm:
    def test_nesting_carries_keys_at_every_level(self):
        leaf = DataItem("leaf", 3)
        tree = DataGroup(DataItem("top", subgroup=DataGroup(mid=DataItem("mid", subgroup=DataGroup(leaf)))))
        form = tree._serialize()
        assert [list(entry) for entry in form] == [PAYLOAD_KEYS + ["key"]]
        mid = form[0]["children"][0]
        assert (form[0]["key"], mid["key"], mid["children"][0]["key"]) == ("pos0", "mid", "pos0")
        assert mid["children"][0]["value"] == 3

    def test_exactly_100_items(self):
        form = DataGroup(*items(100))._serialize()
        assert [entry["key"] for entry in form] == [f"pos{n}" for n in range(100)]

    def test_limit_is_checked_before_any_item(self):
        group = DataGroup(*["no item"] * 100)
        group.add("still no item")
        with pytest.raises(ValueError, match=TOO_MANY):
            group._serialize()

    def test_limit_applies_to_each_level(self):
        children = DataGroup(*items(100))
        children.add(DataItem("extra"))
        with pytest.raises(ValueError, match=TOO_MANY):
            DataGroup(DataItem("top", subgroup=children))._serialize()

    def test_value_without_serialize(self):
        with pytest.raises(AttributeError):
            DataGroup(DataItem("a"), "plain text")._serialize()

    def test_item_form_holding_key_is_refused(self):
        class Keyed(DataItem):
            def _serialize(self):
                return {"label": self.label, "key": "mine"}

        group = DataGroup(DataItem("a"), Keyed("b"))
        with pytest.raises(KeyError) as info:
            group._serialize()
        assert info.value.args == ('Not allowed to have a key named "key" in the serialized DataItem',)
        assert list(group) == ["pos0", "pos1"]

    def test_item_subclass_form_is_used(self):
        class Extended(DataItem):
            def _serialize(self):
                form = super()._serialize()
                form["unit_system"] = "SI"
                return form

        form = DataGroup(DataItem("plain"), Extended("own"), DataItem("plain again"))._serialize()
        assert [list(entry)[-2:] for entry in form] == [
            ["explanation_label", "key"], ["unit_system", "key"], ["explanation_label", "key"]]

    def test_group_subclass_form_is_used_for_children(self):
        class Summarised(DataGroup):
            def _serialize(self):
                return [{"count": len(self)}]

        form = DataItem("a", subgroup=Summarised(DataItem("b"), DataItem("c")))._serialize()
        assert form["children"] == [{"count": 2}]

    def test_any_object_with_a_serialize_method(self):
        class Custom:
            def _serialize(self):
                return {"label": "custom"}

        assert DataGroup(Custom())._serialize() == [{"label": "custom", "key": "pos0"}]

    def test_form_patched_on_one_item_is_used(self, monkeypatch):
        patched = DataItem("patched")
        monkeypatch.setattr(patched, "_serialize", lambda: {"label": "from the patch"})
        form = DataGroup(DataItem("a"), patched)._serialize()
        assert [entry["label"] for entry in form] == ["a", "from the patch"]

    def test_form_patched_on_one_subgroup_is_used(self, monkeypatch):
        children = DataGroup(DataItem("b"))
        monkeypatch.setattr(children, "_serialize", lambda: ["from the patch"])
        assert DataItem("a", subgroup=children)._serialize()["children"] == ["from the patch"]

    def test_group_changed_while_serialized(self):
        group = DataGroup()

        class Growing(DataItem):
            def _serialize(self):
                group["late"] = DataItem("late")
                return super()._serialize()

        group.add(Growing("a"), DataItem("b"))
        with pytest.raises(RuntimeError, match="changed size during iteration"):
            group._serialize()

    @pytest.mark.parametrize("removed", ["pos0", "pos1", "pos2"])
    def test_keys_swapped_while_serialized_as_a_dict_iteration_sees_it(self, removed):
        # One key taken out and another put in, from inside the loop: the
        # outcome is that of iterating the group's items in Python.
        def build():
            group = DataGroup()

            class Swapping(DataItem):
                def _serialize(self):
                    if "new" not in group:
                        del group[removed]
                        group["new"] = DataItem("new")
                    return super()._serialize()

            group.add(DataItem("a"), Swapping("b"), DataItem("c"))
            return group

        def python_keys(group):
            return [(item._serialize(), key)[1] for key, item in group.items()]

        try:
            expected = python_keys(build())
        except RuntimeError as error:
            with pytest.raises(RuntimeError) as caught:
                build()._serialize()
            assert str(caught.value) == str(error)
        else:
            assert [entry["key"] for entry in build()._serialize()] == expected

    @pytest.mark.parametrize("entries, removed", [
        (["a"], "pos0"),         # the entry being serialised, the only one
        (["a", "b"], "pos1"),    # the entry still to come
        (["a", "b"], "pos0"),    # an entry already met
    ])
    def test_entry_removed_while_the_last_is_serialized(self, entries, removed):
        # Found by the property test: the size is checked once more at the
        # end, as a dict iterator checks it, instead of a partial payload.
        group = DataGroup()

        class Removing(DataItem):
            def _serialize(self):
                group.pop(removed, None)
                return super()._serialize()

        group.add(Removing(entries[0]), *[DataItem(label) for label in entries[1:]])
        with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
            group._serialize()

    @pytest.mark.parametrize("change", [
        lambda cls: setattr(cls, "label", property(lambda self: "changed")),
        lambda cls: setattr(cls, "_serialize", lambda self: {"label": "changed"}),
    ], ids=["property", "serialize"])
    def test_class_changed_while_serialized(self, change):
        # App code run by the serialisation changes the items' class: items
        # met afterwards are serialised as the changed class says, as each
        # item's own _serialize() would give it.
        class Item(DataItem):
            pass

        class Changing(DataGroup):
            def _serialize(self):
                change(Item)
                return super()._serialize()

        group = DataGroup(Item("before"), Item("owner", subgroup=Changing(DataItem("child"))), Item("after"))
        form = group._serialize()
        assert form[0]["label"] == "before"
        assert form[2]["label"] == "changed"
        assert {key: value for key, value in form[2].items() if key != "key"} == group["pos2"]._serialize()

    def test_cyclic_tree_fails_cleanly(self):
        item = DataItem("a")
        item.subgroup["self"] = item
        with pytest.raises(RecursionError):
            DataGroup(item)._serialize()

    def test_form_patched_on_one_item_among_other_attributes_is_used(self):
        # An item's __dict__ holding more than its fields is looked at for a
        # _serialize of its own; one holding its fields alone is not.
        plain, patched = DataItem("plain"), DataItem("patched")
        plain.note = patched.note = "extra"
        vars(patched)["_serialize"] = lambda: {"label": "from the patch"}
        form = DataGroup(plain, patched)._serialize()
        assert [entry["label"] for entry in form] == ["plain", "from the patch"]
        assert "note" not in form[0]

    def test_field_changed_by_the_subgroups_len_is_read_changed(self):
        # len() of a group subclass is app code: the fields its item reads
        # after the children are read after it ran.
        parent = DataItem("parent")

        class Sized(DataGroup):
            def __len__(self):
                parent.status_message = "changed by len"
                return super().__len__()

        parent._subgroup = Sized(DataItem("child"))
        form = DataGroup(parent)._serialize()
        assert form[0]["status_message"] == "changed by len"
        assert form[0]["children"][0]["label"] == "child"

    @pytest.mark.parametrize("how", ["class", "object"])
    def test_group_with_its_own_items_is_serialized_through_them(self, how):
        class Reversed(DataGroup):
            pass

        group = Reversed(DataItem("a"), DataItem("b"))
        pairs = lambda: list(reversed(dict.items(group)))  # noqa: E731
        if how == "class":
            Reversed.items = lambda self: pairs()
        else:
            group.items = pairs
        form = DataGroup(DataItem("top", subgroup=group))._serialize()[0]["children"]
        assert [(entry["key"], entry["label"]) for entry in form] == [("pos1", "b"), ("pos0", "a")]

    @pytest.mark.parametrize("pairs, error, message", [
        ([("k", DataItem("a"), "extra")], ValueError, "too many values to unpack"),
        ([("k",)], ValueError, "not enough values to unpack"),
        ([42], TypeError, "cannot unpack non-iterable int object"),
    ])
    def test_items_that_are_no_pairs_fail_as_unpacking_fails(self, pairs, error, message):
        class Odd(DataGroup):
            def items(self):
                return pairs

        with pytest.raises(error, match=message):
            Odd(DataItem("a"))._serialize()

    @pytest.mark.parametrize("value, error", [
        ([DataItem("a")], AttributeError),   # no items()
        (object(), TypeError),               # no len()
        ((), AttributeError),
    ])
    def test_serialize_called_on_what_is_no_group_fails_as_python_would(self, value, error):
        with pytest.raises(error):
            DataGroup._serialize(value)

    @pytest.mark.parametrize("through", ["native", "subclass"])
    def test_cycle_through_app_code_fails_cleanly(self, through):
        # The walk's levels carry over into a walk that app code starts.
        class Extended(DataItem):
            def _serialize(self):
                return super()._serialize()

        item = (DataItem if through == "native" else Extended)("a")
        item.subgroup["self"] = Extended("b", subgroup=DataGroup(item))
        with pytest.raises(RecursionError):
            DataGroup(item)._serialize()

    def test_recursion_limit_is_read_anew_after_app_code(self):
        limit = sys.getrecursionlimit()

        class Lowering(DataItem):
            def _serialize(self):
                sys.setrecursionlimit(60)
                return super()._serialize()

        leaf = DataItem("leaf")
        for _ in range(200):
            leaf = DataItem("level", subgroup=DataGroup(leaf))
        try:
            with pytest.raises(RecursionError):
                DataGroup(Lowering("top"), DataItem("deep", subgroup=DataGroup(leaf)))._serialize()
        finally:
            sys.setrecursionlimit(limit)

    @pytest.mark.parametrize("change, expected", [
        (lambda item_cls, base, status_cls: setattr(item_cls, "label", property(lambda self: "property")),
         {"label": "property"}),
        (lambda item_cls, base, status_cls: setattr(base, "prefix", property(lambda self: "from the base")),
         {"prefix": "from the base"}),
        (lambda item_cls, base, status_cls: setattr(item_cls, "__getattr__", lambda self, name: "missing " + name),
         {"suffix": "missing suffix"}),
        (lambda item_cls, base, status_cls: setattr(status_cls, "value", property(lambda self: "changed status")),
         {"status": "changed status"}),
        (lambda item_cls, base, status_cls: setattr(item_cls, "_serialize", lambda self: {"own": True}),
         {"own": True}),
    ], ids=["property", "base property", "getattr", "status value", "serialize"])
    def test_class_changed_between_serializations(self, change, expected):
        # What the serialiser found out about a class is kept from one call
        # to the next only while the class stays as it was.
        class Base(DataItem):
            pass

        class Item(Base):
            pass

        class Status(enum.Enum):
            OK = "ok"

        item = Item("a", status=Status.OK)
        group = DataGroup(item)
        before = group._serialize()[0]
        assert (before["label"], before["status"]) == ("a", "ok")
        if "suffix" in expected:
            del item.suffix
        change(Item, Base, Status)
        form = group._serialize()[0]
        assert {key: form[key] for key in expected} == expected
        assert {key: value for key, value in form.items() if key != "key"} == item._serialize()
