"""The cloud document viewer result: the document id, the generated page
(and the access token written into its script so that nothing in it can end
the string or the script), the upload as a web page, and its view."""
import base64
import json
import re

import pytest

import ostrel.external.kandimor as kandimor
import ostrel.views as views
from ostrel.views import KandimorResult, KandimorView, WebResult, WebView

URN = "urn:kdmr.wipprod:fs.file:vf.abc?version=2"
URL = ("https://kandimor.example/docs/files/projects/b.123/folders/urn:kdmr.dm.folder:F1/detail/viewer"
       "/items/urn:kdmr.dm.lineage:abc_-x?mode=view")


def page_of(result, uploads):
    result._serialize()
    return uploads.calls[-1][0].decode("utf-8")


def document_id(urn):
    return base64.urlsafe_b64encode(urn.encode()).decode().rstrip("=")


def token_literal(page):
    """The value written after `const accessToken = `, read back as JSON."""
    found = re.search(r"const accessToken = (\"(?:[^\"\\]|\\.)*\");", page)
    return found.group(1)


class TestDocumentId:
    @pytest.mark.parametrize("urn", ["abc", "abcd", "abcde", URN, "", "é?>~"])
    def test_base64url_without_padding(self, uploads, urn):
        page = page_of(KandimorResult(urn, access_token="t"), uploads)
        expected = document_id(urn)
        assert f"const documentId = 'urn:{expected}';" in page
        assert "=" not in expected and "+" not in expected and "/" not in expected

    def test_not_text(self):
        with pytest.raises(AttributeError):
            KandimorResult(None, access_token="t")._serialize()


class TestPage:
    def test_upload_as_web_page(self, uploads):
        result = KandimorResult(URN, access_token="secret")
        payload = result._serialize()
        assert payload == {"web": {"url": uploads.urls[0]}}
        assert uploads.calls[0][1] == ("webview.html", "web")
        assert KandimorResult._view_type_name == "web" and result._version == 1

    def test_page_content(self, uploads):
        page = page_of(KandimorResult(URN, access_token="secret"), uploads)
        assert page.startswith("<!DOCTYPE html>")
        assert "<title>Kandimor Viewer</title>" in page and '<meta charset="UTF-8">' in page
        assert "/modelderivative/v2/viewers/7.*/style.min.css" in page
        assert "/modelderivative/v2/viewers/7.*/viewer3D.min.js" in page
        assert '<div id="kandimorViewerDiv"></div>' in page
        assert 'env: "KandimorProduction"' in page and "keepCurrentModels: true" in page
        assert '12: "Collaboration server error"' in page and '"Unknown error"' in page
        assert 'console.log("Token length:", accessToken.length, "chars")' in page
        assert page.count("secret") == 1

    def test_same_inputs_same_page(self, uploads):
        first = page_of(KandimorResult(URN, access_token="t"), uploads)
        second = page_of(KandimorResult(URN, access_token="t"), uploads)
        assert first == second

    def test_token_of_another_type_is_formatted(self, uploads):
        page = page_of(KandimorResult(URN, access_token=12345), uploads)
        assert json.loads(token_literal(page)) == "12345"

    def test_token_is_keyword_only_and_required(self):
        with pytest.raises(TypeError):
            KandimorResult(URN)
        with pytest.raises(TypeError):
            KandimorResult(URN, "t")


class TestTokenInThePage:
    """A token that holds quotes, backslashes, line breaks, line separators or
    a closing script tag stays one string in one script."""

    @pytest.mark.parametrize("token", [
        "a'b", 'a"b', "a\\b", "a\nb\rc", "a\u2028b\u2029c", "</script><script>alert(1)</script>", "x<!--y",
        "a&b>c", "é\U0001F600", "\x00\x1f", "ok.token-_123",
    ])
    def test_token_survives(self, uploads, token):
        page = page_of(KandimorResult(URN, access_token=token), uploads)
        literal = token_literal(page)
        assert json.loads(literal) == token
        for forbidden in ("<", ">", "&", "\u2028", "\u2029", "\n"):
            assert forbidden not in literal
        assert page.count("</script>") == 2  # the library's and the page's own
        assert page.isascii()


class TestFromAFile:
    @pytest.fixture
    def file(self):
        file = kandimor.KandimorFile(URL)
        file._latest_version = kandimor.KandimorFileVersion(_access_token="token", _data={"id": URN})
        return file

    def test_latest_version_urn(self, uploads, file):
        page = page_of(KandimorResult(file, access_token="token"), uploads)
        assert f"'urn:{document_id(URN)}'" in page

    def test_failed_lookup_uploads_nothing(self, uploads, monkeypatch):
        file = kandimor.KandimorFile(URL)

        def fail(access_token):
            raise ValueError("Request to get latest item version from Kandimor Platform Services failed")
        monkeypatch.setattr(file, "get_latest_version", fail)
        with pytest.raises(ValueError, match="latest item version"):
            KandimorResult(file, access_token="t")._serialize()
        assert uploads.calls == []


class TestView:
    def test_result_type_checks(self):
        assert KandimorView._result_type is KandimorResult
        assert KandimorView("k")._serialize()["view_type"] == "web"
        with pytest.raises(views.ViewError):
            KandimorView("k")(lambda self, **kwargs: WebResult(url="u"))(None)
        with pytest.raises(views.ViewError):
            WebView("w")(lambda self, **kwargs: KandimorResult(URN, access_token="t"))(None)
