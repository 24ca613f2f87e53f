// mock_API: scripts what the platform API answers while a test runs. Each of
// fourteen API methods gets a replacement that checks the call against the
// low-level client's method and answers from the test's answer source: one
// object at every call, a sequence one item per call, or a default double.
#include "support/errors.hpp"
#include "support/iteration.hpp"
#include "support/objects.hpp"
#include "testing/decorators.hpp"

namespace ostrel::testing {
namespace {

// The 18 cells that mock_API's inner functions share. `loc` keeps the sources as the test passed
// them, `iterables` the form in which they are consumed, and the rest hold the functions
// themselves. A function finds another through its cell at the time of the call, so it can be
// created before the one it calls.
constexpr Cells kScope{
    "loc, iterables, mocked_get_entity, mocked_delete_entity, mocked_create_child_entity, mocked_generate_upload_url, "
    "mocked_get_current_user, mocked_get_entities_by_type, mocked_get_entity_children, mocked_get_entity_siblings, "
    "mocked_get_root_entities, _mocked_get_entities, mocked_get_entity_parent, mocked_get_entity_revisions, "
    "mocked_get_entity_file, mocked_rename_entity, mocked_set_entity_params, handle_generic_entry"};
constexpr Cells kWrapperScope = kScope.with("func");

// ---- answers -------------------------------------------------------------------------

// The test passed nothing for the method (None, by identity).
bool unscripted(Call& c, Name entry) { return get_item(cell(c, kScope["iterables"]), entry).is_none(); }

// handle_generic_entry(entry), through the scope.
py::object next_answer(Call& c, Name entry) { return call(cell(c, kScope["handle_generic_entry"]), entry); }

constexpr Params kHandle{"(entry: 'str') -> 'Any'"};

// The next item of a sequence, or the one object the test passed (a value
// that is no iterator); an error raised by the test's own iterator passes.
py::object handle_generic_entry(Call& c) {
    py::handle entry = c[kHandle["entry"]];
    py::object source = py::reinterpret_steal<py::object>(PyObject_GetItem(cell(c, kScope["iterables"]).ptr(), entry.ptr()));
    if (!source) throw py::error_already_set();
    // An iterator is stepped by one item per call. Anything else, such as a dict, a lone double or
    // a flat list, comes back as the same object each time and does not run out.
    if (!is_iterator(source)) return source;
    try {
        return next_item(source);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_StopIteration)) throw;
        // For get_entity=[a, b] the first two calls return a and b, and the third ends here. An
        // iterator does not tell how many items it had, so the sequence as passed is fetched from
        // `loc` for the message.
        py::object passed = py::reinterpret_steal<py::object>(PyObject_GetItem(cell(c, kScope["loc"]).ptr(), entry.ptr()));
        if (!passed) throw py::error_already_set();
        raise_exhausted("API", entry, entry, "mock_API", passed, e);
    }
}

// The next answer; the exhaustion error (a ValueError) goes to `ran_out`.
template <typename RanOut>
py::object answer_or(Call& c, Name entry, RanOut ran_out) {
    try {
        return next_answer(c, entry);
    } catch (py::error_already_set& e) {
        // The exhaustion error is recognised by its type, ValueError; errors of other types leave
        // unchanged. What running out means is left to the caller: an invalid double for some
        // methods, an exception for others.
        if (!e.matches(PyExc_ValueError)) throw;
        return ran_out(e);
    }
}

// The next answer; running out raises the module's `error` class with the
// exhaustion error as its cause.
py::object answer_or_raise(Call& c, Name entry, Name error) {
    // The lambda declares a return type to fit answer_or, yet it leaves by raising. The class is
    // looked up in the module at that moment.
    return answer_or(c, entry, [&](const py::error_already_set& e) -> py::object { raise_value_from(c.global(error), e); });
}

// The run-out answer of get_entity and get_entity_parent: the call itself succeeds and the test
// gets a double marked invalid.
py::object invalid_entity(Call& c) { return call(c.global("MockedEntity"_n), {}, kw<"invalid">, {py::bool_(true)}); }

py::object empty_list(Call& c) { return call(c.global("MockedEntityList"_n), py::list()); }

constexpr Params kEntities{"(entry: 'str', *, error: 'Type[Exception]' = None) -> 'MockedEntityList'"};

