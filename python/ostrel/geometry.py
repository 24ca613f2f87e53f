"""Stand-in for the platform's ``ostrel.geometry`` module.

Only what the extension modules read: points with coordinates, geographic
points with latitude and longitude, and geographic polylines and polygons
with their points.
"""


class TransformableObject:
    """Base of the geometry objects that can be placed in a 3D scene."""


class Point:
    def __init__(self, x, y, z=0):
        self.x, self.y, self.z = x, y, z

    def __repr__(self):
        return f"Point(x={self.x}, y={self.y}, z={self.z})"


class GeoPoint:
    def __init__(self, lat, lon):
        self.lat, self.lon = lat, lon


class GeoPolyline:
    def __init__(self, *points):
        self.points = list(points)


class GeoPolygon:
    def __init__(self, *points, holes=None):
        self.points = list(points)
        self.holes = list(holes or [])


class _GLTF:
    """The glTF writer. This stand-in writes an empty scene with one node
    per object given (named after its class), enough for the file to travel."""

    @staticmethod
    def to_gltf(*objects):
        import json

        from .core import File

        nodes = [{"name": type(obj).__name__} for obj in objects]
        scene = {"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": list(range(len(nodes)))}],
                 "nodes": nodes}
        return File.from_data(json.dumps(scene))
    """The glTF writer; stands in by name only."""


# ---- Used by ostrel.geo: the geometry classes its module body imports -------

class Line(TransformableObject):
    def __init__(self, start_point, end_point):
        self.start_point, self.end_point = start_point, end_point


class Polyline(TransformableObject):
    def __init__(self, points):
        self.points = list(points)


class Polygon(TransformableObject):
    def __init__(self, points, *, material=None):
        self.points = list(points)
        self.material = material


class Material:
    def __init__(self, name=None, *, color=None):
        self.name, self.color = name, color


class Group(TransformableObject):
    def __init__(self, objects):
        self.children = list(objects)


class CircularExtrusion(TransformableObject):
    def __init__(self, diameter, line, *, material=None):
        self.diameter, self.line, self.material = diameter, line, material
