"""The whole class table of ostrel.views: all 66 classes in creation order,
their bases, class attributes and member kinds, and the public names."""
import abc
import inspect

import pytest

import ostrel.views as views

# (name, bases, class attributes, members with their kinds) in creation order.
F, P, S, C = "function", "property", "static", "class"
RESULTS = [
    ("_SubResult", ("_Result", "ABC"), {}, [("_validate", F)]),
    ("_ViewResult", ("ABC",), {}, [("__init__", F), ("_view_type_name", P), ("_sub_results", P), ("_validate", F),
                                   ("_serialize", F)]),
    ("_DataSubResult", ("_SubResult",), {"_type": "data"}, None),
    ("_GeometrySubResult", ("_SubResult",), {"_type": "geometry"},
     [("__init__", F), ("_serialize", F), ("_deserialize", S)]),
    ("_ImageSubResult", ("_SubResult",), {"_type": "image"},
     [("__init__", F), ("_serialize", F), ("_deserialize", S), ("_validate_type", F)]),
    ("_GeoJSONSubResult", ("_SubResult",), {"_type": "geojson"},
     [("__init__", F), ("_serialize", F), ("_deserialize", S)]),
    ("_WebSubResult", ("_SubResult",), {"_type": "web"}, [("__init__", F), ("_serialize", F), ("_deserialize", S)]),
    ("_PlotlySubResult", ("_SubResult",), {"_type": "plotly"},
     [("__init__", F), ("_serialize", F), ("_deserialize", S)]),
    ("_PDFSubResult", ("_SubResult",), {"_type": "pdf"}, [("__init__", F), ("_serialize", F), ("_deserialize", S)]),
    ("_IFCSubResult", ("_SubResult",), {"_type": "ifc"}, [("__init__", F), ("_serialize", F), ("_deserialize", S)]),
    ("_TableSubResult", ("_SubResult",), {"_type": "table"},
     [("__init__", F), ("_serialize", F), ("_deserialize", S)]),
    ("GeometryResult", ("_ViewResult",), {"_view_type_name": "geometry"}, [("__init__", F), ("_sub_results", P)]),
    ("GeometryAndDataResult", ("_ViewResult",), {"_view_type_name": "geometry_and_data"},
     [("__init__", F), ("_sub_results", P)]),
    ("DataResult", ("_ViewResult",), {"_view_type_name": "data"}, [("__init__", F), ("_sub_results", P)]),
    ("ImageResult", ("_ViewResult",), {"_view_type_name": "image"},
     [("__init__", F), ("_sub_results", P), ("from_path", C)]),
    ("ImageAndDataResult", ("_ViewResult",), {"_view_type_name": "image_and_data"},
     [("__init__", F), ("_sub_results", P)]),
    ("GeoJSONResult", ("_ViewResult",), {"_view_type_name": "geojson"},
     [("__init__", F), ("geojson", P), ("_sub_results", P)]),
    ("GeoJSONAndDataResult", ("_ViewResult",), {"_view_type_name": "geojson_and_data"},
     [("__init__", F), ("geojson", P), ("_sub_results", P)]),
    ("MapResult", ("GeoJSONResult",), {}, [("__init__", F), ("features", P), ("geojson", P),
                                          ("_features_to_geojson", S)]),
    ("MapAndDataResult", ("GeoJSONAndDataResult",), {}, [("__init__", F), ("features", P), ("geojson", P)]),
    ("WebResult", ("_ViewResult",), {"_view_type_name": "web"},
     [("__init__", F), ("from_path", C), ("_sub_results", P)]),
    ("WebAndDataResult", ("_ViewResult",), {"_view_type_name": "web_and_data"},
     [("__init__", F), ("_sub_results", P)]),
    ("PlotlyResult", ("_ViewResult",), {"_view_type_name": "plotly"}, [("__init__", F), ("_sub_results", P)]),
    ("PlotlyAndDataResult", ("_ViewResult",), {"_view_type_name": "plotly_and_data"},
     [("__init__", F), ("_sub_results", P)]),
    ("PDFResult", ("_ViewResult",), {"_view_type_name": "pdf"},
     [("__init__", F), ("from_path", C), ("_sub_results", P)]),
    ("IFCResult", ("_ViewResult",), {"_view_type_name": "ifc"}, [("__init__", F), ("_sub_results", P)]),
    ("IFCAndDataResult", ("_ViewResult",), {"_view_type_name": "ifc_and_data"},
     [("__init__", F), ("_sub_results", P)]),
    ("TableResult", ("_ViewResult",), {"_view_type_name": "table"},
     [("__init__", F), ("_convert_from_pandas_styler", S), ("_sub_results", P)]),
    ("KandimorResult", ("_ViewResult",), {"_view_type_name": "web"}, [("__init__", F), ("_sub_results", P)]),
    ("SummaryItem", ("object",), {}, None),
    ("Summary", ("OrderedDict",), {}, None),
    ("View", ("ABC",), {}, None),
    ("GeometryView", ("View",), {"_result_type": "GeometryResult"}, [("__init__", F)]),
    ("DataView", ("View",), {"_result_type": "DataResult"}, []),
    ("GeometryAndDataView", ("View",), {"_result_type": "GeometryAndDataResult"}, [("__init__", F)]),
]
PLAIN_VIEWS = [
    ("GeoJSONView", "GeoJSONResult"), ("GeoJSONAndDataView", "GeoJSONAndDataResult"), ("MapView", "MapResult"),
    ("MapAndDataView", "MapAndDataResult"), ("ImageView", "ImageResult"), ("ImageAndDataView", "ImageAndDataResult"),
    ("WebView", "WebResult"), ("WebAndDataView", "WebAndDataResult"), ("PlotlyView", "PlotlyResult"),
    ("PlotlyAndDataView", "PlotlyAndDataResult"), ("PDFView", "PDFResult"), ("IFCView", "IFCResult"),
    ("IFCAndDataView", "IFCAndDataResult"), ("TableView", "TableResult"),
]
TABLE = (RESULTS + [(name, ("View",), {"_result_type": result}, []) for name, result in PLAIN_VIEWS]
         + [("InteractionEvent", ("object",), {}, None), ("KandimorView", ("View",), {"_result_type": "KandimorResult"},
                                                          [])])
