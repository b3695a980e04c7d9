#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "assign/aligned_buffer.hpp"
#include "test_support.hpp"

namespace brisval {
namespace {

bool aligned(const void* data) { return reinterpret_cast<std::uintptr_t>(data) % CACHE_LINE == 0; }

// Blocks held at the same time never share a byte, whether new or kept, small or too large
// to keep, and each is aligned and as long as asked; a block given back is handed out again.
TEST(ScratchBlocks, HeldBlocksAreAlignedLongEnoughAndApart) {
    const std::vector<std::size_t> sizes = {0, 1, 8, 200, 200, 4096, 65536, 65537, 300000};
    for (int round = 0; round < 3; ++round) {
        std::vector<scratch::Block> held;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            held.push_back(scratch::take(sizes[k]));
            EXPECT_TRUE(aligned(held.back().data));
            EXPECT_GE(held.back().bytes, std::max<std::size_t>(sizes[k], 1));
            std::memset(held.back().data, static_cast<int>(k), sizes[k]);
        }
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const auto* bytes = static_cast<const unsigned char*>(held[k].data);
            for (std::size_t b = 0; b < sizes[k]; ++b) ASSERT_EQ(bytes[b], k) << "block " << k;
        }
        for (const scratch::Block& block : held) scratch::give_back(block);
    }
    const scratch::Block first = scratch::take(1000);
    scratch::give_back(first);
    const scratch::Block again = scratch::take(1000);
    EXPECT_EQ(again.data, first.data);
    scratch::give_back(again);
}

// A thread that ends frees what it kept (the leak check of the sanitized run shows it), and
// a block taken on one thread may be given back on another.
TEST(ScratchBlocks, BlocksMoveBetweenThreadsAndEndWithThem) {
    scratch::Block moved;
    std::thread([&] {
        scratch::give_back(scratch::take(512));
        moved = scratch::take(2048);
    }).join();
    std::thread([&] { scratch::give_back(moved); }).join();
    AlignedDoubles doubles(9, 1.5);
    EXPECT_TRUE(aligned(doubles.data()));
    EXPECT_EQ(doubles.data()[8], 1.5);
}

}  // namespace
}  // namespace brisval
