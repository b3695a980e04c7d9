// The module `brisval` and its class `Brisval`: registration and the entry points.
#include <Python.h>

#include <atomic>
#include <new>
#include <string>

#include "array/schedule_array.hpp"
#include "assign/cost_matrix.hpp"
#include "assign/home_solve.hpp"
#include "boundary/call_parsing.hpp"
#include "boundary/construction.hpp"
#include "boundary/conversions.hpp"
#include "boundary/failures.hpp"

namespace brisval {
namespace {

// Memory layout of an instance. The Python header must come first, since the interpreter's object
// pointer is cast straight to this struct. The allocator knows nothing of the C++ member, so
// new_instance constructs state in place and destroy runs its destructor by hand.
struct BrisvalObject {
    PyObject_HEAD ModelState state;
};

PyTypeObject* brisval_type = nullptr;  // created on first import, kept for the process

constexpr const char* CONSTRUCTOR_PARAMETERS[] = {"sets_home", "sets_forbidden", "m",
                                                  "p",         "r_max",          "penalties"};
constexpr const char* SOLVE_PARAMETERS[] = {"x_py", "team_idx"};
constexpr const char* COST_MATRIX_PARAMETERS[] = {"x_py", "team_idx", "set_home", "opponents"};

constexpr CallDescription CONSTRUCTOR_CALL{"Brisval.__new__()", CONSTRUCTOR_PARAMETERS};
constexpr CallDescription SOLVE_CALL{"Brisval.solve()", SOLVE_PARAMETERS};
constexpr CallDescription COST_MATRIX_CALL{"Brisval.create_cost_matrix()", COST_MATRIX_PARAMETERS};

// Receiver rule: the instance, held for the whole call.
PyRef receiver(PyObject* self) {
    if (!PyObject_TypeCheck(self, brisval_type)) refuse_conversion(self, "Brisval");
    return PyRef::borrow(self);
}

// The cast holds only for an object that receiver has type-checked. The reference points into the
// instance, so the caller's PyRef must outlive its use.
const ModelState& state_of(const PyRef& instance) {
    return reinterpret_cast<BrisvalObject*>(instance.get())->state;
}

// Takes a finished state, so an error while building the model comes before any object exists. A
// type without an allocator slot falls back to PyType_GenericAlloc. Allocation yields memory but
// no live ModelState, which is why the state is move-constructed by placement new and not
// assigned.
PyObject* new_instance(PyTypeObject* type, ModelState state) {
    allocfunc allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = or_raise((allocate ? allocate : PyType_GenericAlloc)(type, 0));
    new (&reinterpret_cast<BrisvalObject*>(self)->state) ModelState(std::move(state));
    return self;
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    auto given = match_tuple_and_dict<6>(CONSTRUCTOR_CALL, args, kwargs);
    // A braced list is evaluated from left to right, so the arguments are converted in parameter
    // order, sets_home first and penalties last, and build_model_state runs only after all six.
    ModelArguments model{
        .sets_home = convert_argument("sets_home", [&] { return dictionary_rule(given[0]); }),
        .sets_forbidden =
            convert_argument("sets_forbidden", [&] { return dictionary_rule(given[1]); }),
        .m = convert_argument("m", [&] { return signed_integer_rule(given[2]); }),
        .p = convert_argument("p", [&] { return signed_integer_rule(given[3]); }),
        .r_max = convert_argument("r_max", [&] { return signed_integer_rule(given[4]); }),
        .penalties = convert_argument("penalties", [&] { return dictionary_rule(given[5]); }),
    };
    return new_instance(type, build_model_state(model));
}

PyObject* solve(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyRef instance = receiver(self);
    auto given = match_fastcall<2>(SOLVE_CALL, args, nargsf, kwnames);
    PyArrayObject* x = convert_argument("x_py", [&] { return array_rule(given[0]); });
    std::uint64_t team_idx =
        convert_argument("team_idx", [&] { return unsigned_integer_rule(given[1]); });
    // The solve changes x in place, hence exclusive access where create_cost_matrix takes shared
    // access. It is taken after both conversions, so converting team_idx runs outside it.
    ArrayAccess access = ArrayAccess::exclusive(x);
    double total_cost = solve_home_team(make_view(x), team_idx, state_of(instance));
    access.release();
    return float_result_rule(total_cost);
}

PyObject* create_cost_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames) {
    PyRef instance = receiver(self);
    auto given = match_fastcall<4>(COST_MATRIX_CALL, args, nargsf, kwnames);
    PyArrayObject* x = convert_argument("x_py", [&] { return array_rule(given[0]); });
    // Shared access covers the conversions below, which may run Python code.
    ArrayAccess access = ArrayAccess::shared(x);
    std::uint64_t team_idx =
        convert_argument("team_idx", [&] { return unsigned_integer_rule(given[1]); });
    std::vector<double> set_home =
        convert_argument("set_home", [&] { return float_list_rule(given[2]); });
    std::vector<std::uint64_t> opponents =
        convert_argument("opponents", [&] { return unsigned_list_rule(given[3]); });
    DenseMatrix costs =
        build_cost_matrix(make_view(x), team_idx, set_home, opponents, state_of(instance));
    PyObject* result = hand_back(std::move(costs));
    access.release();
    return result;
}

// The type is read first because self must not be touched once its memory is freed. Instances of a
// class made by PyType_FromSpec own a reference to it; that reference goes last, since the type
// still has to supply the free function.
void destroy(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    teardown_guard([&] { reinterpret_cast<BrisvalObject*>(self)->state.~ModelState(); });
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    Py_DECREF(type);
}

// Entry points as the interpreter calls them, each behind the boundary guard.
PyObject* construct_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return boundary_guard([&] { return construct(type, args, kwargs); });
}

