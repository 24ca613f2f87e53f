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

constexpr Params kItemInit{
    "(self, label: 'str', item_type: 'Type[Union[str, float]]', source: 'str', value_path: 'str', "
    "*, suffix: 'str' = '', prefix: 'str' = '')"};

// Settles the type before it stores anything, so a refused item_type leaves no field set on the
// item.
py::object item_init(Call& c) {
    py::handle item_type = c[kItemInit["item_type"]];
    py::object builtin_int = c.global("int"_n);
    // Maps each accepted class to the name sent in the payload. int has its own entry so that the
    // lookup below also succeeds after the warning: float and int both give "number", str gives
    // "str".
    py::dict types = new_dict(3);
    types[c.global("str"_n)] = py::handle("str"_n);
    types[c.global("float"_n)] = py::handle("number"_n);
    types[builtin_int] = py::handle("number"_n);

    if (item_type.equal(builtin_int)) {
        warn(c.globals(), "SummaryItem type 'int' will be treated as floating type, please use 'float' instead.");
    } else if (!contains(types, item_type)) {
        // The class itself must be a key, and subclasses do not count: bool derives from int but
        // is still refused. The message lists the keys of types, so int appears among the choices.
        py::object summary_error = c.global("SummaryError"_n);
        raise(summary_error, joined({"Invalid summary item type: ", str_utf8(item_type), ", should be one of: ",
                                     str_utf8(py::list(call_method(types, "keys"_n))), ". E.g. item_type=str."}));
    }

    py::object type_name = types[item_type];
    py::handle self = c.self();
    set_attr(self, "_label"_n, c[kItemInit["label"]]);
    // Holds the payload name, not the class that was passed in, so item_serialize can send it as
    // it stands.
    set_attr(self, "_item_type"_n, type_name);
    set_attr(self, "_source"_n, c[kItemInit["source"]]);
    set_attr(self, "_value_path"_n, c[kItemInit["value_path"]]);
    set_attr(self, "_suffix"_n, c[kItemInit["suffix"]]);
    set_attr(self, "_prefix"_n, c[kItemInit["prefix"]]);
    return py::none();
}

constexpr Params kItemValidate{"(self, key: 'str', existing_view_methods: 'OrderedDict') -> 'None'"};

// Checks only where the value comes from; value_path is not looked at. The key serves the error
// message alone, since an item does not know the keyword it was given under.
py::object item_validate(Call& c) {
    py::object source = get_attr(c.self(), "_source"_n);
    // The parametrization is no view method, so it has to be accepted before the lookup, which
    // would otherwise refuse it.
    if (source.equal("parametrization"_n)) return py::none();
    if (!contains(c[kItemValidate["existing_view_methods"]], source)) {
        py::object summary_error = c.global("SummaryError"_n);
        raise(summary_error, joined({"Source '", str_utf8(source), "' of summary item '",
                                                  str_utf8(c[kItemValidate["key"]]), "' is not defined in controller."}));
    }
    return py::none();
}

// The fill order is the order of the entries in the payload, because summary_serialize copies them
// as they come. None of the six names may become "key", which the summary adds itself.
py::object item_serialize(Call& c) {
    py::handle self = c.self();
    py::dict form = new_dict(6);
    set_item(form, "label"_n, get_attr(self, "_label"_n));
    set_item(form, "type"_n, get_attr(self, "_item_type"_n));
    set_item(form, "source"_n, get_attr(self, "_source"_n));
    set_item(form, "value_path"_n, get_attr(self, "_value_path"_n));
    set_item(form, "suffix"_n, get_attr(self, "_suffix"_n));
    set_item(form, "prefix"_n, get_attr(self, "_prefix"_n));
    return form;
}

// ---- Summary --------------------------------------------------------------------

constexpr Params kSummaryInit{"(self, **items: 'SummaryItem')"};

