#include "array/schedule_array.hpp"
#include "boundary/conversions.hpp"

namespace brisval {

namespace {

bool is_two_dimensional_float64(PyArrayObject* array) {
    PyArray_Descr* float64 = PyArray_DescrFromType(NPY_DOUBLE);
    // Equivalence, not identity: a byte-swapped float64 is refused, an aligned alias is not.
    bool accepted = PyArray_NDIM(array) == 2 && PyArray_EquivTypes(PyArray_DESCR(array), float64);
    Py_DECREF(float64);
    return accepted;
}

}  // namespace

PyArrayObject* array_rule(PyObject* obj) {
    load_numpy_api();
    if (!PyArray_Check(obj) || !is_two_dimensional_float64(reinterpret_cast<PyArrayObject*>(obj)))
        refuse_conversion(obj, ARRAY_LABEL);
    return reinterpret_cast<PyArrayObject*>(obj);
}

ScheduleView make_view(PyArrayObject* array) {
    // Conversions after the array rule run Python code, which can reshape the array or change
    // its dtype in place (`X.shape = ...`, `X.dtype = ...`); a view of the old layout would
    // address memory outside the array.
    check(is_two_dimensional_float64(array),
          "array changed during the call: no longer two-dimensional float64");
    const npy_intp* shape = PyArray_DIMS(array);
    const npy_intp* strides = PyArray_STRIDES(array);
    return ScheduleView{
        .data = PyArray_BYTES(array),
        .rows = static_cast<std::uint64_t>(shape[0]),
        .cols = static_cast<std::uint64_t>(shape[1]),
        .row_stride = strides[0],
        .col_stride = strides[1],
    };
}

}  // namespace brisval
