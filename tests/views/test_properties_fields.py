"""Property test of the native reads of table cells, map features and
colours (fields taken from the instance dict in one pass, a colour's hex made
without its getter) against the same members written in Python: on generated
cells and points of app subclasses (properties, __getattr__, fields deleted
or odd), colours with odd channels or a hex of their own, and app code that
changes the objects and their classes (the colour's getter included) while
they are serialised, the payload (or the exception) and every call into app
code, in its order, are those the Python members give."""
import datetime
import types

import plain_python
from hypothesis import given
from hypothesis import strategies as st

from ostrel.core import Color
from ostrel.views import MapEntityLink, MapPoint, MapResult, TableCell

# ---- generated objects ---------------------------------------------------------------

ACTIONS = ["none", "set color", "odd channel", "delete field", "patch cell class", "patch point class",
           "patch point properties", "patch color class", "replace hex code"]
VALUES = [None, 0, 1.5, True, "", "text", (1, 2), datetime.date(2024, 1, 2), datetime.datetime(2024, 1, 2, 3, 4),
          "acting date"]
CHANNELS = [0, 9, 255, True, 256, -1, 1.5, "deleted"]
COLORS = ["none", "color", "odd color", "own hex", "falsy", "acting truth", "namespace"]
CELL_KINDS = ["base", "sub", "property", "getattr"]
POINT_KINDS = ["base", "sub", "lat property", "own properties", "getattr"]
TITLES = [None, "", "title", 7, "acting truth"]

actions = st.sampled_from(ACTIONS)
colors = st.tuples(st.sampled_from(COLORS), st.sampled_from(CHANNELS), actions)
cell_recipes = st.fixed_dictionaries({
    "kind": st.sampled_from(CELL_KINDS), "value": st.tuples(st.sampled_from(VALUES), actions),
    "text_color": colors, "background_color": colors,
    "text_style": st.tuples(st.sampled_from([None, "bold", "italic", "acting truth"]), actions),
    "deleted": st.lists(st.sampled_from(["value", "text_color", "background_color", "_text_style"]), max_size=1),
})
point_recipes = st.fixed_dictionaries({
    "kind": st.sampled_from(POINT_KINDS), "title": st.tuples(st.sampled_from(TITLES), actions),
    "description": st.tuples(st.sampled_from(TITLES), actions), "color": colors,
    "links": st.lists(actions, max_size=2), "identifier": st.tuples(st.sampled_from([None, 0, 3, "id"]), actions),
    "deleted": st.lists(st.sampled_from(["_title", "_color", "_lat", "_lon", "_size", "_identifier"]), max_size=1),
})


