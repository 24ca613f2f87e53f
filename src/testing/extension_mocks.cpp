// The result-file mocks keyed by file extension: mock_MarduneAnalysis (with
// its sld file), mock_DSheetPilingAnalysis, mock_DGeoStabilityAnalysis and
// mock_DFoundationsAnalysis (a File or a BytesIO, as the caller asks), and
// mock_DStabilityAnalysis (File answers only, unchecked). Each factory call
// makes one default holder that answers every extension the test leaves
// unscripted.
#include <string>
#include <string_view>

#include "testing/analysis.hpp"

namespace ostrel::testing {
namespace {

// Builds the Python decorators that stand scripted answers in for an analysis. A factory call
// turns the test's sources into answer holders keyed by extension, stores them in closure cells
// and returns a decorator. The decorator's wrapper runs the patcher with the mocked methods, which
// find their holder through those cells at call time and ask it for an answer. ExtensionMock holds
// this path once, and its template arguments choose the names, the default extensions and the
// branches. The factory has to fill the cells before a test calls a mocked method, so it makes the
// decorator last.
constexpr Params kAsFile{"(as_file)"};

// mocked_get_output_file of each member: its default extension, and the
// as_file flag of the members that answer a File or a stream.
constexpr Params kMarduneOutput{
    "(extension: 'str' = '.sld', *, as_file: 'bool' = False, **kwargs: 'Any') -> 'Union[BytesIO, File]'"};
constexpr Params kDSheetPilingOutput{
    "(extension: 'str' = '.shd', *, as_file: 'bool' = False, **kwargs: 'Any') -> 'Union[BytesIO, File]'"};
// This signature has no as_file. A caller that passes as_file=True puts it into kwargs, which
// mocked_get_output_file does not read, so the answer stays the File that the holder gives.
constexpr Params kDStabilityOutput{"(extension: 'str' = '.stix', **kwargs: 'Any') -> 'File'"};
constexpr Params kDGeoStabilityOutput{
    "(extension: 'str' = '.sto', *, as_file: 'bool' = False, **kwargs: 'Any') -> 'Union[BytesIO, File]'"};
constexpr Params kDFoundationsOutput{
    "(extension: 'str' = '.fod', *, as_file: 'bool' = False, **kwargs: 'Any') -> 'Union[BytesIO, File]'"};

// One member of the family. `Streams`: the caller chooses a File or a
// BytesIO with as_file, and the answer is checked against it; `Sld`: the
// member also scripts get_sld_file.
template <FixedString Factory, FixedString Patcher, FixedString Class, FixedString Extensions, const Params& Output,
          bool Streams, bool Sld>
struct ExtensionMock {
    // These are the cells that the factory and its inner functions share. The sld names exist just
    // where Sld is true, so code that reads them has to stay behind if constexpr (Sld) or in
    // functions that the other members do not use.
    static constexpr Cells kScope = Sld ? Cells{"get_output_file, get_sld_file, mock_output, mock_sld, "
                                                "mocked_get_output_file, mocked_get_sld_file"}
                                        : Cells{"get_output_file, mock_output, mocked_get_output_file"};
    // The wrapper sees the factory's cells plus func, the one name here that the factory itself
    // does not set.
    static constexpr Cells kWrapperScope = kScope.with("func");

    // Sld is tested before Streams, and its text already offers BytesIO for the output files. A
    // member with Sld set but Streams clear would therefore announce streams that its mocked
    // method does not handle.
    static constexpr Params kFactory{
        Sld ? "(get_output_file: 'Dict[str, Union[Sequence[Union[BytesIO, File]], BytesIO, File]]' = None, "
              "get_sld_file: 'Union[Sequence[Union[StringIO, File]], StringIO, File]' = None) -> 'Callable'"
        : Streams ? "(get_output_file: 'Dict[str, Union[Sequence[Union[BytesIO, File]], BytesIO, File]]' = None) "
                    "-> 'Callable'"
                  : "(get_output_file: 'Dict[str, Union[Sequence[File], File]]' = None) -> 'Callable'"};

