// Literal transcriptions of the pricing, padding, solver and home-team solve, kept apart from
// src/assign/ so that later speed work there is always checked against them.
#include "reference_core.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assign/cost_matrix.hpp"
#include "assign/home_solve.hpp"
#include "common/internal_stop.hpp"

namespace brisval::reference {

// ---- conversions

// The rule, step by step: NaN gives 0; otherwise truncate toward zero, then clamp to the
// type's range. The truncated value is compared with the range's ends as they convert to
// long double (exact where long double is wider; where it is not, the ends round up to
// 2^63 or 2^64 and the comparison still saturates everything the cast could not hold).
template <class Int>
Int saturating(double value) {
    if (std::isnan(value)) return 0;
    const long double whole = std::trunc(static_cast<long double>(value));
    constexpr Int lowest = std::numeric_limits<Int>::min();
    constexpr Int highest = std::numeric_limits<Int>::max();
    if (whole <= static_cast<long double>(lowest)) return lowest;
    if (whole >= static_cast<long double>(highest)) return highest;
    return static_cast<Int>(whole);
}

std::int64_t saturating_int64(double value) { return saturating<std::int64_t>(value); }
std::uint64_t saturating_uint64(double value) { return saturating<std::uint64_t>(value); }

// ---- cost matrix

namespace {

bool plays_in(std::span<const double> rounds, double h) {
    for (double v : rounds)
        if (v == h) return true;  // exact, ordered: a NaN never clashes
    return false;
}

bool crowds(std::span<const double> rounds, double h, double spacing_bound) {
    for (double v : rounds)
        if (spacing_bound > std::fabs(v - h) + 1.0) return true;  // strict; NaN never crowds
    return false;
}

// Smallest strictly positive `later - earlier` over the list; false when none qualifies.
// `h_is_earlier` picks the next game (v - h) or the previous one (h - v).
bool nearest_gap(std::span<const double> rounds, double h, bool h_is_earlier, double& gap) {
    bool found = false;
    for (double v : rounds) {
        const double difference = h_is_earlier ? v - h : h - v;
        // Only strictly positive differences count; zero, negative and NaN are skipped.
        if (difference > 0.0 && (!found || difference < gap)) {
            gap = difference;
            found = true;
        }
    }
    return found;
}

// The penalty of the gap (0 when there is none), as an unsigned addend of the wrapping sum.
std::uint64_t gap_addend(std::span<const double> rounds, double h, bool h_is_earlier,
                         const ModelState& model) {
    double gap = 0.0;
    if (!nearest_gap(rounds, h, h_is_earlier, gap)) return 0;
    return static_cast<std::uint64_t>(model.gap_penalty(saturating_uint64(gap)));
}

// Sum of the four nearest-gap penalties. The adds run in uint64 so that overflow wraps like
// two's-complement int64 without signed-overflow UB; the result is read back as int64.
double gap_cost(std::span<const double> home_team_rounds, std::span<const double> opponent_rounds,
                double h, const ModelState& model) {
    std::uint64_t sum = 0;
    sum += gap_addend(home_team_rounds, h, true, model);
    sum += gap_addend(home_team_rounds, h, false, model);
    sum += gap_addend(opponent_rounds, h, true, model);
    sum += gap_addend(opponent_rounds, h, false, model);
    return static_cast<double>(static_cast<std::int64_t>(sum));
}

// Per home round: the home team already plays in it (clash) or too close to it (crowding).
// Computed once per call and shared by every column.
std::vector<bool> own_blocked_rounds(std::span<const double> home_team_rounds,
                                     std::span<const double> H, double spacing_bound) {
    std::vector<bool> blocked;
    blocked.reserve(H.size());
    for (double h : H)
        blocked.push_back(plays_in(home_team_rounds, h) ||
                          crowds(home_team_rounds, h, spacing_bound));
    return blocked;
}

bool pairing_impossible(bool own_blocked, const RoundSet* forbidden, double h, double return_game,
                        std::span<const double> opponent_rounds, const ModelState& model) {
    if (own_blocked) return true;
    // A scan of the set, not its own lookup: the reference stays apart from it.
    if (forbidden != nullptr &&
        std::find(forbidden->begin(), forbidden->end(), saturating_int64(h)) != forbidden->end())
        return true;
    // Strict, and nothing added to the distance; a NaN return game never blocks.
    if (model.m > std::fabs(h - return_game)) return true;
    return plays_in(opponent_rounds, h) || crowds(opponent_rounds, h, model.spacing_bound);
}

}  // namespace

std::vector<double> team_rounds(const ScheduleView& x, std::uint64_t team) {
    std::vector<double> rounds;
    // Home games (the team's row) first, then away games (its column); each read is checked.
    for (std::uint64_t j = 0; j < x.cols; ++j) {
        const double v = x.read(team, j);
        if (v != EMPTY_ROUND) rounds.push_back(v);  // a NaN cell is taken
    }
    for (std::uint64_t i = 0; i < x.rows; ++i) {
        const double v = x.read(i, team);
        if (v != EMPTY_ROUND) rounds.push_back(v);
    }
    return rounds;
}

DenseMatrix build_cost_matrix(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
                              std::span<const std::uint64_t> O, const ModelState& model) {
    DenseMatrix costs(H.size(), O.size(), 0.0);
    // The home team's rounds are read (and bounds-checked) before any opponent's.
    const std::vector<double> home_team_rounds = reference::team_rounds(x, t);
    const std::vector<bool> own_blocked =
        own_blocked_rounds(home_team_rounds, H, model.spacing_bound);

    for (std::size_t k = 0; k < O.size(); ++k) {
        const std::uint64_t o = O[k];
        // Read even when H is empty, so an opponent outside X always stops the call.
        const std::vector<double> opponent_rounds = reference::team_rounds(x, o);
        const RoundSet* forbidden = model.forbidden_rounds(o);
        const double return_game = x.read(o, t);

        for (std::size_t j = 0; j < H.size(); ++j) {
            const double h = H[j];
            costs(j, k) = pairing_impossible(own_blocked[j], forbidden, h, return_game,
                                             opponent_rounds, model)
                              ? FORBIDDEN_COST
                              : gap_cost(home_team_rounds, opponent_rounds, h, model);
        }
    }
    return costs;
}

// ---- assignment solver

namespace {

constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();
constexpr double INF = std::numeric_limits<double>::infinity();

// A fixed-size set of row indexes, one bit per row in 32-bit blocks.
class RowSet {
public:
    explicit RowSet(std::size_t size) : blocks_((size + 31) / 32, 0) {}
    void clear() {
        for (std::uint32_t& block : blocks_) block = 0;
    }
    void insert(std::size_t row) { blocks_[row / 32] |= std::uint32_t{1} << (row % 32); }
    bool contains(std::size_t row) const {
        return (blocks_[row / 32] >> (row % 32)) & std::uint32_t{1};
    }

private:
    std::vector<std::uint32_t> blocks_;
};

void check_costs(const DenseMatrix& costs) {
    check(costs.rows() <= costs.cols(), "number of rows must not be larger than number of columns");
    for (std::size_t k = 0; k < costs.size(); ++k)
        check(std::isfinite(costs.data()[k]), "cost matrix entries must be finite");
}

DenseMatrix negated(const DenseMatrix& costs) {
    DenseMatrix weights(costs.rows(), costs.cols());
    for (std::size_t k = 0; k < costs.size(); ++k) weights.data()[k] = -costs.data()[k];
    return weights;
}

// Each row starts at its largest weight; scanning from column 0 with >= lets a later equal
// value replace the running maximum.
std::vector<double> initial_row_labels(const DenseMatrix& w) {
    std::vector<double> labels(w.rows());
    for (std::size_t x = 0; x < w.rows(); ++x) {
        double best = w(x, 0);
        for (std::size_t y = 1; y < w.cols(); ++y)
            if (w(x, y) >= best) best = w(x, y);
        labels[x] = best;
    }
    return labels;
}

class Solver {
public:
    explicit Solver(const DenseMatrix& costs)
        : w_(negated(costs)),
          nx_(w_.rows()),
          ny_(w_.cols()),
          row_match_(nx_, NONE),
          col_match_(ny_, NONE),
          row_label_(initial_row_labels(w_)),
          col_label_(ny_, 0.0),
          tree_rows_(nx_),
          tree_parent_(ny_, NONE),
          slack_(ny_, 0.0),
          slack_row_(ny_, 0) {}

