"""An ITC2021 restart stops on request with its best timetable."""

import random

import numpy as np
import pytest

from example_support import itc_file

from heuristic.checker import check_when
from heuristic.conversion import convert
from heuristic.problems import ItcProblem
from heuristic.readers import read_instance


@pytest.mark.parametrize("name", ["ITC2021_Early_01.xml", "ITC2021_Middle_04.xml"])  # both phased
def test_a_stop_ends_the_restart_with_its_best_so_far(name):
    """stop() is asked before every STEP local moves: the restart ends soon after it says
    so, and hands in its best timetable, complete and scored as the checker scores it."""
    from heuristic.annealing import STEP
    from heuristic.search import RunSpec, run_restart

    instance = read_instance(str(itc_file(name)))
    asked = 0

    def stop():
        nonlocal asked
        asked += 1
        return asked > 1500

    result = run_restart(RunSpec(instance, convert(instance), 0, None, 4), 0, stop=stop)
    tried = sum(c["tried"] for kind, c in result.moves.items() if kind != "solve")
    # stop() is also asked between passes; a step of moves runs whole.
    assert tried % STEP == 0 and 0 < tried < 1500 * STEP
    assert asked <= 1500 + 3  # no move after it said so
    when = ItcProblem(instance, convert(instance), random.Random(0), pattern_swaps=0).when(result.X)
    report = check_when(instance, when)
    assert report.complete
    assert result.score == report.key
    assert result.score <= result.pattern  # never worse than where it started


def test_a_restart_stopped_before_its_search_builds_no_tables_and_hands_in_its_start(
        monkeypatch):
    """A time limit used up by the construction: the local moves' tables (seconds on a
    large instance) are not built for a search that would stop at once."""
    from heuristic.search import RunSpec, run_restart

    def no_tables(*args):
        raise AssertionError("local tables built")

    monkeypatch.setattr("heuristic.search.LocalState", no_tables)
    instance = read_instance(str(itc_file("ITC2021_Early_14.xml")))
    result = run_restart(RunSpec(instance, convert(instance), 0, None, 4), 0, stop=lambda: True)
    assert result.started_from == "pattern" and result.solve_seconds == []
    assert result.score == result.pattern and result.curve == [result.pattern]


def small_instance(phased, *constraints):
    from heuristic.itc import ItcInstance

    return ItcInstance("small", 6, phased, tuple(constraints))


def test_a_game_that_the_masks_leave_without_a_round_is_placed_all_the_same():
    """A hard GA1 that no round of 0-1 keeps makes the masks forbid every round for that
    game: the re-plan still ends complete, leaves the games against other teams where they
    were and gives the masks back, and the score counts the violation."""
    from heuristic.itc import Constraint
    from heuristic.schedule import unplaced_games
    from heuristic.search import SolveTimer, replan_among

    never = Constraint("GA1", 1, True, 1, slots=tuple(range(10)), meetings=((0, 1),), max=0)
    instance = small_instance(True, never)
    problem = ItcProblem(instance, convert(instance), random.Random(0))
    before = problem.pattern_schedule()
    group = [0, 1, 2, 3]
    X = before.copy()
    replan_among(problem, SolveTimer(), X, group)
    assert unplaced_games(X) == []
    assert problem.masks
    outside = [4, 5]
    assert (X[group][:, outside] == before[group][:, outside]).all()
    assert (X[outside][:, group] == before[outside][:, group]).all()
    report = check_when(instance, problem.when(X))
    assert report.complete and report.infeasibility == 1


def full_by_bucket(buckets, team, when):
    """The masks' rule, one bucket at a time: where the other hosts' games already reach
    a bucket's maximum, each game of team's own in it is masked."""
    found = []
    for b in buckets:
        others = b.hosts != team
        if b.hosts.size and (b.hosts == team).any() \
                and int((when[b.hosts, b.guests] == b.slots)[others].sum()) >= b.max:
            found += zip(b.guests[~others].tolist(), b.slots[~others].tolist())
    return sorted(found)


@pytest.mark.parametrize("name", ["ITC2021_Early_04.xml", "ITC2021_Early_11.xml",
                                  "ITC2021_Middle_15.xml"])
