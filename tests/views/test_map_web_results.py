"""GeoJSON and map views, web and PDF views, Plotly and IFC views: payloads,
uploads through the module's API name, forms read back, results and views."""
import io
import json
import math
import warnings

import plotly.graph_objects as go
import pytest

import ostrel.views as views
from ostrel.api_v1 import FileResource
from ostrel.core import Color, File
from ostrel.views import (DataGroup, DataItem, GeoJSONAndDataResult, GeoJSONAndDataView, GeoJSONResult, GeoJSONView,
                          IFCAndDataResult, IFCResult, IFCView, MapAndDataResult, MapAndDataView, MapLabel, MapLegend,
                          MapPoint, MapResult, MapView, PDFResult, PDFView, PlotlyAndDataResult, PlotlyResult,
                          PlotlyView, WebAndDataResult, WebResult, WebView, _GeoJSONSubResult, _IFCSubResult,
                          _PDFSubResult, _PlotlySubResult, _WebSubResult)

from .conftest import ClosingStream


def point(identifier=None, lat=52.0, lon=4.0):
    return MapPoint(lat, lon, identifier=identifier)


def serialize_view(view_class, result):
    wrapper = view_class("v")(lambda self, **kwargs: result)
    return wrapper(None)


# ---- GeoJSON and maps ----------------------------------------------------------

class TestGeoJSONSubResult:
    def test_defaults(self):
        geojson = {"type": "FeatureCollection", "features": []}
        payload = GeoJSONResult(geojson)._serialize()
        assert payload == {"geojson": {"geojson": geojson, "labels": [], "legend": [], "interaction_groups": {}}}
        assert payload["geojson"]["geojson"] is geojson

    def test_labels_legend_and_groups(self):
        label = MapLabel(52, 4, "Here", 10)
        legend = MapLegend([(Color(255, 0, 0), "red"), (Color(0, 0, 255), "blue")])
        feature = point("p1")
        groups = {"clicked": [feature, "text", 7]}
        payload = _GeoJSONSubResult({}, [label], legend, groups)._serialize()
        assert payload["labels"] == [label._serialize()]
        assert payload["legend"] == [{"color": "#ff0000", "label": "red"}, {"color": "#0000ff", "label": "blue"}]
        assert payload["interaction_groups"] == {"clicked": ["p1", "text", 7]}
        assert groups == {"clicked": [feature, "text", 7]}
        assert list(payload) == ["geojson", "labels", "legend", "interaction_groups"]

    @pytest.mark.parametrize("identifier", [None, 0, ""])
    def test_feature_without_identifier(self, identifier):
        sub = _GeoJSONSubResult({}, [MapLabel(1, 2, "x", 3)], None, {"g": [point(identifier)]})
        with pytest.raises(ValueError) as raised:
            sub._serialize()
        assert str(raised.value) == "MapFeature added to interaction group 'g' does not have its identifier set."

    def test_feature_without_identifier_outside_groups(self):
        collection = MapResult([point(0)]).geojson
        assert "id" not in collection["features"][0]

    def test_deserialize(self):
        label = MapLabel(52, 4, "Here", 10, fixed_size=True)
        geojson, groups = {"a": 1}, {"g": [1]}
        data = {"geojson": geojson, "labels": [label._serialize()], "legend": [{"color": "#ff0000", "label": "r"}],
                "interaction_groups": groups}
        assert _GeoJSONSubResult._deserialize(data, api=None, workspace_id=1) is data
        assert data["labels"][0]._serialize() == label._serialize()
        assert isinstance(data["legend"], MapLegend) and data["legend"]._serialize() == [
            {"color": "#ff0000", "label": "r"}]
        assert data["geojson"] is geojson and data["interaction_groups"] is groups

    def test_deserialize_empty(self):
        data = {"geojson": {}, "labels": [], "legend": [], "interaction_groups": {}}
        _GeoJSONSubResult._deserialize(data, api=None, workspace_id=1)
        assert data["labels"] == [] and data["legend"]._serialize() == []


