// Plotly and IFC views: a chart sent as JSON text, and a building model sent
// as the URL of its upload or as the id of a file the platform holds; the
// results that carry them and their views.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// ---- _PlotlySubResult and _IFCSubResult -------------------------------------------

constexpr Params kPlotlySubInit{"(self, figure: \"Union[str, dict, 'go.Figure']\")"};
// The implementations fetch arguments by name through these constants, so a parameter renamed in
// the text must be renamed in the matching lookup too. The annotations are quoted strings, so they
// need no evaluation when the class is created.
constexpr Params kIFCSubInit{"(self, ifc: 'Union[File, FileResource]')"};

// Keeps the figure object as given, with no check or conversion; turning it into text waits until
// _serialize.
py::object plotly_sub_init(Call& c) {
    set_attr(c.self(), "figure"_n, c[kPlotlySubInit["figure"]]);
    return py::none();
}

// Accepts whatever it is given. A model of the wrong type is noticed only in _serialize, which
// raises NotImplementedError.
py::object ifc_sub_init(Call& c) {
    set_attr(c.self(), "ifc"_n, c[kIFCSubInit["ifc"]]);
    return py::none();
}

// Text as it is, a dict through json.dumps, a figure object by its own JSON.
py::object plotly_sub_serialize(Call& c) {
    // The result has one key whose value is text in each case: the dict {"data": []} becomes
    // {"figure": '{"data": []}'}, with the inner part a string and not a nested dict. A string is
    // passed on without checking that it holds JSON.
    py::object figure = get_attr(c.self(), "figure"_n);
    py::object text;
    // Strings and dicts are picked out first because neither has a to_json method. The last branch
    // asks only for that method, so Plotly need not be imported here; an object without it, None
    // included, ends in AttributeError.
    if (PyUnicode_Check(figure.ptr())) text = figure;
    else if (PyDict_Check(figure.ptr())) text = call_method(c.global("json"_n), "dumps"_n, figure);
    else text = call_method(figure, "to_json"_n);
    py::dict form = new_dict(1);
    set_item(form, "figure"_n, text);
    return form;
}

// Hands back the received data itself, so a form {"figure": text} stays a dict and is not
// unwrapped. The argument is a borrowed handle, and reinterpret_borrow takes the extra reference
// that the returned object will release.
py::object plotly_sub_deserialize(Call& c) { return py::reinterpret_borrow<py::object>(c[kDeserializeParams["data"]]); }

