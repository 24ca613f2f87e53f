// KandimorResult and KandimorView: a document kept in the Kandimor cloud
// service, shown in the service's own web viewer through a generated page
// that goes out as an ordinary web view.
#include <string>

#include "support/errors.hpp"
#include "support/objects.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// The service's public API host, from which the page loads the viewer library.
constexpr const char* kViewerHost = "https://api.kandimor.example";

// The page up to the token constant's value.
std::string page_opening() {
    // The first literal is wrapped in std::string because two plain char pointers can't be joined
    // with +; the later pieces then append to that string. The text stops right after "accessToken
    // = ", so what follows has to be a complete JavaScript expression with its own quotes.
    return std::string(
               "<!DOCTYPE html>\n"
               "<html>\n"
               "<head>\n"
               "  <meta charset=\"UTF-8\">\n"
               "  <title>Kandimor Viewer</title>\n"
               "  <link rel=\"stylesheet\" href=\"") +
           kViewerHost +
           "/modelderivative/v2/viewers/7.*/style.min.css\" type=\"text/css\">\n"
           "  <script src=\"" +
           kViewerHost +
           "/modelderivative/v2/viewers/7.*/viewer3D.min.js\"></script>\n"
           "  <style>\n"
           "    body { margin: 0; }\n"
           "    #kandimorViewerDiv { position: absolute; width: 100%; height: 100%; }\n"
           "  </style>\n"
           "</head>\n"
           "<body>\n"
           "  <div id=\"kandimorViewerDiv\"></div>\n"
           "  <script>\n"
           "    const accessToken = ";
}

// From the token constant's end to the document id.
constexpr const char* kPageMiddle = ";\n    const documentId = 'urn:";

// After the document id: the error table, the console lines and the viewer.
constexpr const char* kPageRest = R"JS(';

    const ERROR_MESSAGES = {
      1: "Unknown failure occurred",
      2: "Bad data - corrupted or malformed file",
      3: "Network failure - check internet connection",
      4: "Access denied - check permissions",
      5: "File not found - incorrect URN or deleted file",
      6: "Server error - try again later",
      7: "Network error - unexpected response",
      8: "WebGL not supported - update browser",
      9: "No viewable content in document",
      10: "WebGL disabled - enable in browser settings",
      11: "Empty model - no geometry found",
      12: "Collaboration server error"
    };

    function showError(code, msg = "") {
      const text = ERROR_MESSAGES[code] || "Unknown error";
      const box = document.createElement("div");
      box.style.padding = "20px";
      box.style.fontFamily = "monospace";
      box.textContent = "Error " + code + ": " + text;
      if (msg) {
        box.appendChild(document.createElement("br"));
        box.appendChild(document.createTextNode("Details: " + msg));
      }
      const viewerDiv = document.getElementById("kandimorViewerDiv");
      viewerDiv.replaceChildren(box);
    }

    console.log("Viewer script loaded:", typeof Kandimor);
    console.log("Document ID:", documentId.substring(0, 40) + "\u2026");
    console.log("Token length:", accessToken.length, "chars");

    Kandimor.Viewing.Initializer({ env: "KandimorProduction", accessToken: accessToken }, function () {
      Kandimor.Viewing.Document.load(documentId, onDocumentLoadSuccess, onDocumentLoadFailure);
    });

    function onDocumentLoadSuccess(doc) {
      const viewable = doc.getRoot().getDefaultGeometry();
      const viewer = new Kandimor.Viewing.GuiViewer3D(document.getElementById("kandimorViewerDiv"));
      viewer.start();
      viewer.loadDocumentNode(doc, viewable, { keepCurrentModels: true })
        .then(function () {
          console.log("Model loaded");
        })
        .catch(function (error) {
          console.error("loadDocumentNode error:", error);
          showError(1, error.message);
        });
    }

    function onDocumentLoadFailure(code, msg) {
      console.error("Document load failure:", code, msg);
      showError(code, msg);
    }
  </script>
</body>
</html>
)JS";

void append_escape(std::string& out, Py_UCS4 unit) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

