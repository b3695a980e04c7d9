// What the tree loop asks of an instruction set: the column loops, as a concept, and the
// pieces that every instruction set's loops share.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "assign/solver_state.hpp"

namespace brisval::tree_loop {

inline constexpr double INF = std::numeric_limits<double>::infinity();

// The smallest slack outside the tree and its column; the lowest column wins a tie.
struct SlackMinimum {
    double value;
    std::size_t column;
};

// The column loops over y in [0, s.end), each returning the minimum of the new slacks:
//   start(costs, label, s, row): slack[y] = (label + col_label[y]) + costs[y], slack_row[y] = row;
//   relax(costs, label, s, row, shift): v = slack[y] - shift, alt = (label + col_label[y]) +
//       costs[y]; v > alt (strict) replaces v and sets slack_row[y] = row; slack[y] = v;
//   minimum(s): the minimum of the slacks as they stand;
//   zero_bits(costs, label, s, bits, from): for y in [from, s.end), bit y of `bits` is set when
//       (label + col_label[y]) + costs[y] is zero (see write_zero_bits);
//   shift_slacks(s, delta, bits): slack[y] -= delta, bit y of `bits` set when it is then zero.
// (label + col) + cost equals the solver's (label + col) - weight exactly, the weight being
// the negated cost. A column in the tree has a NaN slack, which no comparison picks or
// replaces. Every kernel gives the same bits.
template <class Loops>
concept ColumnLoops = requires(const double* costs, double label, SolverState& s, double row,
                               double shift, std::uint64_t* bits, std::size_t from) {
    { Loops::start(costs, label, s, row) } -> std::same_as<SlackMinimum>;
    { Loops::relax(costs, label, s, row, shift) } -> std::same_as<SlackMinimum>;
    { Loops::minimum(s) } -> std::same_as<SlackMinimum>;
    { Loops::zero_bits(costs, label, s, bits, from) } -> std::same_as<void>;
    { Loops::shift_slacks(s, shift, bits) } -> std::same_as<void>;
};

// Local copies of the state's column arrays and end for a vector loop: its stores could
// otherwise alias the state, which would then be read again after each of them.
struct ColumnArrays {
    const double* col_label;
    double* slack;
    double* slack_row;
    std::size_t end;
};

inline ColumnArrays column_arrays(const SolverState& s) {
    return {s.col_label, s.slack, s.slack_row, s.end};
}

// Bit sets of zero slacks are written a word at a time (a byte store and a wider load of
// the same word would stall). For y in [from, s.end): bit y of `bits`, given by `eight(y)`
// for columns y to y + 7; bits below `from` stay as they are. from and end are multiples of
// eight, and end never shrinks during a solve, so bits past it are still clear. (The bound
// is read from the state at every turn: a local copy of it measured slower.)
template <class EightBits>
[[gnu::always_inline]] inline void write_zero_bits(std::uint64_t* bits, std::size_t from,
                                                   const SolverState& s, const EightBits& eight) {
    if (s.end <= 64) {  // one word, the common case of small matrices: one bound per step
        if (from >= s.end) return;  // the bits from there on are clear already
        std::uint64_t word = bits[0] & ((std::uint64_t{1} << from) - 1);
        for (std::size_t y = from; y < s.end; y += 8)
            word |= static_cast<std::uint64_t>(eight(y)) << y;
        bits[0] = word;
        return;
    }
    for (std::size_t base = from / 64 * 64; base < s.end; base += 64) {
        const std::size_t first = std::max(from, base);
        std::uint64_t word =
            first > base ? bits[base / 64] & ((std::uint64_t{1} << (first - base)) - 1) : 0;
        for (std::size_t y = first; y < base + 64 && y < s.end; y += 8)
            word |= static_cast<std::uint64_t>(eight(y)) << (y - base);
        bits[base / 64] = word;
    }
}

}  // namespace brisval::tree_loop
