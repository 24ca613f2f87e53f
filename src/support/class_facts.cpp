#include "support/class_facts.hpp"

#include <string_view>

namespace ostrel {

bool fields_in_dict(PyTypeObject* type, std::span<PyObject* const> names) {
    if (type->tp_getattro != PyObject_GenericGetAttr || !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT)) return false;
    for (PyObject* name : names)
        if (_PyType_Lookup(type, name)) return false;
    return true;
}

namespace {
// Where a property object keeps its getter: the offset of its `fget` member.
Py_ssize_t fget_offset() {
    static const Py_ssize_t offset = [] {
        for (PyMemberDef* m = PyProperty_Type.tp_members; m && m->name; ++m)
            if (std::string_view(m->name) == "fget") return m->offset;
        return Py_ssize_t{-1};
    }();
    return offset;
}
}  // namespace

PyObject* property_getter(PyObject* descr) {
    Py_ssize_t offset = fget_offset();
    if (!descr || Py_TYPE(descr) != &PyProperty_Type || offset < 0) return nullptr;
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(descr) + offset);
}

bool property_runs(PyTypeObject* type, PyObject* name, Impl impl) {
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    PyObject* getter = property_getter(_PyType_Lookup(type, name));
    return getter && runs_impl(getter, impl);
}

py::object instance_dict(py::handle obj) {
    PyObject** slot = _PyObject_GetDictPtr(obj.ptr());
    if (!slot || !*slot) return py::none();
    return py::reinterpret_borrow<py::object>(*slot);
}

py::object module_attr(py::handle obj, PyObject* name) {
    if (PyModule_CheckExact(obj.ptr())) {
        PyObject* found;
        int got = PyDict_GetItemRef(PyModule_GetDict(obj.ptr()), name, &found);
        if (got < 0) throw py::error_already_set();
        if (got) return py::reinterpret_steal<py::object>(found);
    }
    return get_attr(obj, name);
}

}  // namespace ostrel
