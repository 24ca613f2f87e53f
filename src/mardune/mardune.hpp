// Module ostrel.external.mardune: the settlement program's worker job, its
// model and the parts the model is built from. Each class is made by the
// module body from the table its function returns.
#pragma once

#include <string>

#include "support/errors.hpp"
#include "support/module.hpp"

namespace ostrel::mardune {

// raise ModelError(message), the error class read from the module namespace now.
[[noreturn]] inline void refuse(const Call& c, const std::string& message) {
    raise(c.global("ModelError"_n), message);
}

// analysis.cpp
ClassDecl mardune_analysis_class();

// enumerations.cpp
ClassDecl calculation_model_class();
ClassDecl consolidation_model_class();
ClassDecl drain_type_class();
ClassDecl drain_grid_class();

// metadata.cpp
ClassDecl metadata_class();

// materials.cpp
ClassDecl material_class();

// curves.cpp
ClassDecl point_class();
ClassDecl curve_class();
ClassDecl curve_list_class();
ClassDecl pl_line_class();
ClassDecl boundary_class();

// layers.cpp
ClassDecl layer_class();
ClassDecl vertical_class();

// drains.cpp
ClassDecl drainage_simple_mode_class();
ClassDecl vertical_drain_class();

// geometry.cpp
ClassDecl geometry_1d_class();

// loads.cpp
ClassDecl load_class();
ClassDecl non_uniform_load_class();
ClassDecl other_load_class();
ClassDecl uniform_load_class();

// model.cpp
ClassDecl model_class();

// model_1d.cpp
ClassDecl model_1d_class();

// model_2d.cpp
ClassDecl model_2d_class();
// output_parser.cpp
ClassDecl output_file_parser_class();

}  // namespace ostrel::mardune
