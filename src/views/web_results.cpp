// Web and PDF views: a page or document given by URL, or as content that is
// uploaded as a temporary file at every serialisation; the results that hold
// them and their views.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// ---- _WebSubResult and _PDFSubResult ---------------------------------------------

constexpr Params kWebSubInit{"(self, *, html: 'File' = None, url: 'str' = None)"};
// The star makes both arguments keyword-only. The initialiser fetches its values by the names in
// this text, so a renamed parameter has to be renamed in pdf_sub_init too.
constexpr Params kPDFSubInit{"(self, *, file: 'Union[File, FileResource]' = None, url: 'str' = None)"};

// Stores both values as given and checks nothing. A sub-result with neither html nor url can
// therefore be built; the error comes from web_sub_serialize.
py::object web_sub_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "html"_n, c[kWebSubInit["html"]]);
    set_attr(self, "url"_n, c[kWebSubInit["url"]]);
    return py::none();
}

// Sets url before file, the reverse of the signature. As with the web page, a missing source is
// reported at serialisation and not here.
py::object pdf_sub_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "url"_n, c[kPDFSubInit["url"]]);
    set_attr(self, "file"_n, c[kPDFSubInit["file"]]);
    return py::none();
}

// The one shape both kinds serialise to, {"url": url}, whether the address was given or comes from
// an upload. sub_deserialize reads the same key back, so the two must agree.
py::dict url_form(py::handle url) {
    py::dict form = new_dict(1);
    set_item(form, "url"_n, url);
    return form;
}

// A web page counts as given when it is not None (an empty URL is a URL).
py::object web_sub_serialize(Call& c) {
    // Both attributes are read once, up front, so the tests below and the value returned concern
    // the same objects. With url "" and a page also given, the result is the warning and {"url":
    // ""}, and nothing is uploaded.
    py::handle self = c.self();
    py::object html = get_attr(self, "html"_n);
    py::object url = get_attr(self, "url"_n);
    if (!url.is_none() && !html.is_none()) warn(c.globals(), "Both html and url are defined, url is used");
    if (!url.is_none()) return url_form(url);
    // Reached only when url is None, so a missing html here means that neither source was given.
    if (html.is_none()) raise(PyExc_ValueError, "Either provide html or url named argument");
    // The upload opens html with open_binary, so it has to be a File or something like it by now.
    // web_part turns strings and text streams into one beforehand.
    return url_form(upload_temporary_file(c, html, "webview.html"_n, "web"_n));
}

// A document counts as given when it is true.
py::object pdf_sub_serialize(Call& c) {
    // The url is tested for truth, unlike in the web version: url "" with a file uploads the file,
    // where a web page would serialise the empty address.
    py::handle self = c.self();
    py::object url = get_attr(self, "url"_n);
    if (truthy(url)) {
        // The file is read here just to decide on the warning; the address wins in either case and
        // no upload takes place.
        if (truthy(get_attr(self, "file"_n))) warn(c.globals(), "Both file and url are defined, url is used");
        return url_form(url);
    }
    py::object file = get_attr(self, "file"_n);
    // An empty string and None are both refused here, as is any file object that Python counts as
    // false.
    if (!truthy(file)) raise(PyExc_ValueError, "Either provide file or url named argument");
    return url_form(upload_temporary_file(c, file, "pdfview.pdf"_n, "pdf"_n));
}

// Shared by the web and PDF sub-results, since both serialise to the same form. It gives back a
// File made from the address, not a sub-result; data without a "url" key fails in the lookup.
py::object sub_deserialize(Call& c) {
    return method_of(c.global("File"_n), "from_url"_n)(get_item(c[kDeserializeParams["data"]], "url"_n));
}

// ---- WebResult, WebAndDataResult, PDFResult -------------------------------------------

constexpr Params kWebInit{"(self, *, html: 'Union[StringIO, File, str]' = None, url: 'str' = None)"};
// The web parameters with data added. web_and_data_init looks its arguments up in this signature
// and not in kWebInit, so a change to the common part has to be made in both.
constexpr Params kWebAndDataInit{
    "(self, *, html: 'Union[StringIO, File, str]' = None, url: 'str' = None, data: 'DataGroup' = None)"};
