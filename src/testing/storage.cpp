// mock_Storage: scripts what Storage().get(...) and Storage().list(...)
// answer while a test runs, one listed item per call; set and delete do
// nothing.
#include "support/errors.hpp"
#include "support/iteration.hpp"
#include "support/objects.hpp"
#include "testing/decorators.hpp"

namespace ostrel::testing {
namespace {

constexpr Cells kScope{"get, list, _get, _list, mock_set, mock_delete, mock_get, mock_list"};
constexpr Cells kWrapperScope = kScope.with("func");

constexpr Params kAnything{"(*args: 'Any', **kwargs: 'Any') -> 'None'"};

py::object ignore(Call&) { return py::none(); }

// The next item of a source; when it has run out, the exhaustion error,
// counting the source as the test passed it.
py::object next_of(Call& c, Var items, Var source, Name method, Name argument) {
    try {
        return next_item(cell(c, items));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_StopIteration)) throw;
        raise_exhausted("Storage", method, argument, "mock_Storage", cell(c, source), e);
    }
}

py::object mock_get(Call& c) { return next_of(c, kScope["_get"], kScope["get"], "get"_n, "get"_n); }
// The argument is named 'list_' in the message, as the platform's own
// message names it.
py::object mock_list(Call& c) { return next_of(c, kScope["_list"], kScope["list"], "list"_n, "list_"_n); }

constexpr InnerDef kMockSet{"mock_set", "mock_Storage.<locals>.mock_set", kAnything, ignore, &kScope};
constexpr InnerDef kMockDelete{"mock_delete", "mock_Storage.<locals>.mock_delete", kAnything, ignore, &kScope};
constexpr InnerDef kMockGet{"mock_get", "mock_Storage.<locals>.mock_get", "(*args: 'Any', **kwargs: 'Any') -> 'File'",
                            mock_get, &kScope};
constexpr InnerDef kMockList{"mock_list", "mock_Storage.<locals>.mock_list",
                             "(*args: 'Any', **kwargs: 'Any') -> 'Dict[str, File]'", mock_list, &kScope};

constexpr InnerDef kWrapperDef{
    "wrapper", "mock_Storage.<locals>.decorator.<locals>.wrapper", kWrapper,
    run_patcher<"_mock_Storage", kWrapperScope, "mock_set", "mock_delete", "mock_get", "mock_list">, &kWrapperScope};
constexpr InnerDef kDecoratorDef{"decorator", "mock_Storage.<locals>.decorator", kDecorator, decorate<kWrapperDef>,
                                 &kScope};

constexpr Params kFactory{"(*, get: 'Sequence[File]' = None, list: 'Sequence[Dict[str, File]]' = None) -> 'Callable'"};

// iter(source) when it is truthy, else iter of a new empty list.
py::object items_of(py::handle source) {
    py::object iterated = truthy(source) ? py::reinterpret_borrow<py::object>(source) : py::list();
    PyObject* iterator = PyObject_GetIter(iterated.ptr());
    if (!iterator) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(iterator);
}

py::object mock_storage(Call& c) {
    Scope s(c, kScope);
    py::handle get = c[kFactory["get"]];
    py::handle list = c[kFactory["list"]];
    s.set(kScope["get"], get);
    s.set(kScope["list"], list);
    s.set(kScope["_get"], items_of(get));
    s.set(kScope["_list"], items_of(list));
    // Each replacement is handed to the platform's scope check, read anew
    // for each; its answer takes the replacement's place.
    auto validated = [&](const InnerDef& def) {
        py::object validate = c.global("_validate_storage_scope"_n);
        return call(validate, s.function(def));
    };
    s.set(kScope["mock_set"], validated(kMockSet));
    s.set(kScope["mock_delete"], validated(kMockDelete));
    s.set(kScope["mock_get"], validated(kMockGet));
    s.set(kScope["mock_list"], validated(kMockList));
    return s.function(kDecoratorDef);
}

const char* const kStorageDoc = R"(Decorator that can be used for testing methods which invoke the Storage.

Use the `get` and `list` arguments to tell which file(s) the respective `Storage().get(...)` and `Storage().list(...)`
return, each in the order of the input list.

Example::

    @mock_Storage(get=[File.from_data("abc"), File.from_data("def")],
                  list=[{"data1": File.from_data("abc"), "data2": File.from_data("def")}])
    def test_method(self):
        # code that calls Storage().get(...) twice and Storage().list(...) once
        ...

:param get: Files returned by Storage().get(...), one per call, in order.
:param list: Dicts of files returned by Storage().list(...), one per call, in order.
)";

}  // namespace

FunctionDecl mock_storage_function() { return {"mock_Storage", kFactory, mock_storage, kStorageDoc}; }

}  // namespace ostrel::testing
