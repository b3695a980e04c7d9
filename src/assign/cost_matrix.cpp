#include "assign/cost_matrix.hpp"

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

bool pairing_impossible(bool own_blocked, const ForbiddenSet* forbidden, double h,
                        double return_game, std::span<const double> opponent_rounds,
                        const ModelState& model) {
    if (own_blocked) return true;
    if (forbidden != nullptr && forbidden->contains(saturating_int64(h))) return true;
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
    const std::vector<double> home_team_rounds = team_rounds(x, t);
    const std::vector<bool> own_blocked =
        own_blocked_rounds(home_team_rounds, H, model.spacing_bound);

    for (std::size_t k = 0; k < O.size(); ++k) {
        const std::uint64_t o = O[k];
        // Read even when H is empty, so an opponent outside X always stops the call.
        const std::vector<double> opponent_rounds = team_rounds(x, o);
        const ForbiddenSet* forbidden = model.forbidden_rounds(o);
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

}  // namespace brisval
