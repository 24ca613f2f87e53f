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
import contextlib
import enum
import textwrap
import warnings
from unittest import mock

import plain_python
import pytest

import ostrel.views as views
from ostrel.core import Color
from ostrel.geometry import Point
from ostrel.views import (DataGroup, DataItem, DataStatus, Label, MapEntityLink, MapPoint, MapPolygon, MapPolyline,
                          MapResult, TableCell, TableHeader, TableResult)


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


def hex_property_reinitialised(log, stack):
    stack.callback(Color.hex.__init__, Color.hex.fget)
    uses = colour_uses(Color(1, 2, 3))

    def use_around_the_change():
        before = uses()
        Color.hex.__init__(lambda self: log.append("new getter") or "#new")
        return before, uses()

    return use_around_the_change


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


def colour_dict_key(log, stack):
    def make():
        def act():
            log.append("key compared")
            color.g = 200

        color = with_key_first(Color, colliding_key("r", act), 1, 2, 3)
        return color

    corners = [MapPoint(0, 0), MapPoint(0, 1), MapPoint(1, 1)]
    return lambda: (TableCell(1, text_color=make())._serialize(), MapPoint(1, 2, color=make())._geojson,
                    MapPolygon(corners, color=make())._geojson, Label(Point(0, 0, 0), "a", color=make()).serialize())


COLOUR_CASES = {
    "a getter whose constant only compares equal": getter_constant_only_equal,
    "the getter's code replaced": getter_code_replaced,
    "the property given another getter in place": hex_property_reinitialised,
    "hex patched on the class": colour_class_patched,
    "a colour class with its own __getattribute__": colour_getattribute,
    "a colour dict key that runs app code on lookup": colour_dict_key,
}


@pytest.mark.parametrize("build", COLOUR_CASES.values(), ids=COLOUR_CASES.keys())
def test_colour_hex(build):
    native, python = both_routes(build)
    assert native == python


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


def lat_property_reinitialised(log, stack):
    lat = vars(MapPoint)["lat"]
    stack.callback(lat.__init__, lat.fget)

    def serialise_around_the_change():
        before = MapResult([MapPoint(50, 4)])._serialize()
        lat.__init__(lambda self: log.append("new lat") or -self._lat)
        return before, MapResult([MapPoint(50, 4)])._serialize(), MapPolyline(MapPoint(1, 2), MapPoint(3, 4))._geojson

    return serialise_around_the_change


def point_class_patched(log, stack):
    stack.enter_context(mock.patch.object(MapPoint, "_geojson_geometry", property(lambda self: {"own": self._lat})))
    return lambda: MapResult([MapPoint(50, 4)])._serialize()


MAP_CASES = {
    "a point dict key that runs app code on lookup": point_dict_key,
    "a point class with its own __getattribute__": point_getattribute,
    "an entity link that changes its point": link_changes_the_point,
    "a colour whose hex changes its point": colour_changes_the_point,
    "a property given another getter in place": lat_property_reinitialised,
    "a geometry patched onto the point class": point_class_patched,
}


@pytest.mark.parametrize("build", MAP_CASES.values(), ids=MAP_CASES.keys())
def test_map_features(build):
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
}


@pytest.mark.parametrize("script, expected", CRASHES.values(), ids=CRASHES.keys())
def test_app_code_that_crashed_the_interpreter(script, expected, run_python):
    printed = run_python(GC_WALKER + textwrap.dedent(script), env={"PYTHONMALLOC": "debug"})
    assert printed.strip() == expected
