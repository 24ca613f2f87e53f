// DataStatus, DataItem and DataGroup: the tree of labelled values of a data
// view, and its list form in the view payload.
#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "support/errors.hpp"
#include "support/iteration.hpp"
#include "support/objects.hpp"
#include "support/quiet.hpp"
#include "support/recursion.hpp"
#include "support/unpack.hpp"
#include "views/views.hpp"

namespace ostrel::views {
namespace {

constexpr Py_ssize_t kMaxDataItemsInGroup = 100;

[[noreturn]] void too_many_items(py::handle type) {
    raise_builtin(type.ptr(), "Too many DataItems in DataGroup, maximum is " + std::to_string(kMaxDataItemsInGroup));
}

// ---- DataItem ------------------------------------------------------------------

constexpr Params kItemInit{
    "(self, label: 'str', value: 'Union[str, float]' = None, subgroup: 'DataGroup' = None, *, "
    "prefix: 'str' = '', suffix: 'str' = '', number_of_decimals: 'int' = None, "
    "status: 'DataStatus' = {status}, status_message: 'str' = '', explanation_label: 'str' = '')"};

py::object item_init(Call& c) {
    py::handle self = c.self();
    py::handle value = c[kItemInit["value"]];
    py::handle subgroup = c[kItemInit["subgroup"]];
    set_attr(self, "label"_n, c[kItemInit["label"]]);
    set_attr(self, "value"_n, value);
    set_attr(self, "_subgroup"_n, truthy(subgroup) ? py::reinterpret_borrow<py::object>(subgroup)
                                                   : call(c.global("DataGroup"_n)));
    set_attr(self, "prefix"_n, c[kItemInit["prefix"]]);
    set_attr(self, "suffix"_n, c[kItemInit["suffix"]]);
    set_attr(self, "_display_value"_n,
             call_method(self, "_construct_display_value"_n, value, c[kItemInit["number_of_decimals"]]));
    set_attr(self, "status"_n, c[kItemInit["status"]]);
    set_attr(self, "status_message"_n, c[kItemInit["status_message"]]);
    set_attr(self, "explanation_label"_n, c[kItemInit["explanation_label"]]);
    return py::none();
}

constexpr Params kDisplayValueParams{
    "(value: 'Union[None, str, float]', number_of_decimals: 'Optional[int]') -> 'str'"};

// ".<n>f" for a small precision, made once each.
PyObject* fixed_point_spec(long decimals) {
    static PyObject* specs[20] = {};
    if (!specs[decimals]) {
        specs[decimals] = PyUnicode_FromFormat(".%ldf", decimals);
        if (!specs[decimals]) throw py::error_already_set();
    }
    return specs[decimals];
}

py::object construct_display_value(Call& c) {
    py::handle value = c[kDisplayValueParams["value"]];
    py::handle decimals = c[kDisplayValueParams["number_of_decimals"]];
    if (value.is_none()) return py::reinterpret_steal<py::object>(PyUnicode_FromStringAndSize("", 0));
    if (decimals.is_none()) return py::str(value);
    if (!PyLong_Check(value.ptr()) && !PyFloat_Check(value.ptr()))
        raise(PyExc_TypeError, "number_of_decimals can only be used on numeric values");
    // Python's own fixed-point formatting: correct rounding of the stored
    // double, ties to even, and its errors for a bad precision. For a plain
    // int precision "{:.<n>f}".format(value) is format(value, ".<n>f").
    if (PyLong_CheckExact(decimals.ptr())) {
        int overflow = 0;
        long n = PyLong_AsLongAndOverflow(decimals.ptr(), &overflow);
        if (!overflow && n >= 0 && n < 20) {
            PyObject* made = PyObject_Format(value.ptr(), fixed_point_spec(n));
            if (!made) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(made);
        }
    }
    py::str format = py::str("{:.") + py::str(decimals) + py::str("f}");
    return call_method(format, "format"_n, value);
}

// The attributes an item's payload is read from, interned once; an item's
// payload uses the same names as keys, except for the display value and
// the children.
enum ItemField : std::size_t {
    kLabel, kValue, kDisplayValue, kPrefix, kSuffix, kSubgroup, kStatus, kStatusMessage, kExplanationLabel, kFieldCount
};
using ItemFieldNames = std::array<PyObject*, kFieldCount>;
using ItemFields = FieldSnapshot<kFieldCount>;

const ItemFieldNames& item_fields() {
    static const ItemFieldNames names = [] {
        const char* const texts[kFieldCount] = {"label",  "value",  "_display_value", "prefix",           "suffix",
                                                "_subgroup", "status", "status_message", "explanation_label"};
        ItemFieldNames made{};
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            made[i] = PyUnicode_InternFromString(texts[i]);
            if (!made[i]) throw py::error_already_set();
        }
        return made;
    }();
    return names;
}

// The members of an item or group whose lookup the serialiser skips where
// the class's own are found.
const std::array<PyObject*, 1>& serialize_name() {
    static const std::array<PyObject*, 1> names = {"_serialize"_n.ptr};
    return names;
}
const std::array<PyObject*, 1>& items_name() {
    static const std::array<PyObject*, 1> names = {"items"_n.ptr};
    return names;
}

// What was found out about a class in one role of the tree.
struct TreeFacts {
    bool native = false;          // obj._serialize finds the C++ one on the class (it reads generically)
    bool fields_in_dict = false;  // its fields can be read from the instance dict
    bool generic = false;         // it reads generically (its instances' dicts may still hold members)
    bool dict_length = false;     // len() of an instance is the dict's own
    bool dict_items = false;      // obj.items finds the dict's own on the class
};

py::object item_serialize(Call& c);
py::object group_serialize(Call& c);

bool has_dict_length(PyTypeObject* type) {
    PySequenceMethods* sequence = type->tp_as_sequence;
    PyMappingMethods* mapping = type->tp_as_mapping;
    lenfunc dict_length = PyDict_Type.tp_as_mapping->mp_length;
    // A subclass takes the dict's own function into both slots.
    return (!sequence || !sequence->sq_length || sequence->sq_length == dict_length) && mapping &&
           mapping->mp_length == dict_length;
}

TreeFacts learn(PyTypeObject* type, Impl impl, std::span<PyObject* const> fields) {
    static PyObject* const dict_items = _PyType_Lookup(&PyDict_Type, "items"_n.ptr);
    TreeFacts facts;
    facts.generic = reads_generically(type);
    facts.native = facts.generic && runs_impl(_PyType_Lookup(type, "_serialize"_n.ptr), impl);
    facts.fields_in_dict = facts.generic && fields_in_dict(type, fields);
    facts.dict_length = has_dict_length(type);
    facts.dict_items = facts.generic && _PyType_Lookup(type, "items"_n.ptr) == dict_items;
    return facts;
}

// The classes last seen in each role, kept from one serialisation to the
// next, so that a class is looked at once (and again after it changed).
ClassFacts<TreeFacts>& item_classes() {
    static ClassFacts<TreeFacts>& kept = *new ClassFacts<TreeFacts>();
    return kept;
}
ClassFacts<TreeFacts>& group_classes() {
    static ClassFacts<TreeFacts>& kept = *new ClassFacts<TreeFacts>();
    return kept;
}

TreeFacts item_facts(py::handle item, PythonRuns& python) {
    return item_classes().of(Py_TYPE(item.ptr()), [](PyTypeObject* type) {
        return learn(type, item_serialize, item_fields());
    }, python.interpreter());
}
TreeFacts group_facts(py::handle group, PythonRuns& python) {
    return group_classes().of(Py_TYPE(group.ptr()), [](PyTypeObject* type) {
        return learn(type, group_serialize, {});
    }, python.interpreter());
}

// The errors of iterating a dict that the loop body changes.
[[noreturn]] void changed_during_iteration(const char* what) {
    PyErr_SetString(PyExc_RuntimeError, what);
    throw py::error_already_set();
}

// One serialisation of a tree of groups. Items and groups of one class come
// in long runs, so what a class's members are is looked up once per class;
// an app's own subclass that overrides a member or reads its attributes its
// own way, or an object given a member of its own, still gets its own
// called, through Python. Every call into Python goes through python_,
// which counts it: fields read before are read again afterwards.
class TreeSerializer {
public:
    TreeSerializer() : walk_(" while serializing data"), python_(walk_) {}

