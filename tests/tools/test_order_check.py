"""The order-of-evaluation check (scripts/order_check.py) on small C++
functions written against the real support layer: what it must report and
what it must pass. scripts/order-check.sh runs these before it checks the
tree; they need the libclang bindings it installs."""
import importlib.util
import os
import sys
import sysconfig
import tempfile

import pytest

pytest.importorskip("clang.cindex", reason="the libclang bindings: scripts/order-check.sh installs them")
pybind11 = pytest.importorskip("pybind11")

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load_check():
    spec = importlib.util.spec_from_file_location("order_check", os.path.join(ROOT, "scripts", "order_check.py"))
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


check = load_check()

PRELUDE = """
#include <sstream>
#include <string>
#include "support/function.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "support/statements.hpp"
namespace ostrel {
struct Pair { Pair(py::handle a, py::handle b); };
std::string shown(py::handle value) { return repr_utf8(value); }
std::string plain(int value) { return std::to_string(value); }
// first.combine_with(second), and obj.each(callback)
OSTREL_CALLEE_FIRST(1) py::object combined(py::handle first, py::handle second);
OSTREL_CALLEE_FIRST(1) void each(py::handle obj, const std::function<void(py::handle)>& callback);
py::object defaulted(py::handle value, py::object fallback = text(py::none()));
struct Box { PyObject_HEAD PyObject* held; };
PyMemberDef box_members[] = {{"held", Py_T_OBJECT_EX, offsetof(Box, held), 0, nullptr}, {nullptr}};
struct Frozen { PyObject_HEAD PyObject* kept; };
PyMemberDef frozen_members[] = {{"kept", Py_T_OBJECT_EX, offsetof(Frozen, kept), Py_READONLY, nullptr}, {nullptr}};
py::object body(Call& c, py::handle a, py::handle b, py::handle f, py::list l) {
"""
CODA = """
    return py::none();
}
}  // namespace ostrel
"""


@pytest.fixture(scope="module")
def read():
    """read(source, helpers=False) -> the units of the support layer and of
    a source file of the project made of `source`, and that file's path (one
    of this process's own, under src/, so that it counts as the project's).
    The support layer's sources are read once, as the check reads every
    source of the build to know what runs Python code."""
    flags = ["-std=c++20", "-DNDEBUG", "-I" + os.path.join(ROOT, "src"), "-isystem", sysconfig.get_paths()["include"],
             "-isystem", pybind11.get_include(), "-isystem", check.gcc_include_dir(), "-Wno-everything"]
    support = os.path.join(ROOT, "src", "support")
    sources = sorted(os.path.join(support, name) for name in os.listdir(support) if name.endswith(".cpp"))
    with tempfile.TemporaryDirectory() as workdir:
        # the support layer's headers precompiled, as the build does
        prefix = os.path.join(workdir, "prefix.hpp")
        with open(prefix, "w") as f:
            f.write("#include <sstream>\n" + "".join(f'#include "support/{name}"\n' for name in sorted(
                os.listdir(support)) if name.endswith(".hpp")))
        pch, header = check.precompile(flags, workdir, prefix)
        flags = flags + ["-include-pch", pch]
        units = [header] + [check.read_unit((source, flags), share_headers=False) for source in sources]
        assert not [error for unit in units for error in unit.errors]
        snippets = tempfile.mkdtemp(prefix="order_check_snippets_", dir=os.path.join(ROOT, "src"))
        path = os.path.join(snippets, "snippet.cpp")

        def run(source, helpers=False):
            with open(path, "w") as f:
                f.write(source)
            try:
                unit = check.read_unit((path, flags, helpers), share_headers=False)
            finally:
                os.remove(path)
            assert unit.errors == []
            return units + [unit], path

        yield run
        os.rmdir(snippets)


@pytest.fixture(scope="module")
def judged(read):
    """judged(statements) -> the check's lines for a function body made of them."""
    def run(statements):
        units, path = read(PRELUDE + statements + CODA)
        return [line.split(": ", 1)[1] for line in check.judge(units, {path})]
    return run


