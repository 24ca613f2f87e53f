/*
 * Carries out with, try/finally and import statements through the C API, with Python errors
 * travelling as py::error_already_set. Where a body fails, its exception is held aside while
 * __exit__ or the cleanup runs, then raised again, swallowed, or made the context of a newer one.
 */
#include "support/statements.hpp"

#include "support/compat.hpp"
#include "support/errors.hpp"

namespace ostrel {
namespace {

// The special method as the interpreter finds it for a statement: on the
// type, bound to the object.
py::object special(py::handle obj, Name name) {
    // The lookup goes through the type's bases and not the instance, so an __enter__ stored on the
    // object itself is not seen. A miss gives a null object, which lets the caller choose the
    // message.
    PyObject* found = _PyType_Lookup(Py_TYPE(obj.ptr()), name.ptr);
    if (!found) return py::object();
    // Held across its __get__, which may delete it from the class.
    py::object held = py::reinterpret_borrow<py::object>(found);
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    if (!get) return held;
    PyObject* bound = get(found, obj.ptr(), reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())));
    if (!bound) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(bound);
}

[[noreturn]] void not_a_manager(py::handle manager, const char* missing = "") {
    PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol%s",
                 Py_TYPE(manager.ptr())->tp_name, missing);
    throw py::error_already_set();
}

}  // namespace

bool with_block(py::handle manager, const std::function<void(py::handle value)>& body) {
    // Both methods are found before either is called, so a manager without __exit__ is refused
    // before its __enter__ has run.
    py::object enter = special(manager, "__enter__"_n);
    if (!enter) not_a_manager(manager);
    py::object exit = special(manager, "__exit__"_n);
    if (!exit) not_a_manager(manager, " (missed __exit__ method)");
    // This stands outside the try: when __enter__ fails, __exit__ is not called.
    py::object value = call(enter);
    PyObject* pending = nullptr;
    try {
        body(value);
    } catch (py::error_already_set& caught) {
        // Restoring and fetching again leaves an owned reference in pending and no error set, as
        // the call of __exit__ needs.
        caught.restore();
        pending = PyErr_GetRaisedException();
    }
    if (!pending) {
        call(exit, py::none(), py::none(), py::none());
        return true;
    }
    py::object error = py::reinterpret_steal<py::object>(pending);
    py::object trace = py::reinterpret_steal<py::object>(PyException_GetTraceback(error.ptr()));
    if (!trace) trace = py::none();
    py::object answer;
    try {
        answer = call(exit, py::handle(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr()))), error, trace);
    } catch (py::error_already_set& failed) {
        // Raised while the body's error was being handled: that error is
        // the new one's context, as in an except block.
        failed.restore();
        PyObject* raised = PyErr_GetRaisedException();
        // An __exit__ that raises the body's own exception again must not make it its own context.
        // A context already there is kept. PyException_SetContext takes over a reference, hence
        // the new one.
        if (raised != error.ptr()) {
            PyObject* own = PyException_GetContext(raised);
            if (!own) PyException_SetContext(raised, Py_NewRef(error.ptr()));
            Py_XDECREF(own);
        }
        PyErr_SetRaisedException(raised);
        throw py::error_already_set();
    }
    if (truthy(answer)) return false;
    // The interpreter takes over the reference, so error gives it up; the same exception object
    // goes on.
    PyErr_SetRaisedException(error.release().ptr());
    throw py::error_already_set();
}

void run_finally(const std::function<void()>& body, const std::function<void()>& cleanup) {
    try {
        body();
    } catch (py::error_already_set& caught) {
        py::object earlier = caught_exception(caught);
        try {
            cleanup();
        } catch (py::error_already_set& later) {
            py::object raised = later.value();
            // The same object raised again gets no context, which would be itself. Setting it on
            // the object is enough for the rethrow below to carry it.
            if (raised.ptr() != earlier.ptr()) PyException_SetContext(raised.ptr(), earlier.release().ptr());
            throw;
        }
        throw;
    }
    // Reached only when the body raised nothing. Inside the try, an error of the cleanup would run
    // it a second time.
    cleanup();
}

void raise_unbound_local(const char* name) {
    PyErr_Format(PyExc_UnboundLocalError, "cannot access local variable '%s' where it is not associated with a value",
                 name);
    throw py::error_already_set();
}

}  // namespace ostrel

namespace ostrel {

py::object import_module(const char* dotted) {
    py::str name(dotted);
    PyObject* made = PyImport_Import(name.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

py::object import_from(const char* dotted, Name name) {
    py::object module = import_module(dotted);
    PyObject* found = PyObject_GetAttr(module.ptr(), name.ptr);
    if (found) return py::reinterpret_steal<py::object>(found);
    // Only a missing attribute leads to the submodule; another error from the module's attribute
    // lookup goes on as it is.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    py::str full = py::str(dotted) + py::str(".") + py::reinterpret_borrow<py::str>(name);
    // For "a.b" and "c" this asks sys.modules for "a.b.c", where a submodule can stand before its
    // parent has bound it, as in a circular import. Null without an error means it is not there.
    PyObject* submodule = PyImport_GetModule(full.ptr());
    if (submodule) return py::reinterpret_steal<py::object>(submodule);
    if (PyErr_Occurred()) throw py::error_already_set();
    PyErr_Format(PyExc_ImportError, "cannot import name '%U' from '%s'", name.ptr, dotted);
    throw py::error_already_set();
}

}  // namespace ostrel