// The answer of the entity-list methods: a list double over the next inner
// sequence (or the flat list itself); once the sequence has run out, an
// empty list double that raises `error` (EntityNotFoundError when none is
// given) when it is used.
py::object mocked_get_entities(Call& c) {
    py::handle entry = c[kEntities["entry"]];
    if (get_item(cell(c, kScope["iterables"]), Name{entry.ptr()}).is_none()) return empty_list(c);
    py::object answer;
    // The try block ends before the final MockedEntityList is built, so a ValueError from that
    // constructor is not taken for an exhausted sequence.
    try {
        answer = call(cell(c, kScope["handle_generic_entry"]), entry);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        py::handle given = c[kEntities["error"]];
        py::object error = truthy(given) ? py::reinterpret_borrow<py::object>(given) : c.global("EntityNotFoundError"_n);
        return call(c.global("MockedEntityList"_n), {py::list()}, kw<"error">, {error});
    }
    // With get_entity_children=[[a, b], [c]] the first call wraps [a, b] and the second [c]; the
    // third has left through the handler above. With a flat [a, b] each call wraps that same list.
    return call(c.global("MockedEntityList"_n), answer);
}

// ---- checks --------------------------------------------------------------------------

// The keyword that the platform's list and entity calls always carry; the
// caller's own keywords are not touched (kwargs is this call's dict).
void workspace_default(Call& c, Arg kwargs) {
    // Adds workspace_id=1 only when the key is absent: a call with workspace_id=5 keeps 5.
    // PyDict_SetDefault returns a borrowed reference, so there is nothing to release.
    PyObject* set = PyDict_SetDefault(c[kwargs].ptr(), "workspace_id"_n.ptr, py::int_(1).ptr());
    if (!set) throw py::error_already_set();
}

// `named` carries the arguments bound to the replacement's own parameters, which are no longer in
// args or kwargs, so the check sees the whole call. `keyword` adds one argument that is to be
// passed by name and stays null for methods without one.
void check(Call& c, Name method, std::initializer_list<py::handle> named, Arg args, Arg kwargs,
           PyObject* keyword = nullptr, py::handle keyword_value = py::handle()) {
    check_signature(c, "_API"_n, method, named, args, kwargs, keyword, keyword_value);
}

// ---- the replacements ------------------------------------------------------------------

constexpr Params kGetEntity{"(id_: 'int', *args: 'Any', **kwargs: 'Any') -> 'MockedEntity'"};

py::object mocked_get_entity(Call& c) {
    py::handle id = c[kGetEntity["id_"]];
    // The check comes before the source is asked, so a call with a wrong signature fails without
    // using up an item of the sequence.
    check(c, "get_entity"_n, {id}, kGetEntity["args"], kGetEntity["kwargs"]);
    if (unscripted(c, "get_entity"_n)) return call(c.global("MockedEntity"_n), {}, kw<"entity_id">, {id});
    return answer_or(c, "get_entity"_n, [&](const py::error_already_set&) { return invalid_entity(c); });
}

constexpr Params kPlain{"(*args: 'Any', **kwargs: 'Any') -> 'None'"};

py::object mocked_delete_entity(Call& c) {
    // The factory has no delete_entity parameter and `iterables` no such key, so this replacement
    // must answer without consulting the sources.
    check(c, "delete_entity"_n, {}, kPlain["args"], kPlain["kwargs"]);
    return py::none();
}

// `params` stands after *args and is therefore keyword-only, which is why check() receives it by
// name and not among the positional ones.
constexpr Params kCreateChild{
    "(parent_entity_id: 'int', entity_type_name: 'str', name: 'str', *args: 'Any', "
    "params: 'Union[dict, Munch]' = None, **kwargs: 'Any') -> 'MockedEntity'"};

py::object mocked_create_child_entity(Call& c) {
    py::handle type_name = c[kCreateChild["entity_type_name"]];
    py::handle name = c[kCreateChild["name"]];
    py::handle params = c[kCreateChild["params"]];
    check(c, "create_child_entity"_n, {c[kCreateChild["parent_entity_id"]], type_name, name}, kCreateChild["args"],
          kCreateChild["kwargs"], "params"_n.ptr, params);
    // Runs before the source is asked, so refused params leave the sequence where it was. The
    // error class matches the one this method raises when it runs out.
    refuse_blacklisted(c, params, "EntityCreateError"_n, true);
    if (unscripted(c, "create_child_entity"_n)) {
        py::object entity_type = call(c.global("MockedEntityType"_n), type_name);
        return call(c.global("MockedEntity"_n), {}, kw<"name", "entity_type", "last_saved_params">,
                    {name, entity_type, params});
    }
    return answer_or_raise(c, "create_child_entity"_n, "EntityCreateError"_n);
}

