// May a fast path read this object directly?
//
// A fast path of this layer may skip what Python would do (a getattr, the
// lookup and call of a member, a getter's body) only where it can prove that
// no Python code runs and that Python could see no difference; everywhere
// else it does what Python does, through Python. The proof has five parts,
// each kept here, once:
//
//   1. The class reads attributes as object.__getattribute__ does, without
//      running Python code: its tp_getattro is the generic one (no
//      __getattribute__ or __getattr__ of its own), and the members the fast
//      path relies on are this layer's own or absent (reads_generically,
//      fields_in_dict, ClassProperty).
//   2. The object holds nothing of its own under a member whose lookup the
//      fast path skips (a _serialize patched onto the instance, as
//      mock.patch.object does): the pass over its __dict__ tells
//      (FieldSnapshot::shadowed).
//   3. Every key of the instance dict and of each dict on the class's MRO is
//      exactly a str, so no lookup meets a key whose __eq__ or __hash__ is
//      app code. The class's dicts are looked at once per class
//      (reads_generically), the instance dict in the same pass that reads
//      the fields, a module namespace once per change (plain_lookups).
//   4. Facts about a class are kept by its version tag (ClassFacts), which
//      the interpreter renews when the class or a base changes. The class of
//      a descriptor relied on is no base, so its mark is kept beside
//      (ClassMarks): the enumeration's `value` (EnumValue); `property` is a
//      builtin and cannot change. A descriptor changed in place (property's
//      __init__ called again, a getter's __code__ replaced) changes no tag:
//      what it runs is looked at on every use.
//   5. A run count: every operation of the fast path that can run Python
//      passes through one PythonRuns, which counts it, or is one of the few
//      operations quiet.hpp lists, each under the condition it tests. Letting
//      a reference go is such an operation too (a finaliser is Python code):
//      PythonRuns::release counts it where it may free what runs code. What
//      was read before the count moved is read again, through getattr, as
//      Python reads it. (Code the interpreter runs of its own accord when an
//      object is made, a collection's finalisers, is not counted: when it
//      runs differs between any two routes, Python's own included.)
//
// The count decides whether a value read is still the one Python would
// read, never whether it is still there: what a fast path keeps (the field
// snapshot, a cache, a kit of module names, the facts of a class) it holds
// as strong references, so code run where nothing counted it, or another
// thread's, can make a value stale but never free it under the reader.
//
//   struct CellFacts { bool fields_in_dict = false; };
//   static ClassFacts<CellFacts> cells;
//   CellFacts facts = cells.of(Py_TYPE(obj), [](PyTypeObject* type, ClassMarks&) {
//       return CellFacts{fields_in_dict(type, kCellFields)};
//   });
//   PythonRuns python;
//   FieldSnapshot<4> fields(obj, kCellFields, facts.fields_in_dict, python, kSkipped);
//   if (fields.shadowed()) return python([&] { return call_method(obj, "_serialize"_n); });
//   py::object value = fields(0);      // obj.value
//   py::object color;
//   if (fields.truth(1, color)) ...    // if obj.text_color: ...obj.text_color...
//   python([&] { ...code that may run Python... });   // later reads go through getattr
#pragma once

#include "support/py.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "support/collector.hpp"
#include "support/dealloc.hpp"
#include "support/function.hpp"
#include "support/objects.hpp"
#include "support/recursion.hpp"

namespace ostrel {

namespace py = pybind11;

// ---- 5. the run count ----------------------------------------------------------------

// Whether letting a reference to the object go runs no code: it is not the
// last one, or what its freeing drops frees quietly (PythonRuns::release's test).
inline bool lets_go_quietly(PyObject* obj) { return Py_REFCNT(obj) != 1 || frees_quietly(obj); }

// The one way a fast path runs code that may be Python: counted before it
// starts, so that every read taken before goes through getattr afterwards.
// A walk that serialises a tree passes its RecursionWalk, so that Python code
// that starts another walk counts on from this one's levels.
//
// While it lives, the collector is held off (CollectorHeld, on CPython 3.11)
// but inside its runs: a collection's finalisers run only where counted
// code may run. An owner that runs Python code by routes of its own besides
// the count (and says so with ran_elsewhere) holds nothing: `unheld`.
class PythonRuns {
public:
    struct Unheld {};
    static constexpr Unheld unheld{};

