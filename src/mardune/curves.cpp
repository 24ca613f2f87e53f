// _Point, _Curve and the curve lists (_CurveList, _PlLine, _Boundary): the
// geometry of a 2D model. Equality and hashing go by value, exactly, so the
// model can find and number what it already holds.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// `self.<a> == other.<a> and self.<b> == other.<b>` over two fields.
OSTREL_CALLEE_FIRST(1) py::object fields_equal(py::handle self, py::handle other, Name a, Name b) {
    // Works as Python's `and` does: when the first fields differ, that result is returned and the
    // second fields are never read. The result of the comparison is handed on as the object it is,
    // not turned into a bool.
    py::object mine = get_attr(self, a);
    py::object first = compare(mine, get_attr(other, a), Py_EQ);
    if (!truthy(first)) return first;
    mine = get_attr(self, b);
    return compare(mine, get_attr(other, b), Py_EQ);
}

// hash((self.<a>, self.<b>))
py::object pair_hash(py::handle self, Name a, Name b) {
    // The same two fields that fields_equal compares go into the hash, so equal objects get equal
    // hashes. A field added to one must be added to the other, or lookups in sets and dicts go
    // wrong.
    return hash_of(tuple_of({get_attr(self, a), get_attr(self, b)}));
}

// "<name>(<a>, <b>)", each value as an f-string writes it.
py::object text_form(const char* name, py::handle self, Name a, Name b) {
    py::str first = formatted(get_attr(self, a));
    py::str second = formatted(get_attr(self, b));
    // %U takes a str object, which is why both values are formatted first. A point at 1.0 and 2.5
    // gives "_Point(1.0, 2.5)", and a curve nests the text of its two points.
    PyObject* made = PyUnicode_FromFormat("%s(%U, %U)", name, first.ptr(), second.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

constexpr Params kEq{"(self, other: 'Any') -> 'bool'"};
constexpr Params kHash{"(self) -> 'int'"};
constexpr Params kRepr{"(self) -> 'str'"};

// ---- _Point ----------------------------------------------------------------

constexpr Params kPointInit{"(self, x: 'float', y: 'float')"};
constexpr Params kCoordinate{"(self) -> 'float'"};

// The coordinates are stored as given, without conversion, so an int stays an int; curve_list_area
// depends on the type when it chooses its arithmetic.
py::object point_init(Call& c) {
    set_attr(c.self(), "_x"_n, c[kPointInit["x"]]);
    set_attr(c.self(), "_y"_n, c[kPointInit["y"]]);
    return py::none();
}

py::object point_x(Call& c) { return get_attr(c.self(), "_x"_n); }
py::object point_y(Call& c) { return get_attr(c.self(), "_y"_n); }

// For another type the answer is NotImplemented and not False, which lets Python ask the other
// operand before it decides. The coordinates are compared without a tolerance.
py::object point_eq(Call& c) {
    py::handle other = c[kEq["other"]];
    if (!is_instance(other, c.global("_Point"_n))) return not_implemented();
    return fields_equal(c.self(), other, "_x"_n, "_y"_n);
}

py::object point_hash(Call& c) { return pair_hash(c.self(), "_x"_n, "_y"_n); }

py::object point_repr(Call& c) { return text_form("_Point", c.self(), "_x"_n, "_y"_n); }

// ---- _Curve ----------------------------------------------------------------

constexpr Params kCurveInit{"(self, p1: '_Point', p2: '_Point')"};
constexpr Params kEnd{"(self) -> '_Point'"};

// Puts the ends in order of x, so a curve drawn in either direction is the same curve: (5, 0) to
// (2, 1) is stored as (2, 1) to (5, 0). The width p2.x - p1.x is therefore not negative for
// ordinary numbers.
py::object curve_init(Call& c) {
    py::handle p1 = c[kCurveInit["p1"]], p2 = c[kCurveInit["p2"]];
    if (compares(p1, p2, Py_EQ)) raise(c.global("ModelError"_n), "Curve cannot consist of duplicate points");
    // Sorted by x, stably: only a strictly smaller x puts the second end first.
    py::object x1 = get_attr(p1, "x"_n);
    py::object x2 = get_attr(p2, "x"_n);
    // With equal x there is no swap, so a vertical curve keeps the direction it was given, and (1,
    // 0) to (1, 3) is not equal to its reverse.
    bool swap = compares(x2, x1, Py_LT);
    set_attr(c.self(), "_p1"_n, swap ? p2 : p1);
    set_attr(c.self(), "_p2"_n, swap ? p1 : p2);
    return py::none();
}

py::object curve_p1(Call& c) { return get_attr(c.self(), "_p1"_n); }
py::object curve_p2(Call& c) { return get_attr(c.self(), "_p2"_n); }

// The ends are compared in their stored order, which works for curves drawn in opposite directions
// because curve_init has sorted them by x.
py::object curve_eq(Call& c) {
    py::handle other = c[kEq["other"]];
    if (!is_instance(other, c.global("_Curve"_n))) return not_implemented();
    return fields_equal(c.self(), other, "_p1"_n, "_p2"_n);
}

py::object curve_hash(Call& c) { return pair_hash(c.self(), "_p1"_n, "_p2"_n); }

py::object curve_repr(Call& c) { return text_form("_Curve", c.self(), "_p1"_n, "_p2"_n); }

// ---- _CurveList --------------------------------------------------------------

constexpr Params kListInit{"(self, curves: 'List[_Curve]')"};
constexpr Params kCurves{"(self) -> 'List[_Curve]'"};
constexpr Params kPoints{"(self) -> 'List[_Point]'"};
constexpr Params kArea{"(self, y: 'float' = 0.0) -> 'float'"};

// Each curve has to start where the one before it ends. The ends are already sorted by x, so the
// list must run from left to right: x ranges 0 to 2 and 2 to 5 can connect, the same two curves in
// reverse order cannot.
py::object curve_list_init(Call& c) {
    py::handle curves = c[kListInit["curves"]];
    // Checked always, also where the interpreter skips assertions: a chain
    // with a gap would reach the input file unnoticed.
    Py_ssize_t count = length(curves);
    // Writing the bound as i + 1 < count lets an empty list and a single curve through without a
    // comparison; three curves give the pairs (0, 1) and (1, 2).
    for (Py_ssize_t i = 0; i + 1 < count; ++i) {
        py::object end = get_attr(item(curves, i), "p2"_n);
        py::object start = get_attr(item(curves, i + 1), "p1"_n);
        if (!compares(end, start, Py_EQ)) raise(PyExc_AssertionError, "Curves must be connected");
    }
    set_attr(c.self(), "_curves"_n, curves);
    return py::none();
}

// Any two curve lists with equal curves are equal, also a _PlLine and a _Boundary, since the test
// is for the common base class and the kind is not compared.
py::object curve_list_eq(Call& c) {
    py::handle other = c[kEq["other"]];
    if (!is_instance(other, c.global("_CurveList"_n))) return not_implemented();
    py::object mine = get_attr(c.self(), "_curves"_n);
    py::object theirs = get_attr(other, "_curves"_n);
    // Python never finds a list equal to a tuple, so unless both sides are lists they are turned
    // into lists first. The kind of sequence a caller passed in then makes no difference.
    if (PyList_Check(mine.ptr()) && PyList_Check(theirs.ptr())) return compare(mine, theirs, Py_EQ);
    py::list my_list = as_list(mine);
    return compare(my_list, as_list(theirs), Py_EQ);
}

// A list has no hash, so the curves are put in a tuple for it. The hash follows the contents:
// changing the curves of an object that is already a dict key would make it impossible to find.
py::object curve_list_hash(Call& c) {
    PyObject* curves = PySequence_Tuple(get_attr(c.self(), "_curves"_n).ptr());
    if (!curves) throw py::error_already_set();
    return hash_of(py::reinterpret_steal<py::object>(curves));
}

py::object curve_list_curves(Call& c) { return as_list(get_attr(c.self(), "_curves"_n)); }

// Gives the start of each curve and then the end of the last one, so n curves yield n + 1 points:
// A-B and B-C give A, B, C. No shared point appears twice, because the constructor checked the
// connections. At least one curve is needed for the last point.
py::object curve_list_points(Call& c) {
    py::object curves = get_attr(c.self(), "_curves"_n);
    py::list points;
    for (py::handle curve : curves) points.append(get_attr(curve, "p1"_n));
    points.append(get_attr(item(curves, -1), "p2"_n));
    return points;
}

// The exact check leaves out ints and also subclasses of float, which may define arithmetic of
// their own. It must pass before PyFloat_AS_DOUBLE is used, as that macro checks nothing.
bool exact_floats(std::initializer_list<py::handle> values) {
    for (py::handle value : values)
        if (!PyFloat_CheckExact(value.ptr())) return false;
    return true;
}

// Takes ownership of the new reference that a PyNumber call returns, or throws the Python error
// that a null result stands for.
py::object number(PyObject* made) {
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// The sum over the curves of (p2.x - p1.x) * ((p1.y + p2.y) / 2 - y), from
// 0.0. Floats are summed in C++ doubles, which is what the interpreter's own
// float arithmetic computes; any other number takes the interpreter's
// arithmetic from that curve on, so every type keeps its own rules.
py::object curve_list_area(Call& c) {
    static PyObject* const two = PyLong_FromLong(2);
    py::handle y = c[kArea["y"]];
    double sum = 0.0;
    py::object total;  // the running sum once it left the doubles
    for (py::handle curve : get_attr(c.self(), "_curves"_n)) {
        py::object p2 = get_attr(curve, "p2"_n);
        py::object x2 = get_attr(p2, "x"_n);
        py::object p1 = get_attr(curve, "p1"_n);
        py::object x1 = get_attr(p1, "x"_n);
        py::object y1 = get_attr(p1, "y"_n);
        py::object y2 = get_attr(p2, "y"_n);
        // An empty `total` means the sum is still in doubles. Once it is set the fast path stays
        // closed, even for later curves made of floats. As y is tested too, an int y sends the
        // whole sum through the interpreter's arithmetic.
        if (!total && exact_floats({x1, x2, y1, y2, y})) {
            double d_x1 = PyFloat_AS_DOUBLE(x1.ptr()), d_x2 = PyFloat_AS_DOUBLE(x2.ptr());
            double d_y1 = PyFloat_AS_DOUBLE(y1.ptr()), d_y2 = PyFloat_AS_DOUBLE(y2.ptr());
            // From (0, 1) to (4, 3) with y = 1 the width is 4 and the mean height 2, so the term
            // is 4 * (2 - 1) = 4. A part below y counts as negative.
            sum += (d_x2 - d_x1) * ((d_y1 + d_y2) / 2.0 - PyFloat_AS_DOUBLE(y.ptr()));
            continue;
        }
        // The sum so far is carried over before the first general term is added; without this the
        // curves already handled would be lost.
        if (!total) total = py::float_(sum);
        py::object width = number(PyNumber_Subtract(x2.ptr(), x1.ptr()));
        // The inner sum is a temporary that lives until the end of the statement, so its pointer
        // stays valid during the division.
        py::object middle = number(PyNumber_TrueDivide(number(PyNumber_Add(y1.ptr(), y2.ptr())).ptr(), two));
        py::object height = number(PyNumber_Subtract(middle.ptr(), y.ptr()));
        py::object term = number(PyNumber_Multiply(width.ptr(), height.ptr()));
        total = number(PyNumber_InPlaceAdd(total.ptr(), term.ptr()));
    }
    // A list without curves gives 0.0.
    return total ? total : py::float_(sum);
}

}  // namespace

// __eq__ and __hash__ belong together: a Python class that defines __eq__ alone loses the hash it
// would inherit, and its objects could no longer be dict keys.
ClassDecl point_class() {
    return ClassDecl{"_Point", {}, nullptr, {
        method("__init__", kPointInit, point_init),
        property("x", kCoordinate, point_x),
        property("y", kCoordinate, point_y),
        method("__eq__", kEq, point_eq),
        method("__hash__", kHash, point_hash),
        method("__repr__", kRepr, point_repr),
    }};
}

ClassDecl curve_class() {
    return ClassDecl{"_Curve", {}, nullptr, {
        method("__init__", kCurveInit, curve_init),
        property("p1", kEnd, curve_p1),
        property("p2", kEnd, curve_p2),
        method("__eq__", kEq, curve_eq),
        method("__hash__", kHash, curve_hash),
        method("__repr__", kRepr, curve_repr),
    }};
}

ClassDecl curve_list_class() {
    return ClassDecl{"_CurveList", {}, " Boundaries and Pl-lines are curve lists. ", {
        method("__init__", kListInit, curve_list_init),
        method("__eq__", kEq, curve_list_eq),
        method("__hash__", kHash, curve_list_hash),
        property("curves", kCurves, curve_list_curves),
        property("points", kPoints, curve_list_points),
        method("area_above_horizontal", kArea, curve_list_area),
    }};
}

// Adds no members: checks, equality, hash and area all come from _CurveList.
ClassDecl pl_line_class() { return ClassDecl{"_PlLine", {"_CurveList"}, " Piezometric level line. ", {}}; }

ClassDecl boundary_class() { return ClassDecl{"_Boundary", {"_CurveList"}, " Boundary. ", {}}; }

}  // namespace ostrel::mardune
