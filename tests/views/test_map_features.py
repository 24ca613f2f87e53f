"""Map features and their GeoJSON Feature form: entity links, points,
polylines, lines, polygons and circles."""
import math
import warnings

import pytest

import ostrel.views as views
from ostrel.core import Color
from ostrel.geometry import GeoPoint, GeoPolygon, GeoPolyline
from ostrel.views import (MapCircle, MapEntityLink, MapFeature, MapLine, MapPoint, MapPolygon,
                          MapPolyline)

DEFAULT_HEX = Color.ostrel_black().hex
RED = Color(255, 0, 0)

INVALID_ICON = "' is not a valid icon (see docstring for all available icons). Icon is set to default ('pin')."
BAD_SIZE = "Marker size should be one of 'small', 'medium', 'large'"
NESTED_HOLES = "The keyword argument 'holes' should not be used on a MapPolygon which is already a hole itself."


@pytest.fixture
def no_warnings():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield


@pytest.fixture
def triangle():
    return [MapPoint(52.0, 4.0), MapPoint(52.1, 4.1), MapPoint(52.0, 4.2)]


def pos(point):
    return [point.lon, point.lat]


# ---- the module's names and classes ---------------------------------------------

def test_public_names_in_listed_order():
    names = ["MapCircle", "MapEntityLink", "MapFeature", "MapLine", "MapPoint", "MapPolygon", "MapPolyline"]
    listed = [name for name in views.__all__ if name in names]
    assert listed == names


@pytest.mark.parametrize("cls, base", [
    (MapPoint, MapFeature), (MapPolyline, MapFeature), (MapLine, MapPolyline), (MapPolygon, MapFeature),
    (MapCircle, MapFeature),
])
def test_class_bases(cls, base):
    assert cls.__bases__ == (base,)
    assert cls.__module__ == "ostrel.views"


def test_map_feature_is_abstract_and_entity_link_plain():
    assert MapFeature.__bases__ == (views.ABC,)
    assert MapEntityLink.__bases__ == (object,)
    with pytest.raises(TypeError, match="abstract"):
        MapFeature()
    with pytest.raises(TypeError, match="abstract"):
        MapFeature(title="x")


def test_subclass_without_both_overrides_is_abstract():
    class OnlyProperties(MapFeature):
        @property
        def _geojson_properties(self):
            return {}

    with pytest.raises(TypeError, match="abstract"):
        OnlyProperties()


# ---- MapEntityLink --------------------------------------------------------------

def test_entity_link_serializes_id_before_name():
    serialized = MapEntityLink("GEF x", 12)._serialize()
    assert serialized == {"id": 12, "name": "GEF x"}
    assert list(serialized) == ["id", "name"]
    assert MapEntityLink(entity_id=3, label="y")._serialize() == {"id": 3, "name": "y"}


# ---- MapFeature: the common part of the Feature ---------------------------------

class Probe(MapFeature):
    """A feature whose style and geometry are what the test hands it."""

    def __init__(self, properties=None, **kwargs):
        super().__init__(**kwargs)
        self.properties = {"style": 1} if properties is None else properties

    @property
    def _geojson_properties(self):
        return self.properties

    @property
    def _geojson_geometry(self):
        return {"type": "Point", "coordinates": [0, 0]}


def test_feature_without_options_has_only_its_own_properties_and_no_id():
    feature = Probe()._geojson
    assert feature == {"type": "Feature", "properties": {"style": 1},
                       "geometry": {"type": "Point", "coordinates": [0, 0]}}


def test_feature_with_every_option_in_key_order():
    links = [MapEntityLink("a", 1), MapEntityLink("b", 2)]
    feature = Probe(title="T", description="D", entity_links=links, identifier="f1")._geojson
    assert list(feature) == ["type", "properties", "geometry", "id"]
    assert list(feature["properties"]) == ["title", "description", "entity-links", "style"]
    assert feature["properties"]["entity-links"] == [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}]
    assert feature["id"] == "f1"


@pytest.mark.parametrize("options, key, expected", [
    ({"title": ""}, "title", None),
    ({"title": "T"}, "title", "T"),
    ({"description": ""}, "description", None),
    ({"entity_links": []}, "entity-links", None),
    ({"entity_links": None}, "entity-links", None),
])
def test_optional_properties_present_only_when_truthy(options, key, expected):
    assert Probe(**options)._geojson["properties"].get(key) == expected


