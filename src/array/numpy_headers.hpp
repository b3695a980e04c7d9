// NumPy's C API, reached through the table that load_numpy_api() fills in.
#pragma once

#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL BRISVAL_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_1_25_API_VERSION
#ifndef BRISVAL_DEFINE_NUMPY_API
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

namespace brisval {

// Loads NumPy's C-API table on first use; stops the call if NumPy cannot be reached.
// A failed attempt records nothing, so the next call tries again.
void load_numpy_api();

}  // namespace brisval
