#include "support/function.hpp"

#include "support/class_facts.hpp"
#include "support/compat.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"

#include <structmember.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace ostrel {

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* dict;
    PyObject* defaults;     // tuple or null
    PyObject* kwdefaults;   // dict or null
    PyObject* annotations;  // dict or null (made on first read)
    PyObject* globals;
    PyObject* code;
    PyObject* owner;        // defining class or null
    PyObject* type_params;  // tuple or null (none given)
    PyObject* weakreflist;
    PyObject* class_cell;   // the __class__ cell of a method that uses super(), or null
    PyObject* closure;      // tuple of the cells of an inner function's free variables, or null
    // The function whose parameters and body this one shares (an inner
    // function made from its prototype), kept alive while they are in use;
    // null when the function owns them.
    PyObject* spec_owner;
    FunctionSpec* spec;
};

namespace {

constexpr int kCodeFlags = 0x1 | 0x2;  // CO_OPTIMIZED | CO_NEWLOCALS
constexpr int kVarArgs = 0x4;
constexpr int kVarKeywords = 0x8;

PyTypeObject* function_type();

// ---- argument binding ----------------------------------------------------
// Mirrors the interpreter's own binding of a call to a Python function, in
// the same order and with the same messages, so that a mistaken call reads
// the same whichever language the function is written in.

// The bound arguments, one owned reference per parameter; on the stack for
// the usual short parameter lists.
class Slots {
public:
    explicit Slots(std::size_t count) : count_(count) {
        if (count > kInline) {
            heap_.assign(count, nullptr);
            items = heap_.data();
        } else {
            std::fill_n(inline_, count, nullptr);
        }
    }
    ~Slots() {
        for (std::size_t i = 0; i < count_; ++i) Py_XDECREF(items[i]);
    }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;

    static constexpr std::size_t kInline = 8;
    PyObject* inline_[kInline];
    PyObject** items = inline_;

private:
    std::size_t count_;
    std::vector<PyObject*> heap_;
};

PyObject* quoted_names(const std::vector<PyObject*>& names) {
    py::list reprs;
    for (PyObject* n : names) reprs.append(py::repr(n));
    std::size_t len = names.size();
    if (len == 1) return py::str(reprs[0]).release().ptr();
    if (len == 2) return py::str("{} and {}").format(reprs[0], reprs[1]).release().ptr();
    py::list head = reprs[py::slice(0, static_cast<Py_ssize_t>(len - 2), 1)];
    py::str joined = py::str(", ").attr("join")(head);
    return py::str("{}, {}, and {}").format(joined, reprs[len - 2], reprs[len - 1]).release().ptr();
}

void missing_arguments(FunctionObject* fn, const char* kind, const std::vector<PyObject*>& names) {
    PyObject* listed = quoted_names(names);
    PyErr_Format(PyExc_TypeError, "%U() missing %i required %s argument%s: %U", fn->qualname,
                 static_cast<int>(names.size()), kind, names.size() == 1 ? "" : "s", listed);
    Py_DECREF(listed);
}

void too_many_positional(FunctionObject* fn, Py_ssize_t given, const Slots& slots) {
    const Signature& sig = fn->spec->signature;
    Py_ssize_t argcount = static_cast<Py_ssize_t>(sig.positional_count);
    Py_ssize_t kwonly_given = 0;
    for (std::size_t i = sig.positional_count; i < sig.positional_count + sig.keyword_only_count; ++i)
        if (slots.items[i]) ++kwonly_given;
    Py_ssize_t defcount = fn->defaults ? PyTuple_GET_SIZE(fn->defaults) : 0;
    bool plural;
    py::str counted;
    if (defcount) {
        plural = true;
        counted = py::reinterpret_steal<py::str>(
            PyUnicode_FromFormat("from %zd to %zd", argcount - defcount, argcount));
    } else {
        plural = argcount != 1;
        counted = py::reinterpret_steal<py::str>(PyUnicode_FromFormat("%zd", argcount));
    }
    py::str kwonly_text("");
    if (kwonly_given)
        kwonly_text = py::reinterpret_steal<py::str>(
            PyUnicode_FromFormat(" positional argument%s (and %zd keyword-only argument%s)",
                                 given != 1 ? "s" : "", kwonly_given, kwonly_given != 1 ? "s" : ""));
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given", fn->qualname,
                 counted.ptr(), plural ? "s" : "", given, kwonly_text.ptr(),
                 given == 1 && !kwonly_given ? "was" : "were");
}

// The interpreter's own "Did you mean" for a mistyped keyword, where it
// offers one; None otherwise.
py::object suggest_keyword(FunctionObject* fn, PyObject* keyword) {
    PyObject* helpers = PyImport_ImportModule("_suggestions");
    if (!helpers) {
        PyErr_Clear();
        return py::none();
    }
    py::object generate = py::reinterpret_steal<py::object>(helpers).attr("_generate_suggestions");
    const Signature& sig = fn->spec->signature;
    py::list candidates;
    for (std::size_t i = 0; i < sig.positional_count + sig.keyword_only_count; ++i)
        candidates.append(py::str(sig.params[i].name));
    // As the interpreter does, a name it cannot compare (one holding a lone
    // surrogate) simply gets no suggestion.
    PyObject* suggestion = PyObject_CallFunctionObjArgs(generate.ptr(), candidates.ptr(), keyword, nullptr);
    if (!suggestion) {
        PyErr_Clear();
        return py::none();
    }
    return py::reinterpret_steal<py::object>(suggestion);
}

