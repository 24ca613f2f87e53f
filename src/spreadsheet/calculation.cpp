// SpreadsheetCalculation: a workbook evaluated with named inputs by the
// platform's evaluation service.
#include "spreadsheet/spreadsheet.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"
#include "support/unpack.hpp"

namespace ostrel::spreadsheet {
namespace {

// Raises NotImplementedError without a message. The Python error must be set first, because
// error_already_set picks up the pending error when constructed. Being noreturn, it can end a
// function that returns a value.
[[noreturn]] void not_implemented_error() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

constexpr Params kInit{"(self, file: 'Union[BytesIO, File]', inputs: 'List[SpreadsheetCalculationInput]')"};

py::object calculation_init(Call& c) {
    py::handle self = c.self();
    // Held as an owning object because the next line may replace it with a copy.
    py::object file = py::reinterpret_borrow<py::object>(c[kInit["file"]]);
    // The URL question is asked only of a File. Other files are kept as the same object, and an
    // unsupported type is not refused here: it fails later, in the file property or when the
    // request body is made.
    if (is_instance(file, c.global("File"_n)) && lives_at_url(c, file)) file = call_method(file, "copy"_n);
    set_attr(self, "_file"_n, file);
    // The list is stored as given, and duplicate names are not looked for until evaluate builds
    // the request.
    set_attr(self, "_inputs"_n, c[kInit["inputs"]]);
    // None marks a calculation that has not been evaluated; calculation_result tests for it.
    set_attr(self, "_result"_n, py::none());
    return py::none();
}

constexpr Params kFromPath{
    "(cls, file_path: 'Union[str, bytes, os.PathLike]', inputs: 'List[SpreadsheetCalculationInput]') -> "
    "\"'SpreadsheetCalculation'\""};

py::object calculation_from_path(Call& c) {
    py::object file = call_method(c.global("File"_n), "from_path"_n, c[kFromPath["file_path"]]);
    // self() is the class here, so a subclass gets an instance of its own. Its __init__ must
    // accept the keywords file and inputs.
    return call(c.self(), {}, kw<"file", "inputs">, {file, c[kFromPath["inputs"]]});
}

py::object calculation_file(Call& c) {
    py::object file = get_attr(c.self(), "_file"_n);
    if (is_instance(file, c.global("File"_n))) return file;
    // getvalue returns the entire buffer whatever the stream position, so a partly read BytesIO
    // still gives a complete File. A new File is made at each access.
    if (is_instance(file, c.global("BytesIO"_n)))
        return method_of(c.global("File"_n), "from_data"_n)(call_method(file, "getvalue"_n));
    not_implemented_error();
}

constexpr Params kEvaluate{"(self, include_filled_file: 'bool' = False) -> 'SpreadsheetResult'"};

py::object calculation_evaluate(Call& c) {
    // Created once and kept for the life of the process, so calls share one int object and nothing
    // releases it.
    static PyObject* const timeout = PyLong_FromLong(60);
    py::handle self = c.self();
    py::handle include_filled_file = c[kEvaluate["include_filled_file"]];
    // Looked up on the instance, so a subclass may override it. Duplicate names and unsupported
    // files raise in there, before the evaluation request is posted.
    py::object body = method_of(self, "_create_request_body"_n)(get_attr(self, "_inputs"_n), include_filled_file);
    // Pairs the error name used by the service with the exception class that callers of evaluate
    // are told to expect.
    py::dict error_mapping = new_dict(1);
    set_item(error_mapping, "SpreadsheetEvaluatorError"_n, c.global("SpreadsheetError"_n));
    py::object reply = call(c.global("_post_on_addon_endpoint"_n), {"evaluatespreadsheet/v3/jobs/"_n, body},
                            kw<"timeout", "error_mapping">, {timeout, error_mapping});
    py::object values = get_item(reply, "output"_n);
    py::object result;
    if (truthy(include_filled_file)) {
        // The address comes from the request body, not from the reply: it was generated together
        // with the upload address that the service was given for the filled file.
        py::object filled = method_of(c.global("File"_n), "from_url"_n)(get_item(body, "result_download_url"_n));
        result = call(c.global("SpreadsheetResult"_n), {}, kw<"values", "file">, {values, filled});
    } else {
        // The file keyword is left out altogether, so SpreadsheetResult falls back on its own
        // default for it.
        result = call(c.global("SpreadsheetResult"_n), {}, kw<"values">, {values});
    }
    // Reached only when the request succeeded, so a failed evaluation leaves an earlier result in
    // place.
    set_attr(self, "_result"_n, result);
    return get_attr(self, "_result"_n);
}

py::object calculation_result(Call& c) {
    py::object result = get_attr(c.self(), "_result"_n);
    // Tests for the None set by __init__, so a result that is merely falsy would still be
    // returned.
    if (result.is_none())
        raise(c.global("SpreadsheetError"_n), "Run evaluate spreadsheet first before trying to get results.");
    return result;
}

constexpr Params kRequestBody{
    "(self, inputs: 'List[SpreadsheetCalculationInput]', include_filled_file: 'bool') -> 'dict'"};

py::object calculation_request_body(Call& c) {
    py::handle self = c.self();
    // Every input is checked before anything reaches the platform.
    py::dict variables;
    // Names are compared as Python set members, so they must be hashable. With inputs named x, y,
    // x the third one raises.
    py::set variable_names;
    for (py::handle input : py::reinterpret_borrow<py::iterable>(c[kRequestBody["inputs"]])) {
        py::object name = get_attr(input, "name"_n);
        if (contains(variable_names, name)) {
            py::object spreadsheet_error = c.global("SpreadsheetError"_n);
            raise(spreadsheet_error, "There are two equal named cell input names for name: " + utf8(formatted(name)));
        }
        variable_names.add(name);
        // The raw value is sent, not its text form. The dict keeps the order of the inputs.
        variables[name] = get_attr(input, "value"_n);
    }

    // Created after the loop, so a duplicate name raises without an API object having been made.
    py::object api = call(c.global("API"_n));
    py::object file = get_attr(self, "_file"_n);
    // Starts as a null object. The branches below either fill it or throw, so it is set by the
    // time it goes into the body.
    py::object template_url;
    if (is_instance(file, c.global("File"_n))) {
        // The upload happens inside the with block, so the file is open while it is read and is
        // closed again even when the upload raises.
        with_block(call_method(file, "open_binary"_n), [&](py::handle stream) {
            template_url = call_method(api, "_upload_temporary_file"_n, stream);
        });
    } else if (is_instance(file, c.global("BytesIO"_n))) {
        template_url = upload_whole_stream(api, file);
    } else {
        not_implemented_error();
    }
    // The three values are used by position: upload address, upload fields, download address.
    // Swapping them would go unnoticed until the service or evaluate used the wrong one.
    auto urls = unpack<3>(call_method(api, "_generate_temporary_file_urls"_n));

    // The size matches the six entries set below. The keys are the service's request format, and
    // evaluate also reads result_download_url back from this dict.
    py::dict body = new_dict(6);
    set_item(body, "download_url"_n, template_url);
    set_item(body, "result_upload_url"_n, urls[0]);
    set_item(body, "result_upload_fields"_n, urls[1]);
    set_item(body, "result_download_url"_n, urls[2]);
    set_item(body, "input"_n, variables);
    set_item(body, "include_filled_file"_n, c[kRequestBody["include_filled_file"]]);
    return body;
}

}  // namespace

// The names registered here are also used from C++: evaluate finds `_create_request_body` by
// attribute lookup, so renaming the entry means changing that call too.
ClassDecl calculation_class() {
    return ClassDecl{"SpreadsheetCalculation", {},
        "A spreadsheet used as a calculation: the platform's evaluation service enters the values of the\n"
        "inputs into the workbook's named cells, lets it recalculate and returns its output values.\n"
        "The workbook must not contain macros; for a spreadsheet with macros use the Excel class of\n"
        "ostrel.external.excel.\n\n"
        "Example::\n\n"
        "    inputs = [\n"
        "        SpreadsheetCalculationInput('x', 1),\n"
        "        SpreadsheetCalculationInput('y', 2),\n"
        "    ]\n"
        "    spreadsheet = SpreadsheetCalculation(file, inputs)\n"
        "    result = spreadsheet.evaluate(include_filled_file=False)\n"
        "    values = result.values",
        {
            method("__init__", kInit, calculation_init,
                   ":param file: The spreadsheet file.\n"
                   ":param inputs: The values for the workbook's named input cells."),
            classmethod("from_path", kFromPath, calculation_from_path,
                        "A calculation of the spreadsheet at a local path.\n\n"
                        ":param file_path: Complete path of the file, extension included.\n"
                        ":param inputs: The values for the workbook's named input cells."),
            property("file", "(self) -> 'File'", calculation_file, "The spreadsheet as a File."),
            method("evaluate", kEvaluate, calculation_evaluate,
                   "Enters the values into the input tab of the sheet, lets the sheet evaluate the input, and\n"
                   "returns the result parameters as key-value pairs in a SpreadsheetResult.\n\n"
                   "This reaches the platform's service, so it needs to be mocked in automated unit and\n"
                   "integration tests.\n\n"
                   ":param include_filled_file: Whether the result also holds the filled-in spreadsheet.\n"
                   ":raises SpreadsheetError: when two inputs share a name, or the service cannot evaluate."),
            property("result", "(self) -> 'SpreadsheetResult'", calculation_result,
                     "The result of the last evaluation.\n\n"
                     ":raises SpreadsheetError: when the spreadsheet has not been evaluated."),
            method("_create_request_body", kRequestBody, calculation_request_body),
        }};
}

}  // namespace ostrel::spreadsheet
