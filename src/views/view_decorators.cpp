// View, the base of the decorators that mark a controller method as a view,
// and InteractionEvent, the user's button press handed to an app's method.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// Both limits are inclusive: a description of 200 characters passes and one of 201 fails. The
// numbers are repeated in the docstring of View's constructor and must be changed together with
// it.
constexpr Py_ssize_t kMaxDescriptionLength = 200;
constexpr Py_ssize_t kMaxUpdateLabelLength = 30;

// Whether a signature's text shows the keywords that the app runner passes
// beyond those a function names.
bool accepts_kwargs(py::handle signature) { return str_utf8(signature).find("**kwargs") != std::string::npos; }

// None means the text was not given and passes. The length is Python's len(), so a value without
// one raises TypeError here. An update label of 31 characters gives a message ending in "(31 /
// 30)". The label serves only to name the view in that message.
void check_length(py::handle value, Py_ssize_t maximum, const char* what, py::handle label) {
    if (value.is_none()) return;
    Py_ssize_t length = PyObject_Size(value.ptr());
    if (length < 0) throw py::error_already_set();
    if (length > maximum)
        raise(PyExc_ValueError, std::string("The '") + what + "' in View " + utf8(formatted(label)) +
                                    " exceeds the maximum number of characters (" + std::to_string(length) +
                                    " / " + std::to_string(maximum) + ")");
}

// ---- View ----------------------------------------------------------------------

constexpr Params kViewInit{
    "(self, label: 'str', duration_guess: 'int' = None, *, description: 'str' = None, "
    "update_label: 'str' = None, visible: 'Union[bool, Callable]' = True, **kwargs: 'Any')"};

// All checks come before the first attribute is set, so a rejected call leaves the object without
// any of them. Their order decides which error is seen: a description that is too long is reported
// before a label of the wrong type.
py::object view_init(Call& c) {
    py::handle label = c[kViewInit["label"]];
    // Held as an owned object because it may be replaced by the default below, unlike the other
    // arguments, which are only borrowed from the call.
    py::object duration_guess = py::reinterpret_borrow<py::object>(c[kViewInit["duration_guess"]]);
    py::handle description = c[kViewInit["description"]];
    py::handle update_label = c[kViewInit["update_label"]];
    py::handle visible = c[kViewInit["visible"]];

    // An explicit None counts as not given and becomes 1, so the integer check below does not see
    // it.
    if (duration_guess.is_none()) duration_guess = py::int_(1);
    check_length(description, kMaxDescriptionLength, "description", label);
    check_length(update_label, kMaxUpdateLabelLength, "update_label", label);
    // Exact types: the platform stores these as plain JSON values, and a bool
    // is no duration.
    if (!PyUnicode_CheckExact(label.ptr()))
        raise(c.global("ViewError"_n), "Input argument 'label' should be of type string.");
    // The exact type test refuses True, which an ordinary isinstance check against int would let
    // through.
    if (!PyLong_CheckExact(duration_guess.ptr()))
        raise(c.global("ViewError"_n), "Input argument 'duration_guess' should be an integer.");
    // The runner passes the callback more keywords than an app needs.
    if (PyCallable_Check(visible.ptr()) && !accepts_kwargs(call(c.global("signature"_n), visible)))
        raise(PyExc_TypeError, joined({"Signature of callback function ", repr_utf8(get_attr(visible, "__name__"_n)),
                                       " in View ", repr_utf8(label), " should be of format func(..., **kwargs)"}));

    py::handle self = c.self();
    set_attr(self, "_label"_n, label);
    set_attr(self, "_duration_guess"_n, duration_guess);
    set_attr(self, "_description"_n, description);
    set_attr(self, "_update_label"_n, update_label);
    // Keywords that the signature does not name are kept together as one dict, and view_serialize
    // passes them on as view_settings without checking them.
    set_attr(self, "_view_settings"_n, c[kViewInit["kwargs"]]);
    set_attr(self, "_visible"_n, visible);
    return py::none();
}

constexpr Params kViewCall{"(self, view_function: 'Callable') -> 'Callable'"};

// This is the decorating step: the instance remembers the method and hands back its own
// `_wrapper`, which takes the method's place. Later calls therefore arrive in view_wrapper with
// the View as `self` and the controller, when there is one, among `args`. An instance holds one
// function; decorating a second replaces the first.
py::object view_call(Call& c) {
    py::handle self = c.self();
    set_attr(self, "_view_function"_n, c[kViewCall["view_function"]]);
    return get_attr(self, "_wrapper"_n);
}

