// TableCell and TableHeader: the values, column and row titles of a table
// view, and their forms in the table payload.
#include "support/class_facts.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/quiet.hpp"
#include "support/statements.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// TableHeader is looked up in the module's globals on each call, so the enum member comes from
// whatever class that name is bound to at that moment.
py::object header_type(Call& c, Name member) {
    return get_attr(get_attr(c.global("TableHeader"_n), "_TYPE"_n), member);
}

// ---- TableCell -------------------------------------------------------------------

constexpr Params kCellInit{
    "(self, value: 'TableCellValue', *, text_color: 'Optional[Color]' = None, "
    "background_color: 'Optional[Color]' = None, "
    "text_style: \"Optional[Literal['bold', 'italic']]\" = None)"};

py::object cell_init(Call& c) {
    // The style is checked before the first attribute is set, so a rejected call leaves the cell
    // untouched. Falsy styles such as None skip the check and are stored as given; table_cell_form
    // later leaves them out of the payload.
    py::handle text_style = c[kCellInit["text_style"]];
    if (truthy(text_style) && !equals(text_style, "bold"_n) && !equals(text_style, "italic"_n))
        raise(PyExc_ValueError, "text_style must be either 'bold' or 'italic'");
    py::handle self = c.self();
    set_attr(self, "value"_n, c[kCellInit["value"]]);
    set_attr(self, "text_color"_n, c[kCellInit["text_color"]]);
    set_attr(self, "background_color"_n, c[kCellInit["background_color"]]);
    set_attr(self, "_text_style"_n, text_style);
    return py::none();
}

// The tests run in order and the first match decides: True gives BOOLEAN, 3.5 gives NUMBER, and a
// list reaches the ValueError at the end. None has no type of its own and gives None rather than
// an error.
py::object cell_inferred_type(Call& c) {
    py::object value = get_attr(c.self(), "value"_n);
    if (value.is_none()) return py::none();
    // bool first: every bool is an int as well.
    if (is_instance(value, c.global("bool"_n))) return header_type(c, "BOOLEAN"_n);
    if (is_instance(value, c.global("str"_n))) return header_type(c, "STRING"_n);
    if (is_instance(value, tuple_of({c.global("int"_n), c.global("float"_n)}))) return header_type(c, "NUMBER"_n);
    // datetime.datetime is a subclass of datetime.date, so this one test covers both days and
    // moments.
    if (is_instance(value, get_attr(c.global("datetime"_n), "date"_n))) return header_type(c, "DATE"_n);
    raise(PyExc_ValueError,
          joined({"value ", repr_utf8(value), " is of unsupported type ", str_utf8(py::type::handle_of(value))}));
}

// These are indexes into the array of table_cell_fields(), which must keep the same order:
// kTextStyle is 3 and "_text_style" stands at position 3. Reordering one without the other would
// put a field's value under another key.
enum CellField : std::size_t { kValue, kTextColor, kBackgroundColor, kTextStyle };

}  // namespace

// A value of a builtin type is never asked for its __class__, so for plain
// classes the answer is their subclass relation.
bool is_date(const DateTypes& dates, py::handle value, PythonRuns& python) {
    // The subtype walk is used only where both date classes have exactly `type` as their
    // metaclass, because another metaclass could define its own __instancecheck__. In the
    // remaining cases the test goes through `python`, since it may run Python code.
    PyTypeObject* type = Py_TYPE(value.ptr());
    if (plain_text(value.ptr()) && PyType_CheckExact(dates.moment.ptr()) && PyType_CheckExact(dates.day.ptr()))
        return PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(dates.moment.ptr())) ||
               PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(dates.day.ptr()));
    return python([&] { return is_instance(value, py::make_tuple(dates.moment, dates.day)); });
}

