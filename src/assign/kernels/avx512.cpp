// The AVX-512 kernel: eight columns to a vector. The whole file is compiled for AVX-512F and
// chosen at run time, so the rest of the library stays baseline x86-64. The cost rows and
// the column arrays start on cache lines (aligned loads). No fused multiply-adds: every sum
// is rounded exactly as written.
#include <algorithm>
#include <cstdint>

#if defined(__x86_64__)
// GCC 12's AVX-512 intrinsics pass an "undefined" vector to their masked builtins, which
// -Wmaybe-uninitialized reports inside the header; the warning is a false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#include "assign/kernels/kernels.hpp"
#include "assign/tree_loop.hpp"

#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx512f")

namespace brisval::kernels {

namespace {

using tree_loop::column_arrays;
using tree_loop::INF;
using tree_loop::SlackMinimum;
using tree_loop::write_zero_bits;

// The same value in all eight lanes: the smallest of v.
[[gnu::always_inline]] inline __m512d all_lanes_min(__m512d v) {
    v = _mm512_min_pd(v, _mm512_shuffle_f64x2(v, v, 0b01001110));
    v = _mm512_min_pd(v, _mm512_shuffle_f64x2(v, v, 0b10110001));
    return _mm512_min_pd(v, _mm512_permute_pd(v, 0b01010101));
}

// The first smallest slack of a scan in column order: per lane the first smallest slack
// (min_pd keeps the old value on ties and NaN; TieRuleTest/LowestEqualColumnInOneLane) and its
// column; then the smallest over the lanes and, among lanes equal to it, the lowest column
// (TieRuleTest/OneRowLowestEqualColumn).
class LaneMinimum {
public:
    // Lanes that never meet a finite slack keep +inf and their first column (see result).
    // A constructor of its own: the implicit one would not be compiled for this target.
    [[gnu::always_inline]] LaneMinimum()
        : best_(_mm512_set1_pd(INF)),
          best_column_(_mm512_setzero_pd()),
          column_(_mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0)) {}

    // Columns 8i + 0..7, for blocks i = 0, 1, ... in turn.
    [[gnu::always_inline]] void keep(__m512d s) {
        const __mmask8 smaller = _mm512_cmp_pd_mask(s, best_, _CMP_LT_OQ);
        best_ = _mm512_min_pd(s, best_);
        best_column_ = _mm512_mask_mov_pd(best_column_, smaller, column_);
        column_ = _mm512_add_pd(column_, _mm512_set1_pd(8.0));
    }

    [[gnu::always_inline]] SlackMinimum result() const {
        const __m512d smallest = all_lanes_min(best_);
        const __mmask8 equal = _mm512_cmp_pd_mask(best_, smallest, _CMP_EQ_OQ);
        // Lanes that never met a finite slack hold +inf and column 0, as the plain scan does.
        const __m512d candidates = _mm512_mask_blend_pd(equal, _mm512_set1_pd(INF), best_column_);
        return {_mm512_cvtsd_f64(smallest),
                static_cast<std::size_t>(_mm512_cvtsd_f64(all_lanes_min(candidates)))};
    }

private:
    __m512d best_;
    __m512d best_column_;
    __m512d column_;
};

// Eight lanes, one column each per step; compares go to mask registers, so the slack rows
// are stored under a mask and the lane minimum needs no blends.
struct Avx512Loops {
    static SlackMinimum start(const double* costs, double label, SolverState& st, double row) {
        const auto [col_label, slack, slack_row, end] = column_arrays(st);
        const __m512d label8 = _mm512_set1_pd(label);
        const __m512d row8 = _mm512_set1_pd(row);
        LaneMinimum best;
        for (std::size_t y = 0; y < end; y += 8) {
            const __m512d s = _mm512_add_pd(_mm512_add_pd(label8, _mm512_load_pd(col_label + y)),
                                            _mm512_load_pd(costs + y));
            _mm512_store_pd(slack + y, s);
            _mm512_store_pd(slack_row + y, row8);
            best.keep(s);
        }
        return best.result();
    }

    // Unshifted, as for AVX2: s - (+0.0) is s itself.
    template <bool Shifted>
    [[gnu::always_inline]] inline static SlackMinimum relax_by(const double* costs, double label,
                                                               SolverState& st, double row,
                                                               double shift) {
        const auto [col_label, slack, slack_row, end] = column_arrays(st);
        const __m512d label8 = _mm512_set1_pd(label);
        const __m512d row8 = _mm512_set1_pd(row);
        const __m512d shift8 = _mm512_set1_pd(shift);
        LaneMinimum best;
        for (std::size_t y = 0; y < end; y += 8) {
            const __m512d s = Shifted ? _mm512_sub_pd(_mm512_load_pd(slack + y), shift8)
                                      : _mm512_load_pd(slack + y);
            const __m512d alt = _mm512_add_pd(_mm512_add_pd(label8, _mm512_load_pd(col_label + y)),
                                              _mm512_load_pd(costs + y));
            // Strict s > alt, ordered: a NaN slack (a column in the tree) is never replaced
            // (TieRuleTest/ThreeOptimaNeitherFirstNorLast).
            const __mmask8 better = _mm512_cmp_pd_mask(alt, s, _CMP_LT_OQ);
            const __m512d relaxed = _mm512_min_pd(alt, s);
            _mm512_store_pd(slack + y, relaxed);
            _mm512_mask_store_pd(slack_row + y, better, row8);
            best.keep(relaxed);
        }
        return best.result();
    }

    static SlackMinimum relax(const double* costs, double label, SolverState& st, double row,
                              double shift) {
        return shift > 0.0 ? relax_by<true>(costs, label, st, row, shift)
                           : relax_by<false>(costs, label, st, row, shift);
    }

    static void zero_bits(const double* costs, double label, SolverState& st, std::uint64_t* bits,
                          std::size_t from) {
        const double* const col_label = st.col_label;
        const __m512d label8 = _mm512_set1_pd(label);
        const __m512d zero = _mm512_setzero_pd();
        write_zero_bits(bits, from, st, [&](std::size_t y) {
            const __m512d s = _mm512_add_pd(_mm512_add_pd(label8, _mm512_load_pd(col_label + y)),
                                            _mm512_load_pd(costs + y));
            return _mm512_cmp_pd_mask(s, zero, _CMP_EQ_OQ);
        });
    }

    static SlackMinimum minimum(SolverState& st) {
        LaneMinimum best;
        for (std::size_t y = 0; y < st.end; y += 8) best.keep(_mm512_load_pd(st.slack + y));
        return best.result();
    }

    static void shift_slacks(SolverState& st, double delta, std::uint64_t* bits) {
        double* const slack = st.slack;
        const __m512d delta8 = _mm512_set1_pd(delta);
        const __m512d zero = _mm512_setzero_pd();
        write_zero_bits(bits, 0, st, [&](std::size_t y) {
            const __m512d s = _mm512_sub_pd(_mm512_load_pd(slack + y), delta8);
            _mm512_store_pd(slack + y, s);
            return _mm512_cmp_pd_mask(s, zero, _CMP_EQ_OQ);
        });
    }
};

bool row_is_exact(const double* costs, std::size_t cols) {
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

// The loops are inlined here, into code for this target.
[[gnu::flatten]] void grow_trees(SolverState& state) { tree_loop::grow_trees<Avx512Loops>(state); }

}  // namespace

constinit const Kernel AVX512{grow_trees, row_is_exact};

}  // namespace brisval::kernels

#pragma GCC pop_options

#endif
