// Model1D: a single soil column under one vertical, its layers given from the
// top down by their top levels and material names.
#include <string>

#include "support/errors.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "support/statements.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// Signature text for __init__. The names in it are also the keys model_1d_init uses to look up its
// arguments, so renaming a parameter means changing both places. Everything after the * can be
// passed by keyword only.
constexpr Params kInit{
    "(self, calculation_model: 'CalculationModel', consolidation_model: 'ConsolidationModel', "
    "create_default_materials: 'bool' = True, *, natural_strain: 'bool' = False, water_unit_weight: 'float' = 9.81, "
    "verticals_discretization: 'int' = 100, verticals_z_coordinate: 'float' = 0.0, maintain_profile: 'bool' = False, "
    "profile_unit_weight_above_phreatic_level: 'float' = 10.0, "
    "profile_unit_weight_below_phreatic_level: 'float' = 10.0, end_of_settlement_calculation: 'int' = 10000, "
    "vertical_drain: 'VerticalDrain' = None)"};

// Runs the _Model initialiser first and then sets _geometry and _verticals, so the single-column
// values stand whatever the base class has put there.
py::object model_1d_init(Call& c) {
    // The first three arguments go on by position and the other nine by keyword. The keyword names
    // and the values below them are paired by position, so both lists must keep the same order and
    // length.
    call_super(c, "__init__"_n,
               {c[kInit["calculation_model"]], c[kInit["consolidation_model"]], c[kInit["create_default_materials"]]},
               kw<"natural_strain", "water_unit_weight", "verticals_discretization", "verticals_z_coordinate",
                  "maintain_profile", "profile_unit_weight_above_phreatic_level",
                  "profile_unit_weight_below_phreatic_level", "end_of_settlement_calculation", "vertical_drain">,
               {c[kInit["natural_strain"]], c[kInit["water_unit_weight"]], c[kInit["verticals_discretization"]],
                c[kInit["verticals_z_coordinate"]], c[kInit["maintain_profile"]],
                c[kInit["profile_unit_weight_above_phreatic_level"]],
                c[kInit["profile_unit_weight_below_phreatic_level"]], c[kInit["end_of_settlement_calculation"]],
                c[kInit["vertical_drain"]]});
    py::handle self = c.self();
    // The default column: ten metres of the default material "Undetermined".
    py::list layers;
    // Each layer is a tuple of top level and material name. This top at 0.0 with the bottom level
    // of -10.0 below gives the ten metres.
    layers.append(py::make_tuple(0.0, py::handle("Undetermined"_n)));
    set_attr(self, "_geometry"_n, call(c.global("_Geometry1D"_n), py::float_(-10.0), layers));
    py::list verticals;
    // A 1D model has one vertical, at 0.0, but it is still kept in a list.
    verticals.append(call(c.global("_Vertical"_n), py::float_(0.0)));
    set_attr(self, "_verticals"_n, verticals);
    return py::none();
}

// Shared by the properties that return a level, including the two drain limits, as they all take
// only self.
constexpr Params kLevel{"(self) -> 'float'"};
constexpr Params kLayers{"(self) -> 'List[Tuple[float, str]]'"};
constexpr Params kPhreaticLevel{"(self) -> 'Optional[float]'"};

// Reads _geometry afresh on each call, so the properties and _serialize see a new column as soon
// as update_geometry has stored it.
py::object geometry_of(Call& c) { return get_attr(c.self(), "_geometry"_n); }

py::object model_1d_bottom_level(Call& c) { return get_attr(geometry_of(c), "bottom_level"_n); }
py::object model_1d_top_level(Call& c) { return get_attr(geometry_of(c), "top_level"_n); }
py::object model_1d_layers(Call& c) { return get_attr(geometry_of(c), "layers"_n); }
py::object model_1d_phreatic_level(Call& c) { return get_attr(geometry_of(c), "phreatic_level"_n); }

// An omitted phreatic_level is passed on as None; the level of the previous geometry is not
// carried over.
constexpr Params kUpdateGeometry{
    "(self, bottom_level: 'float', layers: 'List[Tuple[float, str]]', phreatic_level: 'float' = None) -> 'None'"};

