// _TableSubResult, TableResult and TableView: a table view's rows, column and
// row headers, and their conversion from a pandas DataFrame or Styler.
//
// Serialising a table makes a cell per entry and a header per column and
// row, and reads and writes their fields. Where the module's own TableCell
// and TableHeader would be made (the names are bound to the module's own
// classes, unchanged), an entry of a plain value is kept as that value and a
// header as its four fields, and the cells' and headers' own rules are
// applied to them here: the output is the same, without an object per
// entry. Should such a class change on the way, the objects are made then,
// as they would be. Cells and headers that are objects (the app's, or
// others made through Python) have their fields read at the moment the
// Python steps read them: from their __dict__ in one pass where nothing else
// could answer and nothing ran since, else through getattr. Every step that
// can run Python code goes through one PythonRuns.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/class_facts.hpp"
#include "support/errors.hpp"
#include "support/iteration.hpp"
#include "support/objects.hpp"
#include "support/once.hpp"
#include "support/quiet.hpp"
#include "support/statements.hpp"
#include "support/unpack.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// ---- what a serialisation reads of the module ----------------------------------------

enum TypeIndex : std::uint8_t { kString, kNumber, kBoolean, kDate, kMixed };
constexpr std::uint8_t kNoType = 0xFF;

bool own_cell_class(py::handle cls) {
    static ClassFacts<bool>& facts = *new ClassFacts<bool>();
    return PyType_Check(cls.ptr()) &&
           facts.of(reinterpret_cast<PyTypeObject*>(cls.ptr()), [](PyTypeObject* type) {
               return own_table_cell_class(type);
           });
}

bool own_header_class(py::handle cls) {
    static ClassFacts<bool>& facts = *new ClassFacts<bool>();
    return PyType_Check(cls.ptr()) &&
           facts.of(reinterpret_cast<PyTypeObject*>(cls.ptr()), [](PyTypeObject* type) {
               return own_table_header_class(type);
           });
}

// TableHeader._conflicting_props as the module sets it.
bool stock_props(PyObject* props) {
    if (!props || !PyDict_CheckExact(props) || PyDict_GET_SIZE(props) != 2) return false;
    const std::pair<const char*, const char*> expected[] = {{"num_decimals", "_num_decimals"}, {"align", "_align"}};
    Py_ssize_t position = 0;
    PyObject *key, *value;
    for (const auto& [name, field] : expected) {
        if (!PyDict_Next(props, &position, &key, &value) || !PyUnicode_CheckExact(key) || !PyUnicode_CheckExact(value) ||
            PyUnicode_CompareWithASCIIString(key, name) != 0 || PyUnicode_CompareWithASCIIString(value, field) != 0)
            return false;
    }
    return true;
}

// The module-level names and class attributes the steps read (TableCell,
// TableHeader and its _TYPE members, the builtins the cells' type test
// names, datetime's classes, hashlib.md5), read where reading them runs no
// Python code and kept while none has run: nothing else can change them.
// `plain` says they were so read; where they could not be, every step reads
// what it needs through Python when it needs it, and every cell and header
// is an object.
struct Kit {
    bool plain = false;
    std::uint64_t at = 0;
    py::object table_cell, table_header;
    bool own_cells = false;    // TableCell is the module's own class, its type test naming the builtins
    bool own_headers = false;  // TableHeader likewise, with the stock _conflicting_props
    DateTypes dates;
    bool real_dates = false;   // the classes named datetime.datetime and datetime.date are datetime's own
    py::object types[5];       // TableHeader._TYPE members
    bool identity_types = false;
    py::object md5;            // hashlib.md5 where it is a builtin; null: read when used

    // Lets what the kit holds go through the count, leaving it empty.
    void release(PythonRuns& python) {
        for (py::object* held : {&table_cell, &table_header, &dates.moment, &dates.day, &md5}) python.release(*held);
        for (py::object& type : types) python.release(type);
        plain = false;
    }
};

// Reads the kit into `kit`, empty (as release left it, or new): each
// member is put in place through the count, over nothing.
void read_kit(Kit& kit, py::handle globals, PythonRuns& python) {
    kit.at = python.count();
    kit.plain = kit.own_cells = kit.own_headers = kit.real_dates = kit.identity_types = false;
    auto borrowed = [](PyObject* found) { return found ? py::reinterpret_borrow<py::object>(found) : py::object(); };
    PyObject* g = globals.ptr();
    PyObject* cell = plain_global(g, "TableCell"_n);
    PyObject* header = plain_global(g, "TableHeader"_n);
    PyObject* datetime = plain_global(g, "datetime"_n);
    PyObject* moment = datetime ? plain_attribute(datetime, "datetime"_n) : nullptr;
    PyObject* day = datetime ? plain_attribute(datetime, "date"_n) : nullptr;
    PyObject* type_enum = header ? plain_attribute(header, "_TYPE"_n) : nullptr;
    if (PyErr_Occurred()) throw py::error_already_set();
    if (!cell || !header || !moment || !day || !type_enum) return;
    const Name members[5] = {"STRING"_n, "NUMBER"_n, "BOOLEAN"_n, "DATE"_n, "MIXED"_n};
    kit.identity_types = true;
    for (int i = 0; i < 5; ++i) {
        PyObject* member = plain_attribute(type_enum, members[i]);
        if (!member) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return;
        }
        python.replace(kit.types[i], borrowed(member));
        if (Py_TYPE(member)->tp_richcompare != PyBaseObject_Type.tp_richcompare) kit.identity_types = false;
    }
    python.replace(kit.table_cell, borrowed(cell));
    python.replace(kit.table_header, borrowed(header));
    python.replace(kit.dates.moment, borrowed(moment));
    python.replace(kit.dates.day, borrowed(day));
    kit.real_dates = datetime_classes(moment, day, python);
    bool builtins = plain_global(g, "bool"_n) == reinterpret_cast<PyObject*>(&PyBool_Type) &&
                    plain_global(g, "str"_n) == reinterpret_cast<PyObject*>(&PyUnicode_Type) &&
                    plain_global(g, "int"_n) == reinterpret_cast<PyObject*>(&PyLong_Type) &&
                    plain_global(g, "float"_n) == reinterpret_cast<PyObject*>(&PyFloat_Type);
    kit.own_cells = builtins && own_cell_class(cell);
    kit.own_headers = own_header_class(header) && stock_props(plain_attribute(header, "_conflicting_props"_n));
    PyObject* hashlib = plain_global(g, "hashlib"_n);
    PyObject* md5 = hashlib ? plain_attribute(hashlib, "md5"_n) : nullptr;
    if (PyErr_Occurred()) throw py::error_already_set();
    if (md5 && PyCFunction_CheckExact(md5)) python.replace(kit.md5, borrowed(md5));
    kit.plain = true;
}

