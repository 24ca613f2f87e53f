// Probes of inner functions and classes (closures.hpp), frames, chained
// raises and iterators, for the support-layer tests.
#include "support/closures.hpp"
#include "support/errors.hpp"
#include "support/iteration.hpp"
#include "support/module.hpp"
#include "support/objects.hpp"
#include "support/recursion.hpp"

namespace ostrel::selftest {
namespace {

// ---- tally(start): closures sharing one call's state --------------------------
//
//   def tally(start=0):
//       counts = [start]
//       def add(n=1): counts[0] += n; return counts[0]
//       def read(): return counts[0]
//       def decorator(func):
//           def wrapper(*args, **kwargs):
//               add()
//               return read(), func(*args, **kwargs)
//           return wrapper
//       return add, read, decorator

constexpr Cells kTally{"counts, add, read, decorator"};
constexpr Cells kDecorated = kTally.with("func");

constexpr Params kAdd{"(n: 'int' = 1) -> 'int'"};

py::object tally_add(Call& c) {
    py::object counts = cell(c, kTally["counts"]);
    py::object total = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(counts.ptr(), 0)) + c[kAdd["n"]];
    if (PyList_SetItem(counts.ptr(), 0, total.release().ptr()) < 0) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(counts.ptr(), 0));
}

py::object tally_read(Call& c) {
    return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(cell(c, kTally["counts"]).ptr(), 0));
}

constexpr Params kWrapper{"(*args: 'Any', **kwargs: 'Any') -> 'Any'"};

py::object tally_wrapper(Call& c) {
    call(cell(c, kDecorated["add"]));
    py::object count = call(cell(c, kDecorated["read"]));
    PyObject* result = PyObject_Call(cell(c, kDecorated["func"]).ptr(), c[kWrapper["args"]].ptr(),
                                     c[kWrapper["kwargs"]].ptr());
    if (!result) throw py::error_already_set();
    return py::make_tuple(count, py::reinterpret_steal<py::object>(result));
}

constexpr InnerDef kTallyWrapper{"wrapper", "tally.<locals>.decorator.<locals>.wrapper", kWrapper, tally_wrapper,
                                 &kDecorated};

constexpr Params kDecorator{"(func: 'Callable') -> 'Callable'"};

py::object tally_decorator(Call& c) {
    Scope s(c, kDecorated);
    s.set(kDecorated["func"], c[kDecorator["func"]]);
    return s.function(kTallyWrapper);
}

constexpr InnerDef kTallyAdd{"add", "tally.<locals>.add", kAdd, tally_add, &kTally};
constexpr InnerDef kTallyRead{"read", "tally.<locals>.read", "() -> 'int'", tally_read, &kTally};
constexpr InnerDef kTallyDecorator{"decorator", "tally.<locals>.decorator", kDecorator, tally_decorator, &kTally};

constexpr Params kTallyParams{"(start: 'int' = 0) -> 'tuple'"};

py::object tally(Call& c) {
    Scope s(c, kTally);
    py::list counts;
    counts.append(c[kTallyParams["start"]]);
    s.set(kTally["counts"], counts);
    s.set(kTally["add"], s.function(kTallyAdd));
    s.set(kTally["read"], s.function(kTallyRead));
    s.set(kTally["decorator"], s.function(kTallyDecorator));
    return tuple_of({s.get(kTally["add"]), s.get(kTally["read"]), s.get(kTally["decorator"])});
}

// ---- unfilled(): a closure over a cell that is never set --------------------------

constexpr Cells kUnfilled{"later"};
py::object unfilled_read(Call& c) { return py::reinterpret_borrow<py::object>(cell(c, kUnfilled["later"])); }
constexpr InnerDef kUnfilledRead{"read", "unfilled.<locals>.read", "()", unfilled_read, &kUnfilled};

py::object unfilled(Call& c) {
    Scope s(c, kUnfilled);
    return s.function(kUnfilledRead);
}

// ---- labelled(base, label): a class made per call ------------------------------
//
//   def labelled(base, label):
//       class Labelled(base):
//           def __init__(self, *args, **kwargs):
//               super().__init__(*args, **kwargs)
//               self.label = label
//       return Labelled

constexpr Cells kLabelled{"label"};
constexpr Params kLabelledInit{"(self, *args: 'Any', **kwargs: 'Any')"};

py::object labelled_init(Call& c) {
    py::object init = get_attr(c.super(), "__init__"_n);
    PyObject* done = PyObject_Call(init.ptr(), c[kLabelledInit["args"]].ptr(), c[kLabelledInit["kwargs"]].ptr());
    if (!done) throw py::error_already_set();
    Py_DECREF(done);
    set_attr(c.self(), "label"_n, cell(c, kLabelled["label"]));
    return py::none();
}

