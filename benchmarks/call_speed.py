"""Call speed of the compiled views classes against the same code in plain Python.

Each plain-Python class below is written from the same Parts as the compiled
one: the same arguments and defaults, the same checks in the same order, the
same attributes and the same payload. Both sides use the same outside
objects (Color, Point). Every call is timed for both sides in one run,
alternating between them, and the ratio native / plain Python is printed
with the target it is held to:

  constructors and methods      at most 1.0
  property reads                at most 2.0 (CPython 3.12 and later inline
                                a property whose getter is a Python
                                function, and no other)
  a 100 x 100 tree built and    at most 0.8
  serialised once

    python benchmarks/call_speed.py [--repeat N] [--check]

With --check the exit status is 1 when a target is missed.
"""
import argparse
import datetime
import enum
import gc
import re
import sys
import timeit
import warnings
from abc import ABC, abstractmethod

from ostrel.core import Color
from ostrel.geometry import Point
from ostrel.views import DataGroup, DataItem, DataStatus, Label, MapPoint, TableCell


# ---- the same classes in plain Python -------------------------------------------

class PyDataStatus(enum.Enum):
    INFO = "info"
    SUCCESS = "success"
    WARNING = "warning"
    ERROR = "error"


class PyDataItem:
    def __init__(self, label, value=None, subgroup=None, *, prefix="", suffix="", number_of_decimals=None,
                 status=PyDataStatus.INFO, status_message="", explanation_label=""):
        self.label = label
        self.value = value
        self._subgroup = subgroup if subgroup else PyDataGroup()
        self.prefix = prefix
        self.suffix = suffix
        self._display_value = self._construct_display_value(value, number_of_decimals)
        self.status = status
        self.status_message = status_message
        self.explanation_label = explanation_label

    def _serialize(self):
        return {
            "label": self.label,
            "value": self.value,
            "display_value": self._display_value,
            "prefix": self.prefix,
            "suffix": self.suffix,
            "children": self._subgroup._serialize(),
            "status": self.status.value,
            "status_message": self.status_message,
            "explanation_label": self.explanation_label,
        }

    @property
    def subgroup(self):
        return self._subgroup

    @staticmethod
    def _construct_display_value(value, number_of_decimals):
        if value is None:
            return ""
        if number_of_decimals is None:
            return str(value)
        if not isinstance(value, (int, float)):
            raise TypeError("number_of_decimals can only be used on numeric values")
        return ("{:." + str(number_of_decimals) + "f}").format(value)


class PyDataGroup(dict):
    def __init__(self, *args, **kwargs):
        MAX_DATA_ITEMS_IN_GROUP = 100
        if len(kwargs) > MAX_DATA_ITEMS_IN_GROUP or len(args) > MAX_DATA_ITEMS_IN_GROUP:
            raise AttributeError(f"Too many DataItems in DataGroup, maximum is {MAX_DATA_ITEMS_IN_GROUP}")
        for key in kwargs:
            if re.match(r"^pos\d+$", key):
                raise ValueError("DataGroup cannot contain keyworded DataItem entries that start with 'pos'")
        pairs = [(f"pos{i}", item) for i, item in enumerate(args)]
        pairs += kwargs.items()
        super().__init__(pairs)

    def _serialize(self):
        if len(self) > 100:
            raise ValueError("Too many DataItems in DataGroup, maximum is 100")
        result = []
        for key, item in self.items():
            entry = item._serialize()
            if "key" in entry:
                raise KeyError('Not allowed to have a key named "key" in the serialized DataItem')
            entry["key"] = key
            result.append(entry)
        return result


class PyMapFeature(ABC):
    def __init__(self, *, title=None, description=None, color=Color.ostrel_black(), entity_links=None,
                 identifier=None):
        self._title = title
        self._description = description
        self._color = color
        self._entity_links = list(entity_links) if entity_links else []
        self._identifier = identifier

    @property
    def _geojson(self):
        properties = {}
        if self._title:
            properties["title"] = self._title
        if self._description:
            properties["description"] = self._description
        if self._entity_links:
            properties["entity-links"] = [link._serialize() for link in self._entity_links]
        feature = {"type": "Feature"}
        feature["properties"] = {**properties, **self._geojson_properties}
        feature["geometry"] = self._geojson_geometry
        if self._identifier:
            feature["id"] = self._identifier
        return feature

    @property
    @abstractmethod
    def _geojson_properties(self):
        raise NotImplementedError

    @property
    @abstractmethod
    def _geojson_geometry(self):
        raise NotImplementedError


