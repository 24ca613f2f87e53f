// MapLegend and MapLabel: the overlays that travel beside the features of a
// map view, and their forms in the GeoJSON payload.
#include <array>

#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/unpack.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// ---- MapLegend -------------------------------------------------------------------

constexpr Params kLegendInit{"(self, entries: 'List[Tuple[Color, str]]')"};

// No copy is made and no entry is checked here. An entry that is not a pair shows up only when
// legend_serialize unpacks it.
py::object legend_init(Call& c) {
    set_attr(c.self(), "_entries"_n, c[kLegendInit["entries"]]);
    return py::none();
}

constexpr Params kLegendFromData{"(cls, data: 'List[dict]') -> \"'MapLegend'\""};

py::object legend_from_data(Call& c) {
    // Looked up once, ahead of the loop, and then called for each entry.
    py::object from_hex = get_attr(c.global("Color"_n), "from_hex"_n);
    py::list entries;
    for (py::handle entry : c[kLegendFromData["data"]]) {
        py::object color = call(from_hex, get_item(entry, "color"_n));
        entries.append(py::make_tuple(color, get_item(entry, "label"_n)));
    }
    // For a classmethod, self is the class it was called on, so a subclass of MapLegend gets an
    // instance of itself.
    return call(c.self(), entries);
}

// The reverse of legend_from_data: an entry (colour, 'Sand') becomes a dict with the colour's hex
// under "color" and 'Sand' under "label". The entries are read at each call, in their own order.
py::object legend_serialize(Call& c) {
    py::list result;
    for (py::handle entry : get_attr(c.self(), "_entries"_n)) {
        auto [color, label] = unpack<2>(entry);
        py::dict form = new_dict(2);
        set_item(form, "color"_n, get_attr(color, "hex"_n));
        set_item(form, "label"_n, label);
        result.append(form);
    }
    return result;
}

// ---- MapLabel --------------------------------------------------------------------

constexpr Params kLabelInit{
    "(self, lat: 'float', lon: 'float', text: 'str', scale: 'float', *, fixed_size: 'bool' = False)"};

// One row ties together the three places where a field of the label appears, so that the
// constructor and the serializer can each be a single loop.
struct LabelField {
    Name key;    // argument and payload key
    Name field;  // where the label keeps it
    Arg arg;     // its slot in the constructor
};

// The five fields, in the constructor's order.
const std::array<LabelField, 5>& label_fields() {
    // The rows' order matters: label_from_data picks the first four by index, and label_serialize
    // fills its dict in this order. A new row also needs the array size, the dict size in
    // label_serialize and label_from_data brought in line.
    static const std::array<LabelField, 5> fields = {{
        {"lat"_n, "_lat"_n, kLabelInit["lat"]},
        {"lon"_n, "_lon"_n, kLabelInit["lon"]},
        {"text"_n, "_text"_n, kLabelInit["text"]},
        {"scale"_n, "_scale"_n, kLabelInit["scale"]},
        {"fixed_size"_n, "_fixed_size"_n, kLabelInit["fixed_size"]},
    }};
    return fields;
}

py::object label_init(Call& c) {
    py::handle self = c.self();
    // The values are stored as they come; neither the coordinates nor the scale are checked
    // against a range.
    for (const LabelField& f : label_fields()) set_attr(self, f.field, c[f.arg]);
    return py::none();
}

constexpr Params kLabelFromData{"(cls, data: 'dict') -> \"'MapLabel'\""};

py::object label_from_data(Call& c) {
    py::handle data = c[kLabelFromData["data"]];
    const auto& fields = label_fields();
    // The indices 0 to 3 are lat, lon, text and scale in label_fields. All the values are read
    // before the call, so a payload that lacks one fails before a label is made.
    py::object lat = get_item(data, fields[0].key);
    py::object lon = get_item(data, fields[1].key);
    py::object text = get_item(data, fields[2].key);
    py::object scale = get_item(data, fields[3].key);
    py::object fixed_size = get_item(data, "fixed_size"_n);
    // fixed_size comes after the * in the constructor's signature and has to be passed by keyword;
    // the other four go by position.
    return call(c.self(), {lat, lon, text, scale}, kw<"fixed_size">, {fixed_size});
}

py::object label_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form = new_dict(5);
    // Uses the payload key for the dict and the underscored name for the attribute, so "lat" gets
    // the value of _lat.
    for (const LabelField& f : label_fields()) set_item(form, f.key, get_attr(self, f.field));
    return form;
}

}  // namespace

// The serialized form is a bare list with one dict per entry, not a dict of its own.
ClassDecl map_legend_class() {
    return ClassDecl{"MapLegend", {},
        "A legend shown as an overlay on a map view: colour swatches, each with a text.",
        {
            method("__init__", kLegendInit, legend_init,
                   ":param entries: Pairs of a colour and its text, in the order shown; kept as given."),
            classmethod("_from_data", kLegendFromData, legend_from_data),
            method("_serialize", "(self) -> 'List[dict]'", legend_serialize),
        }};
}

// The signature and the slots in label_fields both come from kLabelInit, so a parameter renamed
// there has to be renamed in the table as well.
ClassDecl map_label_class() {
    return ClassDecl{"MapLabel", {},
        "A text shown as an overlay on a map view at a geographic position.",
        {
            method("__init__", kLabelInit, label_init,
                   ":param lat: Latitude of the text's position, in degrees.\n"
                   ":param lon: Longitude of the text's position, in degrees.\n"
                   ":param text: The text shown.\n"
                   ":param scale: The map scale (zoom level) the label is meant for: 0-5 countries, 6-10 cities,\n"
                   "    11-15 neighbourhoods and streets, 16-18 single houses.\n"
                   ":param fixed_size: Keep the text's size fixed while zooming."),
            classmethod("_from_data", kLabelFromData, label_from_data),
            method("_serialize", "(self) -> 'dict'", label_serialize),
        }};
}

}  // namespace ostrel::views
