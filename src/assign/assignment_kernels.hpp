// The tree-growing loop of the solver, compiled once per instruction set.
#pragma once

#include <cstddef>

#include "assign/assignment.hpp"

namespace brisval {

// The solver's working state over buffers that the caller owns. Columns run to
// costs.stride; the columns past costs.cols have NaN costs and so never take part. Cost
// rows and the column arrays are aligned to 64 bytes.
struct SolverState {
    SolverRows costs;
    std::size_t* row_match;    // rows entries, NONE while unmatched
    std::size_t* col_match;    // stride entries, NONE while unmatched
    double* row_label;         // rows entries, initialised by the caller
    double* col_label;         // stride entries, 0.0 at the start
    double* slack;             // stride entries
    double* slack_row;         // stride entries: row indexes as doubles
    std::size_t* tree_parent;  // stride entries
    std::size_t* tree_rows;    // rows entries
    std::size_t* tree_cols;    // rows + 1 entries
    // Columns [frontier, cols) are unmatched and alike (see tree_loop.hpp); the column
    // loops run to `end`: frontier + 1 rounded up to whole vectors, at most stride.
    std::size_t frontier;
    std::size_t end;
};

inline constexpr std::size_t NO_MATCH = static_cast<std::size_t>(-1);

// Runs every root in ascending order; on return every row is matched.
void grow_trees_portable(SolverState& state);
void grow_trees_avx2(SolverState& state);    // only on a CPU with AVX2
void grow_trees_avx512(SolverState& state);  // only on a CPU with AVX-512F

}  // namespace brisval
