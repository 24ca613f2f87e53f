"""Function objects made in C++ behave as Python functions do."""
import copy
import functools
import gc
import inspect
import pickle
import types
import warnings
import weakref
from unittest import mock

import pytest


def reference_describe(a, b=2, *args, c, d=4, **kwargs):
    return {"a": a, "b": b, "args": args, "c": c, "d": d, "kwargs": kwargs}


reference_describe.__qualname__ = "describe"


class ReferenceSquare:
    def __init__(self, side=1.0, *, color=None):
        pass


ReferenceSquare.__init__.__qualname__ = "Square.__init__"


def reference_check_version(major, minor, name):
    pass


reference_check_version.__qualname__ = "check_version"


def outcome(function, args, kwargs):
    try:
        return ("ok", function(*args, **kwargs))
    except TypeError as error:
        return ("TypeError", str(error))


CALLS = [
    ((1,), {"c": 3}),
    ((1, 5, 6, 7), {"c": 3, "d": 8, "e": 9}),
    ((), {"a": 1, "c": 3}),
    ((), {"c": 3}),
    ((1,), {}),
    ((), {}),
    ((1,), {"a": 2, "c": 3}),
    ((1,), {"c": 3, "b": 4, "x": 5}),
    ((1,), {"c": 3, "\ud800": 5}),
]


@pytest.mark.parametrize("args, kwargs", CALLS)
def test_binding_with_variadics_matches_python(selftest, args, kwargs):
    assert outcome(selftest.describe, args, kwargs) == outcome(reference_describe, args, kwargs)


METHOD_CALLS = [
    ((), {}),
    ((2,), {}),
    ((2, 3), {}),
    ((2, 3), {"color": "red"}),
    ((2,), {"colour": "red"}),
    ((2,), {"side": 3}),
    ((), {"side": 2, "color": "red"}),
]


@pytest.mark.parametrize("args, kwargs", METHOD_CALLS)
def test_binding_of_a_method_matches_python(selftest, args, kwargs):
    native = outcome(lambda *a, **k: selftest.Square(*a, **k) and None, args, kwargs)
    python = outcome(lambda *a, **k: ReferenceSquare(*a, **k) and None, args, kwargs)
    assert native == python


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((3,), {}), ((3, 13), {}), ((3, 13, "x", 4), {}), ((), {"name": "x"})],
)
def test_missing_and_surplus_arguments_match_python(selftest, args, kwargs):
    native = outcome(selftest.check_version, args, kwargs)
    python = outcome(reference_check_version, args, kwargs)
    if python[0] == "ok":
        return
    assert native == python


def test_defaults_are_read_at_call_time(selftest, monkeypatch):
    monkeypatch.setattr(selftest.describe, "__defaults__", (20,))
    monkeypatch.setattr(selftest.describe, "__kwdefaults__", {"d": 40})
    bound = selftest.describe(1, c=3)
    assert (bound["b"], bound["d"]) == (20, 40)


def test_defaults_longer_than_the_parameters_fill_from_the_right(selftest, monkeypatch):
    def reference(a, b=2, *args, c, d=4, **kwargs):
        return {"a": a, "b": b}

    for function in (selftest.describe, reference):
        monkeypatch.setattr(function, "__defaults__", (10, 20, 30))
    assert selftest.describe(c=0)["a"] == reference(c=0)["a"] == 20
    assert selftest.describe(1, c=0)["b"] == 30


def test_keyword_with_a_lone_surrogate_is_an_unknown_name(selftest):
    assert outcome(selftest.lookup, (), {"\ud800": 1}) == (
        "TypeError", "lookup() got an unexpected keyword argument '\ud800'")


def test_describes_itself_like_a_python_function(selftest):
    f = selftest.describe
    assert f.__name__ == "describe"
    assert f.__qualname__ == "describe"
    assert f.__module__ == "ostrel._selftest"
    assert f.__doc__ == "Report the bound arguments."
    assert f.__defaults__ == (2,)
    assert f.__kwdefaults__ == {"d": 4}
    assert f.__annotations__ == {"b": "int", "d": "Optional[int]", "return": "dict"}
    assert f.__globals__ is vars(selftest)
    assert f.__code__.co_varnames == ("a", "b", "c", "d", "args", "kwargs")
    assert (f.__code__.co_argcount, f.__code__.co_kwonlyargcount) == (2, 2)
    assert repr(f).startswith("<function describe at 0x")
    assert not hasattr(f, "__signature__")


