// The solver's per-root loop, written once over the column loops of an instruction set
// (ColumnLoops). Everything here is inlined into each instruction set's entry point.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <limits>

#include "assign/column_loops.hpp"
#include "assign/solver_state.hpp"
#include "common/internal_stop.hpp"

namespace brisval::tree_loop {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Every loop below ends within a bound that its comment derives. A correct solver never
// reaches one; passing it is a fault of the solver, stopped here rather than looped on.
inline constexpr const char* LOOP_BOUND_MESSAGE = "assignment solver passed a loop bound";

[[gnu::always_inline]] inline void adjust_tree_labels(SolverState& s, std::size_t n_rows,
                                                      std::size_t n_cols, double delta) {
    s.labels_initial = false;
    for (std::size_t k = 0; k < n_rows; ++k) s.row_label[s.tree_rows[k]] -= delta;
    for (std::size_t k = 0; k < n_cols; ++k) s.col_label[s.tree_cols[k]] += delta;
}

// Continues the tree of rows tree_rows[0, n_rows) and columns tree_cols[0, n_cols) from the
// smallest slack `found` until it reaches an unmatched column; returns it. Every pass takes
// a column, and a tree holds at most root + 1 <= rows of them (the check below).
template <ColumnLoops Loops>
[[gnu::always_inline]] inline std::size_t finish_tree(SolverState& s, std::size_t n_rows,
                                                      std::size_t n_cols, SlackMinimum found) {
    for (;;) {
        const std::size_t y = found.column;
        // With no finite slack the scan keeps its start values: delta +inf, x = 0, y = 0.
        const bool any = found.value < INF;
        const double delta = any ? s.slack[y] : INF;
        const std::size_t x = any ? static_cast<std::size_t>(s.slack_row[y]) : 0;
        // Strict >: a delta of exactly 0 leaves labels and slacks alone. The slacks outside
        // the tree are shifted by the next column loop; +0.0 shifts nothing. (No result can
        // show this rule: x - 0.0 is x, and no column label is -0.0. It keeps the bit-set
        // paths on.)
        double shift = 0.0;
        if (delta > 0.0) {
            adjust_tree_labels(s, n_rows, n_cols, delta);
            shift = delta;
            s.pristine = false;
        }
        s.tree_parent[y] = x;
        // Only costs so large that labels overflow can keep a tree growing past rows + 1.
        check(n_cols < s.costs.rows + 1, "assignment labels overflowed");
        s.tree_cols[n_cols++] = y;
        ++s.passes;
        s.slack[y] = NaN;
        const std::size_t x2 = s.col_match[y];
        if (x2 == NO_MATCH) return y;
        s.tree_rows[n_rows++] = x2;
        found = Loops::relax(s.costs.row(x2), s.row_label[x2], s, static_cast<double>(x2), shift);
    }
}

// Grows the alternating tree from `root` with the column loops alone.
template <ColumnLoops Loops>
[[gnu::always_inline]] inline std::size_t grow_tree(SolverState& s, std::size_t root) {
    s.tree_rows[0] = root;
    return finish_tree<Loops>(
        s, 1, 0, Loops::start(s.costs.row(root), s.row_label[root], s, static_cast<double>(root)));
}

// Brings the kept set of priced row x, unchanged since its label last fell, up to date with
// the column labels that rose since it was last brought (epoch mask_epoch[x]). A rise by
// delta > 0 leaves no zero slack at a column for a row whose label stays (all slacks are
// >= 0), and a tree raises, at each of its shifts, all its columns so far: so when the rises
// of a word since then all came from the word's last tree, they are the columns that tree
// raised, cleared here. Otherwise the set is cut back to that word, to be rebuilt. O(words).
inline void bring_up_to_date(SolverState& s, std::size_t x, std::uint64_t* mask) {
    const std::size_t since = s.mask_epoch[x];
    const std::size_t words = (s.mask_end[x] + 63) / 64;
    for (std::size_t w = 0; w < words; ++w) {
        if (s.word_epoch[w] <= since) continue;
        if (s.word_before[w] > since) {
            s.mask_end[x] = w * 64;
            break;
        }
        mask[w] &= ~s.word_raised[w];
    }
    s.mask_epoch[x] = s.epoch;
}

// The columns where row x has slack zero, over [0, end). A priced row's set is kept from one
// root to the next (row_masks, when there), exact over [0, mask_end[x]) for the current
// labels: it is extended when `end` grows, dropped when the row's label falls
// (forget_tree_masks) and brought up to date with the column labels that rose in between.
// `Words` is that of the tree (TreeBits): with one word, every set is kept up to date.
template <ColumnLoops Loops, std::size_t Words>
[[gnu::always_inline]] inline const std::uint64_t* zero_columns_of(SolverState& s, std::size_t x) {
    if (s.row_masks == nullptr || x >= s.costs.top_rows) {
        Loops::zero_bits(s.costs.row(x), s.row_label[x], s, s.row_bits, 0);
        return s.row_bits;
    }
    std::uint64_t* mask = s.row_masks + x * s.words;
    if constexpr (Words != 1)
        if (s.mask_epoch[x] != s.epoch) bring_up_to_date(s, x, mask);
    if (s.mask_end[x] < s.end) {
        Loops::zero_bits(s.costs.row(x), s.row_label[x], s, mask, s.mask_end[x]);
        s.mask_end[x] = s.end;
    }
    return mask;
}

// After a positive delta. The tree rows' labels fell: their sets are rebuilt when next
// needed (and stay exact until then: a row's set is cut back or extended only when read).
// The tree columns' labels rose: a new epoch, recorded on their words for the other rows
// to be brought up to date when next read. O(words) and O(1) per tree row.
//
// While the tree loop runs on one word (end <= 64, and so in every tree before), the other
// rows' sets are cleared here: a short loop without branches over one word a row, cheaper
// than a check at every read. Then no epoch begins.
template <std::size_t Words>
inline void forget_tree_masks(SolverState& s, const std::uint64_t* tree_bits, std::size_t n_rows,
                              std::size_t words) {
    const std::size_t root = s.tree_rows[0];
    for (std::size_t k = 0; k < n_rows; ++k)
        if (s.tree_rows[k] < s.costs.top_rows) s.mask_end[s.tree_rows[k]] = 0;
    if constexpr (Words == 1) {
        const std::uint64_t keep = ~tree_bits[0];
        std::uint64_t* const masks = s.row_masks;
        // Locals: a store to the sets could alias the state's sizes.
        const std::size_t stride = s.words;
        const std::size_t top_rows = s.costs.top_rows;
        for (std::size_t x = 0; x < top_rows; ++x) masks[x * stride] &= keep;
        return;
    }
    const std::size_t epoch = ++s.epoch;
    for (std::size_t w = 0; w < words; ++w) {
        if (tree_bits[w] == 0) continue;
        // The tree's columns only grow: its last shift raised all that its earlier ones did.
        if (s.word_tree[w] != root) s.word_before[w] = s.word_epoch[w];
        s.word_tree[w] = root;
        s.word_raised[w] = tree_bits[w];
        s.word_epoch[w] = epoch;
    }
}

// The bit sets of one masked tree: its columns (tree), the pending rows' zeros outside it
// (zeros), the relaxed rows' zeros outside it (dense) and the columns it took from those
// (from_dense). With their length fixed at compile time they are locals, which the compiler
// keeps in registers: as the state's arrays they would be reloaded after every store to an
// index array, which may alias them. Otherwise they are the state's arrays, cleared when the
// tree is done.
template <std::size_t Words>
struct TreeBits {
    std::uint64_t tree[Words] = {};
    std::uint64_t zeros[Words] = {};
    std::uint64_t dense[Words] = {};
    std::uint64_t from_dense[Words] = {};