@pytest.mark.parametrize("identifier, expected", [(0, None), (None, None), ("", None), ("0", "0"), (7, 7)])
def test_id_present_only_when_identifier_truthy(identifier, expected):
    feature = Probe(identifier=identifier)._geojson
    assert feature.get("id") == expected
    assert type(feature.get("id")) is type(expected)


@pytest.mark.parametrize("make", [tuple, iter], ids=["tuple", "generator"])
def test_entity_links_stored_as_a_list_of_the_callers_links(make):
    links = [MapEntityLink("a", 1), MapEntityLink("b", 2)]
    feature = Probe(entity_links=make(links))
    assert type(feature._entity_links) is list
    assert all(got is given for got, given in zip(feature._entity_links, links, strict=True))


def test_entity_links_list_belongs_to_the_feature():
    links = [MapEntityLink("a", 1)]
    feature = Probe(entity_links=links)
    links.append(MapEntityLink("b", 2))
    assert feature._entity_links is not links
    assert feature._geojson["properties"]["entity-links"] == [{"id": 1, "name": "a"}]


def test_entity_links_that_cannot_be_iterated_fail_at_construction():
    with pytest.raises(TypeError):
        Probe(entity_links=5)


def test_link_without_serialize_fails_when_serialized():
    feature = Probe(entity_links=["not a link"])
    with pytest.raises(AttributeError):
        feature._geojson


def test_default_colour_is_one_object_made_at_class_creation(triangle):
    features = [MapPoint(1, 2), MapPoint(3, 4), MapPolyline(*triangle), MapPolygon(triangle),
                MapCircle(triangle[0], 10)]
    assert all(feature._color is features[0]._color for feature in features)
    assert features[0]._color == Color.ostrel_black()
    assert MapFeature.__init__.__kwdefaults__["color"] is features[0]._color


def test_colour_given_as_none_is_kept():
    point = MapPoint(1, 2, color=None)
    assert point._color is None
    with pytest.raises(AttributeError):
        point._geojson


def test_subclass_key_keeps_common_place_and_takes_subclass_value():
    feature = Probe(title="common", description="D", properties={"style": 1, "title": "own"})._geojson
    assert list(feature["properties"].items()) == [("title", "own"), ("description", "D"), ("style", 1)]


@pytest.mark.parametrize("properties, message", [
    ([("style", 1)], "'list' object is not a mapping"),
    (3, "'int' object is not a mapping"),
])
def test_properties_that_are_no_mapping_fail(properties, message):
    with pytest.raises(TypeError, match=message):
        Probe(properties=properties)._geojson


def test_abstract_bodies_raise_not_implemented():
    class Delegating(MapFeature):
        @property
        def _geojson_properties(self):
            return super()._geojson_properties

        @property
        def _geojson_geometry(self):
            return super()._geojson_geometry

    feature = Delegating()
    for name in ("_geojson_properties", "_geojson_geometry"):
        with pytest.raises(NotImplementedError) as raised:
            getattr(feature, name)
        assert raised.value.args == ()


def test_geojson_built_anew_on_each_read():
    feature = Probe(title="T")
    first, second = feature._geojson, feature._geojson
    assert first == second
    assert first is not second
    assert first["properties"] is not second["properties"]


def make_each_feature(triangle, **options):
    return [
        lambda: MapPoint(1, 2, size="huge", **options),
        lambda: MapPolyline(**options),
        lambda: MapLine(triangle[0], triangle[1], **options),
        lambda: MapPolygon(triangle[:2], **options),
        lambda: MapCircle(triangle[0], 0, **options),
    ]


def test_unknown_keyword_is_refused_by_the_base_before_any_own_check(triangle):
    for make in make_each_feature(triangle, colour=RED):
        with pytest.raises(TypeError, match=r"^MapFeature.__init__\(\) got an unexpected keyword argument 'colour'"):
            make()


# ---- MapPoint -------------------------------------------------------------------

def test_point_feature(no_warnings):
    point = MapPoint(52, 4)
    assert point._geojson == {
        "type": "Feature",
        "properties": {"marker-color": DEFAULT_HEX, "marker-size": "medium", "icon": None},
        "geometry": {"type": "Point", "coordinates": [4, 52]},
    }
    assert (point.lat, point.lon, point.alt) == (52, 4, 0)
    assert type(point.lat) is int


