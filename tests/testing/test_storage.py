"""mock_Storage: what Storage().get(...) and Storage().list(...) answer while
a decorated test runs the app, one listed item per call."""
import inspect
import re
import unittest

import pytest
import sample_app

import ostrel.core
import ostrel.testing as testing
from ostrel.core import File

app = sample_app.BridgeController()


def exhausted(method, argument, count):
    return (f"Testing method invokes Storage().{method}(...) more often than the amount of items passed as "
            f"'{argument}' argument in mock_Storage ({count} items).")


# ---- tests as apps write them, run through the platform's patcher ---------------

FIRST, SECOND = File.from_data("first"), File.from_data("second")


@testing.mock_Storage(get=[FIRST, SECOND])
def test_module_level_test_reads_the_files_in_order():
    assert app.stored_text("a") == "first"
    assert app.stored_text("b") == "second"
    with pytest.raises(ValueError, match="^" + re.escape(exhausted("get", "get", 2)) + "$"):
        app.stored_text("c")


class TestInClass:
    @testing.mock_Storage(list=[{"b.txt": FIRST, "a.txt": SECOND}])
    def test_listing(self):
        assert app.listing() == ["a.txt", "b.txt"]


class StorageCase(unittest.TestCase):
    @testing.mock_Storage(get=[File.from_data("kept")])
    def test_set_does_nothing_and_get_answers(self):
        self.assertEqual(app.archive("key", "ignored"), "kept")


# ---- the factory, decorator and wrapper ---------------------------------------------


def test_wrapper_hands_the_test_and_the_replacements_to_the_patcher(patcher):
    calls = patcher("_mock_Storage")

    def test_function(case, flag=False):
        return ("ran", case, flag)

    wrapper = testing.mock_Storage()(test_function)
    assert wrapper("case", flag=True) == ("ran", "case", True)
    (func, args, kwargs, *replacements), = calls
    assert func is test_function and args == ("case",) and kwargs == {"flag": True}
    assert [r.__wrapped__.__qualname__ for r in replacements] == [
        "mock_Storage.<locals>.mock_set", "mock_Storage.<locals>.mock_delete", "mock_Storage.<locals>.mock_get",
        "mock_Storage.<locals>.mock_list",
    ]
    wrapper("again")
    assert calls[1][2] == {} and calls[1][2] is not calls[0][2]


def test_patcher_looked_up_at_each_run(monkeypatch):
    wrapper = testing.mock_Storage()(lambda: None)
    monkeypatch.setattr(testing, "_mock_Storage", lambda *args: "first")
    assert wrapper() == "first"
    monkeypatch.setattr(testing, "_mock_Storage", lambda *args: "second")
    assert wrapper() == "second"


def test_each_replacement_is_what_the_scope_check_returns(monkeypatch, patcher):
    handed = []

    def validate(function):
        handed.append(function)
        return ("validated", function.__name__)

    monkeypatch.setattr(testing, "_validate_storage_scope", validate)
    calls = patcher("_mock_Storage")
    testing.mock_Storage()(lambda: None)()
    assert [f.__name__ for f in handed] == ["mock_set", "mock_delete", "mock_get", "mock_list"]
    assert list(calls[0][3:]) == [("validated", name) for name in ("mock_set", "mock_delete", "mock_get", "mock_list")]


def test_shape():
    assert str(inspect.signature(testing.mock_Storage)) == (
        "(*, get: 'Sequence[File]' = None, list: 'Sequence[Dict[str, File]]' = None) -> 'Callable'")
    assert testing.mock_Storage.__kwdefaults__ == {"get": None, "list": None}
    assert testing.mock_Storage.__doc__.startswith("Decorator that can be used for testing methods which invoke")
    decorator = testing.mock_Storage()
    wrapper = decorator(len)
    assert decorator.__qualname__ == "mock_Storage.<locals>.decorator"
    assert (wrapper.__name__, wrapper.__qualname__) == ("wrapper", "mock_Storage.<locals>.decorator.<locals>.wrapper")
    assert wrapper.__doc__ is None
    assert str(inspect.signature(decorator)) == "(func: 'Callable') -> 'Callable'"
    assert str(inspect.signature(wrapper)) == "(*args: 'Any', **kwargs: 'Any') -> 'Any'"


