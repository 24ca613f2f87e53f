// Soil, UndefinedSoil and SoilLayer: a named soil with a colour and free
// properties, the placeholder soil, and one layer of a 1D layout, with
// their dict forms.
//
// A layout reads and writes the dict forms of thousands of layers; where
// what Python would call is this file's own body (no subclass override, no
// patch), the layout runs the body directly.
#include <array>

#include "geo/geo.hpp"
#include "support/class_facts.hpp"
#include "support/dealloc.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/recursion.hpp"
#include "support/star_call.hpp"

namespace ostrel::geo {
namespace {

// The constructors take None for no properties; the updates store what
// munchify makes of None.
py::object properties_given(py::dict globals, py::handle properties) {
    // A fresh dict is made for each call, so two objects built without properties do not end up
    // sharing one; adding a property to the first leaves the second alone.
    if (properties.is_none()) return munchified(globals, py::dict());
    return munchified(globals, properties);
}

// str() of each part, joined.
py::str joined(std::initializer_list<py::handle> parts) {
    py::list texts;
    for (py::handle part : parts) texts.append(py::str(part));
    return py::reinterpret_steal<py::str>(owned(PyUnicode_Join(""_n.ptr, texts.ptr())).release());
}

// ---- Soil ------------------------------------------------------------------

constexpr Params kSoilInit{"(self, name: str, color: Color, properties: Union[dict, Munch] = None)"};

// The colour is stored as _color because the class declares color as a property with just a
// getter, which reads this field back. Name and colour are stored as they come; the properties
// pass through munchify first.
py::object soil_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "name"_n, c[kSoilInit["name"]]);
    set_attr(self, "_color"_n, c[kSoilInit["color"]]);
    set_attr(self, "properties"_n, properties_given(c.globals(), c[kSoilInit["properties"]]));
    return py::none();
}

constexpr Params kSoilFromDict{"(cls, d: Union[dict, Munch]) -> Soil"};

// Shared by soil_from_dict and layer_from_form. The form must hold a name and a colour, whereas
// missing properties are read as None, which Soil's constructor turns into an empty set. Calling
// cls rather than Soil lets a subclass build its own instances.
py::object soil_from_form(py::dict globals, py::handle cls, py::handle form) {
    py::object name = get_item(form, "name"_n);
    py::object color_class = lookup_global(globals.ptr(), "Color"_n);
    // The stored colour is a sequence spread over the parameters of Color: [200, 180, 90] becomes
    // Color(200, 180, 90). soil_form writes the rgb value that is read here, so the two have to
    // change together.
    py::object color = call_star(color_class, get_item(form, "color"_n));
    py::object properties = call_method(form, "get"_n, "properties"_n, py::none());
    return call(cls, name, color, properties);
}

py::object soil_from_dict(Call& c) { return soil_from_form(c.globals(), c.self(), c[kSoilFromDict["d"]]); }

constexpr Params kSoilEq{"(self, other) -> bool"};

// Equality rests on the name alone: two soils called "Clay" with different colours or properties
// are equal. The result is whatever comparing the two names gives, passed on without conversion to
// a bool.
py::object soil_eq(Call& c) {
    py::object name = get_attr(c.self(), "name"_n);
    PyObject* other_name = PyObject_GetAttr(c[kSoilEq["other"]].ptr(), "name"_n.ptr);
    if (!other_name) {
        // Not a soil, nor anything named: the comparison is declined, so
        // that `soil == None` is False rather than an error.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        // The pending AttributeError has to go before a normal value is returned, because Python
        // treats a result together with a set error as a failure.
        PyErr_Clear();
        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    }
    py::object other = py::reinterpret_steal<py::object>(other_name);
    return owned(PyObject_RichCompare(name.ptr(), other.ptr(), Py_EQ));
}

