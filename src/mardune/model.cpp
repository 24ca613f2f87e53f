// _Model: the base of the 1D and 2D settlement models. It holds the
// calculation options, the materials, loads, verticals and calculation times,
// checks the vertical drain against the model's limits, and turns the model
// into the request from which the add-on service writes the input file.
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "support/iteration.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "support/unpack.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// ---- the material record ---------------------------------------------------
// One table gives create_material its keyword-only parameters (names,
// annotations, defaults, in order) and gives _Material the keyword names
// they travel under, so the two cannot drift apart.

struct Field {
    std::string name;
    const char* annotation;
    // Python source text, not a value: it is pasted into the signature, so "1e15" is written there
    // as it stands.
    const char* default_text;
    std::string sent_as;  // the keyword _Material receives; empty: the name itself
};

// The parameters with a standard deviation (std_) and a distribution type
// (dist_) of their own, in the order the request lists those families.
constexpr const char* kVaried[] = {
    "gam_dry", "gam_wet", "cv", "pc", "pri_comp_index", "sec_comp_index", "sec_comp_rate", "ocr",
    "permeability_ver", "pop", "permeability_hor_factor", "initial_void_ratio", "permeability_strain_modulus",
    "limit_stress", "cp", "cp1", "cs", "cs1", "ap", "asec", "car", "ca", "r_ratio", "c_ratio", "s_ratio",
    "cr_index", "cc_index", "csw_index",
};

// Builds the table on the first call and returns the same vector from then on. The order matters:
// create_material reads the argument slots by position in this table, and the request lists a
// material's parameters in the same order. It holds 19 + 28 + 28 + 10 + 21 = 106 fields.
const std::vector<Field>& material_fields() {
    static const std::vector<Field> fields = [] {
        std::vector<Field> made = {
            {"initial_void_ratio", "float", "0.0", ""},
            {"cohesion", "float", "0.0", ""},
            {"phi", "float", "0.0", ""},
            {"precon_isotache_type", "int", "0", ""},
            {"precon_koppejan_type", "int", "0", ""},
            {"use_equivalent_age", "int", "0", ""},
            {"equivalent_age", "float", "0.0", ""},
            {"pc", "float", "0.0", ""},
            {"ocr", "float", "1.0", ""},
            // The service's template reserves the plain name.
            {"pop", "float", "0.0", "pop_"},
            {"limit_stress", "float", "1.0", ""},
            {"drained", "int", "0", ""},
            {"ap_as_approximation_by_cp_cs", "int", "0", ""},
            {"cv", "float", "10.0", ""},
            {"permeability_ver", "float", "0.05", ""},
            {"permeability_hor_factor", "float", "1.0", ""},
            {"storage_type", "int", "0", ""},
            {"permeability_strain_modulus", "float", "1e15", ""},
            {"use_prob_defaults", "int", "1", ""},
        };
        // From "cv" these loops make std_cv with default 0.0 and dist_cv with default 2. Two loops
        // keep the std_ family whole before the dist_ family; one loop would interleave them and
        // change the order in the request.
        for (const char* varied : kVaried) made.push_back({std::string("std_") + varied, "float", "0.0", ""});
        for (const char* varied : kVaried) made.push_back({std::string("dist_") + varied, "int", "2", ""});
        // Correlations are given by their full names, as each joins two parameters and cannot be
        // derived from kVaried.
        for (const char* correlation :
             {"cor_cp_cp1", "cor_cs_cp1", "cor_cs1_cp1", "cor_ap_cp1", "cor_asec_cp1", "cor_cr_index_cc_index",
              "cor_r_ratio_c_ratio", "cor_ca_cc_index_or_c_ratio", "cor_pri_comp_index_sec_comp_index",
              "cor_sec_comp_rate_sec_comp_index"})
            made.push_back({correlation, "float", "0.0", ""});
        // A second list rather than part of the first, because these fields have to come after the
        // three families above.
        const Field rest[] = {
            {"cp", "float", "1.0", ""},           {"cp1", "float", "1.0", ""},
            {"cs", "float", "1.0", ""},           {"cs1", "float", "1.0", ""},
            {"ap", "float", "1.0", ""},           {"asec", "float", "1.0", ""},
            {"car", "float", "0.0", ""},          {"ca", "float", "1.0", ""},
            {"comp_ratio", "int", "1", ""},       {"r_ratio", "float", "1.0", ""},
            {"c_ratio", "float", "1.0", ""},      {"s_ratio", "float", "0.0", ""},
            {"cr_index", "float", "1.0", ""},     {"cc_index", "float", "1.0", ""},
            {"csw_index", "float", "0.0", ""},    {"pri_comp_index", "float", "0.01", ""},
            {"sec_comp_index", "float", "0.1", ""}, {"sec_comp_rate", "float", "0.005", ""},
            {"horizontal_behaviour_type", "int", "2", ""}, {"elasticity", "float", "1000.0", ""},
            {"default_elasticity", "int", "1", ""},
        };
        made.insert(made.end(), std::begin(rest), std::end(rest));
        return made;
    }();
    return fields;
}

