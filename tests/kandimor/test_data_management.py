"""The data-management REST layer: id extraction and its GET requests."""
import locale
import shutil
import subprocess
from urllib.parse import urlsplit

import pytest
import requests

PROJECT = "https://api.kandimor.example/project/v1"
DATA = "https://api.kandimor.example/data/v1"
OSS = "https://api.kandimor.example/oss/v2"

WEB_URL = ("https://kandimor.example/docs/files/projects/b.123/folders/urn:kdmr.dm.folder:F1/detail/viewer"
           "/items/urn:kdmr.dm.lineage:abc_-x?mode=view")
STORAGE_URL = "https://api.kandimor.example/oss/v2/buckets/wip.dm.prod/objects/6f1e-model.rvt?scopes=global"


class TestExtraction:
    @pytest.mark.parametrize("extractor, url, expected", [
        ("extract_project_id_from_url", WEB_URL, "b.123"),
        ("extract_item_id_from_url", WEB_URL, "urn:kdmr.dm.lineage:abc_-x"),
        ("extract_bucket_key_from_url", STORAGE_URL, "wip.dm.prod"),
        ("extract_object_key_from_url", STORAGE_URL, "6f1e-model.rvt"),
        ("extract_item_id_from_url", "https://h/items/last", "last"),
        # The category must be followed by a non-empty segment.
        ("extract_project_id_from_url", "https://h/a/projects", None),
        ("extract_project_id_from_url", "https://h/a/projects/", None),
        ("extract_project_id_from_url", "https://h/a/projects//b.1", None),
        ("extract_project_id_from_url", "https://h/a/projects/?x=1", None),
        ("extract_project_id_from_url", "https://h/a/items/i", None),
        # The category is a whole segment, not a prefix or suffix of one.
        ("extract_project_id_from_url", "https://h/projectsX/b.1", None),
        ("extract_project_id_from_url", "https://h/myprojects/b.1", None),
        ("extract_project_id_from_url", "projects/b.1", None),
        ("extract_project_id_from_url", "https://h/projects/first/projects/second", "first"),
        # Nothing is decoded and "#" does not end the id.
        ("extract_item_id_from_url", "https://h/items/a%20b#frag/x", "a%20b#frag"),
        ("extract_object_key_from_url", "https://h/objects/a%2Fb?x", "a%2Fb"),
        ("extract_item_id_from_url", "", None),
    ])
    def test_extractors(self, kandimor, extractor, url, expected):
        extract = getattr(kandimor._DataManagementAPI, extractor)
        assert extract(url) == expected
        assert extract(url=url) == expected

    def test_category_is_used_as_a_pattern(self, kandimor):
        extract = kandimor._DataManagementAPI._extract_element_id_from_url
        assert extract(url="https://h/abc/x", element_category="a.c") == "x"
        assert extract(url="https://h/7/x", element_category=7) == "x"

    def test_url_that_is_not_text_raises_type_error(self, kandimor):
        with pytest.raises(TypeError):
            kandimor._DataManagementAPI.extract_item_id_from_url(None)


# (method, keyword arguments, address)
REQUESTS = [
    ("get_hubs", {}, PROJECT + "/hubs"),
    ("get_hub", {"hub_id": "b.hub-1"}, PROJECT + "/hubs/b.hub-1"),
    ("get_project", {"hub_id": "b.hub-1", "project_id": "b.123"}, PROJECT + "/hubs/b.hub-1/projects/b.123"),
    ("get_item_tip", {"project_id": "b.123", "item_id": "urn:kdmr.dm.lineage:abc_-x"},
     DATA + "/projects/b.123/items/urn:kdmr.dm.lineage:abc_-x/tip"),
    ("get_signed_s3_url", {"bucket_key": "wip.dm.prod", "object_key": "6f1e-model.rvt"},
     OSS + "/buckets/wip.dm.prod/objects/6f1e-model.rvt/signeds3download"),
    ("get_hub", {"hub_id": 42}, PROJECT + "/hubs/42"),
]


class TestRequests:
    @pytest.mark.parametrize("method, arguments, address", REQUESTS)
    def test_one_get_with_bearer_token_and_body_returned_unchanged(self, kandimor, session, http, method,
                                                                   arguments, address):
        body = {"data": [{"id": "x"}], "links": {}}
        session.script(http.reply(body))
        result = getattr(kandimor._DataManagementAPI, method)(access_token="tok-1", **arguments)
        assert result is body
        [call] = session.calls
        assert call.method == "GET"
        assert call.args == (address,)
        assert call.kwargs == {"headers": {"Authorization": "Bearer tok-1"}, "timeout": 10}

    @pytest.mark.parametrize("method, arguments, address", REQUESTS[:5])
    def test_error_status_raises_http_error(self, kandimor, session, http, method, arguments, address):
        session.script(http.status(403, {"reason": "forbidden"}))
        with pytest.raises(requests.exceptions.HTTPError) as raised:
            getattr(kandimor._DataManagementAPI, method)(access_token="t", **arguments)
        assert raised.value.response.status_code == 403
        assert len(session.calls) == 1

    def test_body_that_is_not_json_raises_the_decoding_error(self, kandimor, session, http):
        error = requests.exceptions.JSONDecodeError("Expecting value", "<html>", 0)
        session.script(http.reply(error))
        with pytest.raises(requests.exceptions.JSONDecodeError) as raised:
            kandimor._DataManagementAPI.get_hubs(access_token="t")
        assert raised.value is error

    def test_transport_errors_pass_unchanged(self, kandimor, session):
        error = requests.exceptions.ConnectionError("no route")
        session.script(error)
        with pytest.raises(requests.exceptions.ConnectionError) as raised:
            kandimor._DataManagementAPI.get_hubs(access_token="t")
        assert raised.value is error

    @pytest.mark.parametrize("token", [None, 5, b"tok"])
    @pytest.mark.parametrize("method, arguments, address", REQUESTS[:5])
    def test_token_that_is_not_text_fails_before_any_request(self, kandimor, session, method, arguments, address,
                                                             token):
        with pytest.raises(TypeError):
            getattr(kandimor._DataManagementAPI, method)(access_token=token, **arguments)
        assert session.calls == []


