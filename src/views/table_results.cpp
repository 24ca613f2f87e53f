// _TableSubResult, TableResult and TableView: a table view's rows, column and
// row headers, and their conversion from a pandas DataFrame or Styler.
//
// Serialising a table makes a cell per entry and a header per column and
// row. Where the module's own TableCell and TableHeader would do that (the
// names are bound to classes that run this module's bodies and nothing of an
// app's), a plain value is kept as it is and a header as its four fields, and
// the cells' and headers' own rules are applied to them here: the output is
// the same, without an object per entry. Anything else (an app's subclass, a
// patched method, a value of another type) goes through the objects.
#include <cstdint>
#include <string>
#include <vector>

#include "support/class_facts.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/once.hpp"
#include "support/statements.hpp"
#include "views/views.hpp"
#include "support/unpack.hpp"

namespace ostrel::views {
namespace {

// ---- whether the module's own classes are in use --------------------------------

py::object builtin(const char* name) {
    PyObject* found = PyDict_GetItemString(PyEval_GetBuiltins(), name);
    if (!found) throw std::logic_error("missing builtin");
    return py::reinterpret_borrow<py::object>(found);
}

// What `cls` does when made and used is this module's own code: a class made
// by `type` with object's construction and attribute access, no finaliser,
// the named members this module's own functions of that class, and the named
// fields not shadowed by the class. Remembered per class and version tag.
class OwnClass {
public:
    OwnClass(const char* class_name, std::vector<Name> members, std::vector<Name> absent)
        : class_name_(class_name), members_(std::move(members)), absent_(std::move(absent)) {}

    bool operator()(py::handle cls, py::handle globals) {
        if (!PyType_Check(cls.ptr())) return false;
        auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
        if (mark_.holds_for(type) && globals.ptr() == globals_) return result_;
        result_ = check(type, globals);
        globals_ = globals.ptr();
        mark_ = ClassMark::of(type);
        return result_;
    }

private:
    bool check(PyTypeObject* type, py::handle globals) const {
        if (Py_TYPE(type) != &PyType_Type || type->tp_new != PyBaseObject_Type.tp_new ||
            type->tp_getattro != PyObject_GenericGetAttr || type->tp_setattro != PyObject_GenericSetAttr)
            return false;
        if (_PyType_Lookup(type, "__del__"_n.ptr)) return false;
        for (Name name : absent_)
            if (_PyType_Lookup(type, name.ptr)) return false;
        for (Name name : members_) {
            PyObject* found = _PyType_Lookup(type, name.ptr);
            if (!found || !is_native_function(found)) return false;
            if (get_attr(found, "__globals__"_n).ptr() != globals.ptr()) return false;
            std::string expected = std::string(class_name_) + "." + utf8(name);
            if (utf8(get_attr(found, "__qualname__"_n)) != expected) return false;
        }
        return true;
    }

