// The munch conversions of soil properties. Every soil and layer converts
// its properties on the way in (munchify) and out (unmunchify); the munch
// package does it in Python with a cycle table, which costs far more than
// the rest of a layer. Properties are almost always a flat mapping of texts
// and numbers, whose conversion is a plain copy: that case is done here,
// everything else goes to the package.
#include "geo/geo.hpp"
#include "support/objects.hpp"

namespace ostrel::geo {
namespace {

// What the module imported from munch, as it was at load time: the copy
// below is the package's result only while the module still names these.
struct MunchOriginals {
    PyObject* munchify = nullptr;
    PyObject* unmunchify = nullptr;
    PyTypeObject* munch = nullptr;
    PyObject* munch_init = nullptr;
};

MunchOriginals& originals() {
    static MunchOriginals kept;
    return kept;
}

// A value that munchify and unmunchify hand back as it is, and that holds
// nothing they would descend into.
bool plain_value(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    return type == &PyUnicode_Type || type == &PyFloat_Type || type == &PyLong_Type || type == &PyBool_Type ||
           value == Py_None;
}

// A dict or Munch (not a subclass: those may read or store differently)
// whose values are all plain.
bool flat_mapping(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    if (type != &PyDict_Type && type != originals().munch) return false;
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* item;
    while (PyDict_Next(value, &position, &key, &item))
        if (!plain_value(item)) return false;
    return true;
}

// munchify's Munch is made by calling the class, whose __init__ only
// updates it from nothing; while that __init__ is the package's own, an
// empty instance made without it is the same.
bool munch_class_unchanged() { return _PyType_Lookup(originals().munch, "__init__"_n.ptr) == originals().munch_init; }

}  // namespace

void remember_munch(ModuleBuilder& m) {
    MunchOriginals& kept = originals();
    py::object munch = m.global("Munch");
    if (!PyType_Check(munch.ptr())) return;
    kept.munchify = m.global("munchify").release().ptr();
    kept.unmunchify = m.global("unmunchify").release().ptr();
    kept.munch = reinterpret_cast<PyTypeObject*>(munch.release().ptr());
    kept.munch_init = _PyType_Lookup(kept.munch, "__init__"_n.ptr);
    Py_XINCREF(kept.munch_init);
}

py::object munchified(py::dict globals, py::handle value) {
    py::object function = lookup_global(globals.ptr(), "munchify"_n);
    const MunchOriginals& kept = originals();
    if (function.ptr() == kept.munchify && flat_mapping(value.ptr()) && munch_class_unchanged()) {
        PyTypeObject* type = kept.munch;
        static PyObject* const no_arguments = PyTuple_New(0);
        py::object made = py::reinterpret_steal<py::object>(type->tp_new(type, no_arguments, nullptr));
        if (!made) throw py::error_already_set();
        if (PyDict_Update(made.ptr(), value.ptr()) < 0) throw py::error_already_set();
        return made;
    }
    return call(function, value);
}

py::object unmunchified(py::dict globals, py::handle value) {
    py::object function = lookup_global(globals.ptr(), "unmunchify"_n);
    if (function.ptr() == originals().unmunchify && flat_mapping(value.ptr())) {
        PyObject* made = PyDict_Copy(value.ptr());
        if (!made) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(made);
    }
    return call(function, value);
}

}  // namespace ostrel::geo
