// The caller's schedule array: the array rule, access to it, and views of its cells.
#pragma once

#include <cstdint>

#include "array/numpy_headers.hpp"
#include "assign/dense_matrix.hpp"
#include "assign/schedule_view.hpp"
#include "boundary/py_ref.hpp"

namespace brisval {

inline constexpr const char* ARRAY_LABEL = "PyArray";

// A two-dimensional float64 ndarray (subclasses too), borrowed; otherwise TypeError.
PyArrayObject* array_rule(PyObject* obj);

// The cells of `array` by byte strides, as Python's X[i, j] sees them. Stops if the array
// is no longer two-dimensional float64 (Python code may have changed it since the array rule).
ScheduleView make_view(PyArrayObject* array);

// Shared or exclusive access to the memory of an array, held until destruction.
// Refusals stop the call: "AlreadyBorrowed" or (exclusive only) "NotWriteable".
class ArrayAccess {
public:
    static ArrayAccess shared(PyArrayObject* array);
    static ArrayAccess exclusive(PyArrayObject* array);

    ArrayAccess(ArrayAccess&& other) noexcept;
    ArrayAccess& operator=(ArrayAccess&&) = delete;
    ~ArrayAccess();

    void release() noexcept;

private:
    ArrayAccess(PyArrayObject* array, bool exclusive);
    std::uint64_t id_ = 0;  // 0: nothing held
    PyRef array_;
};

// A new C-order float64 ndarray that owns `matrix`'s buffer through a holder set as its base.
PyObject* hand_back(DenseMatrix matrix);

}  // namespace brisval
