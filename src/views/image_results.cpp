// Image views: a picture (SVG, JPEG, PNG or GIF, told apart by its content)
// carried inside the payload as base64 text, the results that hold it and
// their view decorators.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// The types the platform shows, in the order its messages list them.
py::tuple supported_types() {
    // Made at the first call and kept for the life of the process. The reference is released from
    // its wrapper on purpose: a static wrapper would drop it during program exit, when the
    // interpreter may already be gone.
    static PyObject* const types = [] {
        return py::make_tuple(py::str("svg"), py::str("jpeg"), py::str("png"), py::str("gif")).release().ptr();
    }();
    return py::reinterpret_borrow<py::tuple>(types);
}

// An optional XML declaration, then comments, then an svg element or
// document type, at the very start of the text.
constexpr const char* kSvgPattern =
    R"((?:<\?xml\b[^>]*>[^<]*)?(?:<!--.*?-->[^<]*)*(?:<svg|<!DOCTYPE svg)\b)";

// ---- _ImageSubResult ------------------------------------------------------------

constexpr Params kSubInit{"(self, image: 'Union[File, FileResource, StringIO, BytesIO]', image_type: 'Optional[str]')"};

// Brings each accepted kind of image to a File, so that the other methods deal with one interface.
// An unknown kind raises here, whereas the picture's content is first examined in
// sub_validate_type.
py::object sub_init(Call& c) {
    py::handle self = c.self();
    py::handle image = c[kSubInit["image"]];
    py::object file;
    if (is_instance(image, tuple_of({c.global("StringIO"_n), c.global("BytesIO"_n)}))) {
        // The whole buffer, wherever the stream's position is.
        file = method_of(c.global("File"_n), "from_data"_n)(call_method(image, "getvalue"_n));
    } else if (is_instance(image, c.global("FileResource"_n))) {
        // A FileResource is unwrapped to the File it holds.
        file = get_attr(image, "file"_n);
    } else if (is_instance(image, c.global("File"_n))) {
        file = py::reinterpret_borrow<py::object>(image);
    } else {
        raise(PyExc_TypeError, "Unsupported image type: " + str_utf8(py::type::handle_of(image)));
    }
    set_attr(self, "image"_n, file);
    set_attr(self, "_image_type"_n, c[kSubInit["image_type"]]);
    return py::none();
}

// Finds the type from the content in two steps: the filetype library for binary formats, then a
// pattern for SVG, which is text. The outcome is checked against the supported types and then
// against the expected type, if there is one.
py::object sub_validate_type(Call& c) {
    py::handle self = c.self();
    // Filled in from inside the block below, which captures it by reference. If it is still None
    // afterwards, neither step recognised the content.
    py::object detected = py::none();
    with_block(call_method(get_attr(self, "image"_n), "open_binary"_n), [&](py::handle stream) {
        py::object kind = call_method(c.global("filetype"_n), "guess"_n, stream);
        if (!kind.is_none()) {
            py::object parts = call_method(get_attr(kind, "mime"_n), "split"_n, py::str("/"));
            // The part behind the slash is the type, so "image/png" gives "png". The part before
            // it is not looked at: "video/mp4" gives "mp4", which the list of supported types
            // refuses later.
            if (py::len(parts) > 1) detected = parts[py::int_(1)];
            // Leaves the block and not the method, so the stream is closed and the checks below
            // still run.
            return;
        }
        // filetype leaves the stream where it found it: at the start.
        py::object text = call_method(call_method(stream, "read"_n), "decode"_n, py::str("latin1"));
        py::object re = c.global("re"_n);
        // DOTALL lets the dot match line breaks, without which a comment of several lines before
        // the svg element would hide it. The match is anchored at the start, so an svg element
        // embedded further down, in an HTML page for example, is not taken for a picture.
        py::object pattern = method_of(re, "compile"_n)(py::str(kSvgPattern), get_attr(re, "DOTALL"_n));
        if (truthy(call_method(pattern, "match"_n, text))) detected = py::str("svg");
    });
    if (detected.is_none()) raise(PyExc_TypeError, "Could not determine the image type.");
    std::string type_text = utf8(formatted(detected));
    // This catches content that was recognised but cannot be shown, such as "webp", and so gets a
    // message of its own.
    if (!contains(supported_types(), detected))
        raise(PyExc_TypeError, "Image type '" + type_text + "' is not one of the supported types " +
                                   str_utf8(supported_types()) + ".");
    py::object expected = get_attr(self, "_image_type"_n);
    // None or an empty text means that no particular type is expected.
    if (truthy(expected) && not_equals(expected, detected))
        raise(PyExc_TypeError,
              "Expected image of type '" + utf8(formatted(expected)) + "', but got '" + type_text + "' instead.");
    return detected;
}

// The type is found first, so an unsupported picture raises before its content is encoded. The
// content is then read anew from the File, as the stream used for detection is closed by now.
py::object sub_serialize(Call& c) {
    py::handle self = c.self();
    py::object type = call_method(self, "_validate_type"_n);
    py::object content = call_method(get_attr(self, "image"_n), "getvalue_binary"_n);
    py::object encoded = call_method(c.global("base64"_n), "b64encode"_n, content);
    py::dict form = new_dict(2);
    set_item(form, "type"_n, type);
    // b64encode returns bytes, and the payload needs text. Base64 writes three bytes as four
    // characters, so the picture grows by about a third.
    set_item(form, "data"_n, call_method(encoded, "decode"_n, py::str("ascii")));
    return form;
}


