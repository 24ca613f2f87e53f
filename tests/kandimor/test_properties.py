"""Property tests of everything the cloud client reads from outside: the
URLs it cuts ids out of, the ids it writes into request addresses, and the
service's replies. The client is held against plain-Python code that does
what its documentation says, on generated input: same results, same
requests, same exceptions with the same causes."""
import re
import string
from urllib.parse import unquote, urlsplit

import pytest
import requests
from hypothesis import given
from hypothesis import strategies as st

import ostrel.core
from ostrel.core import File
from ostrel.external.kandimor import KandimorFile, KandimorFileVersion, _AECDataModelAPI, _DataManagementAPI

HTTPError = requests.exceptions.HTTPError
MAX_PAGES = 1000  # the bound on pages of data-model hubs in files.cpp
CATEGORIES = ["projects", "items", "buckets", "objects"]


def outcome(function, *args, **kwargs):
    """What a call gives: ("ok", result) or ("raised", the exception chain)."""
    try:
        return ("ok", function(*args, **kwargs))
    except Exception as error:
        return ("raised", chain(error))


def chain(error):
    links = []
    while error is not None:
        links.append((type(error), str(error)))
        error = error.__cause__
    return links


# ---- URLs ------------------------------------------------------------------------

url_piece = st.sampled_from(
    ["/", "//", "?", "#", "%", "%2F", "%zz", "%80", "%C3%A9", ".", "..", "projects", "items", "buckets", "objects",
     "/projects/", "/items/", "b.123", "urn:kdmr.dm:x", "a b", "é", "\u2603", "\ud800", "\x00", "\n", "'", "\\", "*",
     "(", "["])
urls = st.one_of(st.lists(url_piece, max_size=12).map("".join), st.text(max_size=40))
categories = st.one_of(st.sampled_from(CATEGORIES), st.text(max_size=6), st.integers(-5, 5))


def reference_extract(url, category):
    match = re.search("/" + format(category, "") + "/([^/?]+)", url)
    return None if match is None else match.group(1)


@given(url=st.one_of(urls, st.none(), st.integers(), st.binary(max_size=5)), category=categories)
def test_extraction_is_a_regular_expression_search(url, category):
    native = outcome(_DataManagementAPI._extract_element_id_from_url, url=url, element_category=category)
    assert native == outcome(reference_extract, url, category)


EXTRACTORS = {"projects": "extract_project_id_from_url", "items": "extract_item_id_from_url",
              "buckets": "extract_bucket_key_from_url", "objects": "extract_object_key_from_url"}


@given(url=urls, category=st.sampled_from(CATEGORIES))
def test_public_extractors_take_their_category(url, category):
    extract = getattr(_DataManagementAPI, EXTRACTORS[category])
    assert outcome(extract, url) == outcome(reference_extract, url, category)


@given(url=urls)
def test_file_ids_come_from_the_url_or_fail_with_the_documented_error(url):
    cloud_file = KandimorFile(url)
    for attribute, category, message in [("urn", "items", "Could not extract urn (item id) from URL"),
                                         ("project_id", "projects", "Could not extract project id from URL")]:
        expected = reference_extract(url, category)
        if expected:
            assert getattr(cloud_file, attribute) == expected
        else:
            assert outcome(getattr, cloud_file, attribute) == ("raised", [(ValueError, message)])


# ---- request addresses -------------------------------------------------------------

PCHAR = set(string.ascii_letters + string.digits + "-._~!$&'()*+,;=:@")


class Recorder:
    def __init__(self):
        self.urls = []

    def get(self, url, headers=None, timeout=None):
        self.urls.append(url)
        return Response({})


def segment_is_sound(segment, value):
    """One path segment that reads back as the value: no character of it can
    end the segment, the path or start a query or fragment."""
    assert segment not in (".", "..", "")
    assert unquote(segment, errors="surrogateescape") not in (".", "..")
    assert all(ch in PCHAR or ch == "%" for ch in segment)
    assert all(re.fullmatch("%[0-9A-Fa-f]{2}", segment[i:i + 3]) for i, ch in enumerate(segment) if ch == "%")
    assert unquote(segment, errors="surrogateescape") == unquote(value, errors="surrogateescape")


ids = st.one_of(st.lists(url_piece, min_size=1, max_size=6).map("".join), st.text(min_size=1, max_size=20))


