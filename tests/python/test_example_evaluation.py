"""Incremental move evaluation agrees with the independent checker, move after move."""

import dataclasses
import random

import numba
import numpy as np
import pytest

from example_support import ITC_DIR, itc_file

from heuristic.checker import Timetable, check_when, deviation
from heuristic.conversion import convert
from heuristic.evaluation import build_tables, scratch_for
from heuristic.itc import FAMILIES, Constraint, ItcInstance
from heuristic.moves import LOCAL_KINDS, LocalState
from heuristic.problems import ItcProblem, VenuePatterns, venue_only
from heuristic.readers import read_instance
from heuristic.schedule import circle_rounds
from heuristic.warmup import tiny_instance

INSTANCES = sorted(p.name for p in ITC_DIR.glob("ITC2021_*.xml")) or ["ITC2021_Early_14.xml"]


def pattern_state(name, seed):
    instance = read_instance(str(itc_file(name)))
    rng = random.Random(seed)
    problem = ItcProblem(instance, convert(instance), rng, pattern_swaps=0)
    return instance, LocalState(instance, problem.when(problem.pattern_schedule())), rng


def checker_deviations(instance, when):
    tt = Timetable.from_when(when, instance.n_slots)
    return np.array([deviation(c, tt) for c in instance.constraints])


def assert_kept_state_is_fresh(state):
    """The counts, sums and deviations kept over the moves are those of the timetable."""
    kept = [a.copy() for a in (state.counts, state.raw, state.deviations, state.played)]
    totals = state.hard, state.soft
    state.load(state.when)
    for before, fresh in zip(kept, (state.counts, state.raw, state.deviations, state.played)):
        np.testing.assert_array_equal(before, fresh)
    assert totals == (state.hard, state.soft)


def random_moves_match_the_checker(instance, state, rng, steps):
    """Every kind of move, some kept and some undone, some aimed at violated constraints:
    the running totals, each constraint's deviation and each move's delta (plain and
    weighted) equal the checker's values, the timetable stays a (phased) double round
    robin, and the kept counts end as a fresh evaluation's."""
    report = check_when(instance, state.when)
    assert (state.hard, state.soft) == (report.infeasibility, report.objective)
    state.weights[state.is_hard] = [rng.randrange(1, 5) for _ in range(state.is_hard.sum())]
    for step in range(steps):
        kind = LOCAL_KINDS[step % len(LOCAL_KINDS)]
        before, when = (state.hard, state.soft), state.when.copy()
        deviations = state.deviations.copy()
        if step % 10 == 0:
            state.focus = np.nonzero(state.is_hard & (deviations > 0))[0]
        hard, soft = state.try_move(kind, rng)
        report = check_when(instance, state.when)
        assert report.complete, (kind, report.structure[:3])
        assert (report.infeasibility, report.objective) == (before[0] + hard, before[1] + soft), kind
        expected = checker_deviations(instance, state.when)
        np.testing.assert_array_equal(state.deviations, expected, err_msg=kind)
        assert state.weighted_change == pytest.approx(
            state.weights @ (expected - deviations)), kind
        if rng.random() < 0.5:
            state.undo(hard, soft)
            assert (state.hard, state.soft) == before
            np.testing.assert_array_equal(state.when, when)
            np.testing.assert_array_equal(state.deviations, deviations)
    assert_kept_state_is_fresh(state)


@pytest.mark.parametrize("name", INSTANCES)
def test_random_moves_score_as_the_checker_does(name):
    instance, state, rng = pattern_state(name, seed=7)
    random_moves_match_the_checker(instance, state, rng, steps=150)


