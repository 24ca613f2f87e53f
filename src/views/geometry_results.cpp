// Geometry views: 3D objects (written to glTF) or a geometry file, uploaded
// at every serialisation, with text labels; the results that carry them, and
// the view decorators with their viewer options.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {


// How the interpreter names a callable in its call errors: module.qualname().
std::string function_text(py::handle callable) {
    py::object qualname = optional_attr(callable, "__qualname__"_n);
    // An instance with a __call__ method usually has no __qualname__ and is named by its type, as
    // in "Writer object". The check for text also protects the conversions below from a
    // __qualname__ that is some other object.
    if (!qualname || !PyUnicode_Check(qualname.ptr())) return utf8(py::str(py::type::handle_of(callable).attr("__name__"_n))) + " object";
    py::object module = optional_attr(callable, "__module__"_n);
    // The module is left out for builtins, so len gives "len()", while a function f of a module m
    // gives "m.f()". A __module__ that is absent or not text is left out as well.
    if (module && PyUnicode_Check(module.ptr()) && !equals(module, py::str("builtins")))
        return utf8(module) + "." + utf8(qualname) + "()";
    return utf8(qualname) + "()";
}

// ---- _GeometrySubResult -----------------------------------------------------------

constexpr Params kSubInit{
    "(self, geometry: 'Union[TransformableObject, Sequence[TransformableObject], File, FileResource]', "
    "labels: 'List[Label]' = None, *, geometry_type: 'str' = 'gltf')"};

// Stores the arguments unchecked. The kind of geometry and the spelling of geometry_type are first
// looked at in sub_serialize.
py::object sub_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "geometry"_n, c[kSubInit["geometry"]]);
    set_attr(self, "geometry_type"_n, c[kSubInit["geometry_type"]]);
    set_attr(self, "labels"_n, c[kSubInit["labels"]]);
    return py::none();
}

// Brings the geometry to one file, uploads it under a name made from the geometry type, and
// returns the URL with the type and the labels. The attributes of self are not changed, so a
// second call starts from the same objects.
py::object sub_serialize(Call& c) {
    py::handle self = c.self();
    py::object geometry = get_attr(self, "geometry"_n);
    // A single object is put into a one-item list so that the unpacking below serves one object
    // and several alike.
    if (is_instance(geometry, c.global("TransformableObject"_n))) {
        py::list one(1);
        one[0] = geometry;
        geometry = one;
    }
    py::object file;
    // A file is passed on as it is, and its content is not compared with geometry_type; the app's
    // word is taken for the type. Anything else is treated as objects to be written to glTF.
    if (is_instance(geometry, tuple_of({c.global("File"_n), c.global("FileResource"_n)}))) {
        file = geometry;
    } else {
        py::object to_gltf = get_attr(c.global("_GLTF"_n), "to_gltf"_n);
        // Does what to_gltf(*geometry) does in Python: an iterable is unpacked into positional
        // arguments, and an empty one gives a call with none.
        py::object objects = py::reinterpret_steal<py::object>(PySequence_Tuple(geometry.ptr()));
        if (!objects) {
            // A TypeError can also come from inside the app's own iteration, and that one must
            // reach the app unchanged. The message is replaced just when the type offers neither
            // iteration nor the sequence protocol. A geometry of None, for example, ends in
            // "argument after * must be an iterable, not NoneType".
            if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(geometry.ptr())->tp_iter &&
                !PySequence_Check(geometry.ptr())) {
                // The pending error is dropped before function_text runs, since that looks up
                // attributes and the Python API must not be entered for such work with an
                // exception set.
                PyErr_Clear();
                // Python names the callee first, which may run app code that
                // changes the geometry's class: the class is read after it.
                std::string callee = function_text(to_gltf);
                raise(PyExc_TypeError,
                      callee + " argument after * must be an iterable, not " + Py_TYPE(geometry.ptr())->tp_name);
            }
            throw py::error_already_set();
        }
        // The call returns a new reference or null. It is taken over without adding a count, once
        // null has been ruled out.
        PyObject* made = PyObject_Call(to_gltf.ptr(), objects.ptr(), nullptr);
        if (!made) throw py::error_already_set();
        file = py::reinterpret_steal<py::object>(made);
    }

    // Lower-cased once, and used in this form for the check, the file name and the payload, so
    // "GLTF" is sent as "gltf".
    py::object geometry_type = call_method(get_attr(self, "geometry_type"_n), "lower"_n);
    // The whole text has to match, so "3dm" passes while an empty text, "tar.gz" and anything with
    // a slash are refused. This keeps the file name below to one plain extension. The check stands
    // before the upload, so a refused type uploads nothing.
    if (!truthy(call_method(c.global("re"_n), "fullmatch"_n, py::str("[a-zA-Z0-9]+"), geometry_type)))
        raise(PyExc_ValueError, "geometry_type '" + utf8(formatted(geometry_type)) + "' is not a valid file extension");
    // For the type "3dm" the name is "ostrel.3dm".
    py::object name = py::str("ostrel.") + geometry_type;
    py::object url = upload_temporary_file(c, file, name);

    py::object labels = get_attr(self, "labels"_n);
    py::list serialized;
    // These labels are serialised by a method without an underscore, unlike the map labels, but
    // are read back in sub_deserialize by one with an underscore. None and an empty list both
    // leave the payload with an empty list.
    if (truthy(labels))
        for (py::handle label : labels) serialized.append(call_method(label, "serialize"_n));
    py::dict form = new_dict(3);
    set_item(form, "geometry"_n, url);
    set_item(form, "geometry_type"_n, geometry_type);
    set_item(form, "labels"_n, serialized);
    return form;
}


