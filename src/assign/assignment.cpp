// Kuhn-Munkres in its O(n^3) labelled form, run as maximum-weight matching on negated costs.
// The method: H. W. Kuhn, "The Hungarian method for the assignment problem", Naval Research
// Logistics Quarterly 2 (1955); J. Munkres, "Algorithms for the assignment and
// transportation problems", Journal of SIAM 5 (1957). The O(n^3) form, with vertex labels,
// one slack per column and an alternating tree grown from one root row at a time, as in
// E. L. Lawler, "Combinatorial Optimization: Networks and Matroids" (1976), and R. Burkard,
// M. Dell'Amico, S. Martello, "Assignment Problems" (SIAM, 2009).
//
// Which of several optima comes back is fixed by the scan orders and by the strict and
// non-strict comparisons (here, in tree_loop.hpp and in the kernels); `solve` writes that
// optimum, so none of them may change. Beside each rule stands the test that pins it: a
// case of TieRuleTest (assignment_test.cpp, run on every kernel and path), or the label
// comparison of AssignmentMatchesReference where only the labels can show it.
//
// The weights are never stored: with w = -c, (a - w) is exactly (a + c). A column in the
// alternating tree is marked by a NaN slack, which the strict comparisons of the column
// loops never pick or replace, so the loops need no membership test; the labels of the
// tree's rows and columns are adjusted through lists of them.
#include "assign/assignment.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "assign/aligned_buffer.hpp"
#include "assign/kernels/kernels.hpp"
#include "common/internal_stop.hpp"

namespace brisval {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The dispatch table, in the order of SolverKernel. Off x86-64, cpu_has refuses the vector
// kernels before they are looked up.
#if defined(__x86_64__)
constexpr const kernels::Kernel* KERNELS[] = {&kernels::PORTABLE, &kernels::AVX2, &kernels::AVX512};
#else
constexpr const kernels::Kernel* KERNELS[] = {&kernels::PORTABLE, &kernels::PORTABLE,
                                              &kernels::PORTABLE};
#endif

const kernels::Kernel& kernel_of(SolverKernel kernel) {
    return *KERNELS[static_cast<std::size_t>(kernel)];
}

bool cpu_has(SolverKernel kernel) noexcept {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    return kernel == SolverKernel::Portable || (kernel == SolverKernel::Avx2 ? avx2 : avx512);
#else
    return kernel == SolverKernel::Portable;
#endif
}

// The smallest of costs[0, cols). Any order of comparison gives its value, and equal
// values have equal bits except for the sign of a zero, which the caller settles. Two SSE2
// lanes and four chains (baseline x86-64); min_pd(a, b) is a < b ? a : b.
double row_minimum(const double* costs, std::size_t cols) {
    std::size_t y = 0;
    double smallest = costs[0];
#if defined(__SSE2__)
    if (cols >= 8) {
        __m128d m0 = _mm_loadu_pd(costs), m1 = _mm_loadu_pd(costs + 2);
        __m128d m2 = _mm_loadu_pd(costs + 4), m3 = _mm_loadu_pd(costs + 6);
        for (y = 8; y + 8 <= cols; y += 8) {
            m0 = _mm_min_pd(_mm_loadu_pd(costs + y), m0);
            m1 = _mm_min_pd(_mm_loadu_pd(costs + y + 2), m1);
            m2 = _mm_min_pd(_mm_loadu_pd(costs + y + 4), m2);
            m3 = _mm_min_pd(_mm_loadu_pd(costs + y + 6), m3);
        }
        const __m128d m = _mm_min_pd(_mm_min_pd(m0, m1), _mm_min_pd(m2, m3));
        smallest = std::min(_mm_cvtsd_f64(m), _mm_cvtsd_f64(_mm_unpackhi_pd(m, m)));
    }
#endif
    for (; y < cols; ++y) smallest = costs[y] < smallest ? costs[y] : smallest;
    return smallest;
}

// The largest weight of the row, -c for the last smallest cost c: the scan from column 0
// lets a later weight that is >= the running maximum replace it, which matters only for
// the sign of a zero (pinned by the labels of AssignmentMatchesReference).
double initial_row_label(const double* costs, std::size_t cols) {
    double smallest = row_minimum(costs, cols);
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
    [[maybe_unused]] const auto same_bits = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    const auto widen_for = [&](const double* row) {
        const std::uint64_t last = std::bit_cast<std::uint64_t>(row[costs.cols - 1]);
        std::size_t y = costs.cols - 1;
        if (costs.alike_from > 0) {
            assert(std::all_of(row + costs.alike_from, row + costs.cols,
                               [&](double c) { return same_bits(c, row[costs.cols - 1]); }));
            y = std::max(start, std::min(y, costs.alike_from));
        }
#if defined(__SSE2__)
        // Two columns at a time, y - 2 and y - 1; 64-bit equality from two 32-bit halves.
        const __m128i want = _mm_set1_epi64x(static_cast<long long>(last));
        while (y >= start + 2) {
            const __m128i halves = _mm_cmpeq_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + y - 2)), want);
            const __m128i equal =
                _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
            if (_mm_movemask_pd(_mm_castsi128_pd(equal)) != 3) break;
            y -= 2;
        }
