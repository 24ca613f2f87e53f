// _Layer and _Vertical: the records of a 2D model's soil layers and of the
// verticals at which the program computes settlements. Neither checks
// anything; the models do.
#include "support/objects.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

constexpr const char* kLayerFields[] = {"_boundary_top", "_boundary_bottom", "_material", "_pl_line_top",
                                        "_pl_line_bottom"};

py::object layer_init(Call& c) {
    py::handle self = c.self();
    for (std::size_t i = 0; i < std::size(kLayerFields); ++i) self.attr(kLayerFields[i]) = c.arg(i + 1);
    return py::none();
}

py::object layer_material(Call& c) { return c.self().attr("_material"); }
py::object layer_boundary_top(Call& c) { return c.self().attr("_boundary_top"); }
py::object layer_boundary_bottom(Call& c) { return c.self().attr("_boundary_bottom"); }
py::object layer_pl_line_top(Call& c) { return c.self().attr("_pl_line_top"); }
py::object layer_pl_line_bottom(Call& c) { return c.self().attr("_pl_line_bottom"); }

py::object vertical_init(Call& c) {
    c.self().attr("_x") = c.arg(1);
    return py::none();
}

py::object vertical_x(Call& c) { return c.self().attr("_x"); }

py::object vertical_serialize(Call& c) {
    py::dict form;
    form["x"] = c.self().attr("_x");
    return form;
}

}  // namespace

ClassDecl layer_class() {
    return ClassDecl{"_Layer", {}, nullptr, {
        method("__init__",
               "(self, boundary_top: '_Boundary', boundary_bottom: '_Boundary', material: 'str', "
               "pl_line_top: 'Union[_PlLine, int]', pl_line_bottom: 'Union[_PlLine, int]')",
               layer_init),
        property("material", "(self) -> 'str'", layer_material),
        property("boundary_top", "(self) -> '_Boundary'", layer_boundary_top),
        property("boundary_bottom", "(self) -> '_Boundary'", layer_boundary_bottom),
        property("pl_line_top", "(self) -> 'Union[_PlLine, int]'", layer_pl_line_top),
        property("pl_line_bottom", "(self) -> 'Union[_PlLine, int]'", layer_pl_line_bottom),
    }};
}

ClassDecl vertical_class() {
    return ClassDecl{"_Vertical", {}, nullptr, {
        method("__init__", "(self, x: 'float')", vertical_init),
        property("x", "(self) -> 'float'", vertical_x),
        method("_serialize", "(self) -> 'Dict[str, Any]'", vertical_serialize),
    }};
}

}  // namespace ostrel::mardune