@pytest.mark.parametrize("call", [
    lambda: testing.mock_Storage([FIRST]),
    lambda: testing.mock_Storage(files=[FIRST]),
])
def test_positional_or_unknown_arguments_refused(call):
    with pytest.raises(TypeError):
        call()


def test_truthy_source_that_is_not_iterable_fails_at_the_factory():
    with pytest.raises(TypeError, match="^'File' object is not iterable$"):
        testing.mock_Storage(get=FIRST)


# ---- the replacements -------------------------------------------------------------


@pytest.fixture
def storage(patcher):
    """replacements(**sources): the four replacements of a mock_Storage call, in
    the patcher's order, taken from the patcher's arguments."""
    calls = patcher("_mock_Storage")

    def replacements(**sources):
        testing.mock_Storage(**sources)(lambda: None)()
        return calls[-1][3:]

    return replacements


@pytest.mark.parametrize("sources", [{}, {"get": [], "list": []}, {"get": None, "list": ()}])
def test_nothing_listed_every_get_and_list_raises_with_count_zero(storage, sources):
    mock_set, mock_delete, mock_get, mock_list = storage(**sources)
    assert mock_set("k", FIRST) is None and mock_delete("k", scope="workspace") is None
    for _ in range(2):
        with pytest.raises(ValueError) as get_error:
            mock_get("k")
        assert str(get_error.value) == exhausted("get", "get", 0)
        with pytest.raises(ValueError) as list_error:
            mock_list()
        assert str(list_error.value) == exhausted("list", "list_", 0)


def test_items_answered_as_they_are_then_the_exhaustion_error(storage):
    listed = {"a": FIRST}
    _, _, mock_get, mock_list = storage(get=[FIRST, SECOND], list=[listed])
    assert mock_get("a") is FIRST and mock_get("b", scope="entity") is SECOND
    assert mock_list() is listed
    with pytest.raises(ValueError) as get_error:
        mock_get("c")
    assert str(get_error.value) == exhausted("get", "get", 2)
    with pytest.raises(ValueError) as list_error:
        mock_list()
    assert str(list_error.value) == exhausted("list", "list_", 1)
    error = list_error.value
    assert error.__cause__ is None and error.__suppress_context__ is True
    assert type(error.__context__) is StopIteration


def test_count_measured_when_the_sequence_runs_out(storage):
    files = [FIRST]
    _, _, mock_get, _ = storage(get=files)
    mock_get()
    files.extend([SECOND, SECOND])  # taken up by the iterator as a list iterator does
    assert mock_get() is SECOND and mock_get() is SECOND
    files.append(FIRST)
    mock_get()
    with pytest.raises(ValueError, match=r"\(4 items\)\.$"):
        mock_get()


def test_a_source_without_a_length_ends_with_the_error_of_len(storage):
    _, _, mock_get, _ = storage(get=iter([FIRST]))
    assert mock_get() is FIRST
    with pytest.raises(TypeError, match="has no len"):
        mock_get()


def test_scope_checked_by_the_platform(storage):
    _, _, mock_get, _ = storage(get=[FIRST])
    with pytest.raises(ValueError, match="^Storage scope must be one of entity, workspace, not 'team'$"):
        mock_get("a", scope="team")
    assert mock_get("a", scope="workspace") is FIRST


def test_one_decorator_shares_its_items_between_tests(patcher):
    patcher("_mock_Storage")
    decorator = testing.mock_Storage(get=[FIRST, SECOND])
    seen = []
    first_test = decorator(lambda: seen.append(app.stored_text("a")))
    second_test = decorator(lambda: seen.append(app.stored_text("a")))
    first_test()
    second_test()
    assert seen == ["first", "second"]
    with pytest.raises(ValueError, match=r"\(2 items\)\.$"):
        first_test()


def test_outside_a_decorated_test_storage_needs_the_platform():
    with pytest.raises(ostrel.core.PlatformUnavailableError):
        app.stored_text("a")
