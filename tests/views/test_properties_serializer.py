"""Property test of the native data serialiser against the same algorithm
written in Python: on generated trees of items and groups (app subclasses
with their own `_serialize`, properties, `__getattr__`, patched objects,
odd statuses, missing fields, objects of any kind), whose app code changes
the tree, its objects and their classes while it is serialised, the payload
(or the exception), and every call into app code in its order, are those
the Python algorithm gives. The depth walk of the data sub-result is held
against its Python algorithm the same way."""
import enum
import types

import plain_python
from hypothesis import given
from hypothesis import strategies as st

from ostrel.views import DataGroup, DataItem, DataStatus, _DataSubResult

FIELDS = ["label", "value", "_display_value", "prefix", "suffix", "_subgroup", "status", "status_message",
          "explanation_label"]
PAYLOAD_FIELDS = [name for name in FIELDS if name not in ("_subgroup",)]
SHARED = object()
VALUES = [None, 0, 1, -2.5, 1e20, True, "", "text", "\u00fcn\u00efcode", "\ud800", SHARED, (1, 2)]


class Other(enum.Enum):
    A = "a"


class Renamed(enum.Enum):
    B = "b"

    @property
    def value(self):
        return "renamed " + self._value_


class Number(enum.IntEnum):
    ONE = 1


STATUSES = {
    "info": DataStatus.INFO, "error": DataStatus.ERROR, "other": Other.A, "renamed": Renamed.B, "number": Number.ONE,
    "namespace": types.SimpleNamespace(value="from a namespace"), "text": "info",
}

# ---- generated trees ---------------------------------------------------------------

values = st.sampled_from(VALUES)
targets = st.integers(0, 30)
actions = st.one_of(
    st.tuples(st.just("set"), targets, st.sampled_from(FIELDS), values),
    st.tuples(st.just("status"), targets, st.sampled_from(sorted(STATUSES))),
    st.tuples(st.just("delete"), targets, st.sampled_from(FIELDS)),
    st.tuples(st.just("patch object"), targets),
    st.tuples(st.just("patch class"), st.sampled_from(["_serialize"] + PAYLOAD_FIELDS)),
    st.tuples(st.just("replace entry"), targets),
    st.tuples(st.just("add entry"), targets),
    st.tuples(st.just("remove entry"), targets),
)
ITEM_KINDS = ["base", "plain", "plain", "extended", "own form", "property", "getattr", "getattribute", "patched",
              "foreign", "no form", "list form", "keyed form"]
GROUP_KINDS = ["base", "plain", "extended", "own form", "patched", "sized", "own items"]
keys = st.one_of(st.none(), st.sampled_from(["a", "b", "pos7", "key"]))


def item_recipes(children):
    return st.fixed_dictionaries({
        "kind": st.sampled_from(ITEM_KINDS),
        "fields": st.fixed_dictionaries({}, optional={name: values for name in PAYLOAD_FIELDS if name != "status"}),
        "status": st.sampled_from(sorted(STATUSES)),
        "deleted": st.lists(st.sampled_from(FIELDS), max_size=2),
        "action": st.one_of(st.none(), actions),
        "children": children,
    })


def group_recipes(items):
    return st.fixed_dictionaries({
        "kind": st.sampled_from(GROUP_KINDS),
        "entries": st.lists(st.tuples(keys, items), max_size=4),
        "action": st.one_of(st.none(), actions),
        "overfull": st.sampled_from([False] * 15 + [True]),
    })


trees = group_recipes(st.recursive(item_recipes(st.none()), lambda inner: item_recipes(group_recipes(inner)),
                                   max_leaves=10))


