// MockedEntity: an in-memory entity that answers the reads and operations of
// the platform's Entity. Operations that would change an entity answer new
// objects; an invalid entity fails as one the platform cannot find.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "testing/testing.hpp"

namespace ostrel::testing {
namespace {

// The fields, in the order the constructor sets them (a deep copy walks the
// instance dict in this order).
OSTREL_NAME(kId, "_id");
OSTREL_NAME(kName, "_name");
OSTREL_NAME(kEntityType, "_entity_type");
OSTREL_NAME(kLastSavedParams, "_last_saved_params");
OSTREL_NAME(kLastSavedSummary, "_last_saved_summary");
OSTREL_NAME(kGetFile, "_get_file");
OSTREL_NAME(kParent, "_parent");
OSTREL_NAME(kChildren, "_children");
OSTREL_NAME(kSiblings, "_siblings");
OSTREL_NAME(kRevisions, "_revisions");
OSTREL_NAME(kInvalid, "_invalid");
OSTREL_NAME(kWorkspaceId, "_workspace_id");

void set_field(py::handle self, PyObject* name, py::handle value) {
    if (PyObject_SetAttr(self.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

py::object field(Call& c, PyObject* name) { return get_attr(c.self(), name); }

bool invalid(Call& c) { return truthy(field(c, kInvalid)); }

// `raise <module-level error class>`, as the class, without a message.
[[noreturn]] void raise_global(Call& c, const char* error) { raise_value(c.global(error)); }

// The call checked against the platform's method of the same name: bind(None,
// *positional, **keywords) on its signature, which raises the TypeError the
// platform method would.
void check_signature(Call& c, const char* method, std::initializer_list<py::handle> named, const char* keyword,
                     py::handle keyword_value) {
    py::object signature = c.global("inspect").attr("signature")(c.global("Entity").attr(method));
    py::list positional;
    positional.append(py::none());
    for (py::handle value : named) positional.append(value);
    for (py::handle value : c["args"]) positional.append(value);
    py::dict keywords;
    if (keyword) keywords[keyword] = keyword_value;
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(c["kwargs"])) keywords[key] = value;
    PyObject* bound = PyObject_Call(signature.attr("bind").ptr(), py::tuple(positional).ptr(), keywords.ptr());
    if (!bound) throw py::error_already_set();
    Py_DECREF(bound);
}

void check_signature(Call& c, const char* method, std::initializer_list<py::handle> named = {}) {
    check_signature(c, method, named, nullptr, py::handle());
}

// A value given, or the default made when it is falsy.
template <typename Make>
py::object or_default(py::handle given, Make make) {
    if (truthy(given)) return py::reinterpret_borrow<py::object>(given);
    return make();
}

py::object entity_init(Call& c) {
    py::handle self = c.self();
    set_field(self, kId, c["entity_id"]);
    set_field(self, kName, c["name"]);
    set_field(self, kEntityType, or_default(c["entity_type"], [&] { return c.global("MockedEntityType")(); }));
    py::handle params = c["last_saved_params"];
    set_field(self, kLastSavedParams, params.is_none() ? py::object(py::none()) : c.global("Munch")(params));
    set_field(self, kLastSavedSummary, c["last_saved_summary"]);
    set_field(self, kGetFile, c["get_file"]);
    set_field(self, kParent, c["parent"]);
    set_field(self, kChildren, or_default(c["children"], [] { return py::list(); }));
    set_field(self, kSiblings, or_default(c["siblings"], [] { return py::list(); }));
    set_field(self, kRevisions, or_default(c["revisions"], [&] {
        py::list revisions;
        revisions.append(c.global("MockedEntityRevision")());
        return revisions;
    }));
    set_field(self, kInvalid, c["invalid"]);
    set_field(self, kWorkspaceId, c["workspace_id"]);
    return py::none();
}

py::object entity_class(Call& c) { return c.global("Entity"); }

// A read of a valid entity.
py::object read(Call& c, PyObject* name) {
    if (invalid(c)) raise_global(c, "EntityNotFoundError");
    return field(c, name);
}

py::object entity_id(Call& c) { return read(c, kId); }
py::object entity_name(Call& c) { return read(c, kName); }
py::object entity_entity_type(Call& c) { return read(c, kEntityType); }

py::object entity_last_saved_params(Call& c) {
    py::object params = read(c, kLastSavedParams);
    if (params.is_none()) raise_value(PyExc_AttributeError);
    return params;
}

py::object entity_last_saved_summary(Call& c) {
    py::object summary = read(c, kLastSavedSummary);
    if (summary.is_none()) raise_value(PyExc_AttributeError);
    try {
        return c.global("_deserialize_summary")(summary);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        raise_from(PyExc_ValueError, "Invalid last_saved_summary provided", e);
    }
}

py::object entity_get_file(Call& c) {
    check_signature(c, "get_file");
    if (invalid(c)) raise_global(c, "EntityNotFoundError");
    py::object file = field(c, kGetFile);
    if (!truthy(file)) raise_value(PyExc_ValueError);
    return file;
}

py::object new_invalid_entity(Call& c) { return c.global("MockedEntity")(py::arg("invalid") = true); }

py::object entity_parent(Call& c) {
    check_signature(c, "parent");
    py::object parent = field(c, kParent);
    if (!truthy(parent) || invalid(c)) return new_invalid_entity(c);
    return parent;
}

// children() and siblings(): the stored relatives, or those of the named
// entity types, as a list double that fails when used if this entity is
// invalid.
py::object relatives(Call& c, const char* method, PyObject* stored) {
    py::handle type_names = c["entity_type_names"];
    check_signature(c, method, {}, "entity_type_names", type_names);
    py::object error = invalid(c) ? c.global("EntityNotFoundError") : py::object(py::none());
    py::object entities = field(c, stored);
    if (!type_names.is_none()) {
        py::list chosen;
        for (py::handle relative : entities)
            if (contains(type_names, relative.attr("entity_type").attr("name"))) chosen.append(relative);
        entities = chosen;
    }
    return c.global("MockedEntityList")(entities, py::arg("error") = error);
}

py::object entity_children(Call& c) { return relatives(c, "children", kChildren); }
py::object entity_siblings(Call& c) { return relatives(c, "siblings", kSiblings); }

// Params holding a truthy value under a key the platform keeps for itself
// are refused with `error`.
void refuse_blacklisted(Call& c, py::handle params, const char* error, bool only_truthy_params) {
    for (py::handle key : c.global("_PARAMS_BLACKLIST")) {
        if (only_truthy_params && !truthy(params)) continue;
        if (truthy(params.attr("get")(key))) raise_global(c, error);
    }
}

py::object entity_create_child(Call& c) {
    py::handle type_name = c["entity_type_name"];
    py::handle name = c["name"];
    py::handle params = c["params"];
    check_signature(c, "create_child", {type_name, name}, "params", params);
    refuse_blacklisted(c, params, "EntityCreateError", true);
    if (invalid(c)) raise_global(c, "EntityCreateError");
    py::object entity_type = c.global("MockedEntityType")(type_name);
    return c.global("MockedEntity")(py::arg("name") = name, py::arg("entity_type") = entity_type,
                                    py::arg("last_saved_params") = params, py::arg("parent") = c.self());
}

py::object entity_delete(Call& c) {
    check_signature(c, "delete");
    if (invalid(c)) raise_global(c, "EntityDeleteError");
    return py::none();
}

// A deep copy of this entity with one field replaced.
py::object changed_copy(Call& c, PyObject* name, const std::function<py::object()>& value) {
    py::object copied = c.global("copy").attr("deepcopy")(c.self());
    set_field(copied, name, value());
    return copied;
}

py::object entity_rename(Call& c) {
    py::handle name = c["name"];
    check_signature(c, "rename", {name});
    if (invalid(c)) raise_global(c, "EntityReviseError");
    return changed_copy(c, kName, [&] { return py::reinterpret_borrow<py::object>(name); });
}

py::object entity_revisions(Call& c) {
    check_signature(c, "revisions");
    if (invalid(c)) raise_global(c, "EntityNotFoundError");
    PyObject* copied = PySequence_List(field(c, kRevisions).ptr());
    if (!copied) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(copied);
}

py::object entity_set_params(Call& c) {
    py::handle params = c["params"];
    check_signature(c, "set_params", {params});
    refuse_blacklisted(c, params, "EntityReviseError", false);
    if (invalid(c)) raise_global(c, "EntityReviseError");
    return changed_copy(c, kLastSavedParams, [&] { return c.global("Munch")(params); });
}

const char* const kEntityDoc = R"(::version(v13.3.0)

To mock an entity. All arguments are optional: a MockedEntity made without arguments is a default entity.

Example::

    import ostrel as osl

    params = {"number": 1}
    entity = osl.testing.MockedEntity(
        last_saved_params=params, revisions=[osl.testing.MockedEntityRevision(params)]
    )

The params can also be read from a JSON file with mock_params::

    params = osl.testing.mock_params(Path(__file__).parent / "params.json", MyParametrization)
    entity = osl.testing.MockedEntity(last_saved_params=params)

:param entity_id: Return value of Entity.id.
:param name: Return value of Entity.name.
:param entity_type: Return value of Entity.entity_type. None for a default MockedEntityType.
:param last_saved_params: Return value of Entity.last_saved_params. Must be deserialized params; None for an entity
    without params.
:param last_saved_summary: Return value of Entity.last_saved_summary, in its stored form. None for an entity without
    summary.
:param get_file: Return value of Entity.get_file(). None for an entity without file.
:param parent: Return value of Entity.parent(). None for an entity without parent.
:param children: Return value of Entity.children(). None for an entity without children.
:param siblings: Return value of Entity.siblings(). None for an entity without siblings.
:param revisions: Return value of Entity.revisions(). None for one default MockedEntityRevision.
:param invalid: True to simulate failing API calls on this entity.
:param workspace_id: Workspace of the entity.
)";

}  // namespace

ClassDecl mocked_entity_class() {
    return ClassDecl{"MockedEntity", {}, nullptr, {
        property("__class__", "(self) -> 'Type'", entity_class),
        method("__init__",
               "(self, *, entity_id: 'int' = 1, name: 'str' = 'Mocked Entity', "
               "entity_type: 'MockedEntityType' = None, last_saved_params: 'Union[dict, Munch]' = None, "
               "last_saved_summary: 'dict' = None, get_file: 'File' = None, parent: \"'MockedEntity'\" = None, "
               "children: \"Sequence['MockedEntity']\" = None, siblings: \"Sequence['MockedEntity']\" = None, "
               "revisions: 'Sequence[MockedEntityRevision]' = None, invalid: 'bool' = False, "
               "workspace_id: 'int' = 1)",
               entity_init, kEntityDoc),
        property("id", "(self) -> 'int'", entity_id),
        property("name", "(self) -> 'str'", entity_name),
        property("entity_type", "(self) -> 'MockedEntityType'", entity_entity_type),
        property("last_saved_params", "(self) -> 'Munch'", entity_last_saved_params),
        property("last_saved_summary", "(self) -> 'Munch'", entity_last_saved_summary),
        method("get_file", "(self, *args: 'Any', **kwargs: 'Any') -> 'File'", entity_get_file),
        method("parent", "(self, *args: 'Any', **kwargs: 'Any') -> \"'MockedEntity'\"", entity_parent),
        method("children",
               "(self, *args: 'Any', entity_type_names: 'List[str]' = None, **kwargs: 'Any') "
               "-> \"'MockedEntityList'\"",
               entity_children),
        method("siblings",
               "(self, *args: 'Any', entity_type_names: 'List[str]' = None, **kwargs: 'Any') "
               "-> \"'MockedEntityList'\"",
               entity_siblings),
        method("create_child",
               "(self, entity_type_name: 'str', name: 'str', *args: 'Any', params: 'Union[dict, Munch]' = None, "
               "**kwargs: 'Any') -> \"'MockedEntity'\"",
               entity_create_child),
        method("delete", "(self, *args: 'Any', **kwargs: 'Any') -> 'None'", entity_delete),
        method("rename", "(self, name: 'str', *args: 'Any', **kwargs: 'Any') -> \"'MockedEntity'\"", entity_rename),
        method("revisions", "(self, *args: 'Any', **kwargs: 'Any') -> 'List[MockedEntityRevision]'",
               entity_revisions),
        method("set_params",
               "(self, params: 'Union[dict, Munch]', *args: 'Any', **kwargs: 'Any') -> \"'MockedEntity'\"",
               entity_set_params),
    }};
}

}  // namespace ostrel::testing
