"""The ITC2021 improvement: simulated annealing over exactly scored moves.

Energy is weight x infeasibility + objective. The weight adapts: it grows while
the current timetable is infeasible and shrinks while it is feasible, so the
search first reaches feasibility and then trades a little of it for objective
(the best is kept by (infeasibility, objective), so it stays feasible once it
was). The temperature comes from the rises observed: each cycle starts at the
mean energy rise of the recent worsening moves and cools geometrically by
COOLING over the cycle; a cycle that did not improve the best reheats from the
best timetable and lasts twice as long. A pass is LOCAL_PER_PASS local moves
and one `solve` move (the games among a few teams re-planned exactly).
"""

from __future__ import annotations

import dataclasses
import math
import random
import time
from collections.abc import Callable

import numpy as np

from .moves import LOCAL_KINDS, LocalState

LOCAL_PER_PASS = 100
COOLING = 1e-3  # the temperature at a cycle's end, relative to its start
WEIGHT_STEP = 1.02  # the hard weight's change per pass
SOLVE_KIND = "solve"
Stop = Callable[[], bool]


@dataclasses.dataclass
class KindStats:
    tried: int = 0
    accepted: int = 0
    improving: int = 0  # accepted with a lower energy


class Acceptance:
    """Metropolis acceptance with the adaptive hard weight and the cycle temperature."""

    def __init__(self, cycle: int) -> None:
        self.weight = 1.0
        self.rise = 1.0  # running mean of the energy rises of worsening moves
        self.cycle = self.cycle_length = cycle
        self.done = 0  # moves into the current cycle
        self.start = 1.0

    def energy(self, hard: int, soft: int) -> float:
        return self.weight * hard + soft

    def temperature(self) -> float:
        return self.start * COOLING ** (self.done / self.cycle)

    def accept(self, rise: float, rng: random.Random) -> bool:
        self.done += 1
        if rise <= 0:
            return True
        self.rise += (rise - self.rise) / 256
        return rng.random() < math.exp(-rise / self.temperature())

    def cycle_over(self) -> bool:
        return self.done >= self.cycle

    def reheat(self, improved: bool) -> None:
        self.cycle = self.cycle_length if improved else self.cycle * 2
        self.done = 0
        self.start = self.rise

    def adapt_weight(self, feasible: bool) -> None:
        self.weight = max(self.weight / WEIGHT_STEP, 1.0) if feasible else self.weight * WEIGHT_STEP


@dataclasses.dataclass
class Annealed:
    curve: list[tuple[int, ...]]
    improvements: int
    stats: dict[str, KindStats]
    reheats: int
    local_seconds: float
    solve_seconds: float
    interrupted: bool  # by Ctrl-C


class Run:
    """The best timetable of one annealing run, and its counts."""

    def __init__(self, state: LocalState) -> None:
        self.state = state
        self.best = (0, state.hard, state.soft)
        self.best_when = state.when.copy()
        self.curve = [self.best]
        self.improvements = self.reheats = 0
        self.improved_in_cycle = False
        self.stats = {kind: KindStats() for kind in (*LOCAL_KINDS, SOLVE_KIND)}
        self.local_seconds = self.solve_seconds = 0.0

    def keep_if_best(self) -> None:
        score = (0, self.state.hard, self.state.soft)
        if score < self.best:
            self.improvements += 1
            self.improved_in_cycle = True
            self.best = score
            self.best_when[:] = self.state.when


def anneal(state: LocalState, rng: random.Random, passes: int | None, stop: Stop,
           solve_move: Callable[[np.ndarray], np.ndarray | None] | None,
           on_pass: Callable[[int, tuple[int, ...]], None] | None = None) -> Annealed:
    """Improves state until passes or stop(); it ends holding the best timetable found.

    solve_move takes a when array and returns a complete new one, or None."""
    accept = Acceptance(cycle=10 * state.n * state.n_slots)
    run = Run(state)
    interrupted = False
    try:
        done = 0
        while (passes is None or done < passes) and not stop():
            local_moves(run, accept, rng, stop)
            if solve_move is not None and not stop():
                started = time.perf_counter()
                if try_solve_move(state, accept, rng, solve_move, run.stats[SOLVE_KIND]):
                    run.keep_if_best()
                run.solve_seconds += time.perf_counter() - started
            done += 1
            accept.adapt_weight(state.hard == 0)
            if accept.cycle_over():
                if not run.improved_in_cycle:
                    state.load(run.best_when)
                    run.reheats += 1
                accept.reheat(run.improved_in_cycle)
                run.improved_in_cycle = False
            run.curve.append(run.best)
            if on_pass is not None:
                on_pass(done, run.best)
    except KeyboardInterrupt:
        interrupted = True
    state.load(run.best_when)
    return Annealed(run.curve, run.improvements, run.stats, run.reheats, run.local_seconds,
                    run.solve_seconds, interrupted)


def local_moves(run: Run, accept: Acceptance, rng: random.Random, stop: Stop) -> None:
    started = time.perf_counter()
    state = run.state
    for _ in range(LOCAL_PER_PASS):
        if stop():
            break
        kind = LOCAL_KINDS[rng.randrange(len(LOCAL_KINDS))]
        hard, soft = state.try_move(kind, rng)
        count = run.stats[kind]
        count.tried += 1
        rise = accept.weight * hard + soft
        if not accept.accept(rise, rng):
            state.undo(hard, soft)
            continue
        count.accepted += 1
        count.improving += rise < 0
        run.keep_if_best()
    run.local_seconds += time.perf_counter() - started


def try_solve_move(state: LocalState, accept: Acceptance, rng: random.Random,
                   solve_move: Callable[[np.ndarray], np.ndarray | None],
                   count: KindStats) -> bool:
    """One solve move, kept by the same acceptance; the state is scored anew after it."""
    count.tried += 1
    before = state.when.copy()
    energy = accept.energy(state.hard, state.soft)
    after = solve_move(before.copy())
    if after is None:
        return False
    state.load(after)
    rise = accept.energy(state.hard, state.soft) - energy
    if not accept.accept(rise, rng):
        state.load(before)
        return False
    count.accepted += 1
    count.improving += rise < 0
    return True
