"""mock_ParamsFromFile and mock_View: decorated tests call a controller's
methods directly; the patcher gets the controller's module and the test's."""
import inspect
import os
import subprocess
import sys
import textwrap
import unittest

import pytest
import sample_app
from munch import Munch

import ostrel.testing as testing
from sample_app import BridgeController as RenamedController

THIS_MODULE = sys.modules[__name__]
FACTORIES = [("mock_ParamsFromFile", "_mock_ParamsFromFile"), ("mock_View", "_mock_View")]


# ---- tests as apps write them ----------------------------------------------------


class ViewCase(unittest.TestCase):
    @testing.mock_View(sample_app.BridgeController)
    def test_summary_view(self):
        self.assertEqual(sample_app.BridgeController().summary_view(Munch(count=2)), {"count": 2})


@testing.mock_ParamsFromFile(sample_app.BridgeController)
def test_module_level_test_runs_through_the_patcher():
    assert sample_app.BridgeController().summary_view(Munch(count=3)) == {"count": 3}


# ---- the factories ---------------------------------------------------------------


@pytest.mark.parametrize("factory, patcher_name", FACTORIES)
class TestFactories:
    def test_patcher_gets_the_test_its_arguments_and_both_modules(self, patcher, factory, patcher_name):
        calls = patcher(patcher_name)

        class TestController:
            @getattr(testing, factory)(RenamedController)
            def test_view(self, flag=False):
                return ("ran", flag)

        case = TestController()
        assert case.test_view(flag=True) == ("ran", True)
        (func, args, kwargs, controller_module, testing_module), = calls
        assert func is vars(TestController)["test_view"].__closure__[-1].cell_contents
        assert args == (case,) and kwargs == {"flag": True}
        assert controller_module is sample_app and testing_module is THIS_MODULE

    def test_a_controller_instance_gives_its_class_module(self, patcher, factory, patcher_name):
        calls = patcher(patcher_name)
        getattr(testing, factory)(RenamedController())(lambda: None)()
        assert calls[0][3] is sample_app

    def test_one_decorator_shares_its_modules_and_calls_once_per_run(self, patcher, factory, patcher_name):
        calls = patcher(patcher_name)
        decorator = getattr(testing, factory)(RenamedController)
        first, second = decorator(lambda: 1), decorator(lambda: 2)
        assert first is not second
        assert (first(), second(), first()) == (1, 2, 1)
        assert len(calls) == 3
        assert all(call[3:] == calls[0][3:] for call in calls)
        assert first.__name__ == "wrapper"

    def test_patcher_read_at_each_run(self, monkeypatch, factory, patcher_name):
        wrapper = getattr(testing, factory)(RenamedController)(lambda: None)
        monkeypatch.setattr(testing, patcher_name, lambda *args: args[3:])
        assert wrapper() == (sample_app, THIS_MODULE)

    def test_controller_without_a_module_attribute(self, factory, patcher_name):
        with pytest.raises(AttributeError):
            getattr(testing, factory)(object())

    def test_controller_of_a_module_not_loaded(self, factory, patcher_name):
        class Stray:
            pass

        Stray.__module__ = "no_such_module_loaded"
        with pytest.raises(KeyError, match="no_such_module_loaded"):
            getattr(testing, factory)(Stray)

    def test_code_without_a_module_file_is_refused_without_a_message(self, factory, patcher_name):
        namespace = {"factory": getattr(testing, factory), "controller": RenamedController}
        with pytest.raises(AssertionError) as caught:
            exec("factory(controller)", namespace)
        assert caught.value.args == ()

    def test_shape(self, factory, patcher_name):
        function = getattr(testing, factory)
        assert str(inspect.signature(function)) == "(controller: 'Type[OstrelController]') -> 'Callable'"
        decorator = function(RenamedController)
        wrapper = decorator(len)
        assert decorator.__qualname__ == f"{factory}.<locals>.decorator"
        assert wrapper.__qualname__ == f"{factory}.<locals>.decorator.<locals>.wrapper"
        assert wrapper.__doc__ is None and decorator.__doc__ is None
        assert str(inspect.signature(wrapper)) == "(*args: 'Any', **kwargs: 'Any') -> 'Any'"


def test_docstrings():
    assert testing.mock_View.__doc__.startswith("::version(v13.3.0)\n\nDecorator that can be used to mock View")
    assert testing.mock_ParamsFromFile.__doc__.startswith(
        "Decorator that can be used for testing methods decorated with ParamsFromFile.")


def test_module_level_decoration_names_the_decorated_module_not_its_importer(patcher, tmp_path, monkeypatch):
    # pytest-style tests decorated at module level: the module being
    # imported is the test module, whoever imports it.
    (tmp_path / "test_imported_views.py").write_text(textwrap.dedent(
        """
        import sample_app
        import ostrel.testing as testing

        @testing.mock_View(sample_app.BridgeController)
        def test_view():
            return "ran"
        """
    ))
    monkeypatch.syspath_prepend(str(tmp_path))
    calls = patcher("_mock_View")
    import test_imported_views

    try:
        assert test_imported_views.test_view() == "ran"
        assert calls[0][4] is test_imported_views
    finally:
        del sys.modules["test_imported_views"]


def test_without_assertions_a_missing_module_goes_to_the_patcher():
    code = textwrap.dedent(
        """
        import ostrel.testing as testing

        class Controller:
            pass

        testing._mock_View = lambda *args: (args[3].__name__, args[4])
        namespace = {"factory": testing.mock_View, "controller": Controller}
        exec("wrapper = factory(controller)(len)", namespace)
        print(namespace["wrapper"]())
        """
    )
    result = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True,
                            env=os.environ.copy(), check=False)
    assert result.stdout.strip() == "('__main__', None)", result.stderr
