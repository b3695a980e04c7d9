// A fixed-size array of doubles aligned to a cache line, so that the solver's vector loads
// and stores never straddle two lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "common/internal_stop.hpp"

namespace brisval {

class AlignedDoubles {
public:
    static constexpr std::size_t ALIGNMENT = 64;

    AlignedDoubles(std::size_t size, double fill) : AlignedDoubles(size, Unfilled{}) {
        std::fill_n(data_, size, fill);
    }

    // Uninitialised: for a buffer whose every entry the owner writes before reading any.
    struct Unfilled {};
    AlignedDoubles(std::size_t size, Unfilled)
        : raw_(allocate(size)), data_(aligned_start(raw_.get())), size_(size) {}

    double* data() noexcept { return data_; }
    const double* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    struct Free {
        void operator()(std::byte* p) const noexcept { ::operator delete(p); }
    };

    // A plain allocation with room to move up to the next line: an aligned operator new
    // (memalign) measured several hundred instructions dearer per call than malloc.
    static std::unique_ptr<std::byte[], Free> allocate(std::size_t size) {
        constexpr std::size_t most =
            (std::numeric_limits<std::size_t>::max() - ALIGNMENT) / sizeof(double);
        if (size > most) stop("capacity overflow");
        return std::unique_ptr<std::byte[], Free>(static_cast<std::byte*>(
            ::operator new(std::max<std::size_t>(size, 1) * sizeof(double) + ALIGNMENT - 1)));
    }

    static double* aligned_start(std::byte* raw) noexcept {
        const auto address = reinterpret_cast<std::uintptr_t>(raw);
        const std::size_t skip = (ALIGNMENT - address % ALIGNMENT) % ALIGNMENT;
        // Storage of no declared type: the doubles begin their lifetimes as written.
        return reinterpret_cast<double*>(raw + skip);
    }

    std::unique_ptr<std::byte[], Free> raw_;
    double* data_;
    std::size_t size_;
};

}  // namespace brisval