def test_point_altitude_is_kept_but_not_sent():
    point = MapPoint(52.5, 4.5, 10)
    assert point.alt == 10
    assert point._geojson_geometry["coordinates"] == [4.5, 52.5]


def test_point_with_title_and_colour_key_order():
    properties = MapPoint(1, 2, title="T", color=RED, size="large", icon="star")._geojson["properties"]
    assert list(properties.items()) == [
        ("title", "T"), ("marker-color", "#ff0000"), ("marker-size", "large"), ("icon", "star")]


@pytest.mark.parametrize("icon", ["ostrel", "wye", "pin", "arrow-down", "triangle-right-filled", "", None])
def test_known_or_falsy_icon_is_accepted_silently(icon, no_warnings):
    assert MapPoint(1, 2, icon=icon)._geojson_properties["icon"] == icon


@pytest.mark.parametrize("icon, shown", [("Pin", "Pin"), ("pins", "pins"), (5, "5"), ("pin\udc80", "pin\udc80")])
def test_unknown_icon_warns_and_is_kept(icon, shown):
    with pytest.warns(UserWarning) as record:
        point = MapPoint(1, 2, icon=icon)
    assert [str(w.message) for w in record] == ["'" + shown + INVALID_ICON]
    assert [w.category for w in record] == [UserWarning]
    assert point._geojson_properties["icon"] == icon


def test_icon_compared_by_equality():
    class Named:
        def __eq__(self, other):
            return other == "circle"

        __hash__ = object.__hash__

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        MapPoint(1, 2, icon=Named())


@pytest.mark.parametrize("size", [None, "Medium", "huge", ""])
def test_bad_marker_size(size):
    with pytest.raises(ValueError) as raised:
        MapPoint(1, 2, size=size)
    assert str(raised.value) == BAD_SIZE


def test_bad_icon_and_size_warn_then_fail():
    with pytest.warns(UserWarning, match="is not a valid icon") as record, pytest.raises(ValueError, match=BAD_SIZE):
        MapPoint(1, 2, icon="nope", size="tiny")
    assert len(record) == 1


def test_point_argument_rules():
    with pytest.raises(TypeError):
        MapPoint(1)
    with pytest.raises(TypeError):
        MapPoint(1, 2, 3, "pin")


def test_from_geo_point(no_warnings):
    point = MapPoint.from_geo_point(GeoPoint(51.5, 3.5), icon="star", size="small", title="T")
    assert type(point) is MapPoint
    assert (point.lat, point.lon, point.alt) == (51.5, 3.5, 0)
    assert point._geojson["properties"] == {"title": "T", "marker-color": DEFAULT_HEX, "marker-size": "small",
                                            "icon": "star"}


def test_from_geo_point_passes_altitude_and_refuses_a_second_latitude():
    assert MapPoint.from_geo_point(GeoPoint(1, 2), alt=3).alt == 3
    with pytest.raises(TypeError) as raised:
        MapPoint.from_geo_point(GeoPoint(1, 2), lat=3)
    assert str(raised.value) == "ostrel.views.MapPoint() got multiple values for keyword argument 'lat'"


def test_from_geo_point_on_a_subclass_makes_the_subclass():
    class Marker(MapPoint):
        pass

    assert type(Marker.from_geo_point(GeoPoint(1, 2))) is Marker


def test_from_geo_point_checks_like_the_constructor():
    with pytest.raises(ValueError, match=BAD_SIZE):
        MapPoint.from_geo_point(GeoPoint(1, 2), size="huge")

    class OnlyLat:
        lat = 1

    with pytest.raises(AttributeError):
        MapPoint.from_geo_point(OnlyLat())


def test_point_without_hex_colour_fails_when_serialized():
    with pytest.raises(AttributeError):
        MapPoint(1, 2, color="red")._geojson_properties


# ---- MapPolyline and MapLine ----------------------------------------------------

@pytest.mark.parametrize("count", [0, 1])
def test_polyline_needs_two_points(count):
    with pytest.raises(ValueError) as raised:
        MapPolyline(*[MapPoint(1, 2)] * count)
    assert str(raised.value) == "MapPolyline should have at least two points."


