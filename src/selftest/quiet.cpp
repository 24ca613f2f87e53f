// Probes of what tells that no Python code runs (dealloc.hpp, positions.hpp,
// the attribute-name test of objects.hpp), for the support-layer tests.
#include "support/dealloc.hpp"
#include "support/iteration.hpp"
#include "support/module.hpp"
#include "support/objects.hpp"
#include "support/positions.hpp"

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

}  // namespace

void add_quiet_probes(ModuleBuilder& m) {
    m.function("frees_quietly", kObject, frees_quietly_probe);
    m.function("own_names_are_texts", kObject, own_names_probe);
    m.function("has_own_attributes", kObject, own_attributes_probe);
    m.function("positions", kPositions, positions);
}

}  // namespace ostrel::selftest
