"""The ITC2021 improvement: simulated annealing over exactly scored moves.

Energy is weight x infeasibility + objective, the infeasibility weighted per
constraint by breakout weights, with the weight and temperatures scaled on the
instance and staged (see Acceptance): feasibility first, then the objective,
where the weight adapts so that the search may cross infeasible timetables (the
best is kept by (infeasibility, objective), so it stays feasible once it was).
While no feasible timetable is found, the first fifth of the budget runs as
short probes from the start, and the run goes on from the best of them (Probes).
A run that finds no new best for a tenth of its budget goes back to the best
timetable, and in the objective stage reheats. In a run bounded by time, restarts that run
at the same time share their best at SHARE_AT of it and go on from the best (sharing.py).
A pass is LOCAL_PER_PASS local moves, compiled, and one `solve` move (the games among a few
teams re-planned exactly); the weights and the temperature change between passes.
"""

from __future__ import annotations

import dataclasses
import math
import random
import time
from collections.abc import Callable

import numpy as np

from .moves import LOCAL_KINDS, LocalState, seed_moves
from .sharing import Score

LOCAL_PER_PASS = 2000
STEP = 100  # local moves between two looks at stop()
WEIGHT_STEP = 1.05  # the hard weight's change per pass
FEASIBILITY_ACCEPTANCE = 0.05  # the chance to keep a rise of one unit of infeasibility
STAGNATION = 0.1  # of the budget without a new best: go back to the best timetable
SAMPLE = 200  # moves tried (and undone) to scale the weights and the temperatures
MIN_SHARE = 0.05  # of a pass's local moves, for every kind
WEIGHT_DECAY = 0.999  # per pass, of a breakout weight above 1: a memory of ~1000 passes
PROBE_ENDS = (0.05, 0.1, 0.15, 0.2)  # of the budget, while no timetable is feasible
SHARE_AT = (1 / 3, 2 / 3)  # of the budget: the restarts running at once share their best
SOLVE_KIND = "solve"
Stop = Callable[[], bool]
# share(checkpoint, best score, best when): the others' best when it is better, else None
Share = Callable[[int, Score, np.ndarray], "tuple[Score, np.ndarray] | None"]


@dataclasses.dataclass
class KindStats:
    tried: int = 0
    accepted: int = 0
    improving: int = 0  # accepted with a lower energy


def chance(rise: float, accepted: float) -> float:
    """The temperature at which a rise is kept with the given chance."""
    return rise / math.log(1 / accepted)


class Acceptance:
    """Metropolis acceptance on weight x weighted infeasibility + objective, in two
    stages. The weighted infeasibility weighs each constraint's deviation by its
    breakout weight (LocalState.reweigh); the scales come from a sample of moves on
    the instance (the median rise of infeasibility and of objective, the smallest
    objective rise), not from constants:
    - feasibility, until a feasible timetable is found: the weight starts where a
      unit of infeasibility is a typical objective change and grows every pass (until a
      unit outweighs the start's whole objective), at a
      temperature that keeps a rise of one unit of infeasibility
      FEASIBILITY_ACCEPTANCE of the time, but that starts no hotter than the objective
      stage's cooling halfway (the geometric mean of its two ends) and grows with the
      weight: an instance made feasible in a few passes keeps most of a good start's
      objective (the few breaks of the pattern's rounds, say), and on a hard one the
      objective soon stops counting, while the breakout weights, not the temperature,
      lead the search out of where it is stuck;
    - objective: the weight starts again where it started and adapts (up while
      infeasible, down while feasible), and the rest of the budget cools from keeping
      the typical objective rise once in a hundred to keeping the smallest as rarely;
      each reheat (see reheat) starts that cooling again over what is left."""

    def __init__(self, state: LocalState, rng: random.Random) -> None:
        hard, soft = sample_deltas(state, rng)
        hard_rise = float(np.median(hard[hard > 0])) if (hard > 0).any() else 1.0
        self.soft_rise = float(np.median(soft[soft > 0])) if (soft > 0).any() else 1.0
        self.smallest = float(soft[soft > 0].min()) if (soft > 0).any() else 1.0
        self.floor = max(self.soft_rise / hard_rise, 1.0)
        self.weight = self.floor
        self.ceiling = max(float(state.soft), self.floor)  # a unit outweighs the start's objective
        self.feasible = False  # the stage: objective once a feasible timetable is found
        self.cooling_start = 0.0  # the progress at which the current cooling began
        self.progress = 0.0
        # the objective stage cools from hot to cold
        self.hot = chance(self.soft_rise, 0.01)
        self.cooling_from = self.hot  # the temperature it began at
        self.cold = min(chance(self.smallest, 0.01), self.hot)
        halfway = math.sqrt(self.hot * self.cold)
        self.feasibility_start = min(self.floor * chance(1.0, FEASIBILITY_ACCEPTANCE), halfway)

    def enter_objective_stage(self) -> None:
        self.feasible = True
        self.cooling_start = self.progress
        self.weight = self.floor

    def energy(self, hard: float, soft: int) -> float:
        return self.weight * hard + soft

    def temperature(self) -> float:
        if not self.feasible:
            return self.feasibility_start * self.weight / self.floor
        done = (self.progress - self.cooling_start) / max(1 - self.cooling_start, 1e-9)
        return float(self.cooling_from * (self.cold / self.cooling_from) ** min(done, 1.0))

    def reheat(self) -> None:
        """After going back to the best timetable in the objective stage, the cooling
        starts again over the rest of the budget, from halfway (on a log scale) between
        the hottest temperature and the current one: the search then leaves the best's
        neighbourhood without losing its structure, where a stage that just cooled on
        would spend the rest of the budget in descents from the same timetable."""
        if self.feasible:
            self.cooling_from = math.sqrt(self.hot * self.temperature())
            self.cooling_start = self.progress

    def accept(self, rise: float, rng: random.Random) -> bool:
        return rise <= 0 or rng.random() < math.exp(-rise / self.temperature())

    def after_pass(self, progress: float, current_feasible: bool, best_feasible: bool) -> None:
        self.progress = progress
        if not self.feasible:
            if best_feasible:
                self.enter_objective_stage()
            else:
                self.weight = min(self.weight * WEIGHT_STEP, self.ceiling)
            return
        self.weight = max(self.weight / WEIGHT_STEP, self.floor) if current_feasible else \
            min(self.weight * WEIGHT_STEP, self.ceiling)


