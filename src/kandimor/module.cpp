// Module ostrel.external.kandimor: client of the cloud design-data service.
#include "kandimor/kandimor.hpp"

namespace ostrel::kandimor {
namespace {

// Scheme and host of the service's APIs; every address is this followed by
// a path root. A deployment setting.
constexpr const char* kBaseUrl = "https://api.kandimor.example";

void body(ModuleBuilder& m) {
    m.import({"dataclasses", "re"});
    m.from("textwrap", {"dedent"});
    m.from(".._vendor.requests.exceptions", {"HTTPError"});
    m.from("typing", {"Optional"});
    m.from("..core", {"_Context", "File"});
    m.set("_BASE_URL", py::str(kBaseUrl));

    m.cls(file_version_class());
    m.cls(file_class());
    m.cls(data_management_class());
    m.cls(aec_data_model_class());
}

}  // namespace

bool matches_any(const py::error_already_set& error, std::initializer_list<py::handle> types) {
    for (py::handle type : types)
        if (error.matches(type)) return true;
    return false;
}

}  // namespace ostrel::kandimor

OSTREL_MODULE(kandimor, "ostrel.external.kandimor", ostrel::kandimor::body)
