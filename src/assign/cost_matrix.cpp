// Pricing needs, per team and home round h, only the nearest rounds of the team around h:
// the smallest round >= h (a clash when equal), the smallest round > h and the largest
// round < h. Rounding is monotone, so the nearest rounds give the smallest |w - h| (the
// crowding tests) and the smallest positive w - h and h - w (the gaps); NaN rounds equal,
// crowd and border nothing and are left out. A team's rounds are indexed once per column:
// whole rounds in a small range as a bit set read straight from X, any others sorted. When
// X is read whole and no distance past 31 rounds carries an effect, the matrix is written
// row by row, each opponent's games around h taken from a 64-round window of its bits.
#include "assign/cost_matrix.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "assign/call_memory.hpp"

namespace brisval {

namespace {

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
    std::int64_t key;                 // its forbidden-set key
    std::int64_t clash_at;            // h as a whole round below the bit sets' capacity, or -1
    std::int64_t next_from;           // the smallest whole number > h, within [0, capacity]
    std::int64_t prev_to;             // the largest whole number < h, within [-1, capacity]
    bool own_blocked;                 // the home team plays in h or too close to it
    std::uint64_t own_addend;         // penalties of the home team's gaps around h
    std::size_t forbidden_stamp = 0;  // column + 1 of the last column forbidding it
};

// Written field by field into its place: a row built apart and copied in is stored in
// pieces and read back whole, which stalls the copy.
void describe_home_round(HomeRound& row, double h, std::int64_t capacity) {
    row = {.h = h,
           .key = saturating_int64(h),
           .clash_at = -1,
           .next_from = capacity,
           .prev_to = -1,
           .own_blocked = false,
           .own_addend = 0};
    if (std::isnan(h)) return;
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
    explicit SortedRounds(std::pmr::memory_resource* memory) : sorted_(memory) {}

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
    std::pmr::vector<double> sorted_;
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

// A team's bits hold one bit per whole round below the capacity and, in one word past
// those, a bit for each kind of round they cannot hold: so every cell of X sets one bit,
// without a branch, and the team is whole while its OTHER_ROUND bit stays clear.
constexpr std::uint64_t SKIPPED_ROUND = 0;  // bit offsets from the capacity
constexpr std::uint64_t OTHER_ROUND = 1;

// The bit a cell of X sets: its whole round below the capacity, or a bit past it.
inline std::uint64_t bit_of_round(double v, std::uint64_t capacity) {
    const std::uint64_t whole = truncated(v);
    // Exact, ordered: EMPTY_ROUND is skipped, and a NaN never matches a pricing test.
    const std::uint64_t other =
        capacity + (v == EMPTY_ROUND || std::isnan(v) ? SKIPPED_ROUND : OTHER_ROUND);
    return whole < capacity && static_cast<double>(whole) == v ? whole : other;
}

inline void set_bit(std::uint64_t* words, std::uint64_t bit) {
    words[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

inline bool is_whole(const std::uint64_t* words, std::uint64_t capacity) {
    return ((words[capacity / 64] >> (capacity % 64 + OTHER_ROUND)) & 1) == 0;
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
    std::uint64_t first_word() const { return words_[0]; }

    // The played rounds in ascending order, then the capacity for ever after.
    class Ascending {
    public:
        explicit Ascending(const BitsView& bits) : bits_(bits), word_(bits.words_[0]) {}

        std::int64_t next() {
            while (word_ == 0) {
                if (++w_ >= bits_.n_words_) return bits_.capacity_;
                word_ = bits_.words_[w_];
            }
            const int bit = __builtin_ctzll(word_);
            word_ &= word_ - 1;
            return static_cast<std::int64_t>(w_ * 64) + bit;
        }

    private:
        const BitsView& bits_;
        std::size_t w_ = 0;
        std::uint64_t word_;
    };

private:
    bool has(std::int64_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }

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
    RoundBits(std::size_t capacity, std::pmr::memory_resource* memory)
        : n_words_(words_for(capacity)), words_(n_words_ + 1, 0, memory) {}

    std::int64_t capacity() const { return static_cast<std::int64_t>(n_words_ * 64); }

    // Reads row then column of a checked team. False when some round, other than
    // EMPTY_ROUND and NaN, is not a whole number below the capacity.
    bool gather(const ScheduleView& x, std::uint64_t team) {
        std::fill(words_.begin(), words_.end(), 0);
        const auto bits = static_cast<std::uint64_t>(capacity());
        for (std::uint64_t j = 0; j < x.cols; ++j)
            set_bit(words_.data(), bit_of_round(x.read_unchecked(team, j), bits));
        for (std::uint64_t i = 0; i < x.rows; ++i)
            set_bit(words_.data(), bit_of_round(x.read_unchecked(i, team), bits));
        return is_whole(words_.data(), bits);
    }

    BitsView view() const { return {words_.data(), n_words_}; }

private:
    std::size_t n_words_;
    std::pmr::vector<std::uint64_t> words_;
};

// Every team's bits of one word (and the word past it) from `lines` lines of X, `line_step`
// bytes apart, with cells `cell_step` bytes apart: line l is team l's, and its c-th cell is a
// round of team c too (words[2 c] and words[2 c + 1]). Each cell is classified once; the
// line's team gathers its bits in registers, the other teams in memory. When the cells lie
// next to each other, four at a time with AVX2, bit_of_round(value, 64) in lanes: a truncation
// to int32 is exact where that of bit_of_round is (rounds below 64) and gives 64 or more (as
// unsigned) wherever that gives 64 or more, and a variable shift by 64 or more gives 0. The
// cells past the last four of a line, and every cell otherwise, go through bit_of_round.
struct LineWords {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

inline LineWords take_cells_one_word(const char* cells, std::int64_t cell_step, std::uint64_t from,
                                     std::uint64_t count, std::uint64_t* words, LineWords own) {
    for (std::uint64_t c = from; c < count; ++c) {
        double value;
        std::memcpy(&value, cells + static_cast<std::int64_t>(c) * cell_step, sizeof value);
        const std::uint64_t bit = bit_of_round(value, 64);
        const std::uint64_t low = bit < 64 ? std::uint64_t{1} << bit : 0;
        const std::uint64_t high = bit < 64 ? 0 : std::uint64_t{1} << (bit - 64);
        own.low |= low;
        own.high |= high;
        words[2 * c] |= low;
        words[2 * c + 1] |= high;
    }
    return own;
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] inline std::uint64_t or_of_lanes(__m256i v) {
    const __m128i halves = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_or_si128(halves, _mm_unpackhi_epi64(halves, halves))));
}

[[gnu::target("avx2")]] void take_lines_one_word_avx2(const char* first, std::uint64_t lines,
                                                      std::int64_t line_step, std::uint64_t count,
                                                      std::uint64_t* words) {
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i skipped = _mm256_set1_epi64x(std::int64_t{1} << SKIPPED_ROUND);
    const __m256i other = _mm256_set1_epi64x(std::int64_t{1} << OTHER_ROUND);
    const __m256d empty = _mm256_set1_pd(EMPTY_ROUND);
    const char* cells = first;
    for (std::uint64_t own = 0; own < lines; ++own, cells += line_step) {
        __m256i own_low = _mm256_setzero_si256();
        __m256i own_high = _mm256_setzero_si256();
        std::uint64_t c = 0;
        for (; c + 4 <= count; c += 4) {
            // An unaligned load: the cells need not lie on doubles' alignment.
            const __m256d value =
                _mm256_loadu_pd(reinterpret_cast<const double*>(cells + c * sizeof(double)));
            const __m128i whole = _mm256_cvttpd_epi32(value);  // INT32_MIN out of range, NaN
            const __m256i exact =
                _mm256_castpd_si256(_mm256_cmp_pd(_mm256_cvtepi32_pd(whole), value, _CMP_EQ_OQ));
            const __m256i low =
                _mm256_and_si256(_mm256_sllv_epi64(one, _mm256_cvtepu32_epi64(whole)), exact);
            // EMPTY_ROUND or NaN (equal or unordered) is skipped, any other value past the
            // rounds is another kind.
            const __m256i kind = _mm256_castpd_si256(
                _mm256_blendv_pd(_mm256_castsi256_pd(other), _mm256_castsi256_pd(skipped),
                                 _mm256_cmp_pd(value, empty, _CMP_EQ_UQ)));
            const __m256i high =
                _mm256_and_si256(kind, _mm256_cmpeq_epi64(low, _mm256_setzero_si256()));
            own_low = _mm256_or_si256(own_low, low);
            own_high = _mm256_or_si256(own_high, high);
            // (low, high) of cells c and c + 1, then of c + 2 and c + 3, as the words lie.
            const __m256i pairs_02 = _mm256_unpacklo_epi64(low, high);
            const __m256i pairs_13 = _mm256_unpackhi_epi64(low, high);
            auto* const at = reinterpret_cast<__m256i*>(words + 2 * c);
            _mm256_storeu_si256(
                at, _mm256_or_si256(_mm256_loadu_si256(at),
                                    _mm256_permute2x128_si256(pairs_02, pairs_13, 0x20)));
            _mm256_storeu_si256(
                at + 1, _mm256_or_si256(_mm256_loadu_si256(at + 1),
                                        _mm256_permute2x128_si256(pairs_02, pairs_13, 0x31)));
        }
        const LineWords line = take_cells_one_word(cells, sizeof(double), c, count, words,
                                                   {or_of_lanes(own_low), or_of_lanes(own_high)});
        words[2 * own] |= line.low;
        words[2 * own + 1] |= line.high;
    }
}
#endif

void take_lines_one_word(const char* first, std::uint64_t lines, std::int64_t line_step,
                         std::int64_t cell_step, std::uint64_t count, std::uint64_t* words) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && cell_step == static_cast<std::int64_t>(sizeof(double)))
        return take_lines_one_word_avx2(first, lines, line_step, count, words);
#endif
    const char* cells = first;
    for (std::uint64_t own = 0; own < lines; ++own, cells += line_step) {
        const LineWords line = take_cells_one_word(cells, cell_step, 0, count, words, {});
        words[2 * own] |= line.low;
        words[2 * own + 1] |= line.high;
    }
}

// Every team's bits from one pass over X in memory order, for when most teams are priced:
// cell (i, j) is a round of team i (its row) and of team j (its column).
class AllRoundBits {
public:
    AllRoundBits(const ScheduleView& x, std::size_t capacity, std::pmr::memory_resource* memory)
        : n_words_(words_for(capacity)),
          team_words_(n_words_ + 1),
          words_(std::max(x.rows, x.cols) * team_words_, 0, memory) {
        if (x.rows == 0 || x.cols == 0) return;
        const bool by_rows = std::abs(x.row_stride) >= std::abs(x.col_stride);
        if (n_words_ == 1 && by_rows) {
            take_lines_one_word(x.cell_address(0, 0), x.rows, x.row_stride, x.col_stride, x.cols,
                                words_.data());
        } else if (n_words_ == 1) {
            take_lines_one_word(x.cell_address(0, 0), x.cols, x.col_stride, x.row_stride, x.rows,
                                words_.data());
        } else if (by_rows) {
            for (std::uint64_t i = 0; i < x.rows; ++i)
                take_line(x, i, 0, {0, 1}, x.cols, x.col_stride);
        } else {
            for (std::uint64_t j = 0; j < x.cols; ++j)
                take_line(x, 0, j, {1, 0}, x.rows, x.row_stride);
        }
    }