def test_signature_is_read_from_the_function(selftest):
    assert str(inspect.signature(selftest.describe)) == (
        "(a, b: 'int' = 2, *args, c, d: 'Optional[int]' = 4, **kwargs) -> 'dict'"
    )
    assert str(inspect.signature(selftest.Square)) == "(side: 'float' = 1.0, *, color: 'object' = <object object at " + hex(
        id(selftest.Square.__init__.__kwdefaults__["color"])
    ) + ">)"
    assert str(inspect.signature(selftest.Square(2).area)) == "() -> 'float'"


def test_is_taken_for_a_python_function_but_keeps_its_type(selftest):
    f = selftest.describe
    assert isinstance(f, types.FunctionType)
    assert inspect.isfunction(f)
    assert type(f) is not types.FunctionType


@pytest.mark.parametrize(
    "attribute, value",
    [("__name__", "renamed"), ("__qualname__", "Outer.renamed"), ("__module__", "elsewhere"), ("__doc__", "new")],
)
def test_descriptive_attributes_are_writable(selftest, monkeypatch, attribute, value):
    monkeypatch.setattr(selftest.lookup, attribute, value)
    assert getattr(selftest.lookup, attribute) == value


def test_error_messages_follow_a_renamed_qualname(selftest, monkeypatch):
    monkeypatch.setattr(selftest.lookup, "__qualname__", "Renamed.lookup")
    with pytest.raises(TypeError, match=r"^Renamed\.lookup\(\) missing 1 required positional argument: 'name'$"):
        selftest.lookup()


@pytest.mark.parametrize("attribute", ["__name__", "__qualname__"])
def test_names_must_stay_text(selftest, attribute):
    with pytest.raises(TypeError, match=f"{attribute} must be set to a string object"):
        setattr(selftest.lookup, attribute, 3)


def test_has_a_writable_dict(selftest, monkeypatch):
    monkeypatch.setattr(selftest.lookup, "marker", 1, raising=False)
    assert selftest.lookup.__dict__["marker"] == 1


def test_functools_wraps_keeps_the_signature(selftest):
    @functools.wraps(selftest.describe)
    def wrapper(*args, **kwargs):
        return selftest.describe(*args, **kwargs)

    assert wrapper.__wrapped__ is selftest.describe
    assert wrapper.__name__ == "describe"
    assert inspect.signature(wrapper) == inspect.signature(selftest.describe)


@pytest.fixture
def restored_lookup(selftest):
    """selftest.lookup, its descriptive attributes put back afterwards."""
    names = ("__module__", "__name__", "__qualname__", "__doc__", "__type_params__")
    saved = {name: getattr(selftest.lookup, name) for name in names}
    yield selftest.lookup
    for name, value in saved.items():
        setattr(selftest.lookup, name, value)
    selftest.lookup.__dict__.clear()


def test_can_be_the_wrapper_of_functools_wraps(restored_lookup):
    def target(x):
        "The target."

    functools.update_wrapper(restored_lookup, target)
    assert (restored_lookup.__name__, restored_lookup.__doc__) == ("target", "The target.")
    assert restored_lookup.__wrapped__ is target
    assert restored_lookup.__type_params__ == ()
    with pytest.raises(TypeError, match="__type_params__ must be set to a tuple"):
        restored_lookup.__type_params__ = ["T"]


def test_binds_as_a_method(selftest):
    square = selftest.Square(3)
    function = selftest.Square.__dict__["area"]
    bound = square.area
    assert isinstance(bound, types.MethodType)
    assert bound.__func__ is function and bound.__self__ is square
    assert function.__get__(None, selftest.Square) is function
    assert bound() == 9


def test_pickles_and_copies_by_reference(selftest):
    assert pickle.loads(pickle.dumps(selftest.describe)) is selftest.describe
    assert copy.deepcopy(selftest.describe) is selftest.describe
    assert copy.copy(selftest.Square.area) is selftest.Square.area