FLAGGED = {
    "call arguments": ('call(f, get_attr(a, "x"_n), get_attr(b, "y"_n));', "arguments of call"),
    "constructor arguments": ('Pair p(get_attr(a, "x"_n), get_attr(b, "y"_n));', "arguments of Pair"),
    "pybind11 arguments": ('py::make_tuple(get_attr(a, "x"_n), get_attr(b, "y"_n));', "arguments of make_tuple"),
    "overloaded +": ('std::string s = "(" + repr_utf8(a) + ", " + repr_utf8(b) + ")";', "operands of '+'"),
    "built-in +": ("Py_ssize_t n = length(a) + length(b);", "operands of '+'"),
    "built-in ==": ('bool same = get_attr(a, "x"_n).ptr() == get_attr(b, "x"_n).ptr();', "operands of '=='"),
    "helper built on the support layer": ("std::string s = shown(a) + shown(b);", "operands of '+'"),
    "stored lambda": ('auto read = [&](py::handle h) { return get_attr(h, "x"_n); }; call(f, read(a), read(b));',
                      "arguments of call"),
    "global callee against an argument": ('call(c.global("X"_n), get_attr(a, "x"_n));', "arguments of call"),
    "method looked up after its argument": ('call_method(a, "m"_n, get_attr(b, "x"_n));', "call_method looks"),
    "method looked up after a braced list": ('call_method(a, "m"_n, {get_attr(b, "x"_n), b});', "call_method looks"),
    "super() looked up after its argument": ('c.call_super("__init__"_n, get_attr(b, "x"_n));', "call_super looks"),
    "attribute called after its argument": ('a.attr("m")(get_attr(b, "x"_n));', "pybind11 accessor looks"),
    "method_of with unordered arguments": ('method_of(a, "m"_n)(get_attr(a, "x"_n), get_attr(b, "y"_n));',
                                           "arguments of operator()"),
    "marked helper after its argument": ('combined(a, get_attr(b, "x"_n));', "combined looks"),
    "marked stored lambda after its argument": (
        'auto on = [&](py::handle p) OSTREL_CALLEE_FIRST(0) { return call_method(a, "m"_n, p); }; '
        'on(get_attr(b, "x"_n));', "operator() looks"),
    # pybind11 reads an accessor where the call uses it, both inside the operator
    "accessor +": ('py::object sum = a.attr("x") + b.attr("y");', "operands of '+'"),
    "accessor <": ('bool less = a.attr("x") < b.attr("y");', "operands of '<'"),
    "accessor equal()": ('bool same = a.attr("x").equal(b.attr("y"));', "arguments of equal"),
    "item accessor +": ('py::object sum = a["x"] + b["y"];', "operands of '+'"),
    "accessor converted after a later argument": ('py::make_tuple(a.attr("x"), get_attr(b, "y"_n));',
                                                  "arguments of make_tuple"),
    "C API method looked up after its argument": (
        'PyObject_CallMethodObjArgs(a.ptr(), f.ptr(), get_attr(b, "x"_n).ptr(), nullptr);',
        "PyObject_CallMethodObjArgs looks"),
    "call through a std::function": (
        'std::function<py::object(py::handle)> read = [](py::handle h) { return get_attr(h, "x"_n); }; '
        'bool same = read(a).ptr() == get_attr(b, "y"_n).ptr();', "operands of '=='"),
    "call through a function pointer": (
        'PyObject* (*read)(PyObject*, PyObject*) = PyObject_GetAttr; '
        'bool same = read(a.ptr(), f.ptr()) == get_attr(b, "y"_n).ptr();', "operands of '=='"),
    "call through a type slot": (
        'bool same = Py_TYPE(a.ptr())->tp_richcompare(a.ptr(), b.ptr(), Py_EQ) == get_attr(b, "y"_n).ptr();',
        "operands of '=='"),
    "compound assignment whose target runs Python": (
        "Py_ssize_t sizes[2] = {0, 0}; sizes[length(a) % 2] += length(b);", "the target of '+='"),
    "overloaded compound assignment whose target runs Python": (
        "std::string parts[2]; parts[length(a) % 2] += str_utf8(b);", "the target of '+='"),
    "macro whose body calls a constructor": (
        '\n#define PAIR_OF(x, y) Pair(get_attr(x, "x"_n), get_attr(y, "y"_n))\n{ PAIR_OF(a, b); }',
        "arguments of Pair"),
    "macro whose arguments go to a constructor": (
        '\n#define MAKE(x, y) Pair(x, y)\n{ MAKE(get_attr(a, "x"_n), get_attr(b, "y"_n)); }', "arguments of Pair"),
    "default argument": ('defaulted(get_attr(a, "x"_n));', "arguments of defaulted"),
    "type read against an operand that runs Python": (
        "std::string s = shown(a) + Py_TYPE(b.ptr())->tp_name;", "operands of '+'"),
    "list slot read against an argument that runs Python": (
        'call(f, get_attr(a, "x"_n), py::handle(PyList_GET_ITEM(l.ptr(), 0)));', "arguments of call"),
    "field read directly against an argument that runs Python": (
        'call(f, get_attr(a, "x"_n), py::handle(reinterpret_cast<Box*>(b.ptr())->held));', "arguments of call"),
}


@pytest.mark.parametrize("statements, message", FLAGGED.values(), ids=FLAGGED.keys())
def test_reports_operands_that_run_python_in_an_open_order(judged, statements, message):
    found = judged(statements)
    assert len(found) == 1 and found[0].startswith(message), found


