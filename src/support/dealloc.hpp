// Whether letting an object go can run Python code.
//
// Dropping the last reference to an object deallocates it, and with it
// whatever only it held; a __del__, a weak reference's callback or a class
// of an extension module may run code then. A fast path that keeps an
// object alive for a while where Python would already have let it go (a
// layer taken out of a list in one pass at the end instead of one at a
// time) changes nothing an app can see only where that deallocation runs
// no code:
//
//   if (!frees_quietly(layer)) ...take Python's route, letting each go in turn...
//
// The answer is by type and does not count references: an object counts as
// freed, and so does everything it holds, however many other holders they
// have. That is cautious (what others hold is not freed at all) and sound
// (two references from within what is freed are both dropped).
#pragma once

#include "support/py.hpp"

namespace ostrel {

namespace py = pybind11;

// True where the object's deallocation, and that of everything it holds,
// runs no Python code: immutable builtin values; exact lists, tuples and
// dicts of such objects; instances of classes made by a class statement
// (on object, dict, list, tuple, str, int, float or bytes) without __del__
// and without weak references to them, holding such objects. Classes
// themselves count as quiet where they stand in their own __mro__, which
// holds them while they live, or are the interpreter's own. Anything nested
// deeper than a few levels, or of any other type, is not known to be quiet;
// nor is anything before learn_class_statement_dealloc has run.
bool frees_quietly(PyObject* obj);

// Finds, once, how the interpreter frees instances of a class made by a
// class statement (by making such a class: Python code). Every module
// does it when it is made, before any of its code can ask.
void learn_class_statement_dealloc();

// The class's part of that: instances of the class, without weak
// references and holding only what frees quietly, free quietly.
bool class_frees_quietly(PyTypeObject* type);

}  // namespace ostrel
