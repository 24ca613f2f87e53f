// _Layer and _Vertical: the records of a 2D model's soil layers and of the
// verticals at which the program computes settlements. Neither checks
// anything; the models do.
#include "support/objects.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// A pl-line argument may be a _PlLine or an int; the constructor keeps either form as it is, so a
// reader of pl_line_top or pl_line_bottom must handle both.
constexpr Params kLayerInit{
    "(self, boundary_top: '_Boundary', boundary_bottom: '_Boundary', material: 'str', "
    "pl_line_top: 'Union[_PlLine, int]', pl_line_bottom: 'Union[_PlLine, int]')"};
constexpr Params kMaterial{"(self) -> 'str'"};
constexpr Params kBoundary{"(self) -> '_Boundary'"};
constexpr Params kPlLine{"(self) -> 'Union[_PlLine, int]'"};

// Keeps the arguments under underscored names, which the properties below read back; each name set
// here must match the one its property reads.
py::object layer_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "_boundary_top"_n, c[kLayerInit["boundary_top"]]);
    set_attr(self, "_boundary_bottom"_n, c[kLayerInit["boundary_bottom"]]);
    set_attr(self, "_material"_n, c[kLayerInit["material"]]);
    set_attr(self, "_pl_line_top"_n, c[kLayerInit["pl_line_top"]]);
    set_attr(self, "_pl_line_bottom"_n, c[kLayerInit["pl_line_bottom"]]);
    return py::none();
}

py::object layer_material(Call& c) { return get_attr(c.self(), "_material"_n); }
py::object layer_boundary_top(Call& c) { return get_attr(c.self(), "_boundary_top"_n); }
py::object layer_boundary_bottom(Call& c) { return get_attr(c.self(), "_boundary_bottom"_n); }
py::object layer_pl_line_top(Call& c) { return get_attr(c.self(), "_pl_line_top"_n); }
py::object layer_pl_line_bottom(Call& c) { return get_attr(c.self(), "_pl_line_bottom"_n); }

constexpr Params kVerticalInit{"(self, x: 'float')"};
constexpr Params kX{"(self) -> 'float'"};
constexpr Params kVerticalSerialize{"(self) -> 'Dict[str, Any]'"};

py::object vertical_init(Call& c) {
    set_attr(c.self(), "_x"_n, c[kVerticalInit["x"]]);
    return py::none();
}

py::object vertical_x(Call& c) { return get_attr(c.self(), "_x"_n); }

// serialize_verticals in the model gathers these forms in list order. The form holds x alone, so a
// further field of a vertical reaches the request only when it is added here.
py::object vertical_serialize(Call& c) {
    py::dict form = new_dict(1);
    set_item(form, "x"_n, get_attr(c.self(), "_x"_n));
    return form;
}

}  // namespace

// _Layer has no _serialize, unlike _Vertical: code that writes a layer out has to read its parts
// through these properties.
ClassDecl layer_class() {
    return ClassDecl{"_Layer", {}, nullptr, {
        method("__init__", kLayerInit, layer_init),
        property("material", kMaterial, layer_material),
        property("boundary_top", kBoundary, layer_boundary_top),
        property("boundary_bottom", kBoundary, layer_boundary_bottom),
        property("pl_line_top", kPlLine, layer_pl_line_top),
        property("pl_line_bottom", kPlLine, layer_pl_line_bottom),
    }};
}

// The model also reads x directly, through the property, when a vertical is passed as
// dissipation_calculation.
ClassDecl vertical_class() {
    return ClassDecl{"_Vertical", {}, nullptr, {
        method("__init__", kVerticalInit, vertical_init),
        property("x", kX, vertical_x),
        method("_serialize", kVerticalSerialize, vertical_serialize),
    }};
}

}  // namespace ostrel::mardune
