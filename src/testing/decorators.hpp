// The shape every decorator factory of the module shares: the factory call
// prepares its replacements as closures over one scope and returns
// decorator(func); each call of that makes a new wrapper(*args, **kwargs),
// which calls the factory's patcher once, patcher(func, args, kwargs,
// *replacements), and returns its result. decorate<> and run_patcher<> are
// the bodies of those two inner functions; a factory names its own:
//
//   constexpr Cells kWrapperScope = kScope.with("func");
//   constexpr InnerDef kWrapperDef{"wrapper", "mock_X.<locals>.decorator.<locals>.wrapper", kWrapper,
//                                  run_patcher<"_mock_X", kWrapperScope, "mocked_a", "mocked_b">, &kWrapperScope};
//   constexpr InnerDef kDecoratorDef{"decorator", "mock_X.<locals>.decorator", kDecorator,
//                                    decorate<kWrapperDef>, &kScope};
#pragma once

#include <cstddef>
#include <string_view>

#include "support/closures.hpp"
#include "support/objects.hpp"
#include "testing/testing.hpp"

namespace ostrel::testing {

constexpr Params kDecorator{"(func: 'Callable') -> 'Callable'"};
constexpr Params kWrapper{"(*args: 'Any', **kwargs: 'Any') -> 'Any'"};

// decorator(func): a new wrapper closing over the factory's cells and func.
template <const InnerDef& Wrapper>
py::object decorate(Call& c) {
    Scope s(c, *Wrapper.cells);
    s.set((*Wrapper.cells)["func"], c[kDecorator["func"]]);
    return s.function(Wrapper);
}

// wrapper(*args, **kwargs): the patcher, looked up in the module at the
// call, called with func, the tuple of arguments, the new dict of keywords
// and the named cells, in order, all by position.
template <FixedString Patcher, const Cells& S, FixedString... Replacements>
py::object run_patcher(Call& c) {
    constexpr std::size_t count = 3 + sizeof...(Replacements);
    PyObject* vector[count + 1] = {nullptr, cell(c, S["func"]).ptr(), c[kWrapper["args"]].ptr(),
                                   c[kWrapper["kwargs"]].ptr(),
                                   cell(c, S[std::string_view(Replacements.data, Replacements.size())]).ptr()...};
    py::object patcher = c.global(Name{detail::interned<Patcher>()});
    return owned(vectorcall(patcher.ptr(), vector + 1, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// A method name a message joins into its text, which only a str can be (as
// the + of two texts demands): otherwise the TypeError that + raises.
Name text_entry(py::handle entry);

// The ValueError of an answer sequence that has run out, raised from None
// while `stop` (the StopIteration of the sequence) is handled: "Testing
// method invokes <owner_class>().<method>(...) more often than the amount of
// items passed as '<argument>' argument in <factory> (<count> items).", the
// count being len(source), or 0 for a falsy source.
[[noreturn]] void raise_exhausted(const char* owner_class, py::handle method, py::handle argument, const char* factory,
                                  py::handle source, const py::error_already_set& stop);

}  // namespace ostrel::testing
