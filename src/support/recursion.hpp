// One level of a recursive walk written in C++ (a tree serialised, a depth
// measured), held to the bounds the same walk written in Python would meet.
//
//   py::object walk(py::handle node) {
//       RecursionGuard level(" while serializing data");
//       ...walk(child)...
//   }
//
// Python code doing such a walk raises RecursionError near
// sys.getrecursionlimit() frames; a native walk counts its levels (per
// thread) against the same limit. The interpreter's own C-level counter says
// nothing about the stack a thread has left (threads may get far less than
// the main thread), so the guard also raises RecursionError when the
// thread's stack is nearly used up. Every recursive native walk takes one.
#pragma once

#include <Python.h>

namespace ostrel {

class RecursionGuard {
public:
    // Raises RecursionError ("maximum recursion depth exceeded<where>")
    // through py::error_already_set when the walk may go no deeper.
    explicit RecursionGuard(const char* where);
    ~RecursionGuard();
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

}  // namespace ostrel
