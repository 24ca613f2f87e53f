// The analysis mocks whose answers are kept per key in a defaultdict of
// answer holders, a key the test did not script getting its default holder
// at its first request: mock_RFEMAnalysis (per load case, beside its model
// file), the generic-type and script-type builders with their forwarders
// (per file name), and mock_Excel (per cell name and per cell address,
// beside its filled template).
#include "testing/analysis.hpp"

namespace ostrel::testing {
namespace {

// Builds decorators whose mocked methods pick an answer holder by load case, file name or cell.
// The factories wrap the scripted sources into holders, put them in a defaultdict through script,
// and store the tables in closure cells that the mocked methods read when called. A missing key
// makes the defaultdict call its factory and keep the new holder, so later requests for that key
// meet the same one. The model file and the Excel template have no key and get a single holder.
// The file-name mocks take one more step: public forwarders look up a shared builder and a patcher
// by name and call the builder.
constexpr Params kAsFile{"(as_file)"};
// Signature for the default factories, which a defaultdict calls with no arguments, and for the
// default File answer, which is asked without as_file.
constexpr Params kNoArguments{"()"};

// Takes as_file from the request, so one function serves both forms of the default answer.
py::object empty_output(Call& c) { return empty_answer(c, c[kAsFile["as_file"]], "BytesIO"_n); }
// Default answer where the caller has no choice of form. It calls empty_file at each request and
// does not keep one File for all of them.
py::object empty_file_answer(Call& c) { return empty_file(c); }

// collections.defaultdict(factory), the module's `collections` read now.
OSTREL_CALLEE_FIRST(1) py::object default_table(const Call& c, py::handle factory) {
    // The factory must be callable without arguments. A lookup of a missing key stores what it
    // returns, whereas get or a membership test would not call it.
    return call(get_attr(c.global("collections"_n), "defaultdict"_n), factory);
}

// table.update({key: holder, ...}) for a truthy mapping of answer sources;
// a None source takes the table's own default holder.
void script(const Call& c, py::handle table, py::handle mapping, py::handle single) {
    // None and an empty mapping leave the table empty, and each key then gets its holder from the
    // default factory on its first lookup.
    if (!truthy(mapping)) return;
    // Read back from the table, so a key scripted as None gets the same kind of holder as a key
    // left out. With {3: file, 5: None}, key 3 gets a holder for the file, key 5 one from the
    // default factory now, and key 7 one from that factory when first requested.
    py::object make_default = get_attr(table, "default_factory"_n);
    py::dict made = holders_of(
        mapping, [&](py::handle source) { return holder_of(c, source, single); },
        [&] { return call(make_default); });
    // The holders are all made before the table changes, so a source that fails to convert leaves
    // the table as it was.
    call_method(table, "update"_n, made);
}

// The two types that count as one answer and not as a sequence of answers. BytesIO needs this
// because it is itself iterable.
py::object files_and_streams(const Call& c) { return tuple_of({c.global("File"_n), c.global("BytesIO"_n)}); }

// ---- mock_RFEMAnalysis -------------------------------------------------------------------

namespace rfem {

// Both the sources and the holders made from them are kept: the mocked methods ask the holders,
// and the sources stay at hand for the lambdas passed to ask.
constexpr Cells kScope{"get_model, get_result, default_answer, mock_model, mock_result, mocked_get_model, "
                       "mocked_get_result"};
// Adds the decorated function to the cells for the wrapper, which the factory's own functions do
// not need.
constexpr Cells kWrapperScope = kScope.with("func");

constexpr Params kFactory{"(get_model: 'Union[Sequence[Union[File, BytesIO]], File, BytesIO]' = None, "
                          "get_result: 'Dict[int, Union[Sequence[Union[File, BytesIO]], File, BytesIO]]' = None) "
                          "-> 'Callable'"};
// Positional arguments and further keywords are accepted, but mocked_get_model reads as_file
// alone. Calls with different arguments therefore draw from the same holder.
constexpr Params kModel{"(*args: 'Any', as_file: 'bool' = False, **kwargs: 'Any') -> 'Union[BytesIO, File]'"};
constexpr Params kResult{
    "(load_case: 'int', *, as_file: 'bool' = False, **kwargs: 'Any') -> 'Union[BytesIO, File]'"};

// A load case the test did not script: a holder of new empty answers.
py::object default_holder(Call& c) { return side_effect(c, cell(c, kScope["default_answer"])); }

// Asks the one model holder, which was either scripted or set to give new empty answers. The check
// follows because a scripted answer may be of the other type than as_file requests.
py::object mocked_get_model(Call& c) {
    py::handle as_file = c[kModel["as_file"]];
    py::object answer = ask(cell(c, kScope["mock_model"]), {as_file}, "RFEMAnalysis", "get_model"_n, "RFEMAnalysis",
                            [&] { return py::reinterpret_borrow<py::object>(cell(c, kScope["get_model"])); });
    check_file_answer(c, answer, as_file, "get_model"_n, "BytesIO");
    return answer;
}

// As for the model, but with a holder per load case, so a sequence scripted for load case 3 is not
// used up by requests for load case 5.
py::object mocked_get_result(Call& c) {
    py::handle load_case = c[kResult["load_case"]];
    py::handle as_file = c[kResult["as_file"]];
    // This lookup can change the table: an unscripted load case gets a holder from default_holder,
    // which is stored under that key.
    py::object holder = get_item(cell(c, kScope["mock_result"]), load_case);
    py::object answer = ask(holder, {as_file}, "RFEMAnalysis", "get_result"_n, "RFEMAnalysis",
                            [&] { return get_item(cell(c, kScope["get_result"]), load_case); });
    check_file_answer(c, answer, as_file, "get_result"_n, "BytesIO");
    return answer;
}

// This and kDefaultHolder bear the same Python name but are different functions: this one makes an
// answer and takes as_file, the other makes a holder and takes nothing.
constexpr InnerDef kEmpty{"<lambda>", "mock_RFEMAnalysis.<locals>.<lambda>", kAsFile, empty_output, &kScope};
constexpr InnerDef kDefaultHolder{"<lambda>", "mock_RFEMAnalysis.<locals>.<lambda>", kNoArguments, default_holder,
                                  &kScope};
constexpr InnerDef kMockedModel{"mocked_get_model", "mock_RFEMAnalysis.<locals>.mocked_get_model", kModel,
                                mocked_get_model, &kScope};
constexpr InnerDef kMockedResult{"mocked_get_result", "mock_RFEMAnalysis.<locals>.mocked_get_result", kResult,
                                 mocked_get_result, &kScope};
// The template arguments name the patcher and the cells with the two mocked methods. They have to
// be names listed in kWrapperScope.
constexpr InnerDef kWrapperDef{
    "wrapper", "mock_RFEMAnalysis.<locals>.decorator.<locals>.wrapper", kWrapper,
    run_patcher<"_mock_RFEMAnalysis", kWrapperScope, "mocked_get_model", "mocked_get_result">, &kWrapperScope};
constexpr InnerDef kDecoratorDef{"decorator", "mock_RFEMAnalysis.<locals>.decorator", kDecorator,
                                 decorate_wrapped<kWrapperDef>, &kScope};

// Order matters here: default_answer must be in its cell before script runs, since a load case
// scripted as None calls default_holder at once and that reads the cell. The decorator comes last,
// when the tables and mocked methods are in place.
py::object factory(Call& c) {
    Scope s(c, kScope);
    py::handle get_model = c[kFactory["get_model"]];
    py::handle get_result = c[kFactory["get_result"]];
    s.set(kScope["get_model"], get_model);
    s.set(kScope["get_result"], get_result);
    py::object default_answer = s.function(kEmpty);
    s.set(kScope["default_answer"], default_answer);
    // An unscripted model shares the default answer function with the load cases but has a holder
    // of its own. The test is for None, so an empty sequence goes to holder_of as a script without
    // answers.
    s.set(kScope["mock_model"], get_model.is_none() ? side_effect(c, default_answer)
                                                     : holder_of(c, get_model, files_and_streams(c)));
    // The local hides the function of the same name from here on; it is the Python callable made
    // from that function through kDefaultHolder.
    py::object default_holder = s.function(kDefaultHolder);
    py::object table = default_table(c, default_holder);
    script(c, table, get_result, files_and_streams(c));
    s.set(kScope["mock_result"], table);
    s.set(kScope["mocked_get_model"], s.function(kMockedModel));
    s.set(kScope["mocked_get_result"], s.function(kMockedResult));
    return s.function(kDecoratorDef);
}

// The text passed to OSTREL_ANSWER_RULES describes the default made by empty_output, so a change
// to that default has to be carried over here.
const char* const kDoc =
    "::version(v13.5.0)\n\n"
    "Decorator that can be used to mock ostrel.external.rfem.RFEMAnalysis, to facilitate easier testing.\n\n"
    "Example usage::\n\n"
    "    from pathlib import Path\n\n"
    "    from ostrel.core import File\n"
    "    from ostrel.testing import mock_RFEMAnalysis\n\n"
    "    from app.my_entity_type.controller import MyEntityController\n\n"
    "    class TestMyEntityController(unittest.TestCase):\n\n"
    "        @mock_RFEMAnalysis(\n"
    "            get_model=File.from_path(Path(__file__).parent / 'test_model.rfx'),\n"
    "            get_result={\n"
    "                3: File.from_path(Path(__file__).parent / 'test_result_lc3.json'),\n"
    "                5: File.from_path(Path(__file__).parent / 'test_result_lc5.json'),\n"
    "            },\n"
    "        )\n"
    "        def test_run_rfem(self):\n"
    "            MyEntityController().run_rfem(...)\n\n"
    OSTREL_ANSWER_RULES("a default BytesIO or File object")
    "For get_result, these rules hold for the answers of each load case.\n\n"
    ":param get_model: Return value of RFEMAnalysis.get_model.\n"
    ":param get_result: Return value of RFEMAnalysis.get_result.\n";

}  // namespace rfem

// ---- the generic-type and script-type builders ---------------------------------------------

// Both builders keep the patcher they were handed and one answer table per
// file name. Generic-type results are a File or a BytesIO, as the caller
// asks (checked); script-type results are always a File (unchecked).
template <FixedString Builder, bool Streams>
struct FileNameMock {
    // mock_func holds the patcher passed to the builder. It is kept in a cell because the wrapper
    // needs it when the decorated test runs, after the builder has returned.
    static constexpr Cells kScope{"mock_func, get_output_file, default_answer, mock_output, mocked_get_output_file"};
    static constexpr Cells kWrapperScope = kScope.with("func");

