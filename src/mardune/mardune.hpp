// Module ostrel.external.mardune: the settlement program's worker job, its
// model and the parts the model is built from. Each class is made by the
// module body from the table its function returns.
#pragma once

#include "support/module.hpp"

namespace ostrel::mardune {

// analysis.cpp
ClassDecl mardune_analysis_class();

// enumerations.cpp
ClassDecl calculation_model_class();
ClassDecl consolidation_model_class();
ClassDecl drain_type_class();
ClassDecl drain_grid_class();

}  // namespace ostrel::mardune
