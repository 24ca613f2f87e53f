"""Property tests of the word module's readers: image and template streams
read at any position, and the JSON file made from any tags, against the
plain-Python reading (the same text, or the same exception)."""
import base64
import contextlib
import io
import json
import re

from hypothesis import given
from hypothesis import strategies as st

from ostrel.errors import WordFileError
from ostrel.external import word

INVALID = (
    "The identifier is invalid. The identifier should be a string that starts with a letter or underscore, followed "
    "by zero or more letters, digits, or underscores. This initial string can then be followed by zero or more "
    "occurrences of a dot (.) followed by another string with the same composition."
)
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*")


def outcome(function, *args, **kwargs):
    try:
        return ("ok", function(*args, **kwargs))
    except Exception as error:
        return ("raised", type(error), str(error))


scalars = st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=8))
json_values = st.recursive(scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=3), st.dictionaries(st.text(max_size=5), inner, max_size=3)), max_leaves=6)
identifiers = st.one_of(st.from_regex(IDENTIFIER, fullmatch=True), st.text(max_size=6),
                        st.sampled_from(["a", "b", "a.b", "x_1"]))


@given(content=st.binary(max_size=40), position=st.integers(0, 50))
def test_image_stream_is_read_whole_from_any_position(content, position):
    stream = io.BytesIO(content)
    stream.seek(position)
    assert word.WordFileImage._get_file_content(stream) == base64.b64encode(content).decode("utf-8")
    assert stream.tell() == position


class Uploads:
    def __init__(self, urls):
        self.urls, self.texts = urls, []

    def API(self):
        uploads = self

        class API:
            def _upload_temporary_file(self, stream):
                uploads.texts.append(stream.read().decode("ascii"))
                return "https://temporary.example/upload"

            def _generate_temporary_file_urls(self):
                return uploads.urls

        return API()


@contextlib.contextmanager
def recorded_uploads(urls=("up", {"k": 1}, "down")):
    uploads = Uploads(urls)
    saved = word.API
    word.API = uploads.API
    try:
        yield uploads
    finally:
        word.API = saved


def reference_json(template, tags):
    """The JSON text of the fill request, made in Python."""
    word_tags = {}
    for identifier, value in tags:
        if not (isinstance(identifier, str) and IDENTIFIER.fullmatch(identifier)):
            raise ValueError(INVALID)
        if identifier in word_tags:
            raise WordFileError(f"There are two equal tags: {identifier}")
        word_tags.update({identifier: {"value": value}})
    return json.dumps({"file_content": base64.b64encode(template).decode(), "tags": word_tags})


@given(template=st.binary(max_size=20), position=st.integers(0, 25),
       tags=st.lists(st.tuples(identifiers, json_values), max_size=4))
def test_json_file_is_what_python_writes(template, position, tags):
    stream = io.BytesIO(template)
    stream.seek(position)
    components = [word.WordFileTag(identifier, value) for identifier, value in tags]
    with recorded_uploads() as uploads:
        native = outcome(word._create_fill_word_file_request_body, stream, components)
    reference = outcome(reference_json, template, tags)
    assert stream.tell() == position
    if reference[0] == "ok":
        assert native[0] == "ok"
        assert uploads.texts == [reference[1]]
    else:
        assert native == reference and uploads.texts == []


def reference_urls(urls):
    upload_url, upload_kwargs, download_url = urls
    return {"download_url": "https://temporary.example/upload", "result_upload_url": upload_url,
            "result_upload_kwargs": upload_kwargs, "result_download_url": download_url}


@given(urls=st.one_of(st.lists(json_values, max_size=4), st.tuples(json_values, json_values, json_values),
                      json_values))
def test_temporary_urls_are_taken_as_python_unpacks_them(urls):
    with recorded_uploads(urls):
        native = outcome(word._create_fill_word_file_request_body, io.BytesIO(b"docx"), [])
    # repr: a NaN among the items is the same NaN on both sides.
    assert repr(native) == repr(outcome(reference_urls, urls))
