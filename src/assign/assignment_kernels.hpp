// The tree-growing loop of the solver, compiled once per instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "assign/solver_state.hpp"

namespace brisval {

// Every cost of a row is an integer of magnitude at most EXACT_BOUND: adding and taking away
// EXACT_ROUNDER rounds a value of magnitude below 2^51 to an integer, so only integers come
// back. Portable code in assignment.cpp; these only on a CPU with the instruction set.
inline constexpr double EXACT_ROUNDER = 6755399441055744.0;  // 1.5 * 2^52
bool row_is_exact_avx2(const double* costs, std::size_t cols);
bool row_is_exact_avx512(const double* costs, std::size_t cols);

// Runs every root in ascending order; on return every row is matched.
void grow_trees_portable(SolverState& state);
void grow_trees_avx2(SolverState& state);    // only on a CPU with AVX2
void grow_trees_avx512(SolverState& state);  // only on a CPU with AVX-512F

}  // namespace brisval