def test_the_masks_of_a_host_are_those_of_its_buckets_one_by_one(name):
    """The flattened buckets of each host mask exactly the games that the per-bucket rule
    masks, on timetables with full and open buckets (the pattern's, teams relabelled)."""
    instance = read_instance(str(itc_file(name)))
    problem = ItcProblem(instance, convert(instance), random.Random(0), pattern_swaps=0)
    when = problem.when(problem.pattern_schedule())
    rng = np.random.default_rng(1)
    masked = 0
    for _ in range(4):
        order = rng.permutation(problem.n_teams)
        relabelled = when[np.ix_(order, order)]
        for team in range(problem.n_teams):
            expected = full_by_bucket(problem.buckets, team, relabelled)
            assert sorted(problem.buckets_of_host[team].full(relabelled)) == expected
            masked += len(expected)
    assert masked > 0


@pytest.mark.parametrize("n_teams", [4, 6, 10, 20])
def test_the_fewest_breaks_order_is_the_same_double_round_robin_with_n_minus_2_breaks(n_teams):
    import numpy as np

    from heuristic.schedule import circle_rounds, fewest_breaks_order

    rounds = circle_rounds(n_teams, backwards=True)
    ordered = fewest_breaks_order(rounds, n_teams)
    assert sorted(map(sorted, ordered)) == sorted(map(sorted, rounds))
    home = np.zeros((n_teams, len(ordered)), dtype=bool)
    for slot, games in enumerate(ordered):
        home[[h for h, _ in games], slot] = True
    assert int((home[:, 1:] == home[:, :-1]).sum()) == n_teams - 2


@pytest.mark.parametrize("n_teams", [4, 6, 10, 20])
def test_the_circle_in_the_same_order_twice_plays_every_pair_half_a_season_apart(n_teams):
    from heuristic.schedule import circle_rounds

    rounds = circle_rounds(n_teams)
    slot_of = {game: slot for slot, games in enumerate(rounds) for game in games}
    assert len(slot_of) == n_teams * (n_teams - 1)
    assert all(slot_of[(a, h)] - slot_of[(h, a)] == n_teams - 1
               for h, a in slot_of if slot_of[(h, a)] < n_teams - 1)


@pytest.mark.parametrize("phased", [True, False])
@pytest.mark.parametrize("by_objective, separated", [(False, False), (True, True)])
def test_by_objective_the_pattern_of_the_lowest_objective_is_taken(phased, by_objective,
                                                                    separated):
    """A soft SE1 of 4 slots between over all six teams and a hard BR2 of n-2 breaks: the score
    takes a pattern of few breaks, whose pairs meet again too soon; by objective the
    circle in the same order twice wins, 4 slots between every pair's games (3n-6 breaks)."""
    from heuristic.itc import Constraint

    apart = Constraint("SE1", 1, False, 1, teams=tuple(range(6)), min=4)
    breaks = Constraint("BR2", 1, True, 1, teams=tuple(range(6)), slots=tuple(range(10)),
                        intp=4)
    instance = small_instance(phased, apart, breaks)
    problem = ItcProblem(instance, convert(instance), random.Random(0),
                         by_objective=by_objective)
    report = check_when(instance, problem.when(problem.pattern_schedule()))
    assert report.complete
    assert (report.objective == 0) == separated
    if separated:
        assert report.infeasibility == 3 * 6 - 6 - 4


@pytest.mark.parametrize("phased", [True, False])
def test_the_pattern_takes_the_fewest_breaks_where_the_halves_are_free(phased):
    """A hard BR2 allowing n-2 breaks: the circle's order (2n-4) breaks it, the order with
    fewest breaks keeps it, and that one is only chosen when the instance is not phased."""
    from heuristic.itc import Constraint

    breaks = Constraint("BR2", 1, True, 1, teams=tuple(range(6)), slots=tuple(range(10)),
                        intp=4)
    instance = small_instance(phased, breaks)
    problem = ItcProblem(instance, convert(instance), random.Random(0))
    report = check_when(instance, problem.when(problem.pattern_schedule()))
    assert report.complete  # phased halves too, where asked
    assert report.infeasibility == (4 if phased else 0)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_the_rows_are_chosen_for_the_meetings_that_the_own_timetable_plays(seed):
    """Three hard GA1 that pin 0-1, 2-3 and 4-5 to slot 0: each team's row must put the
    pairs into that slot's three games, which only 6 of the 36 choices of rows that
    merely put 0, 2 and 4 at home there do."""
    from heuristic.itc import Constraint

    pins = [Constraint("GA1", 1, True, 1, slots=(0,), meetings=((h, h + 1),), min=1, max=1)
            for h in (0, 2, 4)]
    instance = small_instance(False, *pins)
    problem = ItcProblem(instance, convert(instance), random.Random(seed))
    report = check_when(instance, problem.when(problem.pattern_schedule()))
    assert report.complete and report.infeasibility == 0


