"""The support layer's owned walks of containers: what a Python loop over
the same container gives, also when the loop's body changes the container
or drops the items it holds."""
import pytest


class Boxed:
    """An item that only its container holds: a walk that borrows it reads
    freed memory once the body drops it from the container."""

    def __init__(self, value):
        self.value = value


def outcome(walk):
    try:
        return "returned", walk()
    except Exception as error:  # the error, compared by type and text
        return type(error), str(error)


def grown(items, limit=6):
    if len(items) < limit:
        items.append(Boxed(len(items) * 10))


# (container, visit(container, item) -> value): made anew for each walk.
ITEM_CASES = {
    "list unchanged": (lambda: [Boxed(1), Boxed(2), Boxed(3)], lambda items, x: x.value),
    "list cleared": (lambda: [Boxed(1), Boxed(2), Boxed(3)], lambda items, x: (items.clear(), x.value)[1]),
    "list popped": (lambda: [Boxed(1), Boxed(2), Boxed(3), Boxed(4)], lambda items, x: (items.pop(), x.value)[1]),
    "list grown": (lambda: [Boxed(1)], lambda items, x: (grown(items), x.value)[1]),
    "list inserted before": (lambda: [Boxed(1), Boxed(2)],
                             lambda items, x: (len(items) < 5 and items.insert(0, Boxed(0)), x.value)[1]),
    "list item replaced": (lambda: [Boxed(1), Boxed(2)],
                           lambda items, x: (items.__setitem__(-1, Boxed(9)), x.value)[1]),
    "tuple": (lambda: (Boxed(1), Boxed(2)), lambda items, x: x.value),
    "generator": (lambda: (Boxed(n) for n in range(3)), lambda items, x: x.value),
    "range": (lambda: range(4), lambda items, x: x * 2),
}


@pytest.mark.parametrize("make, visit", ITEM_CASES.values(), ids=ITEM_CASES.keys())
def test_item_walk_is_the_python_loop(selftest, make, visit):
    def python_walk(items):
        return [visit(items, x) for x in items]

    def native_walk(items):
        return selftest.walk_items(items, lambda x: visit(items, x))
    expected, walked = make(), make()
    assert outcome(lambda: native_walk(walked)) == outcome(lambda: python_walk(expected))
    if isinstance(expected, list):
        assert [x.value for x in walked] == [x.value for x in expected]


def test_item_walk_of_a_non_iterable(selftest):
    with pytest.raises(TypeError, match="'int' object is not iterable"):
        selftest.walk_items(5, print)


DICT_CASES = {
    "unchanged": lambda d, k, v: v.value,
    "later value replaced": lambda d, k, v: (d.__setitem__("c", Boxed(30)), v.value)[1],
    "entry removed": lambda d, k, v: (d.pop("c", None), v.value)[1],
    "cleared": lambda d, k, v: (d.clear(), v.value)[1],
    "entry added": lambda d, k, v: (d.setdefault("z", Boxed(0)), v.value)[1],
    # the size stays: what is met past the entries the dict had at the start
    # tells that the keys changed
    "walked key swapped for a new one": lambda d, k, v: (k == "a" and (d.pop("a"), d.setdefault("z", Boxed(0))),
                                                         v.value)[1],
    "last key swapped for a new one": lambda d, k, v: (k == "c" and (d.pop("a"), d.setdefault("z", Boxed(0))),
                                                       v.value)[1],
    "key taken out and put back": lambda d, k, v: (k == "b" and d.setdefault("b", d.pop("b")), v.value)[1],
    "key ahead swapped for a new one": lambda d, k, v: (k == "a" and (d.pop("c"), d.setdefault("z", Boxed(0))),
                                                        v.value)[1],
    "every key swapped": lambda d, k, v: (len(k) < 6 and (d.pop(k), d.setdefault(k + "'", Boxed(0))), v.value)[1],
}


@pytest.mark.parametrize("visit", DICT_CASES.values(), ids=DICT_CASES.keys())
def test_dict_walk_is_the_python_loop(selftest, visit):
    def make():
        return {"a": Boxed(1), "b": Boxed(2), "c": Boxed(3)}

    expected, walked = make(), make()
    native = outcome(lambda: selftest.walk_dict(walked, lambda k, v: (k, visit(walked, k, v))))
    assert native == outcome(lambda: [(k, visit(expected, k, v)) for k, v in expected.items()])
