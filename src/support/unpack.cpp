/*
 * Fills a caller's array by stepping an iterator as often as asked, then once more to prove that
 * it has ended, and raises the pending Python error as a C++ exception when either part fails.
 */
#include "support/unpack.hpp"

#include "support/compat.hpp"

namespace ostrel {

void unpack_into(py::handle value, py::object* out, int expected) {
    PyObject* raw_iterator = PyObject_GetIter(value.ptr());
    if (!raw_iterator) {
        PyTypeObject* type = Py_TYPE(value.ptr());
        // A TypeError from the value's own __iter__ keeps its text; only a type without iteration
        // or sequence support gets the new one.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !type->tp_iter && !PySequence_Check(value.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", type->tp_name);
        }
        throw py::error_already_set();
    }
    py::object iterator = py::reinterpret_steal<py::object>(raw_iterator);
    for (int i = 0; i < expected; ++i) {
        PyObject* item = PyIter_Next(iterator.ptr());
        if (!item) {
            // A null item means either the end or an error, told apart by the error indicator. Two
            // items for expected 3 give "expected 3, got 2".
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %d, got %d)", expected, i);
            throw py::error_already_set();
        }
        out[i] = py::reinterpret_steal<py::object>(item);
    }
    PyObject* surplus = PyIter_Next(iterator.ptr());
    if (!surplus) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return;
    }
    // One extra item is enough to refuse; the rest of the iterator is not read.
    Py_DECREF(surplus);
#if PY_VERSION_HEX >= 0x030E0000
    // From 3.14 on the interpreter also names the size of a plain container.
    PyObject* raw = value.ptr();
    if (PyList_CheckExact(raw) || PyTuple_CheckExact(raw) || PyDict_CheckExact(raw)) {
        Py_ssize_t size = PyDict_CheckExact(raw) ? PyDict_Size(raw) : Py_SIZE(raw);
        if (size > expected) {
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d, got %zd)", expected, size);
            throw py::error_already_set();
        }
    }
#endif
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", expected);
    throw py::error_already_set();
}

}  // namespace ostrel