py::object soil_repr(Call& c) {
    // The properties may hold an object whose repr leads back to this soil. Native calls add no
    // Python frames, so the depth is counted here, and the guard has to live until the text is
    // joined.
    RecursionGuard level(" while getting the repr of an object");
    py::handle self = c.self();
    py::object name = get_attr(self, "name"_n);
    py::object color = get_attr(self, "_color"_n);
    // The unmunchify function is resolved before the properties are read, the order in which
    // Python evaluates a call. The text then shows plain dicts instead of Munch objects.
    py::object properties = unmunchify_of(c.globals())(get_attr(self, "properties"_n));
    // The parts go through str(), not repr(), so a name appears without quotes: Soil(name=Clay,
    // color=..., properties={}).
    return joined({"Soil(name="_n, name, ", color="_n, color, ", properties="_n, properties, ")"_n});
}

py::object soil_color(Call& c) { return get_attr(c.self(), "_color"_n); }


// The new properties replace the old ones and are not merged into them: after {"a": 1} and then
// {"b": 2}, just b is left.
py::object soil_update_properties(Call& c) {
    set_attr(c.self(), "properties"_n, munchified(c.globals(), c[kUpdateProperties["properties"]]));
    return py::none();
}

// The counterpart of soil_from_form. It reads the public color attribute, so a subclass that
// overrides the property decides what is written, while soil_repr reads _color directly.
py::object soil_form(py::dict globals, py::handle soil) {
    py::dict form = new_dict(3);
    set_item(form, "name"_n, get_attr(soil, "name"_n));
    set_item(form, "color"_n, get_attr(get_attr(soil, "color"_n), "rgb"_n));
    set_item(form, "properties"_n, unmunchify_of(globals)(get_attr(soil, "properties"_n)));
    return form;
}

py::object soil_serialize(Call& c) { return soil_form(c.globals(), c.self()); }

// The single zero object is made once and kept for the life of the process. No properties are
// passed on, so Soil's constructor sees None and stores an empty set. Going through super keeps a
// class placed between the two in the method resolution order involved.
py::object undefined_soil_init(Call& c) {
    static PyObject* const zero = PyLong_FromLong(0);
    py::object color = call(c.global("Color"_n), zero, zero, zero);
    c.call_super("__init__"_n, "Undefined soil layer"_n, color);
    return py::none();
}

// ---- SoilLayer ---------------------------------------------------------------

}  // namespace

// The absolute value makes the result independent of the direction in which levels count: 2.0 to
// -1.5 and -1.5 to 2.0 both give 3.5. The operators are Python's own, so two ints give an int and
// other numeric types keep their own arithmetic.
py::object thickness_between(py::handle top, py::handle bottom) {
    py::object difference = owned(PyNumber_Subtract(top.ptr(), bottom.ptr()));
    return owned(PyNumber_Absolute(difference.ptr()));
}

