#include "assign/home_solve.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <vector>

#include "assign/aligned_buffer.hpp"
#include "assign/call_memory.hpp"
#include "assign/cost_matrix.hpp"
#include "common/internal_stop.hpp"

namespace brisval {
namespace {

// Every team index below `n_teams` except `team_idx`, ascending: the column order decides
// ties between equally cheap opponents.
std::pmr::vector<std::uint64_t> opponents_of(std::uint64_t team_idx, std::uint64_t n_teams,
                                             std::pmr::memory_resource* memory) {
    std::pmr::vector<std::uint64_t> opponents(memory);
    opponents.reserve(n_teams);
    for (std::uint64_t o = 0; o < n_teams; ++o)
        if (o != team_idx) opponents.push_back(o);
    return opponents;
}

// The index checks that pricing makes, with the same outcome, before anything sized by the
// shape of X (the opponent list, the padded matrix) is allocated. Once team_idx passes, it
// lies below x.cols, and the first opponent that pricing refuses is the team x.cols.
void check_shape(const ScheduleView& x, std::uint64_t team_idx) {
    check_team_readable(x, team_idx);
    assert(x.rows == 0 || team_idx < x.cols);
    if (x.cols < x.rows) check_team_readable(x, x.cols);
}

const std::vector<double>& home_rounds_or_stop(const ModelState& model, std::uint64_t team_idx) {
    const std::vector<double>* set_home = model.home_rounds(team_idx);
    check(set_home != nullptr, "team_idx not in sets_home");
    return *set_home;
}

// What the solver may take as known of the padded matrix without reading it. A price is a
// sum of four penalties (the gaps before and after the game, of both teams) or BLOCKED_COST;
// the other entries are 0 and p. Read off small penalty tables only.
struct PaddedFacts {
    bool exact_integers = false;  // all of magnitude at most 2^50
    bool prices_non_negative = false;
};

// The facts cost a read of the penalty table in every call, and they spare the solver its
// own check of the padded matrix. Past this many entries (rest gaps longer than a schedule
// of about 128 teams spans) that read could cost more than the check of a small matrix, so
// the facts are left unknown and the solver checks.
constexpr std::size_t MAX_PENALTIES_READ = 256;

PaddedFacts padded_facts(const ModelState& model, std::size_t n_opp) {
    static_assert(BLOCKED_COST <= EXACT_BOUND && BLOCKED_COST > 0.0);
    const std::vector<std::int64_t>& penalties = model.penalty_table;
    if (penalties.size() > MAX_PENALTIES_READ) return {};
    constexpr std::int64_t quarter = std::int64_t{1} << 48;  // four of them sum within 2^50
    const bool small = std::all_of(penalties.begin(), penalties.end(), [](std::int64_t penalty) {
        return penalty >= -quarter && penalty <= quarter;
    });
    if (!small) return {};
    const bool non_negative = std::all_of(penalties.begin(), penalties.end(),
                                          [](std::int64_t penalty) { return penalty >= 0; });
    const bool exact_p =
        n_opp == 0 || (std::trunc(model.p) == model.p && std::fabs(model.p) <= EXACT_BOUND);
    return {.exact_integers = exact_p, .prices_non_negative = non_negative};
}

// The padded matrix without its constant parts stored twice: the priced rows in full
// (cost block, then zeros for the empty-round columns), and after them, in the same
// allocation, one row shared by every unplaced-opponent row, of p then zeros. Rows run on to
// the solver's stride with NaN. The cost block is left for pricing to write: it writes every
// entry.
class PaddedCosts {
public:
    PaddedCosts(std::size_t n_home, std::size_t n_opp, double p, std::pmr::memory_resource* memory)
        : n_home_(n_home),
          n_opp_(n_opp),
          stride_(solver_stride(n_home + n_opp)),
          rows_((n_home + 1) * stride_, AlignedDoubles::Unfilled{}, memory) {
        double* const unplaced = row(n_home);
        std::fill(unplaced + n_opp, unplaced + size(), 0.0);
        std::fill(unplaced + size(), unplaced + stride_, NaN);
        // Every priced row ends as the unplaced row does: zeros, then NaN to the stride.
        for (std::size_t r = 0; r < n_home; ++r)
            std::copy(unplaced + n_opp, unplaced + stride_, row(r) + n_opp);
        std::fill_n(unplaced, n_opp, p);
    }

