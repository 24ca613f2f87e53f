// The operations a fast path may take outside its run count.
//
// Everything else that can run Python code goes through the PythonRuns of
// the call (class_facts.hpp), which counts it. Each operation here is known
// to run none under a condition it tests itself, and where the test fails
// it does what Python does, through the count it is given:
//
//   isoformat_of(value, python)   value.isoformat(): quiet for an exact
//                                 datetime.date, and an exact
//                                 datetime.datetime whose tzinfo is None or
//                                 an exact datetime.timezone (any other
//                                 tzinfo's utcoffset, dst and tzname can be
//                                 app code)
//   truth_of(value, python)       `if value:` (PythonRuns::truth): quiet for
//                                 values whose truth the interpreter decides
//                                 itself (plain_truth)
//   fill(dict, key, value, python) dict[key] = value: quiet for an exact
//                                 dict and an exact str key; the caller made
//                                 the dict, with exact str keys alone, and
//                                 replaces only None (so neither a key's
//                                 __eq__ nor a finaliser can run)
//   python.release(obj)           lets a reference go: quiet unless it may
//                                 be the last one of an object whose freeing
//                                 runs code (frees_quietly)
//
// scripts/order_check.py reads the OSTREL_QUIET marker on these
// declarations: in a function that holds a PythonRuns, a call of one of
// them may stand outside the count.
#pragma once

#include "support/class_facts.hpp"

namespace ostrel {

OSTREL_QUIET py::object isoformat_of(py::handle value, PythonRuns& python);

OSTREL_QUIET inline bool truth_of(py::handle value, PythonRuns& python) { return python.truth(value); }

OSTREL_QUIET inline void fill(py::handle dict, PyObject* key, py::handle value, PythonRuns& python) {
    if (PyDict_CheckExact(dict.ptr()) && PyUnicode_CheckExact(key)) {
        if (PyDict_SetItem(dict.ptr(), key, value.ptr()) < 0) throw py::error_already_set();
        return;
    }
    python([&] {
        if (PyObject_SetItem(dict.ptr(), key, value.ptr()) < 0) throw py::error_already_set();
        return 0;
    });
}

// Whether value.isoformat() runs no Python code (isoformat_of's test).
bool quiet_isoformat(py::handle value, PythonRuns& python);

// Whether the two classes are the datetime module's own datetime and date
// (not merely classes of C, such as int).
bool datetime_classes(PyObject* moment, PyObject* day, PythonRuns& python);

}  // namespace ostrel
