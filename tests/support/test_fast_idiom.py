"""The fast idiom of the support layer: arguments by position, names made
once, vectorcall helpers, and direct calls of a class's own C++ body that
still honour overrides and patches as Python would."""
import pytest


def test_arguments_by_position_bind_as_by_name(selftest):
    for args, kwargs in [((1,), {"c": 3}), ((1, 5, 6, 7), {"c": 3, "d": None, "e": 9}),
                         ((), {"a": 1, "b": 2, "c": 3}), ((1,), {"c": 3, "zz": 1})]:
        assert selftest.describe_fast(*args, **kwargs) == selftest.describe(*args, **kwargs)


def test_keywords_not_interned_bind_by_text(selftest):
    name = "".join(["c"])  # a str made at run time, not the interned one
    assert selftest.describe_fast(1, **{name: 3})["c"] == 3
    with pytest.raises(TypeError, match=r"describe_fast\(\) got multiple values for argument 'a'"):
        selftest.describe_fast(1, c=2, **{"".join(["a"]): 3})


def test_binder_errors_unchanged(selftest):
    with pytest.raises(TypeError, match=r"^describe_fast\(\) missing 1 required keyword-only argument: 'c'$"):
        selftest.describe_fast(1)
    with pytest.raises(TypeError, match=r"^describe_fast\(\) missing 1 required positional argument: 'a'$"):
        selftest.describe_fast(c=1)
    with pytest.raises(TypeError, match=r"^Greeter.__init__\(\) takes 2 positional arguments but 3 were given$"):
        selftest.Greeter("a", "b")
    with pytest.raises(TypeError, match=r"^Greeter.__init__\(\) got an unexpected keyword argument 'punct'"):
        selftest.Greeter("a", punct="?")


def test_defaults_are_read_at_the_call(selftest):
    fn = selftest.Greeter.__init__
    saved = fn.__kwdefaults__
    try:
        fn.__kwdefaults__ = {"punctuation": "?"}
        assert selftest.Greeter("ann").greet() == "hello ann?"
        fn.__kwdefaults__["punctuation"] = "."
        assert selftest.Greeter("ann").greet() == "hello ann."
    finally:
        fn.__kwdefaults__ = saved
    assert selftest.Greeter("ann").greet() == "hello ann!"


# A key of __kwdefaults__ that collides with "punctuation" and, when the
# call's lookup compares it, replaces __kwdefaults__: the call goes on with
# the dict it found, as a def's does, and the next call reads the new one.
# In a fresh interpreter with the allocator's debug hooks, so that a lookup
# in the dropped dict crashes at once instead of passing by chance (for the
# def the script keeps the dict: the interpreter itself reads it borrowed).
KWDEFAULTS_REPLACED_SCRIPT = """
import ostrel._selftest as selftest

class Greeter:
    def __init__(self, name, *, punctuation="!"):
        self.punctuation = punctuation

cls = {cls}
init = cls.__init__
armed = False

class Key:
    def __hash__(self):
        return hash("punctuation")

    def __eq__(self, other):
        global armed
        if armed:
            armed = False
            init.__kwdefaults__ = {{"punctuation": "!!"}}
        return False

{keep}init.__kwdefaults__ = {{Key(): 0, "punctuation": "?"}}
armed = True
print(cls("a").punctuation, cls("b").punctuation)
"""


def test_keyword_defaults_replaced_by_a_key_of_their_own(run_python):
    outcomes = {cls: run_python(KWDEFAULTS_REPLACED_SCRIPT.format(cls=cls, keep=keep), env={"PYTHONMALLOC": "debug"})
                for cls, keep in [("Greeter", "kept = "), ("selftest.Greeter", "")]}
    assert outcomes["selftest.Greeter"] == outcomes["Greeter"] == "? !!\n"


def test_keyword_defaults_with_keys_other_than_str(selftest):
    fn = selftest.Greeter.__init__
    saved = fn.__kwdefaults__
    try:
        fn.__kwdefaults__ = {1: "one", "punctuation": "?"}
        assert selftest.Greeter("ann").greet() == "hello ann?"
        fn.__kwdefaults__["punctuation"] = "."
        assert selftest.Greeter("ann").greet() == "hello ann."
        del fn.__kwdefaults__[1]
        assert selftest.Greeter("ann").greet() == "hello ann."
    finally:
        fn.__kwdefaults__ = saved


def test_vectorcall_helpers(selftest):
    seen = []
    selftest.call_with_keywords(lambda *a, **k: seen.append((a, k)))
    selftest.call_positional(lambda *a, **k: seen.append((a, k)))
    assert seen == [((1,), {"b": 2, "c": 3}), ((1,), {})]


