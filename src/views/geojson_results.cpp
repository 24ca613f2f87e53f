// GeoJSON and map views: a GeoJSON dict given by the app, or map features
// turned into a feature collection, with map labels, a legend and
// interaction groups; the results that carry them and their views.
#include "support/errors.hpp"
#include "support/quiet.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"
#include "views/views.hpp"
#include "support/unpack.hpp"

namespace ostrel::views {
namespace {

// ---- _GeoJSONSubResult ----------------------------------------------------------

constexpr Params kSubInit{
    "(self, geojson: 'dict', labels: 'List[MapLabel]' = None, legend: 'MapLegend' = None, "
    "interaction_groups: 'Dict[str, Sequence[Union[int, str, MapFeature]]]' = None)"};

// The arguments are stored as given, None included, with no check and no copy. Defaults are filled
// in and identifiers checked when sub_serialize runs, so a bad group raises at serialisation and
// not here.
py::object sub_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "geojson"_n, c[kSubInit["geojson"]]);
    set_attr(self, "labels"_n, c[kSubInit["labels"]]);
    set_attr(self, "legend"_n, c[kSubInit["legend"]]);
    set_attr(self, "interaction_groups"_n, c[kSubInit["interaction_groups"]]);
    return py::none();
}

// Each group's members, a MapFeature by its identifier, which it must have.
py::dict serialize_groups(Call& c, py::handle groups) {
    py::dict result;
    // None and an empty dict both give an empty dict, so the payload carries a dict under
    // interaction_groups even when the app named no groups.
    if (!truthy(groups)) return result;
    py::object map_feature = c.global("MapFeature"_n);
    for (py::handle pair : call_method(groups, "items"_n)) {
        auto name_members = unpack<2>(pair);
        py::list members;
        for (py::handle member : name_members[1]) {
            // Anything that is not a MapFeature passes through untouched, as it is taken to be an
            // identifier already. For example, {"a": [3, feature]} with the feature's identifier 7
            // becomes {"a": [3, 7]}.
            if (!is_instance(member, map_feature)) {
                members.append(member);
                continue;
            }
            py::object identifier = get_attr(member, "_identifier"_n);
            // The test is for truth, not for None, so an identifier of 0 or an empty text raises
            // just as an unset one does. The error names the group, since the feature has no
            // identifier to be named by.
            if (!truthy(identifier))
                raise(PyExc_ValueError, "MapFeature added to interaction group '" + utf8(formatted(name_members[0])) +
                                            "' does not have its identifier set.");
            members.append(identifier);
        }
        // The group's name stays the Python object it was and is not turned into text. Storing it
        // hashes it, which can run Python code, so a failure there is passed on as the pending
        // Python error.
        if (PyObject_SetItem(result.ptr(), name_members[0].ptr(), members.ptr()) < 0) throw py::error_already_set();
    }
    return result;
}

// The groups are converted first, so a feature without an identifier raises before a label or
// legend is serialised. The converted groups and labels go into new containers, and the attributes
// of self are left as they were, which lets the same object be serialised again.
py::object sub_serialize(Call& c) {
    py::handle self = c.self();
    py::dict groups = serialize_groups(c, get_attr(self, "interaction_groups"_n));
    // The GeoJSON goes into the form as the same object, not a copy, so changing it through the
    // form also changes what the result holds.
    py::object geojson = get_attr(self, "geojson"_n);
    py::list labels;
    py::object given = get_attr(self, "labels"_n);
    if (truthy(given))
        for (py::handle label : given) labels.append(call_method(label, "_serialize"_n));
    py::object legend = get_attr(self, "legend"_n);
    // A missing legend is replaced by one made from an empty list, so the legend key holds a
    // serialised legend in either case. sub_deserialize depends on this, as it reads the key and
    // rebuilds a MapLegend from it without a test for None.
    if (!truthy(legend)) legend = call(c.global("MapLegend"_n), py::list());
    py::dict form = new_dict(4);
    set_item(form, "geojson"_n, geojson);
    set_item(form, "labels"_n, labels);
    set_item(form, "legend"_n, call_method(legend, "_serialize"_n));
    set_item(form, "interaction_groups"_n, groups);
    return form;
}

