// Raising exceptions and issuing warnings from C++ as Python code would.
//
// Every helper leaves the exception set in the interpreter and throws
// py::error_already_set, which the function layer hands back to Python.
//   raise(type, msg)                    raise type(msg)
//   raise_from(type, msg, caught)       raise type(msg) from caught
//   raise_from_none(type, msg)          raise type(msg) from None
//   raise_in_except(type, msg, caught)  raise type(msg), inside `except`
// `caught` is the error_already_set of a C++ catch block; it becomes the
// cause and/or context exactly as the Python statement would make it.
// Messages are UTF-8 and may carry lone surrogates (see utf8() in objects.hpp).
#pragma once

#include "support/py.hpp"

#include <string>

namespace ostrel {

namespace py = pybind11;

// The exception object of a C++ catch block, as `except ... as e` binds it:
// carrying its traceback (which older interpreters keep apart from it).
py::object caught_exception(const py::error_already_set& caught);

[[noreturn]] void raise(py::handle type, const std::string& message);
[[noreturn]] void raise_from(py::handle type, const std::string& message, const py::error_already_set& caught);
[[noreturn]] void raise_from_none(py::handle type, const std::string& message);
[[noreturn]] void raise_in_except(py::handle type, const std::string& message, const py::error_already_set& caught);

// `raise value`: an exception class is called without arguments, an
// exception instance is raised as it is (the same object every time), and
// anything else is the statement's own TypeError. The exception being
// handled, if any, becomes the context, as the statement makes it.
[[noreturn]] void raise_value(py::handle value);

// The same inside `except` of the caught error:
//   raise_value_from(value, caught)          raise value from caught
//   raise_from_none(type, msg, caught)       raise type(msg) from None
// `value` as for raise_value (a class is called without arguments).
[[noreturn]] void raise_value_from(py::handle value, const py::error_already_set& caught);
[[noreturn]] void raise_from_none(py::handle type, const std::string& message, const py::error_already_set& caught);

// warnings.warn(message), or warnings.warn(message, category, stacklevel),
// through the `warnings` name of the given module namespace, so that filters
// and patches apply.
void warn(py::dict globals, const std::string& message);
void warn(py::dict globals, const std::string& message, py::handle category, int stacklevel);

}  // namespace ostrel
