// DrainageSimpleMode and VerticalDrain: the options of a model's vertical
// drains, checked once when they are made, and their request form.
#include <string>

#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/once.hpp"
#include "support/operations.hpp"
#include "support/statements.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// None as a default means "not given". Which of these options may stay None depends on the drain
// type and the schedule, and drain_init decides that.
constexpr Params kDrainInit{
    "(self, drain_type: 'DrainType', range_from: 'float', range_to: 'float', bottom_position: 'float', "
    "center_to_center: 'float', width_diameter: 'float', thickness: 'float' = None, "
    "position_drain: 'float' = None, grid: 'DrainGrid' = None, start_of_drainage: 'float' = None, "
    "phreatic_level_in_drain: 'float' = None, "
    "schedule: 'Union[DrainageSimpleMode, List[Tuple[float, float, float]]]' = None)"};
constexpr Params kPosition{"(self) -> 'Optional[float]'"};
constexpr Params kDrainSerialize{"(self) -> 'Dict[str, Any]'"};

constexpr long kMaxTime = 100000;  // days; also the highest underpressure (kPa)

// The range of a schedule's third value: the tube pressure of a sand wall,
// else the water head.
struct HeadRange {
    // Put into the message about the third entry of a row, so the text names the quantity that the
    // drain type uses.
    const char* label;
    long lowest, highest;
};

// A value of 50000 passes as the water head of a strip or column but is too high as the tube
// pressure of a sand wall, which ends at 10000.
HeadRange head_range(Call& c, py::handle drain_type) {
    if (compares(drain_type, get_attr(c.global("DrainType"_n), "SAND_WALL"_n), Py_EQ))
        return {"tube pressure", -10000, 10000};
    return {"water head", -100000, 100000};
}

// A detailed schedule: a list of rows or, as well, any other sequence of rows
// (a tuple, say). Text is no sequence of rows.
bool is_detailed(py::handle schedule) {
    // Python counts str, bytes and bytearray as sequences, so they are turned away before the
    // general test. None and a DrainageSimpleMode are no sequences and give false, which sends
    // drain_init to its other branch.
    PyObject* raw = schedule.ptr();
    if (PyList_Check(raw)) return true;
    if (PyUnicode_Check(raw) || PyBytes_Check(raw) || PyByteArray_Check(raw)) return false;
    // The Sequence class is imported on the first schedule that needs it and then kept, so later
    // calls skip the import.
    static PyObject* sequence = nullptr;
    return is_instance(schedule, made_once(sequence, [] { return import_from("collections.abc", "Sequence"_n); }));
}


// For 0 and 100000 this gives "0 and 100000", the end of a "must be between" sentence.
std::string range_text(long lowest, long highest) {
    return std::to_string(lowest) + " and " + std::to_string(highest);
}

// Every row's item `index` within [lowest, highest], else the message.
void check_rows(Call& c, py::handle rows, Py_ssize_t index, long lowest, long highest, const std::string& message) {
    // The limits become Python ints once, before the loop, because the row values are Python
    // objects of any number type. An empty schedule has no rows to test and passes.
    py::int_ low(lowest), high(highest);
    for (py::handle row : rows)
        if (!within(low, item(row, index), high)) refuse(c, message);
}

// Each value is tested on its own, and the message quotes the value that failed. The limits of the
// fourth value are passed in, as they depend on the drain type, which the schedule does not know.
void check_simple_schedule(Call& c, py::handle schedule, const HeadRange& head) {
    py::int_ zero(0), max_time(kMaxTime);
    // Pairs the attribute to read with its text for the message. Underpressure can share this loop
    // because its limits are the same numbers as those for the times.
    const std::pair<Name, const char*> times[] = {
        {"begin_time"_n, "begin_time"}, {"end_time"_n, "end_time"}, {"underpressure"_n, "underpressure"}};
    for (const auto& [name, text] : times) {
        py::object value = get_attr(schedule, name);
        if (!within(zero, value, max_time))
            refuse(c, std::string("'schedule.") + text + "' must be between 0 and " + std::to_string(kMaxTime) +
                          " (" + str_utf8(value) + ")");
    }
    py::object value = get_attr(schedule, "dewatering_head_or_pressure"_n);
    if (!within(py::int_(head.lowest), value, py::int_(head.highest)))
        refuse(c, "'schedule.dewatering_head_or_pressure' must be between " + range_text(head.lowest, head.highest) +
                      " (" + str_utf8(value) + ")");
}

