// Inner functions and classes: made while a function runs, closing over the
// variables of that one call, as a `def` or `class` statement nested in a
// Python function makes them.
//
//   // The call's variables that inner functions share (its cell variables),
//   // and those of an inner function's own call, after the enclosing ones:
//   constexpr Cells kScope{"get, _get, mock_get, decorator"};
//   constexpr Cells kWrapperScope = kScope.with("func");
//
//   py::object mock_get(Call& c) {                      // an inner function's body
//       return call(c.global("next"_n), cell(c, kScope["_get"]));
//   }
//   constexpr InnerDef kMockGet{"mock_get", "mock_Storage.<locals>.mock_get",
//                               "(*args: 'Any', **kwargs: 'Any') -> 'File'", mock_get, &kScope};
//
//   py::object mock_storage(Call& c) {                  // the enclosing function's body
//       Scope s(c, kScope);                             // new, empty cells for this call
//       s.set(kScope["get"], c[kFactory["get"]]);
//       s.set(kScope["mock_get"], s.function(kMockGet));
//       ...
//   }
//
// Every call of the enclosing function makes new cells; every function a
// Scope makes closes over all of them, shares them with its siblings (a
// value set later is seen by functions made earlier, as with cells in
// Python) and is a full function object: its own __dict__, __annotations__
// and __kwdefaults__, __closure__ and __code__.co_freevars naming the cells,
// __qualname__ "outer.<locals>.name". The definition (its parameters,
// annotation texts, defaults and code object) is made once per process, on
// first use, and shared by every function made from it.
//
// What a closure holds is seen by the garbage collector, so cycles through
// the cells (a function kept in a cell it closes over, a class made per call
// whose methods reach it through its __class__ cell) are collected.
#pragma once

#include "support/py.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "support/function.hpp"
#include "support/params.hpp"

namespace ostrel {

namespace py = pybind11;

// A variable of a scope: its cell's position, and its name.
struct Var {
    std::size_t index;
    std::string_view name;
};

// The cell variables of a scope, named at compile time ("a, b, c"); `with`
// gives the scope of an inner function: the enclosing scope's cells, which
// it inherits, then its own.
class Cells {
public:
    static constexpr std::size_t kMax = 40;

    consteval Cells(const char* list) { add(list); }

    consteval Cells with(const char* more) const {
        Cells inner = *this;
        inner.inherited_ = count_;
        inner.add(more);
        return inner;
    }

    // The named variable; not one of the scope's: a compile error.
    consteval Var operator[](std::string_view name) const {
        for (std::size_t i = 0; i < count_; ++i)
            if (names_[i] == name) return Var{i, names_[i]};
        throw "not a variable of this scope";
    }

    constexpr std::size_t size() const { return count_; }
    constexpr std::size_t inherited() const { return inherited_; }
    constexpr std::string_view name(std::size_t i) const { return names_[i]; }

private:
    consteval void add(std::string_view list) {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= list.size(); ++i) {
            if (i < list.size() && list[i] != ',') continue;
            std::string_view part = list.substr(start, i - start);
            while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
            while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
            if (part.empty()) throw "empty variable name";
            if (count_ == kMax) throw "too many variables";
            for (std::size_t k = 0; k < count_; ++k)
                if (names_[k] == part) throw "variable named twice";
            names_[count_++] = part;
            start = i + 1;
        }
    }

    std::array<std::string_view, kMax> names_{};
    std::size_t count_ = 0;
    std::size_t inherited_ = 0;
};

// A `def` nested in a function: its name, qualified name, signature text
// (as for the member tables), body and the scope it closes over. A method
// of a class made per call that uses super() sets `uses_super`: it reaches
// its class through a __class__ cell, as the compiled method would.
struct InnerDef {
    std::string_view name;
    std::string_view qualname;
    Params signature;
    Impl impl;
    const Cells* cells;
    const char* doc = nullptr;
    bool uses_super = false;
};

// The value of a free variable of the running inner function; a cell not
// yet filled raises Python's NameError. Owned: app code can set a cell
// (through __closure__, or a nonlocal of an inner function) while the value
// is still in use.
py::object cell(const Call& c, Var v);

// The cells of one call of a function that makes inner functions.
class Scope {
public:
    // The cells the running function closes over (when it is itself an inner
    // function, those that `cells` inherits), then new, empty ones.
    Scope(const Call& c, const Cells& cells);

    void set(Var v, py::handle value);
    py::object get(Var v) const;  // owned, as cell() is

    // A new function of the definition, closing over this call's cells.
    py::object function(const InnerDef& def);

    // class name(*bases): methods  -- made now, as the class statement makes
    // it: the metaclass from the bases, its namespace holding __module__ (the
    // module's name), __qualname__ and the methods in order, then the class
    // cell for the methods that use super().
    py::object local_class(std::string_view name, std::string_view qualname, py::tuple bases,
                           std::initializer_list<const InnerDef*> methods);

private:
    const Cells& cells_;
    py::tuple values_;
    py::dict globals_;
};

}  // namespace ostrel
