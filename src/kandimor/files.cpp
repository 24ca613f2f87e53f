// KandimorFile (a file in the cloud service, given by its URL) and
// KandimorFileVersion (one version of it, with the token that fetched it).
#include "kandimor/escaping.hpp"
#include "kandimor/kandimor.hpp"
#include "support/errors.hpp"
#include "support/iteration.hpp"
#include "support/objects.hpp"

#include <algorithm>
#include <string>

namespace ostrel::kandimor {
namespace {

// The most pages of data-model hubs the element group search asks for. Even
// at one hub a page no account belongs to a thousand hubs, so only a service
// that keeps handing out new cursors reaches it.
constexpr int kMaxPages = 1000;

// Both classes are looked up by name at each use and called through Python, so the calls below go
// through their declared class methods and signatures.
py::object api(const Call& c) { return c.global("_DataManagementAPI"_n); }
py::object graph(const Call& c) { return c.global("_AECDataModelAPI"_n); }

// ---- KandimorFileVersion ---------------------------------------------------

py::object version_urn(Call& c) {
    try {
        return get_item(get_attr(c.self(), "_data"_n), "id"_n);
    } catch (py::error_already_set& e) {
        // Only a missing key is turned into the ValueError. Other errors, such as the TypeError
        // from subscripting a _data that is None, pass through unchanged.
        if (!e.matches(PyExc_KeyError)) throw;
        raise_from(PyExc_ValueError, "Could not obtain URN (id)", e);
    }
}

// Follows the same rule as the URN: a missing "attributes" key is a ValueError, not None.
py::object version_attributes(Call& c) {
    try {
        return get_item(get_attr(c.self(), "_data"_n), "attributes"_n);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        raise_from(PyExc_ValueError, "Could not obtain attributes", e);
    }
}

// Walks _data one key at a time, from relationships down to href. A key missing at any depth gives
// None instead of an error, and version_get_file turns that None into its own ValueError.
py::object version_storage_url(Call& c) {
    try {
        py::object node = get_attr(c.self(), "_data"_n);
        for (Name key : {"relationships"_n, "storage"_n, "meta"_n, "link"_n, "href"_n}) node = get_item(node, key);
        return node;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        return py::none();
    }
}

// The download URL comes from a reply and goes to File.from_url, which
// would read any scheme it knows (a local file among them). Only an https
// URL with a host passes; the message never shows the URL, whose query is
// the signature.
void refuse_unless_https(py::handle url) {
    // Checked first because the steps after it read the value as a str. The message names only the
    // type, not the value.
    if (!PyUnicode_Check(url.ptr()))
        raise(PyExc_ValueError,
              joined({"The short-lived download URL is not text but ", Py_TYPE(url.ptr())->tp_name}));
    std::string written = utf8(url);
    // The scheme is a view into `written`, which therefore has to stay alive until the last
    // message is built.
    std::string_view scheme = url_scheme(written);
    if (scheme.empty()) raise(PyExc_ValueError, "The short-lived download URL has no scheme; only https is accepted");
    // Schemes compare without regard to case (RFC 3986, 3.1).
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    // Sized up front because transform writes through the iterator and does not grow the string.
    // "HTTPS" becomes "https" and passes.
    std::string scheme_lower(scheme.size(), ' ');
    std::transform(scheme.begin(), scheme.end(), scheme_lower.begin(), lower);
    if (scheme_lower != "https")
        raise(PyExc_ValueError,
              joined({"The short-lived download URL has the scheme '", scheme, "'; only https is accepted"}));
    if (!url_has_host(written)) raise(PyExc_ValueError, "The short-lived download URL has no host");
}

// Goes from the storage URL to the bucket and object keys, trades those for a signed URL, checks
// that URL and only then hands it to File. The token is used for the signing request and is not
// passed to File.from_url.
py::object version_get_file(Call& c) {
    py::object download_url;
    try {
        py::object storage_url = get_attr(c.self(), "storage_url"_n);
        if (storage_url.is_none()) raise(PyExc_ValueError, "Could not obtain storage URL");
        py::object bucket_key = call_method(api(c), "extract_bucket_key_from_url"_n, storage_url);
        if (bucket_key.is_none()) raise(PyExc_ValueError, "Could not extract bucket_key from storage URL");
        py::object object_key = call_method(api(c), "extract_object_key_from_url"_n, storage_url);
        if (object_key.is_none()) raise(PyExc_ValueError, "Could not extract object_key from storage URL");
        py::object reply = method_of(api(c), "get_signed_s3_url"_n)(
            {}, kw<"bucket_key", "object_key", "access_token">,
            {bucket_key, object_key, get_attr(c.self(), "_access_token"_n)});
        download_url = get_item(reply, "url"_n);
        refuse_unless_https(download_url);
    } catch (py::error_already_set& e) {
        // A ValueError from the steps above, such as get_signed_s3_url refusing a token, is
        // wrapped like an HTTP error. The caller sees one general message, with the precise reason
        // as the error it was raised from.
        if (!matches_any(e, {PyExc_ValueError, c.global("HTTPError"_n), PyExc_KeyError})) throw;
        raise_from(PyExc_ValueError,
                   "Request to get a short-lived download URL from Kandimor Platform Services failed", e);
    }
    // Kept outside the try, so an error from File.from_url keeps its own type and is not reported
    // as a failed request for the URL.
    return call_method(c.global("File"_n), "from_url"_n, download_url);
}

// Makes the class a dataclass, so its annotations _access_token and _data become constructor
// arguments. file_get_latest_version relies on this when it passes them by keyword.
OSTREL_CALLEE_FIRST(1)
py::object dataclass_decorator(ModuleBuilder& m, py::object cls) {
    return m.global("dataclasses").attr("dataclass")(cls);
}

// ---- KandimorFile ----------------------------------------------------------

constexpr Params kFileInit{"(self, url: 'str')"};

// Stores the URL without checking it; a URL that lacks an id fails later, when urn or project_id
// is read. The three attributes set to None are caches, filled by _get_hub, get_latest_version and
// get_aec_data_model_element_group_id. They must exist from the start because those methods read
// them before anything else.
py::object file_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "_url"_n, c[kFileInit["url"]]);
    set_attr(self, "_latest_version"_n, py::none());
    set_attr(self, "_hub"_n, py::none());
    set_attr(self, "_aec_data_model_element_group"_n, py::none());
    return py::none();
}

