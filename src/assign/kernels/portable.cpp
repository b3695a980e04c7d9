// The portable kernel: the column loops column by column, in order, in baseline code.
#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "assign/kernels/kernels.hpp"
#include "assign/tree_loop.hpp"

namespace brisval::kernels {

namespace {

using tree_loop::INF;
using tree_loop::SlackMinimum;
using tree_loop::write_zero_bits;

// Column by column, in order: the literal form of both loops.
struct PortableLoops {
    // Strict <: of equal slacks the first column scanned stays
    // (TieRuleTest/OneRowLowestEqualColumn).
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
            // Strict >: an equal slack keeps its earlier row
            // (TieRuleTest/ThreeOptimaNeitherFirstNorLast).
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
                byte |= static_cast<unsigned>((label + st.col_label[y + k]) + costs[y + k] == 0.0)
                        << k;
            return byte;
        };
        write_zero_bits(bits, from, st, eight);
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

// SSE2 lanes (baseline x86-64), then column by column.
bool row_is_exact(const double* costs, std::size_t cols) {
    std::size_t y = 0;
    bool exact = true;
#if defined(__SSE2__)
    const __m128d rounder = _mm_set1_pd(EXACT_ROUNDER);
    const __m128d bound = _mm_set1_pd(EXACT_BOUND);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    __m128d bad = _mm_setzero_pd();
    for (; y + 2 <= cols; y += 2) {
        const __m128d c = _mm_loadu_pd(costs + y);
        bad = _mm_or_pd(bad, _mm_cmpneq_pd(_mm_sub_pd(_mm_add_pd(c, rounder), rounder), c));
        bad = _mm_or_pd(bad, _mm_cmpgt_pd(_mm_and_pd(c, magnitude), bound));
    }
    exact = _mm_movemask_pd(bad) == 0;
#endif
    for (; y < cols; ++y)
        exact &= ((costs[y] + EXACT_ROUNDER) - EXACT_ROUNDER == costs[y]) &
                 (std::fabs(costs[y]) <= EXACT_BOUND);
    return exact;
}

void grow_trees(SolverState& state) { tree_loop::grow_trees<PortableLoops>(state); }

}  // namespace

constinit const Kernel PORTABLE{grow_trees, row_is_exact};

}  // namespace brisval::kernels
