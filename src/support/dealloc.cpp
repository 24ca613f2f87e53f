#include "support/dealloc.hpp"

#include "support/objects.hpp"
#include "support/once.hpp"

namespace ostrel {
namespace {

// How deep the walk goes into what an object holds: a layer, its soil, the
// soil's colour and the values of their dicts are well within it.
constexpr int kDepth = 8;

// Values whose deallocation frees nothing else and runs no code.
bool immutable_value(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    return obj == Py_None || obj == Py_Ellipsis || obj == Py_NotImplemented || type == &PyUnicode_Type ||
           type == &PyLong_Type || type == &PyFloat_Type || type == &PyBool_Type || type == &PyBytes_Type ||
           type == &PyComplex_Type;
}

// How instances of a class made by a class statement are deallocated: one
// function of the interpreter, which calls the finaliser (__del__), clears
// weak references (their callbacks), drops the slots and the instance dict,
// and then runs the builtin base's own deallocation. Learnt when a module is
// made (learn_class_statement_dealloc); null before, where nothing is taken
// to free quietly.
destructor statement_dealloc = nullptr;

// The builtin bases whose own deallocation runs no code besides dropping
// what they hold.
bool quiet_builtin(PyTypeObject* type) {
    return type == &PyBaseObject_Type || type == &PyDict_Type || type == &PyList_Type || type == &PyTuple_Type ||
           type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type || type == &PyBytes_Type;
}

bool no_weak_references(PyObject* obj) {
    Py_ssize_t offset = Py_TYPE(obj)->tp_weaklistoffset;
    // The same place the interpreter looks: a plain offset, or a negative
    // one in front of the object for classes that manage the list.
    return offset == 0 || *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset) == nullptr;
}

bool frees_quietly_within(PyObject* obj, int depth);

struct Walk {
    int depth;
    bool quiet = true;
};

int visit(PyObject* held, void* arg) {
    auto* walk = static_cast<Walk*>(arg);
    if (frees_quietly_within(held, walk->depth)) return 0;
    walk->quiet = false;
    return 1;  // stops the walk
}

// A class is freed by the drop of a reference only where that may be its
// last: a class of the interpreter is never freed, and one that stands in
// its own MRO holds a reference to itself (through the MRO) while it lives.
// Any other (a metaclass's mro() left it out) runs its metaclass's
// finaliser and its weak references' callbacks when freed.
bool class_outlives_a_drop(PyObject* obj) {
    auto* type = reinterpret_cast<PyTypeObject*>(obj);
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return true;
    PyObject* mro = type->tp_mro;
    if (!mro || !PyTuple_Check(mro)) return false;
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(mro); i < n; ++i)
        if (PyTuple_GET_ITEM(mro, i) == obj) return true;
    return false;
}

bool frees_quietly_within(PyObject* obj, int depth) {
    if (immutable_value(obj)) return true;
    if (PyType_Check(obj)) return class_outlives_a_drop(obj);
    if (depth == 0) return false;
    PyTypeObject* type = Py_TYPE(obj);
    bool container = type == &PyList_Type || type == &PyTuple_Type || type == &PyDict_Type;
    if (!container && !(class_frees_quietly(type) && no_weak_references(obj))) return false;
    // A class without the collector's support holds no other object;
    // otherwise what the deallocation drops is what the collector sees the
    // object hold: its items, its slots and its instance dict.
    if (!PyType_IS_GC(type) || !type->tp_traverse) return true;
    Walk walk{depth - 1};
    type->tp_traverse(obj, visit, &walk);
    return walk.quiet;
}

}  // namespace

void learn_class_statement_dealloc() {
    static PyObject* probe = nullptr;
    PyObject* cls = made_once(probe, [] {
        py::dict body;
        return owned(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s()O", "probe", body.ptr()));
    });
    statement_dealloc = reinterpret_cast<PyTypeObject*>(cls)->tp_dealloc;
}

bool class_frees_quietly(PyTypeObject* type) {
    destructor dealloc = statement_dealloc;
    if (!dealloc || type->tp_dealloc != dealloc || type->tp_finalize || type->tp_del) return false;
    PyTypeObject* base = type;
    while (base && base->tp_dealloc == dealloc) base = base->tp_base;
    return base && quiet_builtin(base);
}

bool frees_quietly(PyObject* obj) { return frees_quietly_within(obj, kDepth); }

}  // namespace ostrel
