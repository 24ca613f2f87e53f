"""The with block, try/finally and unpacking, as C++ code runs them: each is
compared with the statement itself on the same input."""
import contextlib

import pytest


def python_unpack(value, count):
    namespace = {"value": value}
    names = ", ".join(f"n{i}" for i in range(count)) + ","
    exec(f"{names} = value\nresult = ({names})", namespace)
    return namespace["result"]


def outcome(run):
    """The result of run(), or the type and text of its error."""
    try:
        return ("ok", run())
    except Exception as error:
        return (type(error), str(error))


class Sequence:
    """Iterable through __getitem__ alone."""

    def __init__(self, size):
        self.size = size

    def __getitem__(self, index):
        if index >= self.size:
            raise IndexError(index)
        return index


class NoLength:
    def __len__(self):
        return 3


# Makers of the values to unpack: each call gives a fresh value.
CASES = [
    lambda: (1, 2, 3), lambda: [1, 2, 3], lambda: (1, 2), lambda: [1, 2, 3, 4], lambda: (), lambda: "abc",
    lambda: "abcd", lambda: {"a": 1, "b": 2, "c": 3}, lambda: {"a": 1, "b": 2, "c": 3, "d": 4}, lambda: range(3),
    lambda: range(5), lambda: iter([1, 2]), lambda: iter([1, 2, 3]), lambda: iter([1, 2, 3, 4]),
    lambda: Sequence(3), lambda: Sequence(4), lambda: Sequence(1), lambda: 5, lambda: None, lambda: NoLength(),
    lambda: b"xyz", lambda: {1, 2, 3},
]


class TestUnpack:
    @pytest.mark.parametrize("count", [1, 3])
    @pytest.mark.parametrize("make", CASES)
    def test_same_as_the_statement(self, selftest, make, count):
        assert outcome(lambda: selftest.unpack_value(make(), count)) == outcome(lambda: python_unpack(make(), count))

    def test_generated_sizes(self, selftest):
        for size in range(6):
            for count in range(1, 5):
                for make in (lambda: tuple(range(size)), lambda: list(range(size)), lambda: iter(range(size)),
                             lambda: "x" * size):
                    assert outcome(lambda: selftest.unpack_value(make(), count)) == \
                        outcome(lambda: python_unpack(make(), count))

    def test_errors_of_the_iteration_pass(self, selftest):
        def broken():
            yield 1
            raise KeyError("inside")

        with pytest.raises(KeyError):
            selftest.unpack_value(broken(), 3)


class Manager:
    def __init__(self, suppress=False, fail_exit=None):
        self.calls = []
        self.suppress = suppress
        self.fail_exit = fail_exit

    def __enter__(self):
        self.calls.append("enter")
        return "entered"

    def __exit__(self, kind, value, traceback):
        self.calls.append(("exit", kind, value))
        if self.fail_exit is not None:
            raise self.fail_exit
        return self.suppress


class TestWithBlock:
    def test_normal_exit(self, selftest):
        manager = Manager()
        seen = []
        selftest.with_manager(manager, seen.append)
        assert seen == ["entered"]
        assert manager.calls == ["enter", ("exit", None, None)]

    def test_error_is_handed_to_exit_and_raised(self, selftest):
        manager = Manager()
        error = KeyError("body")

        def body(entered):
            raise error

        with pytest.raises(KeyError) as info:
            selftest.with_manager(manager, body)
        assert info.value is error
        assert manager.calls == ["enter", ("exit", KeyError, error)]

    def test_true_exit_suppresses(self, selftest):
        manager = Manager(suppress=1)

        def body(entered):
            raise ValueError("x")

        assert selftest.with_manager(manager, body) is None

    def test_error_of_exit_carries_the_body_error_as_context(self, selftest):
        manager = Manager(fail_exit=OSError("exit failed"))

        def body(entered):
            raise ValueError("body failed")

        with pytest.raises(OSError) as info:
            selftest.with_manager(manager, body)
        assert isinstance(info.value.__context__, ValueError)
        assert info.value.__context__.__traceback__ is not None

    def test_exit_is_looked_up_on_the_type(self, selftest):
        manager = Manager()
        manager.__exit__ = lambda *args: pytest.fail("instance attribute used")
        selftest.with_manager(manager, lambda entered: None)
        assert manager.calls[-1][0] == "exit"

    @pytest.mark.parametrize("manager", [object(), type("OnlyEnter", (), {"__enter__": lambda self: None})()],
                             ids=["nothing", "no-exit"])
    def test_objects_without_the_protocol(self, selftest, manager):
        def python():
            with manager:
                pass

        assert outcome(lambda: selftest.with_manager(manager, lambda entered: None)) == outcome(python)

    def test_real_context_manager(self, selftest):
        events = []

        @contextlib.contextmanager
        def managed():
            events.append("in")
            try:
                yield 5
            finally:
                events.append("out")

        with pytest.raises(ZeroDivisionError):
            selftest.with_manager(managed(), lambda entered: events.append(entered) or 1 / 0)
        assert events == ["in", 5, "out"]


class TestFinally:
    def test_cleanup_runs_on_both_paths(self, selftest):
        events = []
        selftest.try_finally(lambda: events.append("body"), lambda: events.append("cleanup"))

        def failing():
            events.append("failing")
            raise LookupError("body")

        with pytest.raises(LookupError):
            selftest.try_finally(failing, lambda: events.append("cleanup"))
        assert events == ["body", "cleanup", "failing", "cleanup"]

    def test_error_of_the_cleanup_carries_the_body_error_as_context(self, selftest):
        def failing():
            raise LookupError("body")

        def cleanup():
            raise OSError("cleanup")

        with pytest.raises(OSError) as info:
            selftest.try_finally(failing, cleanup)
        assert isinstance(info.value.__context__, LookupError)