    py::object group(py::handle group);
    py::object item_form(py::handle source);

private:
    py::object item(ItemFields& read, py::handle key = {});
    py::object entry(py::handle key, py::handle entry_item);
    py::object group_by_items(py::handle group);
    py::object children(py::handle subgroup);
    py::object status_value(py::handle status);
    void forget_status_values();
    py::object call_serialize(py::handle obj) {
        return python_([&] { return call_method(obj, "_serialize"_n); });
    }

    RecursionWalk walk_;
    PythonRuns python_;
    const ItemFieldNames& names_ = item_fields();
    // The statuses' values, and what the few members of a tree hold, kept
    // while no Python code runs.
    EnumValues enum_values_{python_};
    static constexpr std::size_t kStatusValuesKept = 8;
    std::vector<std::pair<py::object, py::object>> status_values_;  // member, its value
    std::uint64_t status_values_at_ = 0;
};

py::object TreeSerializer::children(py::handle subgroup) {
    TreeFacts facts = group_facts(subgroup, python_);
    if (facts.native && !instance_shadows(subgroup, serialize_name())) return group(subgroup);
    return call_serialize(subgroup);
}

// The kept statuses go once Python code ran. A member may be held here alone
// by then (the app set another status): letting it go may run its
// finaliser, which is counted. Done as soon as the item whose read ran the
// code is made, so the finaliser runs about when Python's would, before the
// next item is read.
void TreeSerializer::forget_status_values() {
    if (!status_values_.empty()) python_([&] {
        status_values_.clear();
        return 0;
    });
    status_values_at_ = python_.count();
}

// status.value; for a member of an enumeration whose `value` is the stock
// one, that is the member's _value_, read without running the descriptor.
py::object TreeSerializer::status_value(py::handle status) {
    // A tree holds few distinct members; what each holds is read once, and
    // again after any Python code has run.
    if (python_.count() != status_values_at_) forget_status_values();
    for (const auto& [member, value] : status_values_)
        if (member.ptr() == status.ptr()) return value;
    py::object value = enum_values_(status);
    if (status_values_.size() < kStatusValuesKept && python_.count() == status_values_at_)
        status_values_.emplace_back(py::reinterpret_borrow<py::object>(status), value);
    return value;
}

// The item's payload; an entry of a group has its "key" filled in behind.
py::object TreeSerializer::item(ItemFields& read, py::handle key) {
    const ItemFieldNames& names = names_;
    PyObject* const k_display_value = "display_value"_n.ptr;
    PyObject* const k_children = "children"_n.ptr;
    OwnDict d(key ? 10 : 9);
    d.fill(names[kLabel], read(kLabel));
    d.fill(names[kValue], read(kValue));
    d.fill(k_display_value, read(kDisplayValue));
    d.fill(names[kPrefix], read(kPrefix));
    d.fill(names[kSuffix], read(kSuffix));
    d.fill(k_children, children(read(kSubgroup)));
    d.fill(names[kStatus], status_value(read(kStatus)));
    d.fill(names[kStatusMessage], read(kStatusMessage));
    d.fill(names[kExplanationLabel], read(kExplanationLabel));
    // An entry of a group has its key behind (the payload, made here, has
    // none of its own).
    if (key) d.fill("key"_n, key);
    if (python_.count() != status_values_at_) forget_status_values();
    return d.take();
}

py::object TreeSerializer::item_form(py::handle source) {
    ItemFields read(source, names_, item_facts(source, python_).fields_in_dict, python_);
    return item(read);
}

// The form of one entry of a group, with its key.
py::object TreeSerializer::entry(py::handle key, py::handle entry_item) {
    PyObject* const k_key = "key"_n.ptr;
    TreeFacts facts = item_facts(entry_item, python_);
    if (facts.native) {
        // The pass over the item's __dict__ also tells whether it holds a
        // _serialize of its own (or keys whose lookup could run Python).
        ItemFields read(entry_item, names_, facts.fields_in_dict, python_, serialize_name(), facts.generic);
        if (!read.shadowed()) {
            // Made here, so without a "key" of its own.
            return item(read, key);
        }
    }
    py::object form = call_serialize(entry_item);
    python_([&] {
        if (contains(form, k_key))
            raise(PyExc_KeyError, "Not allowed to have a key named \"key\" in the serialized DataItem");
        if (PyObject_SetItem(form.ptr(), k_key, key.ptr()) < 0) throw py::error_already_set();
        return 0;
    });
    return form;
}

py::object TreeSerializer::group(py::handle group) {
    // Nothing stops an app from making an item its own descendant; the
    // depth limit turns that into a RecursionError.
    RecursionWalk::Level level(walk_);
    TreeFacts facts = group_facts(group, python_);
    // len(self) for the limit, the group's own where it has one; the
    // entries are then taken as its items() gives them, which an own len()
    // may have changed, class and all.
    std::uint64_t before = python_.count();
    Py_ssize_t size = facts.dict_length && PyDict_Check(group.ptr())
                          ? PyDict_GET_SIZE(group.ptr())
                          : python_([&] { return PyObject_Size(group.ptr()); });
    if (size < 0) throw py::error_already_set();
    if (size > kMaxDataItemsInGroup) too_many_items(PyExc_ValueError);
    if (python_.count() != before) facts = group_facts(group, python_);
    if (!facts.dict_items || !PyDict_Check(group.ptr()) || instance_shadows(group, items_name()))
        return group_by_items(group);

    // for key, item in dict.items(self): the dict's own size and order,
    // with its iterator's checks.
    Py_ssize_t count = PyDict_GET_SIZE(group.ptr());
    std::vector<py::object> forms;
    forms.reserve(static_cast<std::size_t>(count));
    Py_ssize_t position = 0;
    PyObject* raw_key;
    PyObject* raw_item;
    while (PyDict_Next(group.ptr(), &position, &raw_key, &raw_item)) {
        if (PyDict_GET_SIZE(group.ptr()) != count) changed_during_iteration("dictionary changed size during iteration");
        if (static_cast<Py_ssize_t>(forms.size()) >= count)
            changed_during_iteration("dictionary keys changed during iteration");
        py::object key = py::reinterpret_borrow<py::object>(raw_key);
        py::object entry_item = py::reinterpret_borrow<py::object>(raw_item);
        forms.push_back(entry(key, entry_item));
    }
    // A dict iterator checks the size once more when it finds no entry left:
    // an entry removed while the last one was serialised is an error too.
    if (PyDict_GET_SIZE(group.ptr()) != count) changed_during_iteration("dictionary changed size during iteration");
    return list_of(forms);
}

// A group that is no dict, or one whose items() is not the dict's own: its
// entries as its items() gives them, as Python code would take them.
py::object TreeSerializer::group_by_items(py::handle group) {
    py::list result;
    py::object entries = python_([&] {
        py::object pairs = call_method(group, "items"_n);
        PyObject* iterator = PyObject_GetIter(pairs.ptr());
        if (!iterator) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(iterator);
    });
    while (true) {
        py::object pair = python_([&] { return py::reinterpret_steal<py::object>(PyIter_Next(entries.ptr())); });
        if (!pair) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return result;
        }
        auto [key, entry_item] = python_([&] { return unpack<2>(pair); });
        result.append(entry(key, entry_item));
    }
}

