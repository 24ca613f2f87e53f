// KandimorFile (a file in the cloud service, given by its URL) and
// KandimorFileVersion (one version of it, with the token that fetched it).
#include "kandimor/kandimor.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"

namespace ostrel::kandimor {
namespace {

py::object api(const Call& c) { return c.global("_DataManagementAPI"); }
py::object graph(const Call& c) { return c.global("_AECDataModelAPI"); }

// ---- KandimorFileVersion ---------------------------------------------------

py::object version_urn(Call& c) {
    try {
        return c.self().attr("_data")["id"];
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        raise_from(PyExc_ValueError, "Could not obtain URN (id)", e);
    }
}

py::object version_attributes(Call& c) {
    try {
        return c.self().attr("_data")["attributes"];
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        raise_from(PyExc_ValueError, "Could not obtain attributes", e);
    }
}

py::object version_storage_url(Call& c) {
    try {
        py::object node = c.self().attr("_data");
        for (const char* key : {"relationships", "storage", "meta", "link", "href"}) node = node[key];
        return node;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        return py::none();
    }
}

py::object version_get_file(Call& c) {
    py::object download_url;
    try {
        py::object storage_url = c.self().attr("storage_url");
        if (storage_url.is_none()) raise(PyExc_ValueError, "Could not obtain storage URL");
        py::object bucket_key = api(c).attr("extract_bucket_key_from_url")(storage_url);
        if (bucket_key.is_none()) raise(PyExc_ValueError, "Could not extract bucket_key from storage URL");
        py::object object_key = api(c).attr("extract_object_key_from_url")(storage_url);
        if (object_key.is_none()) raise(PyExc_ValueError, "Could not extract object_key from storage URL");
        py::object reply = api(c).attr("get_signed_s3_url")(py::arg("bucket_key") = bucket_key,
                                                            py::arg("object_key") = object_key,
                                                            py::arg("access_token") = c.self().attr("_access_token"));
        download_url = reply["url"];
    } catch (py::error_already_set& e) {
        if (!matches_any(e, {PyExc_ValueError, c.global("HTTPError"), PyExc_KeyError})) throw;
        raise_from(PyExc_ValueError,
                   "Request to get a short-lived download URL from Kandimor Platform Services failed", e);
    }
    return c.global("File").attr("from_url")(download_url);
}

py::object dataclass_decorator(ModuleBuilder& m, py::object cls) { return m.global("dataclasses").attr("dataclass")(cls); }

// ---- KandimorFile ----------------------------------------------------------

py::object file_init(Call& c) {
    py::handle self = c.self();
    self.attr("_url") = c["url"];
    self.attr("_latest_version") = py::none();
    self.attr("_hub") = py::none();
    self.attr("_aec_data_model_element_group") = py::none();
    return py::none();
}

py::object file_url(Call& c) { return c.self().attr("_url"); }

py::object id_from_url(const Call& c, const char* extractor, const char* message) {
    py::object found = api(c).attr(extractor)(c.self().attr("_url"));
    if (!truthy(found)) raise(PyExc_ValueError, message);
    return found;
}

py::object file_urn(Call& c) {
    return id_from_url(c, "extract_item_id_from_url", "Could not extract urn (item id) from URL");
}

py::object file_project_id(Call& c) {
    return id_from_url(c, "extract_project_id_from_url", "Could not extract project id from URL");
}

py::object file_get_hub(Call& c) {
    py::handle self = c.self();
    py::object cached = self.attr("_hub");
    if (truthy(cached)) return cached;
    py::object token = py::reinterpret_borrow<py::object>(c["access_token"]);

    py::object hubs;
    try {
        hubs = api(c).attr("get_hubs")(py::arg("access_token") = token)["data"];
    } catch (py::error_already_set& e) {
        if (!matches_any(e, {c.global("HTTPError"), PyExc_KeyError})) throw;
        raise_from(PyExc_ValueError, "Request to get hubs from Kandimor Platform Services failed", e);
    }

    for (py::handle hub : hubs) {
        py::object hub_id = hub.attr("get")("id");
        if (!truthy(hub_id)) continue;
        try {
            api(c).attr("get_project")(py::arg("hub_id") = hub_id, py::arg("project_id") = self.attr("project_id"),
                                       py::arg("access_token") = token);
        } catch (py::error_already_set& e) {
            if (e.matches(c.global("HTTPError"))) continue;
            if (!e.matches(PyExc_ValueError)) throw;
            raise_from(PyExc_ValueError, "Request to get project from Kandimor Platform Services failed", e);
        }
        self.attr("_hub") = hub;
        return py::reinterpret_borrow<py::object>(hub);
    }
    raise(PyExc_ValueError, "No hub found");
}

py::object file_get_hub_id(Call& c) {
    try {
        return c.self().attr("_get_hub")(c["access_token"])["id"];
    } catch (py::error_already_set& e) {
        if (!matches_any(e, {PyExc_ValueError, PyExc_KeyError})) throw;
        raise_from(PyExc_ValueError, "Could not obtain hub id", e);
    }
}

py::object file_get_region(Call& c) {
    py::object hub;
    try {
        hub = c.self().attr("_get_hub")(c["access_token"]);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        raise_from(PyExc_ValueError, "Could not obtain hub region", e);
    }
    // A hub without a region is a plain KeyError, unlike in get_hub_id.
    return hub["attributes"]["region"];
}

py::object file_get_latest_version(Call& c) {
    py::handle self = c.self();
    py::handle token = c["access_token"];
    py::object cached = self.attr("_latest_version");
    // A version holds the token that fetched it; it is handed only to a
    // caller with that same token, so one caller's token never reaches
    // another.
    if (truthy(cached) && py::object(cached.attr("_access_token")).equal(py::reinterpret_borrow<py::object>(token))) return cached;

    py::object data;
    try {
        py::object project_id = self.attr("project_id");
        py::object item_id = self.attr("urn");
        data = api(c).attr("get_item_tip")(py::arg("project_id") = project_id, py::arg("item_id") = item_id,
                                           py::arg("access_token") = token)["data"];
    } catch (py::error_already_set& e) {
        if (!matches_any(e, {PyExc_ValueError, c.global("HTTPError"), PyExc_KeyError})) throw;
        raise_from(PyExc_ValueError, "Request to get latest item version from Kandimor Platform Services failed", e);
    }
    py::object version = c.global("KandimorFileVersion")(py::arg("_access_token") = token, py::arg("_data") = data);
    self.attr("_latest_version") = version;
    return version;
}

py::object file_get_element_group_id(Call& c) {
    py::handle self = c.self();
    py::object cached = self.attr("_aec_data_model_element_group");
    if (truthy(cached)) return cached["id"];
    py::object token = py::reinterpret_borrow<py::object>(c["access_token"]);
    py::object region = self.attr("get_region")(token);

    py::list hubs;
    try {
        py::object cursor = py::none();
        while (true) {
            py::object reply = graph(c).attr("get_hubs")(py::arg("region") = region, py::arg("access_token") = token,
                                                         py::arg("cursor") = cursor);
            py::object page = reply["data"]["hubs"];
            for (py::handle hub : page["results"]) hubs.append(hub);
            cursor = page["pagination"]["cursor"];
            // A cursor that is not sent (None or empty) would ask for the
            // first page again, forever.
            if (!truthy(cursor)) break;
        }
    } catch (py::error_already_set& e) {
        if (!matches_any(e, {c.global("HTTPError"), PyExc_KeyError})) throw;
        raise_from(PyExc_ValueError, "Request to get AEC Data Model hubs from Kandimor Platform Services failed", e);
    }

    for (py::handle hub : hubs) {
        try {
            py::object hub_id = hub["id"];
            py::object reply = graph(c).attr("get_element_groups_by_hub")(
                py::arg("hub_id") = hub_id, py::arg("region") = region, py::arg("access_token") = token,
                py::arg("file_urn") = self.attr("urn"));
            py::object first = reply["data"]["elementGroupsByHub"]["results"][py::int_(0)];
            self.attr("_aec_data_model_element_group") = first;
            return first["id"];
        } catch (py::error_already_set& e) {
            if (matches_any(e, {c.global("HTTPError"), PyExc_KeyError, PyExc_IndexError})) continue;
            if (!e.matches(PyExc_ValueError)) throw;
            raise_from(PyExc_ValueError,
                       "Request to get AEC Data Model element groups from Kandimor Platform Services failed", e);
        }
    }
    raise(PyExc_ValueError, "AEC Data Model Element Group ID not found");
}

}  // namespace

ClassDecl file_version_class() {
    return ClassDecl{
        "KandimorFileVersion", {},
        "One version of a file kept in the Kandimor cloud service.\n\n"
        "Do not instantiate this class directly: it is created by KandimorFile.get_latest_version.",
        {
            annotation("_access_token", "str",
                       [](ModuleBuilder& m) -> py::object {
                           // Declared as a field that stays out of the text form.
                           return m.global("dataclasses").attr("field")(py::arg("repr") = false);
                       }),
            annotation("_data", "dict"),
            property("urn", "(self) -> 'str'", version_urn, "The URN of this version."),
            property("attributes", "(self) -> 'dict'", version_attributes, "The attributes of this version."),
            property("storage_url", "(self) -> 'Optional[str]'", version_storage_url,
                     "The URL of the stored content of this version, or None."),
            method("get_file", "(self) -> 'File'", version_get_file,
                   "Download the content of this version through a short-lived signed URL."),
        },
        {dataclass_decorator},
    };
}

ClassDecl file_class() {
    return ClassDecl{"KandimorFile", {},
        "A file kept in the Kandimor cloud storage.\n\n"
        "Example::\n\n"
        "    integration = OAuth2Integration('kandimor-integration')\n"
        "    access_token = integration.get_access_token()\n"
        "    kandimor_file = params.kandimor_file  # a KandimorFileField\n"
        "    element_group_id = kandimor_file.get_aec_data_model_element_group_id(access_token)\n"
        "    project_id = kandimor_file.project_id\n"
        "    urn = kandimor_file.urn\n"
        "    hub_id = kandimor_file.get_hub_id(access_token)\n"
        "    region = kandimor_file.get_region(access_token)\n",
        {
            method("__init__", "(self, url: 'str')", file_init),
            property("url", "(self) -> 'str'", file_url, "The URL of the file."),
            property("urn", "(self) -> 'str'", file_urn, "The item id (URN) taken from the URL."),
            property("project_id", "(self) -> 'str'", file_project_id, "The project id taken from the URL."),
            method("get_hub_id", "(self, access_token: 'str') -> 'str'", file_get_hub_id,
                   "The id of the hub that holds the file."),
            method("get_region", "(self, access_token: 'str') -> 'str'", file_get_region,
                   "The region of the hub that holds the file."),
            method("get_latest_version", "(self, access_token: 'str') -> 'KandimorFileVersion'",
                   file_get_latest_version, "The latest version of the file."),
            method("get_aec_data_model_element_group_id", "(self, access_token: 'str') -> 'str'",
                   file_get_element_group_id, "The id of the file's element group in the data model."),
            method("_get_hub", "(self, access_token: 'str') -> 'dict'", file_get_hub),
        }};
}

}  // namespace ostrel::kandimor
