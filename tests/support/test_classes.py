"""Classes stated as member tables are made as a class statement makes them."""
import abc
import dataclasses
import enum

import pytest


def own_members(cls):
    return [name for name in vars(cls) if not (name.startswith("__") and name.endswith("__"))]


def test_metaclass_follows_the_bases(selftest):
    assert type(selftest.Shape) is abc.ABCMeta
    assert type(selftest.Square) is abc.ABCMeta
    assert type(selftest.Square.Kind) is enum.EnumType
    assert type(selftest.Point) is type
    assert selftest.Square.__mro__ == (selftest.Square, selftest.Shape, abc.ABC, object)


def test_metaclass_named_in_the_table(selftest):
    registered = selftest.Registered
    assert type(registered) is abc.ABCMeta
    assert registered.__bases__ == (object,)
    assert registered.__abstractmethods__ == frozenset({"key"})

    class Concrete(registered):
        def key(self):
            return "k"

    assert type(Concrete) is abc.ABCMeta and Concrete().key() == "k"


def test_namespace_holds_names_and_members_in_order(selftest):
    square = selftest.Square
    assert square.__module__ == "ostrel._selftest"
    assert square.__qualname__ == "Square"
    assert square.__doc__ is None
    assert selftest.Shape.__doc__ == "A shape."
    assert own_members(square) == [
        "SIDES", "Kind", "area", "name", "side", "unit", "sides", "describe", "_abc_impl",
    ]
    assert list(vars(square))[:2] == ["__module__", "__doc__"]


def test_member_kinds(selftest):
    members = vars(selftest.Square)
    assert isinstance(members["name"], property) and members["name"].fset is None
    assert isinstance(members["side"], property) and members["side"].fset is not None
    assert isinstance(members["unit"], classmethod)
    assert isinstance(members["sides"], staticmethod)
    assert members["side"].__doc__ == "Length of a side."
    assert members["side"].fget.__qualname__ == "Square.side"
    assert members["unit"].__func__.__qualname__ == "Square.unit"


def test_abstract_members_make_the_class_abstract(selftest):
    assert selftest.Shape.__abstractmethods__ == frozenset({"name", "area"})
    assert vars(selftest.Shape)["area"].__isabstractmethod__
    assert vars(selftest.Shape)["name"].__isabstractmethod__
    with pytest.raises(TypeError, match="abstract"):
        selftest.Shape()
    assert selftest.Square.__abstractmethods__ == frozenset()


def test_nested_enumeration(selftest):
    kind = selftest.Square.Kind
    assert kind.__qualname__ == "Square.Kind"
    assert kind.__module__ == "ostrel._selftest"
    assert list(kind) == [kind.PLAIN, kind.FANCY]
    assert kind("fancy") is kind.FANCY
    assert "Kind" not in vars(selftest)


def test_properties_and_setter(selftest):
    square = selftest.Square(3)
    assert square.name == "square"
    square.side = 4
    assert square.side == 4 and square.area() == 16
    with pytest.raises(ValueError, match="^side must not be negative$"):
        square.side = -1
    assert square.side == 4
    with pytest.raises(AttributeError):
        square.name = "other"


def test_class_and_static_methods(selftest):
    unit = selftest.Square.unit()
    assert isinstance(unit, selftest.Square) and unit.side == 1
    assert selftest.Square.sides() == selftest.Square(2).sides() == 4


def test_state_lives_in_the_instance_dict(selftest):
    square = selftest.Square(3, color="red")
    assert vars(square) == {"_side": 3, "color": "red"}


def test_default_computed_once_at_class_creation(selftest):
    first, second = selftest.Square(), selftest.Square()
    assert first.color is second.color
    assert first.color is selftest.Square.__init__.__kwdefaults__["color"]
    assert type(first.color) is object


def test_eq_without_hash_is_unhashable(selftest):
    assert selftest.Square.__hash__ is None
    assert selftest.Square(2) == selftest.Square(2)
    assert selftest.Square(2) != selftest.Square(3)
    assert selftest.Square(2) != "square"
    with pytest.raises(TypeError, match="unhashable"):
        hash(selftest.Square(2))


def test_super_sees_the_defining_class(selftest):
    assert selftest.Square(3).describe() == "[square of area 9]"


def test_description_reads_the_name_before_it_calls_area(selftest):
    seen = []

    class Logged(selftest.Square):
        @property
        def name(self):
            seen.append("name")
            return "logged"

        def area(self):
            seen.append("area")
            return 1

    assert Logged(2).describe() == "[logged of area 1]"
    assert seen == ["name", "area"]


def test_python_subclasses_extend_native_classes(selftest):
    class Cube(selftest.Square):
        def area(self):
            return super().area() * 6

    assert Cube(2).area() == 24
    assert Cube(2).describe() == "[square of area 24]"


def test_decorator_applied_after_creation(selftest):
    point = selftest.Point
    assert dataclasses.is_dataclass(point)
    assert [f.name for f in dataclasses.fields(point)] == ["x", "y"]
    assert point.__annotations__ == {"x": "float", "y": "float"}
    assert point(1.0) == point(1.0, 0.0)
    assert repr(point(1.0, 2.0)) == "Point(x=1.0, y=2.0)"
