// super().name(*positional, **keywords) from a method body, the keyword names
// made once: Call::call_super with keyword arguments.
//
//   call_super(c, "__init__"_n, {program}, kw<"version">, {version});
#pragma once

#include <array>
#include <initializer_list>
#include <stdexcept>

#include "support/function.hpp"
#include "support/names.hpp"

namespace ostrel {

// Copies borrowed pointers into one stack array and calls what super_lookup finds straight from
// it, with no argument tuple; the caller's handles must stay alive through the call. Values pair
// with K by position.
template <FixedString... K>
py::object call_super(const Call& c, Name name, std::initializer_list<py::handle> positional, Keywords<K...>,
                      std::initializer_list<py::handle> values) {
    constexpr std::size_t kMax = 16;
    // Self counts too, so at most 15 arguments fit.
    if (positional.size() + values.size() + 1 > kMax || values.size() != sizeof...(K))
        throw std::logic_error("call_super: too many arguments, or keywords without values");
    // [free slot, self, positional..., keyword values...]
    std::array<PyObject*, kMax + 1> vector{};
    std::size_t i = 1;
    vector[i++] = c.self().ptr();
    for (py::handle a : positional) vector[i++] = a.ptr();
    for (py::handle a : values) vector[i++] = a.ptr();
    PyObject* found = nullptr;
    int is_method = super_lookup(c.owner(), c.self(), name, &found);
    py::object held = py::reinterpret_steal<py::object>(found);
    PyObject* names = Keywords<K...>::names();
    // A true is_method means that found still needs self, so the call starts at slot 1; otherwise
    // it starts at slot 2 and the offset flag lends the callee self's slot. Keyword values are not
    // counted.
    PyObject* result = is_method
        ? vectorcall(found, vector.data() + 1, positional.size() + 1, names)
        : vectorcall(found, vector.data() + 2, positional.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, names);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace ostrel
