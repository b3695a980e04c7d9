// Pricing in rows from 64-round windows of the teams' bits, against the literal reference,
// where that path has edges of its own: home rounds at every place in the bits (below the
// first word, across word edges, up to the word of other kinds), the reach of 31 rounds on
// either side of the switch to the column walk, rows and opponents it hands to the general
// code, and the rows of forbidden rounds found by key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "assign/cost_matrix.hpp"
#include "reference_core.hpp"
#include "test_support.hpp"

namespace brisval {
namespace {

using testing::Schedule;

struct WindowCase {
    const char* name;
    std::size_t teams;  // square X; the bit sets hold words_for(2 teams + 2) words
    double spacing_bound;
    std::size_t farthest_penalty;         // penalty_table has this + 1 entries
    std::vector<std::int64_t> penalties;  // drawn from for every gap
    double games_share;                   // of the cells of X that hold a round
};

// The bits' capacity of a square X of `teams` (bit_capacity rounded up to whole words).
std::size_t capacity_of(std::size_t teams) { return (2 * teams + 2 + 63) / 64 * 64; }

class PricingInWindows : public ::testing::TestWithParam<WindowCase> {
protected:
    std::mt19937_64 rng_{2027};

    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    // Whole rounds over the whole bit range, so that games sit at every distance of every
    // home round; now and then a NaN, or a round that the bits cannot hold (its team goes to
    // the sorted rounds).
    Schedule schedule(const WindowCase& c) {
        const std::size_t capacity = capacity_of(c.teams);
        Schedule x(c.teams, c.teams, testing::ALL_LAYOUTS[below(testing::ALL_LAYOUTS.size())]);
        for (std::size_t i = 0; i < c.teams; ++i)
            for (std::size_t j = 0; j < c.teams; ++j) {
                double v = EMPTY_ROUND;
                if (chance(c.games_share)) v = static_cast<double>(below(capacity));
                if (chance(0.01)) v = NaN;
                if (chance(0.002)) v = chance(0.5) ? 2.5 : static_cast<double>(capacity);
                x.set(i, j, v);
            }
        return x;
    }

    ModelState model(const WindowCase& c) {
        ModelState model;
        model.spacing_bound = c.spacing_bound;
        // A negative m (no return game is ever too near) as well as 0 to 3.
        model.m = static_cast<double>(below(5)) - 1.0;
        model.penalty_table.assign(c.farthest_penalty + 1, 0);
        for (std::int64_t& entry : model.penalty_table)
            entry = c.penalties[below(c.penalties.size())];
        model.penalty_table.back() = c.penalties.back();  // the farthest gap carries one
        model.max_penalty_gap = c.farthest_penalty;
        const std::size_t capacity = capacity_of(c.teams);
        for (std::size_t team = 0; team < c.teams; ++team) {
            if (chance(0.3)) continue;
            auto& forbidden = model.sets_forbidden[team];
            // Few rounds (each looked up by key), or more than the rows (each row's key
            // looked up in the set); keys outside the bit range too.
            const std::size_t count = chance(0.2) ? 3 * capacity : 1 + below(3);
            for (std::size_t k = 0; k < count; ++k)
                forbidden.insert(static_cast<std::int64_t>(below(capacity + 2)));
            if (chance(0.2)) forbidden.insert(chance(0.5) ? -1 : I64_MAX);
        }
        return model;
    }

    // Every whole round of the bit range once, in a shuffled order, and rounds that the
    // windows do not serve: fractional (their key is a whole round), negative, NaN, past
    // the range, the largest key.
    std::vector<double> home_rounds(std::size_t capacity) {
        std::vector<double> H;
        for (std::size_t r = 0; r < capacity; ++r) H.push_back(static_cast<double>(r));
        for (double odd : {3.7, 31.5, -1.0, -0.0, NaN, static_cast<double>(capacity),
                           static_cast<double>(capacity) + 40.0, 1e300})
            H.push_back(odd);
        std::shuffle(H.begin(), H.end(), rng_);
        return H;
    }
};

bool same_bits(const DenseMatrix& a, const DenseMatrix& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST_P(PricingInWindows, SameMatrixAsTheReference) {
    const WindowCase& c = GetParam();
    for (int trial = 0; trial < 40; ++trial) {
        const Schedule x = schedule(c);
        const ModelState m = model(c);
        const std::uint64_t t = below(c.teams);
        const std::vector<double> H = home_rounds(capacity_of(c.teams));
        // As solve has them (every other team, ascending), or with repeats: either way they
        // cover half of the teams, so that X is read whole.
        std::vector<std::uint64_t> O;
        for (std::uint64_t o = 0; o < c.teams; ++o)
            if (o != t) O.push_back(o);
        if (trial % 2 == 1)
            for (std::size_t k = 0; k < O.size(); ++k) O[k] = below(c.teams);
        const DenseMatrix fast = build_cost_matrix(x.view(), t, H, O, m);
        const DenseMatrix expected = reference::build_cost_matrix(x.view(), t, H, O, m);
        ASSERT_TRUE(same_bits(fast, expected)) << c.name << " trial " << trial;
    }
}

// Signed, huge and wrapping penalties, and ones whose sums reach FORBIDDEN_COST.
const std::vector<std::int64_t> SIGNED = {
    0, 0, 1, 3, -4, 4999999, 5000000, 9999999, I64_MAX, I64_MIN, std::int64_t{1} << 48};
const std::vector<std::int64_t> SMALL = {0, 1, 2, 5};

INSTANTIATE_TEST_SUITE_P(
    Pricing, PricingInWindows,
    ::testing::Values(
        // One word of bits, then two, then four: windows across word edges and reaching into
        // the word of other kinds.
        WindowCase{"OneWord", 10, 3.0, 3, SMALL, 0.6},
        WindowCase{"TwoWords", 40, 3.0, 3, SIGNED, 0.5},
        WindowCase{"FourWords", 100, 2.0, 3, SIGNED, 0.5},
        WindowCase{"FourWordsSparse", 100, 4.0, 5, SMALL, 0.03},
        // The reach: a penalty on gap 31, crowding up to 30 (spacing 32), both in windows;
        // a penalty on gap 32, or crowding to 31, goes to the column walk.
        WindowCase{"PenaltyAtTheReach", 40, 2.0, 31, SIGNED, 0.08},
        WindowCase{"CrowdingToTheReach", 40, 32.0, 2, SMALL, 0.05},
        WindowCase{"PenaltyPastTheReach", 40, 2.0, 32, SIGNED, 0.08},
        WindowCase{"CrowdingPastTheReach", 40, 33.0, 2, SMALL, 0.05},
        WindowCase{"FractionalSpacing", 40, 31.5, 1, SMALL, 0.05}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisval
