// The bar plot of a 1D layout: one coloured bar per layer on the caller's
// matplotlib axes, millimetre levels shown in metres.
#include "geo/geo.hpp"
#include "support/objects.hpp"

namespace ostrel::geo {
namespace {

// value / 1000, Python's true division.
py::object metres(py::handle millimetres) { return owned(PyNumber_TrueDivide(millimetres.ptr(), number(1000).ptr())); }

}  // namespace

constexpr Params kVisualization = kVisualizationParams;

// Expects at least one layer, ordered from top to bottom: the y limits come from the last layer's
// bottom and the first layer's top, and are worked out before anything is drawn.
py::object get_visualization(Call& c) {
    // Made once and kept for the life of the process, so later calls reuse them.
    static PyObject* const half = PyFloat_FromDouble(0.5);
    static PyObject* const quarter = PyFloat_FromDouble(0.25);
    py::handle axes = c[kVisualization["axes"]];
    py::object layers = get_attr(c.self(), "layers"_n);
    py::object last = item_at(layers, -1);
    py::object lowest = metres(get_attr(last, "bottom_of_layer"_n));
    py::object first = item_at(layers, 0);
    // A quarter metre of room is left above the highest layer: a top at 1000 gives a limit of
    // 1.25.
    py::object highest = owned(PyNumber_Add(metres(get_attr(first, "top_of_layer"_n)).ptr(), quarter));

    for (py::handle layer : layers) {
        py::object height = metres(layer_thickness(layer));
        py::object bottom = metres(get_attr(layer, "bottom_of_layer"_n));
        py::object soil = get_attr(layer, "soil"_n);
        py::object color = get_attr(get_attr(soil, "color"_n), "hex"_n);
        py::object name = get_attr(soil, "name"_n);
        // A bar centred on 0.5 with width 1 fills the x range 0 to 1 set below. A layer from 1000
        // down to -500 gets height 1.5 and bottom -0.5.
        call_method(axes, "bar"_n, {half, height}, kw<"width", "bottom", "color", "label", "edgecolor">,
                    {number(1), bottom, color, name, "none"_n});
    }
    call_method(axes, "set_xticklabels"_n, py::list());
    call_method(axes, "set_xlim"_n, number(0), number(1));
    py::list ends(2);
    ends[0] = number(0);
    ends[1] = number(1);
    call_method(axes, "set_xticks"_n, ends);
    call_method(axes, "set_xlabel"_n, "Soil Layout"_n);
    call_method(axes, "set_ylim"_n, lowest, highest);
    py::object np = c.global("np"_n);
    method_of(axes, "set_yticks"_n)(whole_metre_ticks(np, lowest, highest));
    call_method(get_attr(axes, "yaxis"_n), "tick_right"_n);
    return py::none();
}

}  // namespace ostrel::geo
