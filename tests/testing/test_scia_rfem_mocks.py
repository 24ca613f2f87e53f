"""mock_SciaAnalysis (its own answer iterators, identity checks of as_file, a
bare wrapper) and mock_RFEMAnalysis (a model file and answers per load case)."""
import inspect
import re
import unittest
from io import BytesIO

import pytest

import ostrel.testing as testing
from ostrel.core import File

SCIA_METHODS = ["get_engineering_report", "get_updated_esa_model", "get_xml_output_file"]
scia_methods = pytest.mark.parametrize("position, method", list(enumerate(SCIA_METHODS)), ids=SCIA_METHODS)


def scia_exhausted(method, count):
    return "^" + re.escape(f"Testing method invokes SciaAnalysis().{method}(...) more often than the amount of items "
                           f"passed as '{method}' argument in mock_SciaAnalysis ({count} items).") + "$"


def rfem_exhausted(method, count):
    return "^" + re.escape(f"Testing method invokes RFEMAnalysis().{method}(...) more often than the amount of items "
                           f"passed as '{method}' argument in RFEMAnalysis ({count} items).") + "$"


def wrong_type(method, answer, expected, as_file):
    return "^" + re.escape(f"Mocked '{method}' returns object of type {type(answer)}, whereas code expects type "
                           f"'{expected}' ({method}(as_file={as_file}))") + "$"


def scia(replacements, method, source):
    return replacements("mock_SciaAnalysis", **{method: source})[SCIA_METHODS.index(method)]


# ---- tests as an app writes them ---------------------------------------------------------------


@pytest.mark.usefixtures("outside")
class SciaCase(unittest.TestCase):
    @testing.mock_SciaAnalysis(get_engineering_report=File.from_data("report"))
    def test_report_is_the_scripted_file(self):
        from ostrel.external.scia import SciaAnalysis

        analysis = SciaAnalysis()
        self.assertEqual(analysis.get_engineering_report(as_file=True).getvalue(), "report")
        self.assertEqual(analysis.get_xml_output_file().getvalue(), b"")


@pytest.mark.usefixtures("outside")
class RfemCase(unittest.TestCase):
    @testing.mock_RFEMAnalysis(get_result={3: File.from_data("lc3")})
    def test_result_of_a_load_case(self):
        from ostrel.external.rfem import RFEMAnalysis

        analysis = RFEMAnalysis()
        self.assertEqual(analysis.get_result(3, as_file=True).getvalue(), "lc3")
        self.assertEqual(analysis.get_model(as_file=False).getvalue(), b"")


def test_scia_hands_back_the_bare_wrapper():
    def test_report():
        """Runs the report."""

    wrapper = testing.mock_SciaAnalysis()(test_report)
    assert (wrapper.__name__, wrapper.__qualname__, wrapper.__doc__) == (
        "wrapper", "mock_SciaAnalysis.<locals>.decorator.<locals>.wrapper", None)
    assert not hasattr(wrapper, "__wrapped__")
    assert str(inspect.signature(wrapper)) == "(*args: 'Any', **kwargs: 'Any') -> 'Any'"


def test_the_decorated_rfem_test_keeps_its_metadata():
    def test_model(case):
        """Reads the model."""

    wrapper = testing.mock_RFEMAnalysis()(test_model)
    assert (wrapper.__name__, wrapper.__doc__, wrapper.__wrapped__) == ("test_model", "Reads the model.", test_model)
    assert str(inspect.signature(wrapper)) == "(case)"


# ---- SCIA ----------------------------------------------------------------------------------------


@scia_methods
def test_scia_defaults_follow_the_truth_of_the_flag(replacements, position, method):
    mocked = replacements("mock_SciaAnalysis")[position]
    for flag, expected in [(True, File), (1, File), (False, BytesIO), (0, BytesIO), (None, BytesIO)]:
        first, second = mocked(as_file=flag), mocked(flag)
        assert isinstance(first, expected) and first is not second
    assert mocked().getvalue() == b"" and mocked(True).getvalue() == ""


@scia_methods
def test_scia_single_answers_are_checked_by_identity_of_the_flag(replacements, position, method):
    report = File.from_data("r")
    mocked = scia(replacements, method, report)
    assert mocked(True) is report and mocked(as_file=1) is report and mocked(0) is report
    with pytest.raises(TypeError, match=wrong_type(method, report, "BytesIO", False)):
        mocked()
    stream = BytesIO(b"s")
    mocked = scia(replacements, method, stream)
    assert mocked() is stream and mocked(1) is stream
    with pytest.raises(TypeError, match=wrong_type(method, stream, "File", True)):
        mocked(as_file=True)


@scia_methods
def test_scia_sequences_run_out_and_stay_run_out(replacements, position, method):
    files = [File.from_data("1"), File.from_data("2")]
    mocked = scia(replacements, method, files)
    assert [mocked(True), mocked(True)] == files
    for _ in range(2):
        with pytest.raises(ValueError, match=scia_exhausted(method, 2)) as raised:
            mocked(True)
        assert raised.value.__suppress_context__
    other = replacements("mock_SciaAnalysis", **{method: []})[position]
    with pytest.raises(ValueError, match=scia_exhausted(method, 0)):
        other()


