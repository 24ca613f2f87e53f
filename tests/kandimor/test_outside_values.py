"""Hostile values from outside (the app's file URL and token, the service's
replies) sent through a real requests.Session to a local server that records
every request line. Each request must land, after RFC 3986 normalisation, on
the endpoint meant, or nothing may be sent; no error may hold the token or a
download signature; no search may ask without end."""
import http.server
import json
import re
import threading
import traceback
from urllib.parse import unquote

import pytest
import requests

import ostrel.core
from ostrel.external.kandimor import KandimorFile, KandimorFileVersion, _AECDataModelAPI, _DataManagementAPI

# Built here so that no source line a traceback quotes holds it whole.
SECRET = "Qz7kd93" + "Wm4xT8"
WEB = "https://kandimor.example/docs/files"
URL = f"{WEB}/projects/b.1/folders/F/detail/viewer/items/urn:i?mode=view"
STORAGE = "https://api.kandimor.example/oss/v2/buckets/wip.dm/objects/model.rvt?scopes=global"
DOWNLOAD_FAILED = "Request to get a short-lived download URL from Kandimor Platform Services failed"
MAX_PAGES = 1000  # the bound on pages of data-model hubs in files.cpp
MAX_REQUESTS = MAX_PAGES + 100  # past it the server answers 503, so a loop without end fails instead of hanging

ENDPOINTS = {
    "hubs": r"/project/v1/hubs",
    "project": r"/project/v1/hubs/([^/]+)/projects/([^/]+)",
    "tip": r"/data/v1/projects/([^/]+)/items/([^/]+)/tip",
    "signed": r"/oss/v2/buckets/([^/]+)/objects/([^/]+)/signeds3download",
    "graphql": r"/aec/graphql",
}
UNRESERVED = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")


def remove_dot_segments(path):
    """RFC 3986, 5.2.4."""
    output = []
    while path:
        if path.startswith("../"):
            path = path[3:]
        elif path.startswith("./"):
            path = path[2:]
        elif path.startswith("/./") or path == "/.":
            path = "/" + path[3:]
        elif path.startswith("/../") or path == "/..":
            path = "/" + path[4:]
            if output:
                output.pop()
        elif path in (".", ".."):
            path = ""
        else:
            segment = re.match(r"/?[^/]*", path)[0]
            output.append(segment)
            path = path[len(segment):]
    return "".join(output)


def landing(target):
    """Where a request target lands: the endpoint its path names once escaped
    unreserved characters are decoded (RFC 3986, 6.2.2.2) and dot segments
    removed, with the decoded values of its id segments."""
    path = target.partition("?")[0]
    path = re.sub("%([0-9A-Fa-f]{2})",
                  lambda m: chr(int(m[1], 16)) if chr(int(m[1], 16)) in UNRESERVED else m[0], path)
    path = remove_dot_segments(path)
    for name, pattern in ENDPOINTS.items():
        match = re.fullmatch(pattern, path)
        if match:
            return name, tuple(unquote(slot) for slot in match.groups())
    return "elsewhere", (path,)


def hub(hub_id):
    return {"id": hub_id, "attributes": {"region": "EMEA"}}


def tip_data(storage_url=STORAGE):
    return {"id": "urn:v?version=1", "relationships": {"storage": {"meta": {"link": {"href": storage_url}}}}}