// 0.001 <= value <= 1000, the bounds of a drain's sizes.
void check_size(Call& c, py::handle value, const char* name) {
    // Both limits are kept for the life of the process. The lower one equals the thickness that
    // drain_serialize fills in when none is stored, so that default lies within the accepted
    // range.
    static PyObject* const smallest = PyFloat_FromDouble(0.001);
    static PyObject* const largest = PyLong_FromLong(1000);
    if (!within(smallest, value, largest))
        refuse(c, std::string("'") + name + "' must be between 0.001 and 1000 (" + str_utf8(value) + ")");
}

// Checks come first and storing last, so a refused drain gets none of its fields. The order of the
// checks also decides which message a caller sees when several options are wrong: type, then
// schedule, then sizes.
py::object drain_init(Call& c) {
    py::handle drain_type = c[kDrainInit["drain_type"]];
    py::handle thickness = c[kDrainInit["thickness"]];
    py::handle schedule = c[kDrainInit["schedule"]];
    py::object drain_types = c.global("DrainType"_n);

    if (compares(drain_type, get_attr(drain_types, "STRIP"_n), Py_EQ)) {
        // A thickness of 0 counts as not set here, so it gets this message and not the one about
        // the range. For the other drain types the thickness is stored without a check.
        if (!truthy(thickness))
            refuse(c, "'thickness' must be set for vertical drain of type '" + str_utf8(drain_type) + "'");
        check_size(c, thickness, "thickness");
    }
    if (compares(drain_type, get_attr(drain_types, "SAND_WALL"_n), Py_EQ)) {
        // The position is compared with None and not tested for truth, so 0.0 is a valid position.
        // An empty list counts as no schedule here and asks for no position.
        if (truthy(schedule) && c[kDrainInit["position_drain"]].is_none())
            refuse(c, "'position_drain' must be set for vertical drain of type '" + str_utf8(drain_type) +
                          "' with schedule");
    } else if (!truthy(c[kDrainInit["grid"]])) {
        // Reached for every type other than SAND_WALL, so a strip needs a grid as well as its
        // thickness.
        refuse(c, "'grid' must be set for vertical drain of type '" + str_utf8(drain_type) + "'");
    }

    // A detailed schedule carries its own times, so the start of drainage and the phreatic level
    // may stay None on this path.
    if (is_detailed(schedule)) {
        // The rows are checked one column at a time: a bad time in the last row is reported before
        // a bad underpressure in the first. The row (10, 40, 5) passes all three checks for every
        // drain type.
        check_rows(c, schedule, 0, 0, kMaxTime,
                   "First entry (time) of all entries in 'schedule' must be between 0 and 100000");
        check_rows(c, schedule, 1, 0, kMaxTime,
                   "Second entry (underpressure) of all entries in 'schedule' must be between 0 and 100000");
        HeadRange head = head_range(c, drain_type);
        check_rows(c, schedule, 2, head.lowest, head.highest,
                   std::string("Third entry (") + head.label + ") of all entries in 'schedule' must be between " +
                       range_text(head.lowest, head.highest));
    } else {
        py::handle start = c[kDrainInit["start_of_drainage"]];
        // The test for None lets a start at day 0 and a level of 0 through. A schedule of None
        // takes this path too, so both values are required without any schedule.
        if (start.is_none() || c[kDrainInit["phreatic_level_in_drain"]].is_none())
            refuse(c, "'start_of_drainage' and 'phreatic_level_in_drain' must be set if drainage schedule is not of "
                      "type 'List' (detailed input)");
        if (!within(py::int_(0), start, py::int_(kMaxTime)))
            refuse(c, "'start_of_drainage' must be between 0 and 100000 (" + str_utf8(start) + ")");
        // The values of a simple schedule are checked only now, since their limits need the drain
        // type.
        if (is_instance(schedule, c.global("DrainageSimpleMode"_n)))
            check_simple_schedule(c, schedule, head_range(c, drain_type));
    }
    check_size(c, c[kDrainInit["center_to_center"]], "center_to_center");
    check_size(c, c[kDrainInit["width_diameter"]], "width_diameter");

    // From here on every check has passed. The names with an underscore are the ones
    // drain_serialize reads under, so a renamed field must change there too.
    py::handle self = c.self();
    set_attr(self, "_drain_type"_n, drain_type);
    set_attr(self, "range_from"_n, c[kDrainInit["range_from"]]);
    set_attr(self, "range_to"_n, c[kDrainInit["range_to"]]);
    set_attr(self, "bottom_position"_n, c[kDrainInit["bottom_position"]]);
    set_attr(self, "center_to_center"_n, c[kDrainInit["center_to_center"]]);
    set_attr(self, "width_diameter"_n, c[kDrainInit["width_diameter"]]);
    set_attr(self, "_thickness"_n, thickness);
    set_attr(self, "_position_drain"_n, c[kDrainInit["position_drain"]]);
    set_attr(self, "_grid"_n, c[kDrainInit["grid"]]);
    set_attr(self, "_start_of_drainage"_n, c[kDrainInit["start_of_drainage"]]);
    set_attr(self, "_phreatic_level_in_drain"_n, c[kDrainInit["phreatic_level_in_drain"]]);
    set_attr(self, "_schedule"_n, schedule);
    return py::none();
}

