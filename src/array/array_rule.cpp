#include "array/schedule_array.hpp"
#include "boundary/conversions.hpp"

namespace brisval {

PyArrayObject* array_rule(PyObject* obj) {
    load_numpy_api();
    if (!PyArray_Check(obj))
        refuse_conversion(obj, ARRAY_LABEL);
    auto* array = reinterpret_cast<PyArrayObject*>(obj);
    PyArray_Descr* float64 = PyArray_DescrFromType(NPY_DOUBLE);
    // Equivalence, not identity: a byte-swapped float64 is refused, an aligned alias is not.
    bool accepted = PyArray_NDIM(array) == 2 && PyArray_EquivTypes(PyArray_DESCR(array), float64);
    Py_DECREF(float64);
    if (!accepted)
        refuse_conversion(obj, ARRAY_LABEL);
    return array;
}

ScheduleView make_view(PyArrayObject* array) {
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
