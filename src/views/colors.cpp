// The hexadecimal text of a colour, as the package's Color gives it.
#include <array>

#include "support/class_facts.hpp"
#include "support/once.hpp"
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

// Whether two code objects run the same instructions on the same
// constants and names.
bool same_code(PyObject* a, PyObject* b) {
    for (const char* field : {"co_code", "co_consts", "co_names", "co_varnames", "co_freevars", "co_cellvars",
                              "co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_flags"}) {
        py::object mine = owned(PyObject_GetAttrString(a, field));
        py::object theirs = owned(PyObject_GetAttrString(b, field));
        int same = PyObject_RichCompareBool(mine.ptr(), theirs.ptr(), Py_EQ);
        if (same < 0) throw py::error_already_set();
        if (!same) return false;
    }
    return true;
}

// Whether reading the property runs the package's own getter: a plain
// function whose code is that of Color.hex. A function's code can be
// replaced without changing its class, so it is looked at on every read;
// the code last found to be the same, or not, is kept (held, so that its
// address names it).
bool own_hex(PyObject* property) {
    static PyObject* same = nullptr;
    static PyObject* other = nullptr;
    PyObject* getter = property_getter(property);
    if (!getter || !PyFunction_Check(getter)) return false;
    PyObject* code = PyFunction_GET_CODE(getter);
    if (code == same) return true;
    if (code == other) return false;
    bool found = same_code(code, reference_code());
    Py_XSETREF(found ? same : other, Py_NewRef(code));
    return found;
}

// A channel of the colour: an int from 0 to 255, which "{:02x}" writes as
// two lowercase digits.
bool channel(const py::object& value, long& out) {
    if (!PyLong_CheckExact(value.ptr())) return false;
#if PY_VERSION_HEX >= 0x030C0000
    // A small int is stored inline: its value is read without a call.
    if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value.ptr()))) {
        out = static_cast<long>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(value.ptr())));
        return out >= 0 && out <= 255;
    }
#endif
    int overflow = 0;
    out = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
    return !overflow && out >= 0 && out <= 255;
}

struct ColorFacts {
    PyObject* property = nullptr;  // the class's `hex`, held by the class while the facts hold
    bool fields_in_dict = false;
};

const std::array<PyObject*, 3>& channel_names() {
    static const std::array<PyObject*, 3> names = {"r"_n.ptr, "g"_n.ptr, "b"_n.ptr};
    return names;
}

}  // namespace

py::object ColorHex::operator()(py::handle color) {
    static ClassFacts<ColorFacts> colors;
    ran_python_ = false;
    ColorFacts facts = colors.of(Py_TYPE(color.ptr()), [](PyTypeObject* type) {
        return ColorFacts{_PyType_Lookup(type, "hex"_n.ptr), fields_in_dict(type, channel_names())};
    });
    if (facts.fields_in_dict && own_hex(facts.property)) {
        FieldSnapshot<3> channels(color, channel_names(), true);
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
            last_text_ = py::reinterpret_steal<py::object>(made);
            last_rgb_ = rgb;
            return last_text_;
        }
    }
    ran_python_ = true;
    return get_attr(color, "hex"_n);
}

}  // namespace ostrel::views
