// A fixed-size array of doubles aligned to a cache line, so that the solver's vector loads
// and stores never straddle two lines. From a call's block (CallMemory) that costs a few
// instructions; the heap's aligned allocation (the default) costs several hundred more than a
// plain malloc, which only the general entry points and the tests pay.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory_resource>
#include <utility>

#include "common/internal_stop.hpp"

namespace brisval {

class AlignedDoubles {
public:
    static constexpr std::size_t ALIGNMENT = 64;

    // Uninitialised: for a buffer whose every entry the owner writes before reading any.
    struct Unfilled {};
    AlignedDoubles(std::size_t size, Unfilled,
                   std::pmr::memory_resource* memory = std::pmr::new_delete_resource())
        : memory_(memory), bytes_(bytes_for(size)), size_(size) {
        // Storage of no declared type: the doubles begin their lifetimes as written.
        data_ = static_cast<double*>(memory_->allocate(bytes_, ALIGNMENT));
    }
    AlignedDoubles(std::size_t size, double fill,
                   std::pmr::memory_resource* memory = std::pmr::new_delete_resource())
        : AlignedDoubles(size, Unfilled{}, memory) {
        std::fill_n(data_, size, fill);
    }

    AlignedDoubles(AlignedDoubles&& other) noexcept
        : memory_(other.memory_),
          bytes_(other.bytes_),
          size_(other.size_),
          data_(std::exchange(other.data_, nullptr)) {}
    AlignedDoubles& operator=(AlignedDoubles&&) = delete;
    ~AlignedDoubles() {
        if (data_ != nullptr) memory_->deallocate(data_, bytes_, ALIGNMENT);
    }

    double* data() noexcept { return data_; }
    const double* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    static std::size_t bytes_for(std::size_t size) {
        if (size > std::numeric_limits<std::size_t>::max() / sizeof(double))
            stop("capacity overflow");
        return std::max<std::size_t>(size, 1) * sizeof(double);
    }

    std::pmr::memory_resource* memory_;
    std::size_t bytes_;
    std::size_t size_;
    double* data_;
};

}  // namespace brisval
