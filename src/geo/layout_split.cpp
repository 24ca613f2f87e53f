// Cutting a 2D layout by polylines: each line cuts every piece made so far
// into the part below it and the part above it.
#include "geo/layouts_2d.hpp"
#include "support/errors.hpp"
#include "support/unpack.hpp"

namespace ostrel::geo {
namespace {

// Cuts a soil layout into pieces along polylines. split_layout keeps a working list and has the
// pieces in it cut themselves through _split_into_top_and_bottom, taking a ValueError to mean that
// a piece stays whole. split_into_top_and_bottom checks the line against the closed outline, trims
// it to the stretch between the first and last meeting, lengthens that along the top or bottom
// profile where needed, and clamps the layers' profiles to the result.
OSTREL_CALLEE_FIRST(1) bool on(py::handle polyline, py::handle point) {
    return truthy(call_method(polyline, "point_is_on_polyline"_n, point));
}

// `which` is 0 for the part before the point and 1 for the part after it.
OSTREL_CALLEE_FIRST(1) py::object part(py::handle profile, py::handle point, Py_ssize_t which) {
    return item_at(call_method(profile, "split"_n, point), which);
}

}  // namespace

// With no line there is nothing to cut: the layout comes back whole, as a
// line that misses it would leave it.
py::object split_layout(Call& c) {
    py::handle lines = c[kSplitParams["split_lines"]];
    py::list working;
    working.append(c.self());
    for (py::handle line : py::iter(lines)) {
        // Pieces go into a fresh list, so a line does not meet the pieces it has just made. If the
        // first line gives 2 pieces and the second cuts one of them, 3 remain.
        py::list result;
        for (py::handle layout : py::iter(working)) {
            std::array<py::object, 2> pieces;
            try {
                pieces = unpack<2>(call_method(layout, "_split_into_top_and_bottom"_n, line));
            } catch (py::error_already_set& e) {
                // A line that misses this piece, or cannot cut it, leaves it
                // whole.
                if (!e.matches(PyExc_ValueError)) throw;
                result.append(layout);
                continue;
            }
            result.append(pieces[0]);
            result.append(pieces[1]);
        }
        working = result;
    }
    return working;
}

py::object split_into_top_and_bottom(Call& c) {
    py::dict globals = c.globals();
    py::handle self = c.self();
    py::handle polyline = c[kSplitIntoParams["polyline"]];
    // The refusals here are ValueErrors: a direct caller sees them, while split_layout keeps the
    // piece uncut.
    if (!truthy(call_method(polyline, "is_monotonic_ascending_x"_n, Py_False)))
        raise(PyExc_ValueError, "A SoilLayout2D can only be split by a polyline that is monotonic ascending in x direction");

    py::object polyline_class = c.global("Polyline"_n);
    // The parts chain into one closed loop: along the bottom, up the right edge, back along the
    // top, down the left edge. Without the two reversals their ends would not meet.
    py::list outline_parts;
    outline_parts.append(get_attr(self, "bottom_profile"_n));
    outline_parts.append(call_method(self, "get_right_boundary_polyline"_n));
    outline_parts.append(reversed(get_attr(self, "top_profile"_n)));
    outline_parts.append(reversed(call_method(self, "get_left_boundary_polyline"_n)));
    py::object reduce = get_attr(c.global("functools"_n), "reduce"_n);
    py::object own_boundary = call(reduce, get_attr(polyline_class, "_concatenate"_n), outline_parts);

    // A point inside the outline has an odd number of outline crossings
    // below it on its vertical.
    for (py::object end : {start_of(polyline), end_of(polyline)}) {
        py::object y = get_attr(end, "y"_n);
        // In a layout from -10 to 0, a point at -5 has one crossing below it and is refused; a
        // point at 2 has two and passes.
        Py_ssize_t below = 0;
        for (py::handle crossing : py::iter(method_of(own_boundary, "intersections_with_x_location"_n)(x_of(end))))
            if (compares(get_attr(crossing, "y"_n), y, Py_LT)) ++below;
        if (below % 2 == 1)
            raise(PyExc_ValueError, "Start point or end point of split line lies within the soil_layout to split");
    }

    py::object meetings = call_method(polyline, "intersections_with_polyline"_n, own_boundary);
    Py_ssize_t count = length(meetings);
    if (count < 2)
        raise(PyExc_ValueError,
              "A SoilLayout2D can only be split by a polyline that has at least 2 intersections with its boundary; " +
                  std::to_string(count) + " intersections found.");
    // Stretches between the first and last meeting that leave the layout stay in the line; the
    // clamping to top and bottom further down deals with them.
    py::object split_line =
        method_of(polyline, "get_polyline_between"_n)({item_at(meetings, 0), item_at(meetings, -1), Py_True});
    // top_extended caps the lower piece and bottom_extended is the floor of the upper one. A cut
    // from the left edge to the right edge serves as both without lengthening.
    py::object top_extended = split_line;
    py::object bottom_extended = split_line;

    py::object start = start_of(split_line), end = end_of(split_line);
    py::object top = get_attr(self, "top_profile"_n);
    py::object bottom = get_attr(self, "bottom_profile"_n);
    py::object left = get_attr(self, "left_boundary"_n);
    py::object right = get_attr(self, "right_boundary"_n);
    auto on_left = [&](py::handle point) OSTREL_CALLEE_FIRST(0) {
        return on(call_method(self, "get_left_boundary_polyline"_n), point);
    };
    auto on_right = [&](py::handle point) OSTREL_CALLEE_FIRST(0) {
        return on(call_method(self, "get_right_boundary_polyline"_n), point);
    };

    // For a layout over 0 to 10 cut from the top at 3 to the bottom at 7, top_extended follows the
    // top from 0 to 3 and ends at 7, while bottom_extended starts at 3 and follows the bottom from
    // 7 to 10.
    if ((on(top, start) || on_left(start)) && (on(bottom, end) || on_right(end))) {
        // Running down to the right.
        if (compares(x_of(start), left, Py_GT)) top_extended = combined(part(top, start, 0), split_line);
        if (compares(x_of(end), right, Py_LT))
            bottom_extended = method_of(split_line, "combine_with"_n)(part(bottom, end, 1));
    } else if ((on(top, end) || on_right(end)) && (on(bottom, start) || on_left(start))) {
        // Running up to the right.
        if (compares(x_of(end), right, Py_LT))
            top_extended = method_of(split_line, "combine_with"_n)(part(top, end, 1));
        if (compares(x_of(start), left, Py_GT)) bottom_extended = combined(part(bottom, start, 0), split_line);
    } else if (on(top, start) && on(top, end)) {
        // In and out through the top.
        top_extended = combined(part(top, start, 0), split_line);
        top_extended = method_of(top_extended, "combine_with"_n)(part(top, end, 1));
    } else {
        // In and out through the bottom.
        bottom_extended = combined(part(bottom, start, 0), split_line);
        bottom_extended = method_of(bottom_extended, "combine_with"_n)(part(bottom, end, 1));
    }

    py::list upper_layers, lower_layers;
    for (py::handle layer : py::iter(get_attr(self, "layers"_n))) {
        py::object layer_bottom = get_attr(layer, "bottom_profile"_n);
        py::object layer_top = get_attr(layer, "top_profile"_n);
        // The inner call raises the profile to the cut, the outer one holds it below the top; the
        // lower piece is clamped the other way round. With a level cut at -5, a layer from -4 to
        // -6 becomes -4 to -5 above and -5 to -6 below.
        py::object upper_bottom = envelope(globals)(envelope(globals)(layer_bottom, bottom_extended, false), top, true);
        py::object upper_top = envelope(globals)(envelope(globals)(layer_top, bottom_extended, false), top, true);
        py::object lower_bottom = envelope(globals)(envelope(globals)(layer_bottom, top_extended, true), bottom, false);
        py::object lower_top = envelope(globals)(envelope(globals)(layer_top, top_extended, true), bottom, false);
        py::object soil = get_attr(layer, "soil"_n);
        py::object properties = get_attr(layer, "properties"_n);
        py::object piezo_top = get_attr(layer, "piezo_line_top"_n);
        py::object piezo_bottom = get_attr(layer, "piezo_line_bottom"_n);
        // The layer class read at each layer made, as the module binds it
        // then (the geometry run in between may be the app's).
        if (!truthy(call_method(lower_bottom, "is_equal_to"_n, lower_top)))
            lower_layers.append(call(c.global("SoilLayer2D"_n), soil, lower_top, lower_bottom, properties, piezo_top,
                                      piezo_bottom));
        // A layer wholly below the cut has both profiles pressed onto the same line here, so it
        // has no thickness and is left out of the upper piece.
        if (!truthy(call_method(upper_bottom, "is_equal_to"_n, upper_top)))
            upper_layers.append(call(c.global("SoilLayer2D"_n), soil, upper_top, upper_bottom, properties, piezo_top,
                                      piezo_bottom));
    }
    py::object layout_class = c.global("SoilLayout2D"_n);
    py::object lower = call(layout_class, lower_layers);
    py::object upper = call(layout_class, upper_layers);
    // The lower piece comes first, and split_layout appends the two in this order.
    return pair(lower, upper);
}

}  // namespace ostrel::geo