// copy.copy(header) of a header of the module's own class, unchanged, whose
// dict holds its four fields alone: the standard library's copy makes a
// new object of the class holding the same dict entries, running no Python
// code on the way, where nothing of that machinery changed since it was
// first met (copy.copy and copy._reconstruct, copyreg.__newobj__, with their
// code; the dispatch tables naming plain classes only, none of them the
// header's; the builtins copy.copy names; the class's cached slot names).
class StockCopy {
public:
    // Whether copy_function(header) of a header of class `cls` is the stock
    // copy; the first time, found out through Python.
    static bool holds(py::handle copy_function, PyObject* cls, PythonRuns& python);
    // What is taken to be the standard library's own: met when the module
    // is made (find(), through Python).
    static void meet(PythonRuns& python) { find(python); }
    // The class defines nothing copy.copy would call.
    static bool plain_class(PyTypeObject* type);

private:
    struct Stock {
        PyInterpreterState* interpreter = nullptr;
        PyObject* copy = nullptr;
        PyObject* copy_code = nullptr;
        PyObject* copy_module = nullptr;
        PyObject* reconstruct = nullptr;
        PyObject* reconstruct_code = nullptr;
        PyObject* copyreg = nullptr;
        PyObject* newobj = nullptr;
        PyObject* newobj_code = nullptr;
    };
    static Stock& stock() {
        static Stock kept;
        return kept;
    }
    static void find(PythonRuns& python);
};

void StockCopy::find(PythonRuns& python) {
    Stock& s = stock();
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    if (s.interpreter == interpreter) return;
    // Another interpreter's objects are left alone, not released here.
    s = Stock{interpreter};
    python([&] {
        py::object copy_module = import_module("copy");
        py::object copyreg = import_module("copyreg");
        py::object copy = get_attr(copy_module, "copy"_n);
        py::object reconstruct = get_attr(copy_module, "_reconstruct"_n);
        py::object newobj = get_attr(copyreg, "__newobj__"_n);
        if (!PyFunction_Check(copy.ptr()) || !PyFunction_Check(reconstruct.ptr()) || !PyFunction_Check(newobj.ptr()))
            return 0;
        s.copy = copy.release().ptr();
        s.copy_code = Py_NewRef(PyFunction_GET_CODE(s.copy));
        s.copy_module = copy_module.release().ptr();
        s.reconstruct = reconstruct.release().ptr();
        s.reconstruct_code = Py_NewRef(PyFunction_GET_CODE(s.reconstruct));
        s.copyreg = copyreg.release().ptr();
        s.newobj = newobj.release().ptr();
        s.newobj_code = Py_NewRef(PyFunction_GET_CODE(s.newobj));
        return 0;
    });
}

// A dispatch table of copy or copyreg whose lookup of `cls` finds nothing
// and runs no Python code: every key a class made by `type`.
bool plain_dispatch(PyObject* table, PyObject* cls) {
    if (!table || !PyDict_CheckExact(table)) return false;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(table, &position, &key, &value))
        if (key == cls || !PyType_Check(key) || Py_TYPE(key) != &PyType_Type) return false;
    return true;
}

bool StockCopy::holds(py::handle copy_function, PyObject* cls, PythonRuns& python) {
    find(python);
    const Stock& s = stock();
    if (!s.copy || copy_function.ptr() != s.copy || PyFunction_GET_CODE(s.copy) != s.copy_code ||
        PyFunction_GET_CODE(s.reconstruct) != s.reconstruct_code || PyFunction_GET_CODE(s.newobj) != s.newobj_code)
        return false;
    // What copy.copy and object.__reduce_ex__ look up by name.
    PyObject* names = PyModule_GetDict(s.copy_module);
    PyObject* modules = PyImport_GetModuleDict();
    if (!plain_lookups(names) || !plain_lookups(modules)) return false;
    // The builtins copy.copy reads: its own, taken from its module when it
    // was made.
    PyObject* builtins = reinterpret_cast<PyFunctionObject*>(s.copy)->func_builtins;
    if (!builtins || !PyDict_CheckExact(builtins) || !plain_lookups(builtins)) return false;
    // Every dict holds str keys alone: these lookups run no Python code.
    auto found = [](PyObject* dict, Name name) {
        PyObject* value;
        plain_item(dict, name.ptr, value);
        return value;
    };
    const Name functions[] = {"getattr"_n, "issubclass"_n, "hasattr"_n, "isinstance"_n, "len"_n, "id"_n};
    for (Name name : functions) {
        PyObject* builtin = found(builtins, name);
        if (found(names, name) || !builtin || !PyCFunction_CheckExact(builtin)) return false;
    }
    // copy.copy asks both dispatch tables for the class before anything else.
    if (!plain_dispatch(found(names, "_copy_dispatch"_n), cls) || !plain_dispatch(found(names, "dispatch_table"_n), cls))
        return false;
    return !found(names, "type"_n) && found(builtins, "type"_n) == reinterpret_cast<PyObject*>(&PyType_Type) &&
           found(names, "_reconstruct"_n) == s.reconstruct && found(modules, "copyreg"_n) == s.copyreg &&
           plain_lookups(PyModule_GetDict(s.copyreg)) &&
           found(PyModule_GetDict(s.copyreg), "__newobj__"_n) == s.newobj;
}