PASSED = {
    "braced call arguments": 'call(f, {get_attr(a, "x"_n), get_attr(b, "y"_n)});',
    "braced keywords": 'call(f, {get_attr(a, "x"_n), get_attr(b, "y"_n)}, kw<"y">);',
    "joined text": 'std::string s = joined({"(", repr_utf8(a), ", ", repr_utf8(b), ")"});',
    "tuple display": 'py::tuple t = tuple_of({get_attr(a, "x"_n), get_attr(b, "y"_n)});',
    "braced constructor": 'Pair p{get_attr(a, "x"_n), get_attr(b, "y"_n)};',
    # C++17 works out the operands of << and && left to right
    "stream <<": 'std::ostringstream out; out << str_utf8(a) << str_utf8(b);',
    "&&": "bool both = truthy(a) && truthy(b);",
    "lambdas handed over as callbacks": 'run_finally([&] { get_attr(a, "x"_n); }, [&] { get_attr(b, "y"_n); });',
    "one argument runs Python": 'call(f, get_attr(a, "x"_n), b, "k"_n);',
    # pybind11 converts an accessor inside the call, in the order of its arguments
    "accessors handed over": 'py::make_tuple(a.attr("x"), b.attr("y"));',
    "constants and plain C++": 'std::string s = std::string("a") + plain(1) + "b"; int n = plain(2).size() + 3;',
    "global in a named local first": 'py::object make = c.global("X"_n); call(make, get_attr(a, "x"_n));',
    "method looked up first": 'method_of(a, "m"_n)(get_attr(b, "x"_n)); method_of(a, "m"_n)({f, get_attr(b, "x"_n)});',
    "super() looked up first": 'c.super_method("__init__"_n)(get_attr(b, "x"_n));',
    "method called with arguments that run none": 'call_method(a, "m"_n, b, "k"_n);',
    "a list's own items": 'set_attr(l[0], "x"_n, l[1]);',
    "marked helper with plain arguments": "combined(a, b);",
    "marked helper whose argument before the lookup runs Python": 'combined(get_attr(a, "x"_n), b);',
    "marked helper handed a lambda callback": 'each(a, [&](py::handle item) { get_attr(item, "x"_n); });',
    "marked helper after its argument in a named local": 'py::object x = get_attr(b, "x"_n); combined(a, x);',
    "||": "bool either = truthy(a) || truthy(b);",
    "list_of a braced list": 'py::list made = list_of({get_attr(a, "x"_n), get_attr(b, "y"_n)});',
    "accessors in a braced list": 'py::tuple t = tuple_of({a.attr("x"), b.attr("y")});',
    "accessor converted where it is handed over, against a plain argument": 'call(f, a.attr("x"), b);',
    "a list's own items as operands": "py::object sum = l[0] + l[1];",
    "compound assignment with a plain target": "Py_ssize_t n = 0; n += length(a);",
    "macro whose body braces a constructor": (
        '\n#define PAIR_OF(x, y) Pair{get_attr(x, "x"_n), get_attr(y, "y"_n)}\n{ PAIR_OF(a, b); }'),
    "macro whose arguments go to a braced constructor": (
        '\n#define MAKE(x, y) Pair{x, y}\n{ MAKE(get_attr(a, "x"_n), get_attr(b, "y"_n)); }'),
    "default argument alone": "defaulted(a);",
    "type read after the operand that runs Python, in a named local": (
        "std::string t = shown(a); std::string s = t + Py_TYPE(b.ptr())->tp_name;"),
    "type read against plain C++": 'std::string s = std::string("x") + Py_TYPE(b.ptr())->tp_name;',
    "a field app code cannot set": (
        'call(f, get_attr(a, "x"_n), py::handle(reinterpret_cast<Frozen*>(b.ptr())->kept));'),
    "a tuple's item (it cannot change)": (
        'call(f, get_attr(a, "x"_n), py::handle(PyTuple_GET_ITEM(f.ptr(), 0)));'),
}


@pytest.mark.parametrize("statements", PASSED.values(), ids=PASSED.keys())
def test_passes_what_cpp_orders_or_what_runs_no_python(judged, statements):
    assert judged(statements) == []


def test_lines_name_the_place_and_what_runs_python(judged):
    [line] = judged('call(f, get_attr(a, "x"_n), text(b));')
    assert line.startswith("arguments of call that run Python code (get_attr, text)")


# ---- the helper audit (--helpers) ---------------------------------------------------

AUDIT_PRELUDE = """
#include "support/objects.hpp"
namespace ostrel {
"""

