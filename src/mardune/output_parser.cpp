// OutputFileParser: the settlement program's result file (.sld) read into
// plain data, by the class's compiled patterns.
//
// Two routes give the same result. The pattern route does what the class
// body says with the patterns a class holds, through `re`, str.splitlines(),
// str.split(), float() and int(). Result files run to tens of megabytes and
// the coordinate pattern, unanchored with a lazy start, costs the square of
// each line's length, so a class method whose patterns are all the ones the
// module body compiled reads the text in C++ instead (output_scan.hpp), with
// the same splits and the interpreter's own number conversions, and raises
// the same errors in the same order. Anything else (a subclass with its own
// pattern, a metaclass of its own, text that is not a plain str) takes the
// pattern route.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "mardune/mardune.hpp"
#include "mardune/output_scan.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace ostrel::mardune {
namespace {

// ---- the patterns ------------------------------------------------------------------

enum PatternIndex {
    // The order is shared by three places: this enum, the kPatterns table and the names in
    // pattern_name. A value also serves as a bit position in the masks further down, so a new
    // pattern needs an entry at the same place in each.
    kFileName,
    kResults,
    kVertical,
    kCoordinate,
    kTimeSettlement,
    kDepths,
    kLeakages,
    kDrainedLayers,
    kStresses,
    kTimeDependent,
    kDataAtTime,
    kResidual,
    // Comes last and so equals the number of patterns, 12. It sizes the tables and ends the loops,
    // and the bits it implies fit in an unsigned.
    kPatternCount,
};

// dotall tells whether a dot also matches line ends. Patterns that take in a block of several
// lines need it; the file name and coordinate patterns leave it off to stay within one line.
struct PatternText {
    const char* name;
    const char* text;
    bool dotall;
};

// In binding order; the scan in output_scan.cpp follows these texts step by
// step, so a change to one is a change to both. The count line of the
// stresses accepts blanks before its line end, as the program writes them.
// A residual block without rows has its end line right after its data line,
// and no part of the residual pattern runs over its block's end line, so a
// later block is never read in its place.
#define OSTREL_BREAK R"((?:\r\n|\n|\r))"
// Matches one character, provided the block's end line does not begin there. Repeating it replaces
// the plain lazy dot wherever a search could otherwise run on into the next block.
#define OSTREL_IN_RESIDUAL_BLOCK R"((?:(?!\[END OF RESIDUAL SETTLEMENT DATA\]).))"
// The lazy groups stop at the first end mark that follows, and the line break before that mark
// lies outside the group. Text taken from a group therefore has no trailing line end of its own.
constexpr PatternText kPatterns[kPatternCount] = {
    {"_FILE_NAME_PATTERN", R"(FILENAME\s+: (?P<path>.*))" OSTREL_BREAK, false},
    {"_RESULTS_PATTERN", R"(\[Results\])" OSTREL_BREAK R"((?P<results>.*?))" OSTREL_BREAK R"(\[End of Results\])", true},
    {"_VERTICAL_PATTERN", R"(\[Vertical\])" OSTREL_BREAK R"((?P<results>.*?))" OSTREL_BREAK R"(\[End of Vertical\])",
     true},
    {"_COORDINATE_PATTERN", R"((?P<coordinate>.*?)\s+=\s+ (?P<axes>[X|Z])\sco-ordinate)", false},
    {"_TIME_SETTLEMENT_PER_LOAD_PATTERN",
     R"(\[Time-Settlement per Load\])" OSTREL_BREAK R"(\s*(?P<time_step_count>\d+)\s+=\s+Time\sstep\scount\s*)"
     OSTREL_BREAK R"(\s*(?P<load_step_count>\d+)\s+=\s+Load\sstep\scount\s*)" OSTREL_BREAK R"((?P<data>.*?))"
     OSTREL_BREAK R"(\[End of Time-Settlement per Load\])",
     true},
    {"_DEPTHS_PATTERN", R"(\[Depths\])" OSTREL_BREAK R"((?P<data>.*?))" OSTREL_BREAK R"(\[End of Depths\])" OSTREL_BREAK,
     true},
    {"_LEAKAGES_PATTERN",
     R"(\[Leakages\])" OSTREL_BREAK R"((?P<data>.*?))" OSTREL_BREAK R"(\[End of Leakages\])" OSTREL_BREAK, true},
    {"_DRAINED_LAYERS_PATTERN",
     R"(\[Drained Layers\])" OSTREL_BREAK R"((?P<data>.*?))" OSTREL_BREAK R"(\[End of Drained Layers\])" OSTREL_BREAK,
     true},
    {"_STRESSES_PATTERN",
     R"(\[Stresses\])" OSTREL_BREAK R"(\[Column Indication\])" OSTREL_BREAK R"((?P<headers>.*?))" OSTREL_BREAK
     R"(\[End of Column Indication\])" OSTREL_BREAK R"(\[Stress Data\])" OSTREL_BREAK
     R"(\s*[0-9]+\s+=\s+Depth step count[ \t]*)" OSTREL_BREAK R"((?P<data>.*?))" OSTREL_BREAK
     R"(\[End of Stress Data\])" OSTREL_BREAK R"(\[End of Stresses\])",
     true},
    {"_TIME_DEPENDENT_DATA_PATTERN",
     R"(\[Time-dependent Data\])" OSTREL_BREAK R"(\[Column Indication\])" OSTREL_BREAK R"((?P<headers>.*?))"
     OSTREL_BREAK R"(\[End of Column Indication\])" OSTREL_BREAK R"((?P<data>.*?))" OSTREL_BREAK
     R"(\[End of Time dependent Data\])",
     true},
    {"_VERTICAL_DATA_AT_TIME",
     R"(\[Vertical Data at Time\])" OSTREL_BREAK R"(\s*(?P<time>\d+\.\d+)\s+=\s+Time\sin\sdays)" OSTREL_BREAK
     R"((?P<data>.*?))" OSTREL_BREAK R"(\[End of Vertical Data at Time\])",
     true},
    {"_RESIDUAL_SETTLEMENTS_PATTERN",
     R"(\[RESIDUAL SETTLEMENTS\])" OSTREL_BREAK R"(\[Column Indication\])" OSTREL_BREAK
     R"((?P<headers>)" OSTREL_IN_RESIDUAL_BLOCK R"(*?))" OSTREL_BREAK R"(\[End of Column Indication\])" OSTREL_BREAK
     R"(\[DATA COUNT\])" OSTREL_BREAK OSTREL_IN_RESIDUAL_BLOCK R"(*?)" OSTREL_BREAK R"(\[END OF DATA COUNT\])"
     OSTREL_BREAK R"(\[RESIDUAL SETTLEMENT DATA\])" OSTREL_BREAK
     R"((?:(?P<data>)" OSTREL_IN_RESIDUAL_BLOCK R"(*?))" OSTREL_BREAK R"()?)"
     R"(\[END OF RESIDUAL SETTLEMENT DATA\])",
     true},
};
#undef OSTREL_BREAK
#undef OSTREL_IN_RESIDUAL_BLOCK

// The same names as in kPatterns, in enum order, kept ready for attribute lookups. parser_members
// binds the patterns under the table's names while the lookups use these, so a difference between
// the two would leave a pattern unfound.
Name pattern_name(int index) {
    static const std::array<Name, kPatternCount> names = {
        "_FILE_NAME_PATTERN"_n, "_RESULTS_PATTERN"_n, "_VERTICAL_PATTERN"_n, "_COORDINATE_PATTERN"_n,
        "_TIME_SETTLEMENT_PER_LOAD_PATTERN"_n, "_DEPTHS_PATTERN"_n, "_LEAKAGES_PATTERN"_n,
        "_DRAINED_LAYERS_PATTERN"_n, "_STRESSES_PATTERN"_n, "_TIME_DEPENDENT_DATA_PATTERN"_n,
        "_VERTICAL_DATA_AT_TIME"_n, "_RESIDUAL_SETTLEMENTS_PATTERN"_n,
    };
    return names[index];
}

// The pattern objects the module body compiled (kept for the process).
std::array<PyObject*, kPatternCount> compiled_patterns{};

// re.compile(text) or re.compile(text, flags=re.DOTALL), with the module's re.
Producer compile_pattern(int index) {
    // Returns a function for the module builder to run while the class is made; nothing is
    // compiled at this point. The index is captured by value because the caller's loop variable is
    // gone by then.
    return [index](ModuleBuilder& m) {
        const PatternText& pattern = kPatterns[index];
        py::object re = m.global("re");
        py::str text(pattern.text);
        // Without dotall, re.compile gets the text alone, the same call a class body would make
        // for a pattern without flags.
        py::object made = pattern.dotall
                              ? method_of(re, "compile"_n)({text}, kw<"flags">, {get_attr(re, "DOTALL"_n)})
                              : call_method(re, "compile"_n, text);
        // Keeps a reference of its own next to the one the class gets, for own_patterns to compare
        // by identity. If the module body runs again, the macro puts the new object in place
        // before it releases the old one.
        Py_XSETREF(compiled_patterns[index], Py_NewRef(made.ptr()));
        return made;
    };
}

// One bit per pattern: kCoordinate, at position 3, gives 8.
constexpr unsigned bit(int index) { return 1u << index; }
// The patterns that reading one vertical uses, bits 3 to 10, or 0x7F8. They are tested together,
// so a class that replaces just one of them has its verticals read by the pattern route
// throughout.
constexpr unsigned kVerticalPatterns = bit(kCoordinate) | bit(kTimeSettlement) | bit(kDepths) | bit(kLeakages) |
                                       bit(kDrainedLayers) | bit(kStresses) | bit(kTimeDependent) | bit(kDataAtTime);

// Which patterns `cls.<name>` finds are the module body's own, as bits. A
// class whose metaclass is not the plain type may look its attributes up
// another way: none then.
unsigned own_patterns(py::handle cls) {
    // A cache with a single slot, for the class examined last. Parsing a file asks this question
    // once per vertical, nearly always for the same class, and this spares the twelve lookups.
    static ClassMark mark;
    static unsigned own = 0;
    PyObject* raw = cls.ptr();
    // Returning 0 means that no pattern counts as the module's own, so each class method then goes
    // through the patterns.
    if (!PyType_Check(raw) || Py_TYPE(raw) != &PyType_Type) return 0;
    auto* type = reinterpret_cast<PyTypeObject*>(raw);
    if (mark.holds_for(type)) return own;
    unsigned found = 0;
    for (int index = 0; index < kPatternCount; ++index) {
        // Searches the class and its bases without running any descriptor, so a subclass that
        // leaves a pattern alone still qualifies. The result is a borrowed reference. Testing it
        // for null matters because an entry of compiled_patterns is null until it has been
        // compiled, and two nulls would compare equal.
        PyObject* attribute = _PyType_Lookup(type, pattern_name(index).ptr);
        if (attribute && attribute == compiled_patterns[index]) found |= bit(index);
    }
    own = found;
    mark = ClassMark::of(type);
    return own;
}

// Whether a class method on `cls` with argument `text` reads it in C++.
bool native(py::handle cls, unsigned patterns, py::handle text) {
    // A subclass of str could change how it splits or searches, which the C++ scan would not
    // notice, so only an exact str qualifies. The mask test asks for all the given bits, not just
    // some of them.
    return PyUnicode_CheckExact(text.ptr()) && (own_patterns(cls) & patterns) == patterns;
}

// ---- shared by both routes ---------------------------------------------------------------

[[noreturn]] void index_error() {
    // Carries the wording of Python's own list error, so that a short row raises the same
    // exception on both routes.
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    throw py::error_already_set();
}

// For C API calls that return a new reference: null becomes the pending Python exception, anything
// else is owned by the result.
py::object steal(PyObject* made) {
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// The dict takes its own references to key and value. An equal key has its value replaced, so of
// two coordinates for one axis the later one in the text stays.
void store(py::handle dict, py::handle key, py::handle value) {
    if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

// `dict[key]`, a new empty value stored first where the key is missing.
template <typename Make>
py::object entry(py::handle dict, py::handle key, Make make) {
    // The lookup returns a borrowed reference, hence the borrow below. Null alone means a missing
    // key; null with an exception set means that hashing or comparing failed. make runs only for a
    // missing key.
    PyObject* found = PyDict_GetItemWithError(dict.ptr(), key.ptr());
    if (found) return py::reinterpret_borrow<py::object>(found);
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object made = make();
    store(dict, key, made);
    return made;
}

// Gives "load_1" for k = 1. Column 0 holds the times and does not come through here.
py::object load_name(Py_ssize_t k) { return steal(PyUnicode_FromFormat("load_%zd", k)); }

// The columns of the time-settlement rows as zip(*rows) gives them, in the
// block's dict; `value(row, k)` is the k-th value of a row.
template <typename Value>
py::object time_settlement(py::handle load_step_count, py::handle time_step_count, std::size_t rows,
                           std::size_t columns, Value value) {
    // No column 0 for "time".
    if (columns == 0) index_error();
    // The caller passes the width of the shortest row as columns, so longer rows lose their tail
    // just as zip would cut them. No rows, or one empty row, means zero columns and ends in the
    // error above.
    py::dict result;
    store(result, "load_step_count"_n, load_step_count);
    store(result, "time_step_count"_n, time_step_count);
    // Turns rows into columns: the rows 0.1 2 3 and 1.0 4 5 give time [0.1, 1.0], load_1 [2.0,
    // 4.0] and load_2 [3.0, 5.0].
    for (std::size_t k = 0; k < columns; ++k) {
        std::vector<py::object> column;
        column.reserve(rows);
        for (std::size_t row = 0; row < rows; ++row) column.push_back(value(row, k));
        store(result, k == 0 ? py::handle("time"_n) : py::handle(load_name(static_cast<Py_ssize_t>(k))), list_of(std::move(column)));
    }
    return result;
}

// Both routes end here, which keeps the keys and their order the same whichever one read the text.
py::object vertical_dict(py::handle coordinates, py::handle depths, py::handle leakages, py::handle drained_layers,
                         py::handle stresses, py::handle time_settlement, py::handle vertical_data) {
    py::dict result = new_dict(7);
    store(result, "coordinates"_n, coordinates);
    store(result, "depths"_n, depths);
    store(result, "leakages"_n, leakages);
    store(result, "drained_layers"_n, drained_layers);
    store(result, "stresses"_n, stresses);
    store(result, "time_settlement_per_load"_n, time_settlement);
    store(result, "vertical_data"_n, vertical_data);
    return result;
}

// ---- the pattern route -----------------------------------------------------------------------

OSTREL_CALLEE_FIRST(2) py::object search(py::handle cls, int pattern, py::handle text) {
    // Reads the pattern from the class on each call, so a subclass's own pattern is the one used.
    // The result is the match, or None when nothing fits.
    return call_method(get_attr(cls, pattern_name(pattern)), "search"_n, text);
}

// Yields the matches one by one from left to right, without overlap; no match simply gives an
// empty iteration.
OSTREL_CALLEE_FIRST(2) py::object matches(py::handle cls, int pattern, py::handle text) {
    return call_method(get_attr(cls, pattern_name(pattern)), "finditer"_n, text);
}

// Returns None for a named group that took no part in the match, which the residual pattern's data
// group can do.
py::object group(py::handle match, Name name) { return call_method(match, "group"_n, name); }
// group() without a name is the entire match, so the block's opening and closing marks stay in the
// text. The patterns and scans applied to it later expect that form.
py::object whole(py::handle match) { return call_method(match, "group"_n); }
// splitlines also breaks at characters the patterns do not treat as line ends, such as a form
// feed. An empty text gives no lines at all.
py::object lines(py::handle text) { return call_method(text, "splitlines"_n); }
py::object real(py::handle text) { return steal(PyNumber_Float(text.ptr())); }
py::object integer(py::handle text) { return steal(PyNumber_Long(text.ptr())); }
// The equivalent of list[1:], so a list that is already empty gives an empty one rather than an
// error.
py::object after_first(py::handle list) { return steal(PySequence_GetSlice(list.ptr(), 1, PY_SSIZE_T_MAX)); }

// [float(row.split()[index]) for row in rows]
py::object column(py::handle rows, Py_ssize_t index) {
    // Splits the rows again for each column. A row too short for the index raises IndexError, but
    // only after the rows before it have been converted.
    py::list values;
    for (py::handle row : rows) values.append(real(item(call_method(row, "split"_n), index)));
    return values;
}

// {name: column(rows, i) for i, name in enumerate(names)}, into `into`.
void columns_by_name(py::handle into, py::handle names, py::handle rows) {
    // The position of a name decides which field it gets, so surplus fields at the end of a row go
    // unread. A name that occurs twice keeps the later column, and without names the rows are not
    // looked at.
    Py_ssize_t index = 0;
    for (py::handle name : names) store(into, name, column(rows, index++));
}

// The lines after the first of a block's data, or none without the block.
py::object block_lines(py::handle cls, int pattern, py::handle vertical) {
    // Returns texts, not numbers. The caller converts them at the very end, which is part of the
    // order of errors that both routes share.
    py::object match = search(cls, pattern, vertical);
    if (match.is_none()) return py::list();
    return after_first(lines(group(match, "data"_n)));
}

py::list reals(py::handle texts) {
    py::list values;
    for (py::handle text : texts) values.append(real(text));
    return values;
}

// This function sets the order that parse_vertical_natively follows: coordinates, stresses,
// time-settlement, data at time, then depths, leakages and drained layers. When several parts hold
// bad numbers, the order decides which error is raised, so a change here needs the same change
// there.
py::object parse_vertical_by_patterns(py::handle cls, py::handle vertical) {
    py::dict coordinates;
    // The number is converted before the axis is stored, and the axis letter becomes a lower-case
    // key: X gives "x".
    for (py::handle match : matches(cls, kCoordinate, vertical)) {
        py::object value = real(group(match, "coordinate"_n));
        store(coordinates, call_method(group(match, "axes"_n), "lower"_n), value);
    }
    py::object depths = block_lines(cls, kDepths, vertical);
    py::object leakages = block_lines(cls, kLeakages, vertical);
    py::object drained_layers = block_lines(cls, kDrainedLayers, vertical);

    // Without a stresses block the dict stays empty, and the key is still present in the result.
    py::dict stresses;
    py::object stress_match = search(cls, kStresses, vertical);
    if (!stress_match.is_none()) {
        py::object names = lines(group(stress_match, "headers"_n));
        py::object rows = lines(group(stress_match, "data"_n));
        columns_by_name(stresses, names, rows);
    }

    // A missing block gives an empty dict. A block that is there but has no rows is different:
    // time_settlement raises IndexError for it.
    py::object settlement = py::dict();
    py::object settlement_match = search(cls, kTimeSettlement, vertical);
    if (!settlement_match.is_none()) {
        // The load steps are converted before the time steps although the text has them the other
        // way round; the native route keeps to the same sequence.
        py::object load_step_count = integer(group(settlement_match, "load_step_count"_n));
        py::object time_step_count = integer(group(settlement_match, "time_step_count"_n));
        // Each row's values held here: the lists are reachable by app code
        // (a finaliser walking the collector's objects) while the table is
        // made, so the reads by index must not depend on them.
        std::vector<std::vector<py::object>> rows;
        // Fields are converted row by row from left to right, including those beyond the shortest
        // row. A bad number in such a tail therefore still raises.
        for (py::handle line : lines(group(settlement_match, "data"_n)))
            rows.push_back(list_items(reals(call_method(line, "split"_n))));
        // Starts from the largest size so that the first row sets the minimum. With rows of 4, 3
        // and 4 fields the result has 3 columns.
        std::size_t columns = rows.empty() ? 0 : static_cast<std::size_t>(PY_SSIZE_T_MAX);
        for (const auto& row : rows) columns = std::min(columns, row.size());
        settlement = time_settlement(load_step_count, time_step_count, rows.size(), columns,
                                     [&](std::size_t row, std::size_t k) { return rows[row][k]; });
    }

    // One list of headers serves all the blocks at a given time, because the headers stand once,
    // ahead of those blocks, in the time-dependent part.
    py::object names = py::list();
    py::object data = py::str("");
    py::object dependent_match = search(cls, kTimeDependent, vertical);
    if (!dependent_match.is_none()) {
        names = lines(group(dependent_match, "headers"_n));
        data = group(dependent_match, "data"_n);
    }
    py::dict vertical_data;
    for (py::handle block : matches(cls, kDataAtTime, data)) {
        py::object time = real(group(block, "time"_n));
        py::dict at_time;
        // Stored before it is filled, which works because the dict holds the same object. A second
        // block with an equal time replaces the first one's entry instead of adding to it.
        store(vertical_data, time, at_time);
        columns_by_name(at_time, names, lines(group(block, "data"_n)));
    }

    // The three lists found early on become numbers only now, after the other parts, so an error
    // in those parts comes first.
    py::list depth_values = reals(depths);
    py::list leakage_values = reals(leakages);
    py::list drained_layer_values = reals(drained_layers);
    return vertical_dict(coordinates, depth_values, leakage_values, drained_layer_values, stresses, settlement,
                         vertical_data);
}

// Groups the rows by the integer in their first field: the result maps that number to a dict from
// column name to a list of values in row order.
py::object parse_residual_by_patterns(py::handle cls, py::handle results) {
    py::object names = py::list();
    py::object rows = py::list();
    py::object match = search(cls, kResidual, results);
    if (!match.is_none()) {
        // The first header belongs to the number that opens each row, so it is dropped and the
        // fields are counted from 1. With headers A, B and C, the row 2 10.0 0.5 adds 10.0 to B
        // and 0.5 to C under key 2.
        names = after_first(lines(group(match, "headers"_n)));
        // A block without rows has no data group.
        py::object data = group(match, "data"_n);
        if (!data.is_none()) rows = lines(data);
    }
    py::dict residual;
    for (py::handle row : rows) {
        py::object fields = call_method(row, "split"_n);
        py::object number = integer(item(fields, 0));
        // Rows with the same number share one dict, so their values collect in the same lists,
        // whether or not the rows stand together.
        py::object values = entry(residual, number, [] { return py::dict(); });
        Py_ssize_t k = 1;
        for (py::handle name : names) {
            // The field is read and converted before its list is looked up, so the list is made
            // only for a value that exists.
            py::object value = real(item(fields, k++));
            call_method(entry(values, name, [] { return py::list(); }), "append"_n, value);
        }
    }
    return residual;
}

// ---- the native route ------------------------------------------------------------------------

// Parts of one str, by their positions in it.
class Reader {
public:
    // Holds the str without owning it, and text_ points into its character buffer. The caller has
    // to keep the str alive for as long as the Reader and any scan over its text are in use.
    explicit Reader(py::handle source) : source_(source) {
#if PY_VERSION_HEX < 0x030C0000
        // Before Python 3.12 a str could exist without its final character buffer; this call makes
        // sure of it before the buffer is read.
        if (PyUnicode_READY(source.ptr()) < 0) throw py::error_already_set();
#endif
        // The kind is the width of one character in bytes: 1, 2 or 4. Length and spans count
        // characters, not bytes, so positions mean the same for each width.
        text_ = {PyUnicode_DATA(source.ptr()), static_cast<int>(PyUnicode_KIND(source.ptr())),
                 static_cast<std::size_t>(PyUnicode_GET_LENGTH(source.ptr()))};
    }

    const scan::Text& text() const { return text_; }

    // A span runs from begin up to but not including end, as PyUnicode_Substring takes it. The
    // result is a separate str.
    py::object str(scan::Span span) const {
        return steal(PyUnicode_Substring(source_.ptr(), static_cast<Py_ssize_t>(span.begin),
                                         static_cast<Py_ssize_t>(span.end)));
    }

    // float(text[span]): plain decimals converted here, other texts that
    // float() would hand to the interpreter's string to double conversion
    // converted by that call itself, anything else by float().
    py::object real(scan::Span span) const {
        // number_chars copies the span into the buffer when it can; a result of 0 or less sends
        // the text to float() below. PyOS_string_to_double reads up to a terminating zero, so the
        // buffer has to end in one.
        char buffer[64];
        int length = scan::number_chars(text_, span, buffer, sizeof buffer);
        if (length > 0) {
            double exact = 0.0;
            // The first and cheapest way, for texts whose value decimal_value can give; the others
            // go on to the interpreter's conversion.
            if (scan::decimal_value(buffer, length, exact)) return steal(PyFloat_FromDouble(exact));
            char* end = nullptr;
            double value = PyOS_string_to_double(buffer, &end, nullptr);
            // With an end pointer the conversion may stop early without an error, so the value
            // counts only if the entire text was used. Too large a number gives infinity and no
            // exception, because no overflow exception was passed, and that agrees with
            // float("1e999").
            if (end == buffer + length && !PyErr_Occurred()) return steal(PyFloat_FromDouble(value));
            // A failed attempt may have set an exception. It is dropped so that float() starts
            // clean and raises its own error with the full text in it.
            PyErr_Clear();
        }
        return steal(PyNumber_Float(str(span).ptr()));
    }

    // Counts are few, so they take the simple way through int() and follow its rules and errors
    // exactly.
    py::object integer(scan::Span span) const { return steal(PyNumber_Long(str(span).ptr())); }

    py::object reals(const std::vector<scan::Span>& spans) const {
        // A conversion that fails raises with the list not yet made (see list_of).
        std::vector<py::object> values;
        values.reserve(spans.size());
        for (const scan::Span& span : spans) values.push_back(real(span));
        return list_of(std::move(values));
    }

    std::vector<py::object> strs(const std::vector<scan::Span>& spans) const {
        std::vector<py::object> made;
        made.reserve(spans.size());
        for (const scan::Span& span : spans) made.push_back(str(span));
        return made;
    }

    // [float(row.split()[index]) for row in rows[first:first + count]]
    py::object column(const scan::Table& table, std::size_t first, std::size_t count, std::size_t index) const {
        // first is the number of the block's first row in a table that several blocks may share;
        // row counts within the block.
        std::vector<py::object> values;
        values.reserve(count);
        for (std::size_t row = 0; row < count; ++row) {
            // The width is tested row by row between conversions rather than up front. A bad
            // number in an earlier row thus raises before a short row further down, as in the
            // pattern route's column.
            if (table.width(first + row) <= index) index_error();
            values.push_back(real(table.field(first + row, index)));
        }
        return list_of(std::move(values));
    }

    void columns_by_name(py::handle into, const std::vector<py::object>& names, const scan::Table& table,
                         std::size_t first, std::size_t count) const {
        // Takes the fields by position as the pattern route does. An empty list of names stores
        // nothing, whatever rows the table holds.
        for (std::size_t index = 0; index < names.size(); ++index)
            store(into, names[index], column(table, first, count, index));
    }

private:
    py::handle source_;
    scan::Text text_;
};

// The coordinate pattern's character class [X|Z] accepts three characters, the bar being one of
// them. Lower-casing leaves the bar as it is, so the default branch covers that third case.
py::object axis_key(std::uint32_t axis) {
    switch (axis) {
        case 'X': return py::reinterpret_borrow<py::object>("x"_n.ptr);
        case 'Z': return py::reinterpret_borrow<py::object>("z"_n.ptr);
        default: return py::reinterpret_borrow<py::object>("|"_n.ptr);
    }
}

// First scans the entire text into spans, then makes the Python values from them. The conversions
// follow the sequence of parse_vertical_by_patterns, so that of several bad values the same one is
// reported.
py::object parse_vertical_natively(py::handle vertical) {
    Reader r(vertical);
    scan::VerticalScan v;
    scan::scan_vertical(r.text(), v);

    py::dict coordinates;
    for (const scan::Coordinate& coordinate : v.coordinates) {
        py::object value = r.real(coordinate.number);
        store(coordinates, axis_key(coordinate.axis), value);
    }

    py::dict stresses;
    // Needs no test for the block: with no names collected, nothing is stored and the dict stays
    // empty.
    r.columns_by_name(stresses, r.strs(v.stress_names), v.stress_rows, 0, v.stress_rows.rows());

    py::object settlement = py::dict();
    if (v.time_settlement) {
        py::object load_step_count = r.integer(v.load_step_count);
        py::object time_step_count = r.integer(v.time_step_count);
        const scan::Table& rows = v.time_settlement_rows;
        // The fields of all rows lie in one flat vector in reading order, and rows.first gives the
        // place where a row starts. For rows of 3 and 2 fields the starts are 0 and 3, so value 1
        // of row 1 is values[4].
        std::vector<py::object> values;
        values.reserve(rows.fields.size());
        for (const scan::Span& field : rows.fields) values.push_back(r.real(field));
        // The largest size_t serves as the starting value for the minimum; no rows gives 0, which
        // time_settlement refuses.
        std::size_t columns = rows.rows() == 0 ? 0 : static_cast<std::size_t>(-1);
        for (std::size_t row = 0; row < rows.rows(); ++row) columns = std::min(columns, rows.width(row));
        settlement = time_settlement(load_step_count, time_step_count, rows.rows(), columns,
                                     [&](std::size_t row, std::size_t k) { return values[rows.first[row] + k]; });
    }

    // The names are made once and used as keys in the dict of each block, instead of once per
    // block.
    std::vector<py::object> names = r.strs(v.data_names);
    py::dict vertical_data;
    // The rows of these blocks share one table; first_row and rows mark out the part that belongs
    // to the block at hand.
    for (const scan::DataAtTime& block : v.data) {
        py::object time = r.real(block.time);
        py::dict at_time;
        store(vertical_data, time, at_time);
        r.columns_by_name(at_time, names, v.data_rows, block.first_row, block.rows);
    }

    // Converted last, as in the pattern route, although these blocks were scanned together with
    // the rest.
    auto depth_values = r.reals(v.depths);
    auto leakage_values = r.reals(v.leakages);
    auto drained_layer_values = r.reals(v.drained_layers);
    return vertical_dict(coordinates, depth_values, leakage_values, drained_layer_values, stresses, settlement,
                         vertical_data);
}

// The counterpart of parse_residual_by_patterns on scanned spans. scan.names has no entry for the
// number column, so the name at k - 1 belongs to field k.
py::object parse_residual_natively(py::handle results) {
    Reader r(results);
    scan::ResidualScan scan;
    scan::scan_residual(r.text(), scan);
    std::vector<py::object> names = r.strs(scan.names);
    py::dict residual;
    for (std::size_t row = 0; row < scan.rows.rows(); ++row) {
        // A blank line splits into no fields, and asking for the first one is an IndexError in the
        // pattern route too.
        if (scan.rows.width(row) == 0) index_error();
        py::object number = r.integer(scan.rows.field(row, 0));
        py::object values = entry(residual, number, [] { return py::dict(); });
        for (std::size_t k = 1; k <= names.size(); ++k) {
            // Checked field by field, after the fields before it have been converted and stored,
            // so a row with both a bad number and a missing field raises for whichever comes
            // first.
            if (scan.rows.width(row) <= k) index_error();
            py::object value = r.real(scan.rows.field(row, k));
            py::object list = entry(values, names[k - 1], [] { return py::list(); });
            // The C call needs a real list; this one was made by the entry call above, and the
            // dict holding it is local to this function.
            if (PyList_Append(list.ptr(), value.ptr()) < 0) throw py::error_already_set();
        }
    }
    return residual;
}

// ---- the class ---------------------------------------------------------------------------------

constexpr Params kInit{"(self, sld_file: 'StringIO')"};
constexpr Params kRaw{"(self) -> 'str'"};
constexpr Params kVerticalResults{"(self) -> 'Dict[int, Dict[str, Any]]'"};
constexpr Params kResidualTimes{"(self) -> 'Dict[int, Dict[str, List[float]]]'"};
constexpr Params kParseResults{"(cls, sld_file: 'str') -> 'str'"};
constexpr Params kParseVerticals{"(cls, results: 'str') -> 'Dict[int, Dict[str, Any]]'"};
constexpr Params kParseVertical{"(cls, vertical: 'str') -> 'Dict[str, Any]'"};
constexpr Params kParseResidual{"(cls, results: 'str') -> 'Dict[int, Dict[str, List[float]]]'"};

// getvalue returns the whole content wherever the stream's position is, and the object given must
// have that method. Only the results block is kept, and a file without one fails here with
// ParsingError. The verticals and residual settlements are parsed when asked for.
py::object parser_init(Call& c) {
    py::object text = call_method(c[kInit["sld_file"]], "getvalue"_n);
    set_attr(c.self(), "_results"_n, call_method(c.self(), "_parse_results"_n, text));
    return py::none();
}

// The text still has its [Results] and [End of Results] lines, since _parse_results returns the
// block with its marks.
py::object raw_results(Call& c) { return get_attr(c.self(), "_results"_n); }

// The result is not stored on the parser, so each call of this function reads the text again; a
// caller that needs it several times should hold on to it.
py::object vertical_results(Call& c) {
    return method_of(c.self(), "_parse_verticals"_n)(get_attr(c.self(), "_results"_n));
}

py::object residual_times(Call& c) {
    return method_of(c.self(), "_parse_residual_settlements"_n)(get_attr(c.self(), "_results"_n));
}

// Returns the results block, found by the scan or the pattern. When either comes back
// empty-handed, control falls through to the error, for which the file's own name is looked up.
py::object parse_results(Call& c) {
    py::handle cls = c.self();
    py::handle text = c[kParseResults["sld_file"]];
    if (native(cls, bit(kResults), text)) {
        Reader r(text);
        scan::Span block;
        if (scan::find_results(r.text(), block)) return r.str(block);
    } else {
        py::object match = search(cls, kResults, text);
        if (!match.is_none()) return whole(match);
    }
    // The name used in the message when the text has no FILENAME line.
    py::object name = py::reinterpret_borrow<py::object>("sld-file"_n.ptr);
    // The search uses the class's pattern even when the scan found no block: native was asked
    // about the results pattern alone, so the file name pattern may be a subclass's own.
    py::object name_match = search(cls, kFileName, text);
    if (!name_match.is_none()) {
        // The path runs to the line end, which the pattern leaves in it
        // where lines end in CR LF or CR.
        py::object path = item(call_method(group(name_match, "path"_n), "split"_n, "\r"_n), 0);
        // Keeps the part after the last backslash, so C:\work\dam.sli is reported as dam.sli. A
        // path without one stays whole.
        name = item(call_method(path, "split"_n, "\\"_n), -1);
    }
    py::object message = steal(PyUnicode_Concat(name.ptr(), " contains no [Results]"_n.ptr));
    raise(c.global("ParsingError"_n), utf8(message));
}

// Cuts the results into vertical blocks and has each one parsed through cls._parse_vertical, so a
// subclass that overrides this method is used on either route.
py::object parse_verticals(Call& c) {
    py::handle cls = c.self();
    py::handle results = c[kParseVerticals["results"]];
    py::dict verticals;
    Py_ssize_t number = 0;
    auto add = [&](py::handle block) {
        py::object parsed = call_method(cls, "_parse_vertical"_n, block);
        // Blocks are numbered from 1 in the order of the text; the number is not read from the
        // file. It goes up only after a block has been parsed, and a block that fails ends the
        // whole call.
        store(verticals, steal(PyLong_FromSsize_t(++number)), parsed);
    };
    if (native(cls, bit(kVertical), results)) {
        Reader r(results);
        // r.str makes a separate str of the block, marks included, so the spans found later in
        // _parse_vertical count from the start of the block and not of the file.
        for (const scan::Span& block : scan::find_verticals(r.text())) add(r.str(block));
    } else {
        for (py::handle match : matches(cls, kVertical, results)) add(whole(match));
    }
    return verticals;
}

// Decides the route afresh for each block. The scan is used only when the class still has all the
// patterns in kVerticalPatterns; the results and vertical patterns do not matter here, as they did
// their work earlier.
py::object parse_vertical(Call& c) {
    py::handle cls = c.self();
    py::handle vertical = c[kParseVertical["vertical"]];
    if (native(cls, kVerticalPatterns, vertical)) return parse_vertical_natively(vertical);
    return parse_vertical_by_patterns(cls, vertical);
}

// Depends on the residual pattern alone, so a subclass with its own depths pattern, for example,
// still has its residual settlements read by the scan.
py::object parse_residual_settlements(Call& c) {
    py::handle cls = c.self();
    py::handle results = c[kParseResidual["results"]];
    if (native(cls, bit(kResidual), results)) return parse_residual_natively(results);
    return parse_residual_by_patterns(cls, results);
}

// Binds the patterns as class attributes first, in table order, and then the methods. The patterns
// must be attributes of the class because search, matches and own_patterns all look them up there
// by name.
std::vector<Member> parser_members() {
    std::vector<Member> members;
    for (int index = 0; index < kPatternCount; ++index)
        members.push_back(attribute(kPatterns[index].name, compile_pattern(index)));
    std::vector<Member> methods = {
        method("__init__", kInit, parser_init, ":param sld_file: The .sld result file, as a text stream."),
        property("raw_results", kRaw, raw_results,
                 "Raw result data. For convenience, specific data can also be extracted using available methods."),
        property("vertical_results", kVerticalResults, vertical_results,
                 "Returns results for all verticals.\n\n"
                 "    {\n"
                 "        1: {\n"
                 "            'coordinates': {'x': float, 'z': float},\n"
                 "            'depths': [float, ...],\n"
                 "            'leakages': [float, ...],\n"
                 "            'drained_layers': [float, ...],\n"
                 "            'stresses': {column name: [float, ...], ...},\n"
                 "            'time_settlement_per_load': {\n"
                 "                'load_step_count': int,\n"
                 "                'time_step_count': int,\n"
                 "                'time': [float, ...],\n"
                 "                'load_1': [float, ...],\n"
                 "                ...\n"
                 "            },\n"
                 "            'vertical_data': {time in days: {column name: [float, ...], ...}, ...},\n"
                 "        },\n"
                 "        2: {...},\n"
                 "        ...\n"
                 "    }"),
        property("residual_times", kResidualTimes, residual_times,
                 "Returns the residual times.\n\n"
                 "    {\n"
                 "        vertical number: {column name: [float, ...], ...},\n"
                 "        ...\n"
                 "    }"),
        classmethod("_parse_results", kParseResults, parse_results),
        classmethod("_parse_verticals", kParseVerticals, parse_verticals),
        classmethod("_parse_vertical", kParseVertical, parse_vertical),
        classmethod("_parse_residual_settlements", kParseResidual, parse_residual_settlements),
    };
    members.insert(members.end(), methods.begin(), methods.end());
    return members;
}

}  // namespace

ClassDecl output_file_parser_class() {
    return ClassDecl{"OutputFileParser", {},
                     "Helper class to extract results from a Mardune output file (.sld).\n\n"
                     "Example::\n\n"
                     "    sld_file = analysis.get_sld_file()  # a MarduneAnalysis that has run\n"
                     "    parser = OutputFileParser(sld_file)\n"
                     "    vertical_results = parser.vertical_results\n"
                     "    residual_times = parser.residual_times",
                     parser_members()};
}

}  // namespace ostrel::mardune
