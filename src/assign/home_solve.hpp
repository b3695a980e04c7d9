// Re-planning one team's home games: pad, solve, total, write back.
#pragma once

#include <cstdint>

#include "assign/assignment.hpp"
#include "assign/schedule_view.hpp"
#include "model/model_state.hpp"

namespace brisval {

inline constexpr double BLOCKED_COST = 1e15;

// Prices and solves the padded assignment of `team_idx`, writes row `team_idx` of `x`
// (only after every check has passed) and returns the total cost.
double solve_home_team(const ScheduleView& x, std::uint64_t team_idx, const ModelState& model);
double solve_home_team(const ScheduleView& x, std::uint64_t team_idx, const ModelState& model,
                       SolverKernel kernel);

}  // namespace brisval