constexpr Params kViewWrapper{"(self, *args: 'Any', **kwargs: 'Any') -> '_ViewResult'"};

// The signature is checked when the view is called, not when it is decorated, and before the
// method runs. The result is checked afterwards, so a wrong return type is reported only once the
// method's work has been done.
py::object view_wrapper(Call& c) {
    py::handle self = c.self();
    py::object inspect_signature = c.global("signature"_n);
    py::object signature = call(inspect_signature, get_attr(self, "_view_function"_n));
    // The test searches the signature's text for the literal name: "(self, params, **kwargs)"
    // passes, while "(self, params, **options)" is refused although it also takes any keyword.
    if (!accepts_kwargs(signature)) {
        py::object view_error = c.global("ViewError"_n);
        raise(view_error, "Signature of view method '" +
                              utf8(formatted(get_attr(get_attr(self, "_view_function"_n), "__name__"_n))) +
                              "' should be of format func(self, ..., **kwargs)");
    }

    // Making a list of the signature's parameter mapping yields the names in the order of
    // declaration.
    py::list names(get_attr(signature, "parameters"_n));
    PyObject* first = PySequence_GetItem(names.ptr(), 0);
    if (!first) throw py::error_already_set();
    // The decision rests on the name of the first parameter alone. For "(self, params, **kwargs)"
    // the positional arguments are passed on; for "(params, **kwargs)" they are dropped.
    bool takes_self = str_utf8(py::reinterpret_steal<py::object>(first)) == "self";

    // Methods without `self` are called with the keywords alone.
    py::tuple args = takes_self ? py::reinterpret_borrow<py::tuple>(c[kViewWrapper["args"]]) : py::tuple();
    py::dict kwargs(py::reinterpret_borrow<py::dict>(c[kViewWrapper["kwargs"]]));
    py::object result = call_with(get_attr(self, "_view_function"_n), args, kwargs);

    // The expected class comes from the subclass's `_result_type`. An instance of a class derived
    // from it is accepted, while a method that ends without a return gives None and fails the
    // check.
    py::object result_type = get_attr(self, "_result_type"_n);
    if (!is_instance(result, result_type)) {
        py::object view_error = c.global("ViewError"_n);
        raise(view_error, joined({"Result of view method '",
                                  utf8(formatted(get_attr(get_attr(self, "_view_function"_n), "__name__"_n))),
                                  "' should be of type '", utf8(formatted(get_attr(result_type, "__name__"_n))),
                                  "'."}));
    }
    return result;
}

// All six keys are present, with None for texts that were not given. Visibility is not part of
// this form; view_evaluate_visible yields it separately. The view_type is read from the result
// class, so each subclass of View gets it through its `_result_type`.
py::object view_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form = new_dict(6);
    set_item(form, "label"_n, get_attr(self, "_label"_n));
    set_item(form, "duration_guess"_n, get_attr(self, "_duration_guess"_n));
    set_item(form, "description"_n, get_attr(self, "_description"_n));
    set_item(form, "update_label"_n, get_attr(self, "_update_label"_n));
    set_item(form, "view_settings"_n, get_attr(self, "_view_settings"_n));
    set_item(form, "view_type"_n, get_attr(get_attr(self, "_result_type"_n), "_view_type_name"_n));
    return form;
}

constexpr Params kEvaluateVisible{
    "(self, params: 'Munch', **kwargs: 'Any') -> 'tuple[Optional[bool], Optional[Exception]]'"};

