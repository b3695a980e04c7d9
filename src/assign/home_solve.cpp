#include "assign/home_solve.hpp"

#include <algorithm>
#include <limits>

#include "assign/cost_matrix.hpp"
#include "common/internal_stop.hpp"

namespace brisval {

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
    const std::vector<double>& set_home = home_rounds_or_stop(model, team_idx);
    const std::vector<std::uint64_t> opponents = opponents_of(team_idx, x.rows);
    // Reads row and column of team_idx and of every opponent under index checks, so every
    // cell written below is known to lie inside X.
    const DenseMatrix costs = build_cost_matrix(x, team_idx, set_home, opponents, model);
    const DenseMatrix padded = pad_costs(costs, model.p);
    const Assignment pairs = min_cost_assignment(padded);
    const double total = total_cost(padded, pairs);
    const std::vector<Placement> placements = placements_of(pairs, set_home, opponents);
    write_placements(x, team_idx, placements);
    return total;
}

}  // namespace brisval
