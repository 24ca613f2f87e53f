// DrainageSimpleMode and VerticalDrain: the options of a model's vertical
// drains, checked once when they are made, and their request form.
#include <string>

#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// Constructor parameters of VerticalDrain, by position after self.
enum DrainArg : std::size_t {
    kDrainType = 1, kRangeFrom, kRangeTo, kBottomPosition, kCenterToCenter, kWidthDiameter, kThickness,
    kPositionDrain, kGrid, kStartOfDrainage, kPhreaticLevelInDrain, kSchedule, kDrainArgEnd
};

// Where each parameter is kept, in parameter order.
constexpr const char* kDrainFields[] = {"_drain_type",    "range_from",        "range_to", "bottom_position",
                                        "center_to_center", "width_diameter",  "_thickness", "_position_drain",
                                        "_grid",          "_start_of_drainage", "_phreatic_level_in_drain",
                                        "_schedule"};
static_assert(std::size(kDrainFields) == kDrainArgEnd - 1);

constexpr long kMaxTime = 100000;  // days; also the highest underpressure (kPa)

// The range of a schedule's third value: the tube pressure of a sand wall,
// else the water head.
struct HeadRange {
    const char* label;
    long lowest, highest;
};

HeadRange head_range(Call& c, py::handle drain_type) {
    if (compares(drain_type, c.global("DrainType").attr("SAND_WALL"), Py_EQ)) return {"tube pressure", -10000, 10000};
    return {"water head", -100000, 100000};
}

// A detailed schedule: a list of rows or, as well, any other sequence of rows
// (a tuple, say). Text is no sequence of rows.
bool is_detailed(py::handle schedule) {
    PyObject* raw = schedule.ptr();
    if (PyList_Check(raw)) return true;
    if (PyUnicode_Check(raw) || PyBytes_Check(raw) || PyByteArray_Check(raw)) return false;
    static PyObject* const sequence = [] {
        PyObject* abc = PyImport_ImportModule("collections.abc");
        if (!abc) throw py::error_already_set();
        PyObject* cls = PyObject_GetAttrString(abc, "Sequence");
        Py_DECREF(abc);
        if (!cls) throw py::error_already_set();
        return cls;
    }();
    return is_instance(schedule, sequence);
}

[[noreturn]] void refuse(Call& c, const std::string& message) { raise(c.global("ModelError"), message); }

std::string range_text(long lowest, long highest) {
    return std::to_string(lowest) + " and " + std::to_string(highest);
}

// Every row's item `index` within [lowest, highest], else the message.
void check_rows(Call& c, py::handle rows, Py_ssize_t index, long lowest, long highest, const std::string& message) {
    py::int_ low(lowest), high(highest);
    for (py::handle row : rows)
        if (!within(low, item(row, index), high)) refuse(c, message);
}

void check_simple_schedule(Call& c, py::handle schedule, const HeadRange& head) {
    py::int_ zero(0), max_time(kMaxTime);
    for (const char* name : {"begin_time", "end_time", "underpressure"}) {
        py::object value = schedule.attr(name);
        if (!within(zero, value, max_time))
            refuse(c, std::string("'schedule.") + name + "' must be between 0 and " + std::to_string(kMaxTime) +
                          " (" + str_utf8(value) + ")");
    }
    py::object value = schedule.attr("dewatering_head_or_pressure");
    if (!within(py::int_(head.lowest), value, py::int_(head.highest)))
        refuse(c, "'schedule.dewatering_head_or_pressure' must be between " + range_text(head.lowest, head.highest) +
                      " (" + str_utf8(value) + ")");
}

// 0.001 <= value <= 1000, the bounds of a drain's sizes.
void check_size(Call& c, py::handle value, const char* name) {
    if (!within(py::float_(0.001), value, py::int_(1000)))
        refuse(c, std::string("'") + name + "' must be between 0.001 and 1000 (" + str_utf8(value) + ")");
}

