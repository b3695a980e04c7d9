// Exact minimum-cost assignment (Kuhn-Munkres with fixed tie-breaking).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "assign/dense_matrix.hpp"

namespace brisval {

using Assignment = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// One (row, column) pair per row, rows ascending. Requires rows <= cols and finite costs.
Assignment min_cost_assignment(const DenseMatrix& costs);

}  // namespace brisval
