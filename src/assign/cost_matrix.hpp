// Pricing of (home round, opponent) pairings for one home team.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

#include "assign/dense_matrix.hpp"
#include "assign/schedule_view.hpp"
#include "model/model_state.hpp"

namespace brisval {

inline constexpr double FORBIDDEN_COST = 9999999.0;

// Stops unless pricing can read the row and the column of `team`: the row index is checked
// when X has columns, then the column index when X has rows.
void check_team_readable(const ScheduleView& x, std::uint64_t team);

// The R x C cost matrix of home team `t` for home rounds `H` (rows) and opponents `O` (columns).
DenseMatrix build_cost_matrix(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
                              std::span<const std::uint64_t> O, const ModelState& model);

// Where build_cost_matrix's entries go: entry (j, k) at data[j * stride + k]. With
// `impossible` set to something other than FORBIDDEN_COST, every entry equal to
// FORBIDDEN_COST (also a sum of penalties that happens to equal it) is written as that value.
struct CostTarget {
    double* data;
    std::size_t stride;
    double impossible;
};

// build_cost_matrix into memory the caller owns: same reads, checks and entries. Every
// entry of the R x C block is written (the memory need not be initialised); nothing else.
// Pricing's own buffers come from `memory` and are given back before it returns.
void write_cost_matrix(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
                       std::span<const std::uint64_t> O, const ModelState& model,
                       const CostTarget& target,
                       std::pmr::memory_resource* memory = std::pmr::new_delete_resource());

}  // namespace brisval
