"""Geometry and image views: the sub-results' payloads (the glTF conversion
and upload of geometry, the detection and base64 form of pictures), their
forms read back, the results and the views with their viewer options."""
import base64
import io
import types
import warnings

import pytest

import ostrel.views as views
from ostrel.api_v1 import FileResource
from ostrel.core import Color, File
from ostrel.geometry import Point, TransformableObject
from ostrel.views import (DataGroup, DataItem, GeometryAndDataResult, GeometryAndDataView, GeometryResult,
                          GeometryView, ImageAndDataResult, ImageAndDataView, ImageResult, ImageView, Label,
                          _GeometrySubResult, _ImageSubResult)

from .conftest import ClosingStream

U90 = (" default orientation of the x-axis will be to the right. Please set `x_axis_to_right`. "
       "See upgrade instruction U90 for more detail.")


class Box(TransformableObject):
    def __init__(self, name):
        self.name = name


@pytest.fixture
def gltf(monkeypatch):
    """Records what reaches the glTF writer."""
    seen = []

    class Writer:
        @staticmethod
        def to_gltf(*objects):
            seen.append(objects)
            return File.from_data("gltf of " + ",".join(o.name for o in objects))
    monkeypatch.setattr(views, "_GLTF", Writer)
    return seen


class TestGeometrySubResult:
    def test_one_object(self, uploads, gltf):
        box = Box("a")
        payload = _GeometrySubResult(box)._serialize()
        assert gltf == [(box,)]
        assert uploads.calls == [(b"gltf of a", ("ostrel.gltf",))]
        assert payload == {"geometry": uploads.urls[0], "geometry_type": "gltf", "labels": []}
        assert list(payload) == ["geometry", "geometry_type", "labels"]

    def test_objects_are_passed_separately_in_order(self, uploads, gltf):
        boxes = [Box("a"), Box("b"), Box("c")]
        _GeometrySubResult(boxes)._serialize()
        assert gltf == [tuple(boxes)]
        assert uploads.calls[0][0] == b"gltf of a,b,c"

    @pytest.mark.parametrize("make", [lambda: File.from_data(b"3dm bytes"), None], ids=["File", "FileResource"])
    def test_file_is_uploaded_unconverted(self, uploads, gltf, make):
        if make is None:
            file = FileResource(1, "source")
            file._file = File.from_data(b"3dm bytes")
        else:
            file = make()
        payload = _GeometrySubResult(file, geometry_type="3DM")._serialize()
        assert gltf == []
        assert uploads.calls == [(b"3dm bytes", ("ostrel.3dm",))]
        assert payload["geometry_type"] == "3dm"

    def test_stored_type_keeps_its_case(self):
        assert _GeometrySubResult(Box("a"), geometry_type="GLTF").geometry_type == "GLTF"

    @pytest.mark.parametrize("geometry_type", ["", "gl tf", "gl.tf", "glTF!", "ßtl"])
    def test_type_must_be_letters_and_digits(self, uploads, gltf, geometry_type):
        with pytest.raises(ValueError) as raised:
            _GeometrySubResult(Box("a"), geometry_type=geometry_type)._serialize()
        assert str(raised.value) == f"geometry_type '{geometry_type.lower()}' is not a valid file extension"
        assert len(gltf) == 1 and uploads.calls == []

    def test_not_iterable(self, uploads):
        with pytest.raises(TypeError, match="must be an iterable, not int"):
            _GeometrySubResult(5)._serialize()

    def test_not_iterable_is_named_as_python_names_it(self, uploads, monkeypatch):
        """to_gltf(*geometry): Python names the callee first (reading its
        __qualname__ may run app code that changes the geometry's class),
        then the geometry's class."""
        def scenario():
            class A:
                pass

            class B:
                pass
            geometry = A()

            class ToGltf:
                def __getattr__(self, name):
                    if name == "__qualname__":
                        geometry.__class__ = B
                        return "to_gltf"
                    raise AttributeError(name)
            return geometry, ToGltf()
        geometry, to_gltf = scenario()
        with pytest.raises(TypeError) as expected:
            to_gltf(*geometry)
        geometry, to_gltf = scenario()
        monkeypatch.setattr(views, "_GLTF", types.SimpleNamespace(to_gltf=to_gltf))
        with pytest.raises(TypeError) as raised:
            _GeometrySubResult(geometry)._serialize()
        assert str(raised.value) == str(expected.value)
        assert str(raised.value).endswith("must be an iterable, not B")

    def test_labels(self, uploads, gltf):
        label = Label(Point(1, 2, 3), "a", "b", color=Color(1, 2, 3))
        payload = _GeometrySubResult([Box("a")], [label])._serialize()
        assert payload["labels"] == [label.serialize()]

    def test_stream_is_closed_when_the_upload_fails(self, uploads, monkeypatch):
        stream = ClosingStream(b"x")

        class Holder(File):
            def open_binary(self):
                return stream
        uploads.error = RuntimeError("upload failed")
        with pytest.raises(RuntimeError, match="upload failed"):
            _GeometrySubResult(Holder())._serialize()
        assert stream.closed_seen

    def test_deserialize(self):
        label = Label(Point(1, 2, 3), "a", size_factor=2, color=Color(1, 2, 3))
        data = {"geometry": "https://x.example/g", "geometry_type": "gltf", "labels": [label.serialize()]}
        back = _GeometrySubResult._deserialize(data, api=None, workspace_id=1)
        assert back is data
        assert isinstance(data["geometry"], File) and data["geometry"]._url == "https://x.example/g"
        assert data["labels"][0].serialize() == label.serialize()
        assert data["geometry_type"] == "gltf"