constexpr Params kPDFInit{"(self, *, file: 'Union[File, FileResource]' = None, url: 'str' = None)"};
// The path is the sole argument, so a result made this way leaves url at its default of None.
constexpr Params kFromPath{"(cls, file_path: 'Union[str, bytes, os.PathLike]') -> 'WebResult'"};
constexpr Params kPDFFromPath{"(cls, file_path: 'Union[str, bytes, os.PathLike]') -> 'PDFResult'"};

// The base initialiser runs first, then the arguments are stored untouched. Text becomes a File
// when _sub_results is read, so html or url assigned after construction still takes effect.
py::object web_init(Call& c) {
    init_view_result(c);
    py::handle self = c.self();
    set_attr(self, "html"_n, c[kWebInit["html"]]);
    set_attr(self, "url"_n, c[kWebInit["url"]]);
    return py::none();
}

// data may stay None here; web_and_data_sub_results puts an empty group in its place when the
// parts are built.
py::object web_and_data_init(Call& c) {
    init_view_result(c);
    py::handle self = c.self();
    set_attr(self, "html"_n, c[kWebAndDataInit["html"]]);
    set_attr(self, "url"_n, c[kWebAndDataInit["url"]]);
    set_attr(self, "data"_n, c[kWebAndDataInit["data"]]);
    return py::none();
}

// Keeps both sources, even when both are given; pdf_sub_serialize makes the choice between them.
py::object pdf_init(Call& c) {
    init_view_result(c);
    py::handle self = c.self();
    set_attr(self, "file"_n, c[kPDFInit["file"]]);
    set_attr(self, "url"_n, c[kPDFInit["url"]]);
    return py::none();
}

// File is looked up in the module's globals at the call, so a replacement set there is the one
// used. The path is handed on without being checked here.
OSTREL_CALLEE_FIRST(1)
py::object file_from_path(Call& c, py::handle path) { return call_method(c.global("File"_n), "from_path"_n, path); }

// In a classmethod c.self() is the class, so a subclass yields an instance of itself. The file
// goes in by keyword because the constructor takes no positional arguments.
py::object web_from_path(Call& c) {
    return call(c.self(), {}, kw<"html">, {file_from_path(c, c[kFromPath["file_path"]])});
}

// Works as web_from_path does, but passes the file as "file", the name that kPDFInit declares.
py::object pdf_from_path(Call& c) {
    return call(c.self(), {}, kw<"file">, {file_from_path(c, c[kPDFFromPath["file_path"]])});
}

// The page of a web result: text and text streams become a File, the rest
// is passed on as it is.
py::object web_part(Call& c) {
    // The conversion does not look at url: when both are given, the page is still made into a
    // File, and web_sub_serialize then drops it with a warning.
    py::handle self = c.self();
    py::object html = get_attr(self, "html"_n);
    py::object file = c.global("File"_n);
    // getvalue returns the whole text wherever the stream stands, so a partly read StringIO loses
    // nothing. An empty string also becomes a File and so counts as a given page; None passes
    // through as None.
    if (is_instance(html, c.global("StringIO"_n)))
        html = method_of(file, "from_data"_n)(call_method(html, "getvalue"_n));
    else if (PyUnicode_Check(html.ptr())) html = call_method(file, "from_data"_n, html);
    py::object web_sub_result = c.global("_WebSubResult"_n);
    return call(web_sub_result, {}, kw<"html", "url">, {html, get_attr(self, "url"_n)});
}

// The parts are built anew at each read of the property, so two reads give two separate
// sub-results.
py::object web_sub_results(Call& c) { return sub_results({web_part(c)}); }

// The page comes first and the data second. Missing or false data is replaced by a new
// DataGroup(), so the list has two parts even when no data was given.
py::object web_and_data_sub_results(Call& c) {
    py::object web = web_part(c);
    py::object data = get_attr(c.self(), "data"_n);
    if (!truthy(data)) data = call(c.global("DataGroup"_n));
    return sub_results({web, data_part(c, data)});
}

// The file needs no conversion, so both attributes go to the sub-result as they are.
py::object pdf_sub_results(Call& c) {
    py::handle self = c.self();
    py::object sub_result = c.global("_PDFSubResult"_n);
    return sub_results({call(sub_result, {}, kw<"file", "url">, {get_attr(self, "file"_n), get_attr(self, "url"_n)})});
}

}  // namespace

