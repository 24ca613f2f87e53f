// Small helpers for Python values seen from C++.
//
// Attribute, item and call helpers take names made once ("x"_n, names.hpp)
// and pass arguments as vectorcalls, so code written with them makes no str,
// tuple or dict that the same Python code would not make:
//   get_attr(obj, "x"_n)            obj.x
//   set_attr(obj, "x"_n, v)         obj.x = v
//   get_item(d, "k"_n)              d["k"]   (a dict: one lookup, ready hash)
//   set_item(d, "k"_n, v)           d["k"] = v
//   call(f, a, b)                   f(a, b)
//   call(f, {a}, kw<"k">, {v})      f(a, k=v)
//   call_method(obj, "m"_n, a)      obj.m(a)  (no bound method is made)
//   call_method(obj, "m"_n, {a}, kw<"k">, {v})
//   method_of(obj, "m"_n)(a)        obj.m(a), the method looked up before `a`
//                                   is worked out (see below)
//   call_vector(f, args, 2, names)  f(args[0], args[1], **dict(zip(names, args[2:])))
//                                   for argument lists built from a table at run time
//   tuple_of({a, b})                (a, b)
//   joined({"x=", str_utf8(x), ", y=", str_utf8(y)})    f"x={x}, y={y}" (as UTF-8 bytes)
//
// Order of evaluation: Python works out a call's callee, then its arguments
// left to right, and an operator's operands left to right. C++ leaves the
// order of a call's arguments and of the operands of `+`, `==`, `<` and the
// like open (g++ often goes right to left); it does work out the callee
// expression of a call before its arguments, and the operands of `<<`,
// `>>`, `&&`, `||`, `,` and `[]` left to right. Where two or more operands
// run Python code (an attribute read, a call, a conversion, a global's
// lookup), the error or side effect an app sees would differ. The elements
// of a braced list are worked out left to right, so write such arguments in
// one braced list:
//   call(f, {get_attr(p, "x"_n), get_attr(p, "y"_n)})          f(p.x, p.y)
//   call(f, {get_attr(p, "x"_n), get_attr(p, "y"_n)}, kw<"y">)  f(p.x, y=p.y)
//   tuple_of({a, b})   joined({"x=", repr_utf8(x), ", y=", repr_utf8(y)})
// (the keyword names then name the list's last entries), or in named locals
// first. A callee that Python looks up is looked up before the arguments:
//   py::object make = c.global("Label"_n);                   Label(p.x)
//   call(make, get_attr(p, "x"_n));
//   method_of(obj, "m"_n)(get_attr(p, "x"_n))                 obj.m(p.x)
//   method_of(obj, "m"_n)({f(a), g(b)}, kw<"k">)              obj.m(f(a), k=g(b))
//   c.super_method("__init__"_n)(get_attr(p, "x"_n))          super().__init__(p.x)
// call_method(obj, "m"_n, ...) and c.call_super(...) look the method up
// inside the call, after its arguments: they are for arguments that run no
// Python code. call(f, a, b), py::make_tuple(a, b) and the form with two
// lists, call(f, {a}, kw<"k">, {v}), are for arguments of which at most one
// runs Python code. scripts/order-check.sh finds the places that break
// these rules.
// A helper of module code that stands for such an expression and looks its
// callee up in its body (obj.m(x) written combined(obj, x), math.isclose(a, b)
// written close(globals, a, b)) has all its arguments worked out before that
// lookup. Its declaration says so with OSTREL_CALLEE_FIRST(n), n the
// position of its first parameter that Python works out after the lookup;
// the check then reports a call of it where such an argument runs Python
// code. A helper that stands for a function, whose body Python runs after
// the arguments as it runs a def's, has no marker. `order_check.py
// --helpers` lists the candidates: the functions that run Python code
// before they use a parameter.
// get_item and set_item take any key object as well (obj[key], obj[key] = v).
#pragma once

#include "support/py.hpp"

#include "support/compat.hpp"
#include "support/function.hpp"
#include "support/names.hpp"

