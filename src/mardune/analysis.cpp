// MarduneAnalysis: the worker job that runs the settlement program on an
// input file, and the result files taken out of the worker's reply.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/unpack.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// `raise cls(text)`, as the raise statement treats what the call made.
[[noreturn]] void raise_made(py::handle cls, py::handle text) {
    py::object made = py::reinterpret_borrow<py::object>(cls)(text);
    if (!PyExceptionInstance_Check(made.ptr())) raise(PyExc_TypeError, "exceptions must derive from BaseException");
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(made.ptr())), made.ptr());
    throw py::error_already_set();
}

py::object analysis_init(Call& c) {
    c.self().attr("input_file") = c.arg(1);
    c.super().attr("__init__")("mardune", py::arg("version") = 1);
    return py::none();
}

py::object handle_execution_error(Call& c) {
    py::object entry = c.global("_dseries_exception_map").attr("get")(c.arg(1), py::make_tuple("", py::none()));
    auto [text, cls] = unpack<2>(entry);
    if (cls.is_none()) return py::none();
    raise_made(cls, text);
}

py::object generate_job_content(Call& c) {
    py::object input = c.self().attr("input_file");
    py::object content = is_instance(input, c.global("BytesIO")) ? input.attr("getvalue")()
                                                                 : input.attr("getvalue_binary")();
    py::object body = c.global("base64").attr("b64encode")(content).attr("decode")();
    return c.global("_JobContent")(py::arg("body") = body);
}

py::object get_output_file(Call& c) {
    py::object reply = c.self().attr("_get_result_content")();
    py::object body = c.global("_get_dseries_file_body")(reply, c.arg(1));
    if (!truthy(c.arg(2))) return body;
    if (body.is_none()) return py::none();
    py::object stream = c.global("cast")(c.global("BytesIO"), body);
    return c.global("File").attr("from_data")(stream.attr("getvalue")());
}

py::object get_sld_file(Call& c) {
    py::handle as_file = c.arg(1);
    py::object sld = c.self().attr("get_output_file")(py::arg("extension") = ".sld", py::arg("as_file") = as_file);
    if (!truthy(sld)) raise(PyExc_ValueError, "sld file could not be obtained.");
    if (truthy(as_file)) return c.global("cast")(c.global("File"), sld);
    py::object stream = c.global("cast")(c.global("BytesIO"), sld);
    return c.global("StringIO")(stream.attr("getvalue")().attr("decode")("utf-8"));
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
            method("__init__", "(self, input_file: 'Union[BytesIO, File]')", analysis_init,
                   ":param input_file: The Mardune input file (.sli)."),
            method("_handle_execution_error", "(self, message: 'str') -> 'None'", handle_execution_error),
            method("_generate_job_content", "(self) -> '_JobContent'", generate_job_content),
            method("get_output_file",
                   "(self, extension: 'str' = '.sld', *, as_file: 'bool' = False) -> "
                   "'Optional[Union[BytesIO, File]]'",
                   get_output_file,
                   "A result file of the analysis, None when the worker sent no such file.\n\n"
                   ":param extension: Extension of the file: '.sld', '.slo', '.error.log' or '.err'.\n"
                   ":param as_file: Return a File instead of a byte stream."),
            method("get_sld_file", "(self, *, as_file: 'bool' = False) -> 'Union[StringIO, File]'", get_sld_file,
                   "The .sld result file, as a text stream or, with as_file, a File.\n\n"
                   ":raises ValueError: when the worker sent no .sld file."),
        }};
}

}  // namespace ostrel::mardune
