// _DataManagementAPI: GET requests of the service's data-management REST API
// and the extraction of ids from its web and storage URLs.
#include "kandimor/escaping.hpp"
#include "kandimor/kandimor.hpp"
#include "support/objects.hpp"

namespace ostrel::kandimor {
namespace {

constexpr int kTimeout = 10;

// One segment of a request address: the value as text, escaped.
std::string segment(py::handle value) { return path_segment(strict_utf8(text(value))); }

// The steps every request shares: the HTTP client read now, one GET with
// the bearer token, an error status raised, the JSON body returned.
py::object get_json(const Call& c, const std::function<std::string()>& address) {
    py::object session = c.global("_Context").attr("session_with_retries");
    py::str url(address());
    py::dict headers;
    headers["Authorization"] = py::str("Bearer ") + c["access_token"];
    py::object response = session.attr("get")(url, py::arg("headers") = headers, py::arg("timeout") = kTimeout);
    response.attr("raise_for_status")();
    return response.attr("json")();
}

// The address attribute formatted as text, as an f-string would.
std::string base(const Call& c, const char* attribute) { return strict_utf8(text(c.self().attr(attribute))); }

py::object extract_element_id_from_url(Call& c) {
    py::object pattern = py::str("/") + text(c["element_category"]) + py::str("/([^/?]+)");
    py::object match = c.global("re").attr("search")(pattern, c["url"]);
    if (match.is_none()) return py::none();
    return match.attr("group")(1);
}

py::object extract_id(Call& c, const char* category) {
    return c.self().attr("_extract_element_id_from_url")(py::arg("element_category") = category,
                                                         py::arg("url") = c["url"]);
}

py::object extract_project_id_from_url(Call& c) { return extract_id(c, "projects"); }
py::object extract_item_id_from_url(Call& c) { return extract_id(c, "items"); }
py::object extract_bucket_key_from_url(Call& c) { return extract_id(c, "buckets"); }
py::object extract_object_key_from_url(Call& c) { return extract_id(c, "objects"); }

py::object get_item_tip(Call& c) {
    return get_json(c, [&] {
        return base(c, "DATA_BASE_URL") + "/projects/" + segment(c["project_id"]) + "/items/" +
               segment(c["item_id"]) + "/tip";
    });
}

py::object get_signed_s3_url(Call& c) {
    return get_json(c, [&] {
        return base(c, "OSS_BASE_URL") + "/buckets/" + segment(c["bucket_key"]) + "/objects/" +
               segment(c["object_key"]) + "/signeds3download";
    });
}

py::object get_hubs(Call& c) {
    return get_json(c, [&] { return base(c, "PROJECT_BASE_URL") + "/hubs"; });
}

py::object get_hub(Call& c) {
    return get_json(c, [&] { return base(c, "PROJECT_BASE_URL") + "/hubs/" + segment(c["hub_id"]); });
}

py::object get_project(Call& c) {
    return get_json(c, [&] {
        return base(c, "PROJECT_BASE_URL") + "/hubs/" + segment(c["hub_id"]) + "/projects/" +
               segment(c["project_id"]);
    });
}

Producer base_url_with(const char* root) {
    return [root](ModuleBuilder& m) -> py::object { return text(m.global("_BASE_URL")) + py::str(root); };
}


}  // namespace

ClassDecl data_management_class() {
    return ClassDecl{"_DataManagementAPI", {}, nullptr, {
        attribute("PROJECT_BASE_URL", base_url_with("/project/v1")),
        attribute("DATA_BASE_URL", base_url_with("/data/v1")),
        attribute("OSS_BASE_URL", base_url_with("/oss/v2")),
        staticmethod("_extract_element_id_from_url",
                     "(*, url: 'str', element_category: 'str') -> 'Optional[str]'", extract_element_id_from_url),
        classmethod("extract_project_id_from_url", "(cls, url: 'str') -> 'Optional[str]'",
                    extract_project_id_from_url),
        classmethod("extract_item_id_from_url", "(cls, url: 'str') -> 'Optional[str]'", extract_item_id_from_url),
        classmethod("extract_bucket_key_from_url", "(cls, url: 'str') -> 'Optional[str]'",
                    extract_bucket_key_from_url),
        classmethod("extract_object_key_from_url", "(cls, url: 'str') -> 'Optional[str]'",
                    extract_object_key_from_url),
        classmethod("get_item_tip", "(cls, *, project_id: 'str', item_id: 'str', access_token: 'str') -> 'dict'",
                    get_item_tip, "https://developer.kandimor.example/data-management/projects-items-tip-GET"),
        classmethod("get_signed_s3_url",
                    "(cls, *, bucket_key: 'str', object_key: 'str', access_token: 'str') -> 'dict'",
                    get_signed_s3_url,
                    "https://developer.kandimor.example/object-storage/buckets-objects-signeds3download-GET"),
        classmethod("get_hubs", "(cls, *, access_token: 'str') -> 'dict'", get_hubs,
                    "https://developer.kandimor.example/data-management/hubs-GET"),
        classmethod("get_hub", "(cls, *, hub_id: 'str', access_token: 'str') -> 'dict'", get_hub,
                    "https://developer.kandimor.example/data-management/hubs-hub_id-GET"),
        classmethod("get_project", "(cls, *, hub_id: 'str', project_id: 'str', access_token: 'str') -> 'dict'",
                    get_project, "https://developer.kandimor.example/data-management/hubs-projects-project_id-GET"),
    }};
}

}  // namespace ostrel::kandimor