// A File is uploaded; a platform file resource is sent by its source id.
py::object ifc_sub_serialize(Call& c) {
    // Both forms carry the same two keys and set the unused one to None, because
    // ifc_sub_deserialize reads url first and falls back to file_source_id.
    py::object ifc = get_attr(c.self(), "ifc"_n);
    py::dict form = new_dict(2);
    if (is_instance(ifc, c.global("File"_n))) {
        // The upload happens here, during serialization, and not when the result or sub-result is
        // constructed.
        set_item(form, "url"_n, upload_temporary_file(c, ifc, "ostrel.ifc"_n));
        set_item(form, "file_source_id"_n, py::none());
        return form;
    }
    if (is_instance(ifc, c.global("FileResource"_n))) {
        set_item(form, "url"_n, py::none());
        // With a source id of 7 the form is {"url": None, "file_source_id": 7}, from which
        // ifc_sub_deserialize builds a FileResource with 7 as its second argument.
        set_item(form, "file_source_id"_n, get_attr(ifc, "_source_id"_n));
        return form;
    }
    // The Python error has to be set first, since error_already_set captures whatever error is
    // pending when it is constructed. A plain path string as the model ends up here.
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

// Reverses ifc_sub_serialize: a form with a URL gives a File, the other form a FileResource. The
// workspace id and api arguments matter only for the second.
py::object ifc_sub_deserialize(Call& c) {
    py::handle data = c[kDeserializeParams["data"]];
    py::object url = get_item(data, "url"_n);
    // A url of None is falsy and falls through to the file resource; a form with a real URL
    // returns here without reading file_source_id.
    if (truthy(url)) return call_method(c.global("File"_n), "from_url"_n, url);
    py::object file_resource = c.global("FileResource"_n);
    return call(file_resource, c[kDeserializeParams["workspace_id"]], get_item(data, "file_source_id"_n),
                c[kDeserializeParams["api"]]);
}

// ---- the results ------------------------------------------------------------------

constexpr Params kPlotlyInit{"(self, figure: \"Union[str, dict, 'go.Figure']\")"};
// Neither parameter has a default, so leaving out data is a TypeError at the call.
constexpr Params kPlotlyAndDataInit{"(self, figure: \"Union[str, dict, 'go.Figure']\", data: 'DataGroup')"};
constexpr Params kIFCInit{"(self, ifc: 'Union[File, FileResource]')"};
constexpr Params kIFCAndDataInit{"(self, ifc: 'Union[File, FileResource]', data: 'DataGroup')"};

// Like the other three initialisers below, calls init_view_result before storing its own
// attributes. The figure goes under the name plotly_part reads later.
py::object plotly_init(Call& c) {
    init_view_result(c);
    set_attr(c.self(), "figure"_n, c[kPlotlyInit["figure"]]);
    return py::none();
}

// The attribute names figure and data are a contract with plotly_part and own_data, which read
// them back from the instance.
py::object plotly_and_data_init(Call& c) {
    init_view_result(c);
    set_attr(c.self(), "figure"_n, c[kPlotlyAndDataInit["figure"]]);
    set_attr(c.self(), "data"_n, c[kPlotlyAndDataInit["data"]]);
    return py::none();
}

py::object ifc_init(Call& c) {
    init_view_result(c);
    set_attr(c.self(), "ifc"_n, c[kIFCInit["ifc"]]);
    return py::none();
}

// Stores both values untouched; the model's type is not examined until its sub-result is
// serialized.
py::object ifc_and_data_init(Call& c) {
    init_view_result(c);
    set_attr(c.self(), "ifc"_n, c[kIFCAndDataInit["ifc"]]);
    set_attr(c.self(), "data"_n, c[kIFCAndDataInit["data"]]);
    return py::none();
}

// Wraps the figure in a new _PlotlySubResult on each call, reading the attribute at that moment,
// so a figure reassigned on the result beforehand is the one used. The class is looked up by name
// when this runs, not when PlotlyResult is declared.
py::object plotly_part(Call& c) {
    py::object sub_result = c.global("_PlotlySubResult"_n);
    return call(sub_result, get_attr(c.self(), "figure"_n));
}
// Only wraps the model; a File is not uploaded until the sub-result's _serialize runs.
py::object ifc_part(Call& c) {
    py::object sub_result = c.global("_IFCSubResult"_n);
    return call(sub_result, get_attr(c.self(), "ifc"_n));
}
// For the results with data only: the plain Plotly and IFC initialisers here set no data
// attribute.
py::object own_data(Call& c) { return data_part(c, get_attr(c.self(), "data"_n)); }

py::object plotly_sub_results(Call& c) { return sub_results({plotly_part(c)}); }
// The chart comes first and the data second. A braced list is evaluated left to right, so the
// parts are also built in that order.
py::object plotly_and_data_sub_results(Call& c) { return sub_results({plotly_part(c), own_data(c)}); }
py::object ifc_sub_results(Call& c) { return sub_results({ifc_part(c)}); }
py::object ifc_and_data_sub_results(Call& c) { return sub_results({ifc_part(c), own_data(c)}); }

// Shared shape of the four results below: a type name, an initialiser and the function that lists
// the parts. Since parts becomes a property, reading _sub_results on an instance runs it, for
// example plotly_sub_results for a PlotlyResult.
ClassDecl result(const char* name, const char* type_name, const char* doc, const Params& init, Impl init_impl,
                 const char* init_doc, Impl parts) {
    return ClassDecl{name, {"_ViewResult"}, doc,
        {
            text_attribute("_view_type_name", type_name),
            method("__init__", init, init_impl, init_doc),
            property("_sub_results", "(self) -> 'List[_SubResult]'", parts),
        }};
}

constexpr const char* kFigureDoc =
    ":param figure: The chart: its JSON text, its dict form, or a Plotly figure (sent through its to_json()).";
constexpr const char* kIFCDoc =
    ":param ifc: The model: a File (uploaded as a temporary file) or a FileResource of the app's\n"
    "    parametrization (sent by its id).";

}  // namespace