def test_a_start_made_feasible_in_a_few_passes_keeps_most_of_its_objective():
    """Early 14's pattern starts at an objective of 200 at most with a few
    hard violations, which the feasibility stage fixes within about 10 to 30 passes. As
    hot as a typical objective rise (a break kept in about three moves of four) it reached
    feasibility at objectives of 880 to 2000 (median above 900 over seeds 1 to 3); starting
    at the objective stage's halfway temperature, 300 to 900 (median below 500)."""
    from heuristic.annealing import anneal
    from heuristic.moves import LocalState
    from heuristic.stopping import never

    instance = read_instance(str(itc_file("ITC2021_Early_14.xml")))
    first_feasible = []
    for seed in (1, 2, 3):
        rng = random.Random(seed)
        problem = ItcProblem(instance, convert(instance), rng)
        state = LocalState(instance, problem.when(problem.pattern_schedule()))
        assert state.hard > 0 and state.soft <= 200
        annealed = anneal(state, rng, 40, never, None)
        feasible = [objective for _, hard, objective in annealed.curve if hard == 0]
        assert feasible
        first_feasible.append(feasible[0])
    assert sorted(first_feasible)[1] < 750


def test_a_reheat_cools_again_over_the_rest_of_the_budget_from_halfway_up():
    """Going back to the best in the objective stage restarts the cooling over what is left
    of the budget, from the geometric mean of the hottest and the current temperature;
    in the feasibility stage a reheat changes nothing."""
    from heuristic.annealing import Acceptance
    from heuristic.moves import LocalState
    from heuristic.warmup import tiny_instance, tiny_timetable

    accept = Acceptance(LocalState(tiny_instance(), tiny_timetable()), random.Random(1))
    assert accept.cold < accept.hot
    before = accept.temperature()
    accept.reheat()
    assert accept.temperature() == before
    accept.after_pass(0.2, True, True)  # the objective stage from 0.2 on
    accept.after_pass(0.6, True, True)
    cooled = accept.temperature()
    accept.reheat()
    reheated = accept.temperature()
    assert reheated == pytest.approx(np.sqrt(accept.hot * cooled)) and reheated > cooled
    accept.after_pass(0.8, True, True)  # halfway through the rest
    assert accept.temperature() == pytest.approx(np.sqrt(reheated * accept.cold))
    accept.after_pass(1.0, True, True)
    assert accept.temperature() == pytest.approx(accept.cold)


def test_while_no_timetable_is_feasible_probes_begin_again_then_their_best_goes_on():
    """Each probe's end brings back the start with fresh breakout weights, and the last
    one the best timetable of them all, scored as the checker scores it; after that, and
    in a run that has found a feasible timetable, a probe's end changes nothing."""
    from heuristic.annealing import PROBE_ENDS, Acceptance, Probes, Run
    from heuristic.moves import LOCAL_KINDS, LocalState

    instance = read_instance(str(itc_file("ITC2021_Early_04.xml")))
    rng = random.Random(1)
    problem = ItcProblem(instance, convert(instance), rng)
    state = LocalState(instance, problem.when(problem.pattern_schedule()))
    assert state.hard > 0
    start = state.when.copy()
    accept, run, probes = Acceptance(state, rng), Run(state), Probes(state)

    def wander():
        for i in range(60):
            state.try_move(LOCAL_KINDS[i % len(LOCAL_KINDS)], rng)
        state.weights[state.is_hard] = 7.0

    wander()
    run.best_when[:] = best = state.when.copy()
    for k, end in enumerate(PROBE_ENDS):
        wander()
        accept.progress = end - 0.01
        assert not probes.after_pass(run, accept)
        accept.progress = end
        assert probes.after_pass(run, accept)
        assert (state.when == (best if k == len(PROBE_ENDS) - 1 else start)).all()
        assert (state.weights == state.is_hard).all()
        assert (state.hard, state.soft) == check_when(instance, state.when).key[1:]
    wander()
    moved = state.when.copy()
    accept.progress = 1.0
    assert not probes.after_pass(run, accept)

    found = Probes(state)
    accept.feasible = True
    accept.progress = PROBE_ENDS[0]
    assert not found.after_pass(run, accept)
    assert (state.when == moved).all() and (state.weights[state.is_hard] == 7.0).all()