py::object item_serialize(Call& c) { return TreeSerializer().item_form(c.self()); }


py::object item_subgroup(Call& c) { return get_attr(c.self(), "_subgroup"_n); }

// One affix (prefix or suffix) of an item held against the summary item's:
// set on the summary item alone only confuses the user (a warning); set on
// the item alone, or set differently, would store wrong values (an error).
// The three messages are not worded alike for the two affixes, so each
// comes whole from the caller, made only when it is used.
void check_affix(py::dict globals, py::handle ours, py::handle theirs, const std::function<std::string()>& only_theirs,
                 const std::function<std::string()>& only_ours, const std::function<std::string()>& differ) {
    bool have_ours = truthy(ours);
    bool have_theirs = truthy(theirs);
    if (!have_ours && !have_theirs) return;
    if (!have_ours)
        warn(globals, only_theirs());
    else if (!have_theirs)
        raise(PyExc_ValueError, only_ours());
    else if (!py::reinterpret_borrow<py::object>(ours).equal(theirs))
        raise(PyExc_ValueError, differ());
}

constexpr Params kValidate{"(self, summary_item: 'SummaryItem', summary_item_key: 'str')"};

py::object item_validate(Call& c) {
    py::handle self = c.self();
    py::handle summary_item = c[kValidate["summary_item"]];
    std::string key = str_utf8(c[kValidate["summary_item_key"]]);
    py::object path = get_attr(summary_item, "_value_path"_n);
    py::object summary_prefix = get_attr(summary_item, "_prefix"_n);
    py::object summary_suffix = get_attr(summary_item, "_suffix"_n);
    py::object item_type = get_attr(summary_item, "_item_type"_n);
    std::string path_text = str_utf8(path);

    py::object prefix = get_attr(self, "prefix"_n);
    check_affix(
        c.globals(), prefix, summary_prefix,
        [&] {
            return "DataItem '" + path_text + "' has no prefix, but the corresponding summary defines '" +
                   str_utf8(summary_prefix) + "'. This is probably confusing for the user.";
        },
        [&] {
            return "SummaryItem '" + key + "' should define prefix, since corresponding DataItem defines '" +
                   str_utf8(prefix) + "'.";
        },
        [&] { return "DataItem prefix does not match prefix on SummaryItem. DataItem path: " + path_text; });

    py::object suffix = get_attr(self, "suffix"_n);
    check_affix(
        c.globals(), suffix, summary_suffix,
        [&] {
            return "DataItem '" + path_text + "' has no suffix, but the corresponding SummaryItem defines '" +
                   str_utf8(summary_suffix) + "'. This is probably confusing for the user.";
        },
        [&] {
            return "SummaryItem '" + key + "' should define suffix, since corresponding DataItem defines '" +
                   str_utf8(suffix) + "'.";
        },
        [&] { return "DataItem suffix does not match SummaryItem. DataItem path: " + path_text; });

    py::object value = get_attr(self, "value"_n);
    bool matches = true;
    if (item_type.equal("str"_n))
        matches = PyUnicode_Check(value.ptr());
    else if (item_type.equal("number"_n))
        matches = value.is_none() || PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr());
    if (!matches)
        raise(PyExc_ValueError,
              joined({"DataItem '", path_text,
                      "' has a different type than the the corresponding SummaryItem. DataItem type: ",
                      str_utf8(py::type::handle_of(value)), ", SummaryItem type: ", str_utf8(item_type)}));
    return py::none();
}

