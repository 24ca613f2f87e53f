// SoilLayout: the soil column at one location, its layers from the top down,
// with its dict form, the merge of neighbouring layers of one soil, the
// depth repair, append and the list of distinct soils.
//
// The layout keeps the very list it was given and changes it in place. The
// merge walks the layers as Python code written from the description would:
// the layout's `layers`, its length and the two layers read anew at every
// step, one deletion at a time. Where a step can run no Python code (layers
// read from the instance dict, a plain list, plain layers, see
// plain_layer), nothing can see the list between two steps nor rebind it:
// the walk then gathers the merged layers aside and writes the list back in
// one step, so a long layout costs linear time.
#include <vector>

#include "geo/geo.hpp"
#include "support/class_facts.hpp"
#include "support/collector.hpp"
#include "support/dealloc.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "support/recursion.hpp"

namespace ostrel::geo {
namespace {

// ---- merging one pair --------------------------------------------------------

py::object keys_of(py::handle mapping) { return call_method(mapping, "keys"_n); }

[[noreturn]] void keys_differ(py::handle upper_keys, py::handle lower_keys) {
    py::str upper = py::str(owned(PySequence_List(upper_keys.ptr())));
    py::str lower = py::str(owned(PySequence_List(lower_keys.ptr())));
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
    py::object upper_part = owned(PyNumber_Multiply(upper_thickness.ptr(), upper_value.ptr()));
    py::object lower_part = owned(PyNumber_Multiply(lower_thickness.ptr(), lower_value.ptr()));
    py::object total = owned(PyNumber_Add(upper_part.ptr(), lower_part.ptr()));
    py::object thickness = owned(PyNumber_Add(upper_thickness.ptr(), lower_thickness.ptr()));
    if (compares(thickness, py::int_(0), Py_EQ)) return py::reinterpret_borrow<py::object>(upper_value);
    return owned(PyNumber_TrueDivide(total.ptr(), thickness.ptr()));
}

// isinstance(value, (bool, str)) and isinstance(value, (int, float)).
bool flag_or_text(py::handle value) {
    static PyObject* const types = PyTuple_Pack(2, &PyBool_Type, &PyUnicode_Type);
    return is_instance(value, types);
}

bool number(py::handle value) {
    static PyObject* const types = PyTuple_Pack(2, &PyLong_Type, &PyFloat_Type);
    return is_instance(value, types);
}

// A property value read and written as an attribute of the property
// mapping, as Python does; `items`: the mappings are plain Munches
// (plain_munch), whose attributes are their items, read and stored without
// running Munch's Python methods.
py::object property_value(py::handle properties, py::handle key, bool items) {
    if (!items) return owned(PyObject_GetAttr(properties.ptr(), key.ptr()));
    PyObject* found = PyDict_GetItemWithError(properties.ptr(), key.ptr());
    if (!found) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_AttributeError, key.ptr());
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(found);
}

void set_property_value(py::handle properties, py::handle key, py::handle value, bool items) {
    int done = items ? PyDict_SetItem(properties.ptr(), key.ptr(), value.ptr())
                     : PyObject_SetAttr(properties.ptr(), key.ptr(), value.ptr());
    if (done < 0) throw py::error_already_set();
}

// Merges the lower layer into the upper one: properties, then the bottom.
// Every merged value is worked out before any is written, so a pair that
// cannot be merged is left exactly as it was.
void merge_pair(py::handle upper, py::handle lower, bool items) {
    py::object upper_properties = get_attr(upper, "properties"_n);
    if (!upper_properties.is_none()) {
        py::object lower_properties = get_attr(lower, "properties"_n);
        py::object upper_keys = keys_of(upper_properties);
        py::object lower_keys = keys_of(lower_properties);
        if (compares(upper_keys, lower_keys, Py_NE)) keys_differ(upper_keys, lower_keys);
        std::vector<std::pair<py::object, py::object>> merged;
        for (py::handle key : upper_properties) {
            py::object upper_value = property_value(upper_properties, key, items);
            py::object lower_value = property_value(lower_properties, key, items);
            py::object value;
            if (flag_or_text(upper_value)) {
                if (compares(upper_value, lower_value, Py_NE))
                    raise(PyExc_ValueError,
                          joined({"Cannot merge layers: values for property '", str_utf8(key), "' do not match ('",
                                  str_utf8(upper_value), "' != '", str_utf8(lower_value), "')."}));
                value = upper_value;
            } else if (number(upper_value)) {
                value = weighted_mean(upper, lower, upper_value, lower_value);
            } else {
                raise(PyExc_NotImplementedError,
                      joined({"Cannot merge layers: values of property '", str_utf8(key), "' are of type '",
                              str_utf8(py::handle(reinterpret_cast<PyObject*>(Py_TYPE(upper_value.ptr())))),
                              "', which is not supported."}));
            }
            merged.emplace_back(py::reinterpret_borrow<py::object>(key), std::move(value));
        }
        for (const auto& [key, value] : merged) set_property_value(upper_properties, key, value, items);
    }
    set_attr(upper, "bottom_of_layer"_n, get_attr(lower, "bottom_of_layer"_n));
}

OSTREL_CALLEE_FIRST(1) bool same_soil(py::handle upper, py::handle lower) {
    py::object upper_soil = get_attr(upper, "soil"_n);
    return !compares(upper_soil, get_attr(lower, "soil"_n), Py_NE);
}

py::object layers_of(py::handle layout) { return get_attr(layout, "layers"_n); }

// Python's walk from position i: the layout's layers (any sequence), their
// length and both layers read anew at every step, the lower layer deleted
// after each merge. Each pair is held as Python's `upper, lower = ...`
// holds it, until the next pair is read, so a layer deleted from the list
// is let go where Python lets it go.
void merge_sequence(py::handle layout, Py_ssize_t i = 0) {
    py::object upper, lower;
    while (true) {
        Py_ssize_t count = PyObject_Length(layers_of(layout).ptr());
        if (count < 0) throw py::error_already_set();
        if (i >= count - 1) return;
        py::object next_upper = item_at(layers_of(layout), i);
        py::object next_lower = item_at(layers_of(layout), i + 1);
        lower = std::move(next_lower);  // Python stores the pair last to first
        upper = std::move(next_upper);
        if (!same_soil(upper, lower)) {
            ++i;
            continue;
        }
        merge_pair(upper, lower, false);
        delete_at(layers_of(layout), i + 1);
    }
}

// A plain list, read as the layout's layers without running code: while
// each step is one that runs no Python code (two plain layers, and a lower
// layer to merge that is let go quietly), the layers are taken once, the
// merged ones gathered aside and written back over the walked part in one
// step; nothing can look at the list, or rebind the layout's, before that.
// The first step that could run code, and an error, write back what is
// merged so far: the error then leaves the list as Python's walk leaves it,
// and the walk goes on as Python's from that pair.
void merge_list(py::handle layout, py::handle layers) {
    // The walk's steps run no Python code: a collection's finalisers (made
    // objects can start one on CPython 3.11, the look at a layer's own dict
    // among them) would be code nothing sees.
    CollectorHeld held;
    Py_ssize_t count = PyList_GET_SIZE(layers.ptr());
    if (count < 2) return;
    // Each layer is looked at once, when it is first the lower one (the
    // first layer here): a merge keeps the upper one plain, with numbers
    // for numbers and its own flags and texts.
    if (!plain_layer(PyList_GET_ITEM(layers.ptr(), 0))) {
        held.lift();
        merge_sequence(layout);
        return;
    }
    std::vector<py::object> walked;
    walked.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i)
        walked.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(layers.ptr(), i)));

    std::size_t kept = 1;  // walked[0, kept) is the merged part
    std::size_t next = 1;
    auto write_back = [&] {
        if (kept == next) return;  // nothing merged: the list is as walked
        // Built whole before it is set: nothing runs between.
        PyObject* head = PyList_New(static_cast<Py_ssize_t>(kept));
        if (!head) throw py::error_already_set();
        for (std::size_t i = 0; i < kept; ++i) PyList_SET_ITEM(head, static_cast<Py_ssize_t>(i), walked[i].inc_ref().ptr());
        py::object held = py::reinterpret_steal<py::object>(head);
        if (PyList_SetSlice(layers.ptr(), 0, static_cast<Py_ssize_t>(next), head) < 0) throw py::error_already_set();
    };
    try {
        for (; next < walked.size(); ++next) {
            py::handle upper = walked[kept - 1];
            py::handle lower = walked[next];
            if (!plain_layer(lower)) break;
            if (!same_soil(upper, lower)) {
                walked[kept++] = walked[next];
                continue;
            }
            if (!frees_quietly(lower.ptr())) break;
            merge_pair(upper, lower, true);
        }
    } catch (py::error_already_set&) {
        write_back();
        throw;
    }
    write_back();
    held.lift();
    if (next == walked.size()) return;
    // Python's walk goes on from the upper layer of the pair, holding no
    // layer but its own pair (one taken out of the list is let go there).
    walked = {};
    merge_sequence(layout, static_cast<Py_ssize_t>(kept - 1));
}

