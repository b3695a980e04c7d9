// Building a ModelState from the constructor's dictionaries.
#pragma once

#include <Python.h>

#include <cstdint>

#include "model/model_state.hpp"

namespace brisval {

// The constructor's arguments after the argument step: three dicts (borrowed) and three integers.
struct ModelArguments {
    PyObject* sets_home;
    PyObject* sets_forbidden;
    std::int64_t m;
    std::int64_t p;
    std::int64_t r_max;
    PyObject* penalties;
};

// Walks sets_home, sets_forbidden, then penalties; throws on the first failure.
ModelState build_model_state(const ModelArguments& args);

}  // namespace brisval