def random_constraint(family, n, n_slots, rng):
    """A constraint of the family with what the real instances rarely hold: teams, slots
    and meetings listed twice, teams1 and teams2 overlapping, min above 0, intp beyond
    the slots."""
    def some(limit, most):
        return tuple(rng.randrange(limit) for _ in range(rng.randint(0, most)))

    teams = some(n, 4) or (0,)
    teams2 = some(n, 4) + teams[:rng.randint(0, 2)]
    meetings = tuple((h, (h + 1 + rng.randrange(n - 1)) % n) for h in some(n, 4))
    return Constraint(family, 1, rng.random() < 0.5, rng.randint(1, 9), teams, teams2,
                      some(n_slots, 6) or (rng.randrange(n_slots),), meetings,
                      rng.choice(["H", "A", "HA"]), rng.choice(["GLOBAL", "EVERY"]),
                      rng.randint(0, 2), rng.randint(0, 3), rng.randint(0, n_slots + 1))


def circle_when(n):
    """The circle method's double round robin of n teams as a when array."""
    when = np.full((n, n), -1, np.int64)
    for slot, games in enumerate(circle_rounds(n)):
        for h, a in games:
            when[h, a] = slot
    return when


@pytest.mark.parametrize("seed", range(4))
def test_unusual_constraints_score_as_the_checker_does(seed):
    """As above, on six teams with constraints of every family drawn at random (see
    random_constraint)."""
    rng = random.Random(seed)
    n = 6
    constraints = tuple(random_constraint(FAMILIES[i % len(FAMILIES)], n, 2 * n - 2, rng)
                        for i in range(90))
    instance = ItcInstance("unusual", n, False, constraints)
    random_moves_match_the_checker(instance, LocalState(instance, circle_when(n)), rng, steps=300)


@pytest.mark.parametrize("seed", range(3))
def test_venue_only_costs_of_the_pattern_rows_are_the_checkers_deviations(seed):
    """The choice of the pattern's rows prices each team's venue-only constraints for all
    rows at once; a row's price is what the checker counts for that team alone on a
    timetable whose slots are shuffled (every kind of home pattern, breaks included)."""
    rng = random.Random(seed)
    n, n_slots = 8, 14
    when = np.random.default_rng(seed).permutation(n_slots)[circle_when(n)]
    when[circle_when(n) < 0] = -1
    tt = Timetable.from_when(when, n_slots)
    for i in range(200):
        c = random_constraint(("CA1", "CA2", "CA3", "BR1")[i % 4], n, n_slots, rng)
        c = dataclasses.replace(c, teams2=tuple(range(n)))  # venue-only
        assert venue_only(c, n)
        priced = VenuePatterns(tt.home).deviations(c)
        for team in range(n):
            assert priced[team] == deviation(dataclasses.replace(c, teams=(team,)), tt), c


@pytest.mark.parametrize("stacked", [63, 64, 65, 130])
def test_cells_with_more_entries_than_a_bit_word_holds_score_as_the_checker_does(stacked):
    """A move finds the entries that a cell's changed game steps in bit words of the cell:
    here team 0's cells hold `stacked` CA3 entries and more (one per constraint), over many
    words and across the ends of 64-entry blocks, beside constraints of every family."""
    rng = random.Random(stacked)
    n = 6
    own = tuple(Constraint("CA3", 1, rng.random() < 0.5, rng.randint(1, 9), teams=(0,),
                           teams2=tuple(rng.sample(range(1, n), rng.randint(1, 4))),
                           mode="HA", mode2="SLOTS", max=rng.randint(0, 1),
                           intp=rng.randint(2, 4))
                for _ in range(stacked))
    others = tuple(random_constraint(FAMILIES[i % len(FAMILIES)], n, 2 * n - 2, rng)
                   for i in range(45))
    instance = ItcInstance("stacked", n, False, own + others)
    state = LocalState(instance, circle_when(n))
    assert np.diff(state.tables.cell_start).max() > stacked
    random_moves_match_the_checker(instance, state, rng, steps=200)


