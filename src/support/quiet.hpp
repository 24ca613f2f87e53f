// The operations a fast path may take outside its run count.
//
// Everything else that can run Python code goes through the PythonRuns of
// the call (class_facts.hpp), which counts it. Each operation here is known
// to run none under a condition it tests itself; where the test fails it
// does what Python does through the count it is given, or, where it has
// none, does nothing and says so:
//
//   isoformat_of(value, python)     value.isoformat(): quiet for an exact
//                                   datetime.date, and an exact
//                                   datetime.datetime whose tzinfo is None or
//                                   an exact datetime.timezone (any other
//                                   tzinfo's utcoffset, dst and tzname can be
//                                   app code)
//   truth_of(value, python)         `if value:` (PythonRuns::truth): quiet for
//                                   values whose truth the interpreter decides
//                                   itself (plain_truth)
//   text_of, repr_of(value, python) str(value), repr(value): quiet for None,
//                                   bool, int, float and str exactly
//   length_of(value, python)        len(value): quiet for an exact list,
//                                   tuple, dict or str
//   list_copy(value, python)        list(value): quiet for an exact list or
//                                   tuple
//   plain_not_equal(a, b)           a != b for None, bool, int, float and str
//                                   exactly, compared by the interpreter
//                                   itself; no answer for anything else
//   exact_long(value, out)          an exact int that fits a long; no answer
//                                   for anything else
//   plain_item(dict, key, found)    dict[key] for an exact str key in a dict
//                                   whose keys are all exact str
//                                   (plain_lookups); no answer otherwise
//   plain_global, plain_attribute   (class_facts.hpp) a module's name, a
//                                   class's plain attribute, read as those
//                                   reads prove quiet; no answer otherwise
//   own_names_are_texts(obj)        (objects.hpp) whether an object's own
//                                   attribute names are all exact str: a
//                                   walk of what the object holds, which
//                                   runs no code
//   fill(dict, key, value)          dict[key] = value for a dict the caller
//                                   made, an exact dict that holds exact str
//                                   keys alone, and an exact str key that is
//                                   new or holds None, so that neither a
//                                   key's __eq__ nor a finaliser can run;
//                                   anything else is a fault of the caller's
//                                   (SystemError)
//   OwnDict::fill(key, value)       fill for a dict the fast path made and
//                                   holds itself, knowing its keys while no
//                                   one else wrote to it
//   raise_builtin(type, message)    raise type(message) for a builtin
//                                   exception class, whose making is the
//                                   interpreter's own; any other class is a
//                                   fault of the caller's (SystemError)
//   python.release(obj)             lets a reference go: quiet unless it may
//                                   be the last one of an object whose
//                                   freeing runs code (frees_quietly)
//   python.replace(slot, value)     slot = value, what the slot held let go
//                                   as release lets it go
//
// scripts/order_check.py reads the OSTREL_QUIET marker on these
// declarations: in a function that holds a PythonRuns, a call of one of
// them may stand outside the count. It reads their bodies too: what runs
// Python code there goes through the count or stands under the test that
// OSTREL_QUIET_WHEN(test) names.
#pragma once

#include "support/class_facts.hpp"

#include <optional>
#include <string>

