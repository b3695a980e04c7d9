// Fixed-size arrays aligned to a cache line, so that the solver's vector loads and stores
// never straddle two lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

#include "common/internal_stop.hpp"

namespace brisval {

inline constexpr std::size_t CACHE_LINE = 64;

// Aligned blocks for the buffers of one call. A thread keeps a few small blocks that it
// gave back for its next calls: at small sizes a solve otherwise spends about a tenth of
// its time in the allocator, whose slow path serves blocks of these sizes (measured).
namespace scratch {

struct Block {
    void* data = nullptr;
    std::size_t bytes = 0;  // the capacity, at least what was asked for
};

// A block of at least `bytes` bytes (one when 0), aligned to CACHE_LINE; its contents are
// unspecified. Throws std::bad_alloc as operator new does.
Block take(std::size_t bytes);
// Ends the use of a block from take: the thread may keep it for a later take.
void give_back(Block block) noexcept;

}  // namespace scratch

template <class T>
class AlignedArray {
    static_assert(std::is_trivial_v<T>, "entries live in raw blocks");

public:
    static constexpr std::size_t ALIGNMENT = CACHE_LINE;

    AlignedArray(std::size_t size, T fill) : AlignedArray(size, Unfilled{}) {
        std::fill_n(data(), size, fill);
    }

    // Uninitialised: for a buffer whose every entry the owner writes before reading any.
    struct Unfilled {};
    AlignedArray(std::size_t size, Unfilled)
        : block_(scratch::take(bytes_for(size))), size_(size) {}

    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;
    AlignedArray(AlignedArray&& other) noexcept
        : block_(std::exchange(other.block_, {})), size_(std::exchange(other.size_, 0)) {}
    AlignedArray& operator=(AlignedArray&& other) noexcept {
        std::swap(block_, other.block_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~AlignedArray() {
        if (block_.data != nullptr) scratch::give_back(block_);
    }

    T* data() noexcept { return static_cast<T*>(block_.data); }
    const T* data() const noexcept { return static_cast<const T*>(block_.data); }
    std::size_t size() const noexcept { return size_; }

private:
    static std::size_t bytes_for(std::size_t size) {
        if (size > std::numeric_limits<std::size_t>::max() / sizeof(T)) stop("capacity overflow");
        return size * sizeof(T);
    }

    scratch::Block block_;
    std::size_t size_;
};

using AlignedDoubles = AlignedArray<double>;

}  // namespace brisval
