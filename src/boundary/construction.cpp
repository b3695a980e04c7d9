/*
 * Turns the constructor's dicts and integers into a ModelState of native values. The dicts are
 * walked in a fixed order, and the first entry that fails to convert throws, so the partly filled
 * state is dropped and later dicts are not read.
 */
#include "boundary/construction.hpp"

#include <unordered_map>

#include "boundary/conversions.hpp"

namespace brisval {
namespace {

// 8 * (max_penalty_gap + 1) bytes may not exceed 2^63 - 8.
constexpr std::uint64_t LARGEST_TABLE_ENTRIES = (std::uint64_t{1} << 60) - 1;

std::vector<double> home_rounds_of(PyObject* value) { return float_list_rule(value); }

RoundSet forbidden_rounds_of(PyObject* value) { return RoundSet(signed_list_rule(value)); }

void read_sets_home(PyObject* dict, ModelState& state) {
    walk_dict(dict, [&](PyObject* key, PyObject* value) {
        // The key is converted before the value, so a bad key is the one reported when both are
        // bad.
        std::uint64_t team = unsigned_integer_rule(key);
        // A later key converting to the same team replaces the earlier list.
        state.sets_home.insert_or_assign(team, home_rounds_of(value));
    });
}

void read_sets_forbidden(PyObject* dict, ModelState& state) {
    walk_dict(dict, [&](PyObject* key, PyObject* value) {
        std::uint64_t team = unsigned_integer_rule(key);
        state.sets_forbidden.insert_or_assign(team, forbidden_rounds_of(value));
    });
}

void read_penalties(PyObject* dict, ModelState& state) {
    // Entries wait here until the largest gap is known; a repeated gap keeps its last penalty.
    std::unordered_map<std::uint64_t, std::int64_t> by_gap;
    std::uint64_t largest_gap = 0;
    walk_dict(dict, [&](PyObject* key, PyObject* value) {
        std::uint64_t gap = unsigned_integer_rule(key);
        std::int64_t penalty = signed_integer_rule(value);
        by_gap.insert_or_assign(gap, penalty);
        if (gap > largest_gap) largest_gap = gap;
    });
    // The table size is known only now; sizes beyond the address range are refused outright.
    if (largest_gap >= LARGEST_TABLE_ENTRIES)
        stop("capacity overflow: a penalty table for gaps up to " + std::to_string(largest_gap) +
             " does not fit in the address range");
    state.max_penalty_gap = largest_gap;
    // The check above also keeps this + 1 from wrapping to 0. Gaps without an entry cost 0: {1: 5,
    // 3: 2} gives the table 0, 5, 0, 2, and an empty dict gives a single 0.
    state.penalty_table.assign(largest_gap + 1, 0);
    for (const auto& [gap, penalty] : by_gap) state.penalty_table[gap] = penalty;
}

}  // namespace

ModelState build_model_state(const ModelArguments& args) {
    ModelState state;
    read_sets_home(args.sets_home, state);
    read_sets_forbidden(args.sets_forbidden, state);
    read_penalties(args.penalties, state);
    state.m = static_cast<double>(args.m);
    state.p = static_cast<double>(args.p);
    // The bound never drops below 2: r_max 5 gives 5, while 2, 0 or -4 give 2.
    state.spacing_bound = static_cast<double>(args.r_max >= 3 ? args.r_max : 2);
    return state;
}

}  // namespace brisval
