#include "support/class_facts.hpp"

#include <string_view>

#include "support/once.hpp"
#include "support/quiet.hpp"
#include "support/statements.hpp"

namespace ostrel {

namespace {
// Every dict along the class's MRO holds exactly str keys.
bool mro_plain(PyTypeObject* type) {
    PyObject* mro = type->tp_mro;
    if (!mro || !PyTuple_Check(mro)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* base = PyTuple_GET_ITEM(mro, i);
        if (!PyType_Check(base)) return false;
#if PY_VERSION_HEX >= 0x030C0000
        // The dict of a builtin type is kept per interpreter; the call hands
        // out a new reference to it, which the type keeps alive.
        PyObject* dict = PyType_GetDict(reinterpret_cast<PyTypeObject*>(base));
        Py_XDECREF(dict);
#else
        PyObject* dict = reinterpret_cast<PyTypeObject*>(base)->tp_dict;
#endif
        if (!dict || !plain_lookups(dict)) return false;
    }
    return true;
}
}  // namespace

bool reads_generically(PyTypeObject* type) {
    return type->tp_getattro == PyObject_GenericGetAttr && mro_plain(type);
}

PyObject* plain_global(PyObject* globals, Name name, PyInterpreterState* interpreter) {
    if (!PyDict_CheckExact(globals) || !plain_lookups(globals, interpreter)) return nullptr;
    PyObject* found = PyDict_GetItemWithError(globals, name.ptr);
    if (found || PyErr_Occurred()) return found;
    // The module's own builtins, as a Python function of it reads them (not
    // the calling frame's); provable where they are an exact dict.
    PyObject* builtins = builtins_of(globals);
    if (!builtins || !PyDict_CheckExact(builtins) || !plain_lookups(builtins, interpreter)) return nullptr;
    return PyDict_GetItemWithError(builtins, name.ptr);
}

PyObject* plain_attribute(PyObject* obj, Name name) {
    if (PyModule_CheckExact(obj)) {
        PyObject* dict = PyModule_GetDict(obj);
        return plain_lookups(dict) ? PyDict_GetItemWithError(dict, name.ptr) : nullptr;
    }
    if (!PyType_Check(obj)) return nullptr;
    // type.__getattribute__: a data descriptor of the metaclass first, then
    // the class's MRO, where a descriptor's __get__ would be called. A
    // metaclass written in Python that adds only a __getattr__ (the enum's,
    // up to 3.11) reads the same way an attribute that is found.
    PyTypeObject* meta = Py_TYPE(obj);
    auto* type = reinterpret_cast<PyTypeObject*>(obj);
    static PyObject* const type_getattribute = _PyType_Lookup(&PyType_Type, "__getattribute__"_n.ptr);
    bool type_reads = meta->tp_getattro == PyType_Type.tp_getattro ||
                      ((meta->tp_flags & Py_TPFLAGS_HEAPTYPE) &&
                       _PyType_Lookup(meta, "__getattribute__"_n.ptr) == type_getattribute);
    if (!type_reads || !mro_plain(meta) || !mro_plain(type) || _PyType_Lookup(meta, name.ptr)) return nullptr;
    PyObject* found = _PyType_Lookup(type, name.ptr);
    return found && !Py_TYPE(found)->tp_descr_get ? found : nullptr;
}

bool fields_in_dict(PyTypeObject* type, std::span<PyObject* const> names) {
    if (!(type->tp_flags & Py_TPFLAGS_MANAGED_DICT) || !reads_generically(type)) return false;
    for (PyObject* name : names)
        if (_PyType_Lookup(type, name)) return false;
    return true;
}

namespace {
// Where a property object keeps its getter: the offset of its `fget` member.
Py_ssize_t fget_offset() {
    static const Py_ssize_t offset = [] {
        for (PyMemberDef* m = PyProperty_Type.tp_members; m && m->name; ++m)
            if (std::string_view(m->name) == "fget") return m->offset;
        return Py_ssize_t{-1};
    }();
    return offset;
}
}  // namespace

PyObject* property_getter(PyObject* descr) {
    Py_ssize_t offset = fget_offset();
    if (!descr || Py_TYPE(descr) != &PyProperty_Type || offset < 0) return nullptr;
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(descr) + offset);
}

py::object instance_dict(py::handle obj) {
    PyObject** slot = _PyObject_GetDictPtr(obj.ptr());
    if (!slot || !*slot) return py::none();
    return py::reinterpret_borrow<py::object>(*slot);
}

bool instance_shadows(py::handle obj, std::span<PyObject* const> names) {
    py::object own = instance_dict(obj);
    if (own.is_none()) return false;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(own.ptr(), &position, &key, &value))
        if (!PyUnicode_CheckExact(key) || names_one_of(key, names)) return true;
    return false;
}

