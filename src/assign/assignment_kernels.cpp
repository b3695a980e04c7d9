// The solver's column loops: plain, AVX2 and AVX-512. Each vector entry point is compiled
// for its target only and chosen at run time, so the rest of the library stays baseline
// x86-64. The cost rows and the column arrays start on cache lines (aligned loads).
// No fused multiply-adds: every sum is rounded exactly as written.
#include "assign/assignment_kernels.hpp"

#include <algorithm>
#include <cstdint>

#include "assign/tree_loop.hpp"

#if defined(__x86_64__)
// GCC 12's AVX-512 intrinsics pass an "undefined" vector to their masked builtins, which
// -Wmaybe-uninitialized reports inside the header; the warning is a false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

namespace brisval {

namespace {

// Bit sets of zero slacks are written a word at a time (a byte store and a wider load of
// the same word would stall). For y in [from, end): bit y of `bits`, given by `eight(y)`
// for columns y to y + 7; bits below `from` stay as they are. from and end are multiples of
// eight, and end never shrinks during a solve, so bits past it are still clear.
#define BRISVAL_ZERO_BITS(bits, from, end, eight)                                          \
    for (std::size_t base = (from) / 64 * 64; base < (end); base += 64) {                 \
        const std::size_t first = std::max<std::size_t>((from), base);                    \
        std::uint64_t word = first > base ? (bits)[base / 64] & ((std::uint64_t{1} << (first - base)) - 1) : 0; \
        for (std::size_t y = first; y < base + 64 && y < (end); y += 8)                     \
            word |= static_cast<std::uint64_t>(eight(y)) << (y - base);                     \
        (bits)[base / 64] = word;                                                          \
    }

using tree_loop::INF;
using tree_loop::SlackMinimum;

// Column by column, in order: the literal form of both loops.
struct PortableLoops {
    // Strict <: of equal slacks the first column scanned stays.
    static void keep_smaller(SlackMinimum& best, double s, std::size_t y) {
        if (s < best.value) best = {s, y};
    }

    static SlackMinimum start(const double* costs, double label, SolverState& st, double row) {
        SlackMinimum best{INF, 0};
        for (std::size_t y = 0; y < st.end; ++y) {
            st.slack[y] = (label + st.col_label[y]) + costs[y];
            st.slack_row[y] = row;
            keep_smaller(best, st.slack[y], y);
        }
        return best;
    }

    static SlackMinimum relax(const double* costs, double label, SolverState& st, double row,
                              double shift) {
        SlackMinimum best{INF, 0};
        for (std::size_t y = 0; y < st.end; ++y) {
            double s = st.slack[y] - shift;
            const double alt = (label + st.col_label[y]) + costs[y];
            // Strict >: an equal slack keeps its earlier row.
            if (s > alt) {
                s = alt;
                st.slack_row[y] = row;
            }
            st.slack[y] = s;
            keep_smaller(best, s, y);
        }
        return best;
    }

    // Bit y of `bits`, for y in [from, end): (label + col_label[y]) + costs[y] is zero.
    static void zero_bits(const double* costs, double label, SolverState& st, std::uint64_t* bits,
                          std::size_t from) {
        const auto eight = [&](std::size_t y) {
            unsigned byte = 0;
            for (std::size_t k = 0; k < 8; ++k)
                byte |= static_cast<unsigned>((label + st.col_label[y + k]) + costs[y + k] == 0.0) << k;
            return byte;
        };
        BRISVAL_ZERO_BITS(bits, from, st.end, eight)
    }

    static SlackMinimum minimum(SolverState& st) {
        SlackMinimum best{INF, 0};
        for (std::size_t y = 0; y < st.end; ++y) keep_smaller(best, st.slack[y], y);
        return best;
    }