    // mock_func has no default, so a call must supply the patcher; leaving out get_output_file
    // gives an unscripted mock.
    static constexpr Params kBuilder{
        Streams ? "(mock_func: 'Callable', get_output_file: 'Dict[str, Union[Sequence[Union[BytesIO, File]], "
                  "BytesIO, File]]' = None) -> 'Callable'"
                : "(mock_func: 'Callable', get_output_file: 'Dict[str, Union[Sequence[File], File]]' = None) "
                  "-> 'Callable'"};
    // filename has no default, in contrast to the extension of the mocks keyed by extension.
    // Without Streams, an as_file passed by the caller ends up in kwargs and has no effect on the
    // answer.
    static constexpr Params kMocked{
        Streams ? "(filename: 'str', *, as_file: 'bool' = False, **kwargs: 'Any') -> 'Union[BytesIO, File]'"
                : "(filename: 'str', **kwargs: 'Any') -> 'Union[BytesIO, File]'"};

    // Makes a new holder per file name around the one shared default answer function. It reads the
    // default_answer cell when called, so the cell has to be set before the table is first used.
    static py::object default_holder(Call& c) { return side_effect(c, cell(c, kScope["default_answer"])); }

    // A file name is matched by equality with the scripted key, with no path handling: with
    // 'output1.txt' scripted, a request for 'Output1.txt' gets a default empty answer and not an
    // error.
    static py::object mocked_get_output_file(Call& c) {
        py::handle filename = c[kMocked["filename"]];
        py::object holder = get_item(cell(c, kScope["mock_output"]), filename);
        auto source = [&] { return get_item(cell(c, kScope["get_output_file"]), filename); };
        // Every member of both families names the generic class.
        if constexpr (!Streams) {
            // No argument is passed, which fits empty_file_answer, the default that takes none.
            // Passing as_file here would not fit its signature.
            return ask(holder, {}, "GenericAnalysis", "get_output_file"_n, "GenericAnalysis", source);
        } else {
            // Read just in this branch, because the signature used without Streams does not have
            // the parameter.
            py::handle as_file = c[kMocked["as_file"]];
            py::object answer =
                ask(holder, {as_file}, "GenericAnalysis", "get_output_file"_n, "GenericAnalysis", source);
            check_file_answer(c, answer, as_file, "get_output_file"_n, "BytesIO");
            return answer;
        }
    }