// The parameters before the material fields; the fields take the slots
// after them, in table order.
constexpr Params kCreateMaterial{"(self, name: 'str', gam_dry: 'float', gam_wet: 'float', color: 'Color' = None)"};
// The first slot after color, so field i of the table sits in slot kFirstField + i. color must
// stay the last parameter before the fields, or the slots no longer match the table.
constexpr std::size_t kFirstField = kCreateMaterial["color"].index + 1;
constexpr Py_ssize_t kMaxMaterialName = 25;

// Appends the fields to kCreateMaterial's text to get the full Python signature: "(self, ...,
// color: 'Color' = None, *, initial_void_ratio: 'float' = 0.0, ..." and so on. The bare * makes
// the fields keyword-only.
std::string create_material_signature() {
    // Cuts off the last character, which must be the closing parenthesis; kCreateMaterial
    // therefore carries no return annotation.
    std::string text(kCreateMaterial.text.substr(0, kCreateMaterial.text.size() - 1));
    text += ", *";
    for (const Field& field : material_fields())
        text += ", " + field.name + ": '" + field.annotation + "' = " + field.default_text;
    return text + ") -> 'None'";
}

// ("color", then each field's keyword), the names _Material is called with.
py::handle material_keywords() {
    // Built once. release() gives up ownership, so the names stay alive for the process and the
    // handle returned needs no owner.
    static PyObject* const names = [] {
        std::vector<std::string> texts{"color"};
        // pop goes out as pop_, the others under their own names. The names follow the table's
        // order, just as create_material lines up its values.
        for (const Field& field : material_fields()) texts.push_back(field.sent_as.empty() ? field.name : field.sent_as);
        return keyword_names(texts).release().ptr();
    }();
    return names;
}


py::object create_material(Call& c) {
    py::handle self = c.self();
    py::handle name = c[kCreateMaterial["name"]];
    // The attribute itself, not the materials property: that one returns a new dict, and a
    // material added to it would be lost to the model.
    py::object materials = get_attr(self, "_materials"_n);
    if (contains(materials, name)) refuse(c, "Material with name '" + str_utf8(name) + "' already exists");
    if (length(name) > kMaxMaterialName) refuse(c, "Name can be max. 25 characters long");
    const std::size_t count = material_fields().size();
    std::vector<PyObject*> args;
    args.reserve(3 + count);
    args.push_back(c[kCreateMaterial["gam_dry"]].ptr());
    args.push_back(c[kCreateMaterial["gam_wet"]].ptr());
    args.push_back(c[kCreateMaterial["color"]].ptr());
    for (std::size_t i = 0; i < count; ++i) args.push_back(c[Arg{kFirstField + i}].ptr());
    // The first 2 values are positional, gam_dry and gam_wet; the remaining 107, color and the 106
    // fields, pair up with the names in order. A value pushed out of turn would reach _Material
    // under a wrong keyword.
    py::object material = call_vector(c.global("_Material"_n), args, 2, material_keywords());
    // Stored only once _Material has been made, so a failure there leaves the model's materials as
    // they were.
    set_item(materials, name, material);
    return py::none();
}

// ---- construction ----------------------------------------------------------

