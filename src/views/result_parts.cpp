// What the result families share: the base constructor's call, the list of
// sub-results, the temporary upload of a file, and the plain view decorator.
#include "support/statements.hpp"
#include "views/views.hpp"

namespace ostrel::views {

void init_view_result(Call& c) {
    static PyObject* const one = PyLong_FromLong(1);
    call_super(c, "__init__"_n, {}, kw<"version">, {one});
}

py::list sub_results(std::initializer_list<py::handle> parts) {
    py::list made(static_cast<Py_ssize_t>(parts.size()));
    Py_ssize_t i = 0;
    // PyList_SET_ITEM takes over a reference without adding one, so each part is first borrowed
    // into a counted object and then released into its slot; the caller's own reference stays as
    // it was.
    for (py::handle part : parts) PyList_SET_ITEM(made.ptr(), i++, py::reinterpret_borrow<py::object>(part).release().ptr());
    return made;
}

OSTREL_CALLEE_FIRST(1)
py::object data_part(Call& c, py::handle data) { return call(c.global("_DataSubResult"_n), data); }

py::object upload_temporary_file(Call& c, py::handle content, py::handle name, py::handle kind) {
    py::object url;
    bool done = with_block(call_method(content, "open_binary"_n), [&](py::handle stream) {
        py::object api = call(c.global("API"_n));
        url = kind ? call_method(api, "_upload_temporary_file"_n, stream, name, kind)
                   : call_method(api, "_upload_temporary_file"_n, stream, name);
    });
    // url is set only inside the block, so a block that did not finish raises Python's
    // unbound-local error here instead of returning a null object.
    if (!done) raise_unbound_local("url");
    return url;
}

ClassDecl view_decorator(const char* name, const char* result, const char* doc) {
    // The lambda keeps the pointer, not a copy of the text, so result must outlive the
    // declaration, as a string literal does.
    return ClassDecl{name, {"View"}, doc,
        {attribute("_result_type", [result](ModuleBuilder& m) { return m.global(result); })}};
}

}  // namespace ostrel::views