    static constexpr Params kOutput = Output;
    static constexpr Params kSld{"(*, as_file: 'bool' = False) -> 'Union[StringIO, File]'"};

    // The default answers: a new empty File or stream at each call.
    static py::object empty_output(Call& c) { return empty_answer(c, c[kAsFile["as_file"]], "BytesIO"_n); }
    // Text counterpart of empty_output. In a member without Sld nothing uses this function, so the
    // template's body is not instantiated there; the same holds for mocked_get_sld_file, which
    // names cells such a member lacks.
    static py::object empty_sld(Call& c) { return empty_answer(c, c[kAsFile["as_file"]], "StringIO"_n); }

    // Answers in two steps: the extension selects a holder from the table built by the factory,
    // then ask draws the answer from that holder. The extension falls back to the default in the
    // member's own signature, so a bare call on the Mardune mock looks up '.sld'.
    static py::object mocked_get_output_file(Call& c) {
        py::handle extension = c[kOutput["extension"]];
        // The table is a plain dict with no default factory. An extension that is neither in the
        // member's default list nor scripted by the test has no holder, and the lookup does not
        // invent one.
        py::object holder = get_item(cell(c, kScope["mock_output"]), extension);
        // Kept as a callable so that the original source is looked up just when ask wants it. For
        // a default extension get_output_file may be None or lack the key, and looking it up here
        // at once would fail although a holder exists.
        auto source = [&] { return get_item(cell(c, kScope["get_output_file"]), extension); };
        if constexpr (!Streams) {
            // The argument list is empty because the default holder of this branch is a fixed
            // return value, not a function that takes as_file.
            return ask(holder, {}, Class.data, "get_output_file"_n, Class.data, source);
        } else {
            // The flag goes to the holder as its one argument, matching the single parameter of
            // kAsFile, so the default answer can be made in the requested form. A scripted answer
            // was chosen by the test beforehand and may not suit the flag, hence the check after
            // ask.
            py::handle as_file = c[kOutput["as_file"]];
            py::object answer = ask(holder, {as_file}, Class.data, "get_output_file"_n, Class.data, source);
            check_file_answer(c, answer, as_file, "get_output_file"_n, "BytesIO");
            return answer;
        }
    }

    static py::object mocked_get_sld_file(Call& c) {
        py::handle as_file = c[kSld["as_file"]];
        // There is one holder for the sld file and no key to look up. The source lambda turns the
        // borrowed cell value into an owned reference, because it returns a py::object.
        py::object answer = ask(cell(c, kScope["mock_sld"]), {as_file}, Class.data, "get_sld_file"_n, Class.data,
                                [&] { return py::reinterpret_borrow<py::object>(cell(c, kScope["get_sld_file"])); });
        check_file_answer(c, answer, as_file, "get_sld_file"_n, "StringIO");
        return answer;
    }

    // The qualified name follows Python's form for nested functions, here
    // mock_MarduneAnalysis.<locals>.<lambda> for the first member. Building it from Factory keeps
    // the inner names in step with the factory.
    static constexpr InnerDef kEmptyOutput{"<lambda>", Joined<Factory, ".<locals>.<lambda>">::view, kAsFile,
                                           empty_output, &kScope};
    static constexpr InnerDef kEmptySld{"<lambda>", Joined<Factory, ".<locals>.<lambda>">::view, kAsFile, empty_sld,
                                        &kScope};
    static constexpr InnerDef kMockedOutput{"mocked_get_output_file",
                                            Joined<Factory, ".<locals>.mocked_get_output_file">::view, kOutput,
                                            mocked_get_output_file, &kScope};
    static constexpr InnerDef kMockedSld{"mocked_get_sld_file", Joined<Factory, ".<locals>.mocked_get_sld_file">::view,
                                         kSld, mocked_get_sld_file, &kScope};