bool StockCopy::plain_class(PyTypeObject* type) {
    for (Name name : {"__reduce_ex__"_n, "__reduce__"_n, "__getstate__"_n}) {
        PyObject* own = _PyType_Lookup(type, name.ptr);
        if (!own || own != _PyType_Lookup(&PyBaseObject_Type, name.ptr)) return false;
    }
    for (Name name : {"__copy__"_n, "__setstate__"_n, "__getnewargs_ex__"_n, "__getnewargs__"_n})
        if (_PyType_Lookup(type, name.ptr)) return false;
    return true;
}

// ---- cells and headers ------------------------------------------------------------------

// An entry of the table: an object, or where a TableCell of the module's
// own class would be made of a plain value, that value, standing for the
// object until its class changes.
struct Cell {
    PyObject* obj;          // the value, or the cell object (both held by the table)
    PyTypeObject* made_as;  // a value: the class of the cell it stands for
    std::uint8_t type;      // the type its cell's rules give it (an object: as of typed_at)
    bool is_value;
    // An object: its fields as the last pass over its dict met them.
    std::uint32_t kept = kNone;
    // The run count at which `type` was found (an object's kUnknown: its
    // own _get_inferred_type is to be called).
    std::uint64_t typed_at = kNever;
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static constexpr std::uint64_t kNever = ~std::uint64_t{0};
};
constexpr std::uint8_t kUnknown = 0xFE;

// A header: an object, or where a TableHeader of the module's own class
// would be made (or copied from one whose dict holds its fields alone), its
// four fields, standing for the object until its class changes.
struct Header {
    py::object obj;
    PyTypeObject* made_as = nullptr;
    py::object fields[4];  // title, _data_type, _num_decimals, _align
    bool is_fields() const { return !obj; }
};
enum HeaderField : std::size_t { kTitle, kDataType, kNumDecimals, kAlign };

// Cell lists kept between serialisations, so a large table does not ask the
// system for fresh memory each time; each serialisation takes its own. What
// they keep of objects' fields is held within one serialisation only.
struct CellLists {
    std::vector<Cell> cells;
    std::vector<TableCellFields::Kept> kept;
};

class CellBuffer {
public:
    CellBuffer() {
        if (!pool().empty()) {
            lists = std::move(pool().back());
            pool().pop_back();
            lists.cells.clear();
            lists.kept.clear();
        }
    }
    ~CellBuffer() {
        // What the lists hold is let go now, the serialisation done: the
        // pool keeps storage alone.
        lists.cells.clear();
        lists.kept.clear();
        constexpr std::size_t kKept = std::size_t(1) << 20;
        if (lists.cells.capacity() <= kKept && lists.kept.capacity() <= kKept && pool().size() < 4)
            pool().push_back(std::move(lists));
    }
    CellLists lists;

private:
    static std::vector<CellLists>& pool() {
        // Never destroyed: the lists are of Python objects.
        static std::vector<CellLists>& kept = *new std::vector<CellLists>();
        return kept;
    }
};

// The type a TableCell of the module's own class gives a value without
// running Python code, or false where its rules would run some.
bool plain_type(const Kit& kit, PyObject* value, std::uint8_t& type) {
    // The cell's _serialize asks whether the value is one of the date
    // classes the module names: of other classes than datetime's own, any
    // value might be.
    if (!kit.real_dates) return false;
    if (value == Py_None) type = kNoType;
    else if (PyBool_Check(value)) type = kBoolean;  // every bool is an int as well
    else if (PyUnicode_CheckExact(value)) type = kString;
    else if (PyLong_CheckExact(value) || PyFloat_CheckExact(value)) type = kNumber;
    else if (own_date(value, kit.dates)) type = kDate;
    else return false;
    return true;
}

// isinstance(value, cls) where the answer needs no Python code: a value of
// exactly that class, or of a builtin type held against a class made by
// `type` (whose __class__ is its type); null otherwise.
std::optional<bool> plain_isinstance(PyObject* value, PyObject* cls) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(value)) == cls) return true;
    if (!PyType_Check(cls) || Py_TYPE(cls) != &PyType_Type) return std::nullopt;
    // Where the value's class is not the answer, its __class__ is asked: the
    // one object defines, read generically, names the class itself.
    PyTypeObject* type = Py_TYPE(value);
    if (value == Py_None || type == &PyBool_Type || type == &PyLong_Type || type == &PyFloat_Type ||
        type == &PyUnicode_Type ||
        (reads_generically(type) && _PyType_Lookup(type, "__class__"_n.ptr) ==
                                        _PyType_Lookup(&PyBaseObject_Type, "__class__"_n.ptr)))
        return PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(cls)) != 0;
    return std::nullopt;
}

// `a != b` where it runs no Python code: values of builtin types compared
// by the interpreter itself, and members of an enumeration compared by
// identity; null otherwise.
std::optional<bool> plain_differs(const Kit& kit, PyObject* a, PyObject* b) {
    if (std::optional<bool> differ = plain_not_equal(a, b)) return differ;
    if (kit.plain && kit.identity_types) {
        bool a_known = false, b_known = false;
        for (const py::object& t : kit.types) {
            a_known = a_known || t.ptr() == a;
            b_known = b_known || t.ptr() == b;
        }
        if (a_known && (b_known || plain_text(b))) return a != b;
    }
    return std::nullopt;
}

// ---- one serialisation ----------------------------------------------------------------

const std::array<PyObject*, 2>& cell_members() {
    static const std::array<PyObject*, 2> names = {"_serialize"_n.ptr, "_get_inferred_type"_n.ptr};
    return names;
}

