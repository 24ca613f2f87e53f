// The 2D soil layouts: piezo lines, 2D layers, positional 1D layouts, and
// the 2D layout with its building, splitting and combining. The geometry
// itself (envelopes, overlaps, cuts) is the platform's polyline's; these
// files only sequence its operations, so every call goes through the
// objects and the module names as they are when the code runs.
#pragma once

#include "geo/geo.hpp"
#include <vector>

#include "support/objects.hpp"
#include "support/operations.hpp"
#include "support/statements.hpp"

namespace ostrel::geo {

// piezo_line.cpp, soil_layer_2d.cpp, positional_layout.cpp
ClassDecl piezo_line_class();
ClassDecl soil_layer_2d_class();
ClassDecl positional_soil_layout_class();

// soil_layout_2d.cpp
ClassDecl soil_layout_2d_class();
FunctionDecl check_soil_layouts_function();

// layout_combine.cpp: the fold over layouts, the seam, and the seven
// functions that make the layers of a join, in their creation order.
py::object combine_soil_layouts_2d(Call& c);
inline constexpr Params kCombineParams{"(cls, *soil_layouts_2d: \"'SoilLayout2D'\") -> \"'SoilLayout2D'\""};
py::object combine_top_bottom_layouts(Call& c);
inline constexpr Params kCombineTopBottomParams{
    "(cls, top_soil_layout: \"'SoilLayout2D'\", bottom_soil_layout: \"'SoilLayout2D'\") -> 'SoilLayout2D'"};
std::vector<FunctionDecl> combine_functions();

// layout_split.cpp
py::object split_layout(Call& c);
inline constexpr Params kSplitParams{"(self, *split_lines: Polyline) -> List['SoilLayout2D']"};
py::object split_into_top_and_bottom(Call& c);
inline constexpr Params kSplitIntoParams{
    "(self, polyline: Polyline) -> Tuple['SoilLayout2D', 'SoilLayout2D']"};

// ---- shared by the files above ----------------------------------------------

inline py::object new_list() { return owned(PyList_New(0)); }

// sequence.append(value) on a sequence the geometry gave: a plain list's
// own, anything else (a list subclass too) by its method. The lists made
// here are py::list, appended to with their own append.
OSTREL_CALLEE_FIRST(1) inline void append(py::handle list, py::handle value) {
    if (PyList_CheckExact(list.ptr())) {
        if (PyList_Append(list.ptr(), value.ptr()) < 0) throw py::error_already_set();
    } else {
        call_method(list, "append"_n, value);
    }
}

// math.isclose(a, b, rel_tol=ISCLOSE_RTOL, abs_tol=ISCLOSE_ATOL) with the
// module's names, written layout_close(globals)(a, b): math.isclose is read
// by layout_close(globals), before a and b are worked out, and the
// tolerances by the call, after them, as Python reads them.
inline auto layout_close(py::dict globals) {
    py::object isclose = get_attr(lookup_global(globals.ptr(), "math"_n), "isclose"_n);
    return [globals, isclose](py::handle a, py::handle b) {
        py::object rtol = lookup_global(globals.ptr(), "ISCLOSE_RTOL"_n);
        py::object atol = lookup_global(globals.ptr(), "ISCLOSE_ATOL"_n);
        return truthy(call(isclose, {a, b}, kw<"rel_tol", "abs_tol">, {rtol, atol}));
    };
}

// Polyline.get_lowest_or_highest_profile_x(first, second, lowest=...),
// written envelope(globals)(first, second, lowest): the module's Polyline
// and its method are looked up by envelope(globals), before the profiles
// are worked out, as Python looks them up (an inner envelope, or a polyline
// made for the call, runs the geometry, which may be the app's).
inline auto envelope(py::dict globals) {
    Method method = method_of(lookup_global(globals.ptr(), "Polyline"_n), "get_lowest_or_highest_profile_x"_n);
    return [method](py::handle first, py::handle second, bool lowest) {
        return method({first, second}, kw<"lowest">, {lowest ? Py_True : Py_False});
    };
}

// A point's x, a profile's start and end point.
inline py::object x_of(py::handle point) { return get_attr(point, "x"_n); }
inline py::object start_of(py::handle polyline) { return get_attr(polyline, "start_point"_n); }
inline py::object end_of(py::handle polyline) { return get_attr(polyline, "end_point"_n); }

OSTREL_CALLEE_FIRST(1)
inline py::object combined(py::handle first, py::handle second) { return call_method(first, "combine_with"_n, second); }
inline py::object reversed(py::handle polyline) { return call_method(polyline, "get_reversed_polyline"_n); }

inline py::object pair(py::handle first, py::handle second) { return owned(PyTuple_Pack(2, first.ptr(), second.ptr())); }

}  // namespace ostrel::geo
