"""Inner functions and classes made while a native function runs: closures
over one call's cells, wrappers that tools take for the test they decorate,
classes made per call, what the garbage collector sees of them; frames,
chained raises and iterators as Python code sees them."""
import abc
import functools
import gc
import inspect
import os
import subprocess
import sys
import textwrap
import weakref

import pytest


class TestSharedCells:
    def test_the_functions_of_one_call_share_its_cells(self, selftest):
        add, read, _ = selftest.tally(5)
        assert add() == 6 and add(3) == 9
        assert read() == 9

    def test_each_call_has_its_own_cells(self, selftest):
        add, read, _ = selftest.tally()
        other_add, other_read, _ = selftest.tally(100)
        add()
        assert (read(), other_read()) == (1, 100)
        assert add is not other_add and add.__closure__[0] is not other_add.__closure__[0]

    def test_every_wrapper_of_one_decorator_shares_the_factory_cells(self, selftest):
        _, read, decorate = selftest.tally()
        first, second = decorate(lambda: "a"), decorate(lambda x=1: x)
        assert first() == (1, "a")
        assert second(x=7) == (2, 7)
        assert read() == 2

    def test_a_cell_never_filled_raises_name_error(self, selftest):
        with pytest.raises(NameError, match="^cannot access free variable 'later' where it is not associated with "
                                            "a value in enclosing scope$"):
            selftest.unfilled()()


class TestInnerFunctionShape:
    def test_names_and_module(self, selftest):
        add, read, decorate = selftest.tally()
        wrapper = decorate(len)
        assert (add.__name__, add.__qualname__) == ("add", "tally.<locals>.add")
        assert (wrapper.__name__, wrapper.__qualname__) == ("wrapper", "tally.<locals>.decorator.<locals>.wrapper")
        assert wrapper.__module__ == "ostrel._selftest" and wrapper.__doc__ is None
        assert inspect.isfunction(wrapper) and repr(wrapper).startswith("<function tally.<locals>.decorator")

    def test_signatures_defaults_and_annotations(self, selftest):
        add, _, decorate = selftest.tally()
        assert str(inspect.signature(add)) == "(n: 'int' = 1) -> 'int'"
        assert add.__defaults__ == (1,)
        assert str(inspect.signature(decorate(len))) == "(*args: 'Any', **kwargs: 'Any') -> 'Any'"

    def test_what_a_function_may_change_is_its_own(self, selftest):
        first, _, _ = selftest.tally()
        second, _, _ = selftest.tally()
        first.__annotations__["n"] = "float"
        first.note = "marked"
        first.__defaults__ = (10,)
        assert second.__annotations__ == {"n": "int", "return": "int"}
        assert not hasattr(second, "note") and second() == 1
        assert first() == 10

    def test_closure_matches_the_free_variables(self, selftest):
        _, read, decorate = selftest.tally(3)
        wrapper = decorate(len)
        assert wrapper.__code__.co_freevars == ("counts", "add", "read", "decorator", "func")
        assert len(wrapper.__closure__) == 5
        found = inspect.getclosurevars(wrapper).nonlocals
        assert found["counts"] == [3] and found["read"] is read and found["func"] is len


class TestWrapperTakenForTheTest:
    def test_binds_as_a_method(self, selftest):
        _, _, decorate = selftest.tally()

        class Holder:
            check = decorate(lambda self, x: (self, x))

        holder = Holder()
        assert inspect.ismethod(holder.check)
        assert holder.check(2) == (1, (holder, 2))

    def test_marks_and_functools_wraps(self, selftest):
        _, _, decorate = selftest.tally()

        def test_something():
            """Docs."""

        wrapper = pytest.mark.filterwarnings("default")(decorate(test_something))
        assert [mark.name for mark in wrapper.pytestmark] == ["filterwarnings"]
        wrapped = functools.wraps(test_something)(decorate(test_something))
        assert (wrapped.__name__, wrapped.__doc__, wrapped.__wrapped__) == ("test_something", "Docs.",
                                                                             test_something)
        assert str(inspect.signature(wrapped)) == "()"

    def test_collected_and_run_by_pytest_and_unittest(self, selftest, tmp_path):
        (tmp_path / "test_decorated.py").write_text(textwrap.dedent(
            """
            import unittest
            import pytest
            import ostrel._selftest as selftest

            _, read, decorate = selftest.tally()

            @pytest.mark.probe
            @decorate
            def test_module_level(*args):
                assert args == ()

            class TestInClass:
                @decorate
                def test_method(self):
                    assert isinstance(self, TestInClass)

            class Case(unittest.TestCase):
                @decorate
                def test_passing(self):
                    self.assertGreater(read(), 0)

                @decorate
                def test_failing(self):
                    self.fail("on purpose")
            """
        ))
        result = subprocess.run(
            [sys.executable, "-m", "pytest", "-q", "-rA", "-p", "no:cacheprovider", "-W", "ignore",
             "-m", "probe or not probe", str(tmp_path)],
            capture_output=True, text=True, env=os.environ.copy(), cwd=tmp_path, check=False,
        )
        summary = sorted(line for line in result.stdout.splitlines() if line.startswith(("PASSED", "FAILED")))
        assert summary == [
            "FAILED test_decorated.py::Case::test_failing - AssertionError: on purpose",
            "PASSED test_decorated.py::Case::test_passing",
            "PASSED test_decorated.py::TestInClass::test_method",
            "PASSED test_decorated.py::test_module_level",
        ], result.stdout + result.stderr


