// Doubles of an entity type, an entity revision, the current user and a file
// resource. The first three are platform classes made from test values; the
// file resource poses as the platform's and opens a File.
#include "support/objects.hpp"
#include "testing/testing.hpp"

namespace ostrel::testing {
namespace {

// The low-level client the platform bases want; nothing uses it afterwards.
py::object dummy_api(Call& c) {
    // One str object serves as both arguments.
    py::str empty("");
    return call(c.global("_API"_n), empty, empty);
}

constexpr Params kEntityTypeInit{"(self, name: 'str' = 'MockedEntityType', entity_type_id: 'int' = 1)"};

// MockedEntityType("Beam") reaches the base initializer as (api, 1, "Beam"). The base stores the
// values, so reads of the double run the platform's own code.
py::object entity_type_init(Call& c) {
    // The platform takes the id before the name.
    c.super_method("__init__"_n)(dummy_api(c), c[kEntityTypeInit["entity_type_id"]], c[kEntityTypeInit["name"]]);
    return py::none();
}

// The defaults for params and date are None and are replaced inside the call, so no two revisions
// share one default Munch.
constexpr Params kEntityRevisionInit{
    "(self, params: 'Union[dict, Munch]' = None, created_date: 'datetime.datetime' = None, "
    "entity_revision_id: 'int' = 1)"};

py::object entity_revision_init(Call& c) {
    py::object api = dummy_api(c);
    // A new Munch also for params that already are one: the caller's object
    // is never the revision's.
    py::handle params = c[kEntityRevisionInit["params"]];
    py::object munch = c.global("Munch"_n);
    // None and an empty dict both end as an empty Munch. This differs from MockedEntity, where
    // None means that there are no params at all.
    py::object kept = truthy(params) ? call(munch, params) : call(munch);
    py::handle created = c[kEntityRevisionInit["created_date"]];
    // The default date is built at the call, and only when none was given: midnight on 1 January
    // 2000, without a time zone. A given date is passed on as the same object.
    py::object date = truthy(created) ? py::reinterpret_borrow<py::object>(created)
                                      : call(get_attr(c.global("datetime"_n), "datetime"_n), py::int_(2000),
                                             py::int_(1), py::int_(1));
    // The base takes these by position, in the order api, id, params, date, which is not the order
    // of this class's own parameters.
    c.call_super("__init__"_n, api, c[kEntityRevisionInit["entity_revision_id"]], kept, date);
    return py::none();
}

// The bare * makes all of these keyword-only: MockedUser("Ann") is a TypeError,
// MockedUser(first_name="Ann") is accepted.
constexpr Params kUserInit{
    "(self, *, first_name: 'str' = 'Jane', last_name: 'str' = 'Marsh', email: 'str' = 'jane.marsh@example.com', "
    "job_title: 'str' = 'Employee', user_id: 'int' = 1)"};

py::object user_init(Call& c) {
    // The client goes by position and the rest by keyword. The list of names and the list of
    // values are matched by position, so they must be changed together. The parameter user_id is
    // handed on under the name id_.
    c.super_method("__init__"_n)({dummy_api(c)}, kw<"id_", "first_name", "last_name", "email", "job_title">,
                                 {c[kUserInit["user_id"]], c[kUserInit["first_name"]], c[kUserInit["last_name"]],
                                 c[kUserInit["email"]], c[kUserInit["job_title"]]});
    return py::none();
}

// isinstance falls back on __class__ when the real type does not match, so isinstance(double,
// FileResource) is true although the class does not inherit from it. type(double) still gives
// MockedFileResource.
py::object file_resource_class(Call& c) { return c.global("FileResource"_n); }

constexpr Params kFileResourceInit{"(self, file: 'File' = None, filename: 'str' = 'mocked_file.txt')"};

// The class has no platform base, so there is no base initializer to call and no client to make.
// Both values become plain attributes that a test can read or replace.
py::object file_resource_init(Call& c) {
    py::handle self = c.self();
    py::handle file = c[kFileResourceInit["file"]];
    // The default file is one object of the module, not a new one for each double: two doubles
    // made without a file hold the same File. It is looked up only when the given file is falsy.
    set_attr(self, "file"_n, truthy(file) ? py::reinterpret_borrow<py::object>(file) : c.global("_DEFAULT_FILE"_n));
    set_attr(self, "filename"_n, c[kFileResourceInit["filename"]]);
    return py::none();
}

constexpr Params kOpen{"(self, encoding: 'str' = None) -> 'TextIO'"};

// The file is read at each call: a test may put another one in its place.
py::object file_resource_open(Call& c) {
    // The encoding is passed on as a keyword even when it is None, so the choice of a default is
    // left to the file. Whatever a test puts in self.file must accept that keyword.
    return call_method(get_attr(c.self(), "file"_n), "open"_n, {}, kw<"encoding">, {c[kOpen["encoding"]]});
}

// Reads self.file anew as open does, so a replaced file counts here too.
py::object file_resource_open_binary(Call& c) { return call_method(get_attr(c.self(), "file"_n), "open_binary"_n); }

const char* const kEntityTypeDoc = R"(::version(v13.3.0)

To mock an entity type.
)";

const char* const kEntityRevisionDoc = R"(::version(v13.3.0)

To mock an entity revision.

Example with params as a plain dict::

