// Params for tests: the flat table of param types of a parametrization, and
// mock_params, which deserialises params with entity and file-resource
// doubles in place of the platform's objects.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/recursion.hpp"
#include "support/statements.hpp"
#include "testing/testing.hpp"

namespace ostrel::testing {
namespace {

// ---- _parametrization_to_param_types ---------------------------------------------

constexpr Cells kTypesScope{"param_types, parse"};

// {"type": entry["type"]}
py::dict type_row(py::handle entry) {
    py::dict row = new_dict(1);
    set_item(row, "type"_n, get_item(entry, "type"_n));
    return row;
}

// The entry's type is read anew for each comparison and held against the text with Python's ==, so
// a type object with its own __eq__ decides for itself.
OSTREL_CALLEE_FIRST(1) bool type_is(py::handle entry, py::handle text) {
    PyObject* same = PyObject_RichCompare(get_item(entry, "type"_n).ptr(), text.ptr(), Py_EQ);
    if (!same) throw py::error_already_set();
    // A rich comparison may return something other than a bool, so its truth value is taken. The
    // result is a new reference, which the stolen handle releases.
    return truthy(py::reinterpret_steal<py::object>(same));
}

// {item["name"]: {"type": item["type"]}} for the items of a field: every
// one, or only those with a name.
py::dict sub_types(py::handle items, bool named_only) {
    py::dict types;
    for (py::handle item : items) {
        // An array's items may lack a name and are then left out. For a table's columns named_only
        // is false, so a column without a name is not skipped and the name lookup below has to
        // succeed.
        if (named_only && !contains(item, "name"_n)) continue;
        py::dict row = type_row(item);
        // Two items with the same name share one key: the later row replaces the earlier one,
        // which keeps its place in the order.
        if (PyObject_SetItem(types.ptr(), get_item(item, "name"_n).ptr(), row.ptr()) < 0) throw py::error_already_set();
    }
    return types;
}

constexpr Params kParse{"(param_groups: 'list') -> 'None'"};

// One list of entries: a group's fields go in at the group's place, a field
// gets its row (with the types of an array's named items or a table's
// columns), anything else is passed over.
py::object parse(Call& c) {
    // Nested content brings parse back into itself through a Python call, so the guard is taken
    // before anything else and held until this level returns.
    RecursionGuard level("");
    // Every level writes to the one dict in this cell instead of returning its own. That is what
    // makes the result flat, however deep the groups are nested.
    py::object param_types = cell(c, kTypesScope["param_types"]);
    for (py::handle entry : c[kParse["param_groups"]]) {
        // Content is tested before name, so an entry that has both counts as a group and gets no
        // row of its own.
        if (contains(entry, "content"_n)) {
            py::object inner_parse = cell(c, kTypesScope["parse"]);
            // The group is parsed to its end before the next entry is looked at, so rows come in
            // reading order: [{content: [a, b]}, c] gives a, b, c.
            call(inner_parse, get_item(entry, "content"_n));
            continue;
        }
        // This has to come before type_row, which reads "type": an entry passed over here needs
        // neither key.
        if (!contains(entry, "name"_n)) continue;
        py::dict row = type_row(entry);
        py::object key = get_item(entry, "name"_n);
        // An array must have "arrayItems", since they are read without a test. A table without
        // "column_fields" is accepted and keeps a row with only its type.
        if (type_is(entry, "DynamicArray"_n))
            set_item(row, "sub_types"_n, sub_types(get_item(entry, "arrayItems"_n), true));
        else if (type_is(entry, "table"_n) && contains(entry, "column_fields"_n))
            set_item(row, "sub_types"_n, sub_types(get_item(entry, "column_fields"_n), false));
        // The row is stored only once its sub_types are complete, so a failure above leaves no
        // half-made row behind. A name met again, even in another group, replaces the earlier row.
        if (PyObject_SetItem(param_types.ptr(), key.ptr(), row.ptr()) < 0) throw py::error_already_set();
    }
    return py::none();
}

// Tied to kTypesScope, the same cells that param_types fills: parse finds both the dict and itself
// there.
constexpr InnerDef kParseDef{"parse", "_parametrization_to_param_types.<locals>.parse", kParse, parse, &kTypesScope};

constexpr Params kParamTypes{"(parametrization: 'Union[Parametrization, Type[Parametrization]]') -> 'dict'"};

py::object param_types(Call& c) {
    Scope s(c, kTypesScope);
    py::dict types;
    s.set(kTypesScope["param_types"], types);
    // The cell must be filled before the first call, because parse looks itself up in it whenever
    // it meets a group.
    s.set(kTypesScope["parse"], s.function(kParseDef));
    py::object parametrization = py::reinterpret_borrow<py::object>(c[kParamTypes["parametrization"]]);
    // Whatever is not an instance of Parametrization is taken for a class and called without
    // arguments, so a parametrization class needs a constructor that works without any.
    if (!is_instance(parametrization, c.global("Parametrization"_n))) parametrization = call(parametrization);
    py::object parse = s.get(kTypesScope["parse"]);
    // The generated list of entries is the outermost param_groups. The call itself yields None;
    // its effect is the filling of the dict returned below.
    call(parse, call_method(parametrization, "_generate_entity_type"_n));
    return types;
}

const char* const kParamTypesDoc = R"(Parses the parametrization and converts it to param types, used for the
serialization and deserialization of data.

The result is a flattened dictionary of a single layer: it holds no group and section definitions, only the type
information of each field. Example::