class Service:
    """The cloud service: answers by the endpoint a request lands on and
    records each request line, where it landed, its token and its body."""

    def __init__(self):
        self.lines = []
        self.landed = []
        self.tokens = []
        self.bodies = []
        self.hubs = {"data": [hub("h1")]}
        self.tip = {"data": tip_data()}
        self.download_url = "https://download.example/f?sig=S"
        self.next_cursor = lambda cursor: None  # the data-model hub pages, by the cursor asked for
        self.lock = threading.Lock()

    def answer(self, requestline, headers, body):
        where = landing(requestline.split(" ")[1])
        with self.lock:
            self.lines.append(requestline)
            self.landed.append(where)
            self.tokens.append(headers.get("Authorization"))
            self.bodies.append(body)
            if len(self.lines) > MAX_REQUESTS:
                return 503, {}
        endpoint, slots = where
        if endpoint == "hubs":
            return 200, self.hubs
        if endpoint == "project":
            return 200, {}
        if endpoint == "tip":
            return 200, self.tip
        if endpoint == "signed":
            return 200, {"url": self.download_url}
        if endpoint == "graphql" and body["query"].startswith("query GetHubs"):
            cursor = body["variables"]["pagination"].get("cursor")
            results = [{"id": f"a-{cursor}"}]
            return 200, {"data": {"hubs": {"results": results, "pagination": {"cursor": self.next_cursor(cursor)}}}}
        if endpoint == "graphql":
            return 200, {"data": {"elementGroupsByHub": {"results": [{"id": "g1"}]}}}
        return 404, {}

    def graphql(self, operation):
        return [body for body in self.bodies if body and body["query"].startswith(f"query {operation}")]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive: a thousand pages stay quick
    disable_nagle_algorithm = True  # else the body waits for the ACK of the headers
    timeout = 10

    def do_GET(self):
        self._reply(None)

    def do_POST(self):
        self._reply(json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0)))))

    def _reply(self, body):
        status, payload = self.server.service.answer(self.requestline, self.headers, body)
        data = json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def server():
    """A local HTTP server on 127.0.0.1, for the tests of this module."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()
    thread.join(timeout=10)


@pytest.fixture
def service(server, monkeypatch):
    """A fresh service behind the server, the client's addresses pointing to
    it, and a real requests.Session as the package's HTTP client."""
    server.service = Service()
    root = f"http://127.0.0.1:{server.server_port}"
    for api, attribute, path in [(_DataManagementAPI, "PROJECT_BASE_URL", "/project/v1"),
                                 (_DataManagementAPI, "DATA_BASE_URL", "/data/v1"),
                                 (_DataManagementAPI, "OSS_BASE_URL", "/oss/v2"),
                                 (_AECDataModelAPI, "GRAPHQL_URL", "/aec/graphql")]:
        monkeypatch.setattr(api, attribute, root + path)
    session = requests.Session()
    session.trust_env = False  # no proxy of the environment between the client and the server
    monkeypatch.setattr(ostrel.core._Context, "session_with_retries", session)
    yield server.service
    session.close()


def chain_texts(error):
    """Every text an error shows or carries: each exception reached through
    __cause__ and __context__ (str, repr, args, attributes, the object of a
    codec error), and the formatted traceback."""
    texts, seen, todo = ["".join(traceback.format_exception(error))], set(), [error]
    while todo:
        link = todo.pop()
        if link is None or id(link) in seen:
            continue
        seen.add(id(link))
        texts += [str(link), repr(link), repr(link.args), repr(vars(link)), repr(getattr(link, "object", None))]
        todo += [link.__cause__, link.__context__]
    return texts


def messages(error):
    """The messages of an error and its causes, outermost first."""
    found = []
    while error is not None:
        found.append(str(error))
        error = error.__cause__
    return found


# ---- ids that would climb the path -----------------------------------------------------------

def get_item_tip_for_project(service, value):
    KandimorFile(f"{WEB}/projects/{value}/items/urn:i").get_latest_version(SECRET)


def get_item_tip_for_item(service, value):
    KandimorFile(f"{WEB}/projects/b.1/items/{value}?mode=view").get_latest_version(SECRET)


def get_project_of_hub(service, value):
    service.hubs = {"data": [hub(value)]}
    KandimorFile(URL).get_hub_id(SECRET)


def download_from_bucket(service, value):
    service.tip = {"data": tip_data(f"https://api.kandimor.example/oss/v2/buckets/{value}/objects/model.rvt")}
    KandimorFile(URL).get_latest_version(SECRET).get_file()


def download_of_object(service, value):
    service.tip = {"data": tip_data(f"https://api.kandimor.example/oss/v2/buckets/wip.dm/objects/{value}?x=1")}
    KandimorFile(URL).get_latest_version(SECRET).get_file()


# (site, what the app does, the requests before the one the value enters, the request meant for a value)
ID_SITES = [
    ("project id in the file URL", get_item_tip_for_project, [], lambda v: ("tip", (v, "urn:i"))),
    ("item id in the file URL", get_item_tip_for_item, [], lambda v: ("tip", ("b.1", v))),
    ("hub id in the hubs reply", get_project_of_hub, [("hubs", ())], lambda v: ("project", (v, "b.1"))),
    ("bucket key in the storage link", download_from_bucket, [("tip", ("b.1", "urn:i"))],
     lambda v: ("signed", (v, "model.rvt"))),
    ("object key in the storage link", download_of_object, [("tip", ("b.1", "urn:i"))],
     lambda v: ("signed", ("wip.dm", v))),
]
DOT_SEGMENTS = [".", "..", "%2e", "%2E", "%2e%2e", "%2E%2E", "%2E%2e", ".%2E", "%2e."]
# Dots that are names, and escapes of what is no dot: each stays one segment.
NOT_DOT_SEGMENTS = ["...", ".a", "a..", "%2e%2e%2e", "..%2F", "%2E%2E%5C", "%252e%252e", "\uff0e\uff0e"]


