// The bar plot of a 1D layout: one coloured bar per layer on the caller's
// matplotlib axes, millimetre levels shown in metres.
#include "geo/geo.hpp"
#include "support/objects.hpp"

namespace ostrel::geo {
namespace {

OSTREL_NAME(k_layers, "layers");
OSTREL_NAME(k_soil, "soil");
OSTREL_NAME(k_top, "top_of_layer");
OSTREL_NAME(k_bottom, "bottom_of_layer");

py::object checked(PyObject* made) {
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// value / 1000, Python's true division.
py::object metres(py::handle millimetres) {
    return checked(PyNumber_TrueDivide(millimetres.ptr(), py::int_(1000).ptr()));
}

}  // namespace

py::object get_visualization(Call& c) {
    py::handle axes = c.arg(1);
    py::object layers = get_attr(c.arg(0), k_layers);
    py::object lowest = metres(get_attr(checked(PyObject_GetItem(layers.ptr(), py::int_(-1).ptr())), k_bottom));
    py::object highest = checked(PyNumber_Add(
        metres(get_attr(checked(PyObject_GetItem(layers.ptr(), py::int_(0).ptr())), k_top)).ptr(),
        py::float_(0.25).ptr()));

    for (py::handle layer : layers) {
        py::object height = metres(layer_thickness(layer));
        py::object bottom = metres(get_attr(layer, k_bottom));
        py::object soil = get_attr(layer, k_soil);
        axes.attr("bar")(0.5, height, py::arg("width") = 1, py::arg("bottom") = bottom,
                         py::arg("color") = soil.attr("color").attr("hex"), py::arg("label") = soil.attr("name"),
                         py::arg("edgecolor") = "none");
    }
    axes.attr("set_xticklabels")(py::list());
    axes.attr("set_xlim")(0, 1);
    py::list ends;
    ends.append(0);
    ends.append(1);
    axes.attr("set_xticks")(ends);
    axes.attr("set_xlabel")("Soil Layout");
    axes.attr("set_ylim")(lowest, highest);
    py::object np = c.global("np");
    py::object above = checked(PyNumber_Add(highest.ptr(), py::int_(1).ptr()));
    axes.attr("set_yticks")(np.attr("arange")(np.attr("round")(lowest), np.attr("round")(above), 1.0));
    axes.attr("yaxis").attr("tick_right")();
    return py::none();
}

}  // namespace ostrel::geo