ADDRESSES = [
    (_DataManagementAPI.get_item_tip, ("project_id", "item_id"), "DATA_BASE_URL", "/projects/{}/items/{}/tip"),
    (_DataManagementAPI.get_signed_s3_url, ("bucket_key", "object_key"), "OSS_BASE_URL",
     "/buckets/{}/objects/{}/signeds3download"),
    (_DataManagementAPI.get_project, ("hub_id", "project_id"), "PROJECT_BASE_URL", "/hubs/{}/projects/{}"),
]


@pytest.mark.parametrize("method, names, base, path", ADDRESSES, ids=lambda value: getattr(value, "__name__", None))
@given(first=ids, second=ids)
def test_ids_enter_an_address_as_one_segment_each(monkeypatch_session, method, names, base, path, first, second):
    recorder = monkeypatch_session(Recorder())
    done = outcome(method, access_token="t", **dict(zip(names, (first, second))))
    if any("\ud800" <= ch <= "\udfff" for ch in first + second):
        # Text that cannot be written as UTF-8 cannot be sent.
        assert done[0] == "raised" and done[1][0][0] is UnicodeEncodeError and not recorder.urls
        return
    if any(unquote(value, errors="surrogateescape") in (".", "..") for value in (first, second)):
        # A dot segment, escaped or not, would climb the path: refused unsent.
        assert done[0] == "raised" and done[1][0][0] is ValueError and not recorder.urls
        return
    assert done == ("ok", {})
    (url,) = recorder.urls
    parts = urlsplit(url)
    assert (parts.query, parts.fragment) == ("", "")
    pattern = re.escape(getattr(_DataManagementAPI, base)) + re.escape(path).replace(re.escape("{}"), "([^/]*)")
    match = re.fullmatch(pattern, url)
    assert match, url
    for segment, value in zip(match.groups(), (first, second)):
        segment_is_sound(segment, value)


@given(urn=st.text(max_size=30))
def test_file_urn_enters_the_filter_as_one_quoted_value(monkeypatch_session, urn):
    sent = []
    monkeypatch_session(type("Capture", (), {"post": lambda self, url, headers=None, json=None, timeout=None: (
        sent.append(json), Response({}))[1]})())
    done = outcome(_AECDataModelAPI.get_element_groups_by_hub, hub_id="h", region="r", access_token="t",
                   file_urn=urn)
    if not urn:
        assert done == ("ok", {}) and "filter" not in sent[0]["variables"]
        return
    if any("\ud800" <= ch <= "\udfff" for ch in urn):
        assert done[0] == "raised" and done[1][0][0] is UnicodeEncodeError
        return
    expression = sent[0]["variables"]["filter"]["query"]
    prefix = "'metadata.fileUrn'=='"
    assert expression.startswith(prefix) and expression.endswith("'")
    quoted = expression[len(prefix):-1]
    # Only escaped quotes and backslashes inside: the value cannot end early.
    assert re.fullmatch(r"(?:[^'\\]|\\['\\])*", quoted)
    assert re.sub(r"\\(.)", r"\1", quoted) == urn


# ---- replies -----------------------------------------------------------------------

class Exhausted(Exception):
    """The scripted service has no answer left: ends a search that would
    otherwise ask forever."""


class Response:
    def __init__(self, payload, status=200):
        self.payload, self.status_code = payload, status

    def raise_for_status(self):
        if self.status_code >= 400:
            raise HTTPError(f"{self.status_code} Error", response=self)

    def json(self):
        if isinstance(self.payload, BaseException):
            raise self.payload
        return self.payload

    def __repr__(self):
        return f"Response({self.payload!r}, {self.status_code})"


class Service:
    """Answers each kind of request from its own list, in order."""

    def __init__(self, answers):
        self.answers = {kind: list(queue) for kind, queue in answers.items()}
        self.asked = []

    def _answer(self, kind, url):
        self.asked.append((kind, url))
        queue = self.answers.get(kind, [])
        if not queue:
            raise Exhausted(kind)
        answer = queue.pop(0)
        if isinstance(answer, OSError) and not isinstance(answer, HTTPError):
            raise answer  # no connection: the client's own error
        return answer

    def get(self, url, headers=None, timeout=None):
        for kind in ("tip", "signeds3download", "projects", "hubs"):
            if f"/{kind}" in url:
                return self._answer(kind, url)
        raise AssertionError(url)

    def post(self, url, headers=None, json=None, timeout=None):
        kind = "aec_hubs" if json["query"].startswith("query GetHubs") else "groups"
        return self._answer(kind, json.get("variables"))


