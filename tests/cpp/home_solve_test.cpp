#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "assign/cost_matrix.hpp"
#include "assign/home_solve.hpp"
#include "reference_core.hpp"
#include "test_support.hpp"

namespace brisval {
namespace {

const std::uint64_t QUIET_NAN_BITS = bits_of(std::numeric_limits<double>::quiet_NaN());

ModelState model_with(std::uint64_t team, std::vector<double> set_home, double p,
                      std::vector<std::int64_t> penalty_table = {0}) {
    ModelState model;
    model.sets_home[team] = std::move(set_home);
    model.p = p;
    model.max_penalty_gap = penalty_table.size() - 1;
    model.penalty_table = std::move(penalty_table);
    return model;
}

// Three teams, home team 1 with rounds (4, 7): team 0 hosts team 1 in round 7, team 2 hosts
// it in round 2. Round 7 clashes, m = 3 keeps opponent 2 out of round 4, and the pairing
// (4, team 0) pays gaps 3 + 2 of team 1 and 3 of team 0: the matrix (3, F; F, F).
class WorkedExample : public ::testing::Test {
protected:
    WorkedExample() : x(3, 3), model(model_with(1, {4.0, 7.0}, 50.0, {0, 0, 1, 1})) {
        model.m = 3.0;
        x.set(0, 1, 7.0);
        x.set(2, 1, 2.0);
    }
    Schedule x;
    ModelState model;
};

TEST_F(WorkedExample, PricesTheExampleMatrix) {
    const DenseMatrix costs = build_cost_matrix(x.view(), 1, model.sets_home[1], {{0, 2}}, model);
    EXPECT_EQ(costs(0, 0), 3.0);
    EXPECT_EQ(costs(0, 1), FORBIDDEN_COST);
    EXPECT_EQ(costs(1, 0), FORBIDDEN_COST);
    EXPECT_EQ(costs(1, 1), FORBIDDEN_COST);
}

TEST_F(WorkedExample, HostsTeamZeroInRoundFourAndLeavesTeamTwoUnplaced) {
    const Schedule before = x;
    EXPECT_EQ(solve_home_team(x.view(), 1, model), 53.0);
    Schedule expected = before;
    expected.set(1, 0, 4.0);
    expected.set(1, 2, NaN);
    EXPECT_EQ(x.bytes(), expected.bytes());
}

TEST(PadCosts, LaysOutPricedRowsUnplacedRowsAndEmptyRoundColumns) {
    DenseMatrix costs(2, 3);
    const double priced[2][3] = {{3.0, FORBIDDEN_COST, 9999998.0}, {9999999.5, -2.0, -0.0}};
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t c = 0; c < 3; ++c) costs(r, c) = priced[r][c];
    const DenseMatrix padded = reference::pad_costs(costs, 50.0);
    const double B = BLOCKED_COST;
    const double expected[5][5] = {{3.0, B, 9999998.0, 0, 0},
                                   {9999999.5, -2.0, -0.0, 0, 0},
                                   {50, 50, 50, 0, 0},
                                   {50, 50, 50, 0, 0},
                                   {50, 50, 50, 0, 0}};
    ASSERT_EQ(padded.rows(), 5u);
    ASSERT_EQ(padded.cols(), 5u);
    for (std::size_t r = 0; r < 5; ++r)
        for (std::size_t c = 0; c < 5; ++c)
            EXPECT_EQ(bits_of(padded(r, c)), bits_of(expected[r][c])) << r << "," << c;
}

TEST(Placements, OneRoundPerOpponentOrderedByOpponent) {
    // Row 0 places opponent 2 in round 4, row 1 pairs with an empty round, row 2 leaves
    // opponent 0 unplaced: the result is sorted by opponent, not by row.
    const Assignment pairs = {{0, 1}, {1, 2}, {2, 0}};
    const std::vector<double> set_home = {4.0};
    const std::vector<std::uint64_t> opponents = {0, 2};
    const std::vector<reference::Placement> placements =
        reference::placements_of(pairs, set_home, opponents);
    ASSERT_EQ(placements.size(), 2u);
    EXPECT_EQ(placements[0].opponent, 0u);
    EXPECT_EQ(bits_of(placements[0].round), QUIET_NAN_BITS);
    EXPECT_EQ(placements[1].opponent, 2u);
    EXPECT_EQ(placements[1].round, 4.0);
}

TEST(SolveHomeTeam, EqualCostsGiveFirstRoundToLowestOpponent) {
    // The diagonal game in round 20 costs 1 from either home round, so all costs are 1.
    std::vector<std::int64_t> penalties(18, 0);
    penalties[12] = penalties[17] = 1;
    const ModelState model = model_with(2, {8.0, 3.0}, 10.0, penalties);
    Schedule x(3, 3);
    x.set(2, 2, 20.0);
    EXPECT_EQ(solve_home_team(x.view(), 2, model), 2.0);
    EXPECT_EQ(x.get(2, 0), 8.0);
    EXPECT_EQ(x.get(2, 1), 3.0);
    EXPECT_EQ(x.get(2, 2), 20.0);

    // The rounds just written are games of team 2 now: both home rounds clash.
    EXPECT_EQ(solve_home_team(x.view(), 2, model), 20.0);
    EXPECT_EQ(bits_of(x.get(2, 0)), QUIET_NAN_BITS);
    EXPECT_EQ(bits_of(x.get(2, 1)), QUIET_NAN_BITS);
}

TEST(SolveHomeTeam, NoHomeRoundsLeaveEveryOpponentUnplaced) {
    const ModelState model = model_with(0, {}, 7.0);
    Schedule x(3, 3);
    x.set(0, 1, 5.0);
    x.set(0, 2, 6.0);
    EXPECT_EQ(solve_home_team(x.view(), 0, model), 14.0);
    EXPECT_EQ(bits_of(x.get(0, 1)), QUIET_NAN_BITS);
    EXPECT_EQ(bits_of(x.get(0, 2)), QUIET_NAN_BITS);
}

TEST(SolveHomeTeam, WithoutOpponentsTheTotalKeepsItsSign) {
    // Rows and columns with nothing to add: -0.0 + 0.0 is +0.0, an empty sum stays -0.0.
    Schedule x(1, 3);
    x.set(0, 2, 11.0);
    const Schedule before = x;
    const double with_round = solve_home_team(x.view(), 0, model_with(0, {4.0}, 5.0));
    EXPECT_EQ(bits_of(with_round), bits_of(0.0));
    const double without = solve_home_team(x.view(), 0, model_with(0, {}, 5.0));
    EXPECT_EQ(bits_of(without), bits_of(-0.0));
    EXPECT_EQ(x.bytes(), before.bytes());
}

struct BlockedCase {
    const char* name;
    double p;
    double expected_total;
    double expected_round;
};

class BlockedPairingTest : public ::testing::TestWithParam<BlockedCase> {};

// A forbidden pairing costs 1e15: it is chosen only when leaving the opponent out costs more.
TEST_P(BlockedPairingTest, PlacedOnlyWhenUnplacedCostsMore) {
    ModelState model = model_with(0, {5.0}, GetParam().p);
    model.sets_forbidden[1] = {5};
    Schedule x(2, 2);
    EXPECT_EQ(solve_home_team(x.view(), 0, model), GetParam().expected_total);
    EXPECT_EQ(bits_of(x.get(0, 1)), bits_of(GetParam().expected_round));
}

INSTANTIATE_TEST_SUITE_P(SolveHomeTeam, BlockedPairingTest,
                         ::testing::Values(BlockedCase{"HugeP", 2e15, 1e15, 5.0},
                                           BlockedCase{"SmallP", 50.0, 50.0, NaN}),
                         [](const auto& info) { return std::string(info.param.name); });

class SolveLayoutTest : public ::testing::TestWithParam<Layout> {};

// Only X[1, 0] and X[1, 2] change, overwritten whatever they held; every other byte of the
// buffer (other rows, the diagonal, columns beyond the last row, gaps) stays as it was.
TEST_P(SolveLayoutTest, WritesOnlyTheOpponentCellsOfTheHomeRow) {
    Schedule x(3, 5, GetParam());
    x.set(1, 1, 40.0);
    x.set(1, 2, 30.0);
    x.set(1, 3, 31.0);
    x.set(1, 4, 32.0);
    x.set(0, 4, 12.0);
    x.set(2, 3, 13.0);
    const Schedule before = x;
    EXPECT_EQ(solve_home_team(x.view(), 1, model_with(1, {4.0}, 50.0)), 50.0);
    Schedule expected = before;
    expected.set(1, 0, 4.0);
    expected.set(1, 2, NaN);
    EXPECT_EQ(x.bytes(), expected.bytes());
    EXPECT_EQ(bits_of(x.get(1, 2)), QUIET_NAN_BITS);
}

INSTANTIATE_TEST_SUITE_P(SolveHomeTeam, SolveLayoutTest, ::testing::ValuesIn(testing::ALL_LAYOUTS),
                         [](const auto& info) { return testing::layout_name(info.param); });

struct FailureCase {
    const char* name;
    std::uint64_t rows, cols;
    std::uint64_t team_idx;
    std::uint64_t team_in_sets_home;
    std::string message_part;
};

class SolveFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SolveFailureTest, StopsAndLeavesXUnchanged) {
    const FailureCase& c = GetParam();
    const ModelState model = model_with(c.team_in_sets_home, {4.0, 6.0}, 10.0);
    Schedule x(c.rows, c.cols);
    for (std::uint64_t i = 0; i < c.rows; ++i)
        for (std::uint64_t j = 0; j < c.cols; ++j)
            if (i != j) x.set(i, j, 20.0 + 3.0 * static_cast<double>(i * c.cols + j));
    const Schedule before = x;
    const std::string message = stop_message([&] { solve_home_team(x.view(), c.team_idx, model); });
    EXPECT_TRUE(testing::contains(message, c.message_part)) << message;
    EXPECT_EQ(x.bytes(), before.bytes());
}

