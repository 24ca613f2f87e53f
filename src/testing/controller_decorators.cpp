// mock_ParamsFromFile and mock_View: decorators of tests that call a
// controller's methods directly. The patcher gets the module that defines
// the controller and the module of the test.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "testing/decorators.hpp"

namespace ostrel::testing {
namespace {

// Builds decorators that hand a test function, its arguments and two modules to a patcher.
// make_decorator resolves both modules while the factory call runs and keeps them in cells; the
// decorator adds the test function in a cell of its own, and the wrapper passes everything on when
// the test is run. The two factories differ in the inner definitions they supply, and so in the
// patcher that is called in the end. A module that cannot be found therefore shows up when the
// test module is loaded, not when the test runs.
constexpr Cells kScope{"controller_module, testing_module"};
// The wrapper sees both module cells plus func. The names must match those given to run_patcher
// below, which finds its cells by them.
constexpr Cells kWrapperScope = kScope.with("func");

constexpr Params kFactory{"(controller: 'Type[OstrelController]') -> 'Callable'"};

// Both factories: the two modules, found once, then the decorator.
py::object make_decorator(Call& c, const InnerDef& decorator) {
    // The scope has to exist before the cells are set, and it is what the returned decorator
    // closes over.
    Scope s(c, kScope);
    py::object modules = get_attr(c.global("sys"_n), "modules"_n);
    // The module is the one that defines the class: a controller imported into the test from
    // app.beam.controller still gives "app.beam.controller".
    py::object name = get_attr(c[kFactory["controller"]], "__module__"_n);
    // The lookup imports nothing: a name absent from sys.modules raises KeyError. The result is a
    // new reference, which the steal below takes over.
    PyObject* controller_module = PyObject_GetItem(modules.ptr(), name.ptr());
    if (!controller_module) throw py::error_already_set();
    s.set(kScope["controller_module"], py::reinterpret_steal<py::object>(controller_module));
    // This function pushes no frame: the innermost frame is the Python code
    // that called it (the class body or module of the test). Only that frame
    // is taken; the frames further out are not made into objects.
    py::object frame = call_method(c.global("sys"_n), "_getframe"_n, py::int_(0));
    // getmodule answers None when it can tie the frame to no module, for instance for code run
    // from a plain string.
    py::object module = call_method(c.global("inspect"_n), "getmodule"_n, frame);
    py::object cast = c.global("cast"_n);
    py::object testing_module = call(cast, get_attr(c.global("types"_n), "ModuleType"_n), module);
    // This behaves as a Python assert statement: with python -O, __debug__ is false and a None
    // module is stored without an error.
    if (truthy(c.global("__debug__"_n)) && testing_module.is_none()) raise_value(PyExc_AssertionError);
    s.set(kScope["testing_module"], testing_module);
    return s.function(decorator);
}

// The order of the two cell names is the order of the patcher's last arguments: it is called as
// patcher(func, args, kwargs, controller_module, testing_module). Swapping them would compile and
// hand over the wrong modules.
constexpr InnerDef kParamsFromFileWrapper{
    "wrapper", "mock_ParamsFromFile.<locals>.decorator.<locals>.wrapper", kWrapper,
    run_patcher<"_mock_ParamsFromFile", kWrapperScope, "controller_module", "testing_module">, &kWrapperScope};
// One decorator may be applied to several functions: each application makes a wrapper with its own
// func cell, while the module cells are shared.
constexpr InnerDef kParamsFromFileDecorator{"decorator", "mock_ParamsFromFile.<locals>.decorator", kDecorator,
                                            decorate<kParamsFromFileWrapper>, &kScope};

py::object mock_params_from_file(Call& c) { return make_decorator(c, kParamsFromFileDecorator); }

// Takes the same cells in the same order as the wrapper above; the patcher's name is what sends
// the call elsewhere.
constexpr InnerDef kViewWrapper{"wrapper", "mock_View.<locals>.decorator.<locals>.wrapper", kWrapper,
                                run_patcher<"_mock_View", kWrapperScope, "controller_module", "testing_module">,
                                &kWrapperScope};
constexpr InnerDef kViewDecorator{"decorator", "mock_View.<locals>.decorator", kDecorator, decorate<kViewWrapper>,
                                  &kScope};

py::object mock_view(Call& c) { return make_decorator(c, kViewDecorator); }

const char* const kParamsFromFileDoc = R"(Decorator that can be used for testing methods decorated with ParamsFromFile.

Example::

    import unittest

    from ostrel.core import File
    from ostrel.testing import mock_ParamsFromFile

    from app.my_entity_type.controller import MyEntityController

    class TestMyEntityController(unittest.TestCase):

        @mock_ParamsFromFile(MyEntityController)
        def test_process_file(self):
            file = File.from_data("abc")
            returned_dict = MyEntityController().process_file(file)
            self.assertDictEqual(returned_dict, {...})

:param controller: Controller class on which the ParamsFromFile should be mocked.
)";

const char* const kViewDoc = R"(::version(v13.3.0)

Decorator that can be used to mock View decorators (e.g. GeometryView), to make testing of view methods easier.

Example::

    import unittest

    from ostrel.geometry import TransformableObject
    from ostrel.testing import mock_View

    from app.my_entity_type.controller import MyEntityController

    class TestMyEntityController(unittest.TestCase):

        @mock_View(MyEntityController)
        def test_geometry_view(self):
            geometry_result = MyEntityController().geometry_view(params=...)
            self.assertIsInstance(geometry_result.geometry, TransformableObject)
            self.assertEqual(geometry_result.labels, [...])

:param controller: Controller class on which the View decorator should be mocked.
)";

}  // namespace

FunctionDecl mock_params_from_file_function() {
    return {"mock_ParamsFromFile", kFactory, mock_params_from_file, kParamsFromFileDoc};
}

// Shares kFactory with the function above, and make_decorator reads the controller through
// kFactory, so a parameter changed there changes for both factories.
FunctionDecl mock_view_function() { return {"mock_View", kFactory, mock_view, kViewDoc}; }

}  // namespace ostrel::testing
