"""Finds C++ expressions whose operands run Python code in an order C++ leaves open.

Python works out a call's callee, then each argument, left to right, and the
operands of an operator left to right. C++ leaves open the order of a call's
arguments and of the operands of most operators (g++ often goes right to
left), so where two of them run Python code (an attribute read, a call, a
str(), a comparison), the error or side effect an app sees may differ from
the same code written in Python. This script reports, for every C++ source
of the build, each expression where

  * two or more arguments of a function or constructor call run Python code;
  * two or more operands of an operator whose operands C++ does not sequence
    (`+`, `-`, `*`, `==`, `<`, ..., overloaded or built in) run Python code;
  * a Python callee is looked up after arguments that run Python code: a
    method named to call_method, to super() by call_super, an attribute of
    pybind11's `obj.attr("m")(...)`, or the callee of a module helper marked
    OSTREL_CALLEE_FIRST(n) (src/support/objects.hpp), whose lookup happens
    inside the call (Python looks `obj.m` up first).

What C++ orders is passed: the elements of a braced list (`call(f, {a, b})`,
`joined({...})`, `T{a, b}`), the callee expression of a call against its
arguments, the object of a member call, and the operators C++17 sequences
(`<<`, `>>`, `&&`, `||`, `,`, `=` and compound assignments, `[]`, `->*`).
A lambda handed to a call as an argument runs nothing where it is written
and does not count; a lambda nested deeper in an operand (the callback of a
call inside it) does, as that call may run it.

Which calls run Python code is told by the lists under "What runs Python
code" below, and by nothing else: the interpreter's C API functions that can
run Python code, pybind11's object operations that do, and the few helpers
whose callee is looked up inside them, with the helpers marked so. Every
function of the project (under
src/) runs Python code when its body, lambdas included, calls one that does;
that is worked out over the whole program, so a module helper built on the
support layer needs no entry. Functions of other libraries (the C++ standard
library, pybind11 outside the list) run none. Destructors are not counted:
an object freed in the middle of an expression is a matter of ownership,
which the sanitizer and the reference-leak gates watch.

A second rule keeps the run count of the fast paths (PythonRuns,
src/support/class_facts.hpp): what a fast path read holds while the count
has not moved, so every operation that can run Python code must go through
it. A function holds a PythonRuns where it has a local one (from its
declaration to the end of its block), a parameter of that type, or is a
member (not static) of a class with a member of that type or a reference
to it; a lambda with such a parameter holds one too. In such a function
(its lambdas included) the script reports

  * each call that runs Python code, by the model below, made outside the
    count;
  * each drop of elements of a container of Python objects outside the
    count: clear(), erase(), pop_back(), pop_front(), resize(), assign(),
    reset(), swap(), fill(), extract(), insert_or_assign(), an optional's
    emplace(), an assignment of the whole or of one element (its [i],
    .at(i), .front(), .back(), a pair's .first or .second, std::get), and
    std::erase, std::erase_if, std::swap and std::exchange on one. A
    container of Python objects is a vector, array, deque, list, pair,
    tuple, optional, variant or map of the standard library holding a
    pybind11 object (a handle borrows, and does not count), or a class of
    the project with such a member. Dropping the last reference to an
    object runs its finaliser (__del__), which is Python code.

Inside the count is: the body of a lambda handed to the PythonRuns's
operator() (`python([&] { ... })`), or of a lambda stored in a local that is
used only there; a call of a member of PythonRuns (`python.attr(obj,
name)`, `python.truth(value)`); a call of a function or constructor that
takes a PythonRuns (it counts what it runs, and is judged as a function
holding one); a member call on an object whose class holds one
(FieldSnapshot, EnumValues: its members are judged in turn). A call of a
function whose declaration carries OSTREL_QUIET (src/support/objects.hpp)
passes, and its body is not judged: those are the operations that run no
Python code under the condition they check, each tested at run time. The
arguments of a call that passes are judged on their own. What a PythonRuns
does not see is not reported: a reference dropped when a local goes out of
scope or a plain object is assigned, elements dropped through a reference
or an iterator, or by a helper that holds no PythonRuns.

Usage: order_check.py [--build DIR] [--jobs N] [--rule order|count|all] [--helpers] [FILE ...]
The build directory (default build/venv) must hold compile_commands.json
(CMake writes it when it configures). --rule reports on the order of
operands alone, on the run count alone, or on both (the default). With
FILE arguments only findings in those files are reported; the whole
program is read all the same. Exit status 1 when anything is reported, 0
otherwise. Each finding is one line `file:line:col: message`.

--helpers lists, instead of findings, the candidates for the marker: the
functions and stored lambdas of the project that run Python code before
they use one of their parameters that holds a Python object, with that
parameter and the marker they carry. Such a helper stands either for a
Python expression whose callee is looked up first (it gets the marker, from
that parameter on or from an earlier one) or for a Python function, whose
body runs after its arguments (it gets none). A parameter handed to a
helper with the marker, at or after the marked position, counts as used
after that helper's lookup. Evaluation is taken in source order; each
branch of an if or ?: starts from what ran before it, a path that returns
or throws ends there, and the bodies of lambdas are their own helpers. The
list is for a reader to decide; it always exits 0.
"""

from __future__ import annotations

import argparse
import ctypes
import json
import os
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field