class Built:
    """Objects made from a recipe, with classes of their own (a subclass of
    Color too), so that app code that changes a class changes only these."""

    def __init__(self):
        self.log = []
        self.targets = []  # the cells and points, which actions change
        self.restore = []
        built = self

        class MyColor(Color):
            pass

        class OwnHex(Color):
            @property
            def hex(self):
                built.log.append("own hex")
                return "#own"

        class Cell(TableCell):
            pass

        class PropertyCell(TableCell):
            @property
            def text_color(self):
                built.log.append("read text_color")
                return vars(self).get("text_color")

            @text_color.setter
            def text_color(self, value):
                vars(self)["text_color"] = value

        def fallback(self, name):
            built.log.append(("fallback", name))
            if name.startswith("__"):
                raise AttributeError(name)
            return "fallback " + name

        class FallbackCell(TableCell):
            __getattr__ = fallback

        class Point(MapPoint):
            pass

        class LatPoint(MapPoint):
            @property
            def lat(self):
                built.log.append("read lat")
                return -self._lat

        class OwnProperties(MapPoint):
            @property
            def _geojson_properties(self):
                built.log.append("own properties")
                return {"own": self._size}

        class FallbackPoint(MapPoint):
            __getattr__ = fallback

        class Link(MapEntityLink):
            def _serialize(self):
                built.log.append("link")
                built.act(self.action)
                return super()._serialize()

        class Acting:
            """A value whose truth (or isoformat) is app code that acts."""

            def __init__(self, action, truth):
                self.action, self.truth = action, truth

            def __repr__(self):
                return f"Acting({self.action!r}, {self.truth})"

            def __bool__(self):
                built.log.append(("truth", self.truth))
                built.act(self.action)
                return self.truth

        class ActingDate(datetime.date):
            def isoformat(self):
                built.log.append("isoformat")
                built.act(self.action)
                return "acting " + super().isoformat()

        self.classes = {"color": MyColor, "own hex": OwnHex, "base": TableCell, "sub": Cell, "property": PropertyCell,
                        "getattr": FallbackCell, "point base": MapPoint, "point sub": Point,
                        "point lat property": LatPoint, "point own properties": OwnProperties,
                        "point getattr": FallbackPoint, "link": Link, "acting": Acting, "acting date": ActingDate}

    def act(self, action):
        self.log.append(action)
        if action == "none" or not self.targets:
            return
        target = self.targets[len(self.log) % len(self.targets)]
        if action == "set color":
            for name in ("text_color", "_color"):
                if name in vars(target):
                    vars(target)[name] = self.classes["color"](1, 2, 3)
        elif action == "odd channel":
            for name in ("text_color", "background_color", "_color"):
                color = vars(target).get(name)
                if isinstance(color, Color):
                    color.g = 300
        elif action == "delete field":
            for name in ("background_color", "_description", "_lon"):
                vars(target).pop(name, None)
        elif action == "patch cell class":
            self.classes["sub"]._text_style = property(lambda self: "patched style")
        elif action == "patch point class":
            self.classes["point sub"]._size = property(lambda self: "patched size")
        elif action == "patch point properties":
            self.classes["point sub"]._geojson_properties = property(lambda self: {"patched": self._size})
        elif action == "patch color class":
            self.classes["color"].hex = property(lambda self: "patched hex")
        elif action == "replace hex code":
            getter = Color.__dict__["hex"].fget
            self.restore.append((getter, getter.__code__))
            getter.__code__ = (lambda self: "replaced " + str(self.r)).__code__

    def value(self, choice, action):
        if choice == "acting date":
            date = self.classes["acting date"](2024, 5, 6)
            date.action = action
            return date
        return choice

    def truth(self, choice, action):
        return self.classes["acting"](action, True) if choice == "acting truth" else choice

    def color(self, recipe):
        kind, channel, action = recipe
        if kind == "none":
            return None
        if kind == "falsy":
            return self.classes["acting"](action, False)
        if kind == "acting truth":
            color = self.classes["acting"](action, True)
            color.hex = "#acting"
            return color
        if kind == "namespace":
            return types.SimpleNamespace(hex="#namespace")
        color = self.classes["own hex" if kind == "own hex" else "color"](10, 20, 30)
        if kind == "odd color":
            if channel == "deleted":
                del color.b
            else:
                color.r = channel
        return color

    def cell(self, recipe):
        cell = self.classes[recipe["kind"]](self.value(*recipe["value"]))
        vars(cell).update(text_color=self.color(recipe["text_color"]),
                          background_color=self.color(recipe["background_color"]),
                          _text_style=self.truth(*recipe["text_style"]))
        for name in recipe["deleted"]:
            vars(cell).pop(name, None)
        self.targets.append(cell)
        return cell

    def point(self, recipe, index):
        point = self.classes["point " + recipe["kind"]](50.0 + index, 4.0 - index)
        links = []
        for action in recipe["links"]:
            link = self.classes["link"]("link", len(links))
            link.action = action
            links.append(link)
        vars(point).update(_title=self.truth(*recipe["title"]), _description=self.truth(*recipe["description"]),
                           _color=self.color(recipe["color"]), _entity_links=links,
                           _identifier=self.truth(*recipe["identifier"]))
        for name in recipe["deleted"]:
            vars(point).pop(name, None)
        self.targets.append(point)
        return point


def run(make, serialize):
    built = Built()
    try:
        try:
            result = ("ok", repr(serialize(make(built))))
        except Exception as error:
            result = ("raised", type(error).__name__, str(error))
    finally:
        for getter, code in reversed(built.restore):
            getter.__code__ = code
    return result, built.log


def both_routes(make, serialize):
    native = run(make, serialize)
    with plain_python.route():
        python = run(make, serialize)
    return native, python


@given(recipes=st.lists(cell_recipes, min_size=1, max_size=3))
def test_cell_serialisation_gives_what_the_python_member_gives(recipes):
    native, python = both_routes(lambda built: [built.cell(recipe) for recipe in recipes],
                                 lambda cells: [cell._serialize() for cell in cells])
    assert native == python


@given(recipes=st.lists(point_recipes, min_size=1, max_size=3))
def test_point_geojson_gives_what_the_python_members_give(recipes):
    native, python = both_routes(lambda built: [built.point(recipe, i) for i, recipe in enumerate(recipes)],
                                 lambda points: MapResult._features_to_geojson(points))
    assert native == python
    native, python = both_routes(lambda built: built.point(recipes[0], 0), lambda point: point._geojson)
    assert native == python