// web_part finds this class by its name in the module's globals, so the string here and the one
// there must change together.
ClassDecl web_sub_result_class() {
    return ClassDecl{"_WebSubResult", {"_SubResult"},
        "The web page of a view, by URL or uploaded as a temporary file.",
        {
            text_attribute("_type", "web"),
            method("__init__", kWebSubInit, web_sub_init),
            method("_serialize", "(self) -> 'dict'", web_sub_serialize,
                   ":raises ValueError: when neither html nor url is given."),
            staticmethod("_deserialize", kDeserializeParams, sub_deserialize),
        }};
}

// pdf_sub_results looks this name up in the module's globals. The class differs from the web one
// in its type text, its constructor and its test for a given source.
ClassDecl pdf_sub_result_class() {
    return ClassDecl{"_PDFSubResult", {"_SubResult"},
        "The PDF document of a view, by URL or uploaded as a temporary file.",
        {
            text_attribute("_type", "pdf"),
            method("__init__", kPDFSubInit, pdf_sub_init),
            method("_serialize", "(self) -> 'dict'", pdf_sub_serialize,
                   ":raises ValueError: when neither file nor url is given."),
            staticmethod("_deserialize", kDeserializeParams, sub_deserialize),
        }};
}

// _sub_results is a property, so it is read without a call, and from_path is bound to the class.
ClassDecl web_result_class() {
    return ClassDecl{"WebResult", {"_ViewResult"},
        "What a WebView returns: an HTML page, as content or by URL.",
        {
            text_attribute("_view_type_name", "web"),
            method("__init__", kWebInit, web_init,
                   ":param html: The page: HTML text, a text stream or a File.\n"
                   ":param url: The page's address; used instead of html when both are given."),
            classmethod("from_path", kFromPath, web_from_path, "The result of a page read from a local file."),
            property("_sub_results", "(self) -> 'List[_SubResult]'", web_sub_results),
        }};
}

// There is no from_path here: a page from a local file has to be opened as a File and passed as
// html, together with the data.
ClassDecl web_and_data_result_class() {
    return ClassDecl{"WebAndDataResult", {"_ViewResult"},
        "What a WebAndDataView returns: an HTML page beside a DataGroup.",
        {
            text_attribute("_view_type_name", "web_and_data"),
            method("__init__", kWebAndDataInit, web_and_data_init,
                   ":param html: The page: HTML text, a text stream or a File.\n"
                   ":param url: The page's address; used instead of html when both are given.\n"
                   ":param data: The items shown beside the page."),
            property("_sub_results", "(self) -> 'List[_SubResult]'", web_and_data_sub_results),
        }};
}

// The view type name "pdf" matches the type text of its single part, but they are separate
// attributes on separate classes.
ClassDecl pdf_result_class() {
    return ClassDecl{"PDFResult", {"_ViewResult"},
        "What a PDFView returns: a PDF document, as a file or by URL.",
        {
            text_attribute("_view_type_name", "pdf"),
            method("__init__", kPDFInit, pdf_init,
                   ":param file: The document: a File or a FileResource.\n"
                   ":param url: The document's address; used instead of file when both are given."),
            classmethod("from_path", kPDFFromPath, pdf_from_path, "The result of a document read from a local file."),
            property("_sub_results", "(self) -> 'List[_SubResult]'", pdf_sub_results),
        }};
}

// The result class is given by name, which has to equal the one declared in web_result_class.
ClassDecl web_view_class() {
    return view_decorator("WebView", "WebResult", "Marks a controller method as a web view: the method returns a WebResult.");
}

// Names the result declared in web_and_data_result_class, whose data argument is optional.
ClassDecl web_and_data_view_class() {
    return view_decorator("WebAndDataView", "WebAndDataResult",
                          "Marks a controller method as a web view with data beside it: the method returns a\n"
                          "WebAndDataResult.");
}

// Names the result declared in pdf_result_class; renaming that class means changing this string
// too.
ClassDecl pdf_view_class() {
    return view_decorator("PDFView", "PDFResult", "Marks a controller method as a PDF view: the method returns a PDFResult.");
}

}  // namespace ostrel::views