    Assignment run(SolverTrace* trace) {
        // Roots in ascending order.
        for (std::size_t root = 0; root < nx_; ++root) augment(grow_tree(root));
        if (trace != nullptr)
            *trace = {.passes = passes_, .row_label = row_label_, .col_label = col_label_};
        Assignment pairs;
        pairs.reserve(nx_);
        for (std::size_t x = 0; x < nx_; ++x) pairs.emplace_back(x, row_match_[x]);
        return pairs;
    }

private:
    void start_tree(std::size_t root) {
        for (std::uint64_t& parent : tree_parent_) parent = NONE;
        tree_rows_.clear();
        tree_rows_.insert(root);
        for (std::size_t y = 0; y < ny_; ++y) {
            // Labels are added first, then the weight is subtracted.
            slack_[y] = (row_label_[root] + col_label_[y]) - w_(root, y);
            slack_row_[y] = root;
        }
    }

    // Grows the alternating tree from `root` until it reaches an unmatched column; returns it.
    std::size_t grow_tree(std::size_t root) {
        start_tree(root);
        for (;;) {
            double delta = INF;
            std::size_t x = 0;
            std::size_t y = 0;
            // Strict <: of equal smallest slacks the lowest column wins.
            for (std::size_t yy = 0; yy < ny_; ++yy) {
                if (tree_parent_[yy] == NONE && slack_[yy] < delta) {
                    delta = slack_[yy];
                    x = slack_row_[yy];
                    y = yy;
                }
            }
            // Strict >: a delta of exactly 0 leaves labels and slacks alone.
            if (delta > 0.0) adjust_labels(delta);
            tree_parent_[y] = x;
            ++passes_;
            if (col_match_[y] == NONE) return y;
            add_tree_row(col_match_[y]);
        }
    }

