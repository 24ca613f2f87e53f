// Module ostrel.external.word: its classes and functions, each made by the
// module body in its place of the creation order.
#pragma once

#include "support/module.hpp"

namespace ostrel::word {

// components.cpp
ClassDecl component_class();
ClassDecl tag_class();
ClassDecl image_class();
ClassDecl result_class();

// template.cpp
ClassDecl template_class();
FunctionDecl render_word_file_function();
FunctionDecl fill_request_body_function();
FunctionDecl call_fill_addon_function();

// Everything in a seekable byte stream, read from position 0; the stream is
// put back where it was.
py::object read_whole(py::handle stream);

// base64 text of bytes, through the module's base64 of the moment.
py::object base64_text(const Call& c, py::handle content);

}  // namespace ostrel::word
