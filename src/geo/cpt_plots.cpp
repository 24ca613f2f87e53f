// The CPT plots: cone resistance, friction ratio and the labels of qc beyond
// the cone plot's edge on the caller's axes, and the CPT page that puts
// them beside two soil layouts.
#include <cstring>
#include <vector>

#include "geo/geo.hpp"
#include "support/errors.hpp"
#include "support/iteration.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "support/statements.hpp"
#include "support/unpack.hpp"

namespace ostrel::geo {
namespace {

// True division through the number protocol, so it serves a plain number and a whole pandas column
// alike, and whole numbers keep their fraction: -1500 by 1000 gives -1.5.
py::object divided(py::handle value, long by) { return owned(PyNumber_TrueDivide(value.ptr(), number(by).ptr())); }
// Python's +, so it adds numbers and also joins lists, which soil_legend uses.
py::object plus(py::handle a, py::handle b) { return owned(PyNumber_Add(a.ptr(), b.ptr())); }

constexpr const char* kQcColour = "#005DAB";
constexpr const char* kU2Colour = "#008017";
constexpr const char* kRfColour = "#DE1D1F";

// The header fields the plots need; an absent one reads as None.
void require(py::handle self, Name field, const char* name) {
    // GEFData's __init__ sets the three fields asked for here to None before it copies the header
    // over them. A header without the field therefore ends in this ValueError and not in an
    // AttributeError.
    if (get_attr(self, field).is_none())
        raise(PyExc_ValueError, std::string("GEFData object misses `") + name + "` header field");
}

// The frame is built anew on each call from the stored dict, not from the qc, Rf and elevation
// attributes, so replacing those attributes does not change the plots.
py::object measurement_frame(const Call& c) {
    py::object columns = get_item(get_attr(c.self(), "classification_data"_n), "measurement_data"_n);
    return call_method(c.global("pd"_n), "DataFrame"_n, columns);
}

// The header value is divided by 1000 to match the metre scale of the axes: -20000 gives -20.0.
py::object bottom_of(py::handle self) { return divided(get_attr(self, "max_measurement_depth_wrt_reference"_n), 1000); }

// A quarter of a metre is added above ground level, so the curve does not start at the very edge:
// 1200 gives 1.2 + 0.25 = 1.45.
py::object top_of(py::handle self) {
    static PyObject* const quarter = PyFloat_FromDouble(0.25);
    return plus(divided(get_attr(self, "ground_level_wrt_reference"_n), 1000), quarter);
}

py::list pair_list(py::handle a, py::handle b) {
    py::list made(2);
    made[0] = a;
    made[1] = b;
    return made;
}

// axes.tick_params(axis="x", colors=colour), and the colour of the x label.
void colour_x_axis(py::handle axes, const char* colour) {
    // tick_params reaches the ticks and their numbers but not the axis label, so the label gets
    // its colour separately.
    call_method(get_attr(get_attr(axes, "xaxis"_n), "label"_n), "set_color"_n, py::str(colour));
    call_method(axes, "tick_params"_n, {}, kw<"axis", "colors">, {"x"_n, py::str(colour)});
}

void colour_spine(py::handle axes, Name which, const char* colour) {
    call_method(get_item(get_attr(axes, "spines"_n), which), "set_color"_n, py::str(colour));
}

// The vertical scale shared by the CPT plots: from bottom to top, a tick at
// every whole metre.
void depth_scale(const Call& c, py::handle axes, py::handle bottom, py::handle top) {
    // Limits go first, ticks second: matplotlib widens the limits when a tick lies outside them.
    // With a bottom of -20.6 the first tick is -21, and the view grows to show it; the other order
    // would cut it off.
    call_method(axes, "set_ylim"_n, bottom, top);
    method_of(axes, "set_yticks"_n)(whole_metre_ticks(c.global("np"_n), bottom, top));
}

// ---- cone resistance and friction ratio --------------------------------------------

constexpr Params kAxesPlot = kAxesPlotParams;

// The header checks come before any drawing, so a CPT that lacks a field leaves the caller's axes
// untouched. Pore pressure is drawn only when its column is there, on a second x axis over the
// same depths.
py::object cone(Call& c) {
    py::handle self = c.self();
    py::handle axes = c[kAxesPlot["axes"]];
    require(self, "max_measurement_depth_wrt_reference"_n, "max_measurement_depth_wrt_reference");
    require(self, "ground_level_wrt_reference"_n, "ground_level_wrt_reference");
    require(self, "height_system"_n, "height_system");
    py::object frame = measurement_frame(c);
    py::object bottom = bottom_of(self);
    py::object top = top_of(self);
    py::object np = c.global("np"_n);

    // Used for both curves, so qc and u2 lie on the same metre scale.
    py::object depths = divided(get_item(frame, "elevation"_n), 1000);
    method_of(axes, "plot"_n)({get_item(frame, "qc"_n), depths}, kw<"color">, {py::str(kQcColour)});
    call_method(axes, "set_xlabel"_n, "Qc [MPa] (Conusweerstand)"_n);
    // Formatted to text first, since the concatenation below accepts only str and the header may
    // hold another type.
    py::str system = formatted(get_attr(self, "height_system"_n));
    call_method(axes, "set_ylabel"_n, owned(PyUnicode_Concat("Diepte [m] tov "_n.ptr, system.ptr())));

    // GEFFile.parse keeps u2 only when it is named in additional_columns, so many CPTs come
    // without it.
    if (contains(get_attr(frame, "columns"_n), "u2"_n)) {
        // twiny shares the depth axis and adds an x axis of its own at the top, so u2 can run from
        // 0 to 0.3 while qc runs to 30.
        py::object twin = call_method(axes, "twiny"_n);
        method_of(twin, "plot"_n)({get_item(frame, "u2"_n), depths},
                                  kw<"color">, {py::str(kU2Colour)});
        call_method(twin, "set_xlim"_n, pair_list(number(0), real(0.3)));
        call_method(twin, "set_xlabel"_n, "u2 [MPa] (Waterspanning)"_n);
        // arange leaves out its stop, so 0.31 is used to keep the tick at 0.3: 0, 0.05 and so on
        // up to 0.3.
        method_of(twin, "set_xticks"_n)(call_method(np, "arange"_n, number(0), real(0.31), real(0.05)));
        call_method(twin, "set_ylim"_n, pair_list(bottom, top));
        colour_spine(twin, "top"_n, kU2Colour);
        colour_x_axis(twin, kU2Colour);
    }

    depth_scale(c, axes, bottom, top);
    // The curve is cut at 30; large_qc writes the values beyond it as text.
    call_method(axes, "set_xlim"_n, number(0), real(30.0));
    // The stop of 30 is left out, so the ticks are 0, 5, 10, 15, 20 and 25.
    method_of(axes, "set_xticks"_n)(method_of(np, "arange"_n)({call_method(np, "round"_n, number(0)),
                                                               call_method(np, "round"_n, real(30.0)), real(5.0)}));
    colour_spine(axes, "bottom"_n, kQcColour);
    colour_x_axis(axes, kQcColour);
    // On the CPT page this spine is the border with the friction plot, which begins where the cone
    // plot ends.
    call_method(get_item(get_attr(axes, "spines"_n), "right"_n), "set_linewidth"_n, real(2.5));
    return py::none();
}

// Same build-up as cone, but without a depth label, so height_system is not required. The depth
// numbers are hidden and the x axis runs from right to left.
py::object resistance(Call& c) {
    py::handle self = c.self();
    py::handle axes = c[kAxesPlot["axes"]];
    require(self, "max_measurement_depth_wrt_reference"_n, "max_measurement_depth_wrt_reference");
    require(self, "ground_level_wrt_reference"_n, "ground_level_wrt_reference");
    py::object frame = measurement_frame(c);
    py::object bottom = bottom_of(self);
    py::object top = top_of(self);
    py::object np = c.global("np"_n);

    // Rf is held as a fraction and drawn as a percentage: 0.012 becomes 1.2.
    py::object percent = owned(PyNumber_Multiply(get_item(frame, "Rf"_n).ptr(), number(100).ptr()));
    method_of(axes, "plot"_n)({percent, divided(get_item(frame, "elevation"_n), 1000)}, kw<"color">,
                              {py::str(kRfColour)});
    call_method(axes, "set_xlabel"_n, {"Rf [%] \n (Wrijvingsgetal)"_n}, kw<"color">, {py::str(kRfColour)});
    colour_spine(axes, "bottom"_n, kRfColour);
    call_method(get_attr(get_attr(axes, "xaxis"_n), "label"_n), "set_color"_n, py::str(kRfColour));

    call_method(axes, "set_xlim"_n, number(0), number(10));
    // One past the edge, so that arange(0, 11, 5) includes the tick at 10.
    py::object stop = plus(call_method(np, "round"_n, number(10)), number(1));
    method_of(axes, "set_xticks"_n)(
        method_of(np, "arange"_n)(call_method(np, "round"_n, number(0)), stop, real(5.0)));
    depth_scale(c, axes, bottom, top);

    // Visibility belongs to the single tick labels, so this follows depth_scale, which sets the
    // ticks.
    py::object setp = get_attr(c.global("plt"_n), "setp"_n);
    call(setp, {call_method(axes, "get_yticklabels"_n)}, kw<"visible">, {Py_False});
    call_method(axes, "tick_params"_n, {}, kw<"axis", "colors">, {"x"_n, py::str(kRfColour)});
    // Has to come after set_xlim, which would otherwise restore the direction from 0 to 10. Zero
    // ends up at the right edge.
    call_method(axes, "invert_xaxis"_n);
    return py::none();
}

// ---- labels of qc beyond the cone plot -------------------------------------------------

// A one-dimensional array of doubles, read in place; empty when the array
// holds anything else (the caller then asks numpy).
class Doubles {
public:
    // Asks for a contiguous buffer with its format. An array that can't give one, such as an array
    // of Python objects, only leaves data() null: the Python error is cleared, so it does not
    // surface in a later call.
    explicit Doubles(py::handle array) {
        if (PyObject_GetBuffer(array.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) {
            PyErr_Clear();
            return;
        }
        // Kept apart from data_: a buffer of another type was still acquired and must be released,
        // although its values are not used.
        held_ = true;
        // In the buffer protocol a missing format means unsigned bytes.
        const char* format = view_.format ? view_.format : "B";
        // A leading byte-order mark of these three kinds is skipped. ">" stays in place, so
        // big-endian doubles fail the comparison and go to numpy.
        if (*format == '<' || *format == '=' || *format == '@') ++format;
        if (view_.ndim == 1 && view_.itemsize == sizeof(double) && std::strcmp(format, "d") == 0)
            data_ = static_cast<const double*>(view_.buf);
    }
    ~Doubles() {
        if (held_) PyBuffer_Release(&view_);
    }
    // A copy would release the same buffer twice.
    Doubles(const Doubles&) = delete;
    Doubles& operator=(const Doubles&) = delete;

    // Valid only while this object lives; null means the values must be read through numpy.
    const double* data() const { return data_; }

private:
    Py_buffer view_{};
    bool held_ = false;
    const double* data_ = nullptr;
};

// last is included, while a Python slice stops before its end, hence the + 1.
py::object slice(py::handle array, Py_ssize_t first, Py_ssize_t last) {
    return owned(PySequence_GetSlice(array.ptr(), first, last + 1));
}

// The last position of every run of depths: a run ends where the next depth
// lies more than 0.04 lower, and at the end.
std::vector<Py_ssize_t> run_ends(const Call& c, py::handle depths, Py_ssize_t count) {
    // Expects at least one depth, since the last position is added without a check. For depths
    // -1.00, -1.02, -1.10, -1.12 only the step from position 1 to 2 falls more than 0.04, so the
    // result is 1, 3.
    std::vector<Py_ssize_t> ends;
    Doubles values(depths);
    if (const double* d = values.data()) {
        // Stops one short of the end because each step reads the next value too. A rise never
        // splits a run, as only falls are compared.
        for (Py_ssize_t i = 0; i + 1 < count; ++i)
            if (d[i + 1] - d[i] < -0.04) ends.push_back(i);
    } else {
        py::object np = c.global("np"_n);
        static PyObject* const step = PyFloat_FromDouble(-0.04);
        py::object falls = owned(
            PyObject_RichCompare(call_method(np, "diff"_n, depths).ptr(), step, Py_LT));
        // nonzero gives a tuple with one array per dimension. Position i of diff is the step from
        // i to i + 1, so what it finds is already the last position of a run, as in the loop
        // above.
        py::object found = item_at(call_method(np, "nonzero"_n, falls), 0);
        for (py::handle position : call_method(found, "tolist"_n)) ends.push_back(PyLong_AsSsize_t(position.ptr()));
        // A failed conversion returns -1 and sets the Python error, so one check after the loop
        // catches it.
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    ends.push_back(count - 1);
    return ends;
}

// The largest qc of a run, as numpy gives it.
OSTREL_CALLEE_FIRST(1)
py::object run_maximum(const Call& c, py::handle qc, const double* values, Py_ssize_t first, Py_ssize_t last) {
    // Without direct access to doubles, numpy works out the maximum over the slice.
    if (!values) return method_of(c.global("np"_n), "max"_n)(slice(qc, first, last));
    // The strict comparison keeps the first of equal values. NaN can't disturb it, because
    // large_qc selects only values above 30 and NaN fails that test.
    Py_ssize_t best = first;
    for (Py_ssize_t i = first + 1; i <= last; ++i)
        if (values[i] > values[best]) best = i;
    // Taken from the array itself, so the result is a numpy scalar, as np.max would give, and
    // rounds and prints the same way.
    return item_at(qc, best);
}

constexpr Params kLargeQc = kLargeQcParams;

// Selects the qc values the cone plot cuts off, groups them into runs of neighbouring depths and
// writes one label per run at the given x. A thick hard layer so gets one number instead of a
// stack of overlapping ones.
py::object large_qc(Call& c) {
    py::handle self = c.self();
    py::handle axes = c[kLargeQc["axes"]];
    py::handle x = c[kLargeQc["x_loc_text"]];
    py::object frame = measurement_frame(c);
    require(self, "max_measurement_depth_wrt_reference"_n, "max_measurement_depth_wrt_reference");
    py::object bottom = bottom_of(self);

    py::object depths = divided(get_item(frame, "elevation"_n), 1000);
    py::object qc = get_item(frame, "qc"_n);
    // Elevations fall with depth, so greater than bottom means above the deepest point; a value
    // exactly at the bottom gets no label.
    py::object deep_enough = owned(PyObject_RichCompare(depths.ptr(), bottom.ptr(), Py_GT));
    // The limit equals the right edge of the cone plot. Exactly 30 is still drawn there and is not
    // selected.
    py::object large = owned(PyObject_RichCompare(qc.ptr(), number(30).ptr(), Py_GT));
    // An element-wise "and" of two boolean columns; a plain truth test on a column raises in
    // pandas.
    py::object selected = owned(PyNumber_And(deep_enough.ptr(), large.ptr()));
    // The arrays drop the frame's index, so positions count from 0 without gaps, as the runs need.
    py::object qc_values = call_method(get_item(qc, selected), "to_numpy"_n);
    py::object depth_values = call_method(get_item(depths, selected), "to_numpy"_n);
    Py_ssize_t count = length(qc_values);
    // Leaves before run_ends, which needs at least one position.
    if (count == 0) return py::none();

    py::object np = c.global("np"_n);
    static PyObject* const one = PyLong_FromLong(1);
    // Must outlive the loop, which reads the values through its pointer.
    Doubles qc_doubles(qc_values);
    Py_ssize_t first = 0;
    // Every run gets its label: the largest qc over all its positions, at
    // their mean depth.
    for (Py_ssize_t last : run_ends(c, depth_values, count)) {
        py::object value = run_maximum(c, qc_values, qc_doubles.data(), first, last);
        py::object height = method_of(np, "average"_n)(slice(depth_values, first, last));
        // Rounded to one decimal before it becomes text: 34.56 is shown as 34.6.
        py::object label = text(call_method(np, "round"_n, value, one));
        call_method(axes, "text"_n, {x, height, label}, kw<"horizontalalignment", "verticalalignment">,
                    {"left"_n, "center"_n});
        // Runs touch without overlap: with ends 1 and 3 they are 0 to 1 and 2 to 3.
        first = last + 1;
    }
    return py::none();
}

// ---- the CPT page ------------------------------------------------------------------

constexpr Params kPage{
    "(gef_data: \"'GEFData'\", soil_layout_original: \"'SoilLayout'\", soil_layout_user: \"'SoilLayout'\", *, "
    "as_file: bool = False) -> Union[str, File]"};

// One legend entry per soil name, in sorted order, whichever layout drew it.
void soil_legend(const Call& c, py::handle original, py::handle user) {
    // Each call gives the handles first and the labels second, in two lists of equal order.
    auto first = unpack<2>(call_method(original, "get_legend_handles_labels"_n));
    auto second = unpack<2>(call_method(user, "get_legend_handles_labels"_n));
    py::object sorted = c.global("sorted"_n);
    // The set removes names that both layouts use, and sorting makes the legend order independent
    // of the drawing order.
    py::object labels = call(sorted, owned(PySet_New(plus(first[1], second[1]).ptr())));
    py::object handles = owned(PySet_New(plus(first[0], second[0]).ptr()));
    py::dict chosen;
    for (py::handle label : labels) {
        for (py::handle handle : handles) {
            // The first handle with the label is taken and the rest skipped. The handles come from
            // a set, so which of several equal-named ones is found first is not fixed.
            if (equals(call_method(handle, "get_label"_n), label)) {
                set_item(chosen, label, handle);
                break;
            }
        }
    }
    // A dict gives its values and keys in the same insertion order, so each handle stays beside
    // its own name.
    py::list entries(call_method(chosen, "values"_n));
    py::list names(call_method(chosen, "keys"_n));
    // The anchor is in fractions of the user axes, so 1.5 puts the legend to the right of them,
    // outside the plot.
    call_method(user, "legend"_n, {entries, names}, kw<"bbox_to_anchor", "borderaxespad">,
                {py::make_tuple(1.5, 0.5), real(0.0)});
}

// Draws four axes side by side, brings them to one depth scale, and saves the figure as SVG into a
// File. The caller gets the File itself or its content.
py::object page(Call& c) {
    py::object plt = c.global("plt"_n);
    // The size is in inches and equals an A4 page in portrait.
    py::object figure =
        call_method(plt, "figure"_n, {}, kw<"figsize">, {py::make_tuple(8.27, 11.69)});
    // Declared outside the guarded block, so it is still at hand after the figure has been closed.
    py::object file;
    // The page is closed whatever happens after it was made, and only the page.
    run_finally(
        [&] {
            // Style sheets and the font size write to the same settings, so the style goes first
            // and cannot undo the size. Both precede the axes, which read the settings when they
            // are made.
            call_method(get_attr(plt, "style"_n), "use"_n, "seaborn-v0_8-whitegrid"_n);
            py::dict font = new_dict(1);
            set_item(font, "font.size"_n, owned(PyLong_FromLong(11)));
            call_method(get_attr(plt, "rcParams"_n), "update"_n, font);

            py::handle gef = c[kPage["gef_data"]];
            // The cone plot spans 0.1 to 0.5 of the width and the friction plot 0.5 to 0.7, so
            // they share a border. The layouts take 0.7 to 0.8 and 0.9 to 1.0.
            py::object cone_axes = axes_at(plt, 0.1, 0.1, 0.4, 0.9);
            py::object friction_axes = axes_at(plt, 0.5, 0.1, 0.2, 0.9);
            // Called through the object, so an override in a subclass is used. A missing header
            // field raises here, and the figure is still closed.
            call_method(gef, "get_cone_visualization"_n, cone_axes);
            call_method(gef, "get_resistance_visualization"_n, friction_axes);
            py::object original_axes = axes_at(plt, 0.7, 0.1, 0.1, 0.9);
            py::object user_axes = axes_at(plt, 0.9, 0.1, 0.1, 0.9);
            call_method(c[kPage["soil_layout_original"]], "get_visualization"_n, original_axes);
            call_method(c[kPage["soil_layout_user"]], "get_visualization"_n, user_axes);
            call_method(original_axes, "set_xlabel"_n, "Originele \n bodemopbouw"_n);
            call_method(user_axes, "set_xlabel"_n, "Geinterpreteerde \n bodemopbouw"_n);
            py::object setp = get_attr(plt, "setp"_n);
            call(setp, {call_method(user_axes, "get_yticklabels"_n)}, kw<"visible">, {Py_False});
            // Reads the handles from the axes, so both layouts must have been drawn before.
            soil_legend(c, original_axes, user_axes);

            py::list all(4);
            all[0] = cone_axes;
            all[1] = friction_axes;
            all[2] = original_axes;
            all[3] = user_axes;
            py::list uppers, lowers;
            // Collects the limits each plot chose for itself. If one runs from -20 to 1.45 and
            // another from -22 to 1, the shared scale runs from -22 to 1.45, so no plot loses a
            // part and equal depths line up across the page.
            for (py::handle axes : items_of(all)) {
                py::object limits = call_method(axes, "get_ylim"_n);
                lowers.append(item_at(limits, 0));
                uppers.append(item_at(limits, 1));
            }
            py::object top = call(c.global("max"_n), uppers);
            py::object bottom = call(c.global("min"_n), lowers);
            for (py::handle axes : items_of(all)) depth_scale(c, axes, bottom, top);

            file = call(c.global("File"_n));
            // The tight bounding box makes the saved area include the legend, which lies outside
            // the axes.
            with_block(call_method(file, "open_binary"_n), [&](py::handle stream) {
                call_method(figure, "savefig"_n, {stream}, kw<"format", "bbox_inches", "pad_inches">,
                            {"svg"_n, "tight"_n, real(0.8)});
            });
        },
        [&] { call_method(plt, "close"_n, figure); });
    // Any truthy value selects the File; otherwise its content is read, which happens after the
    // stream was closed by the with block.
    if (truthy(c[kPage["as_file"]])) return file;
    return call_method(file, "getvalue"_n);
}

}  // namespace

// arange leaves out its stop, so 1 is added to the top before rounding. A bottom of -3.4 and a top
// of 1.45 give arange(-3, 2), so ticks from -3 to 1.
py::object whole_metre_ticks(py::handle np, py::handle bottom, py::handle top) {
    static PyObject* const step = PyFloat_FromDouble(1.0);
    py::object from = call_method(np, "round"_n, bottom);
    py::object to = method_of(np, "round"_n)(plus(top, number(1)));
    return call_method(np, "arange"_n, from, to, step);
}

py::object axes_at(py::handle plt, double left, double bottom, double width, double height) {
    // Goes to matplotlib as one list, the form it reads as a rectangle; four separate arguments
    // would not be understood that way.
    py::list box(4);
    box[0] = real(left);
    box[1] = real(bottom);
    box[2] = real(width);
    box[3] = real(height);
    return call_method(plt, "axes"_n, box);
}

// These three forward to functions in the unnamed namespace, which the method table of GEFData in
// another file could not reach directly.
py::object cone_visualization(Call& c) { return cone(c); }
py::object resistance_visualization(Call& c) { return resistance(c); }
py::object large_qc_labels(Call& c) { return large_qc(c); }

// Binds page as the module function gef_visualization, with the same signature text from which
// page looks up its arguments.
FunctionDecl gef_visualization_function() { return FunctionDecl{"gef_visualization", std::string(kPage), page}; }

}  // namespace ostrel::geo