    explicit TreeBits(SolverState&) {}
    static constexpr std::size_t words(const SolverState&) { return Words; }
    // Word w of one of the sets, by selection: indexing a local array by a run-time value
    // would move it to memory.
    static std::uint64_t word(const std::uint64_t (&bits)[Words], std::size_t w) {
        std::uint64_t found = 0;
        for (std::size_t k = 0; k < Words; ++k) found = k == w ? bits[k] : found;
        return found;
    }
    static void add(std::uint64_t (&bits)[Words], std::size_t w, std::uint64_t bit) {
        for (std::size_t k = 0; k < Words; ++k) bits[k] |= k == w ? bit : 0;
    }
    // shift_slacks leaves the zeros of the shifted slacks in the state's dense_zeros.
    void take_dense(const SolverState& s) { std::copy_n(s.dense_zeros, Words, dense); }
    // The state's dense_zeros too: a later root with more columns reads them as its own
    // (TreeBits<0>), and a stale zero there would name a row outside its tree.
    void clear(SolverState& s) { std::fill_n(s.dense_zeros, Words, 0); }
};

template <>
struct TreeBits<0> {
    std::uint64_t* tree;
    std::uint64_t* zeros;
    std::uint64_t* dense;
    std::uint64_t* from_dense;

    explicit TreeBits(SolverState& s)
        : tree(s.tree_bits),
          zeros(s.zero_cols),
          dense(s.dense_zeros),
          from_dense(s.from_dense_bits) {}
    static std::size_t words(const SolverState& s) { return (s.end + 63) / 64; }
    static std::uint64_t word(const std::uint64_t* bits, std::size_t w) { return bits[w]; }
    static void add(std::uint64_t* bits, std::size_t w, std::uint64_t bit) { bits[w] |= bit; }
    // Between roots the state's sets are clear.
    bool all_clear(std::size_t words) const {
        for (const std::uint64_t* bits : {tree, zeros, dense, from_dense})
            if (std::any_of(bits, bits + words, [](std::uint64_t w) { return w != 0; }))
                return false;
        return true;
    }
    void take_dense(const SolverState&) {}
    void clear(SolverState& s) {
        for (std::uint64_t* bits : {tree, zeros, dense, from_dense}) std::fill_n(bits, words(s), 0);
    }
};

// A tree grown through bit sets (see grow_tree_masked). The rows that must be relaxed,
// relax_rows[0, n_relax), are the tree rows in entry order less those that `skips` leaves
// out; the first `folded` of them are relaxed into the dense slacks, whose zeros outside the
// tree are dense_zeros (rows from slack_row). The others are pending: their zeros outside
// the tree are zero_cols, and the row of each is the first pending row with that zero:
// zero_log holds, `words` apart, the zeros that each of relax_rows added.
struct MaskedTree {
    std::size_t n_rows = 1;
    std::size_t n_cols = 0;
    std::size_t n_relax = 1;
    std::size_t folded = 0;
    std::size_t shared_row = NO_MATCH;  // the tree's unplaced row of smallest label, if any
};

// Adds the columns outside the tree where row relax_rows[k] has slack zero to the pending
// zeros, and those it added to its entry of the log; a column already there keeps its row,
// which entered the tree earlier (TieRuleTest/FirstTreeRowKeepsAZero).
template <ColumnLoops Loops, std::size_t Words>
[[gnu::always_inline]] inline void add_zero_columns(SolverState& s, TreeBits<Words>& b,
                                                    std::size_t k, std::size_t words) {
    const std::uint64_t* zeros = zero_columns_of<Loops, Words>(s, s.relax_rows[k]);
    std::uint64_t* const log = s.zero_log + k * words;
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t fresh = zeros[w] & ~b.tree[w] & ~b.zeros[w];
        b.zeros[w] |= fresh;
        log[w] = fresh;
    }
}

