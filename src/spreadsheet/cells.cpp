// The cells of a spreadsheet that a service writes values to or reads results
// from (by a name the workbook defines, or by sheet, column and row), input
// ranges, and the text form of a cell value.
#include "spreadsheet/spreadsheet.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"

namespace ostrel::spreadsheet {
namespace {

// Goes through the module global instead of calling the C++ function directly, so a
// stringify_value replaced in the module takes effect here as well.
OSTREL_CALLEE_FIRST(1)
py::object text_of(const Call& c, py::handle value) { return call(c.global("stringify_value"_n), value); }

// ---- named cells -----------------------------------------------------------------

constexpr Params kNamedBaseInit{"(self, name: 'str')"};

// Run by the named input and output cells through super(), so the name is stored in one place for
// both.
py::object named_base_init(Call& c) {
    set_attr(c.self(), "name"_n, c[kNamedBaseInit["name"]]);
    return py::none();
}

constexpr Params kNamedInputInit{"(self, name: 'str', value: 'Union[bool, int, str, float]')"};

py::object named_input_init(Call& c) {
    py::handle self = c.self();
    py::handle value = c[kNamedInputInit["value"]];
    // The base stores the name first; the value and its text follow, so a failure in the text
    // conversion leaves a cell without `_stringified_value`.
    c.call_super("__init__"_n, c[kNamedInputInit["name"]]);
    set_attr(self, "value"_n, value);
    // An unsupported type is already reported here, when the cell is made, and again at each
    // serialization that asks for text.
    set_attr(self, "_stringified_value"_n, text_of(c, value));
    return py::none();
}

constexpr Params kNamedInputSerialize{"(self, convert_value_to_str: 'bool' = False) -> 'dict'"};

// The value's text is made from the value as it is now: a value changed after
// the cell was made must not travel as the text of the old one.
py::object named_input_serialize(Call& c) {
    py::handle self = c.self();
    py::object value = get_attr(self, "value"_n);
    py::dict form = new_dict(2);
    set_item(form, "name"_n, get_attr(self, "name"_n));
    // The text is made only when asked for. A cell 'width' with value 5 gives {'name': 'width',
    // 'value': 5}, or '5' as the value with conversion on.
    set_item(form, "value"_n, truthy(c[kNamedInputSerialize["convert_value_to_str"]]) ? text_of(c, value) : value);
    return form;
}

// Uses the cell's name as the key rather than as a value: a cell 'width' holding 5 becomes
// {'width': {'value': 5}}. The value goes in as it is, not as text.
py::object named_input_fill_form(Call& c) {
    py::handle self = c.self();
    py::dict inner = new_dict(1);
    set_item(inner, "value"_n, get_attr(self, "value"_n));
    py::dict form = new_dict(1);
    form[get_attr(self, "name"_n)] = inner;
    return form;
}

// The class name is fixed: a calculation input shows as the cell it is.
py::object named_input_repr(Call& c) {
    py::handle self = c.self();
    // Both parts are Python reprs, so strings appear quoted: NamedInputCell(name='width',
    // value=5).
    return from_utf8(joined({"NamedInputCell(name=", repr_utf8(get_attr(self, "name"_n)), ", value=",
                             repr_utf8(get_attr(self, "value"_n)), ")"}));
}

// ---- output cells: a result set once ---------------------------------------------

constexpr Params kResultGet{"(self) -> 'Any'"};
// One setter signature and one setter body serve both kinds of output cell, as both keep their
// result in `_result_value`.
constexpr Params kResultSet{"(self, value: 'Any') -> 'None'"};

// None stands for "no result yet", so a stored None cannot be told from an unset cell and raises
// here too. The caller supplies the message, which is the one thing that differs between the two
// kinds.
py::object read_result(const Call& c, const char* unset_message) {
    py::object value = get_attr(c.self(), "_result_value"_n);
    if (value.is_none()) raise(PyExc_RuntimeError, unset_message);
    return value;
}

py::object named_result(Call& c) {
    return read_result(c, "Result for named output cell is not yet available, execute first.");
}

py::object direct_result(Call& c) {
    return read_result(c, "Result for direct output cell is not yet available, execute first.");
}

py::object set_result(Call& c) {
    py::handle self = c.self();
    // The check comes before the store, so a second assignment raises and the first result stays.
    // Storing None does not count as setting the result.
    if (!get_attr(self, "_result_value"_n).is_none())
        raise(PyExc_AttributeError, "Result value should only be set once");
    set_attr(self, "_result_value"_n, c[kResultSet["value"]]);
    return py::none();
}

constexpr Params kNamedOutputInit{"(self, name: 'str')"};

py::object named_output_init(Call& c) {
    c.call_super("__init__"_n, c[kNamedOutputInit["name"]]);
    // The attribute must exist from the start, because both the getter and the setter read it
    // without a fallback.
    set_attr(c.self(), "_result_value"_n, py::none());
    return py::none();
}

constexpr Params kNamedEquals{"(self, named_cell_result: 'dict') -> 'bool'"};

py::object named_output_equals(Call& c) {
    py::object name = get_attr(c.self(), "name"_n);
    // Python equality of the names. An entry without the key 'name' raises KeyError instead of
    // counting as a mismatch.
    return py::bool_(equals(name, get_item(c[kNamedEquals["named_cell_result"]], "name"_n)));
}

// Holds the name alone; the result is left out even when it has been set.
py::object named_output_serialize(Call& c) {
    py::dict form = new_dict(1);
    set_item(form, "name"_n, get_attr(c.self(), "name"_n));
    return form;
}

py::object named_output_repr(Call& c) {
    return from_utf8("NamedOutputCell(name=" + repr_utf8(get_attr(c.self(), "name"_n)) + ")");
}

// ---- direct cells ----------------------------------------------------------------

constexpr Params kDirectBaseInit{"(self, sheet_name: 'str', column: 'str', row: 'int')"};

// Stores the address as given, with no check of the column letters or the row number. The direct
// input and output cells reach this through super().
py::object direct_base_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "sheet_name"_n, c[kDirectBaseInit["sheet_name"]]);
    set_attr(self, "column"_n, c[kDirectBaseInit["column"]]);
    set_attr(self, "row"_n, c[kDirectBaseInit["row"]]);
    return py::none();
}