AUDITED = {
    "method looked up before a later parameter": (
        'py::object combined(py::handle a, py::handle b) { return call_method(a, "m"_n, b); }',
        "combined runs Python code (call_method) before it uses parameter 1 'b'; not marked"),
    "global looked up before the value": (
        'py::object made(py::dict g, py::handle v) { return call(lookup_global(g.ptr(), "X"_n), v); }',
        "made runs Python code (lookup_global) before it uses parameter 1 'v'; not marked"),
    "a quiet branch that uses the parameter first": (
        """void append(py::handle list, py::handle value) {
               if (PyList_CheckExact(list.ptr())) { PyList_Append(list.ptr(), value.ptr()); return; }
               call_method(list, "append"_n, value);
           }""",
        "append runs Python code (call_method) before it uses parameter 1 'value'; not marked"),
    "marked": (
        'OSTREL_CALLEE_FIRST(1) py::object combined(py::handle a, py::handle b) { return call_method(a, "m"_n, b); }',
        "combined runs Python code (call_method) before it uses parameter 1 'b'; marked from parameter 1"),
    "stored lambda": (
        """void outer(py::handle a) {
               auto on = [&](py::handle p) { return call_method(a, "m"_n, p); };
               on(a);
           }""",
        "lambda in outer runs Python code (call_method) before it uses parameter 0 'p'; not marked"),
    "parameters used before anything runs": ("py::object pass(py::handle f, py::handle a) { return call(f, a); }", None),
    "a path that returns after running Python": (
        """py::object first_or(py::handle a, py::handle b, bool plain) {
               if (!plain) return get_attr(a, "x"_n);
               return py::reinterpret_borrow<py::object>(b);
           }""", None),
    "a range walked by a loop": (
        """py::object first_of(py::handle items) {
               for (py::handle item : items) return py::reinterpret_borrow<py::object>(item);
               return py::none();
           }""", None),
}


@pytest.mark.parametrize("source, expected", AUDITED.values(), ids=AUDITED.keys())
def test_audit_lists_helpers_that_run_python_before_they_use_a_parameter(read, source, expected):
    units, path = read(AUDIT_PRELUDE + source + "\n}  // namespace ostrel\n", helpers=True)
    listed = [text for file, _, _, text, _ in check.helper_candidates(units) if file == os.path.relpath(path, ROOT)]
    assert listed == ([expected] if expected else [])


# ---- the run count (judge_count) ------------------------------------------------------

COUNT_PRELUDE = """
#include <map>
#include <optional>
#include <utility>
#include <vector>
#include "support/class_facts.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "support/statements.hpp"
namespace ostrel {
py::object iso(py::handle value) { return call_method(value, "isoformat"_n); }
// takes a callback and runs nothing
template <typename F> void keep(F&&) {}
// the test that makes isoformat quiet
bool plain_iso(py::handle value);
// quiet under that test: its calls pass
OSTREL_QUIET_WHEN(plain_iso) py::object quiet_iso(py::handle value) {
    return plain_iso(value) ? call_method(value, "isoformat"_n) : py::none();
}
// helpers built on it: quiet where nothing else they call runs Python code
py::object via_quiet(py::handle value) { return quiet_iso(value); }
py::object via_both(py::handle value) { quiet_iso(value); return iso(value); }
// counts what it runs itself
py::object counted_iso(py::handle value, PythonRuns& python) {
    return python([&] { return call_method(value, "isoformat"_n); });
}
// holds Python objects, and lets them go through the count
struct Kept {
    py::object value;
    void release(PythonRuns& python) { python.release(value); }
};
// counts through the PythonRuns it holds
struct Reader {
    PythonRuns& python;
    py::object read(py::handle value) { return python.attr(value, "x"_n.ptr); }
};
"""
COUNT_BODY = """
py::object body(py::handle value, py::handle other) {
    PythonRuns python;
"""
COUNT_CODA = """
}  // namespace ostrel
"""


@pytest.fixture(scope="module")
def counted(read):
    """counted(definitions) -> the run-count rule's lines for a source made of them."""
    def run(definitions):
        units, path = read(COUNT_PRELUDE + definitions + COUNT_CODA)
        return [line.split(": ", 1)[1] for line in check.judge_count(units, {path})]
    return run


