// The cyclic garbage collector held off while a fast path runs outside its
// run count.
//
// On CPython 3.11, making any object the collector tracks (a list, a dict, a
// tuple) can run a collection there and then, and the finalisers of the
// garbage it finds are app code that no count sees: a fast path that
// relies on no Python code running between its counted runs would be wrong
// about it. From 3.12 on, the interpreter only asks for a collection there
// and runs it from its eval loop, that is where Python code runs anyway,
// inside a count. So on 3.11 a fast path holds the collector off for the
// stretch it relies on, and lifts the hold wherever it runs Python code
// (PythonRuns does both for its owner) and at its end; on later versions
// the hold does nothing.
//
//   CollectorHeld held;        // PyGC_Disable(): the app's state kept
//   ...no Python code runs...
//   held.lift();               // the app's state given back
//
// Lifting gives back what taking found, so an app that turned the collector
// off itself keeps it off, and one that turns it off inside a counted run
// finds it so afterwards.
#pragma once

#include "support/py.hpp"

namespace ostrel {

#if PY_VERSION_HEX < 0x030C0000
inline constexpr bool kCollectorRunsOnAllocation = true;
#else
inline constexpr bool kCollectorRunsOnAllocation = false;
#endif

// Holds nest on a thread: the outermost takes the collector off and keeps
// the app's state, the innermost lift at depth zero gives it back. A
// counted run lifts every hold of its thread for its length, since the
// code it runs is the app's, with the collector as the app left it.
class CollectorHeld {
public:
    explicit CollectorHeld(bool hold = true) {
        if (hold) take();
    }
    ~CollectorHeld() { lift(); }
    CollectorHeld(const CollectorHeld&) = delete;
    CollectorHeld& operator=(const CollectorHeld&) = delete;
    CollectorHeld(CollectorHeld&& other) noexcept : held_(other.held_) { other.held_ = false; }
    CollectorHeld& operator=(CollectorHeld&& other) noexcept {
        if (this != &other) {
            lift();
            held_ = other.held_;
            other.held_ = false;
        }
        return *this;
    }

    // Holds the collector off (3.11).
    void take() {
        if constexpr (kCollectorRunsOnAllocation) {
            if (held_) return;
            held_ = true;
            Thread& thread = this_thread();
            if (thread.depth++ == 0) thread.app_enabled = PyGC_Disable() != 0;
        }
    }
    // Lets go of this hold: the last one gives the app's state back.
    void lift() {
        if constexpr (kCollectorRunsOnAllocation) {
            if (!held_) return;
            held_ = false;
            Thread& thread = this_thread();
            if (--thread.depth == 0 && thread.app_enabled) PyGC_Enable();
        }
    }

    // Every hold of the thread lifted for a scope (a counted run of Python
    // code), and taken again at its end however it ends, with the state
    // the run left the collector in kept as the app's.
    class Lifted {
    public:
        Lifted() {
            if constexpr (kCollectorRunsOnAllocation) {
                Thread& thread = this_thread();
                depth_ = thread.depth;
                if (depth_ == 0) return;
                thread.depth = 0;
                if (thread.app_enabled) PyGC_Enable();
            }
        }
        ~Lifted() {
            if constexpr (kCollectorRunsOnAllocation) {
                if (depth_ == 0) return;
                Thread& thread = this_thread();
                thread.app_enabled = PyGC_Disable() != 0;
                thread.depth = depth_;
            }
        }
        Lifted(const Lifted&) = delete;
        Lifted& operator=(const Lifted&) = delete;

    private:
        int depth_ = 0;
    };

private:
    struct Thread {
        int depth = 0;
        bool app_enabled = false;
    };
    static Thread& this_thread() {
        static thread_local Thread thread;
        return thread;
    }

    bool held_ = false;
};

}  // namespace ostrel