PyObject* parameter_name(FunctionObject* fn, std::size_t i) { return Py_NewRef(fn->spec->names[i]); }

// The parameter a keyword names, or -1: interned names compare by identity
// (the usual case: names written in the caller's code), others by text.
int keyword_index(const FunctionSpec& spec, PyObject* key, std::size_t total) {
    for (std::size_t i = 0; i < total; ++i)
        if (spec.names[i] == key) return static_cast<int>(i);
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &len);
    if (!utf8) {
        // A name with a lone surrogate is a valid str, though no parameter's.
        if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
            PyErr_Clear();
            return -1;
        }
        return -2;
    }
    return spec.signature.index_of(std::string_view(utf8, static_cast<std::size_t>(len)));
}

// The values of __kwdefaults__ for the keyword-only parameters, read once
// and kept while the dict stays unchanged: the dict is watched (3.12 on),
// and any change to a watched dict, or its replacement, makes every
// function read its dict again (on 3.11 the dict's version tag tells).
// Null where nothing is kept. Only a dict of str keys is kept: there the
// lookups run no Python code, which a key of another type could run, and
// replace or change the dict while its values are being taken.
#if PY_VERSION_HEX >= 0x030C0000
std::uint64_t kwdefaults_generation = 1;
int kwdefaults_watcher = -1;

int on_kwdefaults_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    ++kwdefaults_generation;
    return 0;
}

PyObject* const* cached_kwdefaults(FunctionObject* fn) {
    FunctionSpec& spec = *fn->spec;
    if (!fn->kwdefaults) return nullptr;
    if (spec.kwdefaults_seen == fn->kwdefaults && spec.kwdefaults_generation == kwdefaults_generation)
        return spec.kwdefaults_values.data();
    if (!str_keys_only(fn->kwdefaults)) return nullptr;
    if (kwdefaults_watcher < 0) {
        kwdefaults_watcher = PyDict_AddWatcher(on_kwdefaults_change);
        if (kwdefaults_watcher < 0) {
            PyErr_Clear();
            return nullptr;
        }
    }
    if (PyDict_Watch(kwdefaults_watcher, fn->kwdefaults) < 0) {
        PyErr_Clear();
        return nullptr;
    }
    const std::size_t npos = spec.signature.positional_count;
    spec.kwdefaults_values.assign(spec.signature.keyword_only_count, nullptr);
    for (std::size_t i = 0; i < spec.kwdefaults_values.size(); ++i) {
        PyObject* value = PyDict_GetItemWithError(fn->kwdefaults, spec.names[npos + i]);
        if (!value && PyErr_Occurred()) {
            PyErr_Clear();
            spec.kwdefaults_seen = nullptr;
            return nullptr;
        }
        spec.kwdefaults_values[i] = value;  // borrowed: the unchanged dict holds it
    }
    spec.kwdefaults_seen = fn->kwdefaults;
    spec.kwdefaults_generation = kwdefaults_generation;
    return spec.kwdefaults_values.data();
}
#else
// 3.11 has no dict watchers, but every change of a dict gives it a new,
// never reused version tag.
PyObject* const* cached_kwdefaults(FunctionObject* fn) {
    FunctionSpec& spec = *fn->spec;
    if (!fn->kwdefaults) return nullptr;
    std::uint64_t version = reinterpret_cast<PyDictObject*>(fn->kwdefaults)->ma_version_tag;
    if (spec.kwdefaults_seen == fn->kwdefaults && spec.kwdefaults_generation == version)
        return spec.kwdefaults_values.data();
    if (!str_keys_only(fn->kwdefaults)) return nullptr;
    const std::size_t npos = spec.signature.positional_count;
    spec.kwdefaults_values.assign(spec.signature.keyword_only_count, nullptr);
    for (std::size_t i = 0; i < spec.kwdefaults_values.size(); ++i) {
        PyObject* value = PyDict_GetItemWithError(fn->kwdefaults, spec.names[npos + i]);
        if (!value && PyErr_Occurred()) {
            PyErr_Clear();
            spec.kwdefaults_seen = nullptr;
            return nullptr;
        }
        spec.kwdefaults_values[i] = value;  // borrowed: the unchanged dict holds it
    }
    spec.kwdefaults_seen = fn->kwdefaults;
    spec.kwdefaults_generation = version;
    return spec.kwdefaults_values.data();
}
#endif

