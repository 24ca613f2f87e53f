// Module ostrel._selftest: exercises every part of the support layer, for
// the test suite only (built with OSTREL_SELFTEST=ON).
#include <cstdlib>
#include <vector>

#include "support/errors.hpp"
#include "support/module.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"
#include "support/unpack.hpp"

namespace ostrel::selftest {

// closures.cpp
void add_closure_probes(ModuleBuilder& m);
// quiet.cpp
void add_quiet_probes(ModuleBuilder& m);

namespace {

// ---- module functions ------------------------------------------------------

// Hands back what the binder bound, by parameter name.
py::object describe(Call& c) {
    py::dict bound;
    // Looks up each parameter by its name at run time, unlike describe_fast, which turns the names
    // into positions. The order of this list is also the key order of the returned dict.
    for (const char* name : {"a", "b", "args", "c", "d", "kwargs"}) bound[name] = c[name];
    return bound;
}

// The temporary std::string lives until the end of the full expression, so the pointer from
// c_str() stays valid while global() runs.
py::object lookup(Call& c) { return c.global(py::str(c["name"]).cast<std::string>().c_str()); }

// Raises a KeyError, then leaves it by one of four routes picked by `how`: an explicit cause, an
// implicit context, a hidden context, or the KeyError itself for any other word.
py::object chain(Call& c) {
    // Read before the try, so that a Python error from converting the argument is not caught below
    // and chained as if it were the KeyError.
    std::string how = py::str(c["how"]).cast<std::string>();
    try {
        py::dict empty;
        // Indexing a py::dict gives a lazy accessor. It is the conversion to py::object that
        // performs the lookup and throws, so the variable is needed although its value is not
        // used.
        py::object missing = empty["key"];
    } catch (py::error_already_set& e) {
        if (how == "from") raise_from(PyExc_ValueError, "wrapped", e);
        if (how == "except") raise_in_except(PyExc_ValueError, "while handling", e);
        if (how == "none") raise_from_none(PyExc_ValueError, "hidden");
        // A bare throw passes on the caught exception object, traceback included.
        throw;
    }
    return py::none();
}

py::object warn_user(Call& c) {
    warn(c.globals(), str_utf8(c["message"]));
    return py::none();
}

// Throws a plain C++ exception with no Python error set, so turning it into a Python exception is
// left to the layer that calls this body.
py::object fail_in_cpp(Call&) { throw std::runtime_error("a C++ error"); }

py::object check_version(Call& c) {
    // The casts throw when an argument does not convert to a C++ int, so the version check then
    // does not run.
    int major = c["major"].cast<int>();
    int minor = c["minor"].cast<int>();
    check_interpreter_version(major, minor, py::str(c["name"]).cast<std::string>().c_str());
    return py::none();
}

// The builder's imports and silenced block, run against a module object.
py::object import_from(Call& c) {
    // The builder works on the module object passed in, not on ostrel._selftest, so the imported
    // names land where the caller can inspect them. The borrow takes a reference of its own.
    ModuleBuilder builder(py::reinterpret_borrow<py::object>(c["module"]));
    std::vector<std::string> names;
    for (py::handle name : c["names"]) names.push_back(py::str(name).cast<std::string>());
    builder.from(py::str(c["source"]).cast<std::string>(), names);
    return py::none();
}

py::object run_silenced(Call& c) {
    ModuleBuilder builder(py::reinterpret_borrow<py::object>(c["module"]));
    py::object body = py::reinterpret_borrow<py::object>(c["body"]);
    // The lambda captures `body` by reference, and the local object keeps the callable alive for
    // the whole call. What the callable returns is dropped.
    builder.silenced([&] { body(); });
    return py::none();
}

// ---- statements ----------------------------------------------------------------

py::object unpack_value(Call& c) {
    // The slots start as null objects, and unpack_into has to fill all of them, since the loop
    // below copies each one into the tuple. A negative count fails in the cast, before anything is
    // allocated.
    std::vector<py::object> items(c["count"].cast<std::size_t>());
    unpack_into(c["value"], items.data(), static_cast<int>(items.size()));
    py::tuple made(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) made[i] = items[i];
    return made;
}

// Runs body(entered) inside `with manager as entered`.
py::object with_manager(Call& c) {
    py::object body = py::reinterpret_borrow<py::object>(c["body"]);
    // The manager goes in as it came; with_block hands the entered value to the lambda, which
    // passes it on to the Python callable and drops the result.
    with_block(c["manager"], [&](py::handle entered) { body(entered); });
    return py::none();
}

py::object try_finally(Call& c) {
    py::object body = py::reinterpret_borrow<py::object>(c["body"]);
    py::object cleanup = py::reinterpret_borrow<py::object>(c["cleanup"]);
    // Both callables are held by local objects for the length of the call, as the lambdas only
    // refer to them. Their return values are dropped.
    run_finally([&] { body(); }, [&] { cleanup(); });
    return py::none();
}

// ---- classes -----------------------------------------------------------------

py::object shape_describe(Call& c) {
    // Both name and area are looked up on the instance, so a subclass's overrides are used. A
    // Square of side 2 gives "square of area 4".
    py::object name = c.self().attr("name");
    return py::str("{} of area {}").format(name, c.self().attr("area")());
}

// `_side` is the storage that area, the side property and __eq__ share, so its name has to stay
// the same in all of them. The value is kept as given, with no conversion to float.
py::object square_init(Call& c) {
    c.self().attr("_side") = c["side"];
    c.self().attr("color") = c["color"];
    return py::none();
}

py::object square_area(Call& c) {
    py::object side = c.self().attr("_side");
    // This is Python's multiplication, so the result keeps the operand's type: side 3 gives the
    // int 9, side 1.5 gives 2.25.
    return side * side;
}

py::object square_name(Call&) { return py::str("square"); }
py::object square_side(Call& c) { return c.self().attr("_side"); }

py::object square_set_side(Call& c) {
    // Checked before the store, so a refused value leaves the old side in place. Zero is accepted,
    // and a value that does not convert to a double fails in the cast.
    if (c["value"].cast<double>() < 0) raise(PyExc_ValueError, "side must not be negative");
    c.self().attr("_side") = c["value"];
    return py::none();
}

// In a classmethod self() is the class, so calling unit on a subclass builds an instance of that
// subclass, with side 1.
py::object square_unit(Call& c) { return c.self()(1); }
// A staticmethod receives neither instance nor class, so the class is found by its global name.
py::object square_sides(Call& c) { return c.global("Square").attr("SIDES"); }

py::object square_eq(Call& c) {
    py::handle other = c["other"];
    // Returning NotImplemented rather than False lets Python try the other operand's comparison
    // before it falls back to identity. The singleton is borrowed because the returned object must
    // own a reference.
    if (!py::isinstance(other, c.owner())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    // Python equality of the sides, so sides 2 and 2.0 count as equal.
    return py::bool_(py::object(c.self().attr("_side")).equal(py::object(other.attr("_side"))));
}

// Overrides Shape.describe and extends it through super().
py::object square_describe(Call& c) {
    // The inner text comes from shape_describe, which asks the instance for its area again. A
    // Square of side 3 gives "[square of area 9]".
    return py::str("[{}]").format(c.super().attr("describe")());
}

// ---- the fast idiom (params.hpp, names.hpp, call helpers) -------------------

constexpr Params kGreeterInit{"(self, name: 'str', *, punctuation: 'str' = '!')"};

py::object greeter_init(Call& c) {
    py::handle self = c.self();
    // The Params object indexed here is the one registered with the method, so a parameter's
    // position and its name cannot drift apart.
    set_attr(self, "name"_n, c[kGreeterInit["name"]]);
    set_attr(self, "punctuation"_n, c[kGreeterInit["punctuation"]]);
    return py::none();
}

py::object greeter_word(Call&) { return py::str("hello"); }

// word() + " " + name + punctuation, word() found as Python finds it.
py::object greeter_greet(Call& c) {
    py::handle self = c.self();
    // word is called before name and punctuation are read, so an override that changes either
    // attribute affects this greeting. With the default punctuation, the name "world" gives "hello
    // world!".
    py::object word = call_method(self, "word"_n);
    py::object name = get_attr(self, "name"_n);
    return py::str("{} {}{}").format(word, name, get_attr(self, "punctuation"_n));
}

// Registered as a staticmethod, hence no self in the parameter list.
constexpr Params kShout{"(text: 'str')"};
py::object greeter_shout(Call& c) { return call_method(c[kShout["text"]], "upper"_n); }

// The shout method is fetched before greet runs, which is the order Python uses for
// self.shout(self.greet()). The name "world" gives "HELLO WORLD!".
py::object greeter_loud(Call& c) { return method_of(c.self(), "shout"_n)(call_method(c.self(), "greet"_n)); }

// Whether self.word() would run the C++ body (instance, class, subclass).
py::object greeter_runs_own_word(Call& c) { return py::bool_(calls_impl(c.self(), "word"_n, greeter_word)); }
// The same question for a staticmethod, where attribute lookup yields no bound method.
py::object greeter_runs_own_shout(Call& c) { return py::bool_(calls_impl(c.self(), "shout"_n, greeter_shout)); }

// The per-class answer, cached by class and version tag.
py::object greeter_class_runs_own_word(Call& c) {
    // Built on the first call and shared by later ones, whatever class they come from. It is given
    // the type alone, so a `word` set on an instance has no influence on the answer.
    static ImplCheck check("word"_n, greeter_word);
    return py::bool_(check(Py_TYPE(c.self().ptr())));
}

// A property of the class, and a method that reads it from C++.
py::object greeter_title(Call& c) { return call_method(get_attr(c.self(), "name"_n), "title"_n); }
py::object greeter_read_title(Call& c) { return get_property(c.self(), "title"_n); }

// Spells the same signature as the text registered for describe in body(); the two have to be
// changed together for the results to stay comparable. Calling it with 1 and c=3 leaves b at 2 and
// d at 4.
constexpr Params kDescribeFast{"(a, b: 'int' = 2, *args, c, d: 'Optional[int]' = 4, **kwargs) -> 'dict'"};

// describe() again, its arguments reached by position.
py::object describe_fast(Call& c) {
    py::dict bound;
    // The keys go in by the same order as in describe, so both dicts also iterate alike.
    set_item(bound, "a"_n, c[kDescribeFast["a"]]);
    set_item(bound, "b"_n, c[kDescribeFast["b"]]);
    set_item(bound, "args"_n, c[kDescribeFast["args"]]);
    set_item(bound, "c"_n, c[kDescribeFast["c"]]);
    set_item(bound, "d"_n, c[kDescribeFast["d"]]);
    set_item(bound, "kwargs"_n, c[kDescribeFast["kwargs"]]);
    return bound;
}

constexpr Params kCallWith{"(f)"};

// f(1, b=2, c=3) and f(1), through the vectorcall helpers.
py::object call_with_keywords(Call& c) {
    // The names in kw pair up by order with the last list: b gets 2 and c gets 3. The first list
    // holds the positional arguments.
    return call(c[kCallWith["f"]], {py::int_(1)}, kw<"b", "c">, {py::int_(2), py::int_(3)});
}
py::object call_positional(Call& c) { return call(c[kCallWith["f"]], py::int_(1)); }

constexpr Params kGlobalName{"()"};
py::object read_global(Call& c) { return c.global("GLOBAL_VALUE"_n); }

// A dict subclass whose __init__ hands its pairs to super().__init__.
constexpr Params kPairsInit{"(self, *args)"};
py::object pairs_init(Call& c) {
    py::list pairs;
    // Every item becomes its own key and value: "a" and "b" end up as {"a": "a", "b": "b"}. A
    // repeated item collapses into one entry, and an unhashable one makes dict's __init__ raise.
    for (py::handle item : c[kPairsInit["args"]]) pairs.append(py::make_tuple(item, item));
    c.call_super("__init__"_n, pairs);
    return py::none();
}

// Makes a new plain object, which equals nothing but itself, so a test can recognise the default
// of Square.__init__ by identity.
py::object create_marker(ModuleBuilder& m) { return m.global("object")(); }

// ---- the class cell, special methods and posing ------------------------------

// super().__init__(side), then a mark of its own.
py::object tile_init(Call& c) {
    // The base initialiser runs first, so `grouted` is set only if it succeeded.
    c.super().attr("__init__"_n)(c["side"]);
    c.self().attr("grouted"_n) = py::bool_(true);
    return py::none();
}

// Adds one to the base's area: a Tile of side 2 has area 5. The inherited describe asks the
// instance for its area, so it then says "[square of area 5]".
py::object tile_area(Call& c) { return c.super().attr("area"_n)() + py::int_(1); }

// The base is given as the name of a global, not as a class, which lets Tile and the classes from
// tile_on share one method table.
ClassDecl tile_decl(const char* name, const char* base) {
    return ClassDecl{name, {base}, nullptr, {
        uses_super(method("__init__", "(self, side: 'float' = 1.0)", tile_init)),
        method("side_text", "(self) -> 'str'", [](Call& c) -> py::object { return py::str(c.self().attr("side"_n)); }),
        uses_super(method("area", "(self) -> 'float'", tile_area)),
    }};
}

// Makes a class of the Tile table on a base given at the call, as the module
// body would make it.
py::object tile_on(Call& c) {
    // The declaration finds its base by name, so the class must be stored as _TileBase before
    // create_class runs. That global stays on ostrel._selftest afterwards, and the next call
    // overwrites it.
    ModuleBuilder builder(import_module("ostrel._selftest"));
    builder.set("_TileBase", py::reinterpret_borrow<py::object>(c["base"]));
    return create_class(builder, tile_decl("MadeTile", "_TileBase"));
}

// A wrapper over a list that can carry an error raised at every use.
py::object bag_init(Call& c) {
    c.self().attr("_items"_n) = c["items"];
    c.self().attr("_error"_n) = c["error"];
    return py::none();
}

py::object bag_items(Call& c) {
    py::object error = c.self().attr("_error"_n);
    // The default None means no error. The attribute is read at each use, so a test can set or
    // clear the error after the bag is made.
    if (truthy(error)) raise_value(error);
    return c.self().attr("_items"_n);
}

// Going through bag_items makes a stored error come out before the list is touched; indexing and
// iteration work the same way.
py::object bag_len(Call& c) { return bag_items(c).attr("__len__"_n)(); }
py::object bag_getitem(Call& c) { return bag_items(c).attr("__getitem__"_n)(c["index"]); }
py::object bag_iter(Call& c) { return bag_items(c).attr("__iter__"_n)(); }
// isinstance() also consults __class__, so a Bag passes as a tuple there while type() still
// reports Bag.
py::object bag_class(Call& c) { return c.global("tuple"); }

void body(ModuleBuilder& m) {
    // Any value of the variable triggers this, even an empty one, as getenv returns null only when
    // it is unset. A name is stored first, so that the failure meets a partly filled module.
    if (std::getenv("OSTREL_SELFTEST_FAIL_AT_LOAD")) {
        m.set("half_built", py::bool_(true));
        raise(PyExc_RuntimeError, "load failed on purpose");
    }
    // These imports come before the classes because bases and decorators are found by global name:
    // Shape needs ABC, Kind needs Enum, and Point's decorator needs dataclasses.
    m.import({"warnings", "dataclasses"});
    m.from("abc", {"ABC", "abstractmethod"});
    m.from("enum", {"Enum"});

    m.function("describe", "(a, b: 'int' = 2, *args, c, d: 'Optional[int]' = 4, **kwargs) -> 'dict'", describe,
               "Report the bound arguments.");
    m.function("lookup", "(name: 'str')", lookup);
    m.function("chain", "(how: 'str')", chain);
    m.function("warn_user", "(message: 'str')", warn_user);
    m.function("fail_in_cpp", "()", fail_in_cpp);
    m.function("check_version", "(major: 'int', minor: 'int', name: 'str')", check_version);
    m.function("import_from", "(module, source: 'str', names: 'list')", import_from);
    m.function("run_silenced", "(module, body)", run_silenced);
    m.function("unpack_value", "(value, count: 'int') -> 'tuple'", unpack_value);
    m.function("with_manager", "(manager, body)", with_manager);
    m.function("try_finally", "(body, cleanup)", try_finally);

    // The abstract members keep Shape from being instantiated, so the bodies lent to them from
    // Square serve merely as placeholders.
    m.cls(ClassDecl{"Shape", {"ABC"}, "A shape.", {
        abstract_property("name", "(self) -> 'str'", square_name),
        abstract_method("area", "(self) -> 'float'", square_area),
        method("describe", "(self) -> 'str'", shape_describe),
    }});
    // Must follow Shape, its base by name. The {marker} in the signature of __init__ is filled
    // with the object that create_marker makes.
    m.cls(ClassDecl{"Square", {"Shape"}, nullptr, {
        attribute("SIDES", [](ModuleBuilder&) -> py::object { return py::int_(4); }),
        nested(ClassDecl{"Kind", {"Enum"}, nullptr, {
            attribute("PLAIN", [](ModuleBuilder&) -> py::object { return py::str("plain"); }),
            attribute("FANCY", [](ModuleBuilder&) -> py::object { return py::str("fancy"); }),
        }}),
        method("__init__", "(self, side: 'float' = 1.0, *, color: 'object' = {marker})", square_init, nullptr,
               {{"marker", create_marker}}),
        method("area", "(self) -> 'float'", square_area),
        property("name", "(self) -> 'str'", square_name),
        property("side", "(self) -> 'float'", square_side, "(self, value: 'float')", square_set_side,
                 "Length of a side."),
        classmethod("unit", "(cls) -> 'Square'", square_unit),
        staticmethod("sides", "() -> 'int'", square_sides),
        method("__eq__", "(self, other)", square_eq),
        method("describe", "(self) -> 'str'", square_describe),
    }});
    m.function("describe_fast", kDescribeFast, describe_fast);
    m.function("call_with_keywords", kCallWith, call_with_keywords);
    m.function("call_positional", kCallWith, call_positional);
    m.function("read_global", kGlobalName, read_global);
    m.cls(ClassDecl{"Greeter", {}, nullptr, {
        method("__init__", kGreeterInit, greeter_init),
        method("word", "(self) -> 'str'", greeter_word),
        method("greet", "(self) -> 'str'", greeter_greet),
        staticmethod("shout", kShout, greeter_shout),
        method("loud", "(self) -> 'str'", greeter_loud),
        property("title", "(self) -> 'str'", greeter_title),
        method("read_title", "(self) -> 'str'", greeter_read_title),
        method("runs_own_word", "(self) -> 'bool'", greeter_runs_own_word),
        method("runs_own_shout", "(self) -> 'bool'", greeter_runs_own_shout),
        method("class_runs_own_word", "(self) -> 'bool'", greeter_class_runs_own_word),
    }});
    m.cls(ClassDecl{"Pairs", {"dict"}, nullptr, {
        method("__init__", kPairsInit, pairs_init),
    }});
    // Placed after Square, which tile_decl names as the base.
    m.cls(tile_decl("Tile", "Square"));
    m.function("tile_on", "(base)", tile_on);
    m.cls(ClassDecl{"Bag", {}, nullptr, {
        property("__class__", "(self) -> 'Type'", bag_class),
        method("__init__", "(self, items, *, error=None)", bag_init),
        method("__len__", "(self) -> 'int'", bag_len),
        method("__getitem__", "(self, index)", bag_getitem),
        method("__iter__", "(self)", bag_iter),
    }});
    m.from("abc", {"ABCMeta"});
    // Takes ABCMeta as metaclass without having ABC as a base, which is why the name is imported
    // just above. The metaclass is what gives the abstract method its effect.
    m.cls(with_metaclass(ClassDecl{"Registered", {}, nullptr, {
        abstract_method("key", "(self) -> 'str'", square_name),
    }}, "ABCMeta"));
    // x has no default and so must come before y, as dataclass requires. The decorator's return
    // value stands for the class, and Point(1.5) gets y = 0.0.
    m.cls(ClassDecl{"Point", {}, nullptr, {
        annotation("x", "float"),
        annotation("y", "float", [](ModuleBuilder&) -> py::object { return py::float_(0.0); }),
    }, {[](ModuleBuilder& mb, py::object cls) { return mb.global("dataclasses").attr("dataclass")(cls); }}});
    add_closure_probes(m);
    add_quiet_probes(m);
}

}  // namespace
}  // namespace ostrel::selftest

// Stands outside the namespaces, so the body is named in full. The first argument matches the last
// part of the dotted module name.
OSTREL_MODULE(_selftest, "ostrel._selftest", ostrel::selftest::body)
