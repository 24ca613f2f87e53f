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
// The C++ body receives a Call: the bound arguments (by position, see
// params.hpp), the function's globals for names looked up at call time,
// and the class that defines it (for super()).
//
// ---- Writing a member function the fast way --------------------------------
// A body written in the style below keeps every Python semantic (overrides,
// patches, errors) and spends nothing on the machinery around it: no str
// made for a name, no lookup of a parameter by name, no tuple or dict packed
// for a call. What is left is the work Python itself does, through the C API
// (see "What stays dearer than in Python" below):
//
//   constexpr Params kInit{"(self, point: 'Point', *text: 'str', size_factor: 'float' = 1)"};
//
//   py::object label_init(Call& c) {
//       py::handle self = c.self();
//       set_attr(self, "_point"_n, c[kInit["point"]]);          // slot by position
//       set_attr(self, "_text"_n, c[kInit["text"]]);
//       py::object shown = call_method(self, "_show"_n, c[kInit["size_factor"]]);
//       py::object color = c.global("Color"_n);                 // module name, read now,
//       py::object made = call(color, get_attr(shown, "rgb"_n)); // before the argument
//       return py::none();
//   }
//   ... method("__init__", kInit, label_init) ...
//
//   * Parameters: one constexpr Params per function, handed to the member
//     table as its signature and indexed by name in the body; the index is
//     worked out by the compiler (c[kInit["x"]] is a plain array read).
//   * Names: "text"_n (names.hpp) makes an attribute name, dict key or
//     keyword name once; get_attr/set_attr/get_item/set_item/call_method
//     and Call::global take it. Never build a str for a name at each call
//     (attr("x"), py::str("x")); c.global("X") with a C string finds its
//     name by the text at each call.
//   * Calls: call(f, args...) and call(f, {args...}, kw<"a", "b">, {a, b})
//     are vectorcalls without a tuple or dict; call_method(obj, "m"_n, ...)
//     looks the method up as Python does (instance patch, class patch,
//     subclass override) without making a bound method, and runs a native
//     function it finds with the fast binder below.
//   * The binder: a function whose parameters are all positional, called
//     with exactly that many positional arguments, runs its body on the
//     caller's own argument vector (no binding at all); other calls are
//     bound by comparing interned names by identity (text only for names
//     made at run time); defaults come from the function's __defaults__
//     and __kwdefaults__ as they are at the call. Errors are CPython's.
//   * super(): c.call_super("__init__"_n, args...) finds the method after
//     the owner in type(self).__mro__ as super() does, without making the
//     super object or a bound method; super_lookup() gives what it finds.
//     Where an argument runs Python code, c.super_method("__init__"_n)(args)
//     finds the method first, as Python does.
//   * Order of evaluation: where two or more arguments or operands run
//     Python code, or an argument does and the callee is looked up by the
//     call (call_method, call_super), write them as objects.hpp shows
//     (braced lists, method_of, named locals first). scripts/order-check.sh
//     finds the places that do not.
//   * Properties: get_property(obj, "p"_n) reads an attribute that is
//     usually a property of this layer; its getter's body runs directly
//     (a plain attribute reads as with get_attr, at the cost of one more
//     class lookup).
//   * Own implementation: runs_impl / calls_impl tell whether what Python
//     would call is this module's own C++ body, so a hot loop may call the
//     body directly (ImplCheck caches the answer per class, keyed by the
//     class's version tag, which any assignment to the class or a base
//     changes).
//   * Class calls: a class whose __init__ is a function object is called
//     through its own vectorcall (install_constructor, done by
//     create_class): the instance is made and __init__ runs on the caller's
//     argument vector, as type.__call__ would, without packing the
//     arguments into a tuple and a dict.
//
// What stays dearer than in Python: the interpreter specialises its own
// attribute reads and stores and inlines calls of Python properties, which
// the C API cannot. Measured on 3.13, one attribute read or store through
// the C API costs 10-15 ns against 1-3 ns for specialised bytecode, and a
// read of any property whose getter is C code (CPython's own
// property(operator.attrgetter(...)) as much as one of this layer) about
// 60 ns against 35 ns for a property written in Python. Bodies that do
// little but move attributes are therefore up to 1.5 times the same Python;
// bodies that make objects, bind arguments or call methods are cheaper.
#pragma once