class TestGeoJSONResults:
    def test_geojson_property(self):
        result = GeoJSONResult({"a": 1})
        result.geojson = {"b": 2}
        assert result._geojson == {"b": 2} and result.geojson == {"b": 2}

    def test_and_data(self):
        data = DataGroup(DataItem("a", 1))
        result = GeoJSONAndDataResult({"x": 1}, data, interaction_groups={"g": [1]})
        payload = result._serialize()
        assert list(payload) == ["geojson", "data"] and payload["geojson"]["interaction_groups"] == {"g": [1]}

    def test_sub_results_are_new_on_every_read(self):
        result = GeoJSONResult({})
        assert result._sub_results is not result._sub_results
        assert result._sub_results[0] is not result._sub_results[0]

    def test_view_types(self):
        assert MapResult._view_type_name == "geojson" and MapAndDataResult._view_type_name == "geojson_and_data"
        assert MapView("m")._serialize()["view_type"] == "geojson"
        assert MapAndDataView("m")._serialize()["view_type"] == "geojson_and_data"


class TestMapResults:
    def test_empty(self):
        assert MapResult([]).geojson == {"type": "FeatureCollection", "features": []}

    def test_collection_is_made_when_features_are_assigned(self):
        p = point("a")
        features = [p]
        result = MapResult(features)
        assert result.features is features
        before = result.geojson
        p._lat = 10
        assert result.geojson is before
        result.features = features
        assert result.geojson["features"][0]["geometry"]["coordinates"] == [4.0, 10]

    @pytest.mark.parametrize("cls, args", [(MapResult, ()), (MapAndDataResult, (DataGroup(),))])
    def test_geojson_cannot_be_assigned(self, cls, args):
        result = cls([point()], *args)
        before = result.geojson
        with pytest.raises(NotImplementedError) as raised:
            result.geojson = {}
        assert str(raised.value) == "" and result.geojson is before

    @pytest.mark.parametrize("cls, args", [(MapResult, ()), (MapAndDataResult, (DataGroup(),))])
    def test_failed_assignment_changes_nothing(self, cls, args):
        """Features that cannot be converted leave the features and the
        collection as they were, together."""
        features = [point("a")]
        result = cls(features, *args)
        collection = result.geojson
        with pytest.raises(AttributeError):
            result.features = [point("b"), object()]
        assert result.features is features and result.geojson is collection

    def test_own_conversion_of_a_map_result_subclass(self):
        class Mine(MapResult):
            @staticmethod
            def _features_to_geojson(features):
                return {"mine": len(features)}
        result = Mine([point()])
        assert result.geojson == {"mine": 1}
        result.features = []
        assert result.geojson == {"mine": 0}

    def test_map_and_data_subclass_uses_map_result_conversion(self):
        class Mine(MapAndDataResult):
            @staticmethod
            def _features_to_geojson(features):
                return {"mine": len(features)}
        result = Mine([point()], DataGroup())
        assert result.geojson["type"] == "FeatureCollection"

    def test_groups_read_identifiers_at_serialisation(self):
        p = point("a")
        result = MapResult([p], interaction_groups={"g": [p]})
        p._identifier = "b"
        assert result._serialize()["geojson"]["interaction_groups"] == {"g": ["b"]}

    def test_view_checks(self):
        assert isinstance(serialize_view(GeoJSONView, MapResult([])), MapResult)
        assert isinstance(serialize_view(GeoJSONAndDataView, MapAndDataResult([], DataGroup())), MapAndDataResult)
        with pytest.raises(views.ViewError):
            serialize_view(MapView, GeoJSONResult({}))
        with pytest.raises(views.ViewError):
            serialize_view(MapAndDataView, GeoJSONAndDataResult({}, DataGroup()))


# ---- web and PDF ----------------------------------------------------------------