class TableSerialization {
public:
    explicit TableSerialization(Call& c) : c_(c), globals_(c.globals()), hex_(python_) {}
    TableSerialization(const TableSerialization&) = delete;
    TableSerialization& operator=(const TableSerialization&) = delete;
    py::object run();

private:
    // The kit as it is now: read again where Python code ran since.
    const Kit& kit() {
        if (kit_.at != python_.count() || first_) [[unlikely]]
            read_kit_again();
        return kit_;
    }
    void read_kit_again() {
        // The old kit is let go before the new one is read, so that what its
        // release runs (a finaliser that rebinds TableCell) is read too.
        kit_.release(python_);
        read_kit(kit_, globals_, python_);
        first_ = false;
        // Values and fields stand for objects of these classes, which are
        // held while they may be made.
        if (kit_.plain) {
            keep_.push_back(kit_.table_cell);
            keep_.push_back(kit_.table_header);
        }
        fast_types_ = kit_.plain && kit_.own_cells && kit_.own_headers && kit_.identity_types;
    }
    // Whether the cell's type differs from the header's, for a value or a
    // typed object of the module's own cell class and a header's fields of
    // its own header class as the kit found them now: the types are the
    // kit's members, compared by identity; a header without one takes the
    // cell's. -1 where that does not hold (takes_another_type answers).
    [[gnu::always_inline]] int fast_another_type(Header& header, Cell& cell) {
        const Kit& k = kit();
        if (!fast_types_ || !header.is_fields() || reinterpret_cast<PyObject*>(header.made_as) != k.table_header.ptr())
            return -1;
        if (cell.is_value) {
            // A value typed before Python code ran is typed again (retype).
            if (reinterpret_cast<PyObject*>(cell.made_as) != k.table_cell.ptr() || cell.typed_at != python_.count())
                return -1;
        } else if ((cell.typed_at == python_.count() ? cell.type : object_type(cell)) == kUnknown) {
            return -1;
        }
        if (cell.type == kNoType) return 0;
        py::object& current = header.fields[kDataType];
        const py::object& inferred = k.types[cell.type];
        if (current.is_none()) {
            python_.replace(current, inferred);
            return 0;
        }
        if (current.ptr() == inferred.ptr()) return 0;
        for (const py::object& member : k.types)
            if (member.ptr() == current.ptr()) return 1;
        return -1;
    }
    // A module-level name, as the Python steps read it where they use it.
    py::object global(Name name) { return read_global(globals_, name, python_); }
    py::object table_cell() { return kit().plain ? kit_.table_cell : global("TableCell"_n); }
    py::object table_header() { return kit().plain ? kit_.table_header : global("TableHeader"_n); }
    py::object type_member(std::uint8_t index);
    py::object self_attr(PyObject* name);

    // cells
    void make_cells(py::handle data, Py_ssize_t columns);
    bool still_own(PyTypeObject* cls, bool header);
    void materialise(Cell& cell);
    void retype(Cell& cell);
    TableCellFields fields_of(Cell& cell);
    // The type an object cell of the module's own class gives its value
    // now, found without running Python code, or kUnknown.
    std::uint8_t object_type(Cell& cell);
    py::object inferred_type(Cell& cell);
    py::object cell_value(Cell& cell);
    py::object serialize_cell(Cell& cell);

    // headers
    std::vector<Header> convert_headers(py::handle explicit_headers, Py_ssize_t count);
    Header header_from(py::handle element);
    Header fields_header(py::handle title);
    // StockCopy::holds, asked again only after Python code ran or for
    // another function or class (compared while the caller holds both).
    bool stock_copy(py::handle copy, py::handle cls) {
        if (copy_checked_at_ != python_.count() || copy.ptr() != copy_checked_ || cls.ptr() != copy_class_) {
            copy_holds_ = StockCopy::holds(copy, cls.ptr(), python_);
            copy_checked_at_ = python_.count();
            copy_checked_ = copy.ptr();
            copy_class_ = cls.ptr();
        }
        return copy_holds_;
    }
    void materialise(Header& header);
    py::object header_field(Header& header, std::size_t field, py::handle name);
    void set_header_field(Header& header, std::size_t field, py::handle name, py::handle value);
    py::object serialize_header(Header& header, py::handle column_index);

    // steps
    bool takes_another_type(Header& header, Cell& cell);
    void resolve_conflicts(std::vector<Header>& rows, std::vector<Header>& columns);

    Call& c_;
    py::handle globals_;
    PythonRuns python_;
    Kit kit_;
    bool first_ = true;
    bool fast_types_ = false;
    ColorHex hex_;
    CellBuffer buffer_;
    std::vector<std::size_t> starts_{0};  // each row's cells run from its start to the next row's
    std::vector<py::object> entries_;     // the rows' entries, which value cells point into
    std::vector<py::object> keep_;        // the cells made here
    EnumValues values_{python_};
    std::uint64_t copy_checked_at_ = ~std::uint64_t{0};
    PyObject* copy_checked_ = nullptr;
    PyObject* copy_class_ = nullptr;
    bool copy_holds_ = false;
    std::uint64_t own_checked_at_ = ~std::uint64_t{0};
    PyTypeObject* own_checked_[2] = {nullptr, nullptr};
    bool own_result_[2] = {false, false};
};

py::object TableSerialization::type_member(std::uint8_t index) {
    if (kit().plain) return kit_.types[index];
    static const Name names[5] = {"STRING"_n, "NUMBER"_n, "BOOLEAN"_n, "DATE"_n, "MIXED"_n};
    py::object header = global("TableHeader"_n);
    return python_([&] { return get_attr(get_attr(header, "_TYPE"_n), names[index]); });
}

// An attribute of the sub-result itself, read from its dict where its class
// lets getattr find it nowhere else.
py::object TableSerialization::self_attr(PyObject* name) {
    py::handle self = c_.self();
    const std::array<PyObject*, 1> names = {name};
    FieldSnapshot<1> field(self, names, fields_in_dict(Py_TYPE(self.ptr()), names), python_);
    return field(0);
}

// Whether objects made as `cls` still behave as the module's own class's,
// asked again only after Python code ran.
bool TableSerialization::still_own(PyTypeObject* cls, bool header) {
    if (own_checked_at_ != python_.count()) {
        own_checked_[0] = own_checked_[1] = nullptr;
        own_checked_at_ = python_.count();
    }
    if (own_checked_[header] != cls) {
        own_checked_[header] = cls;
        own_result_[header] = header ? own_header_class(reinterpret_cast<PyObject*>(cls))
                                     : own_cell_class(reinterpret_cast<PyObject*>(cls));
    }
    return own_result_[header];
}

// The object a value stood for, made now that its class changed: of that
// class, holding what the class's own __init__ stored, in its order. It is
// as object.__new__ made it back then (so made now with no test of what the
// class has become since).
py::object made_object(PyTypeObject* cls, std::initializer_list<std::pair<PyObject*, py::handle>> fields) {
    py::object made = owned(cls->tp_alloc(cls, 0));
    py::object own = owned(PyObject_GenericGetDict(made.ptr(), nullptr));
    for (const auto& [name, value] : fields) fill(own, name, value);
    return made;
}