py::object file_url(Call& c) { return get_attr(c.self(), "_url"_n); }

// Runs one of the extractors on the stored URL. They return None when nothing matches, which
// becomes a ValueError here. For a URL holding "/projects/p1/items/i2?v=3" the item extractor
// gives "i2", since an id ends at the next "/" or "?".
py::object id_from_url(const Call& c, Name extractor, const char* message) {
    py::object found = method_of(api(c), extractor)(get_attr(c.self(), "_url"_n));
    if (!truthy(found)) raise(PyExc_ValueError, message);
    return found;
}

py::object file_urn(Call& c) {
    return id_from_url(c, "extract_item_id_from_url"_n, "Could not extract urn (item id) from URL");
}

py::object file_project_id(Call& c) {
    return id_from_url(c, "extract_project_id_from_url"_n, "Could not extract project id from URL");
}

// Every method of the file but the constructor takes the token alone.
constexpr Params kWithToken{"(self, access_token: 'str')"};

// The URL does not say which hub holds the file, so this lists the hubs and asks each in turn for
// the project. The first hub that answers without an error is kept in _hub and returned, so later
// calls make no request.
py::object file_get_hub(Call& c) {
    py::handle self = c.self();
    py::object cached = get_attr(self, "_hub"_n);
    if (truthy(cached)) return cached;
    py::object token = py::reinterpret_borrow<py::object>(c[kWithToken["access_token"]]);

    py::object hubs;
    try {
        hubs = get_item(call_method(api(c), "get_hubs"_n, {}, kw<"access_token">, {token}), "data"_n);
    } catch (py::error_already_set& e) {
        // ValueError is not in this list, so a token refused by bearer surfaces with its own
        // message.
        if (!matches_any(e, {c.global("HTTPError"_n), PyExc_KeyError})) throw;
        raise_from(PyExc_ValueError, "Request to get hubs from Kandimor Platform Services failed", e);
    }

    for (py::handle hub : items_of(hubs)) {
        py::object hub_id = call_method(hub, "get"_n, "id"_n);
        // A hub entry without an id cannot be asked for the project, so it is passed over.
        if (!truthy(hub_id)) continue;
        try {
            method_of(api(c), "get_project"_n)({}, kw<"hub_id", "project_id", "access_token">,
                                               {hub_id, get_attr(self, "project_id"_n), token});
        } catch (py::error_already_set& e) {
            // An error status is read as "not in this hub" and the search goes on. This covers any
            // status the client raises as HTTPError, not just a missing project.
            if (e.matches(c.global("HTTPError"_n))) continue;
            // A ValueError comes from the inputs, such as a URL without a project id or a refused
            // token. It would recur for the next hub, so the search stops here.
            if (!e.matches(PyExc_ValueError)) throw;
            raise_from(PyExc_ValueError, "Request to get project from Kandimor Platform Services failed", e);
        }
        set_attr(self, "_hub"_n, hub);
        // The loop variable is a borrowed handle, so a reference of its own is taken for the
        // returned object.
        return py::reinterpret_borrow<py::object>(hub);
    }
    // Reached when the list is empty or when no hub in it answered for the project.
    raise(PyExc_ValueError, "No hub found");
}

