// Pricing needs, per team and home round h, only the nearest rounds of the team around h:
// the smallest round >= h (a clash when equal), the smallest round > h and the largest
// round < h. Rounding is monotone, so the nearest rounds give the smallest |w - h| (the
// crowding tests) and the smallest positive w - h and h - w (the gaps); NaN rounds equal,
// crowd and border nothing and are left out. A team's rounds are indexed once per column:
// whole rounds in a small range in arrays of nearest rounds, any others sorted.
#include "assign/cost_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace brisval {

namespace {

using ForbiddenSet = std::unordered_set<std::int64_t>;

// 2^63 and 2^64 are exact doubles; comparing against them keeps every cast below in range,
// because casting an out-of-range double is undefined behaviour.
constexpr double TWO_POW_63 = 9223372036854775808.0;
constexpr double TWO_POW_64 = 18446744073709551616.0;

// Whole rounds below this are indexed directly; it bounds the clamped indexes too.
constexpr std::int64_t WHOLE_ROUND_LIMIT = std::int64_t{1} << 20;

// Truncation toward zero, saturating; NaN gives 0.
std::int64_t saturating_int64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= TWO_POW_63) return std::numeric_limits<std::int64_t>::max();
    if (value < -TWO_POW_63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Truncation toward zero, saturating; NaN and everything at or below zero give 0.
std::uint64_t saturating_uint64(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= TWO_POW_64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// The rounds of a team nearest to one home round h.
struct Neighbours {
    bool clash = false;     // some round equals h
    bool has_next = false;  // the smallest round > h (or, with a clash, the round equal to h)
    double next = 0.0;
    bool has_prev = false;  // the largest round < h
    double prev = 0.0;
};

// One home round, with what every column asks of it.
struct HomeRound {
    double h;
    std::int64_t key;        // its forbidden-set key
    std::int64_t clash_at;   // h as a whole-round index, or -1
    std::int64_t next_from;  // the smallest whole index > h, within [0, WHOLE_ROUND_LIMIT]
    std::int64_t prev_to;    // the largest whole index < h, within [-1, WHOLE_ROUND_LIMIT]
    bool own_blocked;        // the home team plays in h or too close to it
    std::uint64_t own_addend;  // penalties of the home team's gaps around h
};

HomeRound home_round(double h) {
    HomeRound row{h, saturating_int64(h), -1, WHOLE_ROUND_LIMIT, -1, false, 0};
    if (std::isnan(h)) return row;
    if (h >= 0.0 && h < static_cast<double>(WHOLE_ROUND_LIMIT)) {
        const auto whole = static_cast<std::int64_t>(h);  // floor, as h >= 0
        row.next_from = whole + 1;
        if (static_cast<double>(whole) == h) row.clash_at = whole;
    } else if (h < 0.0) {
        row.next_from = 0;
    }
    if (h > 0.0 && h <= static_cast<double>(WHOLE_ROUND_LIMIT)) {
        const auto whole = static_cast<std::int64_t>(h);
        row.prev_to = static_cast<double>(whole) == h ? whole - 1 : whole;
    } else if (h > 0.0) {
        row.prev_to = WHOLE_ROUND_LIMIT;
    }
    return row;
}

// Strict: a game of the team closer than the spacing bound. NaN distances never crowd.
bool crowded(const Neighbours& n, double h, double spacing_bound) {
    return (n.has_next && spacing_bound > std::fabs(n.next - h) + 1.0) ||
           (n.has_prev && spacing_bound > std::fabs(n.prev - h) + 1.0);
}

std::uint64_t penalty_addend(double gap, const ModelState& model) {
    return static_cast<std::uint64_t>(model.gap_penalty(saturating_uint64(gap)));
}

// Penalties of the gaps to the next and the previous game, as addends of the wrapping sum.
// Only strictly positive differences count; next - h and h - prev are both positive.
std::uint64_t gap_addends(const Neighbours& n, double h, const ModelState& model) {
    std::uint64_t sum = 0;
    if (n.has_next) sum += penalty_addend(n.next - h, model);
    if (n.has_prev) sum += penalty_addend(h - n.prev, model);
    return sum;
}

// A team's rounds without NaN, ascending.
class SortedRounds {
public:
    void assign(std::span<const double> rounds) {
        sorted_.assign(rounds.begin(), rounds.end());
        std::sort(sorted_.begin(), sorted_.end());
    }

    Neighbours around(const HomeRound& row) const {
        Neighbours n;
        if (std::isnan(row.h)) return n;
        const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), row.h);
        if (at != sorted_.end()) {
            n.clash = *at == row.h;
            n.has_next = true;
            n.next = *at;
        }
        if (at != sorted_.begin()) {
            n.has_prev = true;
            n.prev = *(at - 1);
        }
        return n;
    }

private:
    std::vector<double> sorted_;
};