    // Only for a team whose row and column lie inside X.
    bool whole(std::uint64_t team) const {
        assert(team * team_words_ < words_.size());
        return is_whole(words_.data() + team * team_words_, n_words_ * 64);
    }
    BitsView view(std::uint64_t team) const { return {words(team), n_words_}; }
    // n_words words of rounds, then the word of the other kinds.
    const std::uint64_t* words(std::uint64_t team) const {
        assert(team * team_words_ < words_.size());
        return words_.data() + team * team_words_;
    }

private:
    struct Step {
        std::uint64_t i, j;
    };

    // The cells (i, j), (i, j) + step, ... of one row or column of X, `count` of them,
    // `stride` bytes apart. Each is classified once: it is a round of both teams.
    void take_line(const ScheduleView& x, std::uint64_t i, std::uint64_t j, Step step,
                   std::uint64_t count, std::int64_t stride) {
        const auto bits = static_cast<std::uint64_t>(n_words_ * 64);
        const char* cell = x.cell_address(i, j);
        for (std::uint64_t c = 0; c < count; ++c, i += step.i, j += step.j, cell += stride) {
            double value;
            std::memcpy(&value, cell, sizeof value);
            const std::uint64_t bit = bit_of_round(value, bits);
            set_bit(words_.data() + i * team_words_, bit);
            set_bit(words_.data() + j * team_words_, bit);
        }
    }