def test_every_instance_hands_the_kernels_the_same_types():
    """The warm-up compiles the kernels once for all instances (before the clock starts):
    tables and working arrays of another type would compile them again inside a run."""
    def types(instance):
        tables = build_tables(instance)
        return numba.typeof(tables.args()), numba.typeof(scratch_for(tables, instance.n_teams))

    stacked = ItcInstance("stacked", 6, False, tuple(
        Constraint("CA3", 1, False, 1, teams=(0,), teams2=(1, 2), max=1, intp=3)
        for _ in range(70)))
    assert types(stacked) == types(tiny_instance())
    assert types(read_instance(str(itc_file("ITC2021_Early_14.xml")))) == types(tiny_instance())


@pytest.mark.parametrize("kind", LOCAL_KINDS)
def test_undo_restores_every_array(kind):
    _, state, rng = pattern_state("ITC2021_Early_01.xml", seed=3)  # phased, with an FA2
    kept = (state.when, state.opp, state.home, state.raw, state.played)
    arrays = [a.copy() for a in kept]
    for _ in range(20):
        state.undo(*state.try_move(kind, rng))
    for before, now in zip(arrays, kept):
        np.testing.assert_array_equal(before, now)


@pytest.mark.parametrize("name", ["ITC2021_Early_01.xml", "ITC2021_Early_11.xml",
                                  "ITC2021_Early_14.xml"])
def test_a_whole_new_timetable_scores_as_a_move(name):
    """try_timetable, as the solve move uses it: a re-plan of four teams' games and a
    timetable a hundred moves away each score as the checker does and leave the kept
    state of a fresh evaluation; undo restores every array."""
    from heuristic.search import SolveTimer, replan_among

    instance, state, rng = pattern_state(name, seed=11)
    problem = ItcProblem(instance, convert(instance), random.Random(11), pattern_swaps=0)
    replanned = problem.schedule_of(state.when)
    replan_among(problem, SolveTimer(), replanned, [0, 3, 5, 8])
    far = LocalState(instance, state.when, state.tables)
    for step in range(100):
        far.try_move(LOCAL_KINDS[step % len(LOCAL_KINDS)], rng)
    for target in (problem.when(replanned), far.when):
        kept = (state.when, state.opp, state.home, state.raw, state.counts, state.deviations)
        arrays = [a.copy() for a in kept]
        before = state.hard, state.soft
        hard, soft = state.try_timetable(target)
        np.testing.assert_array_equal(state.when, target)
        report = check_when(instance, target)
        assert (report.infeasibility, report.objective) == (before[0] + hard, before[1] + soft)
        np.testing.assert_array_equal(state.deviations, checker_deviations(instance, target))
        state.undo(hard, soft)
        assert (state.hard, state.soft) == before
        for old, now in zip(arrays, kept):
            np.testing.assert_array_equal(old, now)
        state.try_timetable(target)
        assert_kept_state_is_fresh(state)
        state.load(arrays[0])


def test_partial_team_swap_moves_only_a_closed_set_of_rounds():
    """Not phased, a partial swap of two teams usually moves fewer games than the full swap."""
    _, state, rng = pattern_state("ITC2021_Early_14.xml", seed=5)
    sizes = {kind: [] for kind in ("team swap", "partial team swap")}
    for kind, found in sizes.items():
        for _ in range(40):
            found.append(state.build(kind, rng))
    assert max(sizes["partial team swap"]) <= min(sizes["team swap"])
    assert min(sizes["partial team swap"]) < min(sizes["team swap"])


def test_breakout_weights_grow_where_hard_constraints_stay_violated():
    """A violated hard constraint weighs one more after reweigh, a satisfied one decays
    towards 1, a soft one weighs nothing; the violated ones become the moves' focus."""
    _, state, _ = pattern_state("ITC2021_Early_14.xml", seed=1)
    violated = state.is_hard & (state.deviations > 0)
    assert violated.any() and (state.is_hard & ~violated).any()
    state.weights[state.is_hard] = 3.0
    state.reweigh(0.5)
    np.testing.assert_allclose(state.weights[violated], 3.0)  # 1 + (3 - 1) * 0.5, plus 1
    np.testing.assert_allclose(state.weights[state.is_hard & ~violated], 2.0)
    assert not state.weights[~state.is_hard].any()
    np.testing.assert_array_equal(state.focus, np.nonzero(violated)[0])


