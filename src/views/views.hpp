// Module ostrel.views: the classes of the view content primitives, each made
// by the module body from the table its function returns.
#pragma once

#include "support/module.hpp"

namespace ostrel::views {

// data.cpp
ClassDecl data_status_class();
ClassDecl data_item_class();
ClassDecl data_group_class();


}  // namespace ostrel::views
