// _DataSubResult, DataResult and DataView: the data part of a view result, its
// depth limit, and the check of the entity summary items that point into it.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/recursion.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// The platform shows data nested at most this deep.
constexpr long kMaxDataDepth = 3;

// ---- _DataSubResult -----------------------------------------------------------

constexpr Params kSubResultInit{"(self, data: 'DataGroup')"};

py::object data_sub_result_init(Call& c) {
    // The group is stored with no depth check. The limit is tested in _serialize, so items added
    // to the group after construction are still counted.
    set_attr(c.self(), "data"_n, c[kSubResultInit["data"]]);
    return py::none();
}

constexpr Params kMaximumDepth{
    "(data_group: 'DataGroup', current_depth: 'int' = 1, max_depth: 'int' = 1) -> 'int'"};

// Declared ahead because the two functions need each other: depth_of compares the looked-up method
// against this one, and this one starts depth_of.
py::object maximum_data_depth(Call& c);

// The depth walk, one small C++ frame a level, so that data nested into
// itself meets the recursion limit (a RecursionError) before the thread's
// stack runs out. Each level still goes through
// _DataSubResult._get_maximum_data_depth where an app has replaced it.
py::object depth_of(py::dict globals, py::handle data_group, py::object current_depth, py::object max_depth) {
    // Depths stay Python ints throughout, since a replaced _get_maximum_data_depth may be handed
    // them and may return its own value.
    static PyObject* const one = PyLong_FromLong(1);
    // max_depth is the deepest level met so far, passed down and handed back, so a shallow sibling
    // visited after a deep one can't lower the result. With three nested groups the calls run (1,
    // 1), (2, 1), (3, 2) and the innermost returns 3.
    if (current_depth > max_depth) max_depth = current_depth;
    py::object next_depth = current_depth + py::handle(one);
    for (py::handle item : call_method(data_group, "values"_n)) {
        // An empty subgroup adds no level: a group whose items all have empty subgroups keeps the
        // depth it was entered with.
        if (py::len(get_attr(item, "subgroup"_n)) == 0) continue;
        RecursionGuard level(" while measuring the depth of data");
        // Looked up afresh for each nested item rather than once, so a replacement of the class or
        // of its method takes effect at whatever level the walk has reached.
        py::object walk = get_attr(lookup_global(globals.ptr(), "_DataSubResult"_n), "_get_maximum_data_depth"_n);
        // item.subgroup read again, as the call's argument: the len() of the
        // first may have been app code that changed the item.
        py::object subgroup = get_attr(item, "subgroup"_n);
        // Recurses directly in C++ while the method is still the built-in one, and goes through a
        // Python call once it has been replaced. Both branches take the same arguments and must
        // return the new maximum, which the next sibling starts from.
        max_depth = runs_impl(walk, maximum_data_depth) ? depth_of(globals, subgroup, next_depth, max_depth)
                                                        : call(walk, subgroup, next_depth, max_depth);
    }
    return max_depth;
}

py::object maximum_data_depth(Call& c) {
    // Called with the group alone, both depths default to 1, so even an empty group measures 1.
    // The caller's globals go along because depth_of finds _DataSubResult by name in them.
    return depth_of(c.globals(), c[kMaximumDepth["data_group"]],
                    py::reinterpret_borrow<py::object>(c[kMaximumDepth["current_depth"]]),
                    py::reinterpret_borrow<py::object>(c[kMaximumDepth["max_depth"]]));
}

py::object data_sub_result_serialize(Call& c) {
    static PyObject* const max_depth = PyLong_FromLong(kMaxDataDepth);
    py::handle self = c.self();
    py::object data = get_attr(self, "data"_n);
    // Called as a method on self, so an override in a subclass is honoured. It runs before the
    // data is serialized, so data that is too deep raises without any output being built.
    py::object depth = call_method(self, "_get_maximum_data_depth"_n, data);
    // Exactly three levels pass; a fourth gives 4 > 3 and raises.
    if (depth > py::handle(max_depth))
        raise(PyExc_ValueError, "Data is not allowed to have more than " + std::to_string(kMaxDataDepth) +
                                    " levels of depth. Currently: " + str_utf8(depth));
    return call_method(data, "_serialize"_n);
}

constexpr Params kSubResultDeserialize{"(data: 'dict', *, api: '_API', workspace_id: 'int') -> 'Any'"};

py::object data_sub_result_deserialize(Call& c) {
    // Returns the very dict passed in, as a new reference. No DataGroup or DataItem is rebuilt, so
    // callers get plain data and share it with whoever supplied it.
    return py::reinterpret_borrow<py::object>(c[kSubResultDeserialize["data"]]);
}

constexpr Params kSubResultValidate{"(self, summary: 'Summary', method_name: 'str') -> 'None'"};