class TestClassMadePerCall:
    class Base:
        def __init__(self, a, b=0):
            self.ab = (a, b)

    def test_made_as_the_class_statement_makes_it(self, selftest):
        made = selftest.labelled(self.Base, "tag")
        assert made.__qualname__ == "labelled.<locals>.Labelled" and made.__name__ == "Labelled"
        assert made.__module__ == "ostrel._selftest" and made.__bases__ == (self.Base,)
        assert made.__doc__ is None and "__classcell__" not in vars(made)
        init = vars(made)["__init__"]
        assert init.__qualname__ == "labelled.<locals>.Labelled.__init__"
        assert init.__code__.co_freevars == ("__class__", "label")
        assert [cell.cell_contents for cell in init.__closure__] == [made, "tag"]

    def test_init_reaches_the_base_through_super_and_the_call_cells(self, selftest):
        made = selftest.labelled(self.Base, "tag")
        obj = made(1, b=2)
        assert obj.ab == (1, 2) and obj.label == "tag"

        class Sub(made):
            def __init__(self):
                super().__init__(5)

        assert Sub().ab == (5, 0) and Sub().label == "tag"

    def test_each_call_makes_a_new_class(self, selftest):
        first, second = selftest.labelled(self.Base, "a"), selftest.labelled(self.Base, "b")
        assert first is not second
        assert (first(0).label, second(0).label) == ("a", "b")

    def test_metaclass_of_the_base(self, selftest):
        class Base(abc.ABC):
            @abc.abstractmethod
            def run(self):
                ...

        made = selftest.labelled(Base, "x")
        assert type(made) is abc.ABCMeta
        with pytest.raises(TypeError, match="abstract"):
            made()

    def test_metaclass_that_drops_the_cell_fails_as_the_statement_does(self, selftest, cell_dropping_base):
        with pytest.raises(RuntimeError, match=r"^__class__ not set defining 'Labelled' as .*__classcell__"):
            selftest.labelled(cell_dropping_base, "x")


class TestGarbageCollection:
    def test_a_class_made_per_call_is_collected(self, selftest):
        made = selftest.labelled(TestClassMadePerCall.Base, "x")
        instance = made(1)
        alive = weakref.ref(made)
        del made, instance
        gc.collect()
        assert alive() is None

    def test_closures_holding_each_other_are_collected(self, selftest):
        add, read, decorate = selftest.tally()
        wrapper = decorate(len)
        alive = [weakref.ref(f) for f in (add, read, decorate, wrapper)]
        del add, read, decorate, wrapper
        gc.collect()
        assert [ref() for ref in alive] == [None] * 4

    def test_gc_sees_the_cells_a_function_holds(self, selftest):
        _, _, decorate = selftest.tally()
        wrapper = decorate(len)
        assert any(referent is wrapper.__closure__ for referent in gc.get_referents(wrapper))
        init = vars(selftest.labelled(TestClassMadePerCall.Base, "x"))["__init__"]
        assert init.__closure__[0] in gc.get_referents(init)


def test_a_closure_calling_itself_is_bounded(selftest):
    nested = []
    for _ in range(50):
        nested = [nested]
    assert selftest.depth(nested) == 51
    for _ in range(200_000):
        nested = [nested]
    with pytest.raises(RecursionError):
        selftest.depth(nested)


def test_native_function_pushes_no_frame(selftest):
    def caller():
        return selftest.caller_frames(), sys._getframe()

    (own, from_stack), frame = caller()
    assert own is frame and from_stack is frame


@pytest.mark.parametrize("how, value, error, cause, suppressed", [
    ("from", RuntimeError, RuntimeError, KeyError, True),
    ("from", RuntimeError("kept"), RuntimeError, KeyError, True),
    ("none", None, ValueError, None, True),
])
def test_raises_inside_except(selftest, how, value, error, cause, suppressed):
    with pytest.raises(error) as caught:
        selftest.reraise(how, value)
    raised = caught.value
    assert type(raised.__context__) is KeyError
    assert (type(raised.__cause__) if raised.__cause__ is not None else None) is cause
    assert raised.__suppress_context__ is suppressed
    if isinstance(value, BaseException):
        assert raised is value


def test_raise_from_refuses_what_raise_refuses(selftest):
    with pytest.raises(TypeError, match="^exceptions must derive from BaseException$"):
        selftest.reraise("from", "text")


class TestNextItem:
    def test_items_then_stop_iteration(self, selftest):
        iterator = iter([1])
        assert selftest.advance(iterator) == 1
        with pytest.raises(StopIteration):
            selftest.advance(iterator)

    def test_not_an_iterator(self, selftest):
        with pytest.raises(TypeError, match="^'list' object is not an iterator$"):
            selftest.advance([1])

    def test_errors_of_the_iterator_pass(self, selftest):
        def failing():
            raise KeyError("inside")
            yield

        with pytest.raises(KeyError, match="inside"):
            selftest.advance(failing())
