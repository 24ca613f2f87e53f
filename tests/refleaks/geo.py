"""Reference-leak workloads of ostrel.geo: soils, layers and 1D layouts built,
read from and written to their dict forms, merged, repaired, filtered (on a
plain list and on another sequence, through the module's own functions and
through app overrides), updated from a table and drawn, with their error
paths; 2D layouts built, split and combined; CPT data parsed, classified and
drawn."""
import io
from fractions import Fraction

import matplotlib

matplotlib.use("Agg")

import matplotlib.figure  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402

import ostrel.geo as geo  # noqa: E402
from ostrel.core import Color  # noqa: E402
from ostrel.errors import GEFClassificationError, GEFParsingError, InternalError  # noqa: E402


def expect(error, function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except error as caught:
        return caught
    raise AssertionError(f"{function!r} did not raise {error.__name__}")


def layer_form(name, top, bottom, **properties):
    return {"soil": {"name": name, "color": (10, 20, 30), "properties": {"kind": name}},
            "top_of_layer": top, "bottom_of_layer": bottom, "properties": properties}


def column():
    layers_given = [("Clay", 3000), ("Clay", 400), ("Peat", 200), ("Sand", 300), ("Sand", 600), ("Peat", 500),
             ("Clay", 2000), ("Sand", 100)]
    forms, top = [], 0
    for name, thickness in layers_given:
        forms.append(layer_form(name, top, top - thickness, cu=float(thickness), wet=True))
        top -= thickness
    return {"layers": forms}


class StepList(list):
    pass


def workload_soils():
    clay = geo.Soil("Clay", Color(1, 2, 3), {"a": 1, "nested": {"b": [1, {"c": 2}]}})
    back = geo.Soil.from_dict(clay.serialize())
    assert back == clay and not clay == None and clay != "Clay"  # noqa: E711
    repr(clay)
    clay.update_properties({"x": 1})
    clay.update_properties(None)
    clay.serialize()
    geo.UndefinedSoil().serialize()
    expect(TypeError, hash, back)
    expect(KeyError, geo.Soil.from_dict, {"name": "x"})
    expect(TypeError, geo.Soil.from_dict, {"name": "x", "color": 5})
    expect(TypeError, geo.UndefinedSoil.from_dict, {"name": "x", "color": (1, 2, 3)})


def workload_layers():
    layer = geo.SoilLayer.from_dict(layer_form("Clay", 0, -1500, a=1))
    layer.thickness
    repr(layer)
    geo.SoilLayer.from_dict(layer.serialize())
    layer.update_soil_properties({"b": 2})
    layer.update_properties(None)
    expect(KeyError, geo.SoilLayer.from_dict, {"soil": layer_form("x", 0, 1)["soil"], "top_of_layer": 0})
    expect(TypeError, lambda: geo.SoilLayer(None, "0", 1).thickness)


def workload_layout_round_trip():
    layout = geo.SoilLayout.from_dict(column())
    geo.SoilLayout.from_dict(layout.serialize()).serialize()
    repr(layout)
    layout.filter_unique_soils()
    layout.top, layout.bottom, layout.number_of_layers
    layout.append(geo.SoilLayer(geo.UndefinedSoil(), -9000, -9500))
    expect(GEFParsingError, layout.append, {"soil": None})
    expect(IndexError, lambda: geo.SoilLayout([]).top)
    expect(KeyError, geo.SoilLayout.from_dict, {})


def workload_merge_and_repair():
    for make in (list, StepList):
        layout = geo.SoilLayout.from_dict(column())
        layout.layers = make(layout.layers)
        layout.update_layers()
        failing = geo.SoilLayout.from_dict({"layers": [layer_form("Clay", 0, -1, v=True, n=1),
                                                        layer_form("Clay", -1, -2, v=False, n=2),
                                                        layer_form("Sand", -2, -3, v=1)]})
        failing.layers = make(failing.layers)
        expect(ValueError, failing._merge_adjacent_same_soil_layers)
        mismatched = geo.SoilLayout.from_dict({"layers": [layer_form("Clay", 0, -1, a=1),
                                                           layer_form("Clay", -1, -2, b=1)]})
        expect(AttributeError, mismatched._merge_adjacent_same_soil_layers)
        unsupported = geo.SoilLayout.from_dict({"layers": [layer_form("Clay", 0, -1, a=None),
                                                            layer_form("Clay", -1, -2, a=None)]})
        expect(NotImplementedError, unsupported._merge_adjacent_same_soil_layers)
        flat = geo.SoilLayout.from_dict({"layers": [layer_form("Clay", -1, -1, a=2), layer_form("Clay", -1, -1, a=3)]})
        flat._merge_adjacent_same_soil_layers()


def workload_filter():
    for make in (list, StepList):
        for minimum, merge in ((500, False), (1000, True), (5000, True), (0, False)):
            layout = geo.SoilLayout.from_dict(column())
            layout.layers = make(layout.layers)
            layout.filter_layers_on_thickness(minimum, merge)
        thin = geo.SoilLayout.from_dict({"layers": [layer_form("Clay", 0, -100), layer_form("Sand", -100, -200)]})
        thin.filter_layers_on_thickness(1000)
    expect(TypeError, geo.SoilLayout([]).filter_layers_on_thickness, None)
    layers = geo.SoilLayout.from_dict(column()).layers
    so_far = []
    so_far.append(geo._get_replacement_dict_from_soil_layer_block(layers[2:4], layers, 1000, so_far))
    expect(ValueError, geo._get_replacement_dict_from_soil_layer_block, layers[:1], [], 1000, [])


def workload_filter_through_overrides():
    original = geo._get_replacement_dict_from_soil_layer_block

    def replacement(block, layers, min_layer_thickness, replacements_so_far):
        return original(block, layers, min_layer_thickness, replacements_so_far)

    class Mine(geo.SoilLayout):
        def _merge_adjacent_same_soil_layers(self):
            super()._merge_adjacent_same_soil_layers()

    geo._get_replacement_dict_from_soil_layer_block = replacement
    try:
        Mine.from_dict(column()).filter_layers_on_thickness(1000, True)
    finally:
        geo._get_replacement_dict_from_soil_layer_block = original


class ReadThickness(geo.SoilLayer):
    @property
    def thickness(self):
        return abs(self.top_of_layer - self.bottom_of_layer)


class Finalised(geo.SoilLayer):
    def __del__(self):
        pass


class Compared(geo.Soil):
    def __eq__(self, other):
        return geo.Soil.__eq__(self, other)


def workload_filter_and_merge_off_the_quiet_route():
    # Layers whose reading runs code half-way down the list, layers let go
    # with a finaliser, and soils compared by app code: the positions are
    # searched anew, the replacements applied one at a time, and the merge
    # goes on Python's way from the first pair it cannot vouch for.
    for layer_class, soil_class in ((ReadThickness, geo.Soil), (Finalised, geo.Soil), (geo.SoilLayer, Compared)):
        layers, top = [], 0
        for name, thickness in (("Clay", 3000), ("Clay", 400), ("Peat", 200), ("Sand", 300), ("Sand", 600),
                                ("Peat", 50), ("Clay", 2000), ("Clay", 100)):
            cls = layer_class if name == "Sand" else geo.SoilLayer
            layers.append(cls(soil_class(name, Color(1, 2, 3), {}), top, top - thickness, {"cu": 1.0}))
            top -= thickness
        geo.SoilLayout(list(layers)).filter_layers_on_thickness(500, True)
        geo.SoilLayout(layers)._merge_adjacent_same_soil_layers()


class LayersProperty(geo.SoilLayout):
    @property
    def layers(self):
        return self._layers

    @layers.setter
    def layers(self, value):
        self._layers = value


class Rebinding(geo.SoilLayer):
    # Reading its thickness gives the layout a copy of its layers.
    @property
    def thickness(self):
        self.layout.layers = list(self.layout.layers)
        return abs(self.top_of_layer - self.bottom_of_layer)


def workload_filter_and_merge_with_layers_read_anew():
    # The layout's layers read through a property at every step, and
    # rebound while the filter walks them: each block's positions are found
    # in the list the layout holds then.
    for layout_class, sand_class in ((LayersProperty, geo.SoilLayer), (geo.SoilLayout, Rebinding)):
        layers, top = [], 0
        for name, thickness in (("Clay", 3000), ("Peat", 200), ("Sand", 300), ("Sand", 600), ("Peat", 50),
                                ("Clay", 2000), ("Clay", 100)):
            cls = sand_class if name == "Sand" else geo.SoilLayer
            layers.append(cls(geo.Soil(name, Color(1, 2, 3), {}), top, top - thickness, {"cu": 1.0}))
            top -= thickness
        layout = layout_class(layers)
        for layer in layers:
            if type(layer) is Rebinding:
                layer.layout = layout
        layout.filter_layers_on_thickness(500, True)
        layout._merge_adjacent_same_soil_layers()


def workload_table_update():
    table = pd.DataFrame({"name": ["Clay", "Sand"], "gamma": [18.0, 20.0]})
    layout = geo.SoilLayout.from_dict(column())
    layout.update_soil_properties(table)
    expect(KeyError, layout.update_soil_properties, pd.DataFrame({"soil": ["Clay"]}))


workload_table_update.repeat = 20


def workload_plot():
    figure, axes = plt.subplots()
    try:
        geo.SoilLayout.from_dict(column()).get_visualization(axes)
        expect(IndexError, geo.SoilLayout([]).get_visualization, axes)
    finally:
        plt.close(figure)


workload_plot.repeat = 10


# ---- 2D layouts ------------------------------------------------------------------

def _line(*coordinates):
    from ostrel.geometry import Point, Polyline
    return Polyline([Point(x, y) for x, y in coordinates])


def _flat_layout(levels, left=0, right=10):
    layers = [geo.SoilLayer2D(geo.Soil(f"S{i}", Color(1, 2, 3), {"i": i}), _line((left, top), (right, top)),
                              _line((left, bottom), (right, bottom)), {"k": [i]})
              for i, (bottom, top) in enumerate(zip(levels, levels[1:]))]
    return geo.SoilLayout2D(layers)


def workload_piezo_and_layers_2d():
    from ostrel.geometry import Line, Point
    piezo = geo.PiezoLine.from_lines([Line(Point(0, 0), Point(1, 1)), Line(Point(1, 1), Point(10, 1))], True)
    geo.PiezoLine.from_dict(piezo.serialize())
    expect(ValueError, geo.PiezoLine.from_lines, [Line(Point(0, 0), Point(1, 1)), Line(Point(2, 2), Point(3, 3))])
    expect(KeyError, geo.PiezoLine.from_dict, {"points": piezo.serialize()["points"]})
    layer = geo.SoilLayer2D(geo.Soil("Clay", Color(1, 2, 3)), _line((0, 4), (10, 4)), _line((0, 0), (5, 4), (10, 0)),
                            {"a": 1}, piezo, None)
    back = geo.SoilLayer2D.from_dict(layer.serialize())
    repr(back), back.polygons(), back.visualize_geometry(True, 0.5), back.height_at_x(2.5)
    back.update_properties({"b": 2}), back.update_soil_properties({"c": 3})
    expect(ValueError, geo.SoilLayer2D, layer.soil, _line((0, 0), (10, 0)), _line((0, 5), (10, 5)))
    expect(ValueError, geo.SoilLayer2D, layer.soil, _line((1, 0), (10, 0)), _line((0, 5), (10, 5)))
    expect(IndexError, back.height_at_x, 20)
    expect(KeyError, geo.SoilLayer2D.from_dict, {"soil": layer.soil.serialize()})
    form = geo.PositionalSoilLayout(2.0, [geo.SoilLayer(layer.soil, 1, 0)]).serialize()
    geo.PositionalSoilLayout.from_dict(form)
    expect(KeyError, geo.PositionalSoilLayout.from_dict, {"layers": []})


def workload_build_2d():
    soils = [geo.Soil(f"S{i}", Color(1, 2, 3)) for i in range(4)]
    columns = [geo.PositionalSoilLayout(x, [geo.SoilLayer(soil, i * 2 + 2 + x / 10, i * 2 + x / 10)
                                            for i, soil in enumerate(soils)]) for x in (0, 5, 10)]
    layout = geo.SoilLayout2D.from_positional_soil_layouts(columns, _line((0, 7), (5, 4), (10, 9)))
    geo.SoilLayout2D.from_dict(layout.serialize()).visualize_geometry()
    geo.SoilLayout2D.from_single_soil_layout(geo.SoilLayout(columns[0].layers), 0, 10, _line((0, 5), (10, 5)))
    expect(ValueError, geo._check_soil_layouts, columns[:1])
    expect(ValueError, geo._check_soil_layouts, list(reversed(columns)))
    expect(ValueError, geo.SoilLayout2D.from_positional_soil_layouts, columns, _line((0, 7), (6, 4), (5, 9)))
    expect(ValueError, geo.SoilLayout2D, [])


def workload_split_and_combine_2d():
    layout = _flat_layout([0, 5, 10])
    layout.split(_line((2, -1), (8, 11)), _line((-1, 8), (11, 8)))
    layout.split(_line((1, -1), (2, 0), (4, 12), (6, 12), (8, 0), (9, -1)))
    layout.split(_line((5, 3), (11, 3))), layout.split(), layout.split(_line((11, 0), (12, 5)))
    expect(ValueError, layout._split_into_top_and_bottom, _line((-1, 3), (6, 3), (4, 4), (11, 4)))
    geo.SoilLayout2D.combine_soil_layouts_2d(layout, _flat_layout([-2, 4], 10, 20), _flat_layout([-5, 10], -4, 0))
    geo.SoilLayout2D.combine_soil_layouts_2d(_flat_layout([10, 12], -5, 15), layout)
    expect(ValueError, geo.SoilLayout2D.combine_soil_layouts_2d, layout)
    expect(ValueError, geo.SoilLayout2D.combine_soil_layouts_2d, layout, _flat_layout([0, 5], 30, 40))
    expect(ValueError, geo.SoilLayout2D.combine_soil_layouts_2d, layout, _flat_layout([20, 25], 10, 20))


# ---- CPT data, classification and CPT plots -------------------------------------


class Service:
    """The add-on job call: answers each call with the next scripted reply; a
    text is a service error of that name."""

    def __init__(self, *replies):
        self.replies = list(replies)

    def __call__(self, path, body, *, timeout, error_mapping=None):
        reply = self.replies.pop(0)
        if isinstance(reply, str):
            raise (error_mapping or {}).get(reply, InternalError)(reply)
        return reply


def with_service(*replies):
    original = geo._post_on_addon_endpoint
    geo._post_on_addon_endpoint = Service(*replies)
    return original


def cpt_columns(count=40):
    elevation = [-1000.0 - 20.0 * step - (500.0 if step % 10 == 0 else 0.0) for step in range(count)]
    qc = [25.0 + (step % 7) * 2.5 for step in range(count)]
    return {"penetration_length": list(range(count)), "elevation": elevation, "qc": qc,
            "Rf": [0.01] * count, "fs": [0.1] * count, "corrected_depth": elevation, "u2": [0.05] * count}


def cpt_headers():
    return {"name": "CPT-1", "max_measurement_depth_wrt_reference": -30000, "ground_level_wrt_reference": 500,
            "height_system": "NAP"}


CPT_LAYERS = [layer_form("Sand", 500, -3000, qc=12), layer_form("Clay", -3000, -30000)]

TABLE = [
    {"name": "Peat", "color": "166,42,42", "rf_min": 8, "rf_max": None, "qc_min": 0, "qc_max": None,
     "qc_norm_min": None, "qc_norm_max": None},
    {"name": "Clay", "color": "125,180,116, 200", "rf_min": 1, "rf_max": 8, "qc_min": "", "qc_max": 2,
     "qc_norm_min": None, "qc_norm_max": None},
    {"name": "Sand", "color": "239,255,12", "rf_min": 0, "rf_max": 1, "qc_min": None, "qc_max": None,
     "qc_norm_min": 22, "qc_norm_max": None},
]


def workload_cpt_parse_and_classify():
    reply = {"headers": cpt_headers(), "measurement_data": cpt_columns()}
    original = with_service(reply, reply, "ParsingError", {"headers": {}}, {"soil_layers": CPT_LAYERS},
                            {"soil_layers": CPT_LAYERS}, "CPTClassificationError", {"layers": []})
    try:
        data = geo.GEFFile("#GEFID= 1\n caf\u00e9\n").parse(["fs", "corrected_depth", "u2"])
        geo.GEFFile("x").parse(None, False, 1)
        expect(GEFParsingError, geo.GEFFile("x").parse)
        expect(KeyError, geo.GEFFile("x").parse)
        expect(TypeError, geo.GEFFile("x").parse, ("qc",))
        expect(AttributeError, geo.GEFFile(b"x").parse)
        data.classify(geo.RobertsonMethod([{"name": "Robertson zone 3", "x": 1}]))
        data.classify(geo.TableMethod(TABLE, -1), False)
        expect(GEFClassificationError, data.classify, geo.NormalizedSoilBehaviourTypeIndexMethod([], 0, 18))
        expect(KeyError, data.classify, geo.TableMethod([], 0))
        expect(OSError, data.classify, "robertson")
        expect(AttributeError, geo.GEFData({"headers": {"name": "a"}, "measurement_data": {
            "Rf": [], "qc": [], "elevation": []}}).classify, geo.RobertsonMethod([]))
        expect(GEFParsingError, geo.RobertsonMethod, [{"name": "Robertson zone 10"}])
        expect(GEFParsingError, geo.RobertsonMethod, [{"other": 1}])
        expect(KeyError, geo.GEFData, {"headers": {"name": "a"}, "measurement_data": {"Rf": []}})
        expect(TypeError, geo.GEFData, {"headers": {"name": "a", 1: 2}, "measurement_data": {
            "Rf": [], "qc": [], "elevation": []}})
        expect(TypeError, geo._ClassificationMethod)
    finally:
        geo._post_on_addon_endpoint = original


def workload_cpt_plots():
    data = geo.GEFData({"headers": cpt_headers(), "measurement_data": cpt_columns()})
    exact = cpt_columns(12)
    exact["elevation"] = [Fraction(int(level)) for level in exact["elevation"]]
    exact["qc"] = [int(value) + 10 for value in exact["qc"]]
    figure, (left, right) = plt.subplots(1, 2)
    try:
        data.get_cone_visualization(left)
        data.get_resistance_visualization(right)
        data.get_plotted_denotation_large_qc_values(left, 30)
        geo.GEFData({"headers": cpt_headers(), "measurement_data": exact}).get_plotted_denotation_large_qc_values(
            left, 30)
        missing = geo.GEFData({"headers": {"name": "x"}, "measurement_data": cpt_columns(3)})
        expect(ValueError, missing.get_cone_visualization, left)
        expect(ValueError, missing.get_plotted_denotation_large_qc_values, left, 30)
    finally:
        plt.close(figure)


workload_cpt_plots.repeat = 5


def workload_qualification_table_plot():
    method = geo.TableMethod(TABLE, -1)
    for fileformat in ("svg", "png"):
        method.get_qualification_table_plot(fileformat).getvalue()
    plot = geo._QualificationTablePlot("plot", TABLE)
    plot.body
    expect(TypeError, plot._get_visualization, "PDF")
    expect(ValueError, geo._QualificationTablePlot("plot", [])._get_visualization, "pdf")
    bad = [dict(TABLE[0], color="red")]
    expect(ValueError, geo._QualificationTablePlot("plot", bad)._get_visualization, "svg")


workload_qualification_table_plot.repeat = 3


def workload_cpt_page():
    data = geo.GEFData({"headers": cpt_headers(), "measurement_data": cpt_columns()})
    layout = geo.SoilLayout.from_dict({"layers": CPT_LAYERS})
    with matplotlib.rc_context():
        geo.gef_visualization(data, layout, layout)
        geo.gef_visualization(data, layout, layout, as_file=True).getvalue()
        expect(AttributeError, geo.gef_visualization, object(), layout, layout)
    assert plt.get_fignums() == []


workload_cpt_page.repeat = 2