def test_once_no_hard_constraint_is_violated_the_soft_ones_are_the_focus():
    """With every constraint of Early 14 made soft, the pattern's timetable violates no hard
    one: the violated soft constraints become the moves' focus (and no weight changes)."""
    instance, state, _ = pattern_state("ITC2021_Early_14.xml", seed=1)
    soft = dataclasses.replace(instance, constraints=tuple(
        dataclasses.replace(c, hard=False) for c in instance.constraints))
    state = LocalState(soft, state.when)
    assert state.hard == 0 and state.soft > 0
    state.reweigh(0.5)
    np.testing.assert_array_equal(state.focus, np.nonzero(state.deviations > 0)[0])
    assert not state.weights.any()


@pytest.mark.parametrize("pattern, ends", [
    ("HAHAHA", []),
    ("HHAHAA", [0, 1, 4, 5]),
    ("AHAAAH", [2, 3, 4]),  # two breaks in a row share slot 3
])
def test_a_break_slot_is_an_end_of_one_of_the_teams_breaks(pattern, ends):
    from heuristic.moves import break_slot

    home = np.array([[c == "H" for c in pattern]])
    found = {int(break_slot(0, u, home)) for u in np.linspace(0, 1, 97, endpoint=False)}
    assert found == (set(ends) or {-1})


def run_compiled_or_interpreted(name, interpreted, monkeypatch):
    """300 moves of run_moves from a pattern's timetable, aimed at its violated hard
    constraints, at a temperature that keeps some rises and not others."""
    import heuristic.moves

    _, state, _ = pattern_state(name, seed=5)
    state.reweigh(1.0)
    state.break_share = 0.5  # some venue swaps at a break, whatever the timetable's breaks
    best_when, best = state.when.copy(), np.array([state.hard, state.soft], np.int64)
    stats = np.zeros((len(LOCAL_KINDS), 3), np.int64)
    work = np.zeros(len(LOCAL_KINDS), np.int64)
    if interpreted:
        monkeypatch.setattr(heuristic.moves, "run_moves", heuristic.moves.run_moves.py_func)
        np.random.seed(11)  # what the interpreted np.random draws from
    else:
        heuristic.moves.seed_moves(11)
    shares = np.array([0.1, 0.2, 0.2, 0.2, 0.3])
    bests = state.run_moves(300, shares, 2.0, 3.0, stats, work, best_when, best)
    return state, (bests, stats, work, best, best_when, state.when, state.deviations,
                   state.aim_counts, state.hard, state.soft)


@pytest.mark.parametrize("name", ["ITC2021_Early_01.xml", "ITC2021_Early_14.xml"],
                         ids=["phased", "not phased"])
def test_compiled_moves_do_what_the_interpreted_loop_does(name, monkeypatch):
    """The compiled batch of moves and the same loop run by the interpreter, from the same
    seed, end in the same timetable with the same counts and best; both keep the running
    totals and the best equal to the checker's."""
    instance = read_instance(str(itc_file(name)))
    compiled_state, compiled = run_compiled_or_interpreted(name, False, monkeypatch)
    _, interpreted = run_compiled_or_interpreted(name, True, monkeypatch)
    for a, b in zip(compiled, interpreted):
        np.testing.assert_array_equal(a, b)
    bests, stats, _, best, best_when = compiled[:5]
    assert stats[:, 0].sum() == 300 and (stats[:, 0] >= stats[:, 1]).all()
    assert (stats[:, 1] >= stats[:, 2]).all() and 0 < stats[:, 1].sum() < 300 and bests > 0
    report = check_when(instance, compiled_state.when)
    assert (compiled_state.hard, compiled_state.soft) == (report.infeasibility, report.objective)
    assert check_when(instance, best_when).key[1:] == tuple(best)