namespace ostrel {

OSTREL_QUIET_WHEN(quiet_isoformat) py::object isoformat_of(py::handle value, PythonRuns& python);

OSTREL_QUIET inline bool truth_of(py::handle value, PythonRuns& python) { return python.truth(value); }

// Whether the interpreter makes str() and repr() of the value itself.
inline bool plain_text(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    return value == Py_None || type == &PyBool_Type || type == &PyLong_Type || type == &PyFloat_Type ||
           type == &PyUnicode_Type;
}

OSTREL_QUIET_WHEN(plain_text) inline py::object text_of(py::handle value, PythonRuns& python) {
    if (plain_text(value.ptr())) return text(value);
    return python([&] { return py::object(text(value)); });
}

OSTREL_QUIET_WHEN(plain_text) inline std::string repr_of(py::handle value, PythonRuns& python) {
    if (plain_text(value.ptr())) return repr_utf8(value);
    return python([&] { return repr_utf8(value); });
}

// Whether the interpreter tells len() of the value itself.
inline bool plain_length(PyObject* v) {
    return PyList_CheckExact(v) || PyTuple_CheckExact(v) || PyDict_CheckExact(v) || PyUnicode_CheckExact(v);
}

OSTREL_QUIET_WHEN(plain_length) inline Py_ssize_t length_of(py::handle value, PythonRuns& python) {
    PyObject* v = value.ptr();
    Py_ssize_t length = plain_length(v) ? PyObject_Size(v) : python([&] { return PyObject_Size(v); });
    if (length < 0) throw py::error_already_set();
    return length;
}

// Whether the interpreter copies the value into a list itself.
inline bool plain_sequence(PyObject* v) { return PyList_CheckExact(v) || PyTuple_CheckExact(v); }

OSTREL_QUIET_WHEN(plain_sequence) inline py::object list_copy(py::handle value, PythonRuns& python) {
    PyObject* v = value.ptr();
    if (plain_sequence(v)) return owned(PySequence_List(v));
    return python([&] { return owned(PySequence_List(v)); });
}

OSTREL_QUIET_WHEN(plain_text) inline std::optional<bool> plain_not_equal(PyObject* a, PyObject* b) {
    if (!plain_text(a) || !plain_text(b)) return std::nullopt;
    int differ = PyObject_RichCompareBool(a, b, Py_NE);
    if (differ < 0) throw py::error_already_set();
    return differ != 0;
}

// Whether the interpreter reads the value as an int itself (no __index__).
inline bool exact_int(PyObject* value) { return PyLong_CheckExact(value); }

OSTREL_QUIET_WHEN(exact_int) bool exact_long(PyObject* value, long& out);

OSTREL_QUIET_WHEN(plain_lookups) inline bool plain_item(PyObject* dict, PyObject* key, PyObject*& found) {
    found = nullptr;
    if (!PyDict_Check(dict) || !PyUnicode_CheckExact(key) || !plain_lookups(dict)) return false;
    found = PyDict_GetItemWithError(dict, key);
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    return true;
}

// fill's test that its lookups run no code: the dict is exact and holds
// exact str keys alone, and the key is an exact str. Whether the key is new
// or holds None, fill tells as it writes (setdefault first, which replaces
// nothing).
bool fillable(PyObject* dict, PyObject* key);
OSTREL_QUIET_WHEN(fillable) void fill(py::handle dict, PyObject* key, py::handle value);

// A dict that a fast path makes and fills itself (a payload): made empty,
// filled as fill fills a dict, and handed over whole by take(). What it
// knows of its own keys holds while nothing else wrote to it since its last
// fill (its version stays), so filling it costs what dict[key] = value
// costs; where something did (app code that found it through the
// collector), its keys are walked again.
class OwnDict {
public:
    explicit OwnDict(Py_ssize_t size) : dict_(new_dict(size)), version_(dict_version(dict_.ptr())) {}
    OSTREL_QUIET_WHEN(fillable) void fill(PyObject* key, py::handle value);
    void fill(Name key, py::handle value) { fill(key.ptr, value); }
    py::object take() { return std::move(dict_); }
    // The dict, for a read by code that runs in the count.
    py::handle get() const { return dict_; }

    // fill's test that its lookups run no code: the key is an exact str,
    // and the dict holds exact str keys alone (known while the version
    // stays).
    bool fillable(PyObject* key) const;

private:
    py::object dict_;
    std::uint64_t version_;
};
OSTREL_QUIET inline void fill(py::handle dict, Name key, py::handle value) { fill(dict, key.ptr, value); }

// raise_builtin's test: an exception class of the interpreter's own.
inline bool builtin_exception(PyObject* type) {
    return PyExceptionClass_Check(type) && !(reinterpret_cast<PyTypeObject*>(type)->tp_flags & Py_TPFLAGS_HEAPTYPE);
}
[[noreturn]] OSTREL_QUIET_WHEN(builtin_exception) void raise_builtin(PyObject* type, const std::string& message);

// Whether value.isoformat() runs no Python code (isoformat_of's test).
bool quiet_isoformat(py::handle value, PythonRuns& python);

// Whether the two classes are the datetime module's own datetime and date
// (not merely classes of C, such as int).
bool datetime_classes(PyObject* moment, PyObject* day, PythonRuns& python);

}  // namespace ostrel
