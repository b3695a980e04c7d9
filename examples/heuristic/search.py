"""The heuristic: construct with one `solve` per team, then ruin and recreate.

The timetable lives in a NumPy array X: X[i, j] is the round in which team i
hosts team j, 9999.0 while that game has no round, NaN when a solve left it
unplaced. `Brisval.solve(X, t)` re-plans all home games of team t at once,
exactly, priced against everything already in X.

1. construction: solve each team once, starting from an empty X, always taking
   next the team with the fewest feasible (home round, opponent) pairings
   left, as counted on its `create_cost_matrix`. An ITC2021 restart improves
   the better of this timetable and its pattern's own timetable: within the
   pattern's venues the solves leave games unplaced (the pattern's rounds leave
   the teams few other ways to pair up), so it mostly starts from the pattern;
2. improvement: the project's tables: passes of row re-plans, kept by descent;
   ITC2021: simulated annealing over exactly scored local moves and
   solve moves (annealing.py), the games among a few teams re-planned with
   masks of the hard constraints. The best timetable is kept by score. Scores
   are tuples compared in order, so completeness comes before infeasibility,
   and infeasibility before the objective.

A problem (problems.py) supplies the models, home rounds and score. A restart
ends at its passes, at the deadline, or when stop() says so (asked once per
move, by the ITC2021 annealing once per step of its compiled local moves), with
the best timetable so far; so does Ctrl-C during the passes.
"""

from __future__ import annotations

import dataclasses
import functools
import random
import time
from collections.abc import Callable, Sequence

import numpy as np
from numpy.typing import NDArray

from brisval import Brisval

from .annealing import SOLVE_KIND, anneal
from .conversion import Conversion
from .itc import Constraint, ItcInstance
from .moves import LocalState
from .problems import ItcProblem, Problem, TablesProblem
from .schedule import (EMPTY_ROUND, FORBIDDEN_COST, Schedule, empty_schedule, placed_mask,
                       unplaced_games)
from .sharing import Board
from .stopping import Stop, never
from .tables import ModelTables

@dataclasses.dataclass
class SolveTimer:
    """Calls solve and keeps the duration of every call."""

    seconds: list[float] = dataclasses.field(default_factory=list)

    def solve(self, problem: Problem, X: Schedule, team: int) -> None:
        model = problem.model_for(team, X)
        start = time.perf_counter()
        model.solve(X, team)
        self.seconds.append(time.perf_counter() - start)


def feasible_pairings(problem: Problem, X: Schedule, team: int) -> int:
    """How many (home round, opponent) pairings team's cost matrix allows in the current X."""
    opponents = [o for o in range(problem.n_teams) if o != team]
    model = problem.model_for(team, X)
    costs = model.create_cost_matrix(X, team, problem.home_rounds(team), opponents)
    return int(np.count_nonzero(costs != FORBIDDEN_COST))


def solve_most_constrained_first(problem: Problem, timer: SolveTimer, X: Schedule,
                                 teams: Sequence[int], stop: Stop = never) -> None:
    """Solves each of teams once, always the one with the fewest feasible pairings left;
    once stop() says so, the teams left stay unplanned."""
    remaining = list(teams)
    while remaining:
        counts = []
        for t in remaining:  # asked per team: pricing them all takes seconds at 200 teams
            if stop():
                return
            counts.append(feasible_pairings(problem, X, t))
        # The first of equal counts, so the order of teams breaks ties.
        team = remaining[counts.index(min(counts))]
        remaining.remove(team)
        timer.solve(problem, X, team)


def replan(problem: Problem, timer: SolveTimer, X: Schedule, teams: Sequence[int]) -> None:
    X[list(teams)] = EMPTY_ROUND  # solve plans around whatever a row still holds
    np.fill_diagonal(X, EMPTY_ROUND)
    solve_most_constrained_first(problem, timer, X, teams)