UNCOUNTED = {
    "isoformat outside the count": ('call_method(value, "isoformat"_n);', "call_method runs Python code"),
    "a helper built on the support layer": ("iso(value);", "iso runs Python code (call_method)"),
    "a helper calling a quiet operation and another": ("via_both(value);", "via_both runs Python code"),
    "a pybind11 operation": ('value.attr("isoformat")();', "operator() runs Python code"),
    "a stored lambda called outside the count": (
        'auto later = [&] { return call_method(value, "isoformat"_n); }; later();', "call_method runs Python code"),
    "a stored lambda used inside and outside the count": (
        'auto later = [&] { return call_method(value, "isoformat"_n); }; python(later); later();',
        "call_method runs Python code"),
    "a lambda handed to another function": (
        'keep([&] { call_method(value, "isoformat"_n); });', "call_method runs Python code"),
    "an argument of a counted callee": ('counted_iso(get_attr(value, "x"_n), python);', "get_attr runs Python code"),
    "a vector of objects cleared": ("std::vector<py::object> kept{py::none()}; kept.clear();",
                                    "clear() of 'kept' (std::vector<py::object>)"),
    "a vector of objects reassigned": ("std::vector<py::object> kept(1); kept = std::vector<py::object>();",
                                       "assignment of 'kept'"),
    "a vector's element reassigned": ("std::vector<py::object> kept(1); kept[0] = py::none();",
                                      "assignment to an element of 'kept'"),
    "a pair's element reassigned": (
        "std::vector<std::pair<py::object, py::object>> kept(1); kept.back().second = py::none();",
        "assignment to an element of 'kept'"),
    "an optional object reset": ("std::optional<py::object> kept = py::none(); kept.reset();", "reset() of 'kept'"),
    "a map of objects erased from": ("std::map<int, py::object> kept; kept.erase(1);", "erase() of 'kept'"),
    "Py_XSETREF": ("PyObject* kept = PyTuple_New(0); Py_XSETREF(kept, PyTuple_New(0));", "Py_XSETREF outside"),
    "Py_SETREF": ("PyObject* kept = PyTuple_New(0); Py_SETREF(kept, PyTuple_New(0));", "Py_SETREF outside"),
    "Py_CLEAR": ("PyObject* kept = PyTuple_New(0); Py_CLEAR(kept);", "Py_CLEAR outside"),
    "Py_DECREF": ("PyObject* kept = PyTuple_New(0); Py_DECREF(kept);", "Py_DECREF outside"),
    "Py_XDECREF": ("PyObject* kept = PyTuple_New(0); Py_XDECREF(kept);", "Py_XDECREF outside"),
    "an element of an array of objects reassigned": ("py::object kept[2]; kept[0] = py::none();",
                                                     "assignment to an element of 'kept'"),
    "a handle's dec_ref()": ("py::handle(PyTuple_New(0)).dec_ref();", "dec_ref() of"),
    "an object reassigned": ("py::object kept = py::none(); kept = py::none();", "assignment of 'kept' (py::object)"),
    "a str reassigned": ('py::str kept("a"); kept = py::str("b");', "assignment of 'kept' (py::str)"),
    "a struct holding objects reassigned": ("Kept kept{py::none()}; kept = Kept{};", "assignment of 'kept'"),
    "an object assigned a second time": ("py::object kept; kept = py::none(); kept = py::none();",
                                         "assignment of 'kept'"),
    "an object assigned in a loop": ("py::object kept; for (int i = 0; i < 2; ++i) kept = py::none();",
                                     "assignment of 'kept'"),
    "an object assigned in a lambda": ("py::object kept; keep([&] { kept = py::none(); });", "assignment of 'kept'"),
    "an object released on one path only": (
        "py::object kept = py::none(); if (other) python.release(kept); kept = py::none();", "assignment of 'kept'"),
    "an object used after its release": (
        "py::object kept = py::none(); python.release(kept); keep(kept); kept = py::none();", "assignment of 'kept'"),
    "an object handed out before it is assigned": (
        "py::object kept; py::object& alias = kept; keep(alias); kept = py::none();", "assignment of 'kept'"),
}


@pytest.mark.parametrize("statements, message", UNCOUNTED.values(), ids=UNCOUNTED.keys())
def test_count_reports_what_runs_or_drops_outside_it(counted, statements, message):
    found = counted(COUNT_BODY + statements + "\n    return py::none();\n}")
    assert len(found) == 1 and found[0].startswith(message) and "outside the run count of body" in found[0], found


COUNTED = {
    "isoformat inside the count": 'python([&] { return call_method(value, "isoformat"_n); });',
    "a stored lambda handed to the count": 'auto later = [&] { return call_method(value, "isoformat"_n); }; '
                                           'python(later);',
    "a stored lambda called inside the count": 'auto later = [&] { return call_method(value, "isoformat"_n); }; '
                                               'python([&] { return later(); });',
    "an operation of the quiet list": "quiet_iso(value);",
    "a helper calling nothing but an operation of the quiet list": "via_quiet(value);",
    "a callee handed the PythonRuns": "counted_iso(value, python);",
    "the count's own members": 'python.attr(value, "x"_n.ptr); python.truth(value);',
    "a member of a class holding the PythonRuns": "Reader reader{python}; reader.read(value);",
    "plain operations": "PyObject* made = PyTuple_New(0); python.release(made); other.ptr();",
    "a vector of objects cleared inside the count": (
        "std::vector<py::object> kept{py::none()}; python([&] { kept.clear(); return 0; });"),
    "a vector of objects grown": "std::vector<py::object> kept; kept.push_back(py::none());",
    "a vector of borrowed handles cleared": "std::vector<py::handle> seen{value}; seen.clear();",
    "an object let go through the count": "py::object kept = py::none(); python.release(kept);",
    "a drop inside the count": "PyObject* kept = PyTuple_New(0); python([&] { Py_XSETREF(kept, nullptr); return 0; });",
    "a drop of a null pointer as written": "Py_XDECREF(nullptr);",
    "a handle reassigned": "py::handle seen = value; seen = other;",
    "an object declared empty and assigned once": "py::object kept; kept = py::none();",
    "an object declared empty and assigned in either branch": (
        'py::object kept; if (other) kept = py::none(); else kept = py::str("a");'),
    "an object declared empty and assigned in a ?:'s arms": (
        'py::object kept; other ? (kept = py::none()) : (kept = py::str("a"));'),
    "an object released, then assigned": "py::object kept = py::none(); python.release(kept); kept = py::none();",
    "a struct released through its own release, then assigned": (
        "Kept kept{py::none()}; kept.release(python); kept = Kept{py::none()};"),
    "an object released and assigned in each turn of a loop": (
        "py::object kept; for (int i = 0; i < 2; ++i) { python.release(kept); kept = py::none(); }"),
    "a container declared empty and assigned": "std::vector<py::object> kept; kept = std::vector<py::object>(1);",
}