// Gives the position as it was stored, so None when it was left out, while the request form sends
// 0.0 in that case.
py::object drain_position(Call& c) { return get_attr(c.self(), "_position_drain"_n); }

// The stored value, or `otherwise` for None.
py::object or_default(py::object value, py::handle otherwise) {
    // Only None is replaced; a stored 0 stays as it is. The default is borrowed with a reference
    // of its own, because the static objects passed in must outlive each call.
    return value.is_none() ? py::reinterpret_borrow<py::object>(otherwise) : value;
}

// The form has the same keys for every drain: options that were not given are filled with
// defaults, and `schedule_type` tells which kind of schedule applies. Nothing is checked again
// here, so a field changed after construction goes out as it is.
py::object drain_serialize(Call& c) {
    static PyObject* const zero = PyFloat_FromDouble(0.0);
    static PyObject* const least_thickness = PyFloat_FromDouble(0.001);
    py::handle self = c.self();
    py::object schedule = get_attr(self, "_schedule"_n);
    bool simple = is_instance(schedule, c.global("DrainageSimpleMode"_n));
    py::object grid = get_attr(self, "_grid"_n);
    // The 17 is the number of keys set below; adjust it when a key is added.
    py::dict form = new_dict(17);
    // The plain value of the enum member goes into the form, not the member itself.
    set_item(form, "type"_n, get_attr(get_attr(self, "_drain_type"_n), "value"_n));
    set_item(form, "range_from"_n, get_attr(self, "range_from"_n));
    set_item(form, "range_to"_n, get_attr(self, "range_to"_n));
    set_item(form, "bottom_position"_n, get_attr(self, "bottom_position"_n));
    set_item(form, "center_to_center"_n, get_attr(self, "center_to_center"_n));
    set_item(form, "width_diameter"_n, get_attr(self, "width_diameter"_n));
    set_item(form, "thickness"_n, or_default(get_attr(self, "_thickness"_n), least_thickness));
    set_item(form, "position_drain"_n, or_default(get_attr(self, "_position_drain"_n), zero));
    // A sand wall may have no grid, which is sent as 0. Both arms of the conditional must have one
    // type, hence the explicit py::object.
    set_item(form, "grid"_n, grid.is_none() ? py::object(py::int_(0)) : get_attr(grid, "value"_n));
    // No schedule gives 0, a DrainageSimpleMode 1 and anything else 2, so a list of rows is sent
    // as type 2.
    set_item(form, "schedule_type"_n, py::int_(schedule.is_none() ? 0 : simple ? 1 : 2));
    set_item(form, "start_of_drainage"_n, or_default(get_attr(self, "_start_of_drainage"_n), zero));
    set_item(form, "phreatic_level"_n, or_default(get_attr(self, "_phreatic_level_in_drain"_n), zero));
    // Only the chosen arm is evaluated, so these attributes are never looked up on a list or on
    // None, which do not have them; the four keys then hold 0.0.
    auto from_schedule = [&](Name name) {
        return simple ? get_attr(schedule, name) : py::reinterpret_borrow<py::object>(zero);
    };
    set_item(form, "begin_time"_n, from_schedule("begin_time"_n));
    set_item(form, "end_time"_n, from_schedule("end_time"_n));
    set_item(form, "underpressure"_n, from_schedule("underpressure"_n));
    set_item(form, "dewatering_head_or_pressure"_n, from_schedule("dewatering_head_or_pressure"_n));
    if (PyList_Check(schedule.ptr())) {
        set_item(form, "detailed_schedule"_n, schedule);
    } else if (!schedule.is_none() && !simple && is_detailed(schedule)) {
        set_item(form, "detailed_schedule"_n, as_list(schedule));
    } else {
        // The program needs a row even where the schedule has none.
        py::list placeholder;
        // The row follows the order of a detailed schedule: time 0.0, underpressure 40.0, third
        // value 0.0. It goes out together with schedule type 0 or 1.
        placeholder.append(py::make_tuple(0.0, 40.0, 0.0));
        set_item(form, "detailed_schedule"_n, placeholder);
    }
    return form;
}

