// What an app places at the tags of a word-processor template (a value or an
// image), and the wrapper of the filled document.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"
#include "word/word.hpp"

namespace ostrel::word {

// Reads a stream from its start and puts it back where it stood. For ten bytes with the position
// at 4: tell gives 4, seek goes to 0, read returns ten bytes, and the last seek returns to 4. The
// stream must be seekable. Images and templates are both read this way, so a caller's partly read
// stream still gives its full content.
py::object read_whole(py::handle stream) {
    // Made at the first call and kept for the life of the process, so its reference is
    // deliberately not released.
    static PyObject* const start = PyLong_FromLong(0);
    py::object position = call_method(stream, "tell"_n);
    call_method(stream, "seek"_n, start);
    py::object content = call_method(stream, "read"_n);
    call_method(stream, "seek"_n, position);
    return content;
}

// b64encode returns bytes, which JSON cannot hold, so the result is decoded to a string: b"abc"
// becomes "YWJj". The base64 module is taken from the calling module's globals, which must
// therefore import it.
OSTREL_CALLEE_FIRST(1) py::object base64_text(const Call& c, py::handle content) {
    return call_method(call_method(c.global("base64"_n), "b64encode"_n, content), "decode"_n, "utf-8"_n);
}

namespace {

// ---- WordFileComponent -------------------------------------------------------------

constexpr Params kComponentInit{"(self, identifier: 'str')"};

// Abstract in Python, yet it has a body: the tag and image constructors reach it through super()
// to store the identifier. Whether the identifier is well formed is checked when the request body
// is built.
py::object component_init(Call& c) {
    set_attr(c.self(), "identifier"_n, c[kComponentInit["identifier"]]);
    return py::none();
}

// ---- WordFileTag -------------------------------------------------------------------

constexpr Params kTagInit{"(self, identifier: 'str', value: 'object')"};

// The value is kept as it is. It has to be something json.dumps accepts, because fill_request_body
// encodes it with the other tags.
py::object tag_init(Call& c) {
    c.call_super("__init__"_n, c[kTagInit["identifier"]]);
    set_attr(c.self(), "value"_n, c[kTagInit["value"]]);
    return py::none();
}

// The form is keyed by the identifier, so that the forms of several components can be merged into
// one dict: WordFileTag('client', 'ACME') gives {"client": {"value": "ACME"}}.
py::object tag_serialize(Call& c) {
    py::handle self = c.self();
    py::dict inner = new_dict(1);
    set_item(inner, "value"_n, get_attr(self, "value"_n));
    py::dict form = new_dict(1);
    // The key is the component's own identifier, known only at run time, unlike the fixed names
    // used for the inner dict.
    form[get_attr(self, "identifier"_n)] = inner;
    return form;
}

// ---- WordFileImage -----------------------------------------------------------------

constexpr Params kImageInit{
    "(self, file: 'BinaryIO', identifier: 'str', width: 'int' = None, height: 'int' = None)"};

// The image is read and encoded during construction, so the caller may close the file afterwards.
py::object image_init(Call& c) {
    py::handle self = c.self();
    c.call_super("__init__"_n, c[kImageInit["identifier"]]);
    // Called through the instance, so a subclass that overrides _get_file_content supplies the
    // content itself.
    set_attr(self, "file_content"_n, call_method(self, "_get_file_content"_n, c[kImageInit["file"]]));
    set_attr(self, "width"_n, c[kImageInit["width"]]);
    set_attr(self, "height"_n, c[kImageInit["height"]]);
    return py::none();
}

constexpr Params kFileContent{"(file: 'BinaryIO') -> 'str'"};

// The stream is read, and left where it was, before the bytes are encoded.
py::object image_file_content(Call& c) {
    // The result is the base64 string that image_init stores as file_content, not the raw bytes.
    py::object content = read_whole(c[kFileContent["file"]]);
    return base64_text(c, content);
}

constexpr Params kImageFromPath{
    "(cls, file_path: 'Union[str, bytes, os.PathLike]', identifier: 'str', width: 'int' = None, "
    "height: 'int' = None) -> \"'WordFileImage'\""};

py::object image_from_path(Call& c) {
    // Declared outside the block because the lambda assigns it and the function returns it once
    // the block has ended.
    py::object made;
    // Binary mode is needed: base64 encoding takes bytes, not text.
    py::object opened = call(c.global("open"_n), c[kImageFromPath["file_path"]], "rb"_n);
    with_block(opened, [&](py::handle file) {
        // The arguments are positional and must follow the order of kImageInit: file, identifier,
        // width, height. The constructor reads the stream inside the block, while the file is
        // still open, and the image keeps no hold on it.
        made = call(c.self(), file, c[kImageFromPath["identifier"]], c[kImageFromPath["width"]],
                    c[kImageFromPath["height"]]);
    });
    return made;
}

// Unlike a tag, an image carries a type beside its value. With identifier 'logo' and width 300 the
// form is {"logo": {"value": <base64>, "type": "image", "width": 300, "height": None}}; a size
// left out stays in the form as None.
py::object image_serialize(Call& c) {
    py::handle self = c.self();
    py::dict inner = new_dict(4);
    set_item(inner, "value"_n, get_attr(self, "file_content"_n));
    set_item(inner, "type"_n, "image"_n);
    set_item(inner, "width"_n, get_attr(self, "width"_n));
    set_item(inner, "height"_n, get_attr(self, "height"_n));
    py::dict form = new_dict(1);
    form[get_attr(self, "identifier"_n)] = inner;
    return form;
}

// ---- WordFileResult ----------------------------------------------------------------

constexpr Params kResultInit{"(self, *, file_content: 'bytes' = None)"};

// Stored under a private name, because file_content itself is a property that checks the value.
py::object result_init(Call& c) {
    set_attr(c.self(), "_file_content"_n, c[kResultInit["file_content"]]);
    return py::none();
}

// None alone means that there is no content; empty bytes are returned like any other.
py::object result_file_content(Call& c) {
    py::object content = get_attr(c.self(), "_file_content"_n);
    if (content.is_none()) raise(PyExc_ValueError, "This result does not have file_content");
    return content;
}

}  // namespace

// Both methods are abstract, so a concrete component must define its own constructor and
// _serialize. A new kind also needs an identifier attribute, which fill_request_body reads
// directly.
ClassDecl component_class() {
    return ClassDecl{"WordFileComponent", {"ABC"},
        " Abstract base class for specific word file components, such as tags, images... ",
        {
            abstract_method("__init__", kComponentInit, component_init),
            abstract_method("_serialize", "(self) -> 'dict'", not_implemented),
        }};
}

// The base is given by name, and the module creates it before this class.
ClassDecl tag_class() {
    return ClassDecl{"WordFileTag", {"WordFileComponent"}, " Add a value in a Word file template by tag. ",
        {
            method("__init__", kTagInit, tag_init,
                   ":param identifier: used to find the location in the template\n"
                   ":param value: what needs to be placed at tag location"),
            method("_serialize", "(self) -> 'dict'", tag_serialize),
        }};
}

// _get_file_content is static, so it takes the stream as its first argument even when called
// through an instance.
ClassDecl image_class() {
    return ClassDecl{"WordFileImage", {"WordFileComponent"},
        " Add an image in a Word file template. When neither width or height is provided, the original size is "
        "used.\n"
        "    When only one is provided, the other is scaled. When both are provided, both are used and the "
        "original aspect ratio\n"
        "    might be changed. ",
        {
            method("__init__", kImageInit, image_init,
                   ":param file: image to be placed at the tag location\n"
                   ":param identifier: used to find the location in the template\n"
                   ":param width: optional parameter for sizing. in Pt\n"
                   ":param height: optional parameter for sizing. in Pt"),
            staticmethod("_get_file_content", kFileContent, image_file_content,
                         "Gets the file content, base64 encodes it and decodes it as a string, to make the\n"
                         "content JSON serializable."),
            classmethod("from_path", kImageFromPath, image_from_path,
                        "Creates a WordFileImage from an image defined by its file path.\n\n"
                        ":param file_path: complete path including extension\n"
                        ":param identifier: used to find the location in the template\n"
                        ":param width: optional parameter for sizing. in Pt\n"
                        ":param height: optional parameter for sizing. in Pt"),
            method("_serialize", "(self) -> 'dict'", image_serialize),
        }};
}

// Has neither a base nor a docstring. template_render makes one with the downloaded bytes.
ClassDecl result_class() {
    return ClassDecl{"WordFileResult", {}, nullptr,
        {
            method("__init__", kResultInit, result_init),
            property("file_content", "(self) -> 'bytes'", result_file_content),
        }};
}

}  // namespace ostrel::word
