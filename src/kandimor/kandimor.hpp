// The cloud design-data client: its classes, made by the module body.
#pragma once

#include "support/module.hpp"

namespace ostrel::kandimor {

ClassDecl file_version_class();
ClassDecl file_class();
ClassDecl data_management_class();
ClassDecl aec_data_model_class();

// The exceptions that a step of the cloud file turns into its own error.
bool matches_any(const py::error_already_set& error, std::initializer_list<py::handle> types);

// The value of the Authorization header: "Bearer " followed by the token. A
// token the header cannot carry is refused with a message that leaves it
// out, before anything is sent.
py::object bearer(py::handle access_token);

}  // namespace ostrel::kandimor
