// The four choices an app makes by enumeration member: calculation model,
// consolidation model, drain type and drain grid. The request carries each
// member by its integer value.
#include <utility>
#include <vector>

#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// An enumeration whose members are annotated with the enumeration's own name.
ClassDecl enumeration(const char* name, std::vector<std::pair<const char*, long>> members) {
    ClassDecl decl{name, {"Enum"}, nullptr, {}};
    for (const auto& [member, value] : members)
        decl.members.push_back(annotation(member, name, [value](ModuleBuilder&) -> py::object {
            return py::int_(value);
        }));
    return decl;
}

}  // namespace

ClassDecl calculation_model_class() {
    return enumeration("CalculationModel", {{"NEN_KOPPEJAN", 0}, {"NEN_BJERRUM", 1}, {"ISOTACHE", 2}});
}

ClassDecl consolidation_model_class() {
    return enumeration("ConsolidationModel", {{"DARCY", 0}, {"TERZAGHI", 1}});
}

ClassDecl drain_type_class() { return enumeration("DrainType", {{"STRIP", 0}, {"COLUMN", 1}, {"SAND_WALL", 2}}); }

ClassDecl drain_grid_class() {
    return enumeration("DrainGrid", {{"TRIANGULAR", 0}, {"RECTANGULAR", 1}, {"UNDETERMINED", 2}});
}

}  // namespace ostrel::mardune
