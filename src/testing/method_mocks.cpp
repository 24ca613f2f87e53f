// The analysis mocks with one answer source per scripted method:
// mock_GRLWeapAnalysis, mock_IdeaRcsAnalysis and mock_AxisVMAnalysis (file
// methods that answer a File or a BytesIO as the caller asks, and AxisVM's
// results dict), and mock_RobotAnalysis (its model file and results dict,
// unchecked).
#include "testing/analysis.hpp"

namespace ostrel::testing {
namespace {

constexpr Params kAsFile{"(as_file)"};
// Signature of the patched file methods. The flag is keyword-only and defaults to False, so a
// plain call asks for a BytesIO and as_file=True for a File. file_method looks the argument up
// through this same constant, so an InnerDef that uses file_method as its body must carry this
// signature.
constexpr Params kFileMethod{"(*, as_file: 'bool' = False) -> 'Union[BytesIO, File]'"};

template <FixedString S>
Name name() {
    return Name{detail::interned<S>()};
}

// The literal of a template argument in the form that Cells is indexed with. A template parameter
// object has static storage, so the view stays valid for the whole run.
template <FixedString S>
constexpr std::string_view view = std::string_view(S.data, S.size());

// mocked_<method>(*, as_file=False): the holder's next answer for the
// flag, checked against it.
template <const Cells& S, FixedString Method, FixedString Holder, FixedString Class>
py::object file_method(Call& c) {
    // Method names two things at once: the analysis method shown to the user and the cell with the
    // factory argument of the same name. Holder names the cell with the object built from that
    // argument. Both cells must exist in S, and the factory must have filled them before the
    // mocked method is called.
    py::handle as_file = c[kFileMethod["as_file"]];
    py::object answer = ask(cell(c, S[view<Holder>]), {as_file}, Class.data, name<Method>(), Class.data,
                            [&] { return py::reinterpret_borrow<py::object>(cell(c, S[view<Method>])); });
    // The check runs after the holder has been asked, so the answer has already been drawn by
    // then. It needs the flag of this very call: the same scripted answer can fit one call and not
    // the next.
    check_file_answer(c, answer, as_file, name<Method>(), "BytesIO");
    return answer;
}

// mocked_<method>(): the holder's next answer, whatever it is.
template <const Cells& S, FixedString Method, FixedString Holder, FixedString Class>
py::object plain_method(Call& c) {
    // The holder is called with no arguments because the methods built on this have the signature
    // (). No check follows, since there is no flag to compare the answer with.
    return ask(cell(c, S[view<Holder>]), {}, Class.data, name<Method>(), Class.data,
               [&] { return py::reinterpret_borrow<py::object>(cell(c, S[view<Method>])); });
}

// Reads its argument through kAsFile, so each InnerDef with this body must declare kAsFile as its
// signature. It touches no cells and can therefore run whatever state the scope is in.
py::object empty_output(Call& c) { return empty_answer(c, c[kAsFile["as_file"]], "BytesIO"_n); }

// The holder of a file method: unscripted (None), a new empty File or
// BytesIO per call.
py::object file_holder(Scope& s, const Call& c, py::handle source, const InnerDef& empty) {
    // Only None counts as unscripted; an empty list or another falsy value goes on to holder_of.
    // The default has to be a function, not a fixed object, because the wanted type is known only
    // when the method is called. With no script, get_output_file(as_file=True) passes True through
    // the holder to empty_output, which answers with an empty File.
    if (source.is_none()) return side_effect(c, s.function(empty));
    // Both types are given because the flag is not known yet when the factory runs. Whether an
    // answer suits a call is left to file_method.
    return holder_of(c, source, tuple_of({c.global("File"_n), c.global("BytesIO"_n)}));
}

// The holder of a results dict: unscripted, one empty dict for every call.
py::object dict_holder(const Call& c, py::handle source) {
    // The dict is made once, while the factory runs. Whatever the code under test writes into it
    // is still there at the next get_results call under the same decorator.
    if (source.is_none()) return returning(c, py::dict());
    return holder_of(c, source, c.global("dict"_n));
}

// ---- mock_GRLWeapAnalysis ----------------------------------------------------------------

namespace grlweap {

// The cells come in three kinds: the raw factory argument, the holder built from it and the mocked
// function that asks the holder. The names are repeated as strings in the template arguments and
// in the factory's set calls, so a rename has to be made in all of them.
constexpr Cells kScope{"get_output_file, mock_output, mocked_get_output_file"};
// The wrapper sees all the factory's cells plus func, the function being decorated. func is not in
// kScope because it does not exist until the decorator is applied.
constexpr Cells kWrapperScope = kScope.with("func");
constexpr Params kFactory{
    "(get_output_file: 'Union[Sequence[Union[BytesIO, File]], BytesIO, File]' = None) -> 'Callable'"};

// The qualified name spells out the nesting that Python would report for a lambda inside the
// factory, so introspection and tracebacks show the mock as nested Python functions.
constexpr InnerDef kEmpty{"<lambda>", "mock_GRLWeapAnalysis.<locals>.<lambda>", kAsFile, empty_output, &kScope};
constexpr InnerDef kOutput{"mocked_get_output_file", "mock_GRLWeapAnalysis.<locals>.mocked_get_output_file",
                           kFileMethod, file_method<kScope, "get_output_file", "mock_output", "GRLWeapAnalysis">,
                           &kScope};
// The patcher named here is among the names that module.cpp imports from ._testing. The names
// after the scope are cells of mocked functions, so the factory must have set them before the
// wrapper runs. This definition uses kWrapperScope, unlike its neighbours, because it also needs
// func.
constexpr InnerDef kWrapperDef{"wrapper", "mock_GRLWeapAnalysis.<locals>.decorator.<locals>.wrapper", kWrapper,
                               run_patcher<"_mock_GRLWeapAnalysis", kWrapperScope, "mocked_get_output_file">,
                               &kWrapperScope};
constexpr InnerDef kDecoratorDef{"decorator", "mock_GRLWeapAnalysis.<locals>.decorator", kDecorator,
                                 decorate_wrapped<kWrapperDef>, &kScope};

// Fills the cells in the order argument, holder, mocked function, then hands back the decorator.
// No patching happens here: the wrapper does that when the decorated test runs.
py::object factory(Call& c) {
    Scope s(c, kScope);
    py::handle get_output_file = c[kFactory["get_output_file"]];
    s.set(kScope["get_output_file"], get_output_file);
    // In the unscripted case this creates the lambda while mock_output and mocked_get_output_file
    // are still unset. That does no harm because empty_output reads only its own argument.
    s.set(kScope["mock_output"], file_holder(s, c, get_output_file, kEmpty));
    s.set(kScope["mocked_get_output_file"], s.function(kOutput));
    return s.function(kDecoratorDef);
}

// OSTREL_ANSWER_RULES must expand to a string literal, since it is joined to its neighbours by
// literal concatenation. Its argument words the default answer, so it has to agree with what the
// factory does for None.
const char* const kDoc =
    "::version(v13.5.0)\n\n"
    "Decorator that can be used to mock ostrel.external.grlweap.GRLWeapAnalysis, to facilitate easier testing.\n\n"
    "Example usage::\n\n"
    "    from pathlib import Path\n\n"
    "    from ostrel.core import File\n"
    "    from ostrel.testing import mock_GRLWeapAnalysis\n\n"
    "    from app.my_entity_type.controller import MyEntityController\n\n"
    "    class TestMyEntityController(unittest.TestCase):\n\n"
    "        @mock_GRLWeapAnalysis(get_output_file=File.from_path(Path(__file__).parent / 'test_output.GWO'))\n"
    "        def test_run_grlweap(self):\n"
    "            MyEntityController().run_grlweap(...)\n\n"
    OSTREL_ANSWER_RULES("a default File/BytesIO object")
    ":param get_output_file: Return value of GRLWeapAnalysis.get_output_file.\n";

}  // namespace grlweap

// ---- mock_IdeaRcsAnalysis ----------------------------------------------------------------

namespace idea_rcs {

// Two sets of argument, holder and mocked function. Each method has a holder of its own, so a call
// to one does not use up a scripted answer of the other.
constexpr Cells kScope{
    "get_output_file, get_idea_rcs_file, mock_output, mock_rcs, mocked_get_output_file, mocked_get_idea_rcs_file"};
constexpr Cells kWrapperScope = kScope.with("func");
constexpr Params kFactory{"(get_output_file: 'Union[Sequence[Union[BytesIO, File]], BytesIO, File]' = None, "
                          "get_idea_rcs_file: 'Union[Sequence[Union[BytesIO, File]], BytesIO, File]' = None) "
                          "-> 'Callable'"};

// One definition serves both file methods. file_holder makes a separate function object from it
// for each unscripted argument.
constexpr InnerDef kEmpty{"<lambda>", "mock_IdeaRcsAnalysis.<locals>.<lambda>", kAsFile, empty_output, &kScope};
constexpr InnerDef kOutput{"mocked_get_output_file", "mock_IdeaRcsAnalysis.<locals>.mocked_get_output_file",
                           kFileMethod, file_method<kScope, "get_output_file", "mock_output", "IdeaRcsAnalysis">,
                           &kScope};
constexpr InnerDef kRcs{"mocked_get_idea_rcs_file", "mock_IdeaRcsAnalysis.<locals>.mocked_get_idea_rcs_file",
                        kFileMethod, file_method<kScope, "get_idea_rcs_file", "mock_rcs", "IdeaRcsAnalysis">,
                        &kScope};
// Both mocked functions go to a single patcher. A further method would need its cells in kScope,
// its own InnerDef, a set call in the factory and its name in this list.
constexpr InnerDef kWrapperDef{
    "wrapper", "mock_IdeaRcsAnalysis.<locals>.decorator.<locals>.wrapper", kWrapper,
    run_patcher<"_mock_IdeaRcsAnalysis", kWrapperScope, "mocked_get_output_file", "mocked_get_idea_rcs_file">,
    &kWrapperScope};
constexpr InnerDef kDecoratorDef{"decorator", "mock_IdeaRcsAnalysis.<locals>.decorator", kDecorator,
                                 decorate_wrapped<kWrapperDef>, &kScope};

py::object factory(Call& c) {
    Scope s(c, kScope);
    py::handle get_output_file = c[kFactory["get_output_file"]];
    py::handle get_idea_rcs_file = c[kFactory["get_idea_rcs_file"]];
    s.set(kScope["get_output_file"], get_output_file);
    s.set(kScope["get_idea_rcs_file"], get_idea_rcs_file);
    s.set(kScope["mock_output"], file_holder(s, c, get_output_file, kEmpty));
    s.set(kScope["mock_rcs"], file_holder(s, c, get_idea_rcs_file, kEmpty));
    s.set(kScope["mocked_get_output_file"], s.function(kOutput));
    s.set(kScope["mocked_get_idea_rcs_file"], s.function(kRcs));
    return s.function(kDecoratorDef);
}

const char* const kDoc =
    "::version(v13.5.0)\n\n"
    "Decorator that can be used to mock ostrel.external.idea_rcs.IdeaRcsAnalysis, to facilitate easier testing.\n\n"
    "Example usage::\n\n"
    "    from pathlib import Path\n\n"
    "    from ostrel.core import File\n"
    "    from ostrel.testing import mock_IdeaRcsAnalysis\n\n"
    "    from app.my_entity_type.controller import MyEntityController\n\n"
    "    class TestMyEntityController(unittest.TestCase):\n\n"
    "        @mock_IdeaRcsAnalysis(\n"
    "            get_output_file=File.from_path(Path(__file__).parent / 'test_output.xml'),\n"
    "            get_idea_rcs_file=File.from_path(Path(__file__).parent / 'test_model.ideaRcs'),\n"
    "        )\n"
    "        def test_run_idea_rcs(self):\n"
    "            MyEntityController().run_idea_rcs(...)\n\n"
    OSTREL_ANSWER_RULES("a default File/BytesIO object")
    ":param get_output_file: Return value of IdeaRcsAnalysis.get_output_file.\n"
    ":param get_idea_rcs_file: Return value of IdeaRcsAnalysis.get_idea_rcs_file.\n";

}  // namespace idea_rcs

// ---- mock_RobotAnalysis ------------------------------------------------------------------

namespace robot {

// There is no lambda definition for this scope: neither method takes a flag, so both defaults can
// be fixed objects made in the factory.
constexpr Cells kScope{"get_model_file, get_results, mock_model, mock_results, mocked_get_model_file, "
                       "mocked_get_results"};
constexpr Cells kWrapperScope = kScope.with("func");
constexpr Params kFactory{"(get_model_file: 'Union[Sequence[File], File]' = None, "
                          "get_results: 'Union[Sequence[dict], dict]' = None) -> 'Callable'"};

// The signature has no as_file, so a caller cannot ask for a BytesIO, and the factory accepts File
// alone as the scripted type.
constexpr InnerDef kModel{"mocked_get_model_file", "mock_RobotAnalysis.<locals>.mocked_get_model_file", "() -> 'File'",
                          plain_method<kScope, "get_model_file", "mock_model", "RobotAnalysis">, &kScope};
constexpr InnerDef kResults{"mocked_get_results", "mock_RobotAnalysis.<locals>.mocked_get_results", "() -> 'dict'",
                            plain_method<kScope, "get_results", "mock_results", "RobotAnalysis">, &kScope};
constexpr InnerDef kWrapperDef{
    "wrapper", "mock_RobotAnalysis.<locals>.decorator.<locals>.wrapper", kWrapper,
    run_patcher<"_mock_RobotAnalysis", kWrapperScope, "mocked_get_model_file", "mocked_get_results">, &kWrapperScope};
constexpr InnerDef kDecoratorDef{"decorator", "mock_RobotAnalysis.<locals>.decorator", kDecorator,
                                 decorate_wrapped<kWrapperDef>, &kScope};

// Unscripted, two calls to get_model_file give the same File object, whereas the file methods of
// the other mocks make a new one per call.
py::object factory(Call& c) {
    Scope s(c, kScope);
    py::handle get_model_file = c[kFactory["get_model_file"]];
    py::handle get_results = c[kFactory["get_results"]];
    s.set(kScope["get_model_file"], get_model_file);
    s.set(kScope["get_results"], get_results);
    // Unscripted, the model file is one empty File for every call.
    s.set(kScope["mock_model"], get_model_file.is_none() ? returning(c, empty_file(c))
                                                          : holder_of(c, get_model_file, c.global("File"_n)));
    s.set(kScope["mock_results"], dict_holder(c, get_results));
    s.set(kScope["mocked_get_model_file"], s.function(kModel));
    s.set(kScope["mocked_get_results"], s.function(kResults));
    return s.function(kDecoratorDef);
}

const char* const kDoc =
    "::version(v13.5.0)\n\n"
    "Decorator that can be used to mock ostrel.external.robot.RobotAnalysis, to facilitate easier testing.\n\n"
    "Example usage::\n\n"
    "    from pathlib import Path\n\n"
    "    from ostrel.core import File\n"
    "    from ostrel.testing import mock_RobotAnalysis\n\n"
    "    from app.my_entity_type.controller import MyEntityController\n\n"
    "    class TestMyEntityController(unittest.TestCase):\n\n"
    "        @mock_RobotAnalysis(\n"
    "            get_model_file=File.from_path(Path(__file__).parent / 'test_model.rtd'),\n"
    "            get_results={'bar_forces': {...}},\n"
    "        )\n"
    "        def test_run_robot(self):\n"
    "            MyEntityController().run_robot(...)\n\n"
    OSTREL_ANSWER_RULES("a default File or dict object")
    ":param get_model_file: Return value of RobotAnalysis.get_model_file.\n"
    ":param get_results: Return value of RobotAnalysis.get_results.\n";

}  // namespace robot

// ---- mock_AxisVMAnalysis -----------------------------------------------------------------

namespace axisvm {

// Three sets of argument, holder and mocked function: two for file methods and one for the results
// dict.
constexpr Cells kScope{"get_model_file, get_result_file, get_results, mock_model, mock_result_file, mock_results, "
                       "mocked_get_model_file, mocked_get_result_file, mocked_get_results"};
constexpr Cells kWrapperScope = kScope.with("func");
constexpr Params kFactory{"(get_model_file: 'Union[Sequence[Union[BytesIO, File]], BytesIO, File]' = None, "
                          "get_result_file: 'Union[Sequence[Union[BytesIO, File]], BytesIO, File]' = None, "
                          "get_results: 'Union[Sequence[dict], dict]' = None) -> 'Callable'"};

constexpr InnerDef kEmpty{"<lambda>", "mock_AxisVMAnalysis.<locals>.<lambda>", kAsFile, empty_output, &kScope};
constexpr InnerDef kModel{"mocked_get_model_file", "mock_AxisVMAnalysis.<locals>.mocked_get_model_file", kFileMethod,
                          file_method<kScope, "get_model_file", "mock_model", "AxisVMAnalysis">, &kScope};
constexpr InnerDef kResultFile{"mocked_get_result_file", "mock_AxisVMAnalysis.<locals>.mocked_get_result_file",
                               kFileMethod, file_method<kScope, "get_result_file", "mock_result_file", "AxisVMAnalysis">,
                               &kScope};
// Uses plain_method because get_results takes no flag, so its answers skip the check that the two
// file methods make.
constexpr InnerDef kResults{"mocked_get_results", "mock_AxisVMAnalysis.<locals>.mocked_get_results", "() -> 'dict'",
                            plain_method<kScope, "get_results", "mock_results", "AxisVMAnalysis">, &kScope};
constexpr InnerDef kWrapperDef{"wrapper", "mock_AxisVMAnalysis.<locals>.decorator.<locals>.wrapper", kWrapper,
                               run_patcher<"_mock_AxisVMAnalysis", kWrapperScope, "mocked_get_model_file",
                                           "mocked_get_result_file", "mocked_get_results">,
                               &kWrapperScope};
constexpr InnerDef kDecoratorDef{"decorator", "mock_AxisVMAnalysis.<locals>.decorator", kDecorator,
                                 decorate_wrapped<kWrapperDef>, &kScope};

// Mixes both kinds of default. file_holder is given the scope because it may have to create a
// function in it; dict_holder needs only the call, as its default is a plain object.
py::object factory(Call& c) {
    Scope s(c, kScope);
    py::handle get_model_file = c[kFactory["get_model_file"]];
    py::handle get_result_file = c[kFactory["get_result_file"]];
    py::handle get_results = c[kFactory["get_results"]];
    s.set(kScope["get_model_file"], get_model_file);
    s.set(kScope["get_result_file"], get_result_file);
    s.set(kScope["get_results"], get_results);
    s.set(kScope["mock_model"], file_holder(s, c, get_model_file, kEmpty));
    s.set(kScope["mock_result_file"], file_holder(s, c, get_result_file, kEmpty));
    s.set(kScope["mock_results"], dict_holder(c, get_results));
    s.set(kScope["mocked_get_model_file"], s.function(kModel));
    s.set(kScope["mocked_get_result_file"], s.function(kResultFile));
    s.set(kScope["mocked_get_results"], s.function(kResults));
    return s.function(kDecoratorDef);
}

const char* const kDoc =
    "::version(v13.5.0)\n\n"
    "Decorator that can be used to mock ostrel.external.axisvm.AxisVMAnalysis, to facilitate easier testing.\n\n"
    "Example usage::\n\n"
    "    from pathlib import Path\n\n"
    "    from ostrel.core import File\n"
    "    from ostrel.testing import mock_AxisVMAnalysis\n\n"
    "    from app.my_entity_type.controller import MyEntityController\n\n"
    "    class TestMyEntityController(unittest.TestCase):\n\n"
    "        @mock_AxisVMAnalysis(\n"
    "            get_model_file=File.from_path(Path(__file__).parent / 'test_model.axs'),\n"
    "            get_result_file=File.from_path(Path(__file__).parent / 'test_result.axe'),\n"
    "            get_results={'Forces': {...}},\n"
    "        )\n"
    "        def test_run_axisvm(self):\n"
    "            MyEntityController().run_axisvm(...)\n\n"
    OSTREL_ANSWER_RULES("a default File/BytesIO/dict object")
    ":param get_model_file: Return value of AxisVMAnalysis.get_model_file.\n"
    ":param get_result_file: Return value of AxisVMAnalysis.get_result_file.\n"
    ":param get_results: Return value of AxisVMAnalysis.get_results.\n";

}  // namespace axisvm

}  // namespace

// The declaration carries the same kFactory that the factory uses to look up its arguments, so the
// published signature and the lookup cannot drift apart. These four functions are the way out of
// the unnamed namespace, and module.cpp registers what they return.
FunctionDecl mock_grlweap_analysis_function() {
    return {"mock_GRLWeapAnalysis", grlweap::kFactory, grlweap::factory, grlweap::kDoc};
}
FunctionDecl mock_idea_rcs_analysis_function() {
    return {"mock_IdeaRcsAnalysis", idea_rcs::kFactory, idea_rcs::factory, idea_rcs::kDoc};
}
FunctionDecl mock_robot_analysis_function() {
    return {"mock_RobotAnalysis", robot::kFactory, robot::factory, robot::kDoc};
}
FunctionDecl mock_axisvm_analysis_function() {
    return {"mock_AxisVMAnalysis", axisvm::kFactory, axisvm::factory, axisvm::kDoc};
}

}  // namespace ostrel::testing
