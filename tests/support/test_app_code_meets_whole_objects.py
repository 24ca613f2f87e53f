"""App code that runs in the middle of a native call and walks the
collector's objects (as memory profilers do), or empties a list it finds
there, meets only whole objects: no list or tuple with empty slots, and no
list walked through its storage after the list has let that storage go. Each
case runs in a fresh interpreter with the allocator's debug hooks, so a read
of an empty slot or of freed memory crashes it; where the walk goes on, it
goes on as Python's own loop over the list would."""
import textwrap

import pytest

# Walks every list and tuple the collector knows of and reads their items.
WALK = """
import gc

def walk_all():
    for found in gc.get_objects():
        if type(found) in (list, tuple):
            len(list(found))

def empty_lists(matching):
    for found in gc.get_objects():
        if type(found) is list and found and matching(found):
            found.clear()
"""

CASES = {
    # A class made at run time on a base looked up in the module: the
    # lookup meets a key of the app's that walks the objects.
    "the bases of a class being made": ("""
        import ostrel._selftest as selftest

        class Key:
            def __hash__(self):
                return hash("_TileBase")

            def __eq__(self, other):
                walk_all()
                return False

        vars(selftest)[Key()] = 1
        print(selftest.tile_on(object).__bases__)
        """, "(<class 'object'>,)"),
    # The up axis compares itself with "Y" and "Z" before the up vector
    # exists.
    "the up vector of a geometry view": ("""
        from ostrel.views import GeometryView

        class Axis:
            def __eq__(self, other):
                walk_all()
                return other == "Z"

        view = GeometryView("v", up_axis=Axis(), x_axis_to_right=True)
        print(type(view).__name__)
        """, "GeometryView"),
    # The sorted material names are walked while each material serialises
    # itself; the first one empties the list of names.
    "the names of the materials being serialised": ("""
        from ostrel.external.mardune import CalculationModel, ConsolidationModel, Model1D

        class Material:
            def _serialize(self, name):
                empty_lists(lambda found: found == ["a", "b", "c"])
                return {"name": name}

        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, False)
        model._materials.update({"c": Material(), "a": Material(), "b": Material()})
        print(model._serialize_materials())
        """, "[{'name': 'a'}]"),
    # The hubs are asked one after the other; the first answer empties the
    # list of hubs being walked.
    "the hubs searched for an element group": ("""
        import ostrel.external.kandimor as kandimor

        class Graph:
            @staticmethod
            def get_hubs(region, access_token, cursor):
                return {"data": {"hubs": {"results": [{"id": "h1"}, {"id": "h2"}, {"id": "h3"}],
                                          "pagination": {"cursor": None}}}}

            @staticmethod
            def get_element_groups_by_hub(hub_id, region, access_token, file_urn):
                print("asked", hub_id)
                empty_lists(lambda found: all(type(hub) is dict and "id" in hub for hub in found))
                raise KeyError(hub_id)

        kandimor._AECDataModelAPI = Graph
        file = kandimor.KandimorFile("https://host/projects/p/items/i")
        file.get_region = lambda access_token: "EMEA"
        try:
            file.get_aec_data_model_element_group_id("token")
        except ValueError as error:
            print(type(error).__name__)
        """, "asked h1\nValueError"),
    # The outline of a 2D layer's polygon takes the bottom's points from the
    # right; the first comparison of points empties that reversed list, so
    # only its first point joins the top's three.
    "the bottom points of a 2D layer's outline": ("""
        import ostrel.geo as geo
        from ostrel.core import Color
        from ostrel.geometry import Point, Polyline

        top = Polyline([Point(0, 10), Point(5, 10), Point(10, 10)])
        bottom = Polyline([Point(0, 0), Point(5, 0), Point(10, 0)])
        layer = geo.SoilLayer2D(geo.Soil("A", Color(1, 2, 3), {}), top, bottom)
        original = Point.__eq__

        def compare(self, other):
            empty_lists(lambda found: len(found) == 3 and all(type(p) is Point and p.y == 0 for p in found)
                        and found[0].x > found[-1].x)
            return original(self, other)

        Point.__eq__ = compare
        print([len(polygon.points) for polygon in layer.polygons()])
        """, "[4]"),
    # The four axes of the CPT page are walked for their limits; the first
    # limit read empties the list of axes.
    "the axes of the CPT page": ("""
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.axes
        import ostrel.geo as geo

        class Drawn:
            def _draw(self, axes):
                axes.plot([0, 1], [0, -1])
                axes.set_ylim(-10, 0)

            get_cone_visualization = get_resistance_visualization = get_visualization = _draw

        original = matplotlib.axes.Axes.get_ylim

        def get_ylim(self):
            empty_lists(lambda found: len(found) == 4 and all(isinstance(a, matplotlib.axes.Axes) for a in found))
            return original(self)

        matplotlib.axes.Axes.get_ylim = get_ylim
        print(geo.gef_visualization(Drawn(), Drawn(), Drawn())[:5])
        """, "<?xml"),
}


@pytest.mark.parametrize("script, expected", CASES.values(), ids=CASES.keys())
def test_app_code_meets_whole_objects(run_python, script, expected):
    printed = run_python(WALK + textwrap.dedent(script), env={"PYTHONMALLOC": "debug"})
    assert printed.strip() == expected