constexpr Params kInit{
    "(self, calculation_model: 'CalculationModel', consolidation_model: 'ConsolidationModel', "
    "create_default_materials: 'bool' = True, *, natural_strain: 'bool' = False, "
    "reliability_analysis: 'bool' = False, fit_for_settlement_plate: 'bool' = False, "
    "horizontal_displacements: 'bool' = False, limits: 'Tuple[float, float]' = (0.0, 100.0), "
    "water_unit_weight: 'float' = 9.81, verticals_discretization: 'int' = 100, "
    "verticals_z_coordinate: 'float' = 0.0, maintain_profile: 'bool' = False, profile_time: 'int' = 0, "
    "profile_unit_weight_above_phreatic_level: 'float' = 10.0, "
    "profile_unit_weight_below_phreatic_level: 'float' = 10.0, end_of_settlement_calculation: 'int' = 10000, "
    "stress_distribution_loads: 'bool' = False, vertical_drain: 'VerticalDrain' = None)"};

// Makes an integer for a function-local static. When it throws, C++ leaves that static
// uninitialised and the next call tries again.
PyObject* constant(long value) {
    PyObject* made = PyLong_FromLong(value);
    if (!made) throw py::error_already_set();
    return made;
}

// The strain the calculation model calls for: NEN-Bjerrum always computes
// with linear strain and isotache with natural strain; only NEN-Koppejan
// leaves the choice. A value that is no calculation model is a KeyError.
OSTREL_CALLEE_FIRST(1) py::object strain_rule(Call& c, py::handle calculation_model, py::handle natural_strain) {
    // The members serve as keys. As CalculationModel is a plain Enum, the integer 2 is not equal
    // to ISOTACHE and finds no entry.
    py::object models = c.global("CalculationModel"_n);
    py::dict rule = new_dict(3);
    set_item(rule, get_attr(models, "NEN_BJERRUM"_n), Py_False);
    set_item(rule, get_attr(models, "ISOTACHE"_n), Py_True);
    set_item(rule, get_attr(models, "NEN_KOPPEJAN"_n), natural_strain);
    // NEN_BJERRUM with natural_strain=True gives False, ISOTACHE with natural_strain=False gives
    // True; an argument that does not apply is passed over without an error.
    return get_item(rule, calculation_model);
}

// Stores the options, with range checks on the way, then makes empty containers and last fills in
// the default materials. The drain and the limits are only stored here; _validate checks the drain
// when input is generated, against vertical limits that the concrete model supplies.
py::object model_init(Call& c) {
    static PyObject* const zero = constant(0);
    static PyObject* const fewest_verticals = constant(5);
    static PyObject* const most_verticals = constant(500);
    static PyObject* const latest_profile = constant(100000);
    py::handle self = c.self();
    py::handle calculation_model = c[kInit["calculation_model"]];
    set_attr(self, "_calculation_model"_n, calculation_model);
    set_attr(self, "_consolidation_model"_n, c[kInit["consolidation_model"]]);
    set_attr(self, "_natural_strain"_n, strain_rule(c, calculation_model, c[kInit["natural_strain"]]));
    set_attr(self, "_reliability_analysis"_n, c[kInit["reliability_analysis"]]);
    set_attr(self, "_fit_for_settlement_plate"_n, c[kInit["fit_for_settlement_plate"]]);
    set_attr(self, "_horizontal_displacements"_n, c[kInit["horizontal_displacements"]]);
    set_attr(self, "_limits"_n, c[kInit["limits"]]);
    set_attr(self, "_water_unit_weight"_n, c[kInit["water_unit_weight"]]);

    py::handle discretization = c[kInit["verticals_discretization"]];
    if (!within(fewest_verticals, discretization, most_verticals))
        refuse(c, "verticals_discretization must be between 5 and 500");
    set_attr(self, "_verticals_discretization"_n, discretization);
    set_attr(self, "_verticals_z_coordinate"_n, c[kInit["verticals_z_coordinate"]]);
    set_attr(self, "_maintain_profile"_n, c[kInit["maintain_profile"]]);

    py::handle profile_time = c[kInit["profile_time"]];
    py::handle end = c[kInit["end_of_settlement_calculation"]];
    // Both conditions must hold. With the default end of 10000, a profile_time of 20000 lies in
    // the fixed range and is still refused, until the end is raised as well.
    if (!(within(zero, profile_time, latest_profile) && compares(profile_time, end, Py_LE)))
        refuse(c, "profile_time must be between 0 and 100000 and <= end_of_settlement_calculation");
    set_attr(self, "_profile_time"_n, profile_time);
    set_attr(self, "_profile_unit_weight_above_phreatic_level"_n, c[kInit["profile_unit_weight_above_phreatic_level"]]);
    set_attr(self, "_profile_unit_weight_below_phreatic_level"_n, c[kInit["profile_unit_weight_below_phreatic_level"]]);
    set_attr(self, "_end_of_settlement_calculation"_n, end);
    set_attr(self, "_stress_distribution_loads"_n, c[kInit["stress_distribution_loads"]]);

    py::handle drain = c[kInit["vertical_drain"]];
    bool has_drain = truthy(drain);
    // Remembers whether a drain was given. _vertical_drain is filled in either case, so _validate
    // and the request need this flag to tell the two apart.
    set_attr(self, "_has_vertical_drains"_n, py::bool_(has_drain));
    // Without drains the request still carries a drain's form: the default one.
    set_attr(self, "_vertical_drain"_n,
             has_drain ? py::reinterpret_borrow<py::object>(drain) : get_attr(self, "_DEFAULT_VERTICAL_DRAIN"_n));

    // New containers for each model, made before the default materials because create_material
    // looks in _materials. A subclass that adds to them has to run this constructor first.
    set_attr(self, "_materials"_n, new_dict(0));
    set_attr(self, "_verticals"_n, py::list());
    set_attr(self, "_non_uniform_loads"_n, call(c.global("OrderedDict"_n)));
    set_attr(self, "_other_loads"_n, new_dict(0));
    set_attr(self, "_calculation_times"_n, py::list());

    if (truthy(c[kInit["create_default_materials"]])) {
        // Read through self, so a subclass can name its own defaults. Each entry maps a name to
        // (gam_dry, gam_wet, color).
        py::object defaults = call_method(get_attr(self, "_DEFAULT_MATERIALS"_n), "items"_n);
        for (py::handle entry : defaults) {
            auto [name, values] = unpack<2>(entry);
            auto [gam_dry, gam_wet, color] = unpack<3>(values);
            // Goes through the public method, so the name checks hold for defaults too and the
            // soil parameters take the signature's default values. Peat arrives as ("Peat", 12.0,
            // 12.0) with its colour.
            call_method(self, "create_material"_n, {name, gam_dry, gam_wet}, kw<"color">, {color});
        }
    }
    return py::none();
}

