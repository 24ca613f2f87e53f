#include "support/module.hpp"

#include "support/compat.hpp"

#include <cstring>

#include "support/dealloc.hpp"
#include "support/errors.hpp"
#include "support/statements.hpp"

namespace ostrel {

// ---- the builder -----------------------------------------------------------

ModuleBuilder::ModuleBuilder(py::object module)
    : module_(module), dict_(py::reinterpret_borrow<py::dict>(PyModule_GetDict(module.ptr()))) {
    learn_class_statement_dealloc();
}

py::str ModuleBuilder::name() const { return py::str(dict_["__name__"]); }

void ModuleBuilder::import(std::initializer_list<const char*> modules) {
    for (const char* name : modules) {
        py::object top = py::reinterpret_steal<py::object>(
            PyImport_ImportModuleLevel(name, dict_.ptr(), nullptr, nullptr, 0));
        if (!top) throw py::error_already_set();
        std::string first(name);
        first = first.substr(0, first.find('.'));
        dict_[py::str(first)] = top;
    }
}

void ModuleBuilder::import_as(const char* module, const char* alias) {
    dict_[py::str(alias)] = import_module(module);
}

void ModuleBuilder::from(const char* module, std::initializer_list<const char*> names) {
    from(module, std::vector<std::string>(names.begin(), names.end()));
}

void ModuleBuilder::from(const std::string& module, const std::vector<std::string>& names) {
    int level = 0;
    while (level < static_cast<int>(module.size()) && module[level] == '.') ++level;
    py::tuple fromlist(names.size());
    std::size_t i = 0;
    for (const std::string& name : names) fromlist[i++] = py::str(name);
    py::object source = py::reinterpret_steal<py::object>(PyImport_ImportModuleLevel(
        module.c_str() + level, dict_.ptr(), nullptr, fromlist.ptr(), level));
    if (!source) throw py::error_already_set();
    for (const std::string& name : names) {
        PyObject* value = PyObject_GetAttrString(source.ptr(), name.c_str());
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
            py::object full = py::str("{}.{}").format(source.attr("__name__"), name);
            value = PyDict_GetItemWithError(PyImport_GetModuleDict(), full.ptr());
            if (!value) {
                if (PyErr_Occurred()) throw py::error_already_set();
                raise(PyExc_ImportError, "cannot import name " + name);
            }
            Py_INCREF(value);
        }
        dict_[py::str(name)] = py::reinterpret_steal<py::object>(value);
    }
}

void ModuleBuilder::silenced(const std::function<void()>& body) {
    py::object warnings = import_module("warnings");
    py::object block = warnings.attr("catch_warnings")();
    block.attr("__enter__")();
    try {
        warnings.attr("simplefilter")("ignore");
        body();
    } catch (py::error_already_set& e) {
        // The filters come back before the error leaves the block; a
        // failure of the restore itself is chained as Python would. An error
        // raised from C++ has no traceback yet, which __exit__ takes as None.
        py::object trace = e.trace() ? e.trace() : py::object(py::none());
        block.attr("__exit__")(e.type(), e.value(), trace);
        throw;
    } catch (...) {
        block.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    block.attr("__exit__")(py::none(), py::none(), py::none());
}

void ModuleBuilder::set(const char* name, py::object value) { dict_[py::str(name)] = value; }

py::object ModuleBuilder::global(const char* name) const { return lookup_global(dict_, name); }

py::object ModuleBuilder::cls(const ClassDecl& decl) {
    py::object made = create_class(*this, decl);
    dict_[py::str(decl.name)] = made;
    return made;
}

py::object ModuleBuilder::function(const char* name, const char* signature, Impl impl, const char* doc) {
    py::object fn = make_function(name, name, signature, impl, doc, dict_);
    dict_[py::str(name)] = fn;
    return fn;
}

// ---- loading -----------------------------------------------------------------

namespace {

ModuleDefinition& definition_of(PyModuleDef* def) { return *reinterpret_cast<ModuleDefinition*>(def); }

// Every shared library holds one module, and its own copy of this layer: the
// execute step finds the record here, since the module object it is handed
// need not carry the definition.
ModuleDefinition* the_definition = nullptr;

// Copies one attribute of the spec onto the module; a spec without it
// leaves the module attribute unset.
bool copy_from_spec(PyObject* module, PyObject* spec, const char* from, const char* to, bool skip_none) {
    PyObject* value = nullptr;
    if (PyObject_GetOptionalAttrString(spec, from, &value) < 0) return false;
    if (!value) return true;
    int rc = (skip_none && value == Py_None) ? 0 : PyObject_SetAttrString(module, to, value);
    Py_DECREF(value);
    return rc == 0;
}

PyObject* create_module(PyObject* spec, PyModuleDef* def) {
    ModuleDefinition& d = definition_of(def);
    std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (d.interpreter == -1) {
        d.interpreter = current;
    } else if (d.interpreter != current) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter "
                        "per process.");
        return nullptr;
    }
    if (d.module) {
        // The interpreter clears the state pointer of the module object the
        // create step hands it, and the next execution allocates a new one:
        // the state of the first execution would be lost at every import
        // after the module was dropped from sys.modules.
        PyMem_Free(PyModule_GetState(d.module));
        return Py_NewRef(d.module);
    }

    PyObject* name = PyObject_GetAttrString(spec, "name");
    if (!name) return nullptr;
    PyObject* module = PyModule_NewObject(name);
    Py_DECREF(name);
    if (!module) return nullptr;
    if (!copy_from_spec(module, spec, "loader", "__loader__", false) ||
        !copy_from_spec(module, spec, "origin", "__file__", false) ||
        !copy_from_spec(module, spec, "parent", "__package__", false) ||
        !copy_from_spec(module, spec, "submodule_search_locations", "__path__", true)) {
        Py_DECREF(module);
        return nullptr;
    }
    d.module = Py_NewRef(module);
    return module;
}