namespace {

py::object cell_serialize(Call& c) {
    // Whether a class keeps the four fields in the instance dict is worked out per type and
    // interpreter and kept across calls, so the lambda must depend on nothing but the type.
    static ClassFacts<bool> cells;
    py::handle self = c.self();
    PythonRuns python;
    bool in_dict = cells.of(Py_TYPE(self.ptr()), [](PyTypeObject* type) {
        return fields_in_dict(type, table_cell_fields());
    }, python.interpreter());
    // The same `python` is shared by the field reader, the date lookup and the colour conversion,
    // so code run by one of them is noticed by the others.
    TableCellFields fields(self, table_cell_fields(), in_dict, python);
    // The module's `datetime` read after the value, as the value's test reads it.
    py::object value = fields(kValue);
    DateTypes dates = date_types(c.globals(), python);
    ColorHex hex(python);
    return table_cell_form(value, dates, fields, python, hex);
}

// ---- TableHeader -----------------------------------------------------------------

constexpr Params kHeaderInit{
    "(self, title: 'str', *, align: \"Optional[Literal['center', 'left', 'right']]\" = None, "
    "num_decimals: 'Optional[int]' = None)"};

// Title and data type are set before the options are checked, so when num_decimals or align is
// rejected the object already carries those two attributes.
py::object header_init(Call& c) {
    static PyObject* const zero = PyLong_FromLong(0);
    py::handle self = c.self();
    set_attr(self, "title"_n, c[kHeaderInit["title"]]);
    // No data type is known at construction. While this stays None, header_serialize reports
    // MIXED.
    set_attr(self, "_data_type"_n, py::none());

    py::handle num_decimals = c[kHeaderInit["num_decimals"]];
    if (!num_decimals.is_none()) {
        // This is Python's own `num_decimals < 0`: -1 is rejected, 0 passes, and a value that
        // cannot be compared with an int, such as a str, lets the comparison's TypeError through
        // unchanged.
        PyObject* below = PyObject_RichCompare(num_decimals.ptr(), zero, Py_LT);
        if (!below) throw py::error_already_set();
        if (truthy(py::reinterpret_steal<py::object>(below)))
            raise(PyExc_ValueError, "num_decimals must be 0 or greater");
    }
    set_attr(self, "_num_decimals"_n, num_decimals);

    py::handle align = c[kHeaderInit["align"]];
    // None and other falsy alignments are all stored as None, so the payload has no align key for
    // them.
    if (!truthy(align)) {
        set_attr(self, "_align"_n, py::none());
        return py::none();
    }
    py::object member;
    try {
        // Calling an Enum class looks a member up by its value: "left" gives the LEFT member,
        // while "top" raises ValueError.
        member = call(get_attr(c.global("TableHeader"_n), "_ALIGN"_n), align);
    } catch (py::error_already_set& caught) {
        // Only the failed lookup is reworded into the message about the accepted names; other
        // exceptions pass on as they are.
        if (!caught.matches(PyExc_ValueError)) throw;
        raise_in_except(PyExc_ValueError, "align must be 'center', 'left' or 'right'", caught);
    }
    // The member's plain string is stored, not the member, because header_serialize puts `_align`
    // into the form without converting it.
    set_attr(self, "_align"_n, get_attr(member, "value"_n));
    return py::none();
}

constexpr Params kHeaderSerialize{"(self, *, column_index: 'Optional[int]') -> 'dict'"};

// The form holds data_type at least, and the other keys only where there is something to tell.
// With column_index 0, title "Price" and num_decimals 2 it has data_type, id, title and
// num_decimals, but no align.
py::object header_serialize(Call& c) {
    py::handle self = c.self();
    py::handle column_index = c[kHeaderSerialize["column_index"]];
    // Five is the largest number of keys filled below: data_type, id, title, align and
    // num_decimals.
    OwnDict form(5);
    // The members' value, read directly where the enum's is the stock one.
    PythonRuns python;
    EnumValues values(python);

    // An unset data type is falsy and becomes MIXED. That member is looked up only when needed,
    // and through `python`, as the lookup may run code.
    py::object data_type = python.attr(self, "_data_type"_n.ptr);
    form.fill("data_type"_n,
         python.truth(data_type) ? values(data_type) : values(python([&] { return header_type(c, "MIXED"_n); })));

    py::object title = python.attr(self, "title"_n.ptr);
    bool has_title = python.truth(title);
    if (!column_index.is_none()) {
        // The id is the MD5 hex digest of the index followed by the title: index 0 and title
        // "Price" hash the text "0Price". The index keeps equal titles in different columns apart.
        // Changing how the key is built changes the ids of existing columns.
        form.fill("id"_n, python([&] {
            py::object key = text(column_index);
            if (has_title) key = key + text(title);
            py::object md5 = get_attr(c.global("hashlib"_n), "md5"_n);
            // The digest only serves as an identifier. Saying so with usedforsecurity=False lets
            // Python builds that restrict MD5 for security use still compute it.
            py::object digest =
                call(md5, {call_method(key, "encode"_n, "utf-8"_n)}, kw<"usedforsecurity">, {Py_False});
            return call_method(digest, "hexdigest"_n);
        }));
    }
    if (has_title) form.fill("title"_n, title);

    py::object align = python.attr(self, "_align"_n.ptr);
    if (python.truth(align)) form.fill("align"_n, align);
    py::object num_decimals = python.attr(self, "_num_decimals"_n.ptr);
    // Compared with None instead of tested for truth, because 0 decimals is a valid setting that
    // has to reach the payload.
    if (!num_decimals.is_none()) form.fill("num_decimals"_n, num_decimals);
    return form.take();
}

}  // namespace