bool bind(FunctionObject* fn, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Slots& slots) {
    const FunctionSpec& spec = *fn->spec;
    const Signature& sig = spec.signature;
    const std::size_t npos = sig.positional_count;
    const std::size_t total = npos + sig.keyword_only_count;

    // The common shape: exactly the positional parameters, no keywords, no
    // *args, **kwargs or keyword-only parameters.
    if (!kwnames && static_cast<std::size_t>(nargs) == npos && total == npos && !sig.has_var_positional &&
        !sig.has_var_keyword) {
        for (std::size_t i = 0; i < npos; ++i) slots.items[i] = Py_NewRef(args[i]);
        return true;
    }

    PyObject* kwdict = nullptr;
    if (sig.has_var_keyword) {
        kwdict = PyDict_New();
        if (!kwdict) return false;
        slots.items[total + (sig.has_var_positional ? 1 : 0)] = kwdict;
    }
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(nargs), npos);
    for (std::size_t i = 0; i < n; ++i) slots.items[i] = Py_NewRef(args[i]);
    if (sig.has_var_positional) {
        PyObject* rest = PyTuple_New(nargs - static_cast<Py_ssize_t>(n));
        if (!rest) return false;
        for (Py_ssize_t i = static_cast<Py_ssize_t>(n); i < nargs; ++i)
            PyTuple_SET_ITEM(rest, i - static_cast<Py_ssize_t>(n), Py_NewRef(args[i]));
        slots.items[total] = rest;
    }

    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        PyObject* value = args[nargs + k];
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", fn->qualname);
            return false;
        }
        int j = keyword_index(spec, key, total);
        if (j == -2) return false;
        if (j < 0 || static_cast<std::size_t>(j) >= total) {
            if (kwdict) {
                if (PyDict_SetItem(kwdict, key, value) < 0) return false;
                continue;
            }
            py::object suggestion;
            try {
                suggestion = suggest_keyword(fn, key);
            } catch (py::error_already_set& e) {
                e.restore();
                return false;
            }
            if (suggestion.is_none())
                PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", fn->qualname, key);
            else
                PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'. Did you mean '%S'?",
                             fn->qualname, key, suggestion.ptr());
            return false;
        }
        if (slots.items[j]) {
            PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", fn->qualname, key);
            return false;
        }
        slots.items[j] = Py_NewRef(value);
    }

    if (static_cast<std::size_t>(nargs) > npos && !sig.has_var_positional) {
        too_many_positional(fn, nargs, slots);
        return false;
    }

    if (static_cast<std::size_t>(nargs) < npos) {
        Py_ssize_t defcount = fn->defaults ? PyTuple_GET_SIZE(fn->defaults) : 0;
        std::size_t required = npos - static_cast<std::size_t>(std::min<Py_ssize_t>(defcount, npos));
        std::vector<PyObject*> missing;
        for (std::size_t i = static_cast<std::size_t>(nargs); i < required; ++i)
            if (!slots.items[i]) missing.push_back(parameter_name(fn, i));
        if (!missing.empty()) {
            missing_arguments(fn, "positional", missing);
            for (PyObject* m : missing) Py_XDECREF(m);
            return false;
        }
        // Defaults belong to the last parameters: a tuple longer than the
        // positional parameters gives them its last entries.
        std::size_t first_default = static_cast<std::size_t>(defcount) - (npos - required);
        for (std::size_t i = std::max<std::size_t>(nargs, required); i < npos; ++i)
            if (!slots.items[i])
                slots.items[i] = Py_NewRef(PyTuple_GET_ITEM(fn->defaults, first_default + (i - required)));
    }

    if (sig.keyword_only_count) {
        PyObject* const* cached = cached_kwdefaults(fn);
        // The dict as the call found it, held: a key's __eq__, run by a
        // lookup, may replace __kwdefaults__ (the interpreter also reads
        // the dict it found at the start of the call).
        py::object kwdefaults = py::reinterpret_borrow<py::object>(fn->kwdefaults);
        std::vector<PyObject*> missing;
        for (std::size_t i = npos; i < total; ++i) {
            if (slots.items[i]) continue;
            PyObject* dflt = nullptr;
            if (cached) {
                dflt = Py_XNewRef(cached[i - npos]);
            } else if (kwdefaults && PyDict_GetItemRef(kwdefaults.ptr(), spec.names[i], &dflt) < 0) {
                for (PyObject* m : missing) Py_DECREF(m);
                return false;
            }
            if (dflt) slots.items[i] = dflt;
            else missing.push_back(parameter_name(fn, i));
        }
        if (!missing.empty()) {
            missing_arguments(fn, "keyword-only", missing);
            for (PyObject* m : missing) Py_DECREF(m);
            return false;
        }
    }
    return true;
}

// ---- the type ------------------------------------------------------------

// Runs the body, turning a C++ exception into the Python error it carries.
PyObject* run_body(FunctionObject* fn, PyObject* const* slots) {
    try {
        Call call(fn, slots);
        py::object result = fn->spec->impl(call);
        if (!result) return Py_NewRef(Py_None);
        return result.release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
    return nullptr;
}

PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* fn = reinterpret_cast<FunctionObject*>(callable);
    // Keep the function alive while its body runs, even if the body drops
    // the last other reference to it.
    Py_INCREF(callable);
    PyObject* result;
    const FunctionSpec& spec = *fn->spec;
    if (spec.simple && !kwnames && static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)) == spec.names.size()) {
        // Exactly the positional parameters: the caller's own vector holds
        // them (borrowed for the length of the call) in slot order.
        result = run_body(fn, args);
    } else {
        try {
            Slots slots(spec.names.size());
            result = bind(fn, args, PyVectorcall_NARGS(nargsf), kwnames, slots) ? run_body(fn, slots.items) : nullptr;
        } catch (std::bad_alloc&) {
            PyErr_NoMemory();
            result = nullptr;
        }
    }
    Py_DECREF(callable);
    return result;
}

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    Py_VISIT(fn->name);
    Py_VISIT(fn->qualname);
    Py_VISIT(fn->module);
    Py_VISIT(fn->doc);
    Py_VISIT(fn->dict);
    Py_VISIT(fn->defaults);
    Py_VISIT(fn->kwdefaults);
    Py_VISIT(fn->annotations);
    Py_VISIT(fn->globals);
    Py_VISIT(fn->code);
    Py_VISIT(fn->owner);
    Py_VISIT(fn->type_params);
    Py_VISIT(fn->class_cell);
    Py_VISIT(fn->closure);
    Py_VISIT(fn->spec_owner);
    return 0;
}

