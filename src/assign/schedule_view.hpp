// A view of the caller's schedule array by byte strides: plain C++, no NumPy.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/internal_stop.hpp"

namespace brisval {

inline constexpr double EMPTY_ROUND = 9999.0;

// Cell (i, j) lives at data + i * row_stride + j * col_stride, as NumPy lays it out.
// Strides may be negative and cells unaligned, so cells are copied with memcpy.
struct ScheduleView {
    char* data = nullptr;
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::int64_t row_stride = 0;
    std::int64_t col_stride = 0;

    // Address of a cell known to be inside the shape.
    char* cell_address(std::uint64_t i, std::uint64_t j) const noexcept {
        assert(i < rows && j < cols);
        return data + static_cast<std::ptrdiff_t>(i) * row_stride +
               static_cast<std::ptrdiff_t>(j) * col_stride;
    }

    double read_unchecked(std::uint64_t i, std::uint64_t j) const noexcept {
        double value;
        std::memcpy(&value, cell_address(i, j), sizeof value);
        return value;
    }

    // Bounds-checked read: row index first, then column index.
    double read(std::uint64_t i, std::uint64_t j,
                std::source_location where = std::source_location::current()) const {
        check_index(i, rows, where);
        check_index(j, cols, where);
        return read_unchecked(i, j);
    }

    void write(std::uint64_t i, std::uint64_t j, double value,
               std::source_location where = std::source_location::current()) const {
        check_index(i, rows, where);
        check_index(j, cols, where);
        std::memcpy(cell_address(i, j), &value, sizeof value);
    }
};

}  // namespace brisval