// The tree rows of all the tree's columns, from the log, when the column loops take over
// the tree (none was taken from the dense zeros: they come only after a shift).
template <std::size_t Words>
[[gnu::always_inline]] inline void set_tree_parents(SolverState& s, const TreeBits<Words>& b,
                                                    const MaskedTree& t, std::size_t words) {
    for (std::size_t k = 0; k < t.n_relax; ++k)
        for (std::size_t w = 0; w < words; ++w)
            for (std::uint64_t taken = s.zero_log[k * words + w] & b.tree[w]; taken != 0;
                 taken &= taken - 1)
                s.tree_parent[w * 64 + static_cast<std::size_t>(std::countr_zero(taken))] =
                    s.relax_rows[k];
}

// The tree rows of the columns on the path that ends at `y`, the tree done: from slack_row for
// a column taken from the dense zeros (an entry of a column in the tree no longer changes),
// else the row whose log entry holds it. Along the path back to the root each row entered
// before the one after it, so one sweep down the log finds them all: at most n_relax steps,
// and the path has at most `rows` columns (the checks).
template <std::size_t Words>
[[gnu::always_inline]] inline void set_path_parents(SolverState& s, const TreeBits<Words>& b,
                                                    const MaskedTree& t, std::size_t y,
                                                    std::size_t words) {
    std::size_t k = t.n_relax;
    for (std::size_t step = 0; step < s.costs.rows; ++step) {
        const std::size_t w = y / 64;
        const std::uint64_t bit = std::uint64_t{1} << (y % 64);
        std::size_t r;
        if ((b.word(b.from_dense, w) & bit) != 0) {
            r = static_cast<std::size_t>(s.slack_row[y]);
        } else {
            do {
                check(k > 0, LOOP_BOUND_MESSAGE);
                --k;
            } while ((s.zero_log[k * words + w] & bit) == 0);
            r = s.relax_rows[k];
        }
        s.tree_parent[y] = r;
        y = s.row_match[r];
        if (y == NO_MATCH) return;
    }
    stop(LOOP_BOUND_MESSAGE);
}