// The address part of a direct cell's dict form: row before column.
py::dict address_form(py::handle cell, Py_ssize_t size) {
    // The caller gives the number of entries it will end up with: 3 for the bare address, 4 when a
    // value is added afterwards.
    py::dict form = new_dict(size);
    set_item(form, "sheet_name"_n, get_attr(cell, "sheet_name"_n));
    set_item(form, "row"_n, get_attr(cell, "row"_n));
    set_item(form, "column"_n, get_attr(cell, "column"_n));
    return form;
}

// The address part of a direct cell's text: column before row.
std::string address_text(py::handle cell) {
    // Yields, for example, sheet_name='Sheet1', column='B', row=3, which the two direct cell
    // classes wrap in their own names.
    return joined({"sheet_name=", repr_utf8(get_attr(cell, "sheet_name"_n)), ", column=",
                   repr_utf8(get_attr(cell, "column"_n)), ", row=", repr_utf8(get_attr(cell, "row"_n))});
}

constexpr Params kDirectInputInit{
    "(self, sheet_name: 'str', column: 'str', row: 'int', value: 'Union[bool, int, str, float]')"};

py::object direct_input_init(Call& c) {
    py::handle self = c.self();
    py::handle value = c[kDirectInputInit["value"]];
    // Passes the address to the base by position, so the order has to match kDirectBaseInit: sheet
    // name, column, row.
    c.call_super("__init__"_n, c[kDirectInputInit["sheet_name"]], c[kDirectInputInit["column"]],
                 c[kDirectInputInit["row"]]);
    set_attr(self, "value"_n, value);
    // Computed from the value at construction. Serialization does not use it, but converts the
    // current value anew.
    set_attr(self, "_stringified_value"_n, text_of(c, value));
    return py::none();
}

constexpr Params kDirectInputSerialize{"(self, convert_value_to_str: 'bool' = False) -> 'dict'"};

