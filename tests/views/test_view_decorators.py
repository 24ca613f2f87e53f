"""View, the base of the view decorators: its checks at construction, the
wrapper that replaces a decorated controller method, the view's metadata and
its visibility; and InteractionEvent."""
import inspect
import logging
import types
import warnings
from unittest import mock

import pytest

import ostrel.views as views
from ostrel.errors import ViewError
from ostrel.views import InteractionEvent, View

LABEL_ERROR = "Input argument 'label' should be of type string."
DURATION_ERROR = "Input argument 'duration_guess' should be an integer."


def not_boolean_warning(label):
    return (f"Function that is used to set visibility of View {label!r} does not evaluate to a boolean, "
            "please check your logic. Visibility will be set to True.")


# ---- an app's own result classes and view decorators ------------------------------

class MyResult:
    _view_type_name = "mine"

    def __init__(self, *received, **keywords):
        self.received = received
        self.keywords = keywords


class MySubResult(MyResult):
    pass


class OtherResult:
    _view_type_name = "other"


class MyView(View):
    """An app's view decorator for its own result class."""
    _result_type = MyResult


class SubView(View):
    """Its result class takes the view type from its base."""
    _result_type = MySubResult


def ok_callback(params, **kwargs):
    return params.show


class Controller:
    @MyView("With self", 3, description="Shows it", visible=ok_callback, colour="red")
    def with_self(self, params, **kwargs):
        return MyResult(self, params, **kwargs)

    @MyView("Without self")
    def without_self(params, **kwargs):
        return MyResult(params, **kwargs)

    @MyView("Without kwargs")
    def without_kwargs(self, params):
        return MyResult(self, params)

    @MyView("Wrong result")
    def wrong_result(self, params, **kwargs):
        return OtherResult()

    @MyView("Sub result")
    def sub_result(self, params, **kwargs):
        return MySubResult()


@pytest.fixture
def controller():
    return Controller()


@pytest.fixture
def params():
    return types.SimpleNamespace(show=False)


# ---- the classes ------------------------------------------------------------------

class TestClasses:
    def test_view_is_an_abstract_private_base(self):
        assert View.__bases__ == (views.ABC,)
        assert View.__module__ == "ostrel.views"
        assert "View" not in views.__all__
        with pytest.raises(TypeError, match="abstract"):
            View("label")

    def test_result_type_is_an_abstract_property(self):
        prop = vars(View)["_result_type"]
        assert isinstance(prop, property) and prop.fget.__isabstractmethod__
        with pytest.raises(NotImplementedError) as raised:
            prop.fget(MyView("x"))
        assert raised.value.args == ()

    def test_members_in_order(self):
        members = [name for name in vars(View) if not name.startswith("__") or name in ("__init__", "__call__")]
        members = [name for name in members if name not in ("_abc_impl",)]
        assert members == ["__init__", "__call__", "_result_type", "_wrapper", "_serialize", "_evaluate_visible"]

    @pytest.mark.parametrize("function, text", [
        (View.__init__, "(self, label: 'str', duration_guess: 'int' = None, *, description: 'str' = None, "
                        "update_label: 'str' = None, visible: 'Union[bool, Callable]' = True, **kwargs: 'Any')"),
        (View.__call__, "(self, view_function: 'Callable') -> 'Callable'"),
        (View._wrapper, "(self, *args: 'Any', **kwargs: 'Any') -> '_ViewResult'"),
        (View._serialize, "(self) -> 'dict'"),
        (View._evaluate_visible,
         "(self, params: 'Munch', **kwargs: 'Any') -> 'tuple[Optional[bool], Optional[Exception]]'"),
        (InteractionEvent.__init__, "(self, event_type: 'str', value: 'Any')"),
        (InteractionEvent._from_dict, "(event: 'dict') -> 'InteractionEvent'"),
    ])
    def test_signatures(self, function, text):
        assert str(inspect.signature(function)) == text

    def test_interaction_event_is_public_and_plain(self):
        names = ["DataStatus", "InteractionEvent", "Label"]
        assert [name for name in views.__all__ if name in names] == names
        assert InteractionEvent.__bases__ == (object,)
        assert isinstance(vars(InteractionEvent)["_from_dict"], classmethod)


# ---- construction -------------------------------------------------------------------

