// Map features: markers, polylines, lines, polygons and circles of a map
// view, each turned into one GeoJSON Feature, and the links from a feature
// to platform entities.

#include <array>
#include <vector>

#include "support/class_facts.hpp"
#include "support/errors.hpp"
#include "support/iteration.hpp"
#include "support/objects.hpp"
#include "support/quiet.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// list(sequence): always a new list, also when given a list.
py::list new_list(py::handle sequence) {
    // Accepts any iterable, a tuple for example. For anything else it returns null with Python's
    // TypeError set, which is thrown on.
    PyObject* made = PySequence_List(sequence.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(made);
}

// [lon, lat]: GeoJSON puts the longitude first.
py::list pair(const py::object& lon, const py::object& lat) { return list_of({lon, lat}); }

// [point.lon, point.lat], both read before the list is made; the altitude
// is never sent.
py::list position(py::handle point) {
    py::object lon = get_property(point, "lon"_n);
    py::object lat = get_property(point, "lat"_n);
    return pair(lon, lat);
}

// How deeply the coordinates are nested depends on the type, and the callers see to it: one
// position for "Point", a list of positions for "LineString", a list of rings for "Polygon".
py::object geometry(Name type, py::object coordinates) {
    OwnDict d(2);
    d.fill("type"_n, type);
    d.fill("coordinates"_n, coordinates);
    return d.take();
}

// ---- MapEntityLink -------------------------------------------------------------

constexpr Params kLinkInit{"(self, label: 'str', entity_id: 'int')"};

py::object link_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "_label"_n, c[kLinkInit["label"]]);
    set_attr(self, "_entity_id"_n, c[kLinkInit["entity_id"]]);
    return py::none();
}

// The payload's keys differ from the constructor's names: entity_id is sent as "id" and label as
// "name".
py::object link_serialize(Call& c) {
    py::handle self = c.self();
    py::dict d = new_dict(2);
    set_item(d, "id"_n, get_attr(self, "_entity_id"_n));
    set_item(d, "name"_n, get_attr(self, "_label"_n));
    return d;
}

// ---- MapFeature ----------------------------------------------------------------

constexpr Params kFeatureInit{
    "(self, *, title: 'str' = None, description: 'str' = None, color: 'Color' = {color}, "
    "entity_links: 'List[MapEntityLink]' = None, identifier: 'Union[int, str]' = None)"};

// The fields are set in the order in which FeatureField lists them, from _title to _identifier.
// That enum relies on this order for its pass over the instance dict, so a change here has to be
// made there too.
py::object feature_init(Call& c) {
    py::handle self = c.self();
    py::handle links = c[kFeatureInit["entity_links"]];
    set_attr(self, "_title"_n, c[kFeatureInit["title"]]);
    set_attr(self, "_description"_n, c[kFeatureInit["description"]]);
    set_attr(self, "_color"_n, c[kFeatureInit["color"]]);
    // A list of our own: the caller may go on changing the one it passed.
    set_attr(self, "_entity_links"_n, truthy(links) ? new_list(links) : py::list());
    set_attr(self, "_identifier"_n, c[kFeatureInit["identifier"]]);
    return py::none();
}

