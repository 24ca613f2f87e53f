// Doubles of an entity type, an entity revision, the current user and a file
// resource. The first three are platform classes made from test values; the
// file resource poses as the platform's and opens a File.
#include "support/objects.hpp"
#include "testing/testing.hpp"

namespace ostrel::testing {
namespace {

// The low-level client the platform bases want; nothing uses it afterwards.
py::object dummy_api(Call& c) { return c.global("_API")("", ""); }

py::object entity_type_init(Call& c) {
    py::object init = c.super().attr("__init__");
    // The platform takes the id before the name.
    init(dummy_api(c), c["entity_type_id"], c["name"]);
    return py::none();
}

py::object entity_revision_init(Call& c) {
    py::object init = c.super().attr("__init__");
    py::object api = dummy_api(c);
    py::handle params = c["params"];
    py::object munch = c.global("Munch");
    py::object kept = truthy(params) ? munch(params) : munch();
    py::handle created = c["created_date"];
    py::object date = truthy(created) ? py::reinterpret_borrow<py::object>(created)
                                      : c.global("datetime").attr("datetime")(2000, 1, 1);
    init(api, c["entity_revision_id"], kept, date);
    return py::none();
}

py::object user_init(Call& c) {
    py::object init = c.super().attr("__init__");
    init(dummy_api(c), py::arg("id_") = c["user_id"], py::arg("first_name") = c["first_name"],
         py::arg("last_name") = c["last_name"], py::arg("email") = c["email"], py::arg("job_title") = c["job_title"]);
    return py::none();
}

py::object file_resource_class(Call& c) { return c.global("FileResource"); }

py::object file_resource_init(Call& c) {
    py::handle self = c.self();
    py::handle file = c["file"];
    self.attr("file") = truthy(file) ? py::reinterpret_borrow<py::object>(file) : c.global("_DEFAULT_FILE");
    self.attr("filename") = c["filename"];
    return py::none();
}

py::object file_resource_open(Call& c) {
    return c.self().attr("file").attr("open")(py::arg("encoding") = c["encoding"]);
}

py::object file_resource_open_binary(Call& c) { return c.self().attr("file").attr("open_binary")(); }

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

ClassDecl mocked_entity_type_class() {
    return ClassDecl{"MockedEntityType", {"EntityType"}, nullptr, {
        uses_super(method("__init__", "(self, name: 'str' = 'MockedEntityType', entity_type_id: 'int' = 1)",
                          entity_type_init, kEntityTypeDoc)),
    }};
}

ClassDecl mocked_entity_revision_class() {
    return ClassDecl{"MockedEntityRevision", {"EntityRevision"}, nullptr, {
        uses_super(method("__init__",
                          "(self, params: 'Union[dict, Munch]' = None, created_date: 'datetime.datetime' = None, "
                          "entity_revision_id: 'int' = 1)",
                          entity_revision_init, kEntityRevisionDoc)),
    }};
}

ClassDecl mocked_user_class() {
    return ClassDecl{"MockedUser", {"User"}, nullptr, {
        uses_super(method("__init__",
                          "(self, *, first_name: 'str' = 'Jane', last_name: 'str' = 'Marsh', "
                          "email: 'str' = 'jane.marsh@example.com', job_title: 'str' = 'Employee', "
                          "user_id: 'int' = 1)",
                          user_init, kUserDoc)),
    }};
}

ClassDecl mocked_file_resource_class() {
    return ClassDecl{"MockedFileResource", {}, nullptr, {
        property("__class__", "(self) -> 'Type'", file_resource_class),
        method("__init__", "(self, file: 'File' = None, filename: 'str' = 'mocked_file.txt')", file_resource_init,
               kFileResourceDoc),
        method("open", "(self, encoding: 'str' = None) -> 'TextIO'", file_resource_open, kOpenDoc),
        method("open_binary", "(self) -> 'BinaryIO'", file_resource_open_binary, kOpenBinaryDoc),
    }};
}

}  // namespace ostrel::testing