ICONS = (
    "arrow-down", "arrow-left", "arrow-right", "arrow-up", "chevron-down", "chevron-left", "chevron-right",
    "chevron-up", "circle", "circle-filled", "cross", "diamond", "diamond-horizontal", "drop",
    "exclamation-circle", "exclamation-circle-filled", "message", "minus", "minus-circle", "minus-circle-filled",
    "pin", "pin-add", "pin-edit", "plus", "plus-circle", "plus-circle-filled", "plus-thick", "question-circle",
    "question-circle-filled", "square", "square-filled", "star", "triangle", "triangle-down",
    "triangle-down-filled", "triangle-filled", "triangle-left", "triangle-left-filled", "triangle-right",
    "triangle-right-filled", "ostrel", "warning", "warning-filled", "wye",
)


class PyMapPoint(PyMapFeature):
    def __init__(self, lat, lon, alt=0, *, icon=None, size="medium", **kwargs):
        super().__init__(**kwargs)
        if icon and icon not in ICONS:
            warnings.warn(f"'{icon}' is not a valid icon (see docstring for all available icons). "
                          "Icon is set to default ('pin').")
        if size not in ("small", "medium", "large"):
            raise ValueError("Marker size should be one of 'small', 'medium', 'large'")
        self._lat = lat
        self._lon = lon
        self._alt = alt
        self._icon = icon
        self._size = size

    @property
    def lat(self):
        return self._lat

    @property
    def lon(self):
        return self._lon

    @property
    def alt(self):
        return self._alt

    @property
    def _geojson_properties(self):
        return {"marker-color": self._color.hex, "marker-size": self._size, "icon": self._icon}

    @property
    def _geojson_geometry(self):
        return {"type": "Point", "coordinates": [self.lon, self.lat]}


class PyLabel:
    def __init__(self, point, *text, size_factor=1, color=Color.black()):
        if not 0 < size_factor <= 10:
            raise ValueError("Size factor must be in range 0 < factor <= 10")
        self._point = point
        self._text = text
        self.size_factor = size_factor
        self.color = color

    @property
    def point(self):
        return self._point

    @property
    def text(self):
        if len(self._text) > 1:
            return self._text
        return self._text[0]

    def serialize(self):
        if any("</" in text for text in self._text):
            warnings.warn("Label text seems to be HTML code, will be shown as a plain string.")
        return {
            "x": self._point.x,
            "y": self._point.y,
            "z": self._point.z,
            "text": self._text,
            "html": ", ".join(self._text),
            "size_factor": self.size_factor,
            "color": self.color.hex,
        }


class PyTableCell:
    def __init__(self, value, *, text_color=None, background_color=None, text_style=None):
        if text_style and text_style != "bold" and text_style != "italic":
            raise ValueError("text_style must be either 'bold' or 'italic'")
        self.value = value
        self.text_color = text_color
        self.background_color = background_color
        self._text_style = text_style

    def _serialize(self):
        value = self.value
        form = {"value": value.isoformat() if isinstance(value, (datetime.datetime, datetime.date)) else value}
        if self.text_color:
            form["text_color"] = self.text_color.hex
        if self.background_color:
            form["background_color"] = self.background_color.hex
        if self._text_style:
            form["text_style"] = self._text_style
        return form


# ---- the cases ----------------------------------------------------------------------

CONSTRUCTOR, METHOD, PROPERTY, TREE = "constructor", "method", "property", "tree"
TARGETS = {CONSTRUCTOR: 1.0, METHOD: 1.0, PROPERTY: 2.0, TREE: 0.8}


def namespace(native):
    """The names a case's statement uses, from one side."""
    if native:
        ns = dict(DataItem=DataItem, DataGroup=DataGroup, DataStatus=DataStatus, MapPoint=MapPoint, Label=Label,
                  TableCell=TableCell)
    else:
        ns = dict(DataItem=PyDataItem, DataGroup=PyDataGroup, DataStatus=PyDataStatus, MapPoint=PyMapPoint,
                  Label=PyLabel, TableCell=PyTableCell)
    ns["point"] = Point(1.0, 2.0, 3.0)
    ns["red"] = Color.from_hex("#ff0000")
    ns["items"] = [ns["DataItem"](f"item {i}", i * 0.5, suffix="kN") for i in range(10)]
    ns["item"] = ns["DataItem"]("a", 1.5, number_of_decimals=1, suffix="kN")
    ns["group"] = ns["DataGroup"](*ns["items"])
    ns["map_point"] = ns["MapPoint"](52.0, 4.0, title="A point")
    ns["label"] = ns["Label"](ns["point"], "a", "b")
    ns["cell"] = ns["TableCell"](1.5, text_color=ns["red"])
    ns["plain_cell"] = ns["TableCell"](1.5)
    ns["tree"] = tree
    return ns


