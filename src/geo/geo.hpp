// Module ostrel.geo: soils, soil layouts and CPT data. Each class family
// lives in its own file and hands the module body its table.
#pragma once

#include "support/module.hpp"

namespace ostrel::geo {

}  // namespace ostrel::geo
