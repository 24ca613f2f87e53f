// Module ostrel.geo: soils, 1D and 2D soil layouts, CPT data and their plots.
#include "geo/geo.hpp"
#include "geo/layouts_2d.hpp"

namespace ostrel::geo {
namespace {

void body(ModuleBuilder& m) {
    m.import({"base64", "math", "os", "warnings", "functools"});
    m.from("abc", {"ABC", "abstractmethod"});
    m.from("io", {"BytesIO", "StringIO"});
    m.from("typing", {"cast", "Dict", "List", "Optional", "Tuple", "Union"});
    m.from(".core", {"Color", "ISCLOSE_RTOL", "ISCLOSE_ATOL", "_post_on_addon_endpoint", "File"});
    m.from(".errors", {"GEFClassificationError", "GEFParsingError"});
    m.from(".geometry",
           {"CircularExtrusion", "Group", "Line", "Material", "Point", "Polyline", "Polygon", "TransformableObject"});
    m.from(".views", {"Label"});
    // The heavy third-party packages warn about their own affairs while they
    // load; none of that is the app's business.
    m.silenced([&] {
        m.import_as("numpy", "np");
        m.import_as("pandas", "pd");
        m.import_as("matplotlib.pyplot", "plt");
        m.from("matplotlib.patches", {"Rectangle"});
        m.from("munch", {"Munch", "munchify", "unmunchify"});
    });
    m.set("GEFParsingException", m.global("GEFParsingError"));
    remember_munch(m);

    // The definition table, in creation order. The CPT classes and
    // gef_visualization come first, PiezoLine between UndefinedSoil and
    // SoilLayer, SoilLayer2D between SoilLayer and SoilLayout, and the 2D
    // layouts with their helpers after the replacement function.
    m.cls(classification_method_class());
    m.cls(robertson_method_class());
    m.cls(table_method_class());
    m.cls(index_method_class());
    m.cls(qualification_table_plot_class());
    m.cls(gef_data_class());
    m.cls(gef_file_class());
    m.function(gef_visualization_function());
    m.cls(soil_class());
    m.cls(undefined_soil_class());
    m.cls(piezo_line_class());
    m.cls(soil_layer_class());
    m.cls(soil_layer_2d_class());
    m.cls(soil_layout_class());
    remember_soil_classes(m);
    define_replacement_function(m);
    m.cls(positional_soil_layout_class());
    m.cls(soil_layout_2d_class());
    for (const FunctionDecl& function : combine_functions()) m.function(function);
    m.function(check_soil_layouts_function());

    m.set("__test__", py::dict());
}

}  // namespace
}  // namespace ostrel::geo

OSTREL_MODULE(geo, "ostrel.geo", ostrel::geo::body)