// Changes the caller's dict in place and returns it. The URL becomes a File, so a view made from
// objects comes back as its glTF file and not as the objects; geometry_type stays as it was sent.
py::object sub_deserialize(Call& c) {
    py::handle data = c[kDeserializeParams["data"]];
    set_item(data, "geometry"_n, method_of(c.global("File"_n), "from_url"_n)(get_item(data, "geometry"_n)));
    py::object label = c.global("Label"_n);
    py::list labels;
    for (py::handle form : get_item(data, "labels"_n)) labels.append(call_method(label, "_deserialize"_n, form));
    set_item(data, "labels"_n, labels);
    return py::reinterpret_borrow<py::object>(data);
}

// ---- GeometryResult and GeometryAndDataResult ---------------------------------------

constexpr Params kResultInit{
    "(self, geometry: 'Union[TransformableObject, Sequence[TransformableObject], File, FileResource]', "
    "labels: 'List[Label]' = None, *, geometry_type: 'str' = 'gltf')"};
// The data comes before the labels, so a second positional argument is the data here and the
// labels in GeometryResult. The geometry type can be given by keyword alone in both.
constexpr Params kAndDataInit{
    "(self, geometry: 'Union[TransformableObject, Sequence[TransformableObject], File, FileResource]', "
    "data: 'DataGroup', labels: 'List[Label]' = None, *, geometry_type: 'str' = 'gltf')"};


// The common part of a view result is set up first, then the attributes that geometry_part reads.
// Nothing is converted or uploaded yet.
py::object result_init(Call& c) {
    init_view_result(c);
    py::handle self = c.self();
    set_attr(self, "geometry"_n, c[kResultInit["geometry"]]);
    set_attr(self, "geometry_type"_n, c[kResultInit["geometry_type"]]);
    set_attr(self, "labels"_n, c[kResultInit["labels"]]);
    return py::none();
}

py::object and_data_init(Call& c) {
    init_view_result(c);
    py::handle self = c.self();
    set_attr(self, "geometry"_n, c[kAndDataInit["geometry"]]);
    set_attr(self, "geometry_type"_n, c[kAndDataInit["geometry_type"]]);
    set_attr(self, "labels"_n, c[kAndDataInit["labels"]]);
    set_attr(self, "data"_n, c[kAndDataInit["data"]]);
    return py::none();
}

// Reads the attributes at each call, so changes made after construction count. The last of the
// three values is passed by keyword, because kSubInit has geometry_type behind the star and would
// refuse it by position.
py::object geometry_part(Call& c) {
    py::handle self = c.self();
    py::object sub_result = c.global("_GeometrySubResult"_n);
    return call(sub_result,
                {get_attr(self, "geometry"_n), get_attr(self, "labels"_n), get_attr(self, "geometry_type"_n)},
                kw<"geometry_type">);
}

py::object result_sub_results(Call& c) { return sub_results({geometry_part(c)}); }

// The geometry part comes first and the data part second, the same order as in the map and image
// results.
py::object and_data_sub_results(Call& c) {
    return sub_results({geometry_part(c), data_part(c, get_attr(c.self(), "data"_n))});
}