def test_global_read_at_the_call(selftest, monkeypatch):
    with pytest.raises(NameError, match="^name 'GLOBAL_VALUE' is not defined$"):
        selftest.read_global()
    monkeypatch.setattr(selftest, "GLOBAL_VALUE", 5, raising=False)
    assert selftest.read_global() == 5
    monkeypatch.delattr(selftest, "GLOBAL_VALUE")
    monkeypatch.setattr("builtins.GLOBAL_VALUE", 6, raising=False)
    assert selftest.read_global() == 6


class GlobalKey:
    """A key of a module dict that meets every lookup of GLOBAL_VALUE; it
    answers as told once armed (the name is stored after it)."""

    def __init__(self, answer):
        self.answer = answer
        self.armed = False

    def __hash__(self):
        return hash("GLOBAL_VALUE")

    def __eq__(self, other):
        if not self.armed:
            return False
        if isinstance(self.answer, Exception):
            raise self.answer
        return self.answer


def global_outcome(read):
    try:
        return "returned", read()
    except Exception as error:  # noqa: BLE001 - the error is what is compared
        return "raised", type(error), str(error)


@pytest.mark.parametrize("answer, own_value", [
    (LookupError("raised by the key"), "own"),
    (LookupError("raised by the key"), None),
    (True, "own"),
    (False, "own"),
    (False, None),
], ids=["key raises", "key raises, name missing", "key equal", "key unequal", "key unequal, name missing"])
@pytest.mark.parametrize("read", ["read_global", "lookup"], ids=["name made once", "name given as text"])
def test_global_lookup_meets_a_key_of_the_app(selftest, monkeypatch, answer, own_value, read):
    # Python's own lookup, in a namespace that holds the same keys in the
    # same order: the app's key first.
    key = GlobalKey(answer)
    namespace = {key: "the key's value"}
    if own_value is not None:
        namespace["GLOBAL_VALUE"] = own_value
    exec("def read():\n    return GLOBAL_VALUE", namespace)
    key.armed = True
    expected = global_outcome(namespace["read"])

    key = GlobalKey(answer)
    monkeypatch.setitem(vars(selftest), key, "the key's value")
    if own_value is not None:
        monkeypatch.setattr(selftest, "GLOBAL_VALUE", own_value, raising=False)
    native = getattr(selftest, read)
    key.armed = True
    try:
        assert global_outcome(lambda: native() if read == "read_global" else native("GLOBAL_VALUE")) == expected
    finally:
        key.armed = False


def test_own_bodies_run_where_nothing_overrides(selftest):
    g = selftest.Greeter("ann")
    assert g.greet() == "hello ann!"
    assert g.loud() == "HELLO ANN!"
    assert g.runs_own_word() and g.runs_own_shout() and g.class_runs_own_word()


def test_subclass_override_is_honoured(selftest):
    class Polite(selftest.Greeter):
        def word(self):
            return "good day"

        @staticmethod
        def shout(text):
            return text + "!!"

    p = Polite("bob")
    assert p.greet() == "good day bob!"
    assert p.loud() == "good day bob!!!"
    assert not p.runs_own_word() and not p.runs_own_shout() and not p.class_runs_own_word()
    # The cache of the class check follows the class asked about.
    assert selftest.Greeter("x").class_runs_own_word()


def test_class_patch_is_honoured(selftest, monkeypatch):
    g = selftest.Greeter("ann")
    assert g.class_runs_own_word()
    monkeypatch.setattr(selftest.Greeter, "word", lambda self: "hi")
    assert g.greet() == "hi ann!"
    assert not g.runs_own_word() and not g.class_runs_own_word()
    monkeypatch.undo()
    assert g.greet() == "hello ann!"
    assert g.runs_own_word() and g.class_runs_own_word()


def test_instance_patch_is_honoured(selftest):
    g = selftest.Greeter("ann")
    g.word = lambda: "hey"
    g.shout = lambda text: text.lower()
    assert g.greet() == "hey ann!"
    assert g.loud() == "hey ann!"
    assert not g.runs_own_word() and not g.runs_own_shout()
    # The class itself still runs its own body.
    assert g.class_runs_own_word()
    del g.word
    assert g.greet() == "hello ann!" and g.runs_own_word()


def test_custom_getattribute_is_honoured(selftest):
    class Odd(selftest.Greeter):
        def __getattribute__(self, name):
            if name == "word":
                return lambda: "odd"
            return super().__getattribute__(name)

    o = Odd("cy")
    assert o.greet() == "odd cy!"
    assert not o.runs_own_word() and not o.class_runs_own_word()


def test_errors_of_a_missing_method(selftest):
    g = selftest.Greeter("ann")
    word = vars(selftest.Greeter)["word"]
    del selftest.Greeter.word
    try:
        with pytest.raises(AttributeError, match="^'Greeter' object has no attribute 'word'$"):
            g.greet()
        assert not g.class_runs_own_word()
    finally:
        selftest.Greeter.word = word
    assert g.greet() == "hello ann!" and g.class_runs_own_word()


