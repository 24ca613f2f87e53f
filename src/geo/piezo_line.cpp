// PiezoLine: a polyline of the cross-section with a flag for the phreatic
// line, its dict form, and the line joined from consecutive segments.
#include "geo/layouts_2d.hpp"
#include "support/errors.hpp"

namespace ostrel::geo {
namespace {

constexpr Params kInit{"(self, points: List[Point], phreatic: bool = False)"};

// The points go to Polyline's __init__ as they were passed, and the flag is stored without a
// conversion to bool, so serialize returns exactly the value given here.
py::object piezo_init(Call& c) {
    set_attr(c.self(), "phreatic"_n, c[kInit["phreatic"]]);
    c.call_super("__init__"_n, c[kInit["points"]]);
    return py::none();
}

py::object piezo_serialize(Call& c) {
    // Polyline's whole serialized form becomes the "points" entry. piezo_from_dict hands that same
    // entry to Polyline._deserialize, so the two have to change together.
    py::object points = c.call_super("serialize"_n);
    py::dict form = new_dict(2);
    set_item(form, "points"_n, points);
    set_item(form, "phreatic"_n, get_attr(c.self(), "phreatic"_n));
    return form;
}

constexpr Params kFromDict{"(cls, piezo_line_dict: Union[dict, Munch]) -> 'PiezoLine'"};

py::object piezo_from_dict(Call& c) {
    py::handle form = c[kFromDict["piezo_line_dict"]];
    // The nested form is first read as a plain Polyline, and just its points are kept; the flag is
    // read by key from the outer form, without a default.
    py::object polyline = method_of(c.global("Polyline"_n), "_deserialize"_n)(get_item(form, "points"_n));
    py::object points = get_attr(polyline, "points"_n);
    py::object phreatic = get_item(form, "phreatic"_n);
    // The receiver is the class the method was called on, so a subclass builds its own kind.
    return call(c.self(), points, phreatic);
}

constexpr Params kFromLines{
    "(cls, lines: List[Union[Line, Polyline]], phreatic: bool = False) -> 'PiezoLine'"};

py::object piezo_from_lines(Call& c) {
    py::list points;
    Py_ssize_t index = 0;
    for (py::handle element : py::iter(c[kFromLines["lines"]])) {
        py::object start = start_of(element);
        if (index == 0) {
            // From the second segment on, the start must equal the last point collected and is not
            // stored again. Segments (0,0)-(5,1) and (5,1)-(9,0) give the points (0,0), (5,1),
            // (9,0).
            points.append(start);
        } else if (!equals(item_at(points, -1), start)) {
            raise(PyExc_ValueError, "Start point of line " + std::to_string(index) +
                                        " does not coincide with end point of previous line.");
        }
        points.append(end_of(element));
        ++index;
    }
    return call(c.self(), points, c[kFromLines["phreatic"]]);
}

}  // namespace

ClassDecl piezo_line_class() {
    return ClassDecl{"PiezoLine", {"Polyline"},
                     "Class to represent a Piezo line.\n\n"
                     "Essentially, this is a polyline with a flag added to mark the phreatic polyline.",
                     {
                         method("__init__", kInit, piezo_init),
                         method("serialize", "(self) -> dict", piezo_serialize),
                         classmethod("from_dict", kFromDict, piezo_from_dict),
                         classmethod("from_lines", kFromLines, piezo_from_lines),
                     }};
}

}  // namespace ostrel::geo
