// Filling a spreadsheet template with named cells, direct cells and ranges
// through the platform's fill service: SpreadsheetTemplate, render_spreadsheet
// and the job they post.
#include "spreadsheet/spreadsheet.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"
#include "support/streams.hpp"
#include "support/unpack.hpp"

namespace ostrel::spreadsheet {

// A stream the app has written or read stands at its end; the service must
// still get all of it, and the app finds its stream where it left it.
py::object upload_whole_stream(py::handle api, py::handle stream) {
    // Made on the first call and kept for the life of the process, so each upload reuses the same
    // zero.
    static PyObject* const start = PyLong_FromLong(0);
    // The position must be read before the seek below moves it. A stream standing at 4096 is
    // uploaded from 0 and then put back to 4096.
    py::object position = call_method(stream, "tell"_n);
    call_method(stream, "seek"_n, start);
    py::object url;
    // The second step puts the position back even when the upload raises. url is declared outside
    // so that the first step can hand its value out.
    run_finally([&] { url = call_method(api, "_upload_temporary_file"_n, stream); },
                [&] { call_method(stream, "seek"_n, position); });
    return url;
}

namespace {

// ---- SpreadsheetTemplate ---------------------------------------------------------

constexpr Params kInit{
    "(self, file: 'BytesIO', input_cells: 'List[Union[DirectInputCell, NamedInputCell, InputCellRange]]')"};

// Nothing is checked or sent here. Wrong or duplicate cells show up only when render builds the
// request.
py::object template_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "_file"_n, c[kInit["file"]]);
    set_attr(self, "_input_cells"_n, c[kInit["input_cells"]]);
    // None marks a template that has not been rendered, and the result property tests for it.
    set_attr(self, "_result"_n, py::none());
    return py::none();
}

constexpr Params kFromPath{
    "(cls, file_path: 'Union[str, bytes, os.PathLike]', "
    "input_cells: 'List[Union[DirectInputCell, NamedInputCell, InputCellRange]]') -> \"'SpreadsheetTemplate'\""};

py::object template_from_path(Call& c) {
    py::object file = copy_into_memory(c, c[kFromPath["file_path"]]);
    // Calls the class the method was called on, so a subclass gets an instance of itself. Its
    // constructor must accept the keywords file and input_cells.
    return call(c.self(), {}, kw<"file", "input_cells">, {file, c[kFromPath["input_cells"]]});
}

// Each call runs a new fill job and replaces the stored result. If the job raises, _result is not
// touched, so an earlier result stays readable.
py::object template_render(Call& c) {
    py::handle self = c.self();
    // Looked up in the module on each call, so a mock put in place of render_spreadsheet takes
    // effect here.
    py::object render_spreadsheet = c.global("render_spreadsheet"_n);
    py::object filled = call(render_spreadsheet, {get_attr(self, "_file"_n), get_attr(self, "_input_cells"_n)});
    // The constructor of SpreadsheetResult copies a file that lives at a URL, so the result does
    // not depend on the download URL later on.
    set_attr(self, "_result"_n, call(c.global("SpreadsheetResult"_n), {}, kw<"file">, {filled}));
    return get_attr(self, "_result"_n);
}

py::object template_result(Call& c) {
    py::object result = get_attr(c.self(), "_result"_n);
    if (result.is_none()) raise(c.global("SpreadsheetError"_n), "Render template first before trying to get results");
    return result;
}

// ---- the fill job ------------------------------------------------------------------

constexpr Params kRender{
    "(template: 'BinaryIO', cells: 'List[Union[DirectInputCell, NamedInputCell, InputCellRange]]') -> 'File'"};

// Builds the request body, posts it, then opens the filled file. An error in either of the first
// two steps leaves no file to return.
py::object render_spreadsheet(Call& c) {
    py::object body = call(c.global("_create_fill_spreadsheet_request_body"_n), c[kRender["template"]],
                           c[kRender["cells"]]);
    call(c.global("_call_fill_spreadsheet_addon"_n), body);
    // The job's return value is not used. The place of the filled file was fixed when the body was
    // built, so it is read back from there.
    return method_of(c.global("File"_n), "from_url"_n)(get_item(body, "result_download_url"_n));
}

