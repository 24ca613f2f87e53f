"""Reference-leak workloads of ostrel.external.word: tags, images, the
JSON file of a fill and the fill itself against a scripted platform, with
their error paths."""
import io
import pathlib
import runpy

from ostrel.errors import WordFileError
from ostrel.external import word


_services = runpy.run_path(str(pathlib.Path(__file__).with_name("_services.py")))
expect, scripted, API, ShortAPI = (_services[name] for name in ("expect", "scripted", "API", "ShortAPI"))


def post(path, body, *, timeout, error_mapping):
    return None


def scripted_platform():
    return scripted(module=word, post=post)


def workload_word():
    with scripted_platform():
        image = word.WordFileImage(io.BytesIO(b"\x89PNG image"), "logo", 300)
        image._serialize()
        components = [word.WordFileTag("client.name", "ACME"), image, word.WordFileTag("n", [float("nan"), 1])]
        template = word.WordFileTemplate(io.BytesIO(b"docx"), components)
        template.render().file_content
        template.result
        word.render_word_file(io.BytesIO(b"docx"), components)
        expect(ValueError, word._create_fill_word_file_request_body, io.BytesIO(), [word.WordFileTag("1a", 1)])
        expect(WordFileError, word._create_fill_word_file_request_body, io.BytesIO(), [components[0]] * 2)
        expect(TypeError, word._create_fill_word_file_request_body, io.BytesIO(), [word.WordFileTag("x", object())])
        expect(ValueError, getattr, word.WordFileResult(), "file_content")
        expect(WordFileError, getattr, word.WordFileTemplate(io.BytesIO(), []), "result")
        word.API = ShortAPI
        expect(ValueError, word._create_fill_word_file_request_body, io.BytesIO(), components)
        expect(TypeError, word.WordFileComponent, "x")
