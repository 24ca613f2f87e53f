// Model2D: a vertical cross-section between two x-limits, built from points,
// boundaries and pl-lines (chains of curves from limit to limit) and layers
// between two boundaries, with verticals and non-uniform loads placed on it.
// In the request the geometry is numbered: points, curves, boundaries and
// pl-lines become lists, and every reference is a position in one of them.
#include <string>

#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/once.hpp"
#include "support/operations.hpp"
#include "support/statements.hpp"
#include "support/unpack.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {


// list.append(value), as Python calls it on whatever the attribute holds.
OSTREL_CALLEE_FIRST(1) void append(py::handle list, py::handle value) {
    // An exact list takes the C API path; a list subclass or another object goes through its own
    // append attribute, so an override there still runs.
    if (PyList_CheckExact(list.ptr())) {
        if (PyList_Append(list.ptr(), value.ptr()) < 0) throw py::error_already_set();
        return;
    }
    call_method(list, "append"_n, value);
}

// sequence.index(value): the first entry that is the value or equal to it;
// a missing one raises the sequence's own ValueError. Written
// index_in(sequence)(value), the method looked up before the value is worked
// out, as Python's sequence.index(x.y) looks it up.
auto index_in(py::handle sequence) {
    // The outer call binds the method and the inner one searches. C++17 evaluates the callee
    // before its arguments, which is what makes index_in(points)(get_attr(curve, "p1"_n)) look up
    // index first. The search is linear and by equality, so among equal entries the lowest
    // position wins.
    return [index = method_of(sequence, "index"_n)](py::handle value) {
        py::object found = index(value);
        Py_ssize_t at = PyLong_AsSsize_t(found.ptr());
        // PyLong_AsSsize_t returns -1 both for the number -1 and on failure, so the pending
        // exception is what tells the two apart.
        if (at == -1 && PyErr_Occurred()) throw py::error_already_set();
        return at;
    };
}