// ---- GeometryView and GeometryAndDataView -------------------------------------------

constexpr Params kViewInit{
    "(self, label: 'str', duration_guess: 'int' = None, *, description: 'str' = None, update_label: 'str' = None, "
    "view_mode: \"Literal['2D', '3D']\" = '3D', default_shadow: 'bool' = False, up_axis: \"Literal['Y', 'Z']\" = 'Z', "
    "x_axis_to_right: 'bool' = None, visible: 'Union[bool, Callable]' = True)"};

// Used for both view decorators, which share one constructor. The limits on the axes that it
// describes are enforced in view_init, so the two have to be changed together.
constexpr const char* kViewInitDoc =
    ":param label: Name of the view, shown in the app.\n"
    ":param duration_guess: Estimated time in seconds that the view takes to compute; views that take long\n"
    "    are updated on the user's request instead of automatically.\n"
    ":param description: Text shown with the view (at most 200 characters).\n"
    ":param update_label: Text of the view's update button (at most 30 characters).\n"
    ":param view_mode: '3D' lets the camera move freely, with an orthographic or perspective view at the\n"
    "    user's choice; '2D' fixes the camera on the xy-plane with an orthographic view.\n"
    ":param default_shadow: Show the shadow when the viewer opens (the user can switch it off).\n"
    ":param up_axis: The axis that points upwards: 'Y' or 'Z' (only 'Z' in 2D).\n"
    ":param x_axis_to_right: Let the x-axis point to the right in the initial view.\n"
    ":param visible: Whether the view is shown: a bool, or a callback of the form func(params, **kwargs)\n"
    "    that returns one.\n"
    ":raises ValueError: for an up axis other than 'Y' or 'Z', or a combination the viewer does not support.";

// Turns the axis letter into a vector and settles x_axis_to_right to a definite value, then hands
// everything to the parent's constructor. The checks all come before that call, so a refused
// combination never reaches it.
py::object view_init(Call& c) {
    py::handle view_mode = c[kViewInit["view_mode"]];
    py::handle up_axis = c[kViewInit["up_axis"]];
    // Held as an owned object, unlike the two handles above, because it may be replaced below by a
    // new bool.
    py::object x_axis_to_right = py::reinterpret_borrow<py::object>(c[kViewInit["x_axis_to_right"]]);
    py::str y("Y"), z("Z"), two_d("2D"), three_d("3D");

    // The vector is made once the axis is known: the comparisons may run app
    // code (an __eq__ of the axis given), which must meet no list with
    // empty slots.
    auto vector = [](long x, long y_part, long z_part) {
        py::list made;
        for (long part : {x, y_part, z_part}) made.append(part);
        return made;
    };
    py::list up_vector;
    if (equals(up_axis, y)) {
        // In 2D the camera looks at the xy-plane, so the default 'Z' is the one axis accepted; 'Y'
        // raises although it is valid in 3D.
        if (equals(view_mode, two_d)) raise(PyExc_ValueError, "Cannot set 'up_axis' if view_mode is set to '2D'.");
        up_vector = vector(0, 1, 0);
    } else if (equals(up_axis, z)) {
        up_vector = vector(0, 0, 1);
    } else {
        // The comparison is exact, so a lower-case 'z' also ends here.
        raise(PyExc_ValueError, "'up_axis' should be 'Y' or 'Z'.");
    }

    if (x_axis_to_right.is_none()) {
        // Among the supported modes, 3D with 'Z' up is the one combination where both directions
        // are possible, so an app that leaves the choice open is warned and gets False. In the
        // other cases False would be refused by the checks below, and True is filled in without a
        // warning.
        if (equals(view_mode, three_d) && equals(up_axis, z)) {
            // The name is taken from the object's own class, so the text says GeometryView or
            // GeometryAndDataView as the case may be.
            warn(c.globals(),
                 utf8(get_attr(py::type::handle_of(c.self()), "__name__"_n)) +
                     " default orientation of the x-axis will be to the right. Please set `x_axis_to_right`. "
                     "See upgrade instruction U90 for more detail.",
                 PyExc_DeprecationWarning, 1);
            x_axis_to_right = py::bool_(false);
        } else {
            x_axis_to_right = py::bool_(true);
        }
    } else if (x_axis_to_right.ptr() == Py_False) {
        // Reached when the app itself passed the False object. The value filled in above for None
        // does not come through here, and True needs no check, being accepted in each mode.
        if (equals(view_mode, two_d))
            raise(PyExc_ValueError, "'x_axis_to_right=False' is currently not supported for view_mode='2D'.");
        if (equals(up_axis, y))
            raise(PyExc_ValueError, "'x_axis_to_right=False' is currently not supported for up_axis='Y'.");
    }

    // The label and the duration go by position, the other seven by keyword. Names and values are
    // paired by their order, so an option added to one list needs its value at the same place in
    // the other. The parent receives up_axis as a vector such as [0, 0, 1], not as the letter.
    call_super(c, "__init__"_n, {c[kViewInit["label"]], c[kViewInit["duration_guess"]]},
               kw<"description", "update_label", "view_mode", "default_shadow", "up_axis", "x_axis_to_right",
                  "visible">,
               {c[kViewInit["description"]], c[kViewInit["update_label"]], view_mode,
                c[kViewInit["default_shadow"]], up_vector, x_axis_to_right, c[kViewInit["visible"]]});
    return py::none();
}

