// The solver's shared state: the cost rows as it reads them, its working state over
// buffers that the caller owns, and the matching it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace brisval {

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
    std::pmr::vector<std::size_t> row_match;
    std::pmr::vector<std::size_t> col_match;
};

// The largest cost magnitude of the integer path (see costs_are_exact_integers).
inline constexpr double EXACT_BOUND = 1125899906842624.0;  // 2^50

// An empty entry of row_match, col_match and the other index arrays.
inline constexpr std::size_t NO_MATCH = static_cast<std::size_t>(-1);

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
    // MaskedTree in tree_loop.hpp).
    std::uint64_t* tree_bits = nullptr;
    std::uint64_t* zero_cols = nullptr;
    std::uint64_t* row_bits = nullptr;
    std::uint64_t* dense_zeros = nullptr;
    std::uint64_t* from_dense_bits = nullptr;
    std::uint64_t* matched_cols = nullptr;  // the matched columns
    std::uint64_t* root_zeros = nullptr;    // while labels_initial: the zeros of every root so far
    std::uint64_t* reach_bits = nullptr;    // scratch of ends_at_own_zero
    std::uint64_t* todo_bits = nullptr;
    // The zeros that each row of a masked tree added, rows * words (see MaskedTree).
    std::uint64_t* zero_log = nullptr;
    // Kept zero-slack sets of the priced rows, `words` apart, or null (see zero_columns_of).
    std::uint64_t* row_masks = nullptr;
    std::size_t* mask_end = nullptr;  // top_rows entries
    // Column label rises, for bringing those sets up to date (see zero_columns_of): per row
    // the epoch it was last brought to; per word of columns the epoch of its last rise, the
    // tree (root) that made it, the columns that tree raised and the last rise before it.
    std::size_t* mask_epoch = nullptr;  // top_rows entries
    std::size_t* word_epoch = nullptr;  // words entries each
    std::size_t* word_tree = nullptr;
    std::uint64_t* word_raised = nullptr;
    std::size_t* word_before = nullptr;
    std::size_t epoch = 0;  // label shifts so far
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

}  // namespace brisval