    void adjust_labels(double delta) {
        for (std::size_t r = 0; r < nx_; ++r)
            if (tree_rows_.contains(r)) row_label_[r] -= delta;
        // The column just chosen is still outside the tree, so its slack drops too.
        for (std::size_t yy = 0; yy < ny_; ++yy) {
            if (tree_parent_[yy] != NONE)
                col_label_[yy] += delta;
            else
                slack_[yy] -= delta;
        }
    }

    void add_tree_row(std::size_t x2) {
        tree_rows_.insert(x2);
        for (std::size_t yy = 0; yy < ny_; ++yy) {
            if (tree_parent_[yy] != NONE) continue;
            const double alt = (row_label_[x2] + col_label_[yy]) - w_(x2, yy);
            // Strict >: on equal slack the column keeps its earlier slack row.
            if (slack_[yy] > alt) {
                slack_[yy] = alt;
                slack_row_[yy] = x2;
            }
        }
    }

    // Flips the matching along the tree path that ends at the free column `y`.
    void augment(std::uint64_t y) {
        for (;;) {
            const std::uint64_t r = tree_parent_[y];
            const std::uint64_t prev = row_match_[r];  // read before it is overwritten
            col_match_[y] = r;
            row_match_[r] = y;
            if (prev == NONE) return;
            y = prev;
        }
    }