def test_polyline_feature():
    a, b = MapPoint(52.0, 4.0), MapPoint(53.0, 5.0)
    feature = MapPolyline(a, b, color=RED)._geojson
    assert feature["properties"] == {"stroke": "#ff0000"}
    assert list(feature["geometry"]) == ["type", "coordinates"]
    assert feature["geometry"] == {"type": "LineString", "coordinates": [[4.0, 52.0], [5.0, 53.0]]}
    assert MapPolyline(a, a)._geojson == {
        "type": "Feature", "properties": {"stroke": DEFAULT_HEX},
        "geometry": {"type": "LineString", "coordinates": [[4.0, 52.0], [4.0, 52.0]]}}


def test_polyline_points_are_a_fresh_list(triangle):
    polyline = MapPolyline(*triangle)
    points = polyline.points
    assert points == triangle
    points.append(MapPoint(0, 0))
    assert polyline.points == triangle
    assert polyline.points is not polyline.points
    assert len(polyline._geojson_geometry["coordinates"]) == 3


def test_polyline_vertex_without_coordinates_fails_when_serialized():
    polyline = MapPolyline(MapPoint(1, 2), object())
    with pytest.raises(AttributeError):
        polyline._geojson_geometry


def test_line(triangle):
    a, b = triangle[:2]
    line = MapLine(a, b, title="L")
    assert line.points == [a, b]
    assert line.start_point is a and line.end_point is b
    assert line._geojson["properties"] == {"title": "L", "stroke": DEFAULT_HEX}
    assert line._geojson["geometry"] == {"type": "LineString", "coordinates": [pos(a), pos(b)]}
    assert MapLine(end_point=b, start_point=a).start_point is a
    with pytest.raises(TypeError):
        MapLine(*triangle)


def test_from_geo_polyline_makes_default_markers_and_styles_the_line():
    geo = GeoPolyline(GeoPoint(52.0, 4.0), GeoPoint(52.5, 4.5), GeoPoint(53.0, 5.0))
    polyline = MapPolyline.from_geo_polyline(geo, color=RED)
    assert type(polyline) is MapPolyline
    assert [(p.lat, p.lon) for p in polyline.points] == [(52.0, 4.0), (52.5, 4.5), (53.0, 5.0)]
    assert all(p._icon is None and p._size == "medium" and p._color is not RED for p in polyline.points)
    assert polyline._geojson_properties == {"stroke": "#ff0000"}


def test_from_geo_polyline_reads_map_point_when_called(monkeypatch):
    made = []

    class Recording(MapPoint):
        @classmethod
        def from_geo_point(cls, point, **kwargs):
            made.append(point)
            return super().from_geo_point(point, **kwargs)

    monkeypatch.setattr(views, "MapPoint", Recording)
    geo = GeoPolyline(GeoPoint(1, 2), GeoPoint(3, 4))
    MapPolyline.from_geo_polyline(geo)
    assert made == geo.points


def test_line_from_geo_polyline_needs_exactly_two_points():
    line = MapLine.from_geo_polyline(GeoPolyline(GeoPoint(1, 2), GeoPoint(3, 4)))
    assert type(line) is MapLine
    assert (line.end_point.lat, line.end_point.lon) == (3, 4)
    with pytest.raises(TypeError):
        MapLine.from_geo_polyline(GeoPolyline(GeoPoint(1, 2), GeoPoint(3, 4), GeoPoint(5, 6)))
    with pytest.raises(ValueError, match="at least two points"):
        MapPolyline.from_geo_polyline(GeoPolyline(GeoPoint(1, 2)))


# ---- MapPolygon -----------------------------------------------------------------

def test_polygon_needs_three_points(triangle, no_warnings):
    with pytest.raises(ValueError) as raised:
        MapPolygon(triangle[:2])
    assert str(raised.value) == "MapPolygon should have at least three points"
    with pytest.raises(TypeError):
        MapPolygon(iter(triangle))
    MapPolygon(triangle)


def test_polygon_feature_closes_its_ring(triangle):
    a, b, c = triangle
    feature = MapPolygon(triangle, color=RED)._geojson
    assert feature["properties"] == {"stroke": "#ff0000", "fill": "#ff0000"}
    assert list(feature["geometry"]) == ["type", "coordinates"]
    assert feature["geometry"] == {"type": "Polygon", "coordinates": [[pos(a), pos(b), pos(c), pos(a)]]}
    assert MapPolygon(triangle)._geojson_properties == {"stroke": DEFAULT_HEX, "fill": DEFAULT_HEX}


