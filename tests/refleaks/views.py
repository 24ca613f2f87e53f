"""Reference-leak workloads of ostrel.views: data trees built, serialised
(natively and through app overrides) and validated, map features, legends,
labels, tables, summaries, the view decorator and interaction events, with
their error paths."""
import binascii
import datetime
import io
import warnings
from contextlib import contextmanager

from munch import Munch

import ostrel.core
import ostrel.views as views
from ostrel.api_v1 import FileResource

from ostrel.core import Color, File
from ostrel.errors import SummaryError, ViewError
from ostrel.geometry import GeoPoint, GeoPolygon, GeoPolyline, Point
from ostrel.views import (
    DataGroup, DataItem, DataResult, DataStatus, DataView, GeoJSONResult, IFCResult, ImageResult, InteractionEvent,
    KandimorResult, Label, MapCircle, MapEntityLink, MapLabel, MapLegend, MapLine, MapPoint, MapPolygon, MapPolyline,
    MapResult, PDFResult, PlotlyResult, Summary, SummaryItem, TableCell, TableHeader, TableResult, WebResult,
    _DataSubResult,
)


def expect(error, function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except error as caught:
        return caught
    raise AssertionError(f"{function!r} did not raise {error.__name__}")


def tree():
    parts = DataGroup(DataItem("Mixer", 2), volume=DataItem("Volume", 12.5, suffix="m3", number_of_decimals=1))
    concrete = DataItem("Concrete", 80.0, parts, prefix="EUR")
    steel = DataItem("Steel", 40.0, prefix="EUR", status=DataStatus.WARNING, status_message="estimate")
    return DataGroup(DataItem("Materials", 120.0, DataGroup(concrete, steel), prefix="EUR"), note=DataItem("Note", "x"))


class Extended(DataItem):
    def _serialize(self):
        form = super()._serialize()
        form["unit_system"] = "SI"
        return form


class Counted(DataGroup):
    def _serialize(self):
        return [{"count": len(self)}]


def workload_data_tree():
    data = tree()
    data.add(Extended("own", 1), DataItem("counted", subgroup=Counted(DataItem("c"))))
    patched = DataItem("patched")
    patched._serialize = lambda: {"label": "from the patch"}
    data["patched"] = patched
    data._serialize()
    DataItem("alone", 3.14159, number_of_decimals=2)._serialize()
    DataGroup.from_data_groups([tree(), DataGroup(DataItem("x"))])
    result = DataResult(data)
    result._serialize()
    assert _DataSubResult._get_maximum_data_depth(data) == 3
    assert _DataSubResult._deserialize(data, api=None, workspace_id=1) is data


def workload_data_errors():
    expect(TypeError, DataItem, "a", "text", number_of_decimals=2)
    expect(ValueError, DataItem, "a", 1.5, number_of_decimals=-1)
    expect(AttributeError, DataGroup, *[DataItem("x")] * 101)
    expect(ValueError, DataGroup, pos1=DataItem("x"))
    too_many = DataGroup(*[DataItem("x")] * 100)
    too_many.add(DataItem("y"))
    expect(ValueError, too_many._serialize)
    expect(AttributeError, DataGroup(DataItem("a"), "no item")._serialize)
    expect(AttributeError, DataItem("a", status="info")._serialize)
    keyed = DataItem("k")
    keyed._serialize = lambda: {"key": "mine"}
    expect(KeyError, DataGroup(keyed)._serialize)
    expect(KeyError, DataGroup.from_data_groups, [DataGroup(x=DataItem("a")), DataGroup(x=DataItem("b"))])
    deep = DataGroup(DataItem("1", subgroup=DataGroup(DataItem("2", subgroup=DataGroup(
        DataItem("3", subgroup=DataGroup(DataItem("4"))))))))
    expect(ValueError, DataResult(deep)._serialize)
    growing = DataGroup()

    class Growing(DataItem):
        def _serialize(self):
            growing["late"] = DataItem("late")
            return super()._serialize()

    growing.add(Growing("a"), DataItem("b"))
    expect(RuntimeError, growing._serialize)


class Reversed(DataGroup):
    def items(self):
        return list(reversed(dict.items(self)))

    def __len__(self):
        return dict.__len__(self)


class Unpaired(DataGroup):
    def items(self):
        return [("k", DataItem("a"), "extra")]


def workload_data_items_route():
    Reversed(DataItem("a"), DataItem("b", subgroup=Reversed(DataItem("c"))))._serialize()
    expect(ValueError, Unpaired(DataItem("a"))._serialize)
    expect(AttributeError, DataGroup._serialize, [DataItem("a")])


def workload_data_cycle():
    item = DataItem("a")
    item.subgroup["self"] = item
    expect(RecursionError, DataGroup(item)._serialize)
    expect(RecursionError, _DataSubResult._get_maximum_data_depth, item.subgroup)
    del item.subgroup["self"]  # the cycle goes with it


workload_data_cycle.repeat = 5  # each call walks thousands of levels


def workload_validation():
    summary = Summary(
        total=SummaryItem("Total", float, "view", "pos0", prefix="EUR"),
        volume=SummaryItem("Volume", float, "view", "pos0.pos0.volume", suffix="m3"),
    )
    result = DataResult(tree())
    result._validate(summary, "view")
    summary._serialize()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        DataItem("a", 1)._validate(SummaryItem("A", float, "view", "a", prefix="EUR"), "a")
    expect(ValueError, DataItem("a", "x", prefix="EUR")._validate, SummaryItem("A", float, "view", "a"), "a")
    expect(ValueError, DataItem("a", "x")._validate, SummaryItem("A", float, "view", "a"), "a")
    expect(ValueError, DataResult(DataGroup())._validate, summary, "view")
    expect(SummaryError, Summary(x=SummaryItem("X", float, "nowhere", "a"))._validate, {"view": None})
    expect(SummaryError, SummaryItem, "X", list, "view", "a")


def workload_map_features():
    triangle = [MapPoint(52.0, 4.0), MapPoint(52.1, 4.1, icon="pin"), MapPoint(52.0, 4.2, size="large")]
    links = [MapEntityLink("a", 1)]
    features = [
        MapPoint(52.0, 4.0, title="T", description="D", color=Color(255, 0, 0), entity_links=links, identifier=7),
        MapPolyline(*triangle),
        MapLine(triangle[0], triangle[1]),
        MapPolygon(triangle, holes=[MapPolygon(triangle)]),
        MapCircle(triangle[0], 100, num_edges=8),
        MapPoint.from_geo_point(GeoPoint(1, 2)),
        MapPolyline.from_geo_polyline(GeoPolyline(GeoPoint(1, 2), GeoPoint(3, 4))),
        MapPolygon.from_geo_polygon(GeoPolygon(GeoPoint(1, 2), GeoPoint(3, 4), GeoPoint(5, 6))),
    ]
    for feature in features:
        feature._geojson


def workload_map_errors():
    points = [MapPoint(1, 2), MapPoint(1, 3), MapPoint(2, 2)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        MapPoint(1, 2, icon="no such icon")._geojson
        MapPolygon(points, holes=[MapPolygon(points, holes=[MapPolygon(points)])])._geojson
    expect(ValueError, MapPoint, 1, 2, size="huge")
    expect(ValueError, MapPolygon, points[:2])
    circle = MapCircle(points[0], 1)
    circle._num_edges = 0
    expect(ZeroDivisionError, getattr, circle, "_geojson")


def workload_legend_and_labels():
    legend = MapLegend([(Color(255, 0, 0), "red"), [Color(0, 0, 255), "blue"]])
    assert MapLegend._from_data(legend._serialize())._serialize() == legend._serialize()
    label = MapLabel(52.0, 4.0, "Delft", 12, fixed_size=True)
    assert MapLabel._from_data(label._serialize())._serialize() == label._serialize()
    expect(ValueError, MapLegend([(Color(0, 0, 0), "a", "surplus")])._serialize)
    expect(KeyError, MapLegend._from_data, [{"label": "no colour"}])
    expect(ValueError, MapLegend._from_data, [{"color": "#12", "label": "short"}])
    expect(KeyError, MapLabel._from_data, {"lat": 1, "lon": 2, "text": "t", "scale": 3})


def workload_labels():
    label = Label(Point(1, 2, 3), "A", "B", size_factor=2, color=Color(1, 2, 3))
    assert Label._deserialize(label.serialize()).serialize() == label.serialize()
    label.text
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        Label(Point(0, 0, 0), "<b>x</b>").serialize()
    expect(ValueError, Label, Point(0, 0, 0), "x", size_factor=0)
    expect(TypeError, Label, Point(0, 0, 0), "x", size_factor=None)
    expect(IndexError, getattr, Label(Point(0, 0, 0)), "text")
    expect(TypeError, Label(Point(0, 0, 0), 3).serialize)
    expect(KeyError, Label._deserialize, {"x": 1, "y": 2, "z": 3})


def workload_tables():
    TableCell(3, text_color=Color(255, 0, 0), background_color=Color(0, 0, 255), text_style="italic")._serialize()
    TableCell("text")._get_inferred_type()
    TableHeader("Title", align="left", num_decimals=2)._serialize(column_index=1)
    TableHeader("Title")._serialize(column_index=None)
    expect(ValueError, TableCell, 1, text_style="underline")
    expect(ValueError, TableHeader, "T", align="middle")
    expect(ValueError, TableHeader, "T", num_decimals=-1)


class OwnHex(Color):
    @property
    def hex(self):
        return "#own"


def workload_field_reads_off_the_fast_route():
    odd = Color(1, 2, 3)
    odd.r = 300
    TableCell(1, text_color=odd, background_color=OwnHex(1, 2, 3))._serialize()
    cell = TableCell(datetime.date(2024, 1, 2), text_color=Color(1, 2, 3))
    del cell.background_color
    expect(AttributeError, cell._serialize)
    point = MapPoint(1, 2, color=odd)
    point._geojson
    del point._size
    expect(AttributeError, getattr, point, "_geojson")
    expect(AttributeError, MapResult._features_to_geojson, [MapPoint(1, 2), point])


def workload_view_decorator():
    class Controller:
        @DataView("Data", duration_guess=2, description="d", unit="SI", visible=lambda params, **kwargs: params.show)
        def view(self, params, **kwargs):
            return DataResult(tree())

        @DataView("Wrong")
        def wrong(self, params, **kwargs):
            return {"not": "a result"}

        @DataView("Failing", visible=lambda params, **kwargs: params.missing)
        def failing(self, params, **kwargs):
            return DataResult(DataGroup())

    params = Munch(show=True)
    decorator = Controller.view.__self__
    decorator._serialize()
    assert decorator._evaluate_visible(params) == (True, None)
    Controller.view(Controller(), params=params)._serialize()
    expect(ViewError, Controller.wrong, Controller(), params=params)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import logging
        logging.disable(logging.CRITICAL)
        try:
            Controller.failing.__self__._evaluate_visible(params)
        finally:
            logging.disable(logging.NOTSET)
    expect(ViewError, DataView, 3)
    expect(ValueError, DataView, "x", description="d" * 201)


def workload_interaction_events():
    event = InteractionEvent._from_dict({"type": "button", "value": {"row": 2}, "extra": 1})
    assert (event.type, event.value) == ("button", {"row": 2})
    expect(KeyError, InteractionEvent._from_dict, {"type": "button"})
    expect(TypeError, InteractionEvent._from_dict, None)


class Uploads:
    """Stands in for the platform's API client: takes every upload."""

    def _upload_temporary_file(self, stream, *args):
        stream.read()
        return "https://temporary.example/file"


@contextmanager
def uploads_taken():
    original = views.API
    views.API = Uploads
    try:
        yield
    finally:
        views.API = original


def workload_results():
    point = MapPoint(52.0, 4.0, identifier="p")
    expect(ValueError, MapResult([MapPoint(1, 2)], interaction_groups={"g": [MapPoint(1, 2)]})._serialize)
    with uploads_taken():
        results = [
            ImageResult(io.BytesIO(b"GIF89a" + bytes(20))),
            GeoJSONResult({"type": "FeatureCollection", "features": []}, [MapLabel(1, 2, "x", 3)],
                          MapLegend([(Color(1, 2, 3), "a")]), interaction_groups={"g": [1]}),
            MapResult([point], interaction_groups={"g": [point]}),
            WebResult(html="<p>page</p>"), WebResult(url="https://example.org"),
            PDFResult(file=File.from_data(b"%PDF-1.4")),
            PlotlyResult({"data": [], "layout": {}}),
            IFCResult(File.from_data(b"ISO-10303-21;")), IFCResult(FileResource(1, 2)),
            KandimorResult("https://kandimor.example/projects/p/items/i", access_token="t"),
        ]
        for result in results:
            try:
                result._serialize()
            except ostrel.core.PlatformUnavailableError:
                pass  # the cloud viewer asks the service for the file
    for name, part in [("_ImageSubResult", {"type": "png", "data": "R0lG"}), ("_WebSubResult", {"url": "u"}),
                       ("_IFCSubResult", {"url": "", "file_source_id": 3}), ("_PlotlySubResult", {}),
                       ("_GeoJSONSubResult", {"labels": [MapLabel(1, 2, "x", 3)._serialize()], "legend": []}),
                       ("_GeometrySubResult", {"geometry": "u", "labels": [Label(Point(1, 2, 3), "a").serialize()]})]:
        getattr(views, name)._deserialize(part, api=None, workspace_id=1)
    expect(binascii.Error, views._ImageSubResult._deserialize, {"data": "x"}, api=None, workspace_id=1)
    expect(KeyError, views._WebSubResult._deserialize, {}, api=None, workspace_id=1)


def workload_tables_results():
    import pandas

    frame = pandas.DataFrame({"a": [1.0, float("nan")], "b": ["x", "y"]})
    styler = frame.style.map(lambda value: "background-color: red; font-weight: bold; text-align: right")
    for data in ([[1, "a"], (TableCell(2.5, text_style="bold"), None), [None]], frame, styler):
        TableResult(data, row_headers=None, column_headers=None)._serialize()
    TableResult([[1]], column_headers=[TableHeader("x", align="left")], row_headers=[TableHeader("r", align="right")],
                enable_sorting_and_filtering=False)._serialize()
    expect(ValueError, TableResult([[1, 2]], column_headers=["only one"])._serialize)
    expect(ValueError, TableResult([[1], ["text"]], enable_sorting_and_filtering=True)._serialize)
    expect(ValueError, TableResult([[object()]])._serialize)


class HostileKey(str):
    """A dict key whose hash is that of a field's name: lookups of the name
    compare with it."""

    def __hash__(self):
        return hash(self.target)

    def __eq__(self, other):
        return False


def hostile(cls, name, *args, **kwargs):
    made = cls.__new__(cls)
    key = HostileKey("k")
    key.target = name
    vars(made)[key] = None
    made.__init__(*args, **kwargs)
    return made


def workload_fast_paths_left_for_python():
    # Objects whose dicts hold keys that are no str, read as Python reads them.
    DataGroup(hostile(DataItem, "label", "a"))._serialize()
    TableResult([[hostile(TableCell, "value", 1, text_color=hostile(Color, "r", 1, 2, 3))]])._serialize()
    MapResult._features_to_geojson([hostile(MapPoint, "_lat", 1, 2)])
    # A class changed while a table is serialised: the cells of plain values
    # made objects then, the copies of headers too.

    class Changing(TableCell):
        def _serialize(self):
            TableCell.text_color = property(lambda self: None, lambda self, value: None)
            TableHeader._align = property(lambda self: "left", lambda self, value: None)
            return super()._serialize()

    try:
        TableResult([[Changing(1), 2], [3, 4]], column_headers=[TableHeader("c"), "d"])._serialize()
    finally:
        del TableCell.text_color, TableHeader._align
    # Members of the object's own, and a group whose len() is not its dict's.
    header = TableHeader("h")
    header.__getstate__ = lambda: {"title": "state", "_data_type": None, "_num_decimals": None, "_align": None}
    TableResult([[1]], column_headers=[header])._serialize()

    class Short(DataGroup):
        def __len__(self):
            return 1

    Short(DataItem("a"), DataItem("b"))._serialize()
