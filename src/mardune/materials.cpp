// _Material: one soil material of a settlement model: its unit weights, its
// display colour and further named parameters sent as they were given.
#include "support/objects.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

py::object material_init(Call& c) {
    py::handle self = c.self();
    self.attr("gam_dry") = c.arg(1);
    self.attr("gam_wet") = c.arg(2);
    py::handle color = c.arg(3);
    self.attr("_color") = truthy(color) ? py::reinterpret_borrow<py::object>(color)
                                        : c.global("Color").attr("random")();
    self.attr("_kwargs") = c.arg(4);
    return py::none();
}

py::object material_color(Call& c) { return c.self().attr("_color"); }

py::object material_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form;
    form["name"] = c.arg(1);
    form["color"] = self.attr("color").attr("deltares");
    form["gam_dry"] = self.attr("gam_dry");
    form["gam_wet"] = self.attr("gam_wet");
    // Further parameters follow in their order; one named "name" takes the
    // first place's value, as a dict display would.
    if (PyDict_Update(form.ptr(), self.attr("_kwargs").ptr()) < 0) throw py::error_already_set();
    return form;
}

}  // namespace

ClassDecl material_class() {
    return ClassDecl{"_Material", {}, nullptr, {
        method("__init__", "(self, gam_dry: 'float', gam_wet: 'float', color: 'Color' = None, **kwargs: 'Any')",
               material_init),
        property("color", "(self) -> 'Color'", material_color),
        method("_serialize", "(self, name: 'str') -> 'Dict[str, Any]'", material_serialize),
    }};
}

}  // namespace ostrel::mardune
