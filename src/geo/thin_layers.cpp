// Thin-layer filtering of a 1D layout: runs of layers thinner than a
// minimum are gathered into blocks, and each block is replaced by one layer
// of its dominant soil, or taken in by a neighbour.
//
// Replacements are collected first and applied together, as Python code
// written from the description would: the layout's `layers` read for the
// walk, for each block closed and for each step of applying, each block's
// position found by the list's own search at the moment the replacement is
// made, the replacements applied one slice at a time from the bottom up.
// Where nothing of that can run Python code (layers read from the instance
// dict, a plain list of the module's plain layers, the module's own
// functions and classes), nothing could move a layer or rebind the list in
// between: the list is read once, the positions come from one table of it,
// and the replacements are applied in one pass, so filtering costs linear
// time however many blocks there are.
#include <vector>

#include "geo/geo.hpp"
#include "support/class_facts.hpp"
#include "support/dealloc.hpp"
#include "support/errors.hpp"
#include "support/iteration.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "support/positions.hpp"

namespace ostrel::geo {

namespace {

constexpr Params kFilter = kFilterParams;
constexpr Params kReplacement{
    "(block: List[SoilLayer], layers: List[SoilLayer], min_layer_thickness: float, "
    "replacements_so_far: List[dict]) -> dict"};

Name replacement_name() { return "_get_replacement_dict_from_soil_layer_block"_n; }

PyObject* small_int(long value) {
    static PyObject* const numbers[] = {PyLong_FromLong(-1), PyLong_FromLong(0), PyLong_FromLong(1)};
    return numbers[value + 1];
}

py::object item(py::handle container, py::handle key) { return owned(PyObject_GetItem(container.ptr(), key.ptr())); }

// abs(top - bottom) >= min_layer_thickness
OSTREL_CALLEE_FIRST(2) bool spans_at_least(py::handle top, py::handle bottom, py::handle minimum) {
    py::object difference = owned(PyNumber_Subtract(top.ptr(), bottom.ptr()));
    py::object span = owned(PyNumber_Absolute(difference.ptr()));
    return compares(span, minimum, Py_GE);
}

// abs(first.top_of_layer - last.bottom_of_layer) >= min_layer_thickness
OSTREL_CALLEE_FIRST(1) bool thick_enough(py::handle first, py::handle last, py::handle minimum) {
    py::object top = get_attr(first, "top_of_layer"_n);
    py::object bottom = get_attr(last, "bottom_of_layer"_n);
    return spans_at_least(top, bottom, minimum);
}

// The dominant soil of a thick-enough block (the largest total thickness,
// the first soil of the block among equals) and the properties of its
// thickest layer of that soil (the topmost among equals).
std::pair<py::object, py::object> dominant(py::dict globals, py::handle block) {
    py::object soils = unique_soils_of(globals, block);
    py::dict totals;
    for (py::handle soil : soils)
        if (PyDict_SetItem(totals.ptr(), get_attr(soil, "name"_n).ptr(), py::float_(0.0).ptr()) < 0)
            throw py::error_already_set();
    for (py::handle layer : block) {
        py::object name = get_attr(get_attr(layer, "soil"_n), "name"_n);
        py::object total = item(totals, name);
        py::object sum = owned(PyNumber_Add(total.ptr(), layer_thickness(layer).ptr()));
        if (PyDict_SetItem(totals.ptr(), name.ptr(), sum.ptr()) < 0) throw py::error_already_set();
    }
    // max(totals, key=totals.get)
    py::object best_name;
    py::object best_total;
    for (const auto& [name, total] : dict_items(totals)) {
        if (!best_name || compares(total, best_total, Py_GT)) {
            best_name = name;
            best_total = total;
        }
    }
    py::object soil;
    for (py::handle candidate : soils) {
        if (compares(get_attr(candidate, "name"_n), best_name, Py_EQ)) {
            soil = py::reinterpret_borrow<py::object>(candidate);
            break;
        }
    }
    // A name unequal to itself (NaN) finds no soil: the first of none.
    if (!soil) raise(PyExc_IndexError, "list index out of range");
    py::object properties = py::none();
    py::object thickest;
    for (py::handle layer : block) {
        if (!compares(get_attr(layer, "soil"_n), soil, Py_EQ)) continue;
        py::object thickness = layer_thickness(layer);
        if (!thickest || compares(thickness, thickest, Py_GT)) {
            thickest = thickness;
            properties = get_attr(layer, "properties"_n);
        }
    }
    return {soil, properties};
}

py::object replacement_for(py::dict globals, py::handle block, py::handle layers, py::handle minimum,
                           py::handle replacements_so_far, ListPositions& positions) {
    py::object first = item_at(block, 0);
    py::object last = item_at(block, -1);
    py::object start = positions.of(first);
    py::object end = owned(PyNumber_Add(positions.of(last).ptr(), small_int(1)));
    py::object made;

    // SoilLayer(soil, top, bottom, properties): the module's class as bound
    // now, then the arguments in order.
    auto make_layer = [&](py::handle soil_of, py::handle top_of, py::handle bottom_of,
                          py::handle properties_of) OSTREL_CALLEE_FIRST(0) {
        py::object layer_class = lookup_global(globals.ptr(), "SoilLayer"_n);
        py::object soil = get_attr(soil_of, "soil"_n);
        py::object top = get_attr(top_of, "top_of_layer"_n);
        py::object bottom = get_attr(bottom_of, "bottom_of_layer"_n);
        py::object properties = get_attr(properties_of, "properties"_n);
        return call(layer_class, soil, top, bottom, properties);
    };

    if (thick_enough(first, last, minimum)) {
        auto [soil, properties] = dominant(globals, block);
        py::object layer_class = lookup_global(globals.ptr(), "SoilLayer"_n);
        py::object top = get_attr(first, "top_of_layer"_n);
        py::object bottom = get_attr(last, "bottom_of_layer"_n);
        made = call(layer_class, soil, top, bottom, properties);
    } else if (compares(start, small_int(0), Py_EQ)) {
        // At the top: the layer below takes the block in.
        py::object below = item(layers, end);
        made = make_layer(below, first, below, below);
        end = owned(PyNumber_Add(end.ptr(), small_int(1)));
    } else if (truthy(replacements_so_far) &&
               compares(start, get_item(item_at(replacements_so_far, -1), "end_index"_n), Py_EQ)) {
        // Right below the previous replacement: that one reaches further.
        py::object previous = item_at(replacements_so_far, -1);
        start = get_item(previous, "start_index"_n);
        py::object previous_layer = get_item(previous, "new_layer"_n);
        made = make_layer(previous_layer, previous_layer, last, previous_layer);
        delete_at(replacements_so_far, -1);
    } else {
        // Elsewhere: the layer above takes the block in.
        py::object above_index = owned(PyNumber_Subtract(start.ptr(), small_int(1)));
        py::object above = item(layers, above_index);
        made = make_layer(above, above, last, above);
        // max(start_index - 1, 0)
        start = compares(small_int(0), above_index, Py_GT) ? py::reinterpret_borrow<py::object>(small_int(0))
                                                          : above_index;
    }
    py::dict replacement = new_dict(3);
    set_item(replacement, "start_index"_n, start);
    set_item(replacement, "end_index"_n, end);
    set_item(replacement, "new_layer"_n, made);
    return replacement;
}

py::object replacement_function(Call& c) {
    py::handle layers = c[kReplacement["layers"]];
    ListPositions positions(layers, false);
    return replacement_for(c.globals(), c[kReplacement["block"]], layers, c[kReplacement["min_layer_thickness"]],
                           c[kReplacement["replacements_so_far"]], positions);
}

// layout.layers where Python reads it. A read from the instance dict with
// no Python code run since the first gives the first one's list; any other
// goes through getattr.
class LayersOfLayout {
public:
    explicit LayersOfLayout(py::handle layout)
        : quiet_(layers_read_quietly(layout)), fields_(layout, names(), quiet_, python_) {}