void merge_layers(py::handle layout) {
    if (layers_read_quietly(layout)) {
        py::object layers = layers_of(layout);
        if (PyList_CheckExact(layers.ptr())) {
            merge_list(layout, layers);
            return;
        }
    }
    merge_sequence(layout);
}

// ---- members ------------------------------------------------------------------

py::object layers_of(Call& c) { return layers_of(c.self()); }

constexpr Params kInit{"(self, soil_layers: List[SoilLayer])"};

py::object layout_init(Call& c) {
    set_attr(c.self(), "layers"_n, c[kInit["soil_layers"]]);
    return py::none();
}

constexpr Params kFromDict{"(cls, soil_layout_dict: Union[Dict[str, List], Munch]) -> SoilLayout"};

py::object layout_from_dict(Call& c) {
    py::object items = get_item(c[kFromDict["soil_layout_dict"]], "layers"_n);
    py::list layers;
    for (py::handle form : items) layers.append(layer_read_by(c.globals(), c.global("SoilLayer"_n), form));
    return call(c.self(), layers);
}

py::object layout_repr(Call& c) {
    RecursionGuard level(" while getting the repr of an object");
    py::list texts;
    for (py::handle layer : layers_of(c)) texts.append(py::repr(layer));
    py::object listed = owned(PyUnicode_Join(", "_n.ptr, texts.ptr()));
    return owned(PyUnicode_FromFormat("SoilLayout(layers=[%U])", listed.ptr()));
}

