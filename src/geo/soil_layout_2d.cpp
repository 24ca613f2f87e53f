// SoilLayout2D: a cross-section of 2D layers stacked from the bottom up,
// with piezo lines; its checks, dict form, outer profiles, drawing, edge
// polylines, and its building from positional 1D layouts. Splitting and
// combining live in their own files.
#include "geo/layouts_2d.hpp"
#include "support/errors.hpp"

namespace ostrel::geo {
namespace {

// The lookups by kInit["..."] use the parameter names spelled in this text, so renaming a
// parameter means changing both places.
constexpr Params kInit{"(self, soil_layers: List[SoilLayer2D], piezo_lines: List[PiezoLine] = None)"};

// Checks the layers from the bottom up, then the piezo lines, and sets the attributes only at the
// end, so a layout that fails a check gets none of them. The list of layers is read by length, by
// index and by iteration, which rules out a one-shot iterator.
py::object layout_init(Call& c) {
    py::dict globals = c.globals();
    py::handle layers = c[kInit["soil_layers"]];
    if (length(layers) == 0) raise(PyExc_ValueError, "soil layers are empty");
    // The bottom layer's boundaries are the reference for the whole layout: the other layers and
    // the piezo lines are compared with these two values, and they become the layout's own
    // boundaries.
    py::object first = item_at(layers, 0);
    py::object left = get_attr(first, "left_boundary"_n);
    py::object right = get_attr(first, "right_boundary"_n);
    // None marks that no layer lies below yet, so the bottom layer's bottom profile is compared
    // with nothing.
    py::object previous_top = py::none();
    Py_ssize_t index = 0;
    for (py::handle layer : py::iter(layers)) {
        if (!layout_close(globals)(get_attr(layer, "left_boundary"_n), left))
            raise(PyExc_ValueError, "Left boundary of SoilLayer2D does not match with the SoilLayout2D");
        if (!layout_close(globals)(get_attr(layer, "right_boundary"_n), right))
            raise(PyExc_ValueError, "Right boundary of SoilLayer2D does not match with the SoilLayout2D");
        // The index counts from 0 at the bottom: when the second layer does not rest on the first,
        // the message names layer 1. The comparison is left to the profile's own is_equal_to, not
        // to layout_close as for the boundaries.
        if (!previous_top.is_none() &&
            !truthy(call_method(get_attr(layer, "bottom_profile"_n), "is_equal_to"_n, previous_top)))
            raise(PyExc_ValueError, "Bottom profile of layer " + std::to_string(index) +
                                        " does not coincide with top profile of previous layer");
        previous_top = get_attr(layer, "top_profile"_n);
        ++index;
    }
    py::object piezo_lines = py::reinterpret_borrow<py::object>(c[kInit["piezo_lines"]]);
    // None and an empty list both give a new list, so an empty list passed in is not the one the
    // layout holds. A list with lines in it is stored as given.
    if (!truthy(piezo_lines)) piezo_lines = new_list();
    for (py::handle line : py::iter(piezo_lines)) {
        // Only the two ends of a line are looked at: its start must be close to the left boundary
        // and its end to the right one, so a line drawn from right to left is refused unless the
        // boundaries coincide.
        if (!layout_close(globals)(x_of(start_of(line)), left) || !layout_close(globals)(x_of(end_of(line)), right))
            raise(PyExc_ValueError, "Not all pl lines span the entire soil layout from left to right boundary.");
    }
    py::handle self = c.self();
    set_attr(self, "left_boundary"_n, left);
    set_attr(self, "right_boundary"_n, right);
    set_attr(self, "piezo_lines"_n, piezo_lines);
    // The very object passed in is kept, not a copy: a later change to that list shows in the
    // layout without the checks above being run again.
    set_attr(self, "layers"_n, layers);
    return py::none();
}

// ---- building from positional layouts ------------------------------------------

// Point(layout.x, layout.layers[i].<level>), each name read as Python reads it.
OSTREL_CALLEE_FIRST(1) py::object column_point(Call& c, py::handle layout, Py_ssize_t i, Name level) {
    // The class is looked up first, then x, then the layer, so a failing lookup surfaces in that
    // order. Here i must be a valid index in this layout's layers, which the caller's check of
    // equal layer counts provides.
    py::object point_class = c.global("Point"_n);
    py::object x = get_attr(layout, "x"_n);
    py::object y = get_attr(item_at(get_attr(layout, "layers"_n), i), level);
    return call(point_class, x, y);
}

constexpr Params kFromPositional{
    "(cls, positional_soil_layouts: List[PositionalSoilLayout], top_profile: Polyline, "
    "piezo_lines: List[PiezoLine] = None) -> 'SoilLayout2D'"};

// Turns columns into layers: for layer i it joins the tops of layer i across the columns into one
// line and the bottoms into another. With columns at x 0 and 10 whose lowest layer reaches up to
// -2 and -3, that layer's top line runs through (0, -2) and (10, -3).
py::object from_positional_soil_layouts(Call& c) {
    py::dict globals = c.globals();
    py::handle positional = c[kFromPositional["positional_soil_layouts"]];
    py::handle top_profile = c[kFromPositional["top_profile"]];
    // Must come before the building: it refuses fewer than two columns and unequal layer counts,
    // and the loop below indexes each column with positions counted on the first one.
    call(c.global("_check_soil_layouts"_n), positional);
    if (!truthy(call_method(top_profile, "is_monotonic_ascending_x"_n, Py_False)))
        raise(PyExc_ValueError, "X values of top profile points are not ascending");
    py::object first_layers = get_attr(item_at(positional, 0), "layers"_n);
    // For columns without layers this is -1 and the loop does not run; the constructor of
    // SoilLayout2D then refuses the empty list.
    Py_ssize_t last = length(first_layers) - 1;
    py::list layers;
    Py_ssize_t i = 0;
    for (py::handle layer : py::iter(first_layers)) {
        // The layouts walked anew for each layer, and each point made from
        // the layout's x and its layer i as they are then: the geometry
        // (app code where it is patched) may change them between points.
        py::list tops, bottoms;
        for (py::handle layout : py::iter(positional)) {
            tops.append(column_point(c, layout, i, "top_of_layer"_n));
            bottoms.append(column_point(c, layout, i, "bottom_of_layer"_n));
        }
        // The uppermost layer takes the given top profile itself, so the layout ends exactly on
        // it. The layers below pass their line and the top profile through envelope.
        py::object top = i == last ? py::reinterpret_borrow<py::object>(top_profile)
                                   : envelope(globals)(call(c.global("Polyline"_n), tops), top_profile, true);
        // Bottoms take the same envelope step as the tops, since the constructor compares each
        // bottom with the top of the layer beneath; treating one side differently could make
        // neighbouring layers fail that check.
        py::object bottom = envelope(globals)(call(c.global("Polyline"_n), bottoms), top_profile, true);
        py::object layer_class = c.global("SoilLayer2D"_n);
        // Soil and properties come from the first column alone. That is enough because the check
        // has compared the soils' names and properties, and the layers' properties, across the
        // columns.
        layers.append(call(layer_class, {get_attr(layer, "soil"_n), top, bottom, get_attr(layer, "properties"_n)}));
        ++i;
    }
    // Calling the class the method was invoked on lets a subclass build its own kind. Piezo lines
    // left out arrive as None, which the constructor turns into an empty list.
    return call(c.self(), layers, c[kFromPositional["piezo_lines"]]);
}

constexpr Params kFromSingle{
    "(cls, soil_layout: SoilLayout, left_boundary: float, right_boundary: float, top_profile: Polyline, "
    "piezo_lines: List[PiezoLine] = None) -> 'SoilLayout2D'"};

// Stands the same layers at both boundaries and hands the two columns to
// from_positional_soil_layouts, so its checks and its fitting to the top profile apply here too.
// The method is called by name on the class, so a subclass's override is used.
py::object from_single_soil_layout(Call& c) {
    py::object positional_class = c.global("PositionalSoilLayout"_n);
    py::object layers = get_attr(c[kFromSingle["soil_layout"]], "layers"_n);
    py::list columns;
    columns.append(call(positional_class, c[kFromSingle["left_boundary"]], layers));
    columns.append(call(positional_class, c[kFromSingle["right_boundary"]], layers));
    return call_method(c.self(), "from_positional_soil_layouts"_n, columns, c[kFromSingle["top_profile"]],
                       c[kFromSingle["piezo_lines"]]);
}

// ---- forms, outer profiles, drawing ------------------------------------------------

constexpr Params kFromDict{"(cls, soil_layout_2d_dict: Union[dict, Munch]) -> 'SoilLayout2D'"};

// Reads the layers only, in the order of the form, which must therefore run from the bottom up. No
// piezo lines are passed on, so the layout starts with an empty list of them.
py::object layout_from_dict(Call& c) {
    py::object layer_class = c.global("SoilLayer2D"_n);
    py::list layers;
    for (py::handle entry : py::iter(get_item(c[kFromDict["soil_layout_2d_dict"]], "layers"_n)))
        layers.append(call_method(layer_class, "from_dict"_n, entry));
    return call(c.self(), layers);
}

// The form has the single key "layers", the one layout_from_dict reads, and keeps the order from
// the bottom up that the constructor needs.
py::object layout_serialize(Call& c) {
    py::list forms;
    for (py::handle layer : py::iter(get_attr(c.self(), "layers"_n)))
        forms.append(call_method(layer, "serialize"_n));
    py::dict form = new_dict(1);
    set_item(form, "layers"_n, forms);
    return form;
}

// Layers are stacked upwards, so the last one carries the top of the whole layout and item 0 its
// bottom.
py::object layout_top_profile(Call& c) {
    return get_attr(item_at(get_attr(c.self(), "layers"_n), -1), "top_profile"_n);
}

py::object layout_bottom_profile(Call& c) {
    return get_attr(item_at(get_attr(c.self(), "layers"_n), 0), "bottom_profile"_n);
}

constexpr Params kVisualize{
    "(self, visualize_border: bool = False, opacity: float = 1) -> Tuple[Group, List[Label]]"};

// Each layer yields a pair: its geometry, then its labels. The geometries stay one per layer,
// while the labels are joined into one flat list: two layers with 3 and 1 labels give a group of 2
// and a list of 4.
py::object layout_visualize_geometry(Call& c) {
    py::list groups;
    py::object labels = new_list();
    for (py::handle layer : py::iter(get_attr(c.self(), "layers"_n))) {
        py::object drawn = call_method(layer, "visualize_geometry"_n, c[kVisualize["visualize_border"]],
                                       c[kVisualize["opacity"]]);
        groups.append(item_at(drawn, 0));
        method_of(labels, "extend"_n)(item_at(drawn, 1));
    }
    py::object group = call(c.global("Group"_n), groups);
    return pair(group, labels);
}

// ---- edge polylines ------------------------------------------------------------------

// The corners of one edge from the bottom up, a corner repeated by layers
// without thickness there listed once.
py::object edge_polyline(Call& c, Name corner) {
    py::list points;
    bool first = true;
    for (py::handle layer : py::iter(get_attr(c.self(), "layers"_n))) {
        // Only the lowest layer gives its bottom corner. For the others it would repeat the top of
        // the layer beneath, which the constructor has found to coincide.
        if (first) points.append(get_attr(get_attr(layer, "bottom_profile"_n), corner));
        first = false;
        py::object top = get_attr(get_attr(layer, "top_profile"_n), corner);
        // Comparing with the last listed point is enough, as repeats are neighbours in the stack.
        // A bottom at -5 with tops at -2, -2 and 0 gives three points: -5, -2 and 0.
        if (!equals(top, item_at(points, -1))) points.append(top);
    }
    return call(c.global("Polyline"_n), points);
}

// The left edge is read from the profiles' start points and the right edge from their end points.
py::object left_boundary_polyline(Call& c) { return edge_polyline(c, "start_point"_n); }
py::object right_boundary_polyline(Call& c) { return edge_polyline(c, "end_point"_n); }

// ---- checking positional layouts ---------------------------------------------------

constexpr Params kCheck{"(soil_layouts: List[PositionalSoilLayout]) -> None"};

// Works in two passes: the first checks each column by itself and the order of the columns, the
// second compares each later column with the first. Depths are not compared between columns, so
// layers may rise, fall or change thickness from one to the next.
py::object check_soil_layouts(Call& c) {
    py::dict globals = c.globals();
    py::handle layouts = c[kCheck["soil_layouts"]];
    if (length(layouts) <= 1) raise(PyExc_ValueError, "A SoilLayout2D needs at least 2 positional soil layouts.");
    py::object previous_x = py::none();
    for (py::handle layout : py::iter(layouts)) {
        py::object x = get_attr(layout, "x"_n);
        // Only a smaller x is refused; two columns at the same x pass.
        if (!previous_x.is_none() && compares(x, previous_x, Py_LT))
            raise(PyExc_ValueError, "X locations of positional soil layouts are not ascending.");
        previous_x = x;
        // Reset for each column, so its lowest layer is not measured against the top of the column
        // before.
        py::object previous_top = py::none();
        for (py::handle layer : py::iter(get_attr(layout, "layers"_n))) {
            // Layers from -5 to -2 and from -2 to 0 pass in that order. Listed from the top down
            // they fail, as the bottom at -5 is compared with the previous top at 0.
            if (!previous_top.is_none() && !layout_close(globals)(get_attr(layer, "bottom_of_layer"_n), previous_top))
                raise(PyExc_ValueError, "SoilLayout is not ordered from bottom to top or not continuous");
            previous_top = get_attr(layer, "top_of_layer"_n);
        }
    }
    py::object reference = get_attr(item_at(layouts, 0), "layers"_n);
    Py_ssize_t count = length(reference);
    bool first = true;
    for (py::handle layout : py::iter(layouts)) {
        if (first) {
            first = false;
            continue;
        }
        py::object layers = get_attr(layout, "layers"_n);
        // Needed before the loop below, which uses a layer's position here as an index into the
        // first column.
        if (length(layers) != count)
            raise(PyExc_ValueError, "Number of soil layers is not identical in all soil layouts for soil layout at " +
                                        str_utf8(get_attr(layout, "x"_n)));
        Py_ssize_t i = 0;
        for (py::handle layer : py::iter(layers)) {
            py::object own = item_at(reference, i);
            auto differ = [](py::handle a, py::handle b, Name name) OSTREL_CALLEE_FIRST(1) {
                py::object mine = get_attr(a, name);
                return compares(mine, get_attr(b, name), Py_NE);
            };
            if (differ(own, layer, "properties"_n))
                raise(PyExc_ValueError, "Soil layer " + std::to_string(i) + " is not identical in all soil layouts");
            py::object own_soil = get_attr(own, "soil"_n), soil = get_attr(layer, "soil"_n);
            // Soils are matched by name and properties, not as objects, so separate soil objects
            // with equal contents count as the same soil.
            if (differ(own_soil, soil, "name"_n) || differ(own_soil, soil, "properties"_n))
                raise(PyExc_ValueError,
                      "The soil in layer " + std::to_string(i) + " is not identical in all soil layouts");
            ++i;
        }
    }
    return py::none();
}

}  // namespace

// The names given here are also used from within the code: from_single_soil_layout calls
// "from_positional_soil_layouts" by name, so renaming an entry means changing such calls too.
ClassDecl soil_layout_2d_class() {
    return ClassDecl{"SoilLayout2D", {}, nullptr, {
        method("__init__", kInit, layout_init,
               "A 2D representation of a soil layout.\n\n"
               "Rules a layout meets:\n"
               "- each soil layer stretches all the way from the left boundary to the right boundary;\n"
               "- the layers are stacked starting from the bottom;\n"
               "- there are no holes: the top profile of a layer is identical to the bottom profile of the "
               "next layer;\n"
               "- a layer may have zero thickness over part of the width;\n"
               "- all layers and piezo lines have the same range in x, exactly from the left boundary to the "
               "right boundary."),
        classmethod("from_positional_soil_layouts", kFromPositional, from_positional_soil_layouts,
                    "Builds a 2D layout between positional 1D layouts, under a top profile.\n\n"
                    "All 1D layouts have the same layers in the same order, listed from the bottom up; their "
                    "heights and thicknesses may vary. The top profile is monotonic ascending in x."),
        classmethod("from_single_soil_layout", kFromSingle, from_single_soil_layout),
        classmethod("combine_soil_layouts_2d", kCombineParams, combine_soil_layouts_2d),
        classmethod("from_dict", kFromDict, layout_from_dict),
        method("serialize", "(self) -> dict", layout_serialize),
        property("top_profile", "(self) -> Polyline", layout_top_profile),
        property("bottom_profile", "(self) -> Polyline", layout_bottom_profile),
        method("visualize_geometry", kVisualize, layout_visualize_geometry,
               "Draws the layers as 3D geometry with a label per polygon.\n\n"
               "opacity: between 0 (transparent) and 1 (opaque).\n"
               "visualize_border: also draws a line along the border of every layer."),
        classmethod("_combine_top_bottom_layouts", kCombineTopBottomParams, combine_top_bottom_layouts),
        method("split", kSplitParams, split_layout,
               "Splits the layout by one or more polylines.\n\n"
               "A split line starts and ends outside the layout, intersects it in at least one region and is "
               "monotonic ascending in x (vertical sections allowed); split lines may cross each other."),
        method("_split_into_top_and_bottom", kSplitIntoParams, split_into_top_and_bottom),
        method("get_left_boundary_polyline", "(self) -> Polyline", left_boundary_polyline),
        method("get_right_boundary_polyline", "(self) -> Polyline", right_boundary_polyline),
    }};
}

// The name must stay the one that from_positional_soil_layouts looks up among the globals.
FunctionDecl check_soil_layouts_function() {
    return FunctionDecl{"_check_soil_layouts", std::string(kCheck), check_soil_layouts};
}

}  // namespace ostrel::geo