@pytest.mark.parametrize("statements", COUNTED.values(), ids=COUNTED.keys())
def test_count_passes_what_it_counts_or_lists_as_quiet(counted, statements):
    assert counted(COUNT_BODY + statements + "\n    return py::none();\n}") == []


HOLDERS = {
    "a PythonRuns parameter": (
        'py::object with(py::handle v, PythonRuns& python) { return call_method(v, "isoformat"_n); }', "with"),
    "a class holding a PythonRuns reference": (
        'struct Cache { PythonRuns& python; py::object read(py::handle v) { return call_method(v, "isoformat"_n); } };',
        "Cache::read"),
    "a class holding its own PythonRuns": (
        'struct Walk { PythonRuns python; py::object read(py::handle v); };\n'
        'py::object Walk::read(py::handle v) { return call_method(v, "isoformat"_n); }', "Walk::read"),
    "a lambda taking a PythonRuns": (
        'void outer(py::handle v) { auto f = [&](PythonRuns&) { call_method(v, "isoformat"_n); }; (void)f; }',
        "outer"),
    "no PythonRuns": (
        'py::object plain(py::handle v) { std::vector<py::object> kept(1); kept.clear(); '
        'return call_method(v, "isoformat"_n); }', None),
    "before the PythonRuns is made": (
        'void early(py::handle v) { call_method(v, "isoformat"_n); PythonRuns python; }', None),
    "an operation of the quiet list handed a PythonRuns": (
        'OSTREL_QUIET_WHEN(plain_iso) py::object quiet(py::handle v, PythonRuns&) '
        '{ if (plain_iso(v)) return call_method(v, "isoformat"_n); return py::none(); }', None),
    "an operation of the quiet list declared before its definition": (
        "OSTREL_QUIET_WHEN(plain_iso) py::object quiet(py::handle v, PythonRuns&);\n"
        'py::object quiet(py::handle v, PythonRuns& python) '
        '{ return plain_iso(v) ? call_method(v, "isoformat"_n) : python.attr(v, "x"_n.ptr); }\n'
        "py::object use(py::handle v, PythonRuns& python) { return quiet(v, python); }", None),
    "a static member of a class holding a PythonRuns": (
        'struct Cache { PythonRuns& python; static py::object read(py::handle v) { return iso(v); } };', None),
}


@pytest.mark.parametrize("source, holder", HOLDERS.values(), ids=HOLDERS.keys())
def test_count_judges_the_functions_that_hold_a_python_runs(counted, source, holder):
    found = counted(source)
    if holder is None:
        assert found == []
    else:
        assert len(found) == 1 and f"outside the run count of {holder}:" in found[0], found


QUIET_BODIES = {
    "a call outside its test": (
        'if (plain_iso(v)) return py::none(); return call_method(v, "isoformat"_n);', "call_method runs Python"),
    "a call before its test": (
        'call_method(v, "x"_n); if (!plain_iso(v)) return py::none(); return py::none();', "call_method runs Python"),
    "a call in the else branch of its test": (
        'if (plain_iso(v)) return py::none(); else return call_method(v, "isoformat"_n);', "call_method runs Python"),
    "a call under another predicate": (
        'if (PyDict_Check(v.ptr())) return call_method(v, "isoformat"_n); return py::none();',
        "call_method runs Python"),
    "a call under its test or another": (
        'if (plain_iso(v) || PyDict_Check(v.ptr())) return call_method(v, "isoformat"_n); return py::none();',
        "call_method runs Python"),
    "a call after an early exit that does not leave": (
        'if (!plain_iso(v)) { PyErr_Clear(); } return call_method(v, "isoformat"_n);', "call_method runs Python"),
    "a drop outside its test": ("Py_DECREF(v.ptr()); return py::none();", "Py_DECREF in the quiet operation"),
    "an object reassigned outside its test": (
        "py::object kept = py::none(); kept = py::none(); return kept;", "assignment of 'kept'"),
}


@pytest.mark.parametrize("body, message", QUIET_BODIES.values(), ids=QUIET_BODIES.keys())
@pytest.mark.parametrize("marker", ["OSTREL_QUIET_WHEN(plain_iso)", "OSTREL_QUIET"])
def test_count_reads_a_quiet_operation_outside_its_test(counted, marker, body, message):
    found = counted(f"{marker} py::object quiet(py::handle v) {{\n{body}\n}}")
    assert len(found) == 1 and found[0].startswith(message) and "the quiet operation quiet" in found[0], found


