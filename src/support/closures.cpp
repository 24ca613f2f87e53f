/*
 * Makes the functions and classes that a running function creates for a single call. A Scope holds
 * the call's cells in a tuple, with inherited cells first and new ones after, and hands that tuple
 * to each function it makes. The functions are copies of a prototype cached per definition, so
 * making one does not parse its signature again. Inside an inner function, cell() reads the same
 * cells back by position, which is why the order fixed by Cells must match throughout.
 */
#include "support/closures.hpp"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/classes.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"

namespace ostrel {
namespace {

// The function object of each definition, made once per process for the
// module whose namespace its functions see (a module loaded anew after a
// failed load gets its own); every function of the definition is a copy.
py::handle prototype(const InnerDef& def, const py::dict& globals) {
    // Keyed by the definition's address, so an InnerDef must stay in place for as long as it is
    // used. The map owns one reference to each function; as raw pointers, they are not released
    // when the map is destroyed at process exit.
    static std::unordered_map<const InnerDef*, std::pair<PyObject*, PyObject*>> made;  // globals, function
    auto found = made.find(&def);
    if (found != made.end() && found->second.first == globals.ptr()) return found->second.second;
    py::object fn = make_function(def.name, def.qualname, def.signature.text, def.impl, def.doc, globals);
    const Cells& cells = *def.cells;
    std::size_t extra = def.uses_super ? 1 : 0;
    // The names follow the order of Cells, with __class__ in front when the method uses super():
    // "get, _get" becomes ("__class__", "get", "_get").
    py::tuple names(cells.size() + extra);
    if (def.uses_super) names[0] = py::str("__class__");
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string_view name = cells.name(i);
        names[i + extra] = py::str(name.data(), name.size());
    }
    set_free_variables(fn, names);
    if (found != made.end()) Py_DECREF(found->second.second);
    PyObject* kept = fn.release().ptr();
    made[&def] = {globals.ptr(), kept};
    // Borrowed: the map keeps the function alive until the definition is built again for other
    // globals.
    return kept;
}

[[noreturn]] void unbound(std::string_view name) {
    // The name is copied into a std::string because %s needs a terminating null, which a
    // string_view does not promise.
    PyErr_Format(PyExc_NameError, "cannot access free variable '%s' where it is not associated with a value in "
                 "enclosing scope", std::string(name).c_str());
    throw py::error_already_set();
}

}  // namespace

py::object cell(const Call& c, Var v) {
    PyObject* cells = closure_cells(c.function());
    // A function that the garbage collector has cleared while it was still
    // reachable (from a finaliser) has lost its cells.
    if (!cells || static_cast<std::size_t>(PyTuple_GET_SIZE(cells)) <= v.index) unbound(v.name);
    PyObject* value = PyCell_GET(PyTuple_GET_ITEM(cells, v.index));
    if (!value) unbound(v.name);
    return py::reinterpret_borrow<py::object>(value);
}

// For a scope of four names extended by with("func"), size is 5 and inherited is 4: slots 0 to 3
// share the running function's cells and slot 4 gets a new, empty one.
Scope::Scope(const Call& c, const Cells& cells) : cells_(cells), globals_(c.globals()) {
    PyObject* outer = closure_cells(c.function());
    std::size_t inherited = outer ? static_cast<std::size_t>(PyTuple_GET_SIZE(outer)) : 0;
    // Positions are all that link a Var to its cell, so a differing count would make names read
    // the wrong variables.
    if (inherited != cells.inherited())
        throw std::logic_error("the scope's enclosing cells are not those of the running function");
    values_ = py::tuple(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // PyTuple_SET_ITEM below steals a reference, so an inherited cell needs one of its own
        // first.
        PyObject* made = i < inherited ? Py_NewRef(PyTuple_GET_ITEM(outer, i)) : PyCell_New(nullptr);
        if (!made) throw py::error_already_set();
        PyTuple_SET_ITEM(values_.ptr(), i, made);
    }
}

// The cell takes its own reference to the value. A null handle empties the cell, after which get()
// raises NameError.
void Scope::set(Var v, py::handle value) {
    if (PyCell_Set(PyTuple_GET_ITEM(values_.ptr(), v.index), value.ptr()) < 0) throw py::error_already_set();
}

py::object Scope::get(Var v) const {
    PyObject* value = PyCell_GET(PyTuple_GET_ITEM(values_.ptr(), v.index));
    if (!value) unbound(v.name);
    return py::reinterpret_borrow<py::object>(value);
}

py::object Scope::function(const InnerDef& def) {
    // Compared by address: the definition must point to the very Cells object this Scope was built
    // with, not to an equal copy.
    if (def.cells != &cells_) throw std::logic_error("an inner function made outside its scope");
    if (def.uses_super) throw std::logic_error("a method that uses super() is made with its class");
    return copy_function(prototype(def, globals_), values_, py::handle());
}

py::object Scope::local_class(std::string_view name, std::string_view qualname, py::tuple bases,
                              std::initializer_list<const InnerDef*> methods) {
    py::str class_name(name.data(), name.size());
    // No keywords are passed, so the metaclass comes from the bases alone.
    py::tuple prepared = call_method(import_module("types"), "prepare_class"_n, class_name, bases);
    py::object meta = prepared[0];
    py::object ns = prepared[1];
    set_item(ns, "__module__"_n, lookup_global(globals_.ptr(), "__name__"_n));
    set_item(ns, "__qualname__"_n, py::str(qualname.data(), qualname.size()));
    py::object class_cell;
    std::vector<py::object> made;
    for (const InnerDef* def : methods) {
        if (def->cells != &cells_) throw std::logic_error("a method made outside its scope");
        // One cell serves all the methods that use super(), made when the first of them is met; a
        // class without such methods gets no __classcell__.
        if (def->uses_super && !class_cell) {
            PyObject* fresh = PyCell_New(nullptr);
            if (!fresh) throw py::error_already_set();
            class_cell = py::reinterpret_steal<py::object>(fresh);
        }
        // The methods close over the enclosing call's cells as well, so they see later changes to
        // its variables.
        py::object fn = copy_function(prototype(*def, globals_), values_,
                                      def->uses_super ? py::handle(class_cell) : py::handle());
        ns[py::str(def->name.data(), def->name.size())] = fn;
        made.push_back(fn);
    }
    // As a class body does, the cell goes in last.
    if (class_cell) set_item(ns, "__classcell__"_n, class_cell);
    py::object cls = call(meta, class_name, bases, ns);
    if (class_cell) check_class_cell(class_cell, cls, std::string(name));
    // The class exists only now, so the owners are set in a second pass. A method replaced by a
    // later one of the same name is still in this list.
    for (const py::object& fn : made) set_owner(fn, cls);
    return cls;
}

}  // namespace ostrel