class TestConstruction:
    def test_defaults(self):
        view = MyView("Label")
        assert view._label == "Label"
        assert view._duration_guess == 1 and type(view._duration_guess) is int
        assert view._description is None and view._update_label is None
        assert view._view_settings == {}
        assert view._visible is True

    def test_stores_what_it_is_given(self):
        view = MyView("Label", 5, description="d", update_label="u", visible=False)
        assert (view._label, view._duration_guess, view._description, view._update_label, view._visible) == (
            "Label", 5, "d", "u", False)

    def test_further_keywords_become_view_settings_in_order(self):
        view = MyView("Label", zoom=3, mode="top")
        assert list(view._view_settings.items()) == [("zoom", 3), ("mode", "top")]

    def test_options_are_keyword_only(self):
        with pytest.raises(TypeError):
            MyView("Label", 1, "description")

    @pytest.mark.parametrize("label", [3, None, b"bytes", type("Text", (str,), {})("text")])
    def test_label_must_be_exactly_a_str(self, label):
        with pytest.raises(ViewError) as raised:
            MyView(label)
        assert str(raised.value) == LABEL_ERROR

    @pytest.mark.parametrize("duration_guess", [2.0, True, False, "1", type("Count", (int,), {})(3)])
    def test_duration_guess_must_be_exactly_an_int(self, duration_guess):
        with pytest.raises(ViewError) as raised:
            MyView("Label", duration_guess)
        assert str(raised.value) == DURATION_ERROR

    def test_label_is_tested_before_duration_guess(self):
        with pytest.raises(ViewError, match="'label'"):
            MyView(1, 2.0)

    @pytest.mark.parametrize("label, shown", [(7, "7"), ("L\udc80", "L\udc80")])
    def test_any_label_reaches_the_length_message(self, label, shown):
        with pytest.raises(ValueError) as raised:
            MyView(label, description="d" * 201)
        assert str(raised.value) == (f"The 'description' in View {shown} exceeds the maximum number of "
                                     "characters (201 / 200)")

    @pytest.mark.parametrize("option, limit", [("description", 200), ("update_label", 30)])
    def test_text_lengths(self, option, limit):
        view = MyView("Label", **{option: "x" * limit})
        assert getattr(view, "_" + option) == "x" * limit
        with pytest.raises(ValueError) as raised:
            MyView("Label", **{option: "x" * (limit + 1)})
        assert str(raised.value) == (f"The '{option}' in View Label exceeds the maximum number of characters "
                                     f"({limit + 1} / {limit})")

    def test_description_is_tested_before_update_label(self):
        with pytest.raises(ValueError, match="'description'"):
            MyView("Label", description="x" * 201, update_label="x" * 31)

    def test_lengths_are_tested_before_types_and_format_the_label(self):
        class Formatted:
            def __format__(self, spec):
                return f"formatted[{spec}]"

            def __str__(self):
                return "str"

        with pytest.raises(ValueError) as raised:
            MyView(12, 2.0, description="x" * 201)
        assert str(raised.value).startswith("The 'description' in View 12 exceeds")
        with pytest.raises(ValueError) as raised:
            MyView(Formatted(), update_label="x" * 31)
        assert str(raised.value).startswith("The 'update_label' in View formatted[] exceeds")

    def test_a_failed_test_stores_nothing(self):
        view = MyView("Before", 4)
        with pytest.raises(TypeError):
            view.__init__("After", 5, description="new", visible=lambda params: True, extra=1)
        assert (view._label, view._duration_guess, view._description, view._view_settings) == (
            "Before", 4, None, {})


class TestVisibilityCallbackSignature:
    def test_callback_without_kwargs_is_refused(self):
        def only_params(params):
            return True

        with pytest.raises(TypeError) as raised:
            MyView("Label", visible=only_params)
        assert str(raised.value) == ("Signature of callback function 'only_params' in View 'Label' "
                                     "should be of format func(..., **kwargs)")

    def test_other_name_for_the_keywords_is_refused(self):
        def other(params, **options):
            return True

        with pytest.raises(TypeError, match="'other'"):
            MyView("Label", visible=other)

    @pytest.mark.parametrize("callback", [
        lambda params, **kwargs: True,
        lambda params, **kwargs_more: True,
        lambda **kwargs: True,
    ])
    def test_callbacks_with_kwargs_in_their_signature_text_pass(self, callback):
        assert MyView("Label", visible=callback)._visible is callback

    @pytest.mark.parametrize("visible", [1, None, "yes", [False]])
    def test_values_that_are_not_callable_are_kept_untested(self, visible):
        assert MyView("Label", visible=visible)._visible is visible

    def test_signature_is_looked_up_in_the_module_and_its_errors_propagate(self, monkeypatch):
        failure = ValueError("no signature")
        monkeypatch.setattr(views, "signature", mock.Mock(side_effect=failure))
        with pytest.raises(ValueError) as raised:
            MyView("Label", visible=lambda params: True)
        assert raised.value is failure


# ---- decoration and the wrapper --------------------------------------------------------

