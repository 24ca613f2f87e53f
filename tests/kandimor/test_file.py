"""KandimorFile: ids from its URL, and the hub, latest version and element
group that it finds with requests and caches."""
import time
from unittest import mock
from urllib.parse import urlsplit

import pytest
import requests

PROJECT = "https://api.kandimor.example/project/v1"
DATA = "https://api.kandimor.example/data/v1"
GRAPHQL = "https://api.kandimor.example/aec/graphql"

PROJECT_ID = "b.123"
ITEM_ID = "urn:kdmr.dm.lineage:abc_-x"
URL = (f"https://kandimor.example/docs/files/projects/{PROJECT_ID}/folders/urn:kdmr.dm.folder:F1/detail/viewer"
       f"/items/{ITEM_ID}?mode=view")
URL_WITHOUT_ITEM = f"https://kandimor.example/docs/files/projects/{PROJECT_ID}/folders/F1"
URL_WITHOUT_PROJECT = f"https://kandimor.example/docs/files/items/{ITEM_ID}"

HUBS_FAILED = "Request to get hubs from Kandimor Platform Services failed"
PROJECT_FAILED = "Request to get project from Kandimor Platform Services failed"
VERSION_FAILED = "Request to get latest item version from Kandimor Platform Services failed"
AEC_HUBS_FAILED = "Request to get AEC Data Model hubs from Kandimor Platform Services failed"
AEC_GROUPS_FAILED = "Request to get AEC Data Model element groups from Kandimor Platform Services failed"
NO_PROJECT_ID = "Could not extract project id from URL"
NO_URN = "Could not extract urn (item id) from URL"


def hub(hub_id, region="EMEA"):
    return {"type": "hubs", "id": hub_id, "attributes": {"name": f"Hub {hub_id}", "region": region}}


def aec_page(hub_ids, cursor):
    return {"data": {"hubs": {"results": [{"id": hub_id} for hub_id in hub_ids], "pagination": {"cursor": cursor}}}}


def groups(*group_ids):
    results = [{"id": group_id, "name": f"Group {group_id}"} for group_id in group_ids]
    return {"data": {"elementGroupsByHub": {"results": results, "pagination": {"cursor": None}}}}


class Cloud:
    """The service, answering by address and GraphQL operation.

    Each answer is a payload (a 200 reply), a FakeResponse or an exception.
    A project or element-group request for a hub that has no answer gets 404.
    """

    def __init__(self, http):
        self.http = http
        self.hubs = {"data": []}
        self.projects = {}
        self.tip = {"data": {"id": "urn:kdmr.wipprod:fs.file:vf.abc?version=1"}}
        self.aec_pages = {None: aec_page([], None)}
        self.groups = {}
        self.pages_asked = 0

    def __call__(self, call):
        path = call.url
        if call.method == "GET" and path == PROJECT + "/hubs":
            return self.hubs
        if call.method == "GET" and path.startswith(PROJECT + "/hubs/"):
            hub_id = path[len(PROJECT + "/hubs/"):].split("/")[0]
            return self.projects.get(hub_id, self.http.status(404))
        if call.method == "GET" and path.startswith(DATA + "/projects/"):
            return self.tip
        if call.method == "POST" and path == GRAPHQL:
            variables = call.variables
            if call.query.startswith("query GetHubs"):
                # A search that asks for the first page again would never end.
                self.pages_asked += 1
                assert self.pages_asked <= 10, "hub pages asked for without end"
                return self.aec_pages[variables["pagination"].get("cursor")]
            return self.groups.get(variables["hubId"], self.http.status(404))
        raise AssertionError(f"unexpected request: {call.method} {path}")


def describe(call):
    """A request in short: what was asked, of which hub or page."""
    if call.method == "GET":
        if call.url == PROJECT + "/hubs":
            return "hubs"
        if call.url.startswith(PROJECT + "/hubs/"):
            return "project " + call.url.split("/")[-3]
        return "tip"
    if call.query.startswith("query GetHubs"):
        return "aec hubs " + call.variables["pagination"].get("cursor", "-")
    return "groups " + call.variables["hubId"]


