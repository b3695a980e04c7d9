/*
 * Carries failures between the interpreter's error indicator and C++ exceptions. raise_error and
 * raise_pending throw the indicated exception as PythonError, while set_panic_exception goes the
 * other way and turns a stop's message into a PanicException. One that comes back out of Python
 * code is recognised by its class and resumes as an InternalStop. That class sits in one
 * process-wide pointer, null until first needed.
 */
#include "boundary/failures.hpp"

#include <cstdio>
#include <cstdlib>

namespace brisval {
namespace {

constexpr const char* PANIC_DOC =
    "\nRaised when native code in brisval stops on a failed internal check.\n\n"
    "It derives from BaseException rather than Exception so that, like SystemExit,\n"
    "it is not swallowed by broad `except Exception` handlers and usually ends the program.";

// Created on first use, kept for the life of the process.
PyObject* panic_exception_class = nullptr;

PyObject* panic_class() noexcept {
    if (panic_exception_class == nullptr) {
        PyObject* made = PyErr_NewExceptionWithDoc("brisval.PanicException", PANIC_DOC,
                                                   PyExc_BaseException, nullptr);
        // Building the class may run Python code; the first class stored wins.
        if (made != nullptr && panic_exception_class == nullptr)
            panic_exception_class = made;
        else
            Py_XDECREF(made);
    }
    // Still null if the class could not be made; set_panic_exception then aborts.
    return panic_exception_class;
}

std::string panic_message(PyObject* exception) {
    PyRef text = PyRef::steal(PyObject_Str(exception));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "Unwrapped panic from Python code";
    }
    return utf8;
}

// A PanicException raised by Python code that this call ran: report it and go on stopping.
[[noreturn]] void resume_panic(PyRef exception) {
    std::fputs(
        "brisval: resuming a stop after fetching a PanicException from Python\n"
        "Python stack trace below:\n",
        stderr);
    // Shown before the throw because InternalStop carries only the message, and the traceback goes
    // with the exception object.
    PyErr_DisplayException(exception.get());
    throw InternalStop(panic_message(exception.get()));
}

}  // namespace

bool is_panic_exception(PyObject* exception) noexcept {
    // While no class exists, no instance can either. Subclasses count as well.
    return panic_exception_class != nullptr &&
           PyObject_TypeCheck(exception, reinterpret_cast<PyTypeObject*>(panic_exception_class));
}

void raise_pending() {
    // Fetching clears the indicator and hands over ownership, so cleanup during unwinding runs
    // with no error set.
    PyRef exception = PyRef::steal(PyErr_GetRaisedException());
    if (!exception) {
        // A failure reported without an exception becomes a SystemError, so the thrown PythonError
        // has an object to restore.
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        exception = PyRef::steal(PyErr_GetRaisedException());
    }
    if (is_panic_exception(exception.get())) resume_panic(std::move(exception));
    throw PythonError(std::move(exception));
}

void raise_error(PyObject* exception_class, const std::string& message) {
    // With "replace", malformed bytes in the message become replacement characters instead of
    // raising a second error that would hide this one.
    PyRef text = PyRef::steal(or_stop(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace")));
    PyErr_SetObject(exception_class, text.get());
    raise_pending();
}

PyObject* or_stop(PyObject* obj) {
    if (obj == nullptr) [[unlikely]] {
        // Printing also clears the indicator, so the stop starts with none pending.
        PyErr_Print();
        stop("Python API call failed");
    }
    return obj;
}

void set_panic_exception(const std::string& message) noexcept {
    PyObject* cls = panic_class();
    PyObject* text = cls ? PyUnicode_DecodeUTF8(message.data(),
                                                static_cast<Py_ssize_t>(message.size()), "replace")
                         : nullptr;
    // Without the class or the text there is nothing to hand to Python, and a noexcept function
    // cannot throw.
    if (text == nullptr) {
        std::fputs("uncaught panic at ffi boundary\n", stderr);
        std::abort();
    }
    PyErr_SetObject(cls, text);
    // The exception holds its own reference to the text; cls is not released because the global
    // pointer owns it.
    Py_DECREF(text);
}

}  // namespace brisval
