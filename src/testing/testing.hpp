// Module ostrel.testing: test doubles with which apps are tested without the
// platform. The module body creates the classes and functions from the
// definitions these functions return.
#pragma once

#include <initializer_list>
#include <vector>

#include "support/closures.hpp"
#include "support/module.hpp"

namespace ostrel::testing {

// A module-level function: its name, signature, body and docstring.
struct FunctionDecl {
    const char* name;
    Params signature;
    Impl impl;
    const char* doc;
};

// doubles.cpp
ClassDecl mocked_entity_type_class();
ClassDecl mocked_entity_revision_class();
ClassDecl mocked_user_class();
ClassDecl mocked_file_resource_class();

// entity.cpp
ClassDecl mocked_entity_class();

// entity_list.cpp
ClassDecl mocked_entity_list_class();

// views.cpp
FunctionDecl mock_params_from_file_function();
FunctionDecl mock_view_function();

// storage.cpp
FunctionDecl mock_storage_function();

// api.cpp
FunctionDecl mock_api_function();

// params.cpp
FunctionDecl mock_params_function();
FunctionDecl param_types_function();

// extension_mocks.cpp
FunctionDecl mock_mardune_analysis_function();
FunctionDecl mock_dsheetpiling_analysis_function();
FunctionDecl mock_dstability_analysis_function();
FunctionDecl mock_dgeostability_analysis_function();
FunctionDecl mock_dfoundations_analysis_function();

// scia_mock.cpp
FunctionDecl mock_scia_analysis_function();

// method_mocks.cpp
FunctionDecl mock_grlweap_analysis_function();
FunctionDecl mock_idea_rcs_analysis_function();
FunctionDecl mock_robot_analysis_function();
FunctionDecl mock_axisvm_analysis_function();

// keyed_mocks.cpp
FunctionDecl generic_type_builder_function();
std::vector<FunctionDecl> generic_type_functions();  // the forwarders, in order
FunctionDecl python_type_builder_function();
std::vector<FunctionDecl> python_type_functions();
FunctionDecl mock_excel_function();
FunctionDecl mock_rfem_analysis_function();

// checks.cpp
// `raise <module-level error class>`: the class, without a message.
[[noreturn]] void raise_global(Call& c, Name error);
// The call checked against the method of the same name of the module's
// platform class `cls`: inspect.signature(cls.method).bind(None, *named,
// *args, keyword=value, **kwargs), which raises the TypeError the platform
// method would. `args` and `kwargs` are the slots of the caller's *args
// and **kwargs.
void check_signature(Call& c, Name cls, Name method, std::initializer_list<py::handle> named, Arg args, Arg kwargs,
                     PyObject* keyword = nullptr, py::handle keyword_value = py::handle());
// Params holding a truthy value under a key the platform keeps for itself
// are refused with `error` (only params that are truthy themselves, when
// `only_truthy_params`).
void refuse_blacklisted(Call& c, py::handle params, Name error, bool only_truthy_params);

}  // namespace ostrel::testing