    {
        "a.b.c": {"type": "number"},
        "a.b.d": {"type": "text"},
        "a.b.e": {"type": "DynamicArray", "sub_types": {"a": {"type": "number"}, "b": {"type": "text"}}},
        "a.b.f": {"type": "table", "sub_types": {"a": {"type": "number"}, "b": {"type": "text"}}},
    }
)";

// ---- mock_params ----------------------------------------------------------------------

constexpr Cells kParamsScope{"file_resources, entities"};

// registered[key], looked up in a new empty dict when nothing is registered
// (so an unhashable key fails as it would there); null for a missing key.
py::object registered(py::handle doubles, py::handle key) {
    // An empty mapping counts as nothing registered too. An empty defaultdict is therefore never
    // asked for its default, while one with entries makes it for a missing key.
    py::object table = truthy(doubles) ? py::reinterpret_borrow<py::object>(doubles) : py::dict();
    PyObject* found = PyObject_GetItem(table.ptr(), key.ptr());
    if (found) return py::reinterpret_steal<py::object>(found);
    // Only a KeyError means that the key is missing; any other error of the lookup, such as the
    // TypeError for an unhashable key, goes on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    // The error must be cleared before returning normally, or later Python calls would run with an
    // exception still set.
    PyErr_Clear();
    // Null is not None: a None registered under the key comes back as a found value, and the
    // callers test only for null.
    return py::object();
}

constexpr Params kGetEntity{"(id_: 'int', *args: 'Any', **kwargs: 'Any') -> 'MockedEntity'"};

// The entity registered for the id, else a new default one with that id.
py::object mocked_get_entity(Call& c) {
    py::handle id = c[kGetEntity["id_"]];
    py::object entity = registered(cell(c, kParamsScope["entities"]), id);
    if (entity) return entity;
    // With entities={2: e}, id 2 gives e itself at each call, while id 5 gives a new
    // MockedEntity(entity_id=5) every time.
    return call(c.global("MockedEntity"_n), {}, kw<"entity_id">, {id});
}

constexpr InnerDef kGetEntityDef{"mocked_get_entity", "mock_params.<locals>.mocked_get_entity", kGetEntity,
                                 mocked_get_entity, &kParamsScope};

constexpr Params kFileResourceInit{"(self, _workspace_id: 'int', source_id: 'int', *args: 'Any', **kwargs: 'Any')"};

// The file and file name of the double registered for the source id (the
// same File object), else the defaults of the base class.
py::object file_resource_init(Call& c) {
    // Only the source id selects the double; the workspace id and any further arguments are
    // accepted and play no part.
    py::object resource = registered(cell(c, kParamsScope["file_resources"]), c[kFileResourceInit["source_id"]]);
    if (!resource) return c.call_super("__init__"_n);
    py::object file = get_attr(resource, "file"_n);
    py::object filename = get_attr(resource, "filename"_n);
    return c.call_super("__init__"_n, file, filename);
}

constexpr InnerDef kFileResourceInitDef{"__init__", "mock_params.<locals>._MockedFileResource.__init__",
                                        kFileResourceInit, file_resource_init, &kParamsScope, nullptr, true};

constexpr Params kMockParams{
    "(params: 'Union[dict, File]', parametrization: 'Union[Parametrization, Type[Parametrization]]', "
    "file_resources: 'Dict[int, MockedFileResource]' = None, entities: 'Dict[int, MockedEntity]' = None) -> 'Munch'"};

py::object mock_params(Call& c) {
    Scope s(c, kParamsScope);
    // The entity function and the class's __init__ read these two cells when they are called, not
    // when they are made, so both serve the mappings of this one mock_params call.
    s.set(kParamsScope["file_resources"], c[kMockParams["file_resources"]]);
    s.set(kParamsScope["entities"], c[kMockParams["entities"]]);
    py::object get_entity = s.function(kGetEntityDef);
    // The class is made anew in each call, because its __init__ is bound to this call's cells. It
    // derives from MockedFileResource, so isinstance checks against that class hold for the
    // resources made from it.
    py::object file_resource = s.local_class("_MockedFileResource", "mock_params.<locals>._MockedFileResource",
                                             py::make_tuple(c.global("MockedFileResource"_n)), {&kFileResourceInitDef});
    // Looked up as a module global rather than called directly, so a replacement set in the module
    // takes effect. It runs before the params are opened: a parametrization that fails does so
    // before any file is read.
    py::object types = call(c.global("_parametrization_to_param_types"_n), c[kMockParams["parametrization"]]);
    py::handle params = c[kMockParams["params"]];
    // Unless params is a File, this same object is passed on; no copy is made here.
    py::object loaded = py::reinterpret_borrow<py::object>(params);
    if (is_instance(params, c.global("File"_n))) {
        // The JSON is parsed inside the block, while the stream is open, and the result leaves it
        // through the captured variable.
        with_block(call_method(params, "open_binary"_n),
                   [&](py::handle stream) { loaded = call_method(c.global("json"_n), "load"_n, stream); });
    }
    py::object mock_params = c.global("_mock_params"_n);
    // The entity function and the resource class are handed over as callables, not called here;
    // types tells the deserialiser what each field holds.
    return call(mock_params, get_entity, file_resource, c.global("_deserialize_params"_n), types, loaded);
}

const char* const kMockParamsDoc = R"(Function to convert a plain dict to the (deserialized) params, replacing file
resource and entity objects with their mocked counterpart (MockedFileResource, MockedEntity). It can be used to test
methods with params in their signature that are called by the platform (e.g. view methods, button methods).

Example::

