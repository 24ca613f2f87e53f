// _Material: one soil material of a settlement model: its unit weights, its
// display colour and further named parameters sent as they were given.
#include "support/objects.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

constexpr Params kInit{"(self, gam_dry: 'float', gam_wet: 'float', color: 'Color' = None, **kwargs: 'Any')"};

py::object material_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "gam_dry"_n, c[kInit["gam_dry"]]);
    set_attr(self, "gam_wet"_n, c[kInit["gam_wet"]]);
    py::handle color = c[kInit["color"]];
    set_attr(self, "_color"_n, truthy(color) ? py::reinterpret_borrow<py::object>(color)
                                             : call_method(c.global("Color"_n), "random"_n));
    set_attr(self, "_kwargs"_n, c[kInit["kwargs"]]);
    return py::none();
}

constexpr Params kColor{"(self) -> 'Color'"};

py::object material_color(Call& c) { return get_attr(c.self(), "_color"_n); }

constexpr Params kSerialize{"(self, name: 'str') -> 'Dict[str, Any]'"};

py::object material_serialize(Call& c) {
    py::handle self = c.self();
    py::object extra = get_attr(self, "_kwargs"_n);
    py::dict form = new_dict(4 + (PyDict_Check(extra.ptr()) ? PyDict_GET_SIZE(extra.ptr()) : 0));
    set_item(form, "name"_n, c[kSerialize["name"]]);
    set_item(form, "color"_n, get_attr(get_attr(self, "color"_n), "deltares"_n));
    set_item(form, "gam_dry"_n, get_attr(self, "gam_dry"_n));
    set_item(form, "gam_wet"_n, get_attr(self, "gam_wet"_n));
    // Further parameters follow in their order; one named "name" takes the
    // first place's value, as a dict display would.
    if (PyDict_Update(form.ptr(), extra.ptr()) < 0) throw py::error_already_set();
    return form;
}

}  // namespace

ClassDecl material_class() {
    return ClassDecl{"_Material", {}, nullptr, {
        method("__init__", kInit, material_init),
        property("color", kColor, material_color),
        method("_serialize", kSerialize, material_serialize),
    }};
}

}  // namespace ostrel::mardune