py::object direct_input_serialize(Call& c) {
    py::handle self = c.self();
    // Sized for the three address entries plus the value. For 5 in B3 of Sheet1 the result is
    // {'sheet_name': 'Sheet1', 'row': 3, 'column': 'B', 'value': 5}.
    py::dict form = address_form(self, 4);
    py::object value = get_attr(self, "value"_n);
    // Both outcomes start from the value as it is now, so a change made after construction is sent
    // in either form.
    set_item(form, "value"_n, truthy(c[kDirectInputSerialize["convert_value_to_str"]]) ? text_of(c, value) : value);
    return form;
}

py::object direct_input_repr(Call& c) {
    py::handle self = c.self();
    return from_utf8(
        joined({"DirectInputCell(", address_text(self), ", value=", repr_utf8(get_attr(self, "value"_n)), ")"}));
}

constexpr Params kDirectOutputInit{"(self, sheet_name: 'str', column: 'str', row: 'int')"};

py::object direct_output_init(Call& c) {
    c.call_super("__init__"_n, c[kDirectOutputInit["sheet_name"]], c[kDirectOutputInit["column"]],
                 c[kDirectOutputInit["row"]]);
    // Set after the base has stored the address; None is what the shared getter and setter take as
    // "not yet run".
    set_attr(c.self(), "_result_value"_n, py::none());
    return py::none();
}

constexpr Params kDirectEquals{"(self, direct_cell_result: 'dict') -> 'bool'"};

// Compares sheet, row and column in turn; an entry after the first
// difference is not read.
py::object direct_output_equals(Call& c) {
    py::handle self = c.self();
    py::handle entry = c[kDirectEquals["direct_cell_result"]];
    // Works because a cell's attributes and the keys of a result entry carry the same names. The
    // comparison is Python's, so row 3 does not match '3'.
    auto same_at = [&](Name name) {
        py::object mine = get_attr(self, name);
        return equals(mine, get_item(entry, name));
    };
    // A missing key raises KeyError only if it is reached: an entry for another sheet gives False
    // even when it lacks row and column.
    bool same = same_at("sheet_name"_n) && same_at("row"_n) && same_at("column"_n);
    return py::bool_(same);
}

// The address alone, without the result, in the same form that direct_output_equals compares
// against.
py::object direct_output_serialize(Call& c) { return address_form(c.self(), 3); }

py::object direct_output_repr(Call& c) { return from_utf8("DirectOutputCell(" + address_text(c.self()) + ")"); }

// ---- ranges ----------------------------------------------------------------------

constexpr Params kIsRectangular{"(data: 'List[list]') -> 'bool'"};

py::object is_rectangular(Call& c) {
    // -1 means that no row has been seen, as a real length cannot be negative. With [[1, 2], [3]]
    // the first row sets 2, and the second, of length 1, returns false.
    Py_ssize_t columns = -1;
    for (py::handle row : py::reinterpret_borrow<py::iterable>(c[kIsRectangular["data"]])) {
        Py_ssize_t length = PyObject_Size(row.ptr());
        // PyObject_Size returns -1 with a Python error set, for instance for a row without a
        // length, and that error must be passed on before the value is compared.
        if (length < 0) throw py::error_already_set();
        if (columns < 0) columns = length;
        else if (length != columns) return py::bool_(false);
    }
    // Data with no rows also ends here and counts as rectangular, as do rows that are all empty.
    // Refusing those is left to range_init.
    return py::bool_(true);
}

constexpr Params kRangeInit{
    "(self, sheet_name: 'str', left_column: 'str', top_row: 'int', data: 'List[List[Union[float, str]]]')"};

// Turns the -1 that signals a failed size query into a thrown Python error, so callers can compare
// the result without checking for it.
Py_ssize_t length_of(py::handle value) {
    Py_ssize_t length = PyObject_Size(value.ptr());
    if (length < 0) throw py::error_already_set();
    return length;
}