@pytest.fixture
def cloud(session, http):
    service = Cloud(http)
    session.route(service)
    return service


@pytest.fixture
def log(session):
    return lambda: [describe(call) for call in session.calls]


@pytest.fixture
def make_file(kandimor):
    return lambda url=URL: kandimor.KandimorFile(url)


class TestIdsFromUrl:
    def test_creation_makes_no_request_and_accepts_any_text(self, kandimor, session):
        for url in ("", "not a url", URL_WITHOUT_ITEM):
            assert kandimor.KandimorFile(url).url == url
        assert kandimor.KandimorFile(url=URL).url == URL
        assert session.calls == []

    def test_ids(self, make_file):
        file = make_file()
        assert (file.project_id, file.urn) == (PROJECT_ID, ITEM_ID)

    def test_ids_are_read_anew(self, make_file):
        file = make_file()
        assert file.urn == ITEM_ID
        file._url = "https://h/projects/p2/items/i2"
        assert (file.project_id, file.urn) == ("p2", "i2")

    @pytest.mark.parametrize("url, prop, message", [
        (URL_WITHOUT_ITEM, "urn", NO_URN),
        (URL_WITHOUT_PROJECT, "project_id", NO_PROJECT_ID),
        ("https://h/projects/?items", "project_id", NO_PROJECT_ID),
        ("", "urn", NO_URN),
    ])
    def test_missing_segment(self, make_file, http, url, prop, message):
        with pytest.raises(ValueError) as raised:
            getattr(make_file(url), prop)
        assert http.chain(raised.value) == [(ValueError, message)]

    def test_ids_are_raw_but_requests_escape_them(self, make_file, session, http):
        file = make_file("https://kandimor.example/projects/b 1#x/items/urn%3Akdmr.dm:a&b?view=1")
        assert (file.project_id, file.urn) == ("b 1#x", "urn%3Akdmr.dm:a&b")
        session.script({"data": {"id": "v"}})
        file.get_latest_version("secret")
        address = urlsplit(session.urls[0])
        assert session.urls == [DATA + "/projects/b%201%23x/items/urn%3Akdmr.dm:a&b/tip"]
        assert (address.query, address.fragment) == ("", "")