py::object mocked_generate_upload_url(Call& c) {
    check(c, "generate_upload_url"_n, {}, kPlain["args"], kPlain["kwargs"]);
    // A new dict per call. A scripted dict counts as one answer and is returned endlessly; for a
    // list of dicts, running out is not translated here, so the test sees the ValueError of
    // handle_generic_entry itself.
    if (unscripted(c, "generate_upload_url"_n)) return py::dict();
    return next_answer(c, "generate_upload_url"_n);
}

py::object mocked_get_current_user(Call& c) {
    check(c, "get_current_user"_n, {}, kPlain["args"], kPlain["kwargs"]);
    if (unscripted(c, "get_current_user"_n)) return call(c.global("MockedUser"_n));
    return next_answer(c, "get_current_user"_n);
}

// The four entity-list methods: workspace default, check, then the shared
// answer.
py::object entity_list(Call& c, Name method, py::handle error = py::handle()) {
    // The default goes into kwargs first, so the check sees the completed call.
    workspace_default(c, kPlain["kwargs"]);
    check(c, method, {}, kPlain["args"], kPlain["kwargs"]);
    py::object answer = cell(c, kScope["_mocked_get_entities"]);
    // A null handle means that the caller names no error class; `error` is then left out and
    // _mocked_get_entities falls back on its own default.
    if (!error) return call(answer, method);
    return call(answer, {method}, kw<"error">, {error});
}

py::object mocked_get_entities_by_type(Call& c) {
    // Unlike the three methods below, a run-out script here yields a list double that raises
    // ValueError, not EntityNotFoundError, when it is used.
    return entity_list(c, "get_entities_by_type"_n, PyExc_ValueError);
}
py::object mocked_get_entity_children(Call& c) { return entity_list(c, "get_entity_children"_n); }
py::object mocked_get_entity_siblings(Call& c) { return entity_list(c, "get_entity_siblings"_n); }
py::object mocked_get_root_entities(Call& c) { return entity_list(c, "get_root_entities"_n); }

constexpr Params kGetParent{"(entity_id: 'int', *args: 'Any', **kwargs: 'Any') -> 'MockedEntity'"};

py::object mocked_get_entity_parent(Call& c) {
    py::handle id = c[kGetParent["entity_id"]];
    workspace_default(c, kGetParent["kwargs"]);
    check(c, "get_entity_parent"_n, {id}, kGetParent["args"], kGetParent["kwargs"]);
    if (unscripted(c, "get_entity_parent"_n)) {
        // The default parent has the requested entity as its one child: for entity_id=7 its
        // children are a list with a single double of id 7, so code can go up and down again. The
        // parent itself is given no id.
        py::list children;
        children.append(call(c.global("MockedEntity"_n), {}, kw<"entity_id">, {id}));
        return call(c.global("MockedEntity"_n), {}, kw<"children">, {children});
    }
    return answer_or(c, "get_entity_parent"_n, [&](const py::error_already_set&) { return invalid_entity(c); });
}

py::object mocked_get_entity_revisions(Call& c) {
    workspace_default(c, kPlain["kwargs"]);
    check(c, "get_entity_revisions"_n, {}, kPlain["args"], kPlain["kwargs"]);
    if (unscripted(c, "get_entity_revisions"_n)) {
        py::list revisions;
        revisions.append(call(c.global("MockedEntityRevision"_n)));
        return revisions;
    }
    // Running out raises at the call itself, whereas the entity-list methods return a double that
    // raises on use.
    return answer_or_raise(c, "get_entity_revisions"_n, "EntityNotFoundError"_n);
}

py::object mocked_get_entity_file(Call& c) {
    workspace_default(c, kPlain["kwargs"]);
    check(c, "get_entity_file"_n, {}, kPlain["args"], kPlain["kwargs"]);
    // The same module-level File answers each unscripted call, unlike the doubles that other
    // methods build per call.
    if (unscripted(c, "get_entity_file"_n)) return c.global("_DEFAULT_FILE"_n);
    return answer_or(c, "get_entity_file"_n,
                     [&](const py::error_already_set& e) -> py::object { raise_value_from(PyExc_ValueError, e); });
}

