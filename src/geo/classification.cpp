// The classification methods (each a small object carrying the parameters
// of one rule of the platform's classification service) and the classify
// job that turns a parsed CPT into a SoilLayout.
#include "geo/geo.hpp"
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/statements.hpp"

namespace ostrel::geo {
namespace {

// Body of the abstract get_method_params of the base class. Each method class below overrides it,
// so this error appears only when a subclass calls up to the base. It ends by raising, hence there
// is no return value.
py::object method_params_fallback(Call& c) {
    raise(PyExc_NotImplementedError, "fallback to _ClassificationMethod baseclass");
}

// ---- Robertson -----------------------------------------------------------------

constexpr Params kRobertsonInit{"(self, soil_properties: 'List[dict]')"};

// The ten names are made on the first call and kept for the life of the process. The pointer is
// never deleted, so no Python reference is dropped during static destruction, when the interpreter
// may already be gone. Index 0 is the unknown zone; zones 1 to 9 sit at their own index.
const py::tuple& robertson_zones() {
    static const py::tuple* const zones = [] {
        auto* made = new py::tuple(10);
        (*made)[0] = py::str("Robertson zone unknown");
        for (int zone = 1; zone <= 9; ++zone) (*made)[zone] = py::str("Robertson zone " + std::to_string(zone));
        return made;
    }();
    return *zones;
}

// Checks every soil before anything is stored, so a refused list leaves the object without
// soil_properties. The first bad soil ends the check; an empty list passes.
py::object robertson_init(Call& c) {
    py::handle soils = c[kRobertsonInit["soil_properties"]];
    py::object error = c.global("GEFParsingError"_n);
    for (py::handle soil : soils) {
        // The key is tested before it is read, so a soil without a name gives GEFParsingError and
        // not a KeyError.
        if (!contains(soil, "name"_n))
            raise(error,
                  "Error: Missing \"name\" key in soil_properties dict. Every soil must have at least a \"name\" key!");
        py::object name = get_item(soil, "name"_n);
        // The whole text must equal one of the ten names: "Robertson zone 3" passes, "Robertson
        // zone 10" and "zone 3" are refused.
        if (!contains(robertson_zones(), name))
            raise(error, "Error: \"name\":" + utf8(formatted(name)) +
                             " provided in soil_properties does not match with Robertson zone names");
    }
    set_attr(c.self(), "soil_properties"_n, soils);
    return py::none();
}

// A new dict on each call, filled from the attribute as it is at that moment; classify sends it as
// method_params.
py::object robertson_params(Call& c) {
    py::dict params = new_dict(1);
    set_item(params, "soil_properties"_n, get_attr(c.self(), "soil_properties"_n));
    return params;
}

// ---- Table ---------------------------------------------------------------------

constexpr Params kTableInit{"(self, qualification_table: 'List[dict]', ground_water_level: 'float')"};

py::object table_init(Call& c) {
    set_attr(c.self(), "qualification_table"_n, c[kTableInit["qualification_table"]]);
    set_attr(c.self(), "ground_water_level"_n, c[kTableInit["ground_water_level"]]);
    return py::none();
}

constexpr Params kTablePlot{"(self, fileformat: 'str') -> 'Union[BytesIO, StringIO]'"};

// The plot class is looked up in the module at the call and built with a fixed plot name and the
// stored table. The file format is handed on unchanged, and the result of _get_visualization is
// returned as it is.
py::object table_plot(Call& c) {
    py::object qualification_table_plot = c.global("_QualificationTablePlot"_n);
    py::object plot = call(qualification_table_plot, "kwalificatie_tabel_plot"_n,
                           get_attr(c.self(), "qualification_table"_n));
    return call_method(plot, "_get_visualization"_n, c[kTablePlot["fileformat"]]);
}

py::object table_params(Call& c) {
    py::dict params = new_dict(2);
    set_item(params, "qualification_table"_n, get_attr(c.self(), "qualification_table"_n));
    set_item(params, "ground_water_level"_n, get_attr(c.self(), "ground_water_level"_n));
    return params;
}

// ---- Soil behaviour type index -------------------------------------------------------

constexpr Params kIndexInit{
    "(self, ic_table: 'List[dict]', ground_water_level: 'float', specific_weight_soil: 'float', "
    "resolution: 'float' = None)"};

// resolution may be left out; the attribute is then None but still exists, which index_params
// relies on when it reads all four.
py::object index_init(Call& c) {
    py::handle self = c.self();
    set_attr(self, "ic_table"_n, c[kIndexInit["ic_table"]]);
    set_attr(self, "ground_water_level"_n, c[kIndexInit["ground_water_level"]]);
    set_attr(self, "specific_weight_soil"_n, c[kIndexInit["specific_weight_soil"]]);
    set_attr(self, "resolution"_n, c[kIndexInit["resolution"]]);
    return py::none();
}

// All four keys are present in the result, with resolution as None when none was given.
py::object index_params(Call& c) {
    py::handle self = c.self();
    py::dict params = new_dict(4);
    set_item(params, "ic_table"_n, get_attr(self, "ic_table"_n));
    set_item(params, "ground_water_level"_n, get_attr(self, "ground_water_level"_n));
    set_item(params, "specific_weight_soil"_n, get_attr(self, "specific_weight_soil"_n));
    set_item(params, "resolution"_n, get_attr(self, "resolution"_n));
    return params;
}

constexpr const char* kParamsSignature = "(self) -> 'dict'";

// Only presence counts: an attribute that exists and holds None still passes.
bool has_attr(py::handle obj, Name name) { return static_cast<bool>(optional_attr(obj, name)); }

}  // namespace

// ---- GEFData.classify ----------------------------------------------------------

constexpr Params kClassify = kClassifyParams;

// Works in four steps: name the kind of method, check what that kind needs, post the CPT with the
// method's parameters as a job, and build a SoilLayout from the reply. The first two come before
// the post, so a wrong method or an incomplete CPT costs no job.
py::object gef_data_classify(Call& c) {
    py::handle self = c.self();
    py::handle method = c[kClassify["method"]];
    py::handle kind;
    // These are instance checks, so a subclass of a method class is sent under its parent's kind;
    // the first match decides.
    if (is_instance(method, c.global("RobertsonMethod"_n))) {
        kind = "robertson"_n;
    } else if (is_instance(method, c.global("TableMethod"_n))) {
        kind = "table"_n;
    } else if (is_instance(method, c.global("NormalizedSoilBehaviourTypeIndexMethod"_n))) {
        kind = "ic"_n;
    } else {
        py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(method.ptr())));
        raise_value(call(PyExc_OSError, "Unsupported classification method of type:"_n, type));
    }
    // Compares object identity, not text. That is enough because kind was set above from the same
    // name object.
    if (kind.ptr() == "robertson"_n.ptr) {
        py::handle missing = PyExc_AttributeError;
        if (!has_attr(self, "corrected_depth"_n))
            raise(missing, "The corrected_depth is necessary for robertson classification");
        if (!has_attr(self, "fs"_n)) raise(missing, "The attribute fs is necessary for robertson classification");
    }
    // serialize and get_method_params are called through the objects, so an override in a Python
    // subclass decides what is sent.
    py::dict body = new_dict(3);
    set_item(body, "cpt_data"_n, call_method(self, "serialize"_n));
    set_item(body, "classification_method"_n, kind);
    set_item(body, "method_params"_n, call_method(method, "get_method_params"_n));

    py::object error = c.global("GEFClassificationError"_n);
    // Both error names of the service lead to the same Python exception, so callers need to catch
    // only GEFClassificationError for either.
    py::dict mapping = new_dict(2);
    set_item(mapping, "CPTClassificationError"_n, error);
    set_item(mapping, "RobertsonProcessingException"_n, error);
    static PyObject* const timeout = PyLong_FromLong(60);
    py::object reply = call(c.global("_post_on_addon_endpoint"_n), {"classifycpt/v2/jobs/"_n, body},
                            kw<"timeout", "error_mapping">, {timeout, mapping});

    // The reply carries its layers under "soil_layers", while from_dict is given them under
    // "layers", so they are wrapped again here.
    py::dict form = new_dict(1);
    set_item(form, "layers"_n, get_item(reply, "soil_layers"_n));
    py::object layout = call_method(c.global("SoilLayout"_n), "from_dict"_n, form);
    // Only the True object itself selects the layout; another truthy value such as 1 gives the
    // serialized dict.
    if (c[kClassify["return_soil_layout_obj"]].ptr() == Py_True) return layout;
    return call_method(layout, "serialize"_n);
}

