// Byte streams as module code handles them.
#pragma once

#include "support/py.hpp"

#include "support/function.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"

namespace ostrel {

namespace py = pybind11;

// A local file's whole content in a new in-memory stream, left at its end:
//     stream = BytesIO()
//     with open(path, "rb") as source:
//         stream.write(source.read())
// with the module's `BytesIO` and `open` as they are at the call.
inline py::object copy_into_memory(const Call& c, py::handle path) {
    py::object stream = call(c.global("BytesIO"_n));
    py::object opened = call(c.global("open"_n), path, "rb"_n);
    with_block(opened, [&](py::handle source) { method_of(stream, "write"_n)(call_method(source, "read"_n)); });
    return stream;
}

}  // namespace ostrel
