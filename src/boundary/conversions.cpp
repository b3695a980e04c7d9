#include "boundary/conversions.hpp"

namespace brisval {
namespace {

std::string type_qualname(PyObject* obj) {
    PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(obj)));
    const char* utf8 = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    return utf8;
}

}  // namespace

void refuse_conversion(PyObject* obj, const char* label) {
    // Appended piece by piece: g++ 12 warns wrongly (-Wrestrict) on "'" + std::string.
    std::string message = type_qualname(obj);
    message.insert(0, 1, '\'');
    message.append("' object cannot be converted to '").append(label).append("'");
    raise_error(PyExc_TypeError, message);
}

PyObject* dictionary_rule(PyObject* obj) {
    if (!PyDict_Check(obj)) refuse_conversion(obj, DICT_LABEL);
    return obj;
}

std::int64_t signed_integer_rule(PyObject* obj) {
    long long value = PyLong_AsLongLong(obj);
    if (value == -1 && PyErr_Occurred()) raise_pending();
    return value;
}

std::uint64_t unsigned_integer_rule(PyObject* obj) {
    PyRef index;
    if (!PyLong_Check(obj)) {
        index = PyRef::steal(or_raise(PyNumber_Index(obj)));
        obj = index.get();
    }
    unsigned long long value = PyLong_AsUnsignedLongLong(obj);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) raise_pending();
    return value;
}

double float_rule(PyObject* obj) {
    // An exact float is read directly; everything else goes through __float__ / __index__.
    if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
    double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) raise_pending();
    return value;
}

PyObject* float_result_rule(double value) { return or_stop(PyFloat_FromDouble(value)); }

void require_sequence(PyObject* obj) {
    // A string is a sequence too, so it is refused before the sequence check.
    if (PyUnicode_Check(obj)) raise_error(PyExc_TypeError, STRING_TO_LIST_MESSAGE);
    if (!PySequence_Check(obj)) refuse_conversion(obj, SEQUENCE_LABEL);
}

std::size_t length_hint_of(PyObject* obj) noexcept {
    // The length only sizes the result; a failing __len__ is ignored, and an implausible
    // one is not trusted with a huge reservation.
    constexpr Py_ssize_t MAX_RESERVED = Py_ssize_t{1} << 20;
    Py_ssize_t length = PySequence_Size(obj);
    if (length < 0) {
        PyErr_Clear();
        return 0;
    }
    return static_cast<std::size_t>(length < MAX_RESERVED ? length : MAX_RESERVED);
}

void raise_with_argument_prefix(const char* name, PythonError& error) {
    PyObject* original = error.exception();
    if (!Py_IS_TYPE(original, reinterpret_cast<PyTypeObject*>(PyExc_TypeError)))
        throw std::move(error);
    PyRef text = PyRef::steal(PyObject_Str(original));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (utf8 == nullptr) raise_pending();
    PyRef prefixed = PyRef::steal(or_stop(PyUnicode_FromFormat("argument '%s': %s", name, utf8)));
    PyRef replacement = PyRef::steal(or_stop(PyObject_CallOneArg(PyExc_TypeError, prefixed.get())));
    if (PyObject* cause = PyException_GetCause(original))
        PyException_SetCause(replacement.get(), cause);  // steals `cause`
    throw PythonError(std::move(replacement));
}

}  // namespace brisval