constexpr Params kRename{"(entity_id: 'int', name: 'str', *args: 'Any', **kwargs: 'Any') -> 'MockedEntity'"};

py::object mocked_rename_entity(Call& c) {
    py::handle id = c[kRename["entity_id"]];
    py::handle name = c[kRename["name"]];
    workspace_default(c, kRename["kwargs"]);
    check(c, "rename_entity"_n, {id, name}, kRename["args"], kRename["kwargs"]);
    if (unscripted(c, "rename_entity"_n))
        return call(c.global("MockedEntity"_n), {}, kw<"entity_id", "name">, {id, name});
    return answer_or_raise(c, "rename_entity"_n, "EntityReviseError"_n);
}

constexpr Params kSetParams{
    "(entity_id: 'int', params: 'Union[dict, Munch]', *args: 'Any', **kwargs: 'Any') -> 'MockedEntity'"};

py::object mocked_set_entity_params(Call& c) {
    py::handle id = c[kSetParams["entity_id"]];
    py::handle params = c[kSetParams["params"]];
    workspace_default(c, kSetParams["kwargs"]);
    check(c, "set_entity_params"_n, {id, params}, kSetParams["args"], kSetParams["kwargs"]);
    // Both the check and this refusal precede the answer, so neither failure moves the sequence
    // on. A scripted answer is returned as it is: `params` are not written into it.
    refuse_blacklisted(c, params, "EntityReviseError"_n, false);
    if (unscripted(c, "set_entity_params"_n))
        return call(c.global("MockedEntity"_n), {}, kw<"entity_id", "last_saved_params">, {id, params});
    return answer_or_raise(c, "set_entity_params"_n, "EntityReviseError"_n);
}

// ---- the inner functions, in creation order -------------------------------------------

constexpr InnerDef kGetEntityDef{"mocked_get_entity", "mock_API.<locals>.mocked_get_entity", kGetEntity,
                                 mocked_get_entity, &kScope};
constexpr InnerDef kDeleteEntityDef{"mocked_delete_entity", "mock_API.<locals>.mocked_delete_entity", kPlain,
                                    mocked_delete_entity, &kScope};
constexpr InnerDef kCreateChildDef{"mocked_create_child_entity", "mock_API.<locals>.mocked_create_child_entity",
                                   kCreateChild, mocked_create_child_entity, &kScope};
// The return annotation differs from kPlain's, so the signature is spelled out, but args and
// kwargs keep slots 0 and 1. The body indexes with kPlain and relies on that layout.
constexpr InnerDef kUploadUrlDef{"mocked_generate_upload_url", "mock_API.<locals>.mocked_generate_upload_url",
                                 "(*args: 'Any', **kwargs: 'Any') -> 'dict'", mocked_generate_upload_url, &kScope};
constexpr InnerDef kCurrentUserDef{"mocked_get_current_user", "mock_API.<locals>.mocked_get_current_user",
                                   "(*args: 'Any', **kwargs: 'Any') -> 'MockedUser'", mocked_get_current_user,
                                   &kScope};
// Same parameter layout as kPlain, which entity_list uses to index; a parameter added in front
// here would shift the slots it reads.
constexpr Params kListAnswer{"(*args: 'Any', **kwargs: 'Any') -> 'MockedEntityList'"};
constexpr InnerDef kByTypeDef{"mocked_get_entities_by_type", "mock_API.<locals>.mocked_get_entities_by_type",
                              kListAnswer, mocked_get_entities_by_type, &kScope};
constexpr InnerDef kChildrenDef{"mocked_get_entity_children", "mock_API.<locals>.mocked_get_entity_children",
                                kListAnswer, mocked_get_entity_children, &kScope};
constexpr InnerDef kSiblingsDef{"mocked_get_entity_siblings", "mock_API.<locals>.mocked_get_entity_siblings",
                                kListAnswer, mocked_get_entity_siblings, &kScope};
constexpr InnerDef kRootDef{"mocked_get_root_entities", "mock_API.<locals>.mocked_get_root_entities", kListAnswer,
                            mocked_get_root_entities, &kScope};
