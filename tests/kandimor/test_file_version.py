"""KandimorFileVersion: a data class over the item tip, and its download."""
import dataclasses

import pytest
import requests

import ostrel.core

OSS = "https://api.kandimor.example/oss/v2"
STORAGE_URL = "https://api.kandimor.example/oss/v2/buckets/wip.dm.prod/objects/6f1e-model.rvt?scopes=global"
DOWNLOAD_FAILED = "Request to get a short-lived download URL from Kandimor Platform Services failed"


def version_data(storage_url=STORAGE_URL):
    return {
        "type": "versions",
        "id": "urn:kdmr.wipprod:fs.file:vf.abc?version=3",
        "attributes": {"name": "model.rvt", "versionNumber": 3},
        "relationships": {"storage": {"meta": {"link": {"href": storage_url}}}},
    }


@pytest.fixture
def make_version(kandimor):
    def make(data=None, token="tok-1"):
        return kandimor.KandimorFileVersion(token, version_data() if data is None else data)
    return make


class TestDataClass:
    def test_fields(self, kandimor):
        fields = dataclasses.fields(kandimor.KandimorFileVersion)
        assert [(field.name, field.type, field.repr) for field in fields] == [
            ("_access_token", "str", False), ("_data", "dict", True),
        ]
        assert all(field.default is dataclasses.MISSING for field in fields)

    def test_constructor_by_position_or_keyword(self, kandimor):
        data = {"id": "v"}
        by_position = kandimor.KandimorFileVersion("t", data)
        by_keyword = kandimor.KandimorFileVersion(_data=data, _access_token="t")
        assert by_position._access_token == by_keyword._access_token == "t"
        assert by_position._data is by_keyword._data is data
        with pytest.raises(TypeError):
            kandimor.KandimorFileVersion("t")

    def test_equality(self, kandimor):
        version = kandimor.KandimorFileVersion("t", {"id": "v"})
        assert version == kandimor.KandimorFileVersion("t", {"id": "v"})
        assert version != kandimor.KandimorFileVersion("other", {"id": "v"})
        assert version != kandimor.KandimorFileVersion("t", {"id": "w"})
        assert version != {"id": "v"}
        assert version != ("t", {"id": "v"})

    def test_not_equal_to_an_instance_of_a_subclass(self, kandimor):
        subclass = type("Sub", (kandimor.KandimorFileVersion,), {})
        assert kandimor.KandimorFileVersion("t", {}) != subclass("t", {})

    def test_unhashable_and_unordered(self, kandimor):
        version = kandimor.KandimorFileVersion("t", {})
        with pytest.raises(TypeError):
            {version}
        with pytest.raises(TypeError):
            version < version  # noqa: B015

    def test_fields_are_writable(self, kandimor):
        version = kandimor.KandimorFileVersion("t", {})
        version._data = {"id": "new"}
        assert version.urn == "new"

    def test_text_form_hides_the_token(self, kandimor):
        version = kandimor.KandimorFileVersion("secret-token", {"id": "v1"})
        assert repr(version) == "KandimorFileVersion(_data={'id': 'v1'})"
        assert "secret-token" not in str(version)


class TestProperties:
    def test_values(self, make_version):
        data = version_data()
        version = make_version(data)
        assert version.urn == "urn:kdmr.wipprod:fs.file:vf.abc?version=3"
        assert version.attributes is data["attributes"]
        assert version.storage_url == STORAGE_URL

    @pytest.mark.parametrize("key, prop, message", [
        ("id", "urn", "Could not obtain URN (id)"),
        ("attributes", "attributes", "Could not obtain attributes"),
    ])
    def test_missing_key(self, make_version, http, key, prop, message):
        data = version_data()
        del data[key]
        version = make_version(data)
        with pytest.raises(ValueError) as raised:
            getattr(version, prop)
        assert http.chain(raised.value) == [(ValueError, message), (KeyError, repr(key))]
        # The other properties are unaffected.
        assert version.storage_url == STORAGE_URL

    @pytest.mark.parametrize("relationships", [
        None,
        {},
        {"storage": {}},
        {"storage": {"meta": {}}},
        {"storage": {"meta": {"link": {}}}},
    ])
    def test_storage_url_is_none_when_a_key_is_missing(self, make_version, relationships):
        data = version_data()
        if relationships is None:
            del data["relationships"]
        else:
            data["relationships"] = relationships
        assert make_version(data).storage_url is None

    @pytest.mark.parametrize("data, prop", [
        ({"relationships": {"storage": None}}, "storage_url"),
        (None, "urn"),
        (None, "attributes"),
    ])
    def test_other_errors_pass_unchanged(self, make_version, kandimor, data, prop):
        version = kandimor.KandimorFileVersion("t", data)
        with pytest.raises(TypeError):
            getattr(version, prop)