class TestPathSegments:
    """Ids are written into the address as exactly one path segment."""

    @pytest.mark.parametrize("hub_id, segment", [
        ("b.123", "b.123"),
        ("urn:kdmr.dm.lineage:abc_-x", "urn:kdmr.dm.lineage:abc_-x"),
        ("AZaz09-._~!$&'()*+,;=:@", "AZaz09-._~!$&'()*+,;=:@"),
        ("a b", "a%20b"),
        ("a/b", "a%2Fb"),
        ("a?b=1", "a%3Fb=1"),
        ("a#b", "a%23b"),
        ('"<>[]\\^`{|}', "%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"),
        ("line\nfeed\t", "line%0Afeed%09"),
        ("\x7f", "%7F"),
        ("é", "%C3%A9"),
        ("模型", "%E6%A8%A1%E5%9E%8B"),
        # A valid escape stays as the service gave it, in either case of hex.
        ("a%2Fb", "a%2Fb"),
        ("a%2fb", "a%2fb"),
        ("%41%e9", "%41%e9"),
        # A "%" that starts no valid escape is escaped itself.
        ("100%", "100%25"),
        ("%2", "%252"),
        ("a%2", "a%252"),
        ("%zz", "%25zz"),
        ("%%41", "%25%41"),
        ("%G1", "%25G1"),
        # Longer runs of dots are names, not dot segments.
        ("...", "..."),
        ("a..", "a.."),
        ("./", ".%2F"),
    ])
    def test_escaping(self, kandimor, session, hub_id, segment):
        session.script({})
        kandimor._DataManagementAPI.get_hub(hub_id=hub_id, access_token="t")
        assert session.urls == [PROJECT + "/hubs/" + segment]

    @pytest.mark.parametrize("method, slots, template", [
        ("get_hub", ["hub_id"], PROJECT + "/hubs/{}"),
        ("get_project", ["hub_id", "project_id"], PROJECT + "/hubs/{}/projects/{}"),
        ("get_item_tip", ["project_id", "item_id"], DATA + "/projects/{}/items/{}/tip"),
        ("get_signed_s3_url", ["bucket_key", "object_key"], OSS + "/buckets/{}/objects/{}/signeds3download"),
    ])
    def test_no_id_can_change_the_path(self, kandimor, session, method, slots, template):
        hostile = "../x/../../evil?steal=1#frag id"
        escaped = "..%2Fx%2F..%2F..%2Fevil%3Fsteal=1%23frag%20id"
        for slot in slots:
            arguments = {name: "ok" for name in slots}
            arguments[slot] = hostile
            session.script({})
            getattr(kandimor._DataManagementAPI, method)(access_token="secret", **arguments)
            expected = template.format(*(escaped if name == slot else "ok" for name in slots))
            address = urlsplit(session.urls[-1])
            assert session.urls[-1] == expected
            assert (address.netloc, address.query, address.fragment) == ("api.kandimor.example", "", "")

    @pytest.mark.parametrize("value", [".", "..", "%2e", "%2E", "%2e%2E", ".%2e", "%2E."])
    @pytest.mark.parametrize("method, slots", [
        ("get_hub", ["hub_id"]),
        ("get_project", ["hub_id", "project_id"]),
        ("get_item_tip", ["project_id", "item_id"]),
        ("get_signed_s3_url", ["bucket_key", "object_key"]),
    ])
    def test_dot_segments_are_refused_in_every_slot(self, kandimor, session, method, slots, value):
        # Escaping cannot hold them: the HTTP client decodes "%2E" again, and
        # RFC 3986 reads it as "." in any case.
        for slot in slots:
            arguments = {name: "ok" for name in slots}
            arguments[slot] = value
            with pytest.raises(ValueError, match=f"^The {slot} is '.' or '..'"):
                getattr(kandimor._DataManagementAPI, method)(access_token="t", **arguments)
        assert session.calls == []

    def test_escaping_does_not_follow_the_character_classification_of_the_locale(self, kandimor, session,
                                                                               tmp_path, monkeypatch):
        # In a single-byte locale bytes above 0x7F may classify as letters;
        # the segment must still hold ASCII escapes only.
        localedef = shutil.which("localedef")
        if localedef is None:
            pytest.skip("localedef is not available")
        name = "en_US.ISO-8859-1"
        built = subprocess.run([localedef, "-i", "en_US", "-f", "ISO-8859-1", str(tmp_path / name)],
                               capture_output=True, check=False)
        if not (tmp_path / name).exists():
            pytest.skip(f"cannot build a single-byte locale: {built.stderr.decode(errors='replace')}")
        monkeypatch.setenv("LOCPATH", str(tmp_path))
        previous = locale.setlocale(locale.LC_CTYPE)
        try:
            locale.setlocale(locale.LC_CTYPE, name)
            session.script({})
            kandimor._DataManagementAPI.get_hub(hub_id="é-Ö", access_token="t")
        finally:
            locale.setlocale(locale.LC_CTYPE, previous)
        assert session.urls == [PROJECT + "/hubs/%C3%A9-%C3%96"]