#endif
        // Bits, not ==: a -0.0 among +0.0 would give a different slack sign.
        while (y > start && std::bit_cast<std::uint64_t>(row[y - 1]) == last) --y;
        start = y;
    };
    for (std::size_t x = 0; x < costs.top_rows && start < costs.cols - 1; ++x)
        widen_for(costs.row(x));
    if (costs.rows > costs.top_rows) widen_for(costs.shared);
    return start;
}

// Consecutive arrays cut from one buffer. Run once without a buffer to count what the
// arrays need, then over a buffer of that size: the layout is written only once.
template <class T>
class Cuts {
public:
    explicit Cuts(T* base = nullptr) : base_(base) {}
    T* next(std::size_t count) {
        T* start = base_ != nullptr ? base_ + used_ : nullptr;
        used_ += count;
        return start;
    }
    std::size_t used() const { return used_; }

private:
    T* base_;
    std::size_t used_ = 0;
};

static_assert(std::is_same_v<std::size_t, std::uint64_t>, "index and bit words share a buffer");

// Where each array of the state lies. The column arrays come first and are `stride` long,
// a whole number of cache lines, so each starts on a line of the aligned buffer.
void lay_out(SolverState& s, Cuts<double>& doubles, Cuts<std::size_t>& indexes, bool keep_masks) {
    const SolverRows& costs = s.costs;
    check(costs.stride % SOLVER_LANES == 0 && costs.stride >= costs.cols,
          "solver stride too short");
    s.col_label = doubles.next(costs.stride);
    s.slack = doubles.next(costs.stride);
    s.slack_row = doubles.next(costs.stride);
    s.row_label = doubles.next(costs.rows);
    s.words = (costs.stride + 63) / 64;
    s.col_match = indexes.next(costs.stride);
    s.tree_parent = indexes.next(costs.stride);
    s.row_match = indexes.next(costs.rows);
    s.tree_rows = indexes.next(costs.rows);
    s.tree_cols = indexes.next(costs.rows + 1);
    s.relax_rows = indexes.next(costs.rows);
    s.tree_bits = indexes.next(s.words);
    s.zero_cols = indexes.next(s.words);
    s.row_bits = indexes.next(s.words);
    s.dense_zeros = indexes.next(s.words);
    s.matched_cols = indexes.next(s.words);
    s.root_zeros = indexes.next(s.words);
    s.reach_bits = indexes.next(s.words);
    s.todo_bits = indexes.next(s.words);
    s.from_dense_bits = indexes.next(s.words);
    s.zero_log = indexes.next(costs.rows * s.words);
    if (keep_masks) {
        s.row_masks = indexes.next(costs.top_rows * s.words);
        s.mask_end = indexes.next(costs.top_rows);
        s.mask_epoch = indexes.next(costs.top_rows);
        s.word_epoch = indexes.next(s.words);
        s.word_tree = indexes.next(s.words);
        s.word_raised = indexes.next(s.words);
        s.word_before = indexes.next(s.words);
    }
}

