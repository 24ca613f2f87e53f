#include "support/quiet.hpp"

#include <datetime.h>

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

py::object isoformat_of(py::handle value, PythonRuns& python) {
    if (quiet_isoformat(value, python)) return call_method(value, "isoformat"_n);
    return python([&] { return call_method(value, "isoformat"_n); });
}

}  // namespace ostrel