    const DenseMatrix w_;
    const std::size_t nx_;
    const std::size_t ny_;
    std::vector<std::uint64_t> row_match_;
    std::vector<std::uint64_t> col_match_;
    std::vector<double> row_label_;
    std::vector<double> col_label_;
    RowSet tree_rows_;
    std::vector<std::uint64_t> tree_parent_;
    std::vector<double> slack_;
    std::vector<std::uint64_t> slack_row_;
    std::size_t passes_ = 0;
};

}  // namespace

Assignment min_cost_assignment(const DenseMatrix& costs, SolverTrace* trace) {
    check_costs(costs);
    if (costs.rows() == 0) {
        if (trace != nullptr) *trace = {};
        return {};
    }
    return Solver(costs).run(trace);
}

// ---- home-team solve

std::vector<std::uint64_t> opponents_of(std::uint64_t team_idx, std::uint64_t n_teams) {
    std::vector<std::uint64_t> opponents;
    // Ascending: the column order decides ties between equally cheap opponents.
    for (std::uint64_t o = 0; o < n_teams; ++o)
        if (o != team_idx) opponents.push_back(o);
    return opponents;
}

DenseMatrix pad_costs(const DenseMatrix& costs, double p) {
    const std::size_t n_home = costs.rows();
    const std::size_t n_opp = costs.cols();
    DenseMatrix padded(n_home + n_opp, n_home + n_opp, 0.0);
    for (std::size_t r = 0; r < n_home; ++r)
        for (std::size_t c = 0; c < n_opp; ++c)
            // Exact match only: an entry near FORBIDDEN_COST is an ordinary price.
            padded(r, c) = costs(r, c) == FORBIDDEN_COST ? BLOCKED_COST : costs(r, c);
    for (std::size_t r = n_home; r < n_home + n_opp; ++r)
        for (std::size_t c = 0; c < n_opp; ++c) padded(r, c) = p;
    return padded;
}

double total_cost(const DenseMatrix& padded_costs, const Assignment& pairs) {
    // From -0.0 in row order: with nothing to add the total keeps its negative sign.
    double total = -0.0;
    for (const auto& [row, col] : pairs) total += padded_costs(row, col);
    return total;
}

std::vector<Placement> placements_of(const Assignment& pairs, std::span<const double> set_home,
                                     std::span<const std::uint64_t> opponents) {
    std::vector<Placement> placements;
    placements.reserve(opponents.size());
    for (const auto& [row, col] : pairs) {
        if (col >= opponents.size()) continue;  // an empty-round column places nobody
        const double round =
            row < set_home.size() ? set_home[row] : std::numeric_limits<double>::quiet_NaN();
        placements.push_back({opponents[col], round});
    }
    const auto by_opponent = [](const Placement& a, const Placement& b) {
        return a.opponent < b.opponent;
    };
    std::stable_sort(placements.begin(), placements.end(), by_opponent);
    return placements;
}

namespace {

const std::vector<double>& home_rounds_or_stop(const ModelState& model, std::uint64_t team_idx) {
    const std::vector<double>* set_home = model.home_rounds(team_idx);
    check(set_home != nullptr, "team_idx not in sets_home");
    return *set_home;
}

void write_placements(const ScheduleView& x, std::uint64_t team_idx,
                      std::span<const Placement> placements) {
    for (const Placement& placement : placements)
        x.write(team_idx, placement.opponent, placement.round);
}

}  // namespace

double solve_home_team(const ScheduleView& x, std::uint64_t team_idx, const ModelState& model) {
    const std::vector<double>& set_home = reference::home_rounds_or_stop(model, team_idx);
    const std::vector<std::uint64_t> opponents = reference::opponents_of(team_idx, x.rows);
    // Reads row and column of team_idx and of every opponent under index checks, so every
    // cell written below is known to lie inside X.
    const DenseMatrix costs = reference::build_cost_matrix(x, team_idx, set_home, opponents, model);
    const DenseMatrix padded = reference::pad_costs(costs, model.p);
    const Assignment pairs = reference::min_cost_assignment(padded);
    const double total = reference::total_cost(padded, pairs);
    const std::vector<Placement> placements = reference::placements_of(pairs, set_home, opponents);
    reference::write_placements(x, team_idx, placements);
    return total;
}

}  // namespace brisval::reference
