// MockedEntity: an in-memory entity that answers the reads and operations of
// the platform's Entity. Operations that would change an entity answer new
// objects; an invalid entity fails as one the platform cannot find.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "testing/testing.hpp"

namespace ostrel::testing {
namespace {

// Answers an entity's properties and methods from underscore attributes that entity_init sets on
// the instance. Properties go through read, which looks at the invalid flag first. Methods first
// bind their arguments against the platform's Entity, so a wrong call fails even on an invalid
// entity, and then look at the flag. Most failing operations raise at once, but parent, children
// and siblings answer an object that carries the failure instead. Nothing here alters the entity
// after its construction: rename and set_params work on a deep copy.
bool invalid(Call& c) { return truthy(get_attr(c.self(), "_invalid"_n)); }

// The call checked against Entity's method of the same name.
void check_entity_call(Call& c, Name method, std::initializer_list<py::handle> named, Arg args, Arg kwargs,
                       PyObject* keyword = nullptr, py::handle keyword_value = py::handle()) {
    // A null keyword adds nothing to the bound call. Methods with a keyword parameter of their own
    // pass it separately, since it is not among the caller's kwargs.
    check_signature(c, "Entity"_n, method, named, args, kwargs, keyword, keyword_value);
}

// A value given, or the default made when it is falsy.
template <typename Make>
py::object or_default(py::handle given, Make make) {
    // A truthy value is kept as the caller's own object, so later changes to a list that was
    // passed in show in the entity. The default is made for each call and is never shared between
    // entities.
    if (truthy(given)) return py::reinterpret_borrow<py::object>(given);
    return make();
}

// Everything after self is keyword-only, so parameters can be added without moving positions that
// tests rely on.
constexpr Params kInit{
    "(self, *, entity_id: 'int' = 1, name: 'str' = 'Mocked Entity', entity_type: 'MockedEntityType' = None, "
    "last_saved_params: 'Union[dict, Munch]' = None, last_saved_summary: 'dict' = None, get_file: 'File' = None, "
    "parent: \"'MockedEntity'\" = None, children: \"Sequence['MockedEntity']\" = None, "
    "siblings: \"Sequence['MockedEntity']\" = None, revisions: 'Sequence[MockedEntityRevision]' = None, "
    "invalid: 'bool' = False, workspace_id: 'int' = 1)"};

// The fields are set in this order, which is the order of the instance dict
// that a deep copy walks.
py::object entity_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "_id"_n, c[kInit["entity_id"]]);
    set_attr(self, "_name"_n, c[kInit["name"]]);
    // The default type is made through the module's global, with the name and id that
    // MockedEntityType itself defaults to.
    set_attr(self, "_entity_type"_n, or_default(c[kInit["entity_type"]], [&] {
        return call(c.global("MockedEntityType"_n));
    }));
    // Only None means "no params": an empty dict gives empty params.
    py::handle params = c[kInit["last_saved_params"]];
    // Params are put in a new Munch even when they are one already. With {} the property answers
    // an empty Munch; with None reading it raises AttributeError.
    set_attr(self, "_last_saved_params"_n, params.is_none() ? py::object(py::none()) : call(c.global("Munch"_n), params));
    // Kept as given and deserialized when it is read, so a malformed summary does not fail here.
    set_attr(self, "_last_saved_summary"_n, c[kInit["last_saved_summary"]]);
    set_attr(self, "_get_file"_n, c[kInit["get_file"]]);
    set_attr(self, "_parent"_n, c[kInit["parent"]]);
    set_attr(self, "_children"_n, or_default(c[kInit["children"]], [] { return py::list(); }));
    set_attr(self, "_siblings"_n, or_default(c[kInit["siblings"]], [] { return py::list(); }));
    // An empty list is falsy as well: revisions=[] gives one default revision, not an entity
    // without revisions.
    set_attr(self, "_revisions"_n, or_default(c[kInit["revisions"]], [&] {
        py::list revisions;
        revisions.append(call(c.global("MockedEntityRevision"_n)));
        return revisions;
    }));
    // The flag is consulted at each operation and not acted on here, so an invalid entity can be
    // constructed and passed around.
    set_attr(self, "_invalid"_n, c[kInit["invalid"]]);
    set_attr(self, "_workspace_id"_n, c[kInit["workspace_id"]]);
    return py::none();
}

// Makes isinstance(double, Entity) true without inheriting from Entity, whose own behaviour would
// otherwise show through for members the double lacks.
py::object entity_class(Call& c) { return c.global("Entity"_n); }

// A read of a valid entity.
py::object read(Call& c, Name field) {
    // The flag comes before the field, so an invalid entity without params reports
    // EntityNotFoundError and not AttributeError.
    if (invalid(c)) raise_global(c, "EntityNotFoundError"_n);
    return get_attr(c.self(), field);
}

py::object entity_id(Call& c) { return read(c, "_id"_n); }
py::object entity_name(Call& c) { return read(c, "_name"_n); }
py::object entity_entity_type(Call& c) { return read(c, "_entity_type"_n); }

