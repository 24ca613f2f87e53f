// Metadata: the identification data the add-on service writes into the
// input file, stamped with the date and time or with fixed dummy values.
#include <string>

#include "support/errors.hpp"
#include "support/objects.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

// The longest title accepted, counted in characters for a str: 50 pass, 51 are refused.
constexpr Py_ssize_t kMaxTitleLength = 50;

constexpr Params kInit{
    "(self, file_name: 'str' = '-', company: 'str' = '-', created_by: 'str' = '-', title_1: 'str' = '-', "
    "title_2: 'str' = '-', title_3: 'str' = '-', write_date: 'bool' = False, write_time: 'bool' = False)"};

// The titles are checked in order before an attribute is set, so the first one that is too long is
// the one reported. The other texts have no length limit here.
py::object metadata_init(Call& c) {
    for (Arg title : {kInit["title_1"], kInit["title_2"], kInit["title_3"]}) {
        Py_ssize_t length = PyObject_Length(c[title].ptr());
        // PyObject_Length gives -1 with a Python error set for an object without a length, such as
        // None; that error is passed on as it is.
        if (length < 0) throw py::error_already_set();
        if (length > kMaxTitleLength)
            raise(c.global("ModelError"_n), "Max amount of character of identification title is " +
                                                std::to_string(kMaxTitleLength) + ": " + std::to_string(length) +
                                                " present.");
    }
    py::handle self = c.self();
    set_attr(self, "_file_name"_n, c[kInit["file_name"]]);
    set_attr(self, "_company"_n, c[kInit["company"]]);
    set_attr(self, "_created_by"_n, c[kInit["created_by"]]);
    set_attr(self, "_title_1"_n, c[kInit["title_1"]]);
    set_attr(self, "_title_2"_n, c[kInit["title_2"]]);
    set_attr(self, "_title_3"_n, c[kInit["title_3"]]);
    set_attr(self, "_write_date"_n, c[kInit["write_date"]]);
    set_attr(self, "_write_time"_n, c[kInit["write_time"]]);
    return py::none();
}

constexpr Params kSerialize{"(self) -> 'Dict[str, str]'"};

// generate_input merges this form into the model's with update, so a key added here would replace
// an equal key of the model's form.
py::object metadata_serialize(Call& c) {
    py::handle self = c.self();
    // One reading of the clock serves the date and the time alike.
    py::object now = call_method(c.global("datetime"_n), "now"_n);
    py::dict form = new_dict(8);
    // Gives the formatted clock reading when the flag is true and the dummy text otherwise. The
    // two flags act apart, so a real date can stand beside the dummy time 00:00:00.
    auto stamp = [&](Name flag, Name format, Name dummy) {
        return truthy(get_attr(self, flag)) ? call_method(now, "strftime"_n, format)
                                            : py::reinterpret_borrow<py::object>(dummy);
    };
    // The day comes before the month, each with two digits.
    set_item(form, "date"_n, stamp("_write_date"_n, "%d/%m/%Y"_n, "01/01/1900"_n));
    // A 24-hour clock: nine seconds past 2:07 in the afternoon gives 14:07:09.
    set_item(form, "time"_n, stamp("_write_time"_n, "%H:%M:%S"_n, "00:00:00"_n));
    set_item(form, "file_name"_n, get_attr(self, "_file_name"_n));
    set_item(form, "company"_n, get_attr(self, "_company"_n));
    set_item(form, "created_by"_n, get_attr(self, "_created_by"_n));
    set_item(form, "title_1"_n, get_attr(self, "_title_1"_n));
    set_item(form, "title_2"_n, get_attr(self, "_title_2"_n));
    set_item(form, "title_3"_n, get_attr(self, "_title_3"_n));
    return form;
}

}  // namespace

ClassDecl metadata_class() {
    return ClassDecl{"Metadata", {}, nullptr, {
        method("__init__", kInit, metadata_init,
               "Identification data of the input file.\n\n"
               ":param file_name: Name of the file.\n"
               ":param company: Name of the company.\n"
               ":param created_by: Name of the author.\n"
               ":param title_1: First title line (at most 50 characters).\n"
               ":param title_2: Second title line (at most 50 characters).\n"
               ":param title_3: Third title line (at most 50 characters).\n"
               ":param write_date: Stamp the file with the current date instead of a dummy date.\n"
               ":param write_time: Stamp the file with the current time instead of a dummy time.\n"
               ":raises ModelError: for a title longer than 50 characters."),
        method("_serialize", kSerialize, metadata_serialize),
    }};
}

}  // namespace ostrel::mardune
