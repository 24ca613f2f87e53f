// mock_SciaAnalysis: scripts the engineering report, the updated model and
// the XML output of a SCIA analysis without answer holders: each method
// keeps its stream, an iterator over its sequence, or its one object, and
// handle_generic_entry gives the next answer of any of the three.
#include "support/iteration.hpp"
#include "testing/analysis.hpp"

namespace ostrel::testing {
namespace {

// Two of the cells hold the test's data: loc keeps the arguments as they were passed, for the
// exhaustion message, and iterables holds what the mocked methods draw their answers from.
constexpr Cells kScope{"type_, loc, iterables, mocked_get_engineering_report, mocked_get_updated_esa_model, "
                       "mocked_get_xml_output_file, handle_generic_entry"};
constexpr Cells kWrapperScope = kScope.with("func");

constexpr Params kFactory{"(get_engineering_report: 'Union[Sequence[Union[BytesIO, File]], BytesIO, File]' = None, "
                          "get_updated_esa_model: 'Union[Sequence[Union[BytesIO, File]], BytesIO, File]' = None, "
                          "get_xml_output_file: 'Union[Sequence[Union[BytesIO, File]], BytesIO, File]' = None) "
                          "-> 'Callable'"};
// The default is False itself, so a call without as_file is held to a BytesIO answer; a scripted
// File needs as_file=True.
constexpr Params kMocked{"(as_file: 'bool' = False) -> 'Optional[type_]'"};
constexpr Params kHandle{"(entry: 'str', as_file: 'bool') -> 'type_'"};

// The kept value is sorted by kind, in this order: None, a stream, any other object that is no
// iterator, and last an iterator, the only kind that can run out. All four paths then meet in the
// type checks at the end.
py::object handle_generic_entry(Call& c) {
    py::handle entry = c[kHandle["entry"]];
    py::handle as_file = c[kHandle["as_file"]];
    // The entry is the name of the mocked method, which serves as the key in both iterables and
    // loc.
    py::object value = get_item(cell(c, kScope["iterables"]), entry);
    py::object answer;
    if (value.is_none()) {
        answer = empty_answer(c, as_file, "BytesIO"_n);
    } else if (is_instance(value, c.global("BytesIO"_n))) {
        // A BytesIO is also an iterator over its lines, so it must be caught before the iterator
        // test, or the answer would be a single line of bytes. The same stream is given at every
        // call, with its read position where the last reader left it.
        answer = value;
    } else if (!is_iterator(value)) {
        // One object (a File, say): the same at every call.
        answer = value;
    } else {
        // Errors of the test's own iterator pass; only its end is ours.
        py::object iterator_type = c.global("Iterator"_n);
        // The subscription stands outside the try block, so an error it raises cannot be mistaken
        // for the end of the answers.
        py::object typed = get_item(iterator_type, cell(c, kScope["type_"]));
        try {
            // The cast returns the very iterator it is given, so the kept one moves on. For [a, b]
            // the first call gives a, the second b, and the third ends in StopIteration.
            answer = next_item(call(c.global("cast"_n), typed, value));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_StopIteration)) throw;
            // The message is built from the argument in loc, since a spent iterator can no longer
            // tell what it held.
            raise_exhausted("SciaAnalysis", entry, entry, "mock_SciaAnalysis", get_item(cell(c, kScope["loc"]), entry),
                            e);
        }
    }
    // The flag is compared with True and False themselves: any other value
    // leaves the answer unchecked.
    if (as_file.ptr() == Py_True && !is_instance(answer, c.global("File"_n)))
        raise_wrong_type(answer, text_entry(entry), "File", true);
    // The empty answer passes through these checks as well. An item taken from an iterator is
    // already used up when it is refused here, so the next call gets the one after it.
    if (as_file.ptr() == Py_False && !is_instance(answer, c.global("BytesIO"_n)))
        raise_wrong_type(answer, text_entry(entry), "BytesIO", false);
    return answer;
}

// One body serves all three methods. The template argument becomes the entry, so it must be
// spelled exactly like the keys that mock_scia_analysis puts in loc and iterables.
template <FixedString Method>
py::object mocked(Call& c) {
    return call(cell(c, kScope["handle_generic_entry"]), Name{detail::interned<Method>()}, c[kMocked["as_file"]]);
}

constexpr InnerDef kReport{"mocked_get_engineering_report", "mock_SciaAnalysis.<locals>.mocked_get_engineering_report",
                           kMocked, mocked<"get_engineering_report">, &kScope};
constexpr InnerDef kModel{"mocked_get_updated_esa_model", "mock_SciaAnalysis.<locals>.mocked_get_updated_esa_model",
                          kMocked, mocked<"get_updated_esa_model">, &kScope};
constexpr InnerDef kXml{"mocked_get_xml_output_file", "mock_SciaAnalysis.<locals>.mocked_get_xml_output_file", kMocked,
                        mocked<"get_xml_output_file">, &kScope};
