"""A timetable under local search: moves drawn at random, scored exactly, kept or undone.

The compiled loop allocates nothing (LocalState holds its working space), so that it
runs without Numba's reference counting, as the evaluation does (see evaluation.py)."""

from __future__ import annotations

import random

import numba
import numpy as np
from numpy.typing import NDArray

from . import evaluation as ev
from . import neighbourhoods as nb
from .itc import ItcInstance

BREAK_SHARE = 0.5  # of the venue swaps while a break constraint is violated
AIM_SHARE = 0.5  # the first share of aimed moves, before their success is known
LOCAL_KINDS = ("venue swap", "round swap", "partial round swap", "team swap",
               "partial team swap")

VENUE_SWAP, ROUND_SWAP, PARTIAL_ROUND_SWAP, TEAM_SWAP, PARTIAL_TEAM_SWAP = range(len(LOCAL_KINDS))
DRAWS = 8  # uniform numbers drawn per move, used or not, so that the stream stays in step
TRIED, ACCEPTED, IMPROVING = range(3)


@numba.njit(**ev.UNCOUNTED)
def seed_moves(seed):  # type: ignore[no-untyped-def]
    """Seeds the compiled moves' random numbers (Numba's own generator)."""
    np.random.seed(seed)


@numba.njit(**ev.UNCOUNTED)
def below(u, n):  # type: ignore[no-untyped-def]
    """An integer in [0, n) from a uniform u in [0, 1)."""
    return min(int(u * n), n - 1)


@numba.njit(**ev.UNCOUNTED)
def pick(cumulative, u):  # type: ignore[no-untyped-def]
    """The index whose share of the cumulative shares holds u."""
    for i in range(cumulative.shape[0] - 1):
        if u * cumulative[-1] < cumulative[i]:
            return i
    return cumulative.shape[0] - 1


@numba.njit(**ev.UNCOUNTED)
def partner_slot(u, slot, n_slots, phased, half):  # type: ignore[no-untyped-def]
    """Another slot to trade with: within slot's half when phased."""
    if phased:
        start = 0 if slot < half else half
        other = start + below(u, half - 1)
    else:
        other = below(u, n_slots - 1)
    return other + (other >= slot)


@numba.njit(**ev.UNCOUNTED)
def aimed_at(k, u_team, u_slot, tables, n, n_slots):  # type: ignore[no-untyped-def]
    """A team and a slot that constraint k counts (any when it lists none)."""
    slot_list, slot_start, team_list, team_list_start = tables[10], tables[11], tables[12], \
        tables[13]
    teams = team_list_start[k + 1] - team_list_start[k]
    slots = slot_start[k + 1] - slot_start[k]
    team = team_list[team_list_start[k] + below(u_team, teams)] if teams else below(u_team, n)
    slot = slot_list[slot_start[k] + below(u_slot, slots)] if slots else below(u_slot, n_slots)
    return team, slot


@numba.njit(**ev.UNCOUNTED)
def break_slot(team, u, home):  # type: ignore[no-untyped-def]
    """A slot at either end of one of team's breaks, or -1 if it has none."""
    n_slots = home.shape[1]
    breaks = 0
    for s in range(1, n_slots):
        breaks += home[team, s] == home[team, s - 1]
    if breaks == 0:
        return -1
    end = below(u, 2 * breaks)
    for s in range(1, n_slots):
        if home[team, s] == home[team, s - 1]:
            if end < 2:
                return s - end
            end -= 2
    return -1


@numba.njit(**ev.UNCOUNTED)
def copy_into(target, source):  # type: ignore[no-untyped-def]
    """target[:] = source, element by element (a slice assignment takes references)."""
    for i in range(source.shape[0]):
        for j in range(source.shape[1]):
            target[i, j] = source[i, j]


@numba.njit(**ev.UNCOUNTED)
def build_move(kind, a, b, s, other, phased, when, opp, home, marks, queue, changes):  # type: ignore[no-untyped-def]
    if kind == VENUE_SWAP:
        return nb.venue_swap(a, b, when, changes)
    if kind == ROUND_SWAP:
        return nb.round_swap(s, other, opp, home, marks, changes)
    if kind == PARTIAL_ROUND_SWAP:
        return nb.partial_round_swap(a, s, other, opp, home, marks, queue, changes)
    start = -1 if kind == TEAM_SWAP else s
    return nb.partial_team_swap(a, b, start, phased, when, opp, home, marks, queue, changes)