DateTypes date_types(py::handle globals, PythonRuns& python) {
    // What three lookups last found, kept while neither the namespace nor
    // the datetime module's dict changed. Held here (strong references),
    // so nothing compared or handed out can have been freed meanwhile.
    struct Found {
        // Null until the first fill. It therefore differs from the running interpreter then, and
        // the release loop below does not touch the null pointers of an empty entry.
        PyInterpreterState* interpreter = nullptr;
        PyObject* globals = nullptr;
        // Zero marks an entry as unusable, so a dict whose version is given as 0 is looked up
        // afresh each time.
        std::uint64_t globals_version = 0;
        PyObject* module = nullptr;
        std::uint64_t module_version = 0;
        PyObject* moment = nullptr;
        PyObject* day = nullptr;
    };
    static Found found;
    // The order of these tests matters: a non-zero version shows that the entry was filled, and
    // the interpreter must match before `found.module` is dereferenced, as it may be null or
    // belong to another interpreter.
    if (found.globals_version && found.interpreter == python.interpreter() && found.globals == globals.ptr() &&
        found.globals_version == dict_version(globals.ptr()) &&
        found.module_version == dict_version(PyModule_GetDict(found.module)))
        return DateTypes{py::reinterpret_borrow<py::object>(found.moment), py::reinterpret_borrow<py::object>(found.day)};
    // The count is taken before the three lookups. If it has moved afterwards, Python code ran in
    // between and may have changed what was read, so the result is returned but not kept.
    std::uint64_t before = python.count();
    py::object datetime = read_global(globals, "datetime"_n, python);
    py::object moment = module_attr(datetime, "datetime"_n.ptr, python);
    py::object day = module_attr(datetime, "date"_n.ptr, python);
    PyObject* in_globals;
    // `in_globals` stays null when the namespace is not an exact dict or the plain lookup fails.
    // The comparison below then fails too, and a `datetime` found elsewhere, such as in the
    // builtins, is never tied to this dict's version.
    if (!PyDict_CheckExact(globals.ptr()) || !plain_item(globals.ptr(), "datetime"_n.ptr, in_globals)) in_globals = nullptr;
    // Kept where all three were read without Python code, the module from
    // the namespace itself.
    if (python.count() == before && in_globals == datetime.ptr() && PyModule_CheckExact(datetime.ptr())) {
        // The new entry is stored before the old references are released. Dropping a last
        // reference can run a finaliser, which must find a complete entry if it gets back here.
        Found old = found;
        found = Found{python.interpreter(),
                      Py_NewRef(globals.ptr()),
                      dict_version(globals.ptr()),
                      Py_NewRef(datetime.ptr()),
                      dict_version(PyModule_GetDict(datetime.ptr())),
                      Py_NewRef(moment.ptr()),
                      Py_NewRef(day.ptr())};
        // Another interpreter's objects are left alone: released here, they
        // would be freed into this interpreter's memory.
        if (old.interpreter == python.interpreter())
            for (PyObject* held : {old.globals, old.module, old.moment, old.day}) python.release(held);
    }
    return DateTypes{moment, day};
}

// The form is made from the fields as the pass read them where nothing ran
// since; Python code run on the way (a value's isoformat, a colour's own
// hex, truth of an app's object) has the later ones read again.
bool own_date(py::handle value, const DateTypes& dates) {
    // True only for the exact classes in `dates`, not for subclasses, and only where the class is
    // a static type. A class written in Python is a heap type, so a replacement bound to the name
    // `datetime.datetime` is refused even when the value is exactly of it.
    PyTypeObject* type = Py_TYPE(value.ptr());
    return (reinterpret_cast<PyObject*>(type) == dates.moment.ptr() ||
            reinterpret_cast<PyObject*>(type) == dates.day.ptr()) &&
           !(type->tp_flags & Py_TPFLAGS_HEAPTYPE);
}

py::object table_cell_form(py::object value, const DateTypes& dates, TableCellFields& fields, PythonRuns& python,
                           ColorHex& hex, bool plain) {
    // Four is the largest number of keys: value, text_color, background_color and text_style. The
    // value is always present, even when None; the styling keys appear only when truthy.
    OwnDict form(4);
    // With `plain` set, the date test is skipped and the value goes in as it is. Otherwise a date
    // or moment is replaced by its ISO text before it enters the form.
    if (!plain && is_date(dates, value, python)) python.replace(value, isoformat_of(value, python));
    form.fill("value"_n, value);
    const std::pair<CellField, Name> colours[] = {{kTextColor, "text_color"_n},
                                                  {kBackgroundColor, "background_color"_n}};
    for (const auto& [field, key] : colours) {
        py::object color;
        // truth() both reads the field into `color` and tests it, so `color` is ready for the hex
        // conversion once the test holds.
        if (fields.truth(field, color)) form.fill(key, hex(color));
    }
    py::object text_style;
    if (fields.truth(kTextStyle, text_style)) form.fill("text_style"_n, text_style);
    return form.take();
}