// The sizes of the two buffers: doubles, then indexes and bit words.
std::pair<std::size_t, std::size_t> buffer_sizes(const SolverRows& costs, bool keep_masks) {
    SolverState s{.costs = costs};
    Cuts<double> doubles;
    Cuts<std::size_t> indexes;
    lay_out(s, doubles, indexes, keep_masks);
    return {doubles.used(), indexes.used()};
}

// The solver's buffers, one allocation per call: the doubles, then (from a cache line on) the
// indexes and bit words.
// Only what is read before it is written starts with a value: the column labels (0.0), the
// matches (NO_MATCH), the bit sets and the kept sets' ends (0). Slacks, their rows, the tree
// lists and the zeros' rows are written by each tree before it reads them.
class SolverBuffers {
public:
    SolverBuffers(const SolverRows& costs, bool integer, bool pristine,
                  std::pmr::memory_resource* memory)
        // Kept zero-slack sets cost a word per 64 columns of each priced row, 1/64 of its
        // bytes, and measured faster than recomputing at every size (N = 21 to 321).
        : keep_masks_(pristine),
          sizes_(buffer_sizes(costs, keep_masks_)),
          indexes_from_(solver_stride(sizes_.first)),
          buffer_(indexes_from_ + sizes_.second, AlignedDoubles::Unfilled{}, memory) {
        state_ = {.costs = costs,
                  .frontier = alike_block_start(costs),
                  .end = costs.stride,
                  .integer = integer,
                  .pristine = pristine};
        Cuts<double> doubles(buffer_.data());
        // Storage of no declared type: the index arrays begin their lifetimes as written.
        Cuts<std::size_t> indexes(reinterpret_cast<std::size_t*>(buffer_.data() + indexes_from_));
        lay_out(state_, doubles, indexes, keep_masks_);
        std::fill_n(state_.col_label, costs.stride, 0.0);
        std::fill_n(state_.col_match, costs.stride, NO_MATCH);
        std::fill_n(state_.row_match, costs.rows, NO_MATCH);
        for (std::uint64_t* bits :
             {state_.tree_bits, state_.zero_cols, state_.row_bits, state_.dense_zeros,
              state_.matched_cols, state_.root_zeros, state_.from_dense_bits})
            std::fill_n(bits, state_.words, 0);
        if (keep_masks_) {
            std::fill_n(state_.row_masks, costs.top_rows * state_.words, 0);
            std::fill_n(state_.mask_end, costs.top_rows, 0);
            // Epochs begin only past one word (see forget_tree_masks).
            if (state_.words > 1) {
                std::fill_n(state_.mask_epoch, costs.top_rows, 0);
                for (std::size_t* words :
                     {state_.word_epoch, state_.word_raised, state_.word_before})
                    std::fill_n(words, state_.words, 0);
                std::fill_n(state_.word_tree, state_.words, NO_MATCH);
            }
        }
        set_initial_row_labels();
    }

    SolverState& state() { return state_; }

    Matching matching(std::pmr::memory_resource* memory) {
        const SolverRows& costs = state_.costs;
        return {
            std::pmr::vector<std::size_t>(state_.row_match, state_.row_match + costs.rows, memory),
            std::pmr::vector<std::size_t>(state_.col_match, state_.col_match + costs.cols, memory)};
    }

