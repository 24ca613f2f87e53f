"""The data-model GraphQL layer: query texts, request bodies and paging."""
import pytest
import requests

GRAPHQL = "https://api.kandimor.example/aec/graphql"

TAIL = [
    "    results {",
    "      id",
    "    }",
    "    pagination {",
    "      cursor",
    "    }",
    "  }",
    "}",
]
GET_HUBS = "\n".join([
    "query GetHubs($pagination: PaginationInput) {",
    "  hubs(pagination: $pagination) {",
    *TAIL,
])
GET_ELEMENT_GROUPS = "\n".join([
    "query GetElementGroupsByHub($hubId: ID!, $filter: ElementGroupFilterInput, $pagination: PaginationInput) {",
    "  elementGroupsByHub(hubId: $hubId, filter: $filter, pagination: $pagination) {",
    *TAIL,
])


def unquote_filter_value(expression, prefix="'metadata.fileUrn'=="):
    """The value of the one quoted string after `prefix`, with its escapes
    undone; fails when anything follows the closing quote."""
    assert expression.startswith(prefix + "'")
    value, index = [], len(prefix) + 1
    while True:
        ch = expression[index]
        if ch == "\\":
            value.append(expression[index + 1])
            index += 2
        elif ch == "'":
            break
        else:
            value.append(ch)
            index += 1
    assert index == len(expression) - 1, "text after the quoted value"
    return "".join(value)


@pytest.fixture
def api(kandimor):
    return kandimor._AECDataModelAPI


class TestQueryTexts:
    def test_hubs_query(self, api, session):
        session.script({})
        api.get_hubs(region="US", access_token="t")
        query = session.calls[0].query
        assert query == GET_HUBS
        assert (len(query.split("\n")), len(query)) == (10, 150)

    def test_element_groups_query(self, api, session):
        session.script({})
        api.get_element_groups_by_hub(hub_id="h", region="US", access_token="t")
        query = session.calls[0].query
        assert query == GET_ELEMENT_GROUPS
        assert (len(query.split("\n")), len(query)) == (10, 257)


class TestSendRequest:
    def test_one_post_with_token_and_region(self, api, session, http):
        body = {"data": {"hubs": {}}}
        session.script(http.reply(body))
        variables = {"pagination": {}}
        result = api._send_request("query Q { x }", "EMEA", "tok-1", variables)
        assert result is body
        [call] = session.calls
        assert call.method == "POST"
        assert call.args == (GRAPHQL,)
        assert set(call.kwargs) == {"headers", "json", "timeout"}
        assert list(call.headers.items()) == [("Authorization", "Bearer tok-1"), ("Region", "EMEA")]
        assert list(call.json.items()) == [("query", "query Q { x }"), ("variables", {"pagination": {}})]
        assert call.timeout == 10

    def test_keyword_arguments(self, api, session):
        session.script({})
        api._send_request(query="q", region="US", access_token="t", variables={"a": 1})
        assert session.calls[0].json == {"query": "q", "variables": {"a": 1}}

    @pytest.mark.parametrize("variables", [None, {}])
    def test_no_variables_sends_the_query_alone(self, api, session, variables):
        session.script({})
        api._send_request("q", "US", "t", variables)
        assert session.calls[0].json == {"query": "q"}

    def test_graphql_errors_in_a_success_reply_are_returned_unchanged(self, api, session, http):
        body = {"data": None, "errors": [{"message": "Not authorized", "path": ["hubs"]}]}
        session.script(http.reply(body))
        assert api._send_request("q", "US", "t") is body

    def test_error_status_raises_http_error(self, api, session, http):
        session.script(http.status(500))
        with pytest.raises(requests.exceptions.HTTPError):
            api.get_hubs(region="US", access_token="t")
        assert len(session.calls) == 1

    @pytest.mark.parametrize("call", [
        lambda api: api._send_request("q", "US", None),
        lambda api: api.get_hubs(region="US", access_token=None),
        lambda api: api.get_element_groups_by_hub(hub_id="h", region="US", access_token=None, file_urn="u"),
    ])
    def test_token_that_is_not_text_fails_before_any_request(self, api, session, call):
        with pytest.raises(TypeError):
            call(api)
        assert session.calls == []


