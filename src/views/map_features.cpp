// Map features: markers, polylines, lines, polygons and circles of a map
// view, each turned into one GeoJSON Feature, and the links from a feature
// to platform entities.

#include "support/errors.hpp"
#include "support/objects.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

py::object call_with_kwargs(py::handle callable, py::handle args, py::handle kwargs) {
    PyObject* result = PyObject_Call(callable.ptr(), args.ptr(), kwargs.ptr());
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// list(sequence): always a new list, also when given a list.
py::list new_list(py::handle sequence) {
    PyObject* made = PySequence_List(sequence.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(made);
}

// super().__init__(*args, **kwargs) of the method being run.
void init_base(Call& c, py::tuple args = py::tuple()) {
    call_with_kwargs(c.super().attr("__init__"), args, c["kwargs"]);
}

// [point.lon, point.lat]: GeoJSON puts the longitude first, and the
// altitude is never sent.
py::list position(py::handle point) {
    py::list pos(2);
    pos[0] = point.attr("lon");
    pos[1] = point.attr("lat");
    return pos;
}

py::dict geometry(const char* type, py::object coordinates) {
    py::dict d;
    d["type"] = type;
    d["coordinates"] = std::move(coordinates);
    return d;
}

// ---- MapEntityLink -------------------------------------------------------------

py::object link_init(Call& c) {
    py::handle self = c.self();
    self.attr("_label") = c["label"];
    self.attr("_entity_id") = c["entity_id"];
    return py::none();
}

py::object link_serialize(Call& c) {
    py::handle self = c.self();
    py::dict d;
    d["id"] = self.attr("_entity_id");
    d["name"] = self.attr("_label");
    return d;
}

// ---- MapFeature ----------------------------------------------------------------

py::object feature_init(Call& c) {
    py::handle self = c.self();
    py::handle links = c["entity_links"];
    self.attr("_title") = c["title"];
    self.attr("_description") = c["description"];
    self.attr("_color") = c["color"];
    // A list of our own: the caller may go on changing the one it passed.
    self.attr("_entity_links") = truthy(links) ? new_list(links) : py::list();
    self.attr("_identifier") = c["identifier"];
    return py::none();
}

// {**common, **specific}, with the interpreter's error for a non-mapping.
py::dict merged(const py::dict& common, py::handle specific) {
    py::dict result;
    if (PyDict_Update(result.ptr(), common.ptr()) < 0) throw py::error_already_set();
    if (PyDict_Update(result.ptr(), specific.ptr()) < 0) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "'%.200s' object is not a mapping", Py_TYPE(specific.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    return result;
}

py::object feature_geojson(Call& c) {
    py::handle self = c.self();
    py::dict common;
    py::object title = self.attr("_title");
    if (truthy(title)) common["title"] = title;
    py::object description = self.attr("_description");
    if (truthy(description)) common["description"] = description;
    py::object links = self.attr("_entity_links");
    if (truthy(links)) {
        py::list serialized;
        for (py::handle link : links) serialized.append(link.attr("_serialize")());
        common["entity-links"] = serialized;
    }

    py::dict feature;
    feature["type"] = "Feature";
    feature["properties"] = merged(common, self.attr("_geojson_properties"));
    feature["geometry"] = self.attr("_geojson_geometry");
    py::object identifier = self.attr("_identifier");
    if (truthy(identifier)) feature["id"] = identifier;
    return feature;
}

// ---- MapPoint ------------------------------------------------------------------

constexpr const char* kIcons[] = {
    "arrow-down", "arrow-left", "arrow-right", "arrow-up", "chevron-down", "chevron-left", "chevron-right",
    "chevron-up", "circle", "circle-filled", "cross", "diamond", "diamond-horizontal", "drop",
    "exclamation-circle", "exclamation-circle-filled", "message", "minus", "minus-circle", "minus-circle-filled",
    "pin", "pin-add", "pin-edit", "plus", "plus-circle", "plus-circle-filled", "plus-thick", "question-circle",
    "question-circle-filled", "square", "square-filled", "star", "triangle", "triangle-down",
    "triangle-down-filled", "triangle-filled", "triangle-left", "triangle-left-filled", "triangle-right",
    "triangle-right-filled", "ostrel", "warning", "warning-filled", "wye",
};

constexpr const char* kMarkerSizes[] = {"small", "medium", "large"};

// A tuple of texts made once; `in` on it compares as Python does.
template <std::size_t N>
PyObject* text_tuple(const char* const (&texts)[N]) {
    PyObject* tuple = PyTuple_New(N);
    if (!tuple) throw py::error_already_set();
    for (std::size_t i = 0; i < N; ++i) {
        PyObject* text = PyUnicode_InternFromString(texts[i]);
        if (!text) throw py::error_already_set();
        PyTuple_SET_ITEM(tuple, i, text);
    }
    return tuple;
}

py::object point_init(Call& c) {
    static PyObject* const icons = text_tuple(kIcons);
    static PyObject* const sizes = text_tuple(kMarkerSizes);
    py::handle self = c.self();
    init_base(c);
    py::handle icon = c["icon"];
    py::handle size = c["size"];
    // An unknown name is still sent: the map shows its default icon for it.
    if (truthy(icon) && !contains(icons, icon)) {
        warn(c.globals(), "'" + utf8(formatted(icon)) +
                              "' is not a valid icon (see docstring for all available icons). Icon is set to "
                              "default ('pin').");
    }
    if (!contains(sizes, size)) raise(PyExc_ValueError, "Marker size should be one of 'small', 'medium', 'large'");
    self.attr("_lat") = c["lat"];
    self.attr("_lon") = c["lon"];
    self.attr("_alt") = c["alt"];
    self.attr("_icon") = icon;
    self.attr("_size") = size;
    return py::none();
}

// How the interpreter names a callable in its argument errors.
std::string callable_name(py::handle callable) {
    py::object module = py::getattr(callable, "__module__", py::none());
    std::string qualname = str_utf8(callable.attr("__qualname__"));
    if (PyUnicode_Check(module.ptr()) && !module.equal(py::str("builtins")))
        return utf8(module) + "." + qualname + "()";
    return qualname + "()";
}

py::object point_from_geo_point(Call& c) {
    py::handle cls = c.self();
    py::handle point = c["point"];
    py::dict kwargs;
    kwargs["lat"] = point.attr("lat");
    kwargs["lon"] = point.attr("lon");
    kwargs["icon"] = c["icon"];
    kwargs["size"] = c["size"];
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(c["kwargs"])) {
        if (kwargs.contains(key)) {
            PyErr_Format(PyExc_TypeError, "%s got multiple values for keyword argument '%S'",
                         callable_name(cls).c_str(), key.ptr());
            throw py::error_already_set();
        }
        kwargs[key] = value;
    }
    return call_with_kwargs(cls, py::tuple(), kwargs);
}

py::object point_lat(Call& c) { return c.self().attr("_lat"); }
py::object point_lon(Call& c) { return c.self().attr("_lon"); }
py::object point_alt(Call& c) { return c.self().attr("_alt"); }

py::object point_properties(Call& c) {
    py::handle self = c.self();
    py::dict d;
    d["marker-color"] = self.attr("_color").attr("hex");
    d["marker-size"] = self.attr("_size");
    d["icon"] = self.attr("_icon");
    return d;
}

py::object point_geometry(Call& c) { return geometry("Point", position(c.self())); }

// ---- MapPolyline and MapLine ---------------------------------------------------

py::object polyline_init(Call& c) {
    init_base(c);
    py::handle points = c["points"];
    if (PyTuple_GET_SIZE(points.ptr()) < 2) raise(PyExc_ValueError, "MapPolyline should have at least two points.");
    c.self().attr("_points") = points;
    return py::none();
}

// Each vertex becomes a default marker; the options style the feature.
py::list map_points(Call& c, py::handle geo_points) {
    py::object from_geo_point = c.global("MapPoint").attr("from_geo_point");
    py::list points;
    for (py::handle geo_point : geo_points) points.append(from_geo_point(geo_point));
    return points;
}

py::object polyline_from_geo_polyline(Call& c) {
    py::list points = map_points(c, c["polyline"].attr("points"));
    return call_with_kwargs(c.self(), py::tuple(points), c["kwargs"]);
}

py::object list_of(Call& c, const char* attribute) { return new_list(c.self().attr(attribute)); }

// The vertices of a polyline or of a polygon's outer boundary.
py::object vertices(Call& c) { return list_of(c, "_points"); }

py::object polyline_properties(Call& c) {
    py::dict d;
    d["stroke"] = c.self().attr("_color").attr("hex");
    return d;
}

py::object polyline_geometry(Call& c) {
    py::list coordinates;
    for (py::handle point : c.self().attr("_points")) coordinates.append(position(point));
    return geometry("LineString", coordinates);
}

py::object line_init(Call& c) {
    init_base(c, py::make_tuple(c["start_point"], c["end_point"]));
    return py::none();
}

py::object line_start_point(Call& c) { return c.self().attr("_points")[py::int_(0)]; }
py::object line_end_point(Call& c) { return c.self().attr("_points")[py::int_(-1)]; }

// ---- MapPolygon ----------------------------------------------------------------

py::object polygon_init(Call& c) {
    py::handle self = c.self();
    init_base(c);
    py::handle points = c["points"];
    py::handle holes = c["holes"];
    if (py::len(points) < 3) raise(PyExc_ValueError, "MapPolygon should have at least three points");
    // Holes are drawn by their boundary alone.
    if (truthy(holes)) {
        for (py::handle hole : holes) {
            if (truthy(hole.attr("_holes"))) {
                warn(c.globals(),
                     "The keyword argument 'holes' should not be used on a MapPolygon which is already a hole itself.");
                break;
            }
        }
    }
    self.attr("_points") = points;
    self.attr("_holes") = truthy(holes) ? py::reinterpret_borrow<py::object>(holes) : py::object(py::list());
    return py::none();
}

py::object polygon_from_geo_polygon(Call& c) {
    py::list points = map_points(c, c["polygon"].attr("points"));
    return call_with_kwargs(c.self(), py::make_tuple(points), c["kwargs"]);
}

py::object polygon_holes(Call& c) { return list_of(c, "_holes"); }

// Outline and area share the feature's one colour.
py::object stroke_and_fill(Call& c) {
    py::handle self = c.self();
    py::dict d;
    d["stroke"] = self.attr("_color").attr("hex");
    d["fill"] = self.attr("_color").attr("hex");
    return d;
}

// The vertices, closed by the first one again, whether or not the app
// closed the boundary itself.
py::list ring(py::handle points) {
    py::object first = points[py::int_(0)];
    py::list positions;
    for (py::handle point : points) positions.append(position(point));
    positions.append(position(first));
    return positions;
}

py::object polygon_geometry(Call& c) {
    py::handle self = c.self();
    py::list rings;
    rings.append(ring(self.attr("_points")));
    for (py::handle hole : self.attr("_holes")) rings.append(ring(hole.attr("_points")));
    return geometry("Polygon", rings);
}

// ---- MapCircle -----------------------------------------------------------------

constexpr long kEarthRadius = 6378137;

py::object circle_init(Call& c) {
    py::handle self = c.self();
    init_base(c);
    py::handle radius = c["radius"];
    py::handle num_edges = c["num_edges"];
    if (py::reinterpret_borrow<py::object>(radius) <= py::int_(0))
        raise(PyExc_ValueError, "MapCircle radius must be larger than 0");
    if (py::reinterpret_borrow<py::object>(num_edges) < py::int_(3))
        raise(PyExc_ValueError, "MapCircle should have at least 3 edges");
    self.attr("center") = c["center"];
    self.attr("radius") = radius;
    self.attr("_num_edges") = num_edges;
    return py::none();
}

// Destination points on a sphere at the radius from the centre, the
// bearing running clockwise from north, with the module's `math` as it is at
// the call. The ring is closed with the first position itself: computed at
// a full turn, the last would differ from it in the last bits.
py::object circle_geometry(Call& c) {
    py::handle self = c.self();
    py::object math = c.global("math");
    py::object sin = math.attr("sin"), cos = math.attr("cos"), asin = math.attr("asin"), atan2 = math.attr("atan2");
    py::object radians = math.attr("radians"), degrees = math.attr("degrees");

    py::object radius = self.attr("radius");
    py::object angular_distance = radius / py::int_(kEarthRadius);
    py::object center = self.attr("center");
    py::object center_lat_rad = radians(center.attr("lat"));
    py::object center_lon_rad = radians(center.attr("lon"));

    py::list coordinates;
    py::object num_edges = self.attr("_num_edges");
    py::object full_turn = py::int_(2) * py::object(math.attr("pi"));
    py::object indices = py::module_::import("builtins").attr("range")(num_edges + py::int_(1));
    for (py::handle i : indices) {
        if (py::len(coordinates) > 0 && py::reinterpret_borrow<py::object>(i).equal(num_edges)) {
            coordinates.append(new_list(coordinates[0]));
            break;
        }
        py::object angle = (full_turn * py::reinterpret_borrow<py::object>(i)) / num_edges;
        py::object lat_rad = asin(sin(center_lat_rad) * cos(angular_distance) +
                                  (cos(center_lat_rad) * sin(angular_distance)) * cos(angle));
        py::object lon_rad =
            center_lon_rad + atan2((sin(angle) * sin(angular_distance)) * cos(center_lat_rad),
                                   cos(angular_distance) - sin(center_lat_rad) * sin(lat_rad));
        py::object lat = degrees(lat_rad);
        py::object lon = degrees(lon_rad);
        py::list position(2);
        position[0] = lon;
        position[1] = lat;
        coordinates.append(position);
    }
    py::list rings;
    rings.append(coordinates);
    return geometry("Polygon", rings);
}

}  // namespace

// The options every map feature passes on to MapFeature.
#define FEATURE_OPTIONS_DOC \
    ":param kwargs: The options of MapFeature: title, description, color, entity_links, identifier."

ClassDecl map_entity_link_class() {
    return ClassDecl{"MapEntityLink", {},
        "Represents a link between a feature in a MapView and a specific entity.\n\n"
        "Example::\n\n"
        "    gef_link = MapEntityLink('GEF x', gef_entity_id)\n"
        "    gef_marker = MapPoint(51.99311570849245, 4.385752379894256, entity_links=[gef_link])",
        {
            method("__init__", "(self, label: 'str', entity_id: 'int')", link_init,
                   ":param label: text which is shown to the user.\n"
                   ":param entity_id: id of the linked entity."),
            method("_serialize", "(self)", link_serialize),
        }};
}

ClassDecl map_feature_class() {
    return ClassDecl{"MapFeature", {"ABC"},
        "Base class for features that can be shown in a MapView. See the subclasses MapPoint,\n"
        "MapPolyline, MapLine, MapPolygon and MapCircle for examples.",
        {
            method("__init__",
                   "(self, *, title: 'str' = None, description: 'str' = None, color: 'Color' = {color}, "
                   "entity_links: 'List[MapEntityLink]' = None, identifier: 'Union[int, str]' = None)",
                   feature_init,
                   ":param title: Title of a clickable map feature.\n"
                   ":param description: Description of a clickable map feature, shown when it is clicked.\n"
                   ":param color: Specifies the color of the map feature.\n"
                   ":param entity_links: When clicking on the map feature, links towards multiple entities "
                   "can be shown.\n"
                   ":param identifier: Feature identifier, used for interaction.",
                   {{"color", [](ModuleBuilder& m) { return m.global("Color").attr("ostrel_black")(); }}}),
            property("_geojson", "(self) -> 'dict'", feature_geojson, "Returns geojson serialization of geometry."),
            abstract_property("_geojson_properties", "(self) -> 'dict'", not_implemented),
            abstract_property("_geojson_geometry", "(self) -> 'dict'", not_implemented),
        }};
}

ClassDecl map_point_class() {
    return ClassDecl{"MapPoint", {"MapFeature"},
        "Represents a point on the Earth's surface described by a latitude/longitude coordinate pair.\n\n"
        "Example::\n\n"
        "    marker = MapPoint(51.99311570849245, 4.385752379894256)",
        {
            method("__init__",
                   "(self, lat: 'float', lon: 'float', alt: 'float' = 0, *, icon: 'str' = None, "
                   "size: \"Literal['small', 'medium', 'large']\" = 'medium', **kwargs: 'Any')",
                   point_init,
                   ":param lat: Latitude in degrees.\n"
                   ":param lon: Longitude in degrees.\n"
                   ":param alt: Altitude; kept on the point, not shown on the map.\n"
                   ":param icon: Name of the icon to be shown (default: 'pin'). Available icons:\n\n"
                   "    arrow-down\n    arrow-left\n    arrow-right\n    arrow-up\n    chevron-down\n"
                   "    chevron-left\n    chevron-right\n    chevron-up\n    circle\n    circle-filled\n"
                   "    cross\n    diamond\n    diamond-horizontal\n    drop\n    exclamation-circle\n"
                   "    exclamation-circle-filled\n    message\n    minus\n    minus-circle\n"
                   "    minus-circle-filled\n    pin\n    pin-add\n    pin-edit\n    plus\n    plus-circle\n"
                   "    plus-circle-filled\n    plus-thick\n    question-circle\n    question-circle-filled\n"
                   "    square\n    square-filled\n    star\n    triangle\n    triangle-down\n"
                   "    triangle-down-filled\n    triangle-filled\n    triangle-left\n    triangle-left-filled\n"
                   "    triangle-right\n    triangle-right-filled\n    ostrel\n    warning\n    warning-filled\n"
                   "    wye\n\n"
                   ":param size: Size of the marker: 'small', 'medium' or 'large'.\n"
                   FEATURE_OPTIONS_DOC),
            classmethod("from_geo_point",
                        "(cls, point: 'GeoPoint', *, icon: 'str' = None, "
                        "size: \"Literal['small', 'medium', 'large']\" = 'medium', **kwargs: 'Any') -> 'MapPoint'",
                        point_from_geo_point, "Instantiates a MapPoint from the provided GeoPoint."),
            property("lat", "(self) -> 'float'", point_lat),
            property("lon", "(self) -> 'float'", point_lon),
            property("alt", "(self) -> 'float'", point_alt),
            property("_geojson_properties", "(self) -> 'dict'", point_properties),
            property("_geojson_geometry", "(self) -> 'dict'", point_geometry),
        }};
}

ClassDecl map_polyline_class() {
    return ClassDecl{"MapPolyline", {"MapFeature"},
        "Represents a polyline on the earth's surface between several geographical points.\n\n"
        "Example::\n\n"
        "    polyline = MapPolyline(MapPoint(52.0, 4.0), MapPoint(52.1, 4.1), MapPoint(52.1, 4.3))",
        {
            method("__init__", "(self, *points: 'MapPoint', **kwargs)", polyline_init,
                   ":param points: The vertices, at least two, in order.\n"
                   FEATURE_OPTIONS_DOC),
            classmethod("from_geo_polyline", "(cls, polyline: 'GeoPolyline', **kwargs)", polyline_from_geo_polyline,
                        "Instantiates a MapPolyline from the provided GeoPolyline."),
            property("points", "(self)", vertices),
            property("_geojson_properties", "(self) -> 'dict'", polyline_properties),
            property("_geojson_geometry", "(self) -> 'dict'", polyline_geometry),
        }};
}

ClassDecl map_line_class() {
    return ClassDecl{"MapLine", {"MapPolyline"},
        "Represents a straight line on the earth's surface between two geographical points.\n\n"
        "Example::\n\n"
        "    line = MapLine(MapPoint(52.0, 4.0), MapPoint(52.1, 4.1))",
        {
            method("__init__", "(self, start_point: 'MapPoint', end_point: 'MapPoint', **kwargs)", line_init,
                   ":param start_point: The first point of the line.\n"
                   ":param end_point: The last point of the line.\n"
                   FEATURE_OPTIONS_DOC),
            property("start_point", "(self)", line_start_point),
            property("end_point", "(self)", line_end_point),
        }};
}

ClassDecl map_polygon_class() {
    return ClassDecl{"MapPolygon", {"MapFeature"},
        "Represents a polygon on the earth's surface formed by a set of geographical points, with\n"
        "optional holes. Give the boundary open: its first point is not repeated at the end.\n\n"
        "Example::\n\n"
        "    polygon = MapPolygon([MapPoint(52.0, 4.0), MapPoint(52.1, 4.1), MapPoint(52.1, 4.3)])",
        {
            method("__init__", "(self, points: 'List[MapPoint]', *, holes: \"List['MapPolygon']\" = None, **kwargs)",
                   polygon_init,
                   ":param points: The vertices of the outer boundary, at least three, in order.\n"
                   ":param holes: Polygons, each forming a hole in this one.\n"
                   FEATURE_OPTIONS_DOC),
            classmethod("from_geo_polygon", "(cls, polygon: 'GeoPolygon', **kwargs)", polygon_from_geo_polygon,
                        "Instantiates a MapPolygon from the provided GeoPolygon. Its holes are not taken over."),
            property("points", "(self)", vertices),
            property("holes", "(self)", polygon_holes),
            property("_geojson_properties", "(self) -> 'dict'", stroke_and_fill),
            property("_geojson_geometry", "(self) -> 'dict'", polygon_geometry),
        }};
}

ClassDecl map_circle_class() {
    return ClassDecl{"MapCircle", {"MapFeature"},
        "Represents a circle of a given radius in metres around a point on the earth's surface, drawn\n"
        "as a polygon of num_edges edges.\n\n"
        "Example::\n\n"
        "    circle = MapCircle(MapPoint(52.0, 4.0), 100)",
        {
            method("__init__",
                   "(self, center: 'MapPoint', radius: 'float', *, num_edges: 'int' = 64, **kwargs: 'Any')",
                   circle_init,
                   ":param center: The centre of the circle.\n"
                   ":param radius: The radius in metres, larger than 0.\n"
                   ":param num_edges: The number of edges of the drawn polygon, at least 3.\n"
                   FEATURE_OPTIONS_DOC),
            property("_geojson_properties", "(self) -> 'dict'", stroke_and_fill),
            property("_geojson_geometry", "(self) -> 'dict'", circle_geometry),
        }};
}

}  // namespace ostrel::views