namespace {

constexpr Params kLayerInit{
    "(self, soil: Soil, top_of_layer: float, bottom_of_layer: float, properties: Union[dict, Munch] = None)"};

py::object layer_init(Call& c) {
    py::handle self = c.self();
    // The layer keeps a reference to the soil it is given, not a copy, so layers built with one
    // soil object share it.
    set_attr(self, "soil"_n, c[kLayerInit["soil"]]);
    set_attr(self, "top_of_layer"_n, c[kLayerInit["top_of_layer"]]);
    set_attr(self, "bottom_of_layer"_n, c[kLayerInit["bottom_of_layer"]]);
    set_attr(self, "properties"_n, properties_given(c.globals(), c[kLayerInit["properties"]]));
    return py::none();
}

constexpr Params kLayerFromDict{"(cls, soil_layer_dict: Union[dict, Munch]) -> SoilLayer"};

// Unlike a soil's form, a layer's form must hold a "properties" key, though its value may be None.
// The soil is built first, so a faulty soil form is reported before a missing level.
py::object layer_from_form(py::dict globals, py::handle cls, py::handle form) {
    // Always the module's Soil, also when reached through a subclass.
    py::object soil_class = lookup_global(globals.ptr(), "Soil"_n);
    py::object soil_form_given = get_item(form, "soil"_n);
    // The shortcut holds only while soil_from_dict is the function registered as from_dict in
    // soil_class; registering another body there means naming it here too. The same goes for the
    // other calls_impl and runs_impl tests.
    py::object soil = calls_impl(soil_class, "from_dict"_n, soil_from_dict)
                          ? soil_from_form(globals, soil_class, soil_form_given)
                          : call_method(soil_class, "from_dict"_n, soil_form_given);
    py::object top = get_item(form, "top_of_layer"_n);
    py::object bottom = get_item(form, "bottom_of_layer"_n);
    py::object properties = get_item(form, "properties"_n);
    return call(cls, soil, top, bottom, properties);
}

py::object layer_from_dict(Call& c) {
    return layer_from_form(c.globals(), c.self(), c[kLayerFromDict["soil_layer_dict"]]);
}

py::object thickness_of_levels(py::handle layer) {
    py::object top = get_attr(layer, "top_of_layer"_n);
    py::object bottom = get_attr(layer, "bottom_of_layer"_n);
    return thickness_between(top, bottom);
}

py::object layer_thickness_property(Call& c) { return thickness_of_levels(c.self()); }

// The soil's own text is nested between single quotes, as in SoilLayer(soil='Soil(name=Clay,
// ...)', top_of_layer=2.0, ...). With both classes guarded, a soil and a layer that refer to each
// other through their properties still count towards the recursion limit.
py::object layer_repr(Call& c) {
    RecursionGuard level(" while getting the repr of an object");
    py::handle self = c.self();
    py::object soil = get_attr(self, "soil"_n);
    py::object top = get_attr(self, "top_of_layer"_n);
    py::object bottom = get_attr(self, "bottom_of_layer"_n);
    py::object properties = unmunchify_of(c.globals())(get_attr(self, "properties"_n));
    return joined({"SoilLayer(soil='"_n, soil, "', top_of_layer="_n, top, ", bottom_of_layer="_n, bottom,
                   ", properties="_n, properties, ")"_n});
}

// The soil is fetched once, so the test for an overridden serialize and the form itself concern
// the same object. The keys written are the four that layer_from_form requires.
py::object layer_form(py::dict globals, py::handle layer) {
    py::object soil = get_attr(layer, "soil"_n);
    py::dict form = new_dict(4);
    set_item(form, "soil"_n,
             calls_impl(soil, "serialize"_n, soil_serialize) ? soil_form(globals, soil)
                                                              : call_method(soil, "serialize"_n));
    set_item(form, "top_of_layer"_n, get_attr(layer, "top_of_layer"_n));
    set_item(form, "bottom_of_layer"_n, get_attr(layer, "bottom_of_layer"_n));
    set_item(form, "properties"_n, unmunchify_of(globals)(get_attr(layer, "properties"_n)));
    return form;
}

py::object layer_serialize(Call& c) { return layer_form(c.globals(), c.self()); }

// The property object that SoilLayer.thickness was made as.
PyObject* the_thickness_property = nullptr;

}  // namespace

// This changes the soil object itself, so other layers holding the same soil see the new
// properties too. The layer's own properties stay as they are.
py::object layer_update_soil_properties(Call& c) {
    call_method(get_attr(c.self(), "soil"_n), "update_properties"_n, c[kUpdateProperties["properties"]]);
    return py::none();
}

py::object layer_update_properties(Call& c) {
    set_attr(c.self(), "properties"_n, munchified(c.globals(), c[kUpdateProperties["properties"]]));
    return py::none();
}

ClassDecl soil_class() {
    return ClassDecl{"Soil", {}, nullptr, {
        method("__init__", kSoilInit, soil_init),
        classmethod("from_dict", kSoilFromDict, soil_from_dict),
        method("__eq__", kSoilEq, soil_eq),
        method("__repr__", "(self) -> str", soil_repr),
        property("color", "(self) -> Color", soil_color),
        method("update_properties", kUpdateProperties, soil_update_properties),
        method("serialize", "(self) -> dict", soil_serialize),
    }};
}