class Probes:
    """While no feasible timetable has been found, the first fifth of the budget runs as
    four probes of a twentieth each, every one from the start with fresh breakout
    weights; the run then goes on from the best timetable of them all. Where a stuck
    run ends is mostly set in its first fifth (on Early 4 the hard violations left by
    then rank the runs as they end), so the best of four short tries is a better place
    to spend the rest than wherever a single one went. Once a timetable is feasible,
    nothing changes: the probe that found it goes on."""

    def __init__(self, state: LocalState) -> None:
        self.start = state.when.copy()
        self.ended = 0

    def after_pass(self, run: Run, accept: Acceptance) -> bool:
        """Ends the current probe when its share of the budget is spent; True if it did."""
        if accept.feasible or self.ended == len(PROBE_ENDS) or \
                accept.progress < PROBE_ENDS[self.ended]:
            return False
        self.ended += 1
        run.state.load(self.start if self.ended < len(PROBE_ENDS) else run.best_when)
        run.state.forget_weights()
        return True


def sample_deltas(state: LocalState, rng: random.Random) -> tuple[np.ndarray, np.ndarray]:
    """|change| of infeasibility and objective of SAMPLE random local moves (undone)."""
    deltas = np.zeros((SAMPLE, 2), np.int64)
    for i in range(SAMPLE):
        hard, soft = state.try_move(LOCAL_KINDS[i % len(LOCAL_KINDS)], rng)
        state.undo(hard, soft)
        deltas[i] = abs(hard), abs(soft)
    return deltas[:, 0], deltas[:, 1]


@dataclasses.dataclass
class Annealed:
    curve: list[tuple[int, ...]]
    improvements: int
    stats: dict[str, KindStats]
    reheats: int
    local_seconds: float
    solve_seconds: float
    interrupted: bool  # by Ctrl-C
    taken: int = 0  # best timetables taken from other restarts


class Run:
    """The best timetable of one annealing run, and its counts."""

    def __init__(self, state: LocalState) -> None:
        self.state = state
        self.best: tuple[int, ...] = (0, int(state.hard), int(state.soft))
        self.best_score = np.array(self.best[1:], np.int64)  # kept by the compiled moves
        self.best_when = state.when.copy()
        self.curve: list[tuple[int, ...]] = [self.best]
        self.improvements = self.reheats = 0
        self.improved_since = False
        self.local = np.zeros((len(LOCAL_KINDS), 3), np.int64)  # tried, accepted, improving
        self.work = np.zeros(len(LOCAL_KINDS), np.int64)  # games moved and constraints evaluated
        self.solve = KindStats()
        self.local_seconds = self.solve_seconds = 0.0

    def stats(self) -> dict[str, KindStats]:
        local = {kind: KindStats(*map(int, row)) for kind, row in zip(LOCAL_KINDS, self.local)}
        return {**local, SOLVE_KIND: self.solve}

    def count_bests(self, bests: int) -> None:
        if bests:
            self.improvements += bests
            self.improved_since = True
            self.best = (0, int(self.best_score[0]), int(self.best_score[1]))

    def take(self, shared: tuple[Score, np.ndarray] | None) -> bool:
        """Goes on from another restart's best timetable, if it is better."""
        if shared is None or shared[0] >= self.best:
            return False
        self.best = shared[0]
        self.best_score[:] = self.best[1:]
        self.best_when[:] = shared[1]
        self.state.load(self.best_when)
        return True

    def keep_if_best(self) -> None:
        score = (0, int(self.state.hard), int(self.state.soft))
        if score < self.best:
            self.best_score[:] = score[1:]
            self.best_when[:] = self.state.when
            self.count_bests(1)


