// RobotAnalysis: a Robot structural analysis run as a worker job; the job
// content it hands the worker-job base and the reading of the worker's reply.
#include "robot/robot.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"

namespace ostrel::robot {
namespace {

// The same signature object registers `__init__` and gives analysis_init its argument lookups by
// name, so a parameter renamed here must be renamed in those lookups too. Everything after the `*`
// can be passed by keyword only.
constexpr Params kInit{
    "(self, input_file: 'File', *, return_model: 'bool' = True, return_results: 'bool' = True, "
    "requested_results: 'dict' = None)"};

// Stores the four arguments on the instance, then runs the base class's `__init__` with the name
// "robot" and version 1. The two flags are not checked against each other here: with both false
// the object is still built, and the ValueError comes from command_for once the job content is
// generated.
py::object analysis_init(Call& c) {
    // Made on the first call and kept for the life of the process, so each later call can pass it
    // without creating or releasing a reference.
    static PyObject* const version = PyLong_FromLong(1);
    py::handle self = c.self();
    set_attr(self, "_input_file"_n, c[kInit["input_file"]]);
    set_attr(self, "_return_model"_n, c[kInit["return_model"]]);
    set_attr(self, "_return_results"_n, c[kInit["return_results"]]);
    set_attr(self, "_requested_results"_n, c[kInit["requested_results"]]);
    PyObject* found = nullptr;
    int is_method = super_lookup(c.owner(), self, "__init__"_n, &found);
    // Takes over the reference that super_lookup handed out through `found`, so it is released on
    // every way out, including an exception from the call below.
    py::object base_init = py::reinterpret_steal<py::object>(found);
    // A lookup that yields a plain function needs self as its first argument. In the other case
    // self must be left out, or "robot" would move one position along.
    if (is_method) call(base_init, {self, "robot"_n}, kw<"version">, {version});
    else call(base_init, {"robot"_n}, kw<"version">, {version});
    return py::none();
}

// Goes by Python truthiness rather than identity with True, so a flag given as 1 counts as set and
// one given as None or 0 as unset.
bool flag(py::handle self, Name name) { return truthy(get_attr(self, name)); }

// The worker's command for what the app wants back.
Name command_for(py::handle self) {
    // The flags select one of three commands: both set gives "run_return_model", results alone
    // "run", the model alone "create_model". With neither set there is nothing to ask for, and the
    // raise ends the function without a value.
    if (flag(self, "_return_results"_n) && flag(self, "_return_model"_n)) return "run_return_model"_n;
    if (flag(self, "_return_results"_n) && !flag(self, "_return_model"_n)) return "run"_n;
    if (!flag(self, "_return_results"_n) && flag(self, "_return_model"_n)) return "create_model"_n;
    raise(PyExc_ValueError, "At least one of 'return_results' or 'return_model' should be True.");
}

// Chooses the command first, so an unusable pair of flags raises before the input file is read or
// encoded.
py::object analysis_job_content(Call& c) {
    py::handle self = c.self();
    Name command = command_for(self);
    py::object content = call_method(get_attr(self, "_input_file"_n), "getvalue_binary"_n);
    py::object encoded = call_method(c.global("base64"_n), "b64encode"_n, content);
    // b64encode returns bytes, and decoding them gives the str that the job content carries: file
    // bytes `abc` become b"YWJj", then "YWJj".
    py::object str_file = call_method(encoded, "decode"_n);
    py::object requested_results = get_attr(self, "_requested_results"_n);
    return call(c.global("_JobContent"_n), {}, kw<"str_file", "command", "requested_results">,
                {str_file, command, requested_results});
}

// The flag is tested before the reply, so an analysis made without the model raises even before it
// has run, while one made with it gives None until a reply is there.
py::object analysis_model_file(Call& c) {
    py::handle self = c.self();
    if (!flag(self, "_return_model"_n)) raise(PyExc_ValueError, "Model not available when 'return_model' is False.");
    py::object reply = get_attr(self, "_result_content"_n);
    if (reply.is_none()) return reply;
    // Reverses the base64 step that analysis_job_content applies to the input, here on the reply's
    // "model_file" entry; the decoded bytes then become a File.
    py::object model = method_of(c.global("base64"_n), "b64decode"_n)(get_item(reply, "model_file"_n));
    return call_method(c.global("File"_n), "from_data"_n, model);
}

// Follows the same order as analysis_model_file, flag first and reply second, but hands out the
// "results" entry as it stands, with no decoding.
py::object analysis_results(Call& c) {
    py::handle self = c.self();
    if (!flag(self, "_return_results"_n))
        raise(PyExc_ValueError, "Results not available when 'return_results' is False.");
    py::object reply = get_attr(self, "_result_content"_n);
    if (reply.is_none()) return reply;
    return get_item(reply, "results"_n);
}

}  // namespace

// The base class is given by name, and the module body imports `ExternalProgram` before it calls
// this function. `execute` is not declared here and so has to come from that base.
ClassDecl analysis_class() {
    return ClassDecl{"RobotAnalysis", {"ExternalProgram"},
        "Performs an analysis with Robot on a worker.\n\n"
        "Start the analysis with `execute`, giving a timeout in seconds; after it, `get_results`\n"
        "gives the results and `get_model_file` the evaluated model file.\n\n"
        "Example::\n\n"
        "    analysis = RobotAnalysis(input_file, return_model=True)\n"
        "    analysis.execute(timeout=10)\n"
        "    results = analysis.get_results()\n"
        "    model_file = analysis.get_model_file()\n\n"
        "Exceptions raised during the calculation:\n\n"
        "- ExecutionError: a generic error; its message says more.",
        {
            method("__init__", kInit, analysis_init,
                   ":param input_file: Robot input file in STR format.\n"
                   ":param return_model: When True, the Robot model file (.rtd) is returned.\n"
                   ":param return_results: When True, an analysis is run and its results are returned.\n"
                   ":param requested_results: The result components wanted, per result kind: a dict with\n"
                   "    the keys 'bar_forces', 'bar_displacements', 'bar_stresses', 'bar_deflections',\n"
                   "    'node_reactions' and 'node_displacements', each holding a list of component names.\n"
                   "    None returns all results."),
            method("_generate_job_content", "(self) -> '_JobContent'", analysis_job_content),
            method("get_model_file", "(self) -> 'Optional[File]'", analysis_model_file,
                   "The evaluated model file in .rtd format, or None before `execute`.\n\n"
                   ":raises ValueError: when the analysis was made with return_model False."),
            method("get_results", "(self) -> 'Optional[dict]'", analysis_results,
                   "The results of the analysis, or None before `execute`: a dict per result kind, keyed\n"
                   "by load case id, then element id (and for bars the position along the bar), then\n"
                   "component name::\n\n"
                   "    {\n"
                   "        'bar_forces': {'1': {'1': {'0.000000': {'FX': 1.0}}}},\n"
                   "        'bar_displacements': {'1': {'1': {'0.000000': {'RX': 0.0}}}},\n"
                   "        'bar_stresses': {'1': {'1': {'0.000000': {'FXSX': 1.0}}}},\n"
                   "        'bar_deflections': {'1': {'1': {'0.000000': {'PosUX': 0.0}}}},\n"
                   "        'node_reactions': {'1': {'1': {'FX': 1.0}}},\n"
                   "        'node_displacements': {'1': {'1': {'RX': 0.0}}},\n"
                   "    }\n\n"
                   ":raises ValueError: when the analysis was made with return_results False."),
        }};
}

}  // namespace ostrel::robot
