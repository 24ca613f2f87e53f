// Module ostrel.external.word: its classes and functions, each made by the
// module body in its place of the creation order.
#pragma once

#include "support/module.hpp"

namespace ostrel::word {

}  // namespace ostrel::word
