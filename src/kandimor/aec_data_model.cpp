// _AECDataModelAPI: requests of the service's data-model GraphQL API.
#include "kandimor/escaping.hpp"
#include "kandimor/kandimor.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"

namespace ostrel::kandimor {
namespace {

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

py::object query_text(const Call& c, const char* literal) {
    return c.global("dedent")(literal).attr("strip")();
}

py::object send_request(Call& c) {
    py::dict body;
    body["query"] = c["query"];
    if (truthy(c["variables"])) body["variables"] = c["variables"];
    py::object session = c.global("_Context").attr("session_with_retries");
    py::dict headers;
    headers["Authorization"] = py::str("Bearer ") + c["access_token"];
    headers["Region"] = c["region"];
    py::object response = session.attr("post")(c.self().attr("GRAPHQL_URL"), py::arg("headers") = headers,
                                               py::arg("json") = body, py::arg("timeout") = kTimeout);
    response.attr("raise_for_status")();
    return response.attr("json")();
}

py::object pagination(const Call& c) {
    return c.self().attr("_get_pagination_variable")(py::arg("limit") = c["limit"], py::arg("cursor") = c["cursor"]);
}

py::object get_hubs(Call& c) {
    py::object query = query_text(c, kGetHubsQuery);
    py::dict variables;
    variables["pagination"] = pagination(c);
    return c.self().attr("_send_request")(query, c["region"], c["access_token"], variables);
}

py::object get_element_groups_by_hub(Call& c) {
    if (truthy(c["limit"]) && truthy(c["cursor"]))
        raise(c.global("ValueError"), "Cannot provide both limit and cursor");
    py::object query = query_text(c, kGetElementGroupsByHubQuery);
    py::dict variables;
    variables["hubId"] = c["hub_id"];
    variables["pagination"] = pagination(c);
    if (truthy(c["file_urn"])) {
        // The URN is data: quoted so that no character of it can end the
        // string or change the expression.
        std::string urn = strict_utf8(text(c["file_urn"]));
        py::dict filter;
        filter["query"] = py::str("'metadata.fileUrn'==" + quoted_filter_string(urn));
        variables["filter"] = filter;
    }
    return c.self().attr("_send_request")(query, c["region"], c["access_token"], variables);
}

py::object get_pagination_variable(Call& c) {
    py::dict variable;
    if (truthy(c["cursor"])) variable["cursor"] = c["cursor"];
    if (truthy(c["limit"])) variable["limit"] = c["limit"];
    return variable;
}

}  // namespace

ClassDecl aec_data_model_class() {
    constexpr const char* kHubsDocs = "https://developer.kandimor.example/data-model/graphql/hubs-query";
    return ClassDecl{"_AECDataModelAPI", {}, nullptr, {
        attribute("GRAPHQL_URL",
                  [](ModuleBuilder& m) -> py::object { return text(m.global("_BASE_URL")) + py::str("/aec/graphql"); }),
        classmethod("_send_request",
                    "(cls, query: 'str', region: 'str', access_token: 'str', variables: 'Optional[dict]' = None) "
                    "-> 'dict'",
                    send_request),
        classmethod("get_hubs",
                    "(cls, *, region: 'str', access_token: 'str', limit: 'int' = None, cursor: 'str' = None) -> 'dict'",
                    get_hubs, kHubsDocs),
        classmethod("get_element_groups_by_hub",
                    "(cls, *, hub_id: 'str', region: 'str', access_token: 'str', file_urn: 'Optional[str]' = None, "
                    "limit: 'int' = None, cursor: 'str' = None) -> 'dict'",
                    get_element_groups_by_hub, kHubsDocs),
        staticmethod("_get_pagination_variable", "(*, limit: 'int' = None, cursor: 'str' = None) -> 'dict'",
                     get_pagination_variable),
    }};
}

}  // namespace ostrel::kandimor
