// A fixed-size array of doubles aligned to a cache line, so that the solver's vector loads
// and stores never straddle two lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "common/internal_stop.hpp"

namespace brisval {

class AlignedDoubles {
public:
    static constexpr std::size_t ALIGNMENT = 64;

    AlignedDoubles(std::size_t size, double fill) : data_(allocate(size)), size_(size) {
        std::fill_n(data_.get(), size, fill);
    }

    // Uninitialised: for a buffer whose every entry the owner writes before reading any.
    struct Unfilled {};
    AlignedDoubles(std::size_t size, Unfilled) : data_(allocate(size)), size_(size) {}

    double* data() noexcept { return data_.get(); }
    const double* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }

private:
    struct Free {
        void operator()(double* p) const noexcept {
            ::operator delete(p, std::align_val_t{ALIGNMENT});
        }
    };

    static std::unique_ptr<double, Free> allocate(std::size_t size) {
        if (size > std::numeric_limits<std::size_t>::max() / sizeof(double))
            stop("capacity overflow");
        return std::unique_ptr<double, Free>(static_cast<double*>(::operator new(
            std::max<std::size_t>(size, 1) * sizeof(double), std::align_val_t{ALIGNMENT})));
    }

    std::unique_ptr<double, Free> data_;
    std::size_t size_;
};

}  // namespace brisval
