// Soil, UndefinedSoil and SoilLayer: a named soil with a colour and free
// properties, the placeholder soil, and one layer of a 1D layout, with
// their dict forms.
#include "geo/geo.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"

namespace ostrel::geo {
namespace {

OSTREL_NAME(k_name, "name");
OSTREL_NAME(k_color, "color");
OSTREL_NAME(k_color_field, "_color");
OSTREL_NAME(k_properties, "properties");
OSTREL_NAME(k_soil, "soil");
OSTREL_NAME(k_top, "top_of_layer");
OSTREL_NAME(k_bottom, "bottom_of_layer");
OSTREL_NAME(k_thickness, "thickness");

void set(py::handle obj, PyObject* name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

py::object item(py::handle mapping, PyObject* key) {
    PyObject* value = PyObject_GetItem(mapping.ptr(), key);
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

py::object call(py::handle callable, std::initializer_list<py::handle> arguments) {
    std::vector<PyObject*> pointers;
    for (py::handle argument : arguments) pointers.push_back(argument.ptr());
    PyObject* made = PyObject_Vectorcall(callable.ptr(), pointers.data(), pointers.size(), nullptr);
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

py::object call_method(py::handle obj, const char* name, std::initializer_list<py::handle> arguments) {
    return call(obj.attr(name), arguments);
}

// None stands for no properties in the constructors, never in the updates.
py::object properties_given(Call& c, py::handle properties) {
    if (properties.is_none()) return munchified(c.globals(), py::dict());
    return munchified(c.globals(), properties);
}

// "<prefix><text>...": str() of each part, joined.
py::str joined(std::initializer_list<py::handle> parts) {
    py::list texts;
    for (py::handle part : parts) texts.append(py::str(part));
    return py::str("").attr("join")(texts);
}

// ---- Soil ------------------------------------------------------------------

py::object soil_init(Call& c) {
    py::handle self = c.arg(0);
    set(self, k_name, c.arg(1));
    set(self, k_color_field, c.arg(2));
    set(self, k_properties, properties_given(c, c.arg(3)));
    return py::none();
}

py::object soil_from_dict(Call& c) {
    py::handle form = c.arg(1);
    py::object name = item(form, k_name);
    py::object components = item(form, k_color);
    PyObject* unpacked = PySequence_Tuple(components.ptr());
    if (!unpacked) throw py::error_already_set();
    py::object arguments = py::reinterpret_steal<py::object>(unpacked);
    py::object color = py::reinterpret_steal<py::object>(PyObject_Call(c.global("Color").ptr(), unpacked, nullptr));
    if (!color) throw py::error_already_set();
    py::object properties = call_method(form, "get", {k_properties, Py_None});
    return call(c.arg(0), {name, color, properties});
}

py::object soil_eq(Call& c) {
    py::object name = get_attr(c.arg(0), k_name);
    PyObject* other_name = PyObject_GetAttr(c.arg(1).ptr(), k_name);
    if (!other_name) {
        // Not a soil, nor anything named: the comparison is declined, so
        // that `soil == None` is False rather than an error.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    }
    py::object other = py::reinterpret_steal<py::object>(other_name);
    PyObject* result = PyObject_RichCompare(name.ptr(), other.ptr(), Py_EQ);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

py::object soil_repr(Call& c) {
    py::handle self = c.arg(0);
    py::object properties = unmunchified(c.globals(), get_attr(self, k_properties));
    return joined({py::str("Soil(name="), get_attr(self, k_name), py::str(", color="), get_attr(self, k_color_field),
                   py::str(", properties="), properties, py::str(")")});
}

py::object soil_color(Call& c) { return get_attr(c.arg(0), k_color_field); }

py::object soil_update_properties(Call& c) {
    set(c.arg(0), k_properties, munchified(c.globals(), c.arg(1)));
    return py::none();
}

py::object soil_serialize(Call& c) {
    py::handle self = c.arg(0);
    py::dict form;
    form[k_name] = get_attr(self, k_name);
    form[k_color] = get_attr(self, k_color).attr("rgb");
    form[k_properties] = unmunchified(c.globals(), get_attr(self, k_properties));
    return form;
}

py::object undefined_soil_init(Call& c) {
    py::object color = call(c.global("Color"), {py::int_(0), py::int_(0), py::int_(0)});
    c.super().attr("__init__")(py::str("Undefined soil layer"), color);
    return py::none();
}

// ---- SoilLayer ---------------------------------------------------------------

py::object layer_init(Call& c) {
    py::handle self = c.arg(0);
    set(self, k_soil, c.arg(1));
    set(self, k_top, c.arg(2));
    set(self, k_bottom, c.arg(3));
    set(self, k_properties, properties_given(c, c.arg(4)));
    return py::none();
}

py::object layer_from_dict(Call& c) {
    py::handle form = c.arg(1);
    py::object soil = c.global("Soil").attr("from_dict")(item(form, k_soil));
    py::object top = item(form, k_top);
    py::object bottom = item(form, k_bottom);
    py::object properties = item(form, k_properties);
    return call(c.arg(0), {soil, top, bottom, properties});
}

py::object thickness_of_levels(py::handle layer) {
    py::object top = get_attr(layer, k_top);
    py::object bottom = get_attr(layer, k_bottom);
    PyObject* difference = PyNumber_Subtract(top.ptr(), bottom.ptr());
    if (!difference) throw py::error_already_set();
    PyObject* thickness = PyNumber_Absolute(difference);
    Py_DECREF(difference);
    if (!thickness) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(thickness);
}

py::object layer_thickness_property(Call& c) { return thickness_of_levels(c.arg(0)); }

py::object layer_repr(Call& c) {
    py::handle self = c.arg(0);
    py::object properties = unmunchified(c.globals(), get_attr(self, k_properties));
    return joined({py::str("SoilLayer(soil='"), get_attr(self, k_soil), py::str("', top_of_layer="),
                   get_attr(self, k_top), py::str(", bottom_of_layer="), get_attr(self, k_bottom),
                   py::str(", properties="), properties, py::str(")")});
}

py::object layer_serialize(Call& c) {
    py::handle self = c.arg(0);
    py::dict form;
    form[k_soil] = get_attr(self, k_soil).attr("serialize")();
    form[k_top] = get_attr(self, k_top);
    form[k_bottom] = get_attr(self, k_bottom);
    form[k_properties] = unmunchified(c.globals(), get_attr(self, k_properties));
    return form;
}

py::object layer_update_soil_properties(Call& c) {
    get_attr(c.arg(0), k_soil).attr("update_properties")(c.arg(1));
    return py::none();
}

py::object layer_update_properties(Call& c) {
    set(c.arg(0), k_properties, munchified(c.globals(), c.arg(1)));
    return py::none();
}

// The property object that SoilLayer.thickness was made as.
PyObject* the_thickness_property = nullptr;

}  // namespace

ClassDecl soil_class() {
    return ClassDecl{"Soil", {}, nullptr, {
        method("__init__", "(self, name: str, color: Color, properties: Union[dict, Munch] = None)", soil_init),
        classmethod("from_dict", "(cls, d: Union[dict, Munch]) -> Soil", soil_from_dict),
        method("__eq__", "(self, other) -> bool", soil_eq),
        method("__repr__", "(self) -> str", soil_repr),
        property("color", "(self) -> Color", soil_color),
        method("update_properties", "(self, properties: Union[dict, Munch]) -> None", soil_update_properties),
        method("serialize", "(self) -> dict", soil_serialize),
    }};
}

ClassDecl undefined_soil_class() {
    return ClassDecl{"UndefinedSoil", {"Soil"}, nullptr, {
        method("__init__", "(self)", undefined_soil_init),
    }};
}

ClassDecl soil_layer_class() {
    return ClassDecl{"SoilLayer", {}, nullptr, {
        method("__init__",
               "(self, soil: Soil, top_of_layer: float, bottom_of_layer: float, "
               "properties: Union[dict, Munch] = None)",
               layer_init),
        classmethod("from_dict", "(cls, soil_layer_dict: Union[dict, Munch]) -> SoilLayer", layer_from_dict),
        property("thickness", "(self) -> float", layer_thickness_property),
        method("__repr__", "(self) -> str", layer_repr),
        method("serialize", "(self) -> dict", layer_serialize),
        method("update_soil_properties", "(self, properties: Union[dict, Munch]) -> None",
               layer_update_soil_properties),
        method("update_properties", "(self, properties: Union[dict, Munch]) -> None", layer_update_properties),
    }};
}

void remember_soil_classes(ModuleBuilder& m) {
    py::object layer_class = m.global("SoilLayer");
    the_thickness_property = py::object(layer_class.attr("__dict__")["thickness"]).release().ptr();
}

py::object layer_thickness(py::handle layer) {
    PyTypeObject* type = Py_TYPE(layer.ptr());
    if (the_thickness_property && type->tp_getattro == PyObject_GenericGetAttr &&
        _PyType_Lookup(type, k_thickness) == the_thickness_property)
        return thickness_of_levels(layer);
    return get_attr(layer, k_thickness);
}

py::object new_layer(py::dict globals, py::handle soil, py::handle top, py::handle bottom, py::handle properties) {
    return call(lookup_global(globals, "SoilLayer"), {soil, top, bottom, properties});
}

}  // namespace ostrel::geo