    PythonRuns() = default;
    explicit PythonRuns(RecursionWalk& walk) : walk_(&walk) {}
    explicit PythonRuns(Unheld) : collector_(false) {}
    PythonRuns(const PythonRuns&) = delete;
    PythonRuns& operator=(const PythonRuns&) = delete;

    template <class Run>
    decltype(auto) operator()(Run&& run) {
        ++count_;
        CollectorHeld::Lifted collector;
        if (!walk_) return std::forward<Run>(run)();
        RecursionWalk::CallOut out(*walk_);
        return std::forward<Run>(run)();
    }

    std::uint64_t count() const { return count_; }

    // A moment of this count: two equal moments have no Python code run
    // between them through it. Moments of different counts never compare
    // equal, so what was found at a moment may be kept in a static beside
    // it and taken up again while the moment stays, by this call alone.
    struct Moment {
        std::uint64_t serial = 0;
        std::uint64_t count = 0;
        bool operator==(const Moment&) const = default;
    };
    Moment now() const { return {serial_, count_}; }

    // Python code may have run by a route the caller took itself, not
    // through this count: what was read before is to be read again.
    void ran_elsewhere() { ++count_; }

    // Lets go of a strong reference. Where it may be the last one of an
    // object whose freeing runs code (a __del__, a weak reference's
    // callback, what a class of an extension does), that is a run of Python
    // code like any other, counted before it starts.
    OSTREL_QUIET_WHEN(lets_go_quietly) void release(PyObject* obj) {
        if (!obj) return;
        if (lets_go_quietly(obj)) {
            Py_DECREF(obj);
            return;
        }
        (*this)([obj] {
            Py_DECREF(obj);
            return 0;
        });
    }
    void release(py::object& obj) { release(obj.release().ptr()); }
    // Puts `value` in `slot`, letting what the slot held go through the
    // count first (the store then drops nothing).
    void replace(py::object& slot, py::object value) {
        release(slot);
        slot = std::move(value);
    }

    // The interpreter the call runs in (looked up once).
    PyInterpreterState* interpreter() {
        if (!interpreter_) interpreter_ = PyInterpreterState_Get();
        return interpreter_;
    }

    // getattr(obj, name).
    py::object attr(py::handle obj, PyObject* name) {
        return (*this)([&] { return get_attr(obj, name); });
    }
    // `if value:`; counted where the truth is app code (__bool__, __len__).
    OSTREL_QUIET_WHEN(plain_truth) bool truth(py::handle value);

private:
    // Counts are made under the GIL, so a plain counter numbers them.
    static std::uint64_t next_serial() {
        static std::uint64_t made = 0;
        return ++made;
    }