int function_clear(PyObject* self) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    if (fn->spec) fn->spec->kwdefaults_seen = nullptr;
    Py_CLEAR(fn->name);
    Py_CLEAR(fn->qualname);
    Py_CLEAR(fn->module);
    Py_CLEAR(fn->doc);
    Py_CLEAR(fn->dict);
    Py_CLEAR(fn->defaults);
    Py_CLEAR(fn->kwdefaults);
    Py_CLEAR(fn->annotations);
    Py_CLEAR(fn->globals);
    Py_CLEAR(fn->code);
    Py_CLEAR(fn->owner);
    Py_CLEAR(fn->type_params);
    Py_CLEAR(fn->class_cell);
    Py_CLEAR(fn->closure);
    return 0;
}

void function_dealloc(PyObject* self) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    PyObject_GC_UnTrack(self);
    if (fn->weakreflist) PyObject_ClearWeakRefs(self);
    function_clear(self);
    if (fn->spec_owner) {
        Py_CLEAR(fn->spec_owner);
    } else {
        if (fn->spec)
            for (PyObject* name : fn->spec->names) Py_XDECREF(name);
        delete fn->spec;
    }
    fn->spec = nullptr;
    PyObject_GC_Del(self);
}

PyObject* function_repr(PyObject* self) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", fn->qualname, self);
}

PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// A Python function pickles (and copies) as a reference to its name.
PyObject* function_reduce(PyObject* self, PyObject*) {
    return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->qualname);
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef function_members[] = {
    {"__globals__", Py_T_OBJECT_EX, offsetof(FunctionObject, globals), Py_READONLY, nullptr},
    {"__code__", Py_T_OBJECT_EX, offsetof(FunctionObject, code), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Any value; deleting it leaves None, as on a Python function.
template <PyObject* FunctionObject::*Field>
PyObject* get_any(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->*Field);
}

template <PyObject* FunctionObject::*Field>
int set_any(PyObject* self, PyObject* value, void*) {
    Py_XSETREF(reinterpret_cast<FunctionObject*>(self)->*Field, Py_NewRef(value ? value : Py_None));
    return 0;
}

template <PyObject* FunctionObject::*Field>
PyObject* get_text(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->*Field);
}

template <PyObject* FunctionObject::*Field>
int set_text(PyObject* self, PyObject* value, void* closure) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", static_cast<const char*>(closure));
        return -1;
    }
    Py_XSETREF(reinterpret_cast<FunctionObject*>(self)->*Field, Py_NewRef(value));
    return 0;
}

PyObject* get_defaults(PyObject* self, void*) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    return Py_NewRef(fn->defaults ? fn->defaults : Py_None);
}

int set_defaults(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<FunctionObject*>(self)->defaults, Py_XNewRef(value));
    return 0;
}

PyObject* get_kwdefaults(PyObject* self, void*) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    return Py_NewRef(fn->kwdefaults ? fn->kwdefaults : Py_None);
}

int set_kwdefaults(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    Py_XSETREF(fn->kwdefaults, Py_XNewRef(value));
    fn->spec->kwdefaults_seen = nullptr;  // read the new dict at the next call
    return 0;
}

PyObject* get_annotations(PyObject* self, void*) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    if (!fn->annotations && !(fn->annotations = PyDict_New())) return nullptr;
    return Py_NewRef(fn->annotations);
}

int set_annotations(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<FunctionObject*>(self)->annotations, Py_XNewRef(value));
    return 0;
}

// A method that reaches its class through the __class__ cell shows that
// cell first in its closure, then the cells of its other free variables, in
// the order of its code's co_freevars, as the compiled function would.
PyObject* get_closure(PyObject* self, void*) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    if (!fn->class_cell) return Py_NewRef(fn->closure ? fn->closure : Py_None);
    if (!fn->closure) return PyTuple_Pack(1, fn->class_cell);
    Py_ssize_t n = PyTuple_GET_SIZE(fn->closure);
    PyObject* all = PyTuple_New(n + 1);
    if (!all) return nullptr;
    PyTuple_SET_ITEM(all, 0, Py_NewRef(fn->class_cell));
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(all, i + 1, Py_NewRef(PyTuple_GET_ITEM(fn->closure, i)));
    return all;
}
PyObject* get_type_params(PyObject* self, void*) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    return fn->type_params ? Py_NewRef(fn->type_params) : PyTuple_New(0);
}