#include "support/py.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/names.hpp"
#include "support/params.hpp"
#include "support/signature.hpp"

namespace ostrel {

namespace py = pybind11;

class Call;
class Method;
using Impl = py::object (*)(Call&);

// Objects for `{key}` placeholders among the defaults, computed by the
// module when the function is made.
using Computed = std::map<std::string, py::object>;

struct FunctionSpec {
    std::string name;
    Signature signature;
    Impl impl;
    // The parameter names, interned, in slot order (owned references).
    std::vector<PyObject*> names;
    // Positional parameters only: a call with exactly that many positional
    // arguments needs no binding.
    bool simple = false;
    // The __kwdefaults__ values kept between calls (see the binder).
    PyObject* kwdefaults_seen = nullptr;
    std::uint64_t kwdefaults_generation = 0;
    std::vector<PyObject*> kwdefaults_values;
};

struct FunctionObject;

class Call {
public:
    Call(FunctionObject* fn, PyObject* const* slots) : fn_(fn), slots_(slots) {}

    // Bound argument at a position worked out at compile time (params.hpp):
    // c[kInit["label"]]. *args is a tuple, **kwargs a dict.
    py::handle operator[](Arg a) const { return slots_[a.index]; }
    // Bound argument by parameter name, looked up at run time (slower).
    py::handle operator[](std::string_view name) const;
    // Bound argument by position in the parameter list.
    py::handle arg(std::size_t index) const;
    // The first parameter: the instance of a method, the class of a
    // class method.
    py::handle self() const { return arg(0); }

    // A module-level name, read now: the module's namespace, then builtins.
    // A missing name raises NameError as Python does, and an error raised
    // by a key of either dict while it is looked up propagates, as Python's
    // does. A name given as a C string is interned the first time its text
    // is met (runtime_name), at the cost of finding it again by its text.
    py::object global(Name name) const;
    py::object global(const char* name) const;
    py::dict globals() const;

    // The class whose body defines this function, and super() as a method
    // of that class would see it (through its class cell where it has one:
    // an empty cell raises RuntimeError as the zero-argument super() does).
    // Owned: app code can set the class cell while the class is in use.
    py::object owner() const;
    py::object super() const;
    // super().name(args...) as a method of the owner would call it, without
    // making the super object or a bound method where the method found is a
    // plain function or method descriptor. The method is looked up after the
    // arguments were worked out: for arguments that run Python code, look it
    // up first with super_method (objects.hpp).
    template <typename... A>
    py::object call_super(Name name, const A&... args) const;
    // super().name(*args, **kwargs) with a dict of keywords (or null/None).
    py::object call_super_with(Name name, std::initializer_list<py::handle> args, py::handle kwargs) const;
    // The same with keyword arguments: super().name(*positional, k=v, ...).
    template <FixedString... K>
    py::object call_super(Name name, std::initializer_list<py::handle> positional, Keywords<K...>,
                          std::initializer_list<py::handle> values) const;
    // super().name, looked up now: c.super_method("__init__"_n)(args...)
    // works the arguments out after the lookup, as Python does (objects.hpp).
    Method super_method(Name name) const;