// Rows past top_rows share one cost row. One entering with a label >= that of an unplaced
// row already in the tree has every slack >= that row's, which entered earlier: its
// relaxation can never strictly lower a slack, nor give a column its first zero. The two
// labels move together while both are in the tree, so this holds for the whole tree.
inline bool skips(SolverState& s, MaskedTree& t, std::size_t x) {
    if (x < s.costs.top_rows) return false;
    if (t.shared_row != NO_MATCH && s.row_label[x] >= s.row_label[t.shared_row]) return true;
    t.shared_row = x;
    return false;
}

// Relaxes the pending rows into the dense slacks in entry order; returns the smallest slack
// outside the tree. The first relaxation is the root's start, after which the tree columns
// are marked NaN: a column's slack from before it joined the tree is never read again.
// Exact while no label has changed since the pending rows entered (each relaxation then
// computes the same values whenever it runs, and rows that `skips` left out change nothing).
template <ColumnLoops Loops>
[[gnu::always_inline]] inline SlackMinimum fold(SolverState& s, MaskedTree& t) {
    std::size_t k = t.folded;
    SlackMinimum found{INF, 0};
    bool found_is_current = false;
    if (k == 0) {
        const std::size_t root = s.tree_rows[0];
        found = Loops::start(s.costs.row(root), s.row_label[root], s, static_cast<double>(root));
        for (std::size_t c = 0; c < t.n_cols; ++c) s.slack[s.tree_cols[c]] = NaN;
        found_is_current = t.n_cols == 0;
        k = 1;
    }
    for (; k < t.n_relax; ++k) {
        const std::size_t x = s.relax_rows[k];
        found = Loops::relax(s.costs.row(x), s.row_label[x], s, static_cast<double>(x), 0.0);
        found_is_current = true;
    }
    t.folded = t.n_relax;
    return found_is_current ? found : Loops::minimum(s);
}