// A TableCell of `cls` (a class that behaves as the module's own) of a
// value, with its other fields unset, as TableCell(value) makes it.
py::object made_cell(PyTypeObject* cls, py::handle value) {
    const auto& names = table_cell_fields();
    return made_object(cls, {{names[0], value}, {names[1], py::none()}, {names[2], py::none()}, {names[3], py::none()}});
}

void TableSerialization::materialise(Cell& cell) {
    py::object made = made_cell(cell.made_as, cell.obj);
    cell = Cell{made.ptr(), nullptr, kNoType, false};
    keep_.push_back(std::move(made));
}

// A value's type as its cell's rules give it now. The rules read the
// module's datetime and builtins, which Python code run since the value was
// typed may have rebound: typed again then, and where the rules would now
// run Python code, the value stands for its object no more.
void TableSerialization::retype(Cell& cell) {
    if (!cell.is_value || cell.typed_at == python_.count()) return;
    const Kit& k = kit();
    std::uint8_t type;
    if (k.plain && k.own_cells && plain_type(k, cell.obj, type)) {
        cell.type = type;
        cell.typed_at = python_.count();
        return;
    }
    materialise(cell);
}

void TableSerialization::materialise(Header& header) {
    const auto& names = table_header_fields();
    python_.replace(header.obj, made_object(header.made_as, {{names[0], header.fields[0]}, {names[1], header.fields[1]},
                                                            {names[2], header.fields[2]}, {names[3], header.fields[3]}}));
}

// Rows made as wide as the widest, every entry a cell: the entries of all
// rows first (list(row), len(row)), then a cell of each, as the Python steps
// make them. The entries are held in C++ storage, out of any app's reach.
void TableSerialization::make_cells(py::handle data, Py_ssize_t columns) {
    auto plain_sequence = [](py::handle v) { return PyList_CheckExact(v.ptr()) || PyTuple_CheckExact(v.ptr()); };
    std::vector<std::pair<std::size_t, Py_ssize_t>> rows;  // where a row's entries end, the None entries to add
    auto walk = [&] {
        for (py::handle row : items_of(data)) {
            py::object entries = list_copy(row, python_);
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.ptr()); ++i)
                entries_.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(entries.ptr(), i)));
            Py_ssize_t length = length_of(row, python_);
            rows.emplace_back(entries_.size(), columns - length);
        }
    };
    if (plain_sequence(data)) walk();
    else python_(walk);

    std::vector<Cell>& cells = buffer_.lists.cells;
    cells.reserve(entries_.size() + rows.size());
    // entry if isinstance(entry, TableCell) else TableCell(entry)
    auto add = [&](PyObject* entry) {
        const Kit& k = kit();
        if (k.plain && k.own_cells) {
            std::uint8_t type;
            PyObject* cls = k.table_cell.ptr();
            if (plain_type(k, entry, type)) {
                // A builtin value is no TableCell; the module's own class
                // would make a cell of it that nothing else reaches.
                cells.push_back(Cell{entry, reinterpret_cast<PyTypeObject*>(cls), type, true, Cell::kNone,
                                     python_.count()});
                return;
            }
            if (reinterpret_cast<PyObject*>(Py_TYPE(entry)) == cls) {
                cells.push_back(Cell{entry, nullptr, kNoType, false});
                return;
            }
        }
        py::object cls = table_cell();
        std::optional<bool> instance = plain_isinstance(entry, cls.ptr());
        bool is_cell = instance ? *instance : python_([&] { return is_instance(entry, cls); });
        if (is_cell) {
            cells.push_back(Cell{entry, nullptr, kNoType, false});
            return;
        }
        // The module's own class makes a cell as object.__new__ and its
        // __init__ (C++) do, running no Python code.
        bool own = kit().plain && kit_.own_cells && cls.ptr() == kit_.table_cell.ptr();
        py::object made = own ? made_cell(reinterpret_cast<PyTypeObject*>(cls.ptr()), entry)
                              : python_([&] { return call(cls, entry); });
        cells.push_back(Cell{made.ptr(), nullptr, kNoType, false});
        keep_.push_back(std::move(made));
    };
    std::size_t begin = 0;
    for (const auto& [end, missing] : rows) {
        for (std::size_t i = begin; i < end; ++i) add(entries_[i].ptr());
        for (Py_ssize_t i = 0; i < missing; ++i) add(Py_None);
        starts_.push_back(cells.size());
        begin = end;
    }
}

// Whether the cell is an object of the module's own class, which reads its
// fields from its dict.
bool own_object(const Kit& kit, const Cell& cell) {
    return !cell.is_value && kit.plain && kit.own_cells &&
           reinterpret_cast<PyObject*>(Py_TYPE(cell.obj)) == kit.table_cell.ptr();
}

// An object cell of the module's own class: its fields as the last pass met
// them, a new pass where Python code ran since (the class looked at again).
TableCellFields TableSerialization::fields_of(Cell& cell) {
    std::vector<TableCellFields::Kept>& kept = buffer_.lists.kept;
    if (cell.kept != Cell::kNone && kept[cell.kept].count == python_.count())
        return TableCellFields(py::handle(cell.obj), table_cell_fields(), python_, kept[cell.kept]);
    bool own = own_cell_class(reinterpret_cast<PyObject*>(Py_TYPE(cell.obj)));
    TableCellFields fields(py::handle(cell.obj), table_cell_fields(), own, python_, cell_members());
    if (cell.kept == Cell::kNone) {
        cell.kept = static_cast<std::uint32_t>(kept.size());
        kept.push_back(fields.kept());
    } else {
        // What it kept may be all that holds a value by now.
        fields.keep_in(kept[cell.kept]);
    }
    return fields;
}

std::uint8_t TableSerialization::object_type(Cell& cell) {
    if (cell.typed_at == python_.count()) return cell.type;
    std::uint8_t type = kUnknown;
    if (own_object(kit(), cell)) {
        TableCellFields fields = fields_of(cell);
        if (!fields.shadowed()) {
            py::object value = fields(0);
            if (!fields.fresh() || !plain_type(kit_, value.ptr(), type)) type = kUnknown;
        }
    }
    cell.type = type;
    cell.typed_at = python_.count();
    return type;
}

