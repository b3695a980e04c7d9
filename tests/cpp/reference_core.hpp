// The plain, obviously correct forms of pricing, padding, solving and the home-team solve,
// kept as the yardstick that the fast paths of src/assign/ must match bit for bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "assign/assignment.hpp"
#include "assign/dense_matrix.hpp"
#include "assign/schedule_view.hpp"
#include "model/model_state.hpp"

namespace brisval::reference {

// Where one opponent is hosted: a home round, or a quiet NaN when it stays unplaced.
struct Placement {
    std::uint64_t opponent;
    double round;
};

// Float to integer as the conversion rules give it: truncate toward zero, saturate at the
// type's range, NaN gives 0.
std::int64_t saturating_int64(double value);
std::uint64_t saturating_uint64(double value);

std::vector<double> team_rounds(const ScheduleView& x, std::uint64_t team);

DenseMatrix build_cost_matrix(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
                              std::span<const std::uint64_t> O, const ModelState& model);

// The square (n_home + n_opp) matrix: priced rows with FORBIDDEN_COST raised to BLOCKED_COST,
// then one row of `p` per opponent; the last n_home columns (empty rounds) are 0.0.
DenseMatrix pad_costs(const DenseMatrix& costs, double p);

// Sum of the chosen cells in ascending row order, starting from -0.0.
double total_cost(const DenseMatrix& padded_costs, const Assignment& pairs);

// One placement per opponent, ordered by opponent index.
std::vector<Placement> placements_of(const Assignment& pairs, std::span<const double> set_home,
                                     std::span<const std::uint64_t> opponents);

// `trace`, when given, receives the passes (columns put into a tree) and the final labels.
Assignment min_cost_assignment(const DenseMatrix& costs, SolverTrace* trace = nullptr);

// Price, pad, solve, total, placements and write-back, one plain step after the other.
double solve_home_team(const ScheduleView& x, std::uint64_t team_idx, const ModelState& model);

}  // namespace brisval::reference
