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

py::object data_sub_result_init(Call& c) {
    c.self().attr("data") = c["data"];
    return py::none();
}

py::object maximum_data_depth(Call& c);

// The depth walk, one small C++ frame a level, so that data nested into
// itself meets the recursion limit (a RecursionError) before the thread's
// stack runs out. Each level still goes through
// _DataSubResult._get_maximum_data_depth where an app has replaced it.
py::object depth_of(py::dict globals, py::handle data_group, py::object current_depth, py::object max_depth) {
    if (current_depth > max_depth) max_depth = current_depth;
    py::object next_depth = current_depth + py::int_(1);
    for (py::handle item : data_group.attr("values")()) {
        py::object subgroup = item.attr("subgroup");
        if (py::len(subgroup) == 0) continue;
        RecursionGuard level(" while measuring the depth of data");
        py::object walk = lookup_global(globals, "_DataSubResult").attr("_get_maximum_data_depth");
        max_depth = runs_impl(walk, maximum_data_depth) ? depth_of(globals, subgroup, next_depth, max_depth)
                                                        : walk(subgroup, next_depth, max_depth);
    }
    return max_depth;
}

py::object maximum_data_depth(Call& c) {
    return depth_of(c.globals(), c["data_group"], py::reinterpret_borrow<py::object>(c["current_depth"]),
                    py::reinterpret_borrow<py::object>(c["max_depth"]));
}

py::object data_sub_result_serialize(Call& c) {
    py::handle self = c.self();
    py::object data = self.attr("data");
    py::object depth = self.attr("_get_maximum_data_depth")(data);
    if (depth > py::int_(kMaxDataDepth))
        raise(PyExc_ValueError, "Data is not allowed to have more than " + std::to_string(kMaxDataDepth) +
                                    " levels of depth. Currently: " + str_utf8(depth));
    return data.attr("_serialize")();
}

py::object data_sub_result_deserialize(Call& c) { return py::reinterpret_borrow<py::object>(c["data"]); }

// Walks the value path of each summary item of this view method down the
// nested groups, and holds the data item it ends at against the summary item.
py::object data_sub_result_validate(Call& c) {
    py::object data = c.self().attr("data");
    py::object method_name = py::reinterpret_borrow<py::object>(c["method_name"]);
    py::str separator(".");
    for (py::handle entry : c["summary"].attr("items")()) {
        py::object key = entry[py::int_(0)];
        py::object summary_item = entry[py::int_(1)];
        py::object source = summary_item.attr("_source");
        if (source.not_equal(method_name)) continue;

        py::object group = data;
        py::object path = py::str("");
        py::object found = py::none();
        for (py::handle part : summary_item.attr("_value_path").attr("split")(separator)) {
            path = truthy(path) ? path + separator + part : py::reinterpret_borrow<py::object>(part);
            found = group.attr("get")(part, py::none());
            if (found.is_none())
                raise(PyExc_ValueError, "Missing key `" + str_utf8(path) + "` for summary");
            group = found.attr("subgroup");
        }
        if (!found.is_none()) found.attr("_validate")(summary_item, key);
    }
    return py::none();
}

// ---- DataResult ----------------------------------------------------------------

py::object data_result_init(Call& c) {
    c.super().attr("__init__")(py::arg("version") = 1);
    c.self().attr("data") = c["data"];
    return py::none();
}

py::object data_result_sub_results(Call& c) {
    py::list sub_results;
    sub_results.append(c.global("_DataSubResult")(c.self().attr("data")));
    return sub_results;
}

}  // namespace

ClassDecl data_sub_result_class() {
    return ClassDecl{"_DataSubResult", {"_SubResult"},
        "The data of a view: nested DataGroups of at most three levels.",
        {
            text_attribute("_type", "data"),
            method("__init__", "(self, data: 'DataGroup')", data_sub_result_init),
            method("_serialize", "(self) -> 'list'", data_sub_result_serialize,
                   ":raises ValueError: when the data is nested more than three levels deep."),
            staticmethod("_deserialize", "(data: 'dict', *, api: '_API', workspace_id: 'int') -> 'Any'",
                         data_sub_result_deserialize),
            staticmethod("_get_maximum_data_depth",
                         "(data_group: 'DataGroup', current_depth: 'int' = 1, max_depth: 'int' = 1) -> 'int'",
                         maximum_data_depth,
                         "The number of levels of the data: a group counts one, each item's non-empty subgroup one "
                         "more below it."),
            method("_validate", "(self, summary: 'Summary', method_name: 'str') -> 'None'",
                   data_sub_result_validate,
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
            method("__init__", "(self, data: 'DataGroup')", data_result_init,
                   ":param data: The items to show, nested at most three levels deep."),
            property("_sub_results", "(self) -> 'List[_SubResult]'", data_result_sub_results),
        }};
}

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