KEYS = ["data", "id", "attributes", "region", "hubs", "results", "pagination", "cursor", "elementGroupsByHub",
        "url", "relationships", "storage", "meta", "link", "href"]
scalars = st.one_of(st.none(), st.booleans(), st.integers(-3, 3), st.floats(allow_nan=False, width=16),
                    st.sampled_from(["", "h1", "h2", "EMEA", "x"]))
json_values = st.recursive(scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=3), st.dictionaries(st.sampled_from(KEYS), inner, max_size=3)), max_leaves=8)


def damage_points(value, path=()):
    """The places in a JSON value where a part can be replaced or dropped."""
    yield path
    if isinstance(value, dict):
        for key, inner in value.items():
            yield from damage_points(inner, path + (key,))
    elif isinstance(value, list):
        for index, inner in enumerate(value):
            yield from damage_points(inner, path + (index,))


@st.composite
def damaged(draw, expected):
    """Mostly the value the client expects; else one with a part dropped or
    replaced by any JSON value (a null, a list where a dict was meant...)."""
    value = draw(expected)
    for _ in range(draw(st.sampled_from([0, 0, 0, 1, 2]))):
        path = draw(st.sampled_from(list(damage_points(value))))
        if not path:
            value = draw(json_values)
            continue
        parent = value
        for key in path[:-1]:
            parent = parent[key]
        if isinstance(parent, dict) and draw(st.booleans()):
            del parent[path[-1]]
        else:
            parent[path[-1]] = draw(json_values)
    return value


def shape(**fields):
    return st.fixed_dictionaries(fields)


hub_ids = st.sampled_from(["h1", "h2", "h1", "h2", "", None])
dm_hub = shape(id=hub_ids, attributes=shape(region=st.sampled_from(["EMEA", "US", ""])))
cursor = st.sampled_from([None, None, "", "c1", "c2"])


def weighted(*choices):
    """One of the strategies, each as often as its weight says."""
    return st.sampled_from([strategy for weight, strategy in choices for _ in range(weight)]).flatmap(lambda s: s)


def replies(payload):
    """A reply: mostly the payload with a success status; else an error status,
    a body that is no JSON, or no connection at all."""
    return weighted(
        (12, damaged(payload).map(Response)),
        (1, st.just(Response({}, 404))),
        (1, st.just(Response({}, 500))),
        (1, st.builds(lambda: Response(ValueError("no JSON body")))),
        (1, st.builds(lambda: requests.exceptions.ConnectionError("no connection"))),
    )


answers = st.fixed_dictionaries({
    "hubs": st.lists(replies(shape(data=st.lists(dm_hub, min_size=1, max_size=3))), min_size=1, max_size=2),
    "projects": st.lists(replies(st.just({})), min_size=1, max_size=4),
    "tip": st.lists(replies(shape(data=json_values)), min_size=1, max_size=2),
    "aec_hubs": st.lists(replies(shape(data=shape(hubs=shape(
        results=st.lists(shape(id=hub_ids), max_size=3), pagination=shape(cursor=cursor))))), min_size=1, max_size=3),
    "groups": st.lists(replies(shape(data=shape(elementGroupsByHub=shape(
        results=st.lists(shape(id=st.sampled_from(["g1", "g2", ""])), min_size=1, max_size=2))))), min_size=1,
        max_size=3),
})

FULL_URL = "https://kandimor.example/docs/files/projects/b.1/folders/F/detail/viewer/items/urn:i?mode=view"
web_urls = weighted(
    (6, st.just(FULL_URL)),
    (1, st.just("https://kandimor.example/docs/files/projects/b.1/folders/F")),
    (1, st.just("https://kandimor.example/docs/files/items/urn:i")),
    (2, urls))
tokens = st.sampled_from(["t1", "t1", "t1", "t2", None])
operations = st.lists(st.tuples(st.sampled_from(
    ["get_hub_id", "get_region", "get_latest_version", "get_aec_data_model_element_group_id", "_get_hub"]), tokens),
    min_size=1, max_size=4)