constexpr Params kRequestBody{
    "(template: 'BinaryIO', cells: 'List[Union[DirectInputCell, NamedInputCell, InputCellRange]]') -> 'dict'"};

// Sorts the cells into three groups by type, then uploads the template and puts everything into
// one dict. A bad cell raises before the upload, so it costs no request.
py::object fill_request_body(Call& c) {
    py::list direct_cells;
    // Serves only to find duplicates. What is sent is the list direct_cells.
    py::set direct_cell_addresses;
    py::dict named_cells;
    py::list cell_ranges;
    // Every cell is checked before anything reaches the platform.
    for (py::handle cell : py::reinterpret_borrow<py::iterable>(c[kRequestBody["cells"]])) {
        if (is_instance(cell, c.global("DirectInputCell"_n))) {
            // The sheet is part of the address, so B3 on Sheet1 and B3 on Sheet2 do not clash.
            // DirectInputCell('Sheet1', 'B', 3, 2.5) gives the address ('Sheet1', 3, 'B').
            py::tuple address =
                tuple_of({get_attr(cell, "sheet_name"_n), get_attr(cell, "row"_n), get_attr(cell, "column"_n)});
            // Serializing comes before the duplicate check, so a cell that fails to serialize
            // raises its own error even when its address is also taken.
            py::object entry = call_method(cell, "serialize"_n);
            if (contains(direct_cell_addresses, address)) {
                py::object spreadsheet_error = c.global("SpreadsheetError"_n);
                raise(spreadsheet_error,
                      "There are two equal direct cell addresses for address: " + utf8(formatted(address)));
            }
            direct_cell_addresses.add(address);
            direct_cells.append(entry);
        } else if (is_instance(cell, c.global("NamedInputCell"_n))) {
            py::object entry = call_method(cell, "serialize_for_fill_spreadsheet"_n);
            py::object name = get_attr(cell, "name"_n);
            // Without this check the update below would silently replace the earlier cell's value.
            // The check relies on each entry being keyed by the cell's name.
            if (contains(named_cells, name)) {
                py::object spreadsheet_error = c.global("SpreadsheetError"_n);
                raise(spreadsheet_error, "There are two equal named cells for name: " + utf8(formatted(name)));
            }
            // The entry is a mapping, so it is merged into the one dict of named cells, whereas
            // direct cells and ranges are collected in lists.
            call_method(named_cells, "update"_n, entry);
        } else if (is_instance(cell, c.global("InputCellRange"_n))) {
            cell_ranges.append(call_method(cell, "serialize"_n));
        } else {
            // An object of another type, such as a plain tuple, raises ValueError and not
            // SpreadsheetError, so a caller that catches only the latter will not see it.
            raise(PyExc_ValueError, "Undefined cell type");
        }
    }

    // Created only once all cells have passed, and used for both the template upload and the
    // result's URLs.
    py::object api = call(c.global("API"_n));
    py::object template_url = upload_whole_stream(api, c[kRequestBody["template"]]);
    // The order matters: the upload URL, its form fields, then the download URL, as they are
    // assigned below.
    auto urls = unpack<3>(call_method(api, "_generate_temporary_file_urls"_n));

    // The size matches the seven keys set below.
    py::dict body = new_dict(7);
    set_item(body, "download_url"_n, template_url);
    set_item(body, "result_upload_url"_n, urls[0]);
    set_item(body, "result_upload_fields"_n, urls[1]);
    // render_spreadsheet reads this key after the job, so it must keep its name on both sides.
    set_item(body, "result_download_url"_n, urls[2]);
    // The three groups are always present, as an empty dict or list when no cell of that type was
    // given.
    set_item(body, "named_cells"_n, named_cells);
    set_item(body, "direct_cells"_n, direct_cells);
    set_item(body, "cell_ranges"_n, cell_ranges);
    return body;
}

constexpr Params kCallAddon{"(body: 'dict') -> 'str'"};

