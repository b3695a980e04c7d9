// Pricing needs, per team and home round h, only the nearest rounds of the team around h:
// the smallest round >= h (a clash when equal), the smallest round > h and the largest
// round < h. Rounding is monotone, so the nearest rounds give the smallest |w - h| (the
// crowding tests) and the smallest positive w - h and h - w (the gaps); NaN rounds equal,
// crowd and border nothing and are left out. A team's rounds are indexed once per column:
// whole rounds in a small range as a bit set read straight from X, any others sorted.
#include "assign/cost_matrix.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace brisval {

namespace {

using ForbiddenSet = std::unordered_set<std::int64_t>;

// 2^63 and 2^64 are exact doubles; comparing against them keeps every cast below in range,
// because casting an out-of-range double is undefined behaviour.
constexpr double TWO_POW_63 = 9223372036854775808.0;
constexpr double TWO_POW_64 = 18446744073709551616.0;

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
    std::int64_t clash_at;   // h as a whole round below the bit sets' capacity, or -1
    std::int64_t next_from;  // the smallest whole number > h, within [0, capacity]
    std::int64_t prev_to;    // the largest whole number < h, within [-1, capacity]
    bool own_blocked;        // the home team plays in h or too close to it
    std::uint64_t own_addend;  // penalties of the home team's gaps around h
};

