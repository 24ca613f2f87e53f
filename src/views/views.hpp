// Module ostrel.views: the classes of the view content primitives, each made
// by the module body from the table its function returns.
#pragma once

#include "support/module.hpp"

namespace ostrel::views {


}  // namespace ostrel::views