// Calls _get_hub by name, so it shares the cached hub with get_region. Both a failed search and a
// hub without "id" end in the same ValueError.
py::object file_get_hub_id(Call& c) {
    try {
        return get_item(call_method(c.self(), "_get_hub"_n, c[kWithToken["access_token"]]), "id"_n);
    } catch (py::error_already_set& e) {
        if (!matches_any(e, {PyExc_ValueError, PyExc_KeyError})) throw;
        raise_from(PyExc_ValueError, "Could not obtain hub id", e);
    }
}

py::object file_get_region(Call& c) {
    py::object hub;
    try {
        hub = call_method(c.self(), "_get_hub"_n, c[kWithToken["access_token"]]);
    } catch (py::error_already_set& e) {
        // Only the search for the hub is wrapped; the region is read after the try, so a missing
        // key there is not caught.
        if (!e.matches(PyExc_ValueError)) throw;
        raise_from(PyExc_ValueError, "Could not obtain hub region", e);
    }
    // A hub without a region is a plain KeyError, unlike in get_hub_id.
    return get_item(get_item(hub, "attributes"_n), "region"_n);
}

// Returns the tip version of the item. The result is as recent as the fetch that filled the cache:
// repeated calls with the same token return the same object and do not ask the service again.
py::object file_get_latest_version(Call& c) {
    py::handle self = c.self();
    py::handle token = c[kWithToken["access_token"]];
    py::object cached = get_attr(self, "_latest_version"_n);
    // A version holds the token that fetched it; it is handed only to a
    // caller with that same token, so one caller's token never reaches
    // another.
    if (truthy(cached) && get_attr(cached, "_access_token"_n).equal(py::reinterpret_borrow<py::object>(token)))
        return cached;

    py::object data;
    try {
        // Both ids are read inside the try, because these properties raise ValueError when the URL
        // lacks them, and that is to be reported as a failed request too.
        py::object project_id = get_attr(self, "project_id"_n);
        py::object item_id = get_attr(self, "urn"_n);
        data = get_item(call_method(api(c), "get_item_tip"_n, {}, kw<"project_id", "item_id", "access_token">,
                                    {project_id, item_id, token}),
                        "data"_n);
    } catch (py::error_already_set& e) {
        if (!matches_any(e, {PyExc_ValueError, c.global("HTTPError"_n), PyExc_KeyError})) throw;
        raise_from(PyExc_ValueError, "Request to get latest item version from Kandimor Platform Services failed", e);
    }
    // The keywords must match the annotations declared in file_version_class, from which the
    // dataclass constructor is made.
    py::object version = call(c.global("KandimorFileVersion"_n), {}, kw<"_access_token", "_data">, {token, data});
    // There is one slot, so a call with another token replaces the version held. Callers that
    // alternate between two tokens fetch on each call.
    set_attr(self, "_latest_version"_n, version);
    return version;
}