// A team's rounds when all are whole numbers in [0, end): for every index the nearest
// played round at or above it and at or below it.
class WholeRounds {
public:
    explicit WholeRounds(std::size_t capacity)
        : played_(capacity), next_at_(capacity + 1), prev_at_(capacity + 1) {}

    std::size_t capacity() const { return played_.size(); }

    void assign(std::span<const double> rounds, std::int64_t end) {
        end_ = end;
        std::fill_n(played_.begin(), end, std::uint8_t{0});
        for (double v : rounds) played_[static_cast<std::size_t>(v)] = 1;
        std::int32_t nearest = static_cast<std::int32_t>(end);
        next_at_[end] = nearest;
        for (std::int64_t i = end; i-- > 0;) next_at_[i] = nearest = played_[i] ? i : nearest;
        nearest = -1;
        prev_at_[0] = -1;  // prev_at_[i + 1] belongs to index i
        for (std::int64_t i = 0; i < end; ++i) prev_at_[i + 1] = nearest = played_[i] ? i : nearest;
    }

    Neighbours around(const HomeRound& row) const {
        Neighbours n;
        n.clash = row.clash_at >= 0 && row.clash_at < end_ && played_[row.clash_at];
        const std::int32_t next = next_at_[std::min(row.next_from, end_)];
        if (next < end_) {
            n.has_next = true;
            n.next = next;
        }
        const std::int32_t prev = prev_at_[std::min(row.prev_to, end_ - 1) + 1];
        if (prev >= 0) {
            n.has_prev = true;
            n.prev = prev;
        }
        return n;
    }

private:
    std::int64_t end_ = 0;
    std::vector<std::uint8_t> played_;
    std::vector<std::int32_t> next_at_;
    std::vector<std::int32_t> prev_at_;
};

// The bounds checks of team_rounds, in its order: the row index on the first pass, the
// column index on the second.
void check_team_readable(const ScheduleView& x, std::uint64_t team) {
    if (x.cols > 0) check_index(team, x.rows);
    if (x.rows > 0) check_index(team, x.cols);
}

// The rounds of a checked team, row then column, without EMPTY_ROUND and NaN; `end` is one
// past the largest, or 0 when some round is not a whole number below WHOLE_ROUND_LIMIT.
struct GatheredRounds {
    std::vector<double> values;
    std::int64_t end = 0;
    bool whole = true;

    void take(double v) {
        // Exact, ordered: EMPTY_ROUND is skipped, and a NaN never matches a pricing test.
        if (v == EMPTY_ROUND || std::isnan(v)) return;
        values.push_back(v);
        if (v >= 0.0 && v < static_cast<double>(WHOLE_ROUND_LIMIT) &&
            static_cast<double>(static_cast<std::int64_t>(v)) == v)
            end = std::max(end, static_cast<std::int64_t>(v) + 1);
        else
            whole = false;
    }

    void gather(const ScheduleView& x, std::uint64_t team) {
        values.clear();
        end = 0;
        whole = true;
        for (std::uint64_t j = 0; j < x.cols; ++j) take(x.read_unchecked(team, j));
        for (std::uint64_t i = 0; i < x.rows; ++i) take(x.read_unchecked(i, team));
    }
};

class Pricer {
public:
    Pricer(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
           const ModelState& model, const CostTarget& target)
        : x_(x), t_(t), model_(model), target_(target), whole_(4 * (x.rows + x.cols) + 64) {
        gathered_.values.reserve(x.rows + x.cols);
        rows_.reserve(H.size());
        for (double h : H) rows_.push_back(home_round(h));
        forbidden_stamp_.assign(H.size(), 0);
    }

    // The home team's rounds are read (and bounds-checked) before any opponent's.
    void price_home_team() {
        check_team_readable(x_, t_);
        gathered_.gather(x_, t_);
        own_.assign(gathered_.values);
        for (HomeRound& row : rows_) {
            const Neighbours n = own_.around(row);
            row.own_blocked = n.clash || crowded(n, row.h, model_.spacing_bound);
            row.own_addend = gap_addends(n, row.h, model_);
        }
        sort_keys();
    }