// {**common, **specific}, with the interpreter's error for a non-mapping.
py::dict merged(py::handle common, py::handle specific) {
    // Starts from an empty dict, so neither argument is changed. On a shared key the second one
    // wins: a title in both ends up with the value from specific.
    py::dict result;
    if (PyDict_Update(result.ptr(), common.ptr()) < 0) throw py::error_already_set();
    if (PyDict_Update(result.ptr(), specific.ptr()) < 0) {
        // PyDict_Update reports an object without keys() as an AttributeError, whereas a **
        // display in Python reports a TypeError. For a list the message becomes "'list' object is
        // not a mapping". Other errors, such as one raised while the items are read, pass through
        // unchanged.
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "'%.200s' object is not a mapping", Py_TYPE(specific.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    return result;
}

// Declared ahead because FeatureFacts compares the getters found on a class with these functions,
// which are defined further down.
py::object point_lat(Call& c);
py::object point_lon(Call& c);
py::object point_properties(Call& c);
py::object point_geometry(Call& c);
py::object feature_geojson(Call& c);

// The fields a feature's GeoJSON is made of: every feature's, then a
// MapPoint's own, in the order the constructors set them (the order of the
// instance dict, which the pass over it follows); the altitude is not used.
enum FeatureField : std::size_t { kTitle, kDescription, kColor, kLinks, kIdentifier, kLat, kLon, kAlt, kIcon, kSize,
                                  // Last in the enum, so its value is the number of fields before
                                  // it, 10, and serves as the size of the arrays indexed by the
                                  // others.
                                  kFeatureFields };

// The names stand at the index of their enumerator: kTitle is 0 and "_title" comes first, kSize is
// 9 and "_size" comes last. The compiler checks no more than that there aren't too many, so the
// two lists have to be changed together.
const std::array<PyObject*, kFeatureFields>& feature_fields() {
    static const std::array<PyObject*, kFeatureFields> names = {
        "_title"_n.ptr, "_description"_n.ptr, "_color"_n.ptr, "_entity_links"_n.ptr, "_identifier"_n.ptr,
        "_lat"_n.ptr,   "_lon"_n.ptr,         "_alt"_n.ptr,   "_icon"_n.ptr,         "_size"_n.ptr};
    return names;
}

// What a feature's class is, with the properties found on it (borrowed from
// the class), whose getters are looked at on each use.
struct FeatureFacts {
    // Stays false unless the class has been shown to qualify.
    bool fields_in_dict = false;  // its fields can be read from the instance dict
    ClassProperty geojson, properties, geometry, lat, lon;

    // Lets go of all five properties. A property added to the struct has to be added to this list
    // as well.
    void release(PythonRuns& python) {
        for (ClassProperty* held : {&geojson, &properties, &geometry, &lat, &lon}) held->release(python);
    }

    // True while the class's _geojson still runs the function in this file; a subclass that
    // defines its own _geojson makes it false.
    bool own_geojson() const { return geojson.runs(feature_geojson); }
    // Its _geojson_properties is MapPoint's.
    bool own_point_properties() const { return properties.runs(point_properties); }
    // Its _geojson_geometry, lat and lon are MapPoint's.
    bool own_point_geometry() const {
        // lat and lon are part of the test because geojson builds a point's geometry straight from
        // _lat and _lon. With just one of them overridden in a subclass, that short way would send
        // the stored number instead of the one the override returns.
        return geometry.runs(point_geometry) && lon.runs(point_lon) && lat.runs(point_lat);
    }
};

FeatureFacts feature_facts(py::handle feature, PythonRuns& python) {
    // Never destroyed: it holds descriptors, which must not be let go after
    // the interpreter has ended.
    static ClassFacts<FeatureFacts>& features = *new ClassFacts<FeatureFacts>();
    // The facts are worked out from the type alone, so they hold for all features of that class
    // and must not include anything read from the single feature.
    return features.of(Py_TYPE(feature.ptr()), [](PyTypeObject* type) {
        return FeatureFacts{.fields_in_dict = fields_in_dict(type, feature_fields()),
                            .geojson = ClassProperty::of(type, "_geojson"_n),
                            .properties = ClassProperty::of(type, "_geojson_properties"_n),
                            .geometry = ClassProperty::of(type, "_geojson_geometry"_n),
                            .lat = ClassProperty::of(type, "lat"_n),
                            .lon = ClassProperty::of(type, "lon"_n)};
    }, python);
}

// Whether the feature's class has MapFeature's own _geojson, MapPoint's own
// _geojson_properties, and MapPoint's own _geojson_geometry, lat and lon. A
// property's getter can be given another in place (property.__init__
// again), which no version tag shows, so the getters are looked at anew,
// but once for each class met while no Python code runs: a list of plain
// points pays it once a call.
struct FeatureRoutes {
    // All false by default, which stands for the long way through the properties.
    bool geojson = false;
    bool point_properties = false;
    bool point_geometry = false;
};

// Remembers a single answer, for the last class and moment asked about. For 1000 plain points in a
// row, with no Python code run in between, the first one has its getters compared and the other
// 999 reuse the result. A list that alternates between two classes compares them each time.
FeatureRoutes feature_routes(py::handle feature, const FeatureFacts& facts, PythonRuns& python) {
    struct Last {
        PyTypeObject* type = nullptr;
        PythonRuns::Moment at;
        FeatureRoutes routes;
    };
    static Last last;
    PyTypeObject* type = Py_TYPE(feature.ptr());
    // Both parts are needed: another class may have other getters, and after Python code has run
    // even the same class may have been given new ones.
    if (last.type != type || last.at != python.now())
        last = Last{type, python.now(),
                    FeatureRoutes{facts.own_geojson(), facts.own_point_properties(), facts.own_point_geometry()}};
    return last.routes;
}

// MapFeature._geojson. The fields come from the feature's __dict__ in one
// pass where its class lets getattr find them nowhere else, and a MapPoint's
// own properties and geometry are made here from its fields; Python code
// run on the way (an entity link's _serialize, a colour's own hex, truth of
// an app's object) has the fields read again and the class looked at again.
py::object geojson(py::handle self, ColorHex& hex, PythonRuns& python) {
    FeatureFacts facts = feature_facts(self, python);
    // Declared straight after the facts so that they are released on every way out, also when a
    // Python error is thrown from one of the steps below. It covers the facts that current_routes
    // may have put in place of the first ones.
    ReleasedAtEnd facts_held(facts, python);
    FieldSnapshot<kFeatureFields> fields(self, feature_fields(), facts.fields_in_dict, python);
    // Called right before each of the two choices below instead of once at the start, because the
    // steps in between can run Python code that changes the class.
    auto current_routes = [&] {
        if (!fields.fresh()) {
            // The old properties have to be let go before the assignment overwrites them, since
            // nothing would be left to release them through afterwards.
            facts.release(python);
            facts = feature_facts(self, python);
        }
        return feature_routes(self, facts, python);
    };
    // Room for the most it can hold: title, description and entity-links, then marker-color,
    // marker-size and icon.
    OwnDict properties(6);
    py::object title, description, links, identifier;
    // Optional entries are tested by truth, so a title of None or '' leaves the key out instead of
    // sending an empty value. Description and links work the same way.
    if (fields.truth(kTitle, title)) properties.fill("title"_n, title);
    if (fields.truth(kDescription, description)) properties.fill("description"_n, description);
    if (fields.truth(kLinks, links)) {
        // The links' _serialize methods are Python code, so the loop runs inside python(...),
        // which lets the later steps notice that the fields and the class may have changed.
        py::list serialized = python([&] {
            py::list made;
            for (py::handle link : links) made.append(call_method(link, "_serialize"_n));
            return made;
        });
        properties.fill("entity-links"_n, serialized);
    }

    // Room for type, properties, geometry and the optional id.
    OwnDict feature(4);
    feature.fill("type"_n, "Feature"_n);
    if (current_routes().point_properties) {
        // {**common, **specific}: the point's keys are none of the common ones.
        py::object color = fields(kColor);
        // This and the next two lines fill the same keys in the same order as point_properties.
        // What a point sends has to be changed in both places, or a plain MapPoint and one that
        // takes the long way would differ.
        properties.fill("marker-color"_n, hex(color));
        properties.fill("marker-size"_n, fields(kSize));
        properties.fill("icon"_n, fields(kIcon));
        feature.fill("properties"_n, properties.take());
    } else {
        // The long way, for the other kinds of feature and for points with a getter of their own:
        // the property is read as Python would read it, and its result is laid over the common
        // entries.
        py::object specific = python([&] { return get_property(self, "_geojson_properties"_n); });
        feature.fill("properties"_n, python([&] { return merged(properties.get(), specific); }));
    }
    // Asked again and not reused from above: the colour's hex or the properties getter may have
    // run Python code since.
    if (current_routes().point_geometry) {
        // Longitude before latitude, the order in which position reads them on the long way.
        py::object lon = fields(kLon);
        py::object lat = fields(kLat);
        feature.fill("geometry"_n, geometry("Point"_n, pair(lon, lat)));
    } else {
        feature.fill("geometry"_n, python([&] { return get_property(self, "_geojson_geometry"_n); }));
    }
    // Also tested by truth, so None, 0 and '' all leave the feature without an id.
    if (fields.truth(kIdentifier, identifier)) feature.fill("id"_n, identifier);
    return feature.take();
}

// The property as Python code reads it, with a PythonRuns and a ColorHex for this one call. A
// caller with many features goes through map_feature_geojson instead and hands the same two to
// each.
py::object feature_geojson(Call& c) {
    PythonRuns python;
    ColorHex hex(python);
    return geojson(c.self(), hex, python);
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

// Compared by exact text in point_init, so 'Large' is not among them.
constexpr const char* kMarkerSizes[] = {"small", "medium", "large"};

// A tuple of texts made once; `in` on it compares as Python does. The texts
// are made before the tuple (see list_of).
template <std::size_t N>
PyObject* text_tuple(const char* const (&texts)[N]) {
    // N is deduced from the array, so an entry added to one of the tables needs no count changed.
    std::vector<py::object> made;
    for (const char* text : texts) made.push_back(owned(PyUnicode_InternFromString(text)));
    // Gives up ownership and returns the bare pointer. point_init keeps it in a static, so the
    // tuple stays alive until the process ends.
    return tuple_of(made).release().ptr();
}

constexpr Params kPointInit{
    "(self, lat: 'float', lon: 'float', alt: 'float' = 0, *, icon: 'str' = None, "
    "size: \"Literal['small', 'medium', 'large']\" = 'medium', **kwargs: 'Any')"};

// MapFeature's constructor runs first and the point's own fields follow, which gives the instance
// dict the order that FeatureField assumes. It also means that an option MapFeature does not know
// is reported before the icon and the size are looked at.
py::object point_init(Call& c) {
    static PyObject* const icons = text_tuple(kIcons);
    static PyObject* const sizes = text_tuple(kMarkerSizes);
    py::handle self = c.self();
    c.call_super_with("__init__"_n, {}, c[kPointInit["kwargs"]]);
    py::handle icon = c[kPointInit["icon"]];
    py::handle size = c[kPointInit["size"]];
    // An unknown name is still sent: the map shows its default icon for it.
    if (truthy(icon) && !contains(icons, icon)) {
        warn(c.globals(), "'" + utf8(formatted(icon)) +
                              "' is not a valid icon (see docstring for all available icons). Icon is set to "
                              "default ('pin').");
    }
    // Unlike the icon, an unknown size is an error. By now the common fields are set, but none of
    // the point's own.
    if (!contains(sizes, size)) raise(PyExc_ValueError, "Marker size should be one of 'small', 'medium', 'large'");
    // Set in the order of kLat to kSize; keep the two in step.
    set_attr(self, "_lat"_n, c[kPointInit["lat"]]);
    set_attr(self, "_lon"_n, c[kPointInit["lon"]]);
    set_attr(self, "_alt"_n, c[kPointInit["alt"]]);
    set_attr(self, "_icon"_n, icon);
    set_attr(self, "_size"_n, size);
    return py::none();
}

// How the interpreter names a callable in its argument errors.
std::string callable_name(py::handle callable) {
    // A callable without a __module__ counts as having None, which the str test below turns into
    // the name without a prefix.
    py::object module = py::getattr(callable, "__module__"_n, py::none());
    std::string qualname = str_utf8(get_attr(callable, "__qualname__"_n));
    // A class MapPoint from a module named app gives "app.MapPoint()", while the builtin dict
    // gives just "dict()".
    if (PyUnicode_Check(module.ptr()) && !module.equal("builtins"_n))
        return utf8(module) + "." + qualname + "()";
    return qualname + "()";
}

constexpr Params kFromGeoPoint{
    "(cls, point: 'GeoPoint', *, icon: 'str' = None, "
    "size: \"Literal['small', 'medium', 'large']\" = 'medium', **kwargs: 'Any') -> \"'MapPoint'\""};

// Builds the keyword arguments and calls the class it was reached through, so a subclass gets its
// own instance. Only lat and lon are taken from the GeoPoint; an altitude can come in through the
// extra keywords.
py::object point_from_geo_point(Call& c) {
    py::handle cls = c.self();
    py::handle point = c[kFromGeoPoint["point"]];
    py::dict kwargs = new_dict(4);
    set_item(kwargs, "lat"_n, get_attr(point, "lat"_n));
    set_item(kwargs, "lon"_n, get_attr(point, "lon"_n));
    set_item(kwargs, "icon"_n, c[kFromGeoPoint["icon"]]);
    set_item(kwargs, "size"_n, c[kFromGeoPoint["size"]]);
    for (auto& [key, value] : dict_items(c[kFromGeoPoint["kwargs"]])) {
        // icon and size are parameters of their own and can't turn up among the extra keywords,
        // but lat and lon can. from_geo_point(p, lat=1) raises here, where a plain assignment
        // would silently replace the GeoPoint's latitude.
        if (kwargs.contains(key)) {
            // %S inserts the key's str(). The text follows Python's own error for a doubled
            // keyword argument.
            PyErr_Format(PyExc_TypeError, "%s got multiple values for keyword argument '%S'",
                         callable_name(cls).c_str(), key.ptr());
            throw py::error_already_set();
        }
        kwargs[key] = value;
    }
    return call_with(cls, py::tuple(), kwargs);
}

// geojson skips this getter and point_lon for plain points and reads _lat and _lon itself. If
// either comes to return anything but the stored value, that short way has to follow.
py::object point_lat(Call& c) { return get_attr(c.self(), "_lat"_n); }
py::object point_lon(Call& c) { return get_attr(c.self(), "_lon"_n); }
py::object point_alt(Call& c) { return get_attr(c.self(), "_alt"_n); }

// Gives just the point's own three entries; geojson merges the title, description and links with
// them. It runs when Python code reads the property or when geojson takes the long way.
py::object point_properties(Call& c) {
    py::handle self = c.self();
    OwnDict d(3);
    PythonRuns python;
    ColorHex hex(python);
    d.fill("marker-color"_n, hex(python.attr(self, "_color"_n.ptr)));
    d.fill("marker-size"_n, python.attr(self, "_size"_n.ptr));
    d.fill("icon"_n, python.attr(self, "_icon"_n.ptr));
    return d.take();
}

// Goes through position and so through the lat and lon properties, which makes an override of
// either in a subclass count.
py::object point_geometry(Call& c) { return geometry("Point"_n, position(c.self())); }

// ---- MapPolyline and MapLine ---------------------------------------------------

constexpr Params kPolylineInit{"(self, *points: 'MapPoint', **kwargs)"};

py::object polyline_init(Call& c) {
    // The common options are handled first, so an unknown keyword is reported even when there are
    // too few points.
    c.call_super_with("__init__"_n, {}, c[kPolylineInit["kwargs"]]);
    py::handle points = c[kPolylineInit["points"]];
    // PyTuple_GET_SIZE does no type check. It can be used here because the values collected by
    // *points come as a tuple.
    if (PyTuple_GET_SIZE(points.ptr()) < 2) raise(PyExc_ValueError, "MapPolyline should have at least two points.");
    set_attr(c.self(), "_points"_n, points);
    return py::none();
}

// Each vertex becomes a default marker; the options style the feature.
py::list map_points(Call& c, py::handle geo_points) {
    // Taken from the module's MapPoint, whichever class the polyline or polygon is made for, and
    // looked up once for all the points.
    py::object from_geo_point = get_attr(c.global("MapPoint"_n), "from_geo_point"_n);
    py::list points;
    for (py::handle geo_point : geo_points) points.append(call(from_geo_point, geo_point));
    return points;
}

constexpr Params kFromGeoPolyline{"(cls, polyline: 'GeoPolyline', **kwargs)"};

py::object polyline_from_geo_polyline(Call& c) {
    py::list points = map_points(c, get_attr(c[kFromGeoPolyline["polyline"]], "points"_n));
    // The points are spread out as positional arguments, since the constructor takes *points. The
    // polygon version below passes its list as one argument instead.
    return call_with(c.self(), points, c[kFromGeoPolyline["kwargs"]]);
}

// The vertices of a polyline or of a polygon's outer boundary.
py::object vertices(Call& c) { return new_list(get_attr(c.self(), "_points"_n)); }

// A line has no area, so it gets a stroke colour and no fill.
py::object polyline_properties(Call& c) {
    OwnDict d(1);
    PythonRuns python;
    ColorHex hex(python);
    d.fill("stroke"_n, hex(python.attr(c.self(), "_color"_n.ptr)));
    return d.take();
}

// The vertices are sent in their order and the line is left open; only a polygon's ring repeats
// its first point.
py::object polyline_geometry(Call& c) {
    py::list coordinates;
    for (py::handle point : get_attr(c.self(), "_points"_n)) coordinates.append(position(point));
    return geometry("LineString"_n, coordinates);
}

constexpr Params kLineInit{"(self, start_point: 'MapPoint', end_point: 'MapPoint', **kwargs)"};

// Hands both points on to MapPolyline's constructor, which stores them as _points. With two of
// them the check for at least two points holds.
py::object line_init(Call& c) {
    c.call_super_with("__init__"_n, {c[kLineInit["start_point"]], c[kLineInit["end_point"]]}, c[kLineInit["kwargs"]]);
    return py::none();
}

// The line keeps no ends of its own: the start is index 0 and the end index -1 of the inherited
// _points.
py::object line_start_point(Call& c) {
    static PyObject* const first = PyLong_FromLong(0);
    return get_attr(c.self(), "_points"_n)[first];
}
py::object line_end_point(Call& c) {
    static PyObject* const last = PyLong_FromLong(-1);
    return get_attr(c.self(), "_points"_n)[last];
}

// ---- MapPolygon ----------------------------------------------------------------

constexpr Params kPolygonInit{"(self, points: 'List[MapPoint]', *, holes: \"List['MapPolygon']\" = None, **kwargs)"};

// Both checks on the points and holes come before the polygon's own fields are set. The number of
// points is taken as given, so a triangle closed by the caller counts as four.
py::object polygon_init(Call& c) {
    py::handle self = c.self();
    c.call_super_with("__init__"_n, {}, c[kPolygonInit["kwargs"]]);
    py::handle points = c[kPolygonInit["points"]];
    py::handle holes = c[kPolygonInit["holes"]];
    if (py::len(points) < 3) raise(PyExc_ValueError, "MapPolygon should have at least three points");
    // Holes are drawn by their boundary alone.
    if (truthy(holes)) {
        // Reads _holes of each hole, so the holes have to be MapPolygons or carry that attribute.
        // The first one with holes of its own ends the loop, which gives at most one warning.
        for (py::handle hole : holes) {
            if (truthy(get_attr(hole, "_holes"_n))) {
                warn(c.globals(),
                     "The keyword argument 'holes' should not be used on a MapPolygon which is already a hole itself.");
                break;
            }
        }
    }
    // The caller's list itself is kept, not a copy, so points added to it later show up in the
    // next payload and are not counted again.
    set_attr(self, "_points"_n, points);
    // None or an empty list is replaced by a new list, so that polygon_geometry and polygon_holes
    // can go through it without a test.
    set_attr(self, "_holes"_n, truthy(holes) ? py::reinterpret_borrow<py::object>(holes) : py::object(py::list()));
    return py::none();
}

constexpr Params kFromGeoPolygon{"(cls, polygon: 'GeoPolygon', **kwargs)"};

py::object polygon_from_geo_polygon(Call& c) {
    py::list points = map_points(c, get_attr(c[kFromGeoPolygon["polygon"]], "points"_n));
    // make_tuple wraps the list so that it arrives as the single argument points; passed bare, its
    // items would be spread over the positional arguments.
    return call_with(c.self(), py::make_tuple(points), c[kFromGeoPolygon["kwargs"]]);
}

// A new list on each read, so changing what it returns leaves the polygon as it was.
py::object polygon_holes(Call& c) { return new_list(get_attr(c.self(), "_holes"_n)); }

// Outline and area share the feature's one colour.
py::object stroke_and_fill(Call& c) {
    // Serves both MapPolygon and MapCircle, as a circle is sent as a polygon too.
    py::handle self = c.self();
    OwnDict d(2);
    PythonRuns python;
    ColorHex hex(python);
    d.fill("stroke"_n, hex(python.attr(self, "_color"_n.ptr)));
    d.fill("fill"_n, hex(python.attr(self, "_color"_n.ptr)));
    return d.take();
}

// The vertices, closed by the first one again, whether or not the app
// closed the boundary itself.
py::list ring(py::handle points) {
    static PyObject* const first_index = PyLong_FromLong(0);
    // Taken before the loop, and with no points at all the lookup raises an IndexError.
    py::object first = points[first_index];
    py::list positions;
    for (py::handle point : points) positions.append(position(point));
    // Three points A, B, C give A, B, C, A. If the app had already closed them as A, B, C, A, the
    // ring becomes A, B, C, A, A. The position is worked out a second time, so the two ends are
    // separate lists.
    positions.append(position(first));
    return positions;
}

// GeoJSON tells the rings apart by order: the first is the outer boundary and the others are
// holes. Only the points of a hole are used, not its own holes.
py::object polygon_geometry(Call& c) {
    py::handle self = c.self();
    py::list rings;
    rings.append(ring(get_attr(self, "_points"_n)));
    for (py::handle hole : get_attr(self, "_holes"_n)) rings.append(ring(get_attr(hole, "_points"_n)));
    return geometry("Polygon"_n, rings);
}

// ---- MapCircle -----------------------------------------------------------------

constexpr long kEarthRadius = 6378137;

constexpr Params kCircleInit{"(self, center: 'MapPoint', radius: 'float', *, num_edges: 'int' = 64, **kwargs: 'Any')"};

// The limits are a radius above 0 and at least 3 edges: 0 and 2 are rejected, 0.5 and 3 accepted.
// The comparisons are Python's, so an object that can't be compared with an int raises its own
// error.
py::object circle_init(Call& c) {
    static PyObject* const zero = PyLong_FromLong(0);
    static PyObject* const three = PyLong_FromLong(3);
    py::handle self = c.self();
    c.call_super_with("__init__"_n, {}, c[kCircleInit["kwargs"]]);
    py::handle radius = c[kCircleInit["radius"]];
    py::handle num_edges = c[kCircleInit["num_edges"]];
    if (py::reinterpret_borrow<py::object>(radius) <= py::handle(zero))
        raise(PyExc_ValueError, "MapCircle radius must be larger than 0");
    if (py::reinterpret_borrow<py::object>(num_edges) < py::handle(three))
        raise(PyExc_ValueError, "MapCircle should have at least 3 edges");
    // center and radius are plain public attributes and are read again for each payload. Assigning
    // a new radius later therefore changes the drawn circle, without the check above.
    set_attr(self, "center"_n, c[kCircleInit["center"]]);
    set_attr(self, "radius"_n, radius);
    set_attr(self, "_num_edges"_n, num_edges);
    return py::none();
}

// Destination points on a sphere at the radius from the centre, the
// bearing running clockwise from north, with the module's `math` as it is at
// the call. The ring is closed with the first position itself: computed at
// a full turn, the last would differ from it in the last bits.
py::object circle_geometry(Call& c) {
    py::handle self = c.self();
    py::object math = c.global("math"_n);
    py::object sin = get_attr(math, "sin"_n), cos = get_attr(math, "cos"_n), asin = get_attr(math, "asin"_n),
               atan2 = get_attr(math, "atan2"_n);
    py::object radians = get_attr(math, "radians"_n), degrees = get_attr(math, "degrees"_n);

    py::object radius = get_attr(self, "radius"_n);
    // The radius as an angle seen from the earth's centre, in radians: 6378.137 metres divided by
    // 6378137 gives 0.001.
    py::object angular_distance = radius / py::int_(kEarthRadius);
    py::object center = get_attr(self, "center"_n);
    py::object center_lat_rad = call(radians, get_attr(center, "lat"_n));
    py::object center_lon_rad = call(radians, get_attr(center, "lon"_n));

    py::list coordinates;
    py::object num_edges = get_attr(self, "_num_edges"_n);
    py::object full_turn = py::int_(2) * get_attr(math, "pi"_n);
    // Held: the sum below is app code where num_edges is an app's object,
    // and may take range out of builtins. Read as the method's own code
    // reads it: the module's names, then the module's builtins.
    py::object range = c.global("range"_n);
    // One index more than there are edges. For 4 edges the indices run from 0 to 4: 0 to 3 are
    // worked out and 4 closes the ring.
    py::object indices = call(range, num_edges + py::int_(1));
    for (py::handle i : indices) {
        if (py::len(coordinates) > 0 && py::reinterpret_borrow<py::object>(i).equal(num_edges)) {
            // A copy, so that the first and last positions are equal but are not the same list
            // object.
            coordinates.append(new_list(coordinates[0]));
            break;
        }
        // The bearing of this vertex: with 4 edges, index 1 gives a quarter turn, which is due
        // east.
        py::object angle = (full_turn * py::reinterpret_borrow<py::object>(i)) / num_edges;
        // Each operand is worked out before the next, left to right, as the
        // written formula is (the functions are the module's `math`'s).
        py::object along = call(sin, center_lat_rad);
        along = along * call(cos, angular_distance);
        py::object across = call(cos, center_lat_rad);
        across = across * call(sin, angular_distance);
        across = across * call(cos, angle);
        py::object lat_rad = call(asin, along + across);
        // east and north are the two arguments of atan2, which gives the change in longitude. At
        // index 0 the sine of the bearing is 0, so east is 0 and the longitude stays that of the
        // centre.
        py::object east = call(sin, angle);
        east = east * call(sin, angular_distance);
        east = east * call(cos, center_lat_rad);
        py::object north = call(cos, angular_distance);
        // Uses the latitude just found, so lat_rad has to be worked out before this step.
        py::object drop = call(sin, center_lat_rad);
        drop = drop * call(sin, lat_rad);
        north = north - drop;
        py::object lon_rad = center_lon_rad + call(atan2, east, north);
        py::object lat = call(degrees, lat_rad);
        py::object lon = call(degrees, lon_rad);
        coordinates.append(pair(lon, lat));
    }
    // A Polygon takes a list of rings; the circle is one ring without holes.
    py::list rings;
    rings.append(coordinates);
    return geometry("Polygon"_n, rings);
}

}  // namespace

// The way in for code that serializes many features. Passing the same hex and python for all of
// them lets feature_routes reuse its answer from one feature to the next.
py::object map_feature_geojson(py::handle feature, ColorHex& hex, PythonRuns& python) {
    bool own;
    {
        // The block ends before the feature is serialized, so these facts are released by then;
        // only the bool is carried out of it. geojson gets facts of its own.
        FeatureFacts facts = feature_facts(feature, python);
        ReleasedAtEnd facts_held(facts, python);
        own = feature_routes(feature, facts, python).geojson;
    }
    // Calls the function directly where the property would lead to it anyway. A class with its own
    // _geojson has that one read below.
    if (own) return geojson(feature, hex, python);
    return python.attr(feature, "_geojson"_n.ptr);
}

// The options every map feature passes on to MapFeature.
#define FEATURE_OPTIONS_DOC \
    ":param kwargs: The options of MapFeature: title, description, color, entity_links, identifier."

// The constructor's label is the text shown, and serialization sends it under "name".
ClassDecl map_entity_link_class() {
    return ClassDecl{"MapEntityLink", {},
        "Represents a link between a feature in a MapView and a specific entity.\n\n"
        "Example::\n\n"
        "    gef_link = MapEntityLink('GEF x', gef_entity_id)\n"
        "    gef_marker = MapPoint(51.99311570849245, 4.385752379894256, entity_links=[gef_link])",
        {
            method("__init__", kLinkInit, link_init,
                   ":param label: text which is shown to the user.\n"
                   ":param entity_id: id of the linked entity."),
            method("_serialize", "(self)", link_serialize),
        }};
}

// With ABC as the base and two abstract properties, MapFeature can't be instantiated itself; a
// subclass has to provide both _geojson_properties and _geojson_geometry. The default colour comes
// from the lambda, so Color has to be in the module before it runs.
ClassDecl map_feature_class() {
    return ClassDecl{"MapFeature", {"ABC"},
        "Base class for features that can be shown in a MapView. See the subclasses MapPoint,\n"
        "MapPolyline, MapLine, MapPolygon and MapCircle for examples.",
        {
            method("__init__", kFeatureInit, feature_init,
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

// The getters given here for lat, lon, _geojson_properties and _geojson_geometry are the ones
// FeatureFacts compares against. If another function is registered for one of them, plain points
// quietly take the long way through the properties.
ClassDecl map_point_class() {
    return ClassDecl{"MapPoint", {"MapFeature"},
        "Represents a point on the Earth's surface described by a latitude/longitude coordinate pair.\n\n"
        "Example::\n\n"
        "    marker = MapPoint(51.99311570849245, 4.385752379894256)",
        {
            method("__init__", kPointInit, point_init,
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
            classmethod("from_geo_point", kFromGeoPoint, point_from_geo_point, "Instantiates a MapPoint from the provided GeoPoint."),
            property("lat", "(self) -> 'float'", point_lat),
            property("lon", "(self) -> 'float'", point_lon),
            property("alt", "(self) -> 'float'", point_alt),
            property("_geojson_properties", "(self) -> 'dict'", point_properties),
            property("_geojson_geometry", "(self) -> 'dict'", point_geometry),
        }};
}

// The points property hands out a new list, while the stored points stay the tuple collected by
// the constructor.
ClassDecl map_polyline_class() {
    return ClassDecl{"MapPolyline", {"MapFeature"},
        "Represents a polyline on the earth's surface between several geographical points.\n\n"
        "Example::\n\n"
        "    polyline = MapPolyline(MapPoint(52.0, 4.0), MapPoint(52.1, 4.1), MapPoint(52.1, 4.3))",
        {
            method("__init__", kPolylineInit, polyline_init,
                   ":param points: The vertices, at least two, in order.\n"
                   FEATURE_OPTIONS_DOC),
            classmethod("from_geo_polyline", kFromGeoPolyline, polyline_from_geo_polyline,
                        "Instantiates a MapPolyline from the provided GeoPolyline."),
            property("points", "(self)", vertices),
            property("_geojson_properties", "(self) -> 'dict'", polyline_properties),
            property("_geojson_geometry", "(self) -> 'dict'", polyline_geometry),
        }};
}

// Adds a constructor with exactly two points and names for the two ends; its colour, geometry and
// points property are inherited from MapPolyline.
ClassDecl map_line_class() {
    return ClassDecl{"MapLine", {"MapPolyline"},
        "Represents a straight line on the earth's surface between two geographical points.\n\n"
        "Example::\n\n"
        "    line = MapLine(MapPoint(52.0, 4.0), MapPoint(52.1, 4.1))",
        {
            method("__init__", kLineInit, line_init,
                   ":param start_point: The first point of the line.\n"
                   ":param end_point: The last point of the line.\n"
                   FEATURE_OPTIONS_DOC),
            property("start_point", "(self)", line_start_point),
            property("end_point", "(self)", line_end_point),
        }};
}

// Shares its points getter with MapPolyline and its colour properties with MapCircle, so a change
// in vertices or stroke_and_fill affects those classes as well.
ClassDecl map_polygon_class() {
    return ClassDecl{"MapPolygon", {"MapFeature"},
        "Represents a polygon on the earth's surface formed by a set of geographical points, with\n"
        "optional holes. Give the boundary open: its first point is not repeated at the end.\n\n"
        "Example::\n\n"
        "    polygon = MapPolygon([MapPoint(52.0, 4.0), MapPoint(52.1, 4.1), MapPoint(52.1, 4.3)])",
        {
            method("__init__", kPolygonInit, polygon_init,
                   ":param points: The vertices of the outer boundary, at least three, in order.\n"
                   ":param holes: Polygons, each forming a hole in this one.\n"
                   FEATURE_OPTIONS_DOC),
            classmethod("from_geo_polygon", kFromGeoPolygon, polygon_from_geo_polygon,
                        "Instantiates a MapPolygon from the provided GeoPolygon. Its holes are not taken over."),
            property("points", "(self)", vertices),
            property("holes", "(self)", polygon_holes),
            property("_geojson_properties", "(self) -> 'dict'", stroke_and_fill),
            property("_geojson_geometry", "(self) -> 'dict'", polygon_geometry),
        }};
}

// center and radius are not declared here because the constructor sets them as ordinary instance
// attributes; the number of edges is kept under an underscored name.
ClassDecl map_circle_class() {
    return ClassDecl{"MapCircle", {"MapFeature"},
        "Represents a circle of a given radius in metres around a point on the earth's surface, drawn\n"
        "as a polygon of num_edges edges.\n\n"
        "Example::\n\n"
        "    circle = MapCircle(MapPoint(52.0, 4.0), 100)",
        {
            method("__init__", kCircleInit, circle_init,
                   ":param center: The centre of the circle.\n"
                   ":param radius: The radius in metres, larger than 0.\n"
                   ":param num_edges: The number of edges of the drawn polygon, at least 3.\n"
                   FEATURE_OPTIONS_DOC),
            property("_geojson_properties", "(self) -> 'dict'", stroke_and_fill),
            property("_geojson_geometry", "(self) -> 'dict'", circle_geometry),
        }};
}

}  // namespace ostrel::views