    std::uint64_t serial_ = next_serial();
    std::uint64_t count_ = 0;
    RecursionWalk* walk_ = nullptr;
    PyInterpreterState* interpreter_ = nullptr;
    CollectorHeld collector_;
};

// Whether truth testing the value runs no Python code: a value of a
// builtin type whose truth the interpreter decides itself, or of a class
// with neither __bool__ nor __len__ (always true).
inline bool plain_truth(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    if (value == Py_None || type == &PyBool_Type || type == &PyLong_Type || type == &PyFloat_Type ||
        type == &PyUnicode_Type || type == &PyList_Type || type == &PyTuple_Type || type == &PyDict_Type)
        return true;
    return !(type->tp_as_number && type->tp_as_number->nb_bool) &&
           !(type->tp_as_mapping && type->tp_as_mapping->mp_length) &&
           !(type->tp_as_sequence && type->tp_as_sequence->sq_length);
}

inline bool PythonRuns::truth(py::handle value) {
    if (plain_truth(value.ptr())) return truthy(value);
    return (*this)([&] { return truthy(value); });
}

// ---- 1, 3 and 4: what a class is, found once per class ---------------------------------

// Whether instances of the class read attributes as object.__getattribute__
// does, with lookups that run no Python code: the generic tp_getattro, and
// every dict along the MRO holding exactly str keys.
bool reads_generically(PyTypeObject* type);

// Whether getattr on instances of the class finds the named attributes in
// the instance's __dict__ alone: the class reads generically, keeps
// instances' attributes in a dict, and defines nothing under those names.
bool fields_in_dict(PyTypeObject* type, std::span<PyObject* const> names);

// The marks of the classes a fact relies on besides the class itself and
// its bases (the class of a descriptor it found): the fact holds while each
// of them stays the same. The caller keeps each class alive (through an
// object of it that it holds).
class ClassMarks {
public:
    void add(PyTypeObject* type) {
        if (count_ < marks_.size()) marks_[count_++] = ClassMark::of(type);
        else full_ = true;
    }
    bool hold() const {
        if (full_) return false;
        for (std::size_t i = 0; i < count_; ++i)
            if (!marks_[i].holds_for(marks_[i].type)) return false;
        return true;
    }

private:
    std::array<ClassMark, 3> marks_{};
    std::size_t count_ = 0;
    bool full_ = false;
};

// Facts found out about the last class seen in one role, kept while the
// class, its bases and the classes added to its ClassMarks stay the same, in
// the interpreter that found them (version tags are counted per
// interpreter). Facts that hold objects (a descriptor found on the class)
// hold them as strong references and have a release(PythonRuns&), through
// which the facts of a class met before are let go.
template <typename Facts>
class ClassFacts {
public:
    // The facts of `type`, found by find(type, marks) where the kept ones are
    // of another class or of the class as it was before a change. find must
    // run no Python code (type lookups only). A copy: code that runs while
    // the caller uses them may find out about another class.
    template <typename Find>
    Facts of(PyTypeObject* type, Find&& find) {
        static_assert(!holds_objects, "facts that hold objects are let go through a PythonRuns");
        return of(type, std::forward<Find>(find), PyInterpreterState_Get());
    }
    // The same where the caller knows the interpreter (PythonRuns::interpreter).
    template <typename Find>
    Facts of(PyTypeObject* type, Find&& find, PyInterpreterState* interpreter) {
        static_assert(!holds_objects, "facts that hold objects are let go through a PythonRuns");
        if (!mark_.holds_for(type) || interpreter != interpreter_ || !marks_.hold()) learn(type, find, interpreter);
        return facts_;
    }
    // The same for facts that hold objects: those of a class met before
    // may be all that holds a descriptor the class gave up, so they are let
    // go through the count.
    // What is returned is the copy taken before that release: code it runs
    // may find out about another class in its place.
    template <typename Find>
    Facts of(PyTypeObject* type, Find&& find, PythonRuns& python) {
        PyInterpreterState* interpreter = python.interpreter();
        if (mark_.holds_for(type) && interpreter == interpreter_ && marks_.hold()) return facts_;
        Facts before = learn(type, find, interpreter);
        Facts found = facts_;
        if constexpr (holds_objects) before.release(python);
        return found;
    }

private:
    static constexpr bool holds_objects = requires(Facts f, PythonRuns& p) { f.release(p); };

    // Finds the facts of `type` in place of the kept ones, which it hands
    // back: to be let go where they are this interpreter's, and left alone
    // (never freed) where another's, whose objects must not be freed into
    // this one's memory.
    template <typename Find>
    Facts learn(PyTypeObject* type, Find& find, PyInterpreterState* interpreter) {
        ClassMarks marks;
        Facts found;
        if constexpr (std::is_invocable_v<Find, PyTypeObject*, ClassMarks&>) found = find(type, marks);
        else found = find(type);
        Facts before = std::exchange(facts_, std::move(found));
        bool ours = !interpreter_ || interpreter_ == interpreter;
        // Taken after the lookups: a lookup is what gives a class its tag.
        mark_ = ClassMark::of(type);
        marks_ = marks;
        interpreter_ = interpreter;
        if constexpr (holds_objects) {
            if (!ours) {
                new Facts(std::move(before));
                return Facts{};
            }
        }
        return before;
    }

public:

private:
    ClassMark mark_;
    ClassMarks marks_;
    PyInterpreterState* interpreter_ = nullptr;
    Facts facts_{};
};

// Lets what `held` holds go through the count when the scope ends (facts
// with a release(PythonRuns&)): a copy of facts may be all that holds a
// descriptor by then.
template <typename Held>
class ReleasedAtEnd {
public:
    ReleasedAtEnd(Held& held, PythonRuns& python) : held_(held), python_(python) {}
    ReleasedAtEnd(const ReleasedAtEnd&) = delete;
    ReleasedAtEnd& operator=(const ReleasedAtEnd&) = delete;
    ~ReleasedAtEnd() { held_.release(python_); }

private:
    Held& held_;
    PythonRuns& python_;
};

// The getter of a property object (borrowed), or null for anything that
// is not exactly a property or has no getter. A property's getter can be
// replaced in place (its __init__ called again), so read it at each use.
PyObject* property_getter(PyObject* descr);

// A class's attribute as a ClassFacts' find sees it (held): whether reading
// it on an instance runs this layer's `impl`, asked at each use, since a
// property can be given another getter in place.
struct ClassProperty {
    py::object descr;  // null where the class does not read generically