// Positions and codes go to Python as int objects made here; the result owns its reference, and a
// failed allocation becomes a C++ exception.
py::object number(Py_ssize_t value) {
    PyObject* made = PyLong_FromSsize_t(value);
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// A key function of the operator module (attrgetter, methodcaller), made
// once in `slot`.
PyObject* operator_key(PyObject*& slot, const char* factory, const char* name) {
    return made_once(slot, [&] {
        // The module is needed just for the factory call and is released before returning. The key
        // itself is a new reference handed to made_once; it is null with a Python error set when
        // the factory fails.
        PyObject* module = PyImport_ImportModule("operator");
        if (!module) throw py::error_already_set();
        PyObject* made = PyObject_CallMethod(module, factory, "s", name);
        Py_DECREF(module);
        return made;
    });
}

// list.sort(key=key): stable, with the interpreter's comparisons.
OSTREL_CALLEE_FIRST(1)
void sort_by(py::handle list, py::handle key) { call_method(list, "sort"_n, {}, kw<"key">, {key}); }

// `sequence[index]`, a missing entry raising ModelError `message` from None.
py::object entry_or_refuse(Call& c, py::handle sequence, Py_ssize_t index, const char* message) {
    // Turns an empty list into a message a user can act on: index 0 or -1 into an empty _layers
    // ends as the given ModelError.
    try {
        return item(sequence, index);
    } catch (py::error_already_set& caught) {
        // Other exceptions, such as one from a sequence's own lookup code, pass through unchanged
        // so that their cause is not hidden.
        if (!caught.matches(PyExc_IndexError)) throw;
        raise_from_none(c.global("ModelError"_n), message);
    }
}

// ---- construction ----------------------------------------------------------

constexpr Params kInit{
    "(self, calculation_model: 'CalculationModel', consolidation_model: 'ConsolidationModel', "
    "boundary_bottom: 'List[Tuple[float, float]]', create_default_materials: 'bool' = True, *, "
    "natural_strain: 'bool' = False, limits: 'Tuple[float, float]' = (0.0, 100.0), "
    "water_unit_weight: 'float' = 9.81, verticals_discretization: 'int' = 100, "
    "verticals_z_coordinate: 'float' = 0.0, maintain_profile: 'bool' = False, profile_time: 'int' = 0, "
    "profile_unit_weight_above_phreatic_level: 'float' = 10.0, "
    "profile_unit_weight_below_phreatic_level: 'float' = 10.0, end_of_settlement_calculation: 'int' = 10000, "
    "stress_distribution_loads: 'bool' = False, vertical_drain: 'VerticalDrain' = None)"};

// Runs in three steps that depend on each other: the base class takes the settings, the empty
// containers are set up, and the bottom boundary is built through the same methods that later
// calls use. Arguments are fetched by their names in the kInit signature text, so a renamed
// parameter has to change in both places.
py::object model_2d_init(Call& c) {
    // boundary_bottom is the one argument not passed on. The base call comes first because
    // _create_curves, reached at the end of this function, reads _limits, which this class does
    // not set itself.
    call_super(c, "__init__"_n,
               {c[kInit["calculation_model"]], c[kInit["consolidation_model"]], c[kInit["create_default_materials"]]},
               kw<"natural_strain", "limits", "water_unit_weight", "verticals_discretization", "verticals_z_coordinate",
                  "maintain_profile", "profile_time", "profile_unit_weight_above_phreatic_level",
                  "profile_unit_weight_below_phreatic_level", "end_of_settlement_calculation",
                  "stress_distribution_loads", "vertical_drain">,
               {c[kInit["natural_strain"]], c[kInit["limits"]], c[kInit["water_unit_weight"]],
                c[kInit["verticals_discretization"]], c[kInit["verticals_z_coordinate"]], c[kInit["maintain_profile"]],
                c[kInit["profile_time"]], c[kInit["profile_unit_weight_above_phreatic_level"]],
                c[kInit["profile_unit_weight_below_phreatic_level"]], c[kInit["end_of_settlement_calculation"]],
                c[kInit["stress_distribution_loads"]], c[kInit["vertical_drain"]]});
    // These attributes must exist before the first create_point or _create_boundary: the former
    // appends to _points, and the latter reads _curves, which walks both _boundaries and
    // _pl_lines.
    py::handle self = c.self();
    set_attr(self, "_points"_n, py::list());
    set_attr(self, "_pl_lines"_n, py::list());
    // 0 stands for "no phreatic line yet". Once set, the attribute holds the pl-line's number
    // counted from 1, so the two meanings cannot overlap.
    set_attr(self, "_phreatic_line"_n, number(0));
    set_attr(self, "_boundaries"_n, py::list());
    set_attr(self, "_layers"_n, py::list());
    // The bottom points go through create_point and so come first in the request's numbering: for
    // [(0.0, 0.0), (100.0, 0.0)] they are points 1 and 2.
    py::list points;
    for (py::handle pair : c[kInit["boundary_bottom"]]) {
        auto [x, y] = unpack<2>(pair);
        points.append(call_method(self, "create_point"_n, x, y));
    }
    // The returned boundary is not needed here, since _create_boundary has already put it in
    // _boundaries, where the first layer finds it as entry 0.
    call_method(self, "_create_boundary"_n, points);
    return py::none();
}

// ---- points, curves and chains ---------------------------------------------

constexpr Params kCurves{"(self) -> 'List[_Curve]'"};

// Every boundary's curves, then every pl-line's: a curve that several chains
// share is listed once per chain.
py::object model_2d_curves(Call& c) {
    py::handle self = c.self();
    py::list curves;
    for (Name chains : {"_boundaries"_n, "_pl_lines"_n})
        for (py::handle chain : get_attr(self, chains))
            for (py::handle curve : get_attr(chain, "curves"_n)) curves.append(curve);
    return curves;
}

constexpr Params kCreatePoint{"(self, x: 'float', y: 'float') -> '_Point'"};

// Equal coordinates are not looked for: two calls with the same x and y give two entries in
// _points. Curves then refer to the first of them, and the later one stays in the request's point
// list.
py::object create_point(Call& c) {
    py::object point = call(c.global("_Point"_n), c[kCreatePoint["x"]], c[kCreatePoint["y"]]);
    append(get_attr(c.self(), "_points"_n), point);
    return point;
}

constexpr Params kCreateCurves{"(self, points: 'List[_Point]') -> 'List[_Curve]'"};

// Turns n points into n - 1 curves joining neighbours. Just the two outer x-values are checked
// here; points that go back in x in between are caught when the curves are joined in make_chain.
py::object create_curves(Call& c) {
    py::handle self = c.self();
    py::handle points = c[kCreateCurves["points"]];
    // end is a position in points (0 or -1) and limit one in _limits (0 left, 1 right). The
    // comparison is Python's and has no tolerance: with limits (0.0, 100.0) an integer 100
    // matches, while 99.999 does not.
    auto off_limit = [&](Py_ssize_t end, Py_ssize_t limit) {
        py::object x = get_attr(item(points, end), "x"_n);
        return compares(x, item(get_attr(self, "_limits"_n), limit), Py_NE);
    };
    // An empty list does not get as far as this message: reading its first point raises the
    // sequence's own error. A single point fails here unless both limits are equal.
    if (off_limit(0, 0) || off_limit(-1, 1))
        refuse(c, "First and last points must be on the left and right boundary limits respectively");
    py::list curves;
    Py_ssize_t count = length(points);
    // Stopping at i + 1 < count keeps the second index inside the list: three points give the
    // pairs (0, 1) and (1, 2). Curves made in this loop are not yet part of a chain, so they do
    // not show up in _curves for one another.
    for (Py_ssize_t i = 0; i + 1 < count; ++i)
        curves.append(method_of(self, "_create_curve"_n)({item(points, i), item(points, i + 1)}));
    return curves;
}

constexpr Params kCreateCurve{"(self, p1: '_Point', p2: '_Point') -> '_Curve'"};

// A curve the model already holds is reused, so chains along one segment
// share it and the request lists its points once.
py::object create_curve(Call& c) {
    // The new curve is made first so that the search can use the curve class's own equality. It is
    // not stored here: it becomes visible through _curves once the chain that holds it is appended
    // to the model.
    py::object made = call(c.global("_Curve"_n), c[kCreateCurve["p1"]], c[kCreateCurve["p2"]]);
    // Reading _curves builds the whole list again, so each segment of a new chain costs a walk
    // over the curves the model holds. The match gets its own reference before the loop lets go of
    // it.
    for (py::handle held : get_attr(c.self(), "_curves"_n))
        if (compares(held, made, Py_EQ)) return py::reinterpret_borrow<py::object>(held);
    return made;
}

// kind(curves), an unconnected chain refused as points that go back in x
// (a curve orders its ends by x, which breaks the chain there).
py::object make_chain(Call& c, Name kind, py::handle curves, const char* message) {
    // The chain class checks the connection itself with an assertion; that AssertionError becomes
    // a ModelError with the caller's wording, and other errors pass unchanged.
    try {
        return call(c.global(kind), curves);
    } catch (py::error_already_set& caught) {
        if (!caught.matches(PyExc_AssertionError)) throw;
        raise_from_none(c.global("ModelError"_n), message);
    }
}

// The first chain of `chains` equal to `chain`, or null.
py::object equal_chain(py::handle chains, py::handle chain) {
    // Linear search by the chain's own equality. The null result tests as false, which lets the
    // callers write the lookup and the test as one if statement.
    for (py::handle held : chains)
        if (compares(held, chain, Py_EQ)) return py::reinterpret_borrow<py::object>(held);
    return py::object();
}

constexpr Params kCreateBoundary{"(self, points: 'List[_Point]') -> '_Boundary'"};

// Builds the curves, joins them and keeps the boundary unless an equal one is held, in which case
// that object is returned and the list stays untouched. Both refusals, points off the limits and a
// broken chain, come before the list changes.
py::object create_boundary(Call& c) {
    static PyObject* by_area_slot = nullptr;
    // The key calls area_above_horizontal on each boundary during the sort. The static slot keeps
    // the one key object for later calls.
    PyObject* by_area = operator_key(by_area_slot, "methodcaller", "area_above_horizontal");
    py::handle self = c.self();
    py::object curves = call_method(self, "_create_curves"_n, c[kCreateBoundary["points"]]);
    py::object boundary =
        make_chain(c, "_Boundary"_n, curves, "Points of the boundary must be ascending in X-direction");
    py::object boundaries = get_attr(self, "_boundaries"_n);
    if (py::object held = equal_chain(boundaries, boundary)) return held;
    append(boundaries, boundary);
    // Sorting moves boundaries already held, so a position is valid only until the next new
    // boundary. Layers therefore refer to boundary objects, and serialize_layers works out the
    // numbers at the end. create_layer relies on the smallest area standing at entry 0.
    sort_by(boundaries, by_area);
    return boundary;
}

constexpr Params kCreatePlLine{"(self, points: 'List[_Point]', is_phreatic: 'bool' = False) -> '_PlLine'"};

// Follows the same path as create_boundary, but pl-lines stay in order of creation. That order
// must not change: _phreatic_line stores a number rather than the object, and sorting or removing
// entries would make it point at another line.
py::object create_pl_line(Call& c) {
    py::handle self = c.self();
    py::object curves = call_method(self, "_create_curves"_n, c[kCreatePlLine["points"]]);
    py::object pl_line = make_chain(c, "_PlLine"_n, curves, "Points of the pl-line must be ascending in X-direction");
    py::object pl_lines = get_attr(self, "_pl_lines"_n);
    if (py::object held = equal_chain(pl_lines, pl_line)) return held;
    bool phreatic = truthy(c[kCreatePlLine["is_phreatic"]]);
    // Checked before the pl-line is kept: a refused call leaves the model as it was.
    if (phreatic) {
        // Any value other than 0 is the number of a pl-line made phreatic earlier, and the message
        // shows that number.
        py::object current = get_attr(self, "_phreatic_line"_n);
        if (compares(current, number(0), Py_NE)) refuse(c, "Phreatic line is already set: " + str_utf8(current));
    }
    append(pl_lines, pl_line);
    // Taken after the append, the length is the new line's position counted from 1: the second
    // pl-line gives 2. This matches the number serialize_layers writes for the same line.
    if (phreatic) set_attr(self, "_phreatic_line"_n, number(length(pl_lines)));
    return pl_line;
}

// ---- layers ----------------------------------------------------------------

constexpr Params kCreateLayer{
    "(self, boundary_top: 'List[_Point]', material: 'str', pl_line_top: 'Union[_PlLine, int]', "
    "pl_line_bottom: 'Union[_PlLine, int]') -> '_Layer'"};

// A pl-line given as an integer must be one of the codes: 0 for no pressure,
// 99 for interpolation.
bool is_code(py::handle value) { return compares(value, number(0), Py_EQ) || compares(value, number(99), Py_EQ); }

// Stacks one layer on the previous one. The checks that need only the arguments come first, before
// the model changes; then the top boundary is made, and the layer is built between it and the
// boundary below.
py::object create_layer(Call& c) {
    py::handle self = c.self();
    py::handle material = c[kCreateLayer["material"]];
    py::handle pl_top = c[kCreateLayer["pl_line_top"]], pl_bottom = c[kCreateLayer["pl_line_bottom"]];
    if (!contains(get_attr(self, "_materials"_n), material))
        refuse(c, "Material with name '" + str_utf8(material) + "' does not exist");
    // Only integers are held to the codes here; a pl-line object or another type goes on to _Layer
    // as it is. Python's bool counts as an integer: False equals 0 and passes, True equals neither
    // code and is refused.
    if (PyLong_Check(pl_top.ptr()) && !is_code(pl_top))
        refuse(c, "'pl_line_top' must be 0 or 99 or of type _PlLine created with 'create_pl_line'");
    if (PyLong_Check(pl_bottom.ptr()) && !is_code(pl_bottom))
        refuse(c, "'pl_line_bottom' must be 0 or 99 or of type _PlLine created with 'create_pl_line'");
    py::object layers = get_attr(self, "_layers"_n);
    // An empty layer list means this is the first layer, whose bottom is the bottom of the
    // geometry. Later layers may use 99 at the bottom, as the second layer of the class example
    // does.
    if (!truthy(layers) && compares(pl_bottom, number(99), Py_EQ))
        refuse(c, "Interpolation value for pl-line (99) cannot be assigned to bottom of geometry.");

    // Holds the list's content from before the top boundary is added. Adding one also sorts, so
    // dropping the last entry would not undo it; the rollback writes this whole content back into
    // the same list object. If the top equals a held boundary, nothing was added and the rollback
    // changes nothing.
    py::list boundaries_before = as_list(get_attr(self, "_boundaries"_n));
    // Stands outside the try block because _create_boundary refuses bad points before it adds
    // anything to the list.
    py::object top = call_method(self, "_create_boundary"_n, c[kCreateLayer["boundary_top"]]);
    py::object layer;
    try {
        // A later layer rests on the top of the layer before it, and the first on entry 0 of the
        // sorted boundaries. The entry is read after the top was added: a first top that sorts
        // below the bottom boundary is then entry 0 itself, and the comparison that follows
        // refuses it.
        py::object bottom = truthy(layers) ? get_attr(item(layers, -1), "boundary_top"_n)
                                           : item(get_attr(self, "_boundaries"_n), 0);
        // This also catches a top drawn through the same points as the bottom, since
        // _create_boundary then hands back the boundary already held.
        if (compares(top, bottom, Py_EQ)) refuse(c, "Boundary top is similar to boundary bottom.");
        layer = call(c.global("_Layer"_n), top, bottom, material, pl_top, pl_bottom);
    } catch (py::error_already_set&) {
        // A refused layer takes back the top boundary it brought.
        if (PySequence_SetSlice(get_attr(self, "_boundaries"_n).ptr(), 0, PY_SSIZE_T_MAX, boundaries_before.ptr()) < 0)
            throw py::error_already_set();
        // Passes on the original error, refusal or not, once the boundaries are back as they were.
        throw;
    }
    // Comes last, so _layers holds only layers that were fully made. The order of this list is
    // bottom to top, which the next call, _validate and the drain limits depend on.
    append(layers, layer);
    return layer;
}

// ---- verticals and non-uniform loads ---------------------------------------

constexpr Params kCreateVertical{"(self, x: 'float') -> '_Vertical'"};

// Returns the vertical at x, making it only when none is there. The list stays sorted by x and
// without repeated x-values, whatever the order of the calls.
py::object create_vertical(Call& c) {
    static PyObject* by_x_slot = nullptr;
    PyObject* by_x = operator_key(by_x_slot, "attrgetter", "x");
    py::handle self = c.self();
    py::handle x = c[kCreateVertical["x"]];
    auto [left, right] = unpack<2>(get_attr(self, "_limits"_n));
    // Strict comparisons make both limits valid positions: with (0.0, 100.0), x = 0 and x = 100
    // are accepted and 100.5 is refused.
    if (compares(x, left, Py_LT))
        refuse(c, joined({"Vertical with x-coordinate ", str_utf8(x), " is smaller than left limit of geometry (",
                          str_utf8(left), ")."}));
    if (compares(x, right, Py_GT))
        refuse(c, joined({"Vertical with x-coordinate ", str_utf8(x), " is greater than right limit of geometry (",
                          str_utf8(right), ")."}));
    py::object verticals = get_attr(self, "_verticals"_n);
    // Compared with Python's equality, so 50 finds a vertical made at 50.0.
    for (py::handle held : verticals)
        if (compares(get_attr(held, "x"_n), x, Py_EQ)) return py::reinterpret_borrow<py::object>(held);
    py::object vertical = call(c.global("_Vertical"_n), x);
    append(verticals, vertical);
    sort_by(verticals, by_x);
    return vertical;
}

constexpr Params kCreateNonUniformLoad{
    "(self, name: 'str', points: 'List[Tuple[float, float]]', time: 'int' = 0, end_time: 'int' = 0, "
    "gamma_dry: 'float' = 10.0, gamma_wet: 'float' = 10.0, temporary: 'bool' = False) -> '_NonUniformLoad'"};

// The limit is inclusive: a name of 25 characters passes and one of 26 is refused.
constexpr Py_ssize_t kMaxLoadName = 25;

// Set members must be hashable, so a stored load point given as a list instead of a tuple raises
// TypeError here.
void add_to(py::handle set, py::handle value) {
    if (PySet_Add(set.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

// The C call answers 1, 0 or -1. The last means the value could not be hashed or compared, and
// must not be read as "not found".
bool in_set(py::handle set, py::handle value) {
    int found = PySet_Contains(set.ptr(), value.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// Where a load may start and end: on a point of an earlier load, as stored,
// or on a boundary point as an (x, y) pair.
py::object load_end_points(py::handle self) {
    // Boundary points become plain tuples because callers give loads as tuples, and a set matches
    // by hash and equality: (25, 10.0) finds (25.0, 10.0). Only listed points count, not places
    // between them. In the class example the Sand top has points at x = 25 and 75, so a load may
    // start at (25, 10.0) but not at (30, 10.0).
    py::object ends = py::reinterpret_steal<py::object>(PySet_New(nullptr));
    if (!ends) throw py::error_already_set();
    for (py::handle load : call_method(get_attr(self, "_non_uniform_loads"_n), "values"_n))
        for (py::handle point : get_attr(load, "points"_n)) add_to(ends, point);
    for (py::handle boundary : get_attr(self, "_boundaries"_n))
        for (py::handle point : get_attr(boundary, "points"_n))
            add_to(ends, tuple_of({get_attr(point, "x"_n), get_attr(point, "y"_n)}));
    return ends;
}

// Checks the name, then the two outer points, and only then makes the load, so a refusal leaves
// the loads as they were. Points between the ends are not examined here; they reach
// _NonUniformLoad as given.
py::object create_non_uniform_load(Call& c) {
    py::handle self = c.self();
    py::handle name = c[kCreateNonUniformLoad["name"]], points = c[kCreateNonUniformLoad["points"]];
    Py_ssize_t name_length = length(name);
    if (name_length > kMaxLoadName)
        refuse(c, "Name of non-uniform load can be max 25 characters long (is " + std::to_string(name_length) +
                      " for " + str_utf8(name) + ").");
    py::object loads = get_attr(self, "_non_uniform_loads"_n);
    if (contains(loads, name)) refuse(c, "Non-uniform load with name '" + str_utf8(name) + "' already exists.");
    py::object first = item(points, 0), last = item(points, -1);
    // Collected before the new load exists, so its own points cannot serve as its support. Stacked
    // loads must therefore be created from the lowest up.
    py::object ends = load_end_points(self);
    if (!in_set(ends, first))
        refuse(c, "First point of non-uniform load " + str_utf8(first) +
                      " is not in points or in points of non-uniform load.");
    if (!in_set(ends, last))
        refuse(c, "Last point of non-uniform load " + str_utf8(last) +
                      " is not in points or in points of non-uniform load.");
    py::object load = call(c.global("_NonUniformLoad"_n), name, points, c[kCreateNonUniformLoad["time"]],
                           c[kCreateNonUniformLoad["end_time"]], c[kCreateNonUniformLoad["gamma_dry"]],
                           c[kCreateNonUniformLoad["gamma_wet"]], c[kCreateNonUniformLoad["temporary"]]);
    // Storing under the name is what makes a second load of that name refusable, and what offers
    // this load's points as ends to the next one.
    set_item(loads, name, load);
    return load;
}

// ---- validation and the request ----------------------------------------------

constexpr Params kValidate{"(self) -> 'None'"};

// Runs the base class's checks first, then those that need the finished model. A model may lack
// layers or a phreatic line while it is being built; only here does that become an error.
py::object model_2d_validate(Call& c) {
    c.call_super("_validate"_n);
    py::handle self = c.self();
    // Layers are appended from the bottom up, so entry -1 is the top one.
    py::object top_layer = entry_or_refuse(c, get_attr(self, "_layers"_n), -1, "Model should have at least 1 layer.");
    py::object pl_top = get_attr(top_layer, "pl_line_top"_n);
    // create_layer accepts 99 as pl_line_top for any layer, because it cannot know whether another
    // will follow. Which layer ends up on top is settled at this point.
    if (compares(pl_top, number(99), Py_EQ))
        refuse(c, "pl_line_top for top layer cannot have interpolation value (99): " + str_utf8(pl_top));
    if (compares(get_attr(self, "_phreatic_line"_n), number(0), Py_EQ)) refuse(c, "No phreatic line is set for the model.");
    return py::none();
}

constexpr Params kSerialize{"(self) -> 'Dict[str, Any]'"};

// Adds the geometry to the form the base class makes. The lists refer to one another by position
// and each is worked out from the model's current state, so the model must not change between
// these calls.
py::object model_2d_serialize(Call& c) {
    // Made on the first call and kept for the life of the process.
    static PyObject* const two_dimensional = PyLong_FromLong(1);
    py::handle self = c.self();
    py::object form = c.call_super("_serialize"_n);
    set_item(form, "model_type"_n, two_dimensional);
    set_item(form, "points"_n, call_method(self, "_serialize_points"_n));
    set_item(form, "curves"_n, call_method(self, "_serialize_curves"_n));
    set_item(form, "boundaries"_n, call_method(self, "_serialize_boundaries"_n));
    set_item(form, "pl_lines"_n, call_method(self, "_serialize_pl_lines"_n));
    set_item(form, "layers"_n, call_method(self, "_serialize_layers"_n));
    // Already a number counted from 1 in the pl_lines list, so it goes out without conversion.
    set_item(form, "phreatic_line"_n, get_attr(self, "_phreatic_line"_n));
    return form;
}

constexpr Params kSerializePoints{"(self) -> 'List[Tuple[float, float, float]]'"};

// Points go out in order of creation, whether or not a curve uses them, as curve numbers count on
// those positions. The third coordinate is 0 throughout: (50.0, 5.0) becomes (50.0, 5.0, 0).
py::object serialize_points(Call& c) {
    py::list forms;
    for (py::handle point : get_attr(c.self(), "_points"_n))
        forms.append(tuple_of({get_attr(point, "x"_n), get_attr(point, "y"_n), number(0)}));
    return forms;
}

constexpr Params kSerializeCurves{"(self) -> 'List[Tuple[int, int]]'"};

// Points are numbered from 1, each curve naming the first listed point at
// its ends' coordinates.
py::object serialize_curves(Call& c) {
    // In the class example the bottom boundary's points come first and the water line's next, so
    // their curves are written as (1, 2) and (3, 4). The + 1 turns Python's position into the
    // request's number.
    py::handle self = c.self();
    py::object points = get_attr(self, "_points"_n);
    py::list forms;
    for (py::handle curve : get_attr(self, "_curves"_n))
        forms.append(tuple_of({number(index_in(points)(get_attr(curve, "p1"_n)) + 1),
                               number(index_in(points)(get_attr(curve, "p2"_n)) + 1)}));
    return forms;
}

// Each chain as the numbers (from 1) of its curves in the curve list.
py::list serialize_chains(py::handle self, Name chains) {
    // Read once, since the property builds its list anew on each access. A curve listed at
    // positions 2 and 5 because two chains share it is written as 2 in both, the first match.
    py::object curves = get_attr(self, "_curves"_n);
    py::list forms;
    for (py::handle chain : get_attr(self, chains)) {
        py::list numbers;
        for (py::handle curve : get_attr(chain, "curves"_n)) numbers.append(number(index_in(curves)(curve) + 1));
        forms.append(numbers);
    }
    return forms;
}

constexpr Params kSerializeChains{"(self) -> 'List[List[int]]'"};

py::object serialize_boundaries(Call& c) { return serialize_chains(c.self(), "_boundaries"_n); }
py::object serialize_pl_lines(Call& c) { return serialize_chains(c.self(), "_pl_lines"_n); }

constexpr Params kSerializeLayers{"(self) -> 'List[Dict[str, Any]]'"};

// Boundaries are numbered from 0; pl-lines from 1, so that the codes 0 and
// 99 stay free and pass unchanged.
py::object serialize_layers(Call& c) {
    // Writes the layers from the bottom up with their boundaries and pl-lines as numbers. These
    // are looked up at this moment because creating a boundary may have moved the earlier ones.
    py::handle self = c.self();
    py::object boundaries = get_attr(self, "_boundaries"_n);
    py::object pl_lines = get_attr(self, "_pl_lines"_n);
    py::object pl_line_class = c.global("_PlLine"_n);
    // A pl-line object becomes its position plus one, so the first is 1; anything else is taken to
    // be a code and returned as it came, 99 staying 99.
    auto pl_number = [&](py::object pl_line) {
        return is_instance(pl_line, pl_line_class) ? number(index_in(pl_lines)(pl_line) + 1) : pl_line;
    };
    py::list forms;
    for (py::handle layer : get_attr(self, "_layers"_n)) {
        py::dict form = new_dict(5);
        set_item(form, "material"_n, get_attr(layer, "material"_n));
        // A layer's top is the same object as the next layer's bottom, so neighbours get the same
        // number there: 0 to 1 for the first layer is followed by 1 to 2 when the boundaries sort
        // in that order.
        set_item(form, "boundary_top"_n, number(index_in(boundaries)(get_attr(layer, "boundary_top"_n))));
        set_item(form, "boundary_bottom"_n, number(index_in(boundaries)(get_attr(layer, "boundary_bottom"_n))));
        set_item(form, "pl_top"_n, pl_number(get_attr(layer, "pl_line_top"_n)));
        set_item(form, "pl_bottom"_n, pl_number(get_attr(layer, "pl_line_bottom"_n)));
        forms.append(form);
    }
    return forms;
}

constexpr Params kLimit{"(self) -> 'float'"};

// The highest y of a boundary's points, for the drain limits.
py::object highest_y(Call& c, py::handle boundary) {
    // For the Peat top of the class example the values 5.0, 5.0 and 2.5 give 5.0. Without points,
    // Python's max would raise ValueError.
    py::list ys;
    for (py::handle point : get_attr(boundary, "points"_n)) ys.append(get_attr(point, "y"_n));
    return call(c.global("max"_n), ys);
}

// Both limits take the highest point of their boundary: a drain may not
// reach below the highest point of the bottom boundary.
py::object model_2d_min_drains(Call& c) {
    // Entry 0 is the lowest layer, so this is the bottom of the whole geometry. Reading the
    // property before a layer exists raises ModelError.
    py::object layer = entry_or_refuse(c, get_attr(c.self(), "_layers"_n), 0, "Create at least 1 layer");
    return highest_y(c, get_attr(layer, "boundary_bottom"_n));
}

py::object model_2d_max_drains(Call& c) {
    py::object layer = entry_or_refuse(c, get_attr(c.self(), "_layers"_n), -1, "Create at least 1 layer");
    return highest_y(c, get_attr(layer, "boundary_top"_n));
}

}  // namespace

// The underscore methods are listed too because the functions above reach one another by name on
// self. A subclass can thus replace one step, and a name changed here must change in those calls
// as well.
ClassDecl model_2d_class() {
    return ClassDecl{"Model2D", {"_Model"},
        "Model for a 2D Mardune analysis.\n\n"
        "Example::\n\n"
        "    drain = VerticalDrain(DrainType.STRIP, 20.0, 80.0, 0.0, 1.0, 0.1, thickness=0.003,\n"
        "                          grid=DrainGrid.TRIANGULAR, start_of_drainage=0.0, phreatic_level_in_drain=4.0)\n"
        "    model = Model2D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI,\n"
        "                    [(0.0, 0.0), (100.0, 0.0)], vertical_drain=drain)\n"
        "    water = model.create_pl_line([model.create_point(0.0, 4.0), model.create_point(100.0, 4.0)],\n"
        "                                 is_phreatic=True)\n"
        "    model.create_layer([model.create_point(0.0, 5.0), model.create_point(50.0, 5.0),\n"
        "                        model.create_point(100.0, 2.5)], \"Peat\", water, water)\n"
        "    model.create_layer([model.create_point(0.0, 10.0), model.create_point(25.0, 10.0),\n"
        "                        model.create_point(75.0, 10.0), model.create_point(100.0, 10.0)], \"Sand\", 0, 99)\n"
        "    model.create_vertical(50.0)\n"
        "    model.create_non_uniform_load(\"load1\", [(25, 10.0), (50.0, 12.0), (75, 10.0)], time=0, end_time=100)\n"
        "    model.set_calculation_times(10, 100, 1000)\n"
        "    input_file = model.generate_input_file()",
        {
            method("__init__", kInit, model_2d_init,
                   ":param calculation_model: NEN_KOPPEJAN, NEN_BJERRUM or ISOTACHE.\n"
                   ":param consolidation_model: DARCY or TERZAGHI.\n"
                   ":param boundary_bottom: The bottom boundary of the geometry as (x, y) pairs [m], from the "
                   "left limit to the right one.\n"
                   ":param create_default_materials: Start with the default materials, or with none.\n"
                   ":param natural_strain: Natural strain when True, linear strain when False.\n"
                   ":param limits: Left and right x-limit of the geometry [m].\n"
                   ":param water_unit_weight: Unit weight of water [kN/m3].\n"
                   ":param stress_distribution_loads: True: 'Simulate'; False: 'None'.\n"
                   ":param vertical_drain: The vertical drain; None for no vertical drains."),
            property("_curves", kCurves, model_2d_curves, "The unique curves of the boundaries and pl-lines."),
            method("create_point", kCreatePoint, create_point,
                   "A point [m] for boundaries and pl-lines."),
            method("create_pl_line", kCreatePlLine, create_pl_line,
                   "A pl-line through the points, from the left limit to the right one.\n\n"
                   ":param is_phreatic: Make it the phreatic line (one per model).\n"
                   ":raises ModelError: for points off the limits or going back in x, or a second phreatic "
                   "line."),
            method("create_layer", kCreateLayer, create_layer,
                   "The next layer from the bottom up.\n\n"
                   ":param boundary_top: The points of its top boundary.\n"
                   ":param material: Name of a material of the model.\n"
                   ":param pl_line_top: A pl-line of the model, 0 for no pressure or 99 for interpolation.\n"
                   ":param pl_line_bottom: The same for the bottom of the layer (99 not for the first layer).\n"
                   ":raises ModelError: for an unknown material, a wrong pl-line code or a top boundary equal to "
                   "the bottom one; the model stays as it was."),
            method("create_vertical", kCreateVertical, create_vertical,
                   "A vertical at x [m], within the limits; the existing one at that x if there is one."),
            method("create_non_uniform_load", kCreateNonUniformLoad, create_non_uniform_load,
                   "A load of soil along the points.\n\n"
                   ":param name: Name of the load, unique, at most 25 characters.\n"
                   ":param points: (x, y) points [m] in ascending x; the first and last on a boundary or on an "
                   "earlier non-uniform load.\n"
                   ":param time: Moment the load is laid down [days]; -1 for an initial load.\n"
                   ":param end_time: Moment a temporary load is removed [days].\n"
                   ":param gamma_dry: Total unit weight above the phreatic level [kN/m3].\n"
                   ":param gamma_wet: Total unit weight below the phreatic level [kN/m3].\n"
                   ":param temporary: Whether the load is removed at end_time."),
            method("_create_curves", kCreateCurves, create_curves),
            method("_create_curve", kCreateCurve, create_curve),
            method("_create_boundary", kCreateBoundary, create_boundary),
            method("_validate", kValidate, model_2d_validate),
            method("_serialize", kSerialize, model_2d_serialize),
            method("_serialize_points", kSerializePoints, serialize_points),
            method("_serialize_curves", kSerializeCurves, serialize_curves),
            method("_serialize_boundaries", kSerializeChains, serialize_boundaries),
            method("_serialize_pl_lines", kSerializeChains, serialize_pl_lines),
            method("_serialize_layers", kSerializeLayers, serialize_layers),
            property("_min_vertical_drains", kLimit, model_2d_min_drains),
            property("_max_vertical_drains", kLimit, model_2d_max_drains),
        }};
}

}  // namespace ostrel::mardune