// Works in place: the caller's own dict gets its labels and legend replaced by objects and is then
// returned. The GeoJSON and the interaction groups stay as they came, so a group that was given as
// MapFeatures comes back as their identifiers.
py::object sub_deserialize(Call& c) {
    py::handle data = c[kDeserializeParams["data"]];
    py::object map_label = c.global("MapLabel"_n);
    py::list labels;
    for (py::handle form : get_item(data, "labels"_n)) labels.append(call_method(map_label, "_from_data"_n, form));
    // Stored after the loop has finished, so a label form that cannot be read leaves the old list
    // in the data.
    set_item(data, "labels"_n, labels);
    set_item(data, "legend"_n, method_of(c.global("MapLegend"_n), "_from_data"_n)(get_item(data, "legend"_n)));
    return py::reinterpret_borrow<py::object>(data);
}

// ---- GeoJSONResult and GeoJSONAndDataResult -------------------------------------------

constexpr Params kResultInit{
    "(self, geojson: 'dict', labels: 'List[MapLabel]' = None, legend: 'MapLegend' = None, *, "
    "interaction_groups: 'Dict[str, Sequence[Union[int, str, MapFeature]]]' = None)"};
// The data stands second here, so a positional third argument means labels, where in GeoJSONResult
// it means the legend. The text is both the signature given to the method declaration and the
// index by which and_data_init finds its arguments, so a parameter renamed here must be renamed
// there too.
constexpr Params kAndDataInit{
    "(self, geojson: 'dict', data: 'DataGroup', labels: 'List[MapLabel]' = None, legend: 'MapLegend' = None, *, "
    "interaction_groups: 'Dict[str, Sequence[Union[int, str, MapFeature]]]' = None)"};

// Also runs for a MapResult, whose map_init builds the collection and then calls this through
// super.
py::object result_init(Call& c) {
    init_view_result(c);
    py::handle self = c.self();
    // Written to the underscored attribute and not through the geojson property. MapResult
    // overrides that property with a setter that raises NotImplementedError, so assigning the
    // property here would make every MapResult fail in its constructor.
    set_attr(self, "_geojson"_n, c[kResultInit["geojson"]]);
    set_attr(self, "labels"_n, c[kResultInit["labels"]]);
    set_attr(self, "legend"_n, c[kResultInit["legend"]]);
    set_attr(self, "interaction_groups"_n, c[kResultInit["interaction_groups"]]);
    return py::none();
}

// The same steps as result_init with the data added. MapAndDataResult reaches it through super, so
// the GeoJSON again has to go to the underscored attribute.
py::object and_data_init(Call& c) {
    init_view_result(c);
    py::handle self = c.self();
    set_attr(self, "_geojson"_n, c[kAndDataInit["geojson"]]);
    set_attr(self, "data"_n, c[kAndDataInit["data"]]);
    set_attr(self, "labels"_n, c[kAndDataInit["labels"]]);
    set_attr(self, "legend"_n, c[kAndDataInit["legend"]]);
    set_attr(self, "interaction_groups"_n, c[kAndDataInit["interaction_groups"]]);
    return py::none();
}

// Shared by the geojson setter and the features setters. This works because each of those
// properties calls its argument "value"; the annotation shown to the app is given separately where
// the property is declared.
constexpr Params kSetter{"(self, value: 'dict')"};

// Getter for all four result classes here. It hands out the stored object itself, so changes made
// in place show up the next time the view is serialised.
py::object geojson_get(Call& c) { return get_attr(c.self(), "_geojson"_n); }

// Replaces the dict without looking into it. The map results do not use this setter, because their
// collection has to follow their features.
py::object geojson_set(Call& c) {
    set_attr(c.self(), "_geojson"_n, c[kSetter["value"]]);
    return py::none();
}

// Builds a new sub-result at each call from the attributes as they are now, so labels or a legend
// assigned after construction are included. The four values go by position and must keep the order
// of kSubInit, where interaction_groups is not keyword-only as it is in the results.
py::object geojson_part(Call& c) {
    py::handle self = c.self();
    py::object geo_jsonsub_result = c.global("_GeoJSONSubResult"_n);
    return call(geo_jsonsub_result, {get_attr(self, "_geojson"_n), get_attr(self, "labels"_n),
                                                  get_attr(self, "legend"_n), get_attr(self, "interaction_groups"_n)});
}

// MapResult declares no sub-results of its own and inherits this, so its map reaches the payload
// by the same path as a plain GeoJSON dict.
py::object result_sub_results(Call& c) { return sub_results({geojson_part(c)}); }

