"""The native fast paths of the views module held against the same steps in
plain Python (plain_python.py) on input an app or its tests could make:
objects patched with unittest.mock, subclasses with their own
__getattribute__, __len__ or members, classes changed between and during a
call, dict keys and code constants with their own __eq__ and __hash__. Each
case builds its input anew for each route and records every call into app
code; the payload (or the error), the record and the warnings must be the
same on both routes. Input that crashed the interpreter (app code walking
gc.get_objects() while a list was half made, a code constant dropping the
code it belongs to) runs in a child interpreter."""
import builtins
import contextlib
import datetime
import enum
import gc
import sys
import textwrap
import types
import warnings
import weakref
from unittest import mock

import plain_python
import pytest

import ostrel.views as views
from ostrel.core import Color
from ostrel.geometry import Point
from ostrel.views import (DataGroup, DataItem, DataStatus, Label, MapEntityLink, MapPoint, MapPolygon, MapPolyline,
                          MapResult, TableCell, TableHeader, TableResult, _DataSubResult)


def outcome(build):
    """What a scenario gives: its payload or error, the calls into app code
    it made in their order, and the warnings it issued."""
    log = []
    with contextlib.ExitStack() as stack, warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        operation = build(log, stack)
        try:
            result = ("ok", repr(operation()))
        except Exception as error:
            result = ("raised", type(error).__name__, str(error))
    return result, log, [str(warning.message) for warning in caught]


def both_routes(build):
    native = outcome(build)
    with plain_python.route():
        python = outcome(build)
    return native, python


def colliding_key(name, act):
    """A dict key whose hash is that of `name`, so that every lookup of the
    name in a dict holding it, before it finds the name, calls its __eq__,
    which runs act(); until the key is armed, it only answers."""
    class Key(str):
        armed = True

        def __hash__(self):
            return hash(name)

        def __eq__(self, other):
            if self.armed:
                act()
            return False

    return Key("k")


def replace_code(stack, function, code):
    """function.__code__ = code until the scenario ends (mock.patch would
    delete the attribute afterwards, which a function refuses)."""
    stack.callback(setattr, function, "__code__", function.__code__)
    function.__code__ = code


def with_key_first(cls, key, *args, **kwargs):
    """An instance whose __dict__ holds `key` before the fields its
    constructor sets, so that lookups of those fields meet it first; the key
    is armed once the instance is made."""
    made = cls.__new__(cls)
    key.armed = False
    vars(made)[key] = None
    made.__init__(*args, **kwargs)
    key.armed = True
    return made


# ---- data items and groups ----------------------------------------------------------------


def item_getattribute(log, stack):
    class Watched(DataItem):
        def __getattribute__(self, name):
            if not name.startswith("__"):
                log.append(("item reads", name))
            if name == "_serialize":
                return lambda: {"label": "from __getattribute__"}
            return object.__getattribute__(self, name)

    group = DataGroup(DataItem("a"), Watched("b"))
    return group._serialize


def group_getattribute(log, stack):
    class Watched(DataGroup):
        def __getattribute__(self, name):
            if not name.startswith("__"):
                log.append(("group reads", name))
            return object.__getattribute__(self, name)

    return DataItem("top", subgroup=Watched(DataItem("a")))._serialize


def group_len(log, stack):
    class Short(DataGroup):
        def __len__(self):
            log.append("len")
            return 1

    return Short(DataItem("a"), DataItem("b"))._serialize


def depth_len_deletes_a_subgroup(log, stack):
    parents = []

    class Sized(DataGroup):
        def __len__(self):
            log.append("len")
            for parent in parents:
                vars(parent).pop("_subgroup", None)
            return dict.__len__(self)

    parents.append(DataItem("parent", subgroup=Sized(DataItem("child"))))
    # After it, an entry that has no subgroup at all: which error comes first
    # tells whether the parent's subgroup was read again.
    return lambda: _DataSubResult(DataGroup(parents[0], object()))._serialize()


def item_dict_key(log, stack):
    item = DataItem("old")

    def act():
        log.append("key compared")
        item.label = "new"

    vars(item)[colliding_key("_serialize", act)] = 1
    return lambda: (DataGroup(item)._serialize(), item._serialize())


def item_instance_mock(log, stack):
    item = DataItem("a")
    stack.enter_context(mock.patch.object(item, "_serialize", side_effect=lambda: log.append("mock") or {"m": 1}))
    return DataGroup(DataItem("b"), item)._serialize