py::object drain_init(Call& c) {
    py::handle drain_type = c.arg(kDrainType);
    py::handle thickness = c.arg(kThickness);
    py::handle schedule = c.arg(kSchedule);
    py::object drain_types = c.global("DrainType");

    if (compares(drain_type, drain_types.attr("STRIP"), Py_EQ)) {
        if (!truthy(thickness))
            refuse(c, "'thickness' must be set for vertical drain of type '" + str_utf8(drain_type) + "'");
        check_size(c, thickness, "thickness");
    }
    if (compares(drain_type, drain_types.attr("SAND_WALL"), Py_EQ)) {
        if (truthy(schedule) && c.arg(kPositionDrain).is_none())
            refuse(c, "'position_drain' must be set for vertical drain of type '" + str_utf8(drain_type) +
                          "' with schedule");
    } else if (!truthy(c.arg(kGrid))) {
        refuse(c, "'grid' must be set for vertical drain of type '" + str_utf8(drain_type) + "'");
    }

    if (is_detailed(schedule)) {
        check_rows(c, schedule, 0, 0, kMaxTime,
                   "First entry (time) of all entries in 'schedule' must be between 0 and 100000");
        check_rows(c, schedule, 1, 0, kMaxTime,
                   "Second entry (underpressure) of all entries in 'schedule' must be between 0 and 100000");
        HeadRange head = head_range(c, drain_type);
        check_rows(c, schedule, 2, head.lowest, head.highest,
                   std::string("Third entry (") + head.label + ") of all entries in 'schedule' must be between " +
                       range_text(head.lowest, head.highest));
    } else {
        py::handle start = c.arg(kStartOfDrainage);
        if (start.is_none() || c.arg(kPhreaticLevelInDrain).is_none())
            refuse(c, "'start_of_drainage' and 'phreatic_level_in_drain' must be set if drainage schedule is not of "
                      "type 'List' (detailed input)");
        if (!within(py::int_(0), start, py::int_(kMaxTime)))
            refuse(c, "'start_of_drainage' must be between 0 and 100000 (" + str_utf8(start) + ")");
        if (is_instance(schedule, c.global("DrainageSimpleMode")))
            check_simple_schedule(c, schedule, head_range(c, drain_type));
    }
    check_size(c, c.arg(kCenterToCenter), "center_to_center");
    check_size(c, c.arg(kWidthDiameter), "width_diameter");

    py::handle self = c.self();
    for (std::size_t i = kDrainType; i < kDrainArgEnd; ++i) self.attr(kDrainFields[i - 1]) = c.arg(i);
    return py::none();
}

py::object drain_position(Call& c) { return c.self().attr("_position_drain"); }

// The stored value, or `otherwise` for None.
py::object or_default(py::object value, py::object otherwise) { return value.is_none() ? otherwise : value; }

py::object drain_serialize(Call& c) {
    py::handle self = c.self();
    py::object schedule = self.attr("_schedule");
    bool simple = is_instance(schedule, c.global("DrainageSimpleMode"));
    py::object grid = self.attr("_grid");
    py::dict form;
    form["type"] = self.attr("_drain_type").attr("value");
    for (const char* name : {"range_from", "range_to", "bottom_position", "center_to_center", "width_diameter"})
        form[name] = self.attr(name);
    form["thickness"] = or_default(self.attr("_thickness"), py::float_(0.001));
    form["position_drain"] = or_default(self.attr("_position_drain"), py::float_(0.0));
    form["grid"] = grid.is_none() ? py::object(py::int_(0)) : grid.attr("value");
    form["schedule_type"] = py::int_(schedule.is_none() ? 0 : simple ? 1 : 2);
    form["start_of_drainage"] = or_default(self.attr("_start_of_drainage"), py::float_(0.0));
    form["phreatic_level"] = or_default(self.attr("_phreatic_level_in_drain"), py::float_(0.0));
    for (const char* name : {"begin_time", "end_time", "underpressure", "dewatering_head_or_pressure"})
        form[name] = simple ? schedule.attr(name) : py::object(py::float_(0.0));
    if (PyList_Check(schedule.ptr())) {
        form["detailed_schedule"] = schedule;
    } else if (!schedule.is_none() && !simple && is_detailed(schedule)) {
        form["detailed_schedule"] = as_list(schedule);
    } else {
        // The program needs a row even where the schedule has none.
        py::list placeholder;
        placeholder.append(py::make_tuple(0.0, 40.0, 0.0));
        form["detailed_schedule"] = placeholder;
    }
    return form;
}

