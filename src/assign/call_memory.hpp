// The buffers of one call, from one block that the call allocates and frees.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <new>

#include "assign/solver_state.hpp"

namespace brisval {

// Buffers are taken in turn from the block, and all given back with it when the call ends;
// what does not fit comes from the heap. Nothing outlives the call. A home-team solve of a
// small schedule made nine allocations, each a malloc and a free: 4% to 5% of its time.
class CallMemory {
public:
    explicit CallMemory(std::size_t bytes)
        : block_(static_cast<std::byte*>(::operator new(bytes))),
          arena_(block_.get(), bytes, std::pmr::new_delete_resource()) {}

    // Enough for all that a call with n_home priced rows of `size` columns allocates, priced
    // and solved: its padded rows, half as much again and 8 KiB (the bench's workloads,
    // n = 10 to 80 and ITC2021, use 60% to 84% of that), so that little is set aside unused.
    // At most 1 MiB: beside the solve of a matrix that large, the rest costs little from the
    // heap.
    static std::size_t for_rows(std::size_t n_home, std::size_t size) {
        constexpr std::size_t most = std::size_t{1} << 20;
        const std::size_t rows = std::min(n_home, most) + 1;
        const std::size_t padded = sizeof(double) * rows * solver_stride(std::min(size, most));
        return std::min(padded + padded / 2 + 8192, most);
    }

    std::pmr::memory_resource* resource() noexcept { return &arena_; }

private:
    struct Free {
        void operator()(std::byte* p) const noexcept { ::operator delete(p); }
    };
    std::unique_ptr<std::byte[], Free> block_;
    std::pmr::monotonic_buffer_resource arena_;  // after the block it carves up
};

}  // namespace brisval