// ---- DataGroup -----------------------------------------------------------------


constexpr Params kGroupInit{"(self, *args: 'DataItem', **kwargs: 'DataItem')"};

// dict.__init__ itself, which a list of no pairs leaves without effect.
bool is_dict_init(PyObject* method) {
    static PyObject* const dict_init = [] {
        PyObject* d = PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyDict_Type), "__init__");
        if (!d) throw py::error_already_set();
        return d;
    }();
    return method == dict_init;
}

py::object group_init(Call& c) {
    py::handle args = c[kGroupInit["args"]];
    py::handle kwargs = c[kGroupInit["kwargs"]];
    Py_ssize_t positional = PyTuple_GET_SIZE(args.ptr());
    Py_ssize_t keyworded = PyDict_GET_SIZE(kwargs.ptr());
    if (keyworded > kMaxDataItemsInGroup || positional > kMaxDataItemsInGroup) too_many_items(PyExc_AttributeError);
    if (keyworded) {
        py::object match = get_attr(c.global("re"_n), "match"_n);
        py::str pattern(R"(^pos\d+$)");
        for (auto& [key, item] : dict_items(kwargs))
            if (truthy(call(match, pattern, key)))
                raise(PyExc_ValueError, "DataGroup cannot contain keyworded DataItem entries that start with 'pos'");
    }
    // The pairs made first, the list once they all exist.
    std::vector<py::object> pairs;
    pairs.reserve(static_cast<std::size_t>(positional + keyworded));
    for (Py_ssize_t i = 0; i < positional; ++i) {
        py::str key("pos" + std::to_string(i));
        pairs.push_back(py::make_tuple(key, py::handle(PyTuple_GET_ITEM(args.ptr(), i))));
    }
    for (auto& [key, item] : dict_items(kwargs)) pairs.push_back(py::make_tuple(key, item));
    // super().__init__(pairs); an empty list into dict.__init__ changes nothing.
    PyObject* found = nullptr;
    int is_method = super_lookup(c.owner(), c.self(), "__init__"_n, &found);
    py::object method = py::reinterpret_steal<py::object>(found);
    if (is_method && !(positional + keyworded) && is_dict_init(found)) return py::none();
    py::list pair_list = list_of(pairs);
    if (is_method) call(method, c.self(), pair_list);
    else call(method, pair_list);
    return py::none();
}

