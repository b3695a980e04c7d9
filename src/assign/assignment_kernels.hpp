// The tree-growing loop of the solver, compiled once per instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "assign/assignment.hpp"

namespace brisval {

// The solver's working state over buffers that the caller owns. Columns run to
// costs.stride; the columns past costs.cols have NaN costs and so never take part. Cost
// rows and the column arrays are aligned to 64 bytes.
struct SolverState {
    SolverRows costs;
    std::size_t* row_match = nullptr;    // rows entries, NO_MATCH while unmatched
    std::size_t* col_match = nullptr;    // stride entries, NO_MATCH while unmatched
    double* row_label = nullptr;         // rows entries, initialised by the caller
    double* col_label = nullptr;         // stride entries, 0.0 at the start
    double* slack = nullptr;             // stride entries
    double* slack_row = nullptr;         // stride entries: row indexes as doubles
    std::size_t* tree_parent = nullptr;  // stride entries
    std::size_t* tree_rows = nullptr;    // rows entries
    std::size_t* tree_cols = nullptr;    // rows + 1 entries
    std::size_t* relax_rows = nullptr;   // rows entries
    // Bit sets over the columns, `words` 64-bit words each, all clear between roots (see
    // MaskedTree in tree_loop.hpp); zero_row holds a row per bit of zero_cols.
    std::uint64_t* tree_bits = nullptr;
    std::uint64_t* zero_cols = nullptr;
    std::uint64_t* row_bits = nullptr;
    std::uint64_t* dense_zeros = nullptr;
    std::uint64_t* matched_cols = nullptr;  // the matched columns
    std::uint64_t* root_zeros = nullptr;    // while labels_initial: the zeros of every root so far
    std::uint64_t* reach_bits = nullptr;    // scratch of ends_at_own_zero
    std::uint64_t* todo_bits = nullptr;
    // Kept zero-slack sets of the priced rows, `words` apart, or null (see zero_columns_of).
    std::uint64_t* row_masks = nullptr;
    std::size_t* mask_end = nullptr;     // top_rows entries
    std::size_t* zero_row = nullptr;     // stride entries
    std::size_t words = 0;
    // Columns [frontier, cols) are unmatched and alike (see tree_loop.hpp); the column
    // loops run to `end`: frontier + 1 rounded up to whole vectors, at most stride.
    std::size_t frontier = 0;
    std::size_t end = 0;
    std::size_t lowest_free = 0;  // the lowest unmatched column
    // Integer: every root starts with bit sets. Otherwise only while `pristine`: no label
    // has changed yet.
    bool integer = false;
    bool pristine = false;
    bool labels_initial = true;  // no label has moved yet
    std::size_t passes = 0;
};
inline constexpr std::size_t NO_MATCH = static_cast<std::size_t>(-1);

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