ClassDecl undefined_soil_class() {
    return ClassDecl{"UndefinedSoil", {"Soil"}, nullptr, {
        method("__init__", "(self)", undefined_soil_init),
    }};
}

// No __eq__ is declared, so layers compare by identity, even two with the same soil and levels.
// plain_layer_type depends on this: a list search for a layer then runs no Python code.
ClassDecl soil_layer_class() {
    return ClassDecl{"SoilLayer", {}, nullptr, {
        method("__init__", kLayerInit, layer_init),
        classmethod("from_dict", kLayerFromDict, layer_from_dict),
        property("thickness", "(self) -> float", layer_thickness_property),
        method("__repr__", "(self) -> str", layer_repr),
        method("serialize", "(self) -> dict", layer_serialize),
        method("update_soil_properties", kUpdateProperties, layer_update_soil_properties),
        method("update_properties", kUpdateProperties, layer_update_properties),
    }};
}

// Has to run once SoilLayer exists; until then the pointer is null and the shortcuts that test it
// stay off. The class __dict__ gives the property object itself. The reference is owned, so its
// address cannot pass to another object and make an identity test succeed wrongly, and a repeated
// call releases the previous one.
void remember_soil_classes(ModuleBuilder& m) {
    py::object layer_class = m.global("SoilLayer");
    Py_XSETREF(the_thickness_property,
               py::object(layer_class.attr("__dict__")["thickness"]).release().ptr());
}

py::object layer_thickness(py::handle layer) {
    // Gives what layer.thickness would give, skipping the property call where possible. A class
    // with its own __getattribute__ or __getattr__ has another tp_getattro, and a replaced or
    // overridden thickness fails the identity test; both take the ordinary attribute read.
    PyTypeObject* type = Py_TYPE(layer.ptr());
    // A property is found before the instance's own attributes, so its
    // class alone decides what `layer.thickness` runs.
    if (the_thickness_property && type->tp_getattro == PyObject_GenericGetAttr &&
        _PyType_Lookup(type, "thickness"_n.ptr) == the_thickness_property)
        return thickness_of_levels(layer);
    return get_attr(layer, "thickness"_n);
}

// ---- layers read without running Python code ----------------------------------

namespace {

// Exact types only: a bool, or a subclass of int or float, may bring its own operators, so it does
// not count.
bool plain_number(PyObject* value) { return PyLong_CheckExact(value) || PyFloat_CheckExact(value); }

// obj.<name> for an object whose class keeps that name in the instance
// dict alone (fields_in_dict, the caller's to know) and whose own names are
// all texts (tested here): a read that runs no code. Null where the object
// has no such attribute, or holds a name of another kind.
OSTREL_QUIET_WHEN(own_names_are_texts) py::object own_field(PyObject* obj, Name name) {
    // A key that is not a text could have its own __eq__, which a dict lookup may run when hashes
    // collide.
    if (!own_names_are_texts(obj)) return py::object();
    PyObject* found = PyObject_GenericGetAttr(obj, name.ptr);
    if (!found) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
    }
    return py::reinterpret_steal<py::object>(found);
}

// A soil whose name comparisons run the module's own __eq__ on texts: its
// class keeps the name in the instance dict and compares with this file's
// soil_eq (!= inverting it, as object's __ne__ does).
bool plain_soil(PyObject* soil) {
    struct Facts {
        bool plain = false;
    };
    static ClassFacts<Facts> soils;
    static const std::array<PyObject*, 1> fields{"name"_n.ptr};
    // What depends on the class is asked through ClassFacts; what depends on the instance, its
    // keys and its name, is tested below on each call.
    Facts facts = soils.of(Py_TYPE(soil), [](PyTypeObject* type) {
        PyObject* eq = _PyType_Lookup(type, "__eq__"_n.ptr);
        return Facts{fields_in_dict(type, fields) && eq && runs_impl(eq, soil_eq) &&
                     _PyType_Lookup(type, "__ne__"_n.ptr) == _PyType_Lookup(&PyBaseObject_Type, "__ne__"_n.ptr)};
    });
    if (!facts.plain || !own_names_are_texts(soil)) return false;
    py::object name = own_field(soil, "name"_n);
    // A subclass of str could override __eq__, so the name has to be an exact str.
    return name && PyUnicode_CheckExact(name.ptr());
}