class TestHubSearch:
    def test_first_hub_that_knows_the_project_is_cached(self, make_file, cloud, log, session):
        found = hub("h2", region="EMEA")
        cloud.hubs = {"data": [{"type": "hubs"}, hub(""), hub(None), hub("h1"), found, hub("h3")]}
        cloud.projects = {"h2": {"data": {"id": PROJECT_ID}}, "h3": {"data": {}}}
        file = make_file()
        assert file.get_hub_id("tok") == "h2"
        assert log() == ["hubs", "project h1", "project h2"]
        assert session.urls[1:] == [PROJECT + f"/hubs/{hub_id}/projects/{PROJECT_ID}" for hub_id in ("h1", "h2")]
        assert {call.headers["Authorization"] for call in session.calls} == {"Bearer tok"}
        # Hub cache: shared by get_region, reused whatever the token.
        assert file.get_region("other-token") == "EMEA"
        assert file.get_hub_id("other-token") == "h2"
        assert file._get_hub("t") is found
        assert len(session.calls) == 3

    def test_hub_ids_are_escaped(self, make_file, cloud, session):
        cloud.hubs = {"data": [hub("a/b#c")]}
        cloud.projects = {"a%2Fb%23c": {}}
        assert make_file().get_hub_id("t") == "a/b#c"
        assert session.urls[1] == PROJECT + f"/hubs/a%2Fb%23c/projects/{PROJECT_ID}"

    @pytest.mark.parametrize("method, message", [
        ("get_hub_id", "Could not obtain hub id"),
        ("get_region", "Could not obtain hub region"),
    ])
    def test_no_hub_knows_the_project(self, make_file, cloud, log, http, method, message):
        cloud.hubs = {"data": [hub("h1"), hub("h2")]}
        file = make_file()
        for _ in range(2):  # nothing cached: the second call searches again
            with pytest.raises(ValueError) as raised:
                getattr(file, method)("t")
            assert http.chain(raised.value) == [(ValueError, message), (ValueError, "No hub found")]
        assert log() == ["hubs", "project h1", "project h2"] * 2

    def test_empty_hub_list(self, make_file, cloud, http):
        with pytest.raises(ValueError) as raised:
            make_file()._get_hub("t")
        assert http.chain(raised.value) == [(ValueError, "No hub found")]

    @pytest.mark.parametrize("answer, cause", [
        ("status 401", requests.exceptions.HTTPError),
        ({"errors": ["denied"]}, KeyError),
    ])
    def test_hub_list_fails(self, make_file, cloud, http, answer, cause):
        cloud.hubs = http.status(401) if answer == "status 401" else answer
        file = make_file()
        with pytest.raises(ValueError) as raised:
            file._get_hub("t")
        assert [link[0] for link in http.chain(raised.value)] == [ValueError, cause]
        assert str(raised.value) == HUBS_FAILED
        for method, message in (("get_hub_id", "Could not obtain hub id"),
                                ("get_region", "Could not obtain hub region")):
            with pytest.raises(ValueError) as raised:
                getattr(file, method)("t")
            assert [text for _, text in http.chain(raised.value)[:2]] == [message, HUBS_FAILED]

    def test_value_error_of_the_hub_list_request_is_not_replaced(self, make_file, cloud, http):
        error = requests.exceptions.JSONDecodeError("Expecting value", "<html>", 0)
        cloud.hubs = http.reply(error)
        with pytest.raises(ValueError) as raised:
            make_file()._get_hub("t")
        assert raised.value is error

    def test_url_without_project_fails_at_the_first_hub_with_an_id(self, make_file, cloud, log, http):
        cloud.hubs = {"data": [{"type": "hubs"}, hub("h1"), hub("h2")]}
        file = make_file(URL_WITHOUT_PROJECT)
        with pytest.raises(ValueError) as raised:
            file._get_hub("t")
        assert http.chain(raised.value) == [(ValueError, PROJECT_FAILED), (ValueError, NO_PROJECT_ID)]
        assert log() == ["hubs"]
        with pytest.raises(ValueError) as raised:
            file.get_hub_id("t")
        assert [text for _, text in http.chain(raised.value)] == ["Could not obtain hub id", PROJECT_FAILED,
                                                                 NO_PROJECT_ID]

    def test_value_error_of_a_project_request_ends_the_search(self, make_file, cloud, log, http):
        error = requests.exceptions.JSONDecodeError("Expecting value", "<html>", 0)
        cloud.hubs = {"data": [hub("h1"), hub("h2")]}
        cloud.projects = {"h1": http.reply(error), "h2": {}}
        with pytest.raises(ValueError) as raised:
            make_file()._get_hub("t")
        assert str(raised.value) == PROJECT_FAILED
        assert raised.value.__cause__ is error
        assert log() == ["hubs", "project h1"]

    @pytest.mark.parametrize("found", [
        {"id": "h1"},
        {"id": "h1", "attributes": {"name": "no region"}},
    ])
    def test_hub_without_region_is_a_plain_key_error(self, make_file, cloud, found):
        cloud.hubs = {"data": [found]}
        cloud.projects = {"h1": {}}
        file = make_file()
        with pytest.raises(KeyError):
            file.get_region("t")
        assert file.get_hub_id("t") == "h1"

    def test_other_errors_pass_unchanged(self, make_file, cloud):
        cloud.hubs = {"data": None}
        with pytest.raises(TypeError):
            make_file().get_hub_id("t")