// ---- views, loads and times ------------------------------------------------

constexpr Params kMaterials{"(self) -> 'Dict[str, _Material]'"};
constexpr Params kVerticals{"(self) -> 'List[_Vertical]'"};

// Returns dict(_materials): adding or removing a key in the result does not touch the model, but
// the _Material objects in it are the model's own.
py::object model_materials(Call& c) {
    return call(reinterpret_cast<PyObject*>(&PyDict_Type), get_attr(c.self(), "_materials"_n));
}

py::object model_verticals(Call& c) { return as_list(get_attr(c.self(), "_verticals"_n)); }

constexpr Params kUniformLoad{
    "(self, name: 'str', time: 'int', unit_weight: 'float', height: 'float', y_application: 'float') -> 'None'"};

// The arguments go by position, so their order has to follow _UniformLoad's constructor. The name
// is no part of the load; _add_other_load makes it the key under which serialize_named later hands
// it back.
py::object create_uniform_load(Call& c) {
    py::object load = call(c.global("_UniformLoad"_n), c[kUniformLoad["time"]], c[kUniformLoad["unit_weight"]],
                           c[kUniformLoad["height"]], c[kUniformLoad["y_application"]]);
    call_method(c.self(), "_add_other_load"_n, c[kUniformLoad["name"]], load);
    return py::none();
}

constexpr Params kAddOtherLoad{"(self, name: 'str', load: '_OtherLoad') -> 'None'"};

py::object add_other_load(Call& c) {
    py::handle name = c[kAddOtherLoad["name"]];
    py::object loads = get_attr(c.self(), "_other_loads"_n);
    // Only _other_loads is searched, so names are unique among these loads and not across the
    // non-uniform ones.
    if (contains(loads, name)) refuse(c, "Load with name '" + str_utf8(name) + "' already exists");
    set_item(loads, name, c[kAddOtherLoad["load"]]);
    return py::none();
}

constexpr Params kCalculationTimes{"(self, *time: 'int') -> 'None'"};

