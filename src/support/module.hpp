// Loading a module written in C++, and the builder its body runs against.
//
// OSTREL_MODULE(short_name, "full.name", body) defines PyInit_<short_name>,
// which hands the interpreter a definition with two loading steps and no
// per-module state:
//   create  refuses any interpreter but the first that created the module
//           (ImportError "Interpreter change detected - ..."), hands back
//           the existing module object when there is one, else makes a new
//           module from the import spec (__loader__, __file__, __package__,
//           and __path__ when the spec has search locations);
//   execute returns at once for the module object it has executed, refuses
//           any other (RuntimeError "Module '<short>' has already been
//           imported. Re-initialisation is not supported."), sets
//           __builtins__, warns when the interpreter's major.minor differs
//           from the one the module was compiled for, registers the module
//           in sys.modules and runs the body. A failed body forgets the
//           module object and takes it out of sys.modules, so a later
//           import starts afresh.
//
// The body states the module as its Python source would: imports in order,
// names bound, classes created from their tables.
#pragma once

#include <Python.h>
#include "support/py.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/classes.hpp"
#include "support/function.hpp"

namespace ostrel {

namespace py = pybind11;

// A module-level function stated as a table entry, as a class's members are,
// so that a module body can list its functions beside its classes in
// creation order while each lives in the file of its family.
struct FunctionDecl {
    std::string name;
    std::string signature;
    Impl impl;
    const char* doc = nullptr;
};

class ModuleBuilder {
public:
    explicit ModuleBuilder(py::object module);

    py::str name() const;  // __name__
    py::dict dict() const { return dict_; }
    py::object module() const { return module_; }

    // import a, b, c    (a dotted name binds its top package, as Python does)
    void import(std::initializer_list<const char*> modules);
    // import a.b as c   (binds the submodule itself)
    void import_as(const char* module, const char* alias);
    // from a import x, y      /   from ..a import x (leading dots: relative)
    // A name the module lacks is taken from sys.modules["a.x"] (a submodule),
    // else ImportError "cannot import name x".
    void from(const char* module, std::initializer_list<const char*> names);
    void from(const std::string& module, const std::vector<std::string>& names);
    // Runs `body` with every warning silenced; the warning filters are
    // restored when it ends, by an exception too.
    void silenced(const std::function<void()>& body);

    void set(const char* name, py::object value);
    py::object global(const char* name) const;

    // Creates a class from its table and binds it under its name.
    py::object cls(const ClassDecl& decl);
    // Creates a module-level function and binds it under its name.
    py::object function(const char* name, const char* signature, Impl impl, const char* doc = nullptr);
    py::object function(const char* name, const Params& params, Impl impl, const char* doc = nullptr) {
        return function(name, std::string(params).c_str(), impl, doc);
    }
    py::object function(const FunctionDecl& decl) {
        return function(decl.name.c_str(), decl.signature.c_str(), decl.impl, decl.doc);
    }

private:
    py::object module_;
    py::dict dict_;
};

using ModuleBody = void (*)(ModuleBuilder&);

// The process-wide loading state of one module. The PyModuleDef comes first
// so that the interpreter's pointer to it leads back to the whole record.
struct ModuleDefinition {
    PyModuleDef def;
    PyModuleDef_Slot slots[3];
    const char* short_name;
    const char* full_name;
    ModuleBody body;
    PyObject* module;            // the module object created (and executed)
    bool executed;
    std::int64_t interpreter;    // id of the first interpreter that created it; -1 before
};

// Makes the definition for PyInit_<short_name>.
PyObject* init_module(ModuleDefinition& definition);

// The version check of the execute step, with the version the module was
// compiled for given explicitly (the build's own numbers in production).
void check_interpreter_version(int compiled_major, int compiled_minor, const char* full_name);

}  // namespace ostrel

#define OSTREL_MODULE(short_name, full_name, body)                                                   \
    extern "C" PyMODINIT_FUNC PyInit_##short_name() {                                                \
        static ::ostrel::ModuleDefinition definition{{}, {}, #short_name, full_name, body, nullptr, \
                                                     false, -1};                                     \
        return ::ostrel::init_module(definition);                                                    \
    }