bool is_generated_key(py::handle key) { return truthy(call_method(key, "startswith"_n, "pos"_n)); }

constexpr Params kAdd{"(self, *items: 'DataItem')"};

py::object group_add(Call& c) {
    py::handle self = c.self();
    std::size_t n = 0;
    for (py::handle key : self)
        if (is_generated_key(key)) ++n;
    for (py::handle item : c[kAdd["items"]]) {
        // Keys freed by deletions leave the count short of the highest key;
        // an entry already stored is never replaced.
        py::str key("pos" + std::to_string(n));
        while (self.contains(key)) key = py::str("pos" + std::to_string(++n));
        self[key] = item;
        ++n;
    }
    return py::none();
}

constexpr Params kFromDataGroups{"(cls, groups: \"list['DataGroup']\")"};

py::object group_from_data_groups(Call& c) {
    static PyObject* const indices[2] = {PyLong_FromLong(0), PyLong_FromLong(1)};
    py::list positional;
    py::dict keyworded;
    for (py::handle group : c[kFromDataGroups["groups"]]) {
        for (py::handle pair : call_method(group, "items"_n)) {
            py::object key = pair[indices[0]];
            py::object item = pair[indices[1]];
            if (is_generated_key(key)) {
                positional.append(item);
            } else if (keyworded.contains(key)) {
                raise(PyExc_KeyError, "Key '" + str_utf8(key) + "' is already present in another DataGroup.");
            } else {
                keyworded[key] = item;
            }
        }
    }
    return call_with(c.self(), positional, keyworded);
}

