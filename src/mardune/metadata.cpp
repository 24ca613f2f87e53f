// Metadata: the identification data the add-on service writes into the
// input file, stamped with the date and time or with fixed dummy values.
#include <string>

#include "support/errors.hpp"
#include "support/objects.hpp"
#include "mardune/mardune.hpp"

namespace ostrel::mardune {
namespace {

constexpr Py_ssize_t kMaxTitleLength = 50;

// Parameters after self, in order, and the fields that keep them.
constexpr const char* kFields[] = {"_file_name", "_company", "_created_by", "_title_1",
                                   "_title_2",   "_title_3", "_write_date", "_write_time"};
constexpr std::size_t kFirstTitle = 4, kLastTitle = 6;

py::object metadata_init(Call& c) {
    for (std::size_t i = kFirstTitle; i <= kLastTitle; ++i) {
        Py_ssize_t length = PyObject_Length(c.arg(i).ptr());
        if (length < 0) throw py::error_already_set();
        if (length > kMaxTitleLength)
            raise(c.global("ModelError"), "Max amount of character of identification title is " +
                                              std::to_string(kMaxTitleLength) + ": " + std::to_string(length) +
                                              " present.");
    }
    py::handle self = c.self();
    for (std::size_t i = 0; i < std::size(kFields); ++i) self.attr(kFields[i]) = c.arg(i + 1);
    return py::none();
}

py::object metadata_serialize(Call& c) {
    py::handle self = c.self();
    // One reading of the clock serves the date and the time alike.
    py::object now = c.global("datetime").attr("now")();
    py::dict form;
    form["date"] = truthy(self.attr("_write_date")) ? now.attr("strftime")("%d/%m/%Y") : py::str("01/01/1900");
    form["time"] = truthy(self.attr("_write_time")) ? now.attr("strftime")("%H:%M:%S") : py::str("00:00:00");
    for (const char* key : {"file_name", "company", "created_by", "title_1", "title_2", "title_3"})
        form[key] = self.attr((std::string("_") + key).c_str());
    return form;
}

}  // namespace

ClassDecl metadata_class() {
    return ClassDecl{"Metadata", {}, nullptr, {
        method("__init__",
               "(self, file_name: 'str' = '-', company: 'str' = '-', created_by: 'str' = '-', "
               "title_1: 'str' = '-', title_2: 'str' = '-', title_3: 'str' = '-', write_date: 'bool' = False, "
               "write_time: 'bool' = False)",
               metadata_init,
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
        method("_serialize", "(self) -> 'Dict[str, str]'", metadata_serialize),
    }};
}

}  // namespace ostrel::mardune
