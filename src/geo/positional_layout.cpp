// PositionalSoilLayout: a 1D soil layout placed at an x of a cross-section,
// with the x in its dict form.
#include "geo/layouts_2d.hpp"

namespace ostrel::geo {
namespace {

constexpr Params kInit{"(self, x: float, soil_layers: List[SoilLayer])"};

py::object positional_init(Call& c) {
    c.call_super("__init__"_n, c[kInit["soil_layers"]]);
    set_attr(c.self(), "x"_n, c[kInit["x"]]);
    return py::none();
}

constexpr Params kFromDict{
    "(cls, positional_soil_layout_dict: Union[dict, Munch]) -> 'PositionalSoilLayout'"};

// The caller's dict is read, never changed: the same form can be read again,
// and a form that fails to read is left as it was.
py::object positional_from_dict(Call& c) {
    py::handle form = c[kFromDict["positional_soil_layout_dict"]];
    py::object x = get_item(form, "x"_n);
    py::object layer_class = c.global("SoilLayer"_n);
    py::list layers;
    for (py::handle item : py::iter(get_item(form, "layers"_n)))
        layers.append(layer_read_by(c.globals(), layer_class, item));
    return call(c.self(), x, layers);
}

py::object positional_serialize(Call& c) {
    py::object form = c.call_super("serialize"_n);
    set_item(form, "x"_n, get_attr(c.self(), "x"_n));
    return form;
}

}  // namespace

ClassDecl positional_soil_layout_class() {
    return ClassDecl{"PositionalSoilLayout", {"SoilLayout"},
                     "A subclass of SoilLayout that adds an x location.\n"
                     "This can be useful to generate a Soil Layout 2D",
                     {
                         method("__init__", kInit, positional_init),
                         classmethod("from_dict", kFromDict, positional_from_dict),
                         method("serialize", "(self) -> dict", positional_serialize),
                     }};
}

}  // namespace ostrel::geo