// The token as a JavaScript string literal that nothing in it can end: JSON
// escapes for quotes, backslashes and control characters, and \u escapes
// for everything outside printable ASCII and for the characters that could
// close the script element or the line (<, >, &, U+2028, U+2029).
std::string script_string(py::handle text) {
    std::string out = "\"";
    // These macros read the string object's storage without checking its type, so the argument
    // must be a Python str; result_sub_results makes sure of that before it calls.
    Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    // A str stores its characters in units of 1, 2 or 4 bytes; kind tells PyUnicode_READ which, so
    // that i counts code points and not bytes.
    int kind = PyUnicode_KIND(text.ptr());
    const void* data = PyUnicode_DATA(text.ptr());
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 ch = PyUnicode_READ(kind, data, i);
        // The continue statements belong to the for loop: a character handled here skips the range
        // test below, and just the default case goes on to it.
        switch (ch) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '<': case '>': case '&': append_escape(out, ch); continue;
            default: break;
        }
        // U+2028 and U+2029 fall under this test too, and so does a lone surrogate, which is
        // written as its own escape. The result is therefore pure ASCII, whatever the token holds.
        if (ch < 0x20 || ch >= 0x7F) {
            if (ch > 0xFFFF) {
                Py_UCS4 v = ch - 0x10000;
                append_escape(out, 0xD800 + (v >> 10));
                append_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_escape(out, ch);
            }
            continue;
        }
        // Just 0x20 to 0x7E get this far, so the cast to char loses nothing.
        out += static_cast<char>(ch);
    }
    out += "\"";
    return out;
}

// ---- KandimorResult ----------------------------------------------------------------

constexpr Params kInit{"(self, kandimor_file: 'Union[KandimorFile, str]', *, access_token: 'str')"};

py::object result_init(Call& c) {
    init_view_result(c);
    py::handle self = c.self();
    // Kept as given: whether this is a file or a URN is decided when _sub_results is read, and no
    // version is looked up here.
    set_attr(self, "_kandimor_file"_n, c[kInit["kandimor_file"]]);
    set_attr(self, "_access_token"_n, c[kInit["access_token"]]);
    return py::none();
}

// Runs anew on each read of the property, so a KandimorFile is asked for its latest version each
// time and the page is built again from the answer.
py::object result_sub_results(Call& c) {
    py::handle self = c.self();
    py::object source = get_attr(self, "_kandimor_file"_n);
    py::object token = get_attr(self, "_access_token"_n);
    py::object urn = source;
    // Anything that is not a KandimorFile is taken to be the URN itself. The file's method gets
    // the token as it was passed in, not the text made from it below.
    if (is_instance(source, c.global("KandimorFile"_n)))
        urn = get_attr(call_method(source, "get_latest_version"_n, token), "urn"_n);

    // base64url of the URN's UTF-8, without its padding.
    py::object encoded = method_of(c.global("base64"_n), "urlsafe_b64encode"_n)(
        call_method(urn, "encode"_n, py::str("utf-8")));
    // The encoder returns bytes, hence the decode before the strip. 'urn:a' is encoded as
    // 'dXJuOmE=' and becomes 'dXJuOmE'. What remains is letters, digits, '-' and '_', none of
    // which can end the single-quoted literal the id is put into, so it needs no escaping.
    py::object document_id = call_method(call_method(encoded, "decode"_n), "rstrip"_n, py::str("="));

    // script_string reads the storage of a real str, so a token of another type is turned into its
    // text first.
    py::object token_text = PyUnicode_Check(token.ptr()) ? token : formatted(token);
    // The order of the parts matters: the token brings its own quotes, while the document id's
    // opening quote is the one before "urn:" in kPageMiddle and its closing quote is the first
    // character of kPageRest.
    std::string page = page_opening() + script_string(token_text) + kPageMiddle + utf8(document_id) + kPageRest;
    py::object html = call_method(c.global("File"_n), "from_data"_n, from_utf8(page));
    return sub_results({call(c.global("_WebSubResult"_n), {}, kw<"html">, {html})});
}

}  // namespace

// kInit is both the signature given here and the table from which result_init takes its argument
// slots, so a renamed parameter has to be changed in both places.
ClassDecl kandimor_result_class() {
    return ClassDecl{"KandimorResult", {"_ViewResult"},
        "What a KandimorView returns: a document of the Kandimor cloud service, shown in the service's\n"
        "web viewer. The viewer page carries the access token, with which the user's browser fetches the\n"
        "document.",
        {
            text_attribute("_view_type_name", "web"),
            method("__init__", kInit, result_init,
                   ":param kandimor_file: The file (its latest version is shown), or the URN of one version,\n"
                   "    as in 'urn:kdmr.wipprod:fs.file:vf.XXX?version=Y'.\n"
                   ":param access_token: The user's access token for the Kandimor service."),
            property("_sub_results", "(self) -> 'List[_SubResult]'", result_sub_results),
        }};
}

// Refers to the result class by name, which has to stay the same as the one declared in
// kandimor_result_class.
ClassDecl kandimor_view_class() {
    return view_decorator("KandimorView", "KandimorResult",
                          "Marks a controller method as a Kandimor document view: the method returns a\n"
                          "KandimorResult.");
}

}  // namespace ostrel::views