class ReferenceFile:
    """What the cloud file's documentation says it does, in plain Python."""

    def __init__(self, url):
        self._url = url
        self._latest_version = None
        self._hub = None
        self._aec_data_model_element_group = None

    @property
    def urn(self):
        found = _DataManagementAPI.extract_item_id_from_url(self._url)
        if not found:
            raise ValueError("Could not extract urn (item id) from URL")
        return found

    @property
    def project_id(self):
        found = _DataManagementAPI.extract_project_id_from_url(self._url)
        if not found:
            raise ValueError("Could not extract project id from URL")
        return found

    def _get_hub(self, access_token):
        if self._hub:
            return self._hub
        try:
            hubs = _DataManagementAPI.get_hubs(access_token=access_token)["data"]
        except (HTTPError, KeyError) as error:
            raise ValueError("Request to get hubs from Kandimor Platform Services failed") from error
        for hub in hubs:
            hub_id = hub.get("id")
            if not hub_id:
                continue
            try:
                _DataManagementAPI.get_project(hub_id=hub_id, project_id=self.project_id, access_token=access_token)
            except HTTPError:
                continue
            except ValueError as error:
                raise ValueError("Request to get project from Kandimor Platform Services failed") from error
            self._hub = hub
            return hub
        raise ValueError("No hub found")

    def get_hub_id(self, access_token):
        try:
            return self._get_hub(access_token)["id"]
        except (ValueError, KeyError) as error:
            raise ValueError("Could not obtain hub id") from error

    def get_region(self, access_token):
        try:
            hub = self._get_hub(access_token)
        except ValueError as error:
            raise ValueError("Could not obtain hub region") from error
        return hub["attributes"]["region"]

    def get_latest_version(self, access_token):
        cached = self._latest_version
        if cached and cached._access_token == access_token:
            return cached
        try:
            project_id = self.project_id
            item_id = self.urn
            data = _DataManagementAPI.get_item_tip(project_id=project_id, item_id=item_id,
                                                   access_token=access_token)["data"]
        except (ValueError, HTTPError, KeyError) as error:
            raise ValueError("Request to get latest item version from Kandimor Platform Services failed") from error
        self._latest_version = KandimorFileVersion(_access_token=access_token, _data=data)
        return self._latest_version

    def get_aec_data_model_element_group_id(self, access_token):
        if self._aec_data_model_element_group:
            return self._aec_data_model_element_group["id"]
        region = self.get_region(access_token)
        hubs = []
        try:
            cursor = None
            cursors_given = []
            for pages in range(1, MAX_PAGES + 1):
                page = _AECDataModelAPI.get_hubs(region=region, access_token=access_token, cursor=cursor)["data"]["hubs"]
                for hub in page["results"]:
                    hubs.append(hub)
                cursor = page["pagination"]["cursor"]
                if not cursor:
                    break
                if cursor in cursors_given:
                    raise ValueError("Paging of AEC Data Model hubs stopped: Kandimor Platform Services gave a page "
                                     "cursor that it had already given")
                if pages == MAX_PAGES:
                    raise ValueError(f"Paging of AEC Data Model hubs stopped after {MAX_PAGES} pages, more than any "
                                     "account holds")
                cursors_given.append(cursor)
        except (HTTPError, KeyError) as error:
            raise ValueError("Request to get AEC Data Model hubs from Kandimor Platform Services failed") from error
        for hub in hubs:
            try:
                hub_id = hub["id"]
                reply = _AECDataModelAPI.get_element_groups_by_hub(hub_id=hub_id, region=region,
                                                                   access_token=access_token, file_urn=self.urn)
                first = reply["data"]["elementGroupsByHub"]["results"][0]
                self._aec_data_model_element_group = first
                return first["id"]
            except (HTTPError, KeyError, IndexError):
                continue
            except ValueError as error:
                raise ValueError(
                    "Request to get AEC Data Model element groups from Kandimor Platform Services failed") from error
        raise ValueError("AEC Data Model Element Group ID not found")


def comparable(result):
    if isinstance(result, KandimorFileVersion):
        return ("version", result._access_token, result._data)
    return result


def run(make_file, url, answers, operations, hub=None):
    service = Service(answers)
    ostrel.core._Context.session_with_retries = service
    cloud_file = make_file(url)
    if hub is not None:
        cloud_file._hub = hub  # a hub search that already succeeded
    seen = []
    for name, token in operations:
        kind, value = outcome(getattr(cloud_file, name), token)
        seen.append((name, kind, comparable(value)))
    return seen, service.asked