import clang.cindex as ci

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# ---- What runs Python code ---------------------------------------------------
#
# The C API: functions that can call back into Python code (a __getattr__, a
# descriptor, __eq__ and __hash__ of a key, __index__, __float__, __str__,
# __repr__, __iter__, __next__, an import, a warning filter...). Deallocation
# (Py_DECREF) is left out, see above.
C_API_RUNS_PYTHON = {
    "_PyObject_GetMethod", "_PyObject_LookupAttr", "_PyObject_Call", "_PyObject_CallNoArgs",
    "_PyObject_Vectorcall", "_PyObject_VectorcallTstate", "_PyObject_FastCall", "_PyObject_CallMethod",
    "_PyObject_CallMethodId", "_PyObject_CallMethodIdObjArgs", "_PyObject_MakeTpCall",
    "PyIter_Next", "PyIter_NextItem", "PyIter_Send",
    "PyDict_GetItemWithError", "PyDict_GetItem", "PyDict_GetItemRef", "PyDict_SetItem", "PyDict_DelItem",
    "PyDict_Contains", "PyDict_SetDefault", "PyDict_SetDefaultRef", "PyDict_Pop", "PyDict_Update",
    "PyDict_Merge", "PyDict_MergeFromSeq2",
    "PySet_Add", "PySet_Contains", "PySet_Discard", "PySet_New", "PyFrozenSet_New",
    "PyList_Sort",
    "PyLong_AsLong", "PyLong_AsLongLong", "PyLong_AsSsize_t", "PyLong_AsLongAndOverflow",
    "PyLong_AsLongLongAndOverflow", "PyLong_AsUnsignedLong", "PyLong_AsSize_t", "PyLong_AsDouble",
    "PyLong_AsInt", "PyFloat_AsDouble",
    "PyUnicode_FromFormat", "PyUnicode_FromFormatV", "PyUnicode_Format", "PyUnicode_Join",
    "PyErr_Format", "PyErr_FormatV", "PyErr_WarnEx", "PyErr_WarnFormat", "PyErr_WarnExplicit",
    "PyErr_WarnExplicitObject", "PyErr_ResourceWarning", "PyErr_Print", "PyErr_PrintEx", "PyErr_Display",
    "PyErr_WriteUnraisable", "PyErr_NormalizeException",
    "PyGC_Collect",
}
C_API_PREFIXES_RUNNING_PYTHON = (
    "PyObject_", "PyNumber_", "PySequence_", "PyMapping_", "PyImport_", "PyEval_", "PyRun_",
)
C_API_RUNNING_NONE = {
    "PyObject_Malloc", "PyObject_Calloc", "PyObject_Realloc", "PyObject_Free", "PyObject_Init",
    "PyObject_InitVar", "PyObject_GC_Track", "PyObject_GC_UnTrack", "PyObject_GC_Del", "PyObject_GC_IsTracked",
    "PyObject_GC_IsFinalized", "PyObject_TypeCheck", "PyObject_IS_GC", "PyObject_GetTypeData",
    "PyObject_GenericGetDict", "PyObject_CheckBuffer", "PyObject_ClearWeakRefs", "PyObject_GetArenaAllocator",
    "PyObject_CallFinalizerFromDealloc", "PyNumber_Check", "PyNumber_Index_Check", "PySequence_Check",
    "PyMapping_Check", "PyIndex_Check", "PyObject_HasAttrWithError", "PyImport_GetModuleDict", "PyEval_GetBuiltins",
}

# pybind11: the object operations that run Python code. Names are qualified
# without template arguments.
PYBIND11_RUNS_PYTHON = {
    "pybind11::repr", "pybind11::len", "pybind11::len_hint", "pybind11::hash", "pybind11::iter",
    "pybind11::getattr", "pybind11::setattr", "pybind11::hasattr", "pybind11::delattr", "pybind11::print",
    "pybind11::isinstance", "pybind11::issubclass", "pybind11::cast", "pybind11::eval", "pybind11::exec",
    "pybind11::eval_file", "pybind11::module_::import", "pybind11::handle::cast", "pybind11::object::cast",
    "pybind11::str::format", "pybind11::dict::contains", "pybind11::set::add", "pybind11::set::contains",
    "pybind11::anyset::contains", "pybind11::iterator::operator++", "pybind11::iterator::operator*",
    "pybind11::iterator::operator->", "pybind11::iterator::advance", "pybind11::error_already_set::what",
    "pybind11::error_already_set::discard_as_unraisable",
}
# Every member of these runs Python code, but those named beside it.
PYBIND11_CLASSES_RUNNING_PYTHON = {
    # an attribute or item accessor reads or stores when it is used
    "pybind11::detail::accessor": set(),
    "pybind11::detail::object_api": {"attr", "operator[]", "is", "is_none", "ref_count", "get_type", "derived",
                                     "operator->*"},
}
# Accessors that read and store a list's or tuple's own storage, which runs
# no Python code (py::list's and py::tuple's `[i]`).
PYBIND11_PLAIN_ACCESSORS = ("accessor_policies::list_item", "accessor_policies::tuple_item")
# pybind11 classes whose constructor from another Python object converts it
# as int(), float(), str(), bool(), list(), tuple(), dict()... do.
PYBIND11_CONVERTING = {
    "pybind11::str", "pybind11::int_", "pybind11::float_", "pybind11::bool_", "pybind11::bytes",
    "pybind11::bytearray", "pybind11::list", "pybind11::tuple", "pybind11::dict", "pybind11::set",
    "pybind11::frozenset", "pybind11::memoryview", "pybind11::iterable", "pybind11::sequence",
}
PYBIND11_OBJECT_TYPES = {"pybind11::handle", "pybind11::object", "pybind11::detail::accessor"}

# Helpers of the support layer that look their Python callee up inside the
# call, after the arguments were worked out: the position of the first
# argument that Python would work out after the lookup. call_super's free
# form takes the Call first. Helpers of the modules say the same on their
# declaration, OSTREL_CALLEE_FIRST(position), which clang keeps as an
# annotation with this prefix (callee_first() reads both).
CALLEE_INSIDE = {
    "ostrel::call_method": 2,
    "ostrel::Call::call_super": 1,
    "ostrel::Call::call_super_with": 1,
    "ostrel::call_super": 2,
}
CALLEE_FIRST_MARKER = "ostrel:callee-first:"

# ---- libclang, the parts its Python bindings lack ----------------------------

_lib = ci.conf.lib
_lib.clang_getCursorBinaryOperatorKind.argtypes = [ci.Cursor]
_lib.clang_getCursorBinaryOperatorKind.restype = ctypes.c_int
_lib.clang_getSpecializedCursorTemplate.argtypes = [ci.Cursor]
_lib.clang_getSpecializedCursorTemplate.restype = ci.Cursor
_lib.clang_getSpecializedCursorTemplate.errcheck = ci.Cursor.from_result

# CXBinaryOperatorKind values of the operators whose operands C++ leaves
# unsequenced: * / % + - <=> < > <= >= == != & ^ |
UNSEQUENCED_BUILTIN = {3: "*", 4: "/", 5: "%", 6: "+", 7: "-", 10: "<=>", 11: "<", 12: ">", 13: "<=",
                       14: ">=", 15: "==", 16: "!=", 17: "&", 18: "^", 19: "|"}
# Overloaded operators used with operator syntax that C++17 sequences as the
# built-in ones: their operands are ordered.
SEQUENCED_OVERLOADS = {"<<", ">>", "&&", "||", ",", "=", "+=", "-=", "*=", "/=", "%=", "^=", "&=", "|=", "<<=",
                       ">>=", "[]", "->*", "->"}

K = ci.CursorKind
CALLABLE_KINDS = {K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.CONVERSION_FUNCTION, K.FUNCTION_TEMPLATE,
                  K.DESTRUCTOR}
WRAPPERS = {K.UNEXPOSED_EXPR, K.PAREN_EXPR}


def qualified_name(cursor):
    parts = []
    c = cursor
    while c is not None and c.kind != K.TRANSLATION_UNIT:
        if c.spelling:
            parts.append(c.spelling)
        c = c.semantic_parent
    return "::".join(reversed(parts))


def in_project(cursor):
    loc = cursor.location
    return loc.file is not None and loc.file.name.startswith(ROOT + "/src/")