def test_polygon_closed_by_the_app_ends_with_its_start_twice(triangle):
    ring = MapPolygon(triangle + triangle[:1])._geojson_geometry["coordinates"][0]
    assert len(ring) == 5
    assert ring[-2] == ring[-1] == pos(triangle[0])


@pytest.mark.parametrize("holes", [{}, {"holes": None}, {"holes": []}], ids=["omitted", "None", "empty"])
def test_polygon_without_holes(triangle, holes):
    polygon = MapPolygon(triangle, **holes)
    assert polygon.holes == []
    assert len(polygon._geojson_geometry["coordinates"]) == 1


def test_polygon_holes_give_rings_of_their_boundaries_only(triangle, no_warnings):
    h1 = MapPolygon([MapPoint(52.01, 4.1), MapPoint(52.02, 4.1), MapPoint(52.02, 4.11)], color=RED, title="h1")
    h2 = MapPolygon([MapPoint(52.03, 4.1), MapPoint(52.04, 4.1), MapPoint(52.04, 4.11), MapPoint(52.03, 4.11)])
    feature = MapPolygon(triangle, holes=[h1, h2])._geojson
    rings = feature["geometry"]["coordinates"]
    assert rings == [[pos(p) for p in triangle + triangle[:1]],
                     [pos(p) for p in h1.points + h1.points[:1]],
                     [pos(p) for p in h2.points + h2.points[:1]]]
    assert feature["properties"] == {"stroke": DEFAULT_HEX, "fill": DEFAULT_HEX}


@pytest.mark.parametrize("nested_count", [1, 2])
def test_hole_with_holes_warns_once_and_its_holes_are_dropped(triangle, nested_count):
    h0 = MapPolygon(triangle)
    nested = [MapPolygon(triangle, holes=[h0]) for _ in range(nested_count)]
    with pytest.warns(UserWarning) as record:
        polygon = MapPolygon(triangle, holes=nested)
    assert [str(w.message) for w in record] == [NESTED_HOLES]
    assert len(polygon._geojson_geometry["coordinates"]) == 1 + nested_count


def test_hole_that_is_no_polygon(triangle):
    with pytest.raises(AttributeError):
        MapPolygon(triangle, holes=[MapPoint(1, 2)])
    nested = MapPolygon(triangle, holes=[MapPolygon(triangle)])
    with pytest.warns(UserWarning, match="already a hole itself"):
        MapPolygon(triangle, holes=[nested, MapPoint(1, 2)])


def test_polygon_keeps_the_callers_sequences(triangle):
    hole = MapPolygon(triangle)
    holes = [hole]
    polygon = MapPolygon(triangle, holes=holes)
    assert polygon._points is triangle and polygon._holes is holes

    points = polygon.points
    points.append(MapPoint(0, 0))
    polygon.holes.append(hole)
    assert polygon.points == triangle[:3] and polygon.holes == [hole]

    triangle.append(MapPoint(51.9, 4.1))
    holes.append(hole)
    rings = polygon._geojson_geometry["coordinates"]
    assert len(rings) == 3
    assert len(rings[0]) == 5


def test_polygon_from_tuple_points(triangle):
    points = tuple(triangle)
    polygon = MapPolygon(points)
    assert polygon._points is points
    assert polygon.points == triangle
    assert polygon._geojson_geometry["coordinates"][0][-1] == pos(triangle[0])


def test_from_geo_polygon():
    hole = GeoPolygon(GeoPoint(52.01, 4.1), GeoPoint(52.02, 4.1), GeoPoint(52.02, 4.11))
    geo = GeoPolygon(GeoPoint(52.0, 4.0), GeoPoint(52.1, 4.1), GeoPoint(52.0, 4.2), holes=[hole])
    polygon = MapPolygon.from_geo_polygon(geo, color=RED)
    assert type(polygon) is MapPolygon
    assert [(p.lat, p.lon) for p in polygon.points] == [(52.0, 4.0), (52.1, 4.1), (52.0, 4.2)]
    assert all(p._icon is None and p._size == "medium" for p in polygon.points)
    assert polygon.holes == []
    assert polygon._geojson_properties["fill"] == "#ff0000"

    map_hole = MapPolygon.from_geo_polygon(hole)
    assert MapPolygon.from_geo_polygon(geo, holes=[map_hole]).holes == [map_hole]
    with pytest.raises(ValueError, match="at least three points"):
        MapPolygon.from_geo_polygon(GeoPolygon(GeoPoint(1, 2), GeoPoint(3, 4)))