constexpr InnerDef kLabelledInitDef{"__init__", "labelled.<locals>.Labelled.__init__", kLabelledInit, labelled_init,
                                    &kLabelled, nullptr, true};

constexpr Params kLabelledParams{"(base: 'type', label: 'str') -> 'type'"};

py::object labelled(Call& c) {
    Scope s(c, kLabelled);
    s.set(kLabelled["label"], c[kLabelledParams["label"]]);
    return s.local_class("Labelled", "labelled.<locals>.Labelled", py::make_tuple(c[kLabelledParams["base"]]),
                         {&kLabelledInitDef});
}

// ---- depth(value): a closure that calls itself through its cell -----------------
//
//   def depth(value):
//       def walk(item):
//           return 1 + max(map(walk, item), default=0) if isinstance(item, list) else 0
//       return walk(value)

constexpr Cells kDepth{"walk"};
constexpr Params kWalk{"(item) -> 'int'"};

py::object depth_walk(Call& c) {
    RecursionGuard level("");
    py::handle item = c[kWalk["item"]];
    if (!PyList_Check(item.ptr())) return py::int_(0);
    long deepest = 0;
    for (py::handle child : item) deepest = std::max(deepest, call(cell(c, kDepth["walk"]), child).cast<long>());
    return py::int_(deepest + 1);
}

constexpr InnerDef kDepthWalk{"walk", "depth.<locals>.walk", kWalk, depth_walk, &kDepth};

constexpr Params kDepthParams{"(value) -> 'int'"};

py::object depth(Call& c) {
    Scope s(c, kDepth);
    s.set(kDepth["walk"], s.function(kDepthWalk));
    return call(s.get(kDepth["walk"]), c[kDepthParams["value"]]);
}

// ---- frames, raises, iterators ----------------------------------------------------

// The frames that sys._getframe(0) and inspect.currentframe() see from
// here: the Python code that called this function, which pushes no frame of
// its own.
py::object caller_frames(Call& c) {
    py::object own = call_method(c.global("sys"_n), "_getframe"_n, py::int_(0));
    return py::make_tuple(own, call_method(c.global("inspect"_n), "currentframe"_n));
}

constexpr Params kReraise{"(how: 'str', value)"};

// Inside `except KeyError as caught`: raise value from caught, or
// raise ValueError("hidden") from None.
py::object reraise(Call& c) {
    try {
        raise(PyExc_KeyError, "key");
    } catch (py::error_already_set& caught) {
        if (py::str(c[kReraise["how"]]).cast<std::string>() == "from") raise_value_from(c[kReraise["value"]], caught);
        raise_from_none(PyExc_ValueError, "hidden", caught);
    }
}

constexpr Params kAdvance{"(iterator)"};
py::object advance(Call& c) { return next_item(c[kAdvance["iterator"]]); }

// [visit(x) for x in iterable] and [visit(k, v) for k, v in mapping.items()]
// through the support layer's owned walks.
constexpr Params kWalkItems{"(iterable, visit) -> 'list'"};
py::object walk_items(Call& c) {
    py::list seen;
    for (py::handle x : items_of(c[kWalkItems["iterable"]])) seen.append(call(c[kWalkItems["visit"]], x));
    return seen;
}

constexpr Params kWalkDict{"(mapping: 'dict', visit) -> 'list'"};
py::object walk_dict(Call& c) {
    py::handle mapping = c[kWalkDict["mapping"]];
    if (!PyDict_CheckExact(mapping.ptr())) raise(PyExc_TypeError, "a dict is needed");
    py::list seen;
    for (const auto& [key, value] : dict_items(mapping)) seen.append(call(c[kWalkDict["visit"]], key, value));
    return seen;
}

}  // namespace

void add_closure_probes(ModuleBuilder& m) {
    m.import({"sys", "inspect"});
    m.function("tally", kTallyParams, tally);
    m.function("unfilled", "()", unfilled);
    m.function("labelled", kLabelledParams, labelled);
    m.function("depth", kDepthParams, depth);
    m.function("caller_frames", "() -> 'tuple'", caller_frames);
    m.function("reraise", kReraise, reraise);
    m.function("advance", kAdvance, advance);
    m.function("walk_items", kWalkItems, walk_items);
    m.function("walk_dict", kWalkDict, walk_dict);
}

}  // namespace ostrel::selftest
