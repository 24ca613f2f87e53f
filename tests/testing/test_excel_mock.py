"""mock_Excel: named and direct cell results and the filled template."""
import inspect
import re
import unittest

import pytest

import ostrel.testing as testing
from ostrel.core import File

TEMPLATE = File.from_data("template")


def exhausted(method, count):
    return "^" + re.escape(f"Testing method invokes Excel().{method}(...) more often than the amount of items passed "
                           f"as '{method}' argument in Excel ({count} items).") + "$"


@pytest.fixture
def excel(replacements):
    """excel(...): the three replacements of one factory call."""
    return lambda *args, **kwargs: replacements("mock_Excel", *args, **kwargs)


# ---- tests as an app writes them -----------------------------------------------------------------


@pytest.mark.usefixtures("outside")
class SpreadsheetCase(unittest.TestCase):
    @testing.mock_Excel(get_filled_template=TEMPLATE, get_named_cell_result={"cell name": 5.5},
                        get_direct_cell_result={("Sheet1", "A", 5): "cell value", ("Sheet2", "B", 1): 1.4})
    def test_the_documented_example(self):
        from ostrel.external.excel import Excel

        workbook = Excel()
        for _ in range(2):
            self.assertEqual(workbook.get_named_cell_result("cell name"), 5.5)
            self.assertEqual(workbook.get_direct_cell_result("Sheet1", "A", 5), "cell value")
            self.assertEqual(workbook.get_direct_cell_result(sheet_name="Sheet2", column="B", row=1), 1.4)
            self.assertIs(workbook.get_filled_template(), TEMPLATE)


def test_runs_share_a_sequence_until_it_is_used_up(outside):
    decorator = testing.mock_Excel(get_named_cell_result={"n": [1, 2]})
    read = decorator(lambda: outside["Excel"]().get_named_cell_result("n"))
    assert (read(), read()) == (1, 2)
    with pytest.raises(ValueError, match=exhausted("get_named_cell_result", 2)):
        read()


# ---- cells ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("value", ["a long text " * 20, 0, 1.5, True, False, ""])
def test_a_single_value_is_answered_at_every_call(excel, value):
    named, direct, _ = excel({"n": value}, {("S", "A", 1): value})
    assert [named("n"), named(name="n"), direct("S", "A", 1), direct("S", "A", 1)] == [value] * 4


def test_a_sequence_of_values_runs_out(excel):
    named, direct, _ = excel({"n": [1, 2], "empty": []}, {("S", "A", 1): ("x",)})
    assert [named("n"), named("n")] == [1, 2]
    for _ in range(2):
        with pytest.raises(ValueError, match=exhausted("get_named_cell_result", 2)) as raised:
            named("n")
        assert raised.value.__suppress_context__
    with pytest.raises(ValueError, match=exhausted("get_named_cell_result", 0)):
        named("empty")
    assert direct("S", "A", 1) == "x"
    with pytest.raises(ValueError, match=exhausted("get_direct_cell_result", 1)):
        direct("S", "A", 1)


@pytest.mark.parametrize("named_cells, direct_cells", [(None, None), ({}, {}), ({"n": None}, {("S", "A", 5): None})])
def test_an_unscripted_cell_answers_none(excel, named_cells, direct_cells):
    # None scripted for a cell is that cell's default, not a mock object.
    named, direct, _ = excel(named_cells, direct_cells)
    assert [named("n"), named("other"), direct("S", "A", 5), direct("S", "A", 6)] == [None] * 4


def test_an_address_matches_by_value_and_order(excel):
    _, direct, _ = excel(None, {("Sheet1", "A", 5): "hit"})
    assert direct("Sheet1", "A", "5") is None and direct("A", "Sheet1", 5) is None
    assert direct("Sheet1", "A", 5) == "hit"


def test_other_answer_sources_follow_the_rules_of_a_mock(excel):
    named, _, _ = excel({"error": [ValueError("bad cell"), 3], "called": lambda: "made", "gen": (i for i in [1])})
    with pytest.raises(ValueError, match="bad cell"):
        named("error")
    assert named("error") == 3 and named("called") == "made" and named("gen") == 1
    with pytest.raises(TypeError, match="has no len"):
        named("gen")


def test_a_truthy_cell_argument_without_items_fails_the_factory():
    with pytest.raises(AttributeError):
        testing.mock_Excel(["n"])


# ---- the template ---------------------------------------------------------------------------------


def test_the_default_template_is_one_empty_file(excel):
    template = excel()[2]
    first = template()
    assert isinstance(first, File) and first.getvalue() == "" and template() is first


def test_a_sequence_of_templates_runs_out(excel):
    files = [File.from_data("1"), File.from_data("2")]
    template = excel(get_filled_template=files)[2]
    assert [template(), template()] == files
    with pytest.raises(ValueError, match=exhausted("get_filled_template", 2)):
        template()


# ---- signatures --------------------------------------------------------------------------------------


def test_signatures_and_names(excel):
    assert str(inspect.signature(testing.mock_Excel)) == (
        "(get_named_cell_result: 'Dict[str, Union[Sequence[CellValue], CellValue]]' = None, "
        "get_direct_cell_result: 'Dict[Tuple[str, str, int], Union[Sequence[CellValue], CellValue]]' = None, "
        "get_filled_template: 'Union[Sequence[File], File]' = None) -> 'Callable'")
    mocked = excel()
    assert [str(inspect.signature(m)) for m in mocked] == [
        "(name: 'str') -> 'CellValue'", "(sheet_name: 'str', column: 'str', row: 'int') -> 'CellValue'",
        "() -> 'File'"]
    assert [m.__qualname__ for m in mocked] == [
        "mock_Excel.<locals>.mocked_named_cell_result", "mock_Excel.<locals>.mocked_direct_cell_result",
        "mock_Excel.<locals>.mocked_get_filled_template"]
    # The annotation texts resolve against the module once it is loaded.
    assert inspect.get_annotations(mocked[0], eval_str=True)["return"] == testing.CellValue
    with pytest.raises(TypeError):
        mocked[2]("extra")
    assert testing.mock_Excel.__doc__.startswith("::version(v13.5.0)")
    assert "ostrel.external.excel" in testing.mock_Excel.__doc__