class TestGeometryResults:
    def test_result(self, uploads, gltf):
        box = Box("a")
        result = GeometryResult(box, geometry_type="GLTF")
        assert (result.geometry, result.labels, result.geometry_type, result._version) == (box, None, "GLTF", 1)
        payload = result._serialize()
        assert payload == {"geometry": {"geometry": uploads.urls[0], "geometry_type": "gltf", "labels": []}}

    def test_every_serialisation_converts_and_uploads(self, uploads, gltf):
        result = GeometryResult(Box("a"))
        first, second = result._serialize(), result._serialize()
        assert len(gltf) == 2 and uploads.clients == 2
        assert first["geometry"]["geometry"] != second["geometry"]["geometry"]

    def test_and_data(self, uploads, gltf):
        data = DataGroup(DataItem("a", 1))
        result = GeometryAndDataResult(Box("a"), data, geometry_type="gltf")
        assert result.data is data
        payload = result._serialize()
        assert list(payload) == ["geometry", "data"]
        assert payload["data"] == data._serialize()

    def test_failing_geometry_stops_before_data(self, uploads):
        result = GeometryAndDataResult(Box("a"), None, geometry_type="?")
        with pytest.raises(ValueError, match="not a valid file extension"):
            result._serialize()

    def test_view_type_names(self):
        assert GeometryResult._view_type_name == "geometry"
        assert GeometryAndDataResult._view_type_name == "geometry_and_data"


