// Converting Python values to native values, once, at the boundary.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boundary/failures.hpp"
#include "common/internal_stop.hpp"

namespace brisval {

inline constexpr const char* DICT_LABEL = "PyDict";
inline constexpr const char* SEQUENCE_LABEL = "Sequence";
inline constexpr const char* STRING_TO_LIST_MESSAGE = "a string cannot be converted to a list";

// TypeError "'<qualname of obj's type>' object cannot be converted to '<label>'".
[[noreturn]] void refuse_conversion(PyObject* obj, const char* label);

PyObject* dictionary_rule(PyObject* obj);
std::int64_t signed_integer_rule(PyObject* obj);
std::uint64_t unsigned_integer_rule(PyObject* obj);
double float_rule(PyObject* obj);
PyObject* float_result_rule(double value);

// Strings are refused first, then anything the interpreter does not call a sequence.
void require_sequence(PyObject* obj);
std::size_t length_hint_of(PyObject* obj) noexcept;

template <class Item, class ItemRule>
std::vector<Item> list_rule(PyObject* obj, ItemRule&& item_rule) {
    require_sequence(obj);
    std::vector<Item> items;
    items.reserve(length_hint_of(obj));
    PyRef iterator = PyRef::steal(or_raise(PyObject_GetIter(obj)));
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get())))
        items.push_back(item_rule(item.get()));
    if (PyErr_Occurred()) raise_pending();
    return items;
}

inline std::vector<double> float_list_rule(PyObject* obj) {
    return list_rule<double>(obj, float_rule);
}
inline std::vector<std::uint64_t> unsigned_list_rule(PyObject* obj) {
    return list_rule<std::uint64_t>(obj, unsigned_integer_rule);
}
inline std::vector<std::int64_t> signed_list_rule(PyObject* obj) {
    return list_rule<std::int64_t>(obj, signed_integer_rule);
}

// Converts one named parameter; an exact TypeError gets the "argument '<name>': " prefix.
[[noreturn]] void raise_with_argument_prefix(const char* name, PythonError& error);

template <class Convert>
auto convert_argument(const char* name, Convert&& convert) -> decltype(convert()) {
    try {
        return convert();
    } catch (PythonError& error) {
        raise_with_argument_prefix(name, error);
    }
}

// Walks a dict in its own order, stopping if the dict changes underneath (the visitor may
// run Python code). Key and value are held for the visit.
template <class Visit>
void walk_dict(PyObject* dict, Visit&& visit) {
    const Py_ssize_t start_size = PyDict_GET_SIZE(dict);
    Py_ssize_t still_expected = start_size;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    for (;;) {
        if (PyDict_GET_SIZE(dict) != start_size) stop("dictionary changed size during iteration");
        if (still_expected < 0) stop("dictionary keys changed during iteration");
        if (!PyDict_Next(dict, &position, &key, &value)) break;
        --still_expected;
        PyRef held_key = PyRef::borrow(key);
        PyRef held_value = PyRef::borrow(value);
        visit(held_key.get(), held_value.get());
    }
}

}  // namespace brisval