py::object call_fill_addon(Call& c) {
    static PyObject* const timeout = PyLong_FromLong(60);
    // All three service errors map to this one class, so callers need to catch only
    // SpreadsheetError for them.
    py::object error = c.global("SpreadsheetError"_n);
    // Error names that the service reports, not the interpreter's classes.
    py::dict error_mapping = new_dict(3);
    set_item(error_mapping, "TypeError"_n, error);
    set_item(error_mapping, "InvalidInputError"_n, error);
    set_item(error_mapping, "SpreadsheetTemplaterError"_n, error);
    // Returns the endpoint's answer unchanged. Errors whose names are not in the mapping are left
    // to _post_on_addon_endpoint.
    return call(c.global("_post_on_addon_endpoint"_n), {"fillspreadsheet/v2/jobs/"_n, c[kCallAddon["body"]]},
                kw<"timeout", "error_mapping">, {timeout, error_mapping});
}

}  // namespace

// The result property works only after render has succeeded once; before that it raises
// SpreadsheetError.
ClassDecl template_class() {
    return ClassDecl{"SpreadsheetTemplate", {},
        "A spreadsheet template filled with values by the platform's fill service.\n\n"
        "Prefer the function render_spreadsheet, which does the same and hands back the filled file.\n\n"
        "Example::\n\n"
        "    cells = [NamedInputCell('width', 5), DirectInputCell('Sheet1', 'B', 3, 2.5)]\n"
        "    template = SpreadsheetTemplate.from_path('template.xlsx', cells)\n"
        "    result = template.render()\n"
        "    content = result.file_content",
        {
            method("__init__", kInit, template_init,
                   ":param file: The template, a BytesIO of a spreadsheet file.\n"
                   ":param input_cells: The cells to fill: named and direct input cells and input cell ranges."),
            classmethod("from_path", kFromPath, template_from_path,
                        "A template of the spreadsheet at a local path.\n\n"
                        ":param file_path: Complete path of the file, extension included.\n"
                        ":param input_cells: The cells to fill."),
            method("render", "(self) -> 'SpreadsheetResult'", template_render,
                   "Fills the template and returns the filled file in a SpreadsheetResult.\n\n"
                   "This reaches the platform's service, so it needs to be mocked in automated unit and\n"
                   "integration tests.\n\n"
                   ":raises SpreadsheetError: when two cells share an address or a name, or filling fails."),
            property("result", "(self) -> 'SpreadsheetResult'", template_result,
                     "The result of the last render.\n\n"
                     ":raises SpreadsheetError: when the template has not been rendered."),
        }};
}

// SpreadsheetTemplate.render looks this function up by its registered name, so renaming it here
// breaks that method as well as the entry in __all__.
FunctionDecl render_spreadsheet_function() {
    return FunctionDecl{"render_spreadsheet", kRender, render_spreadsheet,
        "Fills a spreadsheet template with the values of named cells, direct cells and cell ranges.\n\n"
        "Example::\n\n"
        "    cells = [NamedInputCell('width', 5), DirectInputCell('Sheet1', 'A', 2, 'text')]\n"
        "    with open('template.xlsx', 'rb') as template:\n"
        "        filled = render_spreadsheet(template, cells)\n\n"
        "This reaches the platform's service, so it needs to be mocked in automated unit and\n"
        "integration tests.\n\n"
        ":param template: The spreadsheet template, a readable byte stream.\n"
        ":param cells: The cells to fill: NamedInputCell, DirectInputCell and InputCellRange objects.\n"
        ":returns: The filled spreadsheet.\n"
        ":raises SpreadsheetError: when two cells share an address or a name, or filling fails."};
}

// render_spreadsheet finds this helper by the registered string, so the two must change together.
FunctionDecl fill_request_body_function() {
    return FunctionDecl{"_create_fill_spreadsheet_request_body", kRequestBody, fill_request_body,
        "The body of the fill job: the uploaded template, where the filled file goes, and the cells.\n\n"
        ":raises SpreadsheetError: when there are duplicate cells."};
}

// Registered under the name that render_spreadsheet calls. Replacing this global keeps the job
// from being posted, but the template upload has already happened by then.
FunctionDecl call_fill_addon_function() {
    return FunctionDecl{"_call_fill_spreadsheet_addon", kCallAddon, call_fill_addon};
}

}  // namespace ostrel::spreadsheet