def construct(problem: Problem, timer: SolveTimer, X: Schedule, rng: random.Random,
              stop: Stop = never) -> None:
    """Plans every team in turn; pricing the teams left before each pick costs O(n^2)
    matrices in all (20,100 at 200 teams), so stop() is asked between teams."""
    teams = list(range(problem.n_teams))
    rng.shuffle(teams)  # the restart's order for teams that are equally constrained
    solve_most_constrained_first(problem, timer, X, teams, stop)


@dataclasses.dataclass
class Improvement:
    curve: list[tuple[int, ...]]  # the best score after each pass
    improvements: int
    interrupted: bool  # by Ctrl-C


def improve(problem: TablesProblem, timer: SolveTimer, X: Schedule, rng: random.Random,
            passes: int | None, reset: int,
            on_pass: Callable[[int, tuple[int, ...]], None] | None = None,
            stop: Stop = never) -> Improvement:
    """The project's tables: one move per pass, kept by descent
    (the construction's moves are large already); X ends as the best timetable found.

    stop is asked before every move: once it returns True, the passes end there.
    """
    current = best = problem.score(X)
    best_X = X.copy()
    curve = [best]
    improvements = 0
    saved = X.copy()
    done = 0
    try:
        while (passes is None or done < passes) and not stop():
            saved[:] = X
            move(problem, timer, X, rng, reset)
            score = problem.score(X)
            if score[0] <= current[0]:
                current = score
                if score <= best:  # equal scores too: moving on a plateau diversifies
                    improvements += score < best
                    best = score
                    best_X[:] = X
            else:
                X[:] = saved
            curve.append(best)
            done += 1
            if on_pass is not None:
                on_pass(done, best)
    except KeyboardInterrupt:
        X[:] = best_X
        return Improvement(curve, improvements, True)
    X[:] = best_X
    # A stop (a deadline, or Ctrl-C through the run's Interrupts) is no interruption of
    # this restart: the run knows why it asked.
    return Improvement(curve, improvements, False)


def focus_group(problem: ItcProblem, X: Schedule, hard: Sequence[Constraint],
                rng: random.Random, size: int) -> list[int]:
    """Teams whose mutual games a re-plan may move: mostly around one of the violated
    hard constraints (its teams, and their opponents in its slots), topped up at random."""
    group: set[int] = set()
    if hard and rng.random() < 0.7:
        c = rng.choice(hard)
        seeds = set(rng.choice(c.meetings)) if c.meetings else {rng.choice(c.teams)}
        group |= seeds
        opponents = problem.timetable(X).opponent
        near = {int(opponents[t, s]) for t in seeds for s in (c.slots or range(0))}
        group |= set(rng.sample(sorted(near), min(len(near), max(size - len(group), 0))))
    others = [t for t in range(problem.n_teams) if t not in group]
    group |= set(rng.sample(others, max(size - len(group), 0)))
    return sorted(group)


def replan_among(problem: ItcProblem, timer: SolveTimer, X: Schedule,
                 teams: Sequence[int]) -> None:
    """Clears the games among teams and plans them again, one solve per team, while
    every game against other teams stays where it is (pinned).

    In every slot the teams left free must then pair up among themselves, which a
    small group mostly can, in new ways: venues move, pairs meet in other slots.
    The masks of hard constraints may leave a game without any round (and a solve
    may then leave out a pinned game as readily as a new one): the home teams of
    such games then plan their games in the group again without masks, around
    the games the others placed (the score judges the result), so that a re-plan
    seldom ends incomplete.
    """
    n = problem.n_teams
    group = sorted(set(teams))
    placed = placed_mask(X)
    pinned = {t: {o: float(X[t, o]) for o in range(n) if placed[t, o] and o not in group}
              for t in group}
    X[np.ix_(group, group)] = EMPTY_ROUND
    home = {t: problem.open_home_rounds(t) for t in group}
    plan_pinned(problem, timer, X, group, pinned, home)
    placed = placed_mask(X)
    short = [t for t in group if placed[t].sum() < n - 1]  # a pinned one too
    if short and problem.masks:
        problem.masks = False
        try:
            plan_pinned(problem, timer, X, short, pinned, home)
        finally:
            problem.masks = True