// functools.update_wrapper copies __type_params__ onto a wrapper.
int set_type_params(PyObject* self, PyObject* value, void*) {
    if (!value || !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__type_params__ must be set to a tuple");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<FunctionObject*>(self)->type_params, Py_NewRef(value));
    return 0;
}

// types.FunctionType is the interpreter's own function type: handed out
// directly, since isinstance() reads __class__ for every class it is asked
// about that the real type does not match.
PyObject* get_class(PyObject*, void*) { return Py_NewRef(reinterpret_cast<PyObject*>(&PyFunction_Type)); }

PyObject* get_builtins(PyObject* self, void*) {
    PyObject* builtins = builtins_of(reinterpret_cast<FunctionObject*>(self)->globals);
    return builtins ? Py_NewRef(builtins) : nullptr;
}

char kName[] = "__name__";
char kQualname[] = "__qualname__";

PyGetSetDef function_getset[] = {
    {"__name__", get_text<&FunctionObject::name>, set_text<&FunctionObject::name>, nullptr, kName},
    {"__qualname__", get_text<&FunctionObject::qualname>, set_text<&FunctionObject::qualname>, nullptr,
     kQualname},
    {"__module__", get_any<&FunctionObject::module>, set_any<&FunctionObject::module>, nullptr, nullptr},
    {"__doc__", get_any<&FunctionObject::doc>, set_any<&FunctionObject::doc>, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__closure__", get_closure, nullptr, nullptr, nullptr},
    {"__type_params__", get_type_params, set_type_params, nullptr, nullptr},
    {"__builtins__", get_builtins, nullptr, nullptr, nullptr},
    {"__class__", get_class, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* function_type() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    static PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
#pragma GCC diagnostic pop
    static bool ready = false;
    if (ready) return &type;
    type.tp_name = "ostrel.native_function";
    type.tp_basicsize = sizeof(FunctionObject);
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                    Py_TPFLAGS_METHOD_DESCRIPTOR;
    type.tp_doc = "A function of a module written in C++.";
    type.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    type.tp_call = PyVectorcall_Call;
    type.tp_dealloc = function_dealloc;
    type.tp_traverse = function_traverse;
    type.tp_clear = function_clear;
    type.tp_repr = function_repr;
    type.tp_descr_get = function_descr_get;
    type.tp_dictoffset = offsetof(FunctionObject, dict);
    type.tp_weaklistoffset = offsetof(FunctionObject, weakreflist);
    type.tp_methods = function_methods;
    type.tp_members = function_members;
    type.tp_getset = function_getset;
    if (PyType_Ready(&type) < 0) throw py::error_already_set();
    ready = true;
    return &type;
}

py::object default_value(const std::string& text, const Computed& computed, std::string_view qualname) {
    if (text.size() > 2 && text.front() == '{' && text.back() == '}') {
        auto found = computed.find(text.substr(1, text.size() - 2));
        if (found == computed.end())
            throw std::logic_error("no computed default " + text + " for " + std::string(qualname));
        return found->second;
    }
    return import_module("ast").attr("literal_eval")(text);
}

// A code object that describes the parameters, for the tools that read
// them from __code__ (inspect.signature, pytest, unittest.mock).
py::object describe_code(std::string_view name, std::string_view qualname, const Signature& sig,
                         py::dict globals) {
    py::object filename = globals.contains("__name__") ? py::str("<{}>").format(globals["__name__"])
                                                       : py::str("<native>");
    py::object empty = py::reinterpret_steal<py::object>(
        reinterpret_cast<PyObject*>(PyCode_NewEmpty(py::str(filename).cast<std::string>().c_str(),
                                                    std::string(name).c_str(), 1)));
    if (!empty) throw py::error_already_set();
    py::tuple varnames(sig.params.size());
    for (std::size_t i = 0; i < sig.params.size(); ++i) varnames[i] = py::str(sig.params[i].name);
    int flags = kCodeFlags | (sig.has_var_positional ? kVarArgs : 0) | (sig.has_var_keyword ? kVarKeywords : 0);
    return empty.attr("replace")(
        py::arg("co_argcount") = sig.positional_count, py::arg("co_posonlyargcount") = 0,
        py::arg("co_kwonlyargcount") = sig.keyword_only_count, py::arg("co_nlocals") = sig.params.size(),
        py::arg("co_varnames") = varnames, py::arg("co_flags") = flags, py::arg("co_name") = py::str(name),
        py::arg("co_qualname") = py::str(qualname));
}

}  // namespace

py::object make_function(std::string_view name, std::string_view qualname, std::string_view signature,
                         Impl impl, const char* doc, py::dict globals, const Computed& computed) {
    PyTypeObject* type = function_type();
    auto spec = std::make_unique<FunctionSpec>(FunctionSpec{std::string(name), parse_signature(signature), impl, {}});
    const Signature& sig = spec->signature;
    for (const Param& p : sig.params) spec->names.push_back(detail::intern(p.name.c_str()));
    spec->simple = sig.keyword_only_count == 0 && !sig.has_var_positional && !sig.has_var_keyword;

    py::list defaults;
    py::dict kwdefaults;
    py::dict annotations;
    for (const Param& p : sig.params) {
        if (p.annotation) annotations[py::str(p.name)] = py::str(*p.annotation);
        if (!p.default_text) continue;
        py::object value = default_value(*p.default_text, computed, qualname);
        if (p.kind == ParamKind::KeywordOnly) kwdefaults[py::str(p.name)] = value;
        else defaults.append(value);
    }
    if (sig.return_annotation) annotations["return"] = py::str(*sig.return_annotation);
    py::object code = describe_code(name, qualname, sig, globals);
    py::object module = globals.contains("__name__") ? py::object(globals["__name__"]) : py::none();

    auto* fn = PyObject_GC_New(FunctionObject, type);
    if (!fn) throw py::error_already_set();
    fn->vectorcall = function_vectorcall;
    fn->name = py::str(name).release().ptr();
    fn->qualname = py::str(qualname).release().ptr();
    fn->module = module.release().ptr();
    fn->doc = doc ? py::str(doc).release().ptr() : Py_NewRef(Py_None);
    fn->dict = nullptr;
    fn->defaults = defaults.empty() ? nullptr : py::tuple(defaults).release().ptr();
    fn->kwdefaults = kwdefaults.empty() ? nullptr : kwdefaults.release().ptr();
    fn->annotations = annotations.release().ptr();
    fn->globals = globals.inc_ref().ptr();
    fn->code = code.release().ptr();
    fn->owner = nullptr;
    fn->weakreflist = nullptr;
    fn->type_params = nullptr;
    fn->class_cell = nullptr;
    fn->closure = nullptr;
    fn->spec_owner = nullptr;
    fn->spec = spec.release();
    PyObject_GC_Track(fn);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(fn));
}

bool is_native_function(py::handle obj) { return Py_TYPE(obj.ptr()) == function_type(); }

bool runs_impl(py::handle obj, Impl impl) {
    return obj && is_native_function(obj) && reinterpret_cast<FunctionObject*>(obj.ptr())->spec->impl == impl;
}

void set_owner(py::handle function, py::handle cls) {
    if (!is_native_function(function)) throw std::logic_error("set_owner needs a native function");
    auto* fn = reinterpret_cast<FunctionObject*>(function.ptr());
    Py_XSETREF(fn->owner, Py_NewRef(cls.ptr()));
}

py::object lookup_global(PyObject* globals, Name name) {
    // Owned lookups that keep their errors: a key of the module's or the
    // builtins' dict may be of an app type whose __eq__ raises (or drops the
    // value found) when the hashes meet, and Python raises that error.
    PyObject* found = nullptr;
    int got = PyDict_GetItemRef(globals, name.ptr, &found);
    if (got == 0) {
        PyObject* builtins = builtins_of(globals);
        if (!builtins) throw py::error_already_set();
        if (PyDict_Check(builtins)) {
            // Held: the lookup can run a key's __eq__, which may let go of it.
            py::object held = py::reinterpret_borrow<py::object>(builtins);
            got = PyDict_GetItemRef(builtins, name.ptr, &found);
        } else {
            found = PyObject_GetItem(builtins, name.ptr);
            got = found ? 1 : PyErr_ExceptionMatches(PyExc_KeyError) ? (PyErr_Clear(), 0) : -1;
        }
    }
    if (got < 0) throw py::error_already_set();
    if (got == 0) {
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(found);
}

bool calls_impl(py::handle obj, Name name, Impl impl) {
    PyObject* found = nullptr;
    int is_method = _PyObject_GetMethod(obj.ptr(), name.ptr, &found);
    if (!found) throw py::error_already_set();
    py::object held = py::reinterpret_steal<py::object>(found);
    if (is_method) return runs_impl(found, impl);
    if (PyMethod_Check(found)) return runs_impl(PyMethod_GET_FUNCTION(found), impl);
    return runs_impl(found, impl);
}

namespace {
// The function inside a staticmethod or classmethod, else the object itself.
// Only the exact types are looked into: a subclass may make __func__ a
// property whose code could drop the object it returns, or the descriptor.
PyObject* unwrapped(PyObject* descr) {
    if (descr && (Py_IS_TYPE(descr, &PyStaticMethod_Type) || Py_IS_TYPE(descr, &PyClassMethod_Type))) {
        PyObject* inner = PyObject_GetAttrString(descr, "__func__");
        if (!inner) {
            PyErr_Clear();
            return nullptr;
        }
        Py_DECREF(inner);  // still held by the descriptor
        return inner;
    }
    return descr;
}
}  // namespace

bool ImplCheck::operator()(PyTypeObject* type) {
    if (type == type_ && version_ != 0 && valid_version_tag(type) == version_) return result_;
    bool generic = type->tp_getattro == PyObject_GenericGetAttr;
    PyObject* descr = generic ? _PyType_Lookup(type, name_.ptr) : nullptr;
    result_ = generic && runs_impl(unwrapped(descr), impl_);
    // The tag taken after the lookup, which is what gives a class its tag.
    type_ = type;
    version_ = valid_version_tag(type);
    return result_;
}

namespace {
PyObject* type_dict(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* d = PyType_GetDict(type);
    Py_XDECREF(d);  // the type keeps it
    return d;
#else
    return type->tp_dict;
#endif
}
}  // namespace

namespace {

// C(*args, **kwargs) as the metaclass's own call makes it, for a class that
// needs it (see construct_vectorcall).
PyObject* construct_generic(PyObject* callable, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* positional = PyTuple_New(nargs);
    if (!positional) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(positional, i, Py_NewRef(args[i]));
    PyObject* keywords = nullptr;
    if (kwnames && PyTuple_GET_SIZE(kwnames)) {
        keywords = PyDict_New();
        if (!keywords) {
            Py_DECREF(positional);
            return nullptr;
        }
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k)
            if (PyDict_SetItem(keywords, PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) {
                Py_DECREF(positional);
                Py_DECREF(keywords);
                return nullptr;
            }
    }
    ternaryfunc call = Py_TYPE(callable)->tp_call;
    PyObject* made = call ? call(callable, positional, keywords)
                          : (PyErr_Format(PyExc_TypeError, "'%.200s' object is not callable",
                                          Py_TYPE(callable)->tp_name), nullptr);
    Py_DECREF(positional);
    Py_XDECREF(keywords);
    return made;
}

// Calling a class whose __init__ is a function object: what type.__call__
// does (object.__new__ or dict.__new__, then __init__, whose result must be
// None), without packing the arguments into a tuple and a dict and out
// again. Anything else about the class (a metaclass with its own __call__,
// a __new__ of its own, an __init__ that is no function object, as after a
// patch or in a subclass) takes the metaclass's own call.
PyObject* construct_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    static PyObject* const empty = PyTuple_New(0);
    auto* type = reinterpret_cast<PyTypeObject*>(callable);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject* init = nullptr;
    if (Py_TYPE(callable)->tp_call == PyType_Type.tp_call &&
        (type->tp_new == PyBaseObject_Type.tp_new || type->tp_new == PyDict_Type.tp_new))
        init = _PyType_Lookup(type, "__init__"_n.ptr);
    if (!init || Py_TYPE(init) != function_type()) return construct_generic(callable, args, nargs, kwnames);

    Py_INCREF(init);  // found borrowed; nothing may run before it is held
    PyObject* obj = type->tp_new(type, empty, nullptr);
    if (!obj) {
        Py_DECREF(init);
        return nullptr;
    }
    PyObject* result;
    if (nargsf & PY_VECTORCALL_ARGUMENTS_OFFSET) {
        // The caller lent the slot in front of its arguments.
        PyObject** vector = const_cast<PyObject**>(args) - 1;
        PyObject* saved = vector[0];
        vector[0] = obj;
        result = function_vectorcall(init, vector, static_cast<size_t>(nargs) + 1, kwnames);
        vector[0] = saved;
    } else {
        Py_ssize_t total = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
        std::vector<PyObject*> vector(static_cast<std::size_t>(total) + 1);
        vector[0] = obj;
        std::copy(args, args + total, vector.begin() + 1);
        result = function_vectorcall(init, vector.data(), static_cast<size_t>(nargs) + 1, kwnames);
    }
    Py_DECREF(init);
    if (!result) {
        Py_DECREF(obj);
        return nullptr;
    }
    if (result != Py_None) {
        PyErr_Format(PyExc_TypeError, "__init__() should return None, not '%.200s'", Py_TYPE(result)->tp_name);
        Py_DECREF(result);
        Py_DECREF(obj);
        return nullptr;
    }
    Py_DECREF(result);
    return obj;
}

}  // namespace

PyObject* get_property(PyObject* obj, PyObject* name) {
    PyTypeObject* type = Py_TYPE(obj);
    if (type->tp_getattro == PyObject_GenericGetAttr) {
        PyObject* descr = _PyType_Lookup(type, name);
        // A property is a data descriptor: what the instance holds does not
        // matter, and reading it calls fget(obj).
        if (PyObject* fget = property_getter(descr)) {
            if (Py_TYPE(fget) == function_type()) {
                auto* fn = reinterpret_cast<FunctionObject*>(fget);
                if (fn->spec->simple && fn->spec->names.size() == 1) {
                    Py_INCREF(descr);
                    PyObject* result = run_body(fn, &obj);
                    Py_DECREF(descr);
                    return result;
                }
            }
        }
    }
    return PyObject_GetAttr(obj, name);
}

void install_constructor(py::handle cls) {
    if (!PyType_Check(cls.ptr())) return;
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE) || type->tp_vectorcall) return;
    PyObject* init = PyDict_GetItemWithError(type_dict(type), "__init__"_n.ptr);
    if (!init) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return;
    }
    if (is_native_function(init)) type->tp_vectorcall = construct_vectorcall;
}