class TestWeb:
    def test_html_text_is_uploaded(self, uploads):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            payload = WebResult(html="<p>hi</p>")._serialize()
        assert uploads.calls == [(b"<p>hi</p>", ("webview.html", "web"))]
        assert payload == {"web": {"url": uploads.urls[0]}}

    def test_empty_url_is_sent(self, uploads):
        assert WebResult(url="")._serialize() == {"web": {"url": ""}}
        with pytest.warns(UserWarning, match="^Both html and url are defined, url is used$"):
            assert WebResult(html="x", url="")._serialize() == {"web": {"url": ""}}
        assert uploads.calls == []

    def test_neither(self):
        with pytest.raises(ValueError, match="^Either provide html or url named argument$"):
            WebResult()._serialize()

    def test_string_io_gives_its_whole_buffer(self, uploads):
        stream = io.StringIO("<html></html>")
        stream.read()
        WebResult(html=stream)._serialize()
        assert uploads.calls[0][0] == b"<html></html>"

    def test_bytes_io_is_not_converted(self):
        with pytest.raises(AttributeError):
            WebResult(html=io.BytesIO(b"x"))._serialize()

    def test_each_serialisation_uploads(self, uploads):
        result = WebResult(html=File.from_data("x"))
        assert result._serialize() != result._serialize()
        assert uploads.clients == 2

    def test_stream_is_closed_on_failure(self, uploads):
        stream = ClosingStream(b"x")

        class Holder:
            def open_binary(self):
                return stream
        uploads.error = OSError("down")
        with pytest.raises(OSError, match="down"):
            _WebSubResult(html=Holder())._serialize()
        assert stream.closed_seen

    def test_from_path(self, tmp_path, uploads):
        path = tmp_path / "page.html"
        path.write_text("<b>x</b>")

        class Mine(WebResult):
            pass
        result = Mine.from_path(path)
        assert type(result) is Mine and result.html.getvalue() == "<b>x</b>"
        assert not hasattr(WebAndDataResult, "from_path")

    @pytest.mark.parametrize("data", [None, DataGroup()])
    def test_and_data_without_data(self, uploads, data):
        payload = WebAndDataResult(url="https://x.example", data=data)._serialize()
        assert payload == {"web": {"url": "https://x.example"}, "data": []}

    def test_keyword_only(self):
        with pytest.raises(TypeError):
            WebResult("<p></p>")

    def test_deserialize(self):
        file = _WebSubResult._deserialize({"url": "https://x.example/a"}, api=None, workspace_id=1)
        assert isinstance(file, File) and file._url == "https://x.example/a"
        with pytest.raises(TypeError):
            _WebSubResult._deserialize({"url": "u"}, api=None)

    def test_siblings_are_refused(self):
        for result in (PDFResult(url="u"), WebAndDataResult(url="u")):
            with pytest.raises(views.ViewError):
                serialize_view(WebView, result)


class TestPDF:
    def test_empty_url_counts_as_absent(self, uploads):
        with pytest.raises(ValueError, match="^Either provide file or url named argument$"):
            PDFResult(url="")._serialize()
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            payload = PDFResult(file=File.from_data(b"%PDF"), url="")._serialize()
        assert payload == {"pdf": {"url": uploads.urls[0]}}
        assert uploads.calls == [(b"%PDF", ("pdfview.pdf", "pdf"))]

    def test_both(self, uploads):
        with pytest.warns(UserWarning, match="^Both file and url are defined, url is used$"):
            assert PDFResult(file=File.from_data(b"x"), url="u")._serialize() == {"pdf": {"url": "u"}}

    def test_file_resource_is_uploaded(self, uploads):
        resource = FileResource(1, "src")
        resource._file = File.from_data(b"%PDF-1")
        PDFResult(file=resource)._serialize()
        assert uploads.calls[0][0] == b"%PDF-1"

    def test_positional_file_refused(self):
        with pytest.raises(TypeError):
            PDFResult(File.from_data(b"x"))

    def test_from_path(self, tmp_path):
        path = tmp_path / "a.pdf"
        path.write_bytes(b"%PDF")
        assert PDFResult.from_path(path).file.getvalue_binary() == b"%PDF"
        assert PDFView("p")._serialize()["view_type"] == "pdf"

    def test_deserialize(self):
        assert _PDFSubResult._deserialize({"url": "u"}, api=None, workspace_id=1)._url == "u"


