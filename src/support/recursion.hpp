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
// thread's stack is nearly used up. Every recursive native walk takes one,
// or, where the walk is hot, a RecursionWalk.
#pragma once

#include <Python.h>

#include <cstdint>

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

// The same bounds for a walk that counts its own levels: the thread's
// count, the limit and where the stack may end are read once, when the walk
// starts, so a level costs two compares and no thread-local read.
//
//   RecursionWalk walk(" while serializing data");
//   py::object visit(node) {
//       RecursionWalk::Level level(walk);
//       ...
//       { RecursionWalk::CallOut out(walk); ...call Python code... }
//       ...visit(child)...
//   }
//
// While the walk runs Python code it says so with a CallOut: the thread's
// count then carries the walk's levels, so that a walk that code starts
// counts on from them, and the limit is read anew afterwards, since that
// code may have changed it. Code that runs Python unannounced (a __del__)
// may let a walk it starts go deeper by this walk's levels; the stack check
// still holds it.
class RecursionWalk {
public:
    explicit RecursionWalk(const char* where);
    RecursionWalk(const RecursionWalk&) = delete;
    RecursionWalk& operator=(const RecursionWalk&) = delete;

    class Level {
    public:
        explicit Level(RecursionWalk& walk) : walk_(walk) {
            char here;
            if (walk.depth_ >= walk.room_ || reinterpret_cast<std::uintptr_t>(&here) < walk.stack_limit_) walk.fail();
            ++walk.depth_;
        }
        ~Level() { --walk_.depth_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        RecursionWalk& walk_;
    };

    class CallOut {
    public:
        explicit CallOut(RecursionWalk& walk);
        ~CallOut();
        CallOut(const CallOut&) = delete;
        CallOut& operator=(const CallOut&) = delete;

    private:
        RecursionWalk& walk_;
        int saved_;
    };

private:
    [[noreturn]] void fail() const;

    const char* where_;
    int base_;  // the thread's count when the walk started
    int room_;  // the levels the limit leaves the walk
    int depth_ = 0;
    std::uintptr_t stack_limit_;
};

}  // namespace ostrel