class TestLatestVersion:
    def test_one_request_for_the_item_tip(self, kandimor, make_file, session):
        tip = {"data": {"id": "urn:kdmr.wipprod:fs.file:vf.abc?version=3"}, "included": []}
        session.script(tip)
        version = make_file().get_latest_version("tok")
        [call] = session.calls
        assert call.url == DATA + f"/projects/{PROJECT_ID}/items/{ITEM_ID}/tip"
        assert call.headers == {"Authorization": "Bearer tok"}
        assert call.timeout == 10
        assert type(version) is kandimor.KandimorFileVersion
        assert version._access_token == "tok"
        assert version._data is tip["data"]
        assert version.urn == "urn:kdmr.wipprod:fs.file:vf.abc?version=3"

    def test_cached_for_the_same_token(self, make_file, session):
        session.script({"data": {"id": "v1"}})
        file = make_file()
        first = file.get_latest_version("tok")
        assert file.get_latest_version(access_token="tok") is first
        assert len(session.calls) == 1

    def test_another_token_fetches_and_replaces_the_cached_version(self, make_file, session):
        session.script({"data": {"id": "v1"}}, {"data": {"id": "v2"}}, {"data": {"id": "v3"}})
        file = make_file()
        first = file.get_latest_version("tok-a")
        second = file.get_latest_version("tok-b")
        assert second is not first
        assert (second._access_token, second.urn) == ("tok-b", "v2")
        assert [call.headers["Authorization"] for call in session.calls] == ["Bearer tok-a", "Bearer tok-b"]
        # The cache now holds the second version; the first token asks again.
        assert file.get_latest_version("tok-b") is second
        third = file.get_latest_version("tok-a")
        assert (third._access_token, third.urn) == ("tok-a", "v3")
        assert len(session.calls) == 3

    @pytest.mark.parametrize("url, cause", [
        (URL_WITHOUT_PROJECT, (ValueError, NO_PROJECT_ID)),
        (URL_WITHOUT_ITEM, (ValueError, NO_URN)),
        ("https://kandimor.example/docs/files", (ValueError, NO_PROJECT_ID)),
    ])
    def test_url_without_ids_makes_no_request(self, make_file, session, http, url, cause):
        file = make_file(url)
        for _ in range(2):
            with pytest.raises(ValueError) as raised:
                file.get_latest_version("t")
            assert http.chain(raised.value) == [(ValueError, VERSION_FAILED), cause]
        assert session.calls == []

    @pytest.mark.parametrize("answer, cause", [
        ("status 404", requests.exceptions.HTTPError),
        ({"links": {}}, KeyError),
        ("not json", requests.exceptions.JSONDecodeError),
    ])
    def test_failed_request_caches_nothing(self, make_file, session, http, answer, cause):
        if answer == "status 404":
            answer = http.status(404)
        elif answer == "not json":
            answer = http.reply(requests.exceptions.JSONDecodeError("Expecting value", "<html>", 0))
        session.script(answer, {"data": {"id": "v1"}})
        file = make_file()
        with pytest.raises(ValueError) as raised:
            file.get_latest_version("t")
        assert str(raised.value) == VERSION_FAILED
        assert type(raised.value.__cause__) is cause
        assert file.get_latest_version("t").urn == "v1"
        assert len(session.calls) == 2

    def test_token_that_is_not_text_passes_unchanged(self, make_file, session):
        with pytest.raises(TypeError):
            make_file().get_latest_version(None)
        assert session.calls == []


@pytest.fixture
def dm_hub(cloud):
    """The data-management hub of the file, in region EMEA."""
    cloud.hubs = {"data": [hub("h-dm", region="EMEA")]}
    cloud.projects = {"h-dm": {}}
    return cloud