py::object group_serialize(Call& c) { return TreeSerializer().group(c.self()); }

}  // namespace

ClassDecl data_status_class() {
    auto member = [](const char* name, const char* value) {
        return annotation(name, "DataStatus", text_value(value));
    };
    return ClassDecl{"DataStatus", {"Enum"}, "Enumeration of statuses to annotate a DataItem.", {
        member("INFO", "info"),
        member("SUCCESS", "success"),
        member("WARNING", "warning"),
        member("ERROR", "error"),
    }};
}

ClassDecl data_item_class() {
    return ClassDecl{"DataItem", {},
        "An entry of a data view: a label and a value with its display text, an optional prefix and suffix,\n"
        "a status with a message, an explanation label and a subgroup of child entries.\n\n"
        "When the item is used in the entity summary, its prefix and suffix must equal those of the\n"
        "SummaryItem to keep the stored summary values consistent: a mismatch that would store wrong\n"
        "values raises an error, one that only confuses the user gives a warning.",
        {
            method("__init__", kItemInit, item_init,
                   ":param label: Description of the value, e.g. 'Uc bending'.\n"
                   ":param value: The value to show.\n"
                   ":param subgroup: Optional DataItems grouped together in a DataGroup underneath this DataItem. "
                   "Maximum depth = 3\n"
                   ":param prefix: Should be equal to the prefix of the SummaryItem if linked.\n"
                   ":param suffix: Should be equal to the suffix of the SummaryItem if linked.\n"
                   ":param number_of_decimals: Number of decimals with which the value is rounded for display.\n"
                   ":param status: Shows the status message in black (INFO), green (SUCCESS), orange (WARNING) "
                   "or red (ERROR) text.\n"
                   ":param status_message: Message shown underneath the value.\n"
                   ":param explanation_label: Text placed between the label and the value, e.g. a calculation.\n"
                   ":raises TypeError: if number_of_decimals is used on a non-numeric value.",
                   {{"status", [](ModuleBuilder& m) { return m.global("DataStatus").attr("INFO"); }}}),
            method("_serialize", "(self) -> 'dict'", item_serialize),
            property("subgroup", "(self) -> 'DataGroup'", item_subgroup),
            staticmethod("_construct_display_value", kDisplayValueParams, construct_display_value, "Convert possible float value to str for visual representation."),
            method("_validate", kValidate, item_validate,
                   "Check the item against the SummaryItem that points at it: consistent prefix and suffix, and\n"
                   "consistent types.\n\n"
                   ":raises ValueError: when inconsistency leads to wrong db entries.\n"
                   "A warning is given when inconsistency leads to a bad user experience."),
        }};
}

ClassDecl data_group_class() {
    return ClassDecl{"DataGroup", {"dict"},
        "Container for DataItems (max. 100).\n\n"
        "Items given without keyword are stored under generated keys (pos0, pos1, ...). Give an item a\n"
        "keyword when it is used in the entity summary, whose items find it by a path of keys.",
        {
            method("__init__", kGroupInit, group_init,
                   ":raises AttributeError: when more than 100 DataItems are used."),
            method("add", kAdd, group_add,
                   "Add one or more DataItems to an existing DataGroup."),
            classmethod("from_data_groups", kFromDataGroups, group_from_data_groups,
                        "Constructs a combined DataGroup object from a list of individual DataGroup entries.\n\n"
                        ":raises KeyError: when two of the groups share a key."),
            method("_serialize", "(self) -> 'list'", group_serialize),
        }};
}

}  // namespace ostrel::views