// Runs both checks over the whole tuple before it stores anything, so a refused call keeps the
// earlier times. A call without times passes and clears the list.
py::object set_calculation_times(Call& c) {
    py::handle times = c[kCalculationTimes["time"]];
    // A set drops repeats: (10, 20, 10) gives 2 against a length of 3 and is refused. 1 and 1.0
    // are equal in Python and count as a repeat.
    py::object distinct = py::reinterpret_steal<py::object>(PySet_New(times.ptr()));
    if (!distinct) throw py::error_already_set();
    Py_ssize_t unique = length(distinct);
    if (unique != length(times)) refuse(c, "All times must be unique");
    static PyObject* const zero = constant(0);
    py::object end = get_attr(c.self(), "_end_of_settlement_calculation"_n);
    for (py::handle time : times)
        if (!within(zero, time, end))
            refuse(c, "All times must be >= 0 and <= end of settlement calculation (" + str_utf8(end) + ")");
    // Kept in the order given, without sorting; the request sends them as residual_times.
    set_attr(c.self(), "_calculation_times"_n, as_list(times));
    return py::none();
}

// ---- the drain check -------------------------------------------------------

constexpr Params kValidate{"(self) -> 'None'"};

// "Vertical drains '<what>' (<value>) must be between <where> (<low> - <high>)"
OSTREL_CALLEE_FIRST(3)
std::string drain_message(const char* what, py::handle value, const char* where, py::handle low, py::handle high) {
    // Gives, for example, "Vertical drains 'range_to' (120.0) must be between model limits (0.0 -
    // 100.0)".
    return joined({"Vertical drains '", what, "' (", str_utf8(value), ") must be between ", where, " (", str_utf8(low),
                   " - ", str_utf8(high), ")"});
}

// Checks the drain's range against the model's x-limits, then its levels against the limits of the
// concrete model. generate_input calls this before it builds the request; the first value out of
// range ends the check with a ModelError.
py::object model_validate(Call& c) {
    py::handle self = c.self();
    // The default drain stands in only for the request's form; it is no drain.
    if (!truthy(get_attr(self, "_has_vertical_drains"_n))) return py::none();
    py::object drain = get_attr(self, "_vertical_drain"_n);
    py::object limits = get_attr(self, "_limits"_n);
    py::object left = item(limits, 0), right = item(limits, 1);
    // Each pair holds the attribute's name as a Python string and as plain text for the message.
    // range_to comes first, so it is the one reported when both are out of range.
    for (auto [name, what] : {std::pair{"range_to"_n, "range_to"}, std::pair{"range_from"_n, "range_from"}}) {
        py::object value = get_attr(drain, name);
        if (!within(left, value, right)) refuse(c, drain_message(what, value, "model limits", left, right));
    }
    // Read only after the early return: the base class gives None for both, which cannot be
    // compared with a number, so a model with a drain needs limits from its subclass.
    py::object lowest = get_attr(self, "_min_vertical_drains"_n);
    py::object highest = get_attr(self, "_max_vertical_drains"_n);
    py::object bottom = get_attr(drain, "bottom_position"_n);
    if (!within(lowest, bottom, highest))
        refuse(c, drain_message("bottom_position", bottom, "top and bottom limits", lowest, highest));
    py::object position = get_attr(drain, "position_drain"_n);
    // The test is for None, not for truth, so a position of 0.0 is still checked while a drain
    // without a position passes.
    if (!position.is_none() && !within(lowest, position, highest))
        refuse(c, drain_message("position_drain", position, "top and bottom limits", lowest, highest));
    return py::none();
}

// ---- the request -----------------------------------------------------------

constexpr Params kSerialize{"(self) -> 'Dict[str, Any]'"};
constexpr Params kSerializeList{"(self) -> 'List[Dict[str, Any]]'"};

// The materials by name, in code-point order, whatever order they were made in.
py::object serialize_materials(Call& c) {
    py::object materials = get_attr(c.self(), "_materials"_n);
    py::list names = as_list(materials);
    // Sorts a list of the keys and leaves the map itself alone. Capitals sort before small
    // letters, so "clay" comes after "Undetermined". Names that cannot be compared raise Python's
    // TypeError.
    if (PyList_Sort(names.ptr()) < 0) throw py::error_already_set();
    py::list forms;
    // The material does not hold its name, so the key is passed in for the form's name entry.
    for (py::handle name : items_of(names)) forms.append(call_method(get_item(materials, name), "_serialize"_n, name));
    return forms;
}