constexpr InnerDef kHandleDef{"handle_generic_entry", "mock_SciaAnalysis.<locals>.handle_generic_entry", kHandle,
                              handle_generic_entry, &kScope};
// The names listed are cells of kWrapperScope, which mock_scia_analysis fills with the three
// replacement functions; renaming a cell means renaming it here too.
constexpr InnerDef kWrapperDef{"wrapper", "mock_SciaAnalysis.<locals>.decorator.<locals>.wrapper", kWrapper,
                               run_patcher<"_mock_SciaAnalysis", kWrapperScope, "mocked_get_engineering_report",
                                           "mocked_get_updated_esa_model", "mocked_get_xml_output_file">,
                               &kWrapperScope};
// The one decorator of the family that hands back the bare wrapper.
constexpr InnerDef kDecoratorDef{"decorator", "mock_SciaAnalysis.<locals>.decorator", kDecorator,
                                 decorate<kWrapperDef>, &kScope};

// What a method keeps: its stream, an iterator over its source, or (for
// a source that cannot be iterated: None, a File) the source itself.
py::object kept(const Call& c, py::handle source) {
    // A stream is one answer, not a source of several, so it is kept as it is.
    if (is_instance(source, c.global("BytesIO"_n))) return py::reinterpret_borrow<py::object>(source);
    // A list gives a new iterator and a generator gives itself. An empty list gives an iterator
    // that is spent from the start, so the first call already fails, whereas None gives empty
    // answers without end.
    PyObject* iterator = PyObject_GetIter(source.ptr());
    if (iterator) return py::reinterpret_steal<py::object>(iterator);
    // Only the TypeError of an object that cannot be iterated leads to keeping the object itself;
    // other errors from its __iter__ reach the test.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(source);
}

py::object mock_scia_analysis(Call& c) {
    Scope s(c, kScope);
    py::object union_type = c.global("Union"_n);
    // Union[BytesIO, File] is built once here and later parametrises the Iterator type used in the
    // cast.
    py::object type_ = get_item(union_type, tuple_of({c.global("BytesIO"_n), c.global("File"_n)}));
    s.set(kScope["type_"], type_);
    py::dict loc;
    set_item(loc, "get_engineering_report"_n, c[kFactory["get_engineering_report"]]);
    set_item(loc, "get_updated_esa_model"_n, c[kFactory["get_updated_esa_model"]]);
    set_item(loc, "get_xml_output_file"_n, c[kFactory["get_xml_output_file"]]);
    // This entry is no method, which is why the loop below names its three keys instead of walking
    // over loc.
    set_item(loc, "type_"_n, type_);
    s.set(kScope["loc"], loc);
    py::dict iterables;
    // The iterators are made once, when mock_SciaAnalysis(...) is evaluated, not at each call of a
    // mocked method; that is how the position in a sequence carries over between calls.
    for (Name method : {"get_engineering_report"_n, "get_updated_esa_model"_n, "get_xml_output_file"_n})
        set_item(iterables, method, kept(c, get_item(loc, method)));
    s.set(kScope["iterables"], iterables);
    s.set(kScope["mocked_get_engineering_report"], s.function(kReport));
    s.set(kScope["mocked_get_updated_esa_model"], s.function(kModel));
    s.set(kScope["mocked_get_xml_output_file"], s.function(kXml));
    // This cell may be filled after the three functions are made, because they read it only when
    // called.
    s.set(kScope["handle_generic_entry"], s.function(kHandleDef));
    return s.function(kDecoratorDef);
}

const char* const kDoc =
    "::version(v13.3.0)\n\n"
    "Decorator that can be used to mock ostrel.external.scia.SciaAnalysis, to facilitate easier testing.\n\n"
    "Example usage::\n\n"
    "    from pathlib import Path\n\n"
    "    from ostrel.core import File\n"
    "    from ostrel.testing import mock_SciaAnalysis\n\n"
    "    from app.my_entity_type.controller import MyEntityController\n\n"
    "    class TestMyEntityController(unittest.TestCase):\n\n"
    "        @mock_SciaAnalysis(\n"
    "            get_engineering_report=File.from_path(Path(__file__).parent / 'test_engineering_report.pdf'),\n"
    "            get_updated_esa_model=File.from_path(Path(__file__).parent / 'test_model.esa'),\n"
    "            get_xml_output_file=File.from_path(Path(__file__).parent / 'test_output.xml'),\n"
    "        )\n"
    "        def test_run_scia(self):\n"
    "            MyEntityController().run_scia(...)\n\n"
    OSTREL_ANSWER_RULES("a default File or BytesIO object")
    ":param get_engineering_report: Return value of SciaAnalysis.get_engineering_report.\n"
    ":param get_updated_esa_model: Return value of SciaAnalysis.get_updated_esa_model.\n"
    ":param get_xml_output_file: Return value of SciaAnalysis.get_xml_output_file.\n";

}  // namespace

FunctionDecl mock_scia_analysis_function() { return {"mock_SciaAnalysis", kFactory, mock_scia_analysis, kDoc}; }

}  // namespace ostrel::testing
