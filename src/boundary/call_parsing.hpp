// Matching a call's arguments to a callable's parameters.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <span>

namespace brisval {

// Every parameter is required and may be given by position or by keyword.
struct CallDescription {
    const char* call_name;  // e.g. "Brisval.solve()"
    std::span<const char* const> parameters;
};

// Borrowed references, one per parameter, in parameter order.
template <std::size_t N>
using Arguments = std::array<PyObject*, N>;

// Fast-call convention: positional arguments, then the values of `kwnames`.
void match_fastcall(const CallDescription& call, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames, std::span<PyObject*> slots);

// Constructor convention: an argument tuple and an optional keyword dictionary.
void match_tuple_and_dict(const CallDescription& call, PyObject* args, PyObject* kwargs,
                          std::span<PyObject*> slots);

template <std::size_t N>
Arguments<N> match_fastcall(const CallDescription& call, PyObject* const* args, Py_ssize_t nargsf,
                            PyObject* kwnames) {
    Arguments<N> slots{};
    match_fastcall(call, args, nargsf, kwnames, slots);
    return slots;
}

template <std::size_t N>
Arguments<N> match_tuple_and_dict(const CallDescription& call, PyObject* args, PyObject* kwargs) {
    Arguments<N> slots{};
    match_tuple_and_dict(call, args, kwargs, slots);
    return slots;
}

}  // namespace brisval