py::object serialize_verticals(Call& c) {
    py::list forms;
    for (py::handle vertical : get_attr(c.self(), "_verticals"_n)) forms.append(call_method(vertical, "_serialize"_n));
    return forms;
}

// Each load of a name-to-load map, serialised under its name, in the map's order.
py::list serialize_named(py::handle loads) {
    py::list forms;
    for (py::handle entry : call_method(loads, "items"_n)) {
        auto [name, load] = unpack<2>(entry);
        forms.append(call_method(load, "_serialize"_n, name));
    }
    return forms;
}

py::object serialize_non_uniform_loads(Call& c) { return serialize_named(get_attr(c.self(), "_non_uniform_loads"_n)); }

py::object serialize_other_loads(Call& c) { return serialize_named(get_attr(c.self(), "_other_loads"_n)); }

// Builds the model's part of the request. The method is abstract but has a body, so a concrete
// model must define its own and can take this form through super() as its start. The lists come
// from methods called on self, so an override in a subclass takes effect.
py::object model_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form = new_dict(18);
    set_item(form, "calculation_model"_n, get_attr(get_attr(self, "_calculation_model"_n), "value"_n));
    set_item(form, "consolidation_model"_n, get_attr(get_attr(self, "_consolidation_model"_n), "value"_n));
    set_item(form, "strain_type"_n, truthy(get_attr(self, "_natural_strain"_n)) ? "Natural"_n : "Linear"_n);
    set_item(form, "maintain_profile"_n, get_attr(self, "_maintain_profile"_n));
    set_item(form, "profile_time"_n, get_attr(self, "_profile_time"_n));
    set_item(form, "profile_unit_weight_above_phreatic_level"_n,
             get_attr(self, "_profile_unit_weight_above_phreatic_level"_n));
    set_item(form, "profile_unit_weight_below_phreatic_level"_n,
             get_attr(self, "_profile_unit_weight_below_phreatic_level"_n));
    set_item(form, "end_of_settlement_calculation"_n, get_attr(self, "_end_of_settlement_calculation"_n));
    set_item(form, "verticals_discretization"_n, get_attr(self, "_verticals_discretization"_n));
    set_item(form, "verticals_z_coordinate"_n, get_attr(self, "_verticals_z_coordinate"_n));
    set_item(form, "stress_distribution_loads"_n, get_attr(self, "_stress_distribution_loads"_n));
    set_item(form, "has_vertical_drains"_n, get_attr(self, "_has_vertical_drains"_n));
    set_item(form, "soils"_n, call_method(self, "_serialize_materials"_n));
    set_item(form, "verticals"_n, call_method(self, "_serialize_verticals"_n));
    set_item(form, "non_uniform_loads"_n, call_method(self, "_serialize_non_uniform_loads"_n));
    set_item(form, "other_loads"_n, call_method(self, "_serialize_other_loads"_n));
    // Empty until set_calculation_times has been called.
    set_item(form, "residual_times"_n, get_attr(self, "_calculation_times"_n));
    set_item(form, "vertical_drain"_n, call_method(get_attr(self, "_vertical_drain"_n), "_serialize"_n));
    return form;
}

constexpr Params kGenerateInput{
    "(self, metadata: 'Metadata' = None, dissipation_calculation: '_Vertical' = None) -> 'Dict[str, Any]'"};

// The steps in order: validate, serialise the model, lay the metadata over it, add the dissipation
// vertical. A model that fails _validate does not get as far as a form.
py::object generate_input(Call& c) {
    py::handle self = c.self();
    call_method(self, "_validate"_n);
    py::handle given = c[kGenerateInput["metadata"]];
    py::object metadata = truthy(given) ? py::reinterpret_borrow<py::object>(given) : call(c.global("Metadata"_n));
    // dict() makes a request of its own, so the update and the added key leave the mapping
    // returned by _serialize unchanged.
    py::object request = call(reinterpret_cast<PyObject*>(&PyDict_Type), call_method(self, "_serialize"_n));
    method_of(request, "update"_n)(call_method(metadata, "_serialize"_n));
    py::handle vertical = c[kGenerateInput["dissipation_calculation"]];
    // The key is there in each request, with None for no vertical. The test is on the _Vertical
    // object and not on its x, so a vertical at x = 0.0 counts.
    set_item(request, "dissipation_calculation"_n, truthy(vertical) ? get_attr(vertical, "x"_n) : py::none());
    return request;
}