// Works in two passes. It first collects the hubs the data-model API lists for the file's region,
// page by page, and then asks each hub for element groups filtered by the file's URN. The first
// group found is cached and its id returned.
py::object file_get_element_group_id(Call& c) {
    static PyObject* const first_index = PyLong_FromLong(0);
    py::handle self = c.self();
    py::object cached = get_attr(self, "_aec_data_model_element_group"_n);
    if (truthy(cached)) return get_item(cached, "id"_n);
    py::object token = py::reinterpret_borrow<py::object>(c[kWithToken["access_token"]]);
    // Done before either try, so a failure to find the region keeps its own error. It may itself
    // list hubs through the other API if _hub is not yet filled.
    py::object region = call_method(self, "get_region"_n, token);

    py::list hubs;
    try {
        // None makes the first request go out without a cursor, since _get_pagination_variable
        // drops falsy values.
        py::object cursor = py::none();
        // Every cursor given, in order, and the exact texts among them in a
        // set: a text is found again in time linear in its length, so a
        // service that hands out long cursors costs no more than it sends.
        py::list cursors_given;
        py::set texts_given;
        // Counts the cursors that are not exact str objects. They go into the list only, since a
        // value such as a dict cannot be hashed into a set.
        Py_ssize_t others_given = 0;
        auto given_before = [&](py::handle given) {
            // The set gives the right answer only while the cursor asked about and those given
            // before are plain str. Otherwise the list is searched by equality, which is slower
            // but works for any type.
            if (!PyUnicode_CheckExact(given.ptr()) || others_given) return contains(cursors_given, given);
            int found = PySet_Contains(texts_given.ptr(), given.ptr());
            // PySet_Contains returns -1 with a Python error set, which must be thrown and not
            // taken for "found".
            if (found < 0) throw py::error_already_set();
            return found == 1;
        };
        for (int pages = 1;; ++pages) {
            py::object reply = call_method(graph(c), "get_hubs"_n, {}, kw<"region", "access_token", "cursor">,
                                           {region, token, cursor});
            py::object page = get_item(get_item(reply, "data"_n), "hubs"_n);
            // A page's hubs are stored before its cursor is looked at, so the last page, which has
            // no further cursor, still counts.
            for (py::handle hub : get_item(page, "results"_n)) hubs.append(hub);
            cursor = get_item(get_item(page, "pagination"_n), "cursor"_n);
            // A cursor that is not sent (None or empty) would ask for the
            // first page again, forever.
            if (!truthy(cursor)) break;
            // A cursor given before leads round the same pages again.
            if (given_before(cursor))
                raise(PyExc_ValueError,
                      "Paging of AEC Data Model hubs stopped: Kandimor Platform Services gave a page cursor that it "
                      "had already given");
            // Tested only after a page has given another cursor, so a listing that ends exactly on
            // page 1000 succeeds and one that wants page 1001 fails.
            if (pages == kMaxPages)
                raise(PyExc_ValueError, joined({"Paging of AEC Data Model hubs stopped after ",
                                                std::to_string(kMaxPages), " pages, more than any account holds"}));
            // Recorded after the check above, or each cursor would be found as its own repeat. If
            // page 1 gives A, page 2 gives B and page 3 gives A again, the third is caught.
            cursors_given.append(cursor);
            if (!PyUnicode_CheckExact(cursor.ptr())) ++others_given;
            else if (PySet_Add(texts_given.ptr(), cursor.ptr()) < 0) throw py::error_already_set();
        }
    } catch (py::error_already_set& e) {
        // The two paging errors above are ValueErrors and are not listed here, so they reach the
        // caller with their own messages.
        if (!matches_any(e, {c.global("HTTPError"_n), PyExc_KeyError})) throw;
        raise_from(PyExc_ValueError, "Request to get AEC Data Model hubs from Kandimor Platform Services failed", e);
    }

    // Each hub has its own try, so one that fails or has no match does not end the search.
    for (py::handle hub : items_of(hubs)) {
        try {
            py::object hub_id = get_item(hub, "id"_n);
            py::object reply = method_of(graph(c), "get_element_groups_by_hub"_n)(
                {}, kw<"hub_id", "region", "access_token", "file_urn">,
                {hub_id, region, token, get_attr(self, "urn"_n)});
            // Assigning the indexed accessor to an object performs the lookup at this point,
            // inside the try. An empty result list therefore raises IndexError here, which means
            // this hub has no group for the file.
            py::object first =
                get_item(get_item(get_item(reply, "data"_n), "elementGroupsByHub"_n), "results"_n)[first_index];
            set_attr(self, "_aec_data_model_element_group"_n, first);
            return get_item(first, "id"_n);
        } catch (py::error_already_set& e) {
            // A refused request, a reply without the expected keys and an empty result all move on
            // to the next hub.
            if (matches_any(e, {c.global("HTTPError"_n), PyExc_KeyError, PyExc_IndexError})) continue;
            // A ValueError, for example from a URL without an item id, would be the same for the
            // other hubs, so it ends the search. Errors of other types pass through unwrapped.
            if (!e.matches(PyExc_ValueError)) throw;
            raise_from(PyExc_ValueError,
                       "Request to get AEC Data Model element groups from Kandimor Platform Services failed", e);
        }
    }
    // Reached when no hubs were listed or when each of them was passed over.
    raise(PyExc_ValueError, "AEC Data Model Element Group ID not found");
}

}  // namespace

