// MockedEntityList: a sequence of entity doubles posing as the platform's
// entity list, which can carry an error that it raises when it is used
// rather than when it is made.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "testing/testing.hpp"

namespace ostrel::testing {
namespace {

py::object list_class(Call& c) { return c.global("EntityList"_n); }

constexpr Params kInit{"(self, entities: 'Sequence[MockedEntity]', *, error: 'Type[Exception]' = None)"};

py::object list_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "_entities"_n, c[kInit["entities"]]);
    set_attr(self, "_error"_n, c[kInit["error"]]);
    return py::none();
}

// The wrapped sequence, unless an error was stored: that is raised instead.
py::object entities(Call& c) {
    py::object error = get_attr(c.self(), "_error"_n);
    if (truthy(error)) raise_value(error);
    return get_attr(c.self(), "_entities"_n);
}

constexpr Params kGetItem{"(self, index: 'int') -> 'MockedEntity'"};

// Each use goes to the wrapped sequence's own method, so its answers and
// errors are the sequence's.
py::object list_len(Call& c) { return call_method(entities(c), "__len__"_n); }
py::object list_getitem(Call& c) { return call_method(entities(c), "__getitem__"_n, c[kGetItem["index"]]); }
py::object list_iter(Call& c) { return call_method(entities(c), "__iter__"_n); }

}  // namespace

ClassDecl mocked_entity_list_class() {
    return ClassDecl{"MockedEntityList", {}, nullptr, {
        property("__class__", "(self) -> 'Type'", list_class),
        method("__init__", kInit, list_init),
        method("__len__", "(self) -> 'int'", list_len),
        method("__getitem__", kGetItem, list_getitem),
        method("__iter__", "(self) -> 'Iterator[MockedEntity]'", list_iter),
    }};
}

}  // namespace ostrel::testing
