"""What the support layer tells about running no Python code: whether
letting an object go runs any, whether looking up a name among an
object's own attributes can, and positions in a list found as list.index
finds them; and the operations a fast path takes outside its run count,
counted unless the condition that makes each quiet holds."""
import datetime
import io
import sys
import weakref

import pytest


class Plain:
    pass


class Finalised:
    def __del__(self):
        pass


class Slotted:
    __slots__ = ("held",)


class Mapping(dict):
    pass


def holding(**attributes):
    """A plain object with these attributes, set as a class body's code
    sets them (the object's dict is not made for them)."""
    made = Plain()
    for name, value in attributes.items():
        setattr(made, name, value)
    return made


def slotted(value):
    made = Slotted()
    made.held = value
    return made


KEPT = []


def weakly_referenced(callback):
    made = Plain()
    KEPT.append(weakref.ref(made, callback))
    return made


class LeavesItselfOut(type):
    """A metaclass whose classes, once their bases are given again, stand
    outside their own MRO: nothing but their references keeps them, so the
    last one going frees the class and runs this __del__."""
    leave = False

    def mro(cls):
        return [object] if cls.leave else type.mro(cls)

    def __del__(cls):
        pass


def outside_its_mro():
    made = LeavesItselfOut("Outside", (Plain,), {})
    made.leave = True
    made.__bases__ = (Plain,)
    return made


def nested(depth):
    made = [1]
    for _ in range(depth):
        made = [made]
    return made


FREES = {
    "a number": (lambda: 1.5, True),
    "a text": (lambda: "text", True),
    "a list of numbers": (lambda: [1, 2.0, None], True),
    "a dict of texts": (lambda: {"a": "b"}, True),
    "an instance holding plain values": (lambda: holding(a=1, b="x"), True),
    "an instance holding another": (lambda: holding(inner=holding(a=1)), True),
    "a dict subclass holding plain values": (lambda: Mapping(a=1), True),
    "a class": (lambda: Plain, True),
    "a class of the interpreter": (lambda: int, True),
    "a class left out of its own MRO": (outside_its_mro, False),
    "a list holding a class left out of its own MRO": (lambda: [outside_its_mro()], False),
    "an instance with __del__": (Finalised, False),
    "an instance holding one with __del__": (lambda: holding(inner=Finalised()), False),
    "a list holding one with __del__": (lambda: [1, Finalised()], False),
    "a dict holding one with __del__ as a key": (lambda: {Finalised(): 1}, False),
    "a slot holding one with __del__": (lambda: slotted(Finalised()), False),
    "a dict subclass holding one with __del__": (lambda: Mapping(a=Finalised()), False),
    "an instance with a weak reference and its callback": (lambda: weakly_referenced(print), False),
    "an instance with a weak reference": (lambda: weakly_referenced(None), False),
    "an object of an extension type": (io.StringIO, False),
    "nesting deeper than the walk goes": (lambda: nested(20), False),
}


@pytest.mark.parametrize("make, expected", FREES.values(), ids=FREES.keys())
def test_frees_quietly(selftest, make, expected):
    assert selftest.frees_quietly(make()) is expected
    KEPT.clear()


class AppKey:
    def __hash__(self):
        return hash("name")

    def __eq__(self, other):
        return False


def with_own_dict(made):
    vars(made)  # the dict is made now
    return made


def with_app_key(made):
    vars(made)[AppKey()] = 1
    return made


NAMES = {
    "attributes kept in the object": (lambda: holding(a=1, b=2), True, True),
    "no attribute": (Plain, True, False),
    "attributes in a dict made for them": (lambda: with_own_dict(holding(a=1)), True, True),
    "an empty dict made": (lambda: with_own_dict(Plain()), True, False),
    "a key of the app's": (lambda: with_app_key(holding(a=1)), False, True),
    "one attribute holding an empty dict": (lambda: holding(only={}), True, True),
    # Where the interpreter walks an object's attributes without making
    # its dict (3.12 on), one dict met alone is told apart from the
    # object's own dict only by its keys, and is taken for it.
    "one attribute holding a dict with a key of the app's": (lambda: holding(only={AppKey(): 1}),
                                                             sys.version_info < (3, 12), True),
    "a dict subclass without attributes": (Mapping, True, False),
    "a dict subclass with an attribute": (lambda: with_attribute(Mapping(), "a", 1), True, True),
    "slots only": (lambda: slotted(1), True, False),
}