    // The signature and the function are chosen by the same flag that decides which arguments
    // mocked_get_output_file passes to ask; the three have to agree. The qualified name shows a
    // lambda inside the default-holder lambda, although the builder makes this function directly
    // and once.
    static constexpr InnerDef kEmpty{"<lambda>", Joined<Builder, ".<locals>.<lambda>.<locals>.<lambda>">::view,
                                     Streams ? kAsFile : kNoArguments, Streams ? empty_output : empty_file_answer,
                                     &kScope};
    static constexpr InnerDef kDefaultHolder{"<lambda>", Joined<Builder, ".<locals>.<lambda>">::view, kNoArguments,
                                             default_holder, &kScope};
    static constexpr InnerDef kMockedDef{"mocked_get_output_file",
                                         Joined<Builder, ".<locals>.mocked_get_output_file">::view, kMocked,
                                         mocked_get_output_file, &kScope};
    // The patcher is the one the builder was handed, not looked up again.
    static constexpr InnerDef kWrapperDef{"wrapper", Joined<Builder, ".<locals>.decorator.<locals>.wrapper">::view,
                                          kWrapper,
                                          run_kept_patcher<kWrapperScope, "mock_func", "mocked_get_output_file">,
                                          &kWrapperScope};
    static constexpr InnerDef kDecoratorDef{"decorator", Joined<Builder, ".<locals>.decorator">::view, kDecorator,
                                            decorate_wrapped<kWrapperDef>, &kScope};

