// Iterators seen from C++ as Python code sees them.
//   is_iterator(v)     what next(v) accepts (the type has __next__)
//   next_item(it)      next(it): the item, or StopIteration raised (as
//                      py::error_already_set) when it is exhausted; an error
//                      of the iterator itself propagates unchanged
//   for (py::handle x : items_of(v))
//                      for x in v: each item owned while the body runs; a
//                      list's size read anew at every step, as its own
//                      iterator does, so a body that shrinks or clears the
//                      list ends the walk instead of reading freed items
//   for (auto& [k, v] : dict_items(d))
//                      for k, v in d.items() for a plain dict: each pair
//                      owned while the body runs; a body that changes the
//                      dict gets the RuntimeError that Python's iteration
//                      gives, where it gives it: "dictionary changed size
//                      during iteration" when the size differs at a step,
//                      "dictionary keys changed during iteration" when the
//                      size is the same but more entries are met than it
//                      had at the start (one deleted, another added)
//
// pybind11's own loops over a py::list, py::tuple or py::dict walk the
// container's storage with borrowed items and check nothing: right only
// while no Python code runs in the body. Where the body calls anything,
// use these.
#pragma once

#include <utility>

#include "support/py.hpp"

namespace ostrel {

namespace py = pybind11;

inline bool is_iterator(py::handle value) { return PyIter_Check(value.ptr()) != 0; }

inline py::object next_item(py::handle iterator) {
    if (!is_iterator(iterator)) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not an iterator", Py_TYPE(iterator.ptr())->tp_name);
        throw py::error_already_set();
    }
    PyObject* item = (*Py_TYPE(iterator.ptr())->tp_iternext)(iterator.ptr());
    if (item) return py::reinterpret_steal<py::object>(item);
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    throw py::error_already_set();
}

namespace detail {

struct WalkEnd {};

// Walks an exact list or tuple by index, anything else by its iterator.
class ItemWalk {
public:
    explicit ItemWalk(py::handle iterable) : source_(py::reinterpret_borrow<py::object>(iterable)) {
        PyObject* s = source_.ptr();
        if (!PyList_CheckExact(s) && !PyTuple_CheckExact(s)) {
            iterator_ = py::reinterpret_steal<py::object>(PyObject_GetIter(s));
            if (!iterator_) throw py::error_already_set();
        }
        advance();
    }
    ItemWalk(ItemWalk&&) = default;

    const py::object& operator*() const { return item_; }
    ItemWalk& operator++() {
        advance();
        return *this;
    }
    bool operator!=(WalkEnd) const { return static_cast<bool>(item_); }

private:
    void advance() {
        PyObject* s = source_.ptr();
        if (iterator_) {
            PyObject* next = PyIter_Next(iterator_.ptr());
            if (!next && PyErr_Occurred()) throw py::error_already_set();
            item_ = py::reinterpret_steal<py::object>(next);
            return;
        }
        Py_ssize_t size = PyList_CheckExact(s) ? PyList_GET_SIZE(s) : PyTuple_GET_SIZE(s);
        if (index_ >= size) {
            item_ = py::object();
            return;
        }
        PyObject* next = PyList_CheckExact(s) ? PyList_GET_ITEM(s, index_) : PyTuple_GET_ITEM(s, index_);
        item_ = py::reinterpret_borrow<py::object>(next);
        ++index_;
    }

    py::object source_;
    py::object iterator_;
    Py_ssize_t index_ = 0;
    py::object item_;
};

// Walks a dict as its items() iterator does: the size is checked at every
// step, and an entry met after as many as the dict held at the start means
// that keys changed while the size stayed.
class DictWalk {
public:
    explicit DictWalk(py::handle dict) : dict_(py::reinterpret_borrow<py::object>(dict)) {
        size_ = PyDict_GET_SIZE(dict_.ptr());
        left_ = size_;
        advance();
    }
    DictWalk(DictWalk&&) = default;

    const std::pair<py::object, py::object>& operator*() const { return pair_; }
    DictWalk& operator++() {
        if (PyDict_GET_SIZE(dict_.ptr()) != size_) changed("dictionary changed size during iteration");
        advance();
        return *this;
    }
    bool operator!=(WalkEnd) const { return static_cast<bool>(pair_.first); }

private:
    void advance() {
        PyObject *key, *value;
        if (!PyDict_Next(dict_.ptr(), &position_, &key, &value)) {
            pair_ = {};
            return;
        }
        if (left_ == 0) changed("dictionary keys changed during iteration");
        --left_;
        pair_ = {py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value)};
    }

    [[noreturn]] static void changed(const char* message) {
        PyErr_SetString(PyExc_RuntimeError, message);
        throw py::error_already_set();
    }

    py::object dict_;
    Py_ssize_t size_ = 0;
    Py_ssize_t left_ = 0;  // entries still to meet, as many as at the start
    Py_ssize_t position_ = 0;
    std::pair<py::object, py::object> pair_;
};

// A range of one walk over a container, which it holds: the range may be
// made from a temporary.
template <typename Walk>
class WalkRange {
public:
    explicit WalkRange(py::handle source) : source_(py::reinterpret_borrow<py::object>(source)) {}
    Walk begin() const { return Walk(source_); }
    WalkEnd end() const { return {}; }

private:
    py::object source_;
};

}  // namespace detail

// for x in iterable (see the top of the file). The iterable is held while
// it is walked.
inline detail::WalkRange<detail::ItemWalk> items_of(py::handle iterable) {
    return detail::WalkRange<detail::ItemWalk>(iterable);
}

// for key, value in dict.items() for an object that is exactly a dict (or a
// subclass whose iteration the caller knows to be dict's own).
inline detail::WalkRange<detail::DictWalk> dict_items(py::handle dict) {
    return detail::WalkRange<detail::DictWalk>(dict);
}

}  // namespace ostrel