def test_takes_part_in_garbage_collection(selftest):
    assert gc.is_tracked(selftest.describe)
    assert weakref.ref(selftest.describe)() is selftest.describe


def test_pytest_reads_its_argument_names(selftest):
    from _pytest.compat import getfuncargnames

    assert getfuncargnames(selftest.check_version) == ("major", "minor", "name")
    assert getfuncargnames(selftest.Square.area, cls=selftest.Square) == ()


def test_autospec_checks_calls_of_a_function(selftest):
    spec = mock.create_autospec(selftest.check_version, return_value=None)
    spec(3, 13, "x")
    spec.assert_called_once_with(3, minor=13, name="x")
    with pytest.raises(TypeError):
        spec(3)


def test_autospec_patch_of_a_method_binds_self(selftest):
    with mock.patch.object(selftest.Square, "area", autospec=True, return_value=7) as area:
        square = selftest.Square(2)
        assert square.area() == 7
        area.assert_called_once_with(square)
        with pytest.raises(TypeError):
            square.area(1)


def test_autospec_of_a_class_drops_self(selftest):
    spec = mock.create_autospec(selftest.Square)
    instance = spec(2)
    instance.area()
    with pytest.raises(TypeError):
        instance.area(1)


class TestNamesAreLookedUpWhenCalled:
    def test_module_names_come_first(self, selftest, monkeypatch):
        assert selftest.lookup("Square") is selftest.Square
        replacement = object()
        monkeypatch.setattr(selftest, "Square", replacement)
        assert selftest.lookup("Square") is replacement

    def test_builtins_come_next(self, selftest):
        assert selftest.lookup("len") is len

    def test_a_missing_name_raises_name_error(self, selftest):
        with pytest.raises(NameError, match="^name 'nowhere' is not defined$"):
            selftest.lookup("nowhere")


def test_static_method_reads_the_module_name_at_call_time(selftest, monkeypatch):
    square_class = selftest.Square
    sides = square_class.sides
    monkeypatch.setattr(selftest, "Square", types.SimpleNamespace(SIDES=6))
    assert sides() == 6


class TestExceptions:
    def test_raise_from(self, selftest):
        with pytest.raises(ValueError, match="^wrapped$") as info:
            selftest.chain("from")
        error = info.value
        assert isinstance(error.__cause__, KeyError)
        assert error.__context__ is error.__cause__
        assert error.__suppress_context__

    def test_raise_inside_except(self, selftest):
        with pytest.raises(ValueError, match="^while handling$") as info:
            selftest.chain("except")
        error = info.value
        assert error.__cause__ is None
        assert isinstance(error.__context__, KeyError)
        assert not error.__suppress_context__

    def test_raise_from_none(self, selftest):
        with pytest.raises(ValueError, match="^hidden$") as info:
            selftest.chain("none")
        assert info.value.__cause__ is None
        assert info.value.__suppress_context__

    def test_an_uncaught_python_error_passes_unchanged(self, selftest):
        with pytest.raises(KeyError):
            selftest.chain("rethrow")

    def test_a_cpp_error_becomes_runtime_error(self, selftest):
        with pytest.raises(RuntimeError, match="^a C\\+\\+ error$"):
            selftest.fail_in_cpp()


class TestWarnings:
    def test_issued_as_user_warning(self, selftest):
        with pytest.warns(UserWarning, match="^careful$"):
            selftest.warn_user("careful")

    def test_filters_apply(self, selftest):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(UserWarning):
                selftest.warn_user("careful")

    def test_go_through_the_module_name(self, selftest, monkeypatch):
        fake = mock.Mock()
        monkeypatch.setattr(selftest, "warnings", fake)
        selftest.warn_user("careful")
        fake.warn.assert_called_once_with("careful")

    def test_are_attributed_to_the_module(self, selftest):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            selftest.warn_user("shown")
            warnings.filterwarnings("ignore", module="ostrel._selftest")
            selftest.warn_user("filtered by module")
        assert [str(w.message) for w in caught] == ["shown"]
        assert caught[0].filename == selftest.__file__

    def test_text_with_a_lone_surrogate_survives(self, selftest):
        with pytest.warns(UserWarning) as caught:
            selftest.warn_user("bad \udc80 byte")
        assert str(caught[0].message) == "bad \udc80 byte"
