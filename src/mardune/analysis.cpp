// MarduneAnalysis: the worker job that runs the settlement program on an
// input file, and the result files taken out of the worker's reply.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"
#include "support/unpack.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// `raise cls(text)`, as the raise statement treats what the call made.
[[noreturn]] void raise_made(py::handle cls, py::handle text) {
    // Calling the class gives the instance to raise. A callable can return anything, so the result
    // is checked before it is used as an exception.
    py::object made = call(cls, text);
    if (!PyExceptionInstance_Check(made.ptr())) raise(PyExc_TypeError, "exceptions must derive from BaseException");
    // The type comes from the object that was made and not from `cls`, because a class may build
    // an instance of another class. The Python error must be set before the throw, since
    // error_already_set takes over the pending error.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(made.ptr())), made.ptr());
    throw py::error_already_set();
}

// The bodies look up their arguments by the names written in these signature texts, so a renamed
// parameter has to change in both places.
constexpr Params kInit{"(self, input_file: 'Union[BytesIO, File]')"};

// The input file is kept on the instance because generate_job_content reads it later, when the
// body of the job is made. The base initialiser gets the program name and the version by keyword.
py::object analysis_init(Call& c) {
    static PyObject* const version = PyLong_FromLong(1);
    set_attr(c.self(), "input_file"_n, c[kInit["input_file"]]);
    call_super(c, "__init__"_n, {"mardune"_n}, kw<"version">, {version});
    return py::none();
}

constexpr Params kHandleError{"(self, message: 'str') -> 'None'"};

// The message as a whole is the key into the exception map, whose entries are pairs of text and
// class, in that order. A known message raises its class with the mapped text; an unknown one
// raises nothing and returns None.
py::object handle_execution_error(Call& c) {
    // The default has the same two-part shape as a map entry, with None as its class, so a message
    // that is not in the map still passes the unpacking below. It is built once and kept for the
    // life of the process.
    static PyObject* const no_error = Py_BuildValue("(sO)", "", Py_None);
    py::object entry = call_method(c.global("_dseries_exception_map"_n), "get"_n, c[kHandleError["message"]],
                                   py::handle(no_error));
    auto [text, cls] = unpack<2>(entry);
    if (cls.is_none()) return py::none();
    raise_made(cls, text);
}

constexpr Params kJobContent{"(self) -> '_JobContent'"};

// Turns the input file into text that a job body can carry: raw bytes, then base64, then a string.
// Content b"abc" becomes b"YWJj" and is sent as "YWJj".
py::object generate_job_content(Call& c) {
    py::object input = get_attr(c.self(), "input_file"_n);
    // The two input types name their byte getter differently. For a BytesIO, getvalue gives the
    // whole buffer wherever the stream position is, so a stream that was already read is still
    // sent complete.
    py::object content = is_instance(input, c.global("BytesIO"_n)) ? call_method(input, "getvalue"_n)
                                                                   : call_method(input, "getvalue_binary"_n);
    py::object encoded = call_method(c.global("base64"_n), "b64encode"_n, content);
    py::object job_content = c.global("_JobContent"_n);
    // b64encode returns bytes, so the decode is needed to get a string.
    return call(job_content, {}, kw<"body">, {call_method(encoded, "decode"_n)});
}

constexpr Params kOutputFile{
    "(self, extension: 'str' = '.sld', *, as_file: 'bool' = False) -> 'Optional[Union[BytesIO, File]]'"};

// Takes the reply through the base class and picks the file by its extension. Without as_file the
// picked stream, or None, goes back as it is; with as_file its bytes are wrapped in a File.
py::object get_output_file(Call& c) {
    py::object reply = call_method(c.self(), "_get_result_content"_n);
    py::object body = call(c.global("_get_dseries_file_body"_n), reply, c[kOutputFile["extension"]]);
    if (!truthy(c[kOutputFile["as_file"]])) return body;
    // A missing file stays None with as_file too; without this step the getvalue call below would
    // be made on None.
    if (body.is_none()) return py::none();
    py::object cast = c.global("cast"_n);
    py::object stream = call(cast, c.global("BytesIO"_n), body);
    return method_of(c.global("File"_n), "from_data"_n)(call_method(stream, "getvalue"_n));
}

constexpr Params kSldFile{"(self, *, as_file: 'bool' = False) -> 'Union[StringIO, File]'"};

// Builds on get_output_file, called through the instance so that an override in a subclass is
// respected. Unlike that method it never returns None: a missing file becomes a ValueError.
py::object get_sld_file(Call& c) {
    py::handle as_file = c[kSldFile["as_file"]];
    py::object sld = call_method(c.self(), "get_output_file"_n, {}, kw<"extension", "as_file">, {".sld"_n, as_file});
    // A BytesIO is true even when it holds no bytes, so an empty stream is not reported as
    // missing.
    if (!truthy(sld)) raise(PyExc_ValueError, "sld file could not be obtained.");
    py::object cast = c.global("cast"_n);
    // A File leaves here undecoded; the UTF-8 step below applies to the text stream alone, where
    // bytes that are not valid UTF-8 raise a UnicodeDecodeError.
    if (truthy(as_file)) return call(cast, c.global("File"_n), sld);
    py::object stream = call(cast, c.global("BytesIO"_n), sld);
    py::object text = call_method(call_method(stream, "getvalue"_n), "decode"_n, "utf-8"_n);
    return call(c.global("StringIO"_n), text);
}

}  // namespace

ClassDecl mardune_analysis_class() {
    return ClassDecl{"MarduneAnalysis", {"ExternalProgram"},
        "Runs an analysis with the Mardune settlement program on a separate worker.\n\n"
        "Start the analysis with :meth:`~.ExternalProgram.execute`, giving a time-out in seconds; after it has\n"
        "finished, :meth:`get_output_file` gives the result files.\n\n"
        "Example::\n\n"
        "    input_file = File.from_data(\"contents of the .sli input file\")\n"
        "    analysis = MarduneAnalysis(input_file=input_file)\n"
        "    analysis.execute(timeout=10)\n"
        "    output_file = analysis.get_output_file()  # the .sld file as a byte stream\n"
        "    sld_file = analysis.get_sld_file()  # the same as a text stream, to post-process\n\n"
        "Errors that can be raised during the calculation:\n\n"
        "    - :class:`ostrel.errors.ExecutionError`: generic error; its message gives more information.",
        {
            method("__init__", kInit, analysis_init,
                   ":param input_file: The Mardune input file (.sli)."),
            method("_handle_execution_error", kHandleError, handle_execution_error),
            method("_generate_job_content", kJobContent, generate_job_content),
            method("get_output_file", kOutputFile, get_output_file,
                   "A result file of the analysis, None when the worker sent no such file.\n\n"
                   ":param extension: Extension of the file: '.sld', '.slo', '.error.log' or '.err'.\n"
                   ":param as_file: Return a File instead of a byte stream."),
            method("get_sld_file", kSldFile, get_sld_file,
                   "The .sld result file, as a text stream or, with as_file, a File.\n\n"
                   ":raises ValueError: when the worker sent no .sld file."),
        }};
}

}  // namespace ostrel::mardune