    // Names the patcher and the cells with the mocked methods. The sld method is listed just for
    // the member that has one, as its cell does not exist elsewhere.
    static py::object run(Call& c) {
        if constexpr (Sld)
            return run_patcher<Patcher, kWrapperScope, "mocked_get_output_file", "mocked_get_sld_file">(c);
        else
            return run_patcher<Patcher, kWrapperScope, "mocked_get_output_file">(c);
    }
    // Uses kWrapperScope, not kScope, because the wrapper needs func as well as the factory's
    // cells.
    static constexpr InnerDef kWrapperDef{"wrapper", Joined<Factory, ".<locals>.decorator.<locals>.wrapper">::view,
                                          kWrapper, run, &kWrapperScope};
    static constexpr InnerDef kDecoratorDef{"decorator", Joined<Factory, ".<locals>.decorator">::view, kDecorator,
                                            decorate_wrapped<kWrapperDef>, &kScope};

    // Starts from a table in which the default extensions share one fallback holder, lays the
    // test's holders over it, then makes the mocked methods and the decorator. The work is done
    // once per factory call, so the holders live as long as the decorator that uses them.
    static py::object factory(Call& c) {
        Scope s(c, kScope);
        py::handle get_output_file = c[kFactory["get_output_file"]];
        s.set(kScope["get_output_file"], get_output_file);
        // With Streams the fallback runs empty_output at each request. Without it, one empty File
        // is made here and that same object is returned for each unscripted request.
        py::object fallback = Streams ? side_effect(c, s.function(kEmptyOutput)) : returning(c, empty_file(c));
        py::dict table;
        std::string_view extensions(Extensions.data, Extensions.size());
        // Splits the comma-separated list. For '.sld,.slo,.error.log,.err', 25 characters long,
        // start takes the values 0, 5, 10 and 21. The last find gives npos, which min cuts to 25,
        // so start becomes 26 and the loop ends. Dots inside '.error.log' do not split it, and a
        // trailing comma would add an empty key.
        for (std::size_t start = 0; start <= extensions.size();) {
            std::size_t end = std::min(extensions.find(',', start), extensions.size());
            std::string_view extension = extensions.substr(start, end - start);
            set_item(table, py::str(extension.data(), extension.size()), fallback);
            start = end + 1;
        }
        // None and an empty dict both leave the table with the fallback alone.
        if (truthy(get_output_file)) {
            // The types that count as one answer; another source is left for holder_of to treat as
            // a sequence of answers.
            py::object single = Streams ? py::object(tuple_of({c.global("File"_n), c.global("BytesIO"_n)}))
                                        : c.global("File"_n);
            // None for one extension leaves it the default answer.
            py::dict scripted = holders_of(
                get_output_file, [&](py::handle source) { return holder_of(c, source, single); },
                [&] { return fallback; });
            // Scripted keys replace defaults and new ones are added. Scripting '.slo' and '.txt'
            // for Mardune leaves '.sld', '.error.log' and '.err' on the fallback and gives five
            // keys. A negative result means that a Python error is already set, which
            // error_already_set picks up and carries on.
            if (PyDict_Update(table.ptr(), scripted.ptr()) < 0) throw py::error_already_set();
        }
        s.set(kScope["mock_output"], table);
        if constexpr (Sld) {
            // Tested with is_none and not for truth, unlike the output files: an empty sequence
            // here is a script with no answers and goes to holder_of, not to the default.
            py::handle get_sld_file = c[kFactory["get_sld_file"]];
            s.set(kScope["get_sld_file"], get_sld_file);
            // The sld file is text: unscripted, it answers a new empty
            // StringIO (or File), not the BytesIO of the output files.
            py::object sld = get_sld_file.is_none()
                                 ? side_effect(c, s.function(kEmptySld))
                                 : holder_of(c, get_sld_file, tuple_of({c.global("File"_n), c.global("StringIO"_n)}));
            s.set(kScope["mock_sld"], sld);
        }
        s.set(kScope["mocked_get_output_file"], s.function(kMockedOutput));
        if constexpr (Sld) s.set(kScope["mocked_get_sld_file"], s.function(kMockedSld));
        return s.function(kDecoratorDef);
    }
};

using Mardune = ExtensionMock<"mock_MarduneAnalysis", "_mock_MarduneAnalysis", "MarduneAnalysis",
                              ".sld,.slo,.error.log,.err", kMarduneOutput, true, true>;
using DSheetPiling = ExtensionMock<"mock_DSheetPilingAnalysis", "_mock_DSheetPilingAnalysis", "DSheetPilingAnalysis",
                                   ".shd,.shl,.shs,.sho,.error.log,.err", kDSheetPilingOutput, true, false>;
using DStability = ExtensionMock<"mock_DStabilityAnalysis", "_mock_DStabilityAnalysis", "DStabilityAnalysis", ".stix",
                                 kDStabilityOutput, false, false>;
using DGeoStability = ExtensionMock<"mock_DGeoStabilityAnalysis", "_mock_DGeoStabilityAnalysis",
                                    "DGeoStabilityAnalysis", ".sto,.error.log,.err", kDGeoStabilityOutput, true, false>;
using DFoundations = ExtensionMock<"mock_DFoundationsAnalysis", "_mock_DFoundationsAnalysis", "DFoundationsAnalysis",
                                   ".fod,.fos,.error.log,.err", kDFoundationsOutput, true, false>;

// Adjacent literals are joined at compile time, so OSTREL_ANSWER_RULES has to expand to a literal
// too. Its argument names the default answer and has to match what the factory falls back to.
const char* const kMarduneDoc =
    "::version(v13.5.0)\n\n"
    "Decorator that can be used to mock ostrel.external.mardune.MarduneAnalysis, to facilitate easier testing.\n\n"
    "Example usage::\n\n"
    "    from pathlib import Path\n\n"
    "    from ostrel.core import File\n"
    "    from ostrel.testing import mock_MarduneAnalysis\n\n"
    "    from app.my_entity_type.controller import MyEntityController\n\n"
    "    class TestMyEntityController(unittest.TestCase):\n\n"
    "        @mock_MarduneAnalysis(get_output_file={\n"
    "            '.sld': File.from_path(Path(__file__).parent / 'test_output.sld'),\n"
    "            '.slo': File.from_path(Path(__file__).parent / 'test_output.slo'),\n"
    "        })\n"
    "        def test_run_mardune(self):\n"
    "            MyEntityController().run_mardune(...)\n\n"
    OSTREL_ANSWER_RULES("a default File or StringIO/BytesIO object")
    ":param get_output_file: Return value of MarduneAnalysis.get_output_file.\n"
    ":param get_sld_file: Return value of MarduneAnalysis.get_sld_file.\n";

const char* const kDSheetPilingDoc =
    "::version(v13.5.0)\n\n"
    "Decorator that can be used to mock ostrel.external.dsheetpiling.DSheetPilingAnalysis, to facilitate easier\n"
    "testing.\n\n"
    "Example usage::\n\n"
    "    from pathlib import Path\n\n"
    "    from ostrel.core import File\n"
    "    from ostrel.testing import mock_DSheetPilingAnalysis\n\n"
    "    from app.my_entity_type.controller import MyEntityController\n\n"
    "    class TestMyEntityController(unittest.TestCase):\n\n"
    "        @mock_DSheetPilingAnalysis(get_output_file={\n"
    "            '.shd': File.from_path(Path(__file__).parent / 'test_output.shd'),\n"
    "            '.shl': File.from_path(Path(__file__).parent / 'test_output.shl'),\n"
    "            '.shs': File.from_path(Path(__file__).parent / 'test_output.shs'),\n"
    "            '.sho': File.from_path(Path(__file__).parent / 'test_output.sho'),\n"
    "        })\n"
    "        def test_run_dsheetpiling(self):\n"
    "            MyEntityController().run_dsheetpiling(...)\n\n"
    OSTREL_ANSWER_RULES("a default File/BytesIO object")
    ":param get_output_file: Return value of DSheetPilingAnalysis.get_output_file.\n";

// The default is described as a File alone, in line with Streams being false for this member.
const char* const kDStabilityDoc =
    "::version(v13.5.0)\n\n"
    "Decorator that can be used to mock ostrel.external.dstability.DStabilityAnalysis, to facilitate easier\n"
    "testing.\n\n"
    "Example usage::\n\n"
    "    from pathlib import Path\n\n"
    "    from ostrel.core import File\n"
    "    from ostrel.testing import mock_DStabilityAnalysis\n\n"
    "    from app.my_entity_type.controller import MyEntityController\n\n"
    "    class TestMyEntityController(unittest.TestCase):\n\n"
    "        @mock_DStabilityAnalysis(get_output_file={\n"
    "            '.stix': File.from_path(Path(__file__).parent / 'test_output.stix'),\n"
    "        })\n"
    "        def test_run_dstability(self):\n"
    "            MyEntityController().run_dstability(...)\n\n"
    OSTREL_ANSWER_RULES("a default File object")
    ":param get_output_file: Return value of DStabilityAnalysis.get_output_file.\n";

const char* const kDGeoStabilityDoc =
    "::version(v13.5.0)\n\n"
    "Decorator that can be used to mock ostrel.external.dgeostability.DGeoStabilityAnalysis, to facilitate easier\n"
    "testing.\n\n"
    "Example usage::\n\n"
    "    from pathlib import Path\n\n"
    "    from ostrel.core import File\n"
    "    from ostrel.testing import mock_DGeoStabilityAnalysis\n\n"
    "    from app.my_entity_type.controller import MyEntityController\n\n"
    "    class TestMyEntityController(unittest.TestCase):\n\n"
    "        @mock_DGeoStabilityAnalysis(get_output_file={\n"
    "            '.sto': File.from_path(Path(__file__).parent / 'test_output.sto'),\n"
    "        })\n"
    "        def test_run_dgeostability(self):\n"
    "            MyEntityController().run_dgeostability(...)\n\n"
    OSTREL_ANSWER_RULES("a default File/BytesIO object")
    ":param get_output_file: Return value of DGeoStabilityAnalysis.get_output_file.\n";

// The example scripts two of the four default extensions; '.error.log' and '.err' would keep the
// fallback holder.
const char* const kDFoundationsDoc =
    "::version(v13.5.0)\n\n"
    "Decorator that can be used to mock ostrel.external.dfoundations.DFoundationsAnalysis, to facilitate easier\n"
    "testing.\n\n"
    "Example usage::\n\n"
    "    from pathlib import Path\n\n"
    "    from ostrel.core import File\n"
    "    from ostrel.testing import mock_DFoundationsAnalysis\n\n"
    "    from app.my_entity_type.controller import MyEntityController\n\n"
    "    class TestMyEntityController(unittest.TestCase):\n\n"
    "        @mock_DFoundationsAnalysis(get_output_file={\n"
    "            '.fod': File.from_path(Path(__file__).parent / 'test_output.fod'),\n"
    "            '.fos': File.from_path(Path(__file__).parent / 'test_output.fos'),\n"
    "        })\n"
    "        def test_run_dfoundations(self):\n"
    "            MyEntityController().run_dfoundations(...)\n\n"
    OSTREL_ANSWER_RULES("a default File/BytesIO object")
    ":param get_output_file: Return value of DFoundationsAnalysis.get_output_file.\n";

}  // namespace

// The published name repeats the Factory argument of Mardune, from which the inner qualified names
// are built. The two have to be changed together, and the same goes for the four functions below.
FunctionDecl mock_mardune_analysis_function() {
    return {"mock_MarduneAnalysis", Mardune::kFactory, Mardune::factory, kMarduneDoc};
}
FunctionDecl mock_dsheetpiling_analysis_function() {
    return {"mock_DSheetPilingAnalysis", DSheetPiling::kFactory, DSheetPiling::factory, kDSheetPilingDoc};
}
FunctionDecl mock_dstability_analysis_function() {
    return {"mock_DStabilityAnalysis", DStability::kFactory, DStability::factory, kDStabilityDoc};
}
FunctionDecl mock_dgeostability_analysis_function() {
    return {"mock_DGeoStabilityAnalysis", DGeoStability::kFactory, DGeoStability::factory, kDGeoStabilityDoc};
}
FunctionDecl mock_dfoundations_analysis_function() {
    return {"mock_DFoundationsAnalysis", DFoundations::kFactory, DFoundations::factory, kDFoundationsDoc};
}

}  // namespace ostrel::testing
