// SoilLayout: the soil column at one location, its layers from the top down,
// with its dict form, the merge of neighbouring layers of one soil, the
// depth repair, append and the list of distinct soils.
//
// The layout keeps the very list it was given and changes it in place. On a
// plain list the merge walks once and writes the list back in one step, so
// a long layout costs linear time; any other sequence is walked as the
// operations are described, one deletion at a time.
#include <vector>

#include "geo/geo.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/recursion.hpp"

namespace ostrel::geo {
namespace {

OSTREL_NAME(k_layers, "layers");
OSTREL_NAME(k_soil, "soil");
OSTREL_NAME(k_name, "name");
OSTREL_NAME(k_properties, "properties");
OSTREL_NAME(k_top, "top_of_layer");
OSTREL_NAME(k_bottom, "bottom_of_layer");
OSTREL_NAME(k_keys, "keys");

py::object checked(PyObject* made) {
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

void set(py::handle obj, PyObject* name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

bool compare(py::handle a, py::handle b, int op) {
    return truthy(checked(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
}

py::object item_at(py::handle sequence, Py_ssize_t index) {
    return checked(PySequence_GetItem(sequence.ptr(), index));
}

// ---- merging one pair --------------------------------------------------------

py::object keys_of(py::handle mapping) { return checked(PyObject_CallMethodNoArgs(mapping.ptr(), k_keys)); }

[[noreturn]] void keys_differ(py::handle upper_keys, py::handle lower_keys) {
    py::str upper = py::str(checked(PySequence_List(upper_keys.ptr())));
    py::str lower = py::str(checked(PySequence_List(lower_keys.ptr())));
    raise(PyExc_AttributeError,
          "Cannot merge layers: layers do not share all properties. First layer properties: \n" + utf8(upper) +
              ", \n second layer properties: \n" + utf8(lower));
}

// (upper thickness * upper value + lower thickness * lower value) / (sum of
// the thicknesses), by Python's arithmetic. Layers without thickness have
// no weights to share: the upper value stays.
py::object weighted_mean(py::handle upper, py::handle lower, py::handle upper_value, py::handle lower_value) {
    py::object upper_thickness = layer_thickness(upper);
    py::object lower_thickness = layer_thickness(lower);
    py::object upper_part = checked(PyNumber_Multiply(upper_thickness.ptr(), upper_value.ptr()));
    py::object lower_part = checked(PyNumber_Multiply(lower_thickness.ptr(), lower_value.ptr()));
    py::object total = checked(PyNumber_Add(upper_part.ptr(), lower_part.ptr()));
    py::object thickness = checked(PyNumber_Add(upper_thickness.ptr(), lower_thickness.ptr()));
    if (compare(thickness, py::int_(0), Py_EQ)) return py::reinterpret_borrow<py::object>(upper_value);
    return checked(PyNumber_TrueDivide(total.ptr(), thickness.ptr()));
}

bool is_instance_of(py::handle value, PyTypeObject* first, PyTypeObject* second) {
    py::tuple types = py::make_tuple(py::handle(reinterpret_cast<PyObject*>(first)),
                                     py::handle(reinterpret_cast<PyObject*>(second)));
    return is_instance(value, types);
}

// Merges the lower layer into the upper one: properties, then the bottom.
// Every merged value is worked out before any is written, so a pair that
// cannot be merged is left exactly as it was.
void merge_pair(py::handle upper, py::handle lower) {
    py::object upper_properties = get_attr(upper, k_properties);
    if (!upper_properties.is_none()) {
        py::object lower_properties = get_attr(lower, k_properties);
        py::object upper_keys = keys_of(upper_properties);
        py::object lower_keys = keys_of(lower_properties);
        if (compare(upper_keys, lower_keys, Py_NE)) keys_differ(upper_keys, lower_keys);
        std::vector<std::pair<py::object, py::object>> merged;
        for (py::handle key : upper_properties) {
            py::object upper_value = checked(PyObject_GetAttr(upper_properties.ptr(), key.ptr()));
            py::object lower_value = checked(PyObject_GetAttr(lower_properties.ptr(), key.ptr()));
            py::object value;
            if (is_instance_of(upper_value, &PyBool_Type, &PyUnicode_Type)) {
                if (compare(upper_value, lower_value, Py_NE))
                    raise(PyExc_ValueError, "Cannot merge layers: values for property '" + str_utf8(key) +
                                                "' do not match ('" + str_utf8(upper_value) + "' != '" +
                                                str_utf8(lower_value) + "').");
                value = upper_value;
            } else if (is_instance_of(upper_value, &PyLong_Type, &PyFloat_Type)) {
                value = weighted_mean(upper, lower, upper_value, lower_value);
            } else {
                raise(PyExc_NotImplementedError,
                      "Cannot merge layers: values of property '" + str_utf8(key) + "' are of type '" +
                          str_utf8(py::handle(reinterpret_cast<PyObject*>(Py_TYPE(upper_value.ptr())))) +
                          "', which is not supported.");
            }
            merged.emplace_back(py::reinterpret_borrow<py::object>(key), std::move(value));
        }
        for (const auto& [key, value] : merged)
            if (PyObject_SetAttr(upper_properties.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
    set(upper, k_bottom, get_attr(lower, k_bottom));
}

bool same_soil(py::handle upper, py::handle lower) {
    return !compare(get_attr(upper, k_soil), get_attr(lower, k_soil), Py_NE);
}

// A plain list: one walk, the merged layers gathered aside and written back
// over the walked part, also when a pair fails (earlier merges stay).
void merge_list(py::handle layers) {
    Py_ssize_t count = PyList_GET_SIZE(layers.ptr());
    if (count < 2) return;
    std::vector<py::object> walked;
    walked.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i)
        walked.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(layers.ptr(), i)));

    std::size_t kept = 1;  // walked[0, kept) is the merged part
    std::size_t next = 1;
    auto write_back = [&] {
        py::list result(static_cast<Py_ssize_t>(kept + (walked.size() - next)));
        Py_ssize_t at = 0;
        for (std::size_t i = 0; i < kept; ++i) result[at++] = walked[i];
        for (std::size_t i = next; i < walked.size(); ++i) result[at++] = walked[i];
        if (PyList_SetSlice(layers.ptr(), 0, count, result.ptr()) < 0) throw py::error_already_set();
    };
    try {
        for (; next < walked.size(); ++next) {
            py::handle upper = walked[kept - 1];
            py::handle lower = walked[next];
            if (!same_soil(upper, lower)) {
                walked[kept++] = walked[next];
                continue;
            }
            merge_pair(upper, lower);
        }
    } catch (py::error_already_set&) {
        write_back();
        throw;
    }
    write_back();
}

// Any other sequence: as described, re-reading the length at every step.
void merge_sequence(py::handle layers) {
    Py_ssize_t i = 0;
    while (true) {
        Py_ssize_t count = PyObject_Length(layers.ptr());
        if (count < 0) throw py::error_already_set();
        if (i >= count - 1) return;
        py::object upper = item_at(layers, i);
        py::object lower = item_at(layers, i + 1);
        if (!same_soil(upper, lower)) {
            ++i;
            continue;
        }
        merge_pair(upper, lower);
        if (PySequence_DelItem(layers.ptr(), i + 1) < 0) throw py::error_already_set();
    }
}

// ---- members ------------------------------------------------------------------

py::object layout_init(Call& c) {
    set(c.arg(0), k_layers, c.arg(1));
    return py::none();
}

py::object layout_from_dict(Call& c) {
    py::object items = checked(PyObject_GetItem(c.arg(1).ptr(), k_layers));
    py::list layers;
    for (py::handle form : items) layers.append(c.global("SoilLayer").attr("from_dict")(form));
    return c.arg(0)(layers);
}

py::object layout_repr(Call& c) {
    RecursionGuard level(" while getting the repr of an object");
    py::list texts;
    for (py::handle layer : get_attr(c.arg(0), k_layers)) texts.append(py::repr(layer));
    return py::str("SoilLayout(layers=[") + py::str(", ").attr("join")(texts) + py::str("])");
}

py::object layout_update_soil_properties(Call& c) {
    py::handle table = c.arg(1);
    py::str name_column("name");
    for (py::handle layer : get_attr(c.arg(0), k_layers)) {
        py::object locator = table.attr("loc");
        py::object names = checked(PyObject_GetItem(table.ptr(), name_column.ptr()));
        py::object soil_name = get_attr(get_attr(layer, k_soil), k_name);
        py::object mask = checked(PyObject_RichCompare(names.ptr(), soil_name.ptr(), Py_EQ));
        py::object rows = checked(PyObject_GetItem(locator.ptr(), mask.ptr()));
        if (truthy(rows.attr("empty"))) continue;
        py::object row = rows.attr("iloc")[py::int_(0)];
        py::object properties = row.attr("drop")(name_column).attr("to_dict")();
        layer.attr("update_soil_properties")(properties);
    }
    return py::none();
}

py::object layout_serialize(Call& c) {
    py::list forms;
    for (py::handle layer : get_attr(c.arg(0), k_layers)) forms.append(layer.attr("serialize")());
    py::dict form;
    form[k_layers] = forms;
    return form;
}

py::object layout_top(Call& c) { return get_attr(item_at(get_attr(c.arg(0), k_layers), 0), k_top); }

py::object layout_bottom(Call& c) {
    py::object layers = get_attr(c.arg(0), k_layers);
    return get_attr(checked(PyObject_GetItem(layers.ptr(), py::int_(-1).ptr())), k_bottom);
}

py::object layout_number_of_layers(Call& c) {
    Py_ssize_t count = PyObject_Length(get_attr(c.arg(0), k_layers).ptr());
    if (count < 0) throw py::error_already_set();
    return py::int_(count);
}

py::object layout_update_layers(Call& c) {
    py::handle self = c.arg(0);
    merge_adjacent_same_soil_layers(self);
    self.attr("_update_bottom_depth")();
    return py::none();
}

py::object layout_update_bottom_depth(Call& c) {
    py::object layers = get_attr(c.arg(0), k_layers);
    Py_ssize_t count = PyObject_Length(layers.ptr());
    if (count < 0) throw py::error_already_set();
    for (Py_ssize_t i = 0; i + 1 < count; ++i) {
        py::object upper = item_at(layers, i);
        py::object next_top = get_attr(item_at(layers, i + 1), k_top);
        py::object bottom = get_attr(upper, k_bottom);
        py::dict tolerances;
        tolerances["rel_tol"] = c.global("ISCLOSE_RTOL");
        tolerances["abs_tol"] = c.global("ISCLOSE_ATOL");
        py::object close = checked(PyObject_Call(c.global("math").attr("isclose").ptr(),
                                                 py::make_tuple(bottom, next_top).ptr(), tolerances.ptr()));
        if (!truthy(close)) set(upper, k_bottom, next_top);
    }
    return py::none();
}

py::object layout_merge(Call& c) {
    py::object layers = get_attr(c.arg(0), k_layers);
    if (PyList_CheckExact(layers.ptr())) merge_list(layers);
    else merge_sequence(layers);
    return py::none();
}

py::object layout_append(Call& c) {
    py::handle layer = c.arg(1);
    if (!is_instance(layer, c.global("SoilLayer"))) {
        py::object class_name = layer.attr("__class__").attr("__name__");
        raise(c.global("GEFParsingError"),
              "SoilClassification.append: Appended object should be an instance of SoilLayer but is " +
                  str_utf8(class_name));
    }
    get_attr(c.arg(0), k_layers).attr("append")(layer);
    return py::none();
}

py::object unique_soils(py::handle layers) {
    py::list soils;
    for (py::handle layer : layers) {
        py::object soil = get_attr(layer, k_soil);
        if (!contains(soils, soil)) soils.append(soil);
    }
    return soils;
}

py::object layout_filter_unique_soils(Call& c) { return unique_soils(get_attr(c.arg(0), k_layers)); }

}  // namespace

ClassDecl soil_layout_class() {
    return ClassDecl{"SoilLayout", {}, nullptr, {
        method("__init__", "(self, soil_layers: List[SoilLayer])", layout_init),
        classmethod("from_dict", "(cls, soil_layout_dict: Union[Dict[str, List], Munch]) -> SoilLayout",
                    layout_from_dict),
        method("__repr__", "(self) -> str", layout_repr),
        method("update_soil_properties", "(self, df: pd.DataFrame) -> None", layout_update_soil_properties),
        method("serialize", "(self) -> dict", layout_serialize),
        method("get_visualization", "(self, axes: plt.Axes) -> None", get_visualization,
               "Draws the layout as coloured bars on the given axes, depths in metres.\n\n"
               "Pass a clean, empty axes object; the layers are expected sorted from top to bottom."),
        property("top", "(self) -> float", layout_top),
        property("bottom", "(self) -> float", layout_bottom),
        property("number_of_layers", "(self) -> int", layout_number_of_layers),
        method("update_layers", "(self) -> None", layout_update_layers),
        method("_update_bottom_depth", "(self) -> None", layout_update_bottom_depth),
        method("_merge_adjacent_same_soil_layers", "(self) -> None", layout_merge),
        method("append", "(self, layer: SoilLayer) -> None", layout_append),
        method("filter_layers_on_thickness", kFilterSignature, filter_layers_on_thickness),
        method("filter_unique_soils", "(self) -> List[Soil]", layout_filter_unique_soils),
    }};
}

void merge_adjacent_same_soil_layers(py::handle layout) { layout.attr("_merge_adjacent_same_soil_layers")(); }

py::object unique_soils_of(py::dict globals, py::handle block) {
    return lookup_global(globals, "SoilLayout")(block).attr("filter_unique_soils")();
}

}  // namespace ostrel::geo