def tree(DataItem, DataGroup):
    """A 100 x 100 tree, built and serialised once."""
    return DataGroup(*[
        DataItem(f"item {i}", i * 0.5, DataGroup(*[
            DataItem(f"item {i}.{j}", j * 0.25, suffix="kN", number_of_decimals=2) for j in range(100)
        ]), suffix="kN", number_of_decimals=1)
        for i in range(100)
    ])._serialize()


CASES = [
    (CONSTRUCTOR, "DataItem('a')"),
    (CONSTRUCTOR, "DataItem('a', 1.0, number_of_decimals=2)"),
    (CONSTRUCTOR, "DataItem('a', 'text', prefix='EUR', status=DataStatus.WARNING, status_message='check')"),
    (CONSTRUCTOR, "DataGroup(*items)"),
    (CONSTRUCTOR, "MapPoint(52.0, 4.0)"),
    (CONSTRUCTOR, "MapPoint(52.0, 4.0, icon='pin', title='A', color=red)"),
    (CONSTRUCTOR, "Label(point, 'a')"),
    (CONSTRUCTOR, "TableCell(1.5)"),
    (CONSTRUCTOR, "TableCell('x', text_color=red, text_style='bold')"),
    (METHOD, "DataItem._construct_display_value(1.5, 2)"),
    (METHOD, "item._serialize()"),
    (METHOD, "group._serialize()"),
    (METHOD, "label.serialize()"),
    (METHOD, "plain_cell._serialize()"),
    (METHOD, "cell._serialize()"),
    (METHOD, "map_point._geojson"),
    (PROPERTY, "item.subgroup"),
    (PROPERTY, "map_point.lat"),
    (PROPERTY, "label.text"),
    (TREE, "tree(DataItem, DataGroup)"),
]


def best(timer, number, repeat):
    return min(timer.repeat(repeat, number)) / number


def measure(statement, repeat):
    """Seconds per call, native and plain Python, each the best of `repeat`
    rounds, the two sides alternating round by round."""
    timers = [timeit.Timer(statement, globals=namespace(native)) for native in (True, False)]
    number, _ = timers[1].autorange()
    number = max(1, number // 2)
    results = [float("inf"), float("inf")]
    gc.collect()
    for _ in range(repeat):
        for side, timer in enumerate(timers):
            results[side] = min(results[side], best(timer, number, 1))
    return results


def show(seconds):
    if seconds >= 1e-3:
        return f"{seconds * 1e3:8.2f} ms"
    if seconds >= 1e-6:
        return f"{seconds * 1e6:8.2f} µs"
    return f"{seconds * 1e9:8.0f} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--check", action="store_true", help="exit 1 when a target is missed")
    options = parser.parse_args()

    # Both sides give the same payloads.
    native_ns, python_ns = namespace(True), namespace(False)
    for statement in ("item._serialize()", "group._serialize()", "label.serialize()", "cell._serialize()",
                      "plain_cell._serialize()",
                      "map_point._geojson", "tree(DataItem, DataGroup)"):
        assert eval(statement, native_ns) == eval(statement, python_ns), statement

    print(f"CPython {sys.version.split()[0]}, best of {options.repeat} rounds each")
    print(f"{'call':<88} {'native':>11} {'plain Python':>12} {'ratio':>6} {'target':>6}")
    missed = []
    for kind, statement in CASES:
        native, python = measure(statement, options.repeat)
        ratio = native / python
        target = TARGETS[kind]
        mark = "" if ratio <= target else "  MISSED"
        if mark:
            missed.append(statement)
        print(f"{statement:<88} {show(native):>11} {show(python):>12} {ratio:6.2f} {target:6.1f}{mark}")
    if missed:
        print(f"{len(missed)} call(s) above target")
    return 1 if options.check and missed else 0


if __name__ == "__main__":
    sys.exit(main())