// The map part is made before the data part, as a braced list is evaluated from left to right. An
// error in the map is therefore the one the app sees first.
py::object and_data_sub_results(Call& c) {
    return sub_results({geojson_part(c), data_part(c, get_attr(c.self(), "data"_n))});
}

// ---- MapResult and MapAndDataResult ---------------------------------------------------

constexpr Params kToGeojson{"(features: 'List[MapFeature]') -> 'dict'"};

// Turns each feature into its GeoJSON form, in the order given, and wraps the list as a feature
// collection. It has two walks: a direct one for exact lists and tuples, and one through the
// iterator protocol for the rest.
py::object features_to_geojson(Call& c) {
    py::list features;
    // Made once and used for the whole walk. The colour helper is built on this object, so it has
    // to be declared after it and is destroyed before it.
    PythonRuns python;
    ColorHex hex(python);
    // The walk of an app's iterable is its code; an exact list's is not.
    py::handle given = c[kToGeojson["features"]];
    PyObject* sequence = given.ptr();
    // The check is for the exact type because a subclass may define its own __iter__, which the
    // direct walk would pass over. Such a subclass goes to the iterator branch, where its own
    // iteration is honoured.
    if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
        // A list's size read anew at each step, as its iterator does; each
        // feature held while its form is made.
        for (Py_ssize_t i = 0; i < Py_SIZE(sequence); ++i) {
            // Both macros return a borrowed reference and check no bounds. The size just read in
            // the loop condition is what keeps the index valid, so no code that could shorten the
            // list may come between the two.
            PyObject* item = PyList_CheckExact(sequence) ? PyList_GET_ITEM(sequence, i) : PyTuple_GET_ITEM(sequence, i);
            py::object feature = py::reinterpret_borrow<py::object>(item);
            features.append(map_feature_geojson(feature, hex, python));
        }
    } else {
        // Generators, other iterables and subclasses of list or tuple come here. Getting the
        // iterator and taking each step can run app code, so both go through the python wrapper.
        py::object walk = python([&] { return owned(PyObject_GetIter(given.ptr())); });
        while (py::object feature = python([&] { return py::reinterpret_steal<py::object>(PyIter_Next(walk.ptr())); }))
            features.append(map_feature_geojson(feature, hex, python));
        // PyIter_Next returns null at the end and on an error alike, and the loop stops for both.
        // Without this check an exception raised halfway through an app's generator would pass for
        // a shorter, complete collection.
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    // With no features the result is still a full collection: {"type": "FeatureCollection",
    // "features": []}.
    OwnDict collection(2);
    collection.fill("type"_n, "FeatureCollection"_n);
    collection.fill("features"_n, features);
    return collection.take();
}

// The signature of GeoJSONResult with features in the place of the GeoJSON dict, so labels and
// legend keep their positions.
constexpr Params kMapInit{
    "(self, features: 'List[MapFeature]', labels: 'List[MapLabel]' = None, legend: 'MapLegend' = None, *, "
    "interaction_groups: 'Dict[str, Sequence[Union[int, str, MapFeature]]]' = None)"};
constexpr Params kMapAndDataInit{
    "(self, features: 'List[MapFeature]', data: 'DataGroup', labels: 'List[MapLabel]' = None, "
    "legend: 'MapLegend' = None, *, interaction_groups: 'Dict[str, Sequence[Union[int, str, MapFeature]]]' = None)"};

// A map result computes its collection through itself, so that a subclass's
// own conversion is used; the map-and-data result always through MapResult.
py::object collection_of(Call& c, py::handle features, bool through_self) {
    if (through_self) return call_method(c.self(), "_features_to_geojson"_n, features);
    // MapAndDataResult derives from GeoJSONAndDataResult and not from MapResult, so it has no
    // conversion method of its own to call; the static method is taken from the class by name.
    return call_method(c.global("MapResult"_n), "_features_to_geojson"_n, features);
}

// The features are converted before the parent's constructor runs, as that constructor needs the
// finished collection. If a feature cannot be converted, the error comes before an attribute is
// set here.
py::object map_init(Call& c) {
    py::handle features = c[kMapInit["features"]];
    py::object geojson = collection_of(c, features, true);
    // The first braces are positional and the second hold the value for the keyword named between
    // them, since the parent accepts interaction_groups by keyword alone.
    call_super(c, "__init__"_n, {geojson, c[kMapInit["labels"]], c[kMapInit["legend"]]}, kw<"interaction_groups">,
               {c[kMapInit["interaction_groups"]]});
    // The app's own object is kept, beside a collection already computed from it. Appending to
    // that list later does not change the map; assigning features does, because the setter
    // converts again.
    set_attr(c.self(), "_features"_n, features);
    return py::none();
}