constexpr Params kGenerateInputFile{
    "(self, metadata: 'Metadata' = None, *, dissipation_calculation: '_Vertical' = None, as_file: 'bool' = False) "
    "-> 'Union[BytesIO, File]'"};

py::object generate_input_file(Call& c) {
    static PyObject* const timeout = constant(60);
    py::dict body = new_dict(1);
    // Built before the try block, so a ModelError from _validate reaches the caller as it is.
    // dissipation_calculation is keyword-only in this method but goes on by position here.
    set_item(body, "input"_n, call_method(c.self(), "_generate_input"_n, c[kGenerateInputFile["metadata"]],
                                          c[kGenerateInputFile["dissipation_calculation"]]));
    py::object reply;
    try {
        reply = call(c.global("_post_on_addon_endpoint"_n), {"fillmardunetemplate/v1/jobs/"_n, body}, kw<"timeout">,
                     {timeout});
    } catch (py::error_already_set& caught) {
        // Only InternalError is translated; the bare throw passes other exceptions on unchanged.
        if (!caught.matches(c.global("InternalError"_n))) throw;
        // Chains the new exception to the caught one, so the service's own error stays visible as
        // its cause.
        raise_from(PyExc_Exception, "Input file could not be generated, please check your model", caught);
    }
    py::object text = get_item(reply, "input_file"_n);
    if (truthy(c[kGenerateInputFile["as_file"]])) return call_method(c.global("File"_n), "from_data"_n, text);
    py::object bytes_io = c.global("BytesIO"_n);
    // BytesIO takes bytes, so the text is encoded as UTF-8 first; File.from_data is given the text
    // itself.
    return call(bytes_io, call_method(text, "encode"_n, "utf-8"_n));
}

// The drain limits belong to the concrete models; the base has none.
constexpr Params kLimit{"(self) -> 'float'"};

py::object no_limit(Call&) { return py::none(); }

// ---- class constants -------------------------------------------------------

struct DefaultMaterial {
    const char* name;
    double gam_dry, gam_wet;
    long deltares_color;
};

constexpr DefaultMaterial kDefaultMaterials[] = {
    {"Dense Sand", 19.0, 21.0, 15728396}, {"Gravel", 18.0, 20.0, 5244889},
    {"Loam", 20.0, 20.0, 13407356},       {"Loose Sand", 17.0, 19.0, 42495},
    {"Medium Clay", 17.0, 17.0, 11141025}, {"Muck", 11.0, 11.0, 4163021},
    {"Peat", 12.0, 12.0, 7077877},        {"Sand", 18.0, 20.0, 851951},
    {"Soft Clay", 14.0, 14.0, 16575398},  {"Stiff Clay", 19.0, 19.0, 2763429},
    {"Undetermined", 0.01, 0.02, 16777215},
};

// Runs when the class is made, not for each model, so Color must already be in the module by then.
// The resulting dict and its colours are shared by the models that read the class attribute.
py::object default_materials(ModuleBuilder& m) {
    py::dict made;
    for (const DefaultMaterial& entry : kDefaultMaterials) {
        py::object color = call_method(m.global("Color"), "from_deltares"_n, py::int_(entry.deltares_color));
        made[entry.name] = py::make_tuple(entry.gam_dry, entry.gam_wet, color);
    }
    return made;
}

// Made once with the class and shared by each model without a drain, so a change made to it
// through one model shows in the others. DrainType, DrainGrid and VerticalDrain must exist in the
// module before _Model is made.
py::object default_vertical_drain(ModuleBuilder& m) {
    py::object drain_type = get_attr(m.global("DrainType"), "STRIP"_n);
    py::object grid = get_attr(m.global("DrainGrid"), "TRIANGULAR"_n);
    return call(m.global("VerticalDrain"),
                {drain_type, py::float_(0.0), py::float_(100.0), py::float_(0.0), py::float_(1.0), py::float_(0.1),
                 py::float_(0.003)},
                kw<"grid", "start_of_drainage", "phreatic_level_in_drain">, {grid, py::float_(0.0), py::float_(0.0)});
}

py::object number_value(long value) { return py::int_(value); }

}  // namespace