    // slack[y] -= delta; bit y of `bits`: the new slack is zero.
    static void shift_slacks(SolverState& st, double delta, std::uint64_t* bits) {
        std::fill_n(bits, (st.end + 63) / 64, 0);
        for (std::size_t y = 0; y < st.end; ++y) {
            st.slack[y] -= delta;
            if (st.slack[y] == 0.0) bits[y / 64] |= std::uint64_t{1} << (y % 64);
        }
    }
};

#if defined(__x86_64__)

#define BRISVAL_AVX2 __attribute__((target("avx2"), always_inline)) inline
// The two loops themselves are inlined into grow_trees_avx2 by its `flatten`.
#define BRISVAL_AVX2_LOOP __attribute__((target("avx2"))) inline

// Per lane, the first smallest slack among the columns the lane visits (every 8th column).
// min_pd(a, b) is `a < b ? a : b`: b on a tie and whenever either is NaN, which is exactly
// a strict comparison that never picks a NaN slack.
struct Lanes {
    __m256d value_lo, value_hi;  // columns 8i + 0..3 and 8i + 4..7
    __m256d block_lo, block_hi;  // 8i of the block holding each lane's minimum (exact)
};

BRISVAL_AVX2 Lanes no_minimum() {
    // Lanes that never meet a finite slack keep block 0 (see reduce).
    const __m256d inf = _mm256_set1_pd(INF);
    return {inf, inf, _mm256_setzero_pd(), _mm256_setzero_pd()};
}

// Both halves of a block share its first column, so one counter serves eight lanes.
BRISVAL_AVX2 void keep_smaller(__m256d& best, __m256d& best_block, __m256d s, __m256d block) {
    const __m256d smaller = _mm256_cmp_pd(s, best, _CMP_LT_OQ);
    best = _mm256_min_pd(s, best);
    best_block = _mm256_blendv_pd(best_block, block, smaller);
}

// The same value in all four lanes: the smallest of v.
BRISVAL_AVX2 __m256d all_lanes_min(__m256d v) {
    v = _mm256_min_pd(v, _mm256_permute2f128_pd(v, v, 1));
    return _mm256_min_pd(v, _mm256_permute_pd(v, 0b0101));
}

// The smallest value over all lanes and, among lanes equal to it, the lowest column: the
// first column that a scan in column order would keep. Its value is read back from the
// slacks, since lanes equal to the minimum may differ in the sign of a zero.
BRISVAL_AVX2 SlackMinimum reduce(const Lanes& l) {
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

struct Avx2Loops {
    BRISVAL_AVX2_LOOP static SlackMinimum start(const double* costs, double label, SolverState& st,
                                                double row) {
        // Local copies: the stores below could otherwise alias the state's pointers.
        const double* const col_label = st.col_label;
        double* const slack = st.slack;
        double* const slack_row = st.slack_row;
        const std::size_t end = st.end;
        const __m256d label4 = _mm256_set1_pd(label);
        const __m256d row4 = _mm256_set1_pd(row);
        const __m256d eight = _mm256_set1_pd(8.0);
        Lanes best = no_minimum();
        __m256d block = _mm256_setzero_pd();
        for (std::size_t y = 0; y < end; y += 8) {
            const __m256d lo = _mm256_add_pd(_mm256_add_pd(label4, _mm256_loadu_pd(col_label + y)),
                                             _mm256_loadu_pd(costs + y));
            const __m256d hi = _mm256_add_pd(
                _mm256_add_pd(label4, _mm256_loadu_pd(col_label + y + 4)), _mm256_loadu_pd(costs + y + 4));
            _mm256_storeu_pd(slack + y, lo);
            _mm256_storeu_pd(slack + y + 4, hi);
            _mm256_storeu_pd(slack_row + y, row4);
            _mm256_storeu_pd(slack_row + y + 4, row4);
            keep_smaller(best.value_lo, best.block_lo, lo, block);
            keep_smaller(best.value_hi, best.block_hi, hi, block);
            block = _mm256_add_pd(block, eight);
        }
        return reduce(best);
    }

    // Four columns of relax; returns their new slacks. Unshifted, s - (+0.0) would give s
    // itself (a -0.0 and a NaN included), so the subtraction is left out.
    template <bool Shifted>
    BRISVAL_AVX2 static __m256d relax4(const double* costs, const double* col_label, double* slack,
                                       double* slack_row, __m256d label4, __m256d row4,
                                       __m256d shift4) {
        const __m256d s =
            Shifted ? _mm256_sub_pd(_mm256_loadu_pd(slack), shift4) : _mm256_loadu_pd(slack);
        const __m256d alt =
            _mm256_add_pd(_mm256_add_pd(label4, _mm256_loadu_pd(col_label)), _mm256_loadu_pd(costs));
        // Strict s > alt, ordered: a NaN slack (a column in the tree) is never replaced.
        const __m256d better = _mm256_cmp_pd(alt, s, _CMP_LT_OQ);
        const __m256d relaxed = _mm256_min_pd(alt, s);
        _mm256_storeu_pd(slack, relaxed);
        // A plain blend and store: a masked store is slow here and stalls the later load.
        _mm256_storeu_pd(slack_row, _mm256_blendv_pd(_mm256_loadu_pd(slack_row), row4, better));
        return relaxed;
    }

    template <bool Shifted>
    BRISVAL_AVX2 static SlackMinimum relax_by(const double* costs, double label, SolverState& st,
                                              double row, double shift) {
        const double* const col_label = st.col_label;
        double* const slack = st.slack;
        double* const slack_row = st.slack_row;
        const std::size_t end = st.end;
        const __m256d label4 = _mm256_set1_pd(label);
        const __m256d row4 = _mm256_set1_pd(row);
        const __m256d shift4 = _mm256_set1_pd(shift);
        const __m256d eight = _mm256_set1_pd(8.0);
        Lanes best = no_minimum();
        __m256d block = _mm256_setzero_pd();
        for (std::size_t y = 0; y < end; y += 8) {
            const __m256d lo = relax4<Shifted>(costs + y, col_label + y, slack + y, slack_row + y,
                                               label4, row4, shift4);
            const __m256d hi = relax4<Shifted>(costs + y + 4, col_label + y + 4, slack + y + 4,
                                               slack_row + y + 4, label4, row4, shift4);
            keep_smaller(best.value_lo, best.block_lo, lo, block);
            keep_smaller(best.value_hi, best.block_hi, hi, block);
            block = _mm256_add_pd(block, eight);
        }
        return reduce(best);
    }

    // The shift is +0.0 after a delta of zero (the common case with tied slacks) or a delta.
    BRISVAL_AVX2_LOOP static SlackMinimum relax(const double* costs, double label, SolverState& st,
                                                double row, double shift) {
        return shift > 0.0 ? relax_by<true>(costs, label, st, row, shift)
                           : relax_by<false>(costs, label, st, row, shift);
    }

    BRISVAL_AVX2_LOOP static void zero_bits(const double* costs, double label, SolverState& st,
                                            std::uint64_t* bits, std::size_t from) {
        const double* const col_label = st.col_label;
        const __m256d label4 = _mm256_set1_pd(label);
        const __m256d zero = _mm256_setzero_pd();
#define BRISVAL_EIGHT(y)                                                                             \
    (_mm256_movemask_pd(_mm256_cmp_pd(                                                               \
         _mm256_add_pd(_mm256_add_pd(label4, _mm256_loadu_pd(col_label + (y))), _mm256_loadu_pd(costs + (y))), \
         zero, _CMP_EQ_OQ)) |                                                                        \
     _mm256_movemask_pd(_mm256_cmp_pd(_mm256_add_pd(_mm256_add_pd(label4, _mm256_loadu_pd(col_label + (y) + 4)), \
                                                    _mm256_loadu_pd(costs + (y) + 4)),               \
                                      zero, _CMP_EQ_OQ)) << 4)
        BRISVAL_ZERO_BITS(bits, from, st.end, BRISVAL_EIGHT)
#undef BRISVAL_EIGHT
    }

    BRISVAL_AVX2_LOOP static SlackMinimum minimum(SolverState& st) {
        const __m256d eight = _mm256_set1_pd(8.0);
        Lanes best = no_minimum();
        __m256d block = _mm256_setzero_pd();
        for (std::size_t y = 0; y < st.end; y += 8) {
            keep_smaller(best.value_lo, best.block_lo, _mm256_loadu_pd(st.slack + y), block);
            keep_smaller(best.value_hi, best.block_hi, _mm256_loadu_pd(st.slack + y + 4), block);
            block = _mm256_add_pd(block, eight);
        }
        return reduce(best);
    }

    BRISVAL_AVX2_LOOP static void shift_slacks(SolverState& st, double delta, std::uint64_t* bits) {
        double* const slack = st.slack;
        const std::size_t end = st.end;
        const __m256d delta4 = _mm256_set1_pd(delta);
        const __m256d zero = _mm256_setzero_pd();
        for (std::size_t base = 0; base < end; base += 64) {
            std::uint64_t word = 0;
            for (std::size_t k = 0; k < 64 && base + k < end; k += 4) {
                const __m256d s = _mm256_sub_pd(_mm256_loadu_pd(slack + base + k), delta4);
                _mm256_storeu_pd(slack + base + k, s);
                const auto equal = _mm256_movemask_pd(_mm256_cmp_pd(s, zero, _CMP_EQ_OQ));
                word |= static_cast<std::uint64_t>(equal) << k;
            }
            bits[base / 64] = word;
        }
    }
};

#define BRISVAL_AVX512 __attribute__((target("avx512f"), always_inline)) inline
#define BRISVAL_AVX512_LOOP __attribute__((target("avx512f"))) inline

// Eight lanes, one column each per step; compares go to mask registers, so the slack rows
// are stored under a mask and the lane minimum needs no blends.
struct Avx512Loops {
    // Per lane the first smallest slack (min_pd keeps the old value on ties and NaN) and its
    // column; then the smallest over the lanes and, among lanes equal to it, the lowest column.
    BRISVAL_AVX512 static void keep_smaller(__m512d& best, __m512d& best_column, __m512d s,
                                            __m512d column) {
        const __mmask8 smaller = _mm512_cmp_pd_mask(s, best, _CMP_LT_OQ);
        best = _mm512_min_pd(s, best);
        best_column = _mm512_mask_mov_pd(best_column, smaller, column);
    }

    // The same value in all eight lanes: the smallest of v.
    BRISVAL_AVX512 static __m512d all_lanes_min(__m512d v) {
        v = _mm512_min_pd(v, _mm512_shuffle_f64x2(v, v, 0b01001110));
        v = _mm512_min_pd(v, _mm512_shuffle_f64x2(v, v, 0b10110001));
        return _mm512_min_pd(v, _mm512_permute_pd(v, 0b01010101));
    }

    BRISVAL_AVX512 static SlackMinimum reduce(__m512d best, __m512d best_column) {
        const __m512d smallest = all_lanes_min(best);
        const __mmask8 equal = _mm512_cmp_pd_mask(best, smallest, _CMP_EQ_OQ);
        // Lanes that never met a finite slack hold +inf and column 0, as the plain scan does.
        const __m512d candidates = _mm512_mask_blend_pd(equal, _mm512_set1_pd(INF), best_column);
        return {_mm512_cvtsd_f64(smallest),
                static_cast<std::size_t>(_mm512_cvtsd_f64(all_lanes_min(candidates)))};
    }

    BRISVAL_AVX512_LOOP static SlackMinimum start(const double* costs, double label,
                                                  SolverState& st, double row) {
        const double* const col_label = st.col_label;
        double* const slack = st.slack;
        double* const slack_row = st.slack_row;
        const std::size_t end = st.end;
        const __m512d label8 = _mm512_set1_pd(label);
        const __m512d row8 = _mm512_set1_pd(row);
        const __m512d eight = _mm512_set1_pd(8.0);
        __m512d best = _mm512_set1_pd(INF);
        __m512d best_column = _mm512_setzero_pd();
        __m512d column = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
        for (std::size_t y = 0; y < end; y += 8) {
            const __m512d s = _mm512_add_pd(_mm512_add_pd(label8, _mm512_load_pd(col_label + y)),
                                            _mm512_load_pd(costs + y));
            _mm512_store_pd(slack + y, s);
            _mm512_store_pd(slack_row + y, row8);
            keep_smaller(best, best_column, s, column);
            column = _mm512_add_pd(column, eight);
        }
        return reduce(best, best_column);
    }

    // Unshifted, as for AVX2: s - (+0.0) is s itself.
    template <bool Shifted>
    BRISVAL_AVX512 static SlackMinimum relax_by(const double* costs, double label,
                                                SolverState& st, double row, double shift) {
        const double* const col_label = st.col_label;
        double* const slack = st.slack;
        double* const slack_row = st.slack_row;
        const std::size_t end = st.end;
        const __m512d label8 = _mm512_set1_pd(label);
        const __m512d row8 = _mm512_set1_pd(row);
        const __m512d shift8 = _mm512_set1_pd(shift);
        const __m512d eight = _mm512_set1_pd(8.0);
        __m512d best = _mm512_set1_pd(INF);
        __m512d best_column = _mm512_setzero_pd();
        __m512d column = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
        for (std::size_t y = 0; y < end; y += 8) {
            const __m512d s =
                Shifted ? _mm512_sub_pd(_mm512_load_pd(slack + y), shift8) : _mm512_load_pd(slack + y);
            const __m512d alt = _mm512_add_pd(_mm512_add_pd(label8, _mm512_load_pd(col_label + y)),
                                              _mm512_load_pd(costs + y));
            // Strict s > alt, ordered: a NaN slack (a column in the tree) is never replaced.
            const __mmask8 better = _mm512_cmp_pd_mask(alt, s, _CMP_LT_OQ);
            const __m512d relaxed = _mm512_min_pd(alt, s);
            _mm512_store_pd(slack + y, relaxed);
            _mm512_mask_store_pd(slack_row + y, better, row8);
            keep_smaller(best, best_column, relaxed, column);
            column = _mm512_add_pd(column, eight);
        }
        return reduce(best, best_column);
    }

    BRISVAL_AVX512_LOOP static SlackMinimum relax(const double* costs, double label,
                                                  SolverState& st, double row, double shift) {
        return shift > 0.0 ? relax_by<true>(costs, label, st, row, shift)
                           : relax_by<false>(costs, label, st, row, shift);
    }

    BRISVAL_AVX512_LOOP static void zero_bits(const double* costs, double label,
                                              SolverState& st, std::uint64_t* bits,
                                              std::size_t from) {
        const double* const col_label = st.col_label;
        const __m512d label8 = _mm512_set1_pd(label);
        const __m512d zero = _mm512_setzero_pd();
#define BRISVAL_EIGHT(y)                                                                      \
    _mm512_cmp_pd_mask(                                                                       \
        _mm512_add_pd(_mm512_add_pd(label8, _mm512_load_pd(col_label + (y))), _mm512_load_pd(costs + (y))), \
        zero, _CMP_EQ_OQ)
        BRISVAL_ZERO_BITS(bits, from, st.end, BRISVAL_EIGHT)
#undef BRISVAL_EIGHT
    }

    BRISVAL_AVX512_LOOP static SlackMinimum minimum(SolverState& st) {
        const __m512d eight = _mm512_set1_pd(8.0);
        __m512d best = _mm512_set1_pd(INF);
        __m512d best_column = _mm512_setzero_pd();
        __m512d column = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
        for (std::size_t y = 0; y < st.end; y += 8) {
            keep_smaller(best, best_column, _mm512_load_pd(st.slack + y), column);
            column = _mm512_add_pd(column, eight);
        }
        return reduce(best, best_column);
    }

    BRISVAL_AVX512_LOOP static void shift_slacks(SolverState& st, double delta, std::uint64_t* bits) {
        double* const slack = st.slack;
        const std::size_t end = st.end;
        const __m512d delta8 = _mm512_set1_pd(delta);
        const __m512d zero = _mm512_setzero_pd();
        for (std::size_t base = 0; base < end; base += 64) {
            std::uint64_t word = 0;
            for (std::size_t k = 0; k < 64 && base + k < end; k += 8) {
                const __m512d s = _mm512_sub_pd(_mm512_load_pd(slack + base + k), delta8);
                _mm512_store_pd(slack + base + k, s);
                word |= static_cast<std::uint64_t>(_mm512_cmp_pd_mask(s, zero, _CMP_EQ_OQ)) << k;
            }
            bits[base / 64] = word;
        }
    }
};

#endif

}  // namespace

void grow_trees_portable(SolverState& state) { tree_loop::grow_trees<PortableLoops>(state); }

#if defined(__x86_64__)
// The last, partial vector is loaded under a mask: its other lanes read as 0.0, an integer.
__attribute__((target("avx2"))) bool row_is_exact_avx2(const double* costs, std::size_t cols) {
    const __m256d rounder = _mm256_set1_pd(EXACT_ROUNDER);
    const __m256d bound = _mm256_set1_pd(EXACT_BOUND);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    __m256d bad = _mm256_setzero_pd();
    for (std::size_t y = 0; y < cols; y += 4) {
        const auto left = static_cast<long long>(cols - y);
        const __m256i lanes = _mm256_cmpgt_epi64(_mm256_set1_epi64x(left), _mm256_set_epi64x(3, 2, 1, 0));
        const __m256d c = _mm256_maskload_pd(costs + y, lanes);
        const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(c, rounder), rounder);
        bad = _mm256_or_pd(bad, _mm256_cmp_pd(rounded, c, _CMP_NEQ_UQ));
        bad = _mm256_or_pd(bad, _mm256_cmp_pd(_mm256_and_pd(c, magnitude), bound, _CMP_GT_OQ));
    }
    return _mm256_movemask_pd(bad) == 0;
}

__attribute__((target("avx512f"))) bool row_is_exact_avx512(const double* costs, std::size_t cols) {
    const __m512d rounder = _mm512_set1_pd(EXACT_ROUNDER);
    const __m512d bound = _mm512_set1_pd(EXACT_BOUND);
    __mmask8 bad = 0;
    for (std::size_t y = 0; y < cols; y += 8) {
        const auto lanes = static_cast<__mmask8>(cols - y >= 8 ? 0xff : (1u << (cols - y)) - 1);
        const __m512d c = _mm512_maskz_loadu_pd(lanes, costs + y);
        const __m512d rounded = _mm512_sub_pd(_mm512_add_pd(c, rounder), rounder);
        bad |= _mm512_cmp_pd_mask(rounded, c, _CMP_NEQ_UQ);
        bad |= _mm512_cmp_pd_mask(_mm512_abs_pd(c), bound, _CMP_GT_OQ);
    }
    return bad == 0;
}

__attribute__((target("avx2"), flatten)) void grow_trees_avx2(SolverState& state) {
    tree_loop::grow_trees<Avx2Loops>(state);
}

__attribute__((target("avx512f"), flatten)) void grow_trees_avx512(SolverState& state) {
    tree_loop::grow_trees<Avx512Loops>(state);
}
#else
bool row_is_exact_avx2(const double*, std::size_t) { return false; }
bool row_is_exact_avx512(const double*, std::size_t) { return false; }
void grow_trees_avx2(SolverState& state) { grow_trees_portable(state); }
void grow_trees_avx512(SolverState& state) { grow_trees_portable(state); }
#endif

}  // namespace brisval