    const char* class_name_;
    std::vector<Name> members_;
    std::vector<Name> absent_;
    ClassMark mark_;
    PyObject* globals_ = nullptr;
    bool result_ = false;
};

// What one serialisation needs of the module, read once at its start.
struct Kit {
    py::object table_cell, table_header, copy;
    py::object types[5];   // TableHeader._TYPE: STRING, NUMBER, BOOLEAN, DATE, MIXED
    py::object values[5];  // their value texts
    bool plain_types = false;  // the members compare by identity
    bool native_cells = false;
    bool native_headers = false;
    bool native_copies = false;
    py::list props;  // (property name, field name) pairs of TableHeader._conflicting_props
    py::object md5;
};
enum TypeIndex { kString, kNumber, kBoolean, kDate, kMixed };

// The copy that copy.copy makes of a header of the module's own class holds
// the same fields as the original, so the original's fields serve.
bool copies_plainly(const Kit& kit, py::handle globals) {
    static PyObject* real_copy = nullptr;
    if (kit.copy.ptr() != made_once(real_copy, [] { return import_from("copy", "copy"_n); })) return false;
    py::object dispatch = get_attr(import_module("copyreg"), "dispatch_table"_n);
    if (!PyDict_Check(dispatch.ptr()) || contains(dispatch, kit.table_header)) return false;
    auto* type = reinterpret_cast<PyTypeObject*>(kit.table_header.ptr());
    for (Name name : {"__reduce_ex__"_n, "__reduce__"_n, "__getstate__"_n}) {
        PyObject* own = _PyType_Lookup(type, name.ptr);
        if (!own || own != _PyType_Lookup(&PyBaseObject_Type, name.ptr)) return false;
    }
    (void)globals;
    return !_PyType_Lookup(type, "__copy__"_n.ptr) && !_PyType_Lookup(type, "__setstate__"_n.ptr);
}

Kit make_kit(Call& c) {
    static OwnClass own_cell("TableCell", {"__init__"_n, "_get_inferred_type"_n, "_serialize"_n}, {});
    static OwnClass own_header("TableHeader", {"__init__"_n, "_serialize"_n},
                               {"title"_n, "_data_type"_n, "_num_decimals"_n, "_align"_n});
    py::handle globals = c.globals();
    Kit kit;
    kit.table_cell = c.global("TableCell"_n);
    kit.table_header = c.global("TableHeader"_n);
    kit.copy = get_attr(c.global("copy"_n), "copy"_n);
    py::object members = get_attr(kit.table_header, "_TYPE"_n);
    Name names[5] = {"STRING"_n, "NUMBER"_n, "BOOLEAN"_n, "DATE"_n, "MIXED"_n};
    kit.plain_types = true;
    for (int i = 0; i < 5; ++i) {
        kit.types[i] = get_attr(members, names[i]);
        kit.values[i] = get_attr(kit.types[i], "value"_n);
        if (Py_TYPE(kit.types[i].ptr())->tp_richcompare != PyBaseObject_Type.tp_richcompare) kit.plain_types = false;
    }
    py::object props = get_attr(kit.table_header, "_conflicting_props"_n);
    for (py::handle pair : call_method(props, "items"_n)) kit.props.append(pair);

    py::object datetime = c.global("datetime"_n);
    static PyObject* real_datetime_slot = nullptr;
    PyObject* real_datetime = made_once(real_datetime_slot, [] { return import_module("datetime"); });
    auto same_attr = [&](Name name) {
        py::object seen = get_attr(datetime, name);
        return seen.ptr() == get_attr(real_datetime, name).ptr();
    };
    bool builtins_plain = c.global("bool"_n).ptr() == reinterpret_cast<PyObject*>(&PyBool_Type) &&
                          c.global("str"_n).ptr() == reinterpret_cast<PyObject*>(&PyUnicode_Type) &&
                          c.global("int"_n).ptr() == reinterpret_cast<PyObject*>(&PyLong_Type) &&
                          c.global("float"_n).ptr() == reinterpret_cast<PyObject*>(&PyFloat_Type) &&
                          same_attr("datetime"_n) && same_attr("date"_n);
    kit.native_cells = builtins_plain && kit.plain_types && own_cell(kit.table_cell, globals);

    bool props_plain = py::len(kit.props) == 2 &&
                       py::reinterpret_borrow<py::object>(kit.props[0]).equal(
                           py::make_tuple(py::str("num_decimals"), py::str("_num_decimals"))) &&
                       py::reinterpret_borrow<py::object>(kit.props[1]).equal(
                           py::make_tuple(py::str("align"), py::str("_align")));
    kit.native_headers = props_plain && kit.plain_types && own_header(kit.table_header, globals);
    kit.native_copies = kit.native_headers && copies_plainly(kit, globals);
    kit.md5 = get_attr(c.global("hashlib"_n), "md5"_n);
    return kit;
}

// ---- headers --------------------------------------------------------------------

// A header: the object, or (where the module's own class would be made) its
// fields alone.
struct Header {
    py::object obj;
    py::object title, data_type, num_decimals, align;