    void trace(SolverTrace& trace) const {
        trace.passes = state_.passes;
        trace.row_label.assign(state_.row_label, state_.row_label + state_.costs.rows);
        trace.col_label.assign(state_.col_label, state_.col_label + state_.costs.cols);
    }

private:
    void set_initial_row_labels() {
        const SolverRows& costs = state_.costs;
        const double shared_label =
            costs.rows > costs.top_rows ? initial_row_label(costs.shared, costs.cols) : 0.0;
        for (std::size_t x = 0; x < costs.rows; ++x)
            state_.row_label[x] = x >= costs.top_rows ? shared_label
                                  : costs.top_rows_least_zero
                                      ? -0.0
                                      : initial_row_label(costs.row(x), costs.cols);
        assert(!costs.top_rows_least_zero || [&] {
            for (std::size_t x = 0; x < costs.top_rows; ++x)
                if (std::bit_cast<std::uint64_t>(initial_row_label(costs.row(x), costs.cols)) !=
                    std::bit_cast<std::uint64_t>(-0.0))
                    return false;
            return true;
        }());
    }

    bool keep_masks_;
    std::pair<std::size_t, std::size_t> sizes_;
    std::size_t indexes_from_;
    AlignedDoubles buffer_;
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

// Why integer costs with |c| <= C = 2^50 keep every operation exact: a row label starts at
// minus a row minimum, in [-C, C], and only falls, in a tree, by a delta no larger than its
// slack to an unmatched column (one lies outside every tree, with label 0), so it stays
// >= -C. A column label only rises from 0, and only while its column is matched, where
// row label + column label + cost is 0: it stays <= 2C. So every label, sum of labels,
// slack and delta is an integer of magnitude at most 4C = 2^52 < 2^53.
bool costs_are_exact_integers(const SolverRows& costs, SolverKernel kernel) {
    check(solver_kernel_supported(kernel), "solver kernel not supported by this CPU");
    const auto row_is_exact = kernel_of(kernel).row_is_exact;
    for (std::size_t x = 0; x < costs.top_rows; ++x)
        if (!row_is_exact(costs.row(x), costs.cols)) return false;
    return costs.rows == costs.top_rows || row_is_exact(costs.shared, costs.cols);
}

bool costs_are_exact_integers(const SolverRows& costs) {
    return costs_are_exact_integers(costs, fastest_solver_kernel());
}

Matching solve_assignment(const SolverRows& costs, SolverKernel kernel, SolverPath path,
                          SolverTrace* trace, std::pmr::memory_resource* memory) {
    check(costs.rows <= costs.cols, "number of rows must not be larger than number of columns");
    check(solver_kernel_supported(kernel), "solver kernel not supported by this CPU");
    if (costs.rows == 0) {
        if (trace != nullptr) *trace = {};
        return {};
    }
    bool integer = path == SolverPath::Integer;
    if (path == SolverPath::Chosen) {
        assert(!costs.exact_integers || costs_are_exact_integers(costs, kernel));
        integer = costs.exact_integers || costs_are_exact_integers(costs, kernel);
    } else if (integer)
        check(costs_are_exact_integers(costs, kernel), "costs are not exact integers");
    SolverBuffers buffers(costs, integer, path != SolverPath::Dense, memory);
    kernel_of(kernel).grow_trees(buffers.state());
    if (trace != nullptr) buffers.trace(*trace);
    return buffers.matching(memory);
}

Assignment min_cost_assignment(const DenseMatrix& costs, SolverKernel kernel, SolverPath path,
                               SolverTrace* trace) {
    check_costs(costs);
    if (costs.rows() == 0) {
        if (trace != nullptr) *trace = {};
        return {};
    }
    const std::size_t stride = solver_stride(costs.cols());
    const AlignedDoubles rows = padded_rows(costs, stride);
    const SolverRows view{.top = rows.data(),
                          .top_rows = costs.rows(),
                          .shared = nullptr,
                          .rows = costs.rows(),
                          .cols = costs.cols(),
                          .stride = stride};
    const Matching matching = solve_assignment(view, kernel, path, trace);
    Assignment pairs;
    pairs.reserve(costs.rows());
    for (std::size_t x = 0; x < costs.rows(); ++x) pairs.emplace_back(x, matching.row_match[x]);
    return pairs;
}

Assignment min_cost_assignment(const DenseMatrix& costs) {
    return min_cost_assignment(costs, fastest_solver_kernel());
}

}  // namespace brisval
