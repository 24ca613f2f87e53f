// Function objects for functions and methods written in C++.
//
// A module's functions are instances of one C++ type that Python tools take
// for Python functions:
//   * calling binds the arguments by CPython's rules and raises CPython's
//     own TypeError texts (missing, too many, unexpected, multiple values);
//   * it is a descriptor, so it binds as a method (a real bound method);
//   * it carries __name__, __qualname__, __module__, __doc__, __dict__,
//     __defaults__, __kwdefaults__, __annotations__ (texts), __globals__
//     (the module dict) and a __code__ that describes its parameters;
//   * it reports types.FunctionType as its __class__, so isinstance-based
//     tools (inspect.isfunction, unittest.mock autospec) handle it as they
//     handle a Python function, while type() still names the real type;
//   * it pickles and copies by reference, as a Python function does.
// It has no __signature__ on purpose: inspect.signature must keep
// following __wrapped__ of wrappers built around it.
//
// The C++ body receives a Call: the bound arguments by name, the
// function's globals for names looked up at call time, and the class that
// defines it (for super()).
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "support/signature.hpp"

namespace ostrel {

namespace py = pybind11;

class Call;
using Impl = py::object (*)(Call&);

// Objects for `{key}` placeholders among the defaults, computed by the
// module when the function is made.
using Computed = std::map<std::string, py::object>;

struct FunctionSpec {
    std::string name;
    Signature signature;
    Impl impl;
};

struct FunctionObject;

class Call {
public:
    Call(FunctionObject* fn, PyObject** slots) : fn_(fn), slots_(slots) {}

    // Bound argument by parameter name; *args is a tuple, **kwargs a dict.
    py::handle operator[](std::string_view name) const;
    // Bound argument by position in the parameter list.
    py::handle arg(std::size_t index) const;
    // The first parameter: the instance of a method, the class of a
    // class method.
    py::handle self() const { return arg(0); }

    // A module-level name, read now: the module's namespace, then builtins.
    // A missing name raises NameError as Python does.
    py::object global(const char* name) const;
    py::dict globals() const;

    // The class whose body defines this function, and super() as a method
    // of that class would see it.
    py::handle owner() const;
    py::object super() const;

    py::handle function() const;

private:
    FunctionObject* fn_;
    PyObject** slots_;
};

// Makes a function object. `qualname` is "name" or "Class.name"; `doc` may
// be null (the __doc__ is then None).
py::object make_function(std::string_view name, std::string_view qualname, std::string_view signature,
                         Impl impl, const char* doc, py::dict globals, const Computed& computed = {});

// True for function objects made by make_function.
bool is_native_function(py::handle obj);

// True when `obj` is a function object made by make_function around `impl`:
// lets C++ code skip a Python-level call to a method it knows is its own,
// while an override (or a patch) is still honoured.
bool runs_impl(py::handle obj, Impl impl);

// Records the defining class, once the class object exists.
void set_owner(py::handle function, py::handle cls);

// A module-level name as seen by code running in the module `globals`.
py::object lookup_global(py::dict globals, const char* name);

}  // namespace ostrel
