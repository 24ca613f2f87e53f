// What a fast path needs to know about a class, found out once per class
// and kept while the class stays the same, and an object's fields read in
// one pass over its __dict__ where nothing else could answer the lookup.
//
//   struct CellFacts { bool fields_in_dict = false; };
//   static ClassFacts<CellFacts> cells;
//   CellFacts facts = cells.of(Py_TYPE(obj), [](PyTypeObject* type) {
//       return CellFacts{fields_in_dict(type, kCellFields)};
//   });
//   FieldSnapshot<4> fields(obj, kCellFields, facts.fields_in_dict);
//   py::object value = fields(0);      // obj.value
//   py::object color;
//   if (fields.truth(1, color)) ...    // if obj.text_color: ...obj.text_color...
//   ...code that may run Python...
//   fields.python_ran();               // later reads go through getattr
//
// The facts are keyed by the class's version tag (ClassMark), which the
// interpreter renews on any change to the class or a base; a class changed
// in the middle of a call is looked at again at its next use.
#pragma once

#include "support/py.hpp"

#include <array>
#include <cstddef>
#include <span>

#include "support/function.hpp"
#include "support/objects.hpp"

namespace ostrel {

namespace py = pybind11;

// Facts found out about the last class seen in one role.
template <typename Facts>
class ClassFacts {
public:
    // The facts of `type`, found by find(type) where the kept ones are of
    // another class or of the class as it was before a change. find must
    // run no Python code (type lookups only). A copy: code that runs
    // while the caller uses them may find out about another class.
    template <typename Find>
    Facts of(PyTypeObject* type, Find&& find) {
        if (!mark_.holds_for(type)) {
            facts_ = find(type);
            mark_ = ClassMark::of(type);
        }
        return facts_;
    }

private:
    ClassMark mark_;
    Facts facts_{};
};

// Whether getattr on instances of the class finds the named attributes in
// the instance's __dict__ alone: the class neither customises attribute
// access nor defines anything under those names.
bool fields_in_dict(PyTypeObject* type, std::span<PyObject* const> names);

// The getter of a property object (borrowed), or null for anything that
// is not exactly a property or has no getter.
PyObject* property_getter(PyObject* descr);

// Whether the class's attribute `name` is a property whose getter is this
// layer's function around `impl` (so reading it runs `impl`).
bool property_runs(PyTypeObject* type, PyObject* name, Impl impl);

// The object's own __dict__ (made now if the object has none yet), or
// None for an object without one.
py::object instance_dict(py::handle obj);

// Whether truth testing the value runs no Python code: a value of a
// builtin type whose truth the interpreter decides itself, or of a class
// with neither __bool__ nor __len__ (always true).
inline bool plain_truth(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    if (value == Py_None || type == &PyBool_Type || type == &PyLong_Type || type == &PyFloat_Type ||
        type == &PyUnicode_Type || type == &PyList_Type || type == &PyTuple_Type || type == &PyDict_Type)
        return true;
    return !(type->tp_as_number && type->tp_as_number->nb_bool) &&
           !(type->tp_as_mapping && type->tp_as_mapping->mp_length) &&
           !(type->tp_as_sequence && type->tp_as_sequence->sq_length);
}

// getattr(obj, name), read from the module's own dict where obj is a plain
// module holding the name (a module's class defines no such names).
py::object module_attr(py::handle obj, PyObject* name);

// An object's fields, taken in one pass over its __dict__ (matching the
// interned names by identity) where getattr would find them there. A field
// the pass did not meet, or one read after Python code may have run since
// the pass (code that may have changed the object), goes through getattr,
// which also gives the error for a missing one.
template <std::size_t N>
class FieldSnapshot {
public:
    using Names = std::array<PyObject*, N>;

    FieldSnapshot(py::handle obj, const Names& names, bool from_dict)
        : obj_(obj), names_(names), from_dict_(from_dict) {
        if (!from_dict) return;
        py::object own = instance_dict(obj);
        if (own.is_none()) return;
        Py_ssize_t position = 0;
        PyObject* key;
        PyObject* value;
        std::size_t hint = 0;  // instances usually hold the fields in one order
        while (PyDict_Next(own.ptr(), &position, &key, &value)) {
            std::size_t index = hint < N && names[hint] == key ? hint : find(key);
            if (index < N && !values_[index]) {
                values_[index] = py::reinterpret_borrow<py::object>(value);
                ++met_;
            }
            hint = index + 1;
        }
    }

    // obj.<field>. Where the class has the read go elsewhere than the
    // instance dict, the read itself may run Python code.
    py::object operator()(std::size_t index) {
        if (fresh_ && values_[index]) return values_[index];
        if (!from_dict_) fresh_ = false;
        return get_attr(obj_, names_[index]);
    }

    // `if obj.<field>: ...obj.<field>...`: the field's truth, `value` being
    // the field as the body reads it, read once more where the first read
    // or the truth test may have run Python code.
    bool truth(std::size_t index, py::object& value) {
        value = (*this)(index);
        bool plain = plain_truth(value.ptr());
        if (!plain) fresh_ = false;
        bool result = truthy(value);
        if (result && !(plain && from_dict_)) value = (*this)(index);
        return result;
    }

    // Every field was met in the pass (and nothing has run since).
    bool complete() const { return fresh_ && met_ == N; }

    // Nothing has run since the pass.
    bool fresh() const { return fresh_; }

    // Python code may have run: the fields are read again where used.
    void python_ran() { fresh_ = false; }

private:
    std::size_t find(PyObject* key) const {
        for (std::size_t i = 0; i < N; ++i)
            if (names_[i] == key) return i;
        return N;
    }

    py::handle obj_;
    const Names& names_;
    bool from_dict_;
    std::array<py::object, N> values_;
    std::size_t met_ = 0;
    bool fresh_ = true;
};

}  // namespace ostrel