    static ClassProperty of(PyTypeObject* type, Name name) {
        PyObject* found = reads_generically(type) ? _PyType_Lookup(type, name.ptr) : nullptr;
        return ClassProperty{py::reinterpret_borrow<py::object>(found)};
    }
    // The attribute is a property whose getter is the function around `impl`.
    bool runs(Impl impl) const {
        PyObject* getter = property_getter(descr.ptr());
        return getter && runs_impl(getter, impl);
    }
    void release(PythonRuns& python) { python.release(descr); }
};

// Whether two code objects run the same instructions on the same
// constants and names, found without running Python code: constants of
// exact builtin types only (a constant that merely compares equal, a str
// subclass with its own __eq__, is not the same), both held while compared.
bool same_code(PyObject* a, PyObject* b);

// The object's own __dict__ (made now if the object has none yet), or
// None for an object without one.
py::object instance_dict(py::handle obj);
// The same borrowed from the object (null for none).
inline PyObject* own_dict(PyObject* obj) {
    PyObject** slot = _PyObject_GetDictPtr(obj);
    return slot ? *slot : nullptr;
}

// Whether looking a str up in the dict runs no Python code: every key is
// exactly a str. Remembered for a few dicts by their version, which the
// interpreter renews on every change, so a module namespace read at every
// call is looked through once per change. The interpreter, where the caller
// knows it (PythonRuns::interpreter), spares looking it up.
bool plain_lookups(PyObject* dict, PyInterpreterState* interpreter = nullptr);

// A dict's version, which the interpreter renews on every change of the
// dict (unique within an interpreter), or 0 where the interpreter keeps none
// (3.14 and later): what was read out of a dict holds while it stays.
std::uint64_t dict_version(PyObject* dict);

// Reads that provably run no Python code, or null (nothing raised) where
// that cannot be proven or nothing is found:
//   plain_global(globals, name)   a module namespace's name, then builtins'
//   plain_attribute(obj, name)    a plain module's own name, or a class's
//                                 attribute that is no descriptor, read as
//                                 type.__getattribute__ reads it
// Borrowed: the caller holds them before Python code may run.
OSTREL_QUIET_WHEN(plain_lookups) PyObject* plain_global(PyObject* globals, Name name,
                                                        PyInterpreterState* interpreter = nullptr);
OSTREL_QUIET_WHEN(plain_lookups) PyObject* plain_attribute(PyObject* obj, Name name);

// A name of the module namespace `globals` as its code reads it (the
// namespace, then builtins; NameError when missing), counted where a key of
// either dict could run Python.
py::object read_global(py::handle globals, Name name, PythonRuns& python);

// getattr(obj, name), read from the module's own dict where obj is a plain
// module holding the name (a module's class defines no such names); the
// read is counted where the dict's keys could run Python.
py::object module_attr(py::handle obj, PyObject* name, PythonRuns& python);

// ---- 2 and 3: an object's fields, read in one pass -----------------------------------------

// Whether an exact str key is one of `names`, compared by text (a key made
// at run time is not the interned name).
inline bool names_one_of(PyObject* key, std::span<PyObject* const> names) {
    for (PyObject* name : names)
        if (key == name ||
            (PyUnicode_GET_LENGTH(key) == PyUnicode_GET_LENGTH(name) && PyUnicode_Compare(key, name) == 0))
            return true;
    return false;
}

// Whether a lookup of one of `names` on the object must be left to Python:
// its own __dict__ holds one of them (compared by text), or a key that is no
// exact str, whose __eq__ a lookup could meet. For an object whose class
// reads generically and defines the names as plain methods, nothing else
// could stand before the class's own.
bool instance_shadows(py::handle obj, std::span<PyObject* const> names);

// An object's fields, taken in one pass over its __dict__ (matching the
// interned names by identity), where its class lets getattr find them
// there alone (fields_in_dict). The same pass tells whether every key is
// exactly a str and whether the object holds one of `skipped`, the members
// whose lookup the caller would skip. A field the pass did not meet, every
// field where a key was no exact str, and a field read after the run count
// moved go through getattr, which also gives the error for a missing one.
// The snapshot owns what it met: whatever code runs meanwhile (counted or
// not: a collection's finaliser), nothing it hands out has been freed; the
// count only tells whether it is still what Python would read.
template <std::size_t N>
class FieldSnapshot {
public:
    using Names = std::array<PyObject*, N>;