def test_super_call_follows_the_mro(selftest):
    assert selftest.Pairs(1, 2) == {1: 1, 2: 2}

    class Logged(dict):
        calls = []

        def __init__(self, *args):
            Logged.calls.append(args)
            super().__init__(*args)

    class Both(selftest.Pairs, Logged):
        pass

    assert Both(3) == {3: 3}
    assert Logged.calls == [([(3, 3)],)]


# ---- properties read from C++ (get_property) --------------------------------------

def test_own_property_read_from_cpp(selftest):
    g = selftest.Greeter("ann lee")
    assert g.title == "Ann Lee" and g.read_title() == "Ann Lee"
    assert type(vars(selftest.Greeter)["title"]) is property


def test_property_read_honours_overrides_and_patches(selftest, monkeypatch):
    class Shouting(selftest.Greeter):
        @property
        def title(self):
            return "SHOUT"

    assert Shouting("x").read_title() == "SHOUT"
    g = selftest.Greeter("ann")
    # A property is a data descriptor: the instance's own entry does not count.
    vars(g)["title"] = "ignored"
    assert g.read_title() == "Ann"
    monkeypatch.setattr(selftest.Greeter, "title", property(lambda self: "patched"))
    assert g.read_title() == "patched"
    monkeypatch.setattr(selftest.Greeter, "title", "plain")
    assert g.read_title() == "ignored"  # no longer a data descriptor
    monkeypatch.undo()
    assert g.read_title() == "Ann"


def test_property_read_honours_getattribute(selftest):
    class Odd(selftest.Greeter):
        def __getattribute__(self, name):
            return "odd" if name == "title" else super().__getattribute__(name)

    assert Odd("x").read_title() == "odd"


def test_property_errors_unchanged(selftest):
    g = selftest.Greeter("ann")
    del g.name
    with pytest.raises(AttributeError, match="'Greeter' object has no attribute 'name'"):
        g.read_title()


# ---- calls of a class with a native __init__ ----------------------------------------

def test_class_call_binds_as_before(selftest):
    g = selftest.Greeter("ann", punctuation="?")
    assert type(g) is selftest.Greeter and g.greet() == "hello ann?"
    with pytest.raises(TypeError, match=r"^Greeter.__init__\(\) missing 1 required positional argument: 'name'$"):
        selftest.Greeter()
    assert type.__call__(selftest.Greeter, "bo").greet() == "hello bo!"
    assert selftest.Pairs(1) == {1: 1} and type(selftest.Pairs(1)) is selftest.Pairs


def test_class_call_subclasses(selftest):
    class Quiet(selftest.Greeter):
        pass

    class Own(selftest.Greeter):
        def __init__(self, name):
            super().__init__(name.upper(), punctuation=".")

    assert type(Quiet("a")) is Quiet and Quiet("a").greet() == "hello a!"
    assert Own("a").greet() == "hello A."


def test_class_call_honours_patched_init_and_new(selftest, monkeypatch):
    def init(self, name):
        self.name, self.punctuation = name, "~"

    monkeypatch.setattr(selftest.Greeter, "__init__", init)
    assert selftest.Greeter("a").greet() == "hello a~"
    monkeypatch.setattr(selftest.Greeter, "__init__", lambda self, name: 1)
    with pytest.raises(TypeError, match=r"^__init__\(\) should return None, not 'int'$"):
        selftest.Greeter("a")
    monkeypatch.undo()
    assert selftest.Greeter("a").greet() == "hello a!"

    made = []

    class Counted(selftest.Greeter):
        def __new__(cls, *args, **kwargs):
            made.append(args)
            return super().__new__(cls)

    assert Counted("z").greet() == "hello z!" and made == [("z",)]


def test_class_call_honours_metaclass_call(selftest):
    calls = []

    class Meta(type):
        def __call__(cls, *args, **kwargs):
            calls.append(args)
            return super().__call__(*args, **kwargs)

    class Watched(selftest.Greeter, metaclass=Meta):
        pass

    assert Watched("w").greet() == "hello w!" and calls == [("w",)]


def test_keyword_only_default_removed(selftest):
    fn = selftest.Greeter.__init__
    saved = dict(fn.__kwdefaults__)
    selftest.Greeter("warm")  # the defaults are kept after this call
    try:
        del fn.__kwdefaults__["punctuation"]
        with pytest.raises(TypeError, match=r"missing 1 required keyword-only argument: 'punctuation'"):
            selftest.Greeter("a")
    finally:
        fn.__kwdefaults__ = saved
    assert selftest.Greeter("a").greet() == "hello a!"
