"""Shape of the 2D soil layout definitions: bases, members in order, how
each member is made, and their parameters."""
import inspect

import pytest

import ostrel.geo as geo
from ostrel.geometry import Polyline

F, C, P = "function", classmethod, property

MEMBERS = {
    "PiezoLine": [("__init__", F), ("serialize", F), ("from_dict", C), ("from_lines", C)],
    "SoilLayer2D": [("__init__", F), ("serialize", F), ("from_dict", C), ("left_boundary", P),
                    ("right_boundary", P), ("__repr__", F), ("update_soil_properties", F),
                    ("update_properties", F), ("polygons", F), ("visualize_geometry", F), ("height_at_x", F),
                    ("top_y_coordinate", F), ("bottom_y_coordinate", F)],
    "PositionalSoilLayout": [("__init__", F), ("from_dict", C), ("serialize", F)],
    "SoilLayout2D": [("__init__", F), ("from_positional_soil_layouts", C), ("from_single_soil_layout", C),
                     ("combine_soil_layouts_2d", C), ("from_dict", C), ("serialize", F), ("top_profile", P),
                     ("bottom_profile", P), ("visualize_geometry", F), ("_combine_top_bottom_layouts", C),
                     ("split", F), ("_split_into_top_and_bottom", F), ("get_left_boundary_polyline", F),
                     ("get_right_boundary_polyline", F)],
}

FUNCTIONS = ["_loop_through_bottom_layout", "_loop_through_top_layout", "_follow_left_portion_of_top_profile",
             "_follow_right_portion_of_top_profile", "_follow_left_portion_of_bottom_profile",
             "_follow_right_portion_of_bottom_profile", "_follow_old_layer_profiles", "_check_soil_layouts"]


@pytest.mark.parametrize("name, bases, documented", [
    ("PiezoLine", (Polyline,), True),
    ("SoilLayer2D", (object,), False),
    ("PositionalSoilLayout", (geo.SoilLayout,), True),
    ("SoilLayout2D", (object,), False),
])
def test_class_shape(name, bases, documented):
    cls = getattr(geo, name)
    assert cls.__bases__ == bases and cls.__module__ == "ostrel.geo" and cls.__qualname__ == name
    assert (cls.__doc__ is not None) is documented


def test_docstrings():
    assert geo.PiezoLine.__doc__ == ("Class to represent a Piezo line.\n\nEssentially, this is a polyline with a "
                                     "flag added to mark the phreatic polyline.")
    assert geo.PositionalSoilLayout.__doc__.startswith("A subclass of SoilLayout that adds an x location.\n")


@pytest.mark.parametrize("cls_name", list(MEMBERS))
def test_members_in_order(cls_name):
    own = vars(getattr(geo, cls_name))
    names = [name for name in own if name not in ("__module__", "__qualname__", "__doc__", "__dict__",
                                                  "__weakref__", "__firstlineno__", "__static_attributes__")]
    assert names == [name for name, _ in MEMBERS[cls_name]]
    for name, kind in MEMBERS[cls_name]:
        raw = own[name]
        if kind == F:
            assert inspect.isfunction(raw) and raw.__qualname__ == f"{cls_name}.{name}"
        else:
            assert type(raw) is kind, name


@pytest.mark.parametrize("name", FUNCTIONS)
def test_module_functions(name):
    function = getattr(geo, name)
    assert inspect.isfunction(function) and function.__qualname__ == name and function.__module__ == "ostrel.geo"


@pytest.mark.parametrize("target, parameters", [
    (geo.PiezoLine.__init__, ["self", "points", "phreatic"]),
    (geo.PiezoLine.from_lines, ["lines", "phreatic"]),
    (geo.SoilLayer2D.__init__, ["self", "soil", "top_profile", "bottom_profile", "properties", "piezo_line_top",
                                "piezo_line_bottom"]),
    (geo.SoilLayer2D.visualize_geometry, ["self", "visualize_border", "opacity", "material"]),
    (geo.PositionalSoilLayout.__init__, ["self", "x", "soil_layers"]),
    (geo.PositionalSoilLayout.from_dict, ["positional_soil_layout_dict"]),
    (geo.SoilLayout2D.__init__, ["self", "soil_layers", "piezo_lines"]),
    (geo.SoilLayout2D.from_positional_soil_layouts, ["positional_soil_layouts", "top_profile", "piezo_lines"]),
    (geo.SoilLayout2D.from_single_soil_layout, ["soil_layout", "left_boundary", "right_boundary", "top_profile",
                                                "piezo_lines"]),
    (geo.SoilLayout2D.combine_soil_layouts_2d, ["soil_layouts_2d"]),
    (geo.SoilLayout2D._combine_top_bottom_layouts, ["top_soil_layout", "bottom_soil_layout"]),
    (geo.SoilLayout2D.split, ["self", "split_lines"]),
    (geo.SoilLayout2D.visualize_geometry, ["self", "visualize_border", "opacity"]),
    (geo._loop_through_bottom_layout, ["bottom_soil_layout", "top_soil_layout", "seem"]),
    (geo._follow_right_portion_of_bottom_profile, ["top_right_boundary", "bottom_soil_layout", "layer", "seem"]),
    (geo._check_soil_layouts, ["soil_layouts"]),
])
def test_parameters(target, parameters):
    assert list(inspect.signature(target).parameters) == parameters


@pytest.mark.parametrize("target, kind", [
    (geo.SoilLayout2D.combine_soil_layouts_2d, inspect.Parameter.VAR_POSITIONAL),
    (geo.SoilLayout2D.split, inspect.Parameter.VAR_POSITIONAL),
])
def test_variable_parameters(target, kind):
    assert list(inspect.signature(target).parameters.values())[-1].kind is kind


@pytest.mark.parametrize("target, defaults", [
    (geo.PiezoLine.__init__, (False,)),
    (geo.SoilLayer2D.__init__, (None, None, None)),
    (geo.SoilLayer2D.visualize_geometry, (False, 1, None)),
    (geo.SoilLayout2D.visualize_geometry, (False, 1)),
    (geo.SoilLayout2D.from_single_soil_layout, (None,)),
])
def test_defaults(target, defaults):
    assert target.__defaults__ == defaults