// The answer is a pair of visibility and error. A fixed bool gives (bool, None), a callback that
// raises gives (None, error), and one that returns something other than a bool gives (True, None)
// along with a warning.
py::object view_evaluate_visible(Call& c) {
    py::handle self = c.self();
    py::object visible = get_attr(self, "_visible"_n);
    if (PyBool_Check(visible.ptr())) return py::make_tuple(visible, py::none());

    py::dict kwargs;
    set_item(kwargs, "params"_n, c[kEvaluateVisible["params"]]);
    // Merged as the interpreter merges **kwargs into a call's keywords: with
    // the hashes the dict holds, so no key's __hash__ runs again.
    if (PyDict_Update(kwargs.ptr(), c[kEvaluateVisible["kwargs"]].ptr()) < 0) throw py::error_already_set();
    py::object evaluated;
    try {
        // The callback receives keywords only, so its first parameter must be called `params` or
        // be caught by its **kwargs.
        evaluated = call_with(visible, py::tuple(), kwargs);
    } catch (py::error_already_set& caught) {
        // A faulty callback must not take the whole app down: the runner
        // gets the error back and shows the view's state as unknown.
        if (!caught.matches(PyExc_Exception)) throw;
        // KeyboardInterrupt and SystemExit do not derive from Exception and have already been
        // rethrown above, so stopping the process still works during a callback.
        py::object error = caught_exception(caught);
        // The exception object is passed explicitly as exc_info, so the log entry gets its
        // traceback without relying on a current exception in the interpreter.
        call_method(c.global("logger"_n), "exception"_n, {""_n}, kw<"exc_info">, {error});
        return py::make_tuple(py::none(), error);
    }
    // Only a real bool is taken as an answer. A callback that returns 0 or None is not read as
    // "hidden": it falls through to the warning and the view is shown.
    if (PyBool_Check(evaluated.ptr())) return py::make_tuple(evaluated, py::none());

    warn(c.globals(), "Function that is used to set visibility of View " + repr_utf8(get_attr(self, "_label"_n)) +
                          " does not evaluate to a boolean, please check your logic. Visibility will be set to True.");
    return py::make_tuple(true, py::none());
}

// ---- InteractionEvent ----------------------------------------------------------

constexpr Params kEventInit{"(self, event_type: 'str', value: 'Any')"};

// The argument is called event_type, but it is stored as `type`, the same word that
// event_from_dict uses as its key.
py::object event_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "type"_n, c[kEventInit["event_type"]]);
    set_attr(self, "value"_n, c[kEventInit["value"]]);
    return py::none();
}

constexpr Params kEventFromDict{"(cls, event: 'dict') -> 'InteractionEvent'"};

// Only the keys "type" and "value" are read; others are ignored. They are passed by position, so
// their order must match that of the constructor. `c.self()` is the class here, so a call on a
// subclass creates an instance of that subclass.
py::object event_from_dict(Call& c) {
    py::handle event = c[kEventFromDict["event"]];
    py::object type = get_item(event, "type"_n);
    py::object value = get_item(event, "value"_n);
    return call(c.self(), type, value);
}

}  // namespace

// `_result_type` is abstract, and with ABC as the base Python refuses to instantiate View itself
// or a subclass that leaves it out. Both `_wrapper` and `_serialize` depend on it.
ClassDecl view_class() {
    return ClassDecl{"View", {"ABC"},
        "Base of the decorators that mark a controller method as a view. A subclass names the result\n"
        "class that its methods must return in `_result_type`.",
        {
            method("__init__", kViewInit, view_init,
                   ":param label: Name of the view, shown in the app.\n"
                   ":param duration_guess: Estimated time in seconds that the view takes to compute; views\n"
                   "    that take long are updated on the user's request instead of automatically.\n"
                   ":param description: Text shown with the view (at most 200 characters).\n"
                   ":param update_label: Text of the view's update button (at most 30 characters).\n"
                   ":param visible: Whether the view is shown: a bool, or a callback of the form\n"
                   "    func(params, **kwargs) that returns one.\n"
                   ":param kwargs: Further settings of the view, passed to the platform.\n"
                   ":raises ValueError: when the description or update label is too long.\n"
                   ":raises ViewError: when the label is not a str or the duration guess not an int.\n"
                   ":raises TypeError: when the callback does not accept **kwargs."),
            method("__call__", kViewCall, view_call),
            abstract_property("_result_type", "(self) -> 'Type[_ViewResult]'", not_implemented),
            method("_wrapper", kViewWrapper, view_wrapper),
            method("_serialize", "(self) -> 'dict'", view_serialize),
            method("_evaluate_visible", kEvaluateVisible, view_evaluate_visible),
        }};
}

ClassDecl interaction_event_class() {
    return ClassDecl{"InteractionEvent", {},
        "An interaction of the user with a view (such as pressing a button), handed to the app's\n"
        "method as its `event` argument.",
        {
            method("__init__", kEventInit, event_init,
                   ":param event_type: The kind of interaction.\n"
                   ":param value: What the interaction carries."),
            classmethod("_from_dict", kEventFromDict, event_from_dict),
        }};
}

}  // namespace ostrel::views