py::object entity_last_saved_params(Call& c) {
    py::object params = read(c, "_last_saved_params"_n);
    // Since this is a property, hasattr(entity, "last_saved_params") is false for an entity
    // without params. An empty Munch is not None and is returned.
    if (params.is_none()) raise_value(PyExc_AttributeError);
    return params;
}

py::object entity_last_saved_summary(Call& c) {
    // Read outside the try below, so the EntityNotFoundError of an invalid entity is not turned
    // into a ValueError.
    py::object summary = read(c, "_last_saved_summary"_n);
    if (summary.is_none()) raise_value(PyExc_AttributeError);
    try {
        // The stored form is deserialized again at each read, and the stored summary stays what
        // the test passed in.
        return call(c.global("_deserialize_summary"_n), summary);
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception and pass through
        // unchanged; other errors become the cause of the ValueError.
        if (!e.matches(PyExc_Exception)) throw;
        raise_from(PyExc_ValueError, "Invalid last_saved_summary provided", e);
    }
}

// The slots of the methods whose parameters are (self, *args, **kwargs):
// get_file, parent, delete and revisions.
constexpr Params kAnything{"(self, *args: 'Any', **kwargs: 'Any')"};

// These methods name no parameters of their own, so all arguments of the caller sit in args and
// kwargs and are judged by Entity's signature.
void check_plain(Call& c, Name method) { check_entity_call(c, method, {}, kAnything["args"], kAnything["kwargs"]); }

py::object entity_get_file(Call& c) {
    check_plain(c, "get_file"_n);
    if (invalid(c)) raise_global(c, "EntityNotFoundError"_n);
    py::object file = get_attr(c.self(), "_get_file"_n);
    // Having no file is a ValueError, distinct from the not-found error of an invalid entity,
    // which is tested first.
    if (!truthy(file)) raise_value(PyExc_ValueError);
    return file;
}

py::object entity_parent(Call& c) {
    check_plain(c, "parent"_n);
    py::object parent = get_attr(c.self(), "_parent"_n);
    // The call itself succeeds and the failure is put off: the answer is a new invalid entity, so
    // entity.parent() returns, while entity.parent().name raises EntityNotFoundError. A parent of
    // that parent is again an invalid entity, so a chain of parent() calls never meets None.
    if (!truthy(parent) || invalid(c)) return call(c.global("MockedEntity"_n), {}, kw<"invalid">, {py::bool_(true)});
    return parent;
}

constexpr Params kRelatives{
    "(self, *args: 'Any', entity_type_names: 'List[str]' = None, **kwargs: 'Any') -> \"'MockedEntityList'\""};

// children() and siblings(): the stored relatives, or those of the named
// entity types, as a list double that fails when used if this entity is
// invalid.
py::object relatives(Call& c, Name method, Name stored) {
    py::handle type_names = c[kRelatives["entity_type_names"]];
    // The filter is bound as a keyword even when it is None, so Entity's method has to accept
    // entity_type_names.
    check_entity_call(c, method, {}, kRelatives["args"], kRelatives["kwargs"], "entity_type_names"_n.ptr, type_names);
    // The error class is handed to the list and not raised, which lets an invalid entity still
    // return from children().
    py::object error = invalid(c) ? c.global("EntityNotFoundError"_n) : py::object(py::none());
    py::object entities = get_attr(c.self(), stored);
    // None means no filter, while an empty list is a filter that nothing passes. With ["Beam"] and
    // relatives of types Beam, Column and Beam, the first and third are kept in their order. The
    // filter reads entity_type of each relative, so an invalid relative raises here, before a list
    // is made.
    if (!type_names.is_none()) {
        py::list chosen;
        for (py::handle relative : entities)
            if (contains(type_names, get_attr(get_attr(relative, "entity_type"_n), "name"_n))) chosen.append(relative);
        // The selection is a new list; the stored one is not narrowed. Without a filter the stored
        // object itself goes to the list double.
        entities = chosen;
    }
    return call(c.global("MockedEntityList"_n), {entities}, kw<"error">, {error});
}

py::object entity_children(Call& c) { return relatives(c, "children"_n, "_children"_n); }
py::object entity_siblings(Call& c) { return relatives(c, "siblings"_n, "_siblings"_n); }

constexpr Params kCreateChild{
    "(self, entity_type_name: 'str', name: 'str', *args: 'Any', params: 'Union[dict, Munch]' = None, "
    "**kwargs: 'Any') -> \"'MockedEntity'\""};