constexpr Params kUpdateSoilProperties{"(self, df: pd.DataFrame) -> None"};

py::object layout_update_soil_properties(Call& c) {
    static PyObject* const zero = PyLong_FromLong(0);
    py::handle table = c[kUpdateSoilProperties["df"]];
    for (py::handle layer : layers_of(c)) {
        // df.loc[df["name"] == layer.soil.name]
        py::object locator = get_attr(table, "loc"_n);
        py::object names = get_item(table, "name"_n);
        py::object soil_name = get_attr(get_attr(layer, "soil"_n), "name"_n);
        py::object mask = owned(PyObject_RichCompare(names.ptr(), soil_name.ptr(), Py_EQ));
        py::object rows = owned(PyObject_GetItem(locator.ptr(), mask.ptr()));
        if (truthy(get_attr(rows, "empty"_n))) continue;
        py::object row = owned(PyObject_GetItem(get_attr(rows, "iloc"_n).ptr(), zero));
        py::object properties = call_method(call_method(row, "drop"_n, "name"_n), "to_dict"_n);
        call_method(layer, "update_soil_properties"_n, properties);
    }
    return py::none();
}

py::object layout_serialize(Call& c) {
    py::list forms;
    for (py::handle layer : layers_of(c)) forms.append(serialized_layer(c.globals(), layer));
    py::dict form = new_dict(1);
    set_item(form, "layers"_n, forms);
    return form;
}

py::object layout_top(Call& c) { return get_attr(item_at(layers_of(c), 0), "top_of_layer"_n); }

py::object layout_bottom(Call& c) {
    return get_attr(item_at(layers_of(c), -1), "bottom_of_layer"_n);
}

py::object layout_number_of_layers(Call& c) {
    Py_ssize_t count = PyObject_Length(layers_of(c).ptr());
    if (count < 0) throw py::error_already_set();
    return py::int_(count);
}

py::object layout_update_layers(Call& c) {
    merge_adjacent_same_soil_layers(c.self());
    call_method(c.self(), "_update_bottom_depth"_n);
    return py::none();
}

py::object layout_update_bottom_depth(Call& c) {
    py::object layers = layers_of(c);
    Py_ssize_t count = PyObject_Length(layers.ptr());
    if (count < 0) throw py::error_already_set();
    for (Py_ssize_t i = 0; i + 1 < count; ++i) {
        py::object isclose = get_attr(c.global("math"_n), "isclose"_n);
        py::object upper = item_at(layers, i);
        py::object bottom = get_attr(upper, "bottom_of_layer"_n);
        py::object next_top = get_attr(item_at(layers, i + 1), "top_of_layer"_n);
        py::object close = call(isclose, {bottom, next_top}, kw<"rel_tol", "abs_tol">,
                                {c.global("ISCLOSE_RTOL"_n), c.global("ISCLOSE_ATOL"_n)});
        if (!truthy(close)) set_attr(upper, "bottom_of_layer"_n, next_top);
    }
    return py::none();
}