// The method classes below name this class as their base, so it has to exist in the module before
// they are created.
ClassDecl classification_method_class() {
    return ClassDecl{"_ClassificationMethod", {"ABC"}, "Base of the soil classification methods.", {
        abstract_method("get_method_params", kParamsSignature, method_params_fallback),
    }};
}

// Overriding the abstract get_method_params is what lets this class be instantiated; the same
// holds for the two classes below.
ClassDecl robertson_method_class() {
    return ClassDecl{"RobertsonMethod", {"_ClassificationMethod"},
                     "Classification by the Robertson zones; each soil names its zone.", {
        method("__init__", kRobertsonInit, robertson_init),
        method("get_method_params", kParamsSignature, robertson_params),
    }};
}

ClassDecl table_method_class() {
    return ClassDecl{"TableMethod", {"_ClassificationMethod"},
                     "Classification by a qualification table of qc, Rf and unit-weight bounds per soil.", {
        method("__init__", kTableInit, table_init),
        method("get_qualification_table_plot", kTablePlot, table_plot),
        method("get_method_params", kParamsSignature, table_params),
    }};
}

ClassDecl index_method_class() {
    return ClassDecl{"NormalizedSoilBehaviourTypeIndexMethod", {"_ClassificationMethod"},
                     "Classification by the normalized soil behaviour type index (Ic).", {
        method("__init__", kIndexInit, index_init),
        method("get_method_params", kParamsSignature, index_params),
    }};
}

}  // namespace ostrel::geo