// The lowest column of `own` that no row is matched to, or NO_MATCH.
[[gnu::always_inline]] inline std::size_t lowest_unmatched(const std::uint64_t* own,
                                                           const std::uint64_t* matched,
                                                           std::size_t words) {
    for (std::size_t w = 0; w < words; ++w)
        if (const std::uint64_t free = own[w] & ~matched[w]; free != 0)
            return w * 64 + static_cast<std::size_t>(std::countr_zero(free));
    return NO_MATCH;
}

// The columns below v, word by word: `v_word` is the last word that holds any.
struct ColumnsBelow {
    std::size_t v_word;
    std::uint64_t in_last_word;

    explicit ColumnsBelow(std::size_t v)
        : v_word(v / 64), in_last_word((std::uint64_t{1} << (v % 64)) - 1) {}
    std::uint64_t operator()(std::size_t w) const {
        return w < v_word ? ~std::uint64_t{0} : in_last_word;
    }
};

// While no label has moved, every matched row was a root with the zeros it had then: when
// none of them has a zero at an unmatched column below v, none can be reached.
[[gnu::always_inline]] inline bool roots_reach_free_below(const SolverState& s,
                                                          const ColumnsBelow& below) {
    std::uint64_t reachable = 0;
    for (std::size_t w = 0; w <= below.v_word; ++w)
        reachable |= s.root_zeros[w] & ~s.matched_cols[w] & below(w);
    return reachable != 0;
}

// Adds the zeros of row r below v that are not reached yet to `reach` and `todo`; true when
// one of them is unmatched (then the sets are left half done: the search is over).
template <ColumnLoops Loops, std::size_t Words>
[[gnu::always_inline]] inline bool spread_zeros(SolverState& s, std::size_t r,
                                                const ColumnsBelow& below, std::uint64_t* reach,
                                                std::uint64_t* todo) {
    const std::uint64_t* zeros = zero_columns_of<Loops, Words>(s, r);
    for (std::size_t k = 0; k <= below.v_word; ++k) {
        const std::uint64_t fresh = zeros[k] & below(k) & ~reach[k];
        if ((fresh & ~s.matched_cols[k]) != 0) return true;
        reach[k] |= fresh;
        todo[k] |= fresh;
    }
    return false;
}

// Whether the zeros reached from `own` below v, through the rows matched to the columns
// reached, hold an unmatched column.
template <ColumnLoops Loops, std::size_t Words>
[[gnu::always_inline]] inline bool reaches_free_below(SolverState& s, std::size_t root,
                                                      const std::uint64_t* own,
                                                      const ColumnsBelow& below,
                                                      std::uint64_t* reach, std::uint64_t* todo) {
    const std::size_t v_word = below.v_word;
    for (std::size_t w = 0; w <= v_word; ++w) reach[w] = todo[w] = own[w] & below(w);
    // Rows past top_rows share a cost row: one with a label >= that of such a row already
    // reached has no zero that row lacks (see skips).
    double shared_label = root >= s.costs.top_rows ? s.row_label[root] : INF;
    // The answer does not depend on the order of the visits: sweeps up the words, each
    // visiting every column in todo, until one finds none. A column enters todo only when it
    // enters reach, which only grows: at most 64 words' worth of columns are visited, and
    // every sweep but the last visits one.
    const std::size_t most_visits = (v_word + 1) * 64;
    std::size_t visits = 0;
    for (std::size_t sweep = 0; sweep <= most_visits; ++sweep) {
        const std::size_t visits_before = visits;
        for (std::size_t w = 0; w <= v_word; ++w) {
            // The word's columns as they stand: the next visit's column does not wait for
            // the zeros of this one, so the reads of rows and their sets overlap.
            std::uint64_t batch = todo[w];
            todo[w] = 0;
            for (; batch != 0; batch &= batch - 1) {
                check(++visits <= most_visits, LOOP_BOUND_MESSAGE);
                const std::size_t c = w * 64 + static_cast<std::size_t>(std::countr_zero(batch));
                const std::size_t r = s.col_match[c];
                if (r >= s.costs.top_rows) {
                    if (s.row_label[r] >= shared_label) continue;
                    shared_label = s.row_label[r];
                }
                if (spread_zeros<Loops, Words>(s, r, below, reach, todo)) return true;
            }
        }
        if (visits == visits_before) return false;
    }
    stop(LOOP_BOUND_MESSAGE);
}