py::object entity_create_child(Call& c) {
    py::handle type_name = c[kCreateChild["entity_type_name"]];
    py::handle name = c[kCreateChild["name"]];
    py::handle params = c[kCreateChild["params"]];
    check_entity_call(c, "create_child"_n, {type_name, name}, kCreateChild["args"], kCreateChild["kwargs"],
                    "params"_n.ptr, params);
    // The true flag lets a child be created with params left at None. The blacklist comes before
    // the invalid flag, but both raise EntityCreateError.
    refuse_blacklisted(c, params, "EntityCreateError"_n, true);
    if (invalid(c)) raise_global(c, "EntityCreateError"_n);
    // Only the name is given, so the child's type has the default id 1 whatever type of that name
    // the test may have made elsewhere.
    py::object entity_type = call(c.global("MockedEntityType"_n), type_name);
    // The child points to this entity as its parent, but is not added to the stored children: a
    // later children() call does not show it. Params left at None give a child whose
    // last_saved_params raises AttributeError.
    return call(c.global("MockedEntity"_n), {}, kw<"name", "entity_type", "last_saved_params", "parent">,
                {name, entity_type, params, c.self()});
}

// Success leaves no trace: the entity can still be read, and deleted again, afterwards.
py::object entity_delete(Call& c) {
    check_plain(c, "delete"_n);
    if (invalid(c)) raise_global(c, "EntityDeleteError"_n);
    return py::none();
}

// A deep copy of this entity, one field of which is then replaced.
template <typename Make>
py::object changed_copy(Call& c, Name field, Make value) {
    // The copy reaches the parent, children, siblings and revisions too, so relatives of the
    // result are copies and not the objects the test holds; compare them by id, not by identity.
    // The new value is made after the copy and is not itself deep-copied.
    py::object copied = call_method(c.global("copy"_n), "deepcopy"_n, c.self());
    set_attr(copied, field, value());
    return copied;
}

constexpr Params kRename{"(self, name: 'str', *args: 'Any', **kwargs: 'Any') -> \"'MockedEntity'\""};

py::object entity_rename(Call& c) {
    py::handle name = c[kRename["name"]];
    check_entity_call(c, "rename"_n, {name}, kRename["args"], kRename["kwargs"]);
    // The check stands before the copy, so an invalid entity never yields a renamed one.
    if (invalid(c)) raise_global(c, "EntityReviseError"_n);
    return changed_copy(c, "_name"_n, [&] { return py::reinterpret_borrow<py::object>(name); });
}

py::object entity_revisions(Call& c) {
    check_plain(c, "revisions"_n);
    if (invalid(c)) raise_global(c, "EntityNotFoundError"_n);
    // The caller gets a new list and may sort or extend it without touching the entity, but the
    // revisions in it are the stored objects. A tuple given at construction also comes back as a
    // list.
    PyObject* copied = PySequence_List(get_attr(c.self(), "_revisions"_n).ptr());
    if (!copied) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(copied);
}

constexpr Params kSetParams{
    "(self, params: 'Union[dict, Munch]', *args: 'Any', **kwargs: 'Any') -> \"'MockedEntity'\""};

py::object entity_set_params(Call& c) {
    py::handle params = c[kSetParams["params"]];
    check_entity_call(c, "set_params"_n, {params}, kSetParams["args"], kSetParams["kwargs"]);
    // With the false flag the params are examined even when falsy: {} passes, while None has no
    // get method and raises AttributeError.
    refuse_blacklisted(c, params, "EntityReviseError"_n, false);
    if (invalid(c)) raise_global(c, "EntityReviseError"_n);
    // The new params replace the old ones and are not merged: an entity with {"a": 1} answers just
    // {"b": 2} after set_params({"b": 2}). The stored revisions are carried over as copies, and
    // none is added.
    return changed_copy(c, "_last_saved_params"_n, [&] { return call(c.global("Munch"_n), params); });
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

// The signatures written out for get_file, parent, delete and revisions must keep args and kwargs
// in the places they have in kAnything, because the bodies find their arguments through its slots.
// The other methods register the same Params object that their body reads, so those two cannot
// drift apart.
ClassDecl mocked_entity_class() {
    return ClassDecl{"MockedEntity", {}, nullptr, {
        property("__class__", "(self) -> 'Type'", entity_class),
        method("__init__", kInit, entity_init, kEntityDoc),
        property("id", "(self) -> 'int'", entity_id),
        property("name", "(self) -> 'str'", entity_name),
        property("entity_type", "(self) -> 'MockedEntityType'", entity_entity_type),
        property("last_saved_params", "(self) -> 'Munch'", entity_last_saved_params),
        property("last_saved_summary", "(self) -> 'Munch'", entity_last_saved_summary),
        method("get_file", "(self, *args: 'Any', **kwargs: 'Any') -> 'File'", entity_get_file),
        method("parent", "(self, *args: 'Any', **kwargs: 'Any') -> \"'MockedEntity'\"", entity_parent),
        method("children", kRelatives, entity_children),
        method("siblings", kRelatives, entity_siblings),
        method("create_child", kCreateChild, entity_create_child),
        method("delete", "(self, *args: 'Any', **kwargs: 'Any') -> 'None'", entity_delete),
        method("rename", kRename, entity_rename),
        method("revisions", "(self, *args: 'Any', **kwargs: 'Any') -> 'List[MockedEntityRevision]'",
               entity_revisions),
        method("set_params", kSetParams, entity_set_params),
    }};
}

}  // namespace ostrel::testing
