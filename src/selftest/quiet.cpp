// Probes of what tells that no Python code runs (dealloc.hpp, positions.hpp,
// the attribute-name test of objects.hpp), for the support-layer tests.
#include <optional>
#include <string>

#include "support/dealloc.hpp"
#include "support/iteration.hpp"
#include "support/module.hpp"
#include "support/objects.hpp"
#include "support/positions.hpp"
#include "support/quiet.hpp"

namespace ostrel::selftest {
namespace {

constexpr Params kObject{"(obj: 'object') -> 'bool'"};

py::object frees_quietly_probe(Call& c) { return py::bool_(frees_quietly(c[kObject["obj"]].ptr())); }
py::object own_names_probe(Call& c) { return py::bool_(own_names_are_texts(c[kObject["obj"]].ptr())); }
py::object own_attributes_probe(Call& c) { return py::bool_(has_own_attributes(c[kObject["obj"]].ptr())); }

// [items.index(value) for value in values], each through one ListPositions;
// `quiet` vouches that nothing runs between the searches.
constexpr Params kPositions{"(items: 'list', values: 'list', quiet: 'bool') -> 'list'"};

py::object positions(Call& c) {
    ListPositions found(c[kPositions["items"]], truthy(c[kPositions["quiet"]]));
    py::list result;
    for (py::handle value : items_of(c[kPositions["values"]])) result.append(found.of(value));
    return result;
}

// (what the operation gave, whether it went through the run count)
py::object counted(PythonRuns& python, std::uint64_t before, py::object result) {
    return py::make_tuple(result, py::bool_(python.count() != before));
}

py::object isoformat_probe(Call& c) {
    PythonRuns python;
    quiet_isoformat(c[kObject["obj"]], python);  // the datetime interface, imported the first time
    std::uint64_t before = python.count();
    py::object made = isoformat_of(c[kObject["obj"]], python);
    return counted(python, before, made);
}

// (what the operation gave, whether it went through the count) for the
// quiet operations on one value: str, repr, len and list.
constexpr Params kOperation{"(name: 'str', obj: 'object') -> 'tuple'"};

py::object operation_probe(Call& c) {
    py::handle value = c[kOperation["obj"]];
    std::string name = str_utf8(c[kOperation["name"]]);
    PythonRuns python;
    py::object made;
    if (name == "str") made = text_of(value, python);
    else if (name == "repr") made = from_utf8(repr_of(value, python));
    else if (name == "len") made = py::int_(length_of(value, python));
    else if (name == "list") made = list_copy(value, python);
    else raise_builtin(PyExc_ValueError, "no such operation: " + name);
    return counted(python, 0, made);
}

// a != b where the interpreter compares the two itself, else None.
constexpr Params kPair{"(a: 'object', b: 'object') -> 'object'"};

py::object not_equal_probe(Call& c) {
    std::optional<bool> differ = plain_not_equal(c[kPair["a"]].ptr(), c[kPair["b"]].ptr());
    if (!differ) return py::none();
    return py::bool_(*differ);
}

// The exact int's value where it fits a long, else None.
py::object exact_long_probe(Call& c) {
    long value;
    if (!exact_long(c[kObject["obj"]].ptr(), value)) return py::none();
    return py::int_(value);
}

// (proven quiet, what dict[key] found or None).
constexpr Params kItem{"(target: 'object', key: 'object') -> 'tuple'"};

py::object plain_item_probe(Call& c) {
    PyObject* found;
    bool proven = plain_item(c[kItem["target"]].ptr(), c[kItem["key"]].ptr(), found);
    return py::make_tuple(py::bool_(proven), found ? py::reinterpret_borrow<py::object>(found) : py::none());
}

constexpr Params kFill{"(target: 'object', key: 'object', value: 'object') -> 'None'"};

py::object fill_probe(Call& c) {
    fill(c[kFill["target"]], c[kFill["key"]].ptr(), c[kFill["value"]]);
    return py::none();
}

// The object make() gives let go through a count, held by the probe alone.
constexpr Params kMake{"(make: 'object') -> 'tuple'"};

py::object release_probe(Call& c) {
    PythonRuns python;
    py::object held = python([&] { return call(c[kMake["make"]]); });
    std::uint64_t before = python.count();
    python.release(held);
    return counted(python, before, py::none());
}

}  // namespace

void add_quiet_probes(ModuleBuilder& m) {
    m.function("frees_quietly", kObject, frees_quietly_probe);
    m.function("own_names_are_texts", kObject, own_names_probe);
    m.function("has_own_attributes", kObject, own_attributes_probe);
    m.function("positions", kPositions, positions);
    m.function("isoformat_of", kObject, isoformat_probe);
    m.function("fill", kFill, fill_probe);
    m.function("release", kMake, release_probe);
    m.function("quiet_operation", kOperation, operation_probe);
    m.function("plain_not_equal", kPair, not_equal_probe);
    m.function("exact_long", kObject, exact_long_probe);
    m.function("plain_item", kItem, plain_item_probe);
}

}  // namespace ostrel::selftest