// Before a tree is grown: the column where the tree from `root` ends when no label changes
// on the way and the column is one of root's own zeros (`own`), or NO_MATCH when that does
// not hold. Let v be the lowest unmatched column among root's zeros. Each pass takes the
// lowest zero outside the tree, so the tree ends at v, in the pass that takes it, unless an
// unmatched column below v gets a zero first: until then the passes take matched columns
// below v, reached through the zeros of their rows, and v's row is root, the first row with
// a zero there. So when the zeros reached that way hold no unmatched column below v, the
// tree ends at v with root as its row, and its other passes change nothing that lasts: no
// label moves and the path is root to v. `reach` and `todo` are scratch of `words` words.
template <ColumnLoops Loops, std::size_t Words>
[[gnu::always_inline]] inline std::size_t ends_at_own_zero(SolverState& s, std::size_t root,
                                                           const std::uint64_t* own,
                                                           std::size_t words, std::uint64_t* reach,
                                                           std::uint64_t* todo) {
    const std::size_t v = lowest_unmatched(own, s.matched_cols, words);
    if (v == NO_MATCH || v == s.lowest_free) return v;  // nothing unmatched lies below the lowest
    const ColumnsBelow below(v);
    if (s.labels_initial && !roots_reach_free_below(s, below)) return v;
    return reaches_free_below<Loops, Words>(s, root, own, below, reach, todo) ? NO_MATCH : v;
}

// The root enters the tree: it is relaxed first, and its zeros are the first pending ones.
template <ColumnLoops Loops, std::size_t Words>
[[gnu::always_inline]] inline void plant_root(SolverState& s, TreeBits<Words>& b, MaskedTree& t,
                                              std::size_t root, std::size_t words) {
    s.tree_rows[0] = root;
    s.relax_rows[0] = root;
    skips(s, t, root);
    add_zero_columns<Loops>(s, b, 0, words);
    if (s.labels_initial)
        for (std::size_t w = 0; w < words; ++w) s.root_zeros[w] |= b.zeros[w];
}

// ends_at_own_zero over the root's zeros, with scratch in registers when the bit sets'
// length is fixed, else in the state.
template <ColumnLoops Loops, std::size_t Words>
[[gnu::always_inline]] inline std::size_t known_end(SolverState& s, const TreeBits<Words>& b,
                                                    std::size_t root, std::size_t words) {
    if constexpr (Words == 0) {
        return ends_at_own_zero<Loops, Words>(s, root, b.zeros, words, s.reach_bits, s.todo_bits);
    } else {
        std::uint64_t reach[Words], todo[Words];
        return ends_at_own_zero<Loops, Words>(s, root, b.zeros, words, reach, todo);
    }
}

// No zero outside the tree, in exact arithmetic: the labels move by the smallest slack, a
// positive delta, and the zeros of the shifted slacks become the relaxed rows' zeros.
// `shifts` counts the calls for this tree (the bound is derived in grow_tree_masked).
template <ColumnLoops Loops, std::size_t Words>
[[gnu::always_inline]] inline void shift_labels(SolverState& s, TreeBits<Words>& b,
                                                const MaskedTree& t, SlackMinimum found,
                                                std::size_t words, std::size_t& shifts) {
    check(found.value < INF && t.n_cols < s.costs.rows + 1, "assignment labels overflowed");
    check(++shifts <= t.n_cols + 1, LOOP_BOUND_MESSAGE);
    adjust_tree_labels(s, t.n_rows, t.n_cols, found.value);
    if (s.row_masks != nullptr) forget_tree_masks<Words>(s, b.tree, t.n_rows, words);
    Loops::shift_slacks(s, found.value, s.dense_zeros);
    b.take_dense(s);
}