    bool native() const { return !obj; }
};

Header header_from(const Kit& kit, py::handle element) {
    Header h;
    if (is_instance(element, kit.table_header)) {
        // copy.copy(element): the caller's header is never written to.
        if (kit.native_copies && Py_TYPE(element.ptr()) == reinterpret_cast<PyTypeObject*>(kit.table_header.ptr())) {
            h.title = optional_attr(element, "title"_n);
            h.data_type = optional_attr(element, "_data_type"_n);
            h.num_decimals = optional_attr(element, "_num_decimals"_n);
            h.align = optional_attr(element, "_align"_n);
            if (h.title && h.data_type && h.num_decimals && h.align) return h;
        }
        h.obj = call(kit.copy, element);
        return h;
    }
    if (kit.native_headers) {
        h.title = py::reinterpret_borrow<py::object>(element);
        h.data_type = h.num_decimals = h.align = py::none();
        return h;
    }
    h.obj = call(kit.table_header, element);
    return h;
}

// convert_headers(explicit_headers, nr_of_data).
std::vector<Header> convert_headers(const Kit& kit, py::handle explicit_headers, Py_ssize_t count) {
    std::vector<Header> headers;
    if (explicit_headers.is_none()) {
        py::str empty("");
        headers.reserve(static_cast<std::size_t>(count));
        for (Py_ssize_t i = 0; i < count; ++i) headers.push_back(header_from(kit, empty));
        return headers;
    }
    for (py::handle element : explicit_headers) {
        if (is_instance(element, kit.table_header)) {
            headers.push_back(header_from(kit, element));
        } else {
            Header h;
            if (kit.native_headers) {
                h.title = py::reinterpret_borrow<py::object>(element);
                h.data_type = h.num_decimals = h.align = py::none();
            } else {
                h.obj = call(kit.table_header, element);
            }
            headers.push_back(std::move(h));
        }
    }
    return headers;
}

py::object field(const Header& h, std::size_t prop, py::handle field_name) {
    if (h.native()) return prop == 0 ? h.num_decimals : h.align;
    return get_attr(h.obj, field_name.ptr());
}

void set_field(Header& h, std::size_t prop, py::handle field_name, py::handle value) {
    if (!h.native()) {
        if (PyObject_SetAttr(h.obj.ptr(), field_name.ptr(), value.ptr()) < 0) throw py::error_already_set();
        return;
    }
    (prop == 0 ? h.num_decimals : h.align) = py::reinterpret_borrow<py::object>(value);
}

py::object data_type_of(const Header& h) { return h.native() ? h.data_type : get_attr(h.obj, "_data_type"_n); }

void set_data_type(Header& h, py::handle value) {
    if (h.native()) h.data_type = py::reinterpret_borrow<py::object>(value);
    else set_attr(h.obj, "_data_type"_n, value);
}

// TableHeader._serialize(column_index=...), on a header's fields.
py::object serialize_header(const Kit& kit, const Header& h, py::handle column_index) {
    if (!h.native()) return call_method(h.obj, "_serialize"_n, {}, kw<"column_index">, {column_index});
    py::dict form = new_dict(5);
    py::object data_type = h.data_type;
    py::object type_text;
    for (int i = 0; i < 5 && !type_text; ++i)
        if (data_type.ptr() == kit.types[i].ptr()) type_text = kit.values[i];
    if (!type_text) type_text = truthy(data_type) ? get_attr(data_type, "value"_n) : kit.values[kMixed];
    set_item(form, "data_type"_n, type_text);
    bool has_title = truthy(h.title);
    if (!column_index.is_none()) {
        py::object key = text(column_index);
        if (has_title) key = key + text(h.title);
        py::object encoded = call_method(key, "encode"_n, py::str("utf-8"));
        py::object digest = call(kit.md5, {encoded}, kw<"usedforsecurity">, {py::bool_(false)});
        set_item(form, "id"_n, call_method(digest, "hexdigest"_n));
    }
    if (has_title) set_item(form, "title"_n, h.title);
    if (truthy(h.align)) set_item(form, "align"_n, h.align);
    if (!h.num_decimals.is_none()) set_item(form, "num_decimals"_n, h.num_decimals);
    return form;
}

// ---- cells ----------------------------------------------------------------------

// An entry of the table: a TableCell object, or its four fields where it is
// (or the module's own TableCell would make it) a cell of the module's own
// class holding a plain value.
struct Cell {
    PyObject* value;          // native: the value; otherwise the TableCell
    std::uint32_t styled;     // native: its styling in the table's list, or kUnstyled
    bool native;
    // native: the value's type (a TypeIndex, or kNoType for None), noted
    // when the cell is made, so that the passes over the table that infer
    // the column and row types need not reach the values themselves.
    std::uint8_t type;
};
constexpr std::uint32_t kUnstyled = 0xFFFFFFFF;
constexpr std::uint8_t kNoType = 0xFF;

// The styling of a given cell read by its fields (null: None).
struct Styling {
    PyObject* text_color;
    PyObject* background_color;
    PyObject* text_style;
};

// Cell lists kept between serialisations, so a large table does not ask the
// system for fresh memory each time; each serialisation takes its own.
class CellBuffer {
public:
    CellBuffer() {
        if (!pool().empty()) {
            cells = std::move(pool().back());
            pool().pop_back();
            cells.clear();
        }
    }
    ~CellBuffer() {
        constexpr std::size_t kKept = std::size_t(1) << 20;
        if (cells.capacity() <= kKept && pool().size() < 4) pool().push_back(std::move(cells));
    }
    std::vector<Cell> cells;

private:
    static std::vector<std::vector<Cell>>& pool() {
        static std::vector<std::vector<Cell>> kept;
        return kept;
    }
};

// Values whose type the cell's rules settle without running any code.
bool plain_value(PyObject* value) {
    return value == Py_None || PyBool_Check(value) || PyUnicode_CheckExact(value) || PyLong_CheckExact(value) ||
           PyFloat_CheckExact(value);
}

// The type the cell's rules give a plain value (their order: bool before
// int, every bool being an int).
std::uint8_t plain_type(PyObject* value) {
    if (value == Py_None) return kNoType;
    if (PyBool_Check(value)) return kBoolean;
    if (PyUnicode_CheckExact(value)) return kString;
    return kNumber;
}

// A cell of the module's own class holding a plain value.
Cell native_cell(PyObject* value, std::uint32_t styled) { return Cell{value, styled, true, plain_type(value)}; }

// Cells of the class that the table's own cells are made of, read by their
// fields; remembered for the last class met.
struct CellReader {
    PyTypeObject* type = nullptr;
    bool own = false;