class TestGeometryViews:
    @pytest.mark.parametrize("view_class", [GeometryView, GeometryAndDataView])
    def test_defaults_warn(self, view_class):
        with pytest.warns(DeprecationWarning) as caught:
            view = view_class("3D model")
        assert [str(w.message) for w in caught] == [view_class.__name__ + U90]
        assert view._view_settings == {"view_mode": "3D", "default_shadow": False, "up_axis": [0, 0, 1],
                                       "x_axis_to_right": False}

    def test_app_subclass_is_named(self):
        class MyView(GeometryAndDataView):
            pass
        with pytest.warns(DeprecationWarning, match="^MyView default"):
            MyView("3D model")

    @pytest.mark.parametrize("kwargs, settings", [
        ({"x_axis_to_right": True}, {"view_mode": "3D", "up_axis": [0, 0, 1], "x_axis_to_right": True}),
        ({"up_axis": "Y"}, {"view_mode": "3D", "up_axis": [0, 1, 0], "x_axis_to_right": True}),
        ({"view_mode": "2D"}, {"view_mode": "2D", "up_axis": [0, 0, 1], "x_axis_to_right": True}),
        ({"view_mode": "flat"}, {"view_mode": "flat", "up_axis": [0, 0, 1], "x_axis_to_right": True}),
        ({"x_axis_to_right": 0}, {"view_mode": "3D", "up_axis": [0, 0, 1], "x_axis_to_right": 0}),
    ])
    def test_settings_without_warning(self, kwargs, settings):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            view = GeometryView("v", default_shadow=True, **kwargs)
        assert view._view_settings == {"default_shadow": True, **settings} | {}
        assert list(view._view_settings) == ["view_mode", "default_shadow", "up_axis", "x_axis_to_right"]

    @pytest.mark.parametrize("kwargs, message", [
        ({"up_axis": "Y", "view_mode": "2D"}, "Cannot set 'up_axis' if view_mode is set to '2D'."),
        ({"up_axis": "z"}, "'up_axis' should be 'Y' or 'Z'."),
        ({"up_axis": "X", "label": 5}, "'up_axis' should be 'Y' or 'Z'."),
        ({"x_axis_to_right": False, "view_mode": "2D"},
         "'x_axis_to_right=False' is currently not supported for view_mode='2D'."),
        ({"x_axis_to_right": False, "up_axis": "Y"},
         "'x_axis_to_right=False' is currently not supported for up_axis='Y'."),
    ])
    def test_refused_options(self, kwargs, message):
        label = kwargs.pop("label", "v")
        with pytest.raises(ValueError) as raised:
            GeometryView(label, **kwargs)
        assert str(raised.value) == message

    def test_no_other_keywords(self):
        with pytest.raises(TypeError):
            GeometryView("v", x_axis_to_right=True, colour="red")

    def test_base_checks_still_apply(self):
        with pytest.raises(views.ViewError):
            GeometryView(5, x_axis_to_right=True)

    def test_documentation_is_shared(self):
        assert GeometryAndDataView.__init__.__doc__ == GeometryView.__init__.__doc__
        assert GeometryAndDataView.__init__ is not GeometryView.__init__
        assert GeometryAndDataView.__bases__ == (views.View,)

    def test_view_type_and_result_check(self):
        view = GeometryView("v", x_axis_to_right=True)
        assert view._serialize()["view_type"] == "geometry"
        wrapper = view(lambda self, **kwargs: GeometryAndDataResult(Box("a"), DataGroup()))
        with pytest.raises(views.ViewError, match="should be of type 'GeometryResult'"):
            wrapper(None)


# ---- images ------------------------------------------------------------------

PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 24
JPEG = b"\xff\xd8\xff\xe0" + b"\x00" * 24
GIF = b"GIF89a" + b"\x00" * 24
PDF = b"%PDF-1.4\n" + b"\x00" * 24
SVG_WITH_PROLOGUE = (b'<?xml version="1.0" encoding="UTF-8"?>\n<!-- made by\n a tool -->\n'
                     b'<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"></svg>')
SVG_DOCTYPE = b'<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN"><svg></svg>'


class TestImageDetection:
    @pytest.mark.parametrize("content, kind", [
        (PNG, "png"), (JPEG, "jpeg"), (GIF, "gif"), (SVG_WITH_PROLOGUE, "svg"), (SVG_DOCTYPE, "svg"),
        (b"<svg/>", "svg"),
    ], ids=["png", "jpeg", "gif", "svg-prologue", "svg-doctype", "svg-bare"])
    def test_detected(self, content, kind):
        payload = _ImageSubResult(File.from_data(content), None)._serialize()
        assert payload == {"type": kind, "data": base64.b64encode(content).decode("ascii")}

    @pytest.mark.parametrize("content", [
        b" <svg></svg>", b"\n<svg></svg>", b"\xef\xbb\xbf<svg></svg>", b"<SVG></SVG>", b"<svgx></svgx>", b"hello",
    ], ids=["space", "newline", "bom", "capitals", "svgx", "text"])
    def test_not_recognised(self, content):
        with pytest.raises(TypeError, match=r"^Could not determine the image type\.$"):
            _ImageSubResult(File.from_data(content), None)._serialize()

    def test_unsupported(self):
        with pytest.raises(TypeError) as raised:
            _ImageSubResult(File.from_data(PDF), "png")._serialize()
        assert str(raised.value) == "Image type 'pdf' is not one of the supported types ('svg', 'jpeg', 'png', 'gif')."

    def test_expected_type(self):
        with pytest.raises(TypeError) as raised:
            _ImageSubResult(File.from_data(PNG), "jpeg")._serialize()
        assert str(raised.value) == "Expected image of type 'jpeg', but got 'png' instead."
        assert _ImageSubResult(File.from_data(PNG), "")._validate_type() == "png"

    def test_mime_without_a_second_part(self, monkeypatch):
        class Kind:
            mime = "opaque"
        monkeypatch.setattr(views, "filetype", type("F", (), {"guess": staticmethod(lambda stream: Kind())}))
        with pytest.raises(TypeError, match="Could not determine"):
            _ImageSubResult(File.from_data(PNG), None)._serialize()


