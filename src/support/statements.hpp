// Python statements written in C++, with the statement's own semantics.
//
//   with_block(manager, [&](py::handle value) { ... })
//       with manager as value: ...
//     __enter__ and __exit__ are found on the type as the statement finds
//     them; an exception of the body goes to __exit__ with its type, value
//     and traceback, and a true answer swallows it (with_block then returns
//     false: the body did not run to its end); an error of __exit__ itself
//     carries the body's exception as its context.
//
//   call_super(c, "__init__"_n, {}, kw<"version">, {one})
//       super().__init__(version=1) in a method of the class that defines c
#pragma once

#include "support/py.hpp"

#include <functional>
#include <initializer_list>
#include <vector>

#include "support/function.hpp"
#include "support/objects.hpp"

namespace ostrel {

namespace py = pybind11;

bool with_block(py::handle manager, const std::function<void(py::handle value)>& body);

//   run_finally([&] { ... }, [&] { ... })
//       try: ... finally: ...
//     an error of the `finally` part carries the body's error as its context.
void run_finally(const std::function<void()>& body, const std::function<void()>& cleanup);

// Raises the UnboundLocalError that reading `name` gives in a function
// where the statement that binds it did not run (a with body whose error
// its __exit__ swallowed).
[[noreturn]] void raise_unbound_local(const char* name);

template <FixedString... K>
py::object call_super(const Call& c, Name name, std::initializer_list<py::handle> positional, Keywords<K...> keywords,
                      std::initializer_list<py::handle> values) {
    PyObject* found = nullptr;
    int is_method = super_lookup(c.owner(), c.self(), name, &found);
    py::object held = py::reinterpret_steal<py::object>(found);
    if (!is_method) return call(held, positional, keywords, values);
    constexpr std::size_t kMax = 32;
    if (positional.size() + values.size() + 1 > kMax || values.size() != sizeof...(K))
        throw std::logic_error("call_super: too many arguments, or keywords without values");
    std::array<PyObject*, kMax + 1> v{};
    std::size_t i = 1;
    v[i++] = c.self().ptr();
    for (py::handle a : positional) v[i++] = a.ptr();
    for (py::handle a : values) v[i++] = a.ptr();
    return owned(vectorcall(found, v.data() + 1, (positional.size() + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           Keywords<K...>::names()));
}

}  // namespace ostrel

namespace ostrel {

// import a.b.c, handing back the module a.b.c itself (through the
// builtins' __import__, as the statement goes).
py::object import_module(const char* dotted);

// from a.b import name: the name of the module, else its submodule, else
// ImportError "cannot import name ...".
py::object import_from(const char* dotted, Name name);

}  // namespace ostrel

namespace ostrel {

// `a == b` and `a != b` as Python compares them, then their truth.
inline bool equals(py::handle a, py::handle b) {
    PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
    if (!result) throw py::error_already_set();
    return truthy(py::reinterpret_steal<py::object>(result));
}
inline bool not_equals(py::handle a, py::handle b) {
    PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE);
    if (!result) throw py::error_already_set();
    return truthy(py::reinterpret_steal<py::object>(result));
}

}  // namespace ostrel

namespace ostrel {

// getattr(obj, name), where a missing attribute (AttributeError) gives a
// null object instead.
inline py::object optional_attr(py::handle obj, Name name) {
    PyObject* found = PyObject_GetAttr(obj.ptr(), name.ptr);
    if (found) return py::reinterpret_steal<py::object>(found);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

}  // namespace ostrel