@pytest.mark.parametrize("site, act, before, meant, value, refused", [
    pytest.param(site, act, before, meant, value, value in DOT_SEGMENTS, id=f"{site}: {value!r}")
    for site, act, before, meant in ID_SITES for value in DOT_SEGMENTS + NOT_DOT_SEGMENTS
])
def test_an_id_lands_on_the_endpoint_meant_or_is_refused_unsent(service, site, act, before, meant, value, refused):
    if refused:
        with pytest.raises(ValueError) as raised:
            act(service, value)
        assert any(re.fullmatch(r"The \w+ is '\.' or '\.\.' .*nothing was sent", text)
                   for text in messages(raised.value)), messages(raised.value)
        assert service.landed == before
    else:
        act(service, value)
        assert service.landed == before + [meant(unquote(value))]


# ---- the token ---------------------------------------------------------------------------------

def element_group_search():
    cloud_file = KandimorFile(URL)
    cloud_file.get_region(SECRET)  # the hub found first, so the token goes to the GraphQL request
    return cloud_file.get_aec_data_model_element_group_id


# (method, made ready to take the token)
TOKEN_ENTRIES = [
    ("get_latest_version", lambda: KandimorFile(URL).get_latest_version),
    ("get_hub_id", lambda: KandimorFile(URL).get_hub_id),
    ("get_region", lambda: KandimorFile(URL).get_region),
    ("get_aec_data_model_element_group_id", element_group_search),
    ("get_file", lambda: lambda token: KandimorFileVersion(token, tip_data()).get_file()),
]
HALF = len(SECRET) // 2
TOKENS = [
    # (token, refused)
    (SECRET + "\n", True),  # read from a file with its line end
    (SECRET + "\r\n", True),
    ("\r" + SECRET, True),
    (SECRET[:HALF] + "\n" + SECRET[HALF:], True),
    (SECRET + "\r\nX-Injected: 1", True),
    (SECRET + "\x00", True),
    (SECRET + "\t", True),
    (SECRET + "\x1b[0m", True),
    (SECRET + "\x7f", True),
    (SECRET + "\x85", True),  # NEL, a control character beyond ASCII
    (SECRET + "\u2028", True),  # a line separator, beyond Latin-1
    (SECRET + "\u2603", True),
    (SECRET + "\ud800", True),
    (SECRET, False),
    (SECRET + "-é", False),  # Latin-1: a header carries it
]


@pytest.mark.parametrize("token, refused", TOKENS)
@pytest.mark.parametrize("entry, ready", TOKEN_ENTRIES)
def test_a_token_is_sent_whole_or_refused_unsent_and_unshown(service, entry, ready, token, refused):
    act = ready()
    before = len(service.lines)
    if not refused:
        act(token)
        assert service.tokens[before:] and set(service.tokens[before:]) == {"Bearer " + token}
        return
    with pytest.raises(ValueError) as raised:
        act(token)
    assert len(service.lines) == before
    assert "The access token holds a line break or another control character" in messages(raised.value)[-1]
    for text in chain_texts(raised.value):
        assert SECRET[:HALF] not in text and SECRET[HALF:] not in text


# ---- paging --------------------------------------------------------------------------------------

def fresh_cursors(cursor):
    return "c1" if cursor is None else f"c{int(cursor[1:]) + 1}"


REPEATED = "Paging of AEC Data Model hubs stopped: Kandimor Platform Services gave a page cursor that it had " \
           "already given"
BOUND = f"Paging of AEC Data Model hubs stopped after {MAX_PAGES} pages, more than any account holds"


