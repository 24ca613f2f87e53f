// Module ostrel.external.spreadsheet: spreadsheet evaluation and template
// filling through the platform's add-on services, with the cells and ranges
// they take.
#include "spreadsheet/spreadsheet.hpp"

namespace ostrel::spreadsheet {
namespace {

// These names become the module's __all__. A name listed here that body never sets would make a
// star import raise AttributeError, so a new public class needs both an entry here and a
// declaration in body. Helpers such as _call_fill_spreadsheet_addon are left out.
const std::vector<const char*> kPublicNames = {
    "DirectInputCell",
    "DirectOutputCell",
    "InputCellRange",
    "NamedInputCell",
    "NamedOutputCell",
    "render_spreadsheet",
    "SpreadsheetCalculation",
    "SpreadsheetCalculationInput",
    "SpreadsheetResult",
    "SpreadsheetTemplate",
};

void body(ModuleBuilder& m) {
    m.import({"logging", "os"});
    m.from("abc", {"ABC", "abstractmethod"});
    m.from("io", {"BytesIO"});
    m.from("typing", {"Any", "List", "Optional", "Set", "Union", "BinaryIO"});
    m.from("..api_v1", {"API"});
    // File, _post_on_addon_endpoint, API and SpreadsheetError become module globals, which the
    // functions look up by name on each call.
    m.from("..core", {"_post_on_addon_endpoint", "File"});
    m.from("..errors", {"SpreadsheetError"});

    py::list public_names;
    for (const char* name : kPublicNames) public_names.append(name);
    m.set("__all__", public_names);
    // This needs the logging import above to have run already.
    py::object get_logger = m.global("logging").attr("getLogger");
    m.set("logger", get_logger(m.name()));

    // The classes and functions, in creation order.
    m.cls(named_cell_base_class());
    m.cls(named_input_cell_class());
    m.cls(calculation_input_class());
    m.cls(named_output_cell_class());
    m.cls(direct_cell_base_class());
    m.cls(direct_input_cell_class());
    m.cls(direct_output_cell_class());
    m.function(is_rectangular_function());
    m.cls(input_cell_range_class());
    m.function(stringify_value_function());
    m.cls(result_class());
    m.cls(calculation_class());
    m.cls(template_class());
    // render_spreadsheet may be set before the two helpers it calls, because it looks them up only
    // when it runs.
    m.function(render_spreadsheet_function());
    m.function(fill_request_body_function());
    m.function(call_fill_addon_function());
}

}  // namespace
}  // namespace ostrel::spreadsheet

OSTREL_MODULE(spreadsheet, "ostrel.external.spreadsheet", ostrel::spreadsheet::body)