// _deserialize is static, so plotly_sub_deserialize must not use self. It is declared with
// kDeserializeQuotedParams but reads arguments through kDeserializeParams, so the two have to
// agree on their parameters.
ClassDecl plotly_sub_result_class() {
    return ClassDecl{"_PlotlySubResult", {"_SubResult"}, "The chart of a view, as Plotly JSON text.",
        {
            text_attribute("_type", "plotly"),
            method("__init__", kPlotlySubInit, plotly_sub_init),
            method("_serialize", "(self) -> 'dict'", plotly_sub_serialize),
            staticmethod("_deserialize", kDeserializeQuotedParams, plotly_sub_deserialize),
        }};
}

// The two methods share the keys url and file_source_id; a change to either key must be made in
// both.
ClassDecl ifc_sub_result_class() {
    return ClassDecl{"_IFCSubResult", {"_SubResult"},
        "The IFC model of a view: an uploaded file's URL, or the source id of a platform file.",
        {
            text_attribute("_type", "ifc"),
            method("__init__", kIFCSubInit, ifc_sub_init),
            method("_serialize", "(self) -> 'dict'", ifc_sub_serialize,
                   ":raises NotImplementedError: for a model that is neither a File nor a FileResource."),
            staticmethod("_deserialize", kDeserializeQuotedParams, ifc_sub_deserialize),
        }};
}

ClassDecl plotly_result_class() {
    return result("PlotlyResult", "plotly", "What a PlotlyView returns: a Plotly chart.", kPlotlyInit, plotly_init,
                  kFigureDoc, plotly_sub_results);
}

// The view type name differs from the plain result's, yet the chart part is the same
// _PlotlySubResult and keeps the _type "plotly".
ClassDecl plotly_and_data_result_class() {
    return result("PlotlyAndDataResult", "plotly_and_data",
                  "What a PlotlyAndDataView returns: a Plotly chart beside a DataGroup.", kPlotlyAndDataInit,
                  plotly_and_data_init, kFigureDoc, plotly_and_data_sub_results);
}

ClassDecl ifc_result_class() {
    return result("IFCResult", "ifc", "What an IFCView returns: an IFC building model.", kIFCInit, ifc_init, kIFCDoc,
                  ifc_sub_results);
}

// Passes ifc_and_data_init together with kIFCAndDataInit, the constant that function uses to find
// its arguments; the pair must stay matched.
ClassDecl ifc_and_data_result_class() {
    return result("IFCAndDataResult", "ifc_and_data", "What an IFCAndDataView returns: an IFC model beside a DataGroup.",
                  kIFCAndDataInit, ifc_and_data_init, kIFCDoc, ifc_and_data_sub_results);
}

// The result class is given by name as text, so renaming PlotlyResult means changing this string
// as well; the C++ compiler will not notice a mismatch.
ClassDecl plotly_view_class() {
    return view_decorator("PlotlyView", "PlotlyResult",
                          "Marks a controller method as a Plotly view: the method returns a PlotlyResult.");
}

ClassDecl plotly_and_data_view_class() {
    return view_decorator("PlotlyAndDataView", "PlotlyAndDataResult",
                          "Marks a controller method as a Plotly view with data beside it: the method returns a\n"
                          "PlotlyAndDataResult.");
}

ClassDecl ifc_view_class() {
    return view_decorator("IFCView", "IFCResult", "Marks a controller method as an IFC view: the method returns an IFCResult.");
}

ClassDecl ifc_and_data_view_class() {
    return view_decorator("IFCAndDataView", "IFCAndDataResult",
                          "Marks a controller method as an IFC view with data beside it: the method returns an\n"
                          "IFCAndDataResult.");
}

}  // namespace ostrel::views
