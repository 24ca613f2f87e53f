"""The classification methods and the classify job."""
import pytest

import ostrel.geo as geo
from ostrel.errors import GEFClassificationError, GEFParsingError, InternalError

ZONES = ["Robertson zone unknown"] + [f"Robertson zone {number}" for number in range(1, 10)]

LAYERS = [
    {"soil": {"name": "Sand", "color": [200, 180, 0], "properties": {"gamma": 20}},
     "top_of_layer": 500, "bottom_of_layer": -3000, "properties": {"qc": 12}},
    {"soil": {"name": "Clay", "color": [0, 120, 0]}, "top_of_layer": -3000, "bottom_of_layer": -9000,
     "properties": {}},
]


@pytest.fixture
def cpt(gef_dict):
    def make(*extra):
        columns = {"elevation": [-1000, -2000], "qc": [1.0, 2.0], "Rf": [0.01, 0.02]}
        columns.update({name: [0.0, 0.0] for name in extra})
        return geo.GEFData(gef_dict(columns))
    return make


METHODS = [
    (lambda: geo.RobertsonMethod([{"name": "Robertson zone 3", "gamma": 18}]), "robertson",
     {"soil_properties": [{"name": "Robertson zone 3", "gamma": 18}]}),
    (lambda: geo.TableMethod([{"name": "Clay", "qc_min": None}], -1.5), "table",
     {"qualification_table": [{"name": "Clay", "qc_min": None}], "ground_water_level": -1.5}),
    (lambda: geo.NormalizedSoilBehaviourTypeIndexMethod([{"name": "Clay"}], -1.0, 18.5, 0.2), "ic",
     {"ic_table": [{"name": "Clay"}], "ground_water_level": -1.0, "specific_weight_soil": 18.5, "resolution": 0.2}),
    (lambda: geo.NormalizedSoilBehaviourTypeIndexMethod([], 0, 18), "ic",
     {"ic_table": [], "ground_water_level": 0, "specific_weight_soil": 18, "resolution": None}),
]


class TestMethods:
    def test_base_is_abstract(self):
        with pytest.raises(TypeError):
            geo._ClassificationMethod()

        class Incomplete(geo._ClassificationMethod):
            pass

        with pytest.raises(TypeError):
            Incomplete()

        class Calling(geo._ClassificationMethod):
            def get_method_params(self):
                return super().get_method_params()

        with pytest.raises(NotImplementedError, match="^fallback to _ClassificationMethod baseclass$"):
            Calling().get_method_params()

    @pytest.mark.parametrize("make, kind, params", METHODS, ids=[f"{kind}-{i}" for i, (_, kind, _) in
                                                                  enumerate(METHODS)])
    def test_params_are_new_dicts_of_the_callers_objects(self, make, kind, params):
        method = make()
        first, second = method.get_method_params(), method.get_method_params()
        assert first == params and list(first) == list(params)
        assert first is not second
        for key in params:
            assert first[key] is getattr(method, key)

    def test_lists_are_kept_not_copied(self):
        soils = [{"name": "Robertson zone 1"}]
        table = [{"name": "Clay"}]
        assert geo.RobertsonMethod(soils).soil_properties is soils
        assert geo.TableMethod(table, 0).qualification_table is table
        assert geo.TableMethod(qualification_table=table, ground_water_level=0).ground_water_level == 0

    @pytest.mark.parametrize("soils", [[], [{"name": zone} for zone in ZONES],
                                       [{"name": "Robertson zone 1"}, {"name": "Robertson zone 1", "x": 1}]],
                             ids=["empty", "every-zone", "duplicates"])
    def test_robertson_accepts(self, soils):
        assert geo.RobertsonMethod(soils).soil_properties is soils

    @pytest.mark.parametrize("soils, message", [
        ([{"extra_property1": 1}],
         'Error: Missing "name" key in soil_properties dict. Every soil must have at least a "name" key!'),
        ([{"name": "Robertson zone 10"}],
         'Error: "name":Robertson zone 10 provided in soil_properties does not match with Robertson zone names'),
        ([{"name": "robertson zone 1"}],
         'Error: "name":robertson zone 1 provided in soil_properties does not match with Robertson zone names'),
        ([{"name": 3}], 'Error: "name":3 provided in soil_properties does not match with Robertson zone names'),
        ([{"name": "Robertson zone 2"}, {"name": "Zand"}, {}],
         'Error: "name":Zand provided in soil_properties does not match with Robertson zone names'),
        ([{}, {"name": "Zand"}],
         'Error: Missing "name" key in soil_properties dict. Every soil must have at least a "name" key!'),
    ], ids=["no-name", "zone-10", "case", "number", "first-bad-decides", "missing-first"])
    def test_robertson_refuses(self, soils, message):
        with pytest.raises(GEFParsingError) as info:
            geo.RobertsonMethod(soils)
        assert str(info.value) == message