    bool reads(const Kit& kit, py::handle cell) {
        PyTypeObject* t = Py_TYPE(cell.ptr());
        if (t != type) {
            type = t;
            own = kit.native_cells && reinterpret_cast<PyObject*>(t) == kit.table_cell.ptr();
        }
        return own;
    }
};

// The objects that cells point into, alive for one serialisation.
using Keep = std::vector<py::object>;

PyObject* kept(Keep& keep, py::object obj) {
    PyObject* raw = obj.ptr();
    keep.push_back(std::move(obj));
    return raw;
}

// `entry` is held by the caller's row list, which `keep` holds.
Cell cell_from(const Kit& kit, CellReader& reader, Keep& keep, std::vector<Styling>& styles, py::handle entry) {
    if (kit.native_cells && plain_value(entry.ptr())) return native_cell(entry.ptr(), kUnstyled);
    if (!is_instance(entry, kit.table_cell))
        return Cell{kept(keep, call(kit.table_cell, entry)), kUnstyled, false, kNoType};
    Cell cell{entry.ptr(), kUnstyled, false, kNoType};
    if (reader.reads(kit, entry)) {
        // Its fields from its __dict__ in one pass where the class lets
        // getattr find them nowhere else.
        static ClassFacts<bool> in_dict;
        FieldSnapshot<4> fields(entry, table_cell_fields(), in_dict.of(Py_TYPE(entry.ptr()), [](PyTypeObject* type) {
            return fields_in_dict(type, table_cell_fields());
        }));
        auto read = [&](std::size_t i) {
            return fields.complete() ? fields(i) : optional_attr(entry, Name{table_cell_fields()[i]});
        };
        py::object value = read(0);
        py::object text_color = read(1);
        py::object background_color = read(2);
        py::object text_style = read(3);
        if (!value || !text_color || !background_color || !text_style || !plain_value(value.ptr())) return cell;
        auto field = [&](py::object& f) { return f.is_none() ? nullptr : kept(keep, f); };
        styles.push_back(Styling{field(text_color), field(background_color), field(text_style)});
        return native_cell(kept(keep, value), static_cast<std::uint32_t>(styles.size() - 1));
    }
    return cell;
}

// TableCell._get_inferred_type(): None, or a TableHeader._TYPE member.
py::object inferred_type(const Kit& kit, const Cell& cell) {
    if (!cell.native) return call_method(cell.value, "_get_inferred_type"_n);
    if (cell.type == kNoType) return py::none();
    return kit.types[cell.type];
}

// TableCell._serialize().
py::object serialize_cell(const Cell& cell, const std::vector<Styling>& styles, ColorHex& hex) {
    if (!cell.native) return call_method(cell.value, "_serialize"_n);
    py::dict form = new_dict(cell.styled == kUnstyled ? 1 : 4);
    set_item(form, "value"_n, cell.value);
    if (cell.styled == kUnstyled) return form;
    const Styling& style = styles[cell.styled];
    if (style.text_color && truthy(style.text_color)) set_item(form, "text_color"_n, hex(style.text_color));
    if (style.background_color && truthy(style.background_color))
        set_item(form, "background_color"_n, hex(style.background_color));
    if (style.text_style && truthy(style.text_style)) set_item(form, "text_style"_n, style.text_style);
    return form;
}

// `a != b`, as Python compares: members of a plain enumeration by identity.
bool differs(const Kit& kit, py::handle a, py::handle b) {
    if (kit.plain_types && a.ptr() == b.ptr()) {
        for (const py::object& t : kit.types)
            if (t.ptr() == a.ptr()) return false;
    }
    if (kit.plain_types) {
        bool a_known = false, b_known = false;
        for (const py::object& t : kit.types) {
            a_known = a_known || t.ptr() == a.ptr();
            b_known = b_known || t.ptr() == b.ptr();
        }
        if (a_known && b_known) return a.ptr() != b.ptr();
    }
    return not_equals(a, b);
}

// ---- _TableSubResult ------------------------------------------------------------

constexpr Params kSubInit{
    "(self, data: 'Sequence[Sequence[Union[TableCellValue, TableCell]]]', "
    "column_headers: 'Optional[Sequence[Union[str, TableHeader]]]', "
    "row_headers: 'Optional[Sequence[Union[str, TableHeader]]]', enable_sorting_and_filtering: 'Optional[bool]')"};

py::object sub_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "data"_n, c[kSubInit["data"]]);
    set_attr(self, "column_headers"_n, c[kSubInit["column_headers"]]);
    set_attr(self, "row_headers"_n, c[kSubInit["row_headers"]]);
    set_attr(self, "enable_sorting_and_filtering"_n, c[kSubInit["enable_sorting_and_filtering"]]);
    return py::none();
}

