// Shared helpers of the core tests: constants, schedule arrays in any memory layout, the
// solver's kernels and paths by name, stop capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "assign/assignment.hpp"
#include "assign/schedule_view.hpp"
#include "common/internal_stop.hpp"

namespace brisval::testing {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double INF = std::numeric_limits<double>::infinity();
inline constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
// The integer path's cost bound, written here apart from the solver's own constant.
inline constexpr double TWO_TO_50 = 1125899906842624.0;

// How the cells of a schedule sit in memory. All but the first exercise byte strides that a
// NumPy view can have: transposed, reversed, non-contiguous and unaligned.
enum class Layout {
    RowMajor,
    ColumnMajor,
    RowsReversed,
    ColumnsReversedColumnMajor,
    SparseUnaligned,
};

inline const char* layout_name(Layout layout) {
    switch (layout) {
        case Layout::RowMajor:
            return "RowMajor";
        case Layout::ColumnMajor:
            return "ColumnMajor";
        case Layout::RowsReversed:
            return "RowsReversed";
        case Layout::ColumnsReversedColumnMajor:
            return "ColumnsReversedColumnMajor";
        case Layout::SparseUnaligned:
            return "SparseUnaligned";
    }
    return "?";
}

inline const std::vector<Layout> ALL_LAYOUTS = {
    Layout::RowMajor, Layout::ColumnMajor, Layout::RowsReversed, Layout::ColumnsReversedColumnMajor,
    Layout::SparseUnaligned};

// A schedule array that owns its bytes. Bytes that hold no cell keep a fill pattern, so a
// comparison of the whole buffer also catches writes outside the cells.
class Schedule {
public:
    Schedule(std::uint64_t rows, std::uint64_t cols, Layout layout = Layout::RowMajor)
        : bytes_(rows * cols * 16 + 16, std::uint8_t{0xA5}) {
        const auto r = static_cast<std::int64_t>(rows);
        const auto c = static_cast<std::int64_t>(cols);
        std::int64_t base = 0, row_stride = 8 * c, col_stride = 8;
        switch (layout) {
            case Layout::RowMajor:
                break;
            case Layout::ColumnMajor:
                row_stride = 8, col_stride = 8 * r;
                break;
            case Layout::RowsReversed:
                base = r > 0 ? (r - 1) * 8 * c : 0, row_stride = -8 * c;
                break;
            case Layout::ColumnsReversedColumnMajor:
                base = c > 0 ? (c - 1) * 8 * r : 0, row_stride = 8, col_stride = -8 * r;
                break;
            case Layout::SparseUnaligned:
                base = 1, row_stride = 16 * c, col_stride = 16;
                break;
        }
        base_ = base;
        view_ = {first_cell(), rows, cols, row_stride, col_stride};
        for (std::uint64_t i = 0; i < rows; ++i)
            for (std::uint64_t j = 0; j < cols; ++j) set(i, j, EMPTY_ROUND);
    }

    // Copies share nothing: the view is re-pointed at the copy's own bytes.
    Schedule(const Schedule& other) : bytes_(other.bytes_), base_(other.base_), view_(other.view_) {
        view_.data = first_cell();
    }
    Schedule& operator=(const Schedule&) = delete;

    void set(std::uint64_t i, std::uint64_t j, double value) { view_.write(i, j, value); }
    double get(std::uint64_t i, std::uint64_t j) const { return view_.read(i, j); }
    const ScheduleView& view() const { return view_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    char* first_cell() { return reinterpret_cast<char*>(bytes_.data()) + base_; }

    std::vector<std::uint8_t> bytes_;
    std::int64_t base_ = 0;  // byte offset of cell (0, 0)
    ScheduleView view_;
};

inline std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Table rows print as their name when a parameterised test fails.
template <class Case>
    requires requires(const Case& c) { std::string(c.name); }
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every solver kernel and path, for tests over all of them.
inline const auto KERNELS =
    ::testing::Values(SolverKernel::Portable, SolverKernel::Avx2, SolverKernel::Avx512);
inline const auto PATHS = ::testing::Values(SolverPath::Chosen, SolverPath::Dense,
                                            SolverPath::Pristine, SolverPath::Integer);

inline const char* kernel_name(SolverKernel kernel) {
    switch (kernel) {
        case SolverKernel::Portable:
            return "Portable";
        case SolverKernel::Avx2:
            return "Avx2";
        case SolverKernel::Avx512:
            return "Avx512";
    }
    return "?";
}

inline const char* path_name(SolverPath path) {
    switch (path) {
        case SolverPath::Chosen:
            return "Chosen";
        case SolverPath::Dense:
            return "Dense";
        case SolverPath::Pristine:
            return "Pristine";
        case SolverPath::Integer:
            return "Integer";
    }
    return "?";
}

// "<case>_<kernel>" and "<case>_<kernel>_<path>" for tests over a table of cases (the first
// element of the parameter tuple) and kernels (the second) and paths (the third).
template <class Info>
std::string case_and_kernel(const Info& info) {
    return std::string(std::get<0>(info.param).name) + "_" + kernel_name(std::get<1>(info.param));
}

template <class Info>
std::string case_kernel_and_path(const Info& info) {
    return case_and_kernel(info) + "_" + path_name(std::get<2>(info.param));
}

#define SKIP_UNLESS_SUPPORTED(kernel)     \
    if (!solver_kernel_supported(kernel)) \
    GTEST_SKIP() << "CPU lacks " << ::brisval::testing::kernel_name(kernel)

// The message of the internal stop that `action` raises, or "" when it returns normally.
template <class Action>
std::string stop_message(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const InternalStop& stopped) {
        return stopped.message();
    }
    return "";
}

}  // namespace brisval::testing

// What the test files use unqualified. In each file's unnamed namespace, where the table
// rows are declared, so that GoogleTest's printer finds operator<< for them.
namespace brisval {
namespace {
using testing::operator<<;
using testing::bits_of;
using testing::case_and_kernel;
using testing::case_kernel_and_path;
using testing::I64_MAX;
using testing::I64_MIN;
using testing::INF;
using testing::kernel_name;
using testing::KERNELS;
using testing::Layout;
using testing::NaN;
using testing::path_name;
using testing::PATHS;
using testing::Schedule;
using testing::stop_message;
using testing::TWO_TO_50;
}  // namespace
}  // namespace brisval
