// Module ostrel.external.spreadsheet: its classes and functions, each made by
// the module body in its place of the creation order.
#pragma once

#include "support/module.hpp"

namespace ostrel::spreadsheet {

}  // namespace ostrel::spreadsheet