Py_ssize_t length(py::handle obj) {
    Py_ssize_t n = PyObject_Size(obj.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

[[noreturn]] void count_mismatch(std::size_t headers, const char* what, Py_ssize_t count) {
    raise(PyExc_ValueError, std::to_string(headers) + " " + what + " headers provided, but data has " +
                                std::to_string(count) + " " + what + "s");
}

py::object sub_serialize(Call& c) {
    py::handle self = c.self();
    Kit kit = make_kit(c);

    py::object sorting = get_attr(self, "enable_sorting_and_filtering"_n);
    py::object switch_sent = sorting.is_none() ? py::object(py::bool_(true)) : sorting;

    // The widest row gives the column count; a table without rows has none.
    py::object data = get_attr(self, "data"_n);
    Py_ssize_t columns = 0;
    bool any_row = false;
    for (py::handle row : data) {
        columns = std::max(columns, length(row));
        any_row = true;
    }

    // Rows made as wide as the widest, every entry a cell; each row's cells
    // run from its start to the next row's.
    CellBuffer buffer;
    std::vector<Cell>& cells = buffer.cells;
    std::vector<Styling> styles;
    Keep keep;
    CellReader reader;
    Py_ssize_t hint = PyObject_LengthHint(data.ptr(), 0);
    if (hint < 0) throw py::error_already_set();
    cells.reserve(static_cast<std::size_t>(hint) * static_cast<std::size_t>(columns));
    std::vector<std::size_t> starts{0};
    for (py::handle row : data) {
        py::object entries = py::reinterpret_steal<py::object>(PySequence_List(row.ptr()));
        if (!entries) throw py::error_already_set();
        Py_ssize_t missing = columns - length(row);
        for (py::handle entry : entries) cells.push_back(cell_from(kit, reader, keep, styles, entry));
        for (Py_ssize_t i = 0; i < missing; ++i) cells.push_back(cell_from(kit, reader, keep, styles, py::none()));
        keep.push_back(std::move(entries));
        starts.push_back(cells.size());
    }
    Py_ssize_t rows = static_cast<Py_ssize_t>(starts.size()) - 1;

    std::vector<Header> row_headers = convert_headers(kit, get_attr(self, "row_headers"_n), rows);
    std::vector<Header> column_headers = convert_headers(kit, get_attr(self, "column_headers"_n), columns);
    if (any_row && static_cast<Py_ssize_t>(column_headers.size()) != columns)
        count_mismatch(column_headers.size(), "column", columns);
    if (static_cast<Py_ssize_t>(row_headers.size()) != rows) count_mismatch(row_headers.size(), "row", rows);

    // A row header's styling gives way to a column header's that differs.
    for (std::size_t p = 0; p < static_cast<std::size_t>(py::len(kit.props)); ++p) {
        auto pair = unpack<2>(kit.props[p]);
        py::object prop = pair[0], field_name = pair[1];
        for (Header& row_header : row_headers) {
            py::object mine = field(row_header, p, field_name);
            bool conflict = false;
            for (const Header& column_header : column_headers) {
                if (!truthy(mine)) break;
                py::object theirs = field(column_header, p, field_name);
                if (truthy(theirs) && differs(kit, mine, theirs)) {
                    conflict = true;
                    break;
                }
            }
            if (!conflict) continue;
            py::object title = row_header.native() ? row_header.title : get_attr(row_header.obj, "title"_n);
            std::string name = str_utf8(prop);
            warn(c.globals(), "Property " + name + " in row header " + repr_utf8(title) + " is conflicting with " +
                                  name + " in one or more column headers. Styling of row header will be ignored");
            set_field(row_header, p, field_name, py::none());
        }
    }

    // One type per column; a second type makes it mixed, or is refused when
    // the app asked for sorting and filtering.
    auto row_cells = [&](std::size_t r) { return std::pair<std::size_t, std::size_t>(starts[r], starts[r + 1]); };
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
        auto [begin, end] = row_cells(r);
        // zip(column_headers, row)
        for (std::size_t i = begin, j = 0; i < end && j < column_headers.size(); ++i, ++j) {
            py::object type = inferred_type(kit, cells[i]);
            if (type.is_none()) continue;
            Header& header = column_headers[j];
            py::object current = data_type_of(header);
            if (current.is_none()) {
                set_data_type(header, type);
                continue;
            }
            if (!differs(kit, current, type)) continue;
            if (truthy(sorting)) {
                py::object value = cells[i].native ? py::reinterpret_borrow<py::object>(cells[i].value)
                                                   : get_attr(cells[i].value, "value"_n);
                raise(PyExc_ValueError,
                      joined({"value ", repr_utf8(value), " is of type ", str_utf8(py::type::handle_of(value)),
                              ", whereas the column is of type ", repr_utf8(get_attr(current, "value"_n)),
                              ". Mixed-type columns are not allowed with enable_sorting_and_filtering=True"}));
            }
            set_data_type(header, kit.types[kMixed]);
            switch_sent = py::bool_(false);
        }
    }
    // One type per row, where a second type makes it mixed.
    for (std::size_t r = 0; r < row_headers.size(); ++r) {
        auto [begin, end] = row_cells(r);
        Header& header = row_headers[r];
        for (std::size_t i = begin; i < end; ++i) {
            py::object type = inferred_type(kit, cells[i]);
            if (type.is_none()) continue;
            py::object current = data_type_of(header);
            if (current.is_none()) set_data_type(header, type);
            else if (differs(kit, current, type)) set_data_type(header, kit.types[kMixed]);
        }
    }

    py::list data_out(rows);
    ColorHex hex;
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
        auto [begin, end] = row_cells(r);
        py::list row_out(static_cast<Py_ssize_t>(end - begin));
        for (std::size_t i = begin; i < end; ++i)
            PyList_SET_ITEM(row_out.ptr(), static_cast<Py_ssize_t>(i - begin), serialize_cell(cells[i], styles, hex).release().ptr());
        PyList_SET_ITEM(data_out.ptr(), static_cast<Py_ssize_t>(r), row_out.release().ptr());
    }
    py::list column_out(static_cast<Py_ssize_t>(column_headers.size()));
    for (std::size_t j = 0; j < column_headers.size(); ++j)
        PyList_SET_ITEM(column_out.ptr(), static_cast<Py_ssize_t>(j),
                        serialize_header(kit, column_headers[j], py::int_(j)).release().ptr());
    py::list row_out(static_cast<Py_ssize_t>(row_headers.size()));
    for (std::size_t r = 0; r < row_headers.size(); ++r)
        PyList_SET_ITEM(row_out.ptr(), static_cast<Py_ssize_t>(r),
                        serialize_header(kit, row_headers[r], py::none()).release().ptr());

    py::dict payload = new_dict(4);
    set_item(payload, "data"_n, data_out);
    set_item(payload, "column_headers"_n, column_out);
    set_item(payload, "row_headers"_n, row_out);
    set_item(payload, "enable_sorting_and_filtering"_n, switch_sent);
    return payload;
}