// Puts column y into the tree; returns the row matched to y, NO_MATCH when y ends the tree.
// Its tree row is set when the tree is done (set_tree_parents).
[[gnu::always_inline]] inline std::size_t take_column(SolverState& s, MaskedTree& t,
                                                      std::size_t y) {
    if (t.folded > 0) s.slack[y] = NaN;
    // The tree from root holds root + 1 <= rows columns.
    check(t.n_cols < s.costs.rows, LOOP_BOUND_MESSAGE);
    s.tree_cols[t.n_cols++] = y;
    ++s.passes;
    return s.col_match[y];
}

// Row x enters the tree; unless `skips` leaves it out it is pending, with its zeros.
template <ColumnLoops Loops, std::size_t Words>
[[gnu::always_inline]] inline void enter_row(SolverState& s, TreeBits<Words>& b, MaskedTree& t,
                                             std::size_t x, std::size_t words) {
    s.tree_rows[t.n_rows++] = x;
    if (skips(s, t, x)) return;
    s.relax_rows[t.n_relax] = x;
    add_zero_columns<Loops>(s, b, t.n_relax++, words);
}

// Grows the tree from `root` through zero-slack columns kept in bit sets. Exact while every
// slack is >= 0: with initial labels ((-m + 0.0) + c >= 0 for every cost c >= the row's
// smallest cost m, as rounding is monotone), or in exact integer arithmetic, where the labels
// stay dually feasible. Then, while some column outside the tree has slack zero, the smallest
// slack is zero, delta is 0 and no label or slack changes: the pass takes the lowest such
// column and, as its row, the first tree row in entry order with a zero there (relaxations
// replace a slack only when strictly lower). So a row need not be relaxed until a positive
// delta is needed; only its zeros are. Then the pending rows are relaxed (`fold`); with
// non-integer costs the column loops take over, while in exact arithmetic the labels and
// slacks are adjusted and the zeros of the shifted slacks go on in bit sets.
// `Words`: the bit sets' length when fixed at compile time (1 or 2 words for up to 64 or 128
// columns, where the word loops fold away), or 0.
template <ColumnLoops Loops, std::size_t Words>
[[gnu::always_inline]] inline std::size_t grow_tree_masked(SolverState& s, std::size_t root) {
    TreeBits<Words> b(s);
    const std::size_t words = b.words(s);
    if constexpr (Words == 0) assert(b.all_clear(words));
    MaskedTree t;
    plant_root<Loops>(s, b, t, root, words);
    if (const std::size_t v = known_end<Loops>(s, b, root, words); v != NO_MATCH) {
        s.tree_parent[v] = root;
        ++s.passes;
        b.clear(s);
        return v;
    }
    // The lowest unmatched column ends the tree as soon as it has a zero outside it: every
    // pass until the one that takes it takes a lower column, which is matched, and changes
    // no label, and its row is already fixed. Those passes are left out; with one word the
    // test costs more than they do (measured).
    constexpr bool watch_lowest = Words != 1;
    const std::size_t lowest = s.lowest_free;
    const std::size_t lowest_word = lowest / 64;
    const std::uint64_t lowest_bit = std::uint64_t{1} << (lowest % 64);
    // Each turn of the loop takes a column into the tree (at most rows of them: the tree
    // from root holds root + 1) or shifts the labels by a positive delta, after which the
    // column of that smallest slack has slack zero and the next turn takes a column: so
    // there are at most n_cols + 1 shifts.
    std::size_t shifts = 0;
    std::size_t y;
    for (;;) {
        // The next pass's column while some column outside the tree has a zero.
        y = NO_MATCH;
        if constexpr (watch_lowest) {
            const std::uint64_t dense_at_lowest = b.word(b.dense, lowest_word);
            if (((dense_at_lowest | b.word(b.zeros, lowest_word)) & lowest_bit) != 0) {
                y = lowest;
                b.add(b.from_dense, lowest_word, dense_at_lowest & lowest_bit);
            }
        }
        for (std::size_t w = 0; w < words && y == NO_MATCH; ++w) {
            const std::uint64_t any = b.dense[w] | b.zeros[w];
            if (any == 0) continue;
            y = w * 64 + static_cast<std::size_t>(std::countr_zero(any));
            const std::uint64_t bit = std::uint64_t{1} << (y % 64);
            // A relaxed row entered before every pending one
            // (TieRuleTest/RelaxedRowBeforePendingRow); the lowest zero first
            // (TieRuleTest/ThreeOptimaNeitherFirstNorLast).
            b.from_dense[w] |= b.dense[w] & bit;
            b.dense[w] &= ~bit;
            b.zeros[w] &= ~bit;
            b.tree[w] |= bit;
        }
        if (y == NO_MATCH) {
            const SlackMinimum found = fold<Loops>(s, t);
            if (!s.integer) {
                set_tree_parents(s, b, t, words);
                b.clear(s);
                return finish_tree<Loops>(s, t.n_rows, t.n_cols, found);
            }
            shift_labels<Loops>(s, b, t, found, words, shifts);
            continue;
        }
        const std::size_t x2 = take_column(s, t, y);
        if (x2 == NO_MATCH) break;
        enter_row<Loops>(s, b, t, x2, words);
    }
    set_path_parents(s, b, t, y, words);
    b.clear(s);
    return y;
}

