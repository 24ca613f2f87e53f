// Statements whose run-time behaviour C++ code needs exactly as Python has
// it: the `with` block, `try`/`finally`, and unpacking into names.
//
//   with_block(manager, [&](py::handle entered) { ... });
//       with manager as entered: ...
//   run_finally([&] { ... }, [&] { ... });
//       try: ... finally: ...
//   py::tuple items = unpack(value, 3);
//       a, b, c = value
//
// An error raised while an earlier one is being handled (by __exit__, or by
// the `finally` part) carries the earlier one as its __context__, as the
// statement would make it.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace ostrel {

namespace py = pybind11;

void with_block(py::handle manager, const std::function<void(py::handle entered)>& body);

void run_finally(const std::function<void()>& body, const std::function<void()>& cleanup);

// The interpreter's own errors: "cannot unpack non-iterable X object",
// "not enough values to unpack (expected n, got k)", "too many values to
// unpack (expected n...)".
py::tuple unpack(py::handle value, Py_ssize_t count);

}  // namespace ostrel