class TestGetFile:
    def test_signed_download_with_the_stored_token(self, make_version, session, http):
        session.script(http.reply({"status": "complete", "url": "https://download.example/x?sig=1"}))
        file = make_version(token="tok-9").get_file()
        [call] = session.calls
        assert call.method == "GET"
        assert call.url == OSS + "/buckets/wip.dm.prod/objects/6f1e-model.rvt/signeds3download"
        assert call.headers == {"Authorization": "Bearer tok-9"}
        assert call.timeout == 10
        assert isinstance(file, ostrel.core.File)
        assert file.source_type == ostrel.core.File.SourceType.URL
        assert file._url == "https://download.example/x?sig=1"

    def test_keys_that_come_escaped_are_sent_as_given(self, make_version, session):
        session.script({"url": "https://d/1"})
        make_version(version_data(OSS + "/buckets/b%2E1/objects/my%20model%2Brvt")).get_file()
        assert session.urls == [OSS + "/buckets/b%2E1/objects/my%20model%2Brvt/signeds3download"]

    def test_every_call_makes_a_request_and_a_new_file(self, make_version, session, kandimor, monkeypatch):
        made = []
        monkeypatch.setattr(kandimor, "File", type("Recorder", (), {
            "from_url": staticmethod(lambda url: made.append(url) or object()),
        }))
        session.script({"url": "https://d/1"}, {"url": "https://d/2"})
        version = make_version()
        first, second = version.get_file(), version.get_file()
        assert first is not second
        assert made == ["https://d/1", "https://d/2"]
        assert len(session.calls) == 2

    @pytest.mark.parametrize("storage_url, cause", [
        (None, "Could not obtain storage URL"),
        ("https://api.kandimor.example/oss/v2/objects/o", "Could not extract bucket_key from storage URL"),
        ("https://api.kandimor.example/oss/v2/buckets/b/files/o", "Could not extract object_key from storage URL"),
        ("https://api.kandimor.example/oss/v2/buckets//objects/o", "Could not extract bucket_key from storage URL"),
    ])
    def test_no_request_without_storage_keys(self, make_version, session, http, storage_url, cause):
        data = version_data(storage_url)
        if storage_url is None:
            del data["relationships"]["storage"]
        with pytest.raises(ValueError) as raised:
            make_version(data).get_file()
        assert http.chain(raised.value) == [(ValueError, DOWNLOAD_FAILED), (ValueError, cause)]
        assert session.calls == []

    def test_error_status(self, make_version, session, http):
        session.script(http.status(403))
        with pytest.raises(ValueError) as raised:
            make_version().get_file()
        assert str(raised.value) == DOWNLOAD_FAILED
        assert isinstance(raised.value.__cause__, requests.exceptions.HTTPError)

    def test_reply_without_url(self, make_version, session, http):
        session.script({"status": "complete"})
        with pytest.raises(ValueError) as raised:
            make_version().get_file()
        assert http.chain(raised.value) == [(ValueError, DOWNLOAD_FAILED), (KeyError, "'url'")]

    def test_request_layer_value_error_is_replaced(self, make_version, session, http):
        error = requests.exceptions.JSONDecodeError("Expecting value", "<html>", 0)
        session.script(http.reply(error))
        with pytest.raises(ValueError) as raised:
            make_version().get_file()
        assert str(raised.value) == DOWNLOAD_FAILED
        assert raised.value.__cause__ is error

    @pytest.mark.parametrize("answer, error_type", [
        (["not", "an", "object"], TypeError),
        (requests.exceptions.ConnectionError("down"), requests.exceptions.ConnectionError),
    ])
    def test_other_errors_pass_unchanged(self, make_version, session, answer, error_type):
        session.script(answer)
        with pytest.raises(error_type):
            make_version().get_file()

    def test_token_that_is_not_text_passes_unchanged(self, make_version, session):
        with pytest.raises(TypeError):
            make_version(token=None).get_file()
        assert session.calls == []

    def test_errors_of_the_file_object_are_not_replaced(self, make_version, session, kandimor, monkeypatch):
        def refuse(url):
            raise ValueError("unsupported URL")

        monkeypatch.setattr(kandimor.File, "from_url", staticmethod(refuse))
        session.script({"url": "https://d/1"})
        with pytest.raises(ValueError) as raised:
            make_version().get_file()
        assert str(raised.value) == "unsupported URL"
        assert raised.value.__cause__ is None