def item_class_property(log, stack):
    prefix = property(lambda self: "class prefix", lambda self, value: None)
    stack.enter_context(mock.patch.object(DataItem, "prefix", prefix, create=True))
    return DataGroup(DataItem("a"))._serialize


def item_changes_the_next(log, stack):
    class Plain(DataItem):
        pass

    class Changer(DataItem):
        def _serialize(self):
            log.append("changer")
            following.label = "changed"
            Plain.suffix = property(lambda self: "class suffix")
            return super()._serialize()

    following = Plain("b")
    return DataGroup(Changer("a"), following, Plain("c"))._serialize


def stock_value_replaced(log, stack):
    def value(self):
        log.append(("value", self._value_))
        return "replaced " + self._value_

    stack.enter_context(mock.patch.object(enum.Enum, "value", property(value)))
    return DataGroup(DataItem("a"), DataItem("b", status=DataStatus.ERROR))._serialize


def value_descriptor_class_changed(log, stack):
    descriptor_class = type(vars(enum.Enum)["value"])
    stock = descriptor_class.__get__

    def get(self, instance, owner=None):
        log.append("descriptor")
        return stock(self, instance, owner)

    stack.enter_context(mock.patch.object(descriptor_class, "__get__", get))
    return DataGroup(DataItem("a"))._serialize


def value_getter_replaced(log, stack):
    stack.enter_context(mock.patch.object(vars(enum.Enum)["value"], "fget", lambda self: "getter " + self._value_))
    return DataItem("a", status=DataStatus.WARNING)._serialize


def value_getter_code_replaced(log, stack):
    getter = vars(enum.Enum)["value"].fget
    replace_code(stack, getter, (lambda self: "code " + self._value_).__code__)
    return DataItem("a")._serialize


def value_getter_replaced_after_a_first_call(log, stack):
    descriptor = vars(enum.Enum)["value"]
    stack.callback(setattr, descriptor, "fget", descriptor.fget)

    def serialise_around_the_change():
        before = DataItem("a", status=DataStatus.WARNING)._serialize()
        descriptor.fget = lambda self: "getter " + self._value_
        return before, DataItem("b", status=DataStatus.ERROR)._serialize()

    return serialise_around_the_change


DATA_CASES = {
    "an item's own __getattribute__": item_getattribute,
    "a subgroup's own __getattribute__": group_getattribute,
    "a group whose len() is not its dict's": group_len,
    "an item dict key that runs app code on lookup": item_dict_key,
    "a subgroup whose len() takes its item's subgroup, measured for depth": depth_len_deletes_a_subgroup,
    "an item's _serialize mocked on the instance": item_instance_mock,
    "a property patched onto the item class": item_class_property,
    "an item that changes the next one and its class": item_changes_the_next,
    "Enum.value replaced": stock_value_replaced,
    "the class of Enum.value changed": value_descriptor_class_changed,
    "the getter of Enum.value replaced": value_getter_replaced,
    "the code of Enum.value's getter replaced": value_getter_code_replaced,
    "the getter of Enum.value replaced in place after a first call": value_getter_replaced_after_a_first_call,
}


# ---- colours --------------------------------------------------------------------------


def colour_uses(color):
    """Every native reader of a colour's hex."""
    corners = [MapPoint(0, 0), MapPoint(0, 1), MapPoint(1, 1)]
    return lambda: (TableCell(1, text_color=color)._serialize(), MapPoint(1, 2, color=color)._geojson,
                    MapPolygon(corners, color=color)._geojson, Label(Point(0, 0, 0), "a", color=color).serialize())