    // Checked even when there are no home rounds, so an opponent outside X always stops.
    void price_column(std::size_t k, std::uint64_t o) {
        check_team_readable(x_, o);
        const double return_game = x_.read(o, t_);
        if (rows_.empty()) return;
        gathered_.gather(x_, o);
        const std::size_t stamp = k + 1;
        mark_forbidden_rows(model_.forbidden_rounds(o), stamp);
        if (gathered_.whole && static_cast<std::size_t>(gathered_.end) <= whole_.capacity()) {
            whole_.assign(gathered_.values, gathered_.end);
            fill_column(k, stamp, return_game, whole_);
        } else {
            sorted_.assign(gathered_.values);
            fill_column(k, stamp, return_game, sorted_);
        }
    }

    // A home round at which the home team plays, or next to which it plays, is impossible
    // with every opponent.
    void fill_own_blocked_rows(std::size_t n_cols) {
        for (std::size_t j = 0; j < rows_.size(); ++j)
            if (rows_[j].own_blocked)
                for (std::size_t k = 0; k < n_cols; ++k) put(j, k, FORBIDDEN_COST);
    }

private:
    template <class Index>
    void fill_column(std::size_t k, std::size_t stamp, double return_game, const Index& theirs) {
        for (std::size_t j = 0; j < rows_.size(); ++j) {
            const HomeRound& row = rows_[j];
            if (row.own_blocked) continue;
            const Neighbours n = theirs.around(row);
            // Strict, and nothing added to the distance; a NaN return game never blocks.
            const bool impossible = forbidden_stamp_[j] == stamp ||
                                    model_.m > std::fabs(row.h - return_game) || n.clash ||
                                    crowded(n, row.h, model_.spacing_bound);
            if (impossible) {
                put(j, k, FORBIDDEN_COST);
                continue;
            }
            // uint64 adds wrap like two's-complement int64 without signed-overflow UB.
            const std::uint64_t sum = row.own_addend + gap_addends(n, row.h, model_);
            put(j, k, static_cast<double>(static_cast<std::int64_t>(sum)));
        }
    }

    void put(std::size_t j, std::size_t k, double entry) {
        // Exact comparison: only FORBIDDEN_COST itself is raised.
        target_.data[j * target_.stride + k] = entry == FORBIDDEN_COST ? target_.impossible : entry;
    }

    void sort_keys() {
        keys_.clear();
        for (std::size_t j = 0; j < rows_.size(); ++j) keys_.push_back({rows_[j].key, j});
        std::sort(keys_.begin(), keys_.end());
    }

    // Stamps the rows whose key the opponent's forbidden set holds; the cheaper way round:
    // each forbidden round looked up among the sorted keys, or each key in the set.
    void mark_forbidden_rows(const ForbiddenSet* forbidden, std::size_t stamp) {
        if (forbidden == nullptr) return;
        if (forbidden->size() < rows_.size()) {
            for (std::int64_t round : *forbidden) {
                auto at = std::lower_bound(keys_.begin(), keys_.end(),
                                           std::pair<std::int64_t, std::size_t>{round, 0});
                for (; at != keys_.end() && at->first == round; ++at)
                    forbidden_stamp_[at->second] = stamp;
            }
        } else {
            for (std::size_t j = 0; j < rows_.size(); ++j)
                if (forbidden->contains(rows_[j].key)) forbidden_stamp_[j] = stamp;
        }
    }

    const ScheduleView& x_;
    const std::uint64_t t_;
    const ModelState& model_;
    const CostTarget target_;
    std::vector<HomeRound> rows_;
    std::vector<std::pair<std::int64_t, std::size_t>> keys_;  // (key, row), ascending
    std::vector<std::size_t> forbidden_stamp_;  // column + 1 of the last column forbidding it
    GatheredRounds gathered_;
    SortedRounds own_;
    SortedRounds sorted_;
    WholeRounds whole_;
};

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

void write_cost_matrix(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
                       std::span<const std::uint64_t> O, const ModelState& model,
                       const CostTarget& target) {
    Pricer pricer(x, t, H, model, target);
    pricer.price_home_team();
    // Opponents in list order: the first one outside X is the one reported.
    for (std::size_t k = 0; k < O.size(); ++k) pricer.price_column(k, O[k]);
    pricer.fill_own_blocked_rows(O.size());
}

DenseMatrix build_cost_matrix(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
                              std::span<const std::uint64_t> O, const ModelState& model) {
    DenseMatrix costs(H.size(), O.size(), 0.0);
    write_cost_matrix(x, t, H, O, model, {costs.data(), O.size(), FORBIDDEN_COST});
    return costs;
}

}  // namespace brisval