// Used in place of view_decorator because these views need a constructor of their own for the
// viewer options.
ClassDecl geometry_view(const char* name, const char* result, const char* doc) {
    return ClassDecl{name, {"View"}, doc,
        {
            attribute("_result_type", [result](ModuleBuilder& m) { return m.global(result); }),
            method("__init__", kViewInit, view_init, kViewInitDoc),
        }};
}

}  // namespace

// The geometry type named in the documented ValueError is checked on serialising, so the
// constructor accepts a bad one.
ClassDecl geometry_sub_result_class() {
    return ClassDecl{"_GeometrySubResult", {"_SubResult"},
        "The geometry of a view: 3D objects or a geometry file, uploaded as a temporary file, with labels.",
        {
            text_attribute("_type", "geometry"),
            method("__init__", kSubInit, sub_init),
            method("_serialize", "(self) -> 'dict'", sub_serialize,
                   ":raises ValueError: when the geometry type is not a file extension of letters and digits."),
            staticmethod("_deserialize", kDeserializeParams, sub_deserialize),
        }};
}

// The constructor's geometry_type matters for a file, whose type is not read from its content.
// Objects are written to glTF, which the default 'gltf' matches.
ClassDecl geometry_result_class() {
    return ClassDecl{"GeometryResult", {"_ViewResult"},
        "What a GeometryView returns: 3D geometry with optional labels.",
        {
            text_attribute("_view_type_name", "geometry"),
            method("__init__", kResultInit, result_init,
                   ":param geometry: One TransformableObject or several (written to glTF), or a geometry file.\n"
                   ":param labels: Texts shown at points of the scene.\n"
                   ":param geometry_type: The file's type, letters and digits; the viewer shows 'gltf' and '3dm'."),
            property("_sub_results", "(self) -> 'List[_SubResult]'", result_sub_results),
        }};
}

// Does not derive from GeometryResult, so it declares its own constructor and sub-results; the
// shared step between them is geometry_part.
ClassDecl geometry_and_data_result_class() {
    return ClassDecl{"GeometryAndDataResult", {"_ViewResult"},
        "What a GeometryAndDataView returns: 3D geometry with optional labels, beside a DataGroup.",
        {
            text_attribute("_view_type_name", "geometry_and_data"),
            method("__init__", kAndDataInit, and_data_init,
                   ":param geometry: One TransformableObject or several (written to glTF), or a geometry file.\n"
                   ":param data: The items shown beside the geometry.\n"
                   ":param labels: Texts shown at points of the scene.\n"
                   ":param geometry_type: The file's type, letters and digits; the viewer shows 'gltf' and '3dm'."),
            property("_sub_results", "(self) -> 'List[_SubResult]'", and_data_sub_results),
        }};
}

ClassDecl geometry_view_class() {
    return geometry_view("GeometryView", "GeometryResult",
                         "Marks a controller method as a geometry view: the method returns a GeometryResult.");
}

// Differs from GeometryView in its name, result class and doc text; the options and their checks
// are the same.
ClassDecl geometry_and_data_view_class() {
    return geometry_view("GeometryAndDataView", "GeometryAndDataResult",
                         "Marks a controller method as a geometry view with data beside it: the method returns a\n"
                         "GeometryAndDataResult.");
}

}  // namespace ostrel::views
