// _Geometry1D: the soil column of a 1D model: layers from the top down, each
// by its top level and material name, above a bottom level.
#include <string>

#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// The top level of a layer: its item 0.
py::object top_of(py::handle layers, Py_ssize_t index) { return item(item(layers, index), 0); }

// The names looked up in geometry_init come from this text, so a renamed parameter has to be
// renamed there too.
constexpr Params kInit{
    "(self, bottom_level: 'float', layers: 'List[Tuple[float, str]]', phreatic_level: 'float' = None)"};
constexpr Params kLevel{"(self) -> 'float'"};
constexpr Params kLayers{"(self) -> 'List[Tuple[float, str]]'"};
constexpr Params kSerialize{"(self) -> 'Dict[str, Any]'"};

// Checks the whole column before it sets an attribute, so a refused geometry holds none of its
// levels. The layers must run from the top down with strictly falling top levels.
py::object geometry_init(Call& c) {
    py::handle bottom_level = c[kInit["bottom_level"]], layers = c[kInit["layers"]];
    // The empty case goes first: the test against the bottom level and the top_level property both
    // read a layer and need one to exist.
    if (!truthy(layers)) raise(c.global("ModelError"_n), "Provide at least 1 layer");
    Py_ssize_t count = length(layers);
    // Starts at the second layer, so a single layer has no pair to compare. Top levels 0.0, -2.0,
    // -2.0 fail at i = 2, since an equal level counts as not lower; the message adds 1 and names
    // layer 3.
    for (Py_ssize_t i = 1; i < count; ++i) {
        py::object upper = top_of(layers, i - 1);
        py::object lower = top_of(layers, i);
        if (compares(lower, upper, Py_GE))
            raise(c.global("ModelError"_n),
                  "Each layer should have a top level lower than the layer above it (layer " + std::to_string(i + 1) +
                      ")");
    }
    // Index -1 is the last layer. As the tops fall strictly, a last top above the bottom level
    // puts the others above it too; a top equal to the bottom is refused.
    if (compares(top_of(layers, -1), bottom_level, Py_LE))
        raise(c.global("ModelError"_n), "Each layer should have a top level above the bottom level");
    py::handle self = c.self();
    set_attr(self, "_bottom_level"_n, bottom_level);
    set_attr(self, "_layers"_n, layers);
    set_attr(self, "phreatic_level"_n, c[kInit["phreatic_level"]]);
    return py::none();
}

py::object geometry_bottom_level(Call& c) { return get_attr(c.self(), "_bottom_level"_n); }

py::object geometry_top_level(Call& c) { return top_of(get_attr(c.self(), "_layers"_n), 0); }

py::object geometry_layers(Call& c) { return as_list(get_attr(c.self(), "_layers"_n)); }

// The form carries the layers just as they were given; phreatic_level goes along as None when the
// caller named none.
py::object geometry_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form = new_dict(3);
    set_item(form, "layers"_n, get_attr(self, "_layers"_n));
    set_item(form, "bottom_level"_n, get_attr(self, "_bottom_level"_n));
    set_item(form, "phreatic_level"_n, get_attr(self, "phreatic_level"_n));
    return form;
}

}  // namespace

ClassDecl geometry_1d_class() {
    return ClassDecl{"_Geometry1D", {}, nullptr, {
        method("__init__", kInit, geometry_init,
               ":param bottom_level: Level of the bottom of the soil column [m].\n"
               ":param layers: The layers from the top down, each (top level [m], material name).\n"
               ":param phreatic_level: Level of the phreatic line [m], if any."),
        property("bottom_level", kLevel, geometry_bottom_level),
        property("top_level", kLevel, geometry_top_level),
        property("layers", kLayers, geometry_layers),
        method("_serialize", kSerialize, geometry_serialize),
    }};
}

}  // namespace ostrel::mardune
