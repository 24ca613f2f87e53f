// Module ostrel.testing: doubles of the platform's entities, API, storage and
// params, and of the outside analysis programs, for apps' unit tests.
#include "testing/testing.hpp"

namespace ostrel::testing {
namespace {

void define(ModuleBuilder& m, const FunctionDecl& decl) { m.function(decl.name, decl.signature, decl.impl, decl.doc); }

// Fills the module from top to bottom. The imports come first because later steps read File and
// Union back from the module's globals.
void body(ModuleBuilder& m) {
    m.import({"collections", "copy", "datetime", "functools", "inspect", "json", "sys", "types"});
    m.from("io", {"BytesIO", "StringIO"});
    m.from("unittest", {"mock"});
    m.from("munch", {"Munch"});
    m.from("typing", {"BinaryIO", "Callable", "Any", "Type", "cast", "Dict", "Union", "Sequence", "List", "Iterator",
                      "Optional", "TextIO", "Tuple"});
    // The leading dots make these imports relative to the ostrel package, the parent of this
    // module.
    m.from(".api_v1", {"EntityType", "Entity", "EntityList", "EntityRevision", "User", "FileResource", "_API"});
    m.from(".core", {"OstrelController", "_validate_storage_scope", "File"});
    m.from(".errors", {"EntityNotFoundError", "EntityCreateError", "EntityDeleteError", "EntityReviseError"});
    m.from(".parametrization", {"_PARAMS_BLACKLIST", "Parametrization", "_deserialize_params", "_deserialize_summary"});
    // Every patcher, also those of decorators a test never uses: the
    // platform ships them together, and a missing one is a broken install.
    m.from("._testing", {"_mock_ParamsFromFile", "_mock_Storage", "_mock_API", "_mock_params", "_mock_View",
                         "_mock_SciaAnalysis", "_mock_MarduneAnalysis", "_mock_DSheetPilingAnalysis",
                         "_mock_DStabilityAnalysis", "_mock_DGeoStabilityAnalysis", "_mock_DFoundationsAnalysis",
                         "_mock_GRLWeapAnalysis", "_mock_RobotAnalysis", "_mock_IdeaRcsAnalysis", "_mock_AxisVMAnalysis",
                         "_mock_GenericAnalysis", "_mock_DynamoAnalysis", "_mock_MatlabAnalysis", "_mock_PythonAnalysis",
                         "_mock_ETABSAnalysis", "_mock_PlaxisAnalysis", "_mock_RevitAnalysis", "_mock_SAP2000Analysis",
                         "_mock_TeklaAnalysis", "_mock_Excel", "_mock_RFEMAnalysis"});

    // One File made at import time and shared by the whole module. It needs the File imported from
    // .core above, and if from_data raises, the import of ostrel.testing fails with it.
    m.set("_DEFAULT_FILE", m.global("File").attr("from_data")("mocked content"));

    // The creation table, in order.
    define(m, mock_params_from_file_function());
    define(m, mock_storage_function());
    m.cls(mocked_entity_type_class());
    m.cls(mocked_entity_revision_class());
    m.cls(mocked_user_class());
    m.cls(mocked_file_resource_class());
    m.cls(mocked_entity_class());
    m.cls(mocked_entity_list_class());
    define(m, mock_api_function());
    define(m, mock_params_function());
    define(m, param_types_function());
    define(m, mock_view_function());
    define(m, mock_scia_analysis_function());
    define(m, mock_mardune_analysis_function());
    define(m, mock_dsheetpiling_analysis_function());
    define(m, mock_dstability_analysis_function());
    define(m, mock_dgeostability_analysis_function());
    define(m, mock_dfoundations_analysis_function());
    define(m, mock_grlweap_analysis_function());
    define(m, mock_idea_rcs_analysis_function());
    define(m, mock_robot_analysis_function());
    define(m, mock_axisvm_analysis_function());
    define(m, generic_type_builder_function());
    // The forwarders come as a list, so one added to generic_type_functions is registered without
    // a change here. The same holds for python_type_functions below.
    for (const FunctionDecl& forwarder : generic_type_functions()) define(m, forwarder);
    define(m, python_type_builder_function());
    for (const FunctionDecl& forwarder : python_type_functions()) define(m, forwarder);

    // Wraps a built-in type object in a handle that owns no reference. That is enough because
    // make_tuple takes references of its own.
    auto builtin = [](PyTypeObject* type) { return py::handle(reinterpret_cast<PyObject*>(type)); };
    // Equals Union[str, int, float, bool] in Python. Several subscripts reach __getitem__ as one
    // tuple, hence make_tuple.
    m.set("CellValue", m.global("Union")[py::make_tuple(builtin(&PyUnicode_Type), builtin(&PyLong_Type),
                                                        builtin(&PyFloat_Type), builtin(&PyBool_Type))]);
    define(m, mock_excel_function());
    define(m, mock_rfem_analysis_function());

    // doctest reads __test__ for additional examples to run; an empty dict adds none.
    m.set("__test__", py::dict());
}

}  // namespace
}  // namespace ostrel::testing

// Stands outside the namespace, so body is named in full. It can be reached although it is in an
// unnamed namespace, because this is the same translation unit.
OSTREL_MODULE(testing, "ostrel.testing", ostrel::testing::body)
