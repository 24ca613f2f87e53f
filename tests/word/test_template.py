"""Filling a word-processor template: the JSON file with the template and its
tags, the job body, render_word_file and WordFileTemplate."""
import base64
import io
import json
import math

import pytest

from ostrel.core import File
from ostrel.errors import WordFileError

TEMPLATE = b"PK\x03\x04 docx bytes"
PNG = b"\x89PNG image"
BODY_KEYS = ["download_url", "result_upload_url", "result_upload_kwargs", "result_download_url"]
INVALID = (
    "The identifier is invalid. The identifier should be a string that starts with a letter or underscore, followed "
    "by zero or more letters, digits, or underscores. This initial string can then be followed by zero or more "
    "occurrences of a dot (.) followed by another string with the same composition."
)


@pytest.fixture
def template():
    return io.BytesIO(TEMPLATE)


def sent_json(platform):
    """The text of the one JSON file uploaded."""
    [content] = platform.uploads
    return content.decode("ascii")


class TestRequestBody:
    def test_body_and_json_file(self, word, platform, template):
        components = [word.WordFileTag("client", "ACME"), word.WordFileImage(io.BytesIO(PNG), "logo", width=300)]
        body = word._create_fill_word_file_request_body(template, components)
        assert list(body) == BODY_KEYS
        assert body == {
            "download_url": "https://temporary.example/upload/1",
            "result_upload_url": "https://temporary.example/result-upload/1",
            "result_upload_kwargs": {"key": "result-1"},
            "result_download_url": "https://temporary.example/result/1",
        }
        assert platform.log == [("API",), ("upload", 1, 0), ("urls",)]
        expected = {
            "file_content": base64.b64encode(TEMPLATE).decode(),
            "tags": {
                "client": {"value": "ACME"},
                "logo": {"value": base64.b64encode(PNG).decode(), "type": "image", "width": 300, "height": None},
            },
        }
        assert sent_json(platform) == json.dumps(expected)
        assert list(json.loads(sent_json(platform))) == ["file_content", "tags"]

    def test_json_text_is_written_with_the_default_settings(self, word, platform, template):
        components = [word.WordFileTag("text", "Grüße 😀"), word.WordFileTag("numbers", [math.nan, math.inf, -1.5])]
        word._create_fill_word_file_request_body(template, components)
        text = sent_json(platform)
        assert "\\u00fc" in text and "\\ud83d\\ude00" in text
        assert '"numbers": {"value": [NaN, Infinity, -1.5]}' in text
        assert text.startswith('{"file_content": "')

    def test_no_components(self, word, platform, template):
        word._create_fill_word_file_request_body(template, [])
        assert json.loads(sent_json(platform))["tags"] == {}

    def test_json_file_is_uploaded_through_an_open_stream_closed_afterwards(self, word, platform, template):
        word._create_fill_word_file_request_body(template, [])
        [stream] = platform.uploaded_streams
        assert stream.closed

    @pytest.mark.parametrize("position", [0, 5, len(TEMPLATE)])
    def test_template_is_sent_whole_and_left_where_it_was(self, word, platform, position):
        template = io.BytesIO(TEMPLATE)
        template.seek(position)
        word._create_fill_word_file_request_body(template, [])
        assert base64.b64decode(json.loads(sent_json(platform))["file_content"]) == TEMPLATE
        assert template.tell() == position

    @pytest.mark.parametrize("identifier", ["a", "_", "tag_1", "A1.b2", "client.address.street", "_x._y"])
    def test_valid_identifiers(self, word, platform, template, identifier):
        word._create_fill_word_file_request_body(template, [word.WordFileTag(identifier, 1)])
        assert json.loads(sent_json(platform))["tags"] == {identifier: {"value": 1}}

    @pytest.mark.parametrize("identifier", ["1a", "a-b", "a b", "a..b", "a.", ".a", "", None, 5])
    def test_invalid_identifiers_stop_the_fill_before_anything_is_read(self, word, platform, identifier):
        template = io.BytesIO(TEMPLATE)
        template.seek(3)
        components = [word.WordFileTag("fine", 1), word.WordFileTag(identifier, 2)]
        with pytest.raises(ValueError) as info:
            word._create_fill_word_file_request_body(template, components)
        assert str(info.value) == INVALID
        assert platform.log == []
        assert template.tell() == 3

    def test_validity_is_the_truth_of_the_module_function_of_the_moment(self, word, platform, template,
                                                                        monkeypatch):
        seen = []
        monkeypatch.setattr(word, "_validate_jinja_identifier", lambda identifier: seen.append(identifier) or "")
        with pytest.raises(ValueError, match="The identifier is invalid"):
            word._create_fill_word_file_request_body(template, [word.WordFileTag("good", 1)])
        monkeypatch.setattr(word, "_validate_jinja_identifier", lambda identifier: [0])
        word._create_fill_word_file_request_body(template, [word.WordFileTag("9 not checked", 1)])
        assert seen == ["good"]

    def test_repeated_identifier_is_refused_before_it_is_serialised(self, word, platform, template):
        serialised = []

        class Tag(word.WordFileTag):
            def _serialize(self):
                serialised.append(self.value)
                return super()._serialize()

        components = [Tag("x", 1), Tag("y", 2), Tag("x", 3)]
        with pytest.raises(WordFileError) as info:
            word._create_fill_word_file_request_body(template, components)
        assert str(info.value) == "There are two equal tags: x"
        assert serialised == [1, 2]
        assert platform.log == []

    def test_repeat_test_looks_at_the_keys_already_merged(self, word, platform, template):
        class Pair:
            identifier = "first"

            def _serialize(self):
                return {"first": {"value": 1}, "second": {"value": 2}}

        with pytest.raises(WordFileError, match="^There are two equal tags: second$"):
            word._create_fill_word_file_request_body(template, [Pair(), word.WordFileTag("second", 3)])

    def test_tag_value_that_json_cannot_carry(self, word, platform, template):
        with pytest.raises(TypeError):
            word._create_fill_word_file_request_body(template, [word.WordFileTag("x", object())])
        assert platform.log == [("API",)]

    def test_component_without_identifier(self, word, platform, template):
        with pytest.raises(AttributeError):
            word._create_fill_word_file_request_body(template, [object()])

    def test_url_items_other_than_three(self, word, platform, template):
        platform.url_items = ["a", "b", "c", "d"]
        with pytest.raises(ValueError, match=r"^too many values to unpack \(expected 3"):
            word._create_fill_word_file_request_body(template, [])
        assert [entry[0] for entry in platform.log] == ["API", "upload", "urls"]

    @pytest.mark.parametrize("name, expected", [
        ("json", ["dumps"]), ("base64", ["b64encode"]), ("File", ["from_data"]), ("API", ["()"]),
    ])
    def test_module_names_are_looked_up_at_each_call(self, word, platform, template, name_spy, name, expected):
        used = name_spy(word, name)
        word._create_fill_word_file_request_body(template, [])
        assert used == expected


