// Module ostrel.views: view results, their content primitives, summaries and
// view decorators.
#include "support/objects.hpp"
#include "views/views.hpp"
#include "support/statements.hpp"

namespace ostrel::views {
namespace {

// The public names: the cloud viewer first, then the rest alphabetically, as
// apps have always seen them listed.
const std::vector<const char*> kPublicNames = {
    "KandimorResult",
    "KandimorView",
    "DataGroup",
    "DataItem",
    "DataResult",
    "DataStatus",
    "DataView",
    "GeoJSONAndDataResult",
    "GeoJSONAndDataView",
    "GeoJSONResult",
    "GeoJSONView",
    "GeometryAndDataResult",
    "GeometryAndDataView",
    "GeometryResult",
    "GeometryView",
    "IFCAndDataResult",
    "IFCAndDataView",
    "IFCResult",
    "IFCView",
    "ImageAndDataResult",
    "ImageAndDataView",
    "ImageResult",
    "ImageView",
    "InteractionEvent",
    "Label",
    "MapAndDataResult",
    "MapAndDataView",
    "MapCircle",
    "MapEntityLink",
    "MapFeature",
    "MapLabel",
    "MapLegend",
    "MapLine",
    "MapPoint",
    "MapPolygon",
    "MapPolyline",
    "MapResult",
    "MapView",
    "PDFResult",
    "PDFView",
    "PlotlyAndDataResult",
    "PlotlyAndDataView",
    "PlotlyResult",
    "PlotlyView",
    "Summary",
    "SummaryItem",
    "TableCell",
    "TableHeader",
    "TableResult",
    "TableView",
    "WebAndDataResult",
    "WebAndDataView",
    "WebResult",
    "WebView",
};

// Builds the type by subscripting the Union object, the same operation as writing Union[...] in
// Python. Both datetime and Union are read from the module's globals, so body must have run its
// imports before calling this.
py::object table_cell_value(ModuleBuilder& m) {
    py::object builtins = import_module("builtins");
    py::object datetime = m.global("datetime");
    // The global datetime is the module, so the date and time class is its attribute of the same
    // name. None stands for its own type here: typing turns it into NoneType, which makes an empty
    // value a valid member.
    py::tuple members = py::make_tuple(builtins.attr("str"), builtins.attr("float"), builtins.attr("int"),
                                       builtins.attr("bool"), datetime.attr("datetime"), datetime.attr("date"),
                                       py::none());
    // Python passes Union[a, b] to the subscript as one tuple, so handing over the tuple gives a
    // union of its seven members rather than a union of one.
    return m.global("Union")[members];
}

// Fills the module in a fixed order: imports, then the public names and logger, then the classes.
// Code run later finds its helpers by name among these globals, so dropping an import that looks
// unused here can break a method defined in another source file.
void body(ModuleBuilder& m) {
    // The Plotly sub-result looks json up by name when it serializes a dict, and table_cell_value
    // needs datetime bound as a module, not as the class.
    m.import({"base64", "hashlib", "json", "logging", "math", "re", "warnings", "os", "datetime", "copy"});
    m.from("._vendor", {"filetype"});
    m.from("abc", {"ABC", "abstractmethod"});
    m.from("collections", {"OrderedDict"});
    m.from("enum", {"Enum"});
    m.from("inspect", {"signature"});
    m.from("io", {"BytesIO", "StringIO"});
    m.from("typing", {"Any", "Callable", "Tuple", "Dict", "List", "Optional", "Type", "Union", "Sequence", "Literal",
                      "TYPE_CHECKING"});
    // FileResource from this import and File from the next one are the two types the IFC
    // sub-result tests a model against, by these exact names.
    m.from(".api_v1", {"API", "FileResource", "_API"});
    m.from(".core", {"Color", "File", "_Result"});
    m.from(".errors", {"ViewError", "SummaryError"});
    m.from(".external.kandimor", {"KandimorFile"});
    m.from(".geometry", {"Point", "TransformableObject", "GeoPoint", "GeoPolygon", "GeoPolyline", "_GLTF"});
    m.silenced([&] { m.from("munch", {"Munch"}); });
    // Names for annotations only; never true at run time, so loading the
    // module imports neither pandas nor plotly.
    if (truthy(m.global("TYPE_CHECKING"))) {
        m.import_as("pandas", "pd");
        m.import_as("plotly.graph_objects", "go");
        m.from("pandas.io.formats.style", {"Styler"});
    }

    // A star import fetches each name in __all__ and raises AttributeError for one the module
    // lacks. A new public class therefore needs an entry in kPublicNames as well as its m.cls line
    // below. Underscored classes such as _PlotlySubResult stay out of the list.
    py::list public_names;
    for (const char* name : kPublicNames) public_names.append(name);
    m.set("__all__", public_names);
    // getLogger returns the same object for the same name, so other code can reach this logger
    // through the module's name.
    py::object get_logger = m.global("logging").attr("getLogger");
    m.set("logger", get_logger(m.name()));

    // The class table, in creation order.
    m.cls(data_status_class());
    m.cls(data_item_class());
    m.cls(data_group_class());
    m.cls(map_entity_link_class());
    m.cls(map_feature_class());
    m.cls(map_point_class());
    m.cls(map_polyline_class());
    m.cls(map_line_class());
    m.cls(map_polygon_class());
    m.cls(map_circle_class());
    m.cls(map_legend_class());
    m.cls(map_label_class());
    m.cls(label_class());
    // Set ahead of the table cell and header classes, so the alias already exists when they are
    // created.
    m.set("TableCellValue", table_cell_value(m));
    m.cls(table_cell_class());
    m.cls(table_header_class());
    // Python needs a base class to exist before a subclass is created. _PlotlySubResult names
    // _SubResult as its base and PlotlyResult names _ViewResult, so the base classes have to stay
    // above the classes that derive from them.
    m.cls(sub_result_class());
    m.cls(view_result_class());
    m.cls(data_sub_result_class());
    m.cls(geometry_sub_result_class());
    m.cls(image_sub_result_class());
    m.cls(geojson_sub_result_class());
    m.cls(web_sub_result_class());
    m.cls(plotly_sub_result_class());
    m.cls(pdf_sub_result_class());
    m.cls(ifc_sub_result_class());
    m.cls(table_sub_result_class());
    m.cls(geometry_result_class());
    m.cls(geometry_and_data_result_class());
    m.cls(data_result_class());
    m.cls(image_result_class());
    m.cls(image_and_data_result_class());
    m.cls(geojson_result_class());
    m.cls(geojson_and_data_result_class());
    m.cls(map_result_class());
    m.cls(map_and_data_result_class());
    m.cls(web_result_class());
    m.cls(web_and_data_result_class());
    m.cls(plotly_result_class());
    m.cls(plotly_and_data_result_class());
    m.cls(pdf_result_class());
    m.cls(ifc_result_class());
    m.cls(ifc_and_data_result_class());
    m.cls(table_result_class());
    m.cls(kandimor_result_class());
    m.cls(summary_item_class());
    m.cls(summary_class());
    // The views follow the results. A declaration such as PlotlyView refers to PlotlyResult by its
    // name as text, and at this point that name is already registered.
    m.cls(view_class());
    m.cls(geometry_view_class());
    m.cls(data_view_class());
    m.cls(geometry_and_data_view_class());
    m.cls(geojson_view_class());
    m.cls(geojson_and_data_view_class());
    m.cls(map_view_class());
    m.cls(map_and_data_view_class());
    m.cls(image_view_class());
    m.cls(image_and_data_view_class());
    m.cls(web_view_class());
    m.cls(web_and_data_view_class());
    m.cls(plotly_view_class());
    m.cls(plotly_and_data_view_class());
    m.cls(pdf_view_class());
    m.cls(ifc_view_class());
    m.cls(ifc_and_data_view_class());
    m.cls(table_view_class());
    m.cls(interaction_event_class());
    m.cls(kandimor_view_class());
    // Runs after the last m.cls, so the whole class table is in place when it starts.
    meet_the_standard_library();
}

}  // namespace
}  // namespace ostrel::views

// Stands outside the namespaces, hence the full path to body. The unnamed namespace is still
// reachable that way, but only from within this source file.
OSTREL_MODULE(views, "ostrel.views", ostrel::views::body)