std::uint64_t dict_version(PyObject* dict) {
#if PY_VERSION_HEX < 0x030E0000
    // Changed with every change of the dict (deprecated since 3.12, and
    // kept up to 3.13), and unique within an interpreter.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#else
    (void)dict;
    return 0;
#endif
}

bool plain_lookups(PyObject* dict, PyInterpreterState* interpreter) {
    if (!PyDict_Check(dict)) return false;
#if PY_VERSION_HEX < 0x030E0000
    // What was found is kept by the dict's address, two entries a slot
    // (the one met last first).
    struct Seen {
        PyInterpreterState* interpreter;
        PyObject* dict;
        std::uint64_t version;
    };
    static std::array<std::array<Seen, 2>, 16> seen{};
    std::uint64_t version = dict_version(dict);
    if (!interpreter) interpreter = PyInterpreterState_Get();
    std::array<Seen, 2>& slot = seen[(reinterpret_cast<std::uintptr_t>(dict) >> 4) % seen.size()];
    for (const Seen& s : slot)
        if (s.dict == dict && s.version == version && s.interpreter == interpreter) return true;
    if (!str_keys_only(dict)) return false;
    slot[1] = slot[0];
    slot[0] = Seen{interpreter, dict, version};
    return true;
#else
    (void)interpreter;
    return str_keys_only(dict);
#endif
}

py::object read_global(py::handle globals, Name name, PythonRuns& python) {
    PyObject* found = plain_global(globals.ptr(), name, python.interpreter());
    if (found) return py::reinterpret_borrow<py::object>(found);
    if (PyErr_Occurred()) throw py::error_already_set();
    // Not provably quiet, or missing (lookup_global raises the NameError).
    return python([&] { return lookup_global(globals.ptr(), name); });
}

py::object module_attr(py::handle obj, PyObject* name, PythonRuns& python) {
    if (PyModule_CheckExact(obj.ptr())) {
        PyObject* found;
        if (plain_item(PyModule_GetDict(obj.ptr()), name, found) && found)
            return py::reinterpret_borrow<py::object>(found);
    }
    return python.attr(obj, name);
}

// ---- EnumValue ---------------------------------------------------------------------------

namespace {

// What the enum module's Enum.value was when first met, per interpreter
// (each has its own enum module). Held for the life of the process.
struct StockValue {
    PyInterpreterState* interpreter = nullptr;
    PyObject* descriptor = nullptr;   // Enum.__dict__["value"]
    PyObject* get = nullptr;          // its class's __get__, a Python function
    PyObject* get_code = nullptr;
    PyObject* getter = nullptr;       // the descriptor's fget
    PyObject* getter_code = nullptr;
};

StockValue& stock_value() {
    static StockValue stock;
    return stock;
}

// The code of a getter that returns self._value_, to hold the stock one
// against: compiled here from the enum module's text (its docstring is a
// constant of the code).
PyObject* plain_getter_code() {
    static PyObject* code = nullptr;
    return made_once(code, [] {
        py::dict ns;
        py::object module = owned(Py_CompileString("def value(self):\n"
                                                   "    \"\"\"The value of the Enum member.\"\"\"\n"
                                                   "    return self._value_\n",
                                                   "<value>", Py_file_input));
        owned(PyEval_EvalCode(module.ptr(), ns.ptr(), ns.ptr()));
        return Py_NewRef(PyFunction_GET_CODE(ns["value"].ptr()));
    });
}

// The descriptor's own attribute, read from its dict as its class's generic
// read finds it (the class defines no such data descriptor: see stock()).
PyObject* own_attribute(PyObject* obj, PyObject* name) {
    PyObject* dict = own_dict(obj);
    PyObject* found;
    if (!dict || !plain_item(dict, name, found)) return nullptr;
    return found;
}

void find_stock(PythonRuns& python) {
    StockValue& stock = stock_value();
    PyInterpreterState* interpreter = python.interpreter();
    if (stock.interpreter == interpreter) return;
    // Another interpreter's objects are left alone: released here, they
    // would be freed into this interpreter's memory.
    stock = StockValue{interpreter};
    py::object enum_class = python([] { return import_from("enum", "Enum"_n); });
    if (!PyType_Check(enum_class.ptr())) return;
    PyObject* descriptor = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(enum_class.ptr()), "value"_n.ptr);
    if (!descriptor) return;
    PyTypeObject* descriptor_class = Py_TYPE(descriptor);
    PyObject* get = _PyType_Lookup(descriptor_class, "__get__"_n.ptr);
    PyObject* getter = own_attribute(descriptor, "fget"_n.ptr);
    if (PyErr_Occurred()) throw py::error_already_set();
    if (!get || !PyFunction_Check(get) || !getter || !PyFunction_Check(getter)) return;
    stock.descriptor = Py_NewRef(descriptor);
    stock.get = Py_NewRef(get);
    stock.get_code = Py_NewRef(PyFunction_GET_CODE(get));
    stock.getter = Py_NewRef(getter);
    stock.getter_code = Py_NewRef(PyFunction_GET_CODE(getter));
}

