// The AVX2 kernel: four columns to a vector, two vectors a step. The whole file is compiled
// for AVX2 and chosen at run time, so the rest of the library stays baseline x86-64. No
// fused multiply-adds: every sum is rounded exactly as written.
#include <algorithm>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "assign/kernels/kernels.hpp"
#include "assign/tree_loop.hpp"

#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx2")

namespace brisval::kernels {

namespace {

using tree_loop::column_arrays;
using tree_loop::INF;
using tree_loop::SlackMinimum;
using tree_loop::write_zero_bits;

// Per lane, the first smallest slack among the columns the lane visits (every 8th column).
// min_pd(a, b) is `a < b ? a : b`: b on a tie and whenever either is NaN, which is exactly
// a strict comparison that never picks a NaN slack (TieRuleTest/LowestEqualColumnInOneLane).
struct Lanes {
    __m256d value_lo, value_hi;  // columns 8i + 0..3 and 8i + 4..7
    __m256d block_lo, block_hi;  // 8i of the block holding each lane's minimum (exact)
};

[[gnu::always_inline]] inline Lanes no_minimum() {
    // Lanes that never meet a finite slack keep block 0 (see reduce).
    const __m256d inf = _mm256_set1_pd(INF);
    return {inf, inf, _mm256_setzero_pd(), _mm256_setzero_pd()};
}

// Both halves of a block share its first column, so one counter serves eight lanes.
[[gnu::always_inline]] inline void keep_smaller(__m256d& best, __m256d& best_block, __m256d s,
                                                __m256d block) {
    const __m256d smaller = _mm256_cmp_pd(s, best, _CMP_LT_OQ);
    best = _mm256_min_pd(s, best);
    best_block = _mm256_blendv_pd(best_block, block, smaller);
}

// The same value in all four lanes: the smallest of v.
[[gnu::always_inline]] inline __m256d all_lanes_min(__m256d v) {
    v = _mm256_min_pd(v, _mm256_permute2f128_pd(v, v, 1));
    return _mm256_min_pd(v, _mm256_permute_pd(v, 0b0101));
}

// The smallest value over all lanes and, among lanes equal to it, the lowest column: the
// first column that a scan in column order would keep (TieRuleTest/OneRowLowestEqualColumn). Its
// value is read back from the slacks, since lanes equal to the minimum may differ in the sign of a
// zero.
[[gnu::always_inline]] inline SlackMinimum reduce(const Lanes& l) {
    const __m256d smallest = all_lanes_min(_mm256_min_pd(l.value_lo, l.value_hi));
    const __m256d inf = _mm256_set1_pd(INF);
    const __m256d lo_eq = _mm256_cmp_pd(l.value_lo, smallest, _CMP_EQ_OQ);
    const __m256d hi_eq = _mm256_cmp_pd(l.value_hi, smallest, _CMP_EQ_OQ);
    // A lane that never met a finite slack gives its own offset, and only when the smallest
    // value is +inf, where lane 0 (column 0) wins as in the plain scan.
    const __m256d column_lo = _mm256_add_pd(l.block_lo, _mm256_set_pd(3, 2, 1, 0));
    const __m256d column_hi = _mm256_add_pd(l.block_hi, _mm256_set_pd(7, 6, 5, 4));
    const __m256d lo = _mm256_blendv_pd(inf, column_lo, lo_eq);
    const __m256d hi = _mm256_blendv_pd(inf, column_hi, hi_eq);
    const __m256d column = all_lanes_min(_mm256_min_pd(lo, hi));
    return {_mm256_cvtsd_f64(smallest), static_cast<std::size_t>(_mm256_cvtsd_f64(column))};
}

// The first smallest slack of a scan in column order, kept per lane over blocks of eight.
class LaneMinimum {
public:
    // A constructor of its own: the implicit one would not be compiled for this target.
    [[gnu::always_inline]] LaneMinimum() : lanes_(no_minimum()), block_(_mm256_setzero_pd()) {}