@pytest.fixture(scope="module")
def monkeypatch_session():
    original = ostrel.core._Context.session_with_retries

    def install(session):
        ostrel.core._Context.session_with_retries = session
        return session

    yield install
    ostrel.core._Context.session_with_retries = original


@given(url=web_urls, answers=answers, operations=operations,
       hub=st.one_of(st.none(), damaged(dm_hub)))
def test_file_reads_replies_as_documented(monkeypatch_session, url, answers, operations, hub):
    assert run(KandimorFile, url, answers, operations, hub) == run(ReferenceFile, url, answers, operations, hub)


def download_url_problem(url):
    """What keeps a download URL from File.from_url: only https with a host passes."""
    if not isinstance(url, str):
        return f"The short-lived download URL is not text but {type(url).__name__}"
    scheme = re.match(r"([A-Za-z][A-Za-z0-9+.-]*):", url)
    if not scheme:
        return "The short-lived download URL has no scheme; only https is accepted"
    if scheme.group(1).lower() != "https":
        return f"The short-lived download URL has the scheme '{scheme.group(1)}'; only https is accepted"
    authority = re.match(r"//([^/?#]*)", url[scheme.end():])
    host = authority and authority.group(1).rpartition("@")[2]
    if not host or not (re.match(r"\[[^\]]+\]", host) if host.startswith("[") else host.partition(":")[0]):
        return "The short-lived download URL has no host"
    return None


class ReferenceVersion:
    def __init__(self, token, data):
        self._access_token, self._data = token, data

    @property
    def urn(self):
        try:
            return self._data["id"]
        except KeyError as error:
            raise ValueError("Could not obtain URN (id)") from error

    @property
    def attributes(self):
        try:
            return self._data["attributes"]
        except KeyError as error:
            raise ValueError("Could not obtain attributes") from error

    @property
    def storage_url(self):
        try:
            node = self._data
            for key in ("relationships", "storage", "meta", "link", "href"):
                node = node[key]
            return node
        except KeyError:
            return None

    def get_file(self):
        try:
            storage_url = self.storage_url
            if storage_url is None:
                raise ValueError("Could not obtain storage URL")
            bucket_key = _DataManagementAPI.extract_bucket_key_from_url(storage_url)
            if bucket_key is None:
                raise ValueError("Could not extract bucket_key from storage URL")
            object_key = _DataManagementAPI.extract_object_key_from_url(storage_url)
            if object_key is None:
                raise ValueError("Could not extract object_key from storage URL")
            url = _DataManagementAPI.get_signed_s3_url(bucket_key=bucket_key, object_key=object_key,
                                                       access_token=self._access_token)["url"]
            problem = download_url_problem(url)
            if problem:
                raise ValueError(problem)
        except (ValueError, HTTPError, KeyError) as error:
            raise ValueError(
                "Request to get a short-lived download URL from Kandimor Platform Services failed") from error
        return File.from_url(url)


storage_urls = st.one_of(
    st.just("https://api.kandimor.example/oss/v2/buckets/wip.dm/objects/model.rvt?scopes=global"),
    st.just("https://api.kandimor.example/oss/v2/buckets/wip.dm"), urls, json_values)
version_data = damaged(shape(id=json_values, attributes=json_values, relationships=shape(storage=shape(meta=shape(
    link=shape(href=storage_urls))))))
download_urls = st.one_of(
    st.sampled_from(["https://download.example/f?sig=1", "HTTPS://u:p@[::1]:8443/f", "", "file:///etc/passwd",
                     "http://download.example/f", "https:///f", "https://:443/f", "https://[/f", "//d/f",
                     "javascript:alert(1)"]),
    st.lists(st.sampled_from(["https", "http", "file", ":", "//", "/", "@", "[", "]", ":443", "?", "#", "d.example",
                              " ", "é"]), max_size=6).map("".join),
    json_values)
signed = st.lists(replies(shape(url=download_urls)), max_size=1)


@given(data=version_data, signed=signed)
def test_version_reads_its_data_and_replies_as_documented(monkeypatch_session, data, signed):
    def read(version):
        service = monkeypatch_session(Service({"signeds3download": signed}))
        seen = [outcome(getattr, version, name) for name in ("urn", "attributes", "storage_url")]
        kind, value = outcome(version.get_file)
        seen.append((kind, value._url if isinstance(value, File) else value))
        return seen, service.asked

    assert read(KandimorFileVersion("t", data)) == read(ReferenceVersion("t", data))
