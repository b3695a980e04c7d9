// The fixed tables of one timetabling model. Plain C++: no Python objects.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "model/round_set.hpp"

namespace brisval {

struct ModelState {
    // Per team: candidate home rounds, in the order given, duplicates kept.
    std::unordered_map<std::uint64_t, std::vector<double>> sets_home;
    // Per team: rounds in which it may not play away.
    std::unordered_map<std::uint64_t, RoundSet> sets_forbidden;
    double m = 0.0;
    double p = 0.0;
    double spacing_bound = 2.0;
    // penalty_table[d] is the penalty of a rest gap of d rounds; max_penalty_gap + 1 entries.
    std::vector<std::int64_t> penalty_table{0};
    std::uint64_t max_penalty_gap = 0;

    const std::vector<double>* home_rounds(std::uint64_t team) const {
        auto found = sets_home.find(team);
        return found == sets_home.end() ? nullptr : &found->second;
    }

    const RoundSet* forbidden_rounds(std::uint64_t team) const {
        auto found = sets_forbidden.find(team);
        return found == sets_forbidden.end() ? nullptr : &found->second;
    }

    std::int64_t gap_penalty(std::uint64_t gap) const noexcept {
        return gap <= max_penalty_gap ? penalty_table[gap] : 0;
    }
};

}  // namespace brisval
