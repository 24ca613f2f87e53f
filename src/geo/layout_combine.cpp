// Joining 2D layouts: the fold over the layouts, the seam where two meet,
// and the layers of the join, each stretched over the combined width along
// the other layout's outline.
#include "geo/layouts_2d.hpp"
#include "support/errors.hpp"

namespace ostrel::geo {
namespace {

// Joins two or more soil layouts by folding them one after another into a growing result.
// combine_soil_layouts_2d decides which of two neighbours counts as the upper one;
// combine_top_bottom_layouts then finds the seam their outlines share and has the two loop
// functions rebuild the layers of both. A new profile is chained from up to three stretches: a
// left extension, the old course and a right extension. The stretches travel as (bottom, top)
// pairs, and the loop and follow functions are reached by name through the module's globals, so
// names, argument order and pair order have to agree.
py::object left_edge(py::handle layout) { return call_method(layout, "get_left_boundary_polyline"_n); }
py::object right_edge(py::handle layout) { return call_method(layout, "get_right_boundary_polyline"_n); }
OSTREL_CALLEE_FIRST(1)
py::object overlaps(py::handle first, py::handle second) { return call_method(first, "find_overlaps"_n, second); }

// Whether `first.<a>` and `second.<b>`, read in that order, overlap in one stretch.
OSTREL_CALLEE_FIRST(2) bool one_overlap(py::handle first, Name a, py::handle second, Name b) {
    py::object profile = get_attr(first, a);
    // No overlap and two separate overlaps both give false, so profiles that touch in two places
    // do not count as stacked.
    return length(method_of(profile, "find_overlaps"_n)(get_attr(second, b))) == 1;
}

// ---- the layers of a join ----------------------------------------------------

constexpr Params kLoop{
    "(bottom_soil_layout: 'SoilLayout2D', top_soil_layout: 'SoilLayout2D', seem: Polyline) -> List[SoilLayer2D]"};

// The new layers of `own`, joined to `other`; `left_follow` and
// `right_follow` name the functions that extend them.
py::object loop_through(Call& c, py::handle own, py::handle other, Name left_follow, Name right_follow) {
    py::handle bottom_layout = c[kLoop["bottom_soil_layout"]];
    py::handle top_layout = c[kLoop["top_soil_layout"]];
    py::handle seam = c[kLoop["seem"]];
    py::object bottom_left = get_attr(bottom_layout, "left_boundary"_n);
    py::object top_left = get_attr(top_layout, "left_boundary"_n);
    // The join spans the smaller left boundary to the larger right one. With the bottom layout
    // over 0 to 40 and the top one over 10 to 50, left is 0 and right is 50: the bottom layers get
    // a right extension, the top layers a left one.
    py::object left = compares(bottom_left, top_left, Py_LT) ? bottom_left : top_left;
    py::object bottom_right = get_attr(bottom_layout, "right_boundary"_n);
    py::object top_right = get_attr(top_layout, "right_boundary"_n);
    py::object right = compares(bottom_right, top_right, Py_GT) ? bottom_right : top_right;

    py::list result;
    // The module's names read where each is used: the geometry run in
    // between may be the app's and rebind them.
    for (py::handle layer : py::iter(get_attr(own, "layers"_n))) {
        // Both profiles start empty and grow from left to right, so the order of the add calls
        // below is the order of the points.
        py::object new_bottom = call(c.global("Polyline"_n), new_list());
        py::object new_top = call(c.global("Polyline"_n), new_list());
        auto add = [&](py::handle profiles) {
            // Index 0 is the bottom profile and 1 the top; a follow function returning them the
            // other way round would turn the layer upside down.
            new_bottom = method_of(new_bottom, "combine_with"_n)(item_at(profiles, 0));
            new_top = method_of(new_top, "combine_with"_n)(item_at(profiles, 1));
        };
        // The comparison is strict: a layout that already reaches the outer edge gets no extension
        // on that side.
        if (compares(get_attr(own, "left_boundary"_n), left, Py_GT)) {
            py::object follow = c.global(left_follow);
            add(call(follow, left_edge(own), other, layer, seam));
        }
        add(call(c.global("_follow_old_layer_profiles"_n), layer, seam));
        if (compares(get_attr(own, "right_boundary"_n), right, Py_LT)) {
            py::object follow = c.global(right_follow);
            add(call(follow, right_edge(own), other, layer, seam));
        }
        py::object layer_class = c.global("SoilLayer2D"_n);
        // The layer class takes the top profile before the bottom one, the reverse of the pairs
        // above. Soil, properties and piezo lines are handed on from the old layer.
        result.append(call(layer_class, {get_attr(layer, "soil"_n), new_top, new_bottom, get_attr(layer, "properties"_n),
                                          get_attr(layer, "piezo_line_top"_n), get_attr(layer, "piezo_line_bottom"_n)}));
    }
    return result;
}

py::object loop_through_bottom_layout(Call& c) {
    return loop_through(c, c[kLoop["bottom_soil_layout"]], c[kLoop["top_soil_layout"]],
                        "_follow_left_portion_of_top_profile"_n, "_follow_right_portion_of_top_profile"_n);
}

// The signature keeps the order bottom, top, seam for both loops; here the roles of own and other
// swap, and the follow functions with them.
py::object loop_through_top_layout(Call& c) {
    return loop_through(c, c[kLoop["top_soil_layout"]], c[kLoop["bottom_soil_layout"]],
                        "_follow_left_portion_of_bottom_profile"_n, "_follow_right_portion_of_bottom_profile"_n);
}

// ---- extensions ------------------------------------------------------------------

// The own edge from the path's near end to a corner of the layer: the
// stretch of the guide that the straight connection lies on.
OSTREL_CALLEE_FIRST(1) py::object connection(Call& c, py::handle from, py::handle to, py::handle guide) {
    py::list points;
    points.append(from);
    points.append(to);
    py::object straight = call(c.global("Polyline"_n), points);
    // The first overlap is taken without a count, so the straight line between the two points has
    // to share at least one stretch with the guide.
    return item_at(overlaps(straight, guide), 0);
}

// A left extension: along the path to the seam's start, then down or up the
// own edge to the layer's corner.
py::object follow_left(Call& c, py::handle own_edge, py::handle path_before_cut, py::handle layer, py::handle seam) {
    // Index 0 is the part before the seam's start, which has to lie on the path. Both profiles
    // begin with this same part, so the layer has no thickness while it follows the other layout.
    py::object path = item_at(method_of(path_before_cut, "split"_n)(start_of(seam)), 0);
    py::object new_bottom = path, new_top = path;
    py::object guide = combined(own_edge, seam);
    py::object path_end = end_of(path);
    // The corners are compared with the path's end one by one, since a line between equal points
    // would have no length. If the path ends at height 0 and the layer's edge runs from 0 to -2,
    // the top needs no connection and the bottom goes from 0 to -2.
    py::object bottom_corner = start_of(get_attr(layer, "bottom_profile"_n));
    // The connection's overlap is found before the path takes it on.
    if (!equals(path_end, bottom_corner)) {
        py::object overlap = connection(c, path_end, bottom_corner, guide);
        new_bottom = combined(path, overlap);
    }
    py::object top_corner = start_of(get_attr(layer, "top_profile"_n));
    if (!equals(path_end, top_corner)) {
        py::object overlap = connection(c, path_end, top_corner, guide);
        new_top = combined(path, overlap);
    }
    return pair(new_bottom, new_top);
}

// A right extension: from the layer's corner along the own edge to the
// seam's end, then along the path.
py::object follow_right(Call& c, py::handle own_edge, py::handle path_before_cut, py::handle layer, py::handle seam) {
    // These start empty, unlike in follow_left, because the connection comes before the path here
    // and may be absent.
    py::object new_bottom = call(c.global("Polyline"_n), new_list());
    py::object new_top = call(c.global("Polyline"_n), new_list());
    py::object path = item_at(method_of(path_before_cut, "split"_n)(end_of(seam)), 1);
    py::object guide = combined(own_edge, seam);
    py::object path_start = start_of(path);
    py::object bottom_corner = end_of(get_attr(layer, "bottom_profile"_n));
    if (!equals(bottom_corner, path_start)) {
        // The corner goes first and the path second, the direction in which the profile runs;
        // follow_left passes them the other way round.
        py::object overlap = connection(c, bottom_corner, path_start, guide);
        new_bottom = combined(new_bottom, overlap);
    }
    py::object top_corner = end_of(get_attr(layer, "top_profile"_n));
    if (!equals(top_corner, path_start)) {
        py::object overlap = connection(c, top_corner, path_start, guide);
        new_top = combined(new_top, overlap);
    }
    // The shared path goes on last, after any connection, so both profiles finish on the same
    // line.
    new_bottom = combined(new_bottom, path);
    new_top = combined(new_top, path);
    return pair(new_bottom, new_top);
}

// The four follow signatures differ in their names but share one order (own edge, other layout,
// layer, seam), because loop_through passes the arguments by position.
constexpr Params kFollowTopLeft{
    "(bottom_left_boundary: Polyline, top_soil_layout: 'SoilLayout2D', layer: SoilLayer2D, seem: Polyline) "
    "-> Tuple[Polyline, Polyline]"};

// What is followed is the top layout's bottom_profile, the side facing the bottom layout. The
// right edge is added for a top layout standing to the left: with top over 0 to 10 and bottom over
// 10 to 20, the path runs along the underside from 0 to 10 and then up to the seam's start.
py::object follow_left_portion_of_top_profile(Call& c) {
    py::handle other = c[kFollowTopLeft["top_soil_layout"]];
    py::object profile = get_attr(other, "bottom_profile"_n);
    py::object path = method_of(profile, "combine_with"_n)(right_edge(other));
    return follow_left(c, c[kFollowTopLeft["bottom_left_boundary"]], path, c[kFollowTopLeft["layer"]],
                       c[kFollowTopLeft["seem"]]);
}

constexpr Params kFollowTopRight{
    "(bottom_right_boundary: Polyline, top_soil_layout: 'SoilLayout2D', layer: SoilLayer2D, seem: Polyline) "
    "-> Tuple[Polyline, Polyline]"};

// The mirror of the left case: down the left edge, then along the underside. When the top layout
// stands to the right, the seam lies on that left edge, and the part after its end leads on to the
// underside.
py::object follow_right_portion_of_top_profile(Call& c) {
    py::handle other = c[kFollowTopRight["top_soil_layout"]];
    py::object edge = reversed(left_edge(other));
    py::object path = method_of(edge, "combine_with"_n)(get_attr(other, "bottom_profile"_n));
    return follow_right(c, c[kFollowTopRight["bottom_right_boundary"]], path, c[kFollowTopRight["layer"]],
                        c[kFollowTopRight["seem"]]);
}

constexpr Params kFollowBottomLeft{
    "(top_left_boundary: Polyline, bottom_soil_layout: 'SoilLayout2D', layer: SoilLayer2D, seem: Polyline) "
    "-> Tuple[Polyline, Polyline]"};

py::object follow_left_portion_of_bottom_profile(Call& c) {
    py::handle other = c[kFollowBottomLeft["bottom_soil_layout"]];
    py::object profile = get_attr(other, "top_profile"_n);
    // The right edge runs upwards, so it is reversed to go down from the end of the top profile.
    // The path then heads the same way as upper_outline in combine_top_bottom_layouts, where the
    // seam is found.
    py::object path = method_of(profile, "combine_with"_n)(reversed(right_edge(other)));
    return follow_left(c, c[kFollowBottomLeft["top_left_boundary"]], path, c[kFollowBottomLeft["layer"]],
                       c[kFollowBottomLeft["seem"]]);
}

constexpr Params kFollowBottomRight{
    "(top_right_boundary: Polyline, bottom_soil_layout: 'SoilLayout2D', layer: SoilLayer2D, seem: Polyline) "
    "-> Tuple[Polyline, Polyline]"};

py::object follow_right_portion_of_bottom_profile(Call& c) {
    py::handle other = c[kFollowBottomRight["bottom_soil_layout"]];
    // No reversal is needed here: the left edge already runs up to the start of the top profile.
    py::object edge = left_edge(other);
    py::object path = method_of(edge, "combine_with"_n)(get_attr(other, "top_profile"_n));
    return follow_right(c, c[kFollowBottomRight["top_right_boundary"]], path, c[kFollowBottomRight["layer"]],
                        c[kFollowBottomRight["seem"]]);
}

constexpr Params kFollowOld{"(layer: SoilLayer2D, seem: Polyline) -> Tuple[Polyline, Polyline]"};

// A layer profile with exactly one stretch of the seam runs along that
// stretch too; any other keeps its course.
py::object along_seam(py::handle layer, Name profile_name, py::handle seam) {
    py::object profile = get_attr(layer, profile_name);
    py::object found = overlaps(profile, seam);
    if (length(found) == 1) return method_of(profile, "combine_with"_n)(item_at(found, 0));
    return profile;
}

// Gives the middle stretch of the new profiles, which is the whole of them when neither side needs
// an extension.
py::object follow_old_layer_profiles(Call& c) {
    py::handle layer = c[kFollowOld["layer"]];
    py::handle seam = c[kFollowOld["seem"]];
    py::object bottom = along_seam(layer, "bottom_profile"_n, seam);
    py::object top = along_seam(layer, "top_profile"_n, seam);
    return pair(bottom, top);
}

}  // namespace

// ---- the fold and the seam ----------------------------------------------------------

py::object combine_soil_layouts_2d(Call& c) {
    py::dict globals = c.globals();
    py::handle cls = c.self();
    py::handle layouts = c[kCombineParams["soil_layouts_2d"]];
    if (length(layouts) < 2)
        raise(PyExc_ValueError, "Combine soil_layouts_2d needs at least 2 SoilLayout2D instances");
    // Later layouts are compared with the join so far, so their order matters. Neighbours over 0
    // to 10, 10 to 20 and 20 to 30 join in that order, but 0 to 10 followed directly by 20 to 30
    // finds no contact and raises.
    py::object result = item_at(layouts, 0);
    bool first = true;
    for (py::handle added : py::iter(layouts)) {
        if (first) {
            first = false;
            continue;
        }
        auto close = [&](Name a, Name b) {
            auto isclose = layout_close(globals);
            py::object side = get_attr(result, a);
            return isclose(side, get_attr(added, b));
        };
        // Stacking is tested before contact at the sides. The upper layout is passed first:
        // `added` lies on the result in this branch and under it in the next.
        if (one_overlap(result, "top_profile"_n, added, "bottom_profile"_n)) {
            result = call_method(cls, "_combine_top_bottom_layouts"_n, added, result);
        } else if (one_overlap(result, "bottom_profile"_n, added, "top_profile"_n)) {
            result = call_method(cls, "_combine_top_bottom_layouts"_n, result, added);
        } else if (close("right_boundary"_n, "left_boundary"_n) || close("left_boundary"_n, "right_boundary"_n)) {
            // Side by side: the layout added is joined as the upper one,
            // whichever side it stands on.
            result = call_method(cls, "_combine_top_bottom_layouts"_n, added, result);
        } else {
            raise(PyExc_ValueError, "Combined soil layout 2d's have no intersection");
        }
    }
    return result;
}

py::object combine_top_bottom_layouts(Call& c) {
    py::handle top_layout = c[kCombineTopBottomParams["top_soil_layout"]];
    py::handle bottom_layout = c[kCombineTopBottomParams["bottom_soil_layout"]];
    // The bottom layout's outline without its underside: up the left edge, along the top, down the
    // right edge. The edges are included so that layouts standing side by side can share a seam
    // too.
    py::object upper_outline = left_edge(bottom_layout);
    upper_outline = method_of(upper_outline, "combine_with"_n)(get_attr(bottom_layout, "top_profile"_n));
    upper_outline = method_of(upper_outline, "combine_with"_n)(reversed(right_edge(bottom_layout)));
    // The top layout's outline without its upper side. At a sideways contact both outlines run the
    // same way: with bottom over 0 to 10 and top over 10 to 20, both go down at 10.
    py::object lower_outline = reversed(left_edge(top_layout));
    lower_outline = method_of(lower_outline, "combine_with"_n)(get_attr(top_layout, "bottom_profile"_n));
    lower_outline = method_of(lower_outline, "combine_with"_n)(right_edge(top_layout));
    py::object found = overlaps(upper_outline, lower_outline);
    // The fold checks side-by-side layouts by their x boundaries alone, so two whose edges share
    // no height are refused here.
    if (length(found) != 1) raise(PyExc_ValueError, "Two soil layouts to combine should have exactly one intersection.");
    py::object seam = item_at(found, 0);
    py::object layers = new_list();
    // The bottom layout's layers come first in the new list. Both loop functions take the bottom
    // layout before the top one, the opposite of this function's own order.
    method_of(layers, "extend"_n)(call(c.global("_loop_through_bottom_layout"_n), bottom_layout, top_layout, seam));
    method_of(layers, "extend"_n)(call(c.global("_loop_through_top_layout"_n), bottom_layout, top_layout, seam));
    return call(c.self(), layers);
}

// The names must match the strings looked up through the module's globals above; changing one in a
// single place breaks that lookup.
std::vector<FunctionDecl> combine_functions() {
    return {
        {"_loop_through_bottom_layout", std::string(kLoop), loop_through_bottom_layout},
        {"_loop_through_top_layout", std::string(kLoop), loop_through_top_layout},
        {"_follow_left_portion_of_top_profile", std::string(kFollowTopLeft), follow_left_portion_of_top_profile},
        {"_follow_right_portion_of_top_profile", std::string(kFollowTopRight), follow_right_portion_of_top_profile},
        {"_follow_left_portion_of_bottom_profile", std::string(kFollowBottomLeft),
         follow_left_portion_of_bottom_profile},
        {"_follow_right_portion_of_bottom_profile", std::string(kFollowBottomRight),
         follow_right_portion_of_bottom_profile},
        {"_follow_old_layer_profiles", std::string(kFollowOld), follow_old_layer_profiles},
    };
}

}  // namespace ostrel::geo