// Whether two values are the same constant of a code object without
// running Python code: of one exact builtin type each, and equal (a tuple
// item by item). Anything else, a str subclass with its own __eq__ among
// them, is not taken for a constant it only compares equal to.
bool same_constant(PyObject* a, PyObject* b) {
    if (Py_TYPE(a) != Py_TYPE(b)) return false;
    if (a == b) return true;
    PyTypeObject* type = Py_TYPE(a);
    if (type == &PyTuple_Type) {
        Py_ssize_t n = PyTuple_GET_SIZE(a);
        if (n != PyTuple_GET_SIZE(b)) return false;
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!same_constant(PyTuple_GET_ITEM(a, i), PyTuple_GET_ITEM(b, i))) return false;
        return true;
    }
    if (type == &PyUnicode_Type || type == &PyBytes_Type || type == &PyLong_Type) {
        int equal = PyObject_RichCompareBool(a, b, Py_EQ);
        if (equal < 0) throw py::error_already_set();
        return equal;
    }
    // None, True, False and Ellipsis are single objects, met above; floats
    // (0.0 and -0.0 are equal) and everything else are not compared.
    return false;
}

}  // namespace

bool same_code(PyObject* a, PyObject* b) {
    if (a == b) return true;
    if (!PyCode_Check(a) || !PyCode_Check(b)) return false;
    // Held while compared: nothing here runs Python code, but the two are
    // borrowed from functions whose code can be replaced.
    py::object held_a = py::reinterpret_borrow<py::object>(a), held_b = py::reinterpret_borrow<py::object>(b);
    for (const char* field : {"co_code", "co_consts", "co_names", "co_varnames", "co_freevars", "co_cellvars",
                              "co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_flags",
                              "co_exceptiontable"}) {
        py::object mine = owned(PyObject_GetAttrString(a, field));
        py::object theirs = owned(PyObject_GetAttrString(b, field));
        if (!same_constant(mine.ptr(), theirs.ptr())) return false;
    }
    return true;
}

bool EnumValue::stock(PyTypeObject* type, ClassMarks& marks) {
    const StockValue& stock = stock_value();
    if (stock.interpreter != PyInterpreterState_Get() || !stock.descriptor || !reads_generically(type)) return false;
    if (_PyType_Lookup(type, "value"_n.ptr) != stock.descriptor || _PyType_Lookup(type, "_value_"_n.ptr)) return false;
    // The descriptor's class: its __get__ the stock one, reading `fget` from
    // the descriptor's own dict (no class attribute under that name).
    PyTypeObject* descriptor_class = Py_TYPE(stock.descriptor);
    if (!reads_generically(descriptor_class) || _PyType_Lookup(descriptor_class, "__get__"_n.ptr) != stock.get ||
        _PyType_Lookup(descriptor_class, "fget"_n.ptr))
        return false;
    marks.add(descriptor_class);
    return true;
}

bool EnumValue::unchanged(PythonRuns& python) {
    find_stock(python);
    const StockValue& stock = stock_value();
    if (!stock.descriptor) return false;
    if (PyFunction_GET_CODE(stock.get) != stock.get_code) return false;
    // The descriptor's fget as its dict holds it, at every ask: a store to
    // an attribute the dict shares with the object moves no dict version.
    PyObject* getter = own_attribute(stock.descriptor, "fget"_n.ptr);
    if (!getter) {
        PyErr_Clear();
        return false;
    }
    if (getter != stock.getter) return false;
    if (PyFunction_GET_CODE(stock.getter) != stock.getter_code) return false;
    static PyObject* proven = nullptr;  // the getter code found to be the plain read
    if (stock.getter_code == proven) return true;
    // Made from source the first time: compiling raises an audit event,
    // which app code may hear.
    if (!python([&] { return same_code(stock.getter_code, plain_getter_code()); })) return false;
    proven = stock.getter_code;  // held by the stock getter, which is held
    return true;
}

py::object EnumValues::operator()(py::handle member) {
    static ClassFacts<bool>& classes = *new ClassFacts<bool>();
    static const std::array<PyObject*, 1> names = {"_value_"_n.ptr};
    if (checked_at_ != python_.count()) {
        stock_ = EnumValue::unchanged(python_);
        checked_at_ = python_.count();
    }
    if (!stock_ || !classes.of(Py_TYPE(member.ptr()), [](PyTypeObject* type, ClassMarks& marks) {
            return EnumValue::stock(type, marks);
        }, python_.interpreter()))
        return python_.attr(member, "value"_n.ptr);
    // stock() found the class reading generically, without a _value_ of its own.
    FieldSnapshot<1> value(member, names, true, python_);
    return value(0);
}

}  // namespace ostrel