class TestPagination:
    @pytest.mark.parametrize("limit, cursor, expected", [
        (None, None, []),
        (5, None, [("limit", 5)]),
        (None, "c1", [("cursor", "c1")]),
        (5, "c1", [("cursor", "c1"), ("limit", 5)]),
        (0, "", []),
        (0, "c1", [("cursor", "c1")]),
        (5, "", [("limit", 5)]),
    ])
    def test_pagination_variable(self, api, limit, cursor, expected):
        assert list(api._get_pagination_variable(limit=limit, cursor=cursor).items()) == expected

    def test_pagination_variable_defaults(self, api):
        assert api._get_pagination_variable() == {}

    @pytest.mark.parametrize("arguments, pagination", [
        ({}, {}),
        ({"cursor": "c1"}, {"cursor": "c1"}),
        ({"limit": 2}, {"limit": 2}),
        ({"limit": 2, "cursor": "c1"}, {"cursor": "c1", "limit": 2}),
        ({"limit": 0, "cursor": ""}, {}),
    ])
    def test_hubs_variables(self, api, session, arguments, pagination):
        session.script({})
        api.get_hubs(region="US", access_token="t", **arguments)
        [call] = session.calls
        assert call.variables == {"pagination": pagination}
        assert list(call.variables["pagination"]) == list(pagination)
        assert call.headers == {"Authorization": "Bearer t", "Region": "US"}

    def test_element_groups_refuse_limit_with_cursor(self, api, session):
        with pytest.raises(ValueError) as raised:
            api.get_element_groups_by_hub(hub_id="h", region="US", access_token="t", limit=5, cursor="c1")
        assert str(raised.value) == "Cannot provide both limit and cursor"
        assert type(raised.value) is ValueError
        assert session.calls == []

    @pytest.mark.parametrize("arguments, pagination", [
        ({"limit": 0, "cursor": "c1"}, {"cursor": "c1"}),
        ({"limit": 5, "cursor": ""}, {"limit": 5}),
        ({"limit": 5}, {"limit": 5}),
        ({}, {}),
    ])
    def test_element_groups_pagination(self, api, session, arguments, pagination):
        session.script({})
        api.get_element_groups_by_hub(hub_id="h", region="US", access_token="t", **arguments)
        assert session.calls[0].variables["pagination"] == pagination


class TestElementGroupFilter:
    @pytest.mark.parametrize("file_urn", [None, ""])
    def test_no_filter_without_urn(self, api, session, file_urn):
        session.script({})
        api.get_element_groups_by_hub(hub_id="h-1", region="US", access_token="t", file_urn=file_urn)
        assert list(session.calls[0].variables.items()) == [("hubId", "h-1"), ("pagination", {})]

    def test_filter_follows_hub_and_pagination(self, api, session):
        session.script({})
        api.get_element_groups_by_hub(hub_id="h-1", region="US", access_token="t",
                                      file_urn="urn:kdmr.dm.lineage:abc_-x", limit=10)
        assert list(session.calls[0].variables.items()) == [
            ("hubId", "h-1"),
            ("pagination", {"limit": 10}),
            ("filter", {"query": "'metadata.fileUrn'=='urn:kdmr.dm.lineage:abc_-x'"}),
        ]

    @pytest.mark.parametrize("file_urn, expression", [
        ("urn:a", r"'metadata.fileUrn'=='urn:a'"),
        ("it's", r"'metadata.fileUrn'=='it\'s'"),
        ("a\\b", r"'metadata.fileUrn'=='a\\b'"),
        ("tail\\", r"'metadata.fileUrn'=='tail\\'"),
        ("\\'", r"'metadata.fileUrn'=='\\\''"),
        ("x' or 'metadata.fileUrn'!='", r"'metadata.fileUrn'=='x\' or \'metadata.fileUrn\'!=\''"),
        ('say "hi"', "'metadata.fileUrn'=='say \"hi\"'"),
        ("urné", "'metadata.fileUrn'=='urné'"),
    ])
    def test_urn_enters_as_one_quoted_value(self, api, session, file_urn, expression):
        session.script({})
        api.get_element_groups_by_hub(hub_id="h", region="US", access_token="t", file_urn=file_urn)
        query = session.calls[0].variables["filter"]
        assert query == {"query": expression}
        assert unquote_filter_value(expression) == file_urn
