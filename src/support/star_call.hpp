// f(*args) from C++, as the interpreter makes a call with a starred
// argument: the arguments unpacked into a tuple, and for something that
// cannot be unpacked the interpreter's own TypeError ("Color() argument
// after * must be an iterable, not int"); an error raised while iterating
// propagates as it is.
#pragma once

#include <Python.h>
#include "support/py.hpp"

namespace ostrel {

namespace py = pybind11;

inline py::object call_star(py::handle f, py::handle args) {
    PyObject* unpacked = PyTuple_CheckExact(args.ptr()) ? Py_NewRef(args.ptr()) : PySequence_Tuple(args.ptr());
    if (!unpacked) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(args.ptr())->tp_iter == nullptr &&
            !PySequence_Check(args.ptr())) {
            PyErr_Clear();
            PyObject* shown = _PyObject_FunctionStr(f.ptr());
            if (shown) {
                PyErr_Format(PyExc_TypeError, "%U argument after * must be an iterable, not %.200s", shown,
                             Py_TYPE(args.ptr())->tp_name);
                Py_DECREF(shown);
            }
        }
        throw py::error_already_set();
    }
    PyObject* result = PyObject_Call(f.ptr(), unpacked, nullptr);
    Py_DECREF(unpacked);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace ostrel