# ---- MapCircle ------------------------------------------------------------------

def reference_ring(lat, lon, radius, num_edges, math=math):
    """The destination points as the interpreter computes them, the closing
    one included."""
    angular_distance = radius / 6378137
    lat1 = math.radians(lat)
    lon1 = math.radians(lon)
    ring = []
    for i in range(num_edges + 1):
        angle = 2 * math.pi * i / num_edges
        lat2 = math.asin(math.sin(lat1) * math.cos(angular_distance)
                         + math.cos(lat1) * math.sin(angular_distance) * math.cos(angle))
        lon2 = lon1 + math.atan2(math.sin(angle) * math.sin(angular_distance) * math.cos(lat1),
                                 math.cos(angular_distance) - math.sin(lat1) * math.sin(lat2))
        latitude = math.degrees(lat2)
        ring.append([math.degrees(lon2), latitude])
    return ring


def circle_ring(circle):
    geometry = circle._geojson_geometry
    assert list(geometry) == ["type", "coordinates"]
    assert geometry["type"] == "Polygon"
    (ring,) = geometry["coordinates"]
    return ring


def as_hex(ring):
    return [[value.hex() for value in position] for position in ring]


CIRCLES = [
    (52.373922404495474, 5.2459716796875, 500, 4),
    (52.0, 4.3, 1234.5, 64),
    (0, 0, 6378137 * math.pi / 180, 4),
    (-33.9, 151.2, 25000, 7),
    (60, 179.99, 100000, 4),
    (89.9, -45.0, 50000, 13),
    (10, 20, 3, 3),
]


@pytest.mark.parametrize("lat, lon, radius, num_edges", CIRCLES)
def test_circle_positions_equal_the_formula_to_the_last_bit(lat, lon, radius, num_edges):
    ring = circle_ring(MapCircle(MapPoint(lat, lon), radius, num_edges=num_edges))
    expected = reference_ring(lat, lon, radius, num_edges)
    assert len(ring) == num_edges + 1
    assert all(type(value) is float for position in ring for value in position)
    assert as_hex(ring[:-1]) == as_hex(expected[:-1])


@pytest.mark.parametrize("lat, lon, radius, num_edges", CIRCLES)
def test_circle_ring_closed_by_its_first_position(lat, lon, radius, num_edges):
    ring = circle_ring(MapCircle(MapPoint(lat, lon), radius, num_edges=num_edges))
    assert as_hex(ring[-1:]) == as_hex(ring[:1])
    assert ring[-1] is not ring[0]


def test_circle_on_the_zero_meridian_closes_exactly():
    # Computed at a full turn, the closing longitude would be about -2.4e-16.
    assert reference_ring(0, 0, 6378137 * math.pi / 180, 4)[-1] != [0.0, 1.0]
    ring = circle_ring(MapCircle(MapPoint(0, 0), 6378137 * math.pi / 180, num_edges=4))
    assert ring[0] == [0.0, 1.0]
    assert ring[-1] == [0.0, 1.0]
    assert math.copysign(1.0, ring[-1][0]) == 1.0


def test_circle_example_runs_north_east_south_west():
    ring = circle_ring(MapCircle(MapPoint(52.373922404495474, 5.2459716796875), 500, num_edges=4))
    assert [[round(value, 9) for value in position] for position in ring] == [
        [5.245971680, 52.378413981], [5.253328820, 52.373922176], [5.245971680, 52.369430828],
        [5.238614539, 52.373922176], [5.245971680, 52.378413981]]


def test_circle_longitudes_not_wrapped_across_the_antimeridian():
    ring = circle_ring(MapCircle(MapPoint(60, 179.99), 100000, num_edges=4))
    assert ring[1][0] == pytest.approx(181.786, abs=1e-3)


@pytest.mark.parametrize("options, count", [({}, 65), ({"num_edges": 3}, 4), ({"num_edges": 100}, 101)])
def test_circle_position_count(options, count):
    assert len(circle_ring(MapCircle(MapPoint(52, 4), 100, **options))) == count


def test_circle_feature():
    center = MapPoint(52, 4)
    circle = MapCircle(center, 100, color=RED, title="C", identifier=3)
    assert circle.center is center
    assert circle.radius == 100 and circle._num_edges == 64
    feature = circle._geojson
    assert feature["properties"] == {"title": "C", "stroke": "#ff0000", "fill": "#ff0000"}
    assert feature["id"] == 3
    assert MapCircle(center, 100)._geojson_properties == {"stroke": DEFAULT_HEX, "fill": DEFAULT_HEX}