INSTANTIATE_TEST_SUITE_P(
    SolveHomeTeam, SolveFailureTest,
    ::testing::Values(FailureCase{"NotInSetsHome", 3, 3, 1, 2, "team_idx not in sets_home"},
                      FailureCase{"TeamBeyondRows", 3, 3, 5, 5, "index 5 is not below length 3"},
                      // Rows of teams 0 and 1 pass; the last opponent's column is missing.
                      FailureCase{"LastOpponentBeyondColumns", 3, 2, 0, 0,
                                  "index 2 is not below length 2"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShapeCase {
    const char* name;
    std::uint64_t rows, cols;
    const char* message;
};

class SolveShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// X's shape is refused before anything sized by it (opponents, padded matrix) is allocated:
// 10^12 rows end like 5 rows. Zero strides let every cell alias one double.
TEST_P(SolveShapeTest, RefusedShapesAllocateNothingSizedByThem) {
    const ShapeCase& c = GetParam();
    double cell = EMPTY_ROUND;
    for (std::uint64_t rows : {std::uint64_t{5}, c.rows}) {
        const ScheduleView x{reinterpret_cast<char*>(&cell), rows, c.cols, 0, 0};
        EXPECT_EQ(stop_message([&] { solve_home_team(x, 0, model_with(0, {4.0}, 1.0)); }),
                  c.message)
            << rows;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SolveHomeTeam, SolveShapeTest,
    ::testing::Values(ShapeCase{"NoColumns", 1'000'000'000'000, 0,
                                "array index out of bounds: index 0 is not below length 0"},
                      ShapeCase{"OneColumn", 1'000'000'000'000, 1,
                                "array index out of bounds: index 1 is not below length 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SolveHomeTeam, NotInSetsHomeIsExactMessage) {
    Schedule x(2, 2);
    EXPECT_EQ(stop_message([&] { solve_home_team(x.view(), 1, model_with(0, {1.0}, 1.0)); }),
              "team_idx not in sets_home");
}

}  // namespace
}  // namespace brisval