    // Stores the patcher and source, then the default answer, then the table, then the mocked
    // method. The default answer has to precede script, because a file name scripted as None makes
    // its default holder during that call.
    static py::object builder(Call& c) {
        Scope s(c, kScope);
        py::handle get_output_file = c[kBuilder["get_output_file"]];
        s.set(kScope["mock_func"], c[kBuilder["mock_func"]]);
        s.set(kScope["get_output_file"], get_output_file);
        s.set(kScope["default_answer"], s.function(kEmpty));
        py::object default_holder = s.function(kDefaultHolder);
        py::object table = default_table(c, default_holder);
        // Without Streams a File is the one type taken as a single answer, so a BytesIO is not
        // treated as one here.
        script(c, table, get_output_file, Streams ? files_and_streams(c) : c.global("File"_n));
        s.set(kScope["mock_output"], table);
        s.set(kScope["mocked_get_output_file"], s.function(kMockedDef));
        return s.function(kDecoratorDef);
    }
};

using GenericType = FileNameMock<"_mock_GenericTypeAnalysis", true>;
using PythonType = FileNameMock<"_mock_PythonTypeAnalysis", false>;

// forward uses this signature to find get_output_file for both families of forwarders, so the
// parameter must keep the same name and place in kPythonForwarder.
constexpr Params kGenericForwarder{
    "(get_output_file: 'Dict[str, Union[Sequence[Union[BytesIO, File]], BytesIO, File]]' = None) -> 'Callable'"};
// Differs from kGenericForwarder in its annotation alone: no stream is offered as a source.
constexpr Params kPythonForwarder{"(get_output_file: 'Dict[str, Union[Sequence[File], File]]' = None) -> 'Callable'"};

// mock_X(get_output_file=None): builder(_mock_X, get_output_file=...), both
// names read now.
template <FixedString Builder, FixedString Patcher>
py::object forward(Call& c) {
    // Looked up by name at each call, so a replacement of the builder in the module takes effect
    // for later calls. The patcher is looked up the same way just below, and the builder then
    // keeps that object.
    py::object builder = c.global(Name{detail::interned<Builder>()});
    return call(builder, {c.global(Name{detail::interned<Patcher>()})}, kw<"get_output_file">,
                {c[kGenericForwarder["get_output_file"]]});
}

// The parameters are pasted between string literals, so each argument must itself be a literal.
// The result is one constant string with no work at run time.
#define OSTREL_FILE_NAME_DOC(TAG, PATH, CLASS, FACTORY, DEFAULT)                                        \
    "::version(" TAG ")\n\n"                                                                             \
    "Decorator that can be used to mock " PATH "." CLASS ", to facilitate easier testing.\n\n"            \
    "Example usage::\n\n"                                                                                \
    "    from pathlib import Path\n\n"                                                                   \
    "    from ostrel.core import File\n"                                                                 \
    "    from ostrel.testing import " FACTORY "\n\n"                                                     \
    "    from app.my_entity_type.controller import MyEntityController\n\n"                               \
    "    class TestMyEntityController(unittest.TestCase):\n\n"                                           \
    "        @" FACTORY "(get_output_file={\n"                                                           \
    "            'output1.txt': File.from_path(Path(__file__).parent / 'test_output1.txt'),\n"          \
    "            'output2.txt': File.from_path(Path(__file__).parent / 'test_output2.txt'),\n"          \
    "        })\n"                                                                                       \
    "        def test_run_analysis(self):\n"                                                             \
    "            MyEntityController().run_analysis(...)\n\n"                                             \
    OSTREL_ANSWER_RULES(DEFAULT)                                                                         \
    "These rules hold for the answers of each file name.\n\n"                                            \
    ":param get_output_file: Return value of " CLASS ".get_output_file.\n"

// TAG stays a parameter because the members of this family do not share one, while the script-type
// macro below fixes it.
#define OSTREL_GENERIC_DOC(TAG, PATH, CLASS, FACTORY) \
    OSTREL_FILE_NAME_DOC(TAG, PATH, CLASS, FACTORY, "a default File or BytesIO object")
#define OSTREL_PYTHON_DOC(PATH, CLASS, FACTORY) \
    OSTREL_FILE_NAME_DOC("14.17.0", PATH, CLASS, FACTORY, "a default File object")

// ---- mock_Excel ----------------------------------------------------------------------------

namespace excel {

// Three groups of three: the sources as given, the holders or tables made from them, and the
// mocked methods. A further mocked method would need a name in each group.
constexpr Cells kScope{"get_named_cell_result, get_direct_cell_result, get_filled_template, mock_named_cell_result, "
                       "mock_direct_cell_result, mock_template, mocked_named_cell_result, mocked_direct_cell_result, "
                       "mocked_get_filled_template"};
constexpr Cells kWrapperScope = kScope.with("func");

// A direct cell is keyed by one tuple of sheet, column and row, in that order.
// mocked_direct_cell_result builds its lookup key in the same order.
constexpr Params kFactory{
    "(get_named_cell_result: 'Dict[str, Union[Sequence[CellValue], CellValue]]' = None, "
    "get_direct_cell_result: 'Dict[Tuple[str, str, int], Union[Sequence[CellValue], CellValue]]' = None, "
    "get_filled_template: 'Union[Sequence[File], File]' = None) -> 'Callable'"};
constexpr Params kNamed{"(name: 'str') -> 'CellValue'"};
constexpr Params kDirect{"(sheet_name: 'str', column: 'str', row: 'int') -> 'CellValue'"};
constexpr Params kTemplate{"() -> 'File'"};

// A cell the test did not script answers None.
py::object unscripted_cell(Call& c) { return returning(c, py::none()); }

// A name that was not scripted, a misspelt one included, gets a holder that returns None, so the
// mistake shows up as a missing value and not as a lookup error.
py::object mocked_named_cell_result(Call& c) {
    py::handle name = c[kNamed["name"]];
    py::object holder = get_item(cell(c, kScope["mock_named_cell_result"]), name);
    return ask(holder, {}, "Excel", "get_named_cell_result"_n, "Excel",
               [&] { return get_item(cell(c, kScope["get_named_cell_result"]), name); });
}

py::object mocked_direct_cell_result(Call& c) {
    // Tuples compare by value, so the new tuple finds the scripted key. With ('Sheet1', 'A', 5)
    // scripted, the call ('Sheet1', 'A', 5) gets its answer, while row '5' as text or column 'a'
    // is another key and answers None.
    py::tuple address = py::make_tuple(c[kDirect["sheet_name"]], c[kDirect["column"]], c[kDirect["row"]]);
    py::object holder = get_item(cell(c, kScope["mock_direct_cell_result"]), address);
    return ask(holder, {}, "Excel", "get_direct_cell_result"_n, "Excel",
               [&] { return get_item(cell(c, kScope["get_direct_cell_result"]), address); });
}

// No key and no as_file: the calls share one holder, and the answer is passed on without a file
// check.
py::object mocked_get_filled_template(Call& c) {
    return ask(cell(c, kScope["mock_template"]), {}, "Excel", "get_filled_template"_n, "Excel",
               [&] { return py::reinterpret_borrow<py::object>(cell(c, kScope["get_filled_template"])); });
}

// A default factory, not an answer: it returns a holder that in turn returns None. Giving None
// itself as the defaultdict's factory would make a missing key raise KeyError.
constexpr InnerDef kUnscripted{"<lambda>", "mock_Excel.<locals>.<lambda>", kNoArguments, unscripted_cell, &kScope};
constexpr InnerDef kNamedDef{"mocked_named_cell_result", "mock_Excel.<locals>.mocked_named_cell_result", kNamed,
                             mocked_named_cell_result, &kScope};
constexpr InnerDef kDirectDef{"mocked_direct_cell_result", "mock_Excel.<locals>.mocked_direct_cell_result", kDirect,
                              mocked_direct_cell_result, &kScope};
constexpr InnerDef kTemplateDef{"mocked_get_filled_template", "mock_Excel.<locals>.mocked_get_filled_template",
                                kTemplate, mocked_get_filled_template, &kScope};
// Lists the cells of the three mocked methods, which the factory has to set before the wrapper
// runs.
constexpr InnerDef kWrapperDef{"wrapper", "mock_Excel.<locals>.decorator.<locals>.wrapper", kWrapper,
                               run_patcher<"_mock_Excel", kWrapperScope, "mocked_named_cell_result",
                                           "mocked_direct_cell_result", "mocked_get_filled_template">,
                               &kWrapperScope};
constexpr InnerDef kDecoratorDef{"decorator", "mock_Excel.<locals>.decorator", kDecorator,
                                 decorate_wrapped<kWrapperDef>, &kScope};

// Builds two independent tables and one template holder. A cell scripted by name and the same cell
// scripted by address are unrelated entries with separate answers.
py::object factory(Call& c) {
    Scope s(c, kScope);
    py::handle named = c[kFactory["get_named_cell_result"]];
    py::handle direct = c[kFactory["get_direct_cell_result"]];
    py::handle filled = c[kFactory["get_filled_template"]];
    s.set(kScope["get_named_cell_result"], named);
    s.set(kScope["get_direct_cell_result"], direct);
    s.set(kScope["get_filled_template"], filled);
    // A text is one cell value, never a sequence of characters.
    auto values = [&] {
        // Values outside these types, such as a list, are left for holder_of to treat as a
        // sequence of answers. {'x': [1, 2]} thus scripts two successive answers, while {'x':
        // 'ab'} scripts one.
        return tuple_of({c.global("str"_n), c.global("int"_n), c.global("float"_n), c.global("bool"_n)});
    };
    py::object unscripted = s.function(kUnscripted);
    py::object named_table = default_table(c, unscripted);
    script(c, named_table, named, values());
    s.set(kScope["mock_named_cell_result"], named_table);
    // The second table gets a function object of its own. Reusing the variable does not end the
    // first one, because named_table holds a reference to it as its default factory.
    unscripted = s.function(kUnscripted);
    py::object direct_table = default_table(c, unscripted);
    script(c, direct_table, direct, values());
    s.set(kScope["mock_direct_cell_result"], direct_table);
    // Unscripted, the template is one empty File for every call.
    s.set(kScope["mock_template"],
          filled.is_none() ? returning(c, empty_file(c)) : holder_of(c, filled, c.global("File"_n)));
    // Made after the tables and the template holder are stored, so the cells these functions read
    // are filled by the time the decorator is returned.
    s.set(kScope["mocked_named_cell_result"], s.function(kNamedDef));
    s.set(kScope["mocked_direct_cell_result"], s.function(kDirectDef));
    s.set(kScope["mocked_get_filled_template"], s.function(kTemplateDef));
    return s.function(kDecoratorDef);
}

// Writes the answer rules out in full, since None has two meanings here: an empty File for the
// template and None for a cell value.
const char* const kDoc =
    "::version(v13.5.0)\n\n"
    "Decorator that can be used to mock ostrel.external.excel.Excel, to facilitate easier testing.\n\n"
    "Example usage::\n\n"
    "    from pathlib import Path\n\n"
    "    from ostrel.core import File\n"
    "    from ostrel.testing import mock_Excel\n\n"
    "    from app.my_entity_type.controller import MyEntityController\n\n"
    "    class TestMyEntityController(unittest.TestCase):\n\n"
    "        @mock_Excel(\n"
    "            get_filled_template=File.from_path(Path(__file__).parent / 'test_template.xlsx'),\n"
    "            get_named_cell_result={'cell name': 5.5},\n"
    "            get_direct_cell_result={('Sheet1', 'A', 5): 'cell value', ('Sheet2', 'B', 1): 1.4},\n"
    "        )\n"
    "        def test_run_excel(self):\n"
    "            MyEntityController().run_excel(...)\n\n"
    "For all parameters the following holds:\n"
    "    - If a Sequence is provided, the next entry is returned at each corresponding method call. A call on a\n"
    "      depleted sequence raises an Exception.\n"
    "    - If a single object is provided, this object is returned at each corresponding method call\n"
    "      (endlessly).\n"
    "    - If None is provided (default), a default File with empty content is returned for the template and None\n"
    "      for the cell values, at each corresponding method call (endlessly).\n\n"
    ":param get_named_cell_result: Return value of Excel.get_named_cell_result.\n"
    ":param get_direct_cell_result: Return value of Excel.get_direct_cell_result.\n"
    ":param get_filled_template: Return value of Excel.get_filled_template.\n";

}  // namespace excel

}  // namespace

FunctionDecl mock_rfem_analysis_function() { return {"mock_RFEMAnalysis", rfem::kFactory, rfem::factory, rfem::kDoc}; }

// Registered under the name that forward looks up for the generic-type mocks; renaming it here
// alone would break them at their first call. It has no docstring.
FunctionDecl generic_type_builder_function() {
    return {"_mock_GenericTypeAnalysis", GenericType::kBuilder, GenericType::builder, nullptr};
}
// The counterpart for the script-type mocks, bound to its forwarders by name in the same way.
FunctionDecl python_type_builder_function() {
    return {"_mock_PythonTypeAnalysis", PythonType::kBuilder, PythonType::builder, nullptr};
}

// The entries differ in name, patcher and docstring, and all call the same builder. The patcher's
// name is resolved when the mock is called, so a wrong one would not show when the list is built.
std::vector<FunctionDecl> generic_type_functions() {
    return {
        {"mock_GenericAnalysis", kGenericForwarder, forward<"_mock_GenericTypeAnalysis", "_mock_GenericAnalysis">,
         OSTREL_GENERIC_DOC("v13.5.0", "ostrel.external.generic", "GenericAnalysis", "mock_GenericAnalysis")},
        {"mock_MatlabAnalysis", kGenericForwarder, forward<"_mock_GenericTypeAnalysis", "_mock_MatlabAnalysis">,
         OSTREL_GENERIC_DOC("14.17.0", "ostrel.external.matlab", "MatlabAnalysis", "mock_MatlabAnalysis")},
        {"mock_DynamoAnalysis", kGenericForwarder, forward<"_mock_GenericTypeAnalysis", "_mock_DynamoAnalysis">,
         OSTREL_GENERIC_DOC("14.17.0", "ostrel.external.dynamo", "DynamoAnalysis", "mock_DynamoAnalysis")},
    };
}

// Same pattern with the script-type builder, whose answers are not checked against an as_file
// flag. A new member needs its public name, its patcher's name and its doc arguments to be kept
// consistent by hand.
std::vector<FunctionDecl> python_type_functions() {
    return {
        {"mock_PythonAnalysis", kPythonForwarder, forward<"_mock_PythonTypeAnalysis", "_mock_PythonAnalysis">,
         OSTREL_PYTHON_DOC("ostrel.external.python", "PythonAnalysis", "mock_PythonAnalysis")},
        {"mock_ETABSAnalysis", kPythonForwarder, forward<"_mock_PythonTypeAnalysis", "_mock_ETABSAnalysis">,
         OSTREL_PYTHON_DOC("ostrel.external.etabs", "ETABSAnalysis", "mock_ETABSAnalysis")},
        {"mock_PlaxisAnalysis", kPythonForwarder, forward<"_mock_PythonTypeAnalysis", "_mock_PlaxisAnalysis">,
         OSTREL_PYTHON_DOC("ostrel.external.plaxis", "PlaxisAnalysis", "mock_PlaxisAnalysis")},
        {"mock_RevitAnalysis", kPythonForwarder, forward<"_mock_PythonTypeAnalysis", "_mock_RevitAnalysis">,
         OSTREL_PYTHON_DOC("ostrel.external.revit", "RevitAnalysis", "mock_RevitAnalysis")},
        {"mock_SAP2000Analysis", kPythonForwarder, forward<"_mock_PythonTypeAnalysis", "_mock_SAP2000Analysis">,
         OSTREL_PYTHON_DOC("ostrel.external.sap2000", "SAP2000Analysis", "mock_SAP2000Analysis")},
        {"mock_TeklaAnalysis", kPythonForwarder, forward<"_mock_PythonTypeAnalysis", "_mock_TeklaAnalysis">,
         OSTREL_PYTHON_DOC("ostrel.external.tekla", "TeklaAnalysis", "mock_TeklaAnalysis")},
    };
}

// The name must match the mock_Excel prefix written out in the qualified names of the inner
// functions, which are plain literals in this namespace and are not derived from it.
FunctionDecl mock_excel_function() { return {"mock_Excel", excel::kFactory, excel::factory, excel::kDoc}; }

}  // namespace ostrel::testing
