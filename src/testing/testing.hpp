// Module ostrel.testing: test doubles with which apps are tested without the
// platform. The module body creates the classes from the tables these
// functions return.
#pragma once

#include "support/module.hpp"

namespace ostrel::testing {

// doubles.cpp
ClassDecl mocked_entity_type_class();
ClassDecl mocked_entity_revision_class();
ClassDecl mocked_user_class();
ClassDecl mocked_file_resource_class();

// entity.cpp
ClassDecl mocked_entity_class();

// entity_list.cpp
ClassDecl mocked_entity_list_class();

}  // namespace ostrel::testing