    py::object operator()() { return fields_(0); }
    // Whether a read runs no Python code.
    bool quiet() const { return quiet_; }
    void python_ran() { python_.ran_elsewhere(); }

private:
    static const FieldSnapshot<1>::Names& names() {
        static const FieldSnapshot<1>::Names layers{"layers"_n.ptr};
        return layers;
    }

    bool quiet_;
    // The walk runs Python code by its own routes as well (and says so),
    // so the count holds nothing off; the walk's quiet stretches hold the
    // collector themselves.
    PythonRuns python_{PythonRuns::unheld};
    FieldSnapshot<1> fields_;
};

// Whether collecting the replacements can run no Python code, as far as it
// can be told before the walk: a plain list, a minimum that compares with
// numbers by itself, and the module's names (looked up in a dict of text
// keys, where a lookup runs no code) bound to its own replacement function,
// layer class and layout class, and to munch's munchify. Each layer is
// looked at as the walk meets it (plain_layer), before anything reads it.
bool collection_may_be_quiet(py::dict globals, py::handle layers, py::handle minimum) {
    if (!PyList_CheckExact(layers.ptr()) || !(PyLong_CheckExact(minimum.ptr()) || PyFloat_CheckExact(minimum.ptr())) ||
        !str_keys_only(globals))
        return false;
    auto bound = [&](Name name) { return PyDict_GetItemWithError(globals.ptr(), name.ptr); };
    PyObject* function = bound(replacement_name());
    PyObject* layer_class = bound("SoilLayer"_n);
    PyObject* layout_class = bound("SoilLayout"_n);
    return function && runs_impl(function, replacement_function) && layer_class &&
           plain_layer_class(layer_class) && layout_class && layout_class_untouched(layout_class) &&
           munchify_is_plain(globals);
}

// The replacements as (start, end, new layer) when they are plain dicts
// holding ints in order, apart and within the plain list of `size` layers:
// then they can be applied in one pass instead of one slice at a time from
// the bottom up.
struct Span {
    Py_ssize_t start;
    Py_ssize_t end;
    py::object layer;
};

// Nothing here runs Python code, so the values read stay valid until they
// are taken: a dict with a key other than a str, whose __eq__ a lookup
// would run (and which could change the list or the dict under it), goes
// the plain way, where each lookup happens in turn as the loop reaches it.
bool spans_in_order(py::handle layers, const py::list& replacements, Py_ssize_t size, std::vector<Span>& spans) {
    if (!PyList_CheckExact(layers.ptr())) return false;
    Py_ssize_t reached = 0;
    for (py::handle replacement : items_of(replacements)) {
        if (!PyDict_CheckExact(replacement.ptr()) || !str_keys_only(replacement)) return false;
        PyObject* start = PyDict_GetItemWithError(replacement.ptr(), "start_index"_n.ptr);
        PyObject* end = start ? PyDict_GetItemWithError(replacement.ptr(), "end_index"_n.ptr) : nullptr;
        PyObject* layer = end ? PyDict_GetItemWithError(replacement.ptr(), "new_layer"_n.ptr) : nullptr;
        if (!layer) {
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
        spans.push_back(Span{from, to, py::reinterpret_borrow<py::object>(layer)});
        reached = to;
    }
    return true;
}

// Whether every layer that the spans take out of the list would, where it
// is let go, run no Python code: then letting them all go at the end of one
// pass is what letting each go at its own deletion would be.
bool removed_free_quietly(py::handle layers, const std::vector<Span>& spans) {
    for (const Span& span : spans)
        for (Py_ssize_t i = span.start; i < span.end; ++i)
            if (!frees_quietly(PyList_GET_ITEM(layers.ptr(), i))) return false;
    return true;
}

// For each replacement, from the last: del self.layers[start:end], then
// self.layers.insert(start, new_layer). With no replacement the layers are
// not read at all.
void apply(LayersOfLayout& layers_now, const py::list& replacements) {
    if (!PyList_GET_SIZE(replacements.ptr())) return;
    if (layers_now.quiet()) {
        // Nothing runs in the pass, so every read of the layers in it would
        // give this list.
        py::object layers = layers_now();
        // From here to the list's update nothing may run Python code, a
        // collection's finalisers included (which could shorten the list).
        CollectorHeld held;
        std::vector<Span> spans;
        Py_ssize_t size = PyList_CheckExact(layers.ptr()) ? PyList_GET_SIZE(layers.ptr()) : 0;
        if (spans_in_order(layers, replacements, size, spans) && removed_free_quietly(layers, spans)) {
            std::vector<py::object> items = list_items(layers);
            py::list result;
            std::size_t copied = 0;
            for (const Span& span : spans) {
                for (; copied < static_cast<std::size_t>(span.start); ++copied) result.append(items[copied]);
                result.append(span.layer);
                copied = static_cast<std::size_t>(span.end);
            }
            for (; copied < items.size(); ++copied) result.append(items[copied]);
            if (PyList_SetSlice(layers.ptr(), 0, static_cast<Py_ssize_t>(items.size()), result.ptr()) < 0)
                throw py::error_already_set();
            return;
        }
    }
    // Python's steps, each value read where Python reads it: the layers
    // before the indices, the method before its arguments, the start index
    // once for the deletion and once more for the insertion.
    layers_now.python_ran();
    py::object backwards = owned(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyReversed_Type), replacements.ptr()));
    for (py::handle replacement : backwards) {
        py::object layers = layers_now();
        py::object start = get_item(replacement, "start_index"_n);
        py::object end = get_item(replacement, "end_index"_n);
        py::object slice = owned(PySlice_New(start.ptr(), end.ptr(), nullptr));
        if (PyObject_DelItem(layers.ptr(), slice.ptr()) < 0) throw py::error_already_set();
        py::object insert = get_attr(layers_now(), "insert"_n);
        py::object at = get_item(replacement, "start_index"_n);
        py::object layer = get_item(replacement, "new_layer"_n);
        call(insert, at, layer);
    }
}

}  // namespace