def plan_pinned(problem: ItcProblem, timer: SolveTimer, X: Schedule, teams: Sequence[int],
                pinned: dict[int, dict[int, float]], home: dict[int, list[float]]) -> None:
    """One solve per team, the most constrained first, each keeping its pinned games.

    A team's model depends on the other hosts' rows only (its masks count their games),
    and counting leaves every row as it was, or the model takes no masks: so the model
    counted for the team chosen is the one its solve needs; for the same reasons the
    other hosts' games are read once per solve."""
    others = {t: [o for o in range(problem.n_teams) if o != t] for t in teams}
    models: dict[int, Brisval] = {}

    def feasible(team: int) -> int:
        models[team] = model = problem.pinned_model(team, when, pinned[team], home[team])
        X[team] = EMPTY_ROUND  # the pinned games count as the team's own while priced
        costs = model.create_cost_matrix(X, team, home[team], others[team])
        for o, r in pinned[team].items():
            X[team, o] = r
        return int(np.count_nonzero(costs != FORBIDDEN_COST))

    remaining = list(teams)
    while remaining:
        models.clear()
        when = problem.when(X)
        team = min(remaining, key=feasible)  # most constrained first; ties by order
        remaining.remove(team)
        model = models[team]
        X[team] = EMPTY_ROUND
        start = time.perf_counter()
        model.solve(X, team)  # places the pinned guests back, and the group's as it can
        timer.seconds.append(time.perf_counter() - start)


def move(problem: TablesProblem, timer: SolveTimer, X: Schedule, rng: random.Random,
         reset: int) -> None:
    """Re-plans the rows of reset teams drawn at random."""
    replan(problem, timer, X, rng.sample(range(problem.n_teams), min(reset, problem.n_teams)))


# --------------------------------------------------------------------------
# One restart


@dataclasses.dataclass(frozen=True)
class RunSpec:
    """Everything a restart needs; plain data, so that it travels to worker processes."""

    instance: ModelTables | ItcInstance
    conversion: Conversion | None  # what the model takes of an ITC2021 instance
    seed: int
    passes: int | None  # None: until the deadline
    reset: int
    deadline: float | None = None  # a time.time() value shared by every restart
    restart_seconds: float | None = None  # at most this long each, when restarts queue
    solve_moves: bool = True  # ITC2021: the solve move beside the local moves
    board: Board | None = None  # ITC2021: where the restarts running at once share their best


@dataclasses.dataclass
class RestartResult:
    restart: int
    X: Schedule
    construction: tuple[int, ...]  # score after construction with solve
    pattern: tuple[int, ...] | None  # score of an ITC2021 pattern's own timetable
    started_from: str  # "construction" or "pattern": the better one is improved
    score: tuple[int, ...]
    curve: list[tuple[int, ...]]
    improvements: int
    interrupted: bool
    solve_seconds: list[float]
    seconds: float
    moves: dict[str, dict[str, int]] = dataclasses.field(default_factory=dict)  # per kind
    rates: dict[str, float] = dataclasses.field(default_factory=dict)  # moves per second
    taken: int = 0  # ITC2021: best timetables taken from other restarts (sharing.py)


Improve = Callable[["Restart", Schedule, tuple[int, ...]], RestartResult]


@dataclasses.dataclass
class Restart:
    """What one restart's improvement works with, whichever the problem kind."""
    spec: RunSpec
    restart: int
    timer: SolveTimer
    rng: random.Random
    stop: Stop
    on_pass: Callable[[int, tuple[int, ...]], None] | None
    start: float  # perf_counter at the restart's start
    deadline: float | None


def make_problem(spec: RunSpec, rng: random.Random, restart: int) -> tuple[Problem, Improve]:
    """The problem of the instance's kind, and the improvement that kind owns (for
    ITC2021, odd restarts take the pattern of the lowest objective)."""
    if isinstance(spec.instance, ItcInstance):
        assert spec.conversion is not None
        itc = ItcProblem(spec.instance, spec.conversion, rng, by_objective=restart % 2 == 1)
        return itc, functools.partial(anneal_restart, itc)
    tables = TablesProblem(spec.instance)
    return tables, functools.partial(replan_restart, tables)


