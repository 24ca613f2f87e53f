// Module ostrel.views: the classes of the view content primitives, each made
// by the module body from the table its function returns.
#pragma once

#include "support/module.hpp"

namespace ostrel::views {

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

// map_annotations.cpp
ClassDecl map_legend_class();
ClassDecl map_label_class();

// labels.cpp
ClassDecl label_class();

// tables.cpp
ClassDecl table_cell_class();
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

// table_results.cpp
ClassDecl table_sub_result_class();
ClassDecl table_result_class();
ClassDecl table_view_class();


}  // namespace ostrel::views
