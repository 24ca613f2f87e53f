// Module ostrel.views: the classes of the view content primitives, each made
// by the module body from the table its function returns.
#pragma once

#include "support/class_facts.hpp"
#include "support/module.hpp"

#include <array>

namespace ostrel::views {

// colors.cpp
// color.hex for the colours of one serialisation: made here, without
// running the property, where the colour's class and its `hex` are the
// package's own Color's, unchanged (the same code); the property is read
// otherwise, counted as a run of Python code. The colours of a view repeat,
// so the last text is kept.
class ColorHex {
public:
    explicit ColorHex(PythonRuns& python) : python_(python) {}
    py::object operator()(py::handle color);

private:
    PythonRuns& python_;
    long last_rgb_ = -1;
    py::object last_text_;
};

// data.cpp
ClassDecl data_status_class();
ClassDecl data_item_class();
ClassDecl data_group_class();

// map_features.cpp
ClassDecl map_entity_link_class();
ClassDecl map_feature_class();
ClassDecl map_point_class();
ClassDecl map_polyline_class();
ClassDecl map_line_class();
ClassDecl map_polygon_class();
ClassDecl map_circle_class();
// feature._geojson, made here where it is MapFeature's own property.
py::object map_feature_geojson(py::handle feature, ColorHex& hex, PythonRuns& python);

// map_annotations.cpp
ClassDecl map_legend_class();
ClassDecl map_label_class();

// labels.cpp
ClassDecl label_class();

// tables.cpp
ClassDecl table_cell_class();
// The fields a TableCell keeps: value, text_color, background_color,
// _text_style (interned names).
const std::array<PyObject*, 4>& table_cell_fields();
using TableCellFields = FieldSnapshot<4>;
// datetime.datetime and datetime.date, the module's `datetime` read now.
struct DateTypes {
    py::object moment, day;
};
DateTypes date_types(py::handle globals, PythonRuns& python);
// Whether the value is exactly of one of the datetime module's own (static)
// classes, as `dates` names them: a date entry of the table.
bool own_date(py::handle value, const DateTypes& dates);
// isinstance(value, (datetime.datetime, datetime.date)) of those types,
// through Python where the answer needs it.
bool is_date(const DateTypes& dates, py::handle value, PythonRuns& python);
// TableCell._serialize() of a cell read through `fields`, whose value the
// caller read first (then the date types); `plain` where the caller knows
// the value to be of a builtin type other than a date's.
py::object table_cell_form(py::object value, const DateTypes& dates, TableCellFields& fields, PythonRuns& python,
                           ColorHex& hex, bool plain = false);
// Whether a class is TableCell or TableHeader as this module made them,
// unchanged: made by `type` with object's construction and attribute
// access, no finaliser, the module's own members and no class attribute
// under a field's name.
bool own_table_cell_class(PyTypeObject* type);
bool own_table_header_class(PyTypeObject* type);
// The fields a TableHeader keeps: title, _data_type, _num_decimals, _align.
const std::array<PyObject*, 4>& table_header_fields();
ClassDecl table_header_class();

// results.cpp
ClassDecl sub_result_class();
ClassDecl view_result_class();

// data_result.cpp
ClassDecl data_sub_result_class();
ClassDecl data_result_class();
ClassDecl data_view_class();

// summaries.cpp
ClassDecl summary_item_class();
ClassDecl summary_class();

// view_decorators.cpp
ClassDecl view_class();
ClassDecl interaction_event_class();

// result_parts.cpp: what the result families share.
// super().__init__(version=1) in a result's constructor.
void init_view_result(Call& c);
// A new list of the given sub-results.
py::list sub_results(std::initializer_list<py::handle> parts);
// _DataSubResult(data), the second part of every combined result.
py::object data_part(Call& c, py::handle data);
// `with content.open_binary() as stream: url = API()._upload_temporary_file(stream, name[, kind])`,
// the client made anew and the module's `API` read at the call; kind left out when null.
py::object upload_temporary_file(Call& c, py::handle content, py::handle name, py::handle kind = py::handle());
// A view decorator that only names its result class.
ClassDecl view_decorator(const char* name, const char* result, const char* doc);
// The static _deserialize every sub-result has; some annotate `api` with
// the quoted name.
inline constexpr Params kDeserializeParams{"(data: 'dict', *, api: '_API', workspace_id: 'int') -> 'Any'"};
inline constexpr Params kDeserializeQuotedParams{"(data: 'dict', *, api: \"'_API'\", workspace_id: 'int') -> 'Any'"};

// geometry_results.cpp
ClassDecl geometry_sub_result_class();
ClassDecl geometry_result_class();
ClassDecl geometry_and_data_result_class();
ClassDecl geometry_view_class();
ClassDecl geometry_and_data_view_class();

// image_results.cpp
ClassDecl image_sub_result_class();
ClassDecl image_result_class();
ClassDecl image_and_data_result_class();
ClassDecl image_view_class();
ClassDecl image_and_data_view_class();

// geojson_results.cpp
ClassDecl geojson_sub_result_class();
ClassDecl geojson_result_class();
ClassDecl geojson_and_data_result_class();
ClassDecl map_result_class();
ClassDecl map_and_data_result_class();
ClassDecl geojson_view_class();
ClassDecl geojson_and_data_view_class();
ClassDecl map_view_class();
ClassDecl map_and_data_view_class();

// web_results.cpp
ClassDecl web_sub_result_class();
ClassDecl pdf_sub_result_class();
ClassDecl web_result_class();
ClassDecl web_and_data_result_class();
ClassDecl pdf_result_class();
ClassDecl web_view_class();
ClassDecl web_and_data_view_class();
ClassDecl pdf_view_class();

// plotly_ifc_results.cpp
ClassDecl plotly_sub_result_class();
ClassDecl ifc_sub_result_class();
ClassDecl plotly_result_class();
ClassDecl plotly_and_data_result_class();
ClassDecl ifc_result_class();
ClassDecl ifc_and_data_result_class();
ClassDecl plotly_view_class();
ClassDecl plotly_and_data_view_class();
ClassDecl ifc_view_class();
ClassDecl ifc_and_data_view_class();

// kandimor_result.cpp
ClassDecl kandimor_result_class();
ClassDecl kandimor_view_class();

// table_results.cpp
// What the fast paths take to be the standard library's own (Enum.value and
// its getter, copy.copy and what it calls): met when the module is made,
// before an app's code could change it.
void meet_the_standard_library();
ClassDecl table_sub_result_class();
ClassDecl table_result_class();
ClassDecl table_view_class();


}  // namespace ostrel::views
