// The optimised pricing, solver and home-team solve against the literal transcriptions in
// reference_core: every matrix entry, every pair, every total and every byte of X must match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "assign/aligned_buffer.hpp"
#include "assign/assignment.hpp"
#include "assign/cost_matrix.hpp"
#include "assign/home_solve.hpp"
#include "reference_core.hpp"
#include "test_support.hpp"

namespace brisval {
namespace {

// Integer rounds keep to whole numbers in a small range, as timetables do; sparse ones are
// integer rounds in a mostly empty schedule (long gaps, empty words of bits); wild rounds
// add fractions, negative and huge values, infinities and signed zeros.
enum class Rounds { Integer, Sparse, Wild };

class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }

    double round(Rounds kind, std::size_t range) {
        if (chance(kind == Rounds::Sparse ? 0.9 : 0.35)) return EMPTY_ROUND;
        if (chance(0.06)) return NaN;
        if (kind != Rounds::Wild || chance(0.6)) return static_cast<double>(below(range));
        const double wild[] = {INF,      -INF,   -0.0,    0.0,     0.5,     2.5,     3.7,
                               -1.0,     -2.5,   1e17,    1e300,   -1e19,   9.2e18,  1.9e19,
                               4.9e-324, 9998.0, 10000.0, 65535.0, 65536.0, 100000.0};
        if (chance(0.5)) return wild[below(std::size(wild))];
        return static_cast<double>(below(range)) + (chance(0.5) ? 0.5 : 0.25);
    }

    // A schedule in a random layout; rows and columns may differ.
    Schedule schedule(Rounds kind, std::size_t rows, std::size_t cols, std::size_t range) {
        Schedule x(rows, cols, testing::ALL_LAYOUTS[below(testing::ALL_LAYOUTS.size())]);
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < cols; ++j) x.set(i, j, round(kind, range));
        return x;
    }

    std::vector<double> home_rounds(Rounds kind, std::size_t count, std::size_t range) {
        std::vector<double> rounds;
        for (std::size_t k = 0; k < count; ++k) {
            double h = round(kind, range);
            if (h == EMPTY_ROUND && chance(0.8)) h = static_cast<double>(below(range));
            rounds.push_back(h);
        }
        return rounds;
    }

    // Penalties rich in ties and zeros, with values that wrap int64 or sum to FORBIDDEN_COST.
    ModelState model(std::size_t teams, std::size_t range) {
        ModelState model;
        const double spacing[] = {2.0, 2.0, 3.0, 4.0, 7.0};
        const double separation[] = {-1.0, 0.0, 0.0, 1.0, 2.0, 3.0, 5.0, 1e4};
        model.spacing_bound = spacing[below(std::size(spacing))];
        model.m = separation[below(std::size(separation))];
        // Past the first ten, the rare ones: extremes, and the largest magnitude for which four
        // penalties are known, without reading the matrix, to sum within 2^50, and just past it.
        const std::int64_t penalties[] = {0,
                                          0,
                                          1,
                                          1,
                                          2,
                                          3,
                                          6,
                                          -4,
                                          5000000,
                                          4999999,
                                          9999999,
                                          I64_MAX,
                                          I64_MIN,
                                          I64_MAX / 2 + 7,
                                          std::int64_t{1} << 48,
                                          (std::int64_t{1} << 48) + 1,
                                          -(std::int64_t{1} << 48)};
        const std::size_t size = 1 + below(chance(0.2) ? 40 : 8);
        model.penalty_table.assign(size, 0);
        for (std::int64_t& entry : model.penalty_table)
            entry = chance(0.3) ? 0 : penalties[below(chance(0.1) ? std::size(penalties) : 10)];
        model.max_penalty_gap = size - 1;
        for (std::size_t team = 0; team < teams + 2; ++team) {
            if (chance(0.3)) continue;
            auto& forbidden = model.sets_forbidden[team];
            const std::size_t count = chance(0.2) ? 3 * range : below(4);
            for (std::size_t k = 0; k < count; ++k)
                forbidden.insert(static_cast<std::int64_t>(below(range + 2)));
            if (chance(0.1)) forbidden.insert(chance(0.5) ? I64_MAX : I64_MIN);
        }
        const double unplaced[] = {0.0,  1.0, 50.0, 1000.0,    -5.0,           1e15,
                                   2e15, 3.0, 2.5,  TWO_TO_50, TWO_TO_50 + 1.0};
        model.p = unplaced[below(std::size(unplaced))];
        return model;
    }

    std::vector<std::uint64_t> opponents(std::size_t teams, std::size_t count) {
        std::vector<std::uint64_t> opponents;
        for (std::size_t k = 0; k < count; ++k) opponents.push_back(below(teams));
        return opponents;
    }

    std::mt19937_64& engine() { return rng_; }