PyObject* solve_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return boundary_guard([&] { return solve(self, args, nargsf, kwnames); });
}

PyObject* create_cost_matrix_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                                   PyObject* kwnames) {
    return boundary_guard([&] { return create_cost_matrix(self, args, nargsf, kwnames); });
}

// The class keeps pointers into this table, so it needs static storage; the null entry ends it.
// The functions have another signature than PyCFunction, hence the casts, and the flags tell the
// interpreter how to call them. In each docstring the part before the -- line becomes the text
// signature.
PyMethodDef methods[] = {
    {"solve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(solve_entry)),
     METH_FASTCALL | METH_KEYWORDS,
     "solve($self, x_py, team_idx)\n--\n\n"
     "Solve transportation problem for given home team.\n"
     "Modifies X in-place and returns total_cost."},
    {"create_cost_matrix",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(create_cost_matrix_entry)),
     METH_FASTCALL | METH_KEYWORDS,
     "create_cost_matrix($self, x_py, team_idx, set_home, opponents)\n--\n\n"
     "Create cost matrix (exposed for construction phase method 2)."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* CLASS_NAME = "Brisval";
constexpr const char* CLASS_SIGNATURE = "(sets_home, sets_forbidden, m, p, r_max, penalties)";
constexpr const char* CLASS_DOCUMENTATION = "";

// Built from C string constants, which cannot hold a NUL: the interpreter's rule that a
// docstring holds none is met without a check.
std::string class_docstring() {
    return std::string(CLASS_NAME) + CLASS_SIGNATURE + "\n--\n\n" + CLASS_DOCUMENTATION;
}

// PyType_FromSpec copies the docstring and reads the slots during the call, so doc, slots and spec
// can be locals, while methods cannot. Without Py_TPFLAGS_BASETYPE in the flags, Python code
// cannot derive from the class.
PyTypeObject* create_class() {
    std::string doc = class_docstring();
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(construct_entry)},
        {Py_tp_methods, methods},
        {Py_tp_base, &PyBaseObject_Type},
        {Py_tp_dealloc, reinterpret_cast<void*>(destroy)},
        {Py_tp_doc, doc.data()},
        {0, nullptr},
    };
    PyType_Spec spec{
        .name = "brisval.Brisval",
        .basicsize = static_cast<int>(sizeof(BrisvalObject)),
        .itemsize = 0,
        .flags = Py_TPFLAGS_DEFAULT,
        .slots = slots,
    };
    return reinterpret_cast<PyTypeObject*>(or_raise(PyType_FromSpec(&spec)));
}