// Walks the value path of each summary item of this view method down the
// nested groups, and holds the data item it ends at against the summary item.
py::object data_sub_result_validate(Call& c) {
    static PyObject* const indices[2] = {PyLong_FromLong(0), PyLong_FromLong(1)};
    py::object data = get_attr(c.self(), "data"_n);
    py::object method_name = py::reinterpret_borrow<py::object>(c[kSubResultValidate["method_name"]]);
    py::handle separator = "."_n;
    for (py::handle entry : call_method(c[kSubResultValidate["summary"]], "items"_n)) {
        py::object key = entry[indices[0]];
        py::object summary_item = entry[indices[1]];
        py::object source = get_attr(summary_item, "_source"_n);
        // A summary can hold items fed by several view methods; those whose _source is another
        // method are skipped and not checked against this data.
        if (source.not_equal(method_name)) continue;

        // Each summary item starts again from the top group. For the path "costs.total", "costs"
        // is looked up in data, then "total" in that item's subgroup, and the item found last is
        // the one validated.
        py::object group = data;
        py::object path = py::str("");
        py::object found = py::none();
        for (py::handle part : call_method(get_attr(summary_item, "_value_path"_n), "split"_n, separator)) {
            // Collects the path walked so far for the error message, so a failure names the point
            // where the walk broke: if "total" is absent under "costs", the message shows
            // `costs.total`.
            path = truthy(path) ? path + separator + part : py::reinterpret_borrow<py::object>(part);
            found = call_method(group, "get"_n, part, py::none());
            if (found.is_none())
                raise(PyExc_ValueError, "Missing key `" + str_utf8(path) + "` for summary");
            group = get_attr(found, "subgroup"_n);
        }
        // found is still None here only if the split gave no parts, as a missing key has already
        // raised. The comparison itself is left to the data item, which also receives the summary
        // key.
        if (!found.is_none()) call_method(found, "_validate"_n, summary_item, key);
    }
    return py::none();
}

// ---- DataResult ----------------------------------------------------------------

constexpr Params kDataResultInit{"(self, data: 'DataGroup')"};

py::object data_result_init(Call& c) {
    static PyObject* const version = PyLong_FromLong(1);
    // The base initialiser runs first, with version fixed at 1; callers of DataResult can't choose
    // it, as the signature takes only data.
    c.call_super_with("__init__"_n, {}, py::dict(py::arg("version") = py::handle(version)));
    set_attr(c.self(), "data"_n, c[kDataResultInit["data"]]);
    return py::none();
}

// Builds a new one-element list on each access, wrapping the current data attribute, so data
// reassigned after construction is picked up. The wrapper class is found by name at call time, so
// a replaced _DataSubResult is used.
py::object data_result_sub_results(Call& c) {
    py::list sub_results;
    py::object sub_result = c.global("_DataSubResult"_n);
    sub_results.append(call(sub_result, get_attr(c.self(), "data"_n)));
    return sub_results;
}

}  // namespace

// The level count in these doc texts is written out by hand and doesn't follow kMaxDataDepth, so a
// change to the limit must be made here and in DataResult's parameter text too.
ClassDecl data_sub_result_class() {
    return ClassDecl{"_DataSubResult", {"_SubResult"},
        "The data of a view: nested DataGroups of at most three levels.",
        {
            text_attribute("_type", "data"),
            method("__init__", kSubResultInit, data_sub_result_init),
            method("_serialize", "(self) -> 'list'", data_sub_result_serialize,
                   ":raises ValueError: when the data is nested more than three levels deep."),
            staticmethod("_deserialize", kSubResultDeserialize, data_sub_result_deserialize),
            staticmethod("_get_maximum_data_depth", kMaximumDepth, maximum_data_depth,
                         "The number of levels of the data: a group counts one, each item's non-empty subgroup one "
                         "more below it."),
            method("_validate", kSubResultValidate, data_sub_result_validate,
                   "Check the summary items of this view method against the data items their value paths lead "
                   "to.\n\n"
                   ":raises ValueError: when a value path leads nowhere, or the item found does not match."),
        }};
}

ClassDecl data_result_class() {
    return ClassDecl{"DataResult", {"_ViewResult"},
        "What a DataView returns: a DataGroup of nested DataItems.",
        {
            text_attribute("_view_type_name", "data"),
            method("__init__", kDataResultInit, data_result_init,
                   ":param data: The items to show, nested at most three levels deep."),
            property("_sub_results", "(self) -> 'List[_SubResult]'", data_result_sub_results),
        }};
}

// _result_type is taken from the module by name through a callback, so DataResult must already be
// defined in the module when that callback runs.
ClassDecl data_view_class() {
    return ClassDecl{"DataView", {"View"},
        "Marks a controller method as a data view: the method returns a DataResult.\n\n"
        "Example::\n\n"
        "    @DataView(\"Cost breakdown\", duration_guess=1)\n"
        "    def get_data_view(self, params, **kwargs):\n"
        "        return DataResult(DataGroup(DataItem(\"Total\", 120, suffix=\"EUR\")))",
        {
            attribute("_result_type", [](ModuleBuilder& m) { return m.global("DataResult"); }),
        }};
}

}  // namespace ostrel::views