@numba.njit(**ev.UNCOUNTED)
def run_moves(moves, cumulative, aim_share, break_share, focus, phased, half, tables, when,  # type: ignore[no-untyped-def]
              opp, home, raw, counts, deviations, weights, scratch, changes, old, draws, marks,
              queue, score, hard_weight, temperature, stats, work, aim_counts, best_when, best):
    """Tries moves local moves, each kept by Metropolis acceptance at the temperature on
    hard_weight x weighted infeasibility + objective, or undone. score holds the current
    (infeasibility, objective), best the best by (infeasibility, objective) and best_when
    its timetable; stats[kind] counts tried, accepted and improving moves, work[kind] the
    games moved and constraints evaluated, aim_counts[aimed] (tried, improving) while
    focus (the violated hard constraints, or the soft ones once none is) is not empty.
    break_share of the venue swaps that are not aimed take a game at one of the team's
    breaks, where a swap can mend it.
    draws, marks and queue are working space (DRAWS numbers; see neighbourhoods.py).
    Returns the count of new bests."""
    n, n_slots = opp.shape
    u = draws
    bests = 0
    for _ in range(moves):
        for i in range(DRAWS):
            u[i] = np.random.random()
        kind = pick(cumulative, u[0])
        aimed = focus.shape[0] > 0 and u[1] < aim_share
        if aimed:
            a, s = aimed_at(focus[below(u[2], focus.shape[0])], u[3], u[4], tables, n, n_slots)
        else:
            a, s = below(u[3], n), below(u[4], n_slots)
        b = (a + 1 + below(u[5], n - 1)) % n
        if kind == VENUE_SWAP and not aimed and u[2] < break_share:
            end = break_slot(a, u[4], home)
            if end >= 0 and opp[a, end] >= 0:
                b = opp[a, end]
        other = partner_slot(u[6], s, n_slots, phased, half)
        count = build_move(kind, a, b, s, other, phased, when, opp, home, marks, queue, changes)
        hard, soft, weighted = ev.delta(changes, count, old, tables, when, opp, home, raw,
                                        counts, deviations, weights, scratch)
        stats[kind, TRIED] += 1
        work[kind] += count + scratch[5].sum()
        rise = hard_weight * weighted + soft
        kept = rise <= 0 or u[7] < np.exp(-rise / temperature)
        if focus.shape[0] > 0:
            aim_counts[int(aimed), 0] += 1
            aim_counts[int(aimed), 1] += kept and rise < 0
        if not kept:
            ev.undo(changes, count, old, tables, when, opp, home, raw, counts, deviations,
                    scratch)
            continue
        stats[kind, ACCEPTED] += 1
        stats[kind, IMPROVING] += rise < 0
        score[0] += hard
        score[1] += soft
        if score[0] < best[0] or (score[0] == best[0] and score[1] < best[1]):
            best[0], best[1] = score[0], score[1]
            copy_into(best_when, when)
            bests += 1
    return bests


