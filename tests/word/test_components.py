"""Word-file tags, images and the result wrapper."""
import base64
import io

import pytest

PNG = b"\x89PNG\r\n\x1a\n image bytes"


class RecordingStream(io.BytesIO):
    """A byte stream that lists the calls made on it."""

    def __init__(self, content):
        super().__init__(content)
        self.calls = []

    def tell(self):
        self.calls.append("tell")
        return super().tell()

    def seek(self, *args):
        self.calls.append(("seek",) + args)
        return super().seek(*args)

    def read(self, *args):
        self.calls.append(("read",) + args)
        return super().read(*args)


class TestComponentBase:
    def test_subclass_reaches_the_base_members_through_super(self, word):
        class Component(word.WordFileComponent):
            def __init__(self, identifier):
                super().__init__(identifier)

            def _serialize(self):
                return super()._serialize()

        component = Component("tag")
        assert vars(component) == {"identifier": "tag"}
        with pytest.raises(NotImplementedError) as info:
            component._serialize()
        assert info.value.args == ()

    def test_subclass_without_its_own_members_stays_abstract(self, word):
        class Half(word.WordFileComponent):
            def _serialize(self):
                return {}

        with pytest.raises(TypeError):
            Half("x")

    @pytest.mark.parametrize("make", [
        lambda w: w.WordFileTag("name", "value"),
        lambda w: w.WordFileImage(io.BytesIO(PNG), "name"),
    ], ids=["tag", "image"])
    def test_constructors_call_the_parent_constructor(self, word, monkeypatch, make):
        seen = []

        def recording(self, identifier):
            seen.append(identifier)
            self.identifier = identifier

        monkeypatch.setattr(word.WordFileComponent, "__init__", recording)
        make(word)
        assert seen == ["name"]


class TestWordFileTag:
    def test_attributes_and_form(self, word):
        tag = word.WordFileTag("client", {"name": "ACME"})
        assert list(vars(tag).items()) == [("identifier", "client"), ("value", {"name": "ACME"})]
        assert tag._serialize() == {"client": {"value": {"name": "ACME"}}}

    def test_form_reads_the_attributes_at_the_call(self, word):
        tag = word.WordFileTag("a", 1)
        first = tag._serialize()
        tag.value = 2
        tag.identifier = "b"
        assert tag._serialize() == {"b": {"value": 2}}
        assert first == {"a": {"value": 1}} and first is not tag._serialize()

    def test_nothing_is_checked(self, word):
        tag = word.WordFileTag("1 bad", object)
        assert tag._serialize() == {"1 bad": {"value": object}}

    @pytest.mark.parametrize("args", [("a",), ("a", 1, 2)])
    def test_wrong_number_of_arguments(self, word, args):
        with pytest.raises(TypeError):
            word.WordFileTag(*args)


class TestWordFileImage:
    def test_attributes_and_form(self, word):
        image = word.WordFileImage(io.BytesIO(PNG), "logo", 300)
        text = base64.b64encode(PNG).decode()
        assert list(vars(image).items()) == [("identifier", "logo"), ("file_content", text), ("width", 300),
                                             ("height", None)]
        form = image._serialize()
        assert list(form) == ["logo"]
        assert list(form["logo"].items()) == [("value", text), ("type", "image"), ("width", 300), ("height", None)]

    @pytest.mark.parametrize("position", [0, 4, len(PNG)])
    def test_whole_stream_is_read_and_its_position_kept(self, word, position):
        stream = RecordingStream(PNG)
        stream.seek(position)
        stream.calls.clear()
        image = word.WordFileImage(stream, "logo", height=20)
        assert base64.b64decode(image.file_content) == PNG
        assert stream.calls == ["tell", ("seek", 0), ("read",), ("seek", position)]
        assert stream.tell() == position
        assert (image.width, image.height) == (None, 20)

    def test_empty_stream(self, word):
        image = word.WordFileImage(io.BytesIO(), "empty")
        assert image.file_content == ""
        assert image._serialize()["empty"]["value"] == ""

    def test_static_reader(self, word):
        assert word.WordFileImage._get_file_content(io.BytesIO(b"ab")) == "YWI="

    def test_reader_is_found_through_the_instance(self, word):
        class Image(word.WordFileImage):
            @staticmethod
            def _get_file_content(file):
                return "replaced"

        assert Image(io.BytesIO(PNG), "x").file_content == "replaced"

    def test_size_is_sent_as_given(self, word):
        image = word.WordFileImage(io.BytesIO(PNG), "x", "wide", -1.5)
        assert image._serialize()["x"]["width"] == "wide" and image._serialize()["x"]["height"] == -1.5

    def test_content_is_taken_once(self, word):
        stream = io.BytesIO(PNG)
        image = word.WordFileImage(stream, "x")
        stream.write(b"changed")
        assert base64.b64decode(image._serialize()["x"]["value"]) == PNG

    def test_stream_errors_pass_and_make_nothing(self, word):
        with pytest.raises(AttributeError):
            word.WordFileImage(b"not a stream", "x")

    def test_from_path(self, word, tmp_path):
        path = tmp_path / "logo.png"
        path.write_bytes(PNG)
        image = word.WordFileImage.from_path(path, "logo", 10, 20)
        assert type(image) is word.WordFileImage
        assert base64.b64decode(image.file_content) == PNG
        assert (image.identifier, image.width, image.height) == ("logo", 10, 20)
        assert word.WordFileImage.from_path(str(path), "logo").width is None

    def test_from_path_builds_the_subclass_with_four_positional_arguments(self, word, tmp_path):
        path = tmp_path / "logo.png"
        path.write_bytes(PNG)
        seen = []

        class Image(word.WordFileImage):
            def __init__(self, *args, **kwargs):
                seen.append((args[1:], kwargs, args[0].closed))
                super().__init__(*args, **kwargs)

        assert type(Image.from_path(path, "logo", width=5)) is Image
        assert seen == [(("logo", 5, None), {}, False)]

    def test_from_path_closes_the_file_when_construction_fails(self, word, tmp_path):
        path = tmp_path / "logo.png"
        path.write_bytes(PNG)
        streams = []

        class Image(word.WordFileImage):
            def __init__(self, file, *args):
                streams.append(file)
                raise RuntimeError("refused")

        with pytest.raises(RuntimeError, match="refused"):
            Image.from_path(path, "logo")
        assert streams[0].closed

    def test_from_path_with_a_missing_file(self, word, tmp_path):
        with pytest.raises(FileNotFoundError):
            word.WordFileImage.from_path(tmp_path / "missing.png", "logo")


class TestWordFileResult:
    def test_without_content(self, word):
        result = word.WordFileResult()
        assert vars(result) == {"_file_content": None}
        with pytest.raises(ValueError) as info:
            result.file_content
        assert str(info.value) == "This result does not have file_content"

    @pytest.mark.parametrize("content", [b"", b"document", "not checked"])
    def test_content_is_returned_as_given(self, word, content):
        assert word.WordFileResult(file_content=content).file_content is content

    def test_content_is_keyword_only(self, word):
        with pytest.raises(TypeError):
            word.WordFileResult(b"document")
