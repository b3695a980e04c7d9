// How failures cross the boundary: PanicException, the boundary and teardown guards,
// and turning an interpreter failure into a C++ exception.
#pragma once

#include <Python.h>

#include <cassert>
#include <exception>
#include <new>
#include <string>

#include "boundary/py_ref.hpp"
#include "common/internal_stop.hpp"

namespace brisval {

// Takes over the interpreter's pending exception and throws it as PythonError.
// A PanicException raised by Python code resumes as an internal stop with its message.
[[noreturn]] void raise_pending();

// Throws TypeError (or another class) with `message` as a PythonError.
[[noreturn]] void raise_error(PyObject* exception_class, const std::string& message);

// The caller gets `obj`, or a stop (PanicException) when it is null: for objects the call
// needs (results, messages), whose creation failing is not the caller's fault. The
// interpreter's exception is printed first.
PyObject* or_stop(PyObject* obj);

// The caller gets `result`, or the interpreter's pending exception raised as PythonError
// when it is null.
inline PyObject* or_raise(PyObject* result) {
    if (result == nullptr) [[unlikely]]
        raise_pending();
    return result;
}

// True if `exception` is an instance of PanicException (which may not exist yet).
bool is_panic_exception(PyObject* exception) noexcept;

// Sets PanicException(message) as the current exception; aborts if even that fails.
void set_panic_exception(const std::string& message) noexcept;

// Maps whatever the body throws to the interpreter's conventions: a result, or null with
// an exception set. Nothing thrown ever leaves it.
template <class Body>
PyObject* boundary_guard(Body&& body) noexcept {
    PyObject* result = nullptr;
    try {
        result = body();
    } catch (PythonError& error) {
        error.restore();
    } catch (const InternalStop& halt) {
        set_panic_exception(halt.message());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& other) {
        set_panic_exception(other.what());
    } catch (...) {
        set_panic_exception("native code stopped without a message");
    }
    assert((result != nullptr) != (PyErr_Occurred() != nullptr));
    return result;
}

// For the deallocator: runs the body and reports any failure as unraisable. An object may
// be freed while an exception propagates; that exception is set aside for the body and
// restored after it, so the teardown neither sees nor replaces it.
template <class Body>
void teardown_guard(Body&& body) noexcept {
    PyObject* in_flight = PyErr_GetRaisedException();
    PyObject* failed = boundary_guard([&]() -> PyObject* {
        body();
        return Py_None;
    });
    if (failed == nullptr) PyErr_WriteUnraisable(nullptr);
    PyErr_SetRaisedException(in_flight);
}

}  // namespace brisval
