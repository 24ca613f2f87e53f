// Module ostrel.external.spreadsheet: spreadsheet evaluation and template
// filling through the platform's add-on services, with the cells and ranges
// they take.
#include "spreadsheet/spreadsheet.hpp"

namespace ostrel::spreadsheet {
namespace {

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
    m.from("..core", {"_post_on_addon_endpoint", "File"});
    m.from("..errors", {"SpreadsheetError"});

    py::list public_names;
    for (const char* name : kPublicNames) public_names.append(name);
    m.set("__all__", public_names);
    m.set("logger", m.global("logging").attr("getLogger")(m.name()));
}

}  // namespace
}  // namespace ostrel::spreadsheet

OSTREL_MODULE(spreadsheet, "ostrel.external.spreadsheet", ostrel::spreadsheet::body)