    std::size_t n_words_;
    std::size_t team_words_;
    std::pmr::vector<std::uint64_t> words_;
};

// The rounds of a checked team, row then column, without EMPTY_ROUND and NaN.
void gather_rounds(const ScheduleView& x, std::uint64_t team, std::pmr::vector<double>& rounds) {
    rounds.clear();
    rounds.reserve(x.rows + x.cols);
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

// The farthest distance that can carry an effect, when it is at most `bound`; otherwise
// some value past `bound`. Beyond it a distance d adds nothing (d > max_penalty_gap) and
// crowds nothing (d + 1.0 >= spacing_bound).
std::uint64_t farthest_effect(const ModelState& model, std::uint64_t bound) {
    const double crowding = model.spacing_bound - 1.0;
    return std::max(model.max_penalty_gap,
                    crowding <= static_cast<double>(bound)
                        ? static_cast<std::uint64_t>(std::ceil(std::max(crowding, 0.0)))
                        : bound + 1);
}

// The effects of the distances up to the farthest that can carry one (a penalty or
// crowding) looked up, and nothing beyond; when that lies past what a schedule of a few
// hundred teams spans, the farther distances are computed. Distance 0 stands for no game.
class GapEffects {
public:
    // The table is built anew in every call, so its length is bounded: 4096 distances
    // (64 KiB) cover every distance in a schedule of up to 2047 teams (the bit capacity is
    // 2 * teams + 2); larger schedules compute the farther ones when asked.
    static constexpr std::int64_t MAX_TABULATED_DISTANCE = 4096;

    GapEffects(std::int64_t capacity, const ModelState& model, std::pmr::memory_resource* memory)
        : model_(model), table_(memory) {
        const auto bound = static_cast<std::uint64_t>(std::min(capacity, MAX_TABULATED_DISTANCE));
        const std::uint64_t farthest = farthest_effect(model, bound);
        nothing_beyond_ = farthest <= bound;
        table_.resize((nothing_beyond_ ? farthest : bound) + 1);
        for (std::size_t d = 1; d < table_.size(); ++d)
            table_[d] = gap_effect(static_cast<std::int64_t>(d), model);
    }

    GapEffect operator[](std::int64_t d) const {
        if (static_cast<std::size_t>(d) < table_.size()) return table_[d];
        return nothing_beyond_ ? GapEffect{} : gap_effect(d, model_);
    }

private:
    const ModelState& model_;
    std::pmr::vector<GapEffect> table_;
    bool nothing_beyond_;
};

// The effects of distances 1 to 63 for bit sets of one word, flat: an addend per distance
// (0 for distance 0, which stands for no game) and a bit per distance that crowds. Those
// past the farthest that carries one are left as they are: nothing.
struct OneWordEffects {
    std::uint64_t addend[64] = {};
    std::uint64_t crowds = 0;

    explicit OneWordEffects(const ModelState& model) {
        const std::uint64_t last = std::min<std::uint64_t>(farthest_effect(model, 64), 63);
        for (std::int64_t d = 1; d <= static_cast<std::int64_t>(last); ++d) {
            const GapEffect effect = gap_effect(d, model);
            addend[d] = effect.addend;
            crowds |= static_cast<std::uint64_t>(effect.crowds) << d;
        }
    }
};

// A window of 64 rounds of a team's bits around a home round h: bit 32 is round h. When no
// distance past 31 carries an effect, the window holds every game that can change a price.
constexpr unsigned WINDOW_REACH = 31;
constexpr unsigned WINDOW_CENTRE = 32;
// Above h, bit d of (window >> 32) is distance d; below, bit 64 - d of (window << 32). A stop
// bit at a distance past the reach (32 above, 33 below) stands for no game within reach.
constexpr std::uint64_t STOP_ABOVE = std::uint64_t{1} << (WINDOW_REACH + 1);
constexpr std::uint64_t STOP_BELOW = std::uint64_t{1} << (64 - (WINDOW_REACH + 2));

// The bits of a window whose game blocks its home round: the round itself and, on either
// side, every distance that crowds. The nearest game decides crowding, and a distance d
// crowds when spacing_bound > d + 1, as do all below it: so a game at any crowding distance
// blocks as the nearest one would.
std::uint64_t blocking_bits(std::uint64_t crowds) {
    std::uint64_t bits = std::uint64_t{1} << WINDOW_CENTRE;
    for (unsigned d = 1; d <= WINDOW_REACH; ++d)
        if (((crowds >> d) & 1) != 0)
            bits |= (std::uint64_t{1} << (WINDOW_CENTRE + d)) |
                    (std::uint64_t{1} << (WINDOW_CENTRE - d));
    return bits;
}

// a when `first`, else b, without a branch: the choice follows the data.
inline std::uint64_t choose(bool first, std::uint64_t a, std::uint64_t b) {
    const std::uint64_t mask = -static_cast<std::uint64_t>(first);
    return (a & mask) | (b & ~mask);
}

// Where the window of home round h lies in a team's bits of n_words words: it takes the
// high bits of word `low` from `shift` on and the low bits of word low + 1. A word below
// the first and the word past the rounds (it holds the other kinds) read as 0. With one word
// of rounds that is word 0 moved left by `left` or right by `right`, the other being 0.
struct WindowAt {
    std::size_t low;
    std::size_t high;
    std::uint64_t low_mask;
    std::uint64_t high_mask;
    unsigned shift;
    unsigned left;
    unsigned right;

    WindowAt(std::int64_t h, std::size_t n_words) {
        const std::int64_t first = h - WINDOW_CENTRE;  // >= -32, as h >= 0
        const std::int64_t word = first < 0 ? -1 : first / 64;
        shift = static_cast<unsigned>(first - 64 * word);
        low = word < 0 ? 0 : static_cast<std::size_t>(word);
        high = static_cast<std::size_t>(word + 1);  // at most n_words: the word of other kinds
        low_mask = word < 0 ? 0 : ~std::uint64_t{0};
        high_mask = high < n_words ? ~std::uint64_t{0} : 0;
        // With one word, h < 64, so first lies in [-32, 31].
        left = first < 0 ? static_cast<unsigned>(-first) : 0;
        right = first > 0 ? static_cast<unsigned>(first) : 0;
    }

    std::uint64_t of(const std::uint64_t* words) const {
        // (x << 1) << (63 - shift) is x << (64 - shift), defined for a shift of 0 too.
        return ((words[low] & low_mask) >> shift) |
               (((words[high] & high_mask) << 1) << (63 - shift));
    }

    std::uint64_t of_one_word(const std::uint64_t* words) const {
        return (words[0] << left) >> right;
    }
};

struct Opponent {
    const std::uint64_t* words;
    double return_game;
};

constexpr auto FORBIDDEN_SUM = static_cast<std::int64_t>(FORBIDDEN_COST);
static_assert(static_cast<double>(FORBIDDEN_SUM) == FORBIDDEN_COST);

// What the entries of one row priced in windows share.
struct RowInWindows {
    const std::uint64_t* addend;  // of the one-word effects
    std::uint64_t blocking;       // blocking_bits
    double h;
    std::uint64_t own_addend;
    double m;
    std::uint64_t raised_bits;  // of the entry for an impossible pairing
    WindowAt window;
    bool one_word;  // every team's bits are one word of rounds
};

// The entries of one row. Unless m > 0 no return game is too near (m > |d| needs |d| < m,
// and a NaN compares false), so the return games need no reading then.
template <bool OneWord, bool ChecksReturnGames>
[[gnu::always_inline]] inline void price_row(const RowInWindows& row,
                                             std::span<const Opponent> opponents, double* out) {
    for (std::size_t k = 0; k < opponents.size(); ++k) {
        const std::uint64_t games = OneWord ? row.window.of_one_word(opponents[k].words)
                                            : row.window.of(opponents[k].words);
        const std::uint64_t up = games >> WINDOW_CENTRE;
        const std::uint64_t down = games << (64 - WINDOW_CENTRE);
        // No branch on the data: the stop bits give distances that carry no effect.
        const auto next = static_cast<unsigned>(std::countr_zero(up | STOP_ABOVE));
        const auto prev = static_cast<unsigned>(std::countl_zero(down | STOP_BELOW)) + 1;
        // Strict, and nothing added to the distance; a NaN return game never blocks.
        const bool too_near =
            ChecksReturnGames && row.m > std::fabs(row.h - opponents[k].return_game);
        // uint64 adds wrap like two's-complement int64, in any order.
        const auto sum =
            static_cast<std::int64_t>(row.own_addend + row.addend[next] + row.addend[prev]);
        // Only FORBIDDEN_COST itself is raised; an int64 converts to it exactly when it
        // equals it, as every whole number of that size is a double.
        const bool impossible = ((games & row.blocking) != 0) | too_near | (sum == FORBIDDEN_SUM);
        const auto price = std::bit_cast<std::uint64_t>(static_cast<double>(sum));
        out[k] = std::bit_cast<double>(choose(impossible, row.raised_bits, price));
    }
}

// The one-word walk's test and price for every opponent, on windows of their bits. Built
// also for x86-64-v3, where shifts, bit counts and selects are single instructions; the
// integer operations and the one conversion give the same bits on both.
[[gnu::target_clones("arch=x86-64-v3", "default")]]
void price_in_windows(const RowInWindows& shared, std::span<const Opponent> opponents,
                      double* out) {
    const RowInWindows row = shared;  // a local copy: the stores into `out` cannot change it
    const bool checks_return_games = row.m > 0.0;
    if (row.one_word)
        checks_return_games ? price_row<true, true>(row, opponents, out)
                            : price_row<true, false>(row, opponents, out);
    else
        checks_return_games ? price_row<false, true>(row, opponents, out)
                            : price_row<false, false>(row, opponents, out);
}

// The rows by their forbidden-set key: a list per key for keys in [0, capacity), where the
// keys of a schedule's rounds lie; the others sorted.
class RowsByKey {
public:
    RowsByKey(std::span<const HomeRound> rows, std::int64_t capacity,
              std::pmr::memory_resource* memory)
        : capacity_(capacity),
          links_(static_cast<std::size_t>(capacity) + rows.size(), NONE, memory),
          others_(memory) {
        for (std::size_t j = 0; j < rows.size(); ++j) {
            const std::int64_t key = rows[j].key;
            if (key >= 0 && key < capacity) {
                std::size_t& first = links_[static_cast<std::size_t>(key)];
                links_[static_cast<std::size_t>(capacity) + j] = first;
                first = j;
            } else {
                others_.push_back({key, j});
            }
        }
        std::sort(others_.begin(), others_.end());
    }

    // Calls visit(j) for each row j whose key is `key`.
    template <class Visit>
    void visit(std::int64_t key, Visit& visit) const {
        if (key >= 0 && key < capacity_) {
            for (std::size_t j = links_[static_cast<std::size_t>(key)]; j != NONE;
                 j = links_[static_cast<std::size_t>(capacity_) + j])
                visit(j);
            return;
        }
        auto at = std::lower_bound(others_.begin(), others_.end(),
                                   std::pair<std::int64_t, std::size_t>{key, 0});
        for (; at != others_.end() && at->first == key; ++at) visit(at->second);
    }

private:
    static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    std::int64_t capacity_;
    // capacity_ heads, the first row of each key, then per row the next row of its key
    std::pmr::vector<std::size_t> links_;
    std::pmr::vector<std::pair<std::int64_t, std::size_t>> others_;  // (key, row), ascending
};

class Pricer {
public:
    Pricer(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
           const ModelState& model, const CostTarget& target, std::pmr::memory_resource* memory)
        : memory_(memory),
          x_(x),
          t_(t),
          model_(model),
          target_(target),
          rows_(memory),
          capacity_(static_cast<std::int64_t>(words_for(bit_capacity(x)) * 64)),
          walk_rows_(memory),
          other_rows_(memory),
          one_word_(capacity_ == 64),
          rounds_(memory),
          own_(memory),
          sorted_(memory) {
        rows_.resize(H.size());
        for (std::size_t j = 0; j < H.size(); ++j) describe_home_round(rows_[j], H[j], capacity_);
    }

    // With every team's bits at hand the home team's rounds come from them when whole.
    void price_home_team(const AllRoundBits* all) {
        if (all != nullptr && all->whole(t_)) {
            price_own_rounds(all->view(t_));
        } else {
            gather_rounds(x_, t_, rounds_);
            own_.assign(rounds_);
            price_own_rounds(own_);
        }
        rows_by_key_.emplace(rows_, capacity_, memory_);
        if (in_windows_) {
            one_word_effects_.emplace(model_);
            blocking_ = blocking_bits(one_word_effects_->crowds);
            return;
        }
        sort_open_rows();
        if (walk_rows_.empty()) return;
        if (one_word_)
            one_word_effects_.emplace(model_);
        else
            effects_.emplace(capacity_, model_, memory_);
    }

    // Whether price_in_rows serves every team's bits read whole: no distance past the
    // window's reach carries an effect.
    bool prices_in_windows(const AllRoundBits* all) {
        const auto capacity = static_cast<std::uint64_t>(capacity_);
        in_windows_ = all != nullptr && farthest_effect(model_, capacity) <= WINDOW_REACH;
        return in_windows_;
    }

    // Every column at once, row by row, so that the matrix is written in memory order. Rows
    // whose home round is whole and inside the bit range take each opponent's games from a
    // window of its bits; the others, and opponents with other rounds, are priced as in
    // price_column; the forbidden rounds are written over last.
    void price_in_rows(std::span<const std::uint64_t> O, const AllRoundBits& all) {
        std::pmr::vector<Opponent> opponents(memory_);
        opponents.reserve(O.size());
        for (std::uint64_t o : O) opponents.push_back({all.words(o), x_.read(o, t_)});
        if (rows_.empty()) return;
        for (std::size_t j = 0; j < rows_.size(); ++j) {
            if (rows_[j].own_blocked) continue;
            if (rows_[j].clash_at >= 0) {
                price_row_in_windows(j, opponents);
            } else {
                for (std::size_t k = 0; k < O.size(); ++k)
                    fill_row({k, NO_STAMP, opponents[k].return_game}, j, all.view(O[k]));
            }
        }
        for (std::size_t k = 0; k < O.size(); ++k) {
            if (!all.whole(O[k])) price_other_rounds({k, NO_STAMP, opponents[k].return_game}, O[k]);
            for_each_forbidden_row(model_.forbidden_rounds(O[k]),
                                   [&](std::size_t j) { put(j, k, FORBIDDEN_COST); });
        }
    }

    template <class Index>
    void price_own_rounds(const Index& own) {
        for (HomeRound& row : rows_) {
            const Neighbours n = own.around(row);
            row.own_blocked = n.clash || crowded(n, row.h, model_.spacing_bound);
            row.own_addend = gap_addends(n, row.h, model_);
        }
    }

    void price_column(std::size_t k, std::uint64_t o, const AllRoundBits* all) {
        const double return_game = x_.read(o, t_);
        if (rows_.empty()) return;
        const std::size_t stamp = k + 1;
        mark_forbidden_rows(model_.forbidden_rounds(o), stamp);
        const Column column{k, stamp, return_game};
        if (!bits_ && all == nullptr) bits_.emplace(static_cast<std::size_t>(capacity_), memory_);
        if (all != nullptr ? all->whole(o) : bits_->gather(x_, o)) {
            const BitsView theirs = all != nullptr ? all->view(o) : bits_->view();
            if (one_word_)
                walk_column(column, theirs.first_word());
            else
                walk_column(column, theirs);
            for (std::size_t j : other_rows_) fill_row(column, j, theirs);
        } else {
            price_other_rounds(column, o);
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

    // A stamp no row holds (rows hold 0 or a column + 1): the forbidden set is not consulted.
    static constexpr std::size_t NO_STAMP = std::numeric_limits<std::size_t>::max();

    // An opponent with a round that its bits cannot hold: its rounds sorted.
    void price_other_rounds(const Column& column, std::uint64_t o) {
        gather_rounds(x_, o, rounds_);
        sorted_.assign(rounds_);
        for (std::size_t j = 0; j < rows_.size(); ++j)
            if (!rows_[j].own_blocked) fill_row(column, j, sorted_);
    }

    void price_row_in_windows(std::size_t j, std::span<const Opponent> opponents) {
        const auto n_words = static_cast<std::size_t>(capacity_ / 64);
        const RowInWindows row{.addend = one_word_effects_->addend,
                               .blocking = blocking_,
                               .h = rows_[j].h,
                               .own_addend = rows_[j].own_addend,
                               .m = model_.m,
                               .raised_bits = std::bit_cast<std::uint64_t>(target_.impossible),
                               .window = WindowAt(rows_[j].clash_at, n_words),
                               .one_word = one_word_};
        price_in_windows(row, opponents, target_.data + j * target_.stride);
    }

    // Strict, and nothing added to the distance; a NaN return game never blocks.
    bool forbidden_for(const Column& column, std::size_t j) const {
        return rows_[j].forbidden_stamp == column.stamp ||
               model_.m > std::fabs(rows_[j].h - column.return_game);
    }

    void put_price(const Column& column, std::size_t j, std::uint64_t their_addend) {
        // uint64 adds wrap like two's-complement int64 without signed-overflow UB, and in
        // any order.
        const std::uint64_t sum = rows_[j].own_addend + their_addend;
        put(j, column.k, static_cast<double>(static_cast<std::int64_t>(sum)));
    }

    template <class Index>
    void fill_row(const Column& column, std::size_t j, const Index& theirs) {
        const HomeRound& row = rows_[j];
        const Neighbours n = theirs.around(row);
        if (forbidden_for(column, j) || n.clash || crowded(n, row.h, model_.spacing_bound))
            put(j, column.k, FORBIDDEN_COST);
        else
            put_price(column, j, gap_addends(n, row.h, model_));
    }

    // The whole home rounds in ascending order against the opponent's games in ascending
    // order: `prev` is its largest game below h, `next` its smallest game at or above h.
    void walk_column(const Column& column, const BitsView& theirs) {
        const std::int64_t none_above = theirs.capacity();
        BitsView::Ascending games(theirs);
        std::int64_t prev = -1;
        std::int64_t next = games.next();
        for (const auto& [h, j] : walk_rows_) {
            while (next < h) prev = next, next = games.next();
            const GapEffect below = (*effects_)[prev < 0 ? 0 : h - prev];
            const GapEffect above = (*effects_)[next == none_above ? 0 : next - h];
            if (forbidden_for(column, j) || next == h || below.crowds || above.crowds)
                put(j, column.k, FORBIDDEN_COST);
            else
                put_price(column, j, below.addend + above.addend);
        }
    }

    // The same with all rounds below 64, in one word: bit 0 of games >> h is a game at h, its
    // lowest other bit the next game; the highest bit of games << (64 - h) the game before.
    void walk_column(const Column& column, std::uint64_t games) {
        const OneWordEffects& effects = *one_word_effects_;
        for (const auto& [h, j] : walk_rows_) {
            const std::uint64_t up = games >> h;
            const std::uint64_t down = (games << 1) << (63 - h);
            const auto next = static_cast<unsigned>(std::countr_zero(up)) & 63;  // 0: none above
            const unsigned prev = down == 0 ? 0 : static_cast<unsigned>(std::countl_zero(down)) + 1;
            const bool crowds = (((effects.crowds >> next) | (effects.crowds >> prev)) & 1) != 0;
            if ((up & 1) != 0 || crowds || forbidden_for(column, j))
                put(j, column.k, FORBIDDEN_COST);
            else
                put_price(column, j, effects.addend[next] + effects.addend[prev]);
        }
    }

    void put(std::size_t j, std::size_t k, double entry) {
        assert(j < rows_.size() && k < target_.stride);
        // Exact comparison: only FORBIDDEN_COST itself is raised.
        target_.data[j * target_.stride + k] = entry == FORBIDDEN_COST ? target_.impossible : entry;
    }

    // The rows left to price per column: whole home rounds inside the bit range, ascending,
    // for the walk; all others in row order.
    void sort_open_rows() {
        walk_rows_.reserve(rows_.size());
        other_rows_.reserve(rows_.size());
        for (std::size_t j = 0; j < rows_.size(); ++j) {
            if (rows_[j].own_blocked) continue;
            if (rows_[j].clash_at >= 0)
                walk_rows_.push_back({rows_[j].clash_at, j});
            else
                other_rows_.push_back(j);
        }
        std::sort(walk_rows_.begin(), walk_rows_.end());
    }

    // Stamps the rows whose key the opponent's forbidden set holds.
    void mark_forbidden_rows(const RoundSet* forbidden, std::size_t stamp) {
        for_each_forbidden_row(forbidden, [&](std::size_t j) { rows_[j].forbidden_stamp = stamp; });
    }

    // Calls visit(j) for each row whose key the forbidden set holds (some rows more than once),
    // the cheaper way round: the rows of each forbidden round, or each row's key in the set.
    template <class Visit>
    void for_each_forbidden_row(const RoundSet* forbidden, Visit visit) const {
        if (forbidden == nullptr) return;
        if (forbidden->size() < rows_.size()) {
            for (std::int64_t round : *forbidden) rows_by_key_->visit(round, visit);
        } else {
            for (std::size_t j = 0; j < rows_.size(); ++j)
                if (forbidden->contains(rows_[j].key)) visit(j);
        }
    }

    std::pmr::memory_resource* const memory_;
    const ScheduleView& x_;
    const std::uint64_t t_;
    const ModelState& model_;
    const CostTarget target_;
    std::pmr::vector<HomeRound> rows_;
    std::optional<RowsByKey> rows_by_key_;
    const std::int64_t capacity_;  // of every team's bits
    // (whole home round, row) inside the bit range, ascending: the rows of the walk
    std::pmr::vector<std::pair<std::int64_t, std::size_t>> walk_rows_;
    std::pmr::vector<std::size_t> other_rows_;  // the other rows not blocked by the home team
    const bool one_word_;                       // every team's bits are one word: capacity_ is 64
    bool in_windows_ = false;                   // priced by price_in_rows
    std::uint64_t blocking_ = 0;                // blocking_bits, for price_in_rows
    std::optional<GapEffects> effects_;         // for the walk
    std::optional<OneWordEffects> one_word_effects_;  // for the walk in one word
    std::pmr::vector<double> rounds_;
    SortedRounds own_;
    SortedRounds sorted_;
    std::optional<RoundBits> bits_;  // one team's bits at a time, when X is not read whole
};

}  // namespace

void check_team_readable(const ScheduleView& x, std::uint64_t team) {
    if (x.cols > 0) check_index(team, x.rows);
    if (x.rows > 0) check_index(team, x.cols);
}

void write_cost_matrix(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
                       std::span<const std::uint64_t> O, const ModelState& model,
                       const CostTarget& target, std::pmr::memory_resource* memory) {
    // Every index check, the home team's first and then the opponents' in list order (the
    // first one outside X is the one reported), before anything sized by X is allocated:
    // a refused call ends the same way whatever the shape.
    check_team_readable(x, t);
    for (std::uint64_t o : O) check_team_readable(x, o);
    Pricer pricer(x, t, H, model, target, memory);
    // One pass over X pays off once the opponents cover about half of the teams.
    const bool read_all =
        !H.empty() && x.rows > 0 && x.cols > 0 && 2 * O.size() >= std::max(x.rows, x.cols);
    const std::optional<AllRoundBits> all =
        read_all ? std::optional<AllRoundBits>(std::in_place, x, bit_capacity(x), memory)
                 : std::nullopt;
    if (pricer.prices_in_windows(all ? &*all : nullptr)) {
        pricer.price_home_team(&*all);
        pricer.price_in_rows(O, *all);
    } else {
        pricer.price_home_team(all ? &*all : nullptr);
        for (std::size_t k = 0; k < O.size(); ++k)
            pricer.price_column(k, O[k], all ? &*all : nullptr);
    }
    pricer.fill_own_blocked_rows(O.size());
}

DenseMatrix build_cost_matrix(const ScheduleView& x, std::uint64_t t, std::span<const double> H,
                              std::span<const std::uint64_t> O, const ModelState& model) {
    DenseMatrix costs(H.size(), O.size(), 0.0);
    CallMemory memory(CallMemory::for_rows(H.size(), H.size() + O.size()));
    write_cost_matrix(x, t, H, O, model, {costs.data(), O.size(), FORBIDDEN_COST},
                      memory.resource());
    return costs;
}

}  // namespace brisval