// As map_init, but the positional values must follow kAndDataInit, with the data between the
// collection and the labels.
py::object map_and_data_init(Call& c) {
    py::handle features = c[kMapAndDataInit["features"]];
    py::object geojson = collection_of(c, features, false);
    call_super(c, "__init__"_n,
               {geojson, c[kMapAndDataInit["data"]], c[kMapAndDataInit["labels"]], c[kMapAndDataInit["legend"]]},
               kw<"interaction_groups">, {c[kMapAndDataInit["interaction_groups"]]});
    set_attr(c.self(), "_features"_n, features);
    return py::none();
}

// Returns the object that was given, not a copy. A change made to it in place does not rebuild the
// collection.
py::object features_get(Call& c) { return get_attr(c.self(), "_features"_n); }

// The collection is built first: features that cannot be converted leave
// the result as it was, features and collection together.
py::object assign_features(Call& c, bool through_self) {
    py::handle value = c[kSetter["value"]];
    py::object geojson = collection_of(c, value, through_self);
    set_attr(c.self(), "_features"_n, value);
    // Stored straight into the underscored attribute, because the geojson property of both map
    // results refuses assignment.
    set_attr(c.self(), "_geojson"_n, geojson);
    return py::none();
}

py::object map_features_set(Call& c) { return assign_features(c, true); }
py::object map_and_data_features_set(Call& c) { return assign_features(c, false); }

// The collection is derived from the features, so assigning it alone would leave the two out of
// step. The error is raised without a message; the property's doc text tells the app to assign
// features instead.
py::object map_geojson_set(Call&) {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

// Doc text of GeoJSONResult, to which GeoJSONAndDataResult refers its readers. It describes what
// the map does with the properties of a feature; the code here passes a given dict on without
// checking them.
constexpr const char* kResultDoc =
    "What a GeoJSONView returns: a GeoJSON dict, with optional map labels, a legend and interaction\n"
    "groups.\n\n"
    "The map styles a feature by its properties:\n\n"
    "- icon: the marker of a point (default 'pin');\n"
    "- marker-color: the colour of a point's marker;\n"
    "- description: text shown when the feature is clicked;\n"
    "- stroke: the colour of a line or an outline;\n"
    "- fill: the colour of an area.\n\n"
    "Colours are CSS hex texts with the '#' prefix, in short or long form ('#f00', '#ff0000').";

}  // namespace

// The serialising and deserialising methods have to agree on the same four keys: geojson, labels,
// legend and interaction_groups.
ClassDecl geojson_sub_result_class() {
    return ClassDecl{"_GeoJSONSubResult", {"_SubResult"},
        "The map of a view: GeoJSON with map labels, a legend and interaction groups.",
        {
            text_attribute("_type", "geojson"),
            method("__init__", kSubInit, sub_init),
            method("_serialize", "(self) -> 'dict'", sub_serialize,
                   ":raises ValueError: when a MapFeature in an interaction group has no identifier."),
            staticmethod("_deserialize", kDeserializeQuotedParams, sub_deserialize),
        }};
}

// The dict is reached through a property, so that MapResult can replace its setter. Labels, legend
// and groups are plain attributes that an app may reassign freely before serialisation.
ClassDecl geojson_result_class() {
    return ClassDecl{"GeoJSONResult", {"_ViewResult"}, kResultDoc,
        {
            text_attribute("_view_type_name", "geojson"),
            method("__init__", kResultInit, result_init,
                   ":param geojson: The GeoJSON to show.\n"
                   ":param labels: Texts shown on the map.\n"
                   ":param legend: The map's legend.\n"
                   ":param interaction_groups: Named lists of feature identifiers, by which the user's\n"
                   "    interaction with the map's features is told apart."),
            property("geojson", "(self) -> 'dict'", geojson_get, "(self, value: 'dict')", geojson_set),
            property("_sub_results", "(self) -> 'List[_SubResult]'", result_sub_results),
        }};
}

