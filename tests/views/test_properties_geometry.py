"""Property test of the circle's ring against the same formula written in
Python: on any centre, radius and edge count (set after construction, where
nothing is checked again) the positions agree to the last bit, or both fail
alike."""
import math
import types

from hypothesis import given
from hypothesis import strategies as st

from ostrel.views import MapCircle, MapPoint


def python_ring(circle):
    earth_radius = 6378137
    angular_distance = circle.radius / earth_radius
    center = circle.center
    center_lat_rad = math.radians(center.lat)
    center_lon_rad = math.radians(center.lon)
    coordinates = []
    num_edges = circle._num_edges
    for i in range(num_edges + 1):
        if coordinates and i == num_edges:
            coordinates.append(list(coordinates[0]))  # the ring is closed exactly
            break
        angle = ((2 * math.pi) * i) / num_edges
        lat_rad = math.asin(math.sin(center_lat_rad) * math.cos(angular_distance)
                            + (math.cos(center_lat_rad) * math.sin(angular_distance)) * math.cos(angle))
        lon_rad = center_lon_rad + math.atan2((math.sin(angle) * math.sin(angular_distance)) * math.cos(center_lat_rad),
                                              math.cos(angular_distance) - math.sin(center_lat_rad) * math.sin(lat_rad))
        lat, lon = math.degrees(lat_rad), math.degrees(lon_rad)
        coordinates.append([lon, lat])
    return {"type": "Polygon", "coordinates": [coordinates]}


def outcome(function, *args):
    try:
        return ("ok", repr(function(*args)))  # repr: NaN and -0.0 as they are
    except Exception as error:
        return ("raised", type(error), str(error))


numbers = st.one_of(st.floats(), st.floats(-200, 200), st.integers(-10**6, 10**6))
odd = st.one_of(st.none(), st.just("52.1"), st.just(10**400))
centers = st.one_of(
    st.builds(types.SimpleNamespace, lat=numbers, lon=numbers),
    st.builds(types.SimpleNamespace, lat=st.one_of(numbers, odd), lon=st.one_of(numbers, odd)),
    st.builds(types.SimpleNamespace, lat=numbers))
radii = st.one_of(st.floats(min_value=0.001, max_value=2e7), st.integers(1, 10**7), st.floats(), odd)
edge_counts = st.one_of(st.integers(3, 200), st.integers(-3, 3), st.just(10.0), st.just(True))


@given(center=centers, radius=radii, num_edges=edge_counts)
def test_circle_ring_is_the_formula_to_the_last_bit(center, radius, num_edges):
    circle = MapCircle(MapPoint(0, 0), 1)
    circle.center, circle.radius, circle._num_edges = center, radius, num_edges
    assert outcome(lambda: circle._geojson_geometry) == outcome(python_ring, circle)