    std::size_t size() const { return n_home_ + n_opp_; }
    double* row(std::size_t r) { return rows_.data() + r * stride_; }
    CostTarget cost_block() { return {rows_.data(), stride_, BLOCKED_COST}; }

    // With non-negative prices every priced row's smallest cost is one of its trailing empty-
    // round zeros; those columns are alike in every row.
    SolverRows solver_rows(const PaddedFacts& facts) const {
        return {.top = rows_.data(),
                .top_rows = n_home_,
                .shared = rows_.data() + n_home_ * stride_,
                .rows = size(),
                .cols = size(),
                .stride = stride_,
                .exact_integers = facts.exact_integers,
                .top_rows_least_zero = facts.prices_non_negative,
                .alike_from = n_home_ > 0 ? n_opp_ : 0};
    }

private:
    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    std::size_t n_home_;
    std::size_t n_opp_;
    std::size_t stride_;
    AlignedDoubles rows_;  // n_home priced rows, then the unplaced row
};

// Prices are sums of int64 penalties (finite), BLOCKED_COST and 0.0 are finite: only p can
// make the padded matrix non-finite, and it appears only when there are opponents.
void check_finite_padding(double p, std::size_t n_opp) {
    if (n_opp > 0) check(std::isfinite(p), NON_FINITE_COSTS_MESSAGE);
}

// From -0.0 in row order: with nothing to add the total keeps its negative sign.
double total_of(const SolverRows& costs, const Matching& matching) {
    assert(matching.row_match.size() == costs.rows);
    double total = -0.0;
    for (std::size_t x = 0; x < costs.rows; ++x) {
        assert(matching.row_match[x] < costs.cols);
        total += costs.row(x)[matching.row_match[x]];
    }
    return total;
}

// Column c is opponents[c]; its row is a home round or an unplaced row (NaN). Every
// opponent column is matched, so each opponent cell is written exactly once.
void write_placements(const ScheduleView& x, std::uint64_t team_idx,
                      std::span<const double> set_home, std::span<const std::uint64_t> opponents,
                      const Matching& matching) {
    assert(matching.col_match.size() >= opponents.size());
    for (std::size_t c = 0; c < opponents.size(); ++c) {
        const std::size_t row = matching.col_match[c];
        const double round =
            row < set_home.size() ? set_home[row] : std::numeric_limits<double>::quiet_NaN();
        x.write(team_idx, opponents[c], round);
    }
}

}  // namespace

double solve_home_team(const ScheduleView& x, std::uint64_t team_idx, const ModelState& model,
                       SolverKernel kernel) {
    const std::vector<double>& set_home = home_rounds_or_stop(model, team_idx);
    check_shape(x, team_idx);
    // The opponents are the other x.rows - 1 teams.
    CallMemory memory(CallMemory::for_rows(set_home.size(), set_home.size() + x.rows));
    const std::pmr::vector<std::uint64_t> opponents =
        opponents_of(team_idx, x.rows, memory.resource());
    PaddedCosts padded(set_home.size(), opponents.size(), model.p, memory.resource());
    // Reads row and column of team_idx and of every opponent under index checks, so every
    // cell written below is known to lie inside X.
    write_cost_matrix(x, team_idx, set_home, opponents, model, padded.cost_block(),
                      memory.resource());
    check_finite_padding(model.p, opponents.size());
    const SolverRows costs = padded.solver_rows(padded_facts(model, opponents.size()));
    const Matching matching =
        solve_assignment(costs, kernel, SolverPath::Chosen, nullptr, memory.resource());
    const double total = total_of(costs, matching);
    write_placements(x, team_idx, set_home, opponents, matching);
    return total;
}

double solve_home_team(const ScheduleView& x, std::uint64_t team_idx, const ModelState& model) {
    return solve_home_team(x, team_idx, model, fastest_solver_kernel());
}

}  // namespace brisval
