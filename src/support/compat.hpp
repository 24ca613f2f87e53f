// Calls of the C API that arrived after the oldest CPython the package
// supports (3.11), written with what that version has. Each helper has the
// real call's contract; delete it once the oldest supported version has the
// call itself.
#pragma once

#include <Python.h>
#include <structmember.h>

#if PY_VERSION_HEX < 0x030C0000
// Member types and flags under their 3.12 names.
#ifndef Py_T_OBJECT_EX
#define Py_T_OBJECT_EX T_OBJECT_EX
#endif
#ifndef Py_READONLY
#define Py_READONLY READONLY
#endif

// The exception being raised, taken out of the thread state (a new
// reference, normalised), or null when none is.
inline PyObject* PyErr_GetRaisedException() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (!type) return nullptr;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
}

// Raises `exc` (a reference stolen), keeping its own traceback.
inline void PyErr_SetRaisedException(PyObject* exc) {
    if (!exc) {
        PyErr_Clear();
        return;
    }
    PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc)));
    PyErr_Restore(type, exc, PyException_GetTraceback(exc));
}
#endif

#if PY_VERSION_HEX < 0x030D0000
// 1 and a new reference in *result when found, 0 and null when missing,
// -1 and null on an error.
inline int PyDict_GetItemRef(PyObject* dict, PyObject* key, PyObject** result) {
    PyObject* found = PyDict_GetItemWithError(dict, key);
    if (found) {
        *result = Py_NewRef(found);
        return 1;
    }
    *result = nullptr;
    return PyErr_Occurred() ? -1 : 0;
}

// getattr(obj, name) where a missing attribute is no error: 1 with a new
// reference, 0 with null for AttributeError, -1 with null on other errors.
inline int PyObject_GetOptionalAttrString(PyObject* obj, const char* name, PyObject** result) {
    *result = PyObject_GetAttrString(obj, name);
    if (*result) return 1;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
}
#endif

#if PY_VERSION_HEX >= 0x030D0000
// The method lookup of `obj.name(...)` without a bound method: 1 and the
// function to call with obj first, or 0 and the attribute itself (a new
// reference either way; null on an error). Exported by 3.13 but declared
// only in its internal headers; 3.11 and 3.12 declare it publicly.
extern "C" PyAPI_FUNC(int) _PyObject_GetMethod(PyObject* obj, PyObject* name, PyObject** method);
#endif

// Visits what an object whose class manages its instance dict holds there:
// each attribute value while they are kept in the object itself, else the
// dict. Null where the interpreter gives no such walk (3.11).
#if PY_VERSION_HEX >= 0x030D0000
inline int (*const visit_managed_dict)(PyObject*, visitproc, void*) = PyObject_VisitManagedDict;
#elif PY_VERSION_HEX >= 0x030C0000
inline int (*const visit_managed_dict)(PyObject*, visitproc, void*) = _PyObject_VisitManagedDict;
#else
inline int (*const visit_managed_dict)(PyObject*, visitproc, void*) = nullptr;
#endif

// A class's version tag, or 0 while it has none that holds. Up to 3.12 the
// interpreter marks a tag that holds with Py_TPFLAGS_VALID_VERSION_TAG as
// well; 3.13 no longer sets that flag and marks a tag that no longer holds
// by resetting it to 0 alone.
inline unsigned int valid_version_tag(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030D0000
    return type->tp_version_tag;
#else
    return (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0u;
#endif
}
