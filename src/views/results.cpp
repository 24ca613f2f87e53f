// _SubResult and _ViewResult: the shared frame of every view result and of
// the parts it is made of, and the result part of the view payload.
//
// A result holds only what the app gave it. Its sub-results are built anew
// from those attributes on every read of `_sub_results`, so each validation
// and each serialisation sees the result as it is at that moment.
#include "support/objects.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// ---- _SubResult ---------------------------------------------------------------

py::object sub_result_validate(Call&) { return py::none(); }

// ---- _ViewResult --------------------------------------------------------------

py::object view_result_init(Call& c) {
    c.self().attr("_version") = c["version"];
    return py::none();
}

py::object view_result_validate(Call& c) {
    py::object sub_results = c.self().attr("_sub_results");
    for (py::handle sub_result : sub_results) sub_result.attr("_validate")(c["summary"], c["method_name"]);
    return py::none();
}

py::object view_result_serialize(Call& c) {
    py::dict payload;
    py::object sub_results = c.self().attr("_sub_results");
    for (py::handle sub_result : sub_results) {
        py::object type = sub_result.attr("_type");
        payload[type] = sub_result.attr("_serialize")();
    }
    return payload;
}

}  // namespace

ClassDecl sub_result_class() {
    return ClassDecl{"_SubResult", {"_Result", "ABC"},
        "One kind of content of a view result, turned into its part of the view payload.",
        {
            method("_validate", "(self, summary: 'Summary', method_name: 'str') -> 'None'", sub_result_validate,
                   "Check the content against the entity summary; most kinds have nothing to check."),
        }};
}

ClassDecl view_result_class() {
    return ClassDecl{"_ViewResult", {"ABC"},
        "Base of the objects that view methods return.",
        {
            method("__init__", "(self, version: 'int')", view_result_init),
            abstract_property("_view_type_name", "(self) -> 'str'", not_implemented),
            abstract_property("_sub_results", "(self) -> 'List[_SubResult]'", not_implemented),
            method("_validate", "(self, summary: 'Summary', method_name: 'str') -> 'None'", view_result_validate),
            method("_serialize", "(self) -> 'dict'", view_result_serialize),
        }};
}

}  // namespace ostrel::views
