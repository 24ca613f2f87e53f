// Module ostrel.external.mardune: the settlement program's worker job, the
// 1D and 2D settlement models with their parts, and the result-file parser.
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// The public names, in the order apps see them listed. The models and the
// parser join the list as their classes are built.
const std::vector<const char*> kPublicNames = {
    "CalculationModel",
    "ConsolidationModel",
    "MarduneAnalysis",
    "DrainGrid",
    "DrainType",
    "DrainageSimpleMode",
    "Metadata",
    "Model1D",
    "Model2D",
    "OutputFileParser",
    "VerticalDrain",
};

void body(ModuleBuilder& m) {
    m.import({"base64", "re"});
    m.from("abc", {"ABCMeta", "abstractmethod"});
    m.from("collections", {"OrderedDict"});
    m.from("datetime", {"datetime"});
    m.from("enum", {"Enum"});
    m.from("io", {"BytesIO", "StringIO"});
    m.from("typing", {"Union", "List", "Dict", "Tuple", "Any", "Optional", "cast"});
    m.from("..errors", {"ModelError", "ParsingError", "InternalError"});
    m.from("..core", {"_post_on_addon_endpoint", "Color", "File"});
    m.from(".external_program", {"ExternalProgram", "_JobContent", "_dseries_exception_map", "_get_dseries_file_body"});

    py::list public_names;
    for (const char* name : kPublicNames) public_names.append(name);
    m.set("__all__", public_names);

    // The class table, in creation order.
    m.cls(mardune_analysis_class());
    m.cls(calculation_model_class());
    m.cls(consolidation_model_class());
    m.cls(drain_type_class());
    m.cls(drain_grid_class());
    m.cls(drainage_simple_mode_class());
    m.cls(metadata_class());
    m.cls(material_class());
    m.cls(point_class());
    m.cls(curve_class());
    m.cls(curve_list_class());
    m.cls(pl_line_class());
    m.cls(boundary_class());
    m.cls(layer_class());
    m.cls(vertical_class());
    m.cls(vertical_drain_class());
    m.cls(geometry_1d_class());
    m.cls(load_class());
    m.cls(non_uniform_load_class());
    m.cls(other_load_class());
    m.cls(uniform_load_class());
    m.cls(model_class());
    m.cls(model_1d_class());
    m.cls(model_2d_class());
    // OutputFileParser: its compiled patterns, then its methods.
    m.cls(output_file_parser_class());
}

}  // namespace
}  // namespace ostrel::mardune

OSTREL_MODULE(mardune, "ostrel.external.mardune", ostrel::mardune::body)
