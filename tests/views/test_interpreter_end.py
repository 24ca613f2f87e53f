"""What the views module keeps of an app's classes (a colour's or a map
feature's class, met by a fast path) outlives no interpreter: a process
that made such a class, used it and let it go ends cleanly, with the
debug allocator, which makes a late free of an object crash at once."""
import subprocess
import sys
import textwrap

import pytest

DEBUG = {"PYTHONMALLOC": "debug"}

APP_TEST = """
import ostrel.views as V
from ostrel.core import Color

def test_brand_colour_in_a_table():
    class Brand(Color):
        @property
        def hex(self):
            return "#abcdef"
    assert V.TableCell(1, text_color=Brand(1, 2, 3))._serialize()["text_color"] == "#abcdef"
"""


def test_an_app_test_that_makes_its_own_colour_ends_cleanly(tmp_path):
    (tmp_path / "test_brand.py").write_text(APP_TEST)
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "no:xdist",
                           str(tmp_path / "test_brand.py")], capture_output=True, text=True, cwd=tmp_path,
                          env={**__import__("os").environ, **DEBUG}, check=False)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "1 passed" in done.stdout


SCRIPTS = {
    "a colour subclass made in a function": ("""
        from ostrel.core import Color
        from ostrel.views import Label, MapPoint, TableCell
        from ostrel.geometry import Point

        def serialise():
            class Brand(Color):
                @property
                def hex(self):
                    return "#abcdef"
            color = Brand(1, 2, 3)
            return (TableCell(1, text_color=color)._serialize()["text_color"],
                    MapPoint(1, 2, color=color)._geojson["properties"]["marker-color"],
                    Label(Point(0, 0, 0), "a", color=color).serialize()["color"])

        print(*serialise())
    """, "#abcdef #abcdef #abcdef"),
    "a map-feature subclass made in a function": ("""
        from ostrel.views import MapPoint, MapResult

        def serialise():
            class Pin(MapPoint):
                @property
                def lat(self):
                    return 10
            return MapResult([Pin(1, 2)]).geojson["features"][0]["geometry"]["coordinates"]

        print(serialise())
    """, "[2, 10]"),
    "a polygon subclass deleted": ("""
        from ostrel.views import MapPoint, MapPolygon, MapResult

        class Area(MapPolygon):
            @property
            def _geojson_properties(self):
                return {"area": True}

        corners = [MapPoint(0, 0), MapPoint(0, 1), MapPoint(1, 1)]
        print(MapResult([Area(corners)]).geojson["features"][0]["properties"])
        del Area
        import gc
        gc.collect()
    """, "{'area': True}"),
}


@pytest.mark.parametrize("script, expected", SCRIPTS.values(), ids=SCRIPTS.keys())
def test_an_app_class_met_by_a_fast_path_is_let_go_before_the_interpreter_ends(script, expected, run_python):
    assert run_python(textwrap.dedent(script), env=DEBUG).strip() == expected
