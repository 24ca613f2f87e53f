// Module ostrel.external.spreadsheet: its classes and functions, each made by
// the module body in its place of the creation order.
#pragma once

#include "support/module.hpp"

namespace ostrel::spreadsheet {

// cells.cpp
ClassDecl named_cell_base_class();
ClassDecl named_input_cell_class();
ClassDecl calculation_input_class();
ClassDecl named_output_cell_class();
ClassDecl direct_cell_base_class();
ClassDecl direct_input_cell_class();
ClassDecl direct_output_cell_class();
FunctionDecl is_rectangular_function();
ClassDecl input_cell_range_class();
FunctionDecl stringify_value_function();

// result.cpp
ClassDecl result_class();

// calculation.cpp
ClassDecl calculation_class();

// template.cpp
ClassDecl template_class();
FunctionDecl render_spreadsheet_function();
FunctionDecl fill_request_body_function();
FunctionDecl call_fill_addon_function();

// Shared by the two services.

// The platform API client's temporary upload of a whole stream: from
// position 0, whatever the stream's position, which is put back afterwards.
py::object upload_whole_stream(py::handle api, py::handle stream);

// `File.SourceType.URL == file.source_type` with the module's File of the
// moment: whether the file's content lives at a URL.
bool lives_at_url(const Call& c, py::handle file);

}  // namespace ostrel::spreadsheet
