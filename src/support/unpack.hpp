// `a, b = value` from C++: the interpreter's own errors and texts for a value
// that is not iterable or holds another number of items.
#pragma once

#include "support/py.hpp"

#include <array>
#include <cstddef>

namespace ostrel {

namespace py = pybind11;

// Fills out[0..expected) from the items of `value`.
void unpack_into(py::handle value, py::object* out, int expected);

template <std::size_t N>
std::array<py::object, N> unpack(py::handle value) {
    std::array<py::object, N> items;
    unpack_into(value, items.data(), static_cast<int>(N));
    return items;
}

}  // namespace ostrel
