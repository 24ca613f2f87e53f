"""Reference-leak workloads of the support layer, through the probe module
ostrel._selftest (built with OSTREL_SELFTEST=ON): function calls with every
binding error, class creation, warnings, chained exceptions, imports."""
import importlib
import inspect
import pickle
import sys
import types
import warnings

import ostrel._selftest as selftest


def expect(error, function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except error:
        return
    raise AssertionError(f"{function!r} did not raise {error.__name__}")


def workload_calls():
    selftest.describe(1, c=3)
    selftest.describe(1, 5, 6, 7, c=3, d=8, e=9)
    selftest.describe(a=1, c=3, x="extra")
    selftest.Square(2, color="red").area()
    selftest.Square.unit()
    selftest.Square.sides()


def workload_binding_errors():
    expect(TypeError, selftest.describe)                        # missing positional
    expect(TypeError, selftest.describe, 1)                     # missing keyword-only
    expect(TypeError, selftest.describe, 1, a=2, c=3)           # multiple values
    expect(TypeError, selftest.lookup, "a", "b")                # too many positional
    expect(TypeError, selftest.lookup, nam="x")                 # unexpected keyword
    expect(TypeError, selftest.lookup, **{"\ud800": 1})         # surrogate keyword
    expect(TypeError, selftest.check_version, 3, 13, "x", 4)
    expect(TypeError, selftest.Square, 2, 3)
    expect(TypeError, selftest.Square, 2, colour="red")
    expect(TypeError, selftest.Square, 2, side=3)


def workload_introspection():
    inspect.signature(selftest.describe)
    inspect.signature(selftest.Square)
    defaults = selftest.describe.__defaults__
    selftest.describe.__defaults__ = (20,)
    selftest.describe(1, c=3)
    selftest.describe.__defaults__ = defaults
    pickle.loads(pickle.dumps(selftest.describe))
    selftest.Square.area.__get__(selftest.Square(3))()


def workload_class_creation():
    class Sub(selftest.Square):
        def describe(self):
            return super().describe() + "!"

    Sub(2).describe()
    kind = selftest.Square.Kind("plain")
    assert kind is selftest.Square.Kind.PLAIN
    point = selftest.Point(1.0)
    assert point == selftest.Point(1.0, 0.0)
    expect(TypeError, selftest.Shape)                           # abstract
    expect(TypeError, hash, selftest.Square(1))                 # __eq__ without __hash__
    square = selftest.Square(1)
    square.side = 4
    expect(ValueError, setattr, square, "side", -1)
    expect(AttributeError, setattr, square, "name", "x")


def workload_warnings():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        selftest.warn_user("careful")
        selftest.warn_user("\ud800 surrogate")
        selftest.check_version(2, 7, "ostrel.probe")
    assert len(caught) == 3
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        expect(UserWarning, selftest.warn_user, "now an error")


def workload_exceptions():
    expect(ValueError, selftest.chain, "from")
    expect(ValueError, selftest.chain, "except")
    expect(ValueError, selftest.chain, "none")
    expect(KeyError, selftest.chain, "rethrow")
    expect(RuntimeError, selftest.fail_in_cpp)
    expect(NameError, selftest.lookup, "no_such_name_anywhere")
    try:
        selftest.chain("from")
    except ValueError as error:
        assert isinstance(error.__cause__, KeyError)


def workload_imports():
    probe = types.ModuleType("probe")
    probe.__package__ = "ostrel.external"
    selftest.import_from(probe, "json", ["dumps", "loads"])
    selftest.import_from(probe, "..core", ["File"])
    expect(ImportError, selftest.import_from, probe, "json", ["nowhere"])
    expect(ModuleNotFoundError, selftest.import_from, probe, "no_such_module_here", ["x"])

    def noisy():
        warnings.warn("dropped")

    def failing():
        raise LookupError("inside the silenced block")

    selftest.run_silenced(probe, noisy)
    expect(LookupError, selftest.run_silenced, probe, failing)


def workload_import_again():
    # The module object is handed back; nothing of the earlier load is lost.
    del sys.modules["ostrel._selftest"]
    assert importlib.import_module("ostrel._selftest") is selftest


def workload_fast_idiom():
    selftest.describe_fast(1, 5, 6, c=3, d=None, e=9)
    selftest.describe_fast(1, **{"".join(["c"]): 3})
    expect(TypeError, selftest.describe_fast, 1)
    expect(TypeError, selftest.describe_fast, 1, c=2, **{"".join(["a"]): 3})
    selftest.call_with_keywords(lambda *args, **kwargs: None)
    selftest.call_positional(lambda *args: None)
    expect(NameError, selftest.read_global)
    greeter = selftest.Greeter("ann", punctuation="?")
    greeter.greet(), greeter.loud(), greeter.title, greeter.read_title()
    greeter.runs_own_word(), greeter.runs_own_shout(), greeter.class_runs_own_word()
    greeter.word = lambda: "hey"
    greeter.greet()
    del greeter.name
    expect(AttributeError, greeter.read_title)
    expect(TypeError, selftest.Greeter, "a", "b")
    expect(TypeError, selftest.Greeter, "a", punct="?")
    assert selftest.Pairs(1, 2) == {1: 1, 2: 2}


def workload_fast_idiom_overrides():
    class Polite(selftest.Greeter):
        def word(self):
            return "good day"

        @property
        def title(self):
            return "SHOUT"

        def __new__(cls, *args, **kwargs):
            return super().__new__(cls)

    polite = Polite("bob")
    polite.greet(), polite.loud(), polite.read_title(), polite.class_runs_own_word()

    class Meta(type):
        def __call__(cls, *args, **kwargs):
            return super().__call__(*args, **kwargs)

    class Watched(selftest.Greeter, metaclass=Meta):
        pass

    Watched("w").greet()
    init = selftest.Greeter.__init__
    saved = dict(init.__kwdefaults__)
    del init.__kwdefaults__["punctuation"]
    expect(TypeError, selftest.Greeter, "a")
    init.__kwdefaults__ = saved
# ---- inner functions and classes (closures) ---------------------------------------


class _Base:
    def __init__(self, value=0):
        self.value = value


def workload_closures():
    add, read, decorate = selftest.tally(1)
    wrapper = decorate(lambda *args, **kwargs: (args, kwargs))
    assert wrapper(1, k=2) == (2, ((1,), {"k": 2})) and read() == 2
    wrapper.__dict__["mark"] = True
    inspect.signature(wrapper)
    made = selftest.labelled(_Base, "tag")
    assert made(3).label == "tag"
    assert selftest.depth([[[]], []]) == 3
    expect(NameError, selftest.unfilled())
    expect(RuntimeError, selftest.reraise, "from", RuntimeError)
    expect(ValueError, selftest.reraise, "none", None)
    expect(StopIteration, selftest.advance, iter(()))
    selftest.caller_frames()


class Finalised:
    def __del__(self):
        pass


class Held:
    pass


def workload_quiet_probes():
    held = Held()
    held.inner = [Finalised(), {"a": (1, 2.0)}]
    for obj in (held, [held], {"k": Held()}, Finalised(), 1):
        selftest.frees_quietly(obj)
        selftest.own_names_are_texts(obj)
        selftest.has_own_attributes(obj)
    items = [Held() for _ in range(4)]
    for quiet in (False, True):
        selftest.positions(items, items[::-1], quiet)
        expect(ValueError, selftest.positions, items, [Held()], quiet)


class RaisingKey:
    def __hash__(self):
        return hash("GLOBAL_VALUE")

    def __eq__(self, other):
        raise LookupError("from the key")


def workload_global_lookup_errors():
    key = RaisingKey()
    vars(selftest)[key] = 1
    try:
        expect(LookupError, selftest.read_global)
        expect(LookupError, selftest.lookup, "GLOBAL_VALUE")
    finally:
        del vars(selftest)[key]