def test_scia_runs_share_the_iterators(outside):
    read = lambda: outside["SciaAnalysis"]().get_updated_esa_model().getvalue()  # noqa: E731
    decorator = testing.mock_SciaAnalysis(get_updated_esa_model=[BytesIO(b"1"), BytesIO(b"2")])
    first, second = decorator(read), decorator(read)
    assert (first(), second()) == (b"1", b"2")
    with pytest.raises(ValueError, match=scia_exhausted("get_updated_esa_model", 2)):
        first()


@pytest.mark.parametrize("source, first", [("ab", "a"), ({"key": 1}, "key")])
def test_scia_texts_and_dicts_are_iterated_and_fail_the_checks(replacements, source, first):
    mocked = scia(replacements, "get_xml_output_file", source)
    with pytest.raises(TypeError, match=wrong_type("get_xml_output_file", first, "File", True)):
        mocked(True)


def test_scia_answers_anything_for_a_flag_that_is_not_a_bool(replacements):
    mocked = scia(replacements, "get_engineering_report", ["text", 5])
    assert mocked(0) == "text" and mocked("yes") == 5


def test_scia_lets_an_error_of_the_iterator_itself_propagate(replacements):
    # A TypeError raised while the test's own generator makes its next item
    # is that generator's fault, not a sign of a single object.
    def files():
        yield File.from_data("fine")
        raise TypeError("broken generator")

    mocked = scia(replacements, "get_engineering_report", files())
    assert mocked(True).getvalue() == "fine"
    with pytest.raises(TypeError, match="broken generator"):
        mocked(True)


def test_scia_generator_runs_out_with_the_error_of_len(replacements):
    mocked = scia(replacements, "get_engineering_report", (f for f in [File.from_data("x")]))
    mocked(True)
    with pytest.raises(TypeError, match="has no len"):
        mocked(True)


def test_scia_iteration_errors_other_than_type_errors_fail_the_factory():
    class Broken:
        def __iter__(self):
            raise RuntimeError("cannot iterate")

    with pytest.raises(RuntimeError, match="cannot iterate"):
        testing.mock_SciaAnalysis(Broken())


def test_scia_replacement_signatures(replacements):
    mocked = replacements("mock_SciaAnalysis")
    assert [m.__qualname__ for m in mocked] == [f"mock_SciaAnalysis.<locals>.mocked_{m}" for m in SCIA_METHODS]
    assert {str(inspect.signature(m)) for m in mocked} == {"(as_file: 'bool' = False) -> 'Optional[type_]'"}
    with pytest.raises(TypeError):
        mocked[0](True, False)
    with pytest.raises(TypeError):
        testing.mock_SciaAnalysis(None, None, None, None)
    assert testing.mock_SciaAnalysis.__doc__.startswith("::version(v13.3.0)")


# ---- RFEM ----------------------------------------------------------------------------------------


def test_rfem_defaults_for_the_model_and_every_load_case(replacements):
    model, result = replacements("mock_RFEMAnalysis", None, {})
    for mocked in [model, lambda **kw: result(7, **kw), lambda **kw: result("any", **kw)]:
        assert type(mocked()) is BytesIO and mocked() is not mocked()
        assert isinstance(mocked(as_file=True), File) and mocked(as_file=1).getvalue() == ""
        assert type(mocked(as_file=None)) is BytesIO


def test_rfem_single_model_file(replacements):
    rfx = File.from_data("rfx")
    model = replacements("mock_RFEMAnalysis", rfx)[0]
    assert model(as_file=True) is rfx and model(as_file=True) is rfx
    with pytest.raises(TypeError, match=wrong_type("get_model", rfx, "BytesIO", False)):
        model()


def test_rfem_load_cases_answer_independently(replacements):
    lc3 = File.from_data("lc3")
    streams = [BytesIO(b"a"), BytesIO(b"b")]
    result = replacements("mock_RFEMAnalysis", get_result={3: lc3, 5: streams})[1]
    assert result(3, as_file=True) is lc3 and result(load_case=3, as_file=True) is lc3
    assert [result(5), result(5)] == streams
    with pytest.raises(ValueError, match=rfem_exhausted("get_result", 2)):
        result(5)
    assert type(result(4)) is BytesIO and result(3, as_file=True) is lc3


def test_rfem_model_sequence_of_one(replacements):
    model = replacements("mock_RFEMAnalysis", [BytesIO(b"m")])[0]
    model()
    with pytest.raises(ValueError, match=rfem_exhausted("get_model", 1)):
        model()


def test_rfem_none_for_a_load_case_is_its_default(replacements):
    result = replacements("mock_RFEMAnalysis", get_result={3: None})[1]
    assert type(result(3)) is BytesIO and isinstance(result(3, as_file=True), File)


