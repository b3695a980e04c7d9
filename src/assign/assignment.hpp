// Exact minimum-cost assignment (Kuhn-Munkres with fixed tie-breaking).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "assign/dense_matrix.hpp"

namespace brisval {

using Assignment = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

inline constexpr const char* NON_FINITE_COSTS_MESSAGE = "cost matrix entries must be finite";

// The column loops of the solver: plain C++, or AVX2 or AVX-512 vectors chosen at run time.
// All give the same bits; tests pick one explicitly.
enum class SolverKernel { Portable, Avx2, Avx512 };

bool solver_kernel_supported(SolverKernel kernel) noexcept;
SolverKernel fastest_solver_kernel() noexcept;

// How the trees are grown; every path gives the same matching and labels. Dense scans all
// columns in every pass. Pristine follows the zero-slack columns in bit sets until the first
// label changes (exact for any finite costs), then goes dense. Integer does so in every root,
// and defers relaxations (exact only for costs that pass `costs_are_exact_integers`). Both
// bit-set paths leave out passes that can change neither (a tree's end known in advance, see
// tree_loop.hpp). Chosen takes Integer when the costs allow it and Pristine otherwise.
enum class SolverPath { Chosen, Dense, Pristine, Integer };

// What the tests compare besides the matching: the passes made (one per column put into a
// tree; the dense path makes every pass of the textbook loop, the bit-set paths at most as
// many) and the final labels.
struct SolverTrace {
    std::size_t passes = 0;
    std::vector<double> row_label;
    std::vector<double> col_label;
};

// One (row, column) pair per row, rows ascending. Requires rows <= cols and finite costs.
Assignment min_cost_assignment(const DenseMatrix& costs);
Assignment min_cost_assignment(const DenseMatrix& costs, SolverKernel kernel,
                               SolverPath path = SolverPath::Chosen, SolverTrace* trace = nullptr);

// A cost matrix as the solver reads it: `top_rows` rows stored `stride` apart, then rows
// that all equal `shared`. Each row holds `cols` finite costs followed by NaN up to `stride`
// (a multiple of SOLVER_LANES), so that the column loops need no tail; `top` and `shared`
// are aligned to 64 bytes (see AlignedDoubles).
struct SolverRows {
    const double* top = nullptr;
    std::size_t top_rows = 0;
    const double* shared = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t stride = 0;
    // What a caller may know of its costs, so that the solver need not find it out. Each is
    // asserted in builds that keep assertions.
    // Every cost passes costs_are_exact_integers: the integer path is taken without a check.
    bool exact_integers = false;
    // Every top row's smallest cost is 0.0 and its last cost +0.0: its initial label is -0.0.
    bool top_rows_least_zero = false;
    // When above 0: in each row, the columns [alike_from, cols) hold the same bits (the
    // trailing block of alike columns starts there or before).
    std::size_t alike_from = 0;

    const double* row(std::size_t x) const noexcept {
        return x < top_rows ? top + x * stride : shared;
    }
};

inline constexpr std::size_t SOLVER_LANES = 8;

// `cols` rounded up to a whole number of SOLVER_LANES.
inline std::size_t solver_stride(std::size_t cols) noexcept {
    return (cols + SOLVER_LANES - 1) / SOLVER_LANES * SOLVER_LANES;
}

// The matching found for SolverRows: a column per row and a row per column.
struct Matching {
    std::vector<std::size_t> row_match;
    std::vector<std::size_t> col_match;
};

inline constexpr double EXACT_BOUND = 1125899906842624.0;  // 2^50

// Every cost is an integer of magnitude at most EXACT_BOUND = 2^50: then every label, slack
// and sum the solver forms is an integer below 2^53 in magnitude, so every double operation
// is exact.
// The check runs in the kernel's vectors; every kernel gives the same answer.
bool costs_are_exact_integers(const SolverRows& costs, SolverKernel kernel);
bool costs_are_exact_integers(const SolverRows& costs);

// Requires rows <= cols; the caller has checked that the costs are finite. `trace`, when
// given, receives the passes and labels.
Matching solve_assignment(const SolverRows& costs, SolverKernel kernel,
                          SolverPath path = SolverPath::Chosen, SolverTrace* trace = nullptr);

}  // namespace brisval
