// Positions in a list as list.index finds them, at the moment of each
// call, whatever app code has done to the list in between.
//
//   ListPositions positions(layers, quiet);
//   py::object start = positions.of(first);   // layers.index(first)
//   ...code that may run Python...
//   positions.python_ran();                   // no table any more
//
// list.index compares the items from the start with the value until one
// is equal; each comparison may run app code (an __eq__), which may change
// the list under the search, and the search reads the list's length anew
// at every step. Where the value and every item before it compare as
// object does (only identity is equal, and no code runs), a scan of the
// item pointers gives the same position; anything else asks the list.
//
// A caller that has proven no Python code runs between its calls (nothing
// can move an item, or give one an __eq__) may let one table of the list's
// first positions answer them all, in constant time each: `quiet` at the
// start, and python_ran() as soon as that no longer holds.
#pragma once

#include "support/py.hpp"

#include <cstddef>
#include <unordered_map>

#include "support/collector.hpp"
#include "support/objects.hpp"

namespace ostrel {

namespace py = pybind11;

// Whether comparing the object for equality runs no Python code and tells
// identity alone, as long as the other side is such an object too: its
// class compares as object does.
inline bool compares_by_identity(PyObject* obj) {
    return Py_TYPE(obj)->tp_richcompare == PyBaseObject_Type.tp_richcompare;
}

class ListPositions {
public:
    // While quiet, the collector is held off (collector.hpp): a collection's
    // finaliser is Python code that nothing would see.
    ListPositions(py::handle list, bool quiet)
        : list_(py::reinterpret_borrow<py::object>(list)), quiet_(quiet), collector_(quiet) {}

    // list.index(value) now.
    py::object of(py::handle value) {
        PyObject* list = list_.ptr();
        PyObject* wanted = value.ptr();
        if (PyList_CheckExact(list) && compares_by_identity(wanted)) {
            if (quiet_) {
                if (!table_made_) make_table();
                if (table_usable_) {
                    auto found = table_.find(wanted);
                    if (found != table_.end()) return owned(PyLong_FromSsize_t(found->second));
                }
            } else {
                // Nothing runs while the pointers are compared.
                Py_ssize_t size = PyList_GET_SIZE(list);
                for (Py_ssize_t i = 0; i < size; ++i) {
                    PyObject* item = PyList_GET_ITEM(list, i);
                    if (item == wanted) return owned(PyLong_FromSsize_t(i));
                    if (!compares_by_identity(item)) break;
                }
            }
        }
        return call_method(list_, "index"_n, value);
    }

    // Whether a table may still answer (see the top of the file).
    bool quiet() const { return quiet_; }

    // Python code may have run (or may run before the next call): the
    // positions are found anew each time from now on.
    void python_ran() {
        quiet_ = false;
        collector_.lift();
        table_.clear();
        table_made_ = table_usable_ = false;
    }

private:
    void make_table() {
        PyObject* list = list_.ptr();
        table_made_ = true;
        Py_ssize_t size = PyList_GET_SIZE(list);
        table_.reserve(static_cast<std::size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            PyObject* item = PyList_GET_ITEM(list, i);
            if (!compares_by_identity(item)) {
                table_.clear();
                return;
            }
            table_.emplace(item, i);  // keeps the first position
        }
        table_usable_ = true;
    }

    py::object list_;
    bool quiet_;
    bool table_made_ = false;
    bool table_usable_ = false;
    std::unordered_map<PyObject*, Py_ssize_t> table_;
    CollectorHeld collector_;
};

}  // namespace ostrel