// cell._get_inferred_type().
py::object TableSerialization::inferred_type(Cell& cell) {
    if (cell.is_value && !still_own(cell.made_as, false)) materialise(cell);
    retype(cell);
    std::uint8_t type = cell.is_value ? cell.type : object_type(cell);
    if (type != kUnknown) return type == kNoType ? py::object(py::none()) : type_member(type);
    return python_([&] { return call_method(cell.obj, "_get_inferred_type"_n); });
}

// cell.value, for the mixed-type error.
py::object TableSerialization::cell_value(Cell& cell) {
    if (cell.is_value) return py::reinterpret_borrow<py::object>(cell.obj);
    return python_.attr(cell.obj, "value"_n.ptr);
}

// cell._serialize().
py::object TableSerialization::serialize_cell(Cell& cell) {
    if (cell.is_value && !still_own(cell.made_as, false)) materialise(cell);
    retype(cell);
    if (cell.is_value) {
        OwnDict form(1);
        py::handle value(cell.obj);
        py::object shown = cell.type == kDate ? isoformat_of(value, python_) : py::reinterpret_borrow<py::object>(value);
        form.fill("value"_n, shown);
        return form.take();
    }
    if (own_object(kit(), cell)) {
        TableCellFields fields = fields_of(cell);
        if (!fields.shadowed()) {
            // A value typed since the pass, of a builtin type, where the
            // date classes are datetime's own: no date.
            bool plain = cell.typed_at == python_.count() && cell.type != kUnknown && cell.type != kDate &&
                         kit().real_dates;
            py::object value = fields(0);
            return table_cell_form(value, kit().dates, fields, python_, hex_, plain);
        }
    }
    return python_([&] { return call_method(cell.obj, "_serialize"_n); });
}

// A header as TableHeader(title) of the module's own class makes it.
Header TableSerialization::fields_header(py::handle title) {
    Header h;
    h.made_as = reinterpret_cast<PyTypeObject*>(kit_.table_header.ptr());
    python_.replace(h.fields[kTitle], py::reinterpret_borrow<py::object>(title));
    for (std::size_t field : {kDataType, kNumDecimals, kAlign}) python_.replace(h.fields[field], py::none());
    return h;
}

// copy.copy(element) of a TableHeader, TableHeader(element) of anything else.
Header TableSerialization::header_from(py::handle element) {
    py::object cls = table_header();
    std::optional<bool> instance = plain_isinstance(element.ptr(), cls.ptr());
    bool is_header = instance ? *instance : python_([&] { return is_instance(element, cls); });
    bool own = kit().plain && kit_.own_headers && cls.ptr() == kit_.table_header.ptr();
    if (!is_header) {
        if (own) return fields_header(element);
        Header h;
        python_.replace(h.obj, python_([&] { return call(cls, element); }));
        return h;
    }
    py::object copy_module = global("copy"_n);
    PyObject* plain_copy = plain_attribute(copy_module.ptr(), "copy"_n);
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object copy = plain_copy ? py::reinterpret_borrow<py::object>(plain_copy)
                                 : python_([&] { return get_attr(copy_module, "copy"_n); });
    if (own && Py_TYPE(element.ptr()) == reinterpret_cast<PyTypeObject*>(cls.ptr())) {
        PyObject* slot_names = nullptr;
#if PY_VERSION_HEX >= 0x030C0000
        PyObject* class_dict = PyType_GetDict(reinterpret_cast<PyTypeObject*>(cls.ptr()));
        python_.release(class_dict);  // the class keeps it
#else
        PyObject* class_dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
#endif
        if (class_dict && !plain_item(class_dict, "__slotnames__"_n.ptr, slot_names)) slot_names = nullptr;
        FieldSnapshot<4> fields(element, table_header_fields(), true, python_);
        // copy.copy reads an instance dict of an app's dict class through
        // its own keys and __getitem__: only an exact dict is copied here.
        PyObject* own = own_dict(element.ptr());
        if (slot_names && PyList_CheckExact(slot_names) && PyList_GET_SIZE(slot_names) == 0 && fields.complete() &&
            own && PyDict_CheckExact(own) && PyDict_GET_SIZE(own) == 4 &&
            StockCopy::plain_class(reinterpret_cast<PyTypeObject*>(cls.ptr())) && stock_copy(copy, cls) && fields.fresh()) {
            Header h;
            h.made_as = reinterpret_cast<PyTypeObject*>(cls.ptr());
            for (std::size_t i = 0; i < 4; ++i) python_.replace(h.fields[i], fields(i));
            return h;
        }
    }
    Header h;
    python_.replace(h.obj, python_([&] { return call(copy, element); }));
    return h;
}

// convert_headers(explicit_headers, nr_of_data).
std::vector<Header> TableSerialization::convert_headers(py::handle explicit_headers, Py_ssize_t count) {
    std::vector<Header> headers;
    if (explicit_headers.is_none()) {
        headers.reserve(static_cast<std::size_t>(count));
        py::str empty("");
        for (Py_ssize_t i = 0; i < count; ++i) {
            py::object cls = table_header();
            if (kit().plain && kit_.own_headers && cls.ptr() == kit_.table_header.ptr()) {
                headers.push_back(fields_header(empty));
            } else {
                Header h;
                python_.replace(h.obj, python_([&] { return call(cls, empty); }));
                headers.push_back(std::move(h));
            }
        }
        return headers;
    }
    auto walk = [&] {
        for (py::handle element : items_of(explicit_headers)) headers.push_back(header_from(element));
    };
    if (PyList_CheckExact(explicit_headers.ptr()) || PyTuple_CheckExact(explicit_headers.ptr())) walk();
    else python_(walk);
    return headers;
}

py::object TableSerialization::header_field(Header& header, std::size_t field, py::handle name) {
    if (header.is_fields() && !still_own(header.made_as, true)) materialise(header);
    if (header.is_fields()) return header.fields[field];
    return python_.attr(header.obj, name.ptr());
}