    // `in_dict`: what fields_in_dict says of the object's class. Where the
    // fields are elsewhere but the class reads generically (`generic`), the
    // pass still tells whether a skipped member is shadowed.
    FieldSnapshot(py::handle obj, const Names& names, bool in_dict, PythonRuns& python,
                  std::span<PyObject* const> skipped = {}, bool generic = false)
        : obj_(Py_NewRef(obj.ptr())), names_(names), python_(python), count_(python.count()) {
        if (!in_dict && !(generic && !skipped.empty())) return;
        PyObject* own = own_dict(obj.ptr());
        plain_ = in_dict;
        shadowed_ = false;
        if (!own) return;
        Py_ssize_t position = 0;
        PyObject* key;
        PyObject* value;
        std::size_t hint = 0;  // instances usually hold the fields in one order
        while (PyDict_Next(own, &position, &key, &value)) {
            if (!PyUnicode_CheckExact(key)) {
                plain_ = false;
                shadowed_ = true;
                return;
            }
            std::size_t index = hint < N && names[hint] == key ? hint : find(key);
            if (index < N && in_dict) {
                if (!values_[index]) {
                    values_[index] = Py_NewRef(value);
                    ++met_;
                }
                hint = index + 1;
            } else if (!shadowed_ && names_one_of(key, skipped)) {
                shadowed_ = true;
            }
        }
    }

    // What the pass met, to be taken up again by a later snapshot of the
    // same object while the count stays. It owns the values it keeps; one
    // replaced or dropped while the call still reads lets them go through
    // the count (release).
    struct Kept {
        std::array<py::object, N> values{};
        std::uint64_t count = ~std::uint64_t{0};
        std::size_t met = 0;
        bool plain = false;
        bool shadowed = true;

        void release(PythonRuns& python) {
            for (py::object& value : values) python.release(value);
            count = ~std::uint64_t{0};
        }
    };
    Kept kept() const { return Kept{held(std::make_index_sequence<N>()), count_, met_, plain_, shadowed_}; }
    // Takes what `fields` met in place of what it kept, which is let go
    // through the count first.
    void keep_in(Kept& kept) const {
        kept.release(python_);
        kept = this->kept();
    }
    // A snapshot taken up again where `kept` left it; as stale as it was.
    FieldSnapshot(py::handle obj, const Names& names, PythonRuns& python, const Kept& kept)
        : obj_(Py_NewRef(obj.ptr())), names_(names), python_(python), count_(kept.count), plain_(kept.plain),
          shadowed_(kept.shadowed), met_(kept.met) {
        for (std::size_t i = 0; i < N; ++i) values_[i] = Py_XNewRef(kept.values[i].ptr());
    }

    FieldSnapshot(FieldSnapshot&& other) noexcept
        : obj_(other.obj_), names_(other.names_), python_(other.python_), count_(other.count_), plain_(other.plain_),
          shadowed_(other.shadowed_), met_(other.met_), values_(other.values_) {
        other.obj_ = nullptr;
        other.values_.fill(nullptr);
    }
    FieldSnapshot(const FieldSnapshot&) = delete;
    FieldSnapshot& operator=(const FieldSnapshot&) = delete;
    FieldSnapshot& operator=(FieldSnapshot&&) = delete;