    import unittest

    from ostrel.core import File
    from ostrel.testing import mock_params, MockedEntity, MockedFileResource

    from app.my_entity_type.controller import MyEntityTypeController, MyEntityTypeParametrization

    class TestMyEntityTypeController(unittest.TestCase):

        def test_button_method(self):
            params_dict = {"number": 1, "entity": 2, "file": 3}
            # or from a JSON file:
            # params_dict = File.from_path("path to my params file.json")

            mocked_params = mock_params(
                params_dict,
                MyEntityTypeParametrization,
                entities={2: MockedEntity(entity_id=2, name="Mocked Entity")},
                file_resources={3: MockedFileResource(File.from_data("content"), "file.txt")},
            )
            MyEntityTypeController().button_method(mocked_params)

Note that deserialization only affects the raw value of the following fields: DateField, EntityOptionField,
ChildEntityOptionField, SiblingEntityOptionField, EntityMultiSelectField, ChildEntityMultiSelectField,
SiblingEntityMultiSelectField, GeoPointField, GeoPolylineField, GeoPolygonField, FileField, MultiFileField.

:param params: Plain dict or JSON file containing the (serialized) params.
:param parametrization: Parametrization corresponding to the params.
:param file_resources: Source id of a file resource in the params mapped to the mocked file resource. A source id
    that is not in this map gets a default MockedFileResource (with the default file name and File).
:param entities: Entity id in the params mapped to the mocked entity. An id that is not in this map gets a default
    MockedEntity.
)";

}  // namespace

FunctionDecl mock_params_function() { return {"mock_params", kMockParams, mock_params, kMockParamsDoc}; }

// The name given here must stay the one that mock_params looks up among the module's globals.
FunctionDecl param_types_function() {
    return {"_parametrization_to_param_types", kParamTypes, param_types, kParamTypesDoc};
}

}  // namespace ostrel::testing
