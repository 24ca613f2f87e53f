// What the analysis doubles share: answer holders (unittest.mock.Mock
// objects through the module's `mock`), asking one for its next answer with
// a run-out sequence turned into the exhaustion error, the type checks of
// the file-or-stream methods, the empty default answers, and the two
// decorator shapes (functools.wraps, a patcher kept in a cell).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "support/closures.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/unpack.hpp"
#include "testing/decorators.hpp"

namespace ostrel::testing {

// Texts joined at compile time: Joined<"mock_X", ".<locals>.decorator">::view.
template <FixedString... S>
struct Joined {
    static constexpr auto chars = [] {
        std::array<char, (S.size() + ... + 0) + 1> out{};
        std::size_t at = 0;
        ((std::copy_n(S.data, S.size(), out.begin() + at), at += S.size()), ...);
        return out;
    }();
    static constexpr std::string_view view{chars.data(), chars.size() - 1};
};

// mock.Mock(return_value=value) and mock.Mock(side_effect=value), the
// module's `mock` read now.
py::object returning(const Call& c, py::handle value);
py::object side_effect(const Call& c, py::handle value);

// The holder of a scripted source: returning() for a value of the
// single-answer `types` (a class or a tuple of classes), side_effect()
// otherwise.
py::object holder_of(const Call& c, py::handle source, py::handle types);

// The ValueError of a holder that has run out, raised from None over the
// StopIteration that is set now: "Testing method invokes <cls>().<method>(...)
// more often than the amount of items passed as '<method>' argument in
// <owner> (<len(source)> items)." A source without a length raises len()'s
// TypeError instead.
[[noreturn]] void raise_ran_out_now(const char* cls, Name method, const char* owner, py::handle source);

// holder() or holder(arg) (no argument or one); when it raises
// StopIteration, the exhaustion error with the source that `source()` gives
// (read only then). The StopIteration is looked at where it is set, without
// a C++ exception of its own: running out is an ordinary end of a scripted
// sequence.
template <typename Source>
py::object ask(py::handle holder, std::initializer_list<py::handle> args, const char* cls, Name method,
               const char* owner, Source source) {
    PyObject* vector[2] = {nullptr, args.size() ? args.begin()->ptr() : nullptr};
    PyObject* answer = vectorcall(holder.ptr(), vector + 1, args.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (answer) return py::reinterpret_steal<py::object>(answer);
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) throw py::error_already_set();
    raise_ran_out_now(cls, method, owner, source());
}

// The answer checked against `as_file` by truthiness: a true flag wants a
// File, a false one anything but a File (`stream` names the class the
// caller then expects). Both refusals are TypeErrors without a cause.
void check_file_answer(const Call& c, py::handle answer, py::handle as_file, Name method, const char* stream);

// The TypeError "Mocked '<method>' returns object of type <type>, whereas
// code expects type '<expected>' (<method>(as_file=<flag>))".
[[noreturn]] void raise_wrong_type(py::handle answer, Name method, const char* expected, bool as_file);

// File.from_data("") when `as_file` is true, else a new empty `stream`
// (the module's BytesIO or StringIO, read now).
py::object empty_answer(const Call& c, py::handle as_file, Name stream);
py::object empty_file(const Call& c);

// {key: holder} for each (key, source) of mapping.items(), in order; a None
// source holds `none_holder()` instead (the key's default answer).
template <typename Make, typename Default>
py::dict holders_of(py::handle mapping, Make make, Default none_holder) {
    py::dict made;
    py::object items = call_method(mapping, "items"_n);
    for (py::handle pair : items) {
        auto [key, source] = unpack<2>(pair);
        py::object held = source.is_none() ? none_holder() : make(source);
        set_item(made, key, held);
    }
    return made;
}

// decorator(func): functools.wraps(func)(new wrapper), the module's
// `functools` read now.
template <const InnerDef& Wrapper>
py::object decorate_wrapped(Call& c) {
    py::object wrapper = decorate<Wrapper>(c);
    py::object wraps = call_method(c.global("functools"_n), "wraps"_n, c[kDecorator["func"]]);
    return call(wraps, wrapper);
}

// wrapper(*args, **kwargs) whose patcher is the value of a cell (handed to
// the builder), not a module name.
template <const Cells& S, FixedString Patcher, FixedString... Replacements>
py::object run_kept_patcher(Call& c) {
    constexpr std::size_t count = 3 + sizeof...(Replacements);
    // Held through the call, which may set the cells anew.
    py::object func = cell(c, S["func"]);
    std::array<py::object, sizeof...(Replacements)> replacements{
        cell(c, S[std::string_view(Replacements.data, Replacements.size())])...};
    PyObject* vector[count + 1] = {nullptr, func.ptr(), c[kWrapper["args"]].ptr(), c[kWrapper["kwargs"]].ptr()};
    for (std::size_t i = 0; i < replacements.size(); ++i) vector[4 + i] = replacements[i].ptr();
    py::object patcher = cell(c, S[std::string_view(Patcher.data, Patcher.size())]);
    return owned(vectorcall(patcher.ptr(), vector + 1, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// The docstrings' rules for every answer source; DEFAULT names the default
// answer ("a default File/BytesIO object").
#define OSTREL_ANSWER_RULES(DEFAULT)                                                                           \
    "For all parameters the following holds:\n"                                                                \
    "    - If a Sequence is provided, the next entry is returned at each corresponding method call. A call on a\n" \
    "      depleted iterable raises an Exception.\n"                                                             \
    "    - If a single object is provided, this object is returned at each corresponding method call\n"          \
    "      (endlessly).\n"                                                                                       \
    "    - If None is provided (default), " DEFAULT " with empty content is returned at each corresponding\n"    \
    "      method call (endlessly).\n\n"

}  // namespace ostrel::testing
