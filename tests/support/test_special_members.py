"""Methods that use the zero-argument super(), special methods that the
interpreter reaches through its slots, and a class posing as another through
a `__class__` property: native classes behave as the same class statement."""
import inspect

import pytest


class TestClassCell:
    def test_methods_reach_their_class_through_the_cell(self, selftest):
        tile = selftest.Tile(3)
        assert tile.grouted is True
        assert tile.area() == 10
        init = selftest.Tile.__init__
        assert init.__code__.co_freevars == ("__class__",)
        assert [cell.cell_contents for cell in init.__closure__] == [selftest.Tile]
        assert selftest.Tile.area.__closure__[0] is init.__closure__[0]
        assert "__classcell__" not in vars(selftest.Tile)

    def test_methods_without_super_have_no_closure(self, selftest):
        assert selftest.Tile.side_text.__closure__ is None
        assert selftest.Tile.side_text.__code__.co_freevars == ()
        assert selftest.Square.area.__closure__ is None

    def test_signature_is_unchanged_by_the_cell(self, selftest):
        assert str(inspect.signature(selftest.Tile.__init__)) == "(self, side: 'float' = 1.0)"

    def test_python_subclass_chains_through_super(self, selftest):
        class Big(selftest.Tile):
            def __init__(self):
                super().__init__(5)

            def area(self):
                return super().area() * 2

        assert Big().area() == 52
        assert Big().grouted is True

    def test_cell_is_filled_while_the_metaclass_still_runs(self, selftest):
        class Registering(type):
            def __new__(mcs, name, bases, namespace):
                cls = super().__new__(mcs, name, bases, namespace)
                cls.first = cls(2)
                return cls

        class Base(metaclass=Registering):
            def __init__(self, side):
                self.side = side

            def area(self):
                return self.side * self.side

        made = selftest.tile_on(Base)
        assert type(made.first) is made
        assert made.first.area() == 5 and made.first.grouted is True

    def test_a_metaclass_that_drops_the_cell_fails_as_a_class_statement(self, selftest, cell_dropping_base):
        with pytest.raises(RuntimeError) as python_error:
            class Plain(cell_dropping_base):
                def f(self):
                    return super()

        with pytest.raises(RuntimeError) as native_error:
            selftest.tile_on(cell_dropping_base)
        assert str(python_error.value).startswith("__class__ not set defining 'Plain' as <class ")
        assert str(native_error.value) == (
            "__class__ not set defining 'MadeTile' as <class 'ostrel._selftest.MadeTile'>. "
            "Was __classcell__ propagated to type.__new__?"
        )


class TestSpecialMethods:
    def test_slots_reach_the_native_methods(self, selftest):
        bag = selftest.Bag([1, 2, 3])
        assert len(bag) == 3
        assert (bag[0], bag[-1], bag[0:2]) == (1, 3, [1, 2])
        assert list(bag) == [1, 2, 3]
        assert 2 in bag and 5 not in bag
        assert bool(bag) is True and bool(selftest.Bag([])) is False

    def test_errors_of_the_wrapped_object_pass_through(self, selftest):
        with pytest.raises(IndexError):
            selftest.Bag([1])[3]
        with pytest.raises(AttributeError):
            len(selftest.Bag(object()))

    @pytest.mark.parametrize("use", [len, lambda b: b[0], iter, bool, lambda b: 1 in b, list])
    def test_a_stored_exception_class_is_raised_new_at_each_use(self, selftest, use):
        bag = selftest.Bag([1], error=LookupError)
        with pytest.raises(LookupError) as first:
            use(bag)
        with pytest.raises(LookupError) as second:
            use(bag)
        assert first.value is not second.value
        assert first.value.args == ()

    def test_a_stored_exception_instance_is_raised_itself(self, selftest):
        error = KeyError("kept")
        bag = selftest.Bag([1], error=error)
        for use in (len, iter):
            with pytest.raises(KeyError) as seen:
                use(bag)
            assert seen.value is error

    @pytest.mark.parametrize("value, message", [
        ("text", "exceptions must derive from BaseException"),
        (int, "exceptions must derive from BaseException"),
    ])
    def test_raising_what_is_no_exception_is_the_statement_error(self, selftest, value, message):
        with pytest.raises(TypeError, match=f"^{message}$"):
            len(selftest.Bag([1], error=value))

    def test_raised_inside_an_except_block_the_handled_error_is_the_context(self, selftest):
        try:
            raise ValueError("handled")
        except ValueError as handled:
            with pytest.raises(LookupError) as seen:
                len(selftest.Bag([1], error=LookupError))
            assert seen.value.__context__ is handled


class TestPosing:
    def test_instances_pose_as_the_class_their_property_gives(self, selftest):
        bag = selftest.Bag([])
        assert bag.__class__ is tuple
        assert isinstance(bag, tuple) and isinstance(bag, selftest.Bag)
        assert type(bag) is selftest.Bag

    def test_the_class_itself_keeps_its_metaclass(self, selftest):
        assert selftest.Bag.__class__ is type
        assert isinstance(vars(selftest.Bag)["__class__"], property)
        assert vars(selftest.Bag)["__class__"].fset is None
