// _Point, _Curve and the curve lists (_CurveList, _PlLine, _Boundary): the
// geometry of a 2D model. Equality and hashing go by value, exactly, so the
// model can find and number what it already holds.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

OSTREL_NAME(k_x, "_x");
OSTREL_NAME(k_y, "_y");
OSTREL_NAME(k_p1, "_p1");
OSTREL_NAME(k_p2, "_p2");
OSTREL_NAME(k_curves, "_curves");

// `self.<a> == other.<a> and self.<b> == other.<b>` over two fields.
py::object fields_equal(py::handle self, py::handle other, PyObject* a, PyObject* b) {
    py::object first = compare(get_attr(self, a), get_attr(other, a), Py_EQ);
    if (!truthy(first)) return first;
    return compare(get_attr(self, b), get_attr(other, b), Py_EQ);
}

// "<name>(<a>, <b>)", each value as an f-string writes it.
py::object text_form(const char* name, py::handle a, py::handle b) {
    PyObject* made = PyUnicode_FromFormat("%s(%U, %U)", name, formatted(a).ptr(), formatted(b).ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// ---- _Point ----------------------------------------------------------------

py::object point_init(Call& c) {
    py::handle self = c.self();
    if (PyObject_SetAttr(self.ptr(), k_x, c.arg(1).ptr()) < 0 || PyObject_SetAttr(self.ptr(), k_y, c.arg(2).ptr()) < 0)
        throw py::error_already_set();
    return py::none();
}

py::object point_x(Call& c) { return get_attr(c.self(), k_x); }
py::object point_y(Call& c) { return get_attr(c.self(), k_y); }

py::object point_eq(Call& c) {
    if (!is_instance(c.arg(1), c.global("_Point"))) return not_implemented();
    return fields_equal(c.self(), c.arg(1), k_x, k_y);
}

py::object point_hash(Call& c) { return hash_of(py::make_tuple(get_attr(c.self(), k_x), get_attr(c.self(), k_y))); }

py::object point_repr(Call& c) { return text_form("_Point", get_attr(c.self(), k_x), get_attr(c.self(), k_y)); }

// ---- _Curve ----------------------------------------------------------------

py::object curve_init(Call& c) {
    py::handle p1 = c.arg(1), p2 = c.arg(2);
    if (truthy(compare(p1, p2, Py_EQ))) raise(c.global("ModelError"), "Curve cannot consist of duplicate points");
    // Sorted by x, stably: only a strictly smaller x moves the second end first.
    py::object x1 = p1.attr("x");
    py::object x2 = p2.attr("x");
    bool swap = truthy(compare(x2, x1, Py_LT));
    py::handle self = c.self();
    if (PyObject_SetAttr(self.ptr(), k_p1, (swap ? p2 : p1).ptr()) < 0 ||
        PyObject_SetAttr(self.ptr(), k_p2, (swap ? p1 : p2).ptr()) < 0)
        throw py::error_already_set();
    return py::none();
}

py::object curve_p1(Call& c) { return get_attr(c.self(), k_p1); }
py::object curve_p2(Call& c) { return get_attr(c.self(), k_p2); }

py::object curve_eq(Call& c) {
    if (!is_instance(c.arg(1), c.global("_Curve"))) return not_implemented();
    return fields_equal(c.self(), c.arg(1), k_p1, k_p2);
}

py::object curve_hash(Call& c) { return hash_of(py::make_tuple(get_attr(c.self(), k_p1), get_attr(c.self(), k_p2))); }

py::object curve_repr(Call& c) { return text_form("_Curve", get_attr(c.self(), k_p1), get_attr(c.self(), k_p2)); }

// ---- _CurveList --------------------------------------------------------------

py::object curve_list_init(Call& c) {
    py::handle curves = c.arg(1);
    // Checked always, also where the interpreter skips assertions: a chain
    // with a gap would reach the input file unnoticed.
    Py_ssize_t count = length(curves);
    for (Py_ssize_t i = 0; i + 1 < count; ++i) {
        py::object end = item(curves, i).attr("p2");
        py::object start = item(curves, i + 1).attr("p1");
        if (!truthy(compare(end, start, Py_EQ))) raise(PyExc_AssertionError, "Curves must be connected");
    }
    if (PyObject_SetAttr(c.self().ptr(), k_curves, curves.ptr()) < 0) throw py::error_already_set();
    return py::none();
}

py::object curve_list_eq(Call& c) {
    if (!is_instance(c.arg(1), c.global("_CurveList"))) return not_implemented();
    py::object mine = get_attr(c.self(), k_curves);
    py::object theirs = get_attr(c.arg(1), k_curves);
    if (PyList_Check(mine.ptr()) && PyList_Check(theirs.ptr())) return compare(mine, theirs, Py_EQ);
    return compare(as_list(mine), as_list(theirs), Py_EQ);
}

py::object curve_list_hash(Call& c) {
    PyObject* curves = PySequence_Tuple(get_attr(c.self(), k_curves).ptr());
    if (!curves) throw py::error_already_set();
    return hash_of(py::reinterpret_steal<py::object>(curves));
}

py::object curve_list_curves(Call& c) { return as_list(get_attr(c.self(), k_curves)); }

py::object curve_list_points(Call& c) {
    py::object curves = get_attr(c.self(), k_curves);
    py::list points;
    for (py::handle curve : curves) points.append(curve.attr("p1"));
    points.append(item(curves, -1).attr("p2"));
    return points;
}

bool exact_floats(std::initializer_list<py::handle> values) {
    for (py::handle value : values)
        if (!PyFloat_CheckExact(value.ptr())) return false;
    return true;
}

py::object number(PyObject* made) {
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// The sum over the curves of (p2.x - p1.x) * ((p1.y + p2.y) / 2 - y), from
// 0.0. Floats are summed in C++ doubles, which is what the interpreter's own
// float arithmetic computes; any other number takes the interpreter's
// arithmetic from that curve on, so every type keeps its own rules.
py::object curve_list_area(Call& c) {
    py::handle y = c.arg(1);
    double sum = 0.0;
    py::object total;  // the running sum once it left the doubles
    py::object two = py::int_(2);
    for (py::handle curve : get_attr(c.self(), k_curves)) {
        py::object p2 = curve.attr("p2");
        py::object x2 = p2.attr("x");
        py::object p1 = curve.attr("p1");
        py::object x1 = p1.attr("x");
        py::object y1 = p1.attr("y");
        py::object y2 = p2.attr("y");
        if (!total && exact_floats({x1, x2, y1, y2, y})) {
            double d_x1 = PyFloat_AS_DOUBLE(x1.ptr()), d_x2 = PyFloat_AS_DOUBLE(x2.ptr());
            double d_y1 = PyFloat_AS_DOUBLE(y1.ptr()), d_y2 = PyFloat_AS_DOUBLE(y2.ptr());
            sum += (d_x2 - d_x1) * ((d_y1 + d_y2) / 2.0 - PyFloat_AS_DOUBLE(y.ptr()));
            continue;
        }
        if (!total) total = py::float_(sum);
        py::object width = number(PyNumber_Subtract(x2.ptr(), x1.ptr()));
        py::object middle = number(PyNumber_TrueDivide(number(PyNumber_Add(y1.ptr(), y2.ptr())).ptr(), two.ptr()));
        py::object height = number(PyNumber_Subtract(middle.ptr(), y.ptr()));
        py::object term = number(PyNumber_Multiply(width.ptr(), height.ptr()));
        total = number(PyNumber_InPlaceAdd(total.ptr(), term.ptr()));
    }
    return total ? total : py::float_(sum);
}

}  // namespace

ClassDecl point_class() {
    return ClassDecl{"_Point", {}, nullptr, {
        method("__init__", "(self, x: 'float', y: 'float')", point_init),
        property("x", "(self) -> 'float'", point_x),
        property("y", "(self) -> 'float'", point_y),
        method("__eq__", "(self, other: 'Any') -> 'bool'", point_eq),
        method("__hash__", "(self) -> 'int'", point_hash),
        method("__repr__", "(self) -> 'str'", point_repr),
    }};
}

ClassDecl curve_class() {
    return ClassDecl{"_Curve", {}, nullptr, {
        method("__init__", "(self, p1: '_Point', p2: '_Point')", curve_init),
        property("p1", "(self) -> '_Point'", curve_p1),
        property("p2", "(self) -> '_Point'", curve_p2),
        method("__eq__", "(self, other: 'Any') -> 'bool'", curve_eq),
        method("__hash__", "(self) -> 'int'", curve_hash),
        method("__repr__", "(self) -> 'str'", curve_repr),
    }};
}

ClassDecl curve_list_class() {
    return ClassDecl{"_CurveList", {}, " Boundaries and Pl-lines are curve lists. ", {
        method("__init__", "(self, curves: 'List[_Curve]')", curve_list_init),
        method("__eq__", "(self, other: 'Any') -> 'bool'", curve_list_eq),
        method("__hash__", "(self) -> 'int'", curve_list_hash),
        property("curves", "(self) -> 'List[_Curve]'", curve_list_curves),
        property("points", "(self) -> 'List[_Point]'", curve_list_points),
        method("area_above_horizontal", "(self, y: 'float' = 0.0) -> 'float'", curve_list_area),
    }};
}

ClassDecl pl_line_class() { return ClassDecl{"_PlLine", {"_CurveList"}, " Piezometric level line. ", {}}; }

ClassDecl boundary_class() { return ClassDecl{"_Boundary", {"_CurveList"}, " Boundary. ", {}}; }

}  // namespace ostrel::mardune
