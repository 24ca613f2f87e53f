// Module ostrel.external.robot: its class, made by the module body.
#pragma once

#include "support/module.hpp"

namespace ostrel::robot {

// analysis.cpp
ClassDecl analysis_class();

}  // namespace ostrel::robot