py::object sub_deserialize(Call& c) { return py::reinterpret_borrow<py::object>(c[kDeserializeParams["data"]]); }

// ---- TableResult ----------------------------------------------------------------

constexpr Params kResultInit{
    "(self, data: \"Union[Sequence[Sequence[Union[TableCellValue, TableCell]]], 'pd.DataFrame', 'Styler']\", *, "
    "column_headers: 'Optional[Sequence[Union[str, TableHeader]]]' = None, "
    "row_headers: 'Optional[Sequence[Union[str, TableHeader]]]' = None, "
    "enable_sorting_and_filtering: 'Optional[bool]' = None)"};

// import name / from module import name, where a missing package is None.
py::object optional_import(const std::function<py::object()>& importing) {
    try {
        return importing();
    } catch (py::error_already_set& caught) {
        if (!caught.matches(PyExc_ImportError)) throw;
        return py::none();
    }
}

// frame.replace({nan: None}).values.tolist(): the rows, NaN as None.
py::object frame_rows(py::handle frame) {
    py::dict nan_to_none = new_dict(1);
    PyDict_SetItem(nan_to_none.ptr(), py::float_(Py_NAN).ptr(), Py_None);
    py::object replaced = call_method(frame, "replace"_n, nan_to_none);
    return call_method(get_attr(replaced, "values"_n), "tolist"_n);
}