def getter_constant_only_equal(log, stack):
    code = Color.hex.fget.__code__

    class Equal(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            log.append("constant compared")
            return True

    constants = tuple(Equal(c.upper()) if isinstance(c, str) else c for c in code.co_consts)
    replace_code(stack, Color.hex.fget, code.replace(co_consts=constants))
    return colour_uses(Color(10, 200, 30))


def getter_code_replaced(log, stack):
    replace_code(stack, Color.hex.fget, (lambda self: "#code").__code__)
    return colour_uses(Color(1, 2, 3))


def colour_class_patched(log, stack):
    stack.enter_context(mock.patch.object(Color, "hex", property(lambda self: "#class")))
    return colour_uses(Color(1, 2, 3))


def colour_getattribute(log, stack):
    class Watched(Color):
        def __getattribute__(self, name):
            if not name.startswith("__"):
                log.append(("colour reads", name))
            return object.__getattribute__(self, name)

    return colour_uses(Watched(1, 2, 3))


def getter_code_let_go(log, stack):
    """The getter's code proven stock once, then replaced by an equal one:
    the first code's last reference goes, and its weak reference's callback
    gives Color an `r` of the class's own."""
    getter = Color.hex.fget
    stack.callback(setattr, getter, "__code__", getter.__code__)
    first = getter.__code__.replace()
    getter.__code__ = first
    color = Color(1, 2, 3)
    TableCell(1, text_color=color)._serialize()

    def let_go(_):
        log.append("code let go")
        stack.enter_context(mock.patch.object(Color, "r", property(lambda self: 99), create=True))

    stack.callback(lambda kept: None, weakref.ref(first, let_go))
    getter.__code__ = getter.__code__.replace(co_name="hex")
    del first
    return colour_uses(color)


def facts_replaced_while_let_go(log, stack):
    """What was found out about one colour class is let go when another is
    met; the callback that runs then serialises a colour of a third."""
    def own(self):
        return "#own"

    class Own(Color):
        hex = property(own)

    class Brand(Color):
        hex = property(lambda self: "#brand")

    TableCell(1, text_color=Own(1, 2, 3))._serialize()

    def let_go(_):
        log.append(("getter let go", TableCell(1, text_color=Color(4, 5, 6))._serialize()))

    stack.callback(lambda kept: None, weakref.ref(own, let_go))
    del own
    Own.hex = property(lambda self: "#other")
    return colour_uses(Brand(1, 2, 3))


COLOUR_CASES = {
    "the getter's stock code let go, its callback giving Color a property": getter_code_let_go,
    "the facts of a class let go, their callback meeting another class": facts_replaced_while_let_go,
    "a getter whose constant only compares equal": getter_constant_only_equal,
    "the getter's code replaced": getter_code_replaced,
    "hex patched on the class": colour_class_patched,
    "a colour class with its own __getattribute__": colour_getattribute,
}


# ---- table cells, headers and tables --------------------------------------------------------


def cell_instance_mock(log, stack):
    cell = TableCell(1)
    stack.enter_context(mock.patch.object(cell, "_serialize", side_effect=lambda: log.append("mock") or {"m": 1}))
    return lambda: TableResult([[cell, 2]])._serialize()


def inferred_type_instance_mock(log, stack):
    cell = TableCell(1)
    stack.enter_context(mock.patch.object(cell, "_get_inferred_type", return_value=TableHeader._TYPE.STRING))
    return lambda: TableResult([[2], [cell]])._serialize()


def header_instance_mock(log, stack):
    header = TableHeader("h")
    stack.enter_context(mock.patch.object(header, "_serialize", side_effect=lambda **kw: log.append(kw) or {"m": 1}))
    return lambda: TableResult([[1]], column_headers=[header])._serialize()


def header_getstate_mock(log, stack):
    header = TableHeader("h")
    state = {"title": "from __getstate__", "_data_type": None, "_num_decimals": None, "_align": "left"}
    stack.enter_context(mock.patch.object(header, "__getstate__", side_effect=lambda: log.append("state") or state,
                                          create=True))
    return lambda: TableResult([[1]], column_headers=[header])._serialize()


def cell_changes_a_later_cell(log, stack):
    class Changer(TableCell):
        def _serialize(self):
            log.append("changer")
            later.value = "changed"
            later.text_color = Color(1, 2, 3)
            return super()._serialize()

    later = TableCell(2)
    return lambda: TableResult([[Changer(1), later]])._serialize()


def inference_changes_a_later_cell(log, stack):
    class Changer(TableCell):
        def _get_inferred_type(self):
            log.append("changer")
            later.value = "text"
            return super()._get_inferred_type()

    later = TableCell(2)
    return lambda: TableResult([[Changer(1)], [later]])._serialize()


def cell_changes_the_classes(log, stack):
    class Changer(TableCell):
        def _serialize(self):
            log.append("changer")
            color = property(lambda self: log.append("class colour") or Color(1, 2, 3), lambda self, value: None)
            align = property(lambda self: log.append("class align") or "right", lambda self, value: None)
            stack.enter_context(mock.patch.object(TableCell, "text_color", color, create=True))
            stack.enter_context(mock.patch.object(TableHeader, "_align", align, create=True))
            return super()._serialize()

    return lambda: TableResult([[Changer(1), 2, "x"], [3, 4.5, None]], column_headers=["a", TableHeader("b"), "c"],
                               row_headers=["r", "s"])._serialize()


def cell_class_property(log, stack):
    stack.enter_context(mock.patch.object(TableCell, "text_color", property(lambda self: Color(1, 2, 3),
                                                                            lambda self, value: None), create=True))
    return lambda: (TableCell(1)._serialize(), TableResult([[1, "a"]])._serialize())


def cell_dict_key(log, stack):
    def act():
        log.append("key compared")
        cell.value = "new"

    cell = with_key_first(TableCell, colliding_key("_serialize", act), 1, text_color=Color(1, 2, 3))
    return lambda: TableResult([[cell]])._serialize()


def cell_dict_key_read_directly(log, stack):
    def act():
        log.append("key compared")
        cell.background_color = Color(4, 5, 6)

    cell = with_key_first(TableCell, colliding_key("value", act), 1, text_color=Color(1, 2, 3))
    return cell._serialize


def enum_value_logged(log, stack):
    stock = vars(enum.Enum)["value"].fget

    def value(self):
        log.append(("value", self._value_))
        return stock(self)

    stack.enter_context(mock.patch.object(enum.Enum, "value", property(value)))
    return lambda: TableResult([[1, "a"], [2, None]], row_headers=[TableHeader("r", align="left"), "s"])._serialize()


def warning_changes_a_cell(log, stack):
    cell = TableCell(1)

    def warn(message):
        log.append(message)
        cell.value = "changed by the warning"

    stack.enter_context(mock.patch.object(views, "warnings", mock.Mock(warn=warn)))
    rows = [[cell, 2], [3, 4]]
    return lambda: TableResult(rows, column_headers=[TableHeader("c", num_decimals=1), "d"],
                               row_headers=[TableHeader("r", num_decimals=2), "s"])._serialize()


def datetime_changed_between_calls(log, stack):
    import types

    class Day(int):
        def isoformat(self):
            log.append("isoformat")
            return f"day {int(self)}"

    fake = types.ModuleType("fake_datetime")
    fake.datetime, fake.date = views.datetime.datetime, Day

    def serialise_around_the_change():
        before = TableCell(Day(1))._serialize(), TableResult([[Day(2)]])._serialize()
        stack.enter_context(mock.patch.object(views, "datetime", fake))
        return before, TableCell(Day(3))._serialize(), TableResult([[Day(4), 5]])._serialize()

    return serialise_around_the_change


def datetime_rebound_by_a_cell(neither_date_nor_time):
    """A cell's own _serialize rebinds the module's datetime, whose date
    classes then are another class; the later plain entries (a date, a
    number) are read against the new ones."""
    def build(log, stack):
        import types

        fake = types.ModuleType("fake_datetime")
        fake.datetime = fake.date = neither_date_nor_time
        stack.enter_context(mock.patch.object(views, "datetime", views.datetime))

        class Rebinds(TableCell):
            def _serialize(self):
                log.append("rebinds")
                views.datetime = fake
                return super()._serialize()

        rows = [[Rebinds("a"), datetime.date(2024, 1, 2), 7], [1, datetime.datetime(2024, 1, 2, 3), 8]]
        return lambda: TableResult(rows, enable_sorting_and_filtering=False)._serialize()
    return build


class NoDate:
    pass


def table_types_let_go(log, stack):
    """TableHeader._TYPE, a module holding the last reference to an object
    whose finaliser rebinds the module's TableCell, is given back its own
    by the first entry's type test: Python makes the later entries of the
    new class."""
    real = TableHeader._TYPE
    stack.callback(setattr, TableHeader, "_TYPE", real)
    stack.callback(setattr, views, "TableCell", TableCell)

    class AppCell(TableCell):
        def _serialize(self):
            # The entry whose test rebinds the class is made of the class
            # read before the test (Python reads it after): alike here.
            if type(self.value).__name__ == "Sneaky":
                return super()._serialize()
            log.append(("app cell", self.value))
            return {"app": self.value}

    class Trigger:
        def __del__(self):
            log.append("trigger let go")
            views.TableCell = AppCell

    def types_of_the_app():
        made = types.ModuleType("types_of_the_app")
        made.STRING, made.NUMBER, made.BOOLEAN, made.DATE = real.STRING, real.NUMBER, real.BOOLEAN, real.DATE
        made.MIXED = Trigger()
        return made

    TableHeader._TYPE = types_of_the_app()

    class Sneaky:
        def __repr__(self):
            return "Sneaky()"

        @property
        def __class__(self):
            if TableHeader._TYPE is not real:
                log.append("class read")
                TableHeader._TYPE = real
            return int

    return lambda: TableResult([[Sneaky(), 7], [8, 9]], enable_sorting_and_filtering=False)._serialize()


def serialised_under_other_builtins(log, stack):
    """Code run with builtins of its own (exec with a __builtins__ dict) calls
    the module, whose functions read the module's builtins."""
    namespace = {"__builtins__": {**vars(builtins), "bool": float, "float": bool, "str": int, "int": str},
                 "TableCell": TableCell, "TableResult": TableResult}
    exec("serialise = lambda: (TableResult([[1.5, 'a', True, 2]], enable_sorting_and_filtering=False)._serialize(),"
         " TableCell(2.5)._get_inferred_type(), TableCell(True)._serialize())", namespace)
    return namespace["serialise"]


def header_dict_of_an_app_class(log, stack):
    """A header whose __dict__ is an app's dict class, which copy.copy reads
    through its keys and __getitem__."""
    class Fields(dict):
        def __iter__(self):
            return dict.__iter__(self)

        def keys(self):
            log.append("keys")
            return dict.keys(self)

        def __getitem__(self, key):
            log.append(("item", key))
            value = dict.__getitem__(self, key)
            return f"copied {value}" if key == "title" else value

    # A first copy has copyreg note the class's slot names, as any app's
    # first table with a header of its own does.
    TableResult([[1]], column_headers=[TableHeader("first")])._serialize()
    header = TableHeader("c", align="left")
    header.__dict__ = Fields(vars(header))
    return lambda: TableResult([[1]], column_headers=[header])._serialize()


def headers_copied_around(register):
    """Headers copied once with the stock copy, then again after `register`
    gave copy.copy something of the app's to call for TableHeader."""
    def build(log, stack):
        def serialise():
            return TableResult([[1]], column_headers=[TableHeader("c", align="left")])._serialize()

        def serialise_around_the_change():
            before = serialise()
            register(stack, log)
            return before, serialise()
        return serialise_around_the_change
    return build


def copyreg_reducer(stack, log):
    import copyreg

    def reduce(header):
        log.append(("reduce", header.title))
        return TableHeader, ("from the reducer",)

    stack.enter_context(mock.patch.dict(copyreg.dispatch_table, {TableHeader: reduce}))


def copy_dispatch_copier(stack, log):
    def copier(header):
        log.append(("copier", header.title))
        return TableHeader("from the copier")

    stack.enter_context(mock.patch.dict(views.copy._copy_dispatch, {TableHeader: copier}))


def header_fields_class_property(log, stack):
    stack.enter_context(mock.patch.object(TableHeader, "_align", property(lambda self: "right",
                                                                          lambda self, value: None), create=True))
    return lambda: TableResult([[1]], column_headers=["c"], row_headers=[TableHeader("r")])._serialize()


TABLE_CASES = {
    "a cell's _serialize mocked on the instance": cell_instance_mock,
    "a cell's _get_inferred_type mocked on the instance": inferred_type_instance_mock,
    "a header's _serialize mocked on the instance": header_instance_mock,
    "a header's __getstate__ mocked on the instance": header_getstate_mock,
    "a cell's _serialize that changes a later cell": cell_changes_a_later_cell,
    "a cell's _get_inferred_type that changes a later cell": inference_changes_a_later_cell,
    "a property patched onto the cell class": cell_class_property,
    "a cell's _serialize that gives the cell and header classes properties": cell_changes_the_classes,
    "a cell dict key that runs app code on lookup": cell_dict_key,
    "a cell dict key met by the cell's own reads": cell_dict_key_read_directly,
    "Enum.value that app code watches": enum_value_logged,
    "a warning that changes a cell": warning_changes_a_cell,
    "a property patched onto the header class": header_fields_class_property,
    "the module's datetime changed between two serialisations": datetime_changed_between_calls,
    "the module's datetime rebound by a cell to a class of no dates": datetime_rebound_by_a_cell(NoDate),
    "the module's datetime rebound by a cell to int": datetime_rebound_by_a_cell(int),
    "a reducer registered for TableHeader after a first copy": headers_copied_around(copyreg_reducer),
    "a copier registered for TableHeader after a first copy": headers_copied_around(copy_dispatch_copier),
    "the header types let go, their finaliser rebinding TableCell": table_types_let_go,
    "serialised from code with builtins of its own": serialised_under_other_builtins,
    "a header whose __dict__ is of an app's dict class": header_dict_of_an_app_class,
}


# ---- map features ---------------------------------------------------------------------


def point_dict_key(log, stack):
    def act():
        log.append("key compared")
        point._lon = 99

    point = with_key_first(MapPoint, colliding_key("_title", act), 50, 4)
    return lambda: MapResult([point])._serialize()


def point_getattribute(log, stack):
    class Watched(MapPoint):
        def __getattribute__(self, name):
            if not name.startswith("__"):
                log.append(("point reads", name))
            return object.__getattribute__(self, name)

    return lambda: MapResult([Watched(50, 4, title="t")])._serialize()


def link_changes_the_point(log, stack):
    class Link(MapEntityLink):
        def _serialize(self):
            log.append("link")
            point._lat = 10
            point._size = "large"
            return super()._serialize()

    point = MapPoint(50, 4, entity_links=[Link("l", 1)])
    return lambda: MapResult([point, MapPoint(1, 2)])._serialize()


def colour_changes_the_point(log, stack):
    class Changing(Color):
        @property
        def hex(self):
            log.append("hex")
            point._lon = 20
            return "#changing"

    point = MapPoint(50, 4, color=Changing(1, 2, 3), identifier=5)
    return lambda: MapResult([point])._serialize()


def point_class_patched(log, stack):
    stack.enter_context(mock.patch.object(MapPoint, "_geojson_geometry", property(lambda self: {"own": self._lat})))
    return lambda: MapResult([MapPoint(50, 4)])._serialize()


MAP_CASES = {
    "a point dict key that runs app code on lookup": point_dict_key,
    "a point class with its own __getattribute__": point_getattribute,
    "an entity link that changes its point": link_changes_the_point,
    "a colour whose hex changes its point": colour_changes_the_point,
    "a geometry patched onto the point class": point_class_patched,
}


# ---- 3D labels -------------------------------------------------------------------------


def label_getattribute(log, stack):
    class Watched(Label):
        def __getattribute__(self, name):
            if not name.startswith("__"):
                log.append(("label reads", name))
            return object.__getattribute__(self, name)

    return Watched(Point(1, 2, 3), "a", "</b>", color=Color(4, 5, 6)).serialize


def point_changes_the_colour(log, stack):
    class Moving(Point):
        @property
        def z(self):
            log.append("z")
            label.color.b = 99
            return 3

        @z.setter
        def z(self, value):
            pass

    label = Label(Moving(1, 2, 0), "a", color=Color(4, 5, 6))
    return label.serialize


LABEL_CASES = {
    "a label class with its own __getattribute__": label_getattribute,
    "a point whose z changes the label's colour": point_changes_the_colour,
}


# ---- a property given another getter in place ------------------------------------------
# (Python's own specialised attribute reads may keep calling the getter they
# first met; the getter called through getattr is the property's own.)

REINITIALISED = {
    "Color.hex": (lambda: Color.hex, lambda: TableCell(1, text_color=Color(1, 2, 3))._serialize()["text_color"],
                  lambda self: "#new", "#new"),
    "MapPoint.lat": (lambda: vars(MapPoint)["lat"],
                     lambda: MapResult([MapPoint(50, 4)]).geojson["features"][0]["geometry"]["coordinates"],
                     lambda self: -self._lat, [4, -50]),
}


@pytest.mark.parametrize("prop, read, getter, expected", REINITIALISED.values(), ids=REINITIALISED.keys())
def test_property_given_another_getter_in_place(prop, read, getter, expected):
    prop = prop()
    stock = prop.fget
    read()  # what the native code finds out about the class, found out now
    prop.__init__(getter)
    try:
        assert read() == expected
    finally:
        prop.__init__(stock)


# ---- every path, natively and in plain Python -------------------------------------------

CASES = {f"{path}: {name}": build for path, table in [("data", DATA_CASES), ("colour", COLOUR_CASES),
                                                      ("table", TABLE_CASES), ("map", MAP_CASES),
                                                      ("label", LABEL_CASES)]
         for name, build in table.items()}


@pytest.mark.parametrize("build", CASES.values(), ids=CASES.keys())
def test_native_route_gives_what_plain_python_gives(build):
    native, python = both_routes(build)
    assert native == python


# ---- app code that once crashed the interpreter ---------------------------------------------

GC_WALKER = """
import gc
def walk():
    for o in gc.get_objects():
        if type(o) is list:
            list(o)
"""

CRASHES = {
    "a group's list walked while an item serialises": ("""
        from ostrel.views import DataGroup, DataItem
        class Peek(DataItem):
            def _serialize(self):
                walk()
                return super()._serialize()
        print(DataGroup(DataItem("a"), Peek("b"))._serialize()[1]["label"])
    """, "b"),
    "a table's rows walked while a cell serialises": ("""
        from ostrel.views import TableCell, TableResult
        class Peek(TableCell):
            def _serialize(self):
                walk()
                return super()._serialize()
        print(TableResult([[1, Peek("b")], [2, 3]])._serialize()["table"]["data"][0][1]["value"])
    """, "b"),
    "a table's rows walked while a colour's hex is read": ("""
        from ostrel.core import Color
        from ostrel.views import TableCell, TableResult
        class Peek(Color):
            @property
            def hex(self):
                walk()
                return "#peek"
        print(TableResult([[TableCell(1, text_color=Peek(1, 2, 3)), 2]])._serialize()["table"]["data"][0][0])
    """, "{'value': 1, 'text_color': '#peek'}"),
    "a line's positions walked while a vertex's lat is read": ("""
        from ostrel.views import MapPoint, MapPolyline
        class Peek(MapPoint):
            @property
            def lat(self):
                walk()
                return self._lat
        print(MapPolyline(Peek(1, 2), Peek(3, 4))._geojson["geometry"])
    """, "{'type': 'LineString', 'coordinates': [[2, 1], [4, 3]]}"),
    "a point's position walked while its _lat is read": ("""
        from ostrel.views import MapPoint
        class Peek(MapPoint):
            @property
            def _lat(self):
                walk()
                return 7
            @_lat.setter
            def _lat(self, value):
                pass
        print(Peek(1, 2)._geojson["geometry"])
    """, "{'type': 'Point', 'coordinates': [2, 7]}"),
    "a getter's code dropped by its constant's __eq__": ("""
        from ostrel.core import Color
        from ostrel.views import TableCell
        stock = Color.hex.fget.__code__
        class S(str):
            __hash__ = str.__hash__
            def __eq__(self, other):
                Color.hex.fget.__code__ = stock
                return str.__eq__(self, other)
        constants = tuple(S(c) if isinstance(c, str) else c for c in stock.co_consts)
        Color.hex.fget.__code__ = stock.replace(co_consts=constants)
        print(TableCell(1, text_color=Color(1, 2, 3))._serialize())
    """, "{'value': 1, 'text_color': '#010203'}"),
    "a status whose finaliser empties the next item, let go after a getter ran": ("""
        import enum
        from ostrel.views import DataGroup, DataItem, DataStatus
        class St(enum.Enum):
            X = 1
            def __del__(self):
                b.__dict__.clear()
        class A(DataItem):
            @property
            def explanation_label(self):
                self.status = None
                return ""
            @explanation_label.setter
            def explanation_label(self, value):
                pass
        m = object.__new__(St)
        m._value_ = "x"
        a = A("a", 1, status=m)
        del m
        b = DataItem("b", 2, status=DataStatus.INFO, status_message="m" * 40, explanation_label="e" * 40)
        try:
            DataGroup(a=a, b=b)._serialize()
        except AttributeError as error:
            print(error)
    """, "'DataItem' object has no attribute 'label'"),
    "a date's time zone that changes a later cell": ("""
        import datetime
        from ostrel.core import Color
        from ostrel.views import TableCell, TableResult
        class TZ(datetime.tzinfo):
            def utcoffset(self, dt):
                target.text_color = Color(9, 9, 9)
                return datetime.timedelta(0)
            def dst(self, dt):
                return None
        target = TableCell("x", text_color=Color(1, 2, 3))
        print(TableResult([[datetime.datetime(2021, 1, 2, tzinfo=TZ()), target]])._serialize()["table"]["data"])
    """, "[[{'value': '2021-01-02T00:00:00+00:00'}, {'value': 'x', 'text_color': '#090909'}]]"),
}


@pytest.mark.parametrize("script, expected", CRASHES.values(), ids=CRASHES.keys())
def test_app_code_that_crashed_the_interpreter(script, expected, run_python):
    printed = run_python(GC_WALKER + textwrap.dedent(script), env={"PYTHONMALLOC": "debug"})
    assert printed.strip() == expected


# ---- the fast paths taken where nothing stands in their way -------------------------------


def stock_tree():
    leaves = DataGroup(*[DataItem(f"leaf {i}", i, status=status) for i, status in enumerate(DataStatus)])
    return DataGroup(DataItem("a", 1.5, leaves, number_of_decimals=1), DataItem("b", "text", suffix="kN"))._serialize


def stock_table():
    styled = TableCell(2.5, text_color=Color(1, 2, 3), background_color=Color(4, 5, 6), text_style="bold")
    rows = [[1, "a", True, None, datetime.date(2024, 1, 2)], [styled, 2, False, 3.5, datetime.datetime(2024, 1, 2, 3)]]
    headers = [TableHeader("c", align="left"), "d", TableHeader("e", num_decimals=2), "f", "g"]
    return TableResult(rows, column_headers=headers, row_headers=[TableHeader("r"), "s"])._serialize


def stock_map():
    corners = [MapPoint(0, 0), MapPoint(0, 1), MapPoint(1, 1)]
    features = [MapPoint(50, 4, title="p", identifier=1, color=Color(9, 9, 9)), MapPolyline(*corners),
                MapPolygon(corners, holes=[MapPolygon(corners)])]
    return lambda: MapResult._features_to_geojson(features)


def stock_cell_and_label():
    cell = TableCell(1, text_color=Color(1, 2, 3), text_style="italic")
    label = Label(Point(1, 2, 3), "a", "b", color=Color(7, 8, 9))
    return lambda: (cell._serialize(), label.serialize())


def hostile_key(name):
    """A key whose hash is that of `name` and whose __eq__ is Python code:
    a lookup of the name in a dict holding it, made from C, calls it."""
    return colliding_key(name, lambda: None)


def colour_with_a_hostile_key():
    color = with_key_first(Color, hostile_key("r"), 1, 2, 3)
    return lambda: TableCell(1, text_color=color)._serialize()


def cell_with_a_hostile_key():
    cell = with_key_first(TableCell, hostile_key("value"), 1)
    return lambda: (cell._serialize(), TableResult([[cell]])._serialize())


def point_with_a_hostile_key():
    point = with_key_first(MapPoint, hostile_key("_lat"), 50, 4)
    return lambda: MapResult._features_to_geojson([point])


def item_with_a_hostile_key():
    item = with_key_first(DataItem, hostile_key("label"), "a")
    return lambda: DataGroup(item)._serialize()


# What each must run of Python code: nothing, or what reading its objects
# as Python reads them runs.
READS = {
    "a data tree with every status": pytest.param(stock_tree, set(), marks=pytest.mark.xfail(
        sys.version_info < (3, 12), strict=False,
        reason="3.11: now and then, in some checkouts, a worker of the full suite reads Enum.value through Python "
               "for good (the payload is the same); not yet understood")),
    "a table of plain values, dates, a styled cell and headers to copy": (stock_table, set()),
    "map features": (stock_map, set()),
    "a cell and a label": (stock_cell_and_label, set()),
    "a colour whose dict holds a key that is no str": (colour_with_a_hostile_key, {"hex"}),
    "a cell whose dict holds a key that is no str": (cell_with_a_hostile_key, {"__eq__"}),
    "a point whose dict holds a key that is no str": (point_with_a_hostile_key, {"__eq__"}),
    "an item whose dict holds a key that is no str": (item_with_a_hostile_key, {"__eq__"}),
}


@pytest.mark.parametrize("make, expected", READS.values(), ids=READS.keys())
def test_python_code_run_by_reading_objects(make, expected):
    """Where nothing of the app's stands in the way, the native code reads
    the objects itself and no Python function runs (a fast path that fell
    back to Python, silently slower, shows here); a dict with a key that is
    no exact str has the objects read as Python reads them, lookups that
    meet the key running its __eq__ (the colour's own hex then runs)."""
    serialize = make()
    serialize()  # what is found out once (the stock getters' code) is found out here
    own = getattr(serialize, "__code__", None)

    def measured():
        # Garbage left by earlier tests is collected first: its finalisers
        # are no code of the call measured.
        gc.collect()
        ran = []
        sys.setprofile(lambda frame, event, arg: ran.append(frame.f_code.co_name)
                       if event == "call" and frame.f_code is not own else None)
        try:
            serialize()
        finally:
            sys.setprofile(None)
        return ran

    ran = measured()
    assert expected <= set(ran) and (expected or not ran)
