// GEFFile and GEFData: the text of a CPT file, the parse job that reads it
// on the platform, and the parsed CPT with its header fields and columns
// as attributes.
#include "geo/geo.hpp"
#include "support/errors.hpp"
#include "support/iteration.hpp"
#include "support/objects.hpp"
#include "support/operations.hpp"
#include "support/statements.hpp"
#include "support/unpack.hpp"

namespace ostrel::geo {
namespace {

// ---- GEFData -------------------------------------------------------------------

constexpr Params kDataInit{"(self, gef_dict: 'Union[dict, Munch]')"};

// visit(key, value) for each item of mapping.items(), in order; a plain
// dict is walked in place (the same items in the same order).
template <typename Visit>
void for_each_item(py::handle mapping, Visit visit) {
    if (PyDict_CheckExact(mapping.ptr())) {
        for (const auto& [key, value] : dict_items(mapping)) visit(key, value);
        return;
    }
    for (py::handle item : call_method(mapping, "items"_n)) {
        auto pair = unpack<2>(item);
        visit(pair[0], pair[1]);
    }
}

// Every (name, value) of a mapping as attributes, in the mapping's order.
void set_attributes_from(py::handle self, py::handle mapping) {
    for_each_item(mapping, [&](py::handle key, py::handle value) {
        if (PyObject_SetAttr(self.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    });
}

py::object data_init(Call& c) {
    py::handle self = c.self();
    py::handle gef = c[kDataInit["gef_dict"]];
    set_attr(self, "classification_data"_n, gef);
    py::object headers = get_item(gef, "headers"_n);
    set_attr(self, "name"_n, get_item(headers, "name"_n));
    py::object columns = get_item(gef, "measurement_data"_n);
    set_attr(self, "Rf"_n, get_item(columns, "Rf"_n));
    set_attr(self, "qc"_n, get_item(columns, "qc"_n));
    py::object elevation = get_item(columns, "elevation"_n);
    set_attr(self, "elevation"_n, elevation);
    set_attr(self, "num_of_measurements"_n, owned(PyLong_FromSsize_t(length(elevation))));
    set_attr(self, "max_measurement_depth_wrt_reference"_n, py::none());
    set_attr(self, "ground_level_wrt_reference"_n, py::none());
    set_attr(self, "height_system"_n, py::none());
    // Later ones win: a header field over the fixed attributes, a column
    // over a header field of the same name.
    set_attributes_from(self, headers);
    set_attributes_from(self, columns);
    return py::none();
}

py::object data_serialize(Call& c) { return get_attr(c.self(), "classification_data"_n); }

// ---- GEFFile -------------------------------------------------------------------

constexpr Params kFileInit{"(self, file_content: 'str')"};

py::object file_init(Call& c) {
    set_attr(c.self(), "file_content"_n, c[kFileInit["file_content"]]);
    return py::none();
}

constexpr Params kFromFile{"(cls, file_path: 'str', encoding: 'str' = 'ISO-8859-1') -> \"'GEFFile'\""};

py::object file_from_file(Call& c) {
    // Text mode with the default newline handling reads any line end as "\n".
    py::object opened =
        call(c.global("open"_n), {c[kFromFile["file_path"]]}, kw<"encoding">, {c[kFromFile["encoding"]]});
    py::object text;
    bool done = with_block(opened, [&](py::handle stream) { text = call_method(stream, "read"_n); });
    if (!done) raise_unbound_local("file_content");
    return call(c.self(), text);
}

constexpr Params kParse{
    "(self, additional_columns: 'List[str]' = None, verbose: 'bool' = True, "
    "return_gef_data_obj: 'bool' = True) -> \"Union['GEFData', dict]\""};

py::object file_parse(Call& c) {
    py::handle self = c.self();
    py::object requested = py::reinterpret_borrow<py::object>(c[kParse["additional_columns"]]);
    if (requested.is_none()) requested = py::list();
    py::list fixed(3);
    fixed[0] = "elevation"_n;
    fixed[1] = "qc"_n;
    fixed[2] = "Rf"_n;
    // List concatenation, so anything but a list is refused before the job.
    py::object wanted = owned(PySet_New(owned(PyNumber_Add(fixed.ptr(), requested.ptr())).ptr()));

    // Each large intermediate (the UTF-8 bytes, their Base64 bytes) is let go
    // as soon as the next one exists, as the nested Python call would.
    py::object encoded = method_of(c.global("base64"_n), "b64encode"_n)(
        call_method(get_attr(self, "file_content"_n), "encode"_n));
    py::object sent = call_method(encoded, "decode"_n);
    encoded = py::object();
    py::dict body = new_dict(1);
    set_item(body, "file_content"_n, sent);

    py::dict mapping = new_dict(2);
    set_item(mapping, "NotImplementedError"_n, PyExc_NotImplementedError);
    set_item(mapping, "ParsingError"_n, c.global("GEFParsingError"_n));
    static PyObject* const timeout = PyLong_FromLong(60);
    py::object reply = call(c.global("_post_on_addon_endpoint"_n), {"parsecptfile/v2/jobs/"_n, body},
                            kw<"timeout", "error_mapping">, {timeout, mapping});

    py::object headers = get_item(reply, "headers"_n);
    py::object columns = get_item(reply, "measurement_data"_n);
    py::dict kept;
    for_each_item(columns, [&](py::handle key, py::handle value) {
        if (contains(wanted, key)) set_item(kept, key, value);
    });
    py::dict gef = new_dict(2);
    set_item(gef, "headers"_n, headers);
    set_item(gef, "measurement_data"_n, kept);
    if (c[kParse["return_gef_data_obj"]].ptr() == Py_True)
        return call(c.global("GEFData"_n), {}, kw<"gef_dict">, {gef});
    return gef;
}

}  // namespace

ClassDecl gef_data_class() {
    return ClassDecl{"GEFData", {}, "A parsed CPT: its header fields and measurement columns as attributes.", {
        method("__init__", kDataInit, data_init),
        method("classify", kClassifyParams, gef_data_classify),
        method("serialize", "(self) -> 'dict'", data_serialize),
        method("get_cone_visualization", kAxesPlotParams, cone_visualization),
        method("get_resistance_visualization", kAxesPlotParams, resistance_visualization),
        method("get_plotted_denotation_large_qc_values", kLargeQcParams, large_qc_labels),
    }};
}

ClassDecl gef_file_class() {
    return ClassDecl{"GEFFile", {}, nullptr, {
        method("__init__", kFileInit, file_init),
        classmethod("from_file", kFromFile, file_from_file),
        method("parse", kParse, file_parse),
    }};
}

}  // namespace ostrel::geo
