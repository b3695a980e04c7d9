#include "array/schedule_array.hpp"
#include "boundary/failures.hpp"

namespace brisval {
namespace {

constexpr const char* BUFFER_CAPSULE_NAME = "brisval.matrix_buffer";

void free_buffer(PyObject* holder) {
    delete[] static_cast<double*>(PyCapsule_GetPointer(holder, BUFFER_CAPSULE_NAME));
}

// A capsule is the small object that owns the buffer and frees it when it goes.
PyRef make_holder(DenseMatrix& matrix) {
    PyRef holder =
        PyRef::steal(or_stop(PyCapsule_New(matrix.data(), BUFFER_CAPSULE_NAME, free_buffer)));
    (void)matrix.release_buffer();  // the holder owns the buffer from here on
    return holder;
}

}  // namespace

PyObject* hand_back(DenseMatrix matrix) {
    npy_intp shape[2] = {static_cast<npy_intp>(matrix.rows()),
                         static_cast<npy_intp>(matrix.cols())};
    bool empty = matrix.size() == 0;
    npy_intp strides[2] = {empty ? 0 : static_cast<npy_intp>(8 * matrix.cols()), empty ? 0 : 8};
    if (matrix.data() == nullptr)  // a capsule needs a non-null pointer, even for no cells
        matrix = DenseMatrix(matrix.rows(), matrix.cols());
    double* data = matrix.data();
    PyRef holder = make_holder(matrix);
    PyRef array = PyRef::steal(
        or_stop(PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(NPY_DOUBLE), 2, shape,
                                     strides, data, NPY_ARRAY_WRITEABLE, nullptr)));
    // SetBaseObject takes over the holder's reference, also when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), holder.release()) < 0)
        or_stop(nullptr);
    return array.release();
}

}  // namespace brisval