def run_restart(spec: RunSpec, restart: int,
                on_pass: Callable[[int, tuple[int, ...]], None] | None = None,
                stop: Stop = never) -> RestartResult:
    """One construction and its improvement, deterministic for (seed, restart) when
    bounded by passes alone; it ends at spec.deadline or when stop() says so."""
    start = time.perf_counter()
    deadline = spec.deadline
    if deadline is not None and spec.restart_seconds is not None:
        deadline = min(deadline, time.time() + spec.restart_seconds)

    def should_stop() -> bool:
        return stop() or (deadline is not None and time.time() >= deadline)

    rng = random.Random(f"heuristic/{spec.seed}/{restart}")
    problem, improve_kind = make_problem(spec, rng, restart)
    timer = SolveTimer()
    X = empty_schedule(problem.n_teams)
    try:
        construct(problem, timer, X, rng, should_stop)
    except KeyboardInterrupt:
        pass  # ITC2021 may start from the pattern's own timetable, complete all the same
    run = Restart(spec, restart, timer, rng, should_stop, on_pass, start, deadline)
    return improve_kind(run, X, problem.score(X))


def replan_restart(problem: TablesProblem, run: Restart, X: Schedule,
                   construction: tuple[int, ...]) -> RestartResult:
    """JSON tables: destroy-and-repair passes with solve."""
    improvement = improve(problem, run.timer, X, run.rng, run.spec.passes, run.spec.reset,
                          run.on_pass, run.stop)
    return RestartResult(run.restart, X, construction, None, "construction", problem.score(X),
                         improvement.curve, improvement.improvements, improvement.interrupted,
                         run.timer.seconds, time.perf_counter() - run.start)


def anneal_restart(problem: ItcProblem, run: Restart, X: Schedule,
                   construction: tuple[int, ...]) -> RestartResult:
    """ITC2021: simulated annealing over the exactly scored local moves and solve moves,
    from the better of the construction and the pattern's own timetable."""
    spec, rng = run.spec, run.rng
    witness = problem.pattern_schedule()
    pattern, started_from = problem.score(witness), "construction"
    if pattern < construction:
        X, started_from = witness, "pattern"

    def solve_move(when: NDArray[np.int64]) -> NDArray[np.int64] | None:
        Y = problem.schedule_of(when)
        violated = np.nonzero(state.is_hard & (state.deviations > 0))[0]  # of when
        hard = [problem.instance.constraints[k] for k in violated]
        replan_among(problem, run.timer, Y, focus_group(problem, Y, hard, rng, spec.reset))
        return None if unplaced_games(Y) else problem.when(Y)

    share = None if spec.board is None else \
        functools.partial(spec.board.share, run.restart, stop=run.stop)
    interrupted, stats, rates, taken = False, {}, {}, 0
    # No complete start leaves nothing for the local moves to keep; a run stopped already
    # (the construction used up the time) would only pay for their tables.
    if unplaced_games(X) or run.stop():
        curve, improvements = [problem.score(X)], 0
    else:
        state = LocalState(problem.instance, problem.when(X))
        annealed = anneal(state, rng, spec.passes, run.stop,
                          solve_move if spec.solve_moves else None, run.on_pass, run.deadline,
                          share)
        X = problem.schedule_of(state.when)
        curve, improvements, interrupted, taken = annealed.curve, annealed.improvements, \
            annealed.interrupted, annealed.taken
        stats = {kind: dataclasses.asdict(s) for kind, s in annealed.stats.items()}
        local = sum(s.tried for kind, s in annealed.stats.items() if kind != SOLVE_KIND)
        rates = {"local": local / max(annealed.local_seconds, 1e-9),
                 "solve": annealed.stats[SOLVE_KIND].tried / max(annealed.solve_seconds, 1e-9)}
    return RestartResult(run.restart, X, construction, pattern, started_from, problem.score(X),
                         curve, improvements, interrupted, run.timer.seconds,
                         time.perf_counter() - run.start, stats, rates, taken)
