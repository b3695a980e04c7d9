// Kuhn-Munkres in its O(n^3) labelled form, run as maximum-weight matching on negated costs.
// Which of several optima comes back is fixed by the scan orders and by the strict and
// non-strict comparisons (here and in tree_loop.hpp); `solve` writes that optimum, so none
// of them may change.
//
// The weights are never stored: with w = -c, (a - w) is exactly (a + c). A column in the
// alternating tree is marked by a NaN slack, which the strict comparisons of the column
// loops never pick or replace, so the loops need no membership test; the labels of the
// tree's rows and columns are adjusted through lists of them.
#include "assign/assignment.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>

#include "assign/aligned_buffer.hpp"
#include "assign/assignment_kernels.hpp"
#include "common/internal_stop.hpp"

namespace brisval {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool cpu_has(SolverKernel kernel) noexcept {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    return kernel == SolverKernel::Portable || (kernel == SolverKernel::Avx2 ? avx2 : avx512);
#else
    return kernel == SolverKernel::Portable;
#endif
}

// The largest weight of the row, -c for the last smallest cost c: the scan from column 0
// lets a later weight that is >= the running maximum replace it, which matters only for
// the sign of a zero.
double initial_row_label(const double* costs, std::size_t cols) {
    double smallest = costs[0];
    for (std::size_t y = 1; y < cols; ++y) smallest = costs[y] < smallest ? costs[y] : smallest;
    if (smallest == 0.0)
        for (std::size_t y = cols; y-- > 0;)
            if (costs[y] == 0.0) {
                smallest = costs[y];
                break;
            }
    return -smallest;
}

// The first column of the longest trailing block in which every row holds the same bits
// (the empty-round zeros of a padded matrix); cols - 1 when there is no longer one.
std::size_t alike_block_start(const SolverRows& costs) {
    std::size_t start = 0;
    const auto widen_for = [&](const double* row) {
        const std::uint64_t last = std::bit_cast<std::uint64_t>(row[costs.cols - 1]);
        std::size_t y = costs.cols - 1;
        // Bits, not ==: a -0.0 among +0.0 would give a different slack sign.
        while (y > start && std::bit_cast<std::uint64_t>(row[y - 1]) == last) --y;
        start = y;
    };
    for (std::size_t x = 0; x < costs.top_rows && start < costs.cols - 1; ++x) widen_for(costs.row(x));
    if (costs.rows > costs.top_rows) widen_for(costs.shared);
    return start;
}

// The solver's buffers, two allocations per call. The column arrays start on cache lines
// (the stride is a whole number of lines).
class SolverBuffers {
public:
    explicit SolverBuffers(const SolverRows& costs)
        : labels_(3 * costs.stride + costs.rows, 0.0),
          indexes_(2 * costs.rows + 1 + 3 * costs.stride, NO_MATCH) {
        double* d = labels_.data();
        std::size_t* i = indexes_.data();
        state_ = {.costs = costs,
                  .row_match = i,
                  .col_match = i + costs.rows,
                  .row_label = d + 3 * costs.stride,
                  .col_label = d,
                  .slack = d + costs.stride,
                  .slack_row = d + 2 * costs.stride,
                  .tree_parent = i + costs.rows + costs.stride,
                  .tree_rows = i + costs.rows + 2 * costs.stride,
                  .tree_cols = i + 2 * costs.rows + 2 * costs.stride,
                  .frontier = alike_block_start(costs),
                  .end = costs.stride};
        set_initial_row_labels();
    }

    SolverState& state() { return state_; }

    Matching matching() {
        const SolverRows& costs = state_.costs;
        return {std::vector<std::size_t>(state_.row_match, state_.row_match + costs.rows),
                std::vector<std::size_t>(state_.col_match, state_.col_match + costs.cols)};
    }

private:
    void set_initial_row_labels() {
        const SolverRows& costs = state_.costs;
        const double shared_label =
            costs.rows > costs.top_rows ? initial_row_label(costs.shared, costs.cols) : 0.0;
        for (std::size_t x = 0; x < costs.rows; ++x)
            state_.row_label[x] =
                x < costs.top_rows ? initial_row_label(costs.row(x), costs.cols) : shared_label;
    }

    AlignedDoubles labels_;
    std::vector<std::size_t> indexes_;
    SolverState state_;
};

void check_costs(const DenseMatrix& costs) {
    check(costs.rows() <= costs.cols(), "number of rows must not be larger than number of columns");
    for (std::size_t k = 0; k < costs.size(); ++k)
        check(std::isfinite(costs.data()[k]), NON_FINITE_COSTS_MESSAGE);
}

// The rows padded with NaN to the solver's stride.
AlignedDoubles padded_rows(const DenseMatrix& costs, std::size_t stride) {
    AlignedDoubles rows(costs.rows() * stride, NaN);
    for (std::size_t x = 0; x < costs.rows(); ++x)
        std::copy_n(costs.row(x), costs.cols(), rows.data() + x * stride);
    return rows;
}

}  // namespace

bool solver_kernel_supported(SolverKernel kernel) noexcept { return cpu_has(kernel); }

SolverKernel fastest_solver_kernel() noexcept {
    for (SolverKernel kernel : {SolverKernel::Avx512, SolverKernel::Avx2})
        if (cpu_has(kernel)) return kernel;
    return SolverKernel::Portable;
}

Matching solve_assignment(const SolverRows& costs, SolverKernel kernel) {
    check(costs.rows <= costs.cols, "number of rows must not be larger than number of columns");
    check(solver_kernel_supported(kernel), "solver kernel not supported by this CPU");
    if (costs.rows == 0) return {};
    SolverBuffers buffers(costs);
    switch (kernel) {
        case SolverKernel::Avx512: grow_trees_avx512(buffers.state()); break;
        case SolverKernel::Avx2: grow_trees_avx2(buffers.state()); break;
        case SolverKernel::Portable: grow_trees_portable(buffers.state()); break;
    }
    return buffers.matching();
}

Assignment min_cost_assignment(const DenseMatrix& costs, SolverKernel kernel) {
    check_costs(costs);
    if (costs.rows() == 0) return {};
    const std::size_t stride = solver_stride(costs.cols());
    const AlignedDoubles rows = padded_rows(costs, stride);
    const SolverRows view{.top = rows.data(), .top_rows = costs.rows(), .shared = nullptr,
                          .rows = costs.rows(), .cols = costs.cols(), .stride = stride};
    const Matching matching = solve_assignment(view, kernel);
    Assignment pairs;
    pairs.reserve(costs.rows());
    for (std::size_t x = 0; x < costs.rows(); ++x) pairs.emplace_back(x, matching.row_match[x]);
    return pairs;
}

Assignment min_cost_assignment(const DenseMatrix& costs) {
    return min_cost_assignment(costs, fastest_solver_kernel());
}

}  // namespace brisval