class TestElementGroupSearch:
    def test_pages_then_hubs_in_order_and_the_first_group_is_cached(self, make_file, dm_hub, log, session, http):
        dm_hub.aec_pages = {
            None: aec_page(["A"], "c1"),
            "c1": {"data": {"hubs": {"results": [{"name": "no id"}, {"id": "B"}, {"id": "C"}],
                                     "pagination": {"cursor": "c2"}}}},
            "c2": aec_page(["D", "E"], None),
        }
        dm_hub.groups = {
            "A": http.status(500),
            "B": groups(),
            "C": {"data": {}},
            "D": groups("g1", "g2"),
            "E": groups("g9"),
        }
        file = make_file()
        assert file.get_aec_data_model_element_group_id("tok") == "g1"
        assert log() == ["hubs", "project h-dm", "aec hubs -", "aec hubs c1", "aec hubs c2",
                         "groups A", "groups B", "groups C", "groups D"]
        graphql = [call for call in session.calls if call.method == "POST"]
        assert all(call.url == GRAPHQL for call in graphql)
        assert all(call.headers == {"Authorization": "Bearer tok", "Region": "EMEA"} for call in graphql)
        assert all(call.variables["pagination"] == {} for call in graphql if "hubId" in call.variables)
        assert {call.variables["filter"]["query"] for call in graphql if "hubId" in call.variables} == {
            f"'metadata.fileUrn'=='{ITEM_ID}'"}
        assert file._aec_data_model_element_group == {"id": "g1", "name": "Group g1"}
        # Reused whatever the token; the hub cache serves get_region too.
        assert file.get_aec_data_model_element_group_id("other-token") == "g1"
        assert file.get_region("other-token") == "EMEA"
        assert len(session.calls) == 9

    @pytest.mark.parametrize("last_cursor", [None, ""])
    def test_paging_stops_without_a_cursor(self, make_file, dm_hub, log, last_cursor):
        dm_hub.aec_pages = {None: aec_page(["A"], "c1"), "c1": aec_page(["B"], last_cursor)}
        dm_hub.groups = {"B": groups("g")}
        assert make_file().get_aec_data_model_element_group_id("t") == "g"
        assert log()[2:] == ["aec hubs -", "aec hubs c1", "groups A", "groups B"]

    @staticmethod
    def pages_of(kandimor, cursors):
        """get_hubs answering with `cursors`, one page each, by the cursor
        asked for; the last page names none."""
        pages = {}
        asked = [None] + cursors
        for given, following in zip(asked, cursors + [None]):
            pages.setdefault(given, aec_page(["A"] if following is None else [], following))
        return mock.patch.object(kandimor._AECDataModelAPI, "get_hubs",
                                 staticmethod(lambda region, access_token, cursor: pages[cursor]))

    class Text(str):
        """A cursor of an app's str class, equal to the text it holds."""

    @pytest.mark.parametrize("cursors", [
        pytest.param(["c1", Text("c1")], id="an app's text equal to an earlier text"),
        pytest.param([Text("c1"), "c1"], id="a text equal to an earlier app's text"),
        pytest.param([Text("c1"), "c2", "c1"], id="a text given again after an app's text"),
    ])
    def test_a_cursor_given_again_is_found_whatever_its_class(self, kandimor, make_file, dm_hub, cursors):
        with self.pages_of(kandimor, cursors), pytest.raises(ValueError) as raised:
            make_file().get_aec_data_model_element_group_id("t")
        assert "gave a page cursor that it had already given" in str(raised.value)

    def test_long_cursors_cost_what_they_weigh(self, kandimor, make_file, dm_hub):
        """Telling a repeated cursor costs time in proportion to the cursors'
        length: cursors that differ only at their end (which a comparison
        of each with every earlier one reads whole) take no longer than
        cursors that differ at their start."""
        dm_hub.groups = {"A": groups("g")}
        length, count = 1 << 20, 300

        def search_time(cursor_of):
            cursors = [cursor_of(i) for i in range(count)]
            with self.pages_of(kandimor, cursors):
                started = time.perf_counter()
                assert make_file().get_aec_data_model_element_group_id("t") == "g"
                return time.perf_counter() - started

        differing_first = search_time(lambda i: f"{i:04d}" + "x" * (length - 4))
        differing_last = search_time(lambda i: "x" * (length - 4) + f"{i:04d}")
        assert differing_last < 3 * differing_first + 1.0

    def test_hub_cache_filled_earlier_is_used(self, make_file, dm_hub, log):
        dm_hub.aec_pages = {None: aec_page(["A"], None)}
        dm_hub.groups = {"A": groups("g")}
        file = make_file()
        file.get_hub_id("t")
        assert file.get_aec_data_model_element_group_id("t") == "g"
        assert log() == ["hubs", "project h-dm", "aec hubs -", "groups A"]

    def test_no_data_model_hub(self, make_file, dm_hub, log, http):
        with pytest.raises(ValueError) as raised:
            make_file().get_aec_data_model_element_group_id("t")
        assert http.chain(raised.value) == [(ValueError, "AEC Data Model Element Group ID not found")]
        assert log() == ["hubs", "project h-dm", "aec hubs -"]

    def test_no_hub_holds_a_group_and_nothing_is_cached(self, make_file, dm_hub, log, http):
        dm_hub.aec_pages = {None: aec_page(["A", "B"], None)}
        dm_hub.groups = {"B": groups()}
        file = make_file()
        for _ in range(2):
            with pytest.raises(ValueError) as raised:
                file.get_aec_data_model_element_group_id("t")
            assert http.chain(raised.value) == [(ValueError, "AEC Data Model Element Group ID not found")]
        assert log() == ["hubs", "project h-dm"] + ["aec hubs -", "groups A", "groups B"] * 2

    @pytest.mark.parametrize("answer, cause", [
        ("status 502", requests.exceptions.HTTPError),
        ({"errors": [{"message": "Not authorized"}]}, KeyError),
        ({"data": {"hubs": {"results": []}}}, KeyError),
    ])
    def test_hub_page_fails_before_any_group_is_asked(self, make_file, dm_hub, log, http, answer, cause):
        dm_hub.aec_pages = {None: aec_page(["A"], "c1"), "c1": http.status(502) if answer == "status 502" else answer}
        dm_hub.groups = {"A": groups("g")}
        with pytest.raises(ValueError) as raised:
            make_file().get_aec_data_model_element_group_id("t")
        assert str(raised.value) == AEC_HUBS_FAILED
        assert type(raised.value.__cause__) is cause
        assert log()[2:] == ["aec hubs -", "aec hubs c1"]

    def test_value_error_of_a_hub_page_is_not_replaced(self, make_file, dm_hub, http):
        error = requests.exceptions.JSONDecodeError("Expecting value", "<html>", 0)
        dm_hub.aec_pages = {None: http.reply(error)}
        with pytest.raises(ValueError) as raised:
            make_file().get_aec_data_model_element_group_id("t")
        assert raised.value is error

    def test_url_without_item_fails_at_the_first_hub_with_an_id(self, make_file, dm_hub, log, http):
        dm_hub.aec_pages = {None: {"data": {"hubs": {"results": [{"name": "no id"}, {"id": "A"}, {"id": "B"}],
                                                      "pagination": {"cursor": None}}}}}
        dm_hub.groups = {"A": groups("g")}
        with pytest.raises(ValueError) as raised:
            make_file(URL_WITHOUT_ITEM).get_aec_data_model_element_group_id("t")
        assert http.chain(raised.value) == [(ValueError, AEC_GROUPS_FAILED), (ValueError, NO_URN)]
        assert log() == ["hubs", "project h-dm", "aec hubs -"]

    def test_value_error_of_a_group_request_ends_the_search(self, make_file, dm_hub, log, http):
        error = requests.exceptions.JSONDecodeError("Expecting value", "<html>", 0)
        dm_hub.aec_pages = {None: aec_page(["A", "B"], None)}
        dm_hub.groups = {"A": http.reply(error), "B": groups("g")}
        with pytest.raises(ValueError) as raised:
            make_file().get_aec_data_model_element_group_id("t")
        assert str(raised.value) == AEC_GROUPS_FAILED
        assert raised.value.__cause__ is error
        assert log()[-1] == "groups A"

    def test_region_errors_pass_unchanged(self, make_file, cloud, log, http):
        cloud.hubs = {"data": [hub("h1")]}
        with pytest.raises(ValueError) as raised:
            make_file().get_aec_data_model_element_group_id("t")
        assert http.chain(raised.value) == [(ValueError, "Could not obtain hub region"),
                                            (ValueError, "No hub found")]
        assert log() == ["hubs", "project h1"]

    def test_other_errors_pass_unchanged(self, make_file, dm_hub):
        dm_hub.aec_pages = {None: aec_page(["A", "B"], None)}
        dm_hub.groups = {"A": {"data": None}, "B": groups("g")}
        with pytest.raises(TypeError):
            make_file().get_aec_data_model_element_group_id("t")