    py::handle function() const;

private:
    FunctionObject* fn_;
    PyObject* const* slots_;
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

// True when `obj.name(...)` would run `impl`: the attribute Python finds
// (instance dict, class and bases, staticmethod or classmethod unwrapped,
// a custom __getattribute__ honoured) is a function object around `impl`.
bool calls_impl(py::handle obj, Name name, Impl impl);

// Whether instances of a class find `impl` under `name` in their class (an
// instance may still hold its own); cached per class and version tag, so a
// loop over objects of one class asks the class once.
class ImplCheck {
public:
    ImplCheck(Name name, Impl impl) : name_(name), impl_(impl) {}
    bool operator()(PyTypeObject* type);

private:
    Name name_;
    Impl impl_;
    PyTypeObject* type_ = nullptr;
    unsigned int version_ = 0;
    bool result_ = false;
};

// What super(owner, self).name finds: 1 with the function to call with self
// first, 0 with the attribute itself (a new reference either way); throws
// on an error (super's own, for a missing name).
int super_lookup(py::handle owner, py::handle self, Name name, PyObject** found);

// Calls a function object directly with a vectorcall argument vector (the
// binder and body run without the interpreter's call dispatch); any other
// callable through PyObject_Vectorcall.
PyObject* vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames);

// getattr(obj, name) (a new reference, or null with the error set), where a
// property whose getter is a function object of this layer runs the
// getter's body at once. Python's lookup decides what is read: a property
// of a subclass, a patched class attribute, a custom __getattribute__ or
// __getattr__ all take the ordinary getattr. See get_property in objects.hpp.
PyObject* get_property(PyObject* obj, PyObject* name);

// Lets calls of a class whose own __init__ is a function object skip the
// packing of arguments that type.__call__ does: the class's vectorcall makes
// the instance and runs __init__ on the caller's argument vector. What the
// call does is unchanged: a metaclass __call__, a __new__ of the class's own,
// or an __init__ replaced or overridden (a patch, a subclass) is served by
// the ordinary call. Done by create_class for every class.
void install_constructor(py::handle cls);

// Records the defining class, once the class object exists.
void set_owner(py::handle function, py::handle cls);

// Gives a method the `__class__` cell of its class (the one a class body
// makes when a method uses the zero-argument super()): the cell becomes the
// function's closure and a free variable of its code, and owner() and
// super() read the class from it from the moment the metaclass fills it,
// also while the class is still being made.
void attach_class_cell(py::handle function, py::handle cell);

// Inner functions (closures.hpp builds on these three):
// Names the free variables of a function's code (its co_freevars).
void set_free_variables(py::handle function, py::handle names);
// A new function made from `prototype` as a `def` statement makes one more
// function from the same code: it shares the code, parameters, defaults and
// body, has its own __dict__, __annotations__ and __kwdefaults__, closes over
// `cells` (a tuple of cells, or null) and, for a method that uses super(),
// reaches its class through `class_cell` (or null).
py::object copy_function(py::handle prototype, py::handle cells, py::handle class_cell);
// The tuple of a function's closure cells (borrowed; the __class__ cell not
// among them), or null.
PyObject* closure_cells(py::handle function);

// A module-level name as seen by code running in the module `globals`
// (see Call::global).
py::object lookup_global(py::dict globals, const char* name);
py::object lookup_global(PyObject* globals, Name name);

// The builtins that code of the module `globals` reads, found as the
// interpreter finds a Python function's: the namespace's __builtins__ (a
// module's dict, or the mapping itself), else the running frame's. Borrowed;
// null with an error set where looking it up failed. The lookup in
// `globals` runs Python code only where one of its keys is no exact str.
PyObject* builtins_of(PyObject* globals);

template <typename... A>
py::object Call::call_super(Name name, const A&... args) const {
    PyObject* vector[sizeof...(A) + 2] = {nullptr, self().ptr(), py::handle(args).ptr()...};
    PyObject* found = nullptr;
    int is_method = super_lookup(owner(), self(), name, &found);
    py::object held = py::reinterpret_steal<py::object>(found);
    PyObject* result = is_method ? vectorcall(found, vector + 1, sizeof...(A) + 1, nullptr)
                                 : vectorcall(found, vector + 2, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

template <FixedString... K>
py::object Call::call_super(Name name, std::initializer_list<py::handle> positional, Keywords<K...>,
                            std::initializer_list<py::handle> values) const {
    constexpr std::size_t kMax = 16;
    if (positional.size() + values.size() + 1 > kMax || values.size() != sizeof...(K))
        throw std::logic_error("call_super: too many arguments, or keywords without values");
    PyObject* vector[kMax + 1] = {nullptr, self().ptr()};
    std::size_t i = 2;
    for (py::handle a : positional) vector[i++] = a.ptr();
    for (py::handle a : values) vector[i++] = a.ptr();
    PyObject* found = nullptr;
    int is_method = super_lookup(owner(), self(), name, &found);
    py::object held = py::reinterpret_steal<py::object>(found);
    PyObject* kwnames = Keywords<K...>::names();
    PyObject* result = is_method
                           ? vectorcall(found, vector + 1, positional.size() + 1, kwnames)
                           : vectorcall(found, vector + 2, positional.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace ostrel
