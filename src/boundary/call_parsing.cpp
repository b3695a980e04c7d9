/*
 * Places the arguments of one Python call into slots, one borrowed pointer per parameter, or
 * throws a TypeError. Both entry points take the same path: positional values fill the slots from
 * the front, each keyword is looked up by name and put in its slot, and a last pass reports the
 * slots still null. Null means "not given", so slots must arrive all null and match
 * call.parameters in number. No reference counts change, so the slots are usable only while the
 * caller's arguments live.
 */
#include "boundary/call_parsing.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/failures.hpp"

namespace brisval {
namespace {

[[noreturn]] void too_many_positional(const CallDescription& call, std::size_t given) {
    raise_error(PyExc_TypeError,
                std::string(call.call_name) + " takes " + std::to_string(call.parameters.size()) +
                    " positional arguments but " + std::to_string(given) + " were given");
}

// The name may hold characters that UTF-8 cannot encode, so the message is built as text.
[[noreturn]] void unexpected_keyword(const CallDescription& call, PyObject* name) {
    PyRef text = PyRef::steal(or_raise(PyObject_Str(name)));
    PyRef message = PyRef::steal(or_stop(PyUnicode_FromFormat(
        "%s got an unexpected keyword argument '%U'", call.call_name, text.get())));
    // raise_error takes UTF-8 bytes, which could not carry such a name, so the str object is set
    // directly.
    PyErr_SetObject(PyExc_TypeError, message.get());
    raise_pending();
}

// Index of the parameter called `name`, or npos. Names that are not valid UTF-8 match none.
std::size_t parameter_index(const CallDescription& call, PyObject* name) {
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &length) : nullptr;
    if (utf8 == nullptr) {
        // A str with a lone surrogate leaves an encoding error pending, which must not leak into
        // the calls that build the caller's message.
        PyErr_Clear();
        return std::string_view::npos;
    }
    // The explicit length keeps a name with an embedded null from matching a parameter that equals
    // only its first part.
    std::string_view wanted(utf8, static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < call.parameters.size(); ++i)
        if (wanted == call.parameters[i]) return i;
    return std::string_view::npos;
}

void fill_keyword(const CallDescription& call, PyObject* name, PyObject* value,
                  std::span<PyObject*> slots) {
    std::size_t index = parameter_index(call, name);
    if (index == std::string_view::npos) unexpected_keyword(call, name);
    // A filled slot came from a positional value or an earlier keyword. With parameters (a, b),
    // the call f(1, a=2) fills slot 0 first, then finds it taken.
    if (slots[index] != nullptr)
        raise_error(PyExc_TypeError, std::string(call.call_name) +
                                         " got multiple values for argument '" +
                                         call.parameters[index] + "'");
    slots[index] = value;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string join_names(const std::vector<const char*>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Two names are tested first because i + 1 == names.size() holds for them too and would
        // add a comma.
        if (i > 0)
            joined += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        joined += std::string("'") + names[i] + "'";
    }
    return joined;
}

void require_all_filled(const CallDescription& call, std::span<PyObject*> slots) {
    std::vector<const char*> missing;
    // Collects all the gaps in parameter order, so one message names every missing argument.
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i] == nullptr) missing.push_back(call.parameters[i]);
    if (missing.empty()) return;
    raise_error(PyExc_TypeError, std::string(call.call_name) + " missing " +
                                     std::to_string(missing.size()) +
                                     " required positional argument" +
                                     (missing.size() == 1 ? "" : "s") + ": " + join_names(missing));
}

void fill_positional(const CallDescription& call, PyObject* const* args, std::size_t given,
                     std::span<PyObject*> slots) {
    // The positional count is judged before any keyword is looked at.
    if (given > slots.size()) too_many_positional(call, given);
    // Slots from index given onwards stay null for the keywords to fill.
    for (std::size_t i = 0; i < given; ++i) slots[i] = args[i];
}

}  // namespace

void match_fastcall(const CallDescription& call, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames, std::span<PyObject*> slots) {
    // The raw value may carry a flag in its top bit, which the macro masks off to leave the count.
    auto given = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
    fill_positional(call, args, given, slots);
    // A null kwnames means no keywords. Their values follow the positional ones in args: with two
    // positional arguments, keyword 0 has its value at args[2].
    Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    // Keywords are matched in call-site order; the first offending one is reported.
    for (Py_ssize_t k = 0; k < keywords; ++k)
        fill_keyword(call, PyTuple_GET_ITEM(kwnames, k), args[given + static_cast<std::size_t>(k)],
                     slots);
    require_all_filled(call, slots);
}

void match_tuple_and_dict(const CallDescription& call, PyObject* args, PyObject* kwargs,
                          std::span<PyObject*> slots) {
    auto given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    fill_positional(call, &PyTuple_GET_ITEM(args, 0), given, slots);
    if (kwargs != nullptr) {
        // PyDict_Next keeps its cursor here; it must start at 0 and not be altered between calls.
        Py_ssize_t position = 0;
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        // The keyword dictionary is private to this call, so its values stay alive.
        while (PyDict_Next(kwargs, &position, &name, &value))
            fill_keyword(call, name, value, slots);
    }
    require_all_filled(call, slots);
}

}  // namespace brisval
