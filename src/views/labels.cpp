// Label: a text placed at a point of a 3D scene, shown with the geometry of
// a geometry view, and its form in the view payload.
#include "support/class_facts.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/quiet.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// Python's `a <op> b`, then its truth.
bool compares(py::handle a, py::handle b, int op) {
    // A null result means that the comparison raised; the pending Python error is then thrown as a
    // C++ exception. Otherwise the result is a new reference, which the steal below takes over so
    // that it is released once its truth is known.
    PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!result) throw py::error_already_set();
    return truthy(py::reinterpret_steal<py::object>(result));
}

// The {color} mark stands for a default that can't be written as text; label_class supplies it
// under the same name.
constexpr Params kInit{
    "(self, point: 'Point', *text: 'str', size_factor: 'float' = 1, color: 'Color' = {color})"};

py::object label_init(Call& c) {
    // Made on the first call and kept for the life of the process, so later calls compare against
    // the same two integers.
    static PyObject* const zero = PyLong_FromLong(0);
    static PyObject* const ten = PyLong_FromLong(10);
    py::handle size_factor = c[kInit["size_factor"]];
    // 0 < size_factor <= 10, chained as Python chains it: NaN fails both.
    if (!compares(zero, size_factor, Py_LT) || !compares(size_factor, ten, Py_LE))
        raise(PyExc_ValueError, "Size factor must be in range 0 < factor <= 10");
    // Reached only with a size factor in range, so a rejected one leaves none of these fields set.
    // 0 is rejected and 10 accepted.
    py::handle self = c.self();
    set_attr(self, "_point"_n, c[kInit["point"]]);
    set_attr(self, "_text"_n, c[kInit["text"]]);
    set_attr(self, "size_factor"_n, size_factor);
    set_attr(self, "color"_n, c[kInit["color"]]);
    return py::none();
}

py::object label_point(Call& c) { return get_attr(c.self(), "_point"_n); }

// The type depends on the count: a label made with 'a' gives 'a', one made with 'a' and 'b' gives
// the tuple ('a', 'b'). label_serialize reads _text itself and so sends the sequence in both
// cases.
py::object label_text(Call& c) {
    static PyObject* const zero = PyLong_FromLong(0);
    py::object texts = get_attr(c.self(), "_text"_n);
    if (py::len(texts) > 1) return texts;
    return texts[zero];
}

py::object label_serialize(Call& c) {
    py::handle self = c.self();
    py::object texts = get_attr(self, "_text"_n);
    for (py::handle text : texts) {
        // The check only warns and changes no text. The loop ends at the first match, so a label
        // with several such texts warns once.
        if (contains(text, "</"_n)) {
            warn(c.globals(), "Label text seems to be HTML code, will be shown as a plain string.");
            break;
        }
    }
    py::object point = get_attr(self, "_point"_n);
    // Sized for the seven keys filled in below.
    OwnDict form(7);
    form.fill("x"_n, get_attr(point, "x"_n));
    form.fill("y"_n, get_attr(point, "y"_n));
    form.fill("z"_n, get_attr(point, "z"_n));
    form.fill("text"_n, texts);
    // The same texts joined into one string: ('a', 'b') becomes 'a, b'. label_deserialize does not
    // read this key; it rebuilds the label from "text", where the texts are still separate.
    form.fill("html"_n, call_method(", "_n, "join"_n, texts));
    form.fill("size_factor"_n, get_attr(self, "size_factor"_n));
    PythonRuns python;
    ColorHex hex(python);
    form.fill("color"_n, hex(python.attr(self, "color"_n.ptr)));
    return form.take();
}

constexpr Params kDeserialize{"(data: 'dict') -> 'Label'"};

// Takes the payload apart and calls the constructor with it, so the size factor goes through the
// range check of label_init again.
py::object label_deserialize(Call& c) {
    py::handle data = c[kDeserialize["data"]];
    py::object x = get_item(data, "x"_n);
    py::object y = get_item(data, "y"_n);
    py::object z = get_item(data, "z"_n);
    py::object point = call(c.global("Point"_n), x, y, z);
    // The point goes first and the texts follow one by one, because the constructor collects its
    // texts from the remaining positional arguments.
    py::list positional;
    positional.append(point);
    for (py::handle text : get_item(data, "text"_n)) positional.append(text);
    py::object size_factor = get_item(data, "size_factor"_n);
    py::object color = method_of(c.global("Color"_n), "from_hex"_n)(get_item(data, "color"_n));
    py::dict keywords = new_dict(2);
    set_item(keywords, "size_factor"_n, size_factor);
    set_item(keywords, "color"_n, color);
    // Always the module's own class, also when reached through a subclass.
    py::object label = c.global("Label"_n);
    // Returns a new reference, or null with a Python error set, for instance the ValueError of
    // label_init.
    PyObject* made = PyObject_Call(label.ptr(), py::tuple(positional).ptr(), keywords.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

}  // namespace

// The lambda makes the default colour from the module's Color, so that class has to be among the
// module's globals by the time the lambda runs.
ClassDecl label_class() {
    return ClassDecl{"Label", {},
        "A text label at a point in 3D space, shown with the geometry of a geometry view.",
        {
            method("__init__", kInit, label_init,
                   ":param point: Position of the label.\n"
                   ":param text: One or more texts; several are shown separated by commas.\n"
                   ":param size_factor: Relative size of the text, 0 < size_factor <= 10.\n"
                   ":param color: Colour of the text.\n"
                   ":raises ValueError: when size_factor is out of range.",
                   {{"color", [](ModuleBuilder& m) { return m.global("Color").attr("black")(); }}}),
            property("point", "(self) -> 'Point'", label_point),
            property("text", "(self) -> 'Union[str, Tuple[str, ...]]'", label_text,
                     "The text of a label with one text, else the tuple of its texts."),
            method("serialize", "(self) -> 'dict'", label_serialize),
            staticmethod("_deserialize", kDeserialize, label_deserialize),
        }};
}

}  // namespace ostrel::views