void TableSerialization::set_header_field(Header& header, std::size_t field, py::handle name, py::handle value) {
    if (header.is_fields() && !still_own(header.made_as, true)) materialise(header);
    if (header.is_fields()) {
        python_.replace(header.fields[field], py::reinterpret_borrow<py::object>(value));
        return;
    }
    python_([&] {
        if (PyObject_SetAttr(header.obj.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
        return 0;
    });
}

// TableHeader._serialize(column_index=...).
py::object TableSerialization::serialize_header(Header& header, py::handle column_index) {
    if (header.is_fields() && !still_own(header.made_as, true)) materialise(header);
    if (!header.is_fields())
        return python_([&] { return call_method(header.obj, "_serialize"_n, {}, kw<"column_index">, {column_index}); });
    OwnDict form(5);
    py::object data_type = header.fields[kDataType];
    form.fill("data_type"_n, python_.truth(data_type) ? values_(data_type) : values_(type_member(kMixed)));
    py::object title = header.fields[kTitle];
    bool has_title = python_.truth(title);
    if (!column_index.is_none()) {
        py::object key = text_of(column_index, python_);
        if (has_title) {
            py::object title_text = PyUnicode_CheckExact(title.ptr()) ? title : python_([&] { return py::object(text(title)); });
            python_.replace(key, owned(PyUnicode_Concat(key.ptr(), title_text.ptr())));
        }
        py::object md5 = kit().md5;
        bool plain_md5 = static_cast<bool>(md5);
        if (!plain_md5) python_.replace(md5, python_([&] { return get_attr(global("hashlib"_n), "md5"_n); }));
        // The digest runs no Python code where md5 is the builtin; counted
        // all the same, being once a column.
        form.fill("id"_n, python_([&] {
            py::object encoded = call_method(key, "encode"_n, "utf-8"_n);
            py::object hash = call(md5, {encoded}, kw<"usedforsecurity">, {Py_False});
            return call_method(hash, "hexdigest"_n);
        }));
    }
    if (has_title) form.fill("title"_n, title);
    py::object align = header.fields[kAlign];
    if (python_.truth(align)) form.fill("align"_n, align);
    py::object num_decimals = header.fields[kNumDecimals];
    if (!num_decimals.is_none()) form.fill("num_decimals"_n, num_decimals);
    return form.take();
}

// The index of a header field named by text, or 4 for another name.
std::size_t header_field_index(py::handle name) {
    const auto& names = table_header_fields();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name.ptr() == names[i] || (PyUnicode_CheckExact(name.ptr()) && PyUnicode_Compare(name.ptr(), names[i]) == 0))
            return i;
    return names.size();
}

// for name, field in TableHeader._conflicting_props.items(): a row header
// whose field is set and differs from a column header's gets a warning and
// the field cleared.
void TableSerialization::resolve_conflicts(std::vector<Header>& rows, std::vector<Header>& columns) {
    py::object iterator;
    bool stock = kit().plain && kit_.own_headers;
    if (!stock) {
        py::object header = table_header();
        iterator = python_([&] {
            py::object items = call_method(get_attr(header, "_conflicting_props"_n), "items"_n);
            return owned(PyObject_GetIter(items.ptr()));
        });
    }
    for (std::size_t p = 0;; ++p) {
        py::object name, field_name;
        if (stock) {
            if (p == 2) break;
            name = py::reinterpret_borrow<py::object>(p == 0 ? "num_decimals"_n.ptr : "align"_n.ptr);
            field_name = py::reinterpret_borrow<py::object>(table_header_fields()[p == 0 ? kNumDecimals : kAlign]);
        } else {
            py::object pair = python_([&] { return py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr())); });
            if (!pair) {
                if (PyErr_Occurred()) throw py::error_already_set();
                break;
            }
            auto both = python_([&] { return unpack<2>(pair); });
            name = both[0];
            field_name = both[1];
        }
        std::size_t field = header_field_index(field_name);
        auto read = [&](Header& header) {
            if (field == 4 && header.is_fields()) materialise(header);
            if (!header.is_fields()) return python_([&] { return owned(PyObject_GetAttr(header.obj.ptr(), field_name.ptr())); });
            return header_field(header, field, field_name);
        };
        for (Header& row : rows) {
            py::object mine = read(row);
            // A value whose falseness the interpreter decides itself: every
            // column's test stops at it, nothing else read.
            if (plain_truth(mine.ptr()) && !python_.truth(mine)) continue;
            // any(mine and getattr(column, field) and mine != getattr(column, field) for column in columns)
            bool conflict = false;
            for (Header& column : columns) {
                if (!python_.truth(mine)) continue;
                py::object theirs = read(column);
                if (!python_.truth(theirs)) continue;
                py::object again = read(column);
                std::optional<bool> differs = plain_differs(kit(), mine.ptr(), again.ptr());
                if (differs ? *differs : python_([&] { return not_equals(mine, again); })) {
                    conflict = true;
                    break;
                }
            }
            if (!conflict) continue;
            auto format = [&](py::handle text) {
                return PyUnicode_CheckExact(text.ptr()) ? utf8(text) : python_([&] { return utf8(formatted(text)); });
            };
            std::string before = format(name);
            py::object title = header_field(row, kTitle, "title"_n);
            std::string shown = repr_of(title, python_);
            std::string after = format(name);
            std::string message = "Property " + before + " in row header " + shown + " is conflicting with " + after +
                                  " in one or more column headers. Styling of row header will be ignored";
            python_([&] {
                warn(py::reinterpret_borrow<py::dict>(globals_), message);
                return 0;
            });
            if (field == 4 && row.is_fields()) materialise(row);
            if (row.is_fields()) set_header_field(row, field, field_name, py::none());
            else python_([&] {
                if (PyObject_SetAttr(row.obj.ptr(), field_name.ptr(), Py_None) < 0) throw py::error_already_set();
                return 0;
            });
        }
    }
}