def anneal(state: LocalState, rng: random.Random, passes: int | None, stop: Stop,
           solve_move: Callable[[np.ndarray], np.ndarray | None] | None,
           on_pass: Callable[[int, tuple[int, ...]], None] | None = None,
           deadline: float | None = None, share: Share | None = None) -> Annealed:
    """Improves state until passes, the deadline or stop(); it ends holding the best
    timetable found. The run's progress (passes or time, whichever is further) sets
    the temperature.

    solve_move takes a when array and returns a complete new one, or None; share, when
    given, is asked at each of SHARE_AT."""
    accept = Acceptance(state, rng)
    seed_moves(rng.getrandbits(32))
    run = Run(state)
    started = time.time()
    probes = Probes(state)
    last_best = 0.0  # progress at the last new best
    interrupted = False
    shared = taken = 0  # checkpoints passed, timetables taken there
    try:
        done = 0
        while (passes is None or done < passes) and not stop():
            local_moves(run, accept, stop)
            if solve_move is not None and not stop():
                begun = time.perf_counter()
                if try_solve_move(state, accept, rng, solve_move, run.solve):
                    run.keep_if_best()
                run.solve_seconds += time.perf_counter() - begun
            done += 1
            state.reweigh(WEIGHT_DECAY)
            accept.after_pass(progress(done, passes, started, deadline), state.hard == 0,
                              run.best[1] == 0)
            if probes.after_pass(run, accept) or run.improved_since:
                last_best, run.improved_since = accept.progress, False
            elif accept.progress - last_best > STAGNATION:
                state.load(run.best_when)
                accept.reheat()
                run.reheats += 1
                last_best = accept.progress
            if share is not None and shared < len(SHARE_AT) and \
                    accept.progress >= SHARE_AT[shared]:
                taken += run.take(share(shared, run.best, run.best_when))
                shared += 1
            run.curve.append(run.best)
            if on_pass is not None:
                on_pass(done, run.best)
    except KeyboardInterrupt:
        interrupted = True
    state.load(run.best_when)
    return Annealed(run.curve, run.improvements, run.stats(), run.reheats, run.local_seconds,
                    run.solve_seconds, interrupted, taken)


def progress(done: int, passes: int | None, started: float, deadline: float | None) -> float:
    by_passes = done / passes if passes else 0.0
    by_time = (time.time() - started) / max(deadline - started, 1e-9) if deadline else 0.0
    if passes is None and deadline is None:
        return min(done / 10000, 1.0)
    return max(by_passes, by_time)


def kind_shares(run: Run) -> np.ndarray:
    """Each local kind's share of the next pass: its improving moves per unit of work
    (constraints evaluated, which is deterministic, unlike time), at least MIN_SHARE."""
    value = (run.local[:, 2] + 1) / (run.work + 1)
    return np.maximum(value / value.sum(), MIN_SHARE)


def local_moves(run: Run, accept: Acceptance, stop: Stop) -> None:
    """A pass's local moves, compiled, in steps of STEP with stop() asked before each."""
    started = time.perf_counter()
    shares = kind_shares(run)
    for _ in range(LOCAL_PER_PASS // STEP):
        if stop():
            break
        run.count_bests(run.state.run_moves(STEP, shares, accept.weight, accept.temperature(),
                                            run.local, run.work, run.best_when,
                                            run.best_score))
    run.local_seconds += time.perf_counter() - started


def try_solve_move(state: LocalState, accept: Acceptance, rng: random.Random,
                   solve_move: Callable[[np.ndarray], np.ndarray | None],
                   count: KindStats) -> bool:
    """One solve move, kept by the same acceptance; its games are scored like a local
    move's (from the constraints they touch), and undone if it is not kept."""
    count.tried += 1
    energy = accept.energy(state.weighted_hard(), state.soft)
    after = solve_move(state.when.copy())
    if after is None:
        return False
    hard, soft = state.try_timetable(after)
    rise = accept.energy(state.weighted_hard(), state.soft) - energy
    if not accept.accept(rise, rng):
        state.undo(hard, soft)
        return False
    count.accepted += 1
    count.improving += rise < 0
    return True