class TestServiceCall:
    def test_call_returns_none_whatever_the_reply(self, word, platform):
        platform.replies = [{"reply": 1}]
        body = {"result_download_url": "u"}
        assert word._call_fill_word_file_addon(body) is None
        [(path, posted, keywords)] = platform.posts
        assert path == "fillwordfile/v3/jobs/" and posted is body
        assert keywords == {"timeout": 60, "error_mapping": {"TemplateSyntaxError": WordFileError}}
        assert type(keywords["timeout"]) is int

    def test_error_class_is_the_module_name_of_the_moment(self, word, platform, monkeypatch):
        class Other(Exception):
            pass

        monkeypatch.setattr(word, "WordFileError", Other)
        word._call_fill_word_file_addon({})
        assert platform.posts[0][2]["error_mapping"] == {"TemplateSyntaxError": Other}


class TestRenderWordFile:
    def test_returns_the_file_at_the_result_url_unread(self, word, platform, template):
        made = word.render_word_file(template, [word.WordFileTag("x", 1)])
        assert platform.log == [("API",), ("upload", 1, 0), ("urls",), ("post", "fillwordfile/v3/jobs/"),
                                ("from_url", "https://temporary.example/result/1")]
        assert isinstance(made, File) and made.source_type == File.SourceType.URL
        assert made.getvalue_binary() == platform.result_content

    def test_steps_are_the_module_functions_of_the_moment(self, word, platform, template, monkeypatch):
        steps = []
        monkeypatch.setattr(word, "_create_fill_word_file_request_body",
                            lambda *args: steps.append(("body", args)) or {"result_download_url": "u"})
        monkeypatch.setattr(word, "_call_fill_word_file_addon", lambda *args: steps.append(("call", args)))
        word.render_word_file(template, ["components"])
        assert steps == [("body", (template, ["components"])), ("call", ({"result_download_url": "u"},))]
        assert platform.log == [("from_url", "u")]