private:
    std::mt19937_64 rng_;
};

bool same_bits(const DenseMatrix& a, const DenseMatrix& b) {
    // An empty matrix may have no buffer, and memcmp must not be given a null pointer.
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The integer path's precondition, written independently of the solver's own check.
bool exact_integers(const DenseMatrix& costs) {
    for (std::size_t k = 0; k < costs.size(); ++k) {
        const double c = costs.data()[k];
        if (std::trunc(c) != c || std::fabs(c) > TWO_TO_50) return false;
    }
    return true;
}

const std::string NOT_EXACT_INTEGERS = "costs are not exact integers";

// Pairs and final labels (bit for bit) against the reference, and its passes: all of them on
// the dense path, at most as many on the bit-set paths, which leave out passes that cannot
// change the outcome; or, when the integer path is forced on costs outside its domain, its
// stop.
void expect_same_run(const DenseMatrix& costs, SolverKernel kernel, SolverPath path,
                     const std::function<Matching(SolverTrace&)>& run, int trial) {
    SolverTrace expected_trace;
    const Assignment expected = reference::min_cost_assignment(costs, &expected_trace);
    SolverTrace trace;
    if (path == SolverPath::Integer && !exact_integers(costs)) {
        ASSERT_NE(stop_message([&] { run(trace); }).find(NOT_EXACT_INTEGERS), std::string::npos)
            << "trial " << trial;
        return;
    }
    const Matching matching = run(trace);
    Assignment pairs;
    for (std::size_t x = 0; x < matching.row_match.size(); ++x)
        pairs.emplace_back(x, matching.row_match[x]);
    ASSERT_EQ(pairs, expected) << "trial " << trial << " " << kernel_name(kernel);
    if (path == SolverPath::Dense)
        ASSERT_EQ(trace.passes, expected_trace.passes) << "trial " << trial;
    else
        ASSERT_LE(trace.passes, expected_trace.passes) << "trial " << trial;
    const auto all_bits = [](const std::vector<double>& labels) {
        std::vector<std::uint64_t> bits;
        for (double label : labels) bits.push_back(bits_of(label));
        return bits;
    };
    ASSERT_EQ(all_bits(trace.row_label), all_bits(expected_trace.row_label)) << "trial " << trial;
    ASSERT_EQ(all_bits(trace.col_label), all_bits(expected_trace.col_label)) << "trial " << trial;
}

// write_cost_matrix into a strided block that holds a marker: every entry is written, with
// FORBIDDEN_COST raised, and nothing past the entries of a row.
void expect_written_in_place(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
                             std::span<const std::uint64_t> O, const ModelState& model,
                             const DenseMatrix& expected, int trial) {
    const double marker = -NaN;
    const double raised = 1e15;
    const std::size_t stride = O.size() + 3;
    std::vector<double> block(H.size() * stride, marker);
    write_cost_matrix(x, t, H, O, model, {block.data(), stride, raised});
    for (std::size_t j = 0; j < H.size(); ++j)
        for (std::size_t k = 0; k < stride; ++k) {
            const double entry = k < O.size() ? expected.data()[j * O.size() + k] : marker;
            const double want = entry == FORBIDDEN_COST ? raised : entry;
            ASSERT_EQ(bits_of(block[j * stride + k]), bits_of(want)) << "trial " << trial;
        }
}

struct PricingCase {
    const char* name;
    Rounds rounds;
    std::size_t max_teams;
    std::uint64_t seed;
    int trials = 4000;
};

class PricingMatchesReference : public ::testing::TestWithParam<PricingCase> {};

// Same entries bit for bit, or the same stop, for random schedules, lists and models.
TEST_P(PricingMatchesReference, SameMatrixOrSameStop) {
    const PricingCase& c = GetParam();
    Generator gen(c.seed);
    for (int trial = 0; trial < c.trials; ++trial) {
        const std::size_t teams = 1 + gen.below(c.max_teams);
        const std::size_t range = 2 * teams + 2;
        const std::size_t cols = gen.chance(0.8) ? teams : gen.below(teams + 3);
        Schedule x = gen.schedule(c.rounds, teams, cols, range);
        const ModelState model = gen.model(teams, range);
        const std::uint64_t t = gen.chance(0.97) ? gen.below(teams) : teams + gen.below(2);
        const std::vector<double> H = gen.home_rounds(c.rounds, gen.below(teams + 4), range);
        const std::vector<std::uint64_t> O =
            gen.opponents(gen.chance(0.95) ? teams : teams + 2, gen.below(teams + 3));

        DenseMatrix fast, expected;
        const std::string fast_stop =
            stop_message([&] { fast = build_cost_matrix(x.view(), t, H, O, model); });
        const std::string expected_stop = stop_message(
            [&] { expected = reference::build_cost_matrix(x.view(), t, H, O, model); });
        ASSERT_EQ(fast_stop, expected_stop) << "trial " << trial;
        ASSERT_TRUE(same_bits(fast, expected)) << "trial " << trial;
        if (expected_stop.empty())
            expect_written_in_place(x.view(), t, H, O, model, expected, trial);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FastPaths, PricingMatchesReference,
    ::testing::Values(PricingCase{"SmallIntegerRounds", Rounds::Integer, 7, 11},
                      PricingCase{"LargerIntegerRounds", Rounds::Integer, 30, 12},
                      PricingCase{"SmallWildRounds", Rounds::Wild, 7, 13},
                      PricingCase{"LargerWildRounds", Rounds::Wild, 30, 14},
                      // Bit sets of several words: games in other words than the home round.
                      PricingCase{"ManyTeamsIntegerRounds", Rounds::Integer, 100, 15, 1000},
                      PricingCase{"ManyTeamsSparseRounds", Rounds::Sparse, 100, 16, 1000},
                      PricingCase{"ManyTeamsWildRounds", Rounds::Wild, 100, 17, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// Gaps longer than a schedule of a few hundred teams has: a tall schedule of one column
// gives bit sets of thousands of rounds, and penalties and the spacing bound reach across.
TEST(PricingMatchesReferenceOnLongGaps, SameMatrix) {
    Generator gen(18);
    for (int trial = 0; trial < 40; ++trial) {
        const std::size_t rows = 2048 + gen.below(600);
        const std::size_t range = 2 * rows + 2;
        Schedule x(rows, 1, testing::ALL_LAYOUTS[gen.below(testing::ALL_LAYOUTS.size())]);
        for (std::size_t i = 0; i < rows; ++i)
            x.set(i, 0, gen.chance(0.996) ? EMPTY_ROUND : static_cast<double>(gen.below(range)));
        ModelState model = gen.model(4, range);
        model.penalty_table.assign(range + 10, 0);
        for (std::int64_t& entry : model.penalty_table)
            entry = gen.chance(0.5) ? 0 : 1 + gen.below(6);
        model.max_penalty_gap = model.penalty_table.size() - 1;
        const double spacing[] = {2.0, 3.0, 4200.0, 4600.0, 1e9};
        model.spacing_bound = spacing[gen.below(std::size(spacing))];
        std::vector<double> H;
        for (int k = 0; k < 60; ++k) H.push_back(static_cast<double>(gen.below(range + 200)));
        const std::vector<std::uint64_t> O = {0, 0};

        const DenseMatrix fast = build_cost_matrix(x.view(), 0, H, O, model);
        const DenseMatrix expected = reference::build_cost_matrix(x.view(), 0, H, O, model);
        ASSERT_TRUE(same_bits(fast, expected)) << "trial " << trial;
    }
}

enum class Costs {
    SmallIntegers,
    PaddedLike,
    SignedZerosAndHalves,
    Reals,
    SquarePadded,   // exactly the home-team layout: priced rows, rows of p, zero columns
    AlikeTrailing,  // each row constant (not only zero) over a trailing block of columns
    NearlyAlike,    // the same with one cell of the block changed, often only its zero sign
};

struct AssignmentCase {
    const char* name;
    Costs costs;
    std::size_t max_side;
    std::uint64_t seed;
};

// Priced rows, then rows of p, then as many zero columns as priced rows: the square
// matrix that the home-team solve hands to the solver.
DenseMatrix square_padded(Generator& gen, std::size_t max_side) {
    const std::size_t n_home = gen.below(max_side / 2 + 1);
    const std::size_t n_opp = gen.below(max_side / 2 + 1);
    const double prices[] = {0.0, 0.0, 1.0, 2.0, 3.0, 7.0, 50.0, 1e15};
    const double unplaced[] = {0.0, 1.0, 3.0, 50.0, -5.0, 2e15};
    const double p = unplaced[gen.below(std::size(unplaced))];
    const std::size_t n = n_home + n_opp;
    DenseMatrix costs(n, n, 0.0);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n_opp; ++c)
            costs(r, c) = r < n_home ? prices[gen.below(std::size(prices))] : p;
    return costs;
}

// Rows constant over a trailing block (values with ties, signed zeros and negatives), the
// columns before it from the same few values; with `nudge`, one block cell differs.
DenseMatrix alike_trailing(Generator& gen, std::size_t max_side, bool nudge) {
    const std::size_t rows = gen.below(max_side + 1);
    const std::size_t cols = std::max<std::size_t>(1, rows + gen.below(max_side + 2 - rows));
    const std::size_t block = 1 + gen.below(cols);
    const double values[] = {0.0, -0.0, 1.0, 2.0, 2.0, -1.0, 0.5, 4.0};
    DenseMatrix costs(rows, cols);
    for (std::size_t r = 0; r < rows; ++r) {
        const double shared = values[gen.below(std::size(values))];
        for (std::size_t c = 0; c < cols; ++c)
            costs(r, c) = c + block >= cols ? shared : values[gen.below(std::size(values))];
    }
    if (nudge && rows > 0) {
        double& cell = costs(gen.below(rows), cols - 1 - gen.below(block));
        cell = gen.chance(0.5) ? -cell : cell + values[gen.below(std::size(values))];
    }
    return costs;
}

DenseMatrix random_costs(Generator& gen, Costs kind, std::size_t max_side) {
    if (kind == Costs::SquarePadded) return square_padded(gen, max_side);
    if (kind == Costs::AlikeTrailing || kind == Costs::NearlyAlike)
        return alike_trailing(gen, max_side, kind == Costs::NearlyAlike);
    const std::size_t rows = gen.below(max_side + 1);
    const std::size_t cols = rows + gen.below(max_side + 2 - rows);
    DenseMatrix costs(rows, cols);
    const double padded[] = {0.0, 0.0, 1.0, 2.0, 3.0, 50.0, 1e15};
    const double zeros[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0};
    std::uniform_real_distribution<double> real(-10.0, 10.0);
    const double p = padded[gen.below(6)];
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            double& entry = costs(r, c);
            switch (kind) {
                case Costs::SmallIntegers:
                    entry = static_cast<double>(gen.below(4));
                    break;
                case Costs::PaddedLike:
                    // Priced block, rows of p, trailing columns of zeros.
                    entry = c + rows / 2 >= cols ? 0.0 : r >= rows / 2 ? p : padded[gen.below(7)];
                    break;
                case Costs::SignedZerosAndHalves:
                    entry = zeros[gen.below(6)];
                    break;
                case Costs::Reals:
                    entry = real(gen.engine());
                    break;
                case Costs::SquarePadded:
                case Costs::AlikeTrailing:
                case Costs::NearlyAlike:
                    break;  // built above
            }
        }
    return costs;
}

class AssignmentMatchesReference
    : public ::testing::TestWithParam<std::tuple<AssignmentCase, SolverKernel, SolverPath>> {};

// Identical pairs, passes and labels, also among many optima; identical stops for bad
// shapes and entries.
TEST_P(AssignmentMatchesReference, SameRunOrSameStop) {
    const auto& [c, kernel, path] = GetParam();
    SKIP_UNLESS_SUPPORTED(kernel);
    Generator gen(c.seed);
    for (int trial = 0; trial < 3000; ++trial) {
        DenseMatrix costs = random_costs(gen, c.costs, c.max_side);
        if (costs.size() > 0 && gen.chance(0.02)) {
            const double bad[] = {NaN, INF, -INF};
            costs.data()[gen.below(costs.size())] = bad[gen.below(3)];
            Assignment fast, expected;
            const std::string fast_stop =
                stop_message([&] { fast = min_cost_assignment(costs, kernel, path); });
            const std::string expected_stop =
                stop_message([&] { expected = reference::min_cost_assignment(costs); });
            ASSERT_EQ(fast_stop, expected_stop) << "trial " << trial;
            ASSERT_EQ(fast, expected) << "trial " << trial;
            continue;
        }
        expect_same_run(
            costs, kernel, path,
            [&](SolverTrace& trace) {
                const Assignment pairs = min_cost_assignment(costs, kernel, path, &trace);
                Matching matching;
                for (const auto& pair : pairs) matching.row_match.push_back(pair.second);
                return matching;
            },
            trial);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FastPaths, AssignmentMatchesReference,
    ::testing::Combine(
        ::testing::Values(AssignmentCase{"SmallIntegers", Costs::SmallIntegers, 12, 21},
                          AssignmentCase{"PaddedLike", Costs::PaddedLike, 40, 22},
                          AssignmentCase{"SignedZerosAndHalves", Costs::SignedZerosAndHalves, 17,
                                         23},
                          AssignmentCase{"Reals", Costs::Reals, 30, 24},
                          AssignmentCase{"SquarePadded", Costs::SquarePadded, 44, 25},
                          AssignmentCase{"AlikeTrailing", Costs::AlikeTrailing, 24, 26},
                          AssignmentCase{"NearlyAlike", Costs::NearlyAlike, 24, 27}),
        KERNELS, PATHS),
    [](const auto& info) { return case_kernel_and_path(info); });

// The padded matrices of the home-team solve: priced rows with blocked cells, then the rows
// of p held once as a shared row, then the empty-round columns; `homes_per_opponent` gives
// the shapes H ~ n and H ~ 2n. Tie-rich prices are a few non-negative integers, now and then
// a cell at or beyond the integer bound, a negative, a -0.0 or a fraction. Negative prices
// (every priced cell below zero, as penalties of either sign give) make every row's label
// move, so trees shift slacks often; mixed signs lie between.
enum class Prices { TieRich, Negative, MixedSign };

struct PaddedCase {
    const char* name;
    Prices prices;
    std::size_t homes_per_opponent;
    std::size_t min_opponents;
    std::size_t max_opponents;
    int trials;
    std::uint64_t seed;
};

struct PaddedInstance {
    std::size_t n_home;
    std::vector<double> priced;  // n_home rows of n cells
    std::vector<double> shared;  // n cells

    std::size_t size() const { return shared.size(); }

    DenseMatrix dense() const {
        const std::size_t n = size();
        DenseMatrix costs(n, n);
        for (std::size_t r = 0; r < n; ++r)
            std::copy_n(r < n_home ? priced.data() + r * n : shared.data(), n, costs.row(r));
        return costs;
    }
};

double price(Generator& gen, Prices prices, std::size_t distinct) {
    const auto value = static_cast<double>(gen.below(distinct));
    switch (prices) {
        case Prices::TieRich:
            return value;
        case Prices::Negative:
            return -1.0 - value;
        case Prices::MixedSign:
            return value - static_cast<double>(distinct / 2);
    }
    return value;
}

PaddedInstance padded_instance(Generator& gen, const PaddedCase& c) {
    const std::size_t n_opp = c.min_opponents + gen.below(c.max_opponents - c.min_opponents + 1);
    const std::size_t n_home =
        c.homes_per_opponent * n_opp + gen.below(3) - std::min<std::size_t>(n_opp, 1);
    const std::size_t n = n_home + n_opp;
    const double unplaced[] = {0.0,  -3.0, 1.0, 5.0, 50.0, TWO_TO_50, TWO_TO_50 + 1.0,
                               1e15, 2e15, 2.5};
    const double negative_unplaced[] = {-3.0, -1.0, 0.0, -50.0, 1000.0};
    const double odd[] = {TWO_TO_50, -TWO_TO_50, TWO_TO_50 + 1.0, -TWO_TO_50 - 2.0, -2.0, -0.0,
                          0.5,       1.25};
    const double p = c.prices == Prices::Negative
                         ? negative_unplaced[gen.below(std::size(negative_unplaced))]
                         : unplaced[gen.below(std::size(unplaced))];
    const std::size_t distinct = 1 + gen.below(c.prices == Prices::TieRich ? 12 : 24);
    // Negative rows are mostly blocked: few pairings left, long alternating paths.
    const double blocked = c.prices == Prices::Negative
                               ? 0.5 + 0.49 * gen.uniform()
                               : 0.6 * static_cast<double>(gen.below(4)) / 3.0;
    const bool with_odd_cells = gen.chance(0.25);
    PaddedInstance m{n_home, std::vector<double>(n_home * n, 0.0), std::vector<double>(n, 0.0)};
    for (std::size_t r = 0; r < n_home; ++r)
        for (std::size_t y = 0; y < n_opp; ++y) {
            double& cell = m.priced[r * n + y];
            cell = gen.chance(blocked) ? BLOCKED_COST : price(gen, c.prices, distinct);
            if (with_odd_cells && gen.chance(0.05)) cell = odd[gen.below(std::size(odd))];
        }
    std::fill_n(m.shared.begin(), n_opp, p);
    return m;
}

// The instance as the home-team solve hands it over: rows on the solver's stride, NaN past
// the last column.
struct SolverInput {
    AlignedDoubles top;
    AlignedDoubles shared;
    SolverRows rows;

    explicit SolverInput(const PaddedInstance& m)
        : top(std::max<std::size_t>(m.n_home, 1) * solver_stride(m.size()), NaN),
          shared(solver_stride(m.size()), NaN) {
        const std::size_t n = m.size();
        const std::size_t stride = solver_stride(n);
        for (std::size_t r = 0; r < m.n_home; ++r)
            std::copy_n(m.priced.data() + r * n, n, top.data() + r * stride);
        std::copy_n(m.shared.data(), n, shared.data());
        rows = {.top = top.data(),
                .top_rows = m.n_home,
                .shared = shared.data(),
                .rows = n,
                .cols = n,
                .stride = stride};
    }
};

class PaddedAssignmentMatchesReference
    : public ::testing::TestWithParam<std::tuple<PaddedCase, SolverKernel, SolverPath>> {};

TEST_P(PaddedAssignmentMatchesReference, SameRunOrSameStop) {
    const auto& [c, kernel, path] = GetParam();
    SKIP_UNLESS_SUPPORTED(kernel);
    Generator gen(c.seed);
    for (int trial = 0; trial < c.trials; ++trial) {
        const PaddedInstance m = padded_instance(gen, c);
        const SolverInput input(m);
        const DenseMatrix costs = m.dense();
        ASSERT_EQ(costs_are_exact_integers(input.rows, kernel), exact_integers(costs))
            << "trial " << trial;
        expect_same_run(
            costs, kernel, path,
            [&](SolverTrace& trace) { return solve_assignment(input.rows, kernel, path, &trace); },
            trial);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FastPaths, PaddedAssignmentMatchesReference,
    ::testing::Combine(
        ::testing::Values(
            PaddedCase{"HomesAsManyAsOpponents", Prices::TieRich, 1, 0, 40, 1500, 51},
            PaddedCase{"TwiceAsManyHomes", Prices::TieRich, 2, 0, 30, 1500, 52},
            // Past one and two words of bit sets (N from about 60 to 300), both shapes.
            PaddedCase{"LargeTwiceAsManyHomes", Prices::TieRich, 2, 20, 100, 40, 53},
            PaddedCase{"LargeHomesAsManyAsOpponents", Prices::TieRich, 1, 30, 150, 40, 54},
            PaddedCase{"LargeNegative", Prices::Negative, 1, 30, 150, 40, 55},
            PaddedCase{"LargeTwiceAsManyHomesNegative", Prices::Negative, 2, 20, 100, 40, 56},
            PaddedCase{"LargeMixedSign", Prices::MixedSign, 1, 30, 150, 40, 57},
            PaddedCase{"LargeTwiceAsManyHomesMixedSign", Prices::MixedSign, 2, 20, 100, 40, 58},
            // Aimed at trees that cross from two words of bit sets to three within one
            // solve (N from 129 to 160) with labels moving in every tree.
            PaddedCase{"AcrossTwoWordsNegative", Prices::Negative, 1, 64, 80, 300, 59}),
        KERNELS, PATHS),
    [](const auto& info) { return case_kernel_and_path(info); });

struct IntegerBoundCase {
    const char* name;
    double cell;
    bool exact;
};

class IntegerBound : public ::testing::TestWithParam<std::tuple<IntegerBoundCase, SolverKernel>> {};

// One cell decides: integers up to 2^50 in magnitude (either zero) qualify, nothing else;
// in a priced row or the shared row, in a whole vector or in the partial last one.
TEST_P(IntegerBound, OneCellDecides) {
    const auto& [c, kernel] = GetParam();
    SKIP_UNLESS_SUPPORTED(kernel);
    constexpr std::size_t n = 11;
    for (std::size_t column : {std::size_t{1}, std::size_t{10}}) {
        PaddedInstance m{1, std::vector<double>(n, 3.0), std::vector<double>(n, 7.0)};
        m.priced[column] = c.cell;
        EXPECT_EQ(costs_are_exact_integers(SolverInput(m).rows, kernel), c.exact) << column;
        m.priced[column] = 3.0;
        m.shared[column] = c.cell;
        EXPECT_EQ(costs_are_exact_integers(SolverInput(m).rows, kernel), c.exact) << column;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Solver, IntegerBound,
    ::testing::Combine(::testing::Values(IntegerBoundCase{"AtBound", TWO_TO_50, true},
                                         IntegerBoundCase{"AtNegativeBound", -TWO_TO_50, true},
                                         IntegerBoundCase{"JustBeyond", TWO_TO_50 + 1.0, false},
                                         IntegerBoundCase{"JustBeyondNegative", -TWO_TO_50 - 1.0,
                                                          false},
                                         IntegerBoundCase{"Blocked", 1e15, true},
                                         IntegerBoundCase{"TwiceBlocked", 2e15, false},
                                         IntegerBoundCase{"NegativeZero", -0.0, true},
                                         IntegerBoundCase{"Half", 0.5, false},
                                         IntegerBoundCase{"Tiny", 4.9e-324, false},
                                         IntegerBoundCase{"NegativeInteger", -12.0, true}),
                       KERNELS),
    [](const auto& info) { return case_and_kernel(info); });

class AssignmentShapeMatchesReference : public ::testing::TestWithParam<SolverKernel> {};

TEST_P(AssignmentShapeMatchesReference, MoreRowsThanColumnsStopsTheSame) {
    SKIP_UNLESS_SUPPORTED(GetParam());
    const DenseMatrix costs(3, 2, 1.0);
    EXPECT_EQ(stop_message([&] { min_cost_assignment(costs, GetParam()); }),
              stop_message([&] { reference::min_cost_assignment(costs); }));
}

INSTANTIATE_TEST_SUITE_P(FastPaths, AssignmentShapeMatchesReference, KERNELS,
                         [](const auto& info) { return std::string(kernel_name(info.param)); });

struct SolveCase {
    const char* name;
    Rounds rounds;
    std::size_t max_teams;
    std::uint64_t seed;
};

class SolveMatchesReference : public ::testing::TestWithParam<std::tuple<SolveCase, SolverKernel>> {
};

// Same total bits, same bytes of X afterwards (also outside the cells), or the same stop
// with X untouched.
TEST_P(SolveMatchesReference, SameTotalAndSameSchedule) {
    const auto& [c, kernel] = GetParam();
    SKIP_UNLESS_SUPPORTED(kernel);
    Generator gen(c.seed);
    for (int trial = 0; trial < 2500; ++trial) {
        const std::size_t teams = gen.below(c.max_teams + 1);
        const std::size_t range = 2 * teams + 2;
        const std::size_t cols = gen.chance(0.9) ? teams : gen.below(teams + 3);
        Schedule x = gen.schedule(c.rounds, teams, cols, range);
        ModelState model = gen.model(teams, range);
        if (gen.chance(0.01)) model.p = gen.chance(0.5) ? INF : NaN;
        const std::uint64_t t = gen.chance(0.97) ? gen.below(teams + 1) : teams + 1;
        if (gen.chance(0.98))
            model.sets_home[t] = gen.home_rounds(c.rounds, gen.below(teams + 4), range);
        Schedule expected_x = x;

        double fast = 0.0, expected = 0.0;
        const std::string fast_stop =
            stop_message([&] { fast = solve_home_team(x.view(), t, model, kernel); });
        const std::string expected_stop = stop_message(
            [&] { expected = reference::solve_home_team(expected_x.view(), t, model); });
        ASSERT_EQ(fast_stop, expected_stop) << "trial " << trial;
        ASSERT_EQ(bits_of(fast), bits_of(expected)) << "trial " << trial;
        ASSERT_EQ(x.bytes(), expected_x.bytes()) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FastPaths, SolveMatchesReference,
    ::testing::Combine(::testing::Values(SolveCase{"SmallIntegerSchedules", Rounds::Integer, 6, 31},
                                         SolveCase{"LargerIntegerSchedules", Rounds::Integer, 26,
                                                   32},
                                         SolveCase{"SmallWildSchedules", Rounds::Wild, 6, 33},
                                         SolveCase{"LargerWildSchedules", Rounds::Wild, 26, 34}),
                       KERNELS),
    [](const auto& info) { return case_and_kernel(info); });

struct HeuristicCase {
    const char* name;
    std::size_t teams;
    std::uint64_t seed;
};

class HeuristicRunMatchesReference
    : public ::testing::TestWithParam<std::tuple<HeuristicCase, SolverKernel>> {};

// A construction pass and repair passes as the timetabling heuristic runs them: each solve
// sees the schedule that the previous ones wrote, so every state along the way must agree.
TEST_P(HeuristicRunMatchesReference, EveryStepWritesTheSameSchedule) {
    const auto& [c, kernel] = GetParam();
    SKIP_UNLESS_SUPPORTED(kernel);
    Generator gen(c.seed);
    const std::size_t n = c.teams;
    const std::size_t n_rounds = 2 * (n - 1);
    ModelState model = gen.model(n, n_rounds);
    model.p = 100.0 + static_cast<double>(gen.below(900));
    for (std::size_t t = 0; t < n; ++t) {
        std::vector<double>& home = model.sets_home[t];
        home.clear();
        for (std::size_t r = 0; r < n_rounds; ++r)
            if (gen.chance(0.55)) home.push_back(static_cast<double>(r));
    }
    Schedule x(n, n), expected_x(n, n);
    for (int step = 0; step < 6 * static_cast<int>(n); ++step) {
        const std::uint64_t t = gen.below(n);
        if (gen.chance(0.3))
            for (std::size_t j = 0; j < n; ++j) {
                x.set(t, j, EMPTY_ROUND);
                expected_x.set(t, j, EMPTY_ROUND);
            }
        const double fast = solve_home_team(x.view(), t, model, kernel);
        const double expected = reference::solve_home_team(expected_x.view(), t, model);
        ASSERT_EQ(bits_of(fast), bits_of(expected)) << "step " << step;
        ASSERT_EQ(x.bytes(), expected_x.bytes()) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(FastPaths, HeuristicRunMatchesReference,
                         ::testing::Combine(::testing::Values(HeuristicCase{"FourTeams", 4, 41},
                                                              HeuristicCase{"TenTeams", 10, 42},
                                                              HeuristicCase{"TwentyTeams", 20, 43},
                                                              HeuristicCase{"FortyTeams", 40, 44}),
                                            KERNELS),
                         [](const auto& info) { return case_and_kernel(info); });

}  // namespace
}  // namespace brisval
