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

constexpr Params kSubResultValidate{"(self, summary: 'Summary', method_name: 'str') -> 'None'"};

py::object sub_result_validate(Call&) { return py::none(); }

// ---- _ViewResult --------------------------------------------------------------

constexpr Params kViewResultInit{"(self, version: 'int')"};

py::object view_result_init(Call& c) {
    set_attr(c.self(), "_version"_n, c[kViewResultInit["version"]]);
    return py::none();
}

constexpr Params kViewResultValidate{"(self, summary: 'Summary', method_name: 'str') -> 'None'"};

py::object view_result_validate(Call& c) {
    py::object sub_results = get_attr(c.self(), "_sub_results"_n);
    for (py::handle sub_result : sub_results)
        call_method(sub_result, "_validate"_n, c[kViewResultValidate["summary"]], c[kViewResultValidate["method_name"]]);
    return py::none();
}

py::object view_result_serialize(Call& c) {
    py::dict payload;
    py::object sub_results = get_attr(c.self(), "_sub_results"_n);
    for (py::handle sub_result : sub_results) {
        py::object type = get_attr(sub_result, "_type"_n);
        payload[type] = call_method(sub_result, "_serialize"_n);
    }
    return payload;
}

}  // namespace

ClassDecl sub_result_class() {
    return ClassDecl{"_SubResult", {"_Result", "ABC"},
        "One kind of content of a view result, turned into its part of the view payload.",
        {
            method("_validate", kSubResultValidate, sub_result_validate,
                   "Check the content against the entity summary; most kinds have nothing to check."),
        }};
}

ClassDecl view_result_class() {
    return ClassDecl{"_ViewResult", {"ABC"},
        "Base of the objects that view methods return.",
        {
            method("__init__", kViewResultInit, view_result_init),
            abstract_property("_view_type_name", "(self) -> 'str'", not_implemented),
            abstract_property("_sub_results", "(self) -> 'List[_SubResult]'", not_implemented),
            method("_validate", kViewResultValidate, view_result_validate),
            method("_serialize", "(self) -> 'dict'", view_result_serialize),
        }};
}

}  // namespace ostrel::views
