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

std::vector<double> team_rounds(const ScheduleView& x, std::uint64_t team);

DenseMatrix build_cost_matrix(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
                              std::span<const std::uint64_t> O, const ModelState& model);

DenseMatrix pad_costs(const DenseMatrix& costs, double p);

Assignment min_cost_assignment(const DenseMatrix& costs);

// Price, pad, solve, total, placements and write-back, one plain step after the other.
double solve_home_team(const ScheduleView& x, std::uint64_t team_idx, const ModelState& model);

}  // namespace brisval::reference
