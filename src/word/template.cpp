// Filling a word-processor template with tags and images through the
// platform's fill service: WordFileTemplate, render_word_file and the job
// they post, which carries the template and its tags in one uploaded JSON
// file.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"
#include "support/streams.hpp"
#include "word/word.hpp"
#include "support/unpack.hpp"

namespace ostrel::word {
namespace {

// ---- WordFileTemplate --------------------------------------------------------------

constexpr Params kInit{"(self, file: 'BytesIO', components: 'List[WordFileComponent]')"};

// The components are not looked at until render, so a bad or repeated identifier goes unnoticed
// here. A _result of None marks a template that has not been rendered.
py::object template_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "_file"_n, c[kInit["file"]]);
    set_attr(self, "_components"_n, c[kInit["components"]]);
    set_attr(self, "_result"_n, py::none());
    return py::none();
}

constexpr Params kFromPath{
    "(cls, file_path: 'Union[str, bytes, os.PathLike]', components: 'List[WordFileComponent]') -> "
    "\"'WordFileTemplate'\""};

// The constructor gets what copy_into_memory returns for the path, not the path itself. The call
// goes through the class, so a subclass makes its own kind.
py::object template_from_path(Call& c) {
    return call(c.self(), copy_into_memory(c, c[kFromPath["file_path"]]), c[kFromPath["components"]]);
}

// Takes the same steps as render_word_file, then also fetches the filled document's bytes and
// keeps them in a WordFileResult on the template.
py::object template_render(Call& c) {
    py::handle self = c.self();
    py::object request_body = c.global("_create_fill_word_file_request_body"_n);
    py::object body = call(request_body, {get_attr(self, "_file"_n), get_attr(self, "_components"_n)});
    call(c.global("_call_fill_word_file_addon"_n), body);
    // The address comes from the body that was just posted: the service is told where to put the
    // result, and the same dict says where to fetch it. The post must therefore come first.
    py::object file = method_of(c.global("File"_n), "from_url"_n)(get_item(body, "result_download_url"_n));
    py::object content = call_method(file, "getvalue_binary"_n);
    // Set last, so a failure in any earlier step leaves the previous result in place. A second
    // successful render replaces it.
    set_attr(self, "_result"_n, call(c.global("WordFileResult"_n), {}, kw<"file_content">, {content}));
    return get_attr(self, "_result"_n);
}

// Reading the property does not start a render; before the first successful one it raises
// WordFileError.
py::object template_result(Call& c) {
    py::object result = get_attr(c.self(), "_result"_n);
    if (result.is_none()) raise(c.global("WordFileError"_n), "Render template first before trying to get results");
    return result;
}

// ---- the fill job ------------------------------------------------------------------

constexpr Params kRender{"(template: 'BinaryIO', components: 'List[WordFileComponent]') -> 'File'"};

// Keeps no state and hands back the File made from the address, without reading its bytes here.
py::object render_word_file(Call& c) {
    py::object body = call(c.global("_create_fill_word_file_request_body"_n), c[kRender["template"]],
                           c[kRender["components"]]);
    call(c.global("_call_fill_word_file_addon"_n), body);
    return method_of(c.global("File"_n), "from_url"_n)(get_item(body, "result_download_url"_n));
}

// By this rule "client" and "client.name" are valid, while "1st" and "client." are not. The text
// describes the check that _validate_jinja_identifier makes, so it should change if that check
// does.
constexpr const char* kInvalidIdentifier =
    "The identifier is invalid. The identifier should be a string that starts with a letter or underscore, "
    "followed by zero or more letters, digits, or underscores. This initial string can then be followed by zero "
    "or more occurrences of a dot (.) followed by another string with the same composition.";

constexpr Params kRequestBody{"(template: 'BinaryIO', components: 'List[WordFileComponent]') -> 'dict'"};

// Returns a dict of addresses, while the template and tags travel in an uploaded file. Both render
// functions start here and later read result_download_url from what it returns.
py::object fill_request_body(Call& c) {
    // Every tag is checked before the template is read or anything reaches
    // the platform.
    py::dict word_tags;
    // The components are walked once, so any iterable will do, a generator included. An empty one
    // gives an empty dict of tags.
    for (py::handle component : py::reinterpret_borrow<py::iterable>(c[kRequestBody["components"]])) {
        py::object identifier = get_attr(component, "identifier"_n);
        // The identifier is checked before it is used as a key, so a malformed one is reported as
        // such even if it also occurs twice.
        if (!truthy(call(c.global("_validate_jinja_identifier"_n), identifier)))
            raise(PyExc_ValueError, kInvalidIdentifier);
        // Without this test the update below would silently replace the earlier entry. With two
        // tags named 'client', the second finds the key left by the first and raises.
        if (contains(word_tags, identifier)) {
            py::object word_file_error = c.global("WordFileError"_n);
            raise(word_file_error, "There are two equal tags: " + utf8(formatted(identifier)));
        }
        // Merges the component's form into the common dict. The duplicate test relies on that form
        // being keyed by the identifier, as those of WordFileTag and WordFileImage are.
        method_of(word_tags, "update"_n)(call_method(component, "_serialize"_n));
    }
    // The stream's position is restored after reading, so the same template can be used for
    // another render.
    py::object template_content = read_whole(c[kRequestBody["template"]]);

    // One client serves both the upload and the request for the result's addresses.
    py::object api = call(c.global("API"_n));
    py::dict content = new_dict(2);
    // Encoded as base64 because JSON has no form for raw bytes.
    set_item(content, "file_content"_n, base64_text(c, template_content));
    set_item(content, "tags"_n, word_tags);
    // A tag value that JSON cannot represent raises here, before anything is uploaded.
    py::object text = call_method(c.global("json"_n), "dumps"_n, content);
    py::object payload = call_method(c.global("File"_n), "from_data"_n, text);
    py::object download_url;
    // The payload's stream is open just for the upload; the address is assigned to the outer
    // variable so that it outlives the block.
    with_block(call_method(payload, "open_binary"_n), [&](py::handle stream) {
        download_url = call_method(api, "_upload_temporary_file"_n, stream);
    });
    // Exactly three values are expected, in this order: the upload address, the arguments for that
    // upload, and the download address.
    auto urls = unpack<3>(call_method(api, "_generate_temporary_file_urls"_n));

    // The first three entries tell the service where to read the job and where to put the result;
    // the render functions use the fourth to fetch the filled file.
    py::dict body = new_dict(4);
    set_item(body, "download_url"_n, download_url);
    set_item(body, "result_upload_url"_n, urls[0]);
    set_item(body, "result_upload_kwargs"_n, urls[1]);
    set_item(body, "result_download_url"_n, urls[2]);
    return body;
}

