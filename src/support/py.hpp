// The part of pybind11 that this project uses: its object API (objects and
// their casts, attribute and item access, calls with keyword arguments,
// error_already_set). pybind11.h would bring the binding machinery as well
// (cpp_function, class_, module_), which nothing here uses and which compiles
// into every file that includes it: it took most of each file's build time.
// Include this instead of any pybind11 header. The few functions of the
// object API that pybind11 defines only in pybind11.h (error_already_set's
// what() and deleter, with its vtable) are compiled once, in errors.cpp, and
// linked into every module with the support library.
#pragma once

#include <pybind11/cast.h>

namespace py = pybind11;