def with_attribute(made, name, value):
    setattr(made, name, value)
    return made


@pytest.mark.parametrize("make, texts, own", NAMES.values(), ids=NAMES.keys())
def test_own_attribute_names(selftest, make, texts, own):
    made = make()
    assert (selftest.own_names_are_texts(made), selftest.has_own_attributes(made)) == (texts, own)


class Item:
    def __init__(self, name, log=None, equal_to=()):
        self.name, self.log, self.equal_to = name, log, equal_to

    def __repr__(self):
        return self.name


class Compared(Item):
    def __eq__(self, other):
        self.log.append((self.name, "==", other.name))
        return other.name in self.equal_to


class LoggedList(list):
    def index(self, value, *args):
        self.log.append(("index", value.name))
        return list.index(self, value, *args)


def logged(made, log):
    made.log = log
    return made


# Each makes (list, values searched) from a log and three plain items.
SEARCHES = {
    "items compared by identity": lambda log, a, b, c: ([a, b, c], [c, a, b]),
    "an item twice": lambda log, a, b, c: ([a, b, a, c], [a, c]),
    "a value not in the list": lambda log, a, b, c: ([a, b], [b, c]),
    "an item with its own comparison before the value": lambda log, a, b, c: ([a, Compared("x", log), b], [b, a]),
    "an item equal to the value before it": lambda log, a, b, c: ([a, Compared("x", log, equal_to=("c",)), c], [c]),
    "a list of its own class": lambda log, a, b, c: (logged(LoggedList([a, b, c]), log), [b]),
}


def search_outcome(search, log):
    try:
        return "found", search(), log
    except ValueError as error:
        return "raised", str(error), log


@pytest.mark.parametrize("quiet", [False, True], ids=["found anew", "from one table"])
@pytest.mark.parametrize("make", SEARCHES.values(), ids=SEARCHES.keys())
def test_positions_are_those_of_list_index(selftest, make, quiet):
    python_log, native_log = [], []
    listed, values = make(python_log, Item("a"), Item("b"), Item("c"))
    expected = search_outcome(lambda: [listed.index(value) for value in values], python_log)
    listed, values = make(native_log, Item("a"), Item("b"), Item("c"))
    assert search_outcome(lambda: selftest.positions(listed, values, quiet), native_log) == expected


# ---- the operations a fast path takes outside its run count ------------------------------


class Zone(datetime.tzinfo):
    def utcoffset(self, dt):
        return datetime.timedelta(hours=1)

    def dst(self, dt):
        return None


class Moment(datetime.datetime):
    pass


class Day(datetime.date):
    pass


ISOFORMATS = {
    "a date": (datetime.date(2024, 1, 2), False),
    "a naive datetime": (datetime.datetime(2024, 1, 2, 3, 4), False),
    "a datetime in UTC": (datetime.datetime(2024, 1, 2, tzinfo=datetime.timezone.utc), False),
    "a datetime in a fixed zone": (datetime.datetime(2024, 1, 2, tzinfo=datetime.timezone(datetime.timedelta(hours=2))),
                                   False),
    "a datetime whose zone is app code": (datetime.datetime(2024, 1, 2, tzinfo=Zone()), True),
    "a datetime of an app's subclass": (Moment(2024, 1, 2), True),
    "a date of an app's subclass": (Day(2024, 1, 2), True),
}


@pytest.mark.parametrize("value, counted", ISOFORMATS.values(), ids=ISOFORMATS.keys())
def test_isoformat_counted_unless_it_is_the_datetime_modules_own(selftest, value, counted):
    assert selftest.isoformat_of(value) == (value.isoformat(), counted)


class Key(str):
    pass