#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Read by scripts/order_check.py from the declaration (clang, which the
// check parses with, keeps it as an annotation); nothing to other compilers.
#if defined(__clang__)
#define OSTREL_CALLEE_FIRST(position) __attribute__((annotate("ostrel:callee-first:" #position)))
// An operation a fast path may take outside its run count: it runs Python
// code only through the PythonRuns it is given (src/support/quiet.hpp lists
// them, each with its test). OSTREL_QUIET: its body runs no Python code of
// its own; OSTREL_QUIET_WHEN(test): only where the predicate `test` called
// in its body holds (the branch an if or ?: takes on it, or what follows an
// early exit where it fails).
#define OSTREL_QUIET __attribute__((annotate("ostrel:quiet")))
#define OSTREL_QUIET_WHEN(test) __attribute__((annotate("ostrel:quiet:" #test)))
#else
#define OSTREL_CALLEE_FIRST(position)
#define OSTREL_QUIET
#define OSTREL_QUIET_WHEN(test)
#endif

namespace ostrel {

namespace py = pybind11;

// Python truthiness (`if value:`); errors of __bool__/__len__ propagate.
inline bool truthy(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

// The items of a list as it holds them now, each held: reads by index of
// what is returned see them whatever app code later does to the list.
inline std::vector<py::object> list_items(py::handle list) {
    if (!PyList_Check(list.ptr())) throw py::type_error("list_items: a list expected");
    std::vector<py::object> items;
    // Nothing here runs Python code, so the size is read at each step only
    // as a matter of form.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i)
        items.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list.ptr(), i)));
    return items;
}

// str(value), as Python formats a value into text.
inline py::str text(py::handle value) { return py::str(value); }

// format(value, ""), as an f-string puts a value into text.
inline py::str formatted(py::handle value) {
    PyObject* made = PyObject_Format(value.ptr(), nullptr);
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(made);
}