QUIET_UNDER_TEST = {
    "in the then-branch of its test": 'if (plain_iso(v)) return call_method(v, "isoformat"_n); return py::none();',
    "in a then-branch where its test is one of several": (
        'if (PyDict_Check(v.ptr()) && plain_iso(v)) return call_method(v, "isoformat"_n); return py::none();'),
    "in the else branch of its negation": (
        'if (!plain_iso(v)) return py::none(); else return call_method(v, "isoformat"_n);'),
    "after an early return where it fails": (
        'if (!PyDict_Check(v.ptr()) || !plain_iso(v)) return py::none(); return call_method(v, "isoformat"_n);'),
    "after an early throw where it fails": (
        'if (!plain_iso(v)) { PyErr_SetString(PyExc_SystemError, "x"); throw py::error_already_set(); }\n'
        'return call_method(v, "isoformat"_n);'),
    "in the true arm of a ?:": 'return plain_iso(v) ? call_method(v, "isoformat"_n) : py::none();',
    "right of && after it": 'return py::bool_(plain_iso(v) && truthy(call_method(v, "isoformat"_n)));',
    "a drop under its test": "if (plain_iso(v)) Py_DECREF(v.ptr()); return py::none();",
    "inside the count": (
        'PythonRuns python; return plain_iso(v) ? py::none() : python([&] { return call_method(v, "isoformat"_n); });'),
    "nothing that runs Python code": "return py::bool_(PyDict_Check(v.ptr()));",
}


@pytest.mark.parametrize("body", QUIET_UNDER_TEST.values(), ids=QUIET_UNDER_TEST.keys())
def test_count_passes_a_quiet_operation_under_its_test(counted, body):
    assert counted(f"OSTREL_QUIET_WHEN(plain_iso) py::object quiet(py::handle v) {{\n{body}\n}}") == []


# Each reads a fact, then runs Python code (iso) with no count to tell it so.
FAST_PATHS = {
    "plain_global": ('PyObject* read(PyObject* g) { PyObject* x = plain_global(g, "x"_n); iso(g); return x; }',
                     "read reads plain_global"),
    "plain_attribute": ('PyObject* read(PyObject* m) { PyObject* x = plain_attribute(m, "x"_n); iso(m); return x; }',
                        "read reads plain_attribute"),
    "plain_item": ('bool read(PyObject* d) { PyObject* found; bool b = plain_item(d, "x"_n.ptr, found); iso(d); '
                   "return b; }", "read reads plain_item"),
    "plain_lookups": ("bool read(PyObject* d) { iso(d); return plain_lookups(d); }", "read reads plain_lookups"),
    "a FieldSnapshot": (
        "struct Walker { PythonRuns* python; };\n"
        "py::object read(py::handle obj, Walker& w) {\n"
        '    static const FieldSnapshot<1>::Names names{"x"_n.ptr};\n'
        "    FieldSnapshot<1> fields(obj, names, true, *w.python);\n"
        "    iso(obj);\n"
        "    return fields(0);\n}", "read reads a FieldSnapshot"),
    "ClassFacts::of in a lambda": (
        "bool read(PyTypeObject* t) {\n"
        "    static auto& facts = *new ClassFacts<bool>();\n"
        "    auto find = [&] { return facts.of(t, [](PyTypeObject*) { return true; }); };\n"
        "    bool found = find();\n"
        "    iso(py::handle(reinterpret_cast<PyObject*>(t)));\n"
        "    return found;\n}", "read reads ClassFacts::of"),
    "a read outside the lambda that takes a PythonRuns": (
        'void read(PyObject* g) { auto run = [&](PythonRuns&) {}; (void)run; plain_global(g, "x"_n); iso(g); }',
        "read reads plain_global"),
}


def test_count_passes_a_predicate_that_reads_facts_and_runs_no_python(counted):
    """What it read cannot change while it runs, and its caller gets the answer."""
    assert counted("bool plain_class(PyTypeObject* t) {\n"
                   "    static auto& facts = *new ClassFacts<bool>();\n"
                   "    return facts.of(t, [](PyTypeObject*) { return true; }) && plain_lookups(t->tp_dict);\n}") == []


@pytest.mark.parametrize("source, message", FAST_PATHS.values(), ids=FAST_PATHS.keys())
def test_count_reports_a_fast_path_that_holds_no_python_runs(counted, source, message):
    found = counted(source)
    assert len(found) == 1 and found[0].startswith(message) and "holds no PythonRuns" in found[0], found


COUNTED_FAST_PATHS = {
    "a PythonRuns parameter": 'PyObject* read(PyObject* g, PythonRuns&) { return plain_global(g, "x"_n); }',
    "a local PythonRuns": 'PyObject* read(PyObject* g) { PythonRuns python; return plain_global(g, "x"_n); }',
    "a lambda taking a PythonRuns": (
        'void read(PyObject* g) { auto run = [&](PythonRuns&) { plain_global(g, "x"_n); }; (void)run; }'),
    "a member of a class holding one": (
        'struct Walk { PythonRuns& python; PyObject* read(PyObject* g) { return plain_global(g, "x"_n); } };'),
    "facts of another kind": 'void read(PyTypeObject* t) { ClassMark::of(t); ClassProperty::of(t, "x"_n); }',
}


