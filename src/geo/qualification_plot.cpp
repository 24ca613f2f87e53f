// The plot of a qualification table: every soil of the table as a numbered,
// translucent rectangle in the Rf-Qc plane (and in the Rf-qc_norm plane
// when the table uses it), returned as a PDF, PNG or SVG stream.
#include "geo/geo.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "support/statements.hpp"
#include "support/unpack.hpp"

namespace ostrel::geo {
namespace {


// parameter + "_" + side, as Python adds texts.
OSTREL_CALLEE_FIRST(1) py::object key_of(py::handle parameter, py::handle side) {
    // For parameter "rf" and side "min" the result is "rf_min", the key under which a table row
    // holds that bound. The addition follows Python's rules, so a parameter that is not a text
    // raises instead of being converted.
    py::object joined = owned(PyNumber_Add(parameter.ptr(), "_"_n.ptr));
    return owned(PyNumber_Add(joined.ptr(), side.ptr()));
}

// A bound left open: None, or an empty text (a table filled in by hand
// leaves a cell empty as often as it writes None).
bool open_bound(py::handle value) {
    // A numeric 0 is a given bound, not an open one: the test looks for None and the empty text
    // and does not use truthiness. A text of blanks counts as given too.
    return value.is_none() || (PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) == 0);
}

// The table is read from the attribute on each call and not copied. The methods walk it several
// times and ask for its length, so it has to be a real sequence of rows, not a one-pass iterator.
py::object table_of(py::handle self) { return get_attr(self, "qualification_table"_n); }

// ---- construction --------------------------------------------------------------

constexpr Params kInit{"(self, filename: str, qualification_table: list)"};

// Nothing is checked here; a table without usable bounds shows up when the plot is drawn, in the
// bounds method.
py::object plot_init(Call& c) {
    set_attr(c.self(), "filename"_n, c[kInit["filename"]]);
    set_attr(c.self(), "qualification_table"_n, c[kInit["qualification_table"]]);
    return py::none();
}

// ---- values, bounds and ticks -----------------------------------------------------

constexpr Params kValues{"(self, parameter: str, min_or_max: str) -> List"};

// Collects the bounds given on one side of a parameter, in row order and with duplicates. Open
// bounds are left out, so the list can be shorter than the table and its positions do not match
// row numbers.
py::object column_values(Call& c) {
    py::object key = key_of(c[kValues["parameter"]], c[kValues["min_or_max"]]);
    py::list values;
    for (py::handle row : table_of(c.self())) {
        // The key has to be present even for an open bound: the row is read without a default.
        py::object value = get_item(row, key);
        if (!open_bound(value)) values.append(value);
    }
    return values;
}

// Goes through the Python method, not column_values directly, so an override in a subclass also
// reaches the bounds and the ticks.
OSTREL_CALLEE_FIRST(1) std::pair<py::object, py::object> given_values(py::handle self, py::handle parameter) {
    return {call_method(self, "_get_values_column_parameter"_n, parameter, "min"_n),
            call_method(self, "_get_values_column_parameter"_n, parameter, "max"_n)};
}

bool empty(py::handle list) { return length(list) == 0; }

constexpr Params kBounds{"(self, parameter: str) -> Tuple"};

// Computes the range an axis must span for one parameter. Rows open on both sides have no
// influence. With rows 0.5 to 2 and 1 to open, no row is open downwards, so the lower bound is
// min(0.5, 1) = 0.5, while the open top gives an upper bound of 2 * 2 = 4.
py::object bounds(Call& c) {
    py::handle self = c.self();
    py::handle parameter = c[kBounds["parameter"]];
    auto [min_values, max_values] = given_values(self, parameter);
    if (empty(min_values) && empty(max_values)) {
        // A table may do without qc_norm altogether: the pair of None tells with_drawn_figure to
        // leave out the second plot. For other parameters a column pair without a single bound is
        // an error.
        if (equals(parameter, "qc_norm"_n)) return py::make_tuple(py::none(), py::none());
        raise(PyExc_ValueError,
              "Provide at least one upper- or lowerbound for parameter " + utf8(formatted(parameter)));
    }
    py::object low_key = key_of(parameter, "min"_n);
    py::object high_key = key_of(parameter, "max"_n);
    py::object table = table_of(self);

    // A side open in some row reaches 0 downwards, and upwards twice the
    // largest closed upper bound (999 when no row has one).
    py::object lower;
    for (py::handle row : table) {
        if (open_bound(get_item(row, low_key)) && !open_bound(get_item(row, high_key))) {
            lower = number(0);
            break;
        }
    }
    // min never meets an empty list here. If no row gave a lower bound, some row must have given
    // an upper one, since both lists empty was handled above, and that row has already set the
    // lower bound to 0.
    if (!lower) lower = call(c.global("min"_n), min_values);
    py::object upper;
    for (py::handle row : table) {
        if (!open_bound(get_item(row, low_key)) && open_bound(get_item(row, high_key))) {
            upper = empty(max_values) ? number(999)
                                      : owned(PyNumber_Multiply(
                                            number(2).ptr(), call(c.global("max"_n), max_values).ptr()));
            break;
        }
    }
    // The mirror case of the lower bound: without a single upper bound, some row has just a lower
    // one, and the loop has already chosen 999.
    if (!upper) upper = call(c.global("max"_n), max_values);
    return py::make_tuple(lower, upper);
}

constexpr Params kTicks{"(self, parameter: str, lowerbound_parameter: float, upperbound_parameter: float) -> Tuple"};

// Places a tick at each distinct bound and adds the axis ends where they stand for an open side.
// Minima [0.5], maxima [2] and the range 0 to 4 give ticks at 0, 0.5, 2 and 4, labelled "0", 0.5,
// 2 and the infinity sign.
py::object ticks_and_labels(Call& c) {
    auto [min_values, max_values] = given_values(c.self(), c[kTicks["parameter"]]);
    py::handle lower = c[kTicks["lowerbound_parameter"]];
    py::handle upper = c[kTicks["upperbound_parameter"]];
    // Joining the two lists in a set removes the bounds that neighbouring soils share, which would
    // otherwise give two ticks at one place.
    py::object distinct = owned(PySet_New(owned(PyNumber_Add(min_values.ptr(), max_values.ptr())).ptr()));
    py::list ticks(distinct);
    // Both lists are filled from the same unchanged set and so have the same order, which need not
    // be ascending. Each later insertion must touch both lists at the same end, or labels would
    // move to the wrong ticks.
    py::list labels(distinct);
    // A lower end that differs from the smallest given minimum was not taken from the table but is
    // the 0 that bounds uses for an open side, hence the fixed label.
    if (empty(min_values) || not_equals(call(c.global("min"_n), min_values), lower)) {
        ticks.insert(0, lower);
        labels.insert(0, "0"_n);
    }
    if (empty(max_values) || not_equals(call(c.global("max"_n), max_values), upper)) {
        ticks.append(upper);
        labels.append(py::str("\u221e"));
    }
    return py::make_tuple(ticks, labels);
}

constexpr Params kRowValues{
    "(material_entry: dict, variable: str, lower_bound: float, upper_bound: float) -> Tuple"};

// Gives the interval one row covers, with the axis bound in place of an open side. For a row from
// 1 to open on an axis from 0 to 4 that is (1, 4).
py::object row_values(Call& c) {
    py::handle row = c[kRowValues["material_entry"]];
    py::handle variable = c[kRowValues["variable"]];
    py::object low = get_item(row, key_of(variable, "min"_n));
    py::object high = get_item(row, key_of(variable, "max"_n));
    bool no_low = open_bound(low), no_high = open_bound(high);
    // With neither side given the interval collapses to zero width, and does not stretch over the
    // whole axis.
    if (no_low && no_high) return py::make_tuple(real(0.0), real(0.0));
    return py::make_tuple(no_low ? py::reinterpret_borrow<py::object>(c[kRowValues["lower_bound"]]) : low,
                          no_high ? py::reinterpret_borrow<py::object>(c[kRowValues["upper_bound"]]) : high);
}

// ---- drawing ---------------------------------------------------------------------

// The row's "r, g, b" (or "r, g, b, a") text as fractions of 255.
py::object colour_of(py::handle row) {
    // For "255, 0, 51" the result is (1.0, 0.0, 0.2). The blanks after the commas do no harm,
    // because Python's float conversion ignores surrounding whitespace; an empty part raises
    // ValueError.
    py::object parts = call_method(get_item(row, "color"_n), "split"_n, ","_n);
    py::list fractions;
    for (py::handle part : parts) {
        py::object value = owned(PyNumber_Float(part.ptr()));
        fractions.append(real(PyFloat_AS_DOUBLE(value.ptr()) / 255.0));
    }
    return owned(PyList_AsTuple(fractions.ptr()));
}

// The middle of an interval, where the row's number is written. True division keeps the half for
// whole numbers: 1 and 2 give 1.5.
py::object half_sum(py::handle a, py::handle b) {
    py::object sum = owned(PyNumber_Add(a.ptr(), b.ptr()));
    return owned(PyNumber_TrueDivide(sum.ptr(), number(2).ptr()));
}

py::object difference(py::handle a, py::handle b) { return owned(PyNumber_Subtract(a.ptr(), b.ptr())); }

constexpr Params kDraw{
    "(self, qc_choice: str, mpl_axes_object: plt.Axes, lowerbound_rf: float, upperbound_rf: float, "
    "lowerbound_qc_of_choice: float, upperbound_qc_of_choice: float) -> None"};

// Draws each row on the given axes as a rectangle with its number in the middle. It serves both
// plots: the choice picks the qc or qc_norm columns for the vertical side, while the horizontal
// side is always rf. The bounds passed in close the open sides, so they must be the ones the axes
// were framed with.
py::object draw_rows(Call& c) {
    py::handle self = c.self();
    py::handle choice = c[kDraw["qc_choice"]];
    py::handle axes = c[kDraw["mpl_axes_object"]];
    py::object table = table_of(self);
    Py_ssize_t count = length(table);
    py::object low_key = key_of(choice, "min"_n);
    py::object high_key = key_of(choice, "max"_n);
    py::object rectangle = c.global("Rectangle"_n);
    static PyObject* const alpha = PyFloat_FromDouble(0.8);
    Py_ssize_t number_of_row = 0;
    for (py::handle row : table) {
        // Counted before the skip below, so a row keeps its place in the table as its number: if
        // row 2 has no bounds for this choice, the next rectangle is still 3, and the numbers
        // agree between the two plots.
        ++number_of_row;
        if (open_bound(get_item(row, low_key)) && open_bound(get_item(row, high_key))) continue;
        auto rf = unpack<2>(call_method(self, "_get_plot_values_parameter_in_row"_n, row, "rf"_n,
                                        c[kDraw["lowerbound_rf"]], c[kDraw["upperbound_rf"]]));
        auto q = unpack<2>(call_method(self, "_get_plot_values_parameter_in_row"_n, row, choice,
                                       c[kDraw["lowerbound_qc_of_choice"]], c[kDraw["upperbound_qc_of_choice"]]));
        py::object colour = colour_of(row);
        // Earlier rows lie on top; a number shares its rectangle's order.
        py::object order = number(static_cast<long>(count - number_of_row));
        // With three rows the orders are 2, 1 and 0, while the numbers shown are 1, 2 and 3.
        py::str shown = text(number(static_cast<long>(number_of_row)));
        method_of(axes, "text"_n)({half_sum(rf[0], rf[1]), half_sum(q[0], q[1]), shown},
                                  kw<"horizontalalignment", "verticalalignment", "zorder">,
                                  {"center"_n, "center"_n, order});
        // The label, such as "1: Sand", is what the figure legend shows for this rectangle; it
        // ties the number in the plot to the soil's name.
        py::object label = owned(PyUnicode_Concat(
            owned(PyUnicode_Concat(shown.ptr(), ": "_n.ptr)).ptr(), formatted(get_item(row, "name"_n)).ptr()));
        // matplotlib places a rectangle by its lower left corner and its size, so the upper ends
        // are turned into differences.
        py::object patch = call(rectangle, {},
                                kw<"xy", "width", "height", "color", "alpha", "zorder", "label">,
                                {py::make_tuple(rf[0], q[0]), difference(rf[1], rf[0]), difference(q[1], q[0]),
                                 colour, alpha, order, label});
        call_method(axes, "add_patch"_n, patch);
    }
    return py::none();
}

// Rf on x, the chosen qc on y, both from 0.
void frame_axes(py::handle axes, py::handle rf_upper, py::handle rf_ticks, py::handle rf_labels) {
    // The axis starts at 0 even when the lower bound found for rf is higher. Positions are set
    // before labels because matplotlib assigns tick labels by position in the list, so both lists
    // need the same length.
    call_method(axes, "set_xlim"_n, number(0), rf_upper);
    call_method(axes, "set_xticks"_n, rf_ticks);
    call_method(axes, "set_xticklabels"_n, rf_labels);
}

// Draws the whole plot on a new figure and hands the figure to `finish`;
// the figure is closed afterwards, also when drawing or finishing fails.
// `before_figure` runs once the bounds are known.
template <typename Before, typename Finish>
void with_drawn_figure(const Call& c, Before before_figure, Finish finish) {
    py::handle self = c.self();
    // All three bounds are found before a figure exists: a table without any qc or rf bound raises
    // here and leaves no figure behind to close.
    auto qc = unpack<2>(call_method(self, "_get_bounds_for_parameter"_n, "qc"_n));
    auto qc_norm = unpack<2>(call_method(self, "_get_bounds_for_parameter"_n, "qc_norm"_n));
    auto rf = unpack<2>(call_method(self, "_get_bounds_for_parameter"_n, "rf"_n));
    before_figure();
    py::object plt = c.global("plt"_n);
    // The new figure becomes pyplot's current one. The legend call below and the gcf calls in the
    // finish steps depend on that, so no other figure may be opened in between.
    py::object figure = call_method(plt, "figure"_n, {}, kw<"figsize">, {py::make_tuple(11.7, 8.3)});
    run_finally(
        [&] {
            auto rf_marks = unpack<2>(call_method(self, "_get_ticks_and_labels"_n, "rf"_n, rf[0], rf[1]));
            auto qc_marks = unpack<2>(call_method(self, "_get_ticks_and_labels"_n, "qc"_n, qc[0], qc[1]));
            // The bounds method gives either two values or two None for qc_norm. The same flag
            // guards the drawing below, where norm_axes would otherwise still be null.
            bool uses_norm = !(qc_norm[0].is_none() && qc_norm[1].is_none());
            py::object norm_axes, qc_axes;
            if (!uses_norm) {
                qc_axes = axes_at(plt, 0.1, 0.1, 0.65, 0.8);
            } else {
                auto norm_marks =
                    unpack<2>(call_method(self, "_get_ticks_and_labels"_n, "qc_norm"_n, qc_norm[0], qc_norm[1]));
                norm_axes = axes_at(plt, 0.1, 0.55, 0.55, 0.4);
                frame_axes(norm_axes, rf[1], rf_marks[0], rf_marks[1]);
                call_method(norm_axes, "set_ylim"_n, number(0), qc_norm[1]);
                call_method(norm_axes, "set_yticks"_n, norm_marks[0]);
                call_method(norm_axes, "set_yticklabels"_n, norm_marks[1]);
                call_method(norm_axes, "set_ylabel"_n, "Qc genormeerd [MPa]"_n);
                qc_axes = axes_at(plt, 0.1, 0.075, 0.55, 0.4);
            }
            frame_axes(qc_axes, rf[1], rf_marks[0], rf_marks[1]);
            call_method(qc_axes, "set_yticks"_n, qc_marks[0]);
            call_method(qc_axes, "set_yticklabels"_n, qc_marks[1]);
            call_method(qc_axes, "set_ylim"_n, number(0), qc[1]);
            call_method(qc_axes, "set_xlabel"_n, "Rf [%]"_n);
            call_method(qc_axes, "set_ylabel"_n, "Qc [MPa]"_n);

            // Called by its Python name, as are the bounds and tick methods, so that overrides
            // take part in the drawing.
            call_method(self, "_plot_rf_qc_of_choice_classification_table"_n, "qc"_n, qc_axes, rf[0], rf[1], qc[0],
                        qc[1]);
            if (uses_norm)
                call_method(self, "_plot_rf_qc_of_choice_classification_table"_n, "qc_norm"_n, norm_axes, rf[0],
                            rf[1], qc_norm[0], qc_norm[1]);
            // Comes after the rows are drawn, since the legend is collected from the labelled
            // rectangles already on the axes.
            call_method(plt, "figlegend"_n, {}, kw<"bbox_to_anchor", "borderaxespad">,
                        {py::make_tuple(0.95, 0.8), real(0.0)});
            // Must run inside the guarded part: the figure is closed right after it, so saving has
            // to happen here.
            finish(plt);
        },
        [&] { call_method(plt, "close"_n, figure); });
}

constexpr Params kVisualization{"(self, fileformat: str) -> Union[BytesIO, StringIO]"};

// An unknown format is refused before anything is drawn. The stream is handed back as savefig
// leaves it, without being rewound, so a caller that uses read() has to seek to the start first.
py::object visualization(Call& c) {
    py::handle format = c[kVisualization["fileformat"]];
    static PyObject* const formats = Py_BuildValue("(sss)", "pdf", "png", "svg");
    if (!contains(formats, format))
        raise(PyExc_TypeError, "Unknown fileformat specified for qualification table plot: " +
                                   utf8(formatted(format)) + ". Choose either pdf/png/svg");
    py::object stream;
    with_drawn_figure(c, [] {}, [&](py::handle plt) {
        py::object shown = call_method(plt, "gcf"_n);
        // SVG is text and goes to a StringIO; PDF and PNG are binary and need a BytesIO.
        stream = call(c.global(equals(format, "svg"_n) ? "StringIO"_n : "BytesIO"_n));
        call_method(shown, "savefig"_n, {stream}, kw<"format">, {format});
    });
    return stream;
}

// Gives the plot as PDF bytes. Nothing is cached: each read of the property draws and saves a new
// figure.
py::object body(Call& c) {
    py::object buffer;
    with_drawn_figure(c, [&] { buffer = call(c.global("BytesIO"_n)); }, [&](py::handle plt) {
        call_method(call_method(plt, "gcf"_n), "savefig"_n, {buffer}, kw<"format">, {"pdf"_n});
    });
    // The bytes have to be taken before the buffer is closed, as getvalue raises on a closed one;
    // they stay valid afterwards.
    py::object bytes = call_method(buffer, "getvalue"_n);
    call_method(buffer, "close"_n);
    return bytes;
}

}  // namespace

// The methods above reach each other through the names in this table, so renaming an entry also
// means changing the call_method texts that use it. The row helper is static but is called through
// the instance, which Python allows.
ClassDecl qualification_table_plot_class() {
    return ClassDecl{"_QualificationTablePlot", {},
                     "The rows of a qualification table as coloured rectangles in the Rf-Qc plane.", {
        method("__init__", kInit, plot_init),
        method("_get_visualization", kVisualization, visualization),
        property("body", "(self) -> bytes", body),
        method("_get_bounds_for_parameter", kBounds, bounds),
        method("_get_ticks_and_labels", kTicks, ticks_and_labels),
        method("_get_values_column_parameter", kValues, column_values),
        method("_plot_rf_qc_of_choice_classification_table", kDraw, draw_rows),
        staticmethod("_get_plot_values_parameter_in_row", kRowValues, row_values),
    }};
}

}  // namespace ostrel::geo
