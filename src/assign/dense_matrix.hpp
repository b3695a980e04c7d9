// A dense row-major float64 matrix that owns its buffer.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "common/internal_stop.hpp"

namespace brisval {

class DenseMatrix {
public:
    DenseMatrix() = default;

    // All entries start at `fill`. Throws std::bad_alloc when memory runs out.
    DenseMatrix(std::size_t rows, std::size_t cols, double fill = 0.0)
        : rows_(rows), cols_(cols), data_(allocate(rows, cols)) {
        for (std::size_t k = 0; k < rows * cols; ++k) data_[k] = fill;
    }

    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return cols_; }
    std::size_t size() const noexcept { return rows_ * cols_; }

    double* data() noexcept { return data_.get(); }
    const double* data() const noexcept { return data_.get(); }
    double* row(std::size_t r) noexcept { return data_.get() + r * cols_; }
    const double* row(std::size_t r) const noexcept { return data_.get() + r * cols_; }

    double& operator()(std::size_t r, std::size_t c) noexcept {
        assert(r < rows_ && c < cols_);
        return data_[r * cols_ + c];
    }
    double operator()(std::size_t r, std::size_t c) const noexcept {
        assert(r < rows_ && c < cols_);
        return data_[r * cols_ + c];
    }

    // Gives up ownership of the buffer (allocated with new[]) to the caller.
    [[nodiscard]] double* release_buffer() noexcept { return data_.release(); }

private:
    static std::unique_ptr<double[]> allocate(std::size_t rows, std::size_t cols) {
        // rows * cols * 8 must fit the address range before anything is allocated.
        if (cols != 0 && rows > std::numeric_limits<std::size_t>::max() / 8 / cols)
            stop("capacity overflow");
        return std::unique_ptr<double[]>(new double[rows * cols]);
    }

    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::unique_ptr<double[]> data_;
};

}  // namespace brisval