// A class whose instances keep a layer's fields in their dict, compare by
// identity and have the module's own thickness.
bool plain_layer_type(PyTypeObject* type) {
    struct Facts {
        bool plain = false;
    };
    static ClassFacts<Facts> layers;
    static const std::array<PyObject*, 4> fields{"soil"_n.ptr, "top_of_layer"_n.ptr, "bottom_of_layer"_n.ptr,
                                                 "properties"_n.ptr};
    return layers
        .of(type,
            [](PyTypeObject* t) {
                // The generic setter rules out a custom __setattr__, so storing a field runs no
                // Python code either. While the_thickness_property is null, no class passes.
                return Facts{fields_in_dict(t, fields) && t->tp_setattro == PyObject_GenericSetAttr &&
                             t->tp_richcompare == PyBaseObject_Type.tp_richcompare && the_thickness_property &&
                             _PyType_Lookup(t, "thickness"_n.ptr) == the_thickness_property};
            })
        .plain;
}

}  // namespace

// Tells whether a layer can be read, compared and measured without running Python code. The
// thickness is optional: a null pointer skips it, and it is written only when the answer is true,
// so a caller's empty object stays empty otherwise.
bool plain_layer(py::handle layer, py::object* thickness) {
    PyObject* obj = layer.ptr();
    if (!plain_layer_type(Py_TYPE(obj)) || !own_names_are_texts(obj)) return false;
    py::object top = own_field(obj, "top_of_layer"_n);
    py::object bottom = own_field(obj, "bottom_of_layer"_n);
    py::object soil = own_field(obj, "soil"_n);
    py::object properties = own_field(obj, "properties"_n);
    // The null tests come first, so the type checks get real objects. None is accepted as
    // properties because update_properties stores what munchify makes of None.
    bool plain = top && bottom && soil && properties && plain_number(top.ptr()) && plain_number(bottom.ptr()) &&
                 plain_soil(soil.ptr()) && (properties.is_none() || plain_munch(properties.ptr()));
    if (plain && thickness) *thickness = thickness_between(top, bottom);
    return plain;
}

// Concerns building layers, where plain_layer concerns reading them: calling the class must run
// just object's __new__ and layer_init, and letting an instance go must run no Python code.
bool plain_layer_class(py::handle cls) {
    static ImplCheck own_init("__init__"_n, layer_init);
    // A metaclass could define its own __call__, so the class must be an instance of type itself.
    // This test also makes the cast below valid.
    if (!Py_IS_TYPE(cls.ptr(), &PyType_Type)) return false;
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return type->tp_new == PyBaseObject_Type.tp_new && own_init(type) && plain_layer_type(type) &&
           class_frees_quietly(type);
}

// Chosen for each layer by its own class, so one list may mix plain layers, which take the direct
// route, with subclasses whose serialize is called as a method.
py::object serialized_layer(py::dict globals, py::handle layer) {
    if (calls_impl(layer, "serialize"_n, layer_serialize)) return layer_form(globals, layer);
    return call_method(layer, "serialize"_n);
}

// layer_class is passed on as cls, so a subclass that inherits from_dict still takes the direct
// route and gets instances of itself.
py::object layer_read_by(py::dict globals, py::handle layer_class, py::handle form) {
    if (calls_impl(layer_class, "from_dict"_n, layer_from_dict)) return layer_from_form(globals, layer_class, form);
    return call_method(layer_class, "from_dict"_n, form);
}

}  // namespace ostrel::geo
