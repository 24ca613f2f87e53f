#include "support/statements.hpp"

#include "support/compat.hpp"

#include "support/errors.hpp"
#include "support/objects.hpp"

namespace ostrel {
namespace {

// `later` was raised while `earlier` was being handled.
void link_context(const py::error_already_set& later, py::handle earlier) {
    py::object raised = later.value();
    if (raised.ptr() != earlier.ptr()) PyException_SetContext(raised.ptr(), Py_NewRef(earlier.ptr()));
}

// A special method as the statement finds it: on the type, bound to the
// object; null (no error set) when the type lacks it.
py::object special_method(py::handle obj, const char* name) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()));
    PyObject* found = PyObject_GetAttrString(type, name);
    if (!found) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    py::object attribute = py::reinterpret_steal<py::object>(found);
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    if (!get) return attribute;
    PyObject* bound = get(found, obj.ptr(), type);
    if (!bound) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(bound);
}

[[noreturn]] void no_protocol(py::handle manager, const char* missing) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol%s",
                 Py_TYPE(manager.ptr())->tp_name, missing);
    throw py::error_already_set();
}

}  // namespace

void with_block(py::handle manager, const std::function<void(py::handle entered)>& body) {
    py::object enter = special_method(manager, "__enter__");
    if (!enter) no_protocol(manager, "");
    py::object exit = special_method(manager, "__exit__");
    if (!exit) no_protocol(manager, " (missed __exit__ method)");
    py::object entered = enter();
    try {
        body(entered);
    } catch (py::error_already_set& caught) {
        py::object exc = caught_exception(caught);
        py::object suppress;
        try {
            suppress = exit(py::type::handle_of(exc), exc, exc.attr("__traceback__"));
        } catch (py::error_already_set& later) {
            link_context(later, exc);
            throw;
        }
        if (truthy(suppress)) return;
        throw;
    }
    exit(py::none(), py::none(), py::none());
}

void run_finally(const std::function<void()>& body, const std::function<void()>& cleanup) {
    try {
        body();
    } catch (py::error_already_set& caught) {
        py::object exc = caught_exception(caught);
        try {
            cleanup();
        } catch (py::error_already_set& later) {
            link_context(later, exc);
            throw;
        }
        throw;
    }
    cleanup();
}

py::tuple unpack(py::handle value, Py_ssize_t count) {
    PyObject* v = value.ptr();
    if ((PyTuple_CheckExact(v) || PyList_CheckExact(v)) && Py_SIZE(v) == count)
        return py::tuple(py::reinterpret_borrow<py::object>(value));

    PyObject* it = PyObject_GetIter(v);
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr && !PySequence_Check(v)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(v)->tp_name);
        }
        throw py::error_already_set();
    }
    py::object iterator = py::reinterpret_steal<py::object>(it);
    py::tuple items(count);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyIter_Next(it);
        if (!item) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %d, got %d)",
                             static_cast<int>(count), static_cast<int>(i));
            throw py::error_already_set();
        }
        PyTuple_SET_ITEM(items.ptr(), i, item);
    }
    PyObject* extra = PyIter_Next(it);
    if (!extra) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return items;
    }
    Py_DECREF(extra);
#if PY_VERSION_HEX >= 0x030E0000
    // Newer interpreters give the length of a value that knows it.
    if (PyList_CheckExact(v) || PyTuple_CheckExact(v) || PyDict_CheckExact(v)) {
        Py_ssize_t size = PyDict_CheckExact(v) ? PyDict_Size(v) : Py_SIZE(v);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d, got %zd)", static_cast<int>(count),
                     size);
        throw py::error_already_set();
    }
#endif
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", static_cast<int>(count));
    throw py::error_already_set();
}

}  // namespace ostrel