int super_lookup(py::handle owner, py::handle self, Name name, PyObject** found) {
    *found = nullptr;
    PyObject* obj = self.ptr();
    // The ordinary case: self an instance of owner, a generic lookup.
    if (PyType_Check(owner.ptr()) && !PyType_Check(obj) && name.ptr != "__class__"_n.ptr && PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(owner.ptr()))) {
        PyTypeObject* start = Py_TYPE(obj);
        // Held, as the interpreter's own lookups hold them: a lookup by a
        // key of a class dict that is not a str runs its __eq__, which may
        // give a class new bases, and so a new mro, or self a new class.
        py::object held_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(start));
        py::object held_mro = py::reinterpret_borrow<py::object>(start->tp_mro);
        PyObject* mro = held_mro.ptr();
        Py_ssize_t n = mro ? PyTuple_GET_SIZE(mro) : 0;
        Py_ssize_t i = 0;
        while (i < n && PyTuple_GET_ITEM(mro, i) != owner.ptr()) ++i;
        for (++i; i < n; ++i) {
            PyObject* d = type_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
            if (!d) continue;
            PyObject* res = PyDict_GetItemWithError(d, name.ptr);
            if (!res) {
                if (PyErr_Occurred()) throw py::error_already_set();
                continue;
            }
            if (Py_TYPE(res)->tp_flags & Py_TPFLAGS_METHOD_DESCRIPTOR) {
                *found = Py_NewRef(res);
                return 1;
            }
            // Held across its __get__, which may delete it from the class.
            py::object attribute = py::reinterpret_borrow<py::object>(res);
            descrgetfunc get = Py_TYPE(res)->tp_descr_get;
            *found = get ? get(res, obj, reinterpret_cast<PyObject*>(start)) : Py_NewRef(res);
            if (!*found) throw py::error_already_set();
            return 0;
        }
    }
    // Anything else: the super object itself, with its own errors.
    PyObject* s = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), owner.ptr(), obj, nullptr);
    if (!s) throw py::error_already_set();
    *found = PyObject_GetAttr(s, name.ptr);
    Py_DECREF(s);
    if (!*found) throw py::error_already_set();
    return 0;
}