# ---- Plotly and IFC ------------------------------------------------------------

class TestPlotly:
    def test_real_figure(self):
        figure = go.Figure(data=[go.Bar(x=["a", "b"], y=[1, 2])], layout={"title": {"text": "T"}})
        payload = PlotlyResult(figure)._serialize()
        assert payload == {"plotly": {"figure": figure.to_json()}}
        assert json.loads(payload["plotly"]["figure"])["data"][0]["type"] == "bar"

    def test_dict_of_a_real_figure(self):
        figure = go.Figure(data=[go.Scatter(x=[1, 2], y=[3, 4])]).to_dict()
        assert PlotlyResult(figure)._serialize()["plotly"]["figure"] == json.dumps(figure)

    @pytest.mark.parametrize("figure, text", [
        ({}, "{}"),
        ({"a": [1, {"b": "é"}], "n": math.nan}, '{"a": [1, {"b": "\\u00e9"}], "n": NaN}'),
        ("not json {", "not json {"),
    ])
    def test_text_and_dicts(self, figure, text):
        assert _PlotlySubResult(figure)._serialize() == {"figure": text}

    def test_subclasses(self):
        class Text(str):
            pass
        assert _PlotlySubResult(Text("x"))._serialize() == {"figure": "x"}
        from collections import OrderedDict
        assert _PlotlySubResult(OrderedDict(a=1))._serialize() == {"figure": '{"a": 1}'}

    def test_list_has_no_to_json(self):
        with pytest.raises(AttributeError):
            _PlotlySubResult([1])._serialize()

    def test_unencodable_dict(self):
        with pytest.raises(TypeError):
            _PlotlySubResult({"a": object()})._serialize()

    def test_and_data(self):
        payload = PlotlyAndDataResult(go.Figure(), DataGroup(DataItem("a", 1)))._serialize()
        assert list(payload) == ["plotly", "data"]
        assert PlotlyView("p")._serialize()["view_type"] == "plotly"

    def test_deserialize(self):
        data = {"figure": "{}"}
        assert _PlotlySubResult._deserialize(data, api=None, workspace_id=1) is data


class TestIFC:
    def test_file_is_uploaded_every_time(self, uploads):
        result = IFCResult(File.from_data(b"ISO-10303-21;"))
        first, second = result._serialize(), result._serialize()
        assert uploads.calls == [(b"ISO-10303-21;", ("ostrel.ifc",))] * 2
        assert first == {"ifc": {"url": uploads.urls[0], "file_source_id": None}}
        assert second["ifc"]["url"] == uploads.urls[1]

    def test_file_resource_is_sent_by_id(self, uploads):
        payload = IFCResult(FileResource(3, "source-7"))._serialize()
        assert payload == {"ifc": {"url": None, "file_source_id": "source-7"}} and uploads.calls == []

    def test_other_models(self):
        with pytest.raises(NotImplementedError) as raised:
            IFCResult("model.ifc")._serialize()
        assert str(raised.value) == ""

    def test_deserialize(self):
        api = object()
        file = _IFCSubResult._deserialize({"url": "u", "file_source_id": None}, api=api, workspace_id=4)
        assert isinstance(file, File) and file._url == "u"
        resource = _IFCSubResult._deserialize({"url": "", "file_source_id": "s"}, api=api, workspace_id=4)
        assert (resource._workspace_id, resource._source_id, resource._api) == (4, "s", api)
        with pytest.raises(KeyError):
            _IFCSubResult._deserialize({"url": None}, api=api, workspace_id=4)

    def test_and_data(self, uploads):
        payload = IFCAndDataResult(FileResource(1, "s"), DataGroup())._serialize()
        assert list(payload) == ["ifc", "data"]
        assert IFCView("i")._serialize()["view_type"] == "ifc"
