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

constexpr Params kAbstractSerialize{"(self, name: 'str') -> 'dict'"};
// With end_time left at 0, a time above 0 is refused: time=10 alone gives 10 > 0 and a ModelError,
// while the initial-load time -1 passes.
constexpr Params kNonUniformInit{
    "(self, name: 'str', points: 'List[Tuple[float, float]]', time: 'int' = 0, end_time: 'int' = 0, "
    "gamma_dry: 'float' = 10.0, gamma_wet: 'float' = 10.0, temporary: 'bool' = False)"};
constexpr Params kPoints{"(self) -> 'List[Tuple[float, float]]'"};
constexpr Params kSerialize{"(self, name: 'str') -> 'Dict[str, Any]'"};
constexpr Params kUniformInit{"(self, time: 'int', unit_weight: 'float', height: 'float', y_application: 'float')"};

// The abstract _serialize of the load bases does nothing.
py::object nothing(Call&) { return py::none(); }

// Both checks run before an attribute is set. Times are compared as Python objects, so ints and
// floats both work, and equal times pass.
py::object non_uniform_init(Call& c) {
    py::handle time = c[kNonUniformInit["time"]], end_time = c[kNonUniformInit["end_time"]];
    // Also for a permanent load: the program refuses a time past the end time.
    if (compares(time, end_time, Py_GT)) {
        // The class gets its own statement because C++ leaves the order of argument evaluation
        // open; this way the lookup comes before str() runs on the two times.
        py::object model_error = c.global("ModelError"_n);
        raise(model_error, joined({"time (", str_utf8(time), ") cannot exceed end_time (", str_utf8(end_time), ")."}));
    }
    py::handle points = c[kNonUniformInit["points"]];
    Py_ssize_t count = length(points);
    // Each point is compared with the one before it, so a list of one or no points passes.
    for (Py_ssize_t i = 1; i < count; ++i) {
        // Unpacking takes the point as a pair, though only x is compared; the first point is read
        // by its item 0 alone.
        auto [x, y] = unpack<2>(item(points, i));
        // Only a step back in x is refused. Points at x = 0, 0, 5 pass, which allows a vertical
        // side; 0, 5, 4 fail at i = 2.
        if (compares(x, item(item(points, i - 1), 0), Py_LT)) {
            py::object model_error = c.global("ModelError"_n);
            raise(model_error, "Points not monotonic ascending for x-coordinate: " + str_utf8(points));
        }
    }
    py::handle self = c.self();
    set_attr(self, "_name"_n, c[kNonUniformInit["name"]]);
    set_attr(self, "_points"_n, points);
    set_attr(self, "_time"_n, time);
    set_attr(self, "_end_time"_n, end_time);
    set_attr(self, "_gamma_dry"_n, c[kNonUniformInit["gamma_dry"]]);
    set_attr(self, "_gamma_wet"_n, c[kNonUniformInit["gamma_wet"]]);
    set_attr(self, "_temporary"_n, c[kNonUniformInit["temporary"]]);
    return py::none();
}

py::object non_uniform_points(Call& c) { return get_attr(c.self(), "_points"_n); }

// The name written is the one kept at construction. The name argument is still part of the
// signature, so that serialize_named can call each kind of load in the same way.
py::object non_uniform_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form = new_dict(7);
    set_item(form, "name"_n, get_attr(self, "_name"_n));
    set_item(form, "points"_n, get_attr(self, "_points"_n));
    set_item(form, "time"_n, get_attr(self, "_time"_n));
    set_item(form, "end_time"_n, get_attr(self, "_end_time"_n));
    set_item(form, "gamma_dry"_n, get_attr(self, "_gamma_dry"_n));
    set_item(form, "gamma_wet"_n, get_attr(self, "_gamma_wet"_n));
    set_item(form, "temporary"_n, get_attr(self, "_temporary"_n));
    return form;
}

// These attributes have no underscore and are read when the load is serialised, so a value
// assigned later is what the request carries. The name is not kept here: the model's map holds it.
py::object uniform_init(Call& c) {
    c.call_super("__init__"_n);
    py::handle self = c.self();
    set_attr(self, "time"_n, c[kUniformInit["time"]]);
    set_attr(self, "unit_weight"_n, c[kUniformInit["unit_weight"]]);
    set_attr(self, "height"_n, c[kUniformInit["height"]]);
    set_attr(self, "y_application"_n, c[kUniformInit["y_application"]]);
    return py::none();
}

py::object uniform_serialize(Call& c) {
    // Made once and kept for the life of the process; the forms share this one integer object.
    static PyObject* const kind = PyLong_FromLong(3);
    py::handle self = c.self();
    py::dict form = new_dict(6);
    // The load does not know its own name, so the key from the model's map comes in as the
    // argument.
    set_item(form, "name"_n, c[kSerialize["name"]]);
    set_item(form, "type"_n, kind);
    set_item(form, "time"_n, get_attr(self, "time"_n));
    set_item(form, "unit_weight"_n, get_attr(self, "unit_weight"_n));
    set_item(form, "height"_n, get_attr(self, "height"_n));
    set_item(form, "y_application"_n, get_attr(self, "y_application"_n));
    return form;
}

}  // namespace

// ABCMeta with an abstract _serialize keeps _Load from being instantiated; a subclass has to
// supply the form the model sends.
ClassDecl load_class() {
    return with_metaclass(ClassDecl{"_Load", {}, nullptr, {
        abstract_method("_serialize", kAbstractSerialize, nothing),
    }}, "ABCMeta");
}

ClassDecl non_uniform_load_class() {
    return ClassDecl{"_NonUniformLoad", {"_Load"}, nullptr, {
        method("__init__", kNonUniformInit, non_uniform_init,
               ":param name: Name of the load.\n"
               ":param points: Outline of the load as (x, y) points [m], in ascending x.\n"
               ":param time: Moment the load is laid down [days]; -1 for an initial load.\n"
               ":param end_time: Moment a temporary load is removed [days].\n"
               ":param gamma_dry: Total unit weight above the phreatic level [kN/m3].\n"
               ":param gamma_wet: Total unit weight below the phreatic level [kN/m3].\n"
               ":param temporary: Whether the load is removed at end_time."),
        property("points", kPoints, non_uniform_points),
        method("_serialize", kSerialize, non_uniform_serialize),
    }};
}

// Names _serialize as abstract once more, so this class cannot be instantiated either;
// _UniformLoad becomes concrete by defining it.
ClassDecl other_load_class() {
    return with_metaclass(ClassDecl{"_OtherLoad", {"_Load"}, nullptr, {
        abstract_method("_serialize", kAbstractSerialize, nothing),
    }}, "ABCMeta");
}

ClassDecl uniform_load_class() {
    return ClassDecl{"_UniformLoad", {"_OtherLoad"}, nullptr, {
        method("__init__", kUniformInit, uniform_init,
               ":param time: Moment the load is applied [days]; -1 for an initial load.\n"
               ":param unit_weight: Unit weight of the load [kN/m3].\n"
               ":param height: Height of the load [m].\n"
               ":param y_application: Level at which the load is applied [m]."),
        method("_serialize", kSerialize, uniform_serialize),
    }};
}

}  // namespace ostrel::mardune