PRIMITIVES = ["DataStatus", "DataItem", "DataGroup", "MapEntityLink", "MapFeature", "MapPoint", "MapPolyline",
              "MapLine", "MapPolygon", "MapCircle", "MapLegend", "MapLabel", "Label", "TableCell", "TableHeader"]
KINDS = {P: property, S: staticmethod, C: classmethod}


def base_named(name):
    return {"object": object, "ABC": abc.ABC, "OrderedDict": views.OrderedDict, "_Result": views._Result}.get(
        name) or getattr(views, name)


def test_66_classes_in_creation_order():
    classes = [name for name, value in vars(views).items() if isinstance(value, type) and
               value.__module__ == "ostrel.views"]
    assert classes == PRIMITIVES + [row[0] for row in TABLE]
    assert len(classes) == 66


def test_all_holds_the_54_public_names():
    assert len(views.__all__) == 54 and len(set(views.__all__)) == 54
    assert views.__all__[:2] == ["KandimorResult", "KandimorView"]
    assert views.__all__[2:] == sorted(views.__all__[2:])
    private = {"View", "_SubResult", "_ViewResult"} | {row[0] for row in TABLE if row[0].endswith("SubResult")}
    assert not private & set(views.__all__)


@pytest.mark.parametrize("name, bases, attributes, members", TABLE, ids=[row[0] for row in TABLE])
def test_class_shape(name, bases, attributes, members):
    cls = getattr(views, name)
    assert cls.__qualname__ == name and cls.__module__ == "ostrel.views"
    assert cls.__bases__ == tuple(base_named(b) for b in bases)
    assert "__slots__" not in vars(cls)
    for attribute, value in attributes.items():
        expected = getattr(views, value) if attribute == "_result_type" else value
        assert vars(cls)[attribute] is expected if attribute == "_result_type" else vars(cls)[attribute] == expected
    if members is None:
        return
    own = [m for m in vars(cls) if m in {n for n, _ in members}]
    assert own == [n for n, _ in members]
    for member, kind in members:
        raw = vars(cls)[member]
        if kind == F:
            assert inspect.isfunction(raw) and raw.__qualname__ == f"{name}.{member}"
        else:
            assert type(raw) is KINDS[kind]


@pytest.mark.parametrize("name", [row[0] for row in TABLE if row[0].endswith("Result") and row[0][0] != "_"])
def test_results_are_concrete_and_versioned(name):
    cls = getattr(views, name)
    assert not getattr(cls, "__abstractmethods__", None)
    assert inspect.signature(cls.__init__).parameters  # annotations kept as texts
    for parameter in inspect.signature(cls.__init__).parameters.values():
        assert parameter.annotation is inspect.Parameter.empty or isinstance(parameter.annotation, str)


def test_setters():
    for name in ("GeoJSONResult", "GeoJSONAndDataResult", "MapResult", "MapAndDataResult"):
        assert vars(getattr(views, name))["geojson"].fset is not None
    for name in ("MapResult", "MapAndDataResult"):
        assert vars(getattr(views, name))["features"].fset is not None
    assert vars(views.GeoJSONResult)["_sub_results"].fset is None


@pytest.mark.parametrize("name", ["_TableSubResult", "_GeometrySubResult", "_ImageSubResult", "_GeoJSONSubResult",
                                  "_WebSubResult", "_PlotlySubResult", "_PDFSubResult", "_IFCSubResult"])
@pytest.mark.parametrize("kwargs", [{"api": None}, {"workspace_id": 1}])
def test_deserialize_needs_both_keywords(name, kwargs):
    with pytest.raises(TypeError):
        getattr(views, name)._deserialize({}, **kwargs)