class TestDecoration:
    def test_class_attribute_is_the_bound_wrapper_of_the_decorator(self):
        wrapper = vars(Controller)["with_self"]
        assert inspect.ismethod(wrapper)
        assert wrapper.__func__ is vars(View)["_wrapper"]
        decorator = wrapper.__self__
        assert type(decorator) is MyView
        assert decorator._view_function.__name__ == "with_self"
        assert Controller().with_self == wrapper

    def test_an_overridden_wrapper_is_the_one_returned(self):
        calls = []

        class CountingView(MyView):
            def _wrapper(self, *args, **kwargs):
                calls.append(kwargs)
                return super()._wrapper(*args, **kwargs)

        class App:
            @CountingView("Label")
            def view(self, params, **kwargs):
                return MyResult()

        assert isinstance(App.view(App(), params=1), MyResult)
        assert calls == [{"params": 1}]

    def test_a_second_decoration_replaces_the_method_for_both(self):
        decorator = MyView("Shared")

        class App:
            @decorator
            def first(self, **kwargs):
                return MyResult("first")

            @decorator
            def second(self, **kwargs):
                return MyResult("second")

        assert App.first(App()).received == ("second",)
        assert App.second(App()).received == ("second",)

    def test_wrapper_before_decoration(self):
        with pytest.raises(AttributeError, match="_view_function"):
            MyView("Label")._wrapper()


class TestWrapper:
    def test_method_with_self_gets_the_positional_arguments(self, controller, params):
        result = Controller.with_self(controller, params=params, event="press")
        assert result.received == (controller, params)
        assert result.keywords == {"event": "press"}

    def test_method_without_self_gets_the_keywords_alone(self, controller, params):
        result = Controller.without_self(controller, "dropped", params=params)
        assert result.received == (params,)

    @pytest.mark.parametrize("first", ["this", "cls", "controller"])
    def test_only_a_first_parameter_named_self_gets_positionals(self, first):
        namespace = {"MyResult": MyResult}
        exec(f"def method({first}=None, **kwargs):\n    return MyResult({first}, **kwargs)", namespace)
        wrapper = MyView("Label")(namespace["method"])
        result = wrapper("positional", params=1)
        assert result.received == (None,) and result.keywords == {"params": 1}

    def test_method_without_kwargs_fails_when_called_not_when_decorated(self, controller, params):
        with pytest.raises(ViewError) as raised:
            Controller.without_kwargs(controller, params=params)
        assert str(raised.value) == ("Signature of view method 'without_kwargs' should be of format "
                                     "func(self, ..., **kwargs)")

    def test_result_of_another_class_is_refused(self, controller, params):
        with pytest.raises(ViewError) as raised:
            Controller.wrong_result(controller, params=params)
        assert str(raised.value) == "Result of view method 'wrong_result' should be of type 'MyResult'."

    def test_result_of_a_subclass_passes(self, controller, params):
        assert type(Controller.sub_result(controller, params=params)) is MySubResult

    def test_errors_of_the_method_propagate_unchanged(self):
        failure = KeyError("missing")

        class App:
            @MyView("Label")
            def view(self, **kwargs):
                raise failure

        with pytest.raises(KeyError) as raised:
            App.view(App())
        assert raised.value is failure

    def test_signature_is_taken_anew_at_every_call(self, controller, params, monkeypatch):
        seen = []

        def counting_signature(function):
            seen.append(function.__name__)
            return inspect.signature(function)

        monkeypatch.setattr(views, "signature", counting_signature)
        Controller.with_self(controller, params=params)
        Controller.with_self(controller, params=params)
        assert seen == ["with_self", "with_self"]


# ---- metadata -------------------------------------------------------------------------

class TestSerialize:
    def test_metadata_in_order(self):
        decorator = vars(Controller)["with_self"].__self__
        form = decorator._serialize()
        assert list(form.items()) == [
            ("label", "With self"), ("duration_guess", 3), ("description", "Shows it"), ("update_label", None),
            ("view_settings", {"colour": "red"}), ("view_type", "mine"),
        ]
        assert form["view_settings"] is decorator._view_settings

    def test_view_type_is_read_from_the_result_class_or_its_base(self):
        assert SubView("Label")._serialize()["view_type"] == "mine"


# ---- visibility -----------------------------------------------------------------------