    // Columns 8i + 0..3 in lo and 8i + 4..7 in hi, for blocks i = 0, 1, ... in turn.
    [[gnu::always_inline]] void keep(__m256d lo, __m256d hi) {
        keep_smaller(lanes_.value_lo, lanes_.block_lo, lo, block_);
        keep_smaller(lanes_.value_hi, lanes_.block_hi, hi, block_);
        block_ = _mm256_add_pd(block_, _mm256_set1_pd(8.0));
    }
    [[gnu::always_inline]] SlackMinimum result() const { return reduce(lanes_); }

private:
    Lanes lanes_;
    __m256d block_;
};

struct Avx2Loops {
    static SlackMinimum start(const double* costs, double label, SolverState& st, double row) {
        const auto [col_label, slack, slack_row, end] = column_arrays(st);
        const __m256d label4 = _mm256_set1_pd(label);
        const __m256d row4 = _mm256_set1_pd(row);
        LaneMinimum best;
        for (std::size_t y = 0; y < end; y += 8) {
            const __m256d lo = _mm256_add_pd(_mm256_add_pd(label4, _mm256_loadu_pd(col_label + y)),
                                             _mm256_loadu_pd(costs + y));
            const __m256d hi =
                _mm256_add_pd(_mm256_add_pd(label4, _mm256_loadu_pd(col_label + y + 4)),
                              _mm256_loadu_pd(costs + y + 4));
            _mm256_storeu_pd(slack + y, lo);
            _mm256_storeu_pd(slack + y + 4, hi);
            _mm256_storeu_pd(slack_row + y, row4);
            _mm256_storeu_pd(slack_row + y + 4, row4);
            best.keep(lo, hi);
        }
        return best.result();
    }

    // Four columns of relax; returns their new slacks. Unshifted, s - (+0.0) would give s
    // itself (a -0.0 and a NaN included), so the subtraction is left out.
    template <bool Shifted>
    [[gnu::always_inline]] inline static __m256d relax4(const double* costs,
                                                        const double* col_label, double* slack,
                                                        double* slack_row, __m256d label4,
                                                        __m256d row4, __m256d shift4) {
        const __m256d s =
            Shifted ? _mm256_sub_pd(_mm256_loadu_pd(slack), shift4) : _mm256_loadu_pd(slack);
        const __m256d alt = _mm256_add_pd(_mm256_add_pd(label4, _mm256_loadu_pd(col_label)),
                                          _mm256_loadu_pd(costs));
        // Strict s > alt, ordered: a NaN slack (a column in the tree) is never replaced
        // (TieRuleTest/ThreeOptimaNeitherFirstNorLast).
        const __m256d better = _mm256_cmp_pd(alt, s, _CMP_LT_OQ);
        const __m256d relaxed = _mm256_min_pd(alt, s);
        _mm256_storeu_pd(slack, relaxed);
        // A plain blend and store: a masked store is slow here and stalls the later load.
        _mm256_storeu_pd(slack_row, _mm256_blendv_pd(_mm256_loadu_pd(slack_row), row4, better));
        return relaxed;
    }

    template <bool Shifted>
    [[gnu::always_inline]] inline static SlackMinimum relax_by(const double* costs, double label,
                                                               SolverState& st, double row,
                                                               double shift) {
        const auto [col_label, slack, slack_row, end] = column_arrays(st);
        const __m256d label4 = _mm256_set1_pd(label);
        const __m256d row4 = _mm256_set1_pd(row);
        const __m256d shift4 = _mm256_set1_pd(shift);
        LaneMinimum best;
        for (std::size_t y = 0; y < end; y += 8) {
            const __m256d lo = relax4<Shifted>(costs + y, col_label + y, slack + y, slack_row + y,
                                               label4, row4, shift4);
            const __m256d hi = relax4<Shifted>(costs + y + 4, col_label + y + 4, slack + y + 4,
                                               slack_row + y + 4, label4, row4, shift4);
            best.keep(lo, hi);
        }
        return best.result();
    }