// The two annotation names serve three places: the constructor that the decorator generates, the
// keywords used in file_get_latest_version, and the attributes read by the version functions.
// Renaming one means changing them all. The storage_url property is likewise read by name in
// version_get_file.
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

// The methods that take a token build their signature from kWithToken plus a return annotation,
// for example "(self, access_token: 'str') -> 'dict'". Their bodies find the argument through
// kWithToken, so a method with further parameters would need its own Params. _get_hub has to be
// declared here although it is internal, because get_hub_id and get_region call it by name on the
// object.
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
            method("__init__", kFileInit, file_init),
            property("url", "(self) -> 'str'", file_url, "The URL of the file."),
            property("urn", "(self) -> 'str'", file_urn, "The item id (URN) taken from the URL."),
            property("project_id", "(self) -> 'str'", file_project_id, "The project id taken from the URL."),
            method("get_hub_id", std::string(kWithToken) + " -> 'str'", file_get_hub_id,
                   "The id of the hub that holds the file."),
            method("get_region", std::string(kWithToken) + " -> 'str'", file_get_region,
                   "The region of the hub that holds the file."),
            method("get_latest_version", std::string(kWithToken) + " -> 'KandimorFileVersion'",
                   file_get_latest_version, "The latest version of the file."),
            method("get_aec_data_model_element_group_id", std::string(kWithToken) + " -> 'str'",
                   file_get_element_group_id, "The id of the file's element group in the data model."),
            method("_get_hub", std::string(kWithToken) + " -> 'dict'", file_get_hub),
        }};
}

}  // namespace ostrel::kandimor
