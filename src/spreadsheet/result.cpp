// SpreadsheetResult: the values and the filled workbook that the spreadsheet
// services hand back.
#include "spreadsheet/spreadsheet.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"

namespace ostrel::spreadsheet {

// File is looked up in the caller's module through c, so both services share this test without
// holding a reference to the class.
bool lives_at_url(const Call& c, py::handle file) {
    py::object url = get_attr(get_attr(c.global("File"_n), "SourceType"_n), "URL"_n);
    PyObject* same = PyObject_RichCompare(get_attr(file, "source_type"_n).ptr(), url.ptr(), Py_EQ);
    // A null result means the comparison itself raised. The pending Python error has to be thrown
    // here, before the pointer is taken over as an object.
    if (!same) throw py::error_already_set();
    // The comparison returns a new reference, so it is stolen and not borrowed. Python's == may
    // yield any object, hence the truth test.
    return truthy(py::reinterpret_steal<py::object>(same));
}

namespace {

constexpr Params kInit{"(self, *, values: 'dict' = None, file: 'File' = None)"};

// A file at a URL is copied, so the result holds its content however long
// the URL stays valid.
py::object result_init(Call& c) {
    py::handle self = c.self();
    py::object file = py::reinterpret_borrow<py::object>(c[kInit["file"]]);
    set_attr(self, "_values"_n, c[kInit["values"]]);
    // The truth test comes first, so a missing file, None, is never asked for its source_type.
    if (truthy(file) && lives_at_url(c, file)) file = call_method(file, "copy"_n);
    set_attr(self, "_file"_n, file);
    return py::none();
}

py::object result_values(Call& c) {
    py::object values = get_attr(c.self(), "_values"_n);
    // Only None counts as missing. An empty dict is returned as it is.
    if (values.is_none()) raise(PyExc_ValueError, "This result does not contain values");
    return values;
}

// Goes through the file property and not _file, so a result without a file raises that property's
// ValueError here too.
py::object result_file_content(Call& c) { return call_method(get_attr(c.self(), "file"_n), "getvalue_binary"_n); }

py::object result_file(Call& c) {
    py::object file = get_attr(c.self(), "_file"_n);
    if (file.is_none()) raise(PyExc_ValueError, "This result does not have a file");
    return file;
}

constexpr Params kGetValue{"(self, name: 'str') -> 'Any'"};

// Reads _values directly and not through the values property, so missing values raise
// SpreadsheetError here instead of ValueError.
py::object result_get_value(Call& c) {
    py::object values = get_attr(c.self(), "_values"_n);
    if (values.is_none())
        raise(c.global("SpreadsheetError"_n), "Run evaluate spreadsheet first before trying to get results.");
    py::handle name = c[kGetValue["name"]];
    try {
        // The lookup has to happen inside the try block, as it is what raises the KeyError.
        return values[name];
    } catch (py::error_already_set& e) {
        // Other errors pass through unchanged, such as the TypeError for a name that cannot be
        // hashed.
        if (!e.matches(PyExc_KeyError)) throw;
        py::object spreadsheet_error = c.global("SpreadsheetError"_n);
        // An unknown name 'depth' gives "Unknown cell: depth", with the KeyError handed along to
        // raise_from.
        raise_from(spreadsheet_error, "Unknown cell: " + str_utf8(name), e);
    }
}

}  // namespace

// A result may hold just one of its two parts. SpreadsheetTemplate.render passes only a file, so
// on its result file and file_content work, while values and get_value raise.
ClassDecl result_class() {
    return ClassDecl{"SpreadsheetResult", {},
        "What a spreadsheet service hands back: the values of an evaluation, the filled spreadsheet\n"
        "file, or both. Made by SpreadsheetCalculation.evaluate and SpreadsheetTemplate.render; an\n"
        "app is not meant to make one itself.",
        {
            method("__init__", kInit, result_init,
                   ":param values: The output values by name.\n"
                   ":param file: The filled spreadsheet."),
            property("values", "(self) -> 'dict'", result_values,
                     "The output values by name.\n\n:raises ValueError: when the result holds no values."),
            property("file_content", "(self) -> 'bytes'", result_file_content,
                     "The content of the filled spreadsheet.\n\n:raises ValueError: when the result holds no file."),
            property("file", "(self) -> 'File'", result_file,
                     "The filled spreadsheet.\n\n:raises ValueError: when the result holds no file."),
            method("get_value", kGetValue, result_get_value,
                   "The value of the output of the given name.\n\n"
                   ":raises SpreadsheetError: when the result holds no values, or none of that name."),
        }};
}

}  // namespace ostrel::spreadsheet
