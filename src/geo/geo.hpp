// Module ostrel.geo: soils, soil layouts and CPT data. Each class family
// lives in its own file and hands the module body its table; the helpers
// below are what the families share.
#pragma once

#include "support/module.hpp"
#include "support/objects.hpp"

namespace ostrel::geo {

// obj[index] and del obj[index], as Python indexes any object with an int
// (negative indices counted from the end by the object itself).
inline py::object item_at(py::handle obj, Py_ssize_t index) {
    py::object key = py::reinterpret_steal<py::object>(PyLong_FromSsize_t(index));
    if (!key) throw py::error_already_set();
    PyObject* value = PyObject_GetItem(obj.ptr(), key.ptr());
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// A Python int and float made from C++ numbers.
inline py::object number(long value) { return owned(PyLong_FromLong(value)); }
inline py::object real(double value) { return owned(PyFloat_FromDouble(value)); }

inline void delete_at(py::handle obj, Py_ssize_t index) {
    py::object key = py::reinterpret_steal<py::object>(PyLong_FromSsize_t(index));
    if (!key || PyObject_DelItem(obj.ptr(), key.ptr()) < 0) throw py::error_already_set();
}

// soils.cpp
ClassDecl soil_class();
ClassDecl undefined_soil_class();
ClassDecl soil_layer_class();
// Remembers what the soil classes made by the body are, for the shortcuts
// below; called once the classes exist.
void remember_soil_classes(ModuleBuilder& m);

// The property updates of a layer, 1D or 2D: the soil's, shared by every
// holder of the soil, and the layer's own.
inline constexpr Params kUpdateProperties{"(self, properties: Union[dict, Munch]) -> None"};
py::object layer_update_soil_properties(Call& c);
py::object layer_update_properties(Call& c);

// layer.thickness, computed here while the layer's class has the module's
// own property: abs(top - bottom).
py::object layer_thickness(py::handle layer);
py::object thickness_between(py::handle top, py::handle bottom);
// Whether the layout operations can read the layer (its soil, levels,
// thickness and properties), compare its soil, find it in a list and write
// its bottom and property values without running Python code: a layer of a
// class that keeps those fields in the instance dict, with the module's own
// thickness and the identity comparison; an instance dict of text keys; a
// number at each level; a soil of the module's kind (see soils.cpp), and
// properties None or a plain Munch (munch_forms.cpp). Deallocation is not
// covered (support/dealloc.hpp). Where `thickness` is given, a plain
// layer's thickness is worked out too, from the levels read (what reading
// layer.thickness gives).
bool plain_layer(py::handle layer, py::object* thickness = nullptr);
// Whether calling the class makes such a layer without running Python
// code (the module's own __init__, object's __new__), and whether its
// instances free quietly.
bool plain_layer_class(py::handle cls);
// layer.serialize(), and layer_class.from_dict(form).
py::object serialized_layer(py::dict globals, py::handle layer);
OSTREL_CALLEE_FIRST(2) py::object layer_read_by(py::dict globals, py::handle layer_class, py::handle form);

// soil_layout.cpp
ClassDecl soil_layout_class();
// Whether reading layout.layers runs no Python code: the class neither
// customises attribute access nor defines `layers` (no property), and the
// instance dict has text keys only. Read again with no code run in between,
// it is then the same object.
bool layers_read_quietly(py::handle layout);
// layout._merge_adjacent_same_soil_layers(), as a call through the object.
void merge_adjacent_same_soil_layers(py::handle layout);
// SoilLayout(block).filter_unique_soils() with the module's SoilLayout.
OSTREL_CALLEE_FIRST(1) py::object unique_soils_of(py::dict globals, py::handle block);
// Whether that call, with this class, makes the list of distinct soils
// here (the module's own __init__ and filter_unique_soils, no metaclass).
bool layout_class_untouched(py::handle layout_class);

// thin_layers.cpp
py::object filter_layers_on_thickness(Call& c);
inline constexpr Params kFilterParams{
    "(self, min_layer_thickness: float, merge_adjacent_same_soil_layers: bool = False) -> \"'SoilLayout'\""};
extern const char* const kFilterDoc;
void define_replacement_function(ModuleBuilder& m);

// layout_plot.cpp
py::object get_visualization(Call& c);
inline constexpr Params kVisualizationParams{"(self, axes: plt.Axes) -> None"};

// munch_forms.cpp: munchify and unmunchify as the module binds them at the
// call; plain mappings of plain values are converted here, with the result
// the munch package gives. munchify_of(globals)(value) looks the function
// up before the value is worked out, as Python's munchify(x.properties)
// does; munchified(globals, value) is for a value already at hand.
void remember_munch(ModuleBuilder& m);
class MunchConversion {
public:
    MunchConversion(py::object function, bool to_munch) : function_(std::move(function)), to_munch_(to_munch) {}
    py::object operator()(py::handle value) const;

private:
    py::object function_;
    bool to_munch_;
};
MunchConversion munchify_of(py::dict globals);
MunchConversion unmunchify_of(py::dict globals);
OSTREL_CALLEE_FIRST(1) inline py::object munchified(py::dict globals, py::handle value) {
    return munchify_of(globals)(value);
}
OSTREL_CALLEE_FIRST(1) inline py::object unmunchified(py::dict globals, py::handle value) {
    return unmunchify_of(globals)(value);
}
// Whether munchify as the module binds it (a dict of text keys assumed) is
// munch's own, on a Munch class as at load time: munchified() then copies
// a flat mapping without running Python code.
bool munchify_is_plain(py::dict globals);
// Whether the value is a Munch whose attributes, read or written by the
// layout operations, are its items, found and stored without Munch's own
// __getattr__ and __setattr__ (and without running any Python code): an
// exact Munch of a class as at load time, no instance attributes, keys
// that are texts the class does not define, plain values.
bool plain_munch(PyObject* value);

// classification.cpp: the classification methods, and GEFData.classify.
ClassDecl classification_method_class();
ClassDecl robertson_method_class();
ClassDecl table_method_class();
ClassDecl index_method_class();
py::object gef_data_classify(Call& c);
inline constexpr Params kClassifyParams{
    "(self, method: '_ClassificationMethod', return_soil_layout_obj: 'bool' = True) "
    "-> \"Union['SoilLayout', dict]\""};

// qualification_plot.cpp
ClassDecl qualification_table_plot_class();

// cpt_data.cpp: GEFData (its plots and classify made elsewhere) and GEFFile.
ClassDecl gef_data_class();
ClassDecl gef_file_class();

// cpt_plots.cpp: the CPT plots on caller axes and the CPT page.
py::object cone_visualization(Call& c);
py::object resistance_visualization(Call& c);
py::object large_qc_labels(Call& c);
inline constexpr Params kAxesPlotParams{"(self, axes: 'plt.Axes') -> None"};
inline constexpr Params kLargeQcParams{"(self, axes: 'plt.Axes', x_loc_text: 'float') -> None"};
FunctionDecl gef_visualization_function();
// np.arange(np.round(bottom), np.round(top + 1), 1.0): a tick at every
// whole value of a vertical scale.
OSTREL_CALLEE_FIRST(1) py::object whole_metre_ticks(py::handle np, py::handle bottom, py::handle top);
// plt.axes([left, bottom, width, height]): a new axes at that place of the
// current figure, in fractions of the figure.
py::object axes_at(py::handle plt, double left, double bottom, double width, double height);

}  // namespace ostrel::geo
