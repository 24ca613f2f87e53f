/*
 * Builds Python classes from ClassDecl tables, following the steps of a class statement. The
 * factories only fill in Member records; the Python work waits until create_class walks the table.
 * That function resolves the bases, prepares the namespace, turns the members into namespace
 * entries, calls the metaclass and then tells the new functions their class. Members marked
 * through uses_super share one __class__ cell, which check_class_cell verifies after the metaclass
 * call. A nested declaration goes through create_class again, with a cell of its own.
 */
#include "support/classes.hpp"

#include "support/module.hpp"
#include "support/statements.hpp"

namespace ostrel {

Member method(std::string name, std::string signature, Impl impl, const char* doc, ComputedDefaults computed) {
    Member m{MemberKind::Method, std::move(name), std::move(signature), impl, doc};
    m.computed = std::move(computed);
    return m;
}

Member abstract_method(std::string name, std::string signature, Impl impl, const char* doc) {
    return Member{MemberKind::AbstractMethod, std::move(name), std::move(signature), impl, doc};
}

Member classmethod(std::string name, std::string signature, Impl impl, const char* doc) {
    return Member{MemberKind::ClassMethod, std::move(name), std::move(signature), impl, doc};
}

Member staticmethod(std::string name, std::string signature, Impl impl, const char* doc) {
    return Member{MemberKind::StaticMethod, std::move(name), std::move(signature), impl, doc};
}

Member property(std::string name, std::string signature, Impl getter, const char* doc) {
    return Member{MemberKind::Property, std::move(name), std::move(signature), getter, doc};
}

Member property(std::string name, std::string signature, Impl getter, std::string setter_signature, Impl setter,
                const char* doc) {
    Member m{MemberKind::Property, std::move(name), std::move(signature), getter, doc};
    m.setter_signature = std::move(setter_signature);
    m.setter = setter;
    return m;
}

py::object not_implemented(Call&) {
    PyErr_SetNone(PyExc_NotImplementedError);
    // error_already_set takes over the pending Python error, so the error has to be set before
    // this is constructed.
    throw py::error_already_set();
}

Member abstract_property(std::string name, std::string signature, Impl getter, const char* doc) {
    return Member{MemberKind::AbstractProperty, std::move(name), std::move(signature), getter, doc};
}

Member attribute(std::string name, Producer value) {
    Member m{MemberKind::Attribute, std::move(name)};
    m.value = std::move(value);
    return m;
}

// The closure keeps the pointer, not the characters, so the text must outlive every class creation
// that uses it; a string literal does.
Producer text_value(const char* value) {
    return [value](ModuleBuilder&) -> py::object { return py::str(value); };
}

Member text_attribute(std::string name, const char* value) { return attribute(std::move(name), text_value(value)); }

Member annotation(std::string name, std::string text, Producer value) {
    Member m{MemberKind::Annotation, std::move(name)};
    m.annotation = std::move(text);
    m.value = std::move(value);
    return m;
}

Member nested(ClassDecl decl) {
    // The name is copied here because the next statement moves decl away. Copies of the Member
    // then share one ClassDecl.
    Member m{MemberKind::NestedClass, decl.name};
    m.nested = std::make_shared<ClassDecl>(std::move(decl));
    return m;
}

Member uses_super(Member member) {
    member.class_cell = true;
    return member;
}

ClassDecl with_metaclass(ClassDecl decl, const char* metaclass) {
    decl.metaclass = metaclass;
    return decl;
}

namespace {

// Splits at the last dot: "a.b.C" imports "a.b" and reads its attribute "C", while a plain "C" is
// looked up in the module being built.
py::object resolve_base(ModuleBuilder& m, const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return m.global(name.c_str());
    return import_module(name.substr(0, dot).c_str()).attr(name.substr(dot + 1).c_str());
}

}  // namespace

// The check that follows the metaclass call of a class statement: the cell
// must hold the class just made.
void check_class_cell(py::handle cell, py::handle cls, const std::string& name) {
    // A metaclass may be any callable and return something that is not a type; there is then no
    // class to compare with the cell.
    if (!PyType_Check(cls.ptr())) return;
    PyObject* held = PyCell_GET(cell.ptr());
    if (held == cls.ptr()) return;
    py::str shown(name);
    // An empty cell means type.__new__ never received it; a filled one that differs means it was
    // set to another class.
    if (!held)
        PyErr_Format(PyExc_RuntimeError,
                     "__class__ not set defining %.200R as %.200R. Was __classcell__ propagated to type.__new__?",
                     shown.ptr(), cls.ptr());
    else
        PyErr_Format(PyExc_TypeError, "__class__ set to %.200R defining %.200R as %.200R", held, shown.ptr(),
                     cls.ptr());
    throw py::error_already_set();
}

// With the prefix "Outer." and the name "Inner", the qualified name is "Outer.Inner", its methods
// become "Outer.Inner.f", and classes nested deeper receive the prefix "Outer.Inner.".
py::object create_class(ModuleBuilder& m, const ClassDecl& decl, const std::string& qualname_prefix) {
    const std::string qualname = qualname_prefix + decl.name;
    // The bases are found first and the tuple made of them after: finding one
    // may run Python code (an import, a module's __getattr__, a key's
    // __eq__ in the module dict), which must meet no tuple with empty slots.
    std::vector<py::object> found;
    for (const std::string& base : decl.bases) found.push_back(resolve_base(m, base));
    py::tuple bases(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) bases[i] = found[i];

    py::dict keywords;
    if (decl.metaclass) keywords["metaclass"] = resolve_base(m, decl.metaclass);
    // The result is (metaclass, namespace, remaining keywords). The third is not needed, since
    // metaclass is the only keyword ever passed and prepare_class consumes it.
    py::tuple prepared = import_module("types").attr("prepare_class")(decl.name, bases, keywords);
    py::object meta = prepared[0];
    py::object ns = prepared[1];
    // These entries precede the members, so a member with one of these names replaces the entry,
    // as an assignment in a class body would.
    ns["__module__"] = m.name();
    ns["__qualname__"] = qualname;
    ns["__doc__"] = decl.doc ? py::object(py::str(decl.doc)) : py::object(py::none());

    py::dict annotations;
    // Annotation texts are gathered in a pass of their own, so __annotations__ is complete before
    // any member's producer runs.
    for (const Member& member : decl.members)
        if (member.kind == MemberKind::Annotation) annotations[py::str(member.name)] = py::str(member.annotation);
    if (!annotations.empty()) ns["__annotations__"] = annotations;

    py::object builtins = import_module("builtins");
    py::object abstractmethod = import_module("abc").attr("abstractmethod");
    std::vector<py::object> functions;  // told their class once it exists
    py::object cell;                    // the __class__ cell, made for the first member that uses it
    // The member being processed; make reads its class_cell flag from here, so this must be set
    // before each call of make.
    const Member* current = nullptr;
    auto make = [&](const std::string& name, const std::string& signature, Impl impl, const char* doc,
                    const ComputedDefaults& computed) {
        Computed values;
        // Computed defaults are produced afresh for each class creation, before the function that
        // uses them is made.
        for (const auto& [key, producer] : computed) values[key] = producer(m);
        py::object fn = make_function(name, qualname + "." + name, signature, impl, doc, m.dict(), values);
        if (current->class_cell) {
            if (!cell) {
                PyObject* made = PyCell_New(nullptr);
                if (!made) throw py::error_already_set();
                cell = py::reinterpret_steal<py::object>(made);
            }
            attach_class_cell(fn, cell);
        }
        // The bare function is recorded, not the classmethod, staticmethod or property later
        // wrapped around it, because set_owner is applied to functions.
        functions.push_back(fn);
        return fn;
    };

    for (const Member& member : decl.members) {
        current = &member;
        py::str key(member.name);
        switch (member.kind) {
            case MemberKind::Method:
                ns[key] = make(member.name, member.signature, member.impl, member.doc, member.computed);
                break;
            case MemberKind::AbstractMethod:
                ns[key] = abstractmethod(make(member.name, member.signature, member.impl, member.doc, {}));
                break;
            // The decorator is read before the function is made, as a
            // decorated def reads it.
            case MemberKind::ClassMethod: {
                py::object classmethod = get_attr(builtins, "classmethod"_n);
                ns[key] =
                    call(classmethod, make(member.name, member.signature, member.impl, member.doc, member.computed));
                break;
            }
            case MemberKind::StaticMethod: {
                py::object staticmethod = get_attr(builtins, "staticmethod"_n);
                ns[key] =
                    call(staticmethod, make(member.name, member.signature, member.impl, member.doc, member.computed));
                break;
            }
            case MemberKind::Property: {
                py::object property = get_attr(builtins, "property"_n);
                py::object prop = call(property, make(member.name, member.signature, member.impl, member.doc, {}));
                // property.setter returns a new property, hence the reassignment. The setter
                // function has the same name and qualified name as the getter, and the property
                // keeps the getter's doc.
                if (member.setter)
                    prop = method_of(prop, "setter"_n)(
                        make(member.name, member.setter_signature, member.setter, nullptr, {}));
                ns[key] = prop;
                break;
            }
            case MemberKind::AbstractProperty: {
                // A property reports itself abstract by asking its functions, so the getter must
                // be marked before it is wrapped.
                py::object property = get_attr(builtins, "property"_n);
                ns[key] =
                    call(property, abstractmethod(make(member.name, member.signature, member.impl, member.doc, {})));
                break;
            }
            case MemberKind::Attribute:
                // An Attribute needs a producer: calling an empty std::function throws
                // std::bad_function_call.
                ns[key] = member.value(m);
                break;
            case MemberKind::Annotation:
                // Without a value only the text in __annotations__ remains, as with a bare "x:
                // int" in a class body.
                if (member.value) ns[key] = member.value(m);
                break;
            case MemberKind::NestedClass:
                // The nested class is finished, decorators included, before the outer class
                // exists.
                ns[key] = create_class(m, *member.nested, qualname + ".");
                break;
        }
    }

    // As a class body does, the cell goes in last.
    if (cell) ns["__classcell__"] = cell;
    // __set_name__ and __init_subclass__ run inside this call, before set_owner below, so a method
    // called from them can find its class only through the cell.
    py::object cls = meta(decl.name, bases, ns);
    if (cell) check_class_cell(cell, cls, decl.name);
    // Owners are set before decorators run, so a function's owner is the class the metaclass
    // returned even when a decorator substitutes another.
    for (const py::object& fn : functions) set_owner(fn, cls);
    // Applied in list order, each to the result of the one before: {A, B} gives B(A(cls)), which
    // in Python source reads as @B above @A.
    for (const Decorator& decorate : decl.decorators) cls = decorate(m, cls);
    install_constructor(cls);
    return cls;
}

}  // namespace ostrel