// isinstance(value, types); errors of __instancecheck__ propagate.
inline bool is_instance(py::handle value, py::handle types) {
    int result = PyObject_IsInstance(value.ptr(), types.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

// `value in container`.
inline bool contains(py::handle container, py::handle value) {
    int found = PySequence_Contains(container.ptr(), value.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// The UTF-8 bytes of a str, lone surrogates kept ("surrogatepass"), so that
// any text an app passes survives a trip through a message built in C++.
inline std::string utf8(py::handle text) {
    PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
    if (!bytes) throw py::error_already_set();
    std::string result(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return result;
}

// The UTF-8 bytes of a str that must be valid UTF-8 (text sent to a peer):
// a lone surrogate raises the interpreter's UnicodeEncodeError.
inline std::string strict_utf8(py::handle text) {
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!bytes) throw py::error_already_set();
    return std::string(bytes, static_cast<std::size_t>(size));
}

// str(value) and repr(value) as such bytes.
inline std::string str_utf8(py::handle value) { return utf8(py::str(value)); }
inline std::string repr_utf8(py::handle value) { return utf8(py::repr(value)); }

// Text pieces joined in order. The pieces stand in one braced list, so those
// made by Python (str(), repr(), format()) are made left to right, as an
// f-string makes them; a chain of `+` leaves that order open.
inline std::string joined(std::initializer_list<std::string_view> parts) {
    std::string made;
    for (std::string_view part : parts) made += part;
    return made;
}

// The str of such bytes.
inline py::str from_utf8(const std::string& bytes) {
    PyObject* made = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass");
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(made);
}

// Whether every key of a dict is exactly a str. A lookup by a str in such a
// dict compares texts only, so it runs no Python code; any other key may
// have an __eq__ that runs when the hashes meet, and change the dict, or
// whatever holds it, under the lookup.
inline bool str_keys_only(py::handle dict) {
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict.ptr(), &position, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    return true;
}

namespace detail {

// What a walk over the attributes of an object whose class manages its
// instance dict meets first, and how many things it meets (up to two):
// each attribute value while they are kept in the object itself, else the
// one dict made for it. False where the interpreter gives no such walk.
struct OwnAttributes {
    PyObject* first = nullptr;
    int count = 0;
};

inline bool walk_own_attributes(PyObject* obj, OwnAttributes& seen) {
    if (!(Py_TYPE(obj)->tp_flags & Py_TPFLAGS_MANAGED_DICT) || !visit_managed_dict) return false;
    visit_managed_dict(
        obj,
        [](PyObject* held, void* arg) {
            auto* s = static_cast<OwnAttributes*>(arg);
            if (s->count++ == 0) s->first = held;
            return s->count > 1 ? 1 : 0;
        },
        &seen);
    return true;
}

}  // namespace detail

// Whether every name among the object's own attributes is exactly a str, so
// that looking one up there runs no Python code. Attributes kept in the
// object itself (no __dict__ made for it yet) have text names only: a key
// of another type goes in only through a dict, which is made for it then.
// Where it can be told so, the answer is found without making that dict;
// one exact dict met alone is either that dict or the one attribute, and
// its keys answer for both. It runs no Python code (the walk of the
// attributes kept in the object is the collector's visit, reached through a
// pointer), so a fast path may ask outside its run count.
OSTREL_QUIET inline bool own_names_are_texts(PyObject* obj) {
    detail::OwnAttributes seen;
    if (detail::walk_own_attributes(obj, seen))
        return seen.count != 1 || !PyDict_CheckExact(seen.first) || str_keys_only(seen.first);
    PyObject** slot = _PyObject_GetDictPtr(obj);
    return !slot || !*slot || str_keys_only(*slot);
}

// Whether the object holds any attribute of its own (in its __dict__), told
// as above; where one exact dict is met alone, the object's dict is made
// and looked at.
inline bool has_own_attributes(PyObject* obj) {
    detail::OwnAttributes seen;
    if (detail::walk_own_attributes(obj, seen) && !(seen.count == 1 && PyDict_CheckExact(seen.first)))
        return seen.count > 0;
    PyObject** slot = _PyObject_GetDictPtr(obj);
    return slot && *slot && PyDict_GET_SIZE(*slot);
}

// A new dict with room for `size` entries, so that filling it never resizes.
inline py::dict new_dict(Py_ssize_t size) {
#if PY_VERSION_HEX >= 0x030D0000 && !defined(Py_LIMITED_API)
    PyObject* made = _PyDict_NewPresized(size);
#else
    (void)size;
    PyObject* made = PyDict_New();
#endif
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::dict>(made);
}

// getattr(obj, name) for a name given as an interned str.
inline py::object get_attr(py::handle obj, PyObject* name) {
    PyObject* value = PyObject_GetAttr(obj.ptr(), name);
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}
inline py::object get_attr(py::handle obj, Name name) { return get_attr(obj, name.ptr); }

// What a class is at one moment: the class and its version tag, which the
// interpreter renews whenever the class or one of its bases changes (an
// attribute set on it or deleted). Facts found out about
// a class, such as which implementation a method lookup finds, hold while
// its mark stays the same. A class the interpreter gives no tag (tags run
// out) never matches, so its facts are found anew each time.
struct ClassMark {
    PyTypeObject* type = nullptr;
    unsigned int version = 0;

    // Take the mark after the lookups the facts came from: a lookup is what
    // gives a class its tag.
    static ClassMark of(PyTypeObject* type) {
        return ClassMark{type, valid_version_tag(type)};
    }
    bool holds_for(PyTypeObject* now) const { return version != 0 && type == now && valid_version_tag(now) == version; }
};

// obj.name where the attribute is usually a property of this layer: its
// getter's body runs directly, with Python's lookup deciding (see
// function.hpp); any other attribute reads as with get_attr.
inline py::object get_property(py::handle obj, Name name) {
    PyObject* value = ::ostrel::get_property(obj.ptr(), name.ptr);
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// setattr(obj, name, value). The name is interned already, so an object with
// the generic attribute store gets it directly.
inline void set_attr(py::handle obj, Name name, py::handle value) {
    PyObject* o = obj.ptr();
    int done = Py_TYPE(o)->tp_setattro == PyObject_GenericSetAttr ? PyObject_GenericSetAttr(o, name.ptr, value.ptr())
                                                                   : PyObject_SetAttr(o, name.ptr, value.ptr());
    if (done < 0) throw py::error_already_set();
}

// obj[key] for a key given as a name; a missing key of a plain dict goes
// through the ordinary lookup, which raises the KeyError.
inline py::object get_item(py::handle obj, Name key) {
    if (PyDict_CheckExact(obj.ptr())) {
        PyObject* found = PyDict_GetItemWithError(obj.ptr(), key.ptr);
        if (found) return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    PyObject* value = PyObject_GetItem(obj.ptr(), key.ptr);
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// obj[key] = value.
inline void set_item(py::handle obj, Name key, py::handle value) {
    int done = PyDict_CheckExact(obj.ptr()) ? PyDict_SetItem(obj.ptr(), key.ptr, value.ptr())
                                            : PyObject_SetItem(obj.ptr(), key.ptr, value.ptr());
    if (done < 0) throw py::error_already_set();
}

// obj[key] and obj[key] = value for a key that is a value, not a name.
inline py::object get_item(py::handle obj, py::handle key) {
    PyObject* value = PyObject_GetItem(obj.ptr(), key.ptr());
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

inline void set_item(py::handle obj, py::handle key, py::handle value) {
    if (PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

// A new list of the given items, made once they all exist. A list made
// with empty slots and filled while other objects are made would be seen
// half made by any Python code that runs meanwhile (a collection's
// finalisers and callbacks, app code that walks gc.get_objects()), and an
// empty slot crashes whoever reads it; so items are gathered first, into
// owned C++ storage, and the list made at the end.
namespace detail {
// Between making the list or tuple and filling it only references are
// taken, which runs no code: these two are where one is made with slots to
// fill.
template <typename Items>
py::list list_from(const Items& items) {
    PyObject* made = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (!made) throw py::error_already_set();
    Py_ssize_t i = 0;
    for (const auto& item : items) PyList_SET_ITEM(made, i++, Py_NewRef(py::handle(item).ptr()));
    return py::reinterpret_steal<py::list>(made);
}
template <typename Items>
py::tuple tuple_from(const Items& items) {
    PyObject* made = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    if (!made) throw py::error_already_set();
    Py_ssize_t i = 0;
    for (const auto& item : items) PyTuple_SET_ITEM(made, i++, Py_NewRef(py::handle(item).ptr()));
    return py::reinterpret_steal<py::tuple>(made);
}
}  // namespace detail

inline py::list list_of(const std::vector<py::object>& items) { return detail::list_from(items); }
// The same, the list taking over the vector's references.
inline py::list list_of(std::vector<py::object>&& items) {
    PyObject* made = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (!made) throw py::error_already_set();
    for (std::size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(made, static_cast<Py_ssize_t>(i), items[i].release().ptr());
    items.clear();
    return py::reinterpret_steal<py::list>(made);
}
// [a, b, ...] of objects that all exist.
inline py::list list_of(std::initializer_list<py::handle> items) { return detail::list_from(items); }
// A tuple of objects gathered first (see list_of).
inline py::tuple tuple_of(const std::vector<py::object>& items) { return detail::tuple_from(items); }

// A tuple of interned keyword names made from texts known only at run time
// (a parameter table); made once by the caller and kept.
inline py::tuple keyword_names(const std::vector<std::string>& names) {
    // Every name interned before the tuple is made (see list_of).
    std::vector<py::object> interned;
    interned.reserve(names.size());
    for (const std::string& name : names) interned.push_back(py::reinterpret_steal<py::object>(detail::intern(name.c_str())));
    return tuple_of(interned);
}

// The new reference a C API call returned, or the Python error it set.
inline py::object owned(PyObject* result) {
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

namespace detail {

// An argument vector with a free slot in front (PY_VECTORCALL_ARGUMENTS_OFFSET).
template <std::size_t N>
struct ArgVector {
    std::array<PyObject*, N + 1> items{};
    PyObject** args() { return items.data() + 1; }
};

inline py::object call_vector(py::handle f, PyObject** args, std::size_t nargs, PyObject* kwnames) {
    return owned(vectorcall(f.ptr(), args, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

}  // namespace detail

// f(args...): positional arguments only.
template <typename... A>
inline py::object call(py::handle f, const A&... args) {
    detail::ArgVector<sizeof...(A)> v;
    std::size_t i = 0;
    ((v.args()[i++] = py::handle(args).ptr()), ...);
    (void)i;
    return detail::call_vector(f, v.args(), sizeof...(A), nullptr);
}

// f(*args): the arguments in one braced list, worked out left to right.
inline py::object call(py::handle f, std::initializer_list<py::handle> args) {
    constexpr std::size_t kMax = 16;
    if (args.size() > kMax) throw std::logic_error("call: too many arguments");
    detail::ArgVector<kMax> v;
    std::size_t i = 0;
    for (py::handle a : args) v.args()[i++] = a.ptr();
    return detail::call_vector(f, v.args(), args.size(), nullptr);
}

// f(*args[:-n], **dict(zip(names, args[-n:]))) for n names: positional
// arguments and keyword values in one braced list, worked out left to right.
template <FixedString... K>
inline py::object call(py::handle f, std::initializer_list<py::handle> args, Keywords<K...>) {
    constexpr std::size_t kMax = 16;
    if (args.size() > kMax || args.size() < sizeof...(K))
        throw std::logic_error("call: too many arguments, or fewer than keywords");
    detail::ArgVector<kMax> v;
    std::size_t i = 0;
    for (py::handle a : args) v.args()[i++] = a.ptr();
    return detail::call_vector(f, v.args(), args.size() - sizeof...(K), Keywords<K...>::names());
}

// f(*positional, **dict(zip(names, values))), the names made once.
template <FixedString... K>
inline py::object call(py::handle f, std::initializer_list<py::handle> positional, Keywords<K...>,
                       std::initializer_list<py::handle> values) {
    constexpr std::size_t kMax = 16;
    if (positional.size() + values.size() > kMax || values.size() != sizeof...(K))
        throw std::logic_error("call: too many arguments, or keywords without values");
    detail::ArgVector<kMax> v;
    std::size_t i = 0;
    for (py::handle a : positional) v.args()[i++] = a.ptr();
    for (py::handle a : values) v.args()[i++] = a.ptr();
    return detail::call_vector(f, v.args(), positional.size(), Keywords<K...>::names());
}

// f(*args, **kwargs): positional arguments in a tuple (any other iterable
// is made one first) and a dict of keywords (or None), for argument lists
// whose length is known only at the call.
inline py::object call_with(py::handle f, py::handle args, py::handle kwargs) {
    PyObject* keywords = kwargs && !kwargs.is_none() ? kwargs.ptr() : nullptr;
    if (PyTuple_CheckExact(args.ptr()))
        return owned(PyObject_VectorcallDict(f.ptr(), reinterpret_cast<PyTupleObject*>(args.ptr())->ob_item,
                                                            static_cast<std::size_t>(PyTuple_GET_SIZE(args.ptr())),
                                                            keywords));
    PyObject* tuple = PySequence_Tuple(args.ptr());
    if (!tuple) throw py::error_already_set();
    py::object held = py::reinterpret_steal<py::object>(tuple);
    return call_with(f, held, kwargs);
}

// (a, b, ...): a tuple display, its items worked out left to right.
inline py::tuple tuple_of(std::initializer_list<py::handle> items) { return detail::tuple_from(items); }

// A callee looked up now, called later: obj.name as a method call finds it
// (no bound method is made), or what super() finds. Python looks a method
// up before it works out the arguments, and C++ works out the callee
// expression of a call before its arguments, so
//   method_of(obj, "m"_n)(get_attr(p, "x"_n))
// reads obj.m, then p.x, as obj.m(p.x) does. The calls take the arguments
// as call() does: each form's rules on their order are call()'s.
class Method {
public:
    // `self` null: the callable takes the arguments alone.
    Method(py::object callable, py::object self) : callable_(std::move(callable)), self_(std::move(self)) {}

    template <typename... A>
    py::object operator()(const A&... args) const {
        std::array<PyObject*, sizeof...(A) + 1> v{nullptr, py::handle(args).ptr()...};
        return call_vector(v.data(), sizeof...(A), nullptr);
    }
    py::object operator()(std::initializer_list<py::handle> args) const { return listed(args, 0, nullptr); }
    template <FixedString... K>
    py::object operator()(std::initializer_list<py::handle> args, Keywords<K...>) const {
        return listed(args, sizeof...(K), Keywords<K...>::names());
    }
    template <FixedString... K>
    py::object operator()(std::initializer_list<py::handle> positional, Keywords<K...>,
                          std::initializer_list<py::handle> values) const {
        constexpr std::size_t kMax = 16;
        if (positional.size() + values.size() > kMax || values.size() != sizeof...(K))
            throw std::logic_error("method call: too many arguments, or keywords without values");
        std::array<PyObject*, kMax + 1> v{};
        std::size_t i = 1;
        for (py::handle a : positional) v[i++] = a.ptr();
        for (py::handle a : values) v[i++] = a.ptr();
        return call_vector(v.data(), positional.size(), Keywords<K...>::names());
    }

    // The call on an argument vector whose first slot is free.
    py::object call_vector(PyObject** args, std::size_t nargs, PyObject* kwnames) const {
        if (self_) {
            args[0] = self_.ptr();
            return owned(vectorcall(callable_.ptr(), args, nargs + 1, kwnames));
        }
        return owned(vectorcall(callable_.ptr(), args + 1, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
    }

private:
    // The arguments in one list, its last `keywords` entries named by `kwnames`.
    py::object listed(std::initializer_list<py::handle> args, std::size_t keywords, PyObject* kwnames) const {
        constexpr std::size_t kMax = 16;
        if (args.size() > kMax || args.size() < keywords)
            throw std::logic_error("method call: too many arguments, or fewer than keywords");
        std::array<PyObject*, kMax + 1> v{};
        std::size_t i = 1;
        for (py::handle a : args) v[i++] = a.ptr();
        return call_vector(v.data(), args.size() - keywords, kwnames);
    }

    py::object callable_;
    py::object self_;
};

// obj.name, looked up as Python finds a method (instance patch, class patch,
// subclass override, __getattr__), for a call whose arguments come after.
inline Method method_of(py::handle obj, Name name) {
    PyObject* found = nullptr;
    int is_method = _PyObject_GetMethod(obj.ptr(), name.ptr, &found);
    if (!found) throw py::error_already_set();
    py::object callable = py::reinterpret_steal<py::object>(found);
    return Method(std::move(callable), is_method ? py::reinterpret_borrow<py::object>(obj) : py::object());
}

inline Method Call::super_method(Name name) const {
    PyObject* found = nullptr;
    int is_method = super_lookup(owner(), self(), name, &found);
    py::object callable = py::reinterpret_steal<py::object>(found);
    return Method(std::move(callable), is_method ? py::reinterpret_borrow<py::object>(self()) : py::object());
}

// obj.name(args...), the method found as Python finds it, after the
// arguments were worked out: for arguments that run no Python code (see the
// top of the file); the forms of its arguments are call()'s.
template <typename... A>
inline py::object call_method(py::handle obj, Name name, const A&... args) {
    return method_of(obj, name)(args...);
}

inline py::object call_method(py::handle obj, Name name, std::initializer_list<py::handle> args) {
    return method_of(obj, name)(args);
}

template <FixedString... K>
inline py::object call_method(py::handle obj, Name name, std::initializer_list<py::handle> positional,
                              Keywords<K...> keywords, std::initializer_list<py::handle> values) {
    return method_of(obj, name)(positional, keywords, values);
}

// f(*args[:positional], **dict(zip(kwnames, args[positional:]))) for an
// argument vector whose length is known only at run time; `kwnames` is a
// tuple of interned names (keyword_names) or null, and counts the vector's
// last entries.
inline py::object call_vector(py::handle f, const std::vector<PyObject*>& args, std::size_t positional,
                              py::handle kwnames = py::handle()) {
    if (kwnames && !PyTuple_Check(kwnames.ptr())) throw std::logic_error("call_vector: keyword names not a tuple");
    std::size_t keywords = kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames.ptr())) : 0;
    if (args.size() != positional + keywords)
        throw std::logic_error("call_vector: the keyword names do not match the argument vector");
    return owned(vectorcall(f.ptr(), args.data(), positional, kwnames.ptr()));
}

}  // namespace ostrel