// Drops sys.modules[name] when it is `module`, keeping the error being raised.
void forget_registration(const char* name, PyObject* module) {
    PyObject* raised = PyErr_GetRaisedException();
    PyObject* registry = PyImport_GetModuleDict();
    PyObject* key = PyUnicode_FromString(name);
    PyObject* held = nullptr;
    if (key && PyDict_GetItemRef(registry, key, &held) > 0 && held == module) PyDict_DelItem(registry, key);
    Py_XDECREF(held);
    Py_XDECREF(key);
    PyErr_Clear();
    PyErr_SetRaisedException(raised);
}

int execute_module(PyObject* module) {
    ModuleDefinition& d = *the_definition;
    if (d.executed) {
        if (module == d.module) return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.", d.short_name);
        return -1;
    }
    if (module != d.module) Py_XSETREF(d.module, Py_NewRef(module));
    d.executed = true;
    try {
        py::object mod = py::reinterpret_borrow<py::object>(module);
        mod.attr("__builtins__") = import_module("builtins");
        check_interpreter_version(PY_MAJOR_VERSION, PY_MINOR_VERSION, d.full_name);
        py::dict registry = py::reinterpret_borrow<py::dict>(PyImport_GetModuleDict());
        if (!registry.contains(d.full_name)) registry[d.full_name] = mod;
        ModuleBuilder builder(mod);
        d.body(builder);
        return 0;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    // Forget the half-built module: the next import makes a new one. The
    // step registered it itself, so it also takes it out of the registry
    // (the import system does so only on its own road, not for a caller
    // that runs the loader's exec_module directly); a later import must not
    // find it there and hand it back as a success.
    d.executed = false;
    Py_CLEAR(d.module);
    forget_registration(d.full_name, module);
    return -1;
}

}  // namespace

void check_interpreter_version(int compiled_major, int compiled_minor, const char* full_name) {
    py::tuple running = import_module("sys").attr("version_info");
    int major = running[0].cast<int>();
    int minor = running[1].cast<int>();
    if (major == compiled_major && minor == compiled_minor) return;
    if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                         "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                         compiled_major, compiled_minor, full_name, "does not match", major, minor) < 0)
        throw py::error_already_set();
}

PyObject* init_module(ModuleDefinition& d) {
    the_definition = &d;
    if (!d.def.m_name) {
        d.slots[0] = {Py_mod_create, reinterpret_cast<void*>(create_module)};
        d.slots[1] = {Py_mod_exec, reinterpret_cast<void*>(execute_module)};
        d.slots[2] = {0, nullptr};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
        d.def = {PyModuleDef_HEAD_INIT};
#pragma GCC diagnostic pop
        d.def.m_name = d.short_name;
        d.def.m_doc = nullptr;
        d.def.m_size = 0;
        d.def.m_methods = nullptr;
        d.def.m_slots = d.slots;
    }
    return PyModuleDef_Init(&d.def);
}

}  // namespace ostrel