// The cell's type given to a header that has none yet; whether the cell has
// a type other than the header's (read again, as `header._data_type !=
// inferred` reads it).
bool TableSerialization::takes_another_type(Header& header, Cell& cell) {
    py::object inferred = inferred_type(cell);
    if (inferred.is_none()) return false;
    if (header_field(header, kDataType, "_data_type"_n).is_none()) {
        set_header_field(header, kDataType, "_data_type"_n, inferred);
        return false;
    }
    py::object current = header_field(header, kDataType, "_data_type"_n);
    std::optional<bool> differs = plain_differs(kit(), current.ptr(), inferred.ptr());
    return differs ? *differs : python_([&] { return not_equals(current, inferred); });
}

[[noreturn]] void count_mismatch(std::size_t headers, const char* what, Py_ssize_t count) {
    raise_builtin(PyExc_ValueError, std::to_string(headers) + " " + what + " headers provided, but data has " +
                                std::to_string(count) + " " + what + "s");
}

py::object TableSerialization::run() {
    py::object sorting = self_attr("enable_sorting_and_filtering"_n.ptr);
    py::object switch_sent = sorting.is_none() ? py::object(py::bool_(true)) : sorting;

    // The widest row gives the column count; a table without rows has none.
    Py_ssize_t columns = 0;
    {
        py::object data = self_attr("data"_n.ptr);
        auto plain_sequence = [](py::handle v) { return PyList_CheckExact(v.ptr()) || PyTuple_CheckExact(v.ptr()); };
        auto widths = [&] {
            for (py::handle row : items_of(data)) {
                columns = std::max(columns, length_of(row, python_));
            }
        };
        if (plain_sequence(data)) widths();
        else python_(widths);
    }
    make_cells(self_attr("data"_n.ptr), columns);
    std::vector<Cell>& cells = buffer_.lists.cells;
    Py_ssize_t rows = static_cast<Py_ssize_t>(starts_.size()) - 1;

    std::vector<Header> row_headers = convert_headers(self_attr("row_headers"_n.ptr), rows);
    std::vector<Header> column_headers = convert_headers(self_attr("column_headers"_n.ptr), columns);
    if (rows && static_cast<Py_ssize_t>(column_headers.size()) != columns)
        count_mismatch(column_headers.size(), "column", columns);
    if (static_cast<Py_ssize_t>(row_headers.size()) != rows) count_mismatch(row_headers.size(), "row", rows);

    resolve_conflicts(row_headers, column_headers);

    // One type per column; a second type makes it mixed, or is refused when
    // the app asked for sorting and filtering.
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
        for (std::size_t i = starts_[r], j = 0; i < starts_[r + 1] && j < column_headers.size(); ++i, ++j) {
            Header& header = column_headers[j];
            int fast = fast_another_type(header, cells[i]);
            if (!(fast >= 0 ? fast == 1 : takes_another_type(header, cells[i]))) continue;
            if (python_.truth(self_attr("enable_sorting_and_filtering"_n.ptr))) {
                std::string shown = repr_of(cell_value(cells[i]), python_);
                py::object value = cell_value(cells[i]);
                py::handle value_type(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())));
                std::string type_text = python_([&] { return str_utf8(value_type); });
                py::object column_type = values_(header_field(header, kDataType, "_data_type"_n));
                raise_builtin(PyExc_ValueError,
                      joined({"value ", shown, " is of type ", type_text, ", whereas the column is of type ",
                              repr_of(column_type, python_),
                              ". Mixed-type columns are not allowed with enable_sorting_and_filtering=True"}));
            }
            set_header_field(header, kDataType, "_data_type"_n, type_member(kMixed));
            python_.replace(switch_sent, py::bool_(false));
        }
    }
    // One type per row, where a second type makes it mixed.
    for (std::size_t r = 0; r < row_headers.size() && r < static_cast<std::size_t>(rows); ++r) {
        for (std::size_t i = starts_[r]; i < starts_[r + 1]; ++i) {
            int fast = fast_another_type(row_headers[r], cells[i]);
            if (fast >= 0 ? fast == 1 : takes_another_type(row_headers[r], cells[i]))
                set_header_field(row_headers[r], kDataType, "_data_type"_n, type_member(kMixed));
        }
    }

    // Every list made once its items are.
    std::vector<py::object> data_out;
    data_out.reserve(static_cast<std::size_t>(rows));
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
        std::vector<py::object> row_out;
        row_out.reserve(starts_[r + 1] - starts_[r]);
        for (std::size_t i = starts_[r]; i < starts_[r + 1]; ++i) row_out.push_back(serialize_cell(cells[i]));
        data_out.push_back(list_of(std::move(row_out)));
    }
    py::list data_list = list_of(data_out);
    std::vector<py::object> column_out;
    for (std::size_t j = 0; j < column_headers.size(); ++j)
        column_out.push_back(serialize_header(column_headers[j], py::int_(j)));
    py::list column_list = list_of(column_out);
    std::vector<py::object> row_header_out;
    for (Header& header : row_headers) row_header_out.push_back(serialize_header(header, py::none()));

    OwnDict payload(4);
    payload.fill("data"_n, data_list);
    payload.fill("column_headers"_n, column_list);
    payload.fill("row_headers"_n, list_of(row_header_out));
    payload.fill("enable_sorting_and_filtering"_n, switch_sent);
    return payload.take();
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

py::object sub_serialize(Call& c) { return TableSerialization(c).run(); }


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
    if (PyDict_SetItem(nan_to_none.ptr(), py::float_(Py_NAN).ptr(), Py_None) < 0) throw py::error_already_set();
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
        // properties.get(name): a key's own __eq__ may run, and raise.
        auto get = [&](Name name) {
            PyObject* found;
            if (PyDict_GetItemRef(props.ptr(), name.ptr, &found) < 0) throw py::error_already_set();
            return found ? py::reinterpret_steal<py::object>(found) : py::object(py::none());
        };
        py::object background = css_color(converter, color, get("background-color"_n));
        py::object text_color = css_color(converter, color, get("color"_n));
        py::object style = py::none();
        if (equals(get("font-style"_n), italic)) style = italic;
        if (equals(get("font-weight"_n), bold)) style = bold;
        if (truthy(get("text-align"_n))) {
            py::object line = grid[row];
            line[column] = get("text-align"_n);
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

void meet_the_standard_library() {
    PythonRuns python;
    EnumValue::unchanged(python);
    StockCopy::meet(python);
}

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
