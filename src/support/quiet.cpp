#include "support/quiet.hpp"

#include <datetime.h>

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

bool fillable(py::handle dict, PyObject* key) {
    // What the key holds now is dropped by the store: None alone is sure to free nothing.
    PyObject* held;
    return PyDict_CheckExact(dict.ptr()) && plain_item(dict.ptr(), key, held) && (!held || held == Py_None);
}

void fill(py::handle dict, PyObject* key, py::handle value) {
    if (!fillable(dict, key)) {
        PyErr_SetString(PyExc_SystemError, "fill: a dict of the caller's own, holding str keys alone, and a new "
                                           "str key (or one holding None) expected");
        throw py::error_already_set();
    }
    if (PyDict_SetItem(dict.ptr(), key, value.ptr()) < 0) throw py::error_already_set();
}

void raise_builtin(PyObject* type, const std::string& message) { raise(type, message); }

py::object isoformat_of(py::handle value, PythonRuns& python) {
    if (quiet_isoformat(value, python)) return call_method(value, "isoformat"_n);
    return python([&] { return call_method(value, "isoformat"_n); });
}

}  // namespace ostrel
