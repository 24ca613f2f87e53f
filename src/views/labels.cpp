// Label: a text placed at a point of a 3D scene, shown with the geometry of
// a geometry view, and its form in the view payload.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// Python's `a <op> b`, then its truth.
bool compares(py::handle a, py::handle b, int op) {
    PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!result) throw py::error_already_set();
    return truthy(py::reinterpret_steal<py::object>(result));
}

py::object label_init(Call& c) {
    py::handle size_factor = c["size_factor"];
    // 0 < size_factor <= 10, chained as Python chains it: NaN fails both.
    if (!compares(py::int_(0), size_factor, Py_LT) || !compares(size_factor, py::int_(10), Py_LE))
        raise(PyExc_ValueError, "Size factor must be in range 0 < factor <= 10");
    py::handle self = c.self();
    self.attr("_point") = c["point"];
    self.attr("_text") = c["text"];
    self.attr("size_factor") = size_factor;
    self.attr("color") = c["color"];
    return py::none();
}

py::object label_point(Call& c) { return c.self().attr("_point"); }

py::object label_text(Call& c) {
    py::object texts = c.self().attr("_text");
    if (py::len(texts) > 1) return texts;
    return texts[py::int_(0)];
}

py::object label_serialize(Call& c) {
    py::handle self = c.self();
    py::object texts = self.attr("_text");
    py::str tag_close("</");
    for (py::handle text : texts) {
        if (contains(text, tag_close)) {
            warn(c.globals(), "Label text seems to be HTML code, will be shown as a plain string.");
            break;
        }
    }
    py::object point = self.attr("_point");
    py::dict form;
    form["x"] = point.attr("x");
    form["y"] = point.attr("y");
    form["z"] = point.attr("z");
    form["text"] = texts;
    form["html"] = py::str(", ").attr("join")(texts);
    form["size_factor"] = self.attr("size_factor");
    form["color"] = self.attr("color").attr("hex");
    return form;
}

py::object label_deserialize(Call& c) {
    py::handle data = c["data"];
    auto entry = [&](const char* key) -> py::object { return data[py::str(key)]; };
    py::object x = entry("x");
    py::object y = entry("y");
    py::object z = entry("z");
    py::object point = c.global("Point")(x, y, z);
    py::list positional;
    positional.append(point);
    for (py::handle text : entry("text")) positional.append(text);
    py::object size_factor = entry("size_factor");
    py::object color = c.global("Color").attr("from_hex")(entry("color"));
    py::dict keywords;
    keywords["size_factor"] = size_factor;
    keywords["color"] = color;
    // Always the module's own class, also when reached through a subclass.
    PyObject* made = PyObject_Call(c.global("Label").ptr(), py::tuple(positional).ptr(), keywords.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

}  // namespace

ClassDecl label_class() {
    return ClassDecl{"Label", {},
        "A text label at a point in 3D space, shown with the geometry of a geometry view.",
        {
            method("__init__",
                   "(self, point: 'Point', *text: 'str', size_factor: 'float' = 1, color: 'Color' = {color})",
                   label_init,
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
            staticmethod("_deserialize", "(data: 'dict') -> 'Label'", label_deserialize),
        }};
}

}  // namespace ostrel::views