def test_fill_sets_an_item_of_a_dict_of_the_callers_own(selftest):
    target = {"k": None}
    selftest.fill(target, "k", 1)
    selftest.fill(target, "m", 2)
    assert target == {"k": 1, "m": 2}


@pytest.mark.parametrize("make, key", [
    (dict, Key("k")),
    (Mapping, "k"),
    (lambda: {"k": Finalised()}, "k"),
    (lambda: {"k": 0}, "k"),
    (lambda: {Key("j"): None}, "k"),
    (lambda: {AppKey(): None}, "k"),
], ids=["a str subclass as key", "a dict subclass", "a key holding an object with a finaliser",
        "a key holding a value", "a dict holding a str subclass key", "a dict holding an app's key"])
def test_fill_refuses_what_could_run_code(selftest, make, key):
    target = make()
    before = dict(target)
    with pytest.raises(SystemError):
        selftest.fill(target, key, 1)
    assert target == before


RELEASES = {
    "a plain object": (Plain, False),
    "an object with a finaliser": (Finalised, True),
    "a list holding one": (lambda: [1, Finalised()], True),
    "a list of numbers": (lambda: [1, 2.5, "x"], False),
    "a class left out of its own MRO": (outside_its_mro, True),
    "a class": (lambda: type("Made", (), {}), False),
}


@pytest.mark.parametrize("make, counted", RELEASES.values(), ids=RELEASES.keys())
def test_letting_the_last_reference_go_counted_where_it_runs_code(selftest, make, counted):
    assert selftest.release(make) == (None, counted)


class Shown:
    def __str__(self):
        return "shown"

    def __repr__(self):
        return "Shown()"


class Sized(list):
    pass


OPERATIONS = {
    "str of an int": ("str", 12, False),
    "str of None": ("str", None, False),
    "str of a float": ("str", 2.5, False),
    "str of an app's object": ("str", Shown(), True),
    "str of a str subclass": ("str", Key("k"), True),
    "repr of a str": ("repr", "a'b", False),
    "repr of an app's object": ("repr", Shown(), True),
    "len of a list": ("len", [1, 2], False),
    "len of a dict": ("len", {"a": 1}, False),
    "len of a list subclass": ("len", Sized([1]), True),
    "list of a tuple": ("list", (1, 2), False),
    "list of a list subclass": ("list", Sized([1]), True),
    "list of a generator": ("list", (i for i in range(2)), True),
}


@pytest.mark.parametrize("name, value, counted", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_quiet_operations_counted_unless_the_interpreter_does_them(selftest, name, value, counted):
    expected = {"str": str, "repr": repr, "len": len, "list": list}[name]
    made, ran = selftest.quiet_operation(name, value)
    assert ran == counted
    if not isinstance(value, type(i for i in ())):
        assert made == expected(value)


class Equal(int):
    def __eq__(self, other):
        return True

    __hash__ = int.__hash__


@pytest.mark.parametrize("a, b, expected", [(1, 1.0, False), ("a", "b", True), (None, 0, True), (True, 1, False),
                                            (Equal(1), 2, None), ([1], [1], None)],
                         ids=["int and float", "two str", "None and int", "bool and int", "an int subclass",
                              "lists"])
def test_plain_not_equal_answers_for_builtin_values_alone(selftest, a, b, expected):
    assert selftest.plain_not_equal(a, b) is expected


@pytest.mark.parametrize("value, expected", [(7, 7), (-(2 ** 40), -(2 ** 40)), (2 ** 80, None), (True, None),
                                             (Equal(3), None), (3.0, None)],
                         ids=["small", "large", "beyond a long", "bool", "an int subclass", "float"])
def test_exact_long(selftest, value, expected):
    assert selftest.exact_long(value) == expected


def test_plain_item_refuses_a_dict_whose_keys_could_run_code(selftest):
    plain = {"a": 1}
    assert selftest.plain_item(plain, "a") == (True, 1)
    assert selftest.plain_item(plain, "b") == (True, None)
    assert selftest.plain_item(plain, Key("a")) == (False, None)
    plain[Equal(5)] = 2
    assert selftest.plain_item(plain, "a") == (False, None)
