// Python's operators on values seen from C++, each with the interpreter's
// own semantics and errors.
#pragma once

#include "support/py.hpp"

#include "support/objects.hpp"

namespace ostrel {

namespace py = pybind11;

// `a <op> b` (op: Py_LT, Py_LE, Py_EQ, ...), the result object itself.
inline py::object compare(py::handle a, py::handle b, int op) {
    PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// `if a <op> b:`
inline bool compares(py::handle a, py::handle b, int op) { return truthy(compare(a, b, op)); }

// `if low <= value <= high:`, chained as Python chains it.
OSTREL_CALLEE_FIRST(2) inline bool within(py::handle low, py::handle value, py::handle high) {
    return compares(low, value, Py_LE) && compares(value, high, Py_LE);
}

// sequence[index], negative indexes counting from the end as a subscript does.
inline py::object item(py::handle sequence, Py_ssize_t index) {
    py::object key = py::reinterpret_steal<py::object>(PyLong_FromSsize_t(index));
    if (!key) throw py::error_already_set();
    PyObject* value = PyObject_GetItem(sequence.ptr(), key.ptr());
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// len(value)
inline Py_ssize_t length(py::handle value) {
    Py_ssize_t size = PyObject_Length(value.ptr());
    if (size < 0) throw py::error_already_set();
    return size;
}

// list(iterable)
inline py::list as_list(py::handle iterable) {
    PyObject* made = PySequence_List(iterable.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(made);
}

// hash(value), as the int a __hash__ written in Python returns.
inline py::object hash_of(py::handle value) {
    Py_hash_t hash = PyObject_Hash(value.ptr());
    if (hash == -1) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(PyLong_FromSsize_t(hash));
}

// NotImplemented, for a comparison that declines.
inline py::object not_implemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

}  // namespace ostrel
