// Re-planning one team's home games: pad, solve, total, write back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "assign/assignment.hpp"
#include "assign/dense_matrix.hpp"
#include "assign/schedule_view.hpp"
#include "model/model_state.hpp"

namespace brisval {

inline constexpr double BLOCKED_COST = 1e15;

// Where one opponent is hosted: a home round, or a quiet NaN when it stays unplaced.
struct Placement {
    std::uint64_t opponent;
    double round;
};

// Every team index below `n_teams` except `team_idx`, ascending.
std::vector<std::uint64_t> opponents_of(std::uint64_t team_idx, std::uint64_t n_teams);

// The square (n_home + n_opp) matrix: priced rows with FORBIDDEN_COST raised to BLOCKED_COST,
// then one row of `p` per opponent; the last n_home columns (empty rounds) are 0.0.
DenseMatrix pad_costs(const DenseMatrix& costs, double p);

// Sum of the chosen cells in ascending row order, starting from -0.0.
double total_cost(const DenseMatrix& padded_costs, const Assignment& pairs);

// One placement per opponent, ordered by opponent index.
std::vector<Placement> placements_of(const Assignment& pairs, std::span<const double> set_home,
                                     std::span<const std::uint64_t> opponents);

// Prices and solves the padded assignment of `team_idx`, writes row `team_idx` of `x`
// (only after every check has passed) and returns the total cost.
double solve_home_team(const ScheduleView& x, std::uint64_t team_idx, const ModelState& model);
double solve_home_team(const ScheduleView& x, std::uint64_t team_idx, const ModelState& model,
                       SolverKernel kernel);

}  // namespace brisval