def external_runs_python(decl, qualified):
    """Whether a function outside the project runs Python code (the lists above)."""
    name = decl.spelling
    if not qualified.startswith("pybind11::"):
        if "::" in qualified:
            return False
        if name in C_API_RUNS_PYTHON:
            return True
        return name.startswith(C_API_PREFIXES_RUNNING_PYTHON) and name not in C_API_RUNNING_NONE
    if qualified in PYBIND11_RUNS_PYTHON:
        return True
    owner, _, member = qualified.rpartition("::")
    if owner == "pybind11::detail::accessor" and any(
            policy in decl.semantic_parent.displayname for policy in PYBIND11_PLAIN_ACCESSORS):
        return False
    if owner in PYBIND11_CLASSES_RUNNING_PYTHON:
        return decl.kind != K.CONSTRUCTOR and member not in PYBIND11_CLASSES_RUNNING_PYTHON[owner]
    if decl.kind == K.CONSTRUCTOR and owner in PYBIND11_CONVERTING:
        params = [p.type.get_canonical().spelling for p in decl.get_arguments()]
        if len(params) == 1:
            param = params[0].replace("const ", "").rstrip(" &")
            base = param.split("<")[0]
            return base in PYBIND11_OBJECT_TYPES
    return False


def marker_of(decl):
    """The position an OSTREL_CALLEE_FIRST marker on the declaration (or an
    earlier one, whose attributes later ones inherit) gives, or None."""
    for child in decl.get_children():
        if child.kind == K.ANNOTATE_ATTR and child.spelling.startswith(CALLEE_FIRST_MARKER):
            return int(child.spelling[len(CALLEE_FIRST_MARKER):])
    return None


def holds_python_object(param):
    """Whether a parameter holds a Python object: a pybind11 handle of any
    kind, a PyObject*, or a braced list of handles (not a place to store one)."""
    spelled = param.type.get_canonical().spelling.replace("const ", "").rstrip(" &")
    if spelled == "_object *":
        return True
    return spelled.startswith(("pybind11::", "std::initializer_list<pybind11::")) and not spelled.endswith("*")


# ---- One translation unit ------------------------------------------------------


@dataclass
class Helper:
    """A function or stored lambda of the project as the helper audit sees
    it: its parameters that hold Python objects, and the order in which its
    body uses them and calls what it calls."""

    name: str
    place: tuple  # (file, line, col)
    marker: object  # the position its marker gives, or None
    params: dict  # parameter position -> name
    events: list = field(default_factory=list)  # ("use", position) and ("call", callee key), in order


@dataclass
class Unit:
    """What one translation unit tells: the calls made by each function of
    the project defined in it, and the expressions to judge."""

    calls: dict = field(default_factory=dict)  # function key -> set of callee keys
    roots: dict = field(default_factory=dict)  # callee key -> qualified name, for those that run Python
    names: dict = field(default_factory=dict)  # function key -> readable name
    findings: list = field(default_factory=list)  # (file, line, col, message template, operands)
    errors: list = field(default_factory=list)
    helpers: dict = field(default_factory=dict)  # function key -> Helper, with --helpers
    uncounted: list = field(default_factory=list)  # the run-count rule's: (file, line, col, kind, what, holder)
    counting: set = field(default_factory=set)  # function keys that count what they run, or are quiet


# Functions of the project's headers already read by this process: each
# source includes the support layer, which is read once per process.
_headers_read = set()