    // The shift is +0.0 after a delta of zero (the common case with tied slacks) or a delta.
    static SlackMinimum relax(const double* costs, double label, SolverState& st, double row,
                              double shift) {
        return shift > 0.0 ? relax_by<true>(costs, label, st, row, shift)
                           : relax_by<false>(costs, label, st, row, shift);
    }

    static void zero_bits(const double* costs, double label, SolverState& st, std::uint64_t* bits,
                          std::size_t from) {
        const double* const col_label = st.col_label;
        const __m256d label4 = _mm256_set1_pd(label);
        const __m256d zero = _mm256_setzero_pd();
        write_zero_bits(bits, from, st, [&](std::size_t y) {
            const __m256d lo = _mm256_add_pd(_mm256_add_pd(label4, _mm256_loadu_pd(col_label + y)),
                                             _mm256_loadu_pd(costs + y));
            const __m256d hi =
                _mm256_add_pd(_mm256_add_pd(label4, _mm256_loadu_pd(col_label + y + 4)),
                              _mm256_loadu_pd(costs + y + 4));
            return _mm256_movemask_pd(_mm256_cmp_pd(lo, zero, _CMP_EQ_OQ)) |
                   _mm256_movemask_pd(_mm256_cmp_pd(hi, zero, _CMP_EQ_OQ)) << 4;
        });
    }

    static SlackMinimum minimum(SolverState& st) {
        LaneMinimum best;
        for (std::size_t y = 0; y < st.end; y += 8)
            best.keep(_mm256_loadu_pd(st.slack + y), _mm256_loadu_pd(st.slack + y + 4));
        return best.result();
    }

    static void shift_slacks(SolverState& st, double delta, std::uint64_t* bits) {
        double* const slack = st.slack;
        const __m256d delta4 = _mm256_set1_pd(delta);
        const __m256d zero = _mm256_setzero_pd();
        // Columns y to y + 3: shifted, stored, one bit each where the new slack is zero.
        const auto four = [&](std::size_t y) {
            const __m256d s = _mm256_sub_pd(_mm256_loadu_pd(slack + y), delta4);
            _mm256_storeu_pd(slack + y, s);
            return _mm256_movemask_pd(_mm256_cmp_pd(s, zero, _CMP_EQ_OQ));
        };
        write_zero_bits(bits, 0, st, [&](std::size_t y) { return four(y) | four(y + 4) << 4; });
    }
};

// The last, partial vector is loaded under a mask: its other lanes read as 0.0, an integer.
bool row_is_exact(const double* costs, std::size_t cols) {
    const __m256d rounder = _mm256_set1_pd(EXACT_ROUNDER);
    const __m256d bound = _mm256_set1_pd(EXACT_BOUND);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    __m256d bad = _mm256_setzero_pd();
    for (std::size_t y = 0; y < cols; y += 4) {
        const auto left = static_cast<long long>(cols - y);
        const __m256i lanes =
            _mm256_cmpgt_epi64(_mm256_set1_epi64x(left), _mm256_set_epi64x(3, 2, 1, 0));
        const __m256d c = _mm256_maskload_pd(costs + y, lanes);
        const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(c, rounder), rounder);
        bad = _mm256_or_pd(bad, _mm256_cmp_pd(rounded, c, _CMP_NEQ_UQ));
        bad = _mm256_or_pd(bad, _mm256_cmp_pd(_mm256_and_pd(c, magnitude), bound, _CMP_GT_OQ));
    }
    return _mm256_movemask_pd(bad) == 0;
}

// The loops are inlined here, into code for this target.
[[gnu::flatten]] void grow_trees(SolverState& state) { tree_loop::grow_trees<Avx2Loops>(state); }

}  // namespace

constinit const Kernel AVX2{grow_trees, row_is_exact};

}  // namespace brisval::kernels

#pragma GCC pop_options

#endif
