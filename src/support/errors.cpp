#include "support/errors.hpp"

// The one file that includes pybind11 whole: it holds the out-of-line
// definitions of error_already_set (what() and its deleter, hence its
// vtable), which every module links from here. See support/py.hpp.
#include <pybind11/pybind11.h>

#include "support/compat.hpp"

#include "support/function.hpp"
#include "support/objects.hpp"

namespace ostrel {
namespace {

py::object make_exception(py::handle type, const std::string& message) {
    return py::reinterpret_borrow<py::object>(type)(from_utf8(message));
}

[[noreturn]] void throw_with(py::object exc, PyObject* cause, PyObject* context, bool suppress) {
    // PyErr_SetObject links the exception to whatever the thread is
    // handling; the statement being imitated decides the links instead.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    PyObject* raised = PyErr_GetRaisedException();
    if (context) PyException_SetContext(raised, Py_NewRef(context));
    if (cause) PyException_SetCause(raised, Py_NewRef(cause));
    if (suppress) {
        PyObject* t = Py_NewRef(Py_True);
        PyObject_SetAttrString(raised, "__suppress_context__", t);
        Py_DECREF(t);
    }
    PyErr_SetRaisedException(raised);
    throw py::error_already_set();
}

}  // namespace

py::object caught_exception(const py::error_already_set& caught) {
    py::object exc = caught.value();
    if (caught.trace() && !caught.trace().is_none()) {
        PyObject* own = PyException_GetTraceback(exc.ptr());
        if (!own) PyException_SetTraceback(exc.ptr(), caught.trace().ptr());
        Py_XDECREF(own);
    }
    return exc;
}

void raise(py::handle type, const std::string& message) {
    PyErr_SetObject(type.ptr(), make_exception(type, message).ptr());
    throw py::error_already_set();
}

void raise_from(py::handle type, const std::string& message, const py::error_already_set& caught) {
    throw_with(make_exception(type, message), caught_exception(caught).ptr(), caught_exception(caught).ptr(), true);
}

void raise_from_none(py::handle type, const std::string& message) {
    PyErr_SetObject(type.ptr(), make_exception(type, message).ptr());
    PyObject* raised = PyErr_GetRaisedException();
    PyException_SetCause(raised, nullptr);  // also suppresses the context
    PyErr_SetRaisedException(raised);
    throw py::error_already_set();
}

void raise_in_except(py::handle type, const std::string& message, const py::error_already_set& caught) {
    throw_with(make_exception(type, message), nullptr, caught_exception(caught).ptr(), false);
}

namespace {

// The exception that `raise value` raises: a class called without
// arguments, an instance itself; anything else is the statement's TypeError.
py::object exception_of(py::handle value) {
    PyObject* v = value.ptr();
    if (PyExceptionClass_Check(v)) {
        py::object made = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(v));
        if (!made) throw py::error_already_set();
        if (!PyExceptionInstance_Check(made.ptr())) {
            PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %R", v,
                         reinterpret_cast<PyObject*>(Py_TYPE(made.ptr())));
            throw py::error_already_set();
        }
        return made;
    }
    if (PyExceptionInstance_Check(v)) return py::reinterpret_borrow<py::object>(value);
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    throw py::error_already_set();
}

}  // namespace

void raise_value(py::handle value) {
    py::object exc = exception_of(value);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

void raise_value_from(py::handle value, const py::error_already_set& caught) {
    py::object exc = exception_of(value);
    py::object cause = caught_exception(caught);
    throw_with(exc, cause.ptr(), cause.ptr(), true);
}

void raise_from_none(py::handle type, const std::string& message, const py::error_already_set& caught) {
    throw_with(make_exception(type, message), nullptr, caught_exception(caught).ptr(), true);
}

namespace {

// Calls warnings.warn(*args) from a frame of the module itself, as a module
// written in Python does: the warning is attributed to the module (filters
// by module match it, its registry is the module's), and `warnings` is read
// from the module namespace at the call, so patches apply.
void warn_from_module(py::dict globals, py::tuple args) {
    // Compiled once; each call runs a copy naming the module's file, with
    // the arguments as its one local name and the module's namespace as its
    // globals, so that is the frame the warning names.
    static PyObject* const shared = [] {
        PyObject* code = Py_CompileString("warnings.warn(*warning_args)", "<native>", Py_eval_input);
        if (!code) throw py::error_already_set();
        return code;
    }();
    py::object code = py::reinterpret_borrow<py::object>(shared);
    if (globals.contains("__file__")) code = code.attr("replace")(py::arg("co_filename") = globals["__file__"]);
    py::dict locals;
    locals["warning_args"] = args;
    PyObject* done = PyEval_EvalCode(code.ptr(), globals.ptr(), locals.ptr());
    if (!done) throw py::error_already_set();
    Py_DECREF(done);
}

}  // namespace

void warn(py::dict globals, const std::string& message) { warn_from_module(globals, py::make_tuple(from_utf8(message))); }

void warn(py::dict globals, const std::string& message, py::handle category, int stacklevel) {
    warn_from_module(globals, py::make_tuple(from_utf8(message), category, stacklevel));
}

}  // namespace ostrel
