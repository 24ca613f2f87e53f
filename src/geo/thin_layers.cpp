// Thin-layer filtering of a 1D layout: runs of layers thinner than a
// minimum are gathered into blocks, and each block is replaced by one layer
// of its dominant soil, or taken in by a neighbour.
//
// Replacements are collected first and applied together. On a plain list
// the positions of the blocks come from one table of the list and the
// replacements are applied in one pass, so filtering costs linear time
// however many blocks there are; other sequences are searched and changed
// through their own methods.
#include <unordered_map>
#include <vector>

#include "geo/geo.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"

namespace ostrel::geo {

const char* const kFilterSignature =
    "(self, min_layer_thickness: float, merge_adjacent_same_soil_layers: bool = False) -> "
    "\"'SoilLayout'\"";

namespace {

OSTREL_NAME(k_layers, "layers");
OSTREL_NAME(k_soil, "soil");
OSTREL_NAME(k_name, "name");
OSTREL_NAME(k_properties, "properties");
OSTREL_NAME(k_top, "top_of_layer");
OSTREL_NAME(k_bottom, "bottom_of_layer");
OSTREL_NAME(k_start, "start_index");
OSTREL_NAME(k_end, "end_index");
OSTREL_NAME(k_new_layer, "new_layer");
OSTREL_NAME(k_index, "index");
OSTREL_NAME(k_insert, "insert");

const char* const kReplacementName = "_get_replacement_dict_from_soil_layer_block";

py::object checked(PyObject* made) {
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

bool compare(py::handle a, py::handle b, int op) {
    return truthy(checked(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
}

py::object item(py::handle container, py::handle key) { return checked(PyObject_GetItem(container.ptr(), key.ptr())); }

py::object at(py::handle sequence, Py_ssize_t index) { return checked(PySequence_GetItem(sequence.ptr(), index)); }

// abs(block[0].top_of_layer - block[-1].bottom_of_layer) >= min_layer_thickness
bool thick_enough(py::handle first, py::handle last, py::handle minimum) {
    py::object top = get_attr(first, k_top);
    py::object bottom = get_attr(last, k_bottom);
    py::object difference = checked(PyNumber_Subtract(top.ptr(), bottom.ptr()));
    py::object span = checked(PyNumber_Absolute(difference.ptr()));
    return compare(span, minimum, Py_GE);
}

// Positions of layers in `layers`, as layers.index(layer) finds them. For a
// plain list of objects that are equal only to themselves the first
// position of each object is read from a table made once; everything else
// asks the list.
class Positions {
public:
    explicit Positions(py::handle layers) : layers_(layers) {}

    py::object of(py::handle layer) {
        if (PyList_CheckExact(layers_.ptr())) {
            if (!table_made_) make_table();
            if (table_usable_ && identity_equal(layer.ptr())) {
                auto found = table_.find(layer.ptr());
                Py_ssize_t size = PyList_GET_SIZE(layers_.ptr());
                if (found != table_.end() && size == table_size_ && found->second < size &&
                    PyList_GET_ITEM(layers_.ptr(), found->second) == layer.ptr())
                    return py::int_(found->second);
            }
        }
        return checked(PyObject_CallMethodOneArg(layers_.ptr(), k_index, layer.ptr()));
    }

private:
    static bool identity_equal(PyObject* obj) {
        return Py_TYPE(obj)->tp_richcompare == PyBaseObject_Type.tp_richcompare;
    }

    void make_table() {
        table_made_ = true;
        table_size_ = PyList_GET_SIZE(layers_.ptr());
        table_.reserve(static_cast<std::size_t>(table_size_));
        for (Py_ssize_t i = 0; i < table_size_; ++i) {
            PyObject* layer = PyList_GET_ITEM(layers_.ptr(), i);
            if (!identity_equal(layer)) {
                table_usable_ = false;
                table_.clear();
                return;
            }
            table_.emplace(layer, i);  // keeps the first position
        }
        table_usable_ = true;
    }

    py::handle layers_;
    bool table_made_ = false;
    bool table_usable_ = false;
    Py_ssize_t table_size_ = 0;
    std::unordered_map<PyObject*, Py_ssize_t> table_;
};

// The dominant soil of a thick-enough block and the properties of its
// thickest layer of that soil.
std::pair<py::object, py::object> dominant(py::dict globals, py::handle block) {
    py::object soils = unique_soils_of(globals, block);
    py::dict totals;
    for (py::handle soil : soils) totals[get_attr(soil, k_name)] = py::float_(0.0);
    for (py::handle layer : block) {
        py::object name = get_attr(get_attr(layer, k_soil), k_name);
        py::object total = item(totals, name);
        totals[name] = checked(PyNumber_Add(total.ptr(), layer_thickness(layer).ptr()));
    }
    // max(totals, key=totals.get): the first of the largest.
    py::object best_name;
    py::object best_total;
    for (auto [name, total] : totals) {
        if (!best_name || compare(total, best_total, Py_GT)) {
            best_name = py::reinterpret_borrow<py::object>(name);
            best_total = py::reinterpret_borrow<py::object>(total);
        }
    }
    py::object soil;
    for (py::handle candidate : soils) {
        if (compare(get_attr(candidate, k_name), best_name, Py_EQ)) {
            soil = py::reinterpret_borrow<py::object>(candidate);
            break;
        }
    }
    // A name unequal to itself (NaN) finds no soil: the first of none.
    if (!soil) raise(PyExc_IndexError, "list index out of range");
    py::object properties = py::none();
    py::object thickest;
    for (py::handle layer : block) {
        if (!compare(get_attr(layer, k_soil), soil, Py_EQ)) continue;
        py::object thickness = layer_thickness(layer);
        if (!thickest || compare(thickness, thickest, Py_GT)) {
            thickest = thickness;
            properties = get_attr(layer, k_properties);
        }
    }
    return {soil, properties};
}

py::dict replacement_for(py::dict globals, py::handle block, py::handle layers, py::handle minimum,
                         py::handle replacements_so_far, Positions& positions) {
    py::object first = at(block, 0);
    py::object last = at(block, -1);
    py::dict replacement;
    replacement[k_start] = positions.of(first);
    replacement[k_end] = checked(PyNumber_Add(positions.of(last).ptr(), py::int_(1).ptr()));

    if (thick_enough(first, last, minimum)) {
        auto [soil, properties] = dominant(globals, block);
        replacement[k_new_layer] =
            new_layer(globals, soil, get_attr(first, k_top), get_attr(last, k_bottom), properties);
    } else if (compare(replacement[k_start], py::int_(0), Py_EQ)) {
        py::object below = item(layers, replacement[k_end]);
        replacement[k_new_layer] = new_layer(globals, get_attr(below, k_soil), get_attr(first, k_top),
                                             get_attr(below, k_bottom), get_attr(below, k_properties));
        replacement[k_end] = checked(PyNumber_Add(py::object(replacement[k_end]).ptr(), py::int_(1).ptr()));
    } else if (truthy(replacements_so_far) &&
               compare(replacement[k_start], item(at(replacements_so_far, -1), k_end), Py_EQ)) {
        py::object previous = at(replacements_so_far, -1);
        py::object previous_layer = item(previous, k_new_layer);
        replacement[k_start] = item(previous, k_start);
        replacement[k_new_layer] =
            new_layer(globals, get_attr(previous_layer, k_soil), get_attr(previous_layer, k_top),
                      get_attr(last, k_bottom), get_attr(previous_layer, k_properties));
        if (PySequence_DelItem(replacements_so_far.ptr(), -1) < 0) throw py::error_already_set();
    } else {
        py::object start = replacement[k_start];
        py::object above_index = checked(PyNumber_Subtract(start.ptr(), py::int_(1).ptr()));
        py::object above = item(layers, above_index);
        replacement[k_new_layer] = new_layer(globals, get_attr(above, k_soil), get_attr(above, k_top),
                                             get_attr(last, k_bottom), get_attr(above, k_properties));
        // max(start_index - 1, 0)
        py::int_ zero(0);
        replacement[k_start] = compare(zero, above_index, Py_GT) ? py::object(zero) : above_index;
    }
    return replacement;
}

py::object replacement_function(Call& c) {
    Positions positions(c.arg(1));
    return replacement_for(c.globals(), c.arg(0), c.arg(1), c.arg(2), c.arg(3), positions);
}

// The replacement of a closed block, by the module's function as the name
// is bound now.
void close_block(Call& c, py::list& block, py::handle layers, py::handle minimum, py::list& replacements,
                 Positions& positions) {
    py::object function = c.global(kReplacementName);
    py::object made;
    if (runs_impl(function, replacement_function))
        made = replacement_for(c.globals(), block, layers, minimum, replacements, positions);
    else
        made = function(block, layers, minimum, replacements);
    replacements.append(made);
    block = py::list();
}

// Exact ints within the list, in order and apart: the replacements can be
// applied in one pass instead of one slice at a time from the bottom up.
bool applies_in_one_pass(py::handle layers, const py::list& replacements, std::vector<Py_ssize_t>& bounds) {
    if (!PyList_CheckExact(layers.ptr())) return false;
    Py_ssize_t size = PyList_GET_SIZE(layers.ptr());
    Py_ssize_t reached = 0;
    for (py::handle replacement : replacements) {
        if (!PyDict_CheckExact(replacement.ptr())) return false;
        PyObject* start = PyDict_GetItemWithError(replacement.ptr(), k_start);
        PyObject* end = start ? PyDict_GetItemWithError(replacement.ptr(), k_end) : nullptr;
        if (!end || !PyDict_GetItemWithError(replacement.ptr(), k_new_layer)) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return false;
        }
        if (!PyLong_CheckExact(start) || !PyLong_CheckExact(end)) return false;
        Py_ssize_t from = PyLong_AsSsize_t(start);
        Py_ssize_t to = PyLong_AsSsize_t(end);
        if ((from == -1 || to == -1) && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        if (from < reached || to < from || to > size) return false;
        bounds.push_back(from);
        bounds.push_back(to);
        reached = to;
    }
    return true;
}

void apply(py::handle layers, const py::list& replacements) {
    std::vector<Py_ssize_t> bounds;
    if (applies_in_one_pass(layers, replacements, bounds)) {
        Py_ssize_t size = PyList_GET_SIZE(layers.ptr());
        py::list result;
        Py_ssize_t copied = 0;
        std::size_t n = 0;
        for (py::handle replacement : replacements) {
            for (; copied < bounds[n]; ++copied) result.append(PyList_GET_ITEM(layers.ptr(), copied));
            result.append(item(replacement, py::handle(k_new_layer)));
            copied = bounds[n + 1];
            n += 2;
        }
        for (; copied < size; ++copied) result.append(PyList_GET_ITEM(layers.ptr(), copied));
        if (PyList_SetSlice(layers.ptr(), 0, size, result.ptr()) < 0) throw py::error_already_set();
        return;
    }
    for (Py_ssize_t i = PyList_GET_SIZE(replacements.ptr()) - 1; i >= 0; --i) {
        py::handle replacement = PyList_GET_ITEM(replacements.ptr(), i);
        py::object start = item(replacement, py::handle(k_start));
        py::object slice = checked(PySlice_New(start.ptr(), item(replacement, py::handle(k_end)).ptr(), nullptr));
        if (PyObject_DelItem(layers.ptr(), slice.ptr()) < 0) throw py::error_already_set();
        py::object new_layer_object = item(replacement, py::handle(k_new_layer));
        PyObject* args[] = {layers.ptr(), start.ptr(), new_layer_object.ptr()};
        checked(PyObject_VectorcallMethod(k_insert, args, 3, nullptr));
    }
}

}  // namespace

py::object filter_layers_on_thickness(Call& c) {
    py::handle self = c.arg(0);
    py::handle minimum = c.arg(1);
    if (minimum.is_none()) raise(PyExc_TypeError, "'min_layer_thickness' must be a real number, not NoneType");
    py::object layers = get_attr(self, k_layers);
    Positions positions(layers);
    py::list replacements;
    py::list block;
    bool block_at_top = false;
    bool first_layer = true;
    auto block_thick_enough = [&] { return thick_enough(at(block, 0), at(block, -1), minimum); };
    for (py::handle layer : layers) {
        if (PyList_GET_SIZE(block.ptr()) && block_thick_enough())
            close_block(c, block, layers, minimum, replacements, positions);
        if (compare(layer_thickness(layer), minimum, Py_LT)) {
            if (!PyList_GET_SIZE(block.ptr())) block_at_top = first_layer;
            block.append(layer);
        } else if (PyList_GET_SIZE(block.ptr())) {
            close_block(c, block, layers, minimum, replacements, positions);
        }
        first_layer = false;
    }
    // A layout of thin layers only that spans less than the minimum has no
    // neighbour to take it in: it stays as it is.
    if (PyList_GET_SIZE(block.ptr()) && !(block_at_top && !block_thick_enough()))
        close_block(c, block, layers, minimum, replacements, positions);

    apply(layers, replacements);
    if (c.arg(2).ptr() == Py_True) merge_adjacent_same_soil_layers(self);
    return py::reinterpret_borrow<py::object>(self);
}

void define_replacement_function(ModuleBuilder& m) {
    m.function(kReplacementName,
               "(block: List[SoilLayer], layers: List[SoilLayer], min_layer_thickness: float, "
               "replacements_so_far: List[dict]) -> dict",
               replacement_function,
               " Finds replacement for block of thin layers, as described in docstring of "
               "filter_layers_on_thickness. ");
}

}  // namespace ostrel::geo
