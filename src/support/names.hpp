// Names made once: attribute names, dict keys and keyword names that module
// code uses at every call, interned the first time they are used and kept.
//
//   "label"_n            a Name: the interned str "label", made at the first
//                        use of that literal anywhere in the program and
//                        then handed out without making or hashing a str
//
// Every helper of the support layer that takes a name (get_attr, set_attr,
// get_item, set_item, call_method, Call::global) takes a Name, so module
// code written the natural way,
//
//   set_attr(self, "label"_n, c[kInit["label"]]);
//   py::object point = get_attr(self, "_point"_n);
//
// costs one dict store or lookup with a ready hash. A Name converts to
// py::handle, so pybind11's own calls take it too (`obj.attr("x"_n)`).
//
// Keyword names of calls made from C++ are a compile-time list as well:
//   call(c.global("Label"_n), {point, text}, kw<"size_factor", "color">, {size, color})
// (see call helpers in objects.hpp); the tuple of names is made once.
#pragma once

#include "support/py.hpp"

#include <cstddef>
#include <string>
#include <unordered_map>

namespace ostrel {

namespace py = pybind11;

// A string literal as a template argument.
template <std::size_t N>
struct FixedString {
    char data[N]{};
    constexpr FixedString(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) data[i] = text[i];
    }
    constexpr std::size_t size() const { return N - 1; }
};

// An interned str kept for the life of the process (a borrowed reference).
struct Name {
    PyObject* ptr;
    operator py::handle() const { return py::handle(ptr); }
    PyObject* get() const { return ptr; }
};

namespace detail {

inline PyObject* intern(const char* text) {
    PyObject* made = PyUnicode_InternFromString(text);
    if (!made) throw py::error_already_set();
    return made;
}

template <FixedString S>
inline PyObject* interned() {
    static PyObject* const made = intern(S.data);
    return made;
}

template <FixedString... S>
inline PyObject* name_tuple() {
    static PyObject* const made = [] {
        PyObject* t = PyTuple_Pack(sizeof...(S), interned<S>()...);
        if (!t) throw py::error_already_set();
        return t;
    }();
    return made;
}

}  // namespace detail

// "text"_n: the interned name, made once.
template <FixedString S>
inline Name operator""_n() {
    return Name{detail::interned<S>()};
}

// A name whose text is known only at run time (a name given as a C string),
// interned the first time that text is met and kept like "x"_n, so a lookup
// by it pays neither for making a str nor for interning it again.
inline Name runtime_name(const char* text) {
    static std::unordered_map<std::string, PyObject*> made;
    auto found = made.find(text);
    if (found != made.end()) return Name{found->second};
    PyObject* name = detail::intern(text);
    made.emplace(text, name);
    return Name{name};
}

// A compile-time list of keyword names, for call(); `kw<"a", "b">`.
template <FixedString... S>
struct Keywords {
    static constexpr std::size_t count = sizeof...(S);
    static PyObject* names() { return detail::name_tuple<S...>(); }
};
template <FixedString... S>
inline constexpr Keywords<S...> kw{};

// A name made once from a literal, bound to a local identifier (the older
// spelling of "literal"_n, kept for code that holds the name in a variable).
#define OSTREL_NAME(identifier, literal) static PyObject* const identifier = ::ostrel::detail::intern(literal)

}  // namespace ostrel

// A Name converts to the str it holds wherever pybind11 casts a C++ value
// (py::make_tuple, item assignment, call arguments).
namespace pybind11::detail {
template <>
struct type_caster<ostrel::Name> {
    PYBIND11_TYPE_CASTER(ostrel::Name, const_name("str"));
    bool load(handle, bool) { return false; }
    static handle cast(const ostrel::Name& name, return_value_policy, handle) {
        return handle(name.ptr).inc_ref();
    }
};
}  // namespace pybind11::detail