py::object range_init(Call& c) {
    // Made once and kept for the life of the process; it is the index used to fetch the first row.
    static PyObject* const zero = PyLong_FromLong(0);
    py::handle self = c.self();
    py::handle data = c[kRangeInit["data"]];
    // Must come before the first row is fetched, since item 0 of empty data would raise IndexError
    // instead of this ValueError.
    if (length_of(data) == 0) raise(PyExc_ValueError, "data should be non-empty");
    // Works on any object that answers item 0, not just lists. It returns a new reference, which
    // is null with an error set on failure.
    PyObject* first = PyObject_GetItem(data.ptr(), zero);
    if (!first) throw py::error_already_set();
    // Takes over the reference and drops it at the end of the condition. Looking at the first row
    // suffices: [[]] is refused here, and [[1], []] by the rectangle check, as its lengths 1 and 0
    // differ.
    if (length_of(py::reinterpret_steal<py::object>(first)) == 0) raise(PyExc_ValueError, "data should be non-empty");
    // Calls the helper by its global name, so the function registered in the module is the one
    // that decides.
    if (!truthy(call(c.global("_list_of_lists_is_rectangular"_n), data)))
        raise(PyExc_ValueError, "data should be rectangular");
    // Nothing is stored until the checks have passed, so refused data leaves none of these
    // attributes behind.
    set_attr(self, "_sheet_name"_n, c[kRangeInit["sheet_name"]]);
    set_attr(self, "_left_column"_n, c[kRangeInit["left_column"]]);
    set_attr(self, "_top_row"_n, c[kRangeInit["top_row"]]);
    // Keeps the caller's object itself, so rows changed later are serialized as they then are,
    // without a new check.
    set_attr(self, "_data"_n, data);
    return py::none();
}

// Nests the address under top_left_cell. A range at B3 of Sheet1 gives {'top_left_cell':
// {'column': 'B', 'row': 3, 'sheet_name': 'Sheet1'}, 'data': ...}.
py::object range_serialize(Call& c) {
    py::handle self = c.self();
    py::dict corner = new_dict(3);
    set_item(corner, "column"_n, get_attr(self, "_left_column"_n));
    set_item(corner, "row"_n, get_attr(self, "_top_row"_n));
    set_item(corner, "sheet_name"_n, get_attr(self, "_sheet_name"_n));
    py::dict form = new_dict(2);
    set_item(form, "top_left_cell"_n, corner);
    set_item(form, "data"_n, get_attr(self, "_data"_n));
    return form;
}

py::object range_repr(Call& c) {
    py::handle self = c.self();
    // The data is shown as literal dots, so the text stays short however large the block is.
    return from_utf8(joined({"InputCellRange(sheet_name=", repr_utf8(get_attr(self, "_sheet_name"_n)),
                             ", left_column=", repr_utf8(get_attr(self, "_left_column"_n)),
                             ", top_row=", repr_utf8(get_attr(self, "_top_row"_n)), ", data=...)"}));
}

// ---- text of a value ---------------------------------------------------------------

constexpr Params kStringifyValue{"(value: 'Union[bool, int, str, float]') -> 'str'"};

// The spreadsheet takes texts, whole numbers, truth values and reals; any
// other type (a subclass of one of these too) is reported, then sent as its
// text all the same.
py::object stringify_value(Call& c) {
    py::handle value = c[kStringifyValue["value"]];
    PyObject* v = value.ptr();
    // The exact checks let subclasses through to the warning. A bool needs a test of its own,
    // because its type is a subclass of int and fails the exact int check; bool itself cannot be
    // subclassed.
    if (!PyUnicode_CheckExact(v) && !PyLong_CheckExact(v) && !PyBool_Check(v) && !PyFloat_CheckExact(v)) {
        // Contains the text of the type, so a Decimal is reported as <class 'decimal.Decimal'>.
        std::string message = "[EXCEL] WARNING: Type " + str_utf8(py::type::handle_of(value)) +
                              " probably not supported for excel insertion.";
        // The logger is taken from the module's globals, so that name has to exist there before an
        // unsupported value is converted.
        call_method(c.global("logger"_n), "warning"_n, from_utf8(message));
    }
    // Python's str(): 5 gives '5', 2.5 gives '2.5', True gives 'True'. Unsupported values take
    // this path too, so None becomes 'None' after the warning.
    return py::str(value);
}

}  // namespace

