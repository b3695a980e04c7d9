"""A timetable under local search: moves drawn at random, scored exactly, kept or undone."""

from __future__ import annotations

import random

import numpy as np
from numpy.typing import NDArray

from . import evaluation as ev
from . import neighbourhoods as nb
from .itc import ItcInstance

AIM_SHARE = 0.5  # the first share of aimed moves, before their success is known
LOCAL_KINDS = ("venue swap", "round swap", "partial round swap", "team swap",
               "partial team swap")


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
        self.count = 0
        k = self.tables.ints.shape[0]
        self.is_hard = self.tables.ints[:, 1] > 0
        self.weights = self.is_hard.astype(np.float64)  # of each hard deviation: see reweigh
        self.weighted_change = 0.0  # the last move's change of weighted infeasibility
        self.focus = np.zeros(0, np.int64)  # the violated hard constraints, as of reweigh
        self.aimed = False  # whether the last move was aimed at a violated constraint
        self.aim_share = AIM_SHARE  # of the moves, aimed while hard constraints are violated
        self.aim_counts = np.ones((2, 2))  # [aimed, tried / improving], with a prior of 1
        self.load(when)

    def load(self, when: NDArray[np.int64]) -> None:
        self.when = when.astype(np.int64).copy()
        self.opp, self.home = ev.arrays_of(self.when, self.n_slots)
        k = self.tables.ints.shape[0]
        self.raw = np.zeros(k, np.int64)  # the kept break counts of BR2 constraints
        self.counts = ev.counts_for(self.tables)  # the kept counts (see ev.Tables.count_start)
        self.deviations = np.zeros(k, np.int64)
        self.hard, self.soft = ev.totals(self.args, self.when, self.opp, self.home, self.raw,
                                         self.counts, self.deviations)

    def weighted_hard(self) -> float:
        return float(self.weights @ self.deviations)

    def reweigh(self, decay: float) -> None:
        """Breakout weights: a violated hard constraint weighs one more, and every weight
        above 1 decays towards it, so that the search turns to the constraints that stay
        violated and forgets those it left long ago. The violated ones become the focus
        of aimed moves, whose share follows their success (see note)."""
        violated = self.is_hard & (self.deviations > 0)
        self.weights[self.is_hard] = 1 + (self.weights[self.is_hard] - 1) * decay
        self.weights[violated] += 1
        self.focus = np.nonzero(violated)[0]
        rates = self.aim_counts[:, 1] / self.aim_counts[:, 0]
        self.aim_share = float(np.clip(rates[1] / rates.sum(), 0.1, 0.9))

    def note(self, improving: bool) -> None:
        """Counts the last move, while hard constraints are violated, for the share of
        aimed moves: by the rates of improving moves, aimed and not."""
        if len(self.focus):
            self.aim_counts[int(self.aimed)] += 1, improving

    def slot_partner(self, rng: random.Random, slot: int) -> int:
        """Another slot to trade with: within slot's half when phased."""
        if self.instance.phased:
            half = self.instance.half
            start = 0 if slot < half else half
            other = start + rng.randrange(half - 1)
            return other + (other >= slot)
        other = rng.randrange(self.n_slots - 1)
        return other + (other >= slot)

    def build(self, kind: str, rng: random.Random) -> int:
        """Writes a random move of the kind into self.changes; returns its size."""
        a, s = self.aim(rng)
        b = (a + 1 + rng.randrange(self.n - 1)) % self.n
        if kind == "venue swap":
            return int(nb.venue_swap(a, b, self.when, self.changes))
        if kind == "round swap":
            return int(nb.round_swap(s, self.slot_partner(rng, s), self.opp, self.home,
                                     self.changes))
        if kind == "partial round swap":
            return int(nb.partial_round_swap(a, s, self.slot_partner(rng, s), self.opp,
                                             self.home, self.changes))
        start = -1 if kind == "team swap" else s
        return int(nb.partial_team_swap(a, b, start, self.instance.phased, self.when, self.opp,
                                        self.home, self.changes))

    def aim(self, rng: random.Random) -> tuple[int, int]:
        """A team and a slot for the next move: at random, or (aim_share of the moves
        while hard constraints are violated) a team and a slot that a violated one counts."""
        self.aimed = len(self.focus) > 0 and rng.random() < self.aim_share
        if not self.aimed:
            return rng.randrange(self.n), rng.randrange(self.n_slots)
        k = int(self.focus[rng.randrange(len(self.focus))])
        t = self.tables
        teams = t.team_list[t.team_list_start[k]:t.team_list_start[k + 1]]
        slots = t.slot_list[t.slot_start[k]:t.slot_start[k + 1]]
        team = int(teams[rng.randrange(len(teams))]) if len(teams) else rng.randrange(self.n)
        slot = int(slots[rng.randrange(len(slots))]) if len(slots) else \
            rng.randrange(self.n_slots)
        return team, slot

    def try_move(self, kind: str, rng: random.Random) -> tuple[int, int]:
        """Applies a random move of the kind; returns its change of (infeasibility, objective)."""
        self.count = self.build(kind, rng)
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

    def undo(self, hard: int, soft: int) -> None:
        ev.undo(self.changes, self.count, self.old, self.args, self.when, self.opp, self.home,
                self.raw, self.counts, self.deviations, self.scratch)
        self.hard -= hard
        self.soft -= soft