py::object summary_init(Call& c) {
    py::handle items = c[kSummaryInit["items"]];
    // Six items pass and a seventh raises, before the base class stores any. The count is taken
    // only here, so items assigned to the summary later are not held to the limit.
    if (py::len(items) > static_cast<std::size_t>(kMaxSummaryItems))
        raise(c.global("SummaryError"_n), "Maximum " + std::to_string(kMaxSummaryItems) + " items in a summary");
    // The items go on as keyword arguments, so the dict keeps them in the order the app wrote
    // them, which is also the order of the payload.
    c.call_super_with("__init__"_n, {}, items);
    return py::none();
}

// entry[0] and entry[1] of an (key, item) pair.
py::object entry_part(py::handle entry, long index) {
    // Two ints kept for good, so that walking the items makes no new ones. index must be 0 or 1,
    // as the array is read without a bounds check.
    static PyObject* const indices[2] = {PyLong_FromLong(0), PyLong_FromLong(1)};
    return entry[indices[index]];
}

constexpr Params kSummaryValidate{"(self, existing_view_methods: 'OrderedDict') -> 'None'"};

// Hands each item its keyword and the view methods. The first item that raises ends the walk, so
// later ones go unchecked; an empty summary passes.
py::object summary_validate(Call& c) {
    py::handle methods = c[kSummaryValidate["existing_view_methods"]];
    for (py::handle entry : call_method(c.self(), "items"_n)) {
        py::object key = entry_part(entry, 0);
        call_method(entry_part(entry, 1), "_validate"_n, key, methods);
    }
    return py::none();
}

// Gives one dict per item, and an empty list for an empty summary. An item
// length=SummaryItem('Length', float, ...) becomes {"key": "length", "label": "Length", "type":
// "number", ...}.
py::object summary_serialize(Call& c) {
    py::list forms;
    for (py::handle entry : call_method(c.self(), "items"_n)) {
        py::object item_form = call_method(entry_part(entry, 1), "_serialize"_n);
        // The update below would overwrite the summary's own "key" with the item's. item_serialize
        // never produces one, but a subclass with its own _serialize could.
        if (contains(item_form, "key"_n))
            raise(c.global("SummaryError"_n), "Not allowed to have a key named \"key\" in serialized SummaryItem.");
        py::dict form;
        set_item(form, "key"_n, entry_part(entry, 0));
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
            method("__init__", kItemInit, item_init,
                   ":param label: Label shown in the summary.\n"
                   ":param item_type: str or float (int is treated as float).\n"
                   ":param source: 'parametrization', or the name of the view method whose data holds the value.\n"
                   ":param value_path: For a parameter its dotted name, e.g. 'geometry.input.length'; for a\n"
                   "    DataItem the keys of the nested DataGroups that lead to it, joined by '.'.\n"
                   ":param suffix: Text after the value, e.g. a unit; must match the DataItem's suffix.\n"
                   ":param prefix: Text before the value, e.g. a currency; must match the DataItem's prefix.\n"
                   ":raises SummaryError: for another item_type."),
            method("_validate", kItemValidate, item_validate,
                   ":raises SummaryError: when the source is neither the parametrization nor a view method of "
                   "the controller."),
            method("_serialize", "(self) -> 'dict'", item_serialize),
        }};
}

// The OrderedDict base supplies the __init__ that summary_init forwards to and the items() that
// validation and serialisation walk; another base would have to offer both.
ClassDecl summary_class() {
    return ClassDecl{"Summary", {"OrderedDict"},
        "The summary of an entity: at most six SummaryItems, each under the keyword it was given with.\n\n"
        "Example::\n\n"
        "    summary = Summary(\n"
        "        length=SummaryItem('Length', float, 'parametrization', 'geometry.input.length', suffix='m'),\n"
        "        costs=SummaryItem('Costs', float, 'get_data_view', 'costs', prefix='EUR'),\n"
        "    )",
        {
            method("__init__", kSummaryInit, summary_init,
                   ":raises SummaryError: when more than six items are given."),
            method("_validate", kSummaryValidate, summary_validate),
            method("_serialize", "(self) -> 'List[dict]'", summary_serialize),
        }};
}

}  // namespace ostrel::views
