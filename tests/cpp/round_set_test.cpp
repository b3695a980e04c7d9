#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/round_set.hpp"
#include "test_support.hpp"

namespace brisval {
namespace {

using testing::I64_MAX;
using testing::I64_MIN;

struct RoundSetCase {
    const char* name;
    std::vector<std::int64_t> given;     // as a caller passes them
    std::vector<std::int64_t> distinct;  // what the set holds, ascending
    std::vector<std::int64_t> absent;
};

// Each round once, whatever the order and the repeats given; the extremes of int64 and the
// neighbours of every held round are told apart.
const RoundSetCase ROUND_SET_CASES[] = {
    {"Empty", {}, {}, {0, -1, I64_MIN, I64_MAX}},
    {"Sorted", {1, 4, 9}, {1, 4, 9}, {0, 2, 3, 5, 8, 10}},
    {"Unsorted", {9, 1, 4}, {1, 4, 9}, {0, 2, 5, 10}},
    {"Repeats", {3, 3, -2, 3, -2}, {-2, 3}, {-3, -1, 2, 4}},
    {"Extremes",
     {I64_MAX, 0, I64_MIN, I64_MAX},
     {I64_MIN, 0, I64_MAX},
     {I64_MIN + 1, -1, 1, I64_MAX - 1}},
};

class RoundSetTest : public ::testing::TestWithParam<RoundSetCase> {};

TEST_P(RoundSetTest, HoldsEachRoundOnce) {
    const RoundSetCase& c = GetParam();
    const RoundSet built(c.given);
    RoundSet inserted;
    for (std::int64_t round : c.given) inserted.insert(round);
    for (const RoundSet* set : {&built, static_cast<const RoundSet*>(&inserted)}) {
        EXPECT_EQ(std::vector<std::int64_t>(set->begin(), set->end()), c.distinct);
        EXPECT_EQ(set->size(), c.distinct.size());
        for (std::int64_t round : c.distinct) EXPECT_TRUE(set->contains(round)) << round;
        for (std::int64_t round : c.absent) EXPECT_FALSE(set->contains(round)) << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundSetTest, ::testing::ValuesIn(ROUND_SET_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisval
