// SoilLayer2D: one body of soil between a top and a bottom profile, with its
// dict form, its heights at an x, the polygons it covers and its drawing.
#include "geo/layouts_2d.hpp"
#include "support/errors.hpp"
#include "support/iteration.hpp"
#include "support/recursion.hpp"
#include "support/star_call.hpp"

namespace ostrel::geo {
namespace {

// math.isclose(a, b) with its own tolerances: a single layer is held to the
// strict default, not to the layout's tolerances.
OSTREL_CALLEE_FIRST(1) bool close_by_default(py::dict globals, py::handle a, py::handle b) {
    // The defaults are a relative tolerance of 1e-9 and an absolute one of 0. So 100 and
    // 100.00000001 are close, but 0 and 1e-12 are not: next to x = 0 the two values must be equal.
    py::object isclose = get_attr(lookup_global(globals.ptr(), "math"_n), "isclose"_n);
    return truthy(call(isclose, a, b));
}

constexpr Params kInit{
    "(self, soil: Soil, top_profile: Polyline, bottom_profile: Polyline, "
    "properties: Union[dict, Munch] = None, piezo_line_top: PiezoLine = None, "
    "piezo_line_bottom: PiezoLine = None)"};

// Checks the geometry completely before setting the first attribute, so a refused layer carries
// none of them. The profiles are stored as the objects passed in, not as copies: a later change to
// a profile would bypass these checks.
py::object layer_init(Call& c) {
    py::dict globals = c.globals();
    py::handle top = c[kInit["top_profile"]];
    py::handle bottom = c[kInit["bottom_profile"]];
    py::object top_start = x_of(start_of(top));
    py::object bottom_start = x_of(start_of(bottom));
    if (!close_by_default(globals, top_start, bottom_start))
        raise(PyExc_ValueError,
              joined({"Top and bottom of soil layer 2D do not have identical start points. top_profile.start_point.x: ",
                      str_utf8(top_start), ", bottom_profile.start_point.x: ", str_utf8(bottom_start)}));
    py::object top_end = x_of(end_of(top));
    py::object bottom_end = x_of(end_of(bottom));
    if (!close_by_default(globals, top_end, bottom_end))
        raise(PyExc_ValueError,
              joined({"Top and bottom of soil layer 2D do not have identical end points. top_profile.end_point.x: ",
                      str_utf8(top_end), ", bottom_profile.end_point.x: ", str_utf8(bottom_end)}));
    // If the top profile is nowhere below the bottom one, the upper envelope of the two runs along
    // the top itself. A point of the envelope that is off the top profile therefore shows a place
    // where the bottom rises above it. Touching profiles pass.
    py::object upper = envelope(globals)(top, bottom, false);
    for (py::handle point : py::iter(get_attr(upper, "points"_n))) {
        if (!truthy(call_method(top, "point_is_on_polyline"_n, point)))
            raise(PyExc_ValueError, "Top profile lies (partly) below bottom profile of layer");
    }
    py::handle self = c.self();
    py::handle properties = c[kInit["properties"]];
    set_attr(self, "soil"_n, c[kInit["soil"]]);
    set_attr(self, "top_profile"_n, top);
    set_attr(self, "bottom_profile"_n, bottom);
    set_attr(self, "piezo_line_top"_n, c[kInit["piezo_line_top"]]);
    set_attr(self, "piezo_line_bottom"_n, c[kInit["piezo_line_bottom"]]);
    // None is replaced by a new dict on each call, so layers made without properties do not share
    // one.
    set_attr(self, "properties"_n, munchified(globals, properties.is_none() ? py::dict() : properties));
    return py::none();
}

// Builds the nested dict that from_dict reads back, with the soil and the profiles in their own
// serialized forms.
py::object layer_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form = new_dict(6);
    set_item(form, "soil"_n, call_method(get_attr(self, "soil"_n), "serialize"_n));
    set_item(form, "top_profile"_n, call_method(get_attr(self, "top_profile"_n), "serialize"_n));
    set_item(form, "bottom_profile"_n, call_method(get_attr(self, "bottom_profile"_n), "serialize"_n));
    set_item(form, "properties"_n, unmunchify_of(c.globals())(get_attr(self, "properties"_n)));
    py::object piezo_top = get_attr(self, "piezo_line_top"_n);
    // A missing piezo line leaves its key out instead of storing None. piezo_line_read tests for
    // the key, so writer and reader have to keep to the same convention.
    if (!piezo_top.is_none()) set_item(form, "piezo_line_top"_n, call_method(piezo_top, "serialize"_n));
    py::object piezo_bottom = get_attr(self, "piezo_line_bottom"_n);
    if (!piezo_bottom.is_none()) set_item(form, "piezo_line_bottom"_n, call_method(piezo_bottom, "serialize"_n));
    return form;
}

constexpr Params kFromDict{"(cls, soil_layer_dict: Union[dict, Munch]) -> 'SoilLayer2D'"};

// An absent key gives None, which the constructor takes as "no piezo line". A key that is present
// must hold a full form, because its value goes to PiezoLine.from_dict without a test for None.
py::object piezo_line_read(Call& c, py::handle form, Name key) {
    if (!contains(form, key.ptr)) return py::none();
    return method_of(c.global("PiezoLine"_n), "from_dict"_n)(get_item(form, key));
}

// Soil and both profiles are required; properties and piezo lines may be missing. The layer is
// made by calling the class, so a form read from storage passes the same geometry checks as a new
// layer, and a subclass gives its own kind.
py::object layer_from_dict(Call& c) {
    py::handle form = c[kFromDict["soil_layer_dict"]];
    py::object polyline = c.global("Polyline"_n);
    py::object soil = method_of(c.global("Soil"_n), "from_dict"_n)(get_item(form, "soil"_n));
    py::object top = method_of(polyline, "_deserialize"_n)(get_item(form, "top_profile"_n));
    py::object bottom = method_of(polyline, "_deserialize"_n)(get_item(form, "bottom_profile"_n));
    // Missing properties become None here and an empty mapping in the constructor.
    py::object properties = call_method(form, "get"_n, "properties"_n, py::none());
    py::object piezo_top = piezo_line_read(c, form, "piezo_line_top"_n);
    py::object piezo_bottom = piezo_line_read(c, form, "piezo_line_bottom"_n);
    return call(c.self(), soil, top, bottom, properties, piezo_top, piezo_bottom);
}

// Both boundaries are taken from the bottom profile. The constructor has checked that the top
// starts and ends at the same x within tolerance, so the top may differ in the last digits.
py::object left_boundary(Call& c) { return x_of(start_of(get_attr(c.self(), "bottom_profile"_n))); }
py::object right_boundary(Call& c) { return x_of(end_of(get_attr(c.self(), "bottom_profile"_n))); }

py::object layer_repr(Call& c) {
    RecursionGuard level(" while getting the repr of an object");
    py::object name = get_attr(get_attr(c.self(), "soil"_n), "name"_n);
    return from_utf8("<SoilLayer type='" + str_utf8(name) + "'>");
}

// ---- polygons -----------------------------------------------------------------

OSTREL_CALLEE_FIRST(1) py::object stretch_points(py::handle profile, py::handle start, py::handle end) {
    // Both ends are asked for as part of the stretch, since layer_polygons uses the first and last
    // points of the outline to recognise shared corners.
    py::object between = call_method(profile, "get_polyline_between"_n, {start, end}, kw<"inclusive">, {Py_True});
    return get_attr(between, "points"_n);
}

// Cuts the layer where its profiles meet and returns one polygon for each part with some
// thickness. Each outline follows the top from left to right and the bottom back again. Top (0,0),
// (10,0) over bottom (0,-1), (5,-3), (10,-1) gives (0,0), (10,0), (10,-1), (5,-3), (0,-1).
py::object layer_polygons(Call& c) {
    py::handle self = c.self();
    py::object top = get_attr(self, "top_profile"_n);
    py::object bottom = get_attr(self, "bottom_profile"_n);
    py::object polygon_class = c.global("Polygon"_n);
    py::object meetings = call_method(bottom, "intersections_with_polyline"_n, top);
    Py_ssize_t count = length(meetings);
    py::list result;
    py::object previous = py::none();
    // Runs once more than there are meeting points: two meetings m0 and m1 give the stretches
    // start to m0, m0 to m1 and m1 to end. None marks the open end on either side, and the
    // meetings have to come in order along the profiles.
    for (Py_ssize_t k = 0; k <= count; ++k) {
        py::object current = k < count ? item_at(meetings, k) : py::none();
        auto stretch = [&](py::handle profile) {
            py::object from = previous.is_none() ? start_of(profile) : previous;
            py::object to = current.is_none() ? end_of(profile) : current;
            return stretch_points(profile, from, to);
        };
        py::object outline = stretch(top);
        py::object lower = stretch(bottom);
        py::list backwards = as_list(lower);
        if (PyList_Reverse(backwards.ptr()) < 0) throw py::error_already_set();
        for (py::handle point : items_of(backwards)) {
            // Where the profiles meet, the bottom repeats a corner of the top, which must not
            // appear twice. The last point is looked up anew for each candidate, so it is the
            // point just appended, and repeated neighbours in the bottom drop out as well.
            if (!equals(point, item_at(outline, 0)) && !equals(point, item_at(outline, -1))) append(outline, point);
        }
        // When the profiles start or end in a common point, the stretch before or after it shrinks
        // to that point, and fewer than three points enclose no area.
        if (length(outline) >= 3) {
            try {
                result.append(call(polygon_class, outline));
            } catch (py::error_already_set& e) {
                // An outline the polygon class cannot use covers nothing
                // worth drawing.
                if (!e.matches(PyExc_ValueError)) throw;
            }
        }
        // The next stretch starts where this one ended, also when this one gave no polygon.
        previous = current;
    }
    return result;
}

// ---- drawing --------------------------------------------------------------------

constexpr Params kVisualize{
    "(self, visualize_border: bool = False, opacity: float = 1, material: Material = None) "
    "-> Tuple[Group, List[Label]]"};

// Returns a group with the polygons, and the border tubes if asked for, next to a separate list
// with one label per polygon. The polygons are made anew by each call of the polygons method, so
// giving them a material does not change the layer.
py::object layer_visualize_geometry(Call& c) {
    py::handle self = c.self();
    py::object material_class = c.global("Material"_n);
    py::object point_class = c.global("Point"_n);
    static PyObject* const zero = PyLong_FromLong(0);
    static PyObject* const one = PyLong_FromLong(1);
    static PyObject* const red = PyLong_FromLong(255);
    static PyObject* const size = PyFloat_FromDouble(0.05);
    py::object border = call(material_class, {"soil_border"_n}, kw<"color", "metalness", "roughness">,
                             {call(c.global("Color"_n), red, zero, zero), zero, one});
    py::list objects;
    py::list labels;
    py::object soil = get_attr(self, "soil"_n);
    py::object material = py::reinterpret_borrow<py::object>(c[kVisualize["material"]]);
    // A material passed in is used as it is: the soil's colour and the opacity argument then have
    // no effect. Either way all polygons share one material object.
    if (!truthy(material))
        material = call(material_class, {"soil_material"_n}, kw<"color", "opacity">,
                        {get_attr(soil, "color"_n), c[kVisualize["opacity"]]});
    bool borders = truthy(c[kVisualize["visualize_border"]]);
    py::object label_class = c.global("Label"_n);
    py::object line_class, tube_class;
    if (borders) {
        line_class = c.global("Line"_n);
        tube_class = c.global("CircularExtrusion"_n);
    }
    for (py::handle polygon : py::iter(call_method(self, "polygons"_n))) {
        set_attr(polygon, "material"_n, material);
        objects.append(polygon);
        // The centroid is unpacked into the coordinates of a Point, where the label with the
        // soil's name is placed.
        py::object at = call_star(point_class, get_attr(polygon, "centroid"_n));
        labels.append(call(label_class, at, get_attr(soil, "name"_n)));
        if (!borders) continue;
        py::list closed = as_list(get_attr(polygon, "points"_n));
        // Repeating the first point adds the closing edge to the loop below: four corners become
        // five entries and so four tubes.
        closed.append(item_at(closed, 0));
        Py_ssize_t corners = length(closed);
        for (Py_ssize_t i = 0; i + 1 < corners; ++i) {
            py::object a = item_at(closed, i), b = item_at(closed, i + 1);
            // The border runs at z = 1, apart from the polygon's own x and y, which are taken over
            // unchanged.
            py::object from = call(point_class, {x_of(a), get_attr(a, "y"_n), one});
            py::object to = call(point_class, {x_of(b), get_attr(b, "y"_n), one});
            objects.append(call(tube_class, {size, call(line_class, from, to)}, kw<"material">, {border}));
        }
    }
    py::object group = call(c.global("Group"_n), objects);
    return pair(group, labels);
}

// ---- heights ----------------------------------------------------------------------

constexpr Params kAtX{"(self, x: float) -> float"};

// A profile can meet a vertical line in several points, for example where it has a vertical step,
// so the caller says which one counts: 0 for the first, -1 for the last. The x has to lie within
// the profile, as there is no fallback for an empty list.
OSTREL_CALLEE_FIRST(1) py::object y_at(py::handle profile, py::handle x, Py_ssize_t which) {
    py::object points = call_method(profile, "intersections_with_x_location"_n, x);
    return get_attr(item_at(points, which), "y"_n);
}

// The top takes the first meeting point and the bottom the last one, so at a vertical step the two
// heights are read from opposite ends of the list.
py::object layer_top_y(Call& c) { return y_at(get_attr(c.self(), "top_profile"_n), c[kAtX["x"]], 0); }
py::object layer_bottom_y(Call& c) { return y_at(get_attr(c.self(), "bottom_profile"_n), c[kAtX["x"]], -1); }

// Goes through the two Python methods, so overriding either one changes the height as well. Where
// the profiles touch in a single point the result is 0.
py::object layer_height_at_x(Call& c) {
    py::object top = call_method(c.self(), "top_y_coordinate"_n, c[kAtX["x"]]);
    py::object bottom = call_method(c.self(), "bottom_y_coordinate"_n, c[kAtX["x"]]);
    return owned(PyNumber_Subtract(top.ptr(), bottom.ptr()));
}

}  // namespace

// Python sees the layer through these names, and several methods call each other by them:
// visualize_geometry needs "polygons", and height_at_x needs the two coordinate methods. The three
// height methods share one parameter declaration, so a change to it affects them all.
ClassDecl soil_layer_2d_class() {
    return ClassDecl{"SoilLayer2D", {}, nullptr, {
        method("__init__", kInit, layer_init),
        method("serialize", "(self) -> dict", layer_serialize),
        classmethod("from_dict", kFromDict, layer_from_dict),
        property("left_boundary", "(self) -> float", left_boundary),
        property("right_boundary", "(self) -> float", right_boundary),
        method("__repr__", "(self) -> str", layer_repr),
        method("update_soil_properties", kUpdateProperties, layer_update_soil_properties),
        method("update_properties", kUpdateProperties, layer_update_properties),
        method("polygons", "(self) -> List[Polygon]", layer_polygons),
        method("visualize_geometry", kVisualize, layer_visualize_geometry),
        method("height_at_x", kAtX, layer_height_at_x),
        method("top_y_coordinate", kAtX, layer_top_y),
        method("bottom_y_coordinate", kAtX, layer_bottom_y),
    }};
}

}  // namespace ostrel::geo
