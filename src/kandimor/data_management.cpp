// _DataManagementAPI: GET requests of the service's data-management REST API
// and the extraction of ids from its web and storage URLs.
#include "kandimor/escaping.hpp"
#include "kandimor/kandimor.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"

namespace ostrel::kandimor {
namespace {

constexpr int kTimeout = 10;

// One segment of a request address: the value as text, escaped. Ids come
// from the app's URL and from the service's replies, so one that would climb
// the path is refused before anything is sent.
std::string segment(py::handle value, const char* name) {
    std::string written = path_segment(strict_utf8(text(value)));
    if (is_dot_segment(written))
        raise(PyExc_ValueError, joined({"The ", name, " is '.' or '..' (plain or percent-encoded), which would move "
                                        "the request to another address; nothing was sent"}));
    return written;
}

// The steps every request shares: the HTTP client read now, one GET with
// the bearer token, an error status raised, the JSON body returned.
py::object get_json(const Call& c, py::handle access_token, const std::function<std::string()>& address) {
    static PyObject* const timeout = PyLong_FromLong(kTimeout);
    py::object session = get_attr(c.global("_Context"_n), "session_with_retries"_n);
    py::str url(address());
    py::dict headers = new_dict(1);
    set_item(headers, "Authorization"_n, bearer(access_token));
    py::object response = call_method(session, "get"_n, {url}, kw<"headers", "timeout">, {headers, timeout});
    call_method(response, "raise_for_status"_n);
    return call_method(response, "json"_n);
}

// The address attribute formatted as text, as an f-string would.
std::string base(const Call& c, Name attribute) { return strict_utf8(text(get_attr(c.self(), attribute))); }

constexpr Params kExtractElement{"(*, url: 'str', element_category: 'str') -> 'Optional[str]'"};

py::object extract_element_id_from_url(Call& c) {
    static PyObject* const first_group = PyLong_FromLong(1);
    py::object pattern = py::reinterpret_borrow<py::object>("/"_n) + text(c[kExtractElement["element_category"]]) +
                         py::reinterpret_borrow<py::object>("/([^/?]+)"_n);
    py::object match = call_method(c.global("re"_n), "search"_n, pattern, c[kExtractElement["url"]]);
    if (match.is_none()) return py::none();
    return call_method(match, "group"_n, first_group);
}

constexpr Params kExtractId{"(cls, url: 'str') -> 'Optional[str]'"};

py::object extract_id(Call& c, Name category) {
    return call_method(c.self(), "_extract_element_id_from_url"_n, {}, kw<"element_category", "url">,
                       {category, c[kExtractId["url"]]});
}

py::object extract_project_id_from_url(Call& c) { return extract_id(c, "projects"_n); }
py::object extract_item_id_from_url(Call& c) { return extract_id(c, "items"_n); }
py::object extract_bucket_key_from_url(Call& c) { return extract_id(c, "buckets"_n); }
py::object extract_object_key_from_url(Call& c) { return extract_id(c, "objects"_n); }

constexpr Params kGetItemTip{"(cls, *, project_id: 'str', item_id: 'str', access_token: 'str') -> 'dict'"};

py::object get_item_tip(Call& c) {
    return get_json(c, c[kGetItemTip["access_token"]], [&] {
        return joined({base(c, "DATA_BASE_URL"_n), "/projects/", segment(c[kGetItemTip["project_id"]], "project_id"),
                       "/items/", segment(c[kGetItemTip["item_id"]], "item_id"), "/tip"});
    });
}

constexpr Params kGetSignedS3Url{"(cls, *, bucket_key: 'str', object_key: 'str', access_token: 'str') -> 'dict'"};

py::object get_signed_s3_url(Call& c) {
    return get_json(c, c[kGetSignedS3Url["access_token"]], [&] {
        return joined({base(c, "OSS_BASE_URL"_n), "/buckets/", segment(c[kGetSignedS3Url["bucket_key"]], "bucket_key"),
                       "/objects/", segment(c[kGetSignedS3Url["object_key"]], "object_key"), "/signeds3download"});
    });
}

constexpr Params kGetHubs{"(cls, *, access_token: 'str') -> 'dict'"};

py::object get_hubs(Call& c) {
    return get_json(c, c[kGetHubs["access_token"]], [&] { return base(c, "PROJECT_BASE_URL"_n) + "/hubs"; });
}

constexpr Params kGetHub{"(cls, *, hub_id: 'str', access_token: 'str') -> 'dict'"};

py::object get_hub(Call& c) {
    return get_json(c, c[kGetHub["access_token"]], [&] {
        return joined({base(c, "PROJECT_BASE_URL"_n), "/hubs/", segment(c[kGetHub["hub_id"]], "hub_id")});
    });
}

constexpr Params kGetProject{"(cls, *, hub_id: 'str', project_id: 'str', access_token: 'str') -> 'dict'"};

py::object get_project(Call& c) {
    return get_json(c, c[kGetProject["access_token"]], [&] {
        return joined({base(c, "PROJECT_BASE_URL"_n), "/hubs/", segment(c[kGetProject["hub_id"]], "hub_id"),
                       "/projects/", segment(c[kGetProject["project_id"]], "project_id")});
    });
}

Producer base_url_with(const char* root) {
    return [root](ModuleBuilder& m) -> py::object { return text(m.global("_BASE_URL")) + py::str(root); };
}


}  // namespace

py::object bearer(py::handle access_token) {
    PyObject* token = access_token.ptr();
    if (PyUnicode_Check(token)) {
        int kind = PyUnicode_KIND(token);
        const void* data = PyUnicode_DATA(token);
        for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(token); i < n; ++i) {
            Py_UCS4 ch = PyUnicode_READ(kind, data, i);
            // The HTTP client quotes a header with a line break in its error,
            // sends the other control characters on, and fails on a character
            // beyond Latin-1 with an error that holds the whole header.
            if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || ch > 0xFF)
                raise(PyExc_ValueError,
                      "The access token holds a line break or another control character, or a character beyond "
                      "Latin-1, which an HTTP header cannot carry (the token is not shown); nothing was sent");
        }
    }
    // Text concatenation, so a token that is not a str fails as it always did.
    return py::reinterpret_borrow<py::object>("Bearer "_n) + access_token;
}