ClassDecl model_class() {
    // The signature is put together at run time and needs an owner; as a static it outlives the
    // table that is returned here, which a local string would not.
    static const std::string create_material_text = create_material_signature();
    // A concrete model has to define __init__, _serialize and both drain limits, or ABCMeta
    // refuses to instantiate it.
    return with_metaclass(ClassDecl{"_Model", {}, nullptr, {
        attribute("_SOIL_VERSION", [](ModuleBuilder&) { return number_value(1005); }),
        attribute("_GEOMETRY_VERSION", [](ModuleBuilder&) { return number_value(1000); }),
        attribute("_MARDUNE_VERSION", [](ModuleBuilder&) { return number_value(1007); }),
        attribute("_DEFAULT_MATERIALS", default_materials),
        attribute("_DEFAULT_VERTICAL_DRAIN", default_vertical_drain),
        abstract_method("__init__", kInit, model_init,
                        ":param calculation_model: NEN_KOPPEJAN, NEN_BJERRUM or ISOTACHE.\n"
                        ":param consolidation_model: DARCY or TERZAGHI.\n"
                        ":param create_default_materials: Start with the default materials, or with none.\n"
                        ":param natural_strain: Natural strain when True, linear strain when False (NEN_KOPPEJAN "
                        "only; NEN_BJERRUM is always linear, ISOTACHE always natural).\n"
                        ":param limits: Left and right x-limit of the model [m].\n"
                        ":param water_unit_weight: Unit weight of water [kN/m3].\n"
                        ":param verticals_discretization: Number of points on a vertical, 5 to 500.\n"
                        ":param profile_time: 0 to 100000 and at most end_of_settlement_calculation [days].\n"
                        ":param end_of_settlement_calculation: End time of the calculation [days].\n"
                        ":param stress_distribution_loads: True: 'Simulate'; False: 'None'.\n"
                        ":param vertical_drain: The vertical drain; None for no vertical drains.\n"
                        ":raises ModelError: for a discretization or profile time out of range."),
        property("materials", kMaterials, model_materials),
        property("verticals", kVerticals, model_verticals),
        method("create_material", create_material_text, create_material,
               "Adds a material.\n\n"
               ":param name: Name of the material, unique in the model, at most 25 characters.\n"
               ":param gam_dry: Unit weight above the phreatic level [kN/m3].\n"
               ":param gam_wet: Unit weight below the phreatic level [kN/m3].\n"
               ":param color: Colour in the Deltares programs; None for a random colour.\n"
               "The keyword-only parameters are the material's soil parameters, sent as given.\n"
               ":raises ModelError: for a name that is taken or too long."),
        method("create_uniform_load", kUniformLoad, create_uniform_load,
               "Adds a uniform load.\n\n"
               ":param name: Name of the load, unique among the uniform loads.\n"
               ":param time: Moment the load is applied [days]; -1 for an initial load.\n"
               ":param unit_weight: Unit weight of the load [kN/m3].\n"
               ":param height: Height of the load [m].\n"
               ":param y_application: Level at which the load is applied [m].\n"
               ":raises ModelError: for a name that is taken."),
        method("set_calculation_times", kCalculationTimes, set_calculation_times,
               "Sets the times [days] at which results are reported, replacing earlier ones.\n\n"
               ":raises ModelError: for a repeated time, or one outside 0 to the end of the calculation."),
        method("_generate_input", kGenerateInput, generate_input),
        method("generate_input_file", kGenerateInputFile, generate_input_file,
               "The Mardune input file of the model, written by the platform's add-on service.\n\n"
               ":param metadata: Identification data of the file; the defaults of Metadata() when None.\n"
               ":param dissipation_calculation: The vertical of a dissipation calculation, if any.\n"
               ":param as_file: Return a File instead of a byte stream.\n"
               ":raises ModelError: when the model is not valid."),
        method("_validate", kValidate, model_validate),
        method("_add_other_load", kAddOtherLoad, add_other_load),
        abstract_method("_serialize", kSerialize, model_serialize),
        method("_serialize_materials", kSerializeList, serialize_materials),
        method("_serialize_verticals", kSerializeList, serialize_verticals),
        method("_serialize_non_uniform_loads", kSerializeList, serialize_non_uniform_loads),
        method("_serialize_other_loads", kSerializeList, serialize_other_loads),
        abstract_property("_min_vertical_drains", kLimit, no_limit),
        abstract_property("_max_vertical_drains", kLimit, no_limit),
    }}, "ABCMeta");
}

}  // namespace ostrel::mardune