// A helper, not a replacement: the four list methods reach it through its cell, and the wrapper's
// list of names leaves it out.
constexpr InnerDef kEntitiesDef{"_mocked_get_entities", "mock_API.<locals>._mocked_get_entities", kEntities,
                                mocked_get_entities, &kScope};
constexpr InnerDef kParentDef{"mocked_get_entity_parent", "mock_API.<locals>.mocked_get_entity_parent", kGetParent,
                              mocked_get_entity_parent, &kScope};
constexpr InnerDef kRevisionsDef{"mocked_get_entity_revisions", "mock_API.<locals>.mocked_get_entity_revisions",
                                 "(*args: 'Any', **kwargs: 'Any') -> 'List[MockedEntityRevision]'",
                                 mocked_get_entity_revisions, &kScope};
constexpr InnerDef kFileDef{"mocked_get_entity_file", "mock_API.<locals>.mocked_get_entity_file",
                            "(*args: 'Any', **kwargs: 'Any') -> 'File'", mocked_get_entity_file, &kScope};
constexpr InnerDef kRenameDef{"mocked_rename_entity", "mock_API.<locals>.mocked_rename_entity", kRename,
                              mocked_rename_entity, &kScope};
constexpr InnerDef kSetParamsDef{"mocked_set_entity_params", "mock_API.<locals>.mocked_set_entity_params", kSetParams,
                                 mocked_set_entity_params, &kScope};
constexpr InnerDef kHandleDef{"handle_generic_entry", "mock_API.<locals>.handle_generic_entry", kHandle,
                              handle_generic_entry, &kScope};

// Runs the test under the module's `_mock_API` patcher. The strings are names of cells in
// kWrapperScope, one for each of the 14 replacements; a new replacement needs a cell, an InnerDef,
// a line in mock_api and an entry here.
constexpr InnerDef kWrapperDef{
    "wrapper", "mock_API.<locals>.decorator.<locals>.wrapper", kWrapper,
    run_patcher<"_mock_API", kWrapperScope, "mocked_get_entity", "mocked_create_child_entity", "mocked_delete_entity",
                "mocked_generate_upload_url", "mocked_get_current_user", "mocked_get_entities_by_type",
                "mocked_get_entity_children", "mocked_get_entity_siblings", "mocked_get_root_entities",
                "mocked_get_entity_parent", "mocked_get_entity_revisions", "mocked_get_entity_file",
                "mocked_rename_entity", "mocked_set_entity_params">,
    &kWrapperScope};
// The decorator lives in kScope and makes the wrapper over the larger kWrapperScope, so wrappers
// from one mock_API(...) call share its cells and differ in `func`.
constexpr InnerDef kDecoratorDef{"decorator", "mock_API.<locals>.decorator", kDecorator, decorate<kWrapperDef>,
                                 &kScope};

// ---- the factory -----------------------------------------------------------------------

constexpr Params kFactory{
    "(*, get_entity: 'Union[Sequence[MockedEntity], MockedEntity]' = None, "
    "create_child_entity: 'Union[Sequence[MockedEntity], MockedEntity]' = None, "
    "generate_upload_url: 'Union[Sequence[dict], dict]' = None, "
    "get_current_user: 'Union[Sequence[MockedUser], MockedUser]' = None, "
    "get_entities_by_type: 'Union[Sequence[Sequence[MockedEntity]], Sequence[MockedEntity]]' = None, "
    "get_entity_children: 'Union[Sequence[Sequence[MockedEntity]], Sequence[MockedEntity]]' = None, "
    "get_entity_siblings: 'Union[Sequence[Sequence[MockedEntity]], Sequence[MockedEntity]]' = None, "
    "get_root_entities: 'Union[Sequence[Sequence[MockedEntity]], Sequence[MockedEntity]]' = None, "
    "get_entity_parent: 'Union[Sequence[MockedEntity], MockedEntity]' = None, "
    "get_entity_revisions: 'Union[Sequence[Sequence[MockedEntityRevision]], Sequence[MockedEntityRevision]]' = None, "
    "get_entity_file: 'Union[Sequence[File], File]' = None, "
    "rename_entity: 'Union[Sequence[MockedEntity], MockedEntity]' = None, "
    "set_entity_params: 'Union[Sequence[MockedEntity], MockedEntity]' = None) -> 'Callable'"};

