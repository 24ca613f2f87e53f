// View, the base of the decorators that mark a controller method as a view,
// and InteractionEvent, the user's button press handed to an app's method.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

constexpr Py_ssize_t kMaxDescriptionLength = 200;
constexpr Py_ssize_t kMaxUpdateLabelLength = 30;

// Whether a signature's text shows the keywords that the app runner passes
// beyond those a function names.
bool accepts_kwargs(py::handle signature) { return str_utf8(signature).find("**kwargs") != std::string::npos; }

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

py::object view_init(Call& c) {
    py::handle label = c["label"];
    py::object duration_guess = py::reinterpret_borrow<py::object>(c["duration_guess"]);
    py::handle description = c["description"];
    py::handle update_label = c["update_label"];
    py::handle visible = c["visible"];

    if (duration_guess.is_none()) duration_guess = py::int_(1);
    check_length(description, kMaxDescriptionLength, "description", label);
    check_length(update_label, kMaxUpdateLabelLength, "update_label", label);
    // Exact types: the platform stores these as plain JSON values, and a bool
    // is no duration.
    if (!PyUnicode_CheckExact(label.ptr()))
        raise(c.global("ViewError"), "Input argument 'label' should be of type string.");
    if (!PyLong_CheckExact(duration_guess.ptr()))
        raise(c.global("ViewError"), "Input argument 'duration_guess' should be an integer.");
    // The runner passes the callback more keywords than an app needs.
    if (PyCallable_Check(visible.ptr()) && !accepts_kwargs(c.global("signature")(visible)))
        raise(PyExc_TypeError, "Signature of callback function " + repr_utf8(visible.attr("__name__")) +
                                   " in View " + repr_utf8(label) + " should be of format func(..., **kwargs)");

    py::handle self = c.self();
    self.attr("_label") = label;
    self.attr("_duration_guess") = duration_guess;
    self.attr("_description") = description;
    self.attr("_update_label") = update_label;
    self.attr("_view_settings") = c["kwargs"];
    self.attr("_visible") = visible;
    return py::none();
}

py::object view_call(Call& c) {
    py::handle self = c.self();
    self.attr("_view_function") = c["view_function"];
    return self.attr("_wrapper");
}

py::object view_wrapper(Call& c) {
    py::handle self = c.self();
    py::object signature = c.global("signature")(self.attr("_view_function"));
    if (!accepts_kwargs(signature))
        raise(c.global("ViewError"), "Signature of view method '" +
                                         utf8(formatted(self.attr("_view_function").attr("__name__"))) +
                                         "' should be of format func(self, ..., **kwargs)");

    py::list names(signature.attr("parameters"));
    PyObject* first = PySequence_GetItem(names.ptr(), 0);
    if (!first) throw py::error_already_set();
    bool takes_self = str_utf8(py::reinterpret_steal<py::object>(first)) == "self";

    // Methods without `self` are called with the keywords alone.
    py::tuple args = takes_self ? py::reinterpret_borrow<py::tuple>(c["args"]) : py::tuple();
    py::dict kwargs(py::reinterpret_borrow<py::dict>(c["kwargs"]));
    PyObject* made = PyObject_Call(self.attr("_view_function").ptr(), args.ptr(), kwargs.ptr());
    if (!made) throw py::error_already_set();
    py::object result = py::reinterpret_steal<py::object>(made);

    py::object result_type = self.attr("_result_type");
    if (!is_instance(result, result_type))
        raise(c.global("ViewError"), "Result of view method '" +
                                         utf8(formatted(self.attr("_view_function").attr("__name__"))) +
                                         "' should be of type '" + utf8(formatted(result_type.attr("__name__"))) + "'.");
    return result;
}

py::object view_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form;
    form["label"] = self.attr("_label");
    form["duration_guess"] = self.attr("_duration_guess");
    form["description"] = self.attr("_description");
    form["update_label"] = self.attr("_update_label");
    form["view_settings"] = self.attr("_view_settings");
    form["view_type"] = self.attr("_result_type").attr("_view_type_name");
    return form;
}

py::object view_evaluate_visible(Call& c) {
    py::handle self = c.self();
    py::object visible = self.attr("_visible");
    if (PyBool_Check(visible.ptr())) return py::make_tuple(visible, py::none());

    py::dict kwargs;
    kwargs["params"] = c["params"];
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(c["kwargs"])) kwargs[key] = value;
    py::object evaluated;
    try {
        PyObject* made = PyObject_Call(visible.ptr(), py::tuple().ptr(), kwargs.ptr());
        if (!made) throw py::error_already_set();
        evaluated = py::reinterpret_steal<py::object>(made);
    } catch (py::error_already_set& caught) {
        // A faulty callback must not take the whole app down: the runner
        // gets the error back and shows the view's state as unknown.
        if (!caught.matches(PyExc_Exception)) throw;
        py::object error = caught_exception(caught);
        c.global("logger").attr("exception")("", py::arg("exc_info") = error);
        return py::make_tuple(py::none(), error);
    }
    if (PyBool_Check(evaluated.ptr())) return py::make_tuple(evaluated, py::none());

    warn(c.globals(), "Function that is used to set visibility of View " + repr_utf8(self.attr("_label")) +
                          " does not evaluate to a boolean, please check your logic. Visibility will be set to True.");
    return py::make_tuple(true, py::none());
}

// ---- InteractionEvent ----------------------------------------------------------

py::object event_init(Call& c) {
    py::handle self = c.self();
    self.attr("type") = c["event_type"];
    self.attr("value") = c["value"];
    return py::none();
}

py::object event_from_dict(Call& c) {
    py::handle event = c["event"];
    py::object type = event["type"];
    py::object value = event["value"];
    return c.self()(type, value);
}

}  // namespace

ClassDecl view_class() {
    return ClassDecl{"View", {"ABC"},
        "Base of the decorators that mark a controller method as a view. A subclass names the result\n"
        "class that its methods must return in `_result_type`.",
        {
            method("__init__",
                   "(self, label: 'str', duration_guess: 'int' = None, *, description: 'str' = None, "
                   "update_label: 'str' = None, visible: 'Union[bool, Callable]' = True, **kwargs: 'Any')",
                   view_init,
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
            method("__call__", "(self, view_function: 'Callable') -> 'Callable'", view_call),
            abstract_property("_result_type", "(self) -> 'Type[_ViewResult]'", not_implemented),
            method("_wrapper", "(self, *args: 'Any', **kwargs: 'Any') -> '_ViewResult'", view_wrapper),
            method("_serialize", "(self) -> 'dict'", view_serialize),
            method("_evaluate_visible",
                   "(self, params: 'Munch', **kwargs: 'Any') -> 'tuple[Optional[bool], Optional[Exception]]'",
                   view_evaluate_visible),
        }};
}

ClassDecl interaction_event_class() {
    return ClassDecl{"InteractionEvent", {},
        "An interaction of the user with a view (such as pressing a button), handed to the app's\n"
        "method as its `event` argument.",
        {
            method("__init__", "(self, event_type: 'str', value: 'Any')", event_init,
                   ":param event_type: The kind of interaction.\n"
                   ":param value: What the interaction carries."),
            classmethod("_from_dict", "(cls, event: 'dict') -> 'InteractionEvent'", event_from_dict),
        }};
}

}  // namespace ostrel::views
