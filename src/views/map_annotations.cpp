// MapLegend and MapLabel: the overlays that travel beside the features of a
// map view, and their forms in the GeoJSON payload.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/unpack.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// data[key], raising KeyError(key) for a missing one as a subscript does.
py::object item(py::handle data, const char* key) { return data[py::str(key)]; }

// ---- MapLegend -------------------------------------------------------------------

py::object legend_init(Call& c) {
    c.self().attr("_entries") = c["entries"];
    return py::none();
}

py::object legend_from_data(Call& c) {
    py::object from_hex = c.global("Color").attr("from_hex");
    py::list entries;
    for (py::handle entry : c["data"]) {
        py::object color = from_hex(item(entry, "color"));
        entries.append(py::make_tuple(color, item(entry, "label")));
    }
    return c.self()(entries);
}

py::object legend_serialize(Call& c) {
    py::list result;
    for (py::handle entry : c.self().attr("_entries")) {
        auto [color, label] = unpack<2>(entry);
        py::dict form;
        form["color"] = color.attr("hex");
        form["label"] = label;
        result.append(form);
    }
    return result;
}

// ---- MapLabel --------------------------------------------------------------------

struct LabelField {
    const char* key;    // argument and payload key
    const char* field;  // where the label keeps it
};
constexpr LabelField kLabelFields[] = {
    {"lat", "_lat"}, {"lon", "_lon"}, {"text", "_text"}, {"scale", "_scale"}, {"fixed_size", "_fixed_size"},
};

py::object label_init(Call& c) {
    py::handle self = c.self();
    for (const LabelField& f : kLabelFields) self.attr(f.field) = c[f.key];
    return py::none();
}

py::object label_from_data(Call& c) {
    py::handle data = c["data"];
    py::tuple positional(4);
    for (std::size_t i = 0; i < 4; ++i) positional[i] = item(data, kLabelFields[i].key);
    py::dict keywords;
    keywords["fixed_size"] = item(data, "fixed_size");
    PyObject* made = PyObject_Call(c.self().ptr(), positional.ptr(), keywords.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

py::object label_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form;
    for (const LabelField& f : kLabelFields) form[f.key] = self.attr(f.field);
    return form;
}

}  // namespace

ClassDecl map_legend_class() {
    return ClassDecl{"MapLegend", {},
        "A legend shown as an overlay on a map view: colour swatches, each with a text.",
        {
            method("__init__", "(self, entries: 'List[Tuple[Color, str]]')", legend_init,
                   ":param entries: Pairs of a colour and its text, in the order shown; kept as given."),
            classmethod("_from_data", "(cls, data: 'List[dict]') -> 'MapLegend'", legend_from_data),
            method("_serialize", "(self) -> 'List[dict]'", legend_serialize),
        }};
}

ClassDecl map_label_class() {
    return ClassDecl{"MapLabel", {},
        "A text shown as an overlay on a map view at a geographic position.",
        {
            method("__init__", "(self, lat: 'float', lon: 'float', text: 'str', scale: 'float', *, "
                               "fixed_size: 'bool' = False)",
                   label_init,
                   ":param lat: Latitude of the text's position, in degrees.\n"
                   ":param lon: Longitude of the text's position, in degrees.\n"
                   ":param text: The text shown.\n"
                   ":param scale: The map scale (zoom level) the label is meant for: 0-5 countries, 6-10 cities,\n"
                   "    11-15 neighbourhoods and streets, 16-18 single houses.\n"
                   ":param fixed_size: Keep the text's size fixed while zooming."),
            classmethod("_from_data", "(cls, data: 'dict') -> 'MapLabel'", label_from_data),
            method("_serialize", "(self) -> 'dict'", label_serialize),
        }};
}

}  // namespace ostrel::views