// A source for a method that answers one object: a dict is one object; else
// an iterator over it, or the object itself when it is not iterable (None, a
// double, a File).
py::object single_source(py::handle given) {
    // Tested first because iterating a dict yields its keys: a single upload-url dict would
    // otherwise be handed out key by key.
    if (PyDict_Check(given.ptr())) return py::reinterpret_borrow<py::object>(given);
    PyObject* iterator = PyObject_GetIter(given.ptr());
    // The iterator is made once, so each call moves on in it. An empty sequence also gives an
    // iterator and is exhausted at the first call, whereas None is not iterable and passes through
    // for unscripted() to recognise.
    if (iterator) return py::reinterpret_steal<py::object>(iterator);
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(given);
}

// True when the lookup or probe just failed with one of the errors that make
// a list source answer itself; other errors are raised.
bool answers_itself(PyObject* error_type) {
    // On a mismatch the error stays set, which lets list_source try a second type with || and then
    // raise what is still pending.
    if (!PyErr_ExceptionMatches(error_type)) return false;
    PyErr_Clear();
    return true;
}

// A source for a method that answers a list: a sequence of sequences (its
// item 0 iterable) is consumed one inner sequence per call; anything else
// whose item 0 cannot be had or iterated (None, a flat list of doubles)
// answers itself at every call. An empty sequence, which has no item 0,
// answers itself too: an empty list at every call.
py::object list_source(py::handle given) {
    py::object source = py::reinterpret_borrow<py::object>(given);
    // Item 0 decides. [[a], [b]] has an iterable first item and is consumed as [a], then [b]; [a,
    // b] with entities that are not iterable is returned whole. Indexing does not advance a list,
    // so the probe costs no answer.
    PyObject* first = PyObject_GetItem(given.ptr(), py::int_(0).ptr());
    if (!first) {
        // A dict without the key 0 fails with KeyError, which is neither type, so that error is
        // raised.
        if (answers_itself(PyExc_TypeError) || answers_itself(PyExc_IndexError)) return source;
        throw py::error_already_set();
    }
    PyObject* probe = PyObject_GetIter(first);
    Py_DECREF(first);
    if (!probe) {
        if (answers_itself(PyExc_TypeError)) return source;
        throw py::error_already_set();
    }
    Py_DECREF(probe);
    PyObject* iterator = PyObject_GetIter(given.ptr());
    if (!iterator) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(iterator);
}

