// The hexadecimal text of a colour, as the package's Color gives it.
#include <array>
#include <utility>

#include "support/class_facts.hpp"
#include "support/once.hpp"
#include "support/quiet.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// What Color.hex runs; a getter compiled from the same text does what
// this file does.
constexpr const char* kHexSource =
    "def hex(self):\n"
    "    return \"#{:02x}{:02x}{:02x}\".format(self.r, self.g, self.b)\n";

PyObject* reference_code() {
    static PyObject* code = nullptr;
    return made_once(code, [] {
        py::dict ns;
        py::object module_code = owned(Py_CompileString(kHexSource, "<hex>", Py_file_input));
        owned(PyEval_EvalCode(module_code.ptr(), ns.ptr(), ns.ptr()));
        return Py_NewRef(PyFunction_GET_CODE(ns["hex"].ptr()));
    });
}

// Whether reading the property runs the package's own getter: a plain
// function whose code is that of Color.hex. A property's getter and a
// function's code can both be replaced without changing any class, so they
// are looked at on every read; the code last proven to be the same is kept
// (held, so that its address names it; its constants are of builtin types,
// so letting it go runs no Python code), the one last found not to be is
// only remembered by its address (met again, it is merely looked at anew).
bool own_hex(PyObject* property, PythonRuns& python) {
    static PyInterpreterState* interpreter = nullptr;
    static PyObject* same = nullptr;
    static const void* other = nullptr;
    PyObject* getter = property_getter(property);
    if (!getter || !PyFunction_Check(getter)) return false;
    PyObject* code = PyFunction_GET_CODE(getter);
    if (interpreter != python.interpreter()) {
        // Another interpreter's code object is left alone, not released here.
        interpreter = python.interpreter();
        same = nullptr;
        other = nullptr;
    }
    if (code == same) return true;
    if (code == other) return false;
    // Held while compared: making the reference code the first time is
    // Python code, which could replace the getter's.
    py::object held = py::reinterpret_borrow<py::object>(code);
    bool found = python([&] {
        PyObject* reference = reference_code();
        return reference && same_code(code, reference);
    });
    // The code kept before, and the one held here, may be the last
    // references to code objects, whose weak references' callbacks are
    // Python code: both go through the count.
    if (found) python.release(std::exchange(same, Py_NewRef(code)));
    else other = code;
    python.release(held);
    return found;
}

// A channel of the colour: an int from 0 to 255, which "{:02x}" writes as
// two lowercase digits.
bool channel(const py::object& value, long& out) { return exact_long(value.ptr(), out) && out >= 0 && out <= 255; }

struct ColorFacts {
    py::object property;  // the class's `hex`
    bool channels_in_dict = false;

    void release(PythonRuns& python) { python.release(property); }
};

const std::array<PyObject*, 3>& channel_names() {
    static const std::array<PyObject*, 3> names = {"r"_n.ptr, "g"_n.ptr, "b"_n.ptr};
    return names;
}

}  // namespace

py::object ColorHex::operator()(py::handle color) {
    // Never destroyed: it holds a class's property, which must not be let go
    // after the interpreter has ended.
    static ClassFacts<ColorFacts>& colors = *new ClassFacts<ColorFacts>();
    ColorFacts facts = colors.of(Py_TYPE(color.ptr()), [](PyTypeObject* type) {
        return ColorFacts{py::reinterpret_borrow<py::object>(_PyType_Lookup(type, "hex"_n.ptr)),
                          fields_in_dict(type, channel_names())};
    }, python_);
    ReleasedAtEnd facts_held(facts, python_);
    // The class's facts hold while no Python code runs, which proving the
    // getter may do (a first comparison, a code object let go).
    std::uint64_t found_at = python_.count();
    if (facts.channels_in_dict && own_hex(facts.property.ptr(), python_) && python_.count() == found_at) {
        FieldSnapshot<3> channels(color, channel_names(), true, python_);
        long r, g, b;
        if (channels.complete() && channel(channels(0), r) && channel(channels(1), g) && channel(channels(2), b)) {
            long rgb = (r << 16) | (g << 8) | b;
            if (rgb == last_rgb_) return last_text_;
            static constexpr char kDigits[] = "0123456789abcdef";
            PyObject* made = PyUnicode_New(7, 127);
            if (!made) throw py::error_already_set();
            Py_UCS1* out = PyUnicode_1BYTE_DATA(made);
            out[0] = '#';
            for (int i = 0; i < 3; ++i) {
                long part = (rgb >> (16 - 8 * i)) & 0xFF;
                out[1 + 2 * i] = kDigits[part >> 4];
                out[2 + 2 * i] = kDigits[part & 0xF];
            }
            python_.replace(last_text_, py::reinterpret_steal<py::object>(made));
            last_rgb_ = rgb;
            return last_text_;
        }
    }
    return python_.attr(color, "hex"_n.ptr);
}

}  // namespace ostrel::views
