"""Reference-leak workloads of ostrel.external.kandimor: ids from URLs, the
hub, version and element-group searches against a scripted service, and
their error paths with chained exceptions."""
import requests

import ostrel.core
from ostrel.external.kandimor import KandimorFile, KandimorFileVersion, _AECDataModelAPI, _DataManagementAPI

URL = ("https://kandimor.example/docs/files/projects/b.123/folders/F1/detail/viewer"
       "/items/urn:kdmr.dm.lineage:abc?mode=view")
STORAGE = "https://api.kandimor.example/oss/v2/buckets/wip.dm.prod/objects/some%20file.rvt?x=1"


class Response:
    def __init__(self, payload, status=200):
        self.payload, self.status = payload, status

    def raise_for_status(self):
        if self.status >= 400:
            raise requests.exceptions.HTTPError(f"{self.status} Error", response=self)

    def json(self):
        return self.payload


class Service:
    """Answers every request from a table: a GET by the last segments of its
    path, a GraphQL POST by its operation."""

    def __init__(self, hubs=None, projects=200, tip=None, signed=None, aec_hubs=None, groups=None):
        self.hubs = {"data": [{"id": "h1", "attributes": {"region": "EMEA"}}]} if hubs is None else hubs
        self.projects = projects
        self.tip = {"data": {"id": "urn:v?version=1", "attributes": {}, "relationships": {
            "storage": {"meta": {"link": {"href": STORAGE}}}}}} if tip is None else tip
        self.signed = {"url": "https://download.example/file"} if signed is None else signed
        self.aec_hubs = aec_hubs or {"data": {"hubs": {"results": [{"id": "h1"}], "pagination": {"cursor": None}}}}
        self.groups = groups or {"data": {"elementGroupsByHub": {"results": [{"id": "g1"}]}}}

    def get(self, url, headers=None, timeout=None):
        if url.endswith("/hubs"):
            return Response(self.hubs)
        if "/projects/" in url and "/hubs/" in url:
            return Response({}, self.projects)
        if url.endswith("/tip"):
            return Response(self.tip)
        if url.endswith("/signeds3download"):
            return Response(self.signed)
        raise AssertionError(url)

    def post(self, url, headers=None, json=None, timeout=None):
        if json["query"].startswith("query GetHubs"):
            return Response(self.aec_hubs)
        return Response(self.groups)


def use(service):
    ostrel.core._Context.session_with_retries = service