@pytest.mark.parametrize("next_cursor, cursors_sent, error", [
    pytest.param({None: "c", "c": "c"}.get, [None, "c"], REPEATED, id="the same cursor on every page"),
    pytest.param({None: "c1", "c1": "c2", "c2": "c2"}.get, [None, "c1", "c2"], REPEATED,
                 id="the cursor asked for, given back"),
    pytest.param({None: "c1", "c1": "c2", "c2": "c1"}.get, [None, "c1", "c2"], REPEATED, id="a cycle of two"),
    pytest.param({None: "c1", "c1": "c2", "c2": "c3", "c3": "c1"}.get, [None, "c1", "c2", "c3"], REPEATED,
                 id="back to the first cursor"),
    pytest.param(fresh_cursors, [None] + [f"c{n}" for n in range(1, MAX_PAGES)], BOUND,
                 id="a new cursor on every page"),
    pytest.param({None: "c1", "c1": None}.get, [None, "c1"], None, id="last page without a cursor"),
    pytest.param({None: "c1", "c1": ""}.get, [None, "c1"], None, id="last page with an empty cursor"),
])
def test_hub_paging_ends(service, next_cursor, cursors_sent, error):
    service.next_cursor = next_cursor
    cloud_file = KandimorFile(URL)
    if error is None:
        assert cloud_file.get_aec_data_model_element_group_id(SECRET) == "g1"
    else:
        with pytest.raises(ValueError) as raised:
            cloud_file.get_aec_data_model_element_group_id(SECRET)
        assert messages(raised.value) == [error]
        assert service.graphql("GetElementGroupsByHub") == []
    assert [body["variables"]["pagination"].get("cursor") for body in service.graphql("GetHubs")] == cursors_sent
    assert {where for where, _ in service.landed} <= {"hubs", "project", "graphql"}


# ---- the download URL ----------------------------------------------------------------------------

NOT_TEXT = "The short-lived download URL is not text but {}"
NO_SCHEME = "The short-lived download URL has no scheme; only https is accepted"
SCHEME = "The short-lived download URL has the scheme '{}'; only https is accepted"
NO_HOST = "The short-lived download URL has no host"


@pytest.mark.parametrize("url, cause", [
    ("file:///etc/passwd", SCHEME.format("file")),
    ("FILE://localhost/etc/passwd?sig=S", SCHEME.format("FILE")),
    ("javascript:alert(1)", SCHEME.format("javascript")),
    ("http://download.example/f?sig=S", SCHEME.format("http")),
    ("ftp://download.example/f?sig=S", SCHEME.format("ftp")),
    ("data:text/plain,sig=S", SCHEME.format("data")),
    ("https+x://download.example/f?sig=S", SCHEME.format("https+x")),
    ("", NO_SCHEME),
    ("//download.example/f?sig=S", NO_SCHEME),
    ("download.example/f?sig=S", NO_SCHEME),
    (" https://download.example/f?sig=S", NO_SCHEME),
    ("1https://download.example/f?sig=S", NO_SCHEME),
    ("https:download.example/f?sig=S", NO_HOST),
    ("https:/download.example/f?sig=S", NO_HOST),
    ("https:///f?sig=S", NO_HOST),
    ("https://?sig=S", NO_HOST),
    ("https://user:pw@/f?sig=S", NO_HOST),
    ("https://:443/f?sig=S", NO_HOST),
    ("https://[/f?sig=S", NO_HOST),
    ("https://[]/f?sig=S", NO_HOST),
    (None, NOT_TEXT.format("NoneType")),
    (12, NOT_TEXT.format("int")),
    (1.5, NOT_TEXT.format("float")),
    (True, NOT_TEXT.format("bool")),
    (["https://download.example/f?sig=S"], NOT_TEXT.format("list")),
    ({"href": "https://download.example/f?sig=S"}, NOT_TEXT.format("dict")),
    # What File.from_url receives.
    ("https://download.example/f?sig=S", None),
    ("HTTPS://download.example/f?sig=S", None),
    ("https://download.example", None),
    ("https://user:pw@download.example:8443/f?sig=S#part", None),
    ("https://[::1]:8443/f?sig=S", None),
])
def test_only_an_https_url_with_a_host_is_downloaded(service, monkeypatch, url, cause):
    received = []
    from_url = ostrel.core.File.from_url
    monkeypatch.setattr(ostrel.core.File, "from_url",
                        staticmethod(lambda made: received.append(made) or from_url(made)))
    service.download_url = url
    version = KandimorFileVersion(SECRET, tip_data())
    if cause is None:
        assert version.get_file()._url == url
        assert received == [url]
    else:
        with pytest.raises(ValueError) as raised:
            version.get_file()
        assert messages(raised.value) == [DOWNLOAD_FAILED, cause]
        assert received == []
        assert not any("sig=" in text for text in chain_texts(raised.value))
    assert service.landed == [("signed", ("wip.dm", "model.rvt"))]