// Subclasses refer to this class by its name, so it has to be in the module before they are
// created. The abstract serialize obliges each concrete cell to supply its own.
ClassDecl named_cell_base_class() {
    return ClassDecl{"_NamedCellBaseClass", {"ABC"},
        "A cell of a spreadsheet found by a name that the workbook defines.",
        {
            method("__init__", kNamedBaseInit, named_base_init),
            abstract_method("serialize", "(self) -> 'dict'", not_implemented),
        }};
}

// The __init__ registered here hands the name on to _NamedCellBaseClass, so its base must keep
// taking the name as its one argument.
ClassDecl named_input_cell_class() {
    return ClassDecl{"NamedInputCell", {"_NamedCellBaseClass"},
        "A value to write into the spreadsheet cell of the given name.\n\n"
        "Example::\n\n"
        "    cell = NamedInputCell('width', 5)",
        {
            method("__init__", kNamedInputInit, named_input_init,
                   ":param name: Name of the cell, as the workbook defines it.\n"
                   ":param value: Value to write into the cell."),
            method("serialize", kNamedInputSerialize, named_input_serialize,
                   "The cell as a dict of its name and value; with `convert_value_to_str` the value as text."),
            method("serialize_for_fill_spreadsheet", "(self) -> 'dict'", named_input_fill_form,
                   "The cell as the template fill service takes it: {name: {'value': value}}."),
            method("__repr__", "(self) -> 'str'", named_input_repr),
        }};
}

// Adds no members, so the inherited repr shows such an input as NamedInputCell.
// SpreadsheetCalculation reads just the name and value attributes of its inputs.
ClassDecl calculation_input_class() {
    return ClassDecl{"SpreadsheetCalculationInput", {"NamedInputCell"},
        "An input of a SpreadsheetCalculation: a value for a named cell of the workbook.\n\n"
        "Subclassed from NamedInputCell, since the same functionality is needed.",
        {}};
}

// `result` is a property over `_result_value`: reading it before a run raises RuntimeError, and
// assigning it again after a result is stored raises AttributeError.
ClassDecl named_output_cell_class() {
    return ClassDecl{"NamedOutputCell", {"_NamedCellBaseClass"},
        "A spreadsheet cell, given by its name, whose value is wanted as a result.\n\n"
        "Hand output cells to the spreadsheet program that runs the workbook; after it has run, each\n"
        "cell's `result` holds the value read from the spreadsheet::\n\n"
        "    cell = NamedOutputCell('total')\n"
        "    ...  # run the spreadsheet with the cell among its named output cells\n"
        "    total = cell.result",
        {
            method("__init__", kNamedOutputInit, named_output_init,
                   ":param name: Name of the cell, as the workbook defines it."),
            property("result", kResultGet, named_result, kResultSet, set_result,
                     "The value read from the cell; set once, when the spreadsheet has run."),
            method("equals", kNamedEquals, named_output_equals,
                   "Whether a result entry (a dict with the key 'name') belongs to this cell."),
            method("serialize", "(self) -> 'dict'", named_output_serialize),
            method("__repr__", "(self) -> 'str'", named_output_repr),
        }};
}

// Counterpart of _NamedCellBaseClass for cells found by address; it too must exist before the
// classes that name it as a base.
ClassDecl direct_cell_base_class() {
    return ClassDecl{"_DirectCellBaseClass", {"ABC"},
        "A cell of a spreadsheet found by its sheet, column letter and row number.",
        {
            method("__init__", kDirectBaseInit, direct_base_init),
            abstract_method("serialize", "(self) -> 'dict'", not_implemented),
        }};
}