HomeRound home_round(double h, std::int64_t capacity) {
    HomeRound row{h, saturating_int64(h), -1, capacity, -1, false, 0};
    if (std::isnan(h)) return row;
    const auto limit = static_cast<double>(capacity);
    if (h >= 0.0 && h < limit) {
        const auto whole = static_cast<std::int64_t>(h);  // floor, as h >= 0
        row.next_from = whole + 1;
        if (static_cast<double>(whole) == h) row.clash_at = whole;
    } else if (h < 0.0) {
        row.next_from = 0;
    }
    if (h > 0.0 && h <= limit) {
        const auto whole = static_cast<std::int64_t>(h);
        row.prev_to = static_cast<double>(whole) == h ? whole - 1 : whole;
    } else if (h > 0.0) {
        row.prev_to = capacity;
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

// v truncated toward zero when that is defined, otherwise some value of 2^63 or more.
std::uint64_t truncated(double v) {
#if defined(__x86_64__)
    // The instruction itself gives 2^63 for NaN and out-of-range values: no branch, no UB.
    return static_cast<std::uint64_t>(_mm_cvttsd_si64(_mm_set_sd(v)));
#else
    return v > -1.0 && v < TWO_POW_63 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(v))
                                      : std::uint64_t{1} << 63;
#endif
}

// The bit sets' capacity for X: the whole rounds of a schedule that a heuristic fills
// (2 (n - 1) rounds of a double round robin) lie below it. Other rounds occur too: a team
// with a round at or beyond it (or a fractional one) is indexed by SortedRounds instead,
// and home_round clamps a home round beyond it to the bit range.
std::size_t bit_capacity(const ScheduleView& x) { return 2 * std::max(x.rows, x.cols) + 2; }

std::size_t words_for(std::size_t capacity) { return (capacity + 63) / 64; }

// What one cell of X is to pricing: a whole round below the capacity (its bit index), a
// round that pricing skips, or any other round.
inline constexpr std::uint64_t SKIPPED_ROUND = ~std::uint64_t{0};
inline constexpr std::uint64_t OTHER_ROUND = ~std::uint64_t{0} - 1;

inline std::uint64_t classify_round(double v, std::int64_t capacity) {
    const std::uint64_t whole = truncated(v);
    if (whole < static_cast<std::uint64_t>(capacity) && static_cast<double>(whole) == v) return whole;
    // Exact, ordered: EMPTY_ROUND is skipped, and a NaN never matches a pricing test.
    return v == EMPTY_ROUND || std::isnan(v) ? SKIPPED_ROUND : OTHER_ROUND;
}

// Adds a classified round to a team's bits; false for a round the bits cannot hold.
inline bool take_round(std::uint64_t* words, std::uint64_t round) {
    if (round < OTHER_ROUND) {
        words[round / 64] |= std::uint64_t{1} << (round % 64);
        return true;
    }
    return round == SKIPPED_ROUND;
}

// A team's rounds when all are whole numbers below the capacity: one bit per round.
class BitsView {
public:
    BitsView(const std::uint64_t* words, std::size_t n_words)
        : words_(words), n_words_(n_words), capacity_(static_cast<std::int64_t>(n_words * 64)) {}

    Neighbours around(const HomeRound& row) const {
        Neighbours n;
        n.clash = row.clash_at >= 0 && row.clash_at < capacity_ && has(row.clash_at);
        const std::int64_t next = first_from(std::min(row.next_from, capacity_));
        if (next < capacity_) {
            n.has_next = true;
            n.next = static_cast<double>(next);
        }
        const std::int64_t prev = last_up_to(std::min(row.prev_to, capacity_ - 1));
        if (prev >= 0) {
            n.has_prev = true;
            n.prev = static_cast<double>(prev);
        }
        return n;
    }

    std::int64_t capacity() const { return capacity_; }

    // The smallest played round >= from, or the capacity when there is none.
    std::int64_t first_from(std::int64_t from) const {
        if (from >= capacity_) return capacity_;
        std::size_t w = static_cast<std::size_t>(from / 64);
        std::uint64_t word = words_[w] & (~std::uint64_t{0} << (from % 64));
        while (word == 0) {
            if (++w == n_words_) return capacity_;
            word = words_[w];
        }
        return static_cast<std::int64_t>(w * 64) + __builtin_ctzll(word);
    }

private:
    bool has(std::int64_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }

    // The largest played round <= up_to, or -1 when there is none.
    std::int64_t last_up_to(std::int64_t up_to) const {
        if (up_to < 0) return -1;
        std::size_t w = static_cast<std::size_t>(up_to / 64);
        std::uint64_t word = words_[w] & (~std::uint64_t{0} >> (63 - up_to % 64));
        while (word == 0) {
            if (w-- == 0) return -1;
            word = words_[w];
        }
        return static_cast<std::int64_t>(w * 64) + 63 - __builtin_clzll(word);
    }

    const std::uint64_t* words_;
    std::size_t n_words_;
    std::int64_t capacity_;
};

// One team's bits, read from its row and column on demand.
class RoundBits {
public:
    explicit RoundBits(std::size_t capacity) : words_(words_for(capacity)) {}

    std::int64_t capacity() const { return static_cast<std::int64_t>(words_.size() * 64); }

    // Reads row then column of a checked team. False when some round, other than
    // EMPTY_ROUND and NaN, is not a whole number below the capacity.
    bool gather(const ScheduleView& x, std::uint64_t team) {
        std::fill(words_.begin(), words_.end(), 0);
        bool whole = true;
        for (std::uint64_t j = 0; j < x.cols; ++j)
            whole &= take_round(words_.data(), classify_round(x.read_unchecked(team, j), capacity()));
        for (std::uint64_t i = 0; i < x.rows; ++i)
            whole &= take_round(words_.data(), classify_round(x.read_unchecked(i, team), capacity()));
        return whole;
    }

    BitsView view() const { return {words_.data(), words_.size()}; }

private:
    std::vector<std::uint64_t> words_;
};

// Every team's bits from one pass over X in memory order, for when most teams are priced:
// cell (i, j) is a round of team i (its row) and of team j (its column).
class AllRoundBits {
public:
    AllRoundBits(const ScheduleView& x, std::size_t capacity)
        : n_words_(words_for(capacity)),
          words_(std::max(x.rows, x.cols) * n_words_, 0),
          whole_(std::max(x.rows, x.cols), 1) {
        const auto capacity_bits = static_cast<std::int64_t>(n_words_ * 64);
        const auto take = [&](std::uint64_t i, std::uint64_t j) {
            // Classified once: the cell is a round of both teams.
            const std::uint64_t round = classify_round(x.read_unchecked(i, j), capacity_bits);
            whole_[i] &= take_round(words_.data() + i * n_words_, round);
            whole_[j] &= take_round(words_.data() + j * n_words_, round);
        };
        const bool by_rows = std::abs(x.row_stride) >= std::abs(x.col_stride);
        if (by_rows)
            for (std::uint64_t i = 0; i < x.rows; ++i)
                for (std::uint64_t j = 0; j < x.cols; ++j) take(i, j);
        else
            for (std::uint64_t j = 0; j < x.cols; ++j)
                for (std::uint64_t i = 0; i < x.rows; ++i) take(i, j);
    }

    // Only for a team whose row and column lie inside X.
    bool whole(std::uint64_t team) const {
        assert(team < whole_.size());
        return whole_[team] != 0;
    }
    BitsView view(std::uint64_t team) const {
        assert(team < whole_.size());
        return {words_.data() + team * n_words_, n_words_};
    }

private:
    std::size_t n_words_;
    std::vector<std::uint64_t> words_;
    std::vector<unsigned char> whole_;
};

// The rounds of a checked team, row then column, without EMPTY_ROUND and NaN.
void gather_rounds(const ScheduleView& x, std::uint64_t team, std::vector<double>& rounds) {
    rounds.clear();
    const auto take = [&](double v) {
        // Exact, ordered: EMPTY_ROUND is skipped, and a NaN never matches a pricing test.
        if (v != EMPTY_ROUND && !std::isnan(v)) rounds.push_back(v);
    };
    for (std::uint64_t j = 0; j < x.cols; ++j) take(x.read_unchecked(team, j));
    for (std::uint64_t i = 0; i < x.rows; ++i) take(x.read_unchecked(i, team));
}

// What a game at a distance of d whole rounds from the home round does to a pairing.
struct GapEffect {
    std::uint64_t addend = 0;
    bool crowds = false;
};

GapEffect gap_effect(std::int64_t d, const ModelState& model) {
    const auto gap = static_cast<double>(d);  // exact: distances stay below the bit capacity
    return {penalty_addend(gap, model), model.spacing_bound > gap + 1.0};
}

// The effects of the distances a schedule has (a few times the number of teams) looked up,
// any others computed; distance 0 stands for no game on that side.
class GapEffects {
public:
    GapEffects(std::int64_t capacity, const ModelState& model)
        : model_(model), table_(static_cast<std::size_t>(std::min<std::int64_t>(capacity, 4096)) + 1) {
        for (std::size_t d = 1; d < table_.size(); ++d)
            table_[d] = gap_effect(static_cast<std::int64_t>(d), model);
    }

    GapEffect operator[](std::int64_t d) const {
        return static_cast<std::size_t>(d) < table_.size() ? table_[d] : gap_effect(d, model_);
    }

private:
    const ModelState& model_;
    std::vector<GapEffect> table_;
};

class Pricer {
public:
    Pricer(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
           const ModelState& model, const CostTarget& target)
        : x_(x), t_(t), model_(model), target_(target), bits_(bit_capacity(x)) {
        rounds_.reserve(x.rows + x.cols);
        rows_.reserve(H.size());
        for (double h : H) rows_.push_back(home_round(h, bits_.capacity()));
        forbidden_stamp_.assign(H.size(), 0);
    }

    void price_home_team() {
        gather_rounds(x_, t_, rounds_);
        own_.assign(rounds_);
        for (HomeRound& row : rows_) {
            const Neighbours n = own_.around(row);
            row.own_blocked = n.clash || crowded(n, row.h, model_.spacing_bound);
            row.own_addend = gap_addends(n, row.h, model_);
        }
        sort_keys();
        sort_open_rows();
        if (!walk_rows_.empty()) effects_.emplace(bits_.capacity(), model_);
    }

    void price_column(std::size_t k, std::uint64_t o, const AllRoundBits* all) {
        const double return_game = x_.read(o, t_);
        if (rows_.empty()) return;
        const std::size_t stamp = k + 1;
        mark_forbidden_rows(model_.forbidden_rounds(o), stamp);
        const Column column{k, stamp, return_game};
        if (all != nullptr ? all->whole(o) : bits_.gather(x_, o)) {
            const BitsView theirs = all != nullptr ? all->view(o) : bits_.view();
            walk_column(column, theirs);
            fill_rows(column, other_rows_, theirs);
        } else {
            gather_rounds(x_, o, rounds_);
            sorted_.assign(rounds_);
            fill_rows(column, walk_rows_, sorted_);
            fill_rows(column, other_rows_, sorted_);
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
    struct Column {
        std::size_t k;
        std::size_t stamp;
        double return_game;
    };

    // Strict, and nothing added to the distance; a NaN return game never blocks.
    bool forbidden_for(const Column& column, std::size_t j) const {
        return forbidden_stamp_[j] == column.stamp ||
               model_.m > std::fabs(rows_[j].h - column.return_game);
    }

    void put_price(const Column& column, std::size_t j, std::uint64_t their_addend) {
        // uint64 adds wrap like two's-complement int64 without signed-overflow UB, and in
        // any order.
        const std::uint64_t sum = rows_[j].own_addend + their_addend;
        put(j, column.k, static_cast<double>(static_cast<std::int64_t>(sum)));
    }

    template <class Index>
    void fill_rows(const Column& column, std::span<const std::size_t> rows, const Index& theirs) {
        for (std::size_t j : rows) {
            const HomeRound& row = rows_[j];
            const Neighbours n = theirs.around(row);
            if (forbidden_for(column, j) || n.clash || crowded(n, row.h, model_.spacing_bound))
                put(j, column.k, FORBIDDEN_COST);
            else
                put_price(column, j, gap_addends(n, row.h, model_));
        }
    }

    // The whole home rounds in ascending order against the opponent's games in ascending
    // order: `prev` is its largest game below h, `next` its smallest game at or above h.
    void walk_column(const Column& column, const BitsView& theirs) {
        const std::int64_t none_above = theirs.capacity();
        std::int64_t prev = -1;
        std::int64_t next = theirs.first_from(0);
        for (std::size_t j : walk_rows_) {
            const std::int64_t h = rows_[j].clash_at;
            while (next < h) prev = next, next = theirs.first_from(next + 1);
            const GapEffect below = (*effects_)[prev < 0 ? 0 : h - prev];
            const GapEffect above = (*effects_)[next == none_above ? 0 : next - h];
            if (forbidden_for(column, j) || next == h || below.crowds || above.crowds)
                put(j, column.k, FORBIDDEN_COST);
            else
                put_price(column, j, below.addend + above.addend);
        }
    }

    void put(std::size_t j, std::size_t k, double entry) {
        assert(j < rows_.size() && k < target_.stride);
        // Exact comparison: only FORBIDDEN_COST itself is raised.
        target_.data[j * target_.stride + k] = entry == FORBIDDEN_COST ? target_.impossible : entry;
    }

    void sort_keys() {
        keys_.clear();
        for (std::size_t j = 0; j < rows_.size(); ++j) keys_.push_back({rows_[j].key, j});
        std::sort(keys_.begin(), keys_.end());
    }

    // The rows left to price per column: whole home rounds inside the bit range, ascending
    // (ties in row order), for the walk; all others in row order.
    void sort_open_rows() {
        for (std::size_t j = 0; j < rows_.size(); ++j) {
            if (rows_[j].own_blocked) continue;
            (rows_[j].clash_at >= 0 ? walk_rows_ : other_rows_).push_back(j);
        }
        std::stable_sort(walk_rows_.begin(), walk_rows_.end(), [&](std::size_t a, std::size_t b) {
            return rows_[a].clash_at < rows_[b].clash_at;
        });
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
    std::vector<std::size_t> walk_rows_;   // whole home rounds in the bit range, ascending
    std::vector<std::size_t> other_rows_;  // the other rows not blocked by the home team
    std::optional<GapEffects> effects_;    // for the walk
    std::vector<double> rounds_;
    SortedRounds own_;
    SortedRounds sorted_;
    RoundBits bits_;
};

}  // namespace

void check_team_readable(const ScheduleView& x, std::uint64_t team) {
    if (x.cols > 0) check_index(team, x.rows);
    if (x.rows > 0) check_index(team, x.cols);
}

void write_cost_matrix(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
                       std::span<const std::uint64_t> O, const ModelState& model,
                       const CostTarget& target) {
    // Every index check, the home team's first and then the opponents' in list order (the
    // first one outside X is the one reported), before anything sized by X is allocated:
    // a refused call ends the same way whatever the shape.
    check_team_readable(x, t);
    for (std::uint64_t o : O) check_team_readable(x, o);
    Pricer pricer(x, t, H, model, target);
    pricer.price_home_team();
    // One pass over X pays off once the opponents cover about half of the teams.
    const bool read_all =
        !H.empty() && x.rows > 0 && x.cols > 0 && 2 * O.size() >= std::max(x.rows, x.cols);
    const std::optional<AllRoundBits> all =
        read_all ? std::optional<AllRoundBits>(std::in_place, x, bit_capacity(x)) : std::nullopt;
    for (std::size_t k = 0; k < O.size(); ++k) pricer.price_column(k, O[k], all ? &*all : nullptr);
    pricer.fill_own_blocked_rows(O.size());
}

DenseMatrix build_cost_matrix(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
                              std::span<const std::uint64_t> O, const ModelState& model) {
    DenseMatrix costs(H.size(), O.size(), 0.0);
    write_cost_matrix(x, t, H, O, model, {costs.data(), O.size(), FORBIDDEN_COST});
    return costs;
}

}  // namespace brisval
