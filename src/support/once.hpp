// Values made on first use by code that can run Python.
//   static PyObject* code = nullptr;
//   PyObject* made = made_once(code, [] { return import_from("m", "f"_n); });
//
// A function-local static holds its initialisation guard for as long as its
// initialiser runs. Where that initialiser runs Python code (an import, code
// evaluated, a call), the interpreter may hand the GIL to another thread
// meanwhile; a thread that reaches the same static then waits on the guard
// while holding the GIL, and neither thread moves again. Here the GIL alone
// orders the threads: every thread that finds the slot empty makes the
// value, the first to finish keeps it, the others drop theirs, and nobody
// waits. The value lives as long as the process, like the static it stands
// in for.
#pragma once

#include "support/py.hpp"

#include <type_traits>

namespace ostrel {

namespace py = pybind11;

// `make` returns the value as a py::object (or a new reference); an error it
// raises leaves the slot empty, so the next use tries again.
template <class Make>
PyObject* made_once(PyObject*& slot, Make&& make) {
    if (slot) return slot;
    PyObject* made;
    if constexpr (std::is_same_v<std::invoke_result_t<Make>, PyObject*>) {
        made = make();
        if (!made) throw py::error_already_set();
    } else {
        made = py::object(make()).release().ptr();
    }
    // No Python code runs between this test and the store, so the GIL
    // keeps them together.
    if (slot) {
        Py_DECREF(made);
    } else {
        slot = made;
    }
    return slot;
}

}  // namespace ostrel
