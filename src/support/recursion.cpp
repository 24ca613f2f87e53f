#include "support/recursion.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/py.hpp"
#include "support/quiet.hpp"

namespace ostrel {
namespace {

namespace py = pybind11;

// Room kept free below the deepest level: raising and reporting the error,
// and the C code the interpreter runs meanwhile, need stack of their own. A
// small thread stack keeps a quarter of itself, so that shallow walks still
// run there.
constexpr std::size_t kStackReserve = 128 * 1024;

thread_local int levels = 0;

// Where this thread's stack may end for a walk, found once per thread; 0
// where the platform cannot tell (the level count still applies).
std::uintptr_t stack_limit() {
    thread_local std::uintptr_t limit = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
        void* low = nullptr;
        std::size_t size = 0;
        int rc = pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
        if (rc != 0) return std::uintptr_t{0};
        return reinterpret_cast<std::uintptr_t>(low) + std::min(kStackReserve, size / 4);
    }();
    return limit;
}

bool stack_nearly_used() {
    char here;
    return reinterpret_cast<std::uintptr_t>(&here) < stack_limit();
}

}  // namespace

RecursionGuard::RecursionGuard(const char* where) {
    if (levels >= Py_GetRecursionLimit() || stack_nearly_used()) {
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
        throw py::error_already_set();
    }
    ++levels;
}

RecursionGuard::~RecursionGuard() { --levels; }

RecursionWalk::RecursionWalk(const char* where)
    : where_(where), base_(levels), room_(Py_GetRecursionLimit() - levels), stack_limit_(stack_limit()) {}

void RecursionWalk::fail() const {
    raise_builtin(PyExc_RecursionError, std::string("maximum recursion depth exceeded") + where_);
}

RecursionWalk::CallOut::CallOut(RecursionWalk& walk) : walk_(walk), saved_(levels) { levels = walk.base_ + walk.depth_; }

RecursionWalk::CallOut::~CallOut() {
    levels = saved_;
    walk_.room_ = Py_GetRecursionLimit() - walk_.base_;
}

}  // namespace ostrel
