// Module ostrel.external.word: filling a word-processor template with values
// and images at its tags, through the platform's add-on service.
#include "word/word.hpp"

namespace ostrel::word {
namespace {

const std::vector<const char*> kPublicNames = {
    "render_word_file", "WordFileComponent", "WordFileImage", "WordFileResult", "WordFileTag", "WordFileTemplate",
};

void body(ModuleBuilder& m) {
    m.import({"base64", "json", "os"});
    m.from("abc", {"ABC", "abstractmethod"});
    m.from("io", {"BytesIO"});
    m.from("typing", {"List", "Optional", "Union", "BinaryIO"});
    m.from("..api_v1", {"API"});
    m.from("..core", {"_post_on_addon_endpoint", "File"});
    m.from("..errors", {"WordFileError"});
    m.from("..utils", {"_validate_jinja_identifier"});

    py::list public_names;
    for (const char* name : kPublicNames) public_names.append(name);
    m.set("__all__", public_names);

    // The classes and functions, in creation order.
    m.cls(component_class());
    m.cls(tag_class());
    m.cls(image_class());
    m.cls(result_class());
    m.cls(template_class());
    m.function(render_word_file_function());
    m.function(fill_request_body_function());
    m.function(call_fill_addon_function());
}

}  // namespace
}  // namespace ostrel::word

OSTREL_MODULE(word, "ostrel.external.word", ostrel::word::body)
