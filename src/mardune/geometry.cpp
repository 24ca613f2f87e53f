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

py::object geometry_init(Call& c) {
    py::handle bottom_level = c.arg(1), layers = c.arg(2);
    if (!truthy(layers)) raise(c.global("ModelError"), "Provide at least 1 layer");
    Py_ssize_t count = length(layers);
    for (Py_ssize_t i = 1; i < count; ++i) {
        py::object upper = top_of(layers, i - 1);
        py::object lower = top_of(layers, i);
        if (compares(lower, upper, Py_GE))
            raise(c.global("ModelError"),
                  "Each layer should have a top level lower than the layer above it (layer " + std::to_string(i + 1) +
                      ")");
    }
    if (compares(top_of(layers, -1), bottom_level, Py_LE))
        raise(c.global("ModelError"), "Each layer should have a top level above the bottom level");
    py::handle self = c.self();
    self.attr("_bottom_level") = bottom_level;
    self.attr("_layers") = layers;
    self.attr("phreatic_level") = c.arg(3);
    return py::none();
}

py::object geometry_bottom_level(Call& c) { return c.self().attr("_bottom_level"); }

py::object geometry_top_level(Call& c) { return top_of(c.self().attr("_layers"), 0); }

py::object geometry_layers(Call& c) {
    return as_list(c.self().attr("_layers"));
}

py::object geometry_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form;
    form["layers"] = self.attr("_layers");
    form["bottom_level"] = self.attr("_bottom_level");
    form["phreatic_level"] = self.attr("phreatic_level");
    return form;
}

}  // namespace

ClassDecl geometry_1d_class() {
    return ClassDecl{"_Geometry1D", {}, nullptr, {
        method("__init__",
               "(self, bottom_level: 'float', layers: 'List[Tuple[float, str]]', phreatic_level: 'float' = None)",
               geometry_init,
               ":param bottom_level: Level of the bottom of the soil column [m].\n"
               ":param layers: The layers from the top down, each (top level [m], material name).\n"
               ":param phreatic_level: Level of the phreatic line [m], if any."),
        property("bottom_level", "(self) -> 'float'", geometry_bottom_level),
        property("top_level", "(self) -> 'float'", geometry_top_level),
        property("layers", "(self) -> 'List[Tuple[float, str]]'", geometry_layers),
        method("_serialize", "(self) -> 'Dict[str, Any]'", geometry_serialize),
    }};
}

}  // namespace ostrel::mardune
