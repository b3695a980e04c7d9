/*
 * Finds NumPy's C-API table at run time through Python imports and stores it in PyArray_API,
 * through which NumPy's API macros make their calls. The version of the installed NumPy decides
 * which module the table is taken from. A PythonError raised on the way is caught in
 * load_numpy_api and becomes a stop that carries the Python traceback. The define must come before
 * the header, because it leaves out NO_IMPORT_ARRAY and so makes this the place where the table's
 * symbol is defined.
 */
#define BRISVAL_DEFINE_NUMPY_API
#include "array/numpy_headers.hpp"

#include <string>

#include "boundary/conversions.hpp"

namespace brisval {
namespace {

// Decided once per process: NumPy 2 moved its core to numpy._core.
const char* core_module_name = nullptr;

PyRef attribute(PyObject* obj, const char* name) {
    return PyRef::steal(or_raise(PyObject_GetAttrString(obj, name)));
}

PyRef import(const char* name) { return PyRef::steal(or_raise(PyImport_ImportModule(name))); }

const char* find_core_module_name() {
    if (core_module_name != nullptr) return core_module_name;
    PyRef version = attribute(import("numpy").get(), "__version__");
    PyRef numpy_version = attribute(import("numpy.lib").get(), "NumpyVersion");
    PyRef parsed = PyRef::steal(or_raise(PyObject_CallOneArg(numpy_version.get(), version.get())));
    std::uint64_t major = unsigned_integer_rule(attribute(parsed.get(), "major").get());
    if (major > 255) raise_error(PyExc_OverflowError, "NumPy major version does not fit in 8 bits");
    // Version 1.26.4 has major 1 and gives numpy.core; 2.1.0 gives numpy._core.
    core_module_name = major >= 2 ? "numpy._core" : "numpy.core";
    return core_module_name;
}

void** fetch_api_table() {
    std::string multiarray = std::string(find_core_module_name()) + ".multiarray";
    PyRef capsule = attribute(import(multiarray.c_str()).get(), "_ARRAY_API");
    if (!PyCapsule_CheckExact(capsule.get())) refuse_conversion(capsule.get(), "PyCapsule");
    // PyCapsule_GetPointer fails unless the name matches, so the capsule's own name is passed back
    // to it.
    void* table = PyCapsule_GetPointer(capsule.get(), PyCapsule_GetName(capsule.get()));
    if (table == nullptr) raise_pending();
    // NumPy keeps the module, and with it the table, alive for the rest of the process.
    return static_cast<void**>(table);
}

// "Type: message" followed by the traceback, as the traceback module formats it.
std::string describe(PyObject* exception) {
    // Each step may fail and leave a null reference; the text then falls back to the exception's
    // repr, and last to a fixed string.
    PyRef formatted;
    if (PyRef traceback = PyRef::steal(PyImport_ImportModule("traceback")))
        formatted =
            PyRef::steal(PyObject_CallMethod(traceback.get(), "format_exception", "O", exception));
    PyRef joined;
    if (formatted)
        joined = PyRef::steal(
            PyUnicode_Join(PyRef::steal(PyUnicode_FromString("")).get(), formatted.get()));
    if (!joined) joined = PyRef::steal(PyObject_Repr(exception));
    const char* text = joined ? PyUnicode_AsUTF8(joined.get()) : nullptr;
    // Drops errors left by the failed steps above. The text still points into joined, which lives
    // until the returned string has been copied from it.
    PyErr_Clear();
    return text ? text : "<exception could not be described>";
}

}  // namespace

void load_numpy_api() {
    if (PyArray_API != nullptr) return;
    try {
        void** table = fetch_api_table();
        // Must be set before the next line, whose version call already goes through this table.
        PyArray_API = table;
        PyArray_RUNTIME_VERSION = static_cast<int>(PyArray_GetNDArrayCFeatureVersion());
    } catch (PythonError& error) {
        stop("Failed to access NumPy array API capsule: " + describe(error.exception()));
    }
}

}  // namespace brisval