class TestWordFileTemplate:
    def test_attributes(self, word, template):
        components = []
        made = word.WordFileTemplate(template, components)
        assert list(vars(made).items()) == [("_file", template), ("_components", components), ("_result", None)]

    def test_render(self, word, platform, template):
        platform.result_content = b"filled docx"
        made = word.WordFileTemplate(template, [word.WordFileTag("x", 1)])
        result = made.render()
        assert isinstance(result, word.WordFileResult)
        assert result.file_content == b"filled docx"
        assert made.result is result
        assert platform.log[-1] == ("download", "https://temporary.example/result/1")

    def test_render_uses_the_module_names_of_the_moment(self, word, platform, template, monkeypatch):
        made = []

        class Result(word.WordFileResult):
            def __init__(self, **kwargs):
                made.append(kwargs)
                super().__init__(**kwargs)

        monkeypatch.setattr(word, "WordFileResult", Result)
        result = word.WordFileTemplate(template, []).render()
        assert type(result) is Result and made == [{"file_content": platform.result_content}]

    def test_result_before_rendering_and_after_failures(self, word, platform, template):
        made = word.WordFileTemplate(template, [])
        with pytest.raises(WordFileError) as info:
            made.result
        assert str(info.value) == "Render template first before trying to get results"
        platform.replies = [WordFileError("syntax")]
        with pytest.raises(WordFileError, match="syntax"):
            made.render()
        with pytest.raises(WordFileError, match="^Render template first before trying to get results$"):
            made.result

    def test_every_render_is_new_and_a_failure_keeps_the_last_result(self, word, platform, template):
        made = word.WordFileTemplate(template, [])
        made.render()
        platform.result_content = b"second"
        second = made.render()
        assert made.result is second and second.file_content == b"second"
        assert len(platform.uploads) == 2 and len(platform.posts) == 2
        platform.replies = [ConnectionError("down")]
        with pytest.raises(ConnectionError):
            made.render()
        assert made.result is second

    def test_from_path_leaves_the_stream_at_its_end_and_still_sends_it_whole(self, word, platform, tmp_path):
        path = tmp_path / "template.docx"
        path.write_bytes(TEMPLATE)
        components = [word.WordFileTag("x", 1)]
        made = word.WordFileTemplate.from_path(path, components)
        assert isinstance(made._file, io.BytesIO) and made._file.tell() == len(TEMPLATE)
        assert made._components is components
        made.render()
        assert base64.b64decode(json.loads(sent_json(platform))["file_content"]) == TEMPLATE
        assert made._file.tell() == len(TEMPLATE)

    def test_from_path_makes_the_class_it_is_called_on(self, word, tmp_path):
        path = tmp_path / "template.docx"
        path.write_bytes(TEMPLATE)

        class Template(word.WordFileTemplate):
            pass

        assert type(Template.from_path(str(path), [])) is Template

    def test_from_path_with_a_missing_file(self, word, tmp_path):
        with pytest.raises(FileNotFoundError):
            word.WordFileTemplate.from_path(tmp_path / "missing.docx", [])


def test_render_reads_the_file_before_the_components():
    # A template that never ran __init__ lacks both: the first read names the error.
    from ostrel.external.word import WordFileTemplate
    bare = WordFileTemplate.__new__(WordFileTemplate)
    with pytest.raises(AttributeError, match="no attribute '_file'$"):
        bare.render()