PyObject* vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    if (Py_TYPE(callable) == function_type()) return function_vectorcall(callable, args, nargsf, kwnames);
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
}

void attach_class_cell(py::handle function, py::handle cell) {
    if (!is_native_function(function) || !PyCell_Check(cell.ptr()))
        throw std::logic_error("attach_class_cell needs a native function and a cell");
    auto* fn = reinterpret_cast<FunctionObject*>(function.ptr());
    // The cell is a free variable of the code, as in a compiled method that
    // names super() or __class__.
    py::object code = py::reinterpret_borrow<py::object>(fn->code);
    py::tuple names = py::make_tuple("__class__") + py::tuple(code.attr("co_freevars"_n));
    code = code.attr("replace"_n)(py::arg("co_freevars") = names);
    Py_XSETREF(fn->code, code.release().ptr());
    Py_XSETREF(fn->class_cell, Py_NewRef(cell.ptr()));
}

PyObject* builtins_of(PyObject* globals) {
    PyObject* builtins = PyDict_Check(globals) ? PyDict_GetItemWithError(globals, "__builtins__"_n.ptr) : nullptr;
    if (!builtins) return PyErr_Occurred() ? nullptr : PyEval_GetBuiltins();
    return PyModule_Check(builtins) ? PyModule_GetDict(builtins) : builtins;
}