    import ostrel as osl

    params = {"number": 1, "entity": osl.testing.MockedEntity(), "file": osl.testing.MockedFileResource()}
    revision = osl.testing.MockedEntityRevision(params)

Example with params read from a JSON file by mock_params::

    params = osl.testing.mock_params(Path(__file__).parent / "params.json", MyParametrization)
    revision = osl.testing.MockedEntityRevision(params)

:param params: Return value of EntityRevision.params. Must be deserialized params; None for empty params.
:param created_date: Return value of EntityRevision.created_date. None for the date (2000, 1, 1).
:param entity_revision_id: Return value of EntityRevision.id.
)";

const char* const kUserDoc = R"(::version(v13.3.0)

To mock a user.
)";

const char* const kFileResourceDoc = R"(::version(v13.3.0)

To mock a file resource.

:param file: Return value of FileResource.file. None for a default file with the content "mocked content".
:param filename: Return value of FileResource.filename.
)";

const char* const kOpenDoc = R"(::version(v14.28.0)

Opens the file directly in text mode, with the system's encoding when none is given::

    with params.my_file.open() as f:
        content = f.read()

:param encoding: Encoding of the text; None for the system's default.
)";

const char* const kOpenBinaryDoc = R"(::version(v14.28.0)

Opens the file directly in binary mode::

    with params.my_file.open_binary() as f:
        content = f.read()
)";

}  // namespace

// Wrapping the initializer in uses_super goes with the super call in its body. The base is given
// by name, and the other members come from it by inheritance.
ClassDecl mocked_entity_type_class() {
    return ClassDecl{"MockedEntityType", {"EntityType"}, nullptr, {
        uses_super(method("__init__", kEntityTypeInit, entity_type_init, kEntityTypeDoc)),
    }};
}

ClassDecl mocked_entity_revision_class() {
    return ClassDecl{"MockedEntityRevision", {"EntityRevision"}, nullptr, {
        uses_super(method("__init__", kEntityRevisionInit, entity_revision_init, kEntityRevisionDoc)),
    }};
}

ClassDecl mocked_user_class() {
    return ClassDecl{"MockedUser", {"User"}, nullptr, {
        uses_super(method("__init__", kUserInit, user_init, kUserDoc)),
    }};
}

// The empty list of bases is why __class__ is declared as a property here, and why open and
// open_binary have to be supplied by the double itself.
ClassDecl mocked_file_resource_class() {
    return ClassDecl{"MockedFileResource", {}, nullptr, {
        property("__class__", "(self) -> 'Type'", file_resource_class),
        method("__init__", kFileResourceInit, file_resource_init, kFileResourceDoc),
        method("open", kOpen, file_resource_open, kOpenDoc),
        method("open_binary", "(self) -> 'BinaryIO'", file_resource_open_binary, kOpenBinaryDoc),
    }};
}

}  // namespace ostrel::testing