ClassDecl geojson_and_data_result_class() {
    return ClassDecl{"GeoJSONAndDataResult", {"_ViewResult"},
        "What a GeoJSONAndDataView returns: a GeoJSON map (see GeoJSONResult) beside a DataGroup.",
        {
            text_attribute("_view_type_name", "geojson_and_data"),
            method("__init__", kAndDataInit, and_data_init,
                   ":param geojson: The GeoJSON to show.\n"
                   ":param data: The items shown beside the map.\n"
                   ":param labels: Texts shown on the map.\n"
                   ":param legend: The map's legend.\n"
                   ":param interaction_groups: Named lists of feature identifiers."),
            property("geojson", "(self) -> 'dict'", geojson_get, "(self, value: 'dict')", geojson_set),
            property("_sub_results", "(self) -> 'List[_SubResult]'", and_data_sub_results),
        }};
}

// The view type name and the sub-results are inherited, so a MapResult has the view type
// "geojson". The geojson property is declared again just to change its setter: a Python property
// replaces the inherited one whole, so the getter must be given again too.
ClassDecl map_result_class() {
    return ClassDecl{"MapResult", {"GeoJSONResult"},
        "What a MapView returns: map features, with optional map labels, a legend and interaction groups,\n"
        "whose members may be the features themselves (each with an identifier).",
        {
            method("__init__", kMapInit, map_init,
                   ":param features: The points, lines, polygons and circles to show.\n"
                   ":param labels: Texts shown on the map.\n"
                   ":param legend: The map's legend.\n"
                   ":param interaction_groups: Named lists of features or their identifiers."),
            property("features", "(self) -> 'List[MapFeature]'", features_get,
                     "(self, value: 'List[MapFeature]')", map_features_set),
            property("geojson", "(self) -> 'dict'", geojson_get, "(self, value: 'dict')", map_geojson_set,
                     "The features as a GeoJSON feature collection; change it by assigning features."),
            staticmethod("_features_to_geojson", kToGeojson, features_to_geojson),
        }};
}

// Inherits the view type "geojson_and_data" and the two-part sub-results. It repeats the property
// overrides of MapResult because it does not derive from it.
ClassDecl map_and_data_result_class() {
    return ClassDecl{"MapAndDataResult", {"GeoJSONAndDataResult"},
        "What a MapAndDataView returns: map features (see MapResult) beside a DataGroup.",
        {
            method("__init__", kMapAndDataInit, map_and_data_init,
                   ":param features: The points, lines, polygons and circles to show.\n"
                   ":param data: The items shown beside the map.\n"
                   ":param labels: Texts shown on the map.\n"
                   ":param legend: The map's legend.\n"
                   ":param interaction_groups: Named lists of features or their identifiers."),
            property("features", "(self) -> 'List[MapFeature]'", features_get,
                     "(self, value: 'List[MapFeature]')", map_and_data_features_set),
            property("geojson", "(self) -> 'dict'", geojson_get, "(self, value: 'dict')", map_geojson_set,
                     "The features as a GeoJSON feature collection; change it by assigning features."),
        }};
}

// The result class is given by name. MapResult derives from GeoJSONResult, which is what lets a
// method under this decorator return either.
ClassDecl geojson_view_class() {
    return view_decorator("GeoJSONView", "GeoJSONResult",
                          "Marks a controller method as a GeoJSON view: the method returns a GeoJSONResult (a\n"
                          "MapResult is one too).");
}

ClassDecl geojson_and_data_view_class() {
    return view_decorator("GeoJSONAndDataView", "GeoJSONAndDataResult",
                          "Marks a controller method as a GeoJSON view with data beside it: the method returns a\n"
                          "GeoJSONAndDataResult (a MapAndDataResult is one too).");
}

// Names the narrower class: a plain GeoJSONResult is not a MapResult, though both have the view
// type "geojson".
ClassDecl map_view_class() {
    return view_decorator("MapView", "MapResult",
                          "Marks a controller method as a map view: the method returns a MapResult.");
}

// Stands to GeoJSONAndDataView as MapView does to GeoJSONView: the result class named is the
// derived one that takes features.
ClassDecl map_and_data_view_class() {
    return view_decorator("MapAndDataView", "MapAndDataResult",
                          "Marks a controller method as a map view with data beside it: the method returns a\n"
                          "MapAndDataResult.");
}

}  // namespace ostrel::views
