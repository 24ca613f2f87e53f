// _AECDataModelAPI: requests of the service's data-model GraphQL API.
#include "kandimor/escaping.hpp"
#include "kandimor/kandimor.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"

namespace ostrel::kandimor {
namespace {

// Handed to the HTTP client as the timeout argument of the post in send_request.
constexpr int kTimeout = 10;

// Kept indented as written beside the code; dedented and stripped at every
// call, so what is sent has no stray indentation.
constexpr const char* kGetHubsQuery = R"(
        query GetHubs($pagination: PaginationInput) {
          hubs(pagination: $pagination) {
            results {
              id
            }
            pagination {
              cursor
            }
          }
        }
    )";

// The three variable names here must match the keys that get_element_groups_by_hub sets. $hubId is
// marked required with "!", while $filter and $pagination may be left out.
constexpr const char* kGetElementGroupsByHubQuery = R"(
        query GetElementGroupsByHub($hubId: ID!, $filter: ElementGroupFilterInput, $pagination: PaginationInput) {
          elementGroupsByHub(hubId: $hubId, filter: $filter, pagination: $pagination) {
            results {
              id
            }
            pagination {
              cursor
            }
          }
        }
    )";

// The literal opens with a line break and closes with an indented blank line. The dedent step
// takes off the margin that the query lines share, and strip then drops the blank ends, so the
// text sent starts at "query".
py::object query_text(const Call& c, const char* literal) {
    return call_method(call(c.global("dedent"_n), py::str(literal)), "strip"_n);
}

constexpr Params kSendRequest{
    "(cls, query: 'str', region: 'str', access_token: 'str', variables: 'Optional[dict]' = None) -> 'dict'"};

// Builds the JSON body and headers, posts them to GRAPHQL_URL and returns the decoded reply whole.
// Callers pick "data" and the fields under it themselves.
py::object send_request(Call& c) {
    static PyObject* const timeout = PyLong_FromLong(kTimeout);
    py::dict body = new_dict(2);
    set_item(body, "query"_n, c[kSendRequest["query"]]);
    py::handle variables = c[kSendRequest["variables"]];
    // None and an empty dict both leave the "variables" key out of the body.
    if (truthy(variables)) set_item(body, "variables"_n, variables);
    py::object session = get_attr(c.global("_Context"_n), "session_with_retries"_n);
    py::dict headers = new_dict(2);
    // bearer raises ValueError for a token text that a header cannot carry. It runs before the
    // post, so such a token is never sent.
    set_item(headers, "Authorization"_n, bearer(c[kSendRequest["access_token"]]));
    set_item(headers, "Region"_n, c[kSendRequest["region"]]);
    py::object response = method_of(session, "post"_n)({get_attr(c.self(), "GRAPHQL_URL"_n)},
                                                       kw<"headers", "json", "timeout">, {headers, body, timeout});
    // Must come before the body is read, or an error reply would be returned as if it were data.
    call_method(response, "raise_for_status"_n);
    return call_method(response, "json"_n);
}

constexpr Params kGetHubs{
    "(cls, *, region: 'str', access_token: 'str', limit: 'int' = None, cursor: 'str' = None) -> 'dict'"};

constexpr Params kGetElementGroups{
    "(cls, *, hub_id: 'str', region: 'str', access_token: 'str', file_urn: 'Optional[str]' = None, "
    "limit: 'int' = None, cursor: 'str' = None) -> 'dict'"};

// Calls the helper through the class object by name, not as a C++ function, so a subclass that
// overrides _get_pagination_variable is respected. _send_request is reached the same way.
OSTREL_CALLEE_FIRST(1) py::object pagination(const Call& c, py::handle limit, py::handle cursor) {
    return call_method(c.self(), "_get_pagination_variable"_n, {}, kw<"limit", "cursor">, {limit, cursor});
}

py::object get_hubs(Call& c) {
    py::object query = query_text(c, kGetHubsQuery);
    py::dict variables = new_dict(1);
    set_item(variables, "pagination"_n, pagination(c, c[kGetHubs["limit"]], c[kGetHubs["cursor"]]));
    return call_method(c.self(), "_send_request"_n, query, c[kGetHubs["region"]], c[kGetHubs["access_token"]],
                       variables);
}

// Asks one hub for its element groups, narrowed to one file when file_urn is given. The query
// names hubId, filter and pagination; filter is left out of the variables when there is no URN.
py::object get_element_groups_by_hub(Call& c) {
    py::handle limit = c[kGetElementGroups["limit"]];
    py::handle cursor = c[kGetElementGroups["cursor"]];
    // Tests truth, not presence: limit 50 with cursor "abc" raises before anything is sent, but
    // limit 0 with cursor "abc" passes, and get_pagination_variable then drops the 0.
    if (truthy(limit) && truthy(cursor)) raise(c.global("ValueError"_n), "Cannot provide both limit and cursor");
    py::object query = query_text(c, kGetElementGroupsByHubQuery);
    py::dict variables = new_dict(3);
    set_item(variables, "hubId"_n, c[kGetElementGroups["hub_id"]]);
    set_item(variables, "pagination"_n, pagination(c, limit, cursor));
    py::handle file_urn = c[kGetElementGroups["file_urn"]];
    if (truthy(file_urn)) {
        // The URN is data: quoted so that no character of it can end the
        // string or change the expression.
        std::string urn = strict_utf8(text(file_urn));
        py::dict filter = new_dict(1);
        // For the URN a'b the filter text becomes 'metadata.fileUrn'=='a\'b'. Both sides of the
        // comparison are quoted strings in the filter language.
        set_item(filter, "query"_n, py::str("'metadata.fileUrn'==" + quoted_filter_string(urn)));
        set_item(variables, "filter"_n, filter);
    }
    return call_method(c.self(), "_send_request"_n, query, c[kGetElementGroups["region"]],
                       c[kGetElementGroups["access_token"]], variables);
}

constexpr Params kPaginationVariable{"(*, limit: 'int' = None, cursor: 'str' = None) -> 'dict'"};

// Keeps only the truthy values: limit 20 without a cursor gives {"limit": 20}, and neither gives
// an empty dict, which asks for the first page at the service's own page size.
py::object get_pagination_variable(Call& c) {
    py::dict variable;
    py::handle cursor = c[kPaginationVariable["cursor"]];
    py::handle limit = c[kPaginationVariable["limit"]];
    if (truthy(cursor)) set_item(variable, "cursor"_n, cursor);
    if (truthy(limit)) set_item(variable, "limit"_n, limit);
    return variable;
}

}  // namespace

// GRAPHQL_URL is the text of _BASE_URL with the path appended and no separator added, so a base
// that ends in "/" would give a double slash. The Params passed with each method are the same
// objects its body indexes arguments by, so the two must stay paired.
ClassDecl aec_data_model_class() {
    constexpr const char* kHubsDocs = "https://developer.kandimor.example/data-model/graphql/hubs-query";
    return ClassDecl{"_AECDataModelAPI", {}, nullptr, {
        attribute("GRAPHQL_URL",
                  [](ModuleBuilder& m) -> py::object { return text(m.global("_BASE_URL")) + py::str("/aec/graphql"); }),
        classmethod("_send_request", kSendRequest, send_request),
        classmethod("get_hubs", kGetHubs, get_hubs, kHubsDocs),
        classmethod("get_element_groups_by_hub", kGetElementGroups, get_element_groups_by_hub, kHubsDocs),
        staticmethod("_get_pagination_variable", kPaginationVariable, get_pagination_variable),
    }};
}

}  // namespace ostrel::kandimor
