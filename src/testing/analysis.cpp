/*
 * Builds the mock objects that answer for scripted sources and raises the errors their use can
 * lead to. holder_of picks between an endless answer and a side_effect holder; when a holder
 * stops, raise_ran_out_now turns the pending StopIteration into a ValueError that states the
 * source's length. check_file_answer compares an answer with the as_file flag and hands a mismatch
 * to raise_wrong_type, while empty_answer picks the default by the same flag.
 */
#include "testing/analysis.hpp"

#include "support/compat.hpp"

#include <string>

namespace ostrel::testing {

OSTREL_CALLEE_FIRST(1) py::object returning(const Call& c, py::handle value) {
    return call(get_attr(c.global("mock"_n), "Mock"_n), {}, kw<"return_value">, {value});
}

OSTREL_CALLEE_FIRST(1) py::object side_effect(const Call& c, py::handle value) {
    return call(get_attr(c.global("mock"_n), "Mock"_n), {}, kw<"side_effect">, {value});
}

py::object holder_of(const Call& c, py::handle source, py::handle types) {
    return is_instance(source, types) ? returning(c, source) : side_effect(c, source);
}

void raise_ran_out_now(const char* cls, Name method, const char* owner, py::handle source) {
    // Needs a pending StopIteration; taking it out first leaves no error set while PyObject_Size
    // runs.
    py::object stop = py::reinterpret_steal<py::object>(PyErr_GetRaisedException());
    Py_ssize_t size = PyObject_Size(source.ptr());
    // len()'s own error, raised while the StopIteration is handled.
    if (size < 0) {
        PyObject* failed = PyErr_GetRaisedException();
        // The context call takes over the reference, hence release().
        PyException_SetContext(failed, stop.release().ptr());
        PyErr_SetRaisedException(failed);
        throw py::error_already_set();
    }
    PyObject* made = PyUnicode_FromFormat(
        "Testing method invokes %s().%U(...) more often than the amount of items passed as '%U' argument in %s "
        "(%zd items).", cls, method.ptr, method.ptr, owner, size);
    if (!made) throw py::error_already_set();
    py::object message = py::reinterpret_steal<py::object>(made);
    PyObject* error = PyObject_CallOneArg(PyExc_ValueError, message.ptr());
    if (!error) throw py::error_already_set();
    // raise ... from None, inside the except block of the StopIteration.
    PyException_SetContext(error, stop.release().ptr());
    // A null cause also suppresses the context in tracebacks, though the StopIteration stays
    // reachable as __context__.
    PyException_SetCause(error, nullptr);
    PyErr_SetRaisedException(error);
    throw py::error_already_set();
}

void raise_wrong_type(py::handle answer, Name method, const char* expected, bool as_file) {
    PyObject* message = PyUnicode_FromFormat(
        "Mocked '%U' returns object of type %S, whereas code expects type '%s' (%U(as_file=%s))", method.ptr,
        reinterpret_cast<PyObject*>(Py_TYPE(answer.ptr())), expected, method.ptr, as_file ? "True" : "False");
    if (!message) throw py::error_already_set();
    raise(PyExc_TypeError, utf8(py::reinterpret_steal<py::str>(message)));
}

void check_file_answer(const Call& c, py::handle answer, py::handle as_file, Name method, const char* stream) {
    py::object file = c.global("File"_n);
    if (truthy(as_file) && !is_instance(answer, file)) raise_wrong_type(answer, method, "File", true);
    // With a false flag only a File is refused: a BytesIO or even a str passes.
    if (!truthy(as_file) && is_instance(answer, file)) raise_wrong_type(answer, method, stream, false);
}

py::object empty_file(const Call& c) { return call_method(c.global("File"_n), "from_data"_n, ""_n); }

py::object empty_answer(const Call& c, py::handle as_file, Name stream) {
    if (truthy(as_file)) return empty_file(c);
    // A fresh stream per call, so a position or content changed by one caller does not reach the
    // next.
    return call(c.global(stream));
}

}  // namespace ostrel::testing