@pytest.mark.parametrize("radius, options, message", [
    (0, {}, "MapCircle radius must be larger than 0"),
    (-1, {}, "MapCircle radius must be larger than 0"),
    (-0.5, {}, "MapCircle radius must be larger than 0"),
    (10, {"num_edges": 2}, "MapCircle should have at least 3 edges"),
    (0, {"num_edges": 2}, "MapCircle radius must be larger than 0"),
])
def test_circle_checks(radius, options, message):
    with pytest.raises(ValueError) as raised:
        MapCircle(MapPoint(1, 2), radius, **options)
    assert str(raised.value) == message


@pytest.mark.parametrize("radius, options", [("10", {}), (10, {"num_edges": "3"}), (None, {})])
def test_circle_arguments_that_cannot_be_compared(radius, options):
    with pytest.raises(TypeError, match="not supported between instances"):
        MapCircle(MapPoint(1, 2), radius, **options)


def test_circle_argument_rules():
    with pytest.raises(TypeError):
        MapCircle(MapPoint(1, 2))
    with pytest.raises(TypeError):
        MapCircle(MapPoint(1, 2), 10, 8)


def test_circle_reads_its_attributes_at_every_read():
    circle = MapCircle(MapPoint(52, 4), 100, num_edges=4)
    circle.center = MapPoint(10, 20)
    circle.radius = 2000
    assert as_hex(circle_ring(circle)[:-1]) == as_hex(reference_ring(10, 20, 2000, 4)[:-1])


class Centre:
    def __init__(self, lat, lon):
        self.lat, self.lon = lat, lon


@pytest.mark.parametrize("center, options, error", [
    (object(), {}, AttributeError),
    (Centre(None, 4), {}, TypeError),
    (Centre(52, "4"), {}, TypeError),
    (MapPoint(52, 4), {"num_edges": 10.0}, TypeError),
])
def test_circle_geometry_failures(center, options, error):
    circle = MapCircle(center, 100, **options)
    with pytest.raises(error):
        circle._geojson_geometry
    circle.center = MapPoint(52, 4)
    circle._num_edges = 4
    assert len(circle_ring(circle)) == 5


def test_circle_centre_with_other_number_types():
    from fractions import Fraction

    circle = MapCircle(Centre(Fraction(1, 3), 4), Fraction(1001, 2), num_edges=5)
    expected = reference_ring(Fraction(1, 3), 4, Fraction(1001, 2), 5)
    assert as_hex(circle_ring(circle)[:-1]) == as_hex(expected[:-1])


def test_circle_with_no_edges_divides_by_zero():
    circle = MapCircle(MapPoint(52, 4), 100)
    circle._num_edges = 0
    with pytest.raises(ZeroDivisionError):
        circle._geojson_geometry


class RecordingMath:
    """The `math` module, each call of one of its functions recorded in
    `calls` as its name and arguments."""

    def __init__(self, calls):
        self.calls = calls

    def __getattr__(self, name):
        function = getattr(math, name)
        if not callable(function):
            return function

        def recorded(*args):
            self.calls.append((name, args))
            return function(*args)
        return recorded


def test_circle_calls_math_in_the_written_order(monkeypatch):
    import ostrel.views as views

    calls = []
    reference_ring(52, 4, 100, 3, RecordingMath(calls))
    # The ring is closed with its first position, not a fourth pass.
    expected = calls[:-15]
    calls.clear()
    monkeypatch.setattr(views, "math", RecordingMath(calls))
    circle_ring(MapCircle(MapPoint(52, 4), 100, num_edges=3))
    assert calls == expected


def test_circle_uses_the_module_math_of_the_moment(monkeypatch):
    import ostrel.views as views

    calls = []
    circle = MapCircle(MapPoint(52, 4), 100, num_edges=3)
    expected = circle_ring(circle)
    monkeypatch.setattr(views, "math", RecordingMath(calls))
    assert as_hex(circle_ring(circle)) == as_hex(expected)
    names = [name for name, _ in calls]
    assert names[:2] == ["radians", "radians"] and names.count("atan2") == 3
    monkeypatch.delattr(views, "math")
    with pytest.raises(NameError):
        circle._geojson_geometry
