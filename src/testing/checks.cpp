// What the doubles share: the check of a call against the platform method it
// stands in for, params the platform would refuse, and the error of an answer
// sequence that has run out.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "testing/decorators.hpp"
#include "testing/testing.hpp"

namespace ostrel::testing {

// Holds the argument checks and error helpers that the test doubles call before they answer.
// check_signature lets Python's own binding decide whether a call fits the platform method,
// refuse_blacklisted rejects params by key, and raise_exhausted builds its text from names that
// text_entry has first proved to be str. Failures leave as C++ exceptions that carry a Python
// error, and error classes given by name are looked up through the Call when they are raised.
void raise_global(Call& c, Name error) { raise_value(c.global(error)); }

void check_signature(Call& c, Name cls, Name method, std::initializer_list<py::handle> named, Arg args, Arg kwargs,
                     PyObject* keyword, py::handle keyword_value) {
    // The method is read from the class, not from an instance, so its signature still lists self.
    py::object signature = method_of(c.global("inspect"_n), "signature"_n)(get_attr(c.global(cls), method));
    py::handle extra = c[args];
    Py_ssize_t count = PyTuple_GET_SIZE(extra.ptr());
    // One slot for self, then the named values, then the extra ones: two named and one extra give
    // 1 + 2 + 1 = 4. Each slot must be filled before the tuple is used.
    py::tuple positional(1 + named.size() + static_cast<std::size_t>(count));
    Py_ssize_t i = 0;
    // None stands in for self, as binding looks at the number of arguments and not their types.
    // PyTuple_SET_ITEM steals a reference, hence the Py_NewRef here and below.
    PyTuple_SET_ITEM(positional.ptr(), i++, Py_NewRef(Py_None));
    for (py::handle value : named) PyTuple_SET_ITEM(positional.ptr(), i++, Py_NewRef(value.ptr()));
    for (Py_ssize_t k = 0; k < count; ++k)
        PyTuple_SET_ITEM(positional.ptr(), i++, Py_NewRef(PyTuple_GET_ITEM(extra.ptr(), k)));
    py::dict keywords;
    if (keyword && PyDict_SetItem(keywords.ptr(), keyword, keyword_value.ptr()) < 0) throw py::error_already_set();
    if (PyDict_Update(keywords.ptr(), c[kwargs].ptr()) < 0) throw py::error_already_set();
    // bind raises TypeError for arguments that do not fit; the binding itself is not needed.
    PyObject* bound = PyObject_Call(get_attr(signature, "bind"_n).ptr(), positional.ptr(), keywords.ptr());
    if (!bound) throw py::error_already_set();
    Py_DECREF(bound);
}

void refuse_blacklisted(Call& c, py::handle params, Name error, bool only_truthy_params) {
    for (py::handle key : c.global("_PARAMS_BLACKLIST"_n)) {
        // With the flag set, None or empty params pass. Without it, None reaches the get call
        // below and fails there with an AttributeError.
        if (only_truthy_params && !truthy(params)) continue;
        // A listed key with a falsy value, such as None or 0, is let through.
        if (truthy(call_method(params, "get"_n, key))) raise_global(c, error);
    }
}

}  // namespace ostrel::testing

namespace ostrel::testing {

Name text_entry(py::handle entry) {
    if (!PyUnicode_Check(entry.ptr())) {
        PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str", Py_TYPE(entry.ptr())->tp_name);
        throw py::error_already_set();
    }
    return Name{entry.ptr()};
}

void raise_exhausted(const char* owner_class, py::handle method, py::handle argument, const char* factory,
                     py::handle source, const py::error_already_set& stop) {
    // The names are joined into the text before the source is counted.
    text_entry(method);
    text_entry(argument);
    py::object count = py::int_(0);
    // A falsy source, None included, is never asked for its length and counts as 0.
    if (truthy(source)) {
        Py_ssize_t size = PyObject_Size(source.ptr());
        if (size < 0) throw py::error_already_set();
        count = py::int_(size);
    }
    PyObject* message = PyUnicode_FromFormat(
        "Testing method invokes %s().%U(...) more often than the amount of items passed as '%U' argument in %s "
        "(%S items).", owner_class, method.ptr(), argument.ptr(), factory, count.ptr());
    if (!message) throw py::error_already_set();
    raise_from_none(PyExc_ValueError, utf8(py::reinterpret_steal<py::str>(message)), stop);
}

}  // namespace ostrel::testing
