// The loads of a settlement model: non-uniform loads (soil self weight under
// an outline of points) and the other loads, of which the uniform load is
// the one kind. Each serialises itself under the name the model keeps it by.
#include <string>

#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "support/unpack.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// Constructor parameters of _NonUniformLoad after self, and their fields.
constexpr const char* kNonUniformFields[] = {"_name",      "_points",    "_time",     "_end_time",
                                             "_gamma_dry", "_gamma_wet", "_temporary"};
constexpr std::size_t kPoints = 2, kTime = 3, kEndTime = 4;

// The abstract _serialize of the load bases does nothing.
py::object nothing(Call&) { return py::none(); }

py::object non_uniform_init(Call& c) {
    py::handle time = c.arg(kTime), end_time = c.arg(kEndTime);
    // Also for a permanent load: the program refuses a time past the end time.
    if (compares(time, end_time, Py_GT))
        raise(c.global("ModelError"),
              "time (" + str_utf8(time) + ") cannot exceed end_time (" + str_utf8(end_time) + ").");
    py::handle points = c.arg(kPoints);
    Py_ssize_t count = length(points);
    for (Py_ssize_t i = 1; i < count; ++i) {
        auto [x, y] = unpack<2>(item(points, i));
        if (compares(x, item(item(points, i - 1), 0), Py_LT))
            raise(c.global("ModelError"), "Points not monotonic ascending for x-coordinate: " + str_utf8(points));
    }
    py::handle self = c.self();
    for (std::size_t i = 0; i < std::size(kNonUniformFields); ++i) self.attr(kNonUniformFields[i]) = c.arg(i + 1);
    return py::none();
}

py::object non_uniform_points(Call& c) { return c.self().attr("_points"); }

py::object non_uniform_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form;
    // Keys are the field names without their underscore.
    for (const char* field : kNonUniformFields) form[field + 1] = self.attr(field);
    return form;
}

py::object uniform_init(Call& c) {
    c.super().attr("__init__")();
    py::handle self = c.self();
    self.attr("time") = c.arg(1);
    self.attr("unit_weight") = c.arg(2);
    self.attr("height") = c.arg(3);
    self.attr("y_application") = c.arg(4);
    return py::none();
}

py::object uniform_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form;
    form["name"] = c.arg(1);
    form["type"] = py::int_(3);
    for (const char* name : {"time", "unit_weight", "height", "y_application"}) form[name] = self.attr(name);
    return form;
}

}  // namespace

ClassDecl load_class() {
    return with_metaclass(ClassDecl{"_Load", {}, nullptr, {
        abstract_method("_serialize", "(self, name: 'str') -> 'dict'", nothing),
    }}, "ABCMeta");
}

ClassDecl non_uniform_load_class() {
    return ClassDecl{"_NonUniformLoad", {"_Load"}, nullptr, {
        method("__init__",
               "(self, name: 'str', points: 'List[Tuple[float, float]]', time: 'int' = 0, end_time: 'int' = 0, "
               "gamma_dry: 'float' = 10.0, gamma_wet: 'float' = 10.0, temporary: 'bool' = False)",
               non_uniform_init,
               ":param name: Name of the load.\n"
               ":param points: Outline of the load as (x, y) points [m], in ascending x.\n"
               ":param time: Moment the load is laid down [days]; -1 for an initial load.\n"
               ":param end_time: Moment a temporary load is removed [days].\n"
               ":param gamma_dry: Total unit weight above the phreatic level [kN/m3].\n"
               ":param gamma_wet: Total unit weight below the phreatic level [kN/m3].\n"
               ":param temporary: Whether the load is removed at end_time."),
        property("points", "(self) -> 'List[Tuple[float, float]]'", non_uniform_points),
        method("_serialize", "(self, name: 'str') -> 'Dict[str, Any]'", non_uniform_serialize),
    }};
}

ClassDecl other_load_class() {
    return with_metaclass(ClassDecl{"_OtherLoad", {"_Load"}, nullptr, {
        abstract_method("_serialize", "(self, name: 'str') -> 'dict'", nothing),
    }}, "ABCMeta");
}

ClassDecl uniform_load_class() {
    return ClassDecl{"_UniformLoad", {"_OtherLoad"}, nullptr, {
        method("__init__", "(self, time: 'int', unit_weight: 'float', height: 'float', y_application: 'float')",
               uniform_init,
               ":param time: Moment the load is applied [days]; -1 for an initial load.\n"
               ":param unit_weight: Unit weight of the load [kN/m3].\n"
               ":param height: Height of the load [m].\n"
               ":param y_application: Level at which the load is applied [m]."),
        method("_serialize", "(self, name: 'str') -> 'Dict[str, Any]'", uniform_serialize),
    }};
}

}  // namespace ostrel::mardune