py::object filter_layers_on_thickness(Call& c) {
    py::handle self = c.self();
    py::handle minimum = c[kFilter["min_layer_thickness"]];
    if (minimum.is_none()) raise(PyExc_TypeError, "'min_layer_thickness' must be a real number, not NoneType");
    LayersOfLayout layers_now(self);
    py::object layers = layers_now();
    ListPositions positions(layers, layers_now.quiet() && collection_may_be_quiet(c.globals(), layers, minimum));
    py::object positions_of = layers;  // the list whose positions `positions` finds
    py::list replacements;
    py::list block;
    // The replacement of a closed block, by the module's function as the
    // name is bound now, with the layers as they are now; the block starts
    // anew.
    auto close_block = [&] {
        py::object function = c.global(replacement_name());
        if (!positions.quiet()) layers_now.python_ran();
        py::object current = layers_now();
        if (current.ptr() != positions_of.ptr()) {
            positions = ListPositions(current, false);
            positions_of = current;
        }
        py::object made;
        if (runs_impl(function, replacement_function)) {
            made = replacement_for(c.globals(), block, current, minimum, replacements, positions);
        } else {
            positions.python_ran();
            made = call(function, block, current, minimum, replacements);
        }
        replacements.append(made);
        block = py::list();
    };
    // abs(block[0].top_of_layer - block[-1].bottom_of_layer) >= min_layer_thickness
    auto block_thick_enough = [&] {
        py::object top = get_attr(item_at(block, 0), "top_of_layer"_n);
        py::object bottom = get_attr(item_at(block, -1), "bottom_of_layer"_n);
        return spans_at_least(top, bottom, minimum);
    };
    bool block_at_top = false;
    bool first_layer = true;
    for (py::handle layer : layers) {
        // A layer that reading could run code for ends the quiet walk
        // before anything reads it; a plain one's thickness comes with the
        // look, and holds while the walk stays quiet.
        py::object thickness;
        if (positions.quiet() && !plain_layer(layer, &thickness)) positions.python_ran();
        if (PyList_GET_SIZE(block.ptr()) && block_thick_enough()) close_block();
        if (!thickness || !positions.quiet()) thickness = layer_thickness(layer);
        if (compares(thickness, minimum, Py_LT)) {
            if (!PyList_GET_SIZE(block.ptr())) block_at_top = first_layer;
            block.append(layer);
        } else if (PyList_GET_SIZE(block.ptr())) {
            close_block();
        }
        first_layer = false;
    }
    // A layout of thin layers only that spans less than the minimum has no
    // neighbour to take it in: it stays as it is.
    if (PyList_GET_SIZE(block.ptr()) && !(block_at_top && !block_thick_enough())) close_block();

    if (!positions.quiet()) layers_now.python_ran();
    apply(layers_now, replacements);
    // The quiet walk (and its hold of the collector) ends here.
    positions.python_ran();
    if (c[kFilter["merge_adjacent_same_soil_layers"]].ptr() == Py_True) merge_adjacent_same_soil_layers(self);
    return py::reinterpret_borrow<py::object>(self);
}

const char* const kFilterDoc =
    "Removes the layers thinner than min_layer_thickness, in place, and returns the layout.\n\n"
    "Consecutive thin layers form a block, which closes as soon as it spans at least the\n"
    "minimum, or at the next layer that is not thin. A block that spans at least the minimum\n"
    "becomes one layer of its dominant soil (the largest total thickness; the first soil of\n"
    "the block among equals) with the properties of its thickest layer of that soil. A\n"
    "thinner block is taken in by a neighbour: at the top of the layout by the layer below,\n"
    "right below an earlier replacement by that replacement, elsewhere by the layer above.\n"
    "A layout of thin layers only that spans less than the minimum is left as it is.\n\n"
    ":param min_layer_thickness: Minimum thickness, in the unit of the layout's levels.\n"
    ":param merge_adjacent_same_soil_layers: When True, neighbouring layers of one soil are\n"
    "    merged afterwards.";

void define_replacement_function(ModuleBuilder& m) {
    m.function("_get_replacement_dict_from_soil_layer_block", std::string(kReplacement).c_str(),
               replacement_function,
               " Finds replacement for block of thin layers, as described in docstring of "
               "filter_layers_on_thickness. ");
}

}  // namespace ostrel::geo
