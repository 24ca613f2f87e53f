// Iterators seen from C++ as Python code sees them.
//   is_iterator(v)     what next(v) accepts (the type has __next__)
//   next_item(it)      next(it): the item, or StopIteration raised (as
//                      py::error_already_set) when it is exhausted; an error
//                      of the iterator itself propagates unchanged
#pragma once

#include "support/py.hpp"

namespace ostrel {

namespace py = pybind11;

inline bool is_iterator(py::handle value) { return PyIter_Check(value.ptr()) != 0; }

inline py::object next_item(py::handle iterator) {
    if (!is_iterator(iterator)) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not an iterator", Py_TYPE(iterator.ptr())->tp_name);
        throw py::error_already_set();
    }
    PyObject* item = (*Py_TYPE(iterator.ptr())->tp_iternext)(iterator.ptr());
    if (item) return py::reinterpret_steal<py::object>(item);
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    throw py::error_already_set();
}

}  // namespace ostrel