// Works in two stages, first checking the material names and then building the geometry, and
// writes to the model only in the last step. An error in either stage therefore leaves the old
// column in place.
py::object update_geometry(Call& c) {
    py::handle self = c.self();
    py::handle layers = c[kUpdateGeometry["layers"]];
    py::object materials = get_attr(self, "_materials"_n);
    long number = 0;
    // The same layers object is handed to _Geometry1D after this loop, so pass a list and not a
    // generator, which the loop would use up. An empty list goes through without any material
    // check.
    for (py::handle layer : layers) {
        // Counts from 1 for the message: with layers [(1.0, "Loam"), (0.0, "Soft clay")] and only
        // "Loam" known, the error names 'Soft clay' and layer 2.
        ++number;
        py::object material = item(layer, 1);
        if (!contains(materials, material)) {
            py::object model_error = c.global("ModelError"_n);
            raise(model_error, "Material with name '" + str_utf8(material) + "' does not exist (layer " +
                                   std::to_string(number) + ")");
        }
    }
    // The model keeps its geometry until the new one has passed its checks.
    py::object geometry = call(c.global("_Geometry1D"_n), c[kUpdateGeometry["bottom_level"]], layers,
                               c[kUpdateGeometry["phreatic_level"]]);
    // Replaces the whole geometry object instead of editing the old one; the materials and
    // verticals are not touched.
    set_attr(self, "_geometry"_n, geometry);
    return py::none();
}

constexpr Params kSerialize{"(self) -> 'dict'"};

// Extends the dictionary from the _Model serialisation with the model type and the serialised
// geometry.
py::object model_1d_serialize(Call& c) {
    // Created on the first call and kept for the life of the process, so the reference is
    // deliberately never released.
    static PyObject* const one_dimensional = PyLong_FromLong(0);
    // The base form has to come first, because the two entries below are set on the dictionary it
    // returns.
    py::object form = c.call_super("_serialize"_n);
    set_item(form, "model_type"_n, one_dimensional);
    set_item(form, "geometry"_n, call_method(geometry_of(c), "_serialize"_n));
    return form;
}

// The drains may reach from the bottom of the column to its top.
py::object model_1d_min_drains(Call& c) { return get_attr(c.self(), "bottom_level"_n); }
// Both drain limits go through the level properties on self, not straight to _geometry, so they
// follow a subclass that overrides those properties.
py::object model_1d_max_drains(Call& c) { return get_attr(c.self(), "top_level"_n); }

}  // namespace

// Ties each Python name to its signature and function. A function that looks up arguments through
// a Params constant must be registered with that same constant, as __init__ is with kInit and
// update_geometry with kUpdateGeometry.
ClassDecl model_1d_class() {
    return ClassDecl{"Model1D", {"_Model"},
        "Model for a 1D Mardune analysis.\n\n"
        "Example::\n\n"
        "    model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)\n"
        "    model.create_material(\"Soft clay\", 14.0, 15.0, Color(110, 90, 60), cv=2.0)\n"
        "    model.update_geometry(-1.0, [(1.0, \"Loam\"), (0.0, \"Soft clay\")], phreatic_level=-3.0)\n"
        "    model.create_uniform_load(\"embankment\", 0, 18.0, 2.0, 1.0)\n"
        "    model.set_calculation_times(10, 100, 1000)\n"
        "    input_file = model.generate_input_file()",
        {
            method("__init__", kInit, model_1d_init,
                   ":param calculation_model: NEN_KOPPEJAN, NEN_BJERRUM or ISOTACHE.\n"
                   ":param consolidation_model: DARCY or TERZAGHI.\n"
                   ":param create_default_materials: Start with the default materials, or with none.\n"
                   ":param natural_strain: Natural strain when True, linear strain when False.\n"
                   ":param water_unit_weight: Unit weight of water [kN/m3].\n"
                   ":param verticals_discretization: Number of points on the vertical, 5 to 500.\n"
                   ":param vertical_drain: The vertical drain; None (the default) for no vertical drains."),
            property("bottom_level", kLevel, model_1d_bottom_level),
            property("top_level", kLevel, model_1d_top_level),
            property("layers", kLayers, model_1d_layers),
            property("phreatic_level", kPhreaticLevel, model_1d_phreatic_level),
            method("update_geometry", kUpdateGeometry, update_geometry,
                   "Replaces the soil column.\n\n"
                   ":param bottom_level: Bottom level of the bottom-most layer [m].\n"
                   ":param layers: The layers from the top down, each (top level [m], material name); the "
                   "material is a default one or one made with create_material.\n"
                   ":param phreatic_level: Level of the phreatic line [m].\n"
                   ":raises ModelError: for an unknown material or layers out of order; the column stays as it "
                   "was."),
            method("_serialize", kSerialize, model_1d_serialize),
            property("_min_vertical_drains", kLevel, model_1d_min_drains),
            property("_max_vertical_drains", kLevel, model_1d_max_drains),
        }};
}

}  // namespace ostrel::mardune