class TestClassify:
    @pytest.mark.parametrize("make, kind, params", METHODS, ids=[f"{kind}-{i}" for i, (_, kind, _) in
                                                                  enumerate(METHODS)])
    def test_request(self, service, cpt, make, kind, params):
        data = cpt("corrected_depth", "fs")
        service.replies.append({"soil_layers": LAYERS})
        data.classify(make())
        [(args, kwargs)] = service.calls
        assert args[0] == "classifycpt/v2/jobs/"
        assert list(args[1]) == ["cpt_data", "classification_method", "method_params"]
        assert args[1]["cpt_data"] is data.classification_data
        assert args[1]["classification_method"] == kind and args[1]["method_params"] == params
        assert kwargs == {"timeout": 60, "error_mapping": {"CPTClassificationError": GEFClassificationError,
                                                           "RobertsonProcessingException": GEFClassificationError}}

    def test_layout_top_down(self, service, cpt):
        service.replies.append({"soil_layers": LAYERS})
        layout = cpt().classify(geo.TableMethod([], 0))
        assert type(layout) is geo.SoilLayout
        assert [(item.soil.name, item.top_of_layer, item.bottom_of_layer) for item in layout.layers] == [
            ("Sand", 500, -3000), ("Clay", -3000, -9000)]
        assert layout.layers[0].soil.properties == {"gamma": 20} and layout.layers[0].properties == {"qc": 12}

    @pytest.mark.parametrize("flag", [False, 1, "yes", None])
    def test_other_flags_give_the_dict(self, service, cpt, flag):
        service.replies.append({"soil_layers": LAYERS})
        form = cpt().classify(geo.TableMethod([], 0), flag)
        assert form == {"layers": [
            {"soil": {"name": "Sand", "color": (200, 180, 0), "properties": {"gamma": 20}},
             "top_of_layer": 500, "bottom_of_layer": -3000, "properties": {"qc": 12}},
            {"soil": {"name": "Clay", "color": (0, 120, 0), "properties": {}},
             "top_of_layer": -3000, "bottom_of_layer": -9000, "properties": {}}]}

    def test_subclass_counts_as_its_base(self, service, cpt):
        class MyTable(geo.TableMethod):
            pass

        service.replies.append({"soil_layers": []})
        assert cpt().classify(method=MyTable([], 0), return_soil_layout_obj=True).layers == []
        assert service.body["classification_method"] == "table"

    def test_unknown_method_fails_before_its_params(self, service, cpt):
        asked = []

        class Own(geo._ClassificationMethod):
            def get_method_params(self):
                asked.append(True)
                return {}

        for method in (Own(), "robertson", None):
            with pytest.raises(IOError) as info:
                cpt().classify(method)
            assert info.value.args == ("Unsupported classification method of type:", type(method))
        assert asked == [] and service.calls == []

    @pytest.mark.parametrize("columns, message", [
        ((), "The corrected_depth is necessary for robertson classification"),
        (("fs",), "The corrected_depth is necessary for robertson classification"),
        (("corrected_depth",), "The attribute fs is necessary for robertson classification"),
    ])
    def test_robertson_needs_depth_and_friction(self, service, cpt, columns, message):
        with pytest.raises(AttributeError) as info:
            cpt(*columns).classify(geo.RobertsonMethod([]))
        assert str(info.value) == message and service.calls == []

    @pytest.mark.parametrize("method", [geo.TableMethod([], 0), geo.NormalizedSoilBehaviourTypeIndexMethod([], 0, 1)])
    def test_other_methods_need_neither(self, service, cpt, method):
        service.replies.append({"soil_layers": []})
        cpt().classify(method)

    @pytest.mark.parametrize("answer, error", [
        ("CPTClassificationError", GEFClassificationError),
        ("RobertsonProcessingException", GEFClassificationError),
        ("ParsingError", InternalError),
        ({"layers": []}, KeyError),
        ({"soil_layers": [{"soil": {"name": "x", "color": [1, 2, 3]}, "top_of_layer": 0}]}, KeyError),
    ])
    def test_failures_pass_and_change_nothing(self, service, cpt, answer, error):
        data = cpt()
        gef = data.classification_data
        before = repr(gef)
        method = geo.TableMethod([{"name": "Clay"}], 0)
        service.replies.append(answer)
        with pytest.raises(error):
            data.classify(method)
        assert data.classification_data is gef and repr(gef) == before
        assert method.get_method_params() == {"qualification_table": [{"name": "Clay"}], "ground_water_level": 0}

    def test_cpt_data_from_an_overridden_serialize(self, service, gef_dict):
        class Mine(geo.GEFData):
            def serialize(self):
                return {"own": True}

        service.replies.append({"soil_layers": []})
        Mine(gef_dict()).classify(geo.TableMethod([], 0))
        assert service.body["cpt_data"] == {"own": True}