class TestImageInputs:
    @pytest.mark.parametrize("make", [
        lambda: io.BytesIO(PNG), lambda: File.from_data(PNG),
    ], ids=["BytesIO", "File"])
    def test_kinds(self, make):
        assert _ImageSubResult(make(), None)._serialize()["type"] == "png"

    def test_streams_give_their_whole_buffer(self):
        stream = io.BytesIO(PNG)
        stream.seek(0, io.SEEK_END)
        assert _ImageSubResult(stream, None)._serialize()["data"] == base64.b64encode(PNG).decode()
        text = io.StringIO("<svg></svg>")
        text.read()
        assert _ImageSubResult(text, None)._serialize()["type"] == "svg"

    def test_file_resource(self):
        resource = FileResource(1, "s")
        resource._file = File.from_data(GIF)
        sub = _ImageSubResult(resource, None)
        assert sub.image is resource._file

    def test_unsupported_input(self):
        result = ImageResult(42)
        assert result.image == 42
        with pytest.raises(TypeError, match="^Unsupported image type: <class 'int'>$"):
            result._serialize()

    def test_read_twice_per_serialisation(self):
        reads = []

        class Counting(File):
            def open_binary(self):
                reads.append("open")
                return super().open_binary()

            def getvalue_binary(self):
                reads.append("value")
                return super().getvalue_binary()
        result = ImageResult(Counting.from_data(PNG))
        result._serialize()
        result._serialize()
        assert reads.count("open") == 2 and result._sub_results[0] is not result._sub_results[0]

    def test_deserialize(self):
        data = {"type": "png", "data": base64.b64encode(PNG).decode()}
        assert _ImageSubResult._deserialize(data, api=None, workspace_id=1) is data
        assert data["data"].getvalue_binary() == PNG and data["type"] == "png"

    @pytest.mark.parametrize("data, error", [({}, KeyError), ({"data": "é"}, UnicodeEncodeError),
                                             ({"data": "abc"}, ValueError)])
    def test_deserialize_failures_leave_the_dict(self, data, error):
        before = dict(data)
        with pytest.raises(error):
            _ImageSubResult._deserialize(data, api=None, workspace_id=1)
        assert data == before


class TestImageResults:
    def test_from_path_gives_the_class_it_is_called_on(self, tmp_path):
        path = tmp_path / "a.png"
        path.write_bytes(PNG)

        class Mine(ImageResult):
            pass
        result = Mine.from_path(path)
        assert type(result) is Mine and result.image.getvalue_binary() == PNG
        assert not hasattr(ImageAndDataResult, "from_path")

    def test_and_data(self):
        data = DataGroup(DataItem("a", 1))
        payload = ImageAndDataResult(io.BytesIO(GIF), data)._serialize()
        assert list(payload) == ["image", "data"] and payload["image"]["type"] == "gif"

    def test_views(self):
        assert ImageView._result_type is ImageResult and ImageAndDataView._result_type is ImageAndDataResult
        assert ImageView("i")._serialize()["view_type"] == "image"
        assert ImageAndDataView("i")._serialize()["view_type"] == "image_and_data"