// The class, created once; failures become RuntimeError with the cause attached.
PyTypeObject* class_object() {
    if (brisval_type != nullptr) return brisval_type;
    try {
        PyTypeObject* made = create_class();
        // Creating the class may run code that enters here again, so the pointer is tested a
        // second time. The first class stored wins and a later one is released; callers must share
        // one type, because receiver checks against it.
        if (brisval_type == nullptr)
            brisval_type = made;
        else
            Py_DECREF(made);
        return brisval_type;
    } catch (PythonError& cause) {
        PyErr_SetString(
            PyExc_RuntimeError,
            (std::string("An error occurred while initializing class ") + CLASS_NAME).c_str());
        // Fetching the error just set yields an exception object that a cause can be attached to.
        // PyException_SetCause steals a reference, so it is handed a new one.
        PyRef error = PyRef::steal(PyErr_GetRaisedException());
        PyException_SetCause(error.get(), Py_NewRef(cause.exception()));
        throw PythonError(std::move(error));
    }
}

// The C API version the module is built for, as PyModule_Create would pass it.
constexpr int PYTHON_API_LEVEL = 1013;
// Breaks the build when the Python headers declare another API version, so the number passed to
// PyModule_Create2 cannot drift from them.
static_assert(PYTHON_API_LEVEL == PYTHON_API_VERSION);

// A size of 0 asks for no per-module memory. The class and the module live in variables shared by
// the whole process, so claim_interpreter admits a single interpreter.
PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "brisval",
    .m_doc = "",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

// -1 means that no interpreter has claimed the module yet. PyInterpreterState_GetID returns -1 on
// failure, so it is never a valid owner.
std::atomic<std::int64_t> owning_interpreter{-1};
PyObject* module_object = nullptr;

// The first interpreter to arrive becomes the owner for good. With id 0 the exchange finds -1 and
// stores 0. On a later call from 0 the exchange fails and loads 0 into expected, which equals
// current, so it passes. From interpreter 1, expected becomes 0, differs from 1, and the import
// fails.
void claim_interpreter() {
    std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) raise_pending();
    std::int64_t expected = -1;
    if (!owning_interpreter.compare_exchange_strong(expected, current) && expected != current)
        raise_error(PyExc_ImportError,
                    "brisval does not yet support sub-interpreters: it is already loaded in "
                    "another interpreter of this process");
}

void register_class(PyObject* module) {
    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    // A missing __all__ is replaced by an empty list. Only AttributeError counts as missing;
    // another lookup error is not swallowed.
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise_pending();
        PyErr_Clear();
        all = PyRef::steal(or_raise(PyList_New(0)));
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) raise_pending();
    } else if (!PyList_Check(all.get())) {
        refuse_conversion(all.get(), "PyList");
    }
    PyRef name = PyRef::steal(or_stop(PyUnicode_FromString(CLASS_NAME)));
    if (PyList_Append(all.get(), name.get()) < 0) stop("could not append __name__ to __all__");
    PyObject* cls = reinterpret_cast<PyObject*>(class_object());
    if (PyObject_SetAttrString(module, CLASS_NAME, cls) < 0) raise_pending();
}

// A repeated import in the owning interpreter gets the stored module with a new reference. On the
// first run module_object keeps one reference for the process and the caller receives another.
// Ownership is checked first, so a second interpreter is never handed that object.
PyObject* initialise() {
    claim_interpreter();
    if (module_object != nullptr) return Py_NewRef(module_object);
    PyRef module = PyRef::steal(or_raise(PyModule_Create2(&module_definition, PYTHON_API_LEVEL)));
    // Creates the class before __all__ is touched; register_class then finds the stored type.
    class_object();
    register_class(module.get());
    // Python code ran above; if another initialisation finished first, its module wins.
    if (module_object == nullptr) module_object = Py_NewRef(module.get());
    return Py_NewRef(module_object);
}

}  // namespace
}  // namespace brisval

// The interpreter looks this function up by name, PyInit_ plus the module name, so it must change
// together with m_name.
PyMODINIT_FUNC PyInit_brisval(void) {
    return brisval::boundary_guard([] { return brisval::initialise(); });
}