// Takes the value as the last argument after the address, while the dict form puts row before
// column, so the two orders should not be confused.
ClassDecl direct_input_cell_class() {
    return ClassDecl{"DirectInputCell", {"_DirectCellBaseClass"},
        "A value to write into the cell at a sheet, column and row.\n\n"
        "Example::\n\n"
        "    cell = DirectInputCell('Sheet1', 'B', 3, 5)  # cell B3 of Sheet1",
        {
            method("__init__", kDirectInputInit, direct_input_init,
                   ":param sheet_name: Name of the worksheet.\n"
                   ":param column: Column letter(s), such as 'G'.\n"
                   ":param row: Row number, counted from 1.\n"
                   ":param value: Value to write into the cell."),
            method("serialize", kDirectInputSerialize, direct_input_serialize,
                   "The cell as a dict of its address and value; with `convert_value_to_str` the value as text."),
            method("__repr__", "(self) -> 'str'", direct_input_repr),
        }};
}

// Shares the setter with NamedOutputCell but has its own getter, so that the error names the right
// kind of cell.
ClassDecl direct_output_cell_class() {
    return ClassDecl{"DirectOutputCell", {"_DirectCellBaseClass"},
        "A spreadsheet cell, given by its sheet, column and row, whose value is wanted as a result.\n\n"
        "Hand output cells to the spreadsheet program that runs the workbook; after it has run, each\n"
        "cell's `result` holds the value read from the spreadsheet::\n\n"
        "    cell = DirectOutputCell('Sheet1', 'C', 4)\n"
        "    ...  # run the spreadsheet with the cell among its direct output cells\n"
        "    value = cell.result",
        {
            method("__init__", kDirectOutputInit, direct_output_init,
                   ":param sheet_name: Name of the worksheet.\n"
                   ":param column: Column letter(s), such as 'G'.\n"
                   ":param row: Row number, counted from 1."),
            property("result", kResultGet, direct_result, kResultSet, set_result,
                     "The value read from the cell; set once, when the spreadsheet has run."),
            method("equals", kDirectEquals, direct_output_equals,
                   "Whether a result entry (a dict with the keys 'sheet_name', 'row' and 'column') belongs to\n"
                   "this cell."),
            method("serialize", "(self) -> 'dict'", direct_output_serialize),
            method("__repr__", "(self) -> 'str'", direct_output_repr),
        }};
}

// Registered under the exact name that range_init looks up among the globals; renaming it here
// alone would make every InputCellRange with non-empty data fail.
FunctionDecl is_rectangular_function() {
    return FunctionDecl{"_list_of_lists_is_rectangular", kIsRectangular, is_rectangular,
                        "Whether all rows of `data` have the same length."};
}

// The checks run in __init__ only. Values inside the rows are not examined or turned into text,
// neither there nor in serialize.
ClassDecl input_cell_range_class() {
    return ClassDecl{"InputCellRange", {},
        "A rectangular block of values written into a spreadsheet from its top-left cell onwards:\n"
        "the first row into row `top_row` from column `left_column` rightwards, each further row\n"
        "into the row below. A block goes to the service as one entry, which is quicker than a\n"
        "direct input cell per value.\n\n"
        "Example::\n\n"
        "    data = [[1, 2, 3], [4, 5, 6], ['a', 'b', 'c']]\n"
        "    cells = InputCellRange('Sheet1', 'B', 3, data)  # fills B3 to D5",
        {
            method("__init__", kRangeInit, range_init,
                   ":param sheet_name: Name of the worksheet.\n"
                   ":param left_column: Column letter(s) of the top-left cell.\n"
                   ":param top_row: Row number of the top-left cell, counted from 1.\n"
                   ":param data: The rows of values, all of one length.\n"
                   ":raises ValueError: when data is empty or not rectangular."),
            method("serialize", "(self) -> 'dict'", range_serialize),
            method("__repr__", "(self) -> 'str'", range_repr),
        }};
}

// text_of finds this function by the name given here, so the input cells depend on it being
// present in their module when they are constructed.
FunctionDecl stringify_value_function() {
    return FunctionDecl{"stringify_value", kStringifyValue, stringify_value,
                        "The text form of a cell value; a value of a type other than str, int, bool and float is\n"
                        "reported on the module logger, as the spreadsheet may not take it."};
}

}  // namespace ostrel::spreadsheet