// Runs once per mock_API(...) expression. Sources and functions are set up here and live on in the
// scope's cells, so running the decorated test a second time continues in half-used sequences and
// does not start them again.
py::object mock_api(Call& c) {
    Scope s(c, kScope);
    // The arguments by name, as the test passed them (for the count of an
    // exhausted sequence); the parameters are keyword-only, so their slots
    // follow the signature's order.
    const Name names[] = {"get_entity"_n, "create_child_entity"_n, "generate_upload_url"_n, "get_current_user"_n,
                          "get_entities_by_type"_n, "get_entity_children"_n, "get_entity_siblings"_n,
                          "get_root_entities"_n, "get_entity_parent"_n, "get_entity_revisions"_n,
                          "get_entity_file"_n, "rename_entity"_n, "set_entity_params"_n};
    // Slots are read by position with c.arg(i), so `names` must list all 13 parameters in
    // kFactory's order. The assertion pins the two ends, 0 and 12; the order between them has to
    // be kept by hand.
    static_assert(kFactory["get_entity"].index == 0 && kFactory["set_entity_params"].index == 12);
    py::dict loc = new_dict(std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) set_item(loc, names[i], c.arg(i));
    s.set(kScope["loc"], loc);

    py::dict iterables = new_dict(std::size(names));
    // Together with the list methods below, 8 and 5 names, this covers the 13 parameters. A new
    // one belongs in exactly one of the groups, by whether a flat list means several answers or a
    // single one.
    for (Name single : {"get_entity"_n, "create_child_entity"_n, "generate_upload_url"_n, "get_current_user"_n,
                        "get_entity_parent"_n, "get_entity_file"_n, "rename_entity"_n, "set_entity_params"_n})
        set_item(iterables, single, single_source(get_item(loc, single)));
    // get_entity_revisions belongs here although its answer is not wrapped in MockedEntityList: a
    // flat list of revisions is one answer, returned whole.
    for (Name list : {"get_entities_by_type"_n, "get_entity_children"_n, "get_entity_siblings"_n,
                      "get_root_entities"_n, "get_entity_revisions"_n})
        set_item(iterables, list, list_source(get_item(loc, list)));
    s.set(kScope["iterables"], iterables);

    // All cells must be filled before the decorator is handed out. The order among them is free
    // for the calls: handle_generic_entry is set last, yet the functions above reach it, since
    // they look into the cell when they run.
    s.set(kScope["mocked_get_entity"], s.function(kGetEntityDef));
    s.set(kScope["mocked_delete_entity"], s.function(kDeleteEntityDef));
    s.set(kScope["mocked_create_child_entity"], s.function(kCreateChildDef));
    s.set(kScope["mocked_generate_upload_url"], s.function(kUploadUrlDef));
    s.set(kScope["mocked_get_current_user"], s.function(kCurrentUserDef));
    s.set(kScope["mocked_get_entities_by_type"], s.function(kByTypeDef));
    s.set(kScope["mocked_get_entity_children"], s.function(kChildrenDef));
    s.set(kScope["mocked_get_entity_siblings"], s.function(kSiblingsDef));
    s.set(kScope["mocked_get_root_entities"], s.function(kRootDef));
    s.set(kScope["_mocked_get_entities"], s.function(kEntitiesDef));
    s.set(kScope["mocked_get_entity_parent"], s.function(kParentDef));
    s.set(kScope["mocked_get_entity_revisions"], s.function(kRevisionsDef));
    s.set(kScope["mocked_get_entity_file"], s.function(kFileDef));
    s.set(kScope["mocked_rename_entity"], s.function(kRenameDef));
    s.set(kScope["mocked_set_entity_params"], s.function(kSetParamsDef));
    s.set(kScope["handle_generic_entry"], s.function(kHandleDef));
    return s.function(kDecoratorDef);
}

// The docstring has one :param line for each of kFactory's 13 parameters; delete_entity is absent
// because it takes no source.
const char* const kApiDoc = R"(::version(v13.3.0)

Decorator that can be used to mock API() method calls, to make testing easier.

Example::

    import unittest

    from ostrel.core import File
    from ostrel.testing import mock_API, MockedEntity

    from app.my_entity_type.controller import MyEntityTypeController

    class TestMyEntityTypeController(unittest.TestCase):

        @mock_API(
            get_entity=[MockedEntity(entity_id=98), MockedEntity(entity_id=99)],
            get_entity_file=File.from_data("mocked content"),
        )
        def test_button_method(self):
            MyEntityTypeController().button_method()

Params of entities can be read from a JSON file with mock_params::

    params = mock_params(File.from_path("path to my params file.json"), MyEntityTypeParametrization)

    @mock_API(get_entity=MockedEntity(last_saved_params=params, revisions=[MockedEntityRevision(params)]))
    def test_view_method(self):
        ...

For all parameters the following holds:
    - If a Sequence is provided, the next entry is returned at each corresponding API call. A call on a depleted
      iterable raises an exception.
    - If a single object is provided, this object is returned at each corresponding API call (endlessly).
    - If None is provided (default), a default object is returned at each corresponding API call (endlessly).

:param get_entity: Return value of API.get_entity.
:param create_child_entity: Return value of API.create_child_entity.
:param generate_upload_url: Return value of API.generate_upload_url.
:param get_current_user: Return value of API.get_current_user.
:param get_entities_by_type: Return value of API.get_entities_by_type.
:param get_entity_children: Return value of API.get_entity_children.
:param get_entity_siblings: Return value of API.get_entity_siblings.
:param get_root_entities: Return value of API.get_root_entities.
:param get_entity_parent: Return value of API.get_entity_parent.
:param get_entity_revisions: Return value of API.get_entity_revisions.
:param get_entity_file: Return value of API.get_entity_file.
:param rename_entity: Return value of API.rename_entity.
:param set_entity_params: Return value of API.set_entity_params.
)";

}  // namespace

// The one function here outside the unnamed namespace; it ties signature, body and docstring
// together under the Python name mock_API.
FunctionDecl mock_api_function() { return {"mock_API", kFactory, mock_api, kApiDoc}; }

}  // namespace ostrel::testing