py::object simple_mode_init(Call& c) {
    py::handle self = c.self();
    self.attr("begin_time") = c.arg(1);
    self.attr("end_time") = c.arg(2);
    self.attr("underpressure") = c.arg(3);
    self.attr("dewatering_head_or_pressure") = c.arg(4);
    return py::none();
}

}  // namespace

ClassDecl drainage_simple_mode_class() {
    return ClassDecl{"DrainageSimpleMode", {}, nullptr, {
        method("__init__",
               "(self, begin_time: 'float', end_time: 'float', underpressure: 'float', "
               "dewatering_head_or_pressure: 'float')",
               simple_mode_init,
               "Simple drainage schema; to be used in VerticalDrain.\n\n"
               ":param begin_time: Start of the drainage period [days].\n"
               ":param end_time: End of the drainage period [days].\n"
               ":param underpressure: Underpressure applied [kPa].\n"
               ":param dewatering_head_or_pressure: Water head [m] for strip and column drains; tube pressure "
               "[kPa] for a sand wall."),
    }};
}

ClassDecl vertical_drain_class() {
    return ClassDecl{"VerticalDrain", {}, nullptr, {
        method("__init__",
               "(self, drain_type: 'DrainType', range_from: 'float', range_to: 'float', bottom_position: 'float', "
               "center_to_center: 'float', width_diameter: 'float', thickness: 'float' = None, "
               "position_drain: 'float' = None, grid: 'DrainGrid' = None, start_of_drainage: 'float' = None, "
               "phreatic_level_in_drain: 'float' = None, "
               "schedule: 'Union[DrainageSimpleMode, List[Tuple[float, float, float]]]' = None)",
               drain_init,
               "Data-class for setting vertical drain options.\n\n"
               ":param drain_type: STRIP, COLUMN or SAND_WALL.\n"
               ":param range_from: Range from which drainage takes place [m].\n"
               ":param range_to: Range to which drainage takes place [m].\n"
               ":param bottom_position: Position (depth) of the bottom of the drains [m].\n"
               ":param center_to_center: Centre-to-centre distance of the drains [m].\n"
               ":param width_diameter: Width of the drains [m]; their diameter for COLUMN.\n"
               ":param thickness: Thickness of a strip [m]; must be set for STRIP.\n"
               ":param position_drain: Drain position [m]; must be set for SAND_WALL with a schedule.\n"
               ":param grid: TRIANGULAR, RECTANGULAR or UNDETERMINED; must be set for STRIP and COLUMN.\n"
               ":param start_of_drainage: Start time of drainage [days]; must be set unless the schedule is "
               "detailed.\n"
               ":param phreatic_level_in_drain: Phreatic level in the drain [m]; must be set unless the schedule "
               "is detailed.\n"
               ":param schedule: A DrainageSimpleMode, or a detailed schedule: rows of (time [days], "
               "underpressure [kPa], water head [m] or, for SAND_WALL, tube pressure [kPa]).\n"
               ":raises ModelError: for an option that is missing or out of range."),
        property("position_drain", "(self) -> 'Optional[float]'", drain_position),
        method("_serialize", "(self) -> 'Dict[str, Any]'", drain_serialize),
    }};
}

}  // namespace ostrel::mardune