class TestEvaluateVisible:
    @pytest.mark.parametrize("visible", [True, False])
    def test_fixed_flag(self, visible, params):
        assert MyView("Label", visible=visible)._evaluate_visible(params) == (visible, None)

    @pytest.mark.parametrize("show", [True, False])
    def test_callback_gets_params_and_keywords(self, show, params):
        received = []

        def callback(**kwargs):
            received.append(kwargs)
            return show

        view = MyView("Label", visible=callback)
        assert view._evaluate_visible(params, entity_id=7) == (show, None)
        assert received == [{"params": params, "entity_id": 7}]

    def test_keywords_reach_the_callback_as_python_merges_them(self, params):
        # A keyword of a str subclass whose hash is counted: Python hashes it
        # where keywords are bound (the method's **kwargs, then the
        # callback's), and merges **kwargs into a call with the hashes held.
        hashed = []

        class Keyword(str):
            __eq__ = str.__eq__

            def __hash__(self):
                hashed.append(str(self))
                return str.__hash__(self)

        def evaluate(view, params, **kwargs):
            return view._visible(params=params, **kwargs), None

        view = MyView("Label", visible=lambda params, **kwargs: True)
        expected = evaluate(view, params, **{Keyword("entity_id"): 7}), list(hashed)
        hashed.clear()
        assert (view._evaluate_visible(params, **{Keyword("entity_id"): 7}), hashed) == expected

    def test_controller_callback(self, params):
        decorator = vars(Controller)["with_self"].__self__
        assert decorator._evaluate_visible(params=params) == (False, None)

    @pytest.mark.parametrize("returned", [0, 1, "yes", None, [True]])
    def test_non_bool_warns_and_shows_the_view(self, returned, params):
        view = MyView("Label", visible=lambda params, **kwargs: returned)
        with pytest.warns(UserWarning) as record:
            assert view._evaluate_visible(params) == (True, None)
        assert [str(w.message) for w in record] == [not_boolean_warning("Label")]

    def test_warning_goes_through_the_modules_warnings_with_the_message_alone(self, params, monkeypatch):
        fake = types.SimpleNamespace(warn=mock.Mock())
        monkeypatch.setattr(views, "warnings", fake)
        MyView("Label", visible=lambda **kwargs: "no")._evaluate_visible(params)
        fake.warn.assert_called_once_with(not_boolean_warning("Label"))

    def test_warning_turned_into_an_error_propagates(self, params):
        view = MyView("Label", visible=lambda **kwargs: 0)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(UserWarning):
                view._evaluate_visible(params)

    def test_failing_callback_is_logged_and_returned(self, params, caplog):
        failure = ValueError("bad params")

        def callback(params, **kwargs):
            raise failure

        with caplog.at_level(logging.ERROR, logger="ostrel.views"):
            assert MyView("Label", visible=callback)._evaluate_visible(params) == (None, failure)
        [record] = caplog.records
        assert (record.name, record.levelno, record.getMessage()) == ("ostrel.views", logging.ERROR, "")
        assert record.exc_info[1] is failure
        assert record.exc_info[2] is not None

    def test_value_that_is_not_callable_fails_in_the_call(self, params, caplog):
        with caplog.at_level(logging.ERROR, logger="ostrel.views"):
            visible, error = MyView("Label", visible=1)._evaluate_visible(params)
        assert visible is None and isinstance(error, TypeError)
        assert len(caplog.records) == 1

    def test_logging_goes_through_the_modules_logger(self, params, monkeypatch):
        failure = RuntimeError("x")
        fake = mock.Mock()
        monkeypatch.setattr(views, "logger", fake)

        def callback(**kwargs):
            raise failure

        MyView("Label", visible=callback)._evaluate_visible(params)
        fake.exception.assert_called_once_with("", exc_info=failure)

    def test_exceptions_outside_exception_propagate(self, params, caplog):
        class Stop(BaseException):
            pass

        def callback(**kwargs):
            raise Stop

        with pytest.raises(Stop):
            MyView("Label", visible=callback)._evaluate_visible(params)
        assert caplog.records == []


# ---- interaction events ---------------------------------------------------------------

class TestInteractionEvent:
    def test_stores_type_then_value(self):
        value = {"row": 2}
        event = InteractionEvent(value=value, event_type="button")
        assert vars(event) == {"type": "button", "value": value}
        assert list(vars(event)) == ["type", "value"]
        assert event.value is value

    def test_both_arguments_are_required(self):
        with pytest.raises(TypeError):
            InteractionEvent("button")

    def test_from_dict_reads_type_then_value_and_makes_the_callers_class(self):
        class AppEvent(InteractionEvent):
            pass

        class Recording(dict):
            def __getitem__(self, key):
                order.append(key)
                return super().__getitem__(key)

        order = []
        event = AppEvent._from_dict(Recording(value=5, type="press", extra="ignored"))
        assert type(event) is AppEvent
        assert (event.type, event.value) == ("press", 5)
        assert order == ["type", "value"]

    @pytest.mark.parametrize("missing", ["type", "value"])
    def test_from_dict_missing_key(self, missing):
        event = {"type": "press", "value": 1}
        del event[missing]
        with pytest.raises(KeyError) as raised:
            InteractionEvent._from_dict(event)
        assert raised.value.args == (missing,)
