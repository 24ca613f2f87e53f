// MockedEntityList: a sequence of entity doubles posing as the platform's
// entity list, which can carry an error that it raises when it is used
// rather than when it is made.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "testing/testing.hpp"

namespace ostrel::testing {
namespace {

OSTREL_NAME(kEntities, "_entities");
OSTREL_NAME(kError, "_error");

py::object list_class(Call& c) { return c.global("EntityList"); }

py::object list_init(Call& c) {
    py::handle self = c.self();
    if (PyObject_SetAttr(self.ptr(), kEntities, c["entities"].ptr()) < 0 ||
        PyObject_SetAttr(self.ptr(), kError, c["error"].ptr()) < 0)
        throw py::error_already_set();
    return py::none();
}

// The wrapped sequence, unless an error was stored: that is raised instead.
py::object entities(Call& c) {
    py::object error = get_attr(c.self(), kError);
    if (truthy(error)) raise_value(error);
    return get_attr(c.self(), kEntities);
}

// Each use goes to the wrapped sequence's own method, so its answers and
// errors are the sequence's.
py::object list_len(Call& c) { return entities(c).attr("__len__")(); }
py::object list_getitem(Call& c) { return entities(c).attr("__getitem__")(c["index"]); }
py::object list_iter(Call& c) { return entities(c).attr("__iter__")(); }

}  // namespace

ClassDecl mocked_entity_list_class() {
    return ClassDecl{"MockedEntityList", {}, nullptr, {
        property("__class__", "(self) -> 'Type'", list_class),
        method("__init__", "(self, entities: 'Sequence[MockedEntity]', *, error: 'Type[Exception]' = None)",
               list_init),
        method("__len__", "(self) -> 'int'", list_len),
        method("__getitem__", "(self, index: 'int') -> 'MockedEntity'", list_getitem),
        method("__iter__", "(self) -> 'Iterator[MockedEntity]'", list_iter),
    }};
}

}  // namespace ostrel::testing