constexpr Params kSimpleInit{
    "(self, begin_time: 'float', end_time: 'float', underpressure: 'float', dewatering_head_or_pressure: 'float')"};

// Stores the values unchecked, because the limits of the last one depend on the drain type.
// VerticalDrain checks them when it is given this object, so a value changed after that is not
// checked again.
py::object simple_mode_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "begin_time"_n, c[kSimpleInit["begin_time"]]);
    set_attr(self, "end_time"_n, c[kSimpleInit["end_time"]]);
    set_attr(self, "underpressure"_n, c[kSimpleInit["underpressure"]]);
    set_attr(self, "dewatering_head_or_pressure"_n, c[kSimpleInit["dewatering_head_or_pressure"]]);
    return py::none();
}

}  // namespace

ClassDecl drainage_simple_mode_class() {
    return ClassDecl{"DrainageSimpleMode", {}, nullptr, {
        method("__init__", kSimpleInit, simple_mode_init,
               "Simple drainage schema; to be used in VerticalDrain.\n\n"
               ":param begin_time: Start of the drainage period [days].\n"
               ":param end_time: End of the drainage period [days].\n"
               ":param underpressure: Underpressure applied [kPa].\n"
               ":param dewatering_head_or_pressure: Water head [m] for strip and column drains; tube pressure "
               "[kPa] for a sand wall."),
    }};
}

// The signature text and the descriptions here both tell callers which options are required; keep
// them in step with the checks in drain_init.
ClassDecl vertical_drain_class() {
    return ClassDecl{"VerticalDrain", {}, nullptr, {
        method("__init__", kDrainInit, drain_init,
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
        property("position_drain", kPosition, drain_position),
        method("_serialize", kDrainSerialize, drain_serialize),
    }};
}

}  // namespace ostrel::mardune
