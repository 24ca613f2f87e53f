// SummaryItem and Summary: the values an entity's summary shows, each taken
// from a parameter or from a data item of one of the controller's views, and
// their list form in the view payload.
#include "support/errors.hpp"
#include "support/objects.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

// More would not fit the summary the platform shows.
constexpr Py_ssize_t kMaxSummaryItems = 6;

// ---- SummaryItem --------------------------------------------------------------

py::object item_init(Call& c) {
    py::handle item_type = c["item_type"];
    py::object builtin_int = c.global("int");
    py::dict types;
    types[c.global("str")] = "str";
    types[c.global("float")] = "number";
    types[builtin_int] = "number";

    if (item_type.equal(builtin_int)) {
        warn(c.globals(), "SummaryItem type 'int' will be treated as floating type, please use 'float' instead.");
    } else if (!contains(types, item_type)) {
        raise(c.global("SummaryError"), "Invalid summary item type: " + str_utf8(item_type) +
                                            ", should be one of: " + str_utf8(py::list(types.attr("keys")())) +
                                            ". E.g. item_type=str.");
    }

    py::object type_name = types[item_type];
    py::handle self = c.self();
    self.attr("_label") = c["label"];
    self.attr("_item_type") = type_name;
    self.attr("_source") = c["source"];
    self.attr("_value_path") = c["value_path"];
    self.attr("_suffix") = c["suffix"];
    self.attr("_prefix") = c["prefix"];
    return py::none();
}

py::object item_validate(Call& c) {
    py::object source = c.self().attr("_source");
    if (source.equal(py::str("parametrization"))) return py::none();
    if (!contains(c["existing_view_methods"], source))
        raise(c.global("SummaryError"), "Source '" + str_utf8(source) + "' of summary item '" + str_utf8(c["key"]) +
                                            "' is not defined in controller.");
    return py::none();
}

py::object item_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form;
    form["label"] = self.attr("_label");
    form["type"] = self.attr("_item_type");
    form["source"] = self.attr("_source");
    form["value_path"] = self.attr("_value_path");
    form["suffix"] = self.attr("_suffix");
    form["prefix"] = self.attr("_prefix");
    return form;
}

// ---- Summary --------------------------------------------------------------------

py::object summary_init(Call& c) {
    py::handle items = c["items"];
    if (py::len(items) > static_cast<std::size_t>(kMaxSummaryItems))
        raise(c.global("SummaryError"), "Maximum " + std::to_string(kMaxSummaryItems) + " items in a summary");
    PyObject* done = PyObject_Call(c.super().attr("__init__").ptr(), py::tuple().ptr(), items.ptr());
    if (!done) throw py::error_already_set();
    Py_DECREF(done);
    return py::none();
}

py::object summary_validate(Call& c) {
    py::handle methods = c["existing_view_methods"];
    for (py::handle entry : c.self().attr("items")()) {
        py::object key = entry[py::int_(0)];
        entry[py::int_(1)].attr("_validate")(key, methods);
    }
    return py::none();
}

py::object summary_serialize(Call& c) {
    py::str key_name("key");
    py::list forms;
    for (py::handle entry : c.self().attr("items")()) {
        py::object item_form = entry[py::int_(1)].attr("_serialize")();
        if (contains(item_form, key_name))
            raise(c.global("SummaryError"), "Not allowed to have a key named \"key\" in serialized SummaryItem.");
        py::dict form;
        form[key_name] = entry[py::int_(0)];
        // The item's entries follow "key", in the item's own order.
        if (PyDict_Update(form.ptr(), item_form.ptr()) < 0) throw py::error_already_set();
        forms.append(form);
    }
    return forms;
}

}  // namespace

ClassDecl summary_item_class() {
    return ClassDecl{"SummaryItem", {},
        "One value of an entity's summary: a parameter of the parametrization, or a DataItem of one of the\n"
        "controller's data views.",
        {
            method("__init__",
                   "(self, label: 'str', item_type: 'Type[Union[str, float]]', source: 'str', value_path: 'str', "
                   "*, suffix: 'str' = '', prefix: 'str' = '')",
                   item_init,
                   ":param label: Label shown in the summary.\n"
                   ":param item_type: str or float (int is treated as float).\n"
                   ":param source: 'parametrization', or the name of the view method whose data holds the value.\n"
                   ":param value_path: For a parameter its dotted name, e.g. 'geometry.input.length'; for a\n"
                   "    DataItem the keys of the nested DataGroups that lead to it, joined by '.'.\n"
                   ":param suffix: Text after the value, e.g. a unit; must match the DataItem's suffix.\n"
                   ":param prefix: Text before the value, e.g. a currency; must match the DataItem's prefix.\n"
                   ":raises SummaryError: for another item_type."),
            method("_validate", "(self, key: 'str', existing_view_methods: 'OrderedDict') -> 'None'", item_validate,
                   ":raises SummaryError: when the source is neither the parametrization nor a view method of "
                   "the controller."),
            method("_serialize", "(self) -> 'dict'", item_serialize),
        }};
}

ClassDecl summary_class() {
    return ClassDecl{"Summary", {"OrderedDict"},
        "The summary of an entity: at most six SummaryItems, each under the keyword it was given with.\n\n"
        "Example::\n\n"
        "    summary = Summary(\n"
        "        length=SummaryItem('Length', float, 'parametrization', 'geometry.input.length', suffix='m'),\n"
        "        costs=SummaryItem('Costs', float, 'get_data_view', 'costs', prefix='EUR'),\n"
        "    )",
        {
            method("__init__", "(self, **items: 'SummaryItem')", summary_init,
                   ":raises SummaryError: when more than six items are given."),
            method("_validate", "(self, existing_view_methods: 'OrderedDict') -> 'None'", summary_validate),
            method("_serialize", "(self) -> 'List[dict]'", summary_serialize),
        }};
}

}  // namespace ostrel::views
