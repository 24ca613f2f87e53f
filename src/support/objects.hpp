// Small helpers for Python values seen from C++.
#pragma once

#include <pybind11/pybind11.h>

namespace ostrel {

namespace py = pybind11;

// Python truthiness (`if value:`); errors of __bool__/__len__ propagate.
inline bool truthy(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

// str(value), as Python formats a value into text.
inline py::str text(py::handle value) { return py::str(value); }

}  // namespace ostrel