    // What it met is let go through the count: the object's dict may have
    // given a value up meanwhile, so the snapshot's may be its last.
    ~FieldSnapshot() {
        for (PyObject* value : values_) python_.release(value);
        python_.release(obj_);
    }

    // obj.<field>.
    py::object operator()(std::size_t index) {
        bool direct;
        return read(index, direct);
    }

    // `if obj.<field>: ...obj.<field>...`: the field's truth, `value` being
    // the field as the body reads it (where it is true), read once more
    // where the first read or the truth test was Python's.
    bool truth(std::size_t index, py::object& value) {
        // A field the pass met as None (a colour or style not set, say) is
        // false without more ado.
        if (values_[index] == Py_None && fresh()) return false;
        bool direct;
        python_.replace(value, read(index, direct));
        std::uint64_t before = python_.count();
        bool result = python_.truth(value);
        if (result && (!direct || python_.count() != before)) reread(index, value, direct);
        return result;
    }

    // Nothing has run since the pass, and the pass could read the dict.
    bool fresh() const { return plain_ && python_.count() == count_; }

    // Every field was met in the pass (and nothing has run since).
    bool complete() const { return fresh() && met_ == N; }

    // Whether a lookup of one of the skipped members must be left to Python:
    // the object may hold one of its own (or Python code ran since the pass).
    bool shadowed() const { return shadowed_ || python_.count() != count_; }

private:
    [[gnu::always_inline]] py::object read(std::size_t index, bool& direct) {
        direct = values_[index] && fresh();
        if (direct) return py::reinterpret_borrow<py::object>(values_[index]);
        return python_.attr(py::handle(obj_), names_[index]);
    }

    // The first read's value (which a getter may have made) is let go
    // through the count before the second read replaces it.
    void reread(std::size_t index, py::object& value, bool& direct) {
        python_.release(value);
        value = read(index, direct);
    }

    template <std::size_t... I>
    std::array<py::object, N> held(std::index_sequence<I...>) const {
        return {py::reinterpret_borrow<py::object>(values_[I])...};
    }

    std::size_t find(PyObject* key) const {
        for (std::size_t i = 0; i < N; ++i)
            if (names_[i] == key) return i;
        return N;
    }

    PyObject* obj_;  // a strong reference
    const Names& names_;
    PythonRuns& python_;
    std::uint64_t count_;
    bool plain_ = false;
    bool shadowed_ = true;
    std::size_t met_ = 0;
    // Strong references, handed out as read while fresh().
    std::array<PyObject*, N> values_{};
};

// ---- 4: an enumeration's `value` -------------------------------------------------------

// member.value, where the member's class finds the standard library's own
// Enum.value: a descriptor of the enum module's property class whose getter
// returns self._value_. Both are Python code; what they would do is done
// here, reading the member's _value_ directly, where nothing of them
// changed since they were first met (taken to be the stock ones then): the
// descriptor's class and its __get__ (kept by ClassMarks), the code of that
// __get__, the descriptor's getter and the getter's code (looked at again
// after Python code ran), and the getter's code is the plain read of
// _value_.
class EnumValue {
public:
    // Whether members of the class read `value` through the stock
    // descriptor with nothing between (for a ClassFacts' find: type lookups
    // only, the descriptor's class added to `marks`). Needs unchanged() to
    // have found the stock descriptor in this interpreter.
    static bool stock(PyTypeObject* type, ClassMarks& marks);

    // The stock descriptor is known (found through Python, counted, the
    // first time) and still runs the stock getter.
    static bool unchanged(PythonRuns& python);
};

// member.value for the members one call reads, each read as Python reads it
// (directly where EnumValue proves it may be, through getattr otherwise).
class EnumValues {
public:
    explicit EnumValues(PythonRuns& python) : python_(python) {}
    py::object operator()(py::handle member);

private:
    PythonRuns& python_;
    std::uint64_t checked_at_ = ~std::uint64_t{0};
    bool stock_ = false;
};

}  // namespace ostrel