namespace {
// Made by `type`, with object's construction, attribute access and no
// finaliser, every dict on its MRO with str keys only.
bool plain_class(PyTypeObject* type) {
    // A class that defines __new__ or __setattr__, itself or through a base, has other slots than
    // those compared here and is refused. _PyType_Lookup searches the MRO without calling
    // descriptors, so the check for __del__ runs no Python code.
    return Py_TYPE(type) == &PyType_Type && type->tp_new == PyBaseObject_Type.tp_new &&
           type->tp_setattro == PyObject_GenericSetAttr && reads_generically(type) &&
           !_PyType_Lookup(type, "__del__"_n.ptr);
}
}  // namespace

// Each method is looked up through the MRO, so a subclass that overrides none of them still
// qualifies, while one with its own `_serialize` does not. When a method is bound to another
// function in table_cell_class, this test must follow.
bool own_table_cell_class(PyTypeObject* type) {
    return plain_class(type) && runs_impl(_PyType_Lookup(type, "__init__"_n.ptr), cell_init) &&
           runs_impl(_PyType_Lookup(type, "_get_inferred_type"_n.ptr), cell_inferred_type) &&
           runs_impl(_PyType_Lookup(type, "_serialize"_n.ptr), cell_serialize) &&
           fields_in_dict(type, table_cell_fields());
}

// The same test for headers, against the functions that table_header_class binds.
bool own_table_header_class(PyTypeObject* type) {
    return plain_class(type) && runs_impl(_PyType_Lookup(type, "__init__"_n.ptr), header_init) &&
           runs_impl(_PyType_Lookup(type, "_serialize"_n.ptr), header_serialize) &&
           fields_in_dict(type, table_header_fields());
}

// The attribute names that header_init sets on each header; a field added there belongs here as
// well.
const std::array<PyObject*, 4>& table_header_fields() {
    static const std::array<PyObject*, 4> names = {"title"_n.ptr, "_data_type"_n.ptr, "_num_decimals"_n.ptr,
                                                   "_align"_n.ptr};
    return names;
}

const std::array<PyObject*, 4>& table_cell_fields() {
    static const std::array<PyObject*, 4> names = {"value"_n.ptr, "text_color"_n.ptr, "background_color"_n.ptr,
                                                   "_text_style"_n.ptr};
    return names;
}

ClassDecl table_cell_class() {
    return ClassDecl{"TableCell", {},
        "One value of a table view, with optional styling.",
        {
            method("__init__", kCellInit, cell_init,
                   ":param value: The cell's value.\n"
                   ":param text_color: Colour of the text.\n"
                   ":param background_color: Colour of the cell's background.\n"
                   ":param text_style: 'bold' or 'italic'.\n"
                   ":raises ValueError: for another text_style."),
            method("_get_inferred_type", "(self) -> \"Optional['TableHeader._TYPE']\"", cell_inferred_type),
            method("_serialize", "(self) -> 'dict'", cell_serialize),
        }};
}

// The _TYPE strings are what data_type carries in the payload. The _ALIGN strings serve twice: as
// the values accepted for `align` and as those sent out.
ClassDecl table_header_class() {
    return ClassDecl{"TableHeader", {},
        "The title of one column or row of a table view, with its alignment and number of decimals.",
        {
            nested(ClassDecl{"_TYPE", {"Enum"}, nullptr, {
                text_attribute("STRING", "string"),
                text_attribute("NUMBER", "number"),
                text_attribute("BOOLEAN", "boolean"),
                text_attribute("DATE", "date"),
                text_attribute("MIXED", "mixed"),
            }}),
            nested(ClassDecl{"_ALIGN", {"Enum"}, nullptr, {
                text_attribute("CENTER", "center"),
                text_attribute("LEFT", "left"),
                text_attribute("RIGHT", "right"),
            }}),
            // Options that a row header must not set differently from a
            // column header, with the fields that hold them.
            attribute("_conflicting_props", [](ModuleBuilder&) -> py::object {
                // Keys are option names as passed to the constructor, and values are the
                // attributes header_init stores them in. Renaming either side there requires the
                // same change here.
                py::dict props;
                props["num_decimals"] = "_num_decimals";
                props["align"] = "_align";
                return props;
            }),
            method("__init__", kHeaderInit, header_init,
                   ":param title: The header's text.\n"
                   ":param align: Alignment of the column's or row's content: 'center', 'left' or 'right'.\n"
                   ":param num_decimals: Number of decimals with which numbers are shown (0 or more).\n"
                   ":raises ValueError: for another alignment or a negative number of decimals."),
            method("_serialize", kHeaderSerialize, header_serialize),
        }};
}

}  // namespace ostrel::views