py::object lookup_global(py::dict globals, const char* name) { return lookup_global(globals.ptr(), runtime_name(name)); }

// ---- inner functions -----------------------------------------------------

void set_free_variables(py::handle function, py::handle names) {
    if (!is_native_function(function)) throw std::logic_error("set_free_variables needs a native function");
    auto* fn = reinterpret_cast<FunctionObject*>(function.ptr());
    py::object code = py::reinterpret_borrow<py::object>(fn->code).attr("replace"_n)(py::arg("co_freevars") = names);
    Py_XSETREF(fn->code, code.release().ptr());
}

py::object copy_function(py::handle prototype, py::handle cells, py::handle class_cell) {
    if (!is_native_function(prototype)) throw std::logic_error("copy_function needs a native function");
    auto* proto = reinterpret_cast<FunctionObject*>(prototype.ptr());
    // What a function may change about itself is its own; the rest is shared
    // as the code and constants of one `def` are shared by its closures.
    py::object kwdefaults, annotations;
    if (proto->kwdefaults) kwdefaults = py::reinterpret_steal<py::object>(PyDict_Copy(proto->kwdefaults));
    if (proto->annotations) annotations = py::reinterpret_steal<py::object>(PyDict_Copy(proto->annotations));
    if (PyErr_Occurred()) throw py::error_already_set();
    auto* fn = PyObject_GC_New(FunctionObject, function_type());
    if (!fn) throw py::error_already_set();
    fn->vectorcall = function_vectorcall;
    fn->name = Py_NewRef(proto->name);
    fn->qualname = Py_NewRef(proto->qualname);
    fn->module = Py_NewRef(proto->module);
    fn->doc = Py_NewRef(proto->doc);
    fn->dict = nullptr;
    fn->defaults = Py_XNewRef(proto->defaults);
    fn->kwdefaults = kwdefaults.release().ptr();
    fn->annotations = annotations.release().ptr();
    fn->globals = Py_NewRef(proto->globals);
    fn->code = Py_NewRef(proto->code);
    fn->owner = nullptr;
    fn->weakreflist = nullptr;
    fn->type_params = nullptr;
    fn->class_cell = class_cell ? Py_NewRef(class_cell.ptr()) : nullptr;
    fn->closure = cells ? Py_NewRef(cells.ptr()) : nullptr;
    fn->spec_owner = Py_NewRef(proto->spec_owner ? proto->spec_owner : prototype.ptr());
    fn->spec = proto->spec;
    PyObject_GC_Track(fn);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(fn));
}

PyObject* closure_cells(py::handle function) {
    if (!is_native_function(function)) return nullptr;
    return reinterpret_cast<FunctionObject*>(function.ptr())->closure;
}

// ---- Call ----------------------------------------------------------------

py::handle Call::operator[](std::string_view name) const {
    int i = fn_->spec->signature.index_of(name);
    if (i < 0) throw std::logic_error(std::string(name) + " is not a parameter of " + fn_->spec->name);
    return slots_[i];
}

py::handle Call::arg(std::size_t index) const {
    if (index >= fn_->spec->signature.params.size())
        throw std::logic_error(fn_->spec->name + " has no parameter at that position");
    return slots_[index];
}

py::object Call::global(Name name) const { return lookup_global(fn_->globals, name); }

py::object Call::global(const char* name) const {
    return lookup_global(py::reinterpret_borrow<py::dict>(fn_->globals), name);
}

py::dict Call::globals() const { return py::reinterpret_borrow<py::dict>(fn_->globals); }

py::object Call::owner() const {
    if (fn_->class_cell) {
        PyObject* cls = PyCell_GET(fn_->class_cell);
        if (!cls) {
            PyErr_SetString(PyExc_RuntimeError, "super(): empty __class__ cell");
            throw py::error_already_set();
        }
        return py::reinterpret_borrow<py::object>(cls);
    }
    if (!fn_->owner) throw std::logic_error(fn_->spec->name + " is not defined in a class");
    return py::reinterpret_borrow<py::object>(fn_->owner);
}

py::object Call::super() const {
    PyObject* s = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), owner().ptr(),
                                               self().ptr(), nullptr);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

py::object Call::call_super_with(Name name, std::initializer_list<py::handle> args, py::handle kwargs) const {
    constexpr std::size_t kMax = 16;
    if (args.size() > kMax) throw std::logic_error("call_super_with: too many arguments");
    PyObject* vector[kMax + 2] = {nullptr, self().ptr()};
    std::size_t n = 0;
    for (py::handle a : args) vector[2 + n++] = a.ptr();
    PyObject* found = nullptr;
    int is_method = super_lookup(owner(), self(), name, &found);
    py::object held = py::reinterpret_steal<py::object>(found);
    PyObject* keywords = kwargs && !kwargs.is_none() ? kwargs.ptr() : nullptr;
    PyObject* result = is_method ? PyObject_VectorcallDict(found, vector + 1, n + 1, keywords)
                                 : PyObject_VectorcallDict(found, vector + 2, n, keywords);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

py::handle Call::function() const { return reinterpret_cast<PyObject*>(fn_); }

}  // namespace ostrel
