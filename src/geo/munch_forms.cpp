// The munch conversions of soil properties. Every soil and layer converts
// its properties on the way in (munchify) and out (unmunchify); the munch
// package does it in Python with a cycle table, which costs far more than
// the rest of a layer. Properties are almost always a flat mapping of texts
// and numbers, whose conversion is a plain copy: that case is done here,
// everything else goes to the package.
#include <array>

#include "geo/geo.hpp"
#include "support/class_facts.hpp"
#include "support/dealloc.hpp"
#include "support/objects.hpp"

namespace ostrel::geo {
namespace {

// What the module imported from munch, as it was at load time: the copy
// below is the package's result only while the module still names these
// and they still run the code they ran then (a function's __code__ can be
// replaced without replacing the function).
struct MunchOriginals {
    PyObject* munchify = nullptr;
    PyObject* unmunchify = nullptr;
    PyTypeObject* munch = nullptr;
    // Munch's own __init__, __getattr__, __setattr__ and update, and their
    // code.
    std::array<PyObject*, 4> methods{};
    std::array<PyObject*, 4> codes{};
    PyObject* munchify_code = nullptr;
    PyObject* unmunchify_code = nullptr;
};

MunchOriginals& originals() {
    static MunchOriginals kept;
    return kept;
}

std::array<Name, 4> own_method_names() { return {"__init__"_n, "__getattr__"_n, "__setattr__"_n, "update"_n}; }

// The code a Python function runs now, or null for anything else.
PyObject* code_of(PyObject* function) {
    return function && PyFunction_Check(function) ? PyFunction_GET_CODE(function) : nullptr;
}

// A value that munchify and unmunchify hand back as it is, and that holds
// nothing they would descend into.
bool plain_value(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    return type == &PyUnicode_Type || type == &PyFloat_Type || type == &PyLong_Type || type == &PyBool_Type ||
           value == Py_None;
}

// Whether the Munch class behaves as at load time: its own methods are the
// package's, and what it takes from dict (item access, iteration, the key
// and item views, attribute lookup) is dict's. Kept per version tag;
// the code of its own methods is looked at on every use, since replacing a
// function's code leaves the class as it was.
bool munch_class_unchanged() {
    struct Facts {
        bool unchanged = false;
    };
    static ClassFacts<Facts> munch_facts;
    const MunchOriginals& kept = originals();
    if (!kept.munch) return false;
    Facts facts = munch_facts.of(kept.munch, [&](PyTypeObject* type) {
        auto names = own_method_names();
        for (std::size_t i = 0; i < names.size(); ++i)
            if (_PyType_Lookup(type, names[i].ptr) != kept.methods[i]) return Facts{false};
        for (Name name : {"__getattribute__"_n, "__getitem__"_n, "__setitem__"_n, "__iter__"_n, "keys"_n,
                          "items"_n, "__missing__"_n})
            if (_PyType_Lookup(type, name.ptr) != _PyType_Lookup(&PyDict_Type, name.ptr)) return Facts{false};
        return Facts{class_frees_quietly(type)};
    });
    if (!facts.unchanged) return false;
    for (std::size_t i = 0; i < kept.methods.size(); ++i)
        if (code_of(kept.methods[i]) != kept.codes[i]) return false;
    return true;
}

// A dict or Munch (not a subclass: those may read or store differently)
// whose keys are all texts and whose values are all plain: its conversion
// is a plain copy, which runs no Python code where munchify's would run
// only the package's.
bool flat_mapping(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    if (type != &PyDict_Type && type != originals().munch) return false;
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* item;
    while (PyDict_Next(value, &position, &key, &item))
        if (!PyUnicode_CheckExact(key) || !plain_value(item)) return false;
    return true;
}

}  // namespace

void remember_munch(ModuleBuilder& m) {
    MunchOriginals& kept = originals();
    py::object munch = m.global("Munch");
    if (!PyType_Check(munch.ptr())) return;
    kept.munchify = m.global("munchify").release().ptr();
    kept.unmunchify = m.global("unmunchify").release().ptr();
    kept.munchify_code = code_of(kept.munchify);
    kept.unmunchify_code = code_of(kept.unmunchify);
    kept.munch = reinterpret_cast<PyTypeObject*>(munch.release().ptr());
    auto names = own_method_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        kept.methods[i] = _PyType_Lookup(kept.munch, names[i].ptr);
        Py_XINCREF(kept.methods[i]);
        kept.codes[i] = code_of(kept.methods[i]);
        Py_XINCREF(kept.codes[i]);
    }
    Py_XINCREF(kept.munchify_code);
    Py_XINCREF(kept.unmunchify_code);
}

bool munchify_is_plain(py::dict globals) {
    const MunchOriginals& kept = originals();
    PyObject* function = PyDict_GetItemWithError(globals.ptr(), "munchify"_n.ptr);
    if (!function) {
        PyErr_Clear();
        return false;
    }
    return function == kept.munchify && code_of(function) == kept.munchify_code && munch_class_unchanged();
}

MunchConversion munchify_of(py::dict globals) { return {lookup_global(globals.ptr(), "munchify"_n), true}; }

MunchConversion unmunchify_of(py::dict globals) { return {lookup_global(globals.ptr(), "unmunchify"_n), false}; }

py::object MunchConversion::operator()(py::handle value) const {
    const MunchOriginals& kept = originals();
    PyObject* function = function_.ptr();
    if (to_munch_ && function == kept.munchify && code_of(function) == kept.munchify_code &&
        flat_mapping(value.ptr()) && munch_class_unchanged()) {
        PyTypeObject* type = kept.munch;
        static PyObject* const no_arguments = PyTuple_New(0);
        py::object made = py::reinterpret_steal<py::object>(type->tp_new(type, no_arguments, nullptr));
        if (!made) throw py::error_already_set();
        if (PyDict_Update(made.ptr(), value.ptr()) < 0) throw py::error_already_set();
        return made;
    }
    if (!to_munch_ && function == kept.unmunchify && code_of(function) == kept.unmunchify_code &&
        flat_mapping(value.ptr()) && (Py_TYPE(value.ptr()) == &PyDict_Type || munch_class_unchanged())) {
        PyObject* made = PyDict_Copy(value.ptr());
        if (!made) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(made);
    }
    return call(function_, value);
}

bool plain_munch(PyObject* value) {
    const MunchOriginals& kept = originals();
    if (Py_TYPE(value) != kept.munch || !munch_class_unchanged()) return false;
    // Munch's __getattr__ and __setattr__ reach the dict only for names
    // that neither the class nor the instance's own __dict__ holds.
    if (has_own_attributes(value)) return false;
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* item;
    while (PyDict_Next(value, &position, &key, &item))
        if (!PyUnicode_CheckExact(key) || _PyType_Lookup(kept.munch, key) || !plain_value(item)) return false;
    return true;
}

}  // namespace ostrel::geo