def expect(error, function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except error as caught:
        return caught
    raise AssertionError(f"{function!r} did not raise {error.__name__}")


def workload_ids_from_urls():
    cloud_file = KandimorFile(URL)
    assert (cloud_file.project_id, cloud_file.urn) == ("b.123", "urn:kdmr.dm.lineage:abc")
    for url in ("https://x/projects/", "https://x/projects//items/", "no url at all"):
        expect(ValueError, getattr, KandimorFile(url), "urn")
        expect(ValueError, getattr, KandimorFile(url), "project_id")
    assert _DataManagementAPI.extract_bucket_key_from_url(STORAGE) == "wip.dm.prod"
    assert _DataManagementAPI.extract_object_key_from_url(url=STORAGE) == "some%20file.rvt"
    expect(TypeError, _DataManagementAPI.extract_item_id_from_url, None)


def workload_hub_and_region():
    use(Service())
    cloud_file = KandimorFile(URL)
    assert cloud_file.get_hub_id("token") == "h1"
    assert cloud_file.get_region("token") == "EMEA"


def workload_hub_errors():
    use(Service(projects=404))
    error = expect(ValueError, KandimorFile(URL).get_hub_id, "token")
    assert str(error.__cause__) == "No hub found"
    use(Service(hubs={"nothing": []}))
    expect(ValueError, KandimorFile(URL).get_region, "token")
    use(Service(hubs={"data": [{"id": "h1"}]}))
    expect(KeyError, KandimorFile(URL).get_region, "token")
    use(Service(hubs={"data": [None]}))
    expect(AttributeError, KandimorFile(URL).get_hub_id, "token")
    expect(TypeError, KandimorFile(URL).get_hub_id, None)


def workload_latest_version_and_download():
    use(Service())
    cloud_file = KandimorFile(URL)
    version = cloud_file.get_latest_version("token")
    assert cloud_file.get_latest_version("token") is version
    assert version.urn == "urn:v?version=1" and version.attributes == {}
    assert version.get_file()._url == "https://download.example/file"
    assert version == KandimorFileVersion("token", version._data)
    repr(version)
    expect(TypeError, hash, version)


def workload_version_errors():
    use(Service(tip={"no data": 1}))
    expect(ValueError, KandimorFile(URL).get_latest_version, "token")
    expect(ValueError, KandimorFile("https://x/items/i").get_latest_version, "token")
    bare = KandimorFileVersion("token", {})
    expect(ValueError, getattr, bare, "urn")
    expect(ValueError, getattr, bare, "attributes")
    assert bare.storage_url is None
    expect(ValueError, bare.get_file)
    use(Service(signed={"no url": 1}))
    version = KandimorFileVersion("token", {"relationships": {"storage": {"meta": {"link": {"href": STORAGE}}}}})
    expect(ValueError, version.get_file)
    expect(TypeError, getattr, KandimorFileVersion("token", {"id": 1, "relationships": None}), "storage_url")


def workload_element_group():
    use(Service())
    cloud_file = KandimorFile(URL)
    assert cloud_file.get_aec_data_model_element_group_id("token") == "g1"
    assert cloud_file.get_aec_data_model_element_group_id("token") == "g1"
    _AECDataModelAPI.get_element_groups_by_hub(hub_id="h", region="r", access_token="t", file_urn="a'b\\c", limit=5)


def workload_element_group_errors():
    use(Service(groups={"data": {"elementGroupsByHub": {"results": []}}}))
    expect(ValueError, KandimorFile(URL).get_aec_data_model_element_group_id, "token")
    use(Service(aec_hubs={"data": None}))
    expect(TypeError, KandimorFile(URL).get_aec_data_model_element_group_id, "token")
    use(Service(aec_hubs={"errors": ["bad"]}))
    expect(ValueError, KandimorFile(URL).get_aec_data_model_element_group_id, "token")
    use(Service())
    expect(ValueError, KandimorFile("https://x/projects/p/folders/f").get_aec_data_model_element_group_id, "token")
    expect(ValueError, _AECDataModelAPI.get_element_groups_by_hub, hub_id="h", region="r", access_token="t",
           limit=1, cursor="c")


class Paging(Service):
    """Data-model hub pages whose cursors follow from the cursor asked for."""

    def __init__(self, next_cursor):
        super().__init__()
        self.next_cursor = next_cursor

    def post(self, url, headers=None, json=None, timeout=None):
        if json["query"].startswith("query GetHubs"):
            cursor = json["variables"]["pagination"].get("cursor")
            return Response({"data": {"hubs": {"results": [{"id": f"a-{cursor}"}],
                                               "pagination": {"cursor": self.next_cursor(cursor)}}}})
        return super().post(url, headers, json, timeout)


def workload_refusals():
    use(Service())
    for url in ("https://x/projects/%2e%2e/items/urn:i", "https://x/projects/b.1/items/.?x=1"):
        expect(ValueError, KandimorFile(url).get_latest_version, "token")
    use(Service(hubs={"data": [{"id": "..", "attributes": {"region": "EMEA"}}]}))
    expect(ValueError, KandimorFile(URL).get_hub_id, "token")
    use(Service(tip={"data": {"relationships": {"storage": {"meta": {"link": {
        "href": "https://api.kandimor.example/oss/v2/buckets/%2E/objects/o"}}}}}}))
    expect(ValueError, KandimorFile(URL).get_latest_version("token").get_file)
    use(Service())
    for token in ("token\n", "tok\x00en", "token\u2603"):
        expect(ValueError, KandimorFile(URL).get_latest_version, token)
        expect(ValueError, _AECDataModelAPI.get_hubs, region="EMEA", access_token=token)
    use(Paging({None: "c1", "c1": "c2", "c2": "c1"}.get))
    expect(ValueError, KandimorFile(URL).get_aec_data_model_element_group_id, "token")
    use(Paging(lambda cursor: "c1" if cursor is None else f"c{int(cursor[1:]) + 1}"))
    expect(ValueError, KandimorFile(URL).get_aec_data_model_element_group_id, "token")
    for download_url in ("file:///etc/passwd", None, 12, "https:///f?sig=1", "javascript:alert(1)"):
        use(Service(signed={"url": download_url}))
        expect(ValueError, KandimorFile(URL).get_latest_version("token").get_file)