// Reverses the encoding in the caller's own dict: the text under "data" becomes a File with the
// original bytes, and "type" stays as it was sent.
py::object sub_deserialize(Call& c) {
    py::handle data = c[kDeserializeParams["data"]];
    py::object text = call_method(get_item(data, "data"_n), "encode"_n, py::str("ascii"));
    py::object content = call_method(c.global("base64"_n), "b64decode"_n, text);
    set_item(data, "data"_n, call_method(c.global("File"_n), "from_data"_n, content));
    return py::reinterpret_borrow<py::object>(data);
}

// ---- ImageResult and ImageAndDataResult ----------------------------------------------


constexpr Params kResultInit{"(self, image: 'Union[StringIO, BytesIO, File, FileResource]')"};

// The image is kept as given, without a check of its kind. An unsupported object therefore raises
// when the sub-results are made, not in this constructor.
py::object result_init(Call& c) {
    init_view_result(c);
    set_attr(c.self(), "image"_n, c[kResultInit["image"]]);
    return py::none();
}

constexpr Params kFromPath{"(cls, file_path: 'Union[str, bytes, os.PathLike]') -> \"'ImageResult'\""};

py::object result_from_path(Call& c) {
    // For a class method self is the class it was called on, so a subclass of ImageResult gets an
    // instance of itself.
    return call(c.self(), call_method(c.global("File"_n), "from_path"_n, c[kFromPath["file_path"]]));
}

constexpr Params kAndDataInit{"(self, image: 'Union[StringIO, BytesIO, File]', data: 'DataGroup')"};

// Like result_init, with the data kept for the second sub-result.
py::object and_data_init(Call& c) {
    init_view_result(c);
    py::handle self = c.self();
    set_attr(self, "image"_n, c[kAndDataInit["image"]]);
    set_attr(self, "data"_n, c[kAndDataInit["data"]]);
    return py::none();
}

// Passes None as the expected type, so any of the supported types is accepted. Creating the
// sub-result is also the step that turns the stored image into a File.
py::object image_part(Call& c) {
    py::object sub_result = c.global("_ImageSubResult"_n);
    return call(sub_result, get_attr(c.self(), "image"_n), py::none());
}

py::object result_sub_results(Call& c) { return sub_results({image_part(c)}); }

// The picture comes first, so an image of the wrong kind raises before the data part is made.
py::object and_data_sub_results(Call& c) {
    return sub_results({image_part(c), data_part(c, get_attr(c.self(), "data"_n))});
}

}  // namespace

// The type check is a method of the Python class and is called through the object, so a subclass
// can replace it and sub_serialize will use the replacement.
ClassDecl image_sub_result_class() {
    return ClassDecl{"_ImageSubResult", {"_SubResult"},
        "The picture of a view, sent inside the payload as base64 text.",
        {
            text_attribute("_type", "image"),
            method("__init__", kSubInit, sub_init, ":raises TypeError: for an image of another kind."),
            method("_serialize", "(self) -> 'dict'", sub_serialize),
            staticmethod("_deserialize", kDeserializeQuotedParams, sub_deserialize),
            method("_validate_type", "(self) -> 'str'", sub_validate_type,
                   "The picture's type, found from its content.\n\n"
                   ":raises TypeError: when the type is unknown, unsupported or not the one expected."),
        }};
}

// The picture can be given directly or through from_path, which makes a File from the path and
// then goes through the same constructor.
ClassDecl image_result_class() {
    return ClassDecl{"ImageResult", {"_ViewResult"},
        "What an ImageView returns: an SVG, JPEG, PNG or GIF picture.",
        {
            text_attribute("_view_type_name", "image"),
            method("__init__", kResultInit, result_init,
                   ":param image: The picture, as a File, a FileResource, or a text or byte stream."),
            property("_sub_results", "(self) -> 'List[_SubResult]'", result_sub_results),
            classmethod("from_path", kFromPath, result_from_path, "The result of a picture read from a local file."),
        }};
}

// Has no from_path; a picture from a local file has to be given as a File.
ClassDecl image_and_data_result_class() {
    return ClassDecl{"ImageAndDataResult", {"_ViewResult"},
        "What an ImageAndDataView returns: a picture beside a DataGroup.",
        {
            text_attribute("_view_type_name", "image_and_data"),
            method("__init__", kAndDataInit, and_data_init,
                   ":param image: The picture, as a File, a FileResource, or a text or byte stream.\n"
                   ":param data: The items shown beside the picture."),
            property("_sub_results", "(self) -> 'List[_SubResult]'", and_data_sub_results),
        }};
}

ClassDecl image_view_class() {
    return view_decorator("ImageView", "ImageResult",
                      "Marks a controller method as an image view: the method returns an ImageResult.");
}

// Its result class is separate from ImageResult and not derived from it, so the two decorators
// expect different results.
ClassDecl image_and_data_view_class() {
    return view_decorator("ImageAndDataView", "ImageAndDataResult",
                      "Marks a controller method as an image view with data beside it: the method returns an\n"
                      "ImageAndDataResult.");
}

}  // namespace ostrel::views