class Reader:
    def __init__(self, tu, helpers=False):
        self.tu = tu
        self.main = tu.spelling
        self.unit = Unit()
        self.key_cache = {}
        self.marker_cache = {}
        # With the helper audit: each function's parameters that hold Python
        # objects, by the hash of their declaration.
        self.audit = {} if helpers else None
        self.texts = {}
        self.count = CountReader(self)

    def callee_first(self, ref, qualified):
        """The position of the first argument that Python works out after
        the callee is looked up, where a call of `ref` looks it up inside
        (CALLEE_INSIDE, or a marker on a declaration of the project's)."""
        first = CALLEE_INSIDE.get(qualified)
        if first is not None or not in_project(ref):
            return first
        usr = ref.get_usr()
        if usr not in self.marker_cache:
            self.marker_cache[usr] = marker_of(ref)
        return self.marker_cache[usr]

    def begin_helper(self, key, cursor, name, declared=None):
        """A helper met: a function's definition, or a lambda with its
        operator() as `declared`, which carries the marker."""
        params = [c for c in cursor.get_children() if c.kind == K.PARM_DECL]
        typed = {p.hash: (i, p) for i, p in enumerate(params) if holds_python_object(p)}
        self.audit[key] = typed
        loc = cursor.location
        marker = CALLEE_INSIDE.get(name)
        if marker is None:
            marker = marker_of(declared if declared is not None else cursor)
        self.unit.helpers[key] = Helper(name, (loc.file.name, loc.line, loc.column), marker,
                                        {i: p.spelling for i, p in typed.values()})

    def callee_key(self, ref):
        """A key for a called function: project functions by USR (a template
        specialisation with its template as fallback), others by whether
        they run Python code."""
        usr = ref.get_usr()
        cached = self.key_cache.get((usr, ref.hash))
        if cached is not None:
            return cached
        key = None
        if in_project(ref) or (ref.get_definition() is not None and in_project(ref.get_definition())):
            template = _lib.clang_getSpecializedCursorTemplate(ref)
            pattern = template.get_usr() if template is not None else ""
            key = ("f", usr or f"{ref.location.file.name}:{ref.location.offset}", pattern)
            self.unit.names.setdefault(key[1], qualified_name(ref))
            if counts_itself(ref):
                self.unit.counting.add(key[1])
        else:
            qualified = qualified_name(ref)
            if external_runs_python(ref, qualified):
                key = ("r", qualified)
                self.unit.roots[qualified] = qualified
        self.key_cache[(usr, ref.hash)] = key
        return key

    def called(self, call):
        ref = call.referenced
        if ref is None or ref.kind not in CALLABLE_KINDS:
            return None, ref
        return self.callee_key(ref), ref

    # -- walking: one pass, bottom up. Each expression hands its parent what
    # working it out calls, and what it is under implicit conversions and
    # parentheses (to tell a lambda handed over as it is).

    def run(self):
        for top in self.tu.cursor.get_children():
            if in_project(top):
                self.walk(top, None)
        return self.unit

    def walk(self, cursor, function):
        kind = cursor.kind
        if kind in CALLABLE_KINDS and cursor.is_definition():
            usr = cursor.get_usr() or f"{cursor.location.file.name}:{cursor.location.offset}"
            if cursor.location.file.name != self.main:
                if usr in _headers_read:
                    return Info(set(), kind, cursor)
                _headers_read.add(usr)
            function = usr
            self.count.function(cursor)
            self.unit.calls.setdefault(usr, set())
            self.unit.names.setdefault(usr, qualified_name(cursor))
            if self.audit is not None:
                self.begin_helper(usr, cursor, qualified_name(cursor))
        elif kind == K.LAMBDA_EXPR:
            # The lambda's operator() is what a call of a stored lambda names;
            # its calls count for the enclosing function too.
            operator = next((m for m in cursor.type.get_declaration().get_children() if m.spelling == "operator()"),
                            None)
            lam = (operator.get_usr() if operator is not None else "") or \
                f"{cursor.location.file.name}:{cursor.location.offset}"
            self.unit.calls.setdefault(lam, set())
            self.unit.names.setdefault(lam, "lambda")
            if function is not None:
                self.unit.calls[function].add(("f", lam, ""))
            if self.audit is not None and lam not in self.unit.helpers:
                enclosing = self.unit.names.get(function, "?").split("::")[-1]
                self.begin_helper(lam, cursor, f"lambda in {enclosing}", operator)
            keys = set()
            for child in cursor.get_children():
                keys |= self.walk(child, lam).keys
            return Info(keys, kind, cursor)

        helper = self.unit.helpers.get(function) if self.audit is not None else None
        if helper is not None and kind == K.CALL_EXPR:
            # where each child's uses and calls begin
            starts, children = [], []
            for child in cursor.get_children():
                starts.append(len(helper.events))
                children.append(self.walk(child, function))
        elif helper is not None and kind == K.CXX_FOR_RANGE_STMT:
            # the range is worked out before the loop variable is taken from it
            loop_variable, *rest = cursor.get_children()
            children = [self.walk(child, function) for child in rest[:1] + [loop_variable] + rest[1:]]
        elif helper is not None and kind in (K.IF_STMT, K.CONDITIONAL_OPERATOR):
            children = self.walk_branches(cursor, kind, function, helper)
        else:
            children = [self.walk(child, function) for child in cursor.get_children()]
        keys = set()
        for child in children:
            keys |= child.keys
        if helper is not None and kind == K.DECL_REF_EXPR:
            self.note_use(helper, function, cursor.referenced)
        if helper is not None and kind in (K.RETURN_STMT, K.CXX_THROW_EXPR):
            helper.events.append(("exit",))
        if kind == K.CALL_EXPR:
            key, ref = self.called(cursor)
            if key is not None:
                keys.add(key)
                if function is not None:
                    self.unit.calls[function].add(key)
                if helper is not None:
                    self.note_call(helper, key, ref, children, starts)
            if ref is not None and ref.kind in CALLABLE_KINDS:
                operands = [c for c in children if c.kind not in (K.TYPE_REF, K.NAMESPACE_REF, K.TEMPLATE_REF)]
                # an implicit conversion by constructor: the one argument spans the whole call
                if ref.kind == K.CONSTRUCTOR and len(operands) == 1 and operands[0].spans(cursor):
                    return Info(keys, operands[0].kind, operands[0].cursor)
                self.judge_call(cursor, ref, operands)
        elif kind == K.BINARY_OPERATOR:
            self.judge_builtin(cursor, children)
        elif kind in WRAPPERS and len(children) == 1:
            return Info(keys, children[0].kind, children[0].cursor)
        return Info(keys, kind, cursor)

    # -- the helper audit: in the order of evaluation, taken as the order of
    # the source, where a helper uses its parameters and what it calls.

    def walk_branches(self, cursor, kind, function, helper):
        """An if or ?: : what comes before the branches, then each branch
        from the same start (an if without else has an empty one)."""
        kids = list(cursor.get_children())
        if kind == K.CONDITIONAL_OPERATOR or (len(kids) >= 3 and self.word_between(kids[-2], kids[-1]) == "else"):
            head, branches = kids[:-2], kids[-2:]
        else:
            head, branches = kids[:-1], kids[-1:] + [None]
        children = [self.walk(child, function) for child in head]
        helper.events.append(("fork",))
        for i, branch in enumerate(branches):
            if i:
                helper.events.append(("or",))
            if branch is not None:
                children.append(self.walk(branch, function))
        helper.events.append(("join",))
        return children

    def word_between(self, before, after):
        name = before.extent.end.file.name
        if name not in self.texts:
            with open(name, "rb") as f:
                self.texts[name] = f.read()
        between = self.texts[name][before.extent.end.offset:after.extent.start.offset]
        return between.decode(errors="replace").strip(" \t\n;{}")

    def note_use(self, helper, function, ref):
        if ref is None or ref.kind != K.PARM_DECL:
            return
        found = self.audit[function].get(ref.hash)
        if found is not None and found[1] == ref:
            helper.events.append(("use", found[0]))

    def note_call(self, helper, key, ref, children, starts):
        """The call runs after its arguments, but a callee looked up inside
        it is looked up before those that Python works out after it."""
        at = len(helper.events)
        if ref is not None and ref.kind in CALLABLE_KINDS:
            first = self.callee_first(ref, qualified_name(ref))
            if first is not None:
                operands = [i for i, c in enumerate(children)
                            if c.kind not in (K.TYPE_REF, K.NAMESPACE_REF, K.TEMPLATE_REF)]
                if 1 + first < len(operands):
                    at = starts[operands[1 + first]]
        helper.events.insert(at, ("call", key))

    # -- judging: an expression is noted when enough of its operands call
    # something; whether those run Python code is known once every source
    # was read.

    def note(self, cursor, message, operands):
        loc = cursor.extent.start
        self.unit.findings.append((loc.file.name, loc.line, loc.column, message,
                                   [frozenset() if o.kind == K.LAMBDA_EXPR else frozenset(o.keys) for o in operands]))

    def judge_builtin(self, cursor, operands):
        if calling(operands) >= 2:
            op = UNSEQUENCED_BUILTIN.get(_lib.clang_getCursorBinaryOperatorKind(cursor))
            if op is not None:
                self.note(cursor, ("operands", op), operands)

    def judge_call(self, cursor, ref, children):
        name = ref.spelling
        if name.startswith("operator") and ref.kind in (K.CXX_METHOD, K.FUNCTION_DECL):
            op = name[len("operator"):].strip()
            at = next((i for i, c in enumerate(children)
                       if c.kind in (K.DECL_REF_EXPR, K.MEMBER_REF_EXPR) and c.cursor.spelling == name), None)
            if at is not None and at > 0:
                # operator syntax: the operator sits between its operands
                operands = children[:at] + children[at + 1:]
                if op == "()":
                    self.judge_arguments(cursor, ("arguments", "operator()"), operands[1:])
                    self.judge_lazy_callee(cursor, operands[0], operands[1:])
                    self.judge_callee_inside(cursor, ref, qualified_name(ref), operands[1:])
                elif op not in SEQUENCED_OVERLOADS and calling(operands) >= 2:
                    self.note(cursor, ("operands", op), operands)
                return
        if ref.kind == K.CONSTRUCTOR:
            if calling(children) >= 2 and not self.braced(cursor, children[0].cursor):
                self.note(cursor, ("arguments", qualified_name(ref)), children)
            return
        if not children:
            return
        args = children[1:]  # the first child is the callee
        if calling(args) == 0:
            return
        qualified = qualified_name(ref)
        self.judge_arguments(cursor, ("arguments", qualified), args)
        self.judge_callee_inside(cursor, ref, qualified, args)

    def judge_callee_inside(self, cursor, ref, qualified, args):
        first = self.callee_first(ref, qualified)
        if first is not None and calling(args[first:]):
            self.note(cursor, ("callee", qualified), args[first:])

    def judge_arguments(self, cursor, message, args):
        if calling(args) >= 2:
            self.note(cursor, message, args)

    def judge_lazy_callee(self, cursor, callee, args):
        """obj.attr("m")(args): the attribute is read inside the call."""
        if calling(args):
            base = callee.cursor.type.get_canonical().spelling
            if "pybind11::detail::accessor<" in base:
                self.note(cursor, ("callee", "pybind11 accessor"), args)

    def braced(self, cursor, first_arg):
        """Whether a constructor call is list-initialisation (T{a, b}),
        whose elements C++ works out left to right."""
        last = None
        for token in cursor.get_tokens():
            if token.extent.start.offset >= first_arg.extent.start.offset:
                break
            if token.spelling in ("(", "{"):
                last = token.spelling
        return last == "{"


