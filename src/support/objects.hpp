// Small helpers for Python values seen from C++.
#pragma once

#include <pybind11/pybind11.h>

#include "support/compat.hpp"

#include <string>

namespace ostrel {

namespace py = pybind11;

// Python truthiness (`if value:`); errors of __bool__/__len__ propagate.
inline bool truthy(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

// str(value), as Python formats a value into text.
inline py::str text(py::handle value) { return py::str(value); }

// format(value, ""), as an f-string puts a value into text.
inline py::str formatted(py::handle value) {
    PyObject* made = PyObject_Format(value.ptr(), nullptr);
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(made);
}

// isinstance(value, types); errors of __instancecheck__ propagate.
inline bool is_instance(py::handle value, py::handle types) {
    int result = PyObject_IsInstance(value.ptr(), types.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

// `value in container`.
inline bool contains(py::handle container, py::handle value) {
    int found = PySequence_Contains(container.ptr(), value.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// The UTF-8 bytes of a str, lone surrogates kept ("surrogatepass"), so that
// any text an app passes survives a trip through a message built in C++.
inline std::string utf8(py::handle text) {
    PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
    if (!bytes) throw py::error_already_set();
    std::string result(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return result;
}

// The UTF-8 bytes of a str that must be valid UTF-8 (text sent to a peer):
// a lone surrogate raises the interpreter's UnicodeEncodeError.
inline std::string strict_utf8(py::handle text) {
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!bytes) throw py::error_already_set();
    return std::string(bytes, static_cast<std::size_t>(size));
}

// str(value) and repr(value) as such bytes.
inline std::string str_utf8(py::handle value) { return utf8(py::str(value)); }
inline std::string repr_utf8(py::handle value) { return utf8(py::repr(value)); }

// The str of such bytes.
inline py::str from_utf8(const std::string& bytes) {
    PyObject* made = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass");
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(made);
}

// A new dict with room for `size` entries, so that filling it never resizes.
inline py::dict new_dict(Py_ssize_t size) {
#if PY_VERSION_HEX >= 0x030D0000 && !defined(Py_LIMITED_API)
    PyObject* made = _PyDict_NewPresized(size);
#else
    (void)size;
    PyObject* made = PyDict_New();
#endif
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::dict>(made);
}

// getattr(obj, name) for a name given as an interned str.
inline py::object get_attr(py::handle obj, PyObject* name) {
    PyObject* value = PyObject_GetAttr(obj.ptr(), name);
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// What a class is at one moment: the class and its version tag, which the
// interpreter renews whenever the class or one of its bases changes (an
// attribute set on it or deleted). Facts found out about
// a class, such as which implementation a method lookup finds, hold while
// its mark stays the same. A class the interpreter gives no tag (tags run
// out) never matches, so its facts are found anew each time.
struct ClassMark {
    PyTypeObject* type = nullptr;
    unsigned int version = 0;

    // Take the mark after the lookups the facts came from: a lookup is what
    // gives a class its tag.
    static ClassMark of(PyTypeObject* type) {
        return ClassMark{type, (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0u};
    }
    bool holds_for(PyTypeObject* now) const {
        return version != 0 && type == now && (now->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) &&
               now->tp_version_tag == version;
    }
};

// An attribute name made once and interned, for code that reads it often.
#define OSTREL_NAME(identifier, literal)                                       \
    static PyObject* const identifier = [] {                                 \
        PyObject* made = PyUnicode_InternFromString(literal);                \
        if (!made) throw py::error_already_set();                            \
        return made;                                                         \
    }()

}  // namespace ostrel
