#include "support/quiet.hpp"

#include <datetime.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "support/errors.hpp"

namespace ostrel {

namespace {
// The datetime module's C interface, imported (Python code) the first
// time, through the count.
const PyDateTime_CAPI* datetime_api(PythonRuns& python) {
    static const PyDateTime_CAPI* api = nullptr;
    if (!api) {
        void* found = python([] { return PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0); });
        if (!found) throw py::error_already_set();
        api = static_cast<const PyDateTime_CAPI*>(found);
    }
    return api;
}
}  // namespace

bool quiet_isoformat(py::handle value, PythonRuns& python) {
    const PyDateTime_CAPI* api = datetime_api(python);
    PyTypeObject* type = Py_TYPE(value.ptr());
    if (type == api->DateType) return true;
    if (type != api->DateTimeType) return false;
    // The zone's utcoffset (and the others isoformat may ask) is its own
    // class's: datetime.timezone's are C, a tzinfo subclass's are app code.
    PyObject* zone = PyDateTime_DATE_GET_TZINFO(value.ptr());
    return zone == Py_None || Py_TYPE(zone) == Py_TYPE(api->TimeZone_UTC);
}

bool datetime_classes(PyObject* moment, PyObject* day, PythonRuns& python) {
    const PyDateTime_CAPI* api = datetime_api(python);
    return moment == reinterpret_cast<PyObject*>(api->DateTimeType) && day == reinterpret_cast<PyObject*>(api->DateType);
}

bool exact_long(PyObject* value, long& out) {
    if (!exact_int(value)) return false;
#if PY_VERSION_HEX >= 0x030C0000
    // A small int is stored inline: its value is read without a call.
    if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value))) {
        out = static_cast<long>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(value)));
        return true;
    }
#endif
    int overflow = 0;
    out = PyLong_AsLongAndOverflow(value, &overflow);
    if (out == -1 && PyErr_Occurred()) throw py::error_already_set();
    return !overflow;
}

bool fillable(PyObject* dict, PyObject* key) {
    return PyDict_CheckExact(dict) && PyUnicode_CheckExact(key) && str_keys_only(dict);
}

namespace {
// dict[key] = value where every key of the dict, and the key, is an exact
// str (so neither lookup runs code): setdefault replaces nothing, and the
// only value replaced after it is None, which is never freed; any other
// value held is left, and refused.
void fill_plain(PyObject* dict, PyObject* key, PyObject* value) {
    PyObject* held = PyDict_SetDefault(dict, key, value);
    if (!held) throw py::error_already_set();
    if (held == value) return;
    if (held != Py_None) {
        PyErr_SetString(PyExc_SystemError, "fill: the key already holds a value other than None");
        throw py::error_already_set();
    }
    if (PyDict_SetItem(dict, key, value) < 0) throw py::error_already_set();
}

py::error_already_set refused_fill() {
    PyErr_SetString(PyExc_SystemError,
                    "fill: a dict of the caller's own holding str keys alone, and a new str key (or one holding None) "
                    "expected");
    return py::error_already_set();
}
}  // namespace

void fill(py::handle dict, PyObject* key, py::handle value) {
    if (!fillable(dict.ptr(), key)) throw refused_fill();
    fill_plain(dict.ptr(), key, value.ptr());
}

bool OwnDict::fillable(PyObject* key) const {
    if (!PyUnicode_CheckExact(key)) return false;
    std::uint64_t version = dict_version(dict_.ptr());
    return (version && version == version_) || str_keys_only(dict_);
}

void OwnDict::fill(PyObject* key, py::handle value) {
    if (!dict_ || !fillable(key)) throw refused_fill();
    fill_plain(dict_.ptr(), key, value.ptr());
    version_ = dict_version(dict_.ptr());
}

void raise_builtin(PyObject* type, const std::string& message) {
    if (builtin_exception(type)) raise(type, message);
    PyErr_SetString(PyExc_SystemError, "raise_builtin: an exception class of the interpreter's own expected");
    throw py::error_already_set();
}

py::object isoformat_of(py::handle value, PythonRuns& python) {
    if (quiet_isoformat(value, python)) return call_method(value, "isoformat"_n);
    return python([&] { return call_method(value, "isoformat"_n); });
}

}  // namespace ostrel