// [str(label) for label in axis.tolist()]
py::list label_texts(py::handle axis) {
    py::list texts;
    for (py::handle label : call_method(axis, "tolist"_n)) texts.append(text(label));
    return texts;
}

py::object result_init(Call& c) {
    py::handle self = c.self();
    init_view_result(c);
    py::object data = py::reinterpret_borrow<py::object>(c[kResultInit["data"]]);
    py::object column_headers = py::reinterpret_borrow<py::object>(c[kResultInit["column_headers"]]);
    py::object row_headers = py::reinterpret_borrow<py::object>(c[kResultInit["row_headers"]]);

    if (!is_instance(data, c.global("Sequence"_n))) {
        py::object pandas = optional_import([] { return import_module("pandas"); });
        py::object styler = optional_import([] { return import_from("pandas.io.formats.style", "Styler"_n); });
        if (!styler.is_none() && is_instance(data, styler)) {
            auto converted = unpack<3>(call_method(self, "_convert_from_pandas_styler"_n, data));
            data = converted[0];
            if (column_headers.is_none()) column_headers = converted[1];
            if (row_headers.is_none()) row_headers = converted[2];
        } else if (!pandas.is_none() && is_instance(data, get_attr(pandas, "DataFrame"_n))) {
            py::object frame = data;
            data = frame_rows(frame);
            if (column_headers.is_none()) column_headers = label_texts(get_attr(frame, "columns"_n));
            if (row_headers.is_none()) row_headers = label_texts(get_attr(frame, "index"_n));
        }
    }
    set_attr(self, "data"_n, data);
    set_attr(self, "column_headers"_n, column_headers);
    set_attr(self, "row_headers"_n, row_headers);
    set_attr(self, "enable_sorting_and_filtering"_n, c[kResultInit["enable_sorting_and_filtering"]]);
    return py::none();
}

constexpr Params kConvert{
    "(styler: \"'Styler'\") -> 'Tuple[List[List[TableCellValue]], List[TableHeader], List[TableHeader]]'"};

// The converter's hexadecimal text of a CSS colour as a Color, or None.
py::object css_color(py::handle converter_class, py::handle color_class, py::handle css) {
    py::object converted = call_method(call(converter_class), "color_to_excel"_n, css);
    return truthy(converted) ? call_method(color_class, "from_hex"_n, converted) : py::object(py::none());
}

// Whether every entry equals the first; an empty line has no alignment to give.
bool uniform(const py::list& line) {
    py::object first = line[0];
    for (py::handle entry : line)
        if (!equals(entry, first)) return false;
    return true;
}

