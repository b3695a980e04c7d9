/*
 * Tests min_cost_assignment, which pairs each row of a cost matrix with a column of its own at the
 * lowest total. Hand-made matrices with ties fix which optimum is returned, for each combination
 * of kernel and path. Further tests cover constant and empty matrices and the stops for bad shapes
 * and non-finite entries. Random matrices are then solved, checked for a valid pairing by
 * checked_total and compared with the optimum that BruteForce finds by trying all pairings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "assign/assignment.hpp"
#include "test_support.hpp"

namespace brisval {
namespace {

using Rows = std::vector<std::vector<double>>;

DenseMatrix matrix(std::size_t n_rows, std::size_t n_cols, const Rows& rows) {
    DenseMatrix costs(n_rows, n_cols);
    for (std::size_t r = 0; r < n_rows; ++r)
        for (std::size_t c = 0; c < n_cols; ++c) costs(r, c) = rows[r][c];
    return costs;
}

// Takes the width from the first row, so rows must hold at least one row and the others must be no
// shorter.
DenseMatrix matrix(const Rows& rows) { return matrix(rows.size(), rows[0].size(), rows); }

Assignment identity(std::size_t n) {
    Assignment pairs;
    for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(i, i);
    return pairs;
}

// The name becomes part of the test name. Assignments are compared element by element, so expected
// lists its pairs by ascending row.
struct TieCase {
    const char* name;
    Rows costs;
    Assignment expected;
};

class TieRuleTest : public ::testing::TestWithParam<std::tuple<TieCase, SolverKernel, SolverPath>> {
};

// Among several optima the scan orders and strict comparisons pick exactly one, on every
// kernel and path: each writes the tie rules in its own way.
TEST_P(TieRuleTest, ReturnsTheOptimumTheTieRulesSelect) {
    const auto& [c, kernel, path] = GetParam();
    SKIP_UNLESS_SUPPORTED(kernel);
    EXPECT_EQ(min_cost_assignment(matrix(c.costs), kernel, path), c.expected);
}

// In ThreeOptimaNeitherFirstNorLast the columns 0,2,1 and 1,2,0 and 2,0,1 for rows 0 to 2 all
// total 2, and the middle one is expected. In PaddedWorkedExample row 0 pays 3 for column 0, rows
// 1 and 2 take the zeros and row 3 pays 50, total 53; leaving row 0 on a zero would push two rows
// onto 50 and cost 100.
INSTANTIATE_TEST_SUITE_P(
    Solver, TieRuleTest,
    ::testing::Combine(
        ::testing::Values(
            TieCase{"OneRowLowestEqualColumn", {{5, 1, 1}}, {{0, 1}}},
            // Columns 1 and 9 share a vector lane of the vector kernels.
            TieCase{"LowestEqualColumnInOneLane",
                    {{5, 1, 5, 5, 5, 5, 5, 5, 5, 1, 5, 5, 5, 5, 5, 5, 5}},
                    {{0, 1}}},
            TieCase{"TwoByTwoEqual", {{4, 4}, {4, 4}}, {{0, 0}, {1, 1}}},
            TieCase{"TwoByThree", {{1, 0, 0}, {0, 1, 1}}, {{0, 1}, {1, 0}}},
            TieCase{"ThreeOptimaNeitherFirstNorLast",
                    {{0, 0, 1}, {1, 2, 2}, {0, 0, 2}},
                    {{0, 1}, {1, 2}, {2, 0}}},
            TieCase{"SecondRowTakesCheapColumn", {{1, 1}, {0, 5}}, {{0, 1}, {1, 0}}},
            TieCase{"NegativeCosts", {{-1, -3, -3}, {-3, 0, 0}}, {{0, 1}, {1, 0}}},
            // Rows 0 and 1 both reach column 2 at slack zero; the first in the tree keeps it.
            TieCase{"FirstTreeRowKeepsAZero",
                    {{1, 2, 2}, {1, 2, 2}, {0, 0, 1}},
                    {{0, 0}, {1, 2}, {2, 1}}},
            // A zero of a row already relaxed comes before one of a row still pending.
            TieCase{"RelaxedRowBeforePendingRow",
                    {{2, 0, 1}, {1, 1, 1}, {2, 1, 2}},
                    {{0, 1}, {1, 0}, {2, 2}}},
            TieCase{"PaddedWorkedExample",
                    {{3, 1e15, 0, 0}, {1e15, 1e15, 0, 0}, {50, 50, 0, 0}, {50, 50, 0, 0}},
                    {{0, 0}, {1, 3}, {2, 2}, {3, 1}}}),
        KERNELS, PATHS),
    [](const auto& info) { return case_kernel_and_path(info); });

// With equal entries every pairing costs the same, so the result depends on the tie rules alone.
// Up to two surplus columns check that the lowest columns are still preferred.
TEST(Solver, ConstantMatricesGiveTheIdentity) {
    for (double value : {0.0, -0.0, 7.0, -3.0, 0.5, 1e15})
        for (std::size_t n_rows = 1; n_rows <= 6; ++n_rows)
            for (std::size_t n_cols = n_rows; n_cols <= n_rows + 2; ++n_cols)
                EXPECT_EQ(min_cost_assignment(DenseMatrix(n_rows, n_cols, value)), identity(n_rows))
                    << value << " " << n_rows << "x" << n_cols;
}

// Zero rows satisfy the shape rule for any width, so the solver returns an empty result instead of
// stopping.
TEST(Solver, NoRowsGiveNoPairs) {
    EXPECT_TRUE(min_cost_assignment(DenseMatrix(0, 0)).empty());
    EXPECT_TRUE(min_cost_assignment(DenseMatrix(0, 3)).empty());
}

TEST(Solver, MoreRowsThanColumnsStops) {
    const std::string expected = "number of rows must not be larger than number of columns";
    EXPECT_EQ(stop_message([] { min_cost_assignment(DenseMatrix(3, 2)); }), expected);
    EXPECT_EQ(stop_message([] { min_cost_assignment(DenseMatrix(1, 0)); }), expected);
    // The shape is checked before the entries.
    DenseMatrix with_nan(3, 2, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(stop_message([&] { min_cost_assignment(with_nan); }), expected);
}

TEST(Solver, NonFiniteCostsStop) {
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        DenseMatrix costs(2, 3, 1.0);
        // The bad value sits in the last of the six cells, so a scan that ends early would miss
        // it.
        costs(1, 2) = bad;
        EXPECT_EQ(stop_message([&] { min_cost_assignment(costs); }),
                  "cost matrix entries must be finite")
            << bad;
    }
}

// Exhaustive search over all injective row -> column maps, summing in row order.
class BruteForce {
public:
    // Keeps a reference, so the matrix must outlive the object. With more rows than columns no
    // pairing is complete and the optimum stays infinite.
    explicit BruteForce(const DenseMatrix& costs) : costs_(costs), used_(costs.cols(), false) {}

    double optimum() {
        search(0, 0.0);
        return best_;
    }

private:
    // Depth-first search with one row per level. A column is marked while deeper rows are tried
    // and freed afterwards, so used_ is unchanged when the call returns. The largest random shape,
    // 6 rows by 7 columns, has 7 * 6 * 5 * 4 * 3 * 2 = 5040 pairings, few enough to try for each
    // trial.
    void search(std::size_t row, double partial) {
        if (row == costs_.rows()) {
            if (partial < best_) best_ = partial;
            return;
        }
        for (std::size_t c = 0; c < costs_.cols(); ++c) {
            if (used_[c]) continue;
            used_[c] = true;
            search(row + 1, partial + costs_(row, c));
            used_[c] = false;
        }
    }

    const DenseMatrix& costs_;
    std::vector<bool> used_;
    double best_ = std::numeric_limits<double>::infinity();
};

// Rows ascending, one pair per row, no column twice; returns the total in row order.
double checked_total(const DenseMatrix& costs, const Assignment& pairs) {
    EXPECT_EQ(pairs.size(), costs.rows());
    std::vector<bool> used(costs.cols(), false);
    double total = 0.0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].first, i);
        EXPECT_LT(pairs[i].second, costs.cols());
        // EXPECT_LT does not end the function, so it returns here before the column indexes used
        // and costs out of range. NaN equals nothing, so the caller's comparison fails too.
        if (pairs[i].second >= costs.cols()) return std::nan("");
        EXPECT_FALSE(used[pairs[i].second]) << "column " << pairs[i].second << " used twice";
        used[pairs[i].second] = true;
        total += costs(i, pairs[i].second);
    }
    return total;
}

enum class Entries { SmallIntegers, PaddedLike, Reals };

// Draws 1 to 6 rows and then between that many and 7 columns, so the shape is always one the
// solver accepts.
DenseMatrix random_matrix(std::mt19937_64& rng, Entries kind) {
    std::uniform_int_distribution<std::size_t> row_count(1, 6);
    const std::size_t n_rows = row_count(rng);
    std::uniform_int_distribution<std::size_t> col_count(n_rows, 7);
    DenseMatrix costs(n_rows, col_count(rng));
    // Only four different values, so equal costs and several optima are frequent.
    std::uniform_int_distribution<int> small(0, 3);
    std::uniform_int_distribution<int> pick(0, 4);
    std::uniform_real_distribution<double> real(-10.0, 10.0);
    // Six entries of 1e15 add up to 6e15, still below 2^53 (about 9.007e15), so these totals stay
    // exact integers in double.
    const double padded_values[] = {0.0, 1.0, 2.0, 50.0, 1e15};
    for (std::size_t k = 0; k < costs.size(); ++k) {
        switch (kind) {
            case Entries::SmallIntegers:
                costs.data()[k] = small(rng);
                break;
            case Entries::PaddedLike:
                costs.data()[k] = padded_values[pick(rng)];
                break;
            case Entries::Reals:
                costs.data()[k] = real(rng);
                break;
        }
    }
    return costs;
}

class OptimalityTest : public ::testing::TestWithParam<Entries> {};

// Integer-valued totals are exact in double, so they must match the optimum exactly.
TEST_P(OptimalityTest, TotalEqualsBruteForceOptimum) {
    // A fixed seed repeats the same matrices on each run with the same standard library. Adding
    // the enum value gives each kind its own sequence.
    std::mt19937_64 rng(20240611u + static_cast<unsigned>(GetParam()));
    const bool exact = GetParam() != Entries::Reals;
    for (int trial = 0; trial < 3000; ++trial) {
        const DenseMatrix costs = random_matrix(rng, GetParam());
        const double total = checked_total(costs, min_cost_assignment(costs));
        const double optimum = BruteForce(costs).optimum();
        // Both totals are summed in row order, so the same pairing gives the same double. Real
        // entries still get a tolerance, since rounding inside the solver may favour a pairing
        // that is worse by a tiny amount.
        if (exact)
            ASSERT_EQ(total, optimum) << "trial " << trial;
        else
            ASSERT_NEAR(total, optimum, 1e-9) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Solver, OptimalityTest,
                         ::testing::Values(Entries::SmallIntegers, Entries::PaddedLike,
                                           Entries::Reals),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Entries::SmallIntegers:
                                     return std::string("SmallIntegers");
                                 case Entries::PaddedLike:
                                     return std::string("PaddedLike");
                                 case Entries::Reals:
                                     return std::string("Reals");
                             }
                             // Reached only by a value outside the enumerators; it gives the
                             // lambda a result on every path.
                             return std::string("?");
                         });

}  // namespace
}  // namespace brisval