ClassDecl data_management_class() {
    return ClassDecl{"_DataManagementAPI", {}, nullptr, {
        attribute("PROJECT_BASE_URL", base_url_with("/project/v1")),
        attribute("DATA_BASE_URL", base_url_with("/data/v1")),
        attribute("OSS_BASE_URL", base_url_with("/oss/v2")),
        staticmethod("_extract_element_id_from_url",
                     kExtractElement, extract_element_id_from_url),
        classmethod("extract_project_id_from_url", kExtractId,
                    extract_project_id_from_url),
        classmethod("extract_item_id_from_url", kExtractId, extract_item_id_from_url),
        classmethod("extract_bucket_key_from_url", kExtractId,
                    extract_bucket_key_from_url),
        classmethod("extract_object_key_from_url", kExtractId,
                    extract_object_key_from_url),
        classmethod("get_item_tip", kGetItemTip,
                    get_item_tip, "https://developer.kandimor.example/data-management/projects-items-tip-GET"),
        classmethod("get_signed_s3_url", kGetSignedS3Url, get_signed_s3_url,
                    "https://developer.kandimor.example/object-storage/buckets-objects-signeds3download-GET"),
        classmethod("get_hubs", kGetHubs, get_hubs,
                    "https://developer.kandimor.example/data-management/hubs-GET"),
        classmethod("get_hub", kGetHub, get_hub,
                    "https://developer.kandimor.example/data-management/hubs-hub_id-GET"),
        classmethod("get_project", kGetProject,
                    get_project, "https://developer.kandimor.example/data-management/hubs-projects-project_id-GET"),
    }};
}

}  // namespace ostrel::kandimor