class Built:
    """One tree made from a recipe, with classes of its own, so that app code
    that changes a class changes only this tree."""

    def __init__(self, recipe):
        self.log = []
        self.live = self.acting = False
        self.items, self.groups = [], []
        self.classes = self.make_classes()
        self.root = self.group(recipe)

    def act(self, action):
        if action is None:
            return
        kind, *rest = action
        self.log.append(action)
        if kind in ("set", "status", "delete", "patch object") and self.items:
            item = self.items[rest[0] % len(self.items)]
            if kind == "set":
                setattr(item, rest[1], rest[2])
            elif kind == "status":
                item.status = STATUSES[rest[1]]
            elif kind == "delete":
                vars(item).pop(rest[1], None)
            else:
                item._serialize = lambda: {"label": "patched later"}
        elif kind == "patch class":
            cls = self.classes["plain"]
            if rest[0] == "_serialize":
                cls._serialize = lambda self: {"label": "class patched"}
            else:
                setattr(cls, rest[0], property(lambda self, name=rest[0]: "class property " + name))
        elif kind in ("replace entry", "add entry", "remove entry"):
            group = self.groups[rest[0] % len(self.groups)]
            if kind == "add entry":
                group[f"added{len(self.log)}"] = self.classes["plain"]("added")
            elif group and kind == "replace entry":
                group[next(iter(group))] = self.classes["plain"]("replacement")
            elif group:
                del group[next(reversed(group))]

    def make_classes(self):
        built = self

        class Plain(DataItem):
            pass

        class Extended(DataItem):
            def _serialize(self):
                built.log.append(("extended", self._index))
                built.act(self._action)
                form = super()._serialize()
                form["unit_system"] = "SI"
                return form

        class OwnForm(DataItem):
            def _serialize(self):
                built.log.append(("own form", self._index))
                built.act(self._action)
                return {"label": "own", "children": self._subgroup._serialize()}

        class Property(DataItem):
            @property
            def label(self):
                built.log.append(("read label", self._index))
                built.act(self._action)
                return "label property"

            @label.setter
            def label(self, value):
                pass

        class Fallback(DataItem):
            def __getattr__(self, name):
                built.log.append(("fallback", self._index, name))
                if name.startswith("__"):
                    raise AttributeError(name)
                return "fallback " + name

        class Watched(DataItem):
            def __getattribute__(self, name):
                if name in PAYLOAD_FIELDS:
                    built.log.append(("read", object.__getattribute__(self, "_index"), name))
                return object.__getattribute__(self, name)

        class Foreign:
            def __init__(self, label):
                self.label = label

            def _serialize(self):
                built.log.append(("foreign", self._index))
                built.act(self._action)
                return {"label": self.label}

        class NoForm:
            def __init__(self, label):
                self.label = label

        class ListForm(Foreign):
            def _serialize(self):
                return [self.label]

        class KeyedForm(Foreign):
            def _serialize(self):
                return {"label": self.label, "key": "mine"}

        class PlainGroup(DataGroup):
            pass

        class ExtendedGroup(DataGroup):
            def _serialize(self):
                built.log.append(("extended group", self._index))
                built.act(self._action)
                return super()._serialize()

        class OwnFormGroup(DataGroup):
            def _serialize(self):
                built.log.append(("own form group", self._index))
                built.act(self._action)
                return [{"count": len(self)}]

        class SizedGroup(DataGroup):
            def __len__(self):
                # App code only while the tree is serialised, and not again
                # while it runs (the code itself takes len()).
                if built.live and not built.acting:
                    built.log.append(("len", self._index))
                    built.acting = True
                    try:
                        built.act(self._action)
                    finally:
                        built.acting = False
                return dict.__len__(self)

        class ItemsGroup(DataGroup):
            def items(self):
                built.log.append(("items", self._index))
                built.act(self._action)
                return list(reversed(dict.items(self)))

        return {"base": DataItem, "plain": Plain, "extended": Extended, "own form": OwnForm, "property": Property,
                "getattr": Fallback, "getattribute": Watched, "patched": Plain, "foreign": Foreign,
                "no form": NoForm, "list form": ListForm, "keyed form": KeyedForm,
                "group base": DataGroup, "group plain": PlainGroup, "group extended": ExtendedGroup,
                "group own form": OwnFormGroup, "group patched": PlainGroup, "group sized": SizedGroup,
                "group own items": ItemsGroup}

    def group(self, recipe):
        group = self.classes["group " + recipe["kind"]]()
        if recipe["kind"] != "base":
            group._index, group._action = len(self.groups), recipe["action"]
        self.groups.append(group)
        for position, (key, item_recipe) in enumerate(recipe["entries"]):
            group[f"pos{position}" if key is None else key] = self.item(item_recipe)
        if recipe["overfull"]:
            group.add(*[DataItem("many")] * 101)
        if recipe["kind"] == "patched":
            group._serialize = lambda: built_patch(group)
        return group

    def item(self, recipe):
        cls = self.classes[recipe["kind"]]
        children = None if recipe["children"] is None else self.group(recipe["children"])
        fields = recipe["fields"]
        if issubclass(cls, DataItem):
            item = cls(fields.get("label", "item"), fields.get("value"), children, status=STATUSES[recipe["status"]])
            for name, value in fields.items():
                if name not in ("label", "value"):
                    object.__setattr__(item, name, value)
            for name in recipe["deleted"]:
                vars(item).pop(name, None)
        else:
            item = cls(fields.get("label", "item"))
        object.__setattr__(item, "_index", len(self.items))
        object.__setattr__(item, "_action", recipe["action"])
        self.items.append(item)
        if recipe["kind"] == "patched":
            item._serialize = lambda: {"label": "patched", "index": item._index}
        return item


def built_patch(group):
    return [{"patched group": len(group)}]


def ordered(value):
    """Payloads compared with their key order."""
    if isinstance(value, dict):
        return ("dict", [(key, ordered(inner)) for key, inner in value.items()])
    if isinstance(value, list):
        return [ordered(inner) for inner in value]
    return value


def run(recipe, call):
    built = Built(recipe)
    built.live = True
    try:
        result = ("ok", ordered(call(built.root)))
    except Exception as error:
        result = ("raised", type(error), str(error))
    return result, built.log


def serialize_tree_and_its_first_item(root):
    first = next(iter(root.values()), None)
    return root._serialize(), first._serialize() if first is not None else None


@given(recipe=trees)
def test_serializer_gives_what_the_python_algorithm_gives(recipe):
    native = run(recipe, serialize_tree_and_its_first_item)
    with plain_python.route():
        python = run(recipe, serialize_tree_and_its_first_item)
    assert native == python


@given(recipe=trees)
def test_depth_walk_and_data_sub_result_give_what_the_python_algorithm_gives(recipe):
    def sub_result(root):
        return _DataSubResult._get_maximum_data_depth(root), _DataSubResult(root)._serialize()

    native = run(recipe, sub_result)
    with plain_python.route():
        python = run(recipe, sub_result)
    assert native == python
