// Exact minimum-cost assignment (Kuhn-Munkres with fixed tie-breaking).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "assign/dense_matrix.hpp"
#include "assign/solver_state.hpp"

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

// Two entry points to one solver. min_cost_assignment is the general interface: any dense
// matrix, checked (rows <= cols, finite costs), copied onto the solver's stride, pairs
// returned; the tests state the solver's rules through it. solve_assignment is what the
// home-team solve calls: its padded matrix is already laid out as SolverRows (one shared
// row for the unplaced opponents, NaN to the stride) with what it knows of its costs, so
// nothing is checked twice or copied.

// One (row, column) pair per row, rows ascending. Requires rows <= cols and finite costs.
Assignment min_cost_assignment(const DenseMatrix& costs);
Assignment min_cost_assignment(const DenseMatrix& costs, SolverKernel kernel,
                               SolverPath path = SolverPath::Chosen, SolverTrace* trace = nullptr);

// Every cost is an integer of magnitude at most EXACT_BOUND = 2^50: then every label, slack
// and sum the solver forms is an integer below 2^53 in magnitude, so every double operation
// is exact.
// The check runs in the kernel's vectors; every kernel gives the same answer.
bool costs_are_exact_integers(const SolverRows& costs, SolverKernel kernel);
bool costs_are_exact_integers(const SolverRows& costs);

// Requires rows <= cols; the caller has checked that the costs are finite. `trace`, when
// given, receives the passes and labels. Every buffer of the call comes from `memory`, the
// matching's too, so it must outlive the matching (the home-team solve passes its call block).
Matching solve_assignment(const SolverRows& costs, SolverKernel kernel,
                          SolverPath path = SolverPath::Chosen, SolverTrace* trace = nullptr,
                          std::pmr::memory_resource* memory = std::pmr::new_delete_resource());

}  // namespace brisval
