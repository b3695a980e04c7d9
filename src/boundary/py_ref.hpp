// Owning references and the C++ form of a raised Python exception.
#pragma once

#include <Python.h>

#include <utility>

namespace brisval {

// A move-only strong reference; releases it on destruction.
class PyRef {
public:
    PyRef() noexcept = default;
    // Takes over a new reference (may be null).
    static PyRef steal(PyObject* obj) noexcept { return PyRef(obj); }
    // Takes a new reference to a borrowed object.
    static PyRef borrow(PyObject* obj) noexcept { return PyRef(Py_XNewRef(obj)); }

    PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        PyRef(std::move(other)).swap(*this);
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    ~PyRef() { Py_XDECREF(obj_); }

    PyObject* get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    // Hands the reference on to the caller.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    void swap(PyRef& other) noexcept { std::swap(obj_, other.obj_); }

private:
    explicit PyRef(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

// A Python exception on its way to the boundary. It owns the exception object, so
// no interpreter call in between sees an error indicator that is already set.
class PythonError {
public:
    explicit PythonError(PyRef exception) noexcept : exception_(std::move(exception)) {}
    PyObject* exception() const noexcept { return exception_.get(); }
    // Makes the exception the interpreter's current one again.
    void restore() noexcept { PyErr_SetRaisedException(exception_.release()); }

private:
    PyRef exception_;
};

}  // namespace brisval