def calling(operands):
    """How many operands call anything (a lambda handed over as it is calls nothing)."""
    return sum(1 for o in operands if o.keys and o.kind != K.LAMBDA_EXPR)


class Info:
    """An expression as its parent sees it: the keys of what working it out
    calls, and the expression under implicit conversions and parentheses."""

    __slots__ = ("keys", "kind", "cursor")

    def __init__(self, keys, kind, cursor):
        self.keys = keys
        self.kind = kind
        self.cursor = cursor

    def spans(self, other):
        mine, theirs = self.cursor.extent, other.extent
        return mine.start.offset == theirs.start.offset and mine.end.offset == theirs.end.offset

def read_unit(job, share_headers=True):
    """What one source tells; job: (path, compiler arguments[, helper
    audit]). With share_headers, a header function read for an earlier
    source of this process is not read again."""
    path, args, *audit = job
    if not share_headers:
        _headers_read.clear()
    index = ci.Index.create(excludeDecls=True)
    try:
        tu = index.parse(path, args=args)
    except ci.TranslationUnitLoadError as error:
        unit = Unit()
        unit.errors.append(f"{path}: libclang could not read it ({error})")
        return unit
    errors = [str(d) for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
    unit = Reader(tu, helpers=bool(audit and audit[0])).run()
    unit.errors.extend(errors)
    return unit


# ---- The whole program ------------------------------------------------------------


def runs_python_everywhere(units, counted=False):
    """Which functions run Python code, by the whole program. With
    `counted`, as the run-count rule sees a call: a quiet operation or a
    function handed a PythonRuns runs none where it is called (it counts
    what it runs, or tests what makes it quiet), so neither does a helper
    that calls nothing else that runs Python code."""
    calls = {}
    names = {}
    stop = set()
    for unit in units:
        for function, callees in unit.calls.items():
            calls.setdefault(function, set()).update(callees)
        names.update(unit.names)
        if counted:
            stop.update(unit.counting)
    for function in stop:
        calls.pop(function, None)

    # Why a function runs Python code: the first callee found that does.
    why = {}

    def key_runs(key):
        if key[0] == "r":
            return key[1]
        _, usr, pattern = key
        if usr in calls:
            return why.get(usr)
        return why.get(pattern) if pattern else None

    changed = True
    while changed:
        changed = False
        for function, callees in calls.items():
            if function in why:
                continue
            for key in callees:
                reason = key_runs(key)
                if reason is not None:
                    why[function] = reason if key[0] == "r" else names.get(key[1], key[1])
                    changed = True
                    break
    return key_runs, names


MESSAGES = {
    "operands": "operands of '{what}' that run Python code ({which}) are worked out in an order C++ leaves open: "
                "write them in one braced list (joined({{...}}), tuple_of({{...}})) or in named locals first",
    "arguments": "arguments of {what} that run Python code ({which}) are worked out in an order C++ leaves open: "
                 "write them in one braced list or in named locals first",
    "callee": "{what} looks its callee up after arguments that run Python code ({which}); Python looks it up "
              "first: method_of(obj, name)(...), c.super_method(name)(...), a form of the helper that takes the "
              "callee looked up, or a named local first for the callee (or for an argument Python works out "
              "before it)",
}


def describe(keys, key_runs, names):
    for key in sorted(keys):
        if key_runs(key) is not None:
            return key[1] if key[0] == "r" else names.get(key[1], key[1]).split("::")[-1]
    return None


def judge(units, only):
    key_runs, names = runs_python_everywhere(units)
    seen = set()
    lines = []
    for unit in units:
        for file, line, col, (kind, what), operands in unit.findings:
            if only and file not in only:
                continue
            running = [d for d in (describe(keys, key_runs, names) for keys in operands) if d is not None]
            needed = 1 if kind == "callee" else 2
            if len(running) < needed:
                continue
            text = MESSAGES[kind].format(what=what.split("::")[-1] if kind != "callee" else what.split("::")[-1],
                                         which=", ".join(running))
            entry = (os.path.relpath(file, ROOT), line, col, text)
            if entry not in seen:
                seen.add(entry)
                lines.append(entry)
    lines.sort()
    return [f"{f}:{l}:{c}: {m}" for f, l, c, m in lines]


def uses_after_python(events, runs):
    """The parameters whose first use on some path through the events comes
    after a call that runs Python code (runs(key): what it is, or None), each
    with that call. A path is what has run (the first call that runs Python,
    or None) and the parameters used; a branch starts from the path before
    it, the paths of the branches join as the most that may have run and
    the least that was used, and a path that returns or throws ends."""
    path = (None, frozenset())
    forks = []  # (path at the fork, paths that left its branches)
    late = set()
    for event in events:
        kind = event[0]
        if kind == "fork":
            forks.append((path, []))
        elif kind in ("or", "join"):
            start, ended = forks[-1]
            ended.append(path)
            path = start
            if kind == "join":
                forks.pop()
                going = [p for p in ended if p is not None]
                path = None if not going else (next((ran for ran, _ in going if ran), None),
                                               frozenset.intersection(*(used for _, used in going)))
        elif path is None:
            continue
        elif kind == "exit":
            path = None
        elif kind == "call":
            if path[0] is None:
                path = (runs(event[1]), path[1])
        elif event[1] not in path[1]:
            if path[0] is not None:
                late.add((event[1], path[0]))
            path = (path[0], path[1] | {event[1]})
    return late


def helper_candidates(units):
    """The helper audit's lines: each helper that runs Python code before
    it uses a parameter holding a Python object, the first such parameter,
    what runs before it, and the helper's marker."""
    key_runs, names = runs_python_everywhere(units)
    helpers = {}
    for unit in units:
        for key, helper in unit.helpers.items():
            helpers.setdefault(key, helper)
    lines = set()  # (file, line, col, text, marked): the instances of a template as one
    for helper in helpers.values():
        late = uses_after_python(helper.events, lambda key: describe({key}, key_runs, names))
        if not late:
            continue
        position, ran = min(late)
        marked = "not marked" if helper.marker is None else f"marked from parameter {helper.marker}"
        file, line, col = helper.place
        lines.add((os.path.relpath(file, ROOT), line, col,
                   f"{helper.name.split('::')[-1]} runs Python code ({ran}) before it uses parameter "
                   f"{position} '{helper.params[position]}'; {marked}", helper.marker is not None))
    return sorted(lines)


# ---- The second rule: the run count ---------------------------------------------
#
# A fast path keeps what it read (a field met in a pass over a dict, a fact
# about a class) while its PythonRuns (src/support/class_facts.hpp) shows
# that no Python code ran since. That holds only where each operation of the
# function that can run Python goes through that count. Read along with the
# walk above (one pass more over the functions that hold a PythonRuns),
# judged with its model of what runs Python code once every source was read.

PYTHON_RUNS = "ostrel::PythonRuns"
QUIET_MARKER = "ostrel:quiet"
# Containers of the standard library whose elements are looked into: one of
# Python objects drops references when it drops elements.
OWNING_CONTAINERS = {
    "std::vector", "std::array", "std::deque", "std::list", "std::forward_list", "std::pair", "std::tuple",
    "std::optional", "std::variant", "std::map", "std::multimap", "std::unordered_map", "std::unordered_multimap",
}
# Their members that drop elements (or what the whole held): a shrinking
# resize, optional's emplace over a value, an assignment of the whole.
DROPPING_MEMBERS = {"clear", "erase", "pop_back", "pop_front", "resize", "assign", "reset", "swap", "fill",
                    "insert_or_assign", "extract", "operator="}
DROPPING_OPTIONAL = {"emplace"}
DROPPING_FREE = {"std::erase", "std::erase_if", "std::swap", "std::exchange"}
# An element reached through these and assigned drops the one it held.
ELEMENT_ACCESS = {"operator[]", "at", "front", "back", "first", "second", "std::get"}
CLASS_KINDS = {K.CLASS_DECL, K.STRUCT_DECL, K.CLASS_TEMPLATE, K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION}


def type_name(t):
    """The qualified name of a type's declaration, without template
    arguments or the standard library's inline namespaces."""
    decl = t.get_canonical().get_declaration()
    if decl.kind == K.NO_DECL_FOUND:
        return ""
    return qualified_name(decl).replace("__cxx11::", "").replace("__1::", "")


def without_reference(t):
    t = t.get_canonical()
    while t.kind in (ci.TypeKind.LVALUEREFERENCE, ci.TypeKind.RVALUEREFERENCE, ci.TypeKind.POINTER):
        t = t.get_pointee().get_canonical()
    return t


def is_python_runs(t):
    return type_name(without_reference(t)) == PYTHON_RUNS


def counts_itself(decl):
    """Whether a call of the function is, to the run-count rule, counted
    where it is made: a quiet operation, or one handed a PythonRuns."""
    return is_quiet(decl) or any(is_python_runs(p.type) for p in (decl.get_arguments() or ()))


def is_quiet(decl):
    """Whether a function's declaration carries OSTREL_QUIET (a later
    declaration inherits the attributes of an earlier one)."""
    for each in (decl, decl.canonical, decl.get_definition(), _lib.clang_getSpecializedCursorTemplate(decl)):
        if each is not None and any(c.kind == K.ANNOTATE_ATTR and c.spelling == QUIET_MARKER
                                    for c in each.get_children()):
            return True
    return False


_owning = {}


def owns_python_objects(t):
    """Whether a value of the type holds strong references to Python
    objects: a pybind11 object (not a handle, which borrows), or a container
    of the standard library or a class of the project holding one."""
    t = t.get_canonical()
    if t.kind in (ci.TypeKind.LVALUEREFERENCE, ci.TypeKind.RVALUEREFERENCE):
        t = t.get_pointee().get_canonical()
    key = t.spelling
    if key in _owning:
        return _owning[key]
    _owning[key] = False  # a class that holds itself through a container
    name = type_name(t)
    decl = t.get_declaration()
    if name.startswith("pybind11::"):
        found = derives_from_object(decl)
    elif name in OWNING_CONTAINERS:
        found = any(owns_python_objects(t.get_template_argument_type(i))
                    for i in range(max(0, t.get_num_template_arguments()))
                    if t.get_template_argument_type(i).kind != ci.TypeKind.INVALID)
    elif decl.kind != K.NO_DECL_FOUND and in_project(decl):
        found = any(c.kind == K.FIELD_DECL and owns_python_objects(c.type) for c in class_members(decl))
    else:
        found = False
    _owning[key] = found
    return found


def derives_from_object(decl):
    if qualified_name(decl) == "pybind11::object":
        return True
    return any(c.kind == K.CXX_BASE_SPECIFIER and derives_from_object(c.type.get_canonical().get_declaration())
               for c in decl.get_children())


def class_members(decl):
    """The members of a class, of its template where it is an instance of
    one (libclang lists none for an instance)."""
    members = list(decl.get_children())
    template = _lib.clang_getSpecializedCursorTemplate(decl)
    if template is not None and not template.kind == K.NO_DECL_FOUND:
        members += list(template.get_children())
    return members


def owning_container(t):
    t = without_reference(t)
    return type_name(t) in OWNING_CONTAINERS and owns_python_objects(t)


def unwrapped(cursor):
    while cursor.kind in WRAPPERS:
        children = list(cursor.get_children())
        if len(children) != 1:
            break
        cursor = children[0]
    return cursor


@dataclass
class Holding:
    """One function that holds a PythonRuns, as its pass found it."""

    name: str
    start: tuple  # (file, offset, end offset): the function, whose lambdas are its own
    found: list = field(default_factory=list)  # (file, line, col, kind, what, lambdas around it)
    refs: dict = field(default_factory=dict)  # lambda variable -> [(counted, lambdas around the use)]


class CountReader:
    """The pass of the run-count rule over the functions of one translation
    unit that hold a PythonRuns: where each operation that can run Python
    code, or drops elements of a container of Python objects, stands
    outside the count. Whether a call runs Python code is decided with the
    whole program (judge_count)."""

    def __init__(self, reader):
        self.reader = reader
        self.class_cache = {}

    def class_holds(self, decl):
        """Whether a class has a member that is a PythonRuns or a reference to one."""
        if decl is None or decl.kind not in CLASS_KINDS or qualified_name(decl) == PYTHON_RUNS:
            return False
        key = decl.get_usr() or decl.hash
        if key not in self.class_cache:
            self.class_cache[key] = any(c.kind == K.FIELD_DECL and is_python_runs(c.type) for c in class_members(decl))
        return self.class_cache[key]

    def text_of(self, cursor):
        name = cursor.extent.start.file.name
        if name not in self.reader.texts:
            with open(name, "rb") as f:
                self.reader.texts[name] = f.read()
        return self.reader.texts[name][cursor.extent.start.offset:cursor.extent.end.offset]

    def function(self, cursor):
        """A definition met by the walk: judged where it holds a PythonRuns."""
        owner = cursor.semantic_parent
        member = owner is not None and owner.kind in CLASS_KINDS and not cursor.is_static_method()
        by_member = member and self.class_holds(owner)
        if not by_member and b"PythonRuns" not in self.text_of(cursor):
            return
        if (owner is not None and qualified_name(owner) == PYTHON_RUNS) or is_quiet(cursor):
            return
        held = by_member or any(c.kind == K.PARM_DECL and is_python_runs(c.type) for c in cursor.get_children())
        where = cursor.extent
        name = cursor.spelling if not member else f"{owner.spelling}::{cursor.spelling}"
        holding = Holding(name, (where.start.file.name, where.start.offset, where.end.offset))
        for child in cursor.get_children():
            if child.kind != K.PARM_DECL:
                self.visit(child, held, False, (), holding)
        self.settle(holding)

    def visit(self, cursor, held, counted, lambdas, holding):
        kind = cursor.kind
        if kind == K.COMPOUND_STMT:
            # a local PythonRuns holds from its declaration to the end of its block
            for child in cursor.get_children():
                if child.kind == K.DECL_STMT and any(d.kind == K.VAR_DECL and is_python_runs(d.type)
                                                     for d in child.get_children()):
                    held = True
                self.visit(child, held, counted, lambdas, holding)
            return
        if kind == K.VAR_DECL:
            init = [unwrapped(c) for c in cursor.get_children()]
            if init and init[-1].kind == K.LAMBDA_EXPR:
                self.visit(init[-1], held, counted, lambdas + (self.place(cursor),), holding)
                return
        elif kind == K.LAMBDA_EXPR:
            held = held or any(c.kind == K.PARM_DECL and is_python_runs(c.type) for c in cursor.get_children())
            for child in cursor.get_children():
                if child.kind != K.PARM_DECL:
                    self.visit(child, held, counted, lambdas, holding)
            return
        elif kind == K.DECL_REF_EXPR:
            ref = cursor.referenced
            if ref is not None and ref.kind == K.VAR_DECL:
                holding.refs.setdefault(self.place(ref), []).append((counted, lambdas))
        elif kind == K.CALL_EXPR:
            ref = cursor.referenced
            if ref is not None and ref.kind in CALLABLE_KINDS:
                if ref.spelling == "operator()" and qualified_name(ref.semantic_parent) == PYTHON_RUNS:
                    for child in cursor.get_children():
                        self.visit(child, held, True, lambdas, holding)
                    return
                if held and not counted:
                    self.judge(cursor, ref, lambdas, holding)
        for child in cursor.get_children():
            self.visit(child, held, counted, lambdas, holding)

    @staticmethod
    def place(cursor):
        return (cursor.location.file.name if cursor.location.file else "", cursor.location.offset)

    def judge(self, cursor, ref, lambdas, holding):
        """A call outside the count: noted where it may run Python code or
        drops Python objects."""
        loc = cursor.location
        drops = self.drops(cursor, ref)
        if drops is not None:
            holding.found.append((loc.file.name, loc.line, loc.column, "drops", drops, lambdas))
        if self.counted_callee(ref, holding) or is_quiet(ref):
            return
        key = self.reader.callee_key(ref)
        if key is not None:
            holding.found.append((loc.file.name, loc.line, loc.column, "runs", key, lambdas))

    def counted_callee(self, ref, holding):
        """A call that counts itself: a member of PythonRuns, a function
        handed a PythonRuns, a member of a class that holds one, a lambda
        of the function (its body is judged where it is written)."""
        owner = ref.semantic_parent
        if owner is not None and qualified_name(owner) == PYTHON_RUNS:
            return True
        if any(is_python_runs(p.type) for p in (ref.get_arguments() or ())):
            return True
        if ref.kind in (K.CXX_METHOD, K.CONVERSION_FUNCTION) and not ref.is_static_method() and \
                self.class_holds(owner):
            return True
        if ref.kind == K.CXX_METHOD and ref.spelling == "operator()":
            file, start, end = holding.start
            return ref.location.file is not None and ref.location.file.name == file and \
                start <= ref.location.offset <= end
        return False

    def drops(self, cursor, ref):
        """What a call drops of a container of Python objects, or None."""
        name = ref.spelling
        owner = ref.semantic_parent
        if ref.kind == K.CXX_METHOD and owner is not None and owner.kind in CLASS_KINDS:
            container = type_name(owner.type)
            if (name in DROPPING_MEMBERS or (container == "std::optional" and name in DROPPING_OPTIONAL)) and \
                    owning_container(owner.type):
                what = "assignment" if name == "operator=" else f"{name}()"
                return f"{what} of {self.spelled(self.object_of(cursor, name), owner.type)}"
            if name == "operator=" and owns_python_objects(owner.type):
                target = self.element_of(self.object_of(cursor, name))
                if target is not None:
                    return f"assignment to an element of {target}"
            return None
        if qualified_name(ref) in DROPPING_FREE:
            args = [a for a in cursor.get_arguments()]
            if args and owning_container(args[0].type):
                return f"{qualified_name(ref)} on {self.spelled(args[0], args[0].type)}"
        return None

    @staticmethod
    def object_of(cursor, name):
        """The object of a member call of `name` (its left operand, with
        operator syntax)."""
        children = list(cursor.get_children())
        if not children:
            return None
        first = unwrapped(children[0])
        if first.kind == K.MEMBER_REF_EXPR and first.spelling == name:
            inner = list(first.get_children())
            return unwrapped(inner[0]) if inner else None
        return first

    def element_of(self, target):
        """The container an assigned element is reached in (its [i], .at(i),
        .front(), .back(), a pair's .first or .second, std::get), where it
        holds Python objects."""
        if target is None or target.referenced is None:
            return None
        ref = target.referenced
        if target.kind == K.CALL_EXPR and (ref.spelling in ELEMENT_ACCESS or qualified_name(ref) in ELEMENT_ACCESS):
            if ref.kind == K.CXX_METHOD and owning_container(ref.semantic_parent.type):
                return self.spelled(self.object_of(target, ref.spelling), ref.semantic_parent.type)
            args = list(target.get_arguments())
            if ref.kind != K.CXX_METHOD and args and owning_container(args[0].type):
                return self.spelled(args[0], args[0].type)
        if target.kind == K.MEMBER_REF_EXPR and ref.kind == K.FIELD_DECL and ref.spelling in ELEMENT_ACCESS and \
                owning_container(ref.semantic_parent.type):
            inner = list(target.get_children())
            return self.spelled(unwrapped(inner[0]) if inner else None, ref.semantic_parent.type)
        return None

    @staticmethod
    def spelled(cursor, t):
        """The container as the source names it (the variable or member it
        is, or is reached from), with its type."""
        named = None if cursor is None else next(
            (c.referenced for c in cursor.walk_preorder() if c.kind in (K.DECL_REF_EXPR, K.MEMBER_REF_EXPR)
             and c.referenced is not None and c.referenced.kind in (K.VAR_DECL, K.PARM_DECL, K.FIELD_DECL)), None)
        if named is not None:
            t = named.type
        spelling = without_reference(t).spelling.replace("pybind11::", "py::")
        return f"'{named.spelling}' ({spelling})" if named is not None else spelling

    def settle(self, holding):
        """What the function's pass found, less what sits in a stored lambda
        used only inside the count (handed to it, or called inside it)."""
        memo = {}

        def counted(var):
            if var not in memo:
                memo[var] = False  # a lambda that uses itself
                uses = holding.refs.get(var, [])
                memo[var] = bool(uses) and all(inside or any(counted(v) for v in around) for inside, around in uses)
            return memo[var]

        for file, line, col, kind, what, around in holding.found:
            if not any(counted(v) for v in around):
                self.reader.unit.uncounted.append((file, line, col, kind, what, holding.name))


COUNT_MESSAGES = {
    "runs": "{what} runs Python code{why} outside the run count of {holder}: run it inside python([&] {{ ... }}), "
            "hand it the PythonRuns, or take an operation of the quiet list (OSTREL_QUIET)",
    "drops": "{what} outside the run count of {holder} drops references to Python objects, and a finaliser "
             "(__del__) can run: do it inside python([&] {{ ... }}) or after the call's last read",
}


def judge_count(units, only):
    """The run-count rule's lines: each call outside the count that runs
    Python code by the whole program's model, and each drop of elements of
    a container of Python objects."""
    key_runs, names = runs_python_everywhere(units, counted=True)
    lines = set()
    for unit in units:
        for file, line, col, kind, what, holder in unit.uncounted:
            if only and file not in only:
                continue
            if kind == "runs":
                reason = key_runs(what)
                if reason is None:
                    continue
                callee = (what[1] if what[0] == "r" else names.get(what[1], what[1])).split("::")[-1]
                reason = reason.split("::")[-1]
                why = "" if reason == callee else f" ({reason})"
                text = COUNT_MESSAGES[kind].format(what=callee, why=why, holder=holder)
            else:
                text = COUNT_MESSAGES[kind].format(what=what, holder=holder)
            lines.add((os.path.relpath(file, ROOT), line, col, text))
    return [f"{f}:{l}:{c}: {m}" for f, l, c, m in sorted(lines)]


# ---- Compile commands ------------------------------------------------------------


def gcc_include_dir():
    """The compiler's own headers (stddef.h and the like), which the
    libclang of the package registry does not ship."""
    out = subprocess.run(["g++", "-print-file-name=include"], capture_output=True, text=True, check=True)
    return out.stdout.strip()


def parse_flags(entry):
    """The compile command as libclang takes it: no precompiled header (the
    build's is gcc's; each source includes what it uses), no output files,
    no gcc-only options."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    skip = 0
    for word in words[1:]:
        if skip:
            skip -= 1
            continue
        if word in ("-include", "-o", "-MF", "-MT", "-MQ"):
            skip = 1
            continue
        if word in ("-c", "-MD", "-MMD", "-Winvalid-pch") or word == entry["file"]:
            continue
        if word.startswith("-D") and word.endswith("_EXPORTS"):
            continue
        if word.startswith(("-fsanitize", "-fno-sanitize")):
            continue
        out.append(word)
    return out


def sources(build):
    path = os.path.join(build, "compile_commands.json")
    with open(path) as f:
        entries = json.load(f)
    seen = {}
    for entry in entries:
        file = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if file.startswith(ROOT + "/src/") and file.endswith(".cpp") and file not in seen:
            seen[file] = parse_flags(entry)
    return seen


def precompile(flags, workdir):
    """The interpreter's and pybind11's headers parsed once and shared by
    every source: most of each source's parse time."""
    header = os.path.join(workdir, "outside.hpp")
    with open(header, "w") as f:
        f.write("#include <Python.h>\n#include <pybind11/cast.h>\n")
        for name in ("algorithm", "array", "functional", "map", "memory", "optional", "string", "string_view",
                     "utility", "vector", "unordered_map", "cmath"):
            f.write(f"#include <{name}>\n")
    tu = ci.Index.create().parse(header, args=flags + ["-x", "c++-header"])
    if any(d.severity >= ci.Diagnostic.Error for d in tu.diagnostics):
        return None
    pch = header + ".pch"
    tu.save(pch)
    return pch


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "venv"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--helpers", action="store_true",
                        help="list the candidates for the OSTREL_CALLEE_FIRST marker instead of findings")
    parser.add_argument("--rule", choices=("order", "count", "all"), default="all",
                        help="the rule to report on: the order of operands, the run count, or both (the default)")
    parser.add_argument("files", nargs="*")
    options = parser.parse_args(argv)

    units_flags = sources(options.build)
    if not units_flags:
        print(f"order-check: no C++ source of the project in {options.build}/compile_commands.json", file=sys.stderr)
        return 2
    extra = ["-isystem", gcc_include_dir(), "-Wno-everything"]
    only = {os.path.abspath(f) for f in options.files}
    with tempfile.TemporaryDirectory() as workdir:
        common = None
        flag_sets = {tuple(f) for f in units_flags.values()}
        if len(flag_sets) == 1:
            common = precompile(list(flag_sets.pop()) + extra, workdir)
        jobs = [(file, flags + extra + (["-include-pch", common] if common else []), options.helpers)
                for file, flags in sorted(units_flags.items())]
        with ProcessPoolExecutor(max(1, options.jobs)) as pool:
            units = list(pool.map(read_unit, jobs))
    errors = [e for unit in units for e in unit.errors]
    if errors:
        for error in errors:
            print(f"order-check: {error}", file=sys.stderr)
        return 2
    if options.helpers:
        listed = [entry for entry in helper_candidates(units) if not only or os.path.join(ROOT, entry[0]) in only]
        for file, line, col, text, _ in listed:
            print(f"{file}:{line}:{col}: {text}")
        marked = sum(1 for entry in listed if entry[4])
        print(f"order-check: {len(listed)} helper(s) run Python code before they use a parameter, "
              f"{marked} of them marked", file=sys.stderr)
        return 0
    found = judge(units, only) if options.rule in ("order", "all") else []
    uncounted = judge_count(units, only) if options.rule in ("count", "all") else []
    for line in found + uncounted:
        print(line)
    if found:
        print(f"order-check: {len(found)} place(s) where C++ leaves open the order of operands that run Python code",
              file=sys.stderr)
    if uncounted:
        print(f"order-check: {len(uncounted)} place(s) where a function holding a PythonRuns runs Python code or "
              f"drops Python objects outside the count", file=sys.stderr)
    return 1 if found or uncounted else 0


if __name__ == "__main__":
    sys.exit(main())