@pytest.mark.parametrize("source", COUNTED_FAST_PATHS.values(), ids=COUNTED_FAST_PATHS.keys())
def test_count_passes_a_fast_path_that_holds_a_python_runs(counted, source):
    assert counted(source) == []


# ---- every supported CPython ------------------------------------------------------------

VERSION_BRANCH = """
#include <Python.h>
PyObject* compared(PyObject* a, PyObject* b, PyObject* name) {
#if PY_VERSION_HEX < 0x030C0000
    return PyObject_RichCompare(PyObject_GetAttr(a, name), PyObject_GetAttr(b, name), Py_EQ);
#else
    return nullptr;
#endif
}
"""


def test_a_version_branch_is_read_with_the_headers_of_its_version():
    include = sysconfig.get_paths()["include"]
    flags = ["-std=c++20", "-isystem", include, "-isystem", check.gcc_include_dir(), "-Wno-everything"]
    try:
        pythons = check.python_headers({"any.cpp": (flags, None)}, ["3.11", "3.13"])
    except LookupError as missing:
        pytest.skip(str(missing))
    with tempfile.TemporaryDirectory(prefix="order_check_versions_", dir=os.path.join(ROOT, "src")) as snippets:
        path = os.path.join(snippets, "branch.cpp")
        with open(path, "w") as f:
            f.write(VERSION_BRANCH)
        units = {version: [check.read_unit((path, check.with_python(flags, headers)), share_headers=False)]
                 for version, headers in pythons}
    assert [error for read in units.values() for unit in read for error in unit.errors] == []
    [line] = check.judge_versions(units, set())
    assert line.split(": ", 1)[1].startswith("arguments of PyObject_RichCompare")
    assert line.endswith("(CPython 3.11)")


# ---- statics that C++ destroys (judge_statics) ------------------------------------------

STATICS_PRELUDE = """
#include <map>
#include <optional>
#include <vector>
#include "support/class_facts.hpp"
namespace ostrel {
struct Held { py::object descr; void release(PythonRuns& python) { python.release(descr); } };
struct Plain { bool in_dict = false; };
struct Nested { std::vector<Held> all; };
"""


@pytest.fixture(scope="module")
def statics(read):
    """statics(definitions) -> the statics rule's lines for a source made of them."""
    def run(definitions):
        units, path = read(STATICS_PRELUDE + definitions + "\n}  // namespace ostrel\n")
        return [line.split(": ", 1)[1] for line in check.judge_statics(units, {path})]
    return run


DESTROYED_STATICS = {
    "a function's static facts holding an object": (
        "void read(PyTypeObject* type) { static ClassFacts<Held> held; (void)type; }", "static 'held'"),
    "an object at namespace scope": ("py::object cache;", "static 'cache'"),
    "a str at namespace scope": ('static py::str name;', "static 'name'"),
    "a static data member": ("struct Cache { static py::object kept; };\npy::object Cache::kept;", "static 'kept'"),
    "an inline static data member": ("struct Cache { static inline py::dict kept; };", "static 'kept'"),
    "a thread's object": ("void read() { thread_local py::object last; }", "thread_local 'last'"),
    "a vector of structs holding objects": ("void read() { static std::vector<Nested> pool; }", "static 'pool'"),
    "an optional object": ("std::optional<py::object> maybe;", "static 'maybe'"),
    "an array of objects": ("py::object kept[2];", "static 'kept'"),
    "a map of objects": ("void read() { static std::map<int, py::object> seen; }", "static 'seen'"),
}


@pytest.mark.parametrize("definitions, message", DESTROYED_STATICS.values(), ids=DESTROYED_STATICS.keys())
def test_statics_reports_what_cpp_destroys_holding_python_objects(statics, definitions, message):
    found = statics(definitions)
    assert len(found) == 1 and found[0].startswith(message) and "destroys it at exit" in found[0], found


KEPT_STATICS = {
    "facts made with new, held by reference": "void read() { static auto& held = *new ClassFacts<Held>(); }",
    "a borrowed pointer": "void read() { static PyObject* kept = nullptr; }",
    "a handle": "py::handle seen;",
    "a pointer to an object": "static const py::tuple* const zones = nullptr;",
    "facts that hold no objects": "void read() { static ClassFacts<Plain> plain; }",
    "a local object": "void read() { py::object kept; std::vector<Held> all; }",
    "a declaration made elsewhere": "extern py::object elsewhere;",
}


@pytest.mark.parametrize("definitions", KEPT_STATICS.values(), ids=KEPT_STATICS.keys())
def test_statics_passes_what_cpp_does_not_destroy_or_holds_no_object(statics, definitions):
    assert statics(definitions) == []
