/*
 * Checks the matrix priced by build_cost_matrix, where entry (j, k) belongs to home round H[j] and
 * opponent O[k]. Tests built on the PricingTest fixture place games in a small schedule, switch on
 * the model rule in question and read back either FORBIDDEN_COST or a sum of gap penalties.
 * Separate suites cover the order of index checks, the shape for empty lists and the conversions
 * of the reference core. The last suite prices one scenario in each memory layout and compares it
 * bit by bit with the row-major result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "assign/cost_matrix.hpp"
#include "reference_core.hpp"
#include "test_support.hpp"

namespace brisval {
namespace {

// The table must not be empty, because size() - 1 would wrap around to a huge bound. {0, 10, 6, 3,
// 1} gives a largest priced gap of 4.
ModelState model_with_penalties(std::vector<std::int64_t> table) {
    ModelState model;
    // Must come before the move below, which leaves table without its entries.
    model.max_penalty_gap = table.size() - 1;
    model.penalty_table = std::move(table);
    return model;
}

// Row 1 yields 5, 7 and NaN, then column 1 yields 7 and 3. The diagonal cell is listed twice, once
// from each pass, and NaN is kept because only the empty marker is skipped.
TEST(TeamRounds, RowThenColumnSkippingOnlyEmptyRound) {
    Schedule x(3, 3);
    x.set(1, 0, 5.0);
    x.set(1, 1, 7.0);  // the diagonal is both a home and an away entry
    x.set(1, 2, NaN);
    x.set(2, 1, 3.0);
    x.set(0, 2, 4.0);  // neither row 1 nor column 1
    const std::vector<double> rounds = reference::team_rounds(x.view(), 1);
    ASSERT_EQ(rounds.size(), 5u);
    EXPECT_EQ(rounds[0], 5.0);
    EXPECT_EQ(rounds[1], 7.0);
    EXPECT_TRUE(std::isnan(rounds[2]));
    EXPECT_EQ(rounds[3], 7.0);
    EXPECT_EQ(rounds[4], 3.0);
}

// Home team 0, opponents 1..3; teams 4..7 are partners that only carry games.
class PricingTest : public ::testing::Test {
protected:
    // Tests refer to the teams by these indices. The partners lie outside the opponents that are
    // priced, so a game against one adds a round to a team without filling a return-game cell.
    static constexpr std::uint64_t HOME = 0;
    static constexpr std::uint64_t FIRST_PARTNER = 4;

    // `team` hosts the partner teams in these rounds, one game each.
    void home_games(std::uint64_t team, const std::vector<double>& rounds) {
        // Round k goes to partner 4 + k, so the 8 columns leave space for four rounds. A second
        // call for the same team starts again at partner 4 and overwrites.
        for (std::size_t k = 0; k < rounds.size(); ++k) x.set(team, FIRST_PARTNER + k, rounds[k]);
    }

    DenseMatrix price(const std::vector<double>& H, const std::vector<std::uint64_t>& O = {1}) {
        return build_cost_matrix(x.view(), HOME, H, O, model);
    }

    // Prices one home round against opponent 1 alone, the default opponent list, so the matrix is
    // 1 by 1.
    double entry(double h) { return price({h})(0, 0); }

    Schedule x{8, 8};
    // A default model has m = 0, a spacing bound of 2, no forbidden sets and a penalty of 0 for
    // any gap. Whole rounds that differ are then neither blocked nor priced, so a test sees just
    // the rule it switches on.
    ModelState model;
};

// The home team's nearest games to round 5 are at 2 and 9, gaps 3 and 4, which cost 3 and 1. The
// opponent's game at 4 has gap 1 and costs 10. The sum is 14.
TEST_F(PricingTest, WorkedExampleSumsNearestGapsOfBothTeams) {
    model = model_with_penalties({0, 10, 6, 3, 1});
    home_games(HOME, {2.0});
    x.set(FIRST_PARTNER + 1, HOME, 9.0);  // away game of the home team
    home_games(1, {4.0});
    EXPECT_EQ(entry(5.0), 14.0);
}

// One candidate round h for the home team, priced under the given spacing bound; blocked tells
// whether its row must be forbidden.
struct OwnBlockCase {
    const char* name;
    double spacing_bound;
    double h;
    bool blocked;
};

class OwnBlockTest : public PricingTest, public ::testing::WithParamInterface<OwnBlockCase> {};

// A home round that the home team's own games rule out is forbidden in every column.
TEST_P(OwnBlockTest, WholeRowFollowsHomeTeamGames) {
    const OwnBlockCase& c = GetParam();
    model.spacing_bound = c.spacing_bound;
    // The home team ends up with games at 5, 10 and 20: one at home, one away and one against
    // opponent 1. The opponents 2 and 3 have none, so a block in their columns can come only from
    // the home team.
    home_games(HOME, {5.0});
    x.set(FIRST_PARTNER, HOME, 10.0);
    x.set(HOME, 1, 20.0);  // a round already in the home team's row counts like any game
    const DenseMatrix costs = price({c.h}, {1, 2, 3});
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ(costs(0, k) == FORBIDDEN_COST, c.blocked) << "column " << k;
}

// A round is crowded when its distance to a game plus 1 is below the bound. Round 6 is 1 away from
// 5: 2 is not below 2, but it is below 3. Round 7 gives 3, which is free at bound 3, and 5.5 gives
// 1.5, blocked at 2. Comparisons with NaN are false, so the last case stays free even at bound 50.
INSTANTIATE_TEST_SUITE_P(Pricing, OwnBlockTest,
                         ::testing::Values(OwnBlockCase{"ClashHomeGame", 2.0, 5.0, true},
                                           OwnBlockCase{"ClashAwayGame", 2.0, 10.0, true},
                                           OwnBlockCase{"ClashRoundAlreadyInRow", 2.0, 20.0, true},
                                           OwnBlockCase{"AdjacentFreeAtBound2", 2.0, 6.0, false},
                                           OwnBlockCase{"AdjacentCrowdedAtBound3", 3.0, 6.0, true},
                                           OwnBlockCase{"DistanceTwoFreeAtBound3", 3.0, 7.0, false},
                                           OwnBlockCase{"FractionalCrowdedAtBound2", 2.0, 5.5,
                                                        true},
                                           OwnBlockCase{"NaNRoundNeverBlocked", 50.0, NaN, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The home team has no games here, so no row is forbidden as a whole and each block must come from
// the opponent of that column. Columns 0 to 2 stand for opponents 1 to 3.
TEST_F(PricingTest, OpponentGamesBlockOnlyTheirColumn) {
    model.spacing_bound = 3.0;
    home_games(1, {6.0});
    x.set(FIRST_PARTNER, 3, 11.0);  // away game of opponent 3
    const DenseMatrix costs = price({6.0, 7.0, 8.0, 11.0, 12.0}, {1, 2, 3});
    const bool expected_forbidden[5][3] = {
        {true, false, false},   // clash with opponent 1
        {true, false, false},   // crowded by opponent 1 (|1| + 1 < 3)
        {false, false, false},  // |2| + 1 = 3 is not below the bound
        {false, false, true},   // clash with opponent 3's away game
        {false, false, true},   // crowded by it
    };
    for (std::size_t j = 0; j < 5; ++j)
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(costs(j, k) == FORBIDDEN_COST, expected_forbidden[j][k]) << j << "," << k;
}

// The home round h is a candidate for the game in which the home team hosts the opponent;
// return_game is the round of the reverse fixture, and m is the distance required between them.
struct SeparationCase {
    const char* name;
    double m;
    double return_game;  // X[o, t]
    double h;
    bool blocked;
};

class SeparationTest : public PricingTest, public ::testing::WithParamInterface<SeparationCase> {};

// The return game also counts as an ordinary game of both teams. The default spacing bound of 2
// lets whole rounds lie next to it, so a block here comes from m alone.
TEST_P(SeparationTest, ReturnGameMustBeAtLeastMAway) {
    const SeparationCase& c = GetParam();
    model.m = c.m;
    x.set(1, HOME, c.return_game);
    EXPECT_EQ(entry(c.h) == FORBIDDEN_COST, c.blocked);
}

// With m = 3 and a return game at 5, rounds 7 and 3 are 2 away and blocked, while 8 and 2 are
// exactly 3 away and free. An unplayed return game is not exempt: its marker enters the
// subtraction as a number. Round 5 lies 9994 from it, so m = 9994 leaves it free and m = 9995
// blocks it.
INSTANTIATE_TEST_SUITE_P(
    Pricing, SeparationTest,
    ::testing::Values(SeparationCase{"CloserThanM", 3.0, 5.0, 7.0, true},
                      SeparationCase{"ExactlyMIsAllowed", 3.0, 5.0, 8.0, false},
                      SeparationCase{"EarlierExactlyM", 3.0, 5.0, 2.0, false},
                      SeparationCase{"EarlierCloser", 3.0, 5.0, 3.0, true},
                      SeparationCase{"DistanceEqualToMAllowed", 1.0, 5.0, 6.0, false},
                      SeparationCase{"AdjacentWithM2", 2.0, 5.0, 6.0, true},
                      SeparationCase{"MZeroNeverBlocks", 0.0, 5.0, 6.0, false},
                      SeparationCase{"NegativeMNeverBlocks", -4.0, 5.0, 6.0, false},
                      SeparationCase{"EmptyReturnGameFar", 3.0, EMPTY_ROUND, 5.0, false},
                      SeparationCase{"EmptyReturnGameHugeM", 9995.0, EMPTY_ROUND, 5.0, true},
                      SeparationCase{"EmptyReturnGameMAtDistance", 9994.0, EMPTY_ROUND, 5.0, false},
                      SeparationCase{"NaNReturnGameNeverBlocks", 1000.0, NaN, 5.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// forbidden_round is the single entry in the opponent's set; h is the home round that is converted
// to an integer key and looked up there.
struct ForbiddenCase {
    const char* name;
    std::int64_t forbidden_round;
    double h;
    bool blocked;
};

class ForbiddenSetTest : public PricingTest, public ::testing::WithParamInterface<ForbiddenCase> {};

// The schedule stays empty, so neither a clash nor crowding can forbid the entry and the outcome
// shows the lookup alone.
TEST_P(ForbiddenSetTest, HomeRoundIsTruncatedSaturatingIntoTheKey) {
    const ForbiddenCase& c = GetParam();
    model.sets_forbidden[1] = {c.forbidden_round};
    EXPECT_EQ(entry(c.h) == FORBIDDEN_COST, c.blocked);
}

// Both 3.7 and 3.0 become key 3, and -3.7 becomes -3, not -4. NaN becomes 0, so a set holding 0
// blocks it. The literal 9223372036854775808.0 is 2^63, one more than the largest int64, and is
// clamped to that largest value, as are 1e300 and infinity.
INSTANTIATE_TEST_SUITE_P(
    Pricing, ForbiddenSetTest,
    ::testing::Values(ForbiddenCase{"Whole", 3, 3.0, true},
                      ForbiddenCase{"FractionTruncated", 3, 3.7, true},
                      ForbiddenCase{"OtherRound", 3, 4.0, false},
                      ForbiddenCase{"NegativeTruncatesTowardZero", -3, -3.7, true},
                      ForbiddenCase{"NegativeNotFloored", -4, -3.7, false},
                      ForbiddenCase{"SmallNegativeIsZero", 0, -0.9, true},
                      ForbiddenCase{"NaNIsZero", 0, NaN, true},
                      ForbiddenCase{"NaNIsNotOtherRounds", 3, NaN, false},
                      ForbiddenCase{"AboveRangeSaturates", I64_MAX, 1e300, true},
                      ForbiddenCase{"JustAboveRangeSaturates", I64_MAX, 9223372036854775808.0,
                                    true},
                      ForbiddenCase{"InfinitySaturates", I64_MAX, INF, true},
                      ForbiddenCase{"BelowRangeSaturates", I64_MIN, -1e19, true},
                      ForbiddenCase{"MinusInfinitySaturates", I64_MIN, -INF, true},
                      ForbiddenCase{"LowestExactValue", I64_MIN, -9223372036854775808.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One input with its expected result in both integer types, since the two ranges clamp at
// different ends.
struct ConversionCase {
    const char* name;
    double value;
    std::int64_t as_int64;
    std::uint64_t as_uint64;
};

class ReferenceConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// The yardstick's conversions, by their rule: truncate toward zero, saturate, NaN gives 0.
// Pricing's own are held to the yardstick by every priced matrix (fast_vs_reference_test).
TEST_P(ReferenceConversionTest, TruncateTowardZeroSaturateNaNIsZero) {
    const ConversionCase& c = GetParam();
    EXPECT_EQ(reference::saturating_int64(c.value), c.as_int64);
    EXPECT_EQ(reference::saturating_uint64(c.value), c.as_uint64);
}

// Neither 2^63 - 1 nor 2^64 - 1 has an exact double. The first doubles outside the two ranges are
// therefore 2^63 and 2^64 themselves, named below.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr double TWO_TO_63 = 9223372036854775808.0;
constexpr double TWO_TO_64 = 18446744073709551616.0;

INSTANTIATE_TEST_SUITE_P(
    Pricing, ReferenceConversionTest,
    ::testing::Values(ConversionCase{"NaN", NaN, 0, 0}, ConversionCase{"Zero", 0.0, 0, 0},
                      ConversionCase{"NegativeZero", -0.0, 0, 0},
                      ConversionCase{"FractionTruncated", 2.9, 2, 2},
                      ConversionCase{"NegativeFractionTowardZero", -2.9, -2, 0},
                      ConversionCase{"SmallNegative", -0.5, 0, 0},
                      ConversionCase{"LargestBelowTwoTo63", 9223372036854774784.0,
                                     9223372036854774784, 9223372036854774784u},
                      ConversionCase{"TwoTo63", TWO_TO_63, I64_MAX, 9223372036854775808u},
                      ConversionCase{"MinusTwoTo63", -TWO_TO_63, I64_MIN, 0},
                      ConversionCase{"BelowMinusTwoTo63", -9223372036854777856.0, I64_MIN, 0},
                      ConversionCase{"LargestBelowTwoTo64", 18446744073709549568.0, I64_MAX,
                                     18446744073709549568u},
                      ConversionCase{"TwoTo64", TWO_TO_64, I64_MAX, U64_MAX},
                      ConversionCase{"Huge", 1e300, I64_MAX, U64_MAX},
                      ConversionCase{"Infinity", INF, I64_MAX, U64_MAX},
                      ConversionCase{"MinusInfinity", -INF, I64_MIN, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PricingTest, OnlyTheOpponentsForbiddenSetCounts) {
    model.sets_forbidden[HOME] = {3};
    model.sets_forbidden[2] = {3};
    // An empty set must behave like a missing one.
    model.sets_forbidden[3] = {};
    const DenseMatrix costs = price({3.0}, {1, 2, 3});
    EXPECT_EQ(costs(0, 0), 0.0);  // opponent 1 has no set; the home team's own set is unused
    EXPECT_EQ(costs(0, 1), FORBIDDEN_COST);
    EXPECT_EQ(costs(0, 2), 0.0);
}

// Settings are chosen so that a NaN taken for a game would show. Every gap from 0 to 4 costs 5 and
// the bound of 100 forbids rounds less than 99 away, so a result of exactly 0.0 means that no rule
// reacted.
TEST_F(PricingTest, NaNCellsAndNaNHomeRoundNeverClashCrowdOrBorder) {
    model = model_with_penalties({5, 5, 5, 5, 5});
    model.spacing_bound = 100.0;
    home_games(HOME, {NaN});
    home_games(1, {NaN, NaN});
    x.set(1, HOME, NaN);
    EXPECT_EQ(entry(5.0), 0.0);
    // A NaN home round is blocked by nothing and has no gaps, even next to real games.
    home_games(2, {6.0});
    const DenseMatrix costs = price({NaN}, {1, 2});
    EXPECT_EQ(costs(0, 0), 0.0);
    EXPECT_EQ(costs(0, 1), 0.0);
}

// Games of the home team and of opponent 1 around the candidate round h, with the penalty table
// indexed by gap. At most four games fit per team, the limit of home_games.
struct GapCase {
    const char* name;
    std::vector<std::int64_t> penalty_table;
    std::vector<double> home_team_games;
    std::vector<double> opponent_games;
    double h;
    double expected;
};

class GapPricingTest : public PricingTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(GapPricingTest, EntryIsTheWrappedSumOfNearestGapPenalties) {
    const GapCase& c = GetParam();
    model = model_with_penalties(c.penalty_table);
    home_games(HOME, c.home_team_games);
    home_games(1, c.opponent_games);
    // Comparing bit patterns also tells 0.0 from -0.0, which compare equal as doubles.
    EXPECT_EQ(bits_of(entry(c.h)), bits_of(c.expected)) << entry(c.h);
}

// Each non-zero penalty has its own decimal digit, so a sum reveals which gaps were added and how
// often: 602 is two gaps of 3 and two of 1.
const std::vector<std::int64_t> DISTINCT = {0, 1, 20, 300, 4000};

// In OnlyNearestGameEachSide the games at 7 and 1 have gaps 2 and 4, giving 20 + 4000; the game at
// 9 is farther on the same side as 7 and is ignored. A gap of 2.5 is cut to 2. Sums wrap in 64
// bits: four times I64_MAX is 2^65 - 4, which wraps to -4, and twice I64_MIN wraps to 0. The total
// becomes a double only at the end, so 2^53 + 1 rounds to 2^53.
INSTANTIATE_TEST_SUITE_P(
    Pricing, GapPricingTest,
    ::testing::Values(
        GapCase{"AllFourGaps", DISTINCT, {2.0, 8.0}, {4.0, 6.0}, 5.0, 602.0},
        GapCase{"OnlyNearestGameEachSide", DISTINCT, {7.0, 9.0, 1.0}, {}, 5.0, 4020.0},
        GapCase{"FractionalNextGapTruncated", DISTINCT, {7.5}, {}, 5.0, 20.0},
        GapCase{"FractionalPreviousGapTruncated", DISTINCT, {}, {2.5}, 5.0, 20.0},
        GapCase{"GapBeyondTableAddsNothing", DISTINCT, {10.0}, {0.0}, 5.0, 0.0},
        GapCase{"HugeGapAddsNothing", DISTINCT, {1e300}, {-1e300}, 5.0, 0.0},
        GapCase{"InfiniteGapAddsNothing", DISTINCT, {INF}, {-INF}, 5.0, 0.0},
        GapCase{"NegativePenalties", {0, -5, -7}, {6.0}, {3.0}, 5.0, -12.0},
        GapCase{"LargePenaltyExceedsForbidden", {0, 0, 20000000}, {7.0}, {}, 5.0, 20000000.0},
        GapCase{"SumWrapsAround", {0, I64_MAX}, {4.0, 6.0}, {4.0, 6.0}, 5.0, -4.0},
        GapCase{"MinimumTwiceWrapsToZero", {0, I64_MIN}, {6.0}, {4.0}, 5.0, 0.0},
        GapCase{
            "SumRoundsToNearestDouble", {0, 9007199254740993}, {6.0}, {}, 5.0, 9007199254740992.0},
        GapCase{"SumCanEqualForbiddenCost", {0, 9999998, 1}, {6.0}, {3.0}, 5.0, FORBIDDEN_COST}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows and columns follow the lists as given, without merging repeats. For round 5 the home gap of
// 3 costs 300; opponent 1 is 4 away, beyond the table, and opponent 2 is 1 away and adds 1. For
// round 7 the home gap of 5 is free and opponent 1 is 2 away, which costs 20, while opponent 2 has
// round 7 forbidden.
TEST_F(PricingTest, RepeatedHomeRoundsAndOpponentsRepeatRowsAndColumns) {
    model = model_with_penalties({0, 1, 20, 300});
    home_games(HOME, {2.0});
    home_games(1, {9.0});
    home_games(2, {6.0});
    model.sets_forbidden[2] = {7};
    const DenseMatrix costs = price({5.0, 7.0, 5.0}, {1, 2, 1});
    const double expected[3][3] = {{300, 301, 300}, {20, FORBIDDEN_COST, 20}, {300, 301, 300}};
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(costs(j, k), expected[j][k]) << j << k;
}

// Schedule size, home team t, home rounds H and opponents O of one call. expected is a part of the
// stop message, not the whole text.
struct BoundsCase {
    const char* name;
    std::uint64_t rows, cols;
    std::uint64_t t;
    std::vector<double> H;
    std::vector<std::uint64_t> O;
    std::string expected;  // "" when no stop is expected
};

class BoundsOrderTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(BoundsOrderTest, FirstOutOfRangeReadStops) {
    const BoundsCase& c = GetParam();
    const Schedule x(c.rows, c.cols);
    const ModelState model;
    // A call that finishes must yield an empty message, which is what the cases without a stop
    // compare against.
    const std::string message =
        stop_message([&] { build_cost_matrix(x.view(), c.t, c.H, c.O, model); });
    if (c.expected.empty())
        EXPECT_EQ(message, "");
    else
        EXPECT_TRUE(testing::contains(message, "out of bounds") &&
                    testing::contains(message, c.expected))
            << message;
}

// The index named in the message shows which check ran first. The home team is checked against
// rows, then columns, then the opponents in list order, so {1, 8, 6} reports 8. Checks run even
// when H or O is empty. On a 0 by 0 schedule team 4 itself is not reported: opponent 3 is, and
// without opponents nothing stops.
INSTANTIATE_TEST_SUITE_P(
    Pricing, BoundsOrderTest,
    ::testing::Values(
        BoundsCase{"HomeTeamBeyondRows", 2, 5, 3, {1.0}, {0}, "index 3 is not below length 2"},
        BoundsCase{"HomeTeamBeyondColumns", 6, 3, 4, {1.0}, {0}, "index 4 is not below length 3"},
        BoundsCase{"HomeTeamBeforeOpponents", 3, 3, 7, {1.0}, {9}, "index 7 "},
        BoundsCase{"OpponentsInListOrder", 3, 3, 0, {1.0}, {1, 8, 6}, "index 8 "},
        BoundsCase{"OpponentCheckedWithoutHomeRounds", 3, 3, 0, {}, {5}, "index 5 "},
        BoundsCase{"OpponentBeyondColumnsOnly", 4, 2, 0, {}, {3}, "index 3 is not below length 2"},
        BoundsCase{"HomeTeamCheckedWithoutOpponents", 3, 3, 3, {1.0}, {}, "index 3 "},
        BoundsCase{
            "EmptyArrayStillReadsReturnGame", 0, 0, 4, {}, {3}, "index 3 is not below length 0"},
        BoundsCase{"EmptyArrayWithoutOpponents", 0, 0, 4, {1.0}, {}, ""},
        // Refused before the pricing allocates anything sized by the 10^12 rows.
        BoundsCase{"ManyRowsNoColumns",
                   1'000'000'000'000,
                   0,
                   0,
                   {1.0},
                   {},
                   "index 0 is not below length 0"},
        BoundsCase{"RectangularInRange", 3, 5, 1, {1.0}, {0, 2}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty list makes its own dimension 0 and leaves the other at full length, so callers still
// see the shape they asked for.
TEST(CostMatrixShape, EmptyListsGiveEmptyDimensions) {
    const Schedule x(3, 3);
    const ModelState model;
    const std::vector<double> H = {1.0, 2.0};
    const std::vector<std::uint64_t> O = {1, 2};
    const DenseMatrix no_rows = build_cost_matrix(x.view(), 0, {}, O, model);
    EXPECT_EQ(no_rows.rows(), 0u);
    EXPECT_EQ(no_rows.cols(), 2u);
    const DenseMatrix no_cols = build_cost_matrix(x.view(), 0, H, {}, model);
    EXPECT_EQ(no_cols.rows(), 2u);
    EXPECT_EQ(no_cols.cols(), 0u);
}

class LayoutTest : public ::testing::TestWithParam<Layout> {};

// Cell (i, j) is found through the strides alone, so any layout prices the same.
TEST_P(LayoutTest, EveryMemoryLayoutPricesTheSame) {
    const auto fill = [](Schedule& x) {
        x.set(0, 3, 2.0);
        x.set(4, 0, 9.0);
        x.set(1, 4, 4.0);
        x.set(1, 0, 12.0);
        x.set(2, 4, NaN);
        x.set(3, 2, 6.0);
        x.set(0, 5, 15.0);  // a column beyond the last row
    };
    // Both schedules get the same cells and differ only in layout, with the row-major one giving
    // the expected values. Five rows by six columns also keeps the two extents distinguishable.
    Schedule row_major(5, 6);
    Schedule strided(5, 6, GetParam());
    fill(row_major);
    fill(strided);
    ModelState model = model_with_penalties({0, 10, 6, 3, 1, 7});
    model.spacing_bound = 3.0;
    model.m = 2.0;
    model.sets_forbidden[2] = {8};
    // The home team plays at 2, 9, 12 and 15, so rounds 8, 10 and 13 are crowded at bound 3 and
    // rounds 5 and 7 can carry prices. Round 7 against opponent 1, who plays at 4 and 12, has home
    // gaps 5 and 2 and opponent gaps 3 and 5, costing 7 + 6 + 3 + 7 = 23.
    const std::vector<double> H = {5.0, 7.0, 8.0, 10.0, 13.0};
    const std::vector<std::uint64_t> O = {1, 2, 3, 4};
    const DenseMatrix expected = build_cost_matrix(row_major.view(), 0, H, O, model);
    const DenseMatrix actual = build_cost_matrix(strided.view(), 0, H, O, model);
    std::size_t priced = 0;
    for (std::size_t j = 0; j < H.size(); ++j)
        for (std::size_t k = 0; k < O.size(); ++k) {
            EXPECT_EQ(bits_of(actual(j, k)), bits_of(expected(j, k))) << j << "," << k;
            // Adds 1 for each entry that is neither forbidden nor zero. Without this count two
            // matrices full of FORBIDDEN_COST would also pass.
            priced += expected(j, k) != FORBIDDEN_COST && expected(j, k) != 0.0;
        }
    EXPECT_GT(priced, 0u);  // the scenario exercises gaps, not only forbidden cells
}

INSTANTIATE_TEST_SUITE_P(Pricing, LayoutTest, ::testing::ValuesIn(testing::ALL_LAYOUTS),
                         [](const auto& info) { return testing::layout_name(info.param); });

}  // namespace
}  // namespace brisval