py::object layout_merge(Call& c) {
    merge_layers(c.self());
    return py::none();
}

constexpr Params kAppend{"(self, layer: SoilLayer) -> None"};

py::object layout_append(Call& c) {
    py::handle layer = c[kAppend["layer"]];
    if (!is_instance(layer, c.global("SoilLayer"_n))) {
        py::object class_name = get_attr(get_attr(layer, "__class__"_n), "__name__"_n);
        py::object parsing_error = c.global("GEFParsingError"_n);
        raise(parsing_error, "SoilClassification.append: Appended object should be an instance of SoilLayer but is " +
                                 str_utf8(class_name));
    }
    call_method(layers_of(c), "append"_n, layer);
    return py::none();
}

py::object unique_soils(py::handle layers) {
    py::list soils;
    for (py::handle layer : layers) {
        py::object soil = get_attr(layer, "soil"_n);
        if (!contains(soils, soil)) soils.append(soil);
    }
    return soils;
}

py::object layout_filter_unique_soils(Call& c) { return unique_soils(layers_of(c)); }

}  // namespace

ClassDecl soil_layout_class() {
    return ClassDecl{"SoilLayout", {}, nullptr, {
        method("__init__", kInit, layout_init),
        classmethod("from_dict", kFromDict, layout_from_dict),
        method("__repr__", "(self) -> str", layout_repr),
        method("update_soil_properties", kUpdateSoilProperties, layout_update_soil_properties),
        method("serialize", "(self) -> dict", layout_serialize),
        method("get_visualization", kVisualizationParams, get_visualization,
               "Draws the layout as coloured bars on the given axes, depths in metres.\n\n"
               "Pass a clean, empty axes object; the layers are expected sorted from top to bottom."),
        property("top", "(self) -> float", layout_top),
        property("bottom", "(self) -> float", layout_bottom),
        property("number_of_layers", "(self) -> int", layout_number_of_layers),
        method("update_layers", "(self) -> None", layout_update_layers),
        method("_update_bottom_depth", "(self) -> None", layout_update_bottom_depth),
        method("_merge_adjacent_same_soil_layers", "(self) -> None", layout_merge),
        method("append", kAppend, layout_append),
        method("filter_layers_on_thickness", kFilterParams, filter_layers_on_thickness, kFilterDoc),
        method("filter_unique_soils", "(self) -> List[Soil]", layout_filter_unique_soils),
    }};
}

void merge_adjacent_same_soil_layers(py::handle layout) {
    if (!calls_impl(layout, "_merge_adjacent_same_soil_layers"_n, layout_merge)) {
        call_method(layout, "_merge_adjacent_same_soil_layers"_n);
        return;
    }
    merge_layers(layout);
}

bool layers_read_quietly(py::handle layout) {
    static PyObject* const names[] = {"layers"_n.ptr};
    return fields_in_dict(Py_TYPE(layout.ptr()), names) && own_names_are_texts(layout.ptr());
}

bool layout_class_untouched(py::handle layout_class) {
    // SoilLayout(block).filter_unique_soils(): with the module's own class
    // untouched that is the list of the block's distinct soils.
    static ImplCheck own_init("__init__"_n, layout_init);
    static ImplCheck own_filter("filter_unique_soils"_n, layout_filter_unique_soils);
    if (!PyType_Check(layout_class.ptr()) || !Py_IS_TYPE(layout_class.ptr(), &PyType_Type)) return false;
    auto* type = reinterpret_cast<PyTypeObject*>(layout_class.ptr());
    return type->tp_new == PyBaseObject_Type.tp_new && own_init(type) && own_filter(type);
}

py::object unique_soils_of(py::dict globals, py::handle block) {
    py::object layout_class = lookup_global(globals.ptr(), "SoilLayout"_n);
    if (layout_class_untouched(layout_class)) return unique_soils(block);
    return call_method(call(layout_class, block), "filter_unique_soils"_n);
}

}  // namespace ostrel::geo