py::object convert_from_styler(Call& c) {
    py::object converter = import_from("pandas.io.formats.excel", "CSSToExcelConverter"_n);
    py::object frame = get_attr(c[kConvert["styler"]], "data"_n);
    py::object rows = frame_rows(frame);
    py::object table_header = c.global("TableHeader"_n);
    py::list column_headers, row_headers;
    for (py::handle title : label_texts(get_attr(frame, "columns"_n))) column_headers.append(call(table_header, title));
    for (py::handle title : label_texts(get_attr(frame, "index"_n))) row_headers.append(call(table_header, title));

    // The alignment found for each cell, None where there is none.
    py::list grid;
    for (std::size_t i = 0, n = static_cast<std::size_t>(py::len(row_headers)); i < n; ++i) {
        py::list line;
        for (std::size_t j = 0, m = static_cast<std::size_t>(py::len(column_headers)); j < m; ++j)
            line.append(py::none());
        grid.append(line);
    }

    py::object color = c.global("Color"_n);
    py::object table_cell = c.global("TableCell"_n);
    py::object italic = py::str("italic"), bold = py::str("bold");
    py::object ctx = get_attr(call_method(c[kConvert["styler"]], "_compute"_n), "ctx"_n);
    for (py::handle entry : call_method(ctx, "items"_n)) {
        auto key_props = unpack<2>(entry);
        auto position = unpack<2>(key_props[0]);
        py::object row = position[0], column = position[1];
        py::dict props(call(py::handle(reinterpret_cast<PyObject*>(&PyDict_Type)), key_props[1]));
        auto get = [&](const char* name) {
            PyObject* found = PyDict_GetItemString(props.ptr(), name);
            return found ? py::reinterpret_borrow<py::object>(found) : py::object(py::none());
        };
        py::object background = css_color(converter, color, get("background-color"));
        py::object text_color = css_color(converter, color, get("color"));
        py::object style = py::none();
        if (equals(get("font-style"), italic)) style = italic;
        if (equals(get("font-weight"), bold)) style = bold;
        py::object align = get("text-align");
        if (truthy(align)) {
            py::object line = grid[row];
            line[column] = align;
        }
        py::object row_values = rows[row];
        py::object value = row_values[column];
        row_values[column] = call(table_cell, {}, kw<"value", "text_color", "background_color", "text_style">,
                                  {value, text_color, background, style});
    }

    for (std::size_t i = 0; i < static_cast<std::size_t>(py::len(grid)); ++i) {
        py::list line = grid[i];
        // A frame without columns gives rows without alignment: nothing to pass on.
        if (!py::len(line) || !uniform(line)) continue;
        set_attr(row_headers[i], "_align"_n, line[0]);
    }
    // zip(*grid): as many columns as the shortest row, none without rows.
    if (py::len(grid)) {
        for (std::size_t j = 0; j < static_cast<std::size_t>(py::len(column_headers)); ++j) {
            py::list line;
            for (py::handle row_line : grid) line.append(py::reinterpret_borrow<py::list>(row_line)[j]);
            if (uniform(line)) set_attr(column_headers[j], "_align"_n, line[0]);
        }
    }
    return py::make_tuple(rows, column_headers, row_headers);
}

py::object result_sub_results(Call& c) {
    py::handle self = c.self();
    py::object sub_result = c.global("_TableSubResult"_n);
    return sub_results({call(sub_result, {get_attr(self, "data"_n), get_attr(self, "column_headers"_n),
                                          get_attr(self, "row_headers"_n),
                                          get_attr(self, "enable_sorting_and_filtering"_n)})});
}

}  // namespace

ClassDecl table_sub_result_class() {
    return ClassDecl{"_TableSubResult", {"_SubResult"},
        "The table of a view: rows of cells under column and row headers.",
        {
            text_attribute("_type", "table"),
            method("__init__", kSubInit, sub_init),
            method("_serialize", "(self) -> 'dict'", sub_serialize,
                   ":raises ValueError: when the headers do not match the rows and columns, a value has an\n"
                   "    unsupported type, or a column mixes types while sorting and filtering is asked for."),
            staticmethod("_deserialize", kDeserializeQuotedParams, sub_deserialize),
        }};
}

ClassDecl table_result_class() {
    return ClassDecl{"TableResult", {"_ViewResult"},
        "What a TableView returns: rows of values, a pandas DataFrame or a pandas Styler, with optional\n"
        "column and row headers.",
        {
            text_attribute("_view_type_name", "table"),
            method("__init__", kResultInit, result_init,
                   ":param data: The rows (each a sequence of values or TableCells), a DataFrame, or a Styler\n"
                   "    whose colours, bold or italic text and alignment are carried over.\n"
                   ":param column_headers: A title or TableHeader per column; taken from the frame when omitted.\n"
                   ":param row_headers: A title or TableHeader per row; taken from the frame's index when omitted.\n"
                   ":param enable_sorting_and_filtering: Let the user sort and filter the table; each column must\n"
                   "    then hold one type. Left out, it is on unless a column mixes types."),
            staticmethod("_convert_from_pandas_styler", kConvert, convert_from_styler),
            property("_sub_results", "(self) -> 'List[_SubResult]'", result_sub_results),
        }};
}

ClassDecl table_view_class() {
    return view_decorator("TableView", "TableResult",
        "Marks a controller method as a table view: the method returns a TableResult.\n\n"
        "Example::\n\n"
        "    @TableView(\"Forces\")\n"
        "    def get_table_view(self, params, **kwargs):\n"
        "        return TableResult([[1.5, \"Square\"], [3.1, \"Circle\"]], column_headers=[\"Area\", \"Shape\"])");
}

}  // namespace ostrel::views