@pytest.mark.parametrize("source, answers", [
    ("ab", ["a", "b"]),
    (lambda as_file: f"flag {as_file}", ["flag False", "flag False"]),
])
def test_rfem_texts_and_callables(replacements, source, answers):
    result = replacements("mock_RFEMAnalysis", get_result={1: source})[1]
    assert [result(1), result(1)] == answers


def test_rfem_arguments_are_bound_as_the_real_methods_bind_them(replacements):
    model, result = replacements("mock_RFEMAnalysis")
    assert type(model("ignored", 2, extra=3)) is BytesIO and type(result(1, extra=True)) is BytesIO
    with pytest.raises(TypeError):
        result(1, True)
    with pytest.raises(TypeError):
        result()
    assert str(inspect.signature(model)) == ("(*args: 'Any', as_file: 'bool' = False, **kwargs: 'Any') "
                                             "-> 'Union[BytesIO, File]'")
    assert str(inspect.signature(result)) == ("(load_case: 'int', *, as_file: 'bool' = False, **kwargs: 'Any') "
                                              "-> 'Union[BytesIO, File]'")


class Pairs:
    """A mapping-like argument whose items() gives what it was made with."""

    def __init__(self, items):
        self._items = items

    def items(self):
        return self._items


@pytest.mark.parametrize("get_result, error", [
    ([File.from_data("x")], AttributeError),
    ({1: File.from_data("x")}.values(), AttributeError),
    (Pairs([(1, 2, 3)]), ValueError),
    (Pairs([5]), TypeError),
])
def test_rfem_refuses_a_result_argument_without_pairs(get_result, error):
    with pytest.raises(error):
        testing.mock_RFEMAnalysis(get_result=get_result)


def test_rfem_unhashable_load_case_and_later_changes_of_the_mapping(replacements):
    scripted = {1: [BytesIO(b"x")]}
    result = replacements("mock_RFEMAnalysis", get_result=scripted)[1]
    with pytest.raises(TypeError, match="unhashable"):
        result([1])
    scripted[2] = File.from_data("late")
    assert type(result(2)) is BytesIO
    result(1)
    # The count is read from the mapping when the answers have run out.
    scripted[1] = "three"
    with pytest.raises(ValueError, match=rfem_exhausted("get_result", 5)):
        result(1)


def test_scia_entry_that_is_no_text_is_refused_where_a_message_needs_it(replacements):
    # handle_generic_entry is reachable through a replacement's closure; a
    # key that equals a method name without being a str finds the method's
    # answers, but cannot go into a message.
    class Key:
        def __hash__(self):
            return hash("get_engineering_report")

        def __eq__(self, other):
            return other == "get_engineering_report"

    mocked = scia(replacements, "get_engineering_report", File.from_data("r"))
    cells = dict(zip(mocked.__code__.co_freevars, (cell.cell_contents for cell in mocked.__closure__)))
    handle = cells["handle_generic_entry"]
    assert handle(Key(), True).getvalue() == "r"
    with pytest.raises(TypeError, match="can only concatenate str"):
        handle(Key(), False)


# A keyed mock asked with a key that, when the lookup compares it, empties
# the cell that holds the table of answers (as an app can, through the
# replacement's __closure__): the lookup goes on in the table it found, as
# the same code in Python would. In a fresh interpreter with the
# allocator's debug hooks, so that a lookup in a dropped table crashes.
CELL_EMPTIED_SCRIPT = """
import ostrel.testing as testing
from ostrel.core import File
handed = []
setattr(testing, "_{factory}", lambda func, args, kwargs, *given: handed.append(given))
getattr(testing, "{factory}")(**{sources})(lambda: None)()
mocked = handed.pop()[{position}]
cell = mocked.__closure__[mocked.__code__.co_freevars.index("{table}")]

class Key:
    def __hash__(self):
        return hash({key!r})

    def __eq__(self, other):
        cell.cell_contents = None
        return other == {key!r}

answer = mocked(Key(){more})
print(repr(answer.getvalue() if hasattr(answer, "getvalue") else answer))
"""


@pytest.mark.parametrize("factory, sources, position, table, key, more, expected", [
    ("mock_RFEMAnalysis", "{'get_result': {3: File.from_data('lc3')}}", 1, "mock_result", 3, ", as_file=True",
     "'lc3'"),
    ("mock_Excel", "{'get_named_cell_result': {'total': 5}}", 0, "mock_named_cell_result", "total", "", "5"),
], ids=["rfem load case", "excel named cell"])
def test_table_cell_emptied_by_the_key(run_python, factory, sources, position, table, key, more, expected):
    script = CELL_EMPTIED_SCRIPT.format(factory=factory, sources=sources, position=position, table=table, key=key,
                                        more=more)
    assert run_python(script, env={"PYTHONMALLOC": "debug"}) == expected + "\n"
