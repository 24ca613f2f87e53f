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
    method named to call_method, to super() by call_super, to the C API's
    PyObject_CallMethodObjArgs and its kin, an attribute of pybind11's
    `obj.attr("m")(...)`, or the callee of a module helper marked
    OSTREL_CALLEE_FIRST(n) (src/support/objects.hpp), whose lookup happens
    inside the call (Python looks `obj.m` up first);
  * a compound assignment (`+=`...) whose target and value run Python code:
    C++17 works out the value first, Python the target.

Where one of those operands runs Python code, another that only reads what
that code can change counts as well: a class (Py_TYPE, ob_type), a list's
item or size, a field of an object that app code can set (the interpreter's
structs, and the members the project's PyMemberDef tables leave writable),
read directly or through a function of the project.

A pybind11 accessor (`p.attr("x")`, `obj[key]`) is read where it is used,
not where it is made: `p.attr("x") + p.attr("y")` and
`p.attr("x").equal(p.attr("y"))` read both inside the operator, in an open
order, and a call that takes one as it is reads it after its other
arguments (py::make_tuple and the like convert them in their order). A call
through a std::function, a function pointer or a type's slot
(tp_richcompare...) runs Python code (a constant pointer runs what it was
made with); a default argument is worked out with
the arguments given; a constructor written in a macro's body is read in the
macro's definition.

What C++ orders is passed: the elements of a braced list (`call(f, {a, b})`,
`joined({...})`, `T{a, b}`), the callee expression of a call against its
arguments, the object of a member call, and the operators C++17 sequences
(`<<`, `>>`, `&&`, `||`, `,`, `=`, `[]`, `->*`; a compound assignment
is sequenced too, but in the order opposite to Python's, see above).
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
library but std::function's call, pybind11 outside the list) run none. A
function the project only declares with C linkage is the interpreter's.
Destructors are not counted:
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
    emplace(), an assignment of one element (its [i], .at(i), .front(),
    .back(), a pair's .first or .second, std::get, a built-in array's [i]),
    and std::erase, std::erase_if, std::swap and std::exchange on one. A
    container of Python objects is a vector, array, deque, list, pair,
    tuple, optional, variant or map of the standard library, or a built-in
    array, holding a pybind11 object (a handle borrows, and does not
    count), or a class of the project with such a member (an instance of a
    class template by the fields its arguments give it: ClassFacts<Facts>
    holds what Facts holds);
  * each other drop of a reference that may be an object's last outside
    the count: Py_DECREF, Py_XDECREF, Py_SETREF, Py_XSETREF and Py_CLEAR
    (read as the calls of the inline Py_DECREF, Py_XDECREF, _Py_DECREF or
    _Py_XDECREF they expand to in each supported CPython, named by the
    macro written), pybind11's handle::dec_ref, and an assignment of a
    whole pybind11 object (py::object or a class derived from it), of a
    whole container of Python objects or of a whole class of the project
    holding them, over what it may hold. An assignment drops nothing where
    the variable assigned is proven empty there: the last thing done to it
    on every path is its declaration without an initialiser (a value made
    empty: a null object, an empty container; a class of the project is
    taken to make its members so) or its release through the count
    (python.release(var), or var.release(python) of a class whose release
    takes the PythonRuns). That is read in the order of the source: the use
    of the variable just before the assignment, leaving out uses in another
    branch of an if or ?: that the assignment is in, must be one of those,
    stand in no branch, loop, lambda, switch, try or catch that the
    assignment is not in, and the assignment in no loop or lambda (which may
    run it again) that the use is not in. Any other use of the variable
    (handed to a function, bound to a reference) ends the proof, and a
    member or element assigned is never proven empty. A drop written with a
    null pointer (Py_XDECREF(nullptr)) drops nothing. Dropping the last
    reference to an object runs its finaliser (__del__), which is Python
    code;
  * each function (its lambdas included) that reads facts that hold only
    while no Python code runs and holds no PythonRuns, where no lambda
    around the read holds one: a call of ClassFacts<...>::of, a
    FieldSnapshot made, or a call of plain_global, plain_attribute,
    plain_item or plain_lookups. One line for each, at the function, with
    its first such read. Not reported: a member of ClassFacts or
    FieldSnapshot, and a function that runs no Python code as this rule
    sees calls (plain_global on plain_lookups, a predicate on a class's
    facts): nothing can change what it read while it uses it, and it hands
    its answer to its caller. That answer is not followed further: a caller
    that keeps it across Python code of its own without a PythonRuns (the
    layer walks of the geo module, which track that through their own
    flags) is not reported.

Inside the count is: the body of a lambda handed to the PythonRuns's
operator() (`python([&] { ... })`), or of a lambda stored in a local that is
used only there; a call of a member of PythonRuns (`python.attr(obj,
name)`, `python.truth(value)`, `python.release(obj)`); a call of a function
or constructor that takes a PythonRuns (it counts what it runs, and is
judged as a function holding one); a member call on an object whose class
holds one (FieldSnapshot, EnumValues: its members are judged in turn). A
call of a quiet operation, a function whose declaration carries
OSTREL_QUIET or OSTREL_QUIET_WHEN(test) (src/support/objects.hpp), passes:
those are the operations that run no Python code under the condition they
check, each tested at run time. To this rule a helper runs Python code only
where it calls something that does other than those and the functions
handed a PythonRuns. The arguments of a call that passes are judged on
their own.

A quiet operation's body is read as a function holding a PythonRuns, and
each call that runs Python code and each drop there is reported unless it
is inside the count or stands under the operation's test: the predicate
OSTREL_QUIET_WHEN(test) names (clang keeps it as the annotation
"ostrel:quiet:test"). A call stands under the test in the then-branch of an
if whose condition holds only where a call of `test` is true (the call
itself, or one of the operands of an && of such, or the negation of a
condition that holds wherever it is false), the else-branch of an if whose
condition holds wherever it is false (`!test(...)`, or an || with such an
operand), the same arms of a ?:, the right operand of an && after the call
(of an || after its negation), and in the rest of a block after
`if (!test(...)) return;` (or throw, break, continue: a then-branch without
else that always leaves). Only the name is matched, not the arguments the
test is given. The condition's own calls are judged like any other: a test
that runs Python code is reported. A quiet operation marked OSTREL_QUIET
has no test, and its body is to run no Python code but through the count.

What a PythonRuns does not see is not reported: a reference dropped when a
local goes out of scope, elements dropped through a reference or an
iterator, or by a helper that holds no PythonRuns.

A third rule, over every variable of the project: none of static or thread
storage duration (at namespace scope, a static local, a static data member,
thread_local) may hold Python objects in a value that C++ destroys at exit
(or at a thread's end), when the interpreter may be finalised or gone. What
holds them is told as for the containers above: a pybind11 object, a
container or built-in array of them, a class of the project with such a
member (a template's instance by its arguments). A PyObject*, a handle, a
reference or a pointer is never destroyed so (`static auto& facts = *new
ClassFacts<Facts>();` is the form to use), nor is a declaration of a
variable defined elsewhere.

Usage: order_check.py [--build DIR] [--jobs N] [--pythons V,V] [--rule order|count|statics|all] [--helpers]
                      [FILE ...]
The build directory (default build/venv) must hold compile_commands.json
(CMake writes it when it configures). --rule reports on the order of
operands alone, on the run count alone (drops, fast paths and quiet
operations' bodies included), on the statics alone, or on all three (the
default). With
FILE arguments only findings in those files are reported; the whole
program is read all the same. Exit status 1 when anything is reported, 2
when a source cannot be read or a supported CPython's headers are missing,
0 otherwise. Each finding is one line `file:line:col: message`, which names
the CPython versions it was found with when not all.

The whole program is read once with the headers of each supported CPython
(SUPPORTED_PYTHONS, or --pythons): the build's own, and each other's found
as scripts/setup.sh finds the interpreter (pyenv, or python3.N on PATH),
its include directory put in place of the build's. The #if branches on the
version, and the C API each version declares, are all read. Each source is
parsed after the header the build compiles it with first (its
precompiled header, -include), precompiled once per CPython and set of
flags; the project's functions in it are read once, with it.
On two cores, scripts/order-check.sh (its tests included) takes about 55
to 80 s of wall time and 95 to 135 s of CPU for the three CPythons, as the
machine's load goes; reading one CPython without precompiled headers it
took 165 to 180 s and 300 to 340 s. The drops, the fast paths, the quiet
operations' bodies and the statics cost no measurable time besides: on
eight cores the check alone (no tests) took 101 to 102 s of CPU both before
and after they were read, in runs taken in turn on the same tree.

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
list is for a reader to decide, read with the build's CPython only; it
always exits 0.
"""

from __future__ import annotations

import argparse
import ctypes
import glob
import hashlib
import json
import os
import re
import shlex
import shutil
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
    "PyObject_VisitManagedDict", "_PyObject_VisitManagedDict",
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
    # the interpreter's own: obj.name(...) with the method looked up inside
    "PyObject_CallMethod": 2,
    "PyObject_CallMethodObjArgs": 2,
    "PyObject_CallMethodOneArg": 2,
    "_PyObject_CallMethod": 2,
    "_PyObject_CallMethodId": 2,
    "_PyObject_CallMethodIdObjArgs": 2,
    "_PyObject_CallMethodIdOneArg": 2,
}
CALLEE_FIRST_MARKER = "ostrel:callee-first:"

# Calls whose callee is only known when they run: what a std::function
# holds, a function pointer, a type's slot (tp_richcompare, nb_add...). They
# run Python code, but the slots and pointers named here.
STD_CALLABLES = {"std::function::operator()", "std::move_only_function::operator()",
                 "std::function_ref::operator()", "std::copyable_function::operator()"}
SLOT_PREFIXES = ("tp_", "nb_", "sq_", "mp_", "am_", "bf_")
SLOTS_RUNNING_NONE = {"tp_alloc", "tp_free", "tp_dealloc", "tp_traverse", "tp_clear", "tp_is_gc",
                      "bf_releasebuffer"}
POINTER_TYPES_RUNNING_NONE = {"visitproc", "freefunc", "destructor", "allocfunc", "traverseproc", "inquiry"}

# pybind11 accessors that read when they are used, not where they are made:
# `p.attr("x") + p.attr("y")` reads both inside operator+, in an order C++
# leaves open. The calls that make them, and the pybind11 calls that convert
# such arguments in their order (into a tuple).
LAZY_ACCESSOR_MAKERS = {"pybind11::detail::object_api::attr", "pybind11::detail::object_api::operator[]",
                        "pybind11::sequence::operator[]"}
CONVERTING_IN_ORDER = {"pybind11::make_tuple", "pybind11::detail::object_api::operator()", "pybind11::print",
                       "pybind11::str::format"}
LAZY_KEY = ("r", "pybind11 accessor")

# ---- What app code can change, read without running Python code ------------
#
# An operand that only reads such state (the class of an object, a list's
# item, a size, a field of an object) still differs by when it is read: Python
# code run by another operand may change it first. Functions of the C API
# (and of its inline helpers) that read so:
C_API_READS = {
    "Py_TYPE", "_Py_TYPE", "Py_SIZE", "_Py_SIZE", "Py_IS_TYPE", "_Py_IS_TYPE", "PyObject_TypeCheck",
    "PyList_GET_ITEM", "PyList_GetItem", "PyList_GET_SIZE", "PyList_Size", "PyDict_GET_SIZE", "PyDict_Size",
    "PyDict_Next", "PyType_IsSubtype",
}
# and the fields of an object's struct (an instance's own fields, the
# interpreter's PyObject, PyTypeObject...), but its reference count and the
# fields of the objects that cannot change (a tuple's items, an int's digits...).
OBJECT_STRUCTS = {"_object", "_typeobject", "PyVarObject", "_heaptypeobject"}
UNCHANGING_STRUCTS = {"PyTupleObject", "PyBytesObject", "PyFloatObject", "PyASCIIObject", "PyCompactUnicodeObject",
                      "PyUnicodeObject", "_longobject", "PyLongObject", "PyComplexObject", "_PyLongValue"}
FIELDS_READ_QUIETLY = {"ob_refcnt", "ob_refcnt_split", "ob_ref_local", "ob_ref_shared", "ob_tid", "ob_gc_bits",
                       "ob_flags", "ob_mutex", "ob_base"}

# ---- libclang, the parts its Python bindings lack ----------------------------

_lib = ci.conf.lib
_lib.clang_getCursorBinaryOperatorKind.argtypes = [ci.Cursor]
_lib.clang_getCursorBinaryOperatorKind.restype = ctypes.c_int
_lib.clang_getCursorUnaryOperatorKind.argtypes = [ci.Cursor]
_lib.clang_getCursorUnaryOperatorKind.restype = ctypes.c_int
_lib.clang_Cursor_hasAttrs.argtypes = [ci.Cursor]
_lib.clang_Cursor_hasAttrs.restype = ctypes.c_uint
_lib.clang_getSpecializedCursorTemplate.argtypes = [ci.Cursor]
_lib.clang_getSpecializedCursorTemplate.restype = ci.Cursor
_lib.clang_getSpecializedCursorTemplate.errcheck = ci.Cursor.from_result
_lib.clang_getSpellingLocation.argtypes = [ci.SourceLocation, ctypes.POINTER(ctypes.c_void_p),
                                           ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                                           ctypes.POINTER(ctypes.c_uint)]
_lib.clang_getSpellingLocation.restype = None
_lib.clang_getFileName.argtypes = [ctypes.c_void_p]
_lib.clang_getFileName.restype = ci._CXString
_lib.clang_getFileName.errcheck = ci._CXString.from_result


def _visit(child, parent, found):
    found.append(child)
    return 1  # continue


_VISIT = ci.callbacks["cursor_visit"](_visit)


def children_of(cursor):
    """cursor.get_children(), with one callback for all (most of the time of
    a walk goes to visiting children)."""
    found = []
    _lib.clang_visitChildren(cursor, _VISIT, found)
    tu = cursor._tu
    for child in found:
        child._tu = tu
    return found


def spelled_at(location):
    """(file, offset) of a location in a file: where a macro's argument is
    written, and where the macro is used for what its body makes (libclang
    gives no place in the definition)."""
    file, line, column, offset = ctypes.c_void_p(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    _lib.clang_getSpellingLocation(location, ctypes.byref(file), ctypes.byref(line), ctypes.byref(column),
                                   ctypes.byref(offset))
    return (_lib.clang_getFileName(file) if file.value else None), offset.value

# CXBinaryOperatorKind values of the operators whose operands C++ leaves
# unsequenced: * / % + - <=> < > <= >= == != & ^ |
UNSEQUENCED_BUILTIN = {3: "*", 4: "/", 5: "%", 6: "+", 7: "-", 10: "<=>", 11: "<", 12: ">", 13: "<=",
                       14: ">=", 15: "==", 16: "!=", 17: "&", 18: "^", 19: "|"}
# CXBinaryOperatorKind values of the compound assignments. C++17 works out
# their right operand first; Python works out the target first.
COMPOUND_ASSIGNMENTS = {23: "*=", 24: "/=", 25: "%=", 26: "+=", 27: "-=", 28: "<<=", 29: ">>=", 30: "&=", 31: "^=",
                        32: "|="}
# Overloaded operators used with operator syntax that C++17 sequences as the
# built-in ones: their operands are ordered.
SEQUENCED_OVERLOADS = {"<<", ">>", "&&", "||", ",", "=", "+=", "-=", "*=", "/=", "%=", "^=", "&=", "|=", "<<=",
                       ">>=", "[]", "->*", "->"}

K = ci.CursorKind
CALLABLE_KINDS = {K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.CONVERSION_FUNCTION, K.FUNCTION_TEMPLATE,
                  K.DESTRUCTOR}
WRAPPERS = {K.UNEXPOSED_EXPR, K.PAREN_EXPR}
# What holds no call: names of types, namespaces and templates, and literals.
LEAVES = {K.TYPE_REF, K.NAMESPACE_REF, K.TEMPLATE_REF, K.MEMBER_REF, K.LABEL_REF, K.OVERLOADED_DECL_REF,
          K.INTEGER_LITERAL, K.FLOATING_LITERAL, K.STRING_LITERAL, K.CHARACTER_LITERAL, K.CXX_BOOL_LITERAL_EXPR,
          K.CXX_NULL_PTR_LITERAL_EXPR}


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
    if qualified in STD_CALLABLES:
        return True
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

_macros = None
DEFINE = re.compile(rb"^[ \t]*#[ \t]*define[ \t]+(\w+)(?:\([^)]*\))?(.*)$", re.M)


def macros_in(text):
    """name -> the bodies of the macros a file defines (continued lines joined)."""
    found = {}
    for m in DEFINE.finditer(text.replace(b"\\\n", b" ")):
        found.setdefault(m.group(1).decode(), []).append(m.group(2).decode(errors="replace"))
    return found


_settable = None
MEMBER = re.compile(rb"offsetof\(\s*(\w+)\s*,\s*(\w+)\s*\)\s*,\s*([^,}]*)")


def members_in(text):
    """(struct, field) of the members a file's PyMemberDef tables let app
    code set (not marked read-only)."""
    return {(m.group(1).decode(), m.group(2).decode()) for m in MEMBER.finditer(text) if b"READONLY" not in m.group(3)}


def settable_fields():
    """members_in() of every source of the project."""
    global _settable
    if _settable is None:
        _settable = set()
        for directory, _, files in os.walk(os.path.join(ROOT, "src")):
            for name in files:
                if name.endswith((".hpp", ".cpp")):
                    with open(os.path.join(directory, name), "rb") as f:
                        _settable |= members_in(f.read())
    return _settable


def project_macros():
    """name -> the bodies of the macros of that name the project defines."""
    global _macros
    if _macros is None:
        _macros = {}
        for directory, _, files in os.walk(os.path.join(ROOT, "src")):
            for name in files:
                if name.endswith((".hpp", ".cpp", ".h")):
                    with open(os.path.join(directory, name), "rb") as f:
                        for macro, bodies in macros_in(f.read()).items():
                            _macros.setdefault(macro, []).extend(bodies)
    return _macros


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
    statics: list = field(default_factory=list)  # (file, line, col, name, type, how) of destroyable statics
    # functions that read a fast path's facts and hold no PythonRuns:
    # (file, line, col, name, what, line of the read, function key, in the facts' own files)
    fast: list = field(default_factory=list)


# Functions of the project's headers already read by this process, for each
# set of headers (one per CPython read): each source includes the module's
# headers, which are read once per process.
_headers_read = {}


class Reader:
    def __init__(self, tu, helpers=False, headers_read=None):
        self.tu = tu
        self.main = tu.spelling
        self.unit = Unit()
        self.headers_read = set() if headers_read is None else headers_read
        self.key_cache = {}
        self.marker_cache = {}
        # With the helper audit: each function's parameters that hold Python
        # objects, by the hash of their declaration.
        self.audit = {} if helpers else None
        self.texts = {}
        self.struct_cache = {}
        self.qualified_cache = {}
        self.default_infos = {}
        self.params_cache = {}
        self.main_members = None
        self.count = CountReader(self)
        # for the fast paths' reads: each lambda's enclosing function (or
        # lambda), the cursors of both, and the reads met (function, place, what)
        self.enclosing = {}
        self.cursors = {}
        self.fast_reads = []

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
        cached = self.key_cache.get((usr, ref.hash), self)
        if cached is not self:
            return cached
        key = None
        definition = ref.get_definition()
        # the interpreter's function that the project only declares (one
        # its headers leave out) is the interpreter's
        declared_only = usr.startswith("c:@F@") and "#" not in usr and (definition is None or
                                                                       not in_project(definition))
        if not declared_only and (in_project(ref) or (definition is not None and in_project(definition))):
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
            elif qualified in C_API_READS:
                key = ("q", qualified)
        self.key_cache[(usr, ref.hash)] = key
        return key

    def called(self, call):
        ref = call.referenced
        if ref is None:
            return None, ref
        if ref.kind in (K.FIELD_DECL, K.VAR_DECL, K.PARM_DECL):
            return self.pointer_key(ref), None
        if ref.kind not in CALLABLE_KINDS:
            return None, ref
        return self.callee_key(ref), ref

    def pointer_key(self, ref):
        """A call through a function pointer or a type's slot: what it holds
        is known only when it runs."""
        name = ref.spelling
        if ref.kind == K.FIELD_DECL and name.startswith(SLOT_PREFIXES):
            return None if name in SLOTS_RUNNING_NONE else ("r", f"the {name} slot")
        if ref.type.spelling in POINTER_TYPES_RUNNING_NONE:
            return None
        if ref.kind == K.VAR_DECL and ref.type.is_const_qualified():
            # a constant pointer calls what it was made with
            made = [unwrapped(c) for c in ref.get_children() if c.kind.is_expression()]
            while made and made[-1].kind in CASTS | {K.UNARY_OPERATOR}:
                made = [unwrapped(c) for c in made[-1].get_children() if c.kind.is_expression()]
            if made and null_literal(made[-1]):
                return None
            if made and made[-1].kind == K.DECL_REF_EXPR and made[-1].referenced is not None and \
                    made[-1].referenced.kind in CALLABLE_KINDS:
                return self.callee_key(made[-1].referenced)
        return ("r", f"a call through the pointer {name}")

    def field_key(self, ref):
        """A field of an object's struct read directly: state that app code
        can change (an instance's attribute stored in it, its class...)."""
        if ref is None or ref.kind != K.FIELD_DECL or ref.spelling in FIELDS_READ_QUIETLY:
            return None
        owner = ref.semantic_parent
        if owner is None:
            return None
        found = self.struct_cache.get(owner.hash, self)
        if found is self:
            # the interpreter's struct of an object that can change, or the
            # project's own, of which only the fields it lets app code set
            names = {owner.spelling, owner.type.spelling, owner.type.get_canonical().spelling}
            if not names & UNCHANGING_STRUCTS and any(
                    c.kind == K.FIELD_DECL and c.spelling == "ob_base" for c in owner.get_children()):
                found = None if in_project(owner) else "all"
            else:
                found = "all" if names & OBJECT_STRUCTS else False
            self.struct_cache[owner.hash] = found
        if found is None:
            field = (owner.spelling, ref.spelling)
            if self.main_members is None:
                self.main_members = members_in(self.text_of(self.main))
            found = field in settable_fields() or field in self.main_members
        return ("q", f"the field {ref.spelling}") if found else None

    def default_arguments(self, ref, args):
        """(position, what it calls) of the default arguments among the
        arguments of a call of `ref`: an argument left out is written in the
        call as an expression with no place in the source, and worked out
        from the expression of the declaration."""
        params = self.params_cache.get(ref.hash)
        if params is None:
            params = self.params_cache[ref.hash] = list(ref.get_arguments())
        found = []
        for i, (arg, param) in enumerate(zip(args, params)):
            if arg.kind != K.UNEXPOSED_EXPR or arg.keys or arg.cursor.extent.start.file is not None:
                continue
            info = self.default_infos.get(param.hash)
            if info is None:
                default = next((c for c in param.get_children() if c.kind.is_expression()), None)
                info = self.walk(default, None) if default is not None else Info(set(), K.UNEXPOSED_EXPR, arg.cursor)
                self.default_infos[param.hash] = info
            found.append((i, info))
        return found

    # -- walking: one pass, bottom up. Each expression hands its parent what
    # working it out calls, and what it is under implicit conversions and
    # parentheses (to tell a lambda handed over as it is).

    def run(self):
        for top in children_of(self.tu.cursor):
            if in_project(top):
                self.walk(top, None)
        self.settle_fast_reads()
        return self.unit

    def settle_fast_reads(self):
        """The functions that read a fact holding only while no Python code
        runs where neither they nor the lambda around the read hold a
        PythonRuns: one line each, at the function, naming its first read."""
        first = {}
        for function, place, what in self.fast_reads:
            chain = []
            while function in self.enclosing:
                chain.append(self.cursors[function])
                function = self.enclosing[function]
            definition = self.cursors.get(function)
            if definition is None or any(self.holds(c) for c in chain) or self.holds(definition):
                continue
            owner = definition.semantic_parent
            if owner is not None and qualified_name(owner) in (CLASS_FACTS, FIELD_SNAPSHOT):
                continue  # a fact's own members: its implementation
            if function not in first or place < first[function][0]:
                first[function] = (place, what, definition)
        for function, (place, what, definition) in first.items():
            loc = definition.location
            name = qualified_name(definition).replace("ostrel::", "")
            self.unit.fast.append((loc.file.name, loc.line, loc.column, name, what, place[1], function))

    def holds(self, cursor):
        """Whether a function or lambda holds a PythonRuns: a parameter, a
        local of its own body (not of a lambda in it), or, for a member (not
        static), its class's member."""
        if cursor.kind != K.LAMBDA_EXPR:
            owner = cursor.semantic_parent
            if owner is not None and owner.kind in CLASS_KINDS and not cursor.is_static_method() and \
                    self.count.class_holds(owner):
                return True

        def local(c):
            for child in children_of(c):
                if child.kind in (K.VAR_DECL, K.PARM_DECL) and is_python_runs(child.type):
                    return True
                if child.kind != K.LAMBDA_EXPR and local(child):
                    return True
            return False
        return local(cursor)

    def note_fast_read(self, function, cursor, ref):
        """A read of a fact that holds only while no Python code runs:
        ClassFacts<...>::of, a FieldSnapshot made, plain_global and its kin."""
        name = ref.spelling
        if ref.kind == K.CONSTRUCTOR:
            if not name.startswith("FieldSnapshot") or qualified_name(ref.semantic_parent) != FIELD_SNAPSHOT:
                return
            what = "a FieldSnapshot"
        elif name == "of":
            if qualified_name(ref.semantic_parent) != CLASS_FACTS:
                return
            what = "ClassFacts::of"
        elif name in PLAIN_READS and qualified_name(ref) == "ostrel::" + name:
            what = name
        else:
            return
        loc = cursor.location
        self.fast_reads.append((function, (loc.file.name, loc.line), what))

    def walk(self, cursor, function):
        kind = cursor.kind
        if kind in CALLABLE_KINDS and cursor.is_definition():
            usr = cursor.get_usr() or f"{cursor.location.file.name}:{cursor.location.offset}"
            if cursor.location.file.name != self.main:
                if usr in self.headers_read:
                    return Info(set(), kind, cursor)
                self.headers_read.add(usr)
            function = usr
            self.cursors[usr] = cursor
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
            self.cursors[lam] = cursor
            if function is not None:
                self.unit.calls[function].add(("f", lam, ""))
                self.enclosing[lam] = function
            if self.audit is not None and lam not in self.unit.helpers:
                enclosing = self.unit.names.get(function, "?").split("::")[-1]
                self.begin_helper(lam, cursor, f"lambda in {enclosing}", operator)
            keys = set()
            for child in children_of(cursor):
                keys |= self.walk(child, lam).keys
            return Info(keys, kind, cursor)

        if kind == K.VAR_DECL:
            self.note_static(cursor)
        helper = self.unit.helpers.get(function) if self.audit is not None else None
        if helper is not None and kind == K.CALL_EXPR:
            # where each child's uses and calls begin
            starts, children = [], []
            for child in children_of(cursor):
                starts.append(len(helper.events))
                children.append(self.walk(child, function))
        elif helper is not None and kind == K.CXX_FOR_RANGE_STMT:
            # the range is worked out before the loop variable is taken from it
            loop_variable, *rest = children_of(cursor)
            children = [self.walk(child, function) for child in rest[:1] + [loop_variable] + rest[1:]]
        elif helper is not None and kind in (K.IF_STMT, K.CONDITIONAL_OPERATOR):
            children = self.walk_branches(cursor, kind, function, helper)
        elif kind in LEAVES:
            children = []
        else:
            children = [self.walk(child, function) for child in children_of(cursor)]
        keys = set()
        for child in children:
            keys |= child.keys
        if helper is not None and kind == K.DECL_REF_EXPR:
            self.note_use(helper, function, cursor.referenced)
        if helper is not None and kind in (K.RETURN_STMT, K.CXX_THROW_EXPR):
            helper.events.append(("exit",))
        if kind == K.CALL_EXPR:
            key, ref = self.called(cursor)
            operands = [c for c in children if c.kind not in (K.TYPE_REF, K.NAMESPACE_REF, K.TEMPLATE_REF)]
            callable_ref = ref is not None and ref.kind in CALLABLE_KINDS
            if callable_ref and any(o.kind == K.UNEXPOSED_EXPR and not o.keys for o in operands):
                # the default arguments are worked out with the others; the
                # arguments follow the callee, or the operator in `obj(a)`
                first = int(ref.kind != K.CONSTRUCTOR)
                if ref.spelling.startswith("operator"):
                    first += next((i for i, c in enumerate(operands) if c.kind in (K.DECL_REF_EXPR, K.MEMBER_REF_EXPR)
                                   and c.cursor.spelling == ref.spelling), 0)
                for i, info in self.default_arguments(ref, operands[first:]):
                    operands[first + i] = info
                    keys |= info.keys
                    if function is not None:
                        self.unit.calls[function].update(info.keys)
            if operands and operands[0].lazy and callable_ref and ref.kind != K.CONSTRUCTOR:
                # a member of a pybind11 accessor reads it first
                keys.add(LAZY_KEY)
                if function is not None:
                    self.unit.calls[function].add(LAZY_KEY)
            if key is not None:
                keys.add(key)
                if function is not None:
                    self.unit.calls[function].add(key)
                if helper is not None:
                    self.note_call(helper, key, ref, children, starts)
            if callable_ref and function is not None and (ref.spelling in FAST_READ_NAMES or (
                    ref.kind == K.CONSTRUCTOR and ref.spelling.startswith("FieldSnapshot"))):
                self.note_fast_read(function, cursor, ref)
            if callable_ref:
                # an implicit conversion by constructor: the one argument spans the whole call
                if ref.kind == K.CONSTRUCTOR and len(operands) == 1 and operands[0].spans(cursor):
                    return Info(keys, operands[0].kind, operands[0].cursor)
                self.judge_call(cursor, ref, operands)
                if ref.spelling in ("attr", "operator[]") and self.qualified(ref) in LAZY_ACCESSOR_MAKERS:
                    return Info(keys, kind, cursor, lazy=True)
            elif key is not None and operands:
                self.judge_arguments(cursor, ("arguments", key[1]), operands[1:])
        elif kind == K.BINARY_OPERATOR:
            self.judge_builtin(cursor, children)
        elif kind == K.COMPOUND_ASSIGNMENT_OPERATOR:
            if calling(children) >= 2:
                self.note(cursor, ("target", COMPOUND_ASSIGNMENTS.get(_lib.clang_getCursorBinaryOperatorKind(cursor),
                                                                      "op=")), children)
        elif kind == K.MEMBER_REF_EXPR:
            read = self.field_key(cursor.referenced)
            if read is not None:
                keys.add(read)
                if function is not None:
                    self.unit.calls[function].add(read)
            # the object of a member call, when it is an accessor read only when used
            if len(children) == 1 and children[0].lazy:
                return Info(keys, kind, cursor, lazy=True)
        elif kind in WRAPPERS and len(children) == 1:
            return Info(keys, children[0].kind, children[0].cursor, children[0].lazy)
        return Info(keys, kind, cursor)

    def note_static(self, cursor):
        """A variable of static (or thread) storage duration whose value C++
        destroys at exit and that holds Python objects."""
        storage = cursor.storage_class
        if storage == ci.StorageClass.EXTERN:
            return
        thread = cursor.tls_kind != ci.TLSKind.NONE
        if storage != ci.StorageClass.STATIC and not thread:
            parent = cursor.semantic_parent
            if parent is None or parent.kind in CALLABLE_KINDS:
                return  # a local
        if not cursor.is_definition():
            return  # a static member's declaration in its class: its definition is met too
        t = cursor.type.get_canonical()
        if t.kind in (ci.TypeKind.LVALUEREFERENCE, ci.TypeKind.RVALUEREFERENCE, ci.TypeKind.POINTER) or \
                not owns_python_objects(t):
            return
        loc = cursor.location
        self.unit.statics.append((loc.file.name, loc.line, loc.column, cursor.spelling,
                                  cursor.type.spelling.replace("pybind11::", "py::"),
                                  "thread_local" if thread else "static"))

    def qualified(self, ref):
        found = self.qualified_cache.get(ref.hash)
        if found is None:
            found = self.qualified_cache[ref.hash] = qualified_name(ref)
        return found

    # -- the helper audit: in the order of evaluation, taken as the order of
    # the source, where a helper uses its parameters and what it calls.

    def walk_branches(self, cursor, kind, function, helper):
        """An if or ?: : what comes before the branches, then each branch
        from the same start (an if without else has an empty one)."""
        kids = children_of(cursor)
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
        between = self.text_of(name)[before.extent.end.offset:after.extent.start.offset]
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

    def note(self, cursor, message, operands, in_order=False):
        """in_order: the call reads the accessors among its operands in the
        order of the operands, after the others were worked out."""
        loc = cursor.extent.start
        keys = []
        for i, o in enumerate(operands):
            if o.kind == K.LAMBDA_EXPR:
                keys.append(frozenset())
            elif o.lazy and (not in_order or any(later.keys and not later.lazy for later in operands[i + 1:])):
                keys.append(frozenset(o.keys | {LAZY_KEY}))
            else:
                keys.append(frozenset(o.keys))
        self.unit.findings.append((loc.file.name, loc.line, loc.column, message, keys))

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
                    self.judge_arguments(cursor, ("arguments", "operator()"), operands[1:],
                                         self.qualified(ref) in CONVERTING_IN_ORDER)
                    self.judge_lazy_callee(cursor, operands[0], operands[1:])
                    self.judge_callee_inside(cursor, ref, qualified_name(ref), operands[1:])
                elif op in COMPOUND_ASSIGNMENTS.values():
                    if calling(operands) >= 2:
                        self.note(cursor, ("target", op), operands)
                elif op not in SEQUENCED_OVERLOADS and calling(operands) >= 2:
                    self.note(cursor, ("operands", op), operands)
                return
        if ref.kind == K.CONSTRUCTOR:
            if calling(children) >= 2 and not self.braced(cursor, children[0].cursor, ref.spelling):
                self.note(cursor, ("arguments", qualified_name(ref)), children)
            return
        if not children:
            return
        args = children[1:]  # the first child is the callee
        if children[0].lazy:
            # a member of an accessor: it is read inside the call, as Python
            # reads it before the arguments
            args = [Info(set(), K.CALL_EXPR, children[0].cursor, lazy=True)] + args
        if calling(args) == 0:
            return
        qualified = self.qualified(ref)
        self.judge_arguments(cursor, ("arguments", qualified), args, qualified in CONVERTING_IN_ORDER)
        self.judge_callee_inside(cursor, ref, qualified, args)

    def judge_callee_inside(self, cursor, ref, qualified, args):
        first = self.callee_first(ref, qualified)
        if first is not None and calling(args[first:]):
            self.note(cursor, ("callee", qualified), args[first:])

    def judge_arguments(self, cursor, message, args, in_order=False):
        if calling(args) >= 2:
            self.note(cursor, message, args, in_order)

    def judge_lazy_callee(self, cursor, callee, args):
        """obj.attr("m")(args): the attribute is read inside the call."""
        if calling(args):
            base = callee.cursor.type.get_canonical().spelling
            if "pybind11::detail::accessor<" in base:
                self.note(cursor, ("callee", "pybind11 accessor"), args)

    def braced(self, cursor, first_arg, type_name):
        """Whether a constructor call is list-initialisation (T{a, b}),
        whose elements C++ works out left to right: the last ( or { before
        its first argument. What a macro makes is read in the macro's
        definition: its expansion starts with the macro's name."""
        file, start = spelled_at(cursor.location)
        if file is None:
            return False
        text = self.text_of(file)
        word = re.match(rb"[A-Za-z_]\w*", text[start:start + 256])
        word = word.group().decode() if word else ""
        # a macro of the file itself, else of the project
        bodies = (macros_in(text).get(word) or project_macros().get(word)) if word != type_name else None
        if bodies:
            # T(...) or T{...}, or T name(...) or T name{...}, in each definition
            made = re.compile(r"\b" + re.escape(type_name) + r"\s*(?:<[^;(){}]*>)?\s*(?:[A-Za-z_]\w*\s*)?([({])")
            opened = {m.group(1) for body in bodies for m in made.finditer(body)}
            return opened == {"{"}
        arg_file, arg = spelled_at(first_arg.location)
        between = text[start:arg] if arg_file == file and start <= arg else b""
        last = max(between.rfind(b"("), between.rfind(b"{"))
        return last >= 0 and between[last:last + 1] == b"{"

    def text_of(self, name):
        if name not in self.texts:
            with open(name, "rb") as f:
                self.texts[name] = f.read()
        return self.texts[name]


def calling(operands):
    """How many operands call anything (a lambda handed over as it is calls
    nothing), an accessor read only when used included."""
    return sum(1 for o in operands if (o.keys or o.lazy) and o.kind != K.LAMBDA_EXPR)


class Info:
    """An expression as its parent sees it: the keys of what working it out
    calls, and the expression under implicit conversions and parentheses."""

    __slots__ = ("keys", "kind", "cursor", "lazy")

    def __init__(self, keys, kind, cursor, lazy=False):
        self.keys = keys
        self.kind = kind
        self.cursor = cursor
        # a pybind11 accessor: read where it is used, not where it is made
        self.lazy = lazy

    def spans(self, other):
        mine, theirs = self.cursor.extent, other.extent
        return mine.start.offset == theirs.start.offset and mine.end.offset == theirs.end.offset

def read_unit(job, share_headers=True):
    """What one source tells; job: (path, compiler arguments[, helper
    audit[, headers]]), headers naming the set of headers it is read with
    (the CPython's). With share_headers, a header function read for an
    earlier source of this process with the same headers is not read
    again. What a precompiled header given with -include-pch holds is read
    with the header (precompile), not here."""
    path, args, *rest = job
    audit = bool(rest and rest[0])
    family = rest[1] if len(rest) > 1 else ""
    if not share_headers:
        _headers_read.pop(family, None)
    index = ci.Index.create(excludeDecls=True)
    try:
        tu = index.parse(path, args=args)
    except ci.TranslationUnitLoadError as error:
        unit = Unit()
        unit.errors.append(f"{path}: libclang could not read it ({error})")
        return unit
    errors = [str(d) for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
    unit = Reader(tu, helpers=audit, headers_read=_headers_read.setdefault(family, set())).run()
    unit.errors.extend(errors)
    return unit


# ---- The whole program ------------------------------------------------------------


def runs_python_everywhere(units, counted=False):
    """Which functions run Python code, by the whole program. With
    `counted`, as the run-count rule sees a call: a quiet operation or a
    function handed a PythonRuns runs none where it is called (it counts
    what it runs, or tests what makes it quiet), so neither does a helper
    that calls nothing else that runs Python code."""
    calls = call_graph(units)
    names = {}
    for unit in units:
        names.update(unit.names)
        if counted:
            for function in unit.counting:
                calls.pop(function, None)

    # Why a function runs Python code: the first callee found that does.
    key_runs = spread(calls, "r", lambda key, reason: reason if key[0] == "r" else names.get(key[1], key[1]))
    return key_runs, names


def call_graph(units):
    """Each function of the project -> the keys of what it calls, over every
    source read."""
    calls = {}
    for unit in units:
        for function, callees in unit.calls.items():
            calls.setdefault(function, set()).update(callees)
    return calls


def spread(calls, root, because):
    """What each function of the call graph `calls` inherits from what it
    calls: a callee key of kind `root` gives its own (key[1]); a project
    function ("f") what it was found to have, by its own key or its
    template's. because(key, reason) names it for the caller. Returns the
    lookup of a callee key, None where it has nothing."""
    found = {}

    def of(key):
        if key[0] != "f":
            return key[1] if key[0] == root else None
        _, usr, pattern = key
        if usr in calls:
            return found.get(usr)
        return found.get(pattern) if pattern else None

    changed = True
    while changed:
        changed = False
        for function, callees in calls.items():
            if function in found:
                continue
            for key in callees:
                reason = of(key)
                if reason is not None:
                    found[function] = because(key, reason)
                    changed = True
                    break
    return of


def reads_everywhere(units, key_runs):
    """key_reads(key): what a callee that runs no Python code reads of the
    state app code can change (C_API_READS, a field of an object), itself
    or through the functions it calls; None when it reads none."""
    key_reads = spread(call_graph(units), "q", lambda key, reason: reason)
    return lambda key: None if key_runs(key) is not None else key_reads(key)


MESSAGES = {
    "operands": "operands of '{what}' that run Python code ({which}) are worked out in an order C++ leaves open: "
                "write them in one braced list (joined({{...}}), tuple_of({{...}})) or in named locals first",
    "arguments": "arguments of {what} that run Python code ({which}) are worked out in an order C++ leaves open: "
                 "write them in one braced list or in named locals first",
    "callee": "{what} looks its callee up after arguments that run Python code ({which}); Python looks it up "
              "first: method_of(obj, name)(...), c.super_method(name)(...), a form of the helper that takes the "
              "callee looked up, or a named local first for the callee (or for an argument Python works out "
              "before it)",
    "target": "the target of '{what}' and its value run Python code ({which}): C++17 works out the value first, "
              "Python the target (its object and subscript) first: write the target's parts in named locals first",
}


def describe(keys, key_runs, names):
    for key in sorted(keys):
        if key_runs(key) is not None:
            return key[1] if key[0] == "r" else names.get(key[1], key[1]).split("::")[-1]
    return None


def judge(units, only):
    """The lines for the expressions noted: where two operands run Python
    code, or one does and another reads what that code can change (a
    callee looked up inside: one argument after it that does either)."""
    key_runs, names = runs_python_everywhere(units)
    key_reads = reads_everywhere(units, key_runs)
    seen = set()
    lines = []
    for unit in units:
        for file, line, col, (kind, what), operands in unit.findings:
            if only and file not in only:
                continue
            running, reading = [], []
            for keys in operands:
                ran = describe(keys, key_runs, names)
                if ran is not None:
                    running.append(ran)
                else:
                    read = next((r for r in map(key_reads, sorted(keys)) if r is not None), None)
                    if read is not None:
                        reading.append(read)
            if kind == "callee" and not running and not reading:
                continue
            if kind != "callee" and (not running or len(running) + len(reading) < 2):
                continue
            which = ", ".join(running) + ("; reads " + ", ".join(reading) if reading else "")
            text = MESSAGES[kind].format(what=what.split("::")[-1], which=which)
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
# Facts a fast path reads that hold only while no Python code runs, and the
# files that implement them.
CLASS_FACTS = "ostrel::ClassFacts"
FIELD_SNAPSHOT = "ostrel::FieldSnapshot"
PLAIN_READS = {"plain_global", "plain_attribute", "plain_item", "plain_lookups"}
FAST_READ_NAMES = PLAIN_READS | {"of"}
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
# The interpreter's ways of letting a reference go (Py_SETREF, Py_XSETREF and
# Py_CLEAR expand to them, in each supported CPython).
DECREFS = {"Py_DECREF", "Py_XDECREF", "_Py_DECREF", "_Py_XDECREF"}
QUIET_WHEN_MARKER = "ostrel:quiet:"
# CXBinaryOperatorKind and CXUnaryOperatorKind values of && || and !
LOGICAL_AND, LOGICAL_OR, LOGICAL_NOT = 20, 21, 10
# Constructs whose parts run on some paths only, or more than once: an
# assignment among them is proven to drop nothing only by what stands
# with it (CountReader.empty_before).
BRANCHING = {K.IF_STMT, K.CONDITIONAL_OPERATOR, K.BINARY_OPERATOR}
REPEATING = {K.FOR_STMT, K.WHILE_STMT, K.DO_STMT, K.CXX_FOR_RANGE_STMT, K.LAMBDA_EXPR, K.SWITCH_STMT,
             K.CXX_TRY_STMT, K.CXX_CATCH_STMT}
NULL_KINDS = {K.CXX_NULL_PTR_LITERAL_EXPR, K.GNU_NULL_EXPR}
CASTS = {K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR, K.CXX_REINTERPRET_CAST_EXPR, K.CXX_CONST_CAST_EXPR,
         K.CXX_FUNCTIONAL_CAST_EXPR}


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
    """Whether a function's declaration carries OSTREL_QUIET or
    OSTREL_QUIET_WHEN (a later declaration inherits the attributes of an
    earlier one)."""
    return quiet_test(decl) is not None


def quiet_test(decl):
    """The name of the test a quiet operation's marker names ("" for
    OSTREL_QUIET), or None for a function that is not one."""
    for each in (decl, decl.canonical, decl.get_definition(), _lib.clang_getSpecializedCursorTemplate(decl)):
        if each is None:
            continue
        for c in each.get_children():
            if c.kind == K.ANNOTATE_ATTR:
                if c.spelling == QUIET_MARKER:
                    return ""
                if c.spelling.startswith(QUIET_WHEN_MARKER):
                    return c.spelling[len(QUIET_WHEN_MARKER):]
    return None


def null_literal(expr):
    """Whether an expression is a null pointer as written (nullptr, NULL,
    0), under casts and parentheses."""
    while expr.kind in WRAPPERS or expr.kind in CASTS:
        kids = [k for k in expr.get_children() if k.kind.is_expression()]
        if not kids:
            return False
        expr = kids[-1]
    if expr.kind in NULL_KINDS:
        return True
    return expr.kind == K.INTEGER_LITERAL and [t.spelling for t in expr.get_tokens()] == ["0"]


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
    if t.kind in (ci.TypeKind.CONSTANTARRAY, ci.TypeKind.INCOMPLETEARRAY):
        _owning[key] = found = owns_python_objects(t.element_type)
        return found
    name = type_name(t)
    decl = t.get_declaration()
    if name.startswith("pybind11::"):
        found = derives_from_object(decl)
    elif name in OWNING_CONTAINERS:
        found = any(owns_python_objects(t.get_template_argument_type(i))
                    for i in range(max(0, t.get_num_template_arguments()))
                    if t.get_template_argument_type(i).kind != ci.TypeKind.INVALID)
    elif decl.kind != K.NO_DECL_FOUND and in_project(decl):
        # an instance of a class template has its fields typed by its
        # arguments (ClassFacts<Facts>'s facts_); its bases hold too
        found = any(owns_python_objects(f.type) for f in t.get_fields()) or \
            any(c.kind == K.FIELD_DECL and owns_python_objects(c.type) for c in class_members(decl)) or \
            any(c.kind == K.CXX_BASE_SPECIFIER and owns_python_objects(c.type) for c in decl.get_children())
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
    test: object = None  # a quiet operation's: the name of its test ("" for none), else None
    found: list = field(default_factory=list)  # (file, line, col, kind, what, lambdas around it, proof)
    refs: dict = field(default_factory=dict)  # lambda variable -> [(counted, lambdas around the use)]
    # variable -> {offset: (scopes around it, "empty" | "release" | "other")}: its declaration and uses
    uses: dict = field(default_factory=dict)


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
        # a quiet operation's body is read under its test, as one holding a PythonRuns
        test = quiet_test(cursor) if _lib.clang_Cursor_hasAttrs(cursor) else None
        if test is None:
            if not by_member and b"PythonRuns" not in self.text_of(cursor):
                return
            if owner is not None and qualified_name(owner) == PYTHON_RUNS:
                return
        held = test is not None or by_member or \
            any(c.kind == K.PARM_DECL and is_python_runs(c.type) for c in cursor.get_children())
        where = cursor.extent
        name = cursor.spelling if not member else f"{owner.spelling}::{cursor.spelling}"
        holding = Holding(name, (where.start.file.name, where.start.offset, where.end.offset), test)
        for child in cursor.get_children():
            if child.kind != K.PARM_DECL:
                self.visit(child, held, False, (), holding, ())
        self.settle(holding)

    def visit(self, cursor, held, counted, lambdas, holding, scopes):
        """counted: inside the count, or under a quiet operation's test.
        scopes: the constructs around the cursor that run it on some paths
        only, or more than once ((kind, offset[, branch])), for the proof
        that an assignment drops nothing."""
        kind = cursor.kind
        if kind == K.COMPOUND_STMT:
            # a local PythonRuns holds from its declaration to the end of its block
            for child in children_of(cursor):
                if child.kind == K.DECL_STMT and any(d.kind == K.VAR_DECL and is_python_runs(d.type)
                                                     for d in child.get_children()):
                    held = True
                self.visit(child, held, counted, lambdas, holding, scopes)
                # after `if (!test(...)) return;` the rest of the block stands under the test
                if holding.test and not counted and child.kind == K.IF_STMT and self.exits_unless_test(child,
                                                                                                     holding.test):
                    counted = True
            return
        if kind in BRANCHING:
            self.visit_branches(cursor, held, counted, lambdas, holding, scopes)
            return
        if kind in REPEATING:
            scopes = scopes + (("repeats", cursor.extent.start.offset),)
        if kind == K.VAR_DECL:
            self.note_use(holding, cursor, cursor.extent.start.offset, scopes,
                          "empty" if self.uninitialised(cursor) else "other")
            init = [unwrapped(c) for c in cursor.get_children()]
            if init and init[-1].kind == K.LAMBDA_EXPR:
                self.visit(init[-1], held, counted, lambdas + (self.place(cursor),), holding, scopes)
                return
        elif kind == K.LAMBDA_EXPR:
            held = held or any(c.kind == K.PARM_DECL and is_python_runs(c.type) for c in cursor.get_children())
            for child in cursor.get_children():
                if child.kind != K.PARM_DECL:
                    self.visit(child, held, counted, lambdas, holding, scopes)
            return
        elif kind == K.DECL_REF_EXPR:
            ref = cursor.referenced
            if ref is not None and ref.kind in (K.VAR_DECL, K.PARM_DECL):
                if ref.kind == K.VAR_DECL:
                    holding.refs.setdefault(self.place(ref), []).append((counted, lambdas))
                self.note_use(holding, ref, cursor.extent.start.offset, scopes, "other")
        elif kind == K.CALL_EXPR:
            ref = cursor.referenced
            if ref is not None and ref.kind in CALLABLE_KINDS:
                released = self.released(cursor, ref)
                if released is not None:
                    self.note_use(holding, released.referenced, released.extent.start.offset, scopes, "release")
                if ref.spelling == "operator()" and qualified_name(ref.semantic_parent) == PYTHON_RUNS:
                    for child in cursor.get_children():
                        self.visit(child, held, True, lambdas, holding, scopes)
                    return
                if held and not counted:
                    self.judge(cursor, ref, lambdas, holding, scopes)
        for child in cursor.get_children():
            self.visit(child, held, counted, lambdas, holding, scopes)

    def visit_branches(self, cursor, held, counted, lambdas, holding, scopes):
        """An if, ?:, && or ||: what runs first, then each branch from the
        same start. A branch stands under a quiet operation's test where
        the condition before it holds the test (then-branch) or its
        negation (else-branch)."""
        kids = children_of(cursor)
        at = cursor.extent.start.offset
        if cursor.kind == K.BINARY_OPERATOR:
            op = _lib.clang_getCursorBinaryOperatorKind(cursor)
            if op not in (LOGICAL_AND, LOGICAL_OR) or len(kids) != 2:
                for child in kids:
                    self.visit(child, held, counted, lambdas, holding, scopes)
                return
            head, branches = kids[:1], [(kids[1], op == LOGICAL_AND)]
        elif cursor.kind == K.CONDITIONAL_OPERATOR:
            head, branches = kids[:-2], [(kids[-2], True), (kids[-1], False)]
        elif len(kids) >= 3 and self.reader.word_between(kids[-2], kids[-1]) == "else":
            head, branches = kids[:-2], [(kids[-2], True), (kids[-1], False)]
        else:
            head, branches = kids[:-1], [(kids[-1], True)]
        for child in head:
            self.visit(child, held, counted, lambdas, holding, scopes)
        condition = head[-1] if head else None
        for i, (branch, affirmed) in enumerate(branches):
            guarded = counted or (bool(holding.test) and condition is not None and
                                  self.implies(condition, holding.test, affirmed))
            self.visit(branch, held, guarded, lambdas, holding, scopes + (("branch", at, i),))

    def implies(self, expr, test, truth=True):
        """Whether the condition holds only where test(...) is `truth` (its
        result true, or false): a call of it, an && (for true) or || (for
        false) holding such a part, or the ! of the opposite."""
        expr = unwrapped(expr)
        if truth and expr.kind == K.CALL_EXPR:
            return expr.referenced is not None and expr.referenced.spelling == test
        kids = children_of(expr)
        joining = LOGICAL_AND if truth else LOGICAL_OR
        if expr.kind == K.BINARY_OPERATOR and _lib.clang_getCursorBinaryOperatorKind(expr) == joining:
            return any(self.implies(k, test, truth) for k in kids)
        if expr.kind == K.UNARY_OPERATOR and _lib.clang_getCursorUnaryOperatorKind(expr) == LOGICAL_NOT:
            return bool(kids) and self.implies(kids[-1], test, not truth)
        return False

    def exits_unless_test(self, statement, test):
        """`if (!test(...)) return/throw/break/continue;` with no else."""
        kids = children_of(statement)
        if len(kids) != 2 or not self.implies(kids[0], test, False):
            return False
        return self.exits(kids[1])

    def exits(self, statement):
        statement = unwrapped(statement)
        if statement.kind in (K.RETURN_STMT, K.CXX_THROW_EXPR, K.BREAK_STMT, K.CONTINUE_STMT):
            return True
        if statement.kind == K.COMPOUND_STMT:
            kids = children_of(statement)
            return bool(kids) and self.exits(kids[-1])
        return False

    def uninitialised(self, decl):
        """A variable declared without an initialiser: made empty (a
        pybind11 object null, a container empty)."""
        text = self.text_of(decl)
        rest = text[decl.location.offset - decl.extent.start.offset + len(decl.spelling):]
        return rest.strip() == b""

    def note_use(self, holding, var, offset, scopes, how):
        if var is None:
            return
        holding.uses.setdefault(self.place(var), {}).setdefault(offset, (scopes, how))

    @staticmethod
    def released(cursor, ref):
        """The variable a call lets go of through the count, leaving it
        empty: python.release(var), or var.release(python) of a class
        whose release takes the PythonRuns (facts that hold objects)."""
        if ref.spelling != "release" or ref.kind != K.CXX_METHOD:
            return None
        params = list(ref.get_arguments())
        if len(params) != 1:
            return None
        if qualified_name(ref.semantic_parent) == PYTHON_RUNS:
            if params[0].type.kind != ci.TypeKind.LVALUEREFERENCE:
                return None
            target = unwrapped(list(cursor.get_arguments())[0]) if list(cursor.get_arguments()) else None
        elif is_python_runs(params[0].type):
            target = CountReader.object_of(cursor, "release")
        else:
            return None
        return target if target is not None and target.kind == K.DECL_REF_EXPR else None

    @staticmethod
    def place(cursor):
        return (cursor.location.file.name if cursor.location.file else "", cursor.location.offset)

    def judge(self, cursor, ref, lambdas, holding, scopes):
        """A call outside the count: noted where it may run Python code or
        drops Python objects."""
        loc = cursor.location
        drops = self.drops(cursor, ref)
        if drops is not None:
            what, target = drops
            proof = None
            if target is not None and target.kind == K.DECL_REF_EXPR and target.referenced is not None:
                proof = (self.place(target.referenced), target.extent.start.offset, scopes)
            holding.found.append((loc.file.name, loc.line, loc.column, "drops", what, lambdas, proof))
        if self.counted_callee(ref, holding) or is_quiet(ref):
            return
        key = self.reader.callee_key(ref)
        if key is not None:
            holding.found.append((loc.file.name, loc.line, loc.column, "runs", key, lambdas, None))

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
        """What a call drops of Python objects, or None: (what, the variable
        assigned as a whole, where it may be proven empty, or None)."""
        name = ref.spelling
        owner = ref.semantic_parent
        if ref.kind == K.CXX_METHOD and owner is not None and owner.kind in CLASS_KINDS:
            container = type_name(owner.type)
            if (name in DROPPING_MEMBERS or (container == "std::optional" and name in DROPPING_OPTIONAL)) and \
                    owning_container(owner.type):
                target = self.object_of(cursor, name)
                if name == "operator=":
                    return f"assignment of {self.spelled(target, owner.type)}", target
                return f"{name}() of {self.spelled(target, owner.type)}", None
            if name == "operator=" and owns_python_objects(owner.type):
                target = self.object_of(cursor, name)
                element = self.element_of(target)
                if element is not None:
                    return f"assignment to an element of {element}", None
                # a pybind11 object, or a class of the project holding one, as a whole
                return f"assignment of {self.spelled(target, owner.type)}", target
            if name == "dec_ref" and container == "pybind11::handle":
                return f"dec_ref() of {self.spelled(self.object_of(cursor, name), owner.type)}", None
            return None
        if name in DECREFS and not in_project(ref):
            args = list(cursor.get_arguments())
            if args and null_literal(args[-1]):
                return None
            return self.macro_name(cursor, name), None
        if qualified_name(ref) in DROPPING_FREE:
            args = [a for a in cursor.get_arguments()]
            if args and owning_container(args[0].type):
                return f"{qualified_name(ref)} on {self.spelled(args[0], args[0].type)}", None
        return None

    def macro_name(self, cursor, name):
        """Py_XSETREF, Py_CLEAR...: the macro the call of Py_DECREF was
        written as, where it was written in one."""
        file, offset = cursor.location.file, cursor.location.offset
        if file is None:
            return name
        word = re.match(rb"\w+", self.reader.text_of(file.name)[offset:offset + 64])
        return word.group().decode() if word and word.group().startswith(b"Py_") else name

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
        .front(), .back(), a pair's .first or .second, std::get, a built-in
        array's [i]), where it holds Python objects."""
        if target is not None and target.kind == K.ARRAY_SUBSCRIPT_EXPR:
            inner = [unwrapped(c) for c in target.get_children()]
            return self.spelled(inner[0], inner[0].type) if inner else None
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

        for file, line, col, kind, what, around, proof in holding.found:
            if any(counted(v) for v in around) or (proof is not None and self.empty_before(holding, *proof)):
                continue
            if holding.test is not None:
                kind = "quiet " + kind
                holder = (holding.name, holding.test)
            else:
                holder = holding.name
            self.reader.unit.uncounted.append((file, line, col, kind, what, holder))

    @staticmethod
    def empty_before(holding, var, at, scopes):
        """Whether the variable is empty where it is assigned at `at`: on
        every path there, the last thing done to it made it empty (its
        declaration without an initialiser, or a release through the
        count). The use before it in the source is that last thing where
        it stands on every path to the assignment (in no branch, loop or
        lambda that the assignment is not in) and the assignment stands in
        no loop or lambda that it is not in; a use in another branch of an
        if or ?: around the assignment is on no path to it."""
        mine = set(scopes)
        prior = None
        for offset, (where, how) in holding.uses.get(var, {}).items():
            if offset >= at:
                continue
            if any(s[0] == "branch" and ("branch", s[1], 1 - s[2]) in mine for s in where):
                continue
            if prior is None or offset > prior[0]:
                prior = (offset, where, how)
        if prior is None or prior[2] == "other":
            return False
        theirs = set(prior[1])
        return theirs <= mine and all(s in theirs for s in mine if s[0] == "repeats")


COUNT_MESSAGES = {
    "runs": "{what} runs Python code{why} outside the run count of {holder}: run it inside python([&] {{ ... }}), "
            "hand it the PythonRuns, or take an operation of the quiet list (OSTREL_QUIET)",
    "drops": "{what} outside the run count of {holder} drops references to Python objects, and a finaliser "
             "(__del__) can run: let them go with python.release(...), inside python([&] {{ ... }}), or after "
             "the call's last read",
    "fast": "{holder} reads {what} (line {line}), a fact that holds only while no Python code runs, and holds no "
            "PythonRuns to tell whether any ran since: give it one (a local PythonRuns or a parameter) and run "
            "what may be Python through it",
    "quiet runs": "{what} runs Python code{why} in the quiet operation {holder} outside the count and outside "
                  "{test}: run it inside python([&] {{ ... }}) or under its test (OSTREL_QUIET_WHEN)",
    "quiet drops": "{what} in the quiet operation {holder} drops references to Python objects outside the count "
                   "and outside {test}, and a finaliser (__del__) can run: let them go with python.release(...) "
                   "or under its test (OSTREL_QUIET_WHEN)",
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
            test = ""
            if isinstance(holder, tuple):
                holder, test = holder
                test = f"its test {test}()" if test else "any test (it has none: OSTREL_QUIET_WHEN names one)"
            if kind.endswith("runs"):
                reason = key_runs(what)
                if reason is None:
                    continue
                callee = (what[1] if what[0] == "r" else names.get(what[1], what[1])).split("::")[-1]
                reason = reason.split("::")[-1]
                why = "" if reason == callee else f" ({reason})"
                text = COUNT_MESSAGES[kind].format(what=callee, why=why, holder=holder, test=test)
            else:
                text = COUNT_MESSAGES[kind].format(what=what, holder=holder, test=test)
            lines.add((os.path.relpath(file, ROOT), line, col, text))
        for file, line, col, name, what, read_at, function in unit.fast:
            if only and file not in only:
                continue
            # a function that runs no Python code uses what it read before
            # anything could change it, and hands its answer to its caller
            if key_runs(("f", function, "")) is None:
                continue
            lines.add((os.path.relpath(file, ROOT), line, col,
                       COUNT_MESSAGES["fast"].format(holder=name, what=what, line=read_at)))
    return [f"{f}:{l}:{c}: {m}" for f, l, c, m in sorted(lines)]


# ---- The third rule: no static that C++ destroys holds a Python object ---------------

STATIC_MESSAGE = ("{how} '{name}' ({type}) holds Python objects, and C++ destroys it at exit, when the interpreter "
                  "may be finalised or gone: hold it through a reference to one made with new "
                  "(static auto& {name} = *new ...), or as a PyObject*")


def judge_statics(units, only):
    """The statics rule's lines: each variable of static or thread storage
    duration whose destructor, run by C++ at exit, drops Python objects."""
    lines = set()
    for unit in units:
        for file, line, col, name, type_spelling, how in unit.statics:
            if only and file not in only:
                continue
            lines.add((os.path.relpath(file, ROOT), line, col,
                       STATIC_MESSAGE.format(how=how, name=name, type=type_spelling)))
    return [f"{f}:{l}:{c}: {m}" for f, l, c, m in sorted(lines)]


# ---- Compile commands ------------------------------------------------------------

# The CPython versions the package supports (scripts/setup.sh builds the
# newest, scripts/test-versions.sh the others). Their headers differ, and so
# do the project's #if branches on PY_VERSION_HEX and the calls they make:
# every source is read once with each one's headers.
SUPPORTED_PYTHONS = ("3.11", "3.12", "3.13")


def gcc_include_dir():
    """The compiler's own headers (stddef.h and the like), which the
    libclang of the package registry does not ship."""
    out = subprocess.run(["g++", "-print-file-name=include"], capture_output=True, text=True, check=True)
    return out.stdout.strip()


def parse_flags(entry):
    """The compile command as libclang takes it: no precompiled header (the
    build's is gcc's), no output files, no gcc-only options."""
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


def prefix_header(entry):
    """The header the compile command includes before the source (-include),
    which the build precompiles, or None."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    for word, after in zip(words, words[1:]):
        if word == "-include":
            return os.path.normpath(os.path.join(entry["directory"], after))
    return None


def sources(build):
    """Each C++ source of the project in the build: its flags (parse_flags)
    and the header it is compiled with first (prefix_header)."""
    path = os.path.join(build, "compile_commands.json")
    with open(path) as f:
        entries = json.load(f)
    seen = {}
    for entry in entries:
        file = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if file.startswith(ROOT + "/src/") and file.endswith(".cpp") and file not in seen:
            seen[file] = (parse_flags(entry), prefix_header(entry))
    return seen


# ---- The CPython headers each source is read with -------------------------------

INCLUDE_OPTIONS = ("-I", "-isystem", "-idirafter", "-iquote")


def include_dirs(flags):
    """(position in flags, option, directory) of each include directory."""
    found = []
    for i, word in enumerate(flags):
        if word in INCLUDE_OPTIONS and i + 1 < len(flags):
            found.append((i + 1, word, flags[i + 1]))
        elif word.startswith("-I") and len(word) > 2:
            found.append((i, "-I", word[2:]))
    return found


def python_version_of(include):
    """"3.13" for the headers of CPython 3.13.x (patchlevel.h), or None."""
    try:
        with open(os.path.join(include, "patchlevel.h")) as f:
            for line in f:
                words = line.split()
                if words[:2] == ["#define", "PY_VERSION"]:
                    return ".".join(words[2].strip('"').split(".")[:2])
    except OSError:
        return None
    return None


def with_python(flags, include):
    """The flags with the directory that holds Python.h replaced by `include`."""
    out = list(flags)
    for at, option, directory in include_dirs(flags):
        if os.path.isfile(os.path.join(directory, "Python.h")):
            out[at] = include if out[at] == directory else "-I" + include
    return out


def interpreter(version):
    """CPython `version` as scripts/setup.sh finds it: pyenv's copy where
    there is one, else python<version> on PATH."""
    roots = [os.environ.get("PYENV_ROOT", ""), os.path.expanduser("~/.pyenv")]
    if shutil.which("pyenv"):
        out = subprocess.run(["pyenv", "root"], capture_output=True, text=True)
        roots.insert(0, out.stdout.strip())
    for root in filter(None, roots):
        for candidate in sorted(glob.glob(os.path.join(root, "versions", version + "*", "bin", "python" + version))):
            if os.access(candidate, os.X_OK):
                return candidate
    return shutil.which("python" + version)


def python_headers(commands, versions):
    """[(version, include directory)] for each CPython to read the sources
    with, the build's own first. LookupError names one whose headers are
    nowhere to be found."""
    built = {directory for flags, _ in commands.values() for _, _, directory in include_dirs(flags)
             if os.path.isfile(os.path.join(directory, "Python.h"))}
    if len(built) != 1:
        raise LookupError(f"the build names {len(built)} directories holding Python.h, not one")
    build_include = built.pop()
    build_version = python_version_of(build_include)
    found = [(build_version, build_include)]
    for version in versions:
        if version == build_version:
            continue
        python = interpreter(version)
        include = None
        if python:
            out = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['include'])"],
                                 capture_output=True, text=True)
            include = out.stdout.strip()
        if not include or python_version_of(include) != version or \
                not os.path.isfile(os.path.join(include, "Python.h")):
            raise LookupError(f"no headers of CPython {version} (pyenv's copy or python{version} on PATH, "
                              f"with its headers): every supported CPython is read")
        found.append((version, include))
    return found


def search_key(flags):
    """The flags as far as a precompiled header tells them apart: include
    directories that hold no name in common find the same files in any
    order (the build lists pybind11's and CPython's in either order)."""
    dirs = include_dirs(flags)
    names = [set(os.listdir(directory)) if os.path.isdir(directory) else set() for _, _, directory in dirs]
    if any(names[i] & names[j] for i in range(len(names)) for j in range(i)):
        return tuple(flags)
    at = {position for position, _, _ in dirs}
    rest = tuple(word for i, word in enumerate(flags) if i not in at and i + 1 not in at)
    return rest, tuple(sorted((option, directory) for _, option, directory in dirs))


def precompile(flags, workdir, header=None, helpers=False):
    """The header every source is compiled with first (the build's, else
    the interpreter's and pybind11's), parsed once and shared by every
    source read with these flags: most of each source's parse time. Returns
    the precompiled header's path, or None, and what the project's
    functions it holds tell (a Unit: the sources see them only through the
    precompiled header, which they do not read again)."""
    name = hashlib.sha1(repr((header, flags)).encode()).hexdigest()[:16]
    if header is None:
        header = os.path.join(workdir, f"outside-{name}.hpp")
        with open(header, "w") as f:
            f.write("#include <Python.h>\n#include <pybind11/cast.h>\n")
            for name in ("algorithm", "array", "functional", "map", "memory", "optional", "string", "string_view",
                         "utility", "vector", "unordered_map", "cmath"):
                f.write(f"#include <{name}>\n")
    tu = ci.Index.create(excludeDecls=True).parse(header, args=flags + ["-x", "c++-header"])
    if any(d.severity >= ci.Diagnostic.Error for d in tu.diagnostics):
        return None, Unit()
    unit = Reader(tu, helpers=helpers, headers_read=set()).run()
    pch = os.path.join(workdir, f"{name}.pch")
    tu.save(pch)
    return pch, unit


def read_program(commands, pythons, jobs, helpers=False):
    """What every source tells, read with the headers of each CPython
    (python_headers): version -> units."""
    extra = ["-isystem", gcc_include_dir(), "-Wno-everything"]
    with tempfile.TemporaryDirectory() as workdir, ProcessPoolExecutor(max(1, jobs)) as pool:
        # One precompiled header per CPython and set of flags, made in parallel.
        planned = {}
        reads = []
        for version, include in pythons:
            for file, (flags, prefix) in sorted(commands.items()):
                flags = with_python(flags, include) + extra
                key = (version, prefix, search_key(flags))
                planned.setdefault(key, flags)
                reads.append((version, file, flags, key))
        made = {key: pool.submit(precompile, flags, workdir, key[1], helpers) for key, flags in planned.items()}
        units = {version: [] for version, _ in pythons}
        for key, future in made.items():
            units[key[0]].append(future.result()[1])
        jobs = []
        for version, file, flags, key in reads:
            pch, _ = made[key].result()
            if pch:
                flags = flags + ["-include-pch", pch]
            elif key[1]:
                flags = flags + ["-include", key[1]]
            jobs.append((file, flags, helpers, version))
        for (version, *_), unit in zip(reads, pool.map(read_unit, jobs)):
            units[version].append(unit)
    return units


def judge_versions(units, only, rule=None):
    """A rule's lines (judge(), or judge_count()) for the units read with
    each CPython's headers (version -> units); a line found with some of
    them only names those."""
    rule = rule or judge
    found = {}
    for version, read in units.items():
        for line in rule(read, only):
            found.setdefault(line, []).append(version)
    return sorted(line if len(versions) == len(units) else f"{line} (CPython {', '.join(versions)})"
                  for line, versions in found.items())


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "venv"))
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--pythons", default=",".join(SUPPORTED_PYTHONS),
                        help="the CPython versions whose headers the sources are read with")
    parser.add_argument("--helpers", action="store_true",
                        help="list the candidates for the OSTREL_CALLEE_FIRST marker instead of findings")
    parser.add_argument("--rule", choices=("order", "count", "statics", "all"), default="all",
                        help="the rule to report on: the order of operands, the run count, the statics C++ "
                             "destroys, or all of them (the default)")
    parser.add_argument("files", nargs="*")
    options = parser.parse_args(argv)

    commands = sources(options.build)
    if not commands:
        print(f"order-check: no C++ source of the project in {options.build}/compile_commands.json", file=sys.stderr)
        return 2
    try:
        pythons = python_headers(commands, options.pythons.split(","))
    except LookupError as error:
        print(f"order-check: {error}", file=sys.stderr)
        return 2
    if options.helpers:
        pythons = pythons[:1]
    only = {os.path.abspath(f) for f in options.files}
    units = read_program(commands, pythons, options.jobs, options.helpers)
    errors = [f"{e} (CPython {version})" for version, read in units.items() for unit in read for e in unit.errors]
    if errors:
        for error in errors:
            print(f"order-check: {error}", file=sys.stderr)
        return 2
    if options.helpers:
        listed = [entry for entry in helper_candidates(units[pythons[0][0]])
                  if not only or os.path.join(ROOT, entry[0]) in only]
        for file, line, col, text, _ in listed:
            print(f"{file}:{line}:{col}: {text}")
        marked = sum(1 for entry in listed if entry[4])
        print(f"order-check: {len(listed)} helper(s) run Python code before they use a parameter, "
              f"{marked} of them marked", file=sys.stderr)
        return 0
    found = judge_versions(units, only, judge) if options.rule in ("order", "all") else []
    uncounted = judge_versions(units, only, judge_count) if options.rule in ("count", "all") else []
    statics = judge_versions(units, only, judge_statics) if options.rule in ("statics", "all") else []
    for line in found + uncounted + statics:
        print(line)
    if found:
        print(f"order-check: {len(found)} place(s) where C++ leaves open the order of operands that run Python code",
              file=sys.stderr)
    if uncounted:
        print(f"order-check: {len(uncounted)} place(s) where a function holding a PythonRuns runs Python code or "
              f"drops Python objects outside the count", file=sys.stderr)
    if statics:
        print(f"order-check: {len(statics)} static(s) holding Python objects that C++ destroys at exit",
              file=sys.stderr)
    return 1 if found or uncounted or statics else 0


if __name__ == "__main__":
    sys.exit(main())
