"""Reference-leak workloads of ostrel.geo: soils, layers and 1D layouts built,
read from and written to their dict forms, merged, repaired, filtered (on a
plain list and on another sequence, through the module's own functions and
through app overrides), updated from a table and drawn, with their error
paths."""
import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402

import ostrel.geo as geo  # noqa: E402
from ostrel.core import Color  # noqa: E402
from ostrel.errors import GEFParsingError  # noqa: E402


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
    specs = [("Clay", 3000), ("Clay", 400), ("Peat", 200), ("Sand", 300), ("Sand", 600), ("Peat", 500),
             ("Clay", 2000), ("Sand", 100)]
    forms, top = [], 0
    for name, thickness in specs:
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