// Flips the matching along the tree path that ends at the free column `y`. The path holds
// one tree row per step, ending at the unmatched root, so it has at most `rows` steps.
[[gnu::always_inline]] inline void augment(SolverState& s, std::size_t y) {
    for (std::size_t step = 0; step < s.costs.rows; ++step) {
        const std::size_t r = s.tree_parent[y];
        const std::size_t prev = s.row_match[r];  // read before it is overwritten
        s.col_match[y] = r;
        s.row_match[r] = y;
        if (prev == NO_MATCH) return;
        y = prev;
    }
    stop(LOOP_BOUND_MESSAGE);
}

// The trailing block of alike columns: each row holds the same bits in all of them, and an
// unmatched column keeps col_label 0.0 (labels only move in a tree, and a column leaves its
// first tree matched). So the unmatched ones among them share slack and slack_row at all
// times, and under the strict < of the minimum search only the lowest, `frontier`, can be
// chosen; being unmatched, it ends its tree. The columns past it therefore need no visit:
// the unmatched block stays the suffix [frontier, cols), and frontier moves on by one each
// time it is matched.
template <ColumnLoops Loops>
[[gnu::always_inline]] inline void grow_trees(SolverState& s) {
    const std::size_t cols = s.costs.cols;
    // Roots in ascending order (TieRuleTest/TwoByTwoEqual).
    for (std::size_t root = 0; root < s.costs.rows; ++root) {
        // Lanes past frontier are block columns alike to it (higher index, never chosen)
        // or NaN padding.
        s.end = solver_stride(s.frontier < cols ? s.frontier + 1 : cols);
        std::size_t y;
        if (!s.integer && !s.pristine)
            y = grow_tree<Loops>(s, root);
        else if (s.end <= 64)
            y = grow_tree_masked<Loops, 1>(s, root);
        else if (s.end <= 128)
            y = grow_tree_masked<Loops, 2>(s, root);
        else
            y = grow_tree_masked<Loops, 0>(s, root);
        augment(s, y);
        s.matched_cols[y / 64] |= std::uint64_t{1} << (y % 64);
        if (y == s.frontier) ++s.frontier;
        // Columns never become unmatched again, so this moves at most cols times per solve.
        while (s.lowest_free < cols && s.col_match[s.lowest_free] != NO_MATCH) ++s.lowest_free;
    }
}

}  // namespace brisval::tree_loop
