// TableCell and TableHeader: the values, column and row titles of a table
// view, and their forms in the table payload.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

py::object header_type(Call& c, const char* member) {
    return c.global("TableHeader").attr("_TYPE").attr(member);
}

// ---- TableCell -------------------------------------------------------------------

py::object cell_init(Call& c) {
    py::handle text_style = c["text_style"];
    if (truthy(text_style) && !text_style.equal(py::str("bold")) && !text_style.equal(py::str("italic")))
        raise(PyExc_ValueError, "text_style must be either 'bold' or 'italic'");
    py::handle self = c.self();
    self.attr("value") = c["value"];
    self.attr("text_color") = c["text_color"];
    self.attr("background_color") = c["background_color"];
    self.attr("_text_style") = text_style;
    return py::none();
}

py::object cell_inferred_type(Call& c) {
    py::object value = c.self().attr("value");
    if (value.is_none()) return py::none();
    // bool first: every bool is an int as well.
    if (is_instance(value, c.global("bool"))) return header_type(c, "BOOLEAN");
    if (is_instance(value, c.global("str"))) return header_type(c, "STRING");
    if (is_instance(value, py::make_tuple(c.global("int"), c.global("float")))) return header_type(c, "NUMBER");
    if (is_instance(value, c.global("datetime").attr("date"))) return header_type(c, "DATE");
    raise(PyExc_ValueError, "value " + repr_utf8(value) + " is of unsupported type " +
                                str_utf8(py::type::handle_of(value)));
}

py::object cell_serialize(Call& c) {
    py::handle self = c.self();
    py::object value = self.attr("value");
    py::object datetime = c.global("datetime");
    py::dict form;
    form["value"] = is_instance(value, py::make_tuple(datetime.attr("datetime"), datetime.attr("date")))
                        ? value.attr("isoformat")()
                        : value;
    for (const char* colour : {"text_color", "background_color"}) {
        py::object color = self.attr(colour);
        if (truthy(color)) form[colour] = color.attr("hex");
    }
    py::object text_style = self.attr("_text_style");
    if (truthy(text_style)) form["text_style"] = text_style;
    return form;
}

// ---- TableHeader -----------------------------------------------------------------

py::object header_init(Call& c) {
    py::handle self = c.self();
    self.attr("title") = c["title"];
    self.attr("_data_type") = py::none();

    py::handle num_decimals = c["num_decimals"];
    if (!num_decimals.is_none()) {
        PyObject* below = PyObject_RichCompare(num_decimals.ptr(), py::int_(0).ptr(), Py_LT);
        if (!below) throw py::error_already_set();
        if (truthy(py::reinterpret_steal<py::object>(below)))
            raise(PyExc_ValueError, "num_decimals must be 0 or greater");
    }
    self.attr("_num_decimals") = num_decimals;

    py::handle align = c["align"];
    if (!truthy(align)) {
        self.attr("_align") = py::none();
        return py::none();
    }
    py::object member;
    try {
        member = c.global("TableHeader").attr("_ALIGN")(align);
    } catch (py::error_already_set& caught) {
        if (!caught.matches(PyExc_ValueError)) throw;
        raise_in_except(PyExc_ValueError, "align must be 'center', 'left' or 'right'", caught);
    }
    self.attr("_align") = member.attr("value");
    return py::none();
}

py::object header_serialize(Call& c) {
    py::handle self = c.self();
    py::handle column_index = c["column_index"];
    py::dict form;

    py::object data_type = self.attr("_data_type");
    form["data_type"] = truthy(data_type) ? data_type.attr("value") : header_type(c, "MIXED").attr("value");

    py::object title = self.attr("title");
    bool has_title = truthy(title);
    if (!column_index.is_none()) {
        py::object key = text(column_index);
        if (has_title) key = key + text(title);
        py::object md5 = c.global("hashlib").attr("md5");
        form["id"] = md5(key.attr("encode")("utf-8"), py::arg("usedforsecurity") = false).attr("hexdigest")();
    }
    if (has_title) form["title"] = title;

    py::object align = self.attr("_align");
    if (truthy(align)) form["align"] = align;
    py::object num_decimals = self.attr("_num_decimals");
    if (!num_decimals.is_none()) form["num_decimals"] = num_decimals;
    return form;
}

}  // namespace

ClassDecl table_cell_class() {
    return ClassDecl{"TableCell", {},
        "One value of a table view, with optional styling.",
        {
            method("__init__",
                   "(self, value: 'TableCellValue', *, text_color: 'Optional[Color]' = None, "
                   "background_color: 'Optional[Color]' = None, "
                   "text_style: \"Optional[Literal['bold', 'italic']]\" = None)",
                   cell_init,
                   ":param value: The cell's value.\n"
                   ":param text_color: Colour of the text.\n"
                   ":param background_color: Colour of the cell's background.\n"
                   ":param text_style: 'bold' or 'italic'.\n"
                   ":raises ValueError: for another text_style."),
            method("_get_inferred_type", "(self) -> \"Optional['TableHeader._TYPE']\"", cell_inferred_type),
            method("_serialize", "(self) -> 'dict'", cell_serialize),
        }};
}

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
                py::dict props;
                props["num_decimals"] = "_num_decimals";
                props["align"] = "_align";
                return props;
            }),
            method("__init__",
                   "(self, title: 'str', *, align: \"Optional[Literal['center', 'left', 'right']]\" = None, "
                   "num_decimals: 'Optional[int]' = None)",
                   header_init,
                   ":param title: The header's text.\n"
                   ":param align: Alignment of the column's or row's content: 'center', 'left' or 'right'.\n"
                   ":param num_decimals: Number of decimals with which numbers are shown (0 or more).\n"
                   ":raises ValueError: for another alignment or a negative number of decimals."),
            method("_serialize", "(self, *, column_index: 'Optional[int]') -> 'dict'", header_serialize),
        }};
}

}  // namespace ostrel::views