class LocalState:
    """when, opp and home of one complete timetable, with its infeasibility and objective."""

    def __init__(self, instance: ItcInstance, when: NDArray[np.int64],
                 tables: ev.Tables | None = None) -> None:
        self.instance = instance
        self.n = n = instance.n_teams
        self.n_slots = instance.n_slots
        self.tables = tables if tables is not None else ev.build_tables(instance)
        self.args = self.tables.args()
        self.scratch = ev.scratch_for(self.tables, n)
        self.changes = np.zeros((n * n, 3), np.int64)
        self.old = np.zeros(n * n, np.int64)
        self.draws = np.zeros(DRAWS)
        self.marks = np.zeros(max(n, self.n_slots), np.bool_)  # see neighbourhoods.py
        self.queue = np.zeros(max(n, self.n_slots), np.int64)
        self.count = 0
        k = self.tables.ints.shape[0]
        self.is_hard = self.tables.ints[:, 1] > 0
        self.weights = self.is_hard.astype(np.float64)  # of each hard deviation: see reweigh
        self.weighted_change = 0.0  # the last move's change of weighted infeasibility
        self.focus = np.zeros(0, np.int64)  # the constraints aimed at, as of reweigh
        self.aim_share = AIM_SHARE  # of the moves, aimed while focus is not empty
        self.aim_counts = np.ones((2, 2))  # [aimed, tried / improving], with a prior of 1
        self.counts_breaks = np.isin(self.tables.ints[:, 0], (ev.BR1, ev.BR2))
        self.break_share = 0.0  # of the venue swaps, at a team's break: see reweigh
        self.load(when)

    def load(self, when: NDArray[np.int64]) -> None:
        self.when = when.astype(np.int64).copy()
        self.opp, self.home = ev.arrays_of(self.when, self.n_slots)
        k = self.tables.ints.shape[0]
        self.raw = np.zeros(k, np.int64)  # the kept break counts of BR2 constraints
        self.counts = ev.counts_for(self.tables)  # the kept counts (see ev.Tables.count_start)
        self.deviations = np.zeros(k, np.int64)
        self.played = self.scratch[ev.PLAYED]  # kept for FA2 by delta and undo
        self.hard, self.soft = ev.totals(self.args, self.when, self.opp, self.home, self.raw,
                                         self.counts, self.deviations, self.played)

    def weighted_hard(self) -> float:
        return float(self.weights @ self.deviations)

    def reweigh(self, decay: float) -> None:
        """Breakout weights: a violated hard constraint weighs one more, and every weight
        above 1 decays towards it, so that the search turns to the constraints that stay
        violated and forgets those it left long ago. The violated ones become the focus
        of aimed moves, whose share follows their success (aim_counts, kept by run_moves);
        while none is, the violated soft ones are the focus, so that the objective stage
        too tries first where the objective is lost. While a break constraint (BR1, BR2)
        is violated, venue swaps also aim at breaks."""
        deviating = self.deviations > 0
        violated = self.is_hard & deviating
        self.weights[self.is_hard] = 1 + (self.weights[self.is_hard] - 1) * decay
        self.weights[violated] += 1
        self.focus = np.nonzero(violated if violated.any() else deviating)[0]
        rates = self.aim_counts[:, 1] / self.aim_counts[:, 0]
        self.aim_share = float(np.clip(rates[1] / rates.sum(), 0.1, 0.9))
        broken = bool((self.deviations[self.counts_breaks] > 0).any())
        self.break_share = BREAK_SHARE if broken else 0.0

    def forget_weights(self) -> None:
        """Every breakout weight back to 1, as at the start."""
        self.weights[:] = self.is_hard

    def build(self, kind: str, rng: random.Random) -> int:
        """Writes a random move of the kind into self.changes; returns its size."""
        a, s = self.aim(rng)
        b = (a + 1 + rng.randrange(self.n - 1)) % self.n
        phased = self.instance.phased
        other = partner_slot(rng.random(), s, self.n_slots, phased, self.instance.half)
        return int(build_move(LOCAL_KINDS.index(kind), a, b, s, other, phased, self.when,
                              self.opp, self.home, self.marks, self.queue, self.changes))

    def aim(self, rng: random.Random) -> tuple[int, int]:
        """A team and a slot for the next move: at random, or (aim_share of the moves
        while focus is not empty) a team and a slot that a constraint of the focus counts."""
        if not (len(self.focus) > 0 and rng.random() < self.aim_share):
            return rng.randrange(self.n), rng.randrange(self.n_slots)
        k = self.focus[rng.randrange(len(self.focus))]
        team, slot = aimed_at(k, rng.random(), rng.random(), self.args, self.n, self.n_slots)
        return int(team), int(slot)

    def try_move(self, kind: str, rng: random.Random) -> tuple[int, int]:
        """Applies a random move of the kind; returns its change of (infeasibility, objective)."""
        self.count = self.build(kind, rng)
        return self.score_changes()

    def try_timetable(self, when: NDArray[np.int64]) -> tuple[int, int]:
        """Moves every game to its slot in when, a complete timetable, as one move (undo
        takes it back); returns its change of (infeasibility, objective). The same counts
        as load(when) gives, from the constraints the changed games touch only."""
        hosts, guests = np.nonzero(when != self.when)
        self.count = len(hosts)
        self.changes[:self.count, 0] = hosts
        self.changes[:self.count, 1] = guests
        self.changes[:self.count, 2] = when[hosts, guests]
        return self.score_changes()

    def score_changes(self) -> tuple[int, int]:
        """Applies self.changes[:self.count] and keeps the scores."""
        hard, soft, self.weighted_change = ev.delta(
            self.changes, self.count, self.old, self.args, self.when, self.opp, self.home,
            self.raw, self.counts, self.deviations, self.weights, self.scratch)
        self.hard += hard
        self.soft += soft
        return int(hard), int(soft)

    def work(self) -> int:
        """What the last move cost: the games it moved, the rescored constraints it evaluated
        and the cell entries of the tallied ones it visited and stepped (see ev.restep)."""
        return self.count + int(self.scratch[5].sum())

    def run_moves(self, moves: int, shares: NDArray[np.float64], hard_weight: float,
                  temperature: float, stats: NDArray[np.int64], work: NDArray[np.int64],
                  best_when: NDArray[np.int64], best: NDArray[np.int64]) -> int:
        """moves compiled local moves (see run_moves); returns the count of new bests."""
        score = np.array([self.hard, self.soft], np.int64)
        bests = run_moves(moves, np.cumsum(shares), self.aim_share, self.break_share, self.focus,
                          self.instance.phased, self.instance.half, self.args, self.when,
                          self.opp, self.home, self.raw, self.counts, self.deviations,
                          self.weights, self.scratch, self.changes, self.old, self.draws,
                          self.marks, self.queue, score,
                          hard_weight, temperature, stats, work, self.aim_counts, best_when,
                          best)
        self.hard, self.soft = int(score[0]), int(score[1])
        return int(bests)

    def undo(self, hard: int, soft: int) -> None:
        ev.undo(self.changes, self.count, self.old, self.args, self.when, self.opp, self.home,
                self.raw, self.counts, self.deviations, self.scratch)
        self.hard -= hard
        self.soft -= soft
