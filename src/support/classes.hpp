// Classes stated as a table of members, made as a class statement makes them.
//
//   ClassDecl{"KandimorFile", {}, "doc text", {
//       method("__init__", "(self, url: 'str')", file_init),
//       property("url", "(self) -> 'str'", file_url),
//       classmethod("get_hubs", "(cls, *, access_token: 'str') -> 'dict'", get_hubs, "doc"),
//   }}
//
// Creating one: the bases (and a metaclass the statement names) are looked
// up in the module namespace when the class is made; the metaclass is derived
// from them and its __prepare__
// gives the namespace (types.prepare_class, as the class statement does);
// the namespace receives __module__, __qualname__, __doc__, the
// annotations, then the members in table order, each with its decorators
// applied (abstract property: abstractmethod, then property; property with
// setter: property, then .setter); then the metaclass makes the class.
// Values and `{key}` defaults computed at creation are produced by callbacks
// that receive the module being built. Decorators (e.g. dataclass) run
// after creation, before the name is bound.
#pragma once

#include "support/py.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/function.hpp"

namespace ostrel {

class ModuleBuilder;

// Produces an object while the class is made (class attributes, computed
// defaults).
using Producer = std::function<py::object(ModuleBuilder&)>;
using ComputedDefaults = std::vector<std::pair<std::string, Producer>>;

struct ClassDecl;

enum class MemberKind {
    Method,
    Property,
    AbstractMethod,
    AbstractProperty,
    ClassMethod,
    StaticMethod,
    Attribute,
    Annotation,
    NestedClass,
};

struct Member {
    MemberKind kind;
    std::string name;
    std::string signature;
    Impl impl = nullptr;
    const char* doc = nullptr;
    // Property setter (same name, its own signature).
    std::string setter_signature;
    Impl setter = nullptr;
    // Attribute value, or the annotated value of an Annotation (optional).
    Producer value;
    // Annotation text of an Annotation member.
    std::string annotation;
    ComputedDefaults computed;
    std::shared_ptr<ClassDecl> nested;
    // The member's function reaches its class through the __class__ cell.
    bool class_cell = false;
};

using Decorator = std::function<py::object(ModuleBuilder&, py::object cls)>;

struct ClassDecl {
    std::string name;
    std::vector<std::string> bases;  // names in the module namespace, or dotted "module.attr"
    const char* doc = nullptr;
    std::vector<Member> members;
    std::vector<Decorator> decorators = {};
    // A metaclass named in the class statement (`class X(metaclass=M)`), a
    // name in the module namespace; none derives it from the bases alone.
    const char* metaclass = nullptr;
};

// The declaration with a metaclass named, as `class X(..., metaclass=M)`.
ClassDecl with_metaclass(ClassDecl decl, const char* metaclass);

Member method(std::string name, std::string signature, Impl impl, const char* doc = nullptr,
              ComputedDefaults computed = {});
Member abstract_method(std::string name, std::string signature, Impl impl, const char* doc = nullptr);
Member classmethod(std::string name, std::string signature, Impl impl, const char* doc = nullptr);
Member staticmethod(std::string name, std::string signature, Impl impl, const char* doc = nullptr);
Member property(std::string name, std::string signature, Impl getter, const char* doc = nullptr);
Member property(std::string name, std::string signature, Impl getter, std::string setter_signature, Impl setter,
                const char* doc = nullptr);
Member abstract_property(std::string name, std::string signature, Impl getter, const char* doc = nullptr);
Member attribute(std::string name, Producer value);
// A fixed text made while the class is created, and a class attribute (or
// an enumeration member) holding one.
Producer text_value(const char* value);
Member text_attribute(std::string name, const char* value);

// The usual body of an abstract member: raises NotImplementedError without a
// message, for a subclass that calls it through super().
py::object not_implemented(Call&);
Member annotation(std::string name, std::string text, Producer value = nullptr);
Member nested(ClassDecl decl);

// A method (or property) whose Python source would use the zero-argument
// super(): its class carries the `__classcell__` that such a class body
// passes to the metaclass, so a metaclass that makes the class by way of
// type.__new__ fills the cell, and the method finds its class even while the
// class is still being made (in __init_subclass__, __set_name__ or a
// metaclass that builds instances). A metaclass that does not hand the cell
// on fails the creation as a class statement would.
Member uses_super(Member member);

// The check that follows the metaclass call of a class statement whose body
// made a __class__ cell: the cell must hold the class just made (the
// statement's RuntimeError or TypeError otherwise).
void check_class_cell(py::handle cell, py::handle cls, const std::string& name);

// Makes the class; `qualname_prefix` is "Outer." for a nested class.
py::object create_class(ModuleBuilder& m, const ClassDecl& decl, const std::string& qualname_prefix = "");

}  // namespace ostrel