constexpr Params kCallAddon{"(body: 'dict') -> 'None'"};

// Returns None whatever the service answers; the filled document is reached through the address in
// the body.
py::object call_fill_addon(Call& c) {
    // Made once and shared by later calls, like the zero in read_whole.
    static PyObject* const timeout = PyLong_FromLong(60);
    // Pairs the error's name, as a string, with the exception class. The dict is made at each
    // call, so it holds the WordFileError found in the module at that moment.
    py::dict error_mapping = new_dict(1);
    set_item(error_mapping, "TemplateSyntaxError"_n, c.global("WordFileError"_n));
    call(c.global("_post_on_addon_endpoint"_n), {"fillwordfile/v3/jobs/"_n, c[kCallAddon["body"]]},
         kw<"timeout", "error_mapping">, {timeout, error_mapping});
    return py::none();
}

}  // namespace

// render and result belong together: the first does the work and stores it, the second hands the
// stored object back without contacting the service.
ClassDecl template_class() {
    return ClassDecl{"WordFileTemplate", {},
        "Note: prefer the function render_word_file, which does the same and hands back the filled file.\n\n"
        "Fill wordfile template with components (e.g. text, image).\n\n"
        "Note that the template file should be a BytesIO object of a .docx file (not .doc).\n\n"
        "Example::\n\n"
        "    components = [\n"
        "        WordFileTag('client', 'ACME'),\n"
        "        WordFileTag('date', '2024-01-31'),\n"
        "        WordFileImage.from_path('logo.png', 'logo', width=300),\n"
        "    ]\n"
        "    template = WordFileTemplate.from_path('template.docx', components)\n"
        "    result = template.render()\n"
        "    document = result.file_content",
        {
            method("__init__", kInit, template_init,
                   ":param file: BytesIO object of the Word template\n"
                   ":param components: items that need to be inserted in the template"),
            classmethod("from_path", kFromPath, template_from_path,
                        "A template of the Word file at a local path.\n\n"
                        ":param file_path: complete path including extension\n"
                        ":param components: items that need to be inserted in the template"),
            method("render", "(self) -> 'WordFileResult'", template_render,
                   "Renders the docx template and returns the resulting file.\n\n"
                   "This reaches the platform's service, so it needs to be mocked in automated unit and\n"
                   "integration tests.\n\n"
                   ":raises WordFileError: when two components share a tag, or rendering fails."),
            property("result", "(self) -> 'WordFileResult'", template_result),
        }};
}

// Takes an open stream where WordFileTemplate.from_path takes a path, so opening and closing the
// file is left to the caller.
FunctionDecl render_word_file_function() {
    return FunctionDecl{"render_word_file", kRender, render_word_file,
        "Fills a Word file with components (e.g. text, image).\n\n"
        "Example::\n\n"
        "    components = [\n"
        "        WordFileTag('client', 'ACME'),\n"
        "        WordFileImage.from_path('logo.png', 'logo', width=300),\n"
        "    ]\n"
        "    with open('template.docx', 'rb') as template:\n"
        "        word_file = render_word_file(template, components)\n\n"
        "This reaches the platform's service, so it needs to be mocked in automated unit and\n"
        "integration tests.\n\n"
        ":param template: Word file template of type .docx (not .doc)\n"
        ":param components: components to fill the template with\n"
        ":returns: File object containing the rendered Word file\n"
        ":raises WordFileError: when rendering fails"};
}

// The name must stay equal to the one that template_render and render_word_file look up. A
// malformed identifier raises ValueError, a repeated one WordFileError.
FunctionDecl fill_request_body_function() {
    return FunctionDecl{"_create_fill_word_file_request_body", kRequestBody, fill_request_body,
        "Creates the body for the request which is sent to the add-on.\n\n"
        ":raises WordFileError: when there are duplicate tags"};
}

// Also looked up by name in both render functions, which pass it the body unchanged.
FunctionDecl call_fill_addon_function() {
    return FunctionDecl{"_call_fill_word_file_addon", kCallAddon, call_fill_addon};
}

}  // namespace ostrel::word
