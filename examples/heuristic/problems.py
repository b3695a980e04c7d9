"""What the heuristic plans for, per kind of instance: models, masks and scores.

The heuristic (search.py) only asks a problem for a Brisval model per home
team, the team's home rounds, and a score of the schedule array X. Two kinds:

- TablesProblem: the project's own tables; one model for every team, and the
  cost is rest-gap penalties plus p per unplaced game.
- ItcProblem: an ITC2021 instance. Per restart it fixes a home-away pattern
  taken from a round robin that is known to exist (so a complete timetable
  fits it): the circle method's rounds in their order or, where the halves are
  free, reordered to the fewest breaks, whichever timetable scores better once
  its rows are chosen by swaps to suit the constraints that only venues decide
  (CA1, BR1, CA3 and CA2 against every team) and the meetings (GA1) as that
  timetable plays them. Every second restart takes, of those and the circle's
  rounds in the same order in both halves, the one of the lowest objective
  instead, so that restarts that share their best begin from two kinds of
  start: one with the fewest hard violations, one closest to a good objective
  (e.g. every pair's two games half the season apart, for SE1). A team's
  home rounds are its home slots in the pattern, and an opponent may not travel
  in its own home slots, so a timetable without unplaced games has every team
  playing once in every slot. Pair-specific hard constraints (GA1, CA2, CA4)
  become masks: while team t is planned, a game of t against o in slot s that
  would exceed a hard maximum, given the rest of X, is put into o's forbidden
  away rounds of the model built for t.
"""

from __future__ import annotations

import dataclasses
import random
from collections.abc import Sequence
from typing import Protocol

import numpy as np
from numpy.typing import NDArray

from brisval import Brisval

from .checker import Report, Timetable, check_when
from .conversion import Conversion, RoundMap
from .itc import Constraint, ItcInstance
from .schedule import (Schedule, circle_rounds, empty_schedule, fewest_breaks_order, placed_mask,
                       unplaced_games)
from .tables import ModelTables

HARD_WEIGHT = 1000  # a hard deviation outweighs any soft one while the pattern is chosen
Rounds = list[list[tuple[int, int]]]  # (home, away) games per slot


class Problem(Protocol):
    n_teams: int

    def model_for(self, team: int, X: Schedule) -> Brisval: ...

    def home_rounds(self, team: int) -> list[float]: ...

    def score(self, X: Schedule) -> tuple[int, ...]: ...


# --------------------------------------------------------------------------
# The project's tables


@dataclasses.dataclass
class TablesProblem:
    tables: ModelTables

    def __post_init__(self) -> None:
        self.n_teams = self.tables.n_teams
        self.model = self.tables.model()

    def model_for(self, team: int, X: Schedule) -> Brisval:
        return self.model

    def home_rounds(self, team: int) -> list[float]:
        return self.tables.sets_home[team]

    def score(self, X: Schedule) -> tuple[int, ...]:
        """(cost, unplaced games): the cost is the rest penalties plus p per unplaced game."""
        unplaced = len(unplaced_games(X))
        return (rest_penalty(self.tables, X) + self.tables.p * unplaced, unplaced)


def rest_penalty(tables: ModelTables, X: Schedule) -> int:
    rounds: list[list[float]] = [[] for _ in range(tables.n_teams)]
    for h, a in zip(*np.nonzero(placed_mask(X))):
        rounds[h].append(float(X[h, a]))
        rounds[a].append(float(X[h, a]))
    total = 0
    for team_rounds in rounds:
        team_rounds.sort()
        total += sum(tables.penalty(b - a) for a, b in zip(team_rounds, team_rounds[1:]))
    return total


# --------------------------------------------------------------------------
# ITC2021


def venue_only(c: Constraint, n_teams: int) -> bool:
    """Whether a constraint's deviation depends on the venues alone, team by team."""
    if c.family in ("CA1", "BR1"):
        return True
    return c.family in ("CA2", "CA3") and len(set(c.teams2)) >= n_teams - 1 and all(
        len(set(c.teams2) - {t}) >= n_teams - 1 for t in c.teams)


class VenuePatterns:
    """Rows of home patterns (home[row, slot]) in the forms that venue-only constraints
    count, made once, so that a constraint is priced for all rows by a gather or two:
    files may hold hundreds of thousands of such constraints."""

    def __init__(self, home: NDArray[np.bool_]) -> None:
        away = ~home
        same = np.zeros_like(home)  # a break: the venue of the slot before
        same[:, 1:] = home[:, 1:] == home[:, :-1]
        self.rows, self.n_slots = home.shape
        self.played = {mode: venue.astype(np.int64) for mode, venue in
                       (("H", home), ("A", away), ("HA", home | away))}
        self.running = {}  # games played before each slot, and in all
        for mode, played in self.played.items():
            self.running[mode] = np.zeros((self.rows, self.n_slots + 1), dtype=np.int64)
            self.running[mode][:, 1:] = played.cumsum(axis=1)
        self.breaks = {"H": same & home, "A": same & away, "HA": same}

    def deviations(self, c: Constraint) -> NDArray[np.int64]:
        """Deviation that one team adds to a venue-only constraint, for each row."""
        mode = c.mode if c.mode in ("H", "A") else "HA"
        slots = list(c.slots)
        if c.family == "BR1":
            result: NDArray[np.int64] = np.maximum(
                self.breaks[mode][:, slots].sum(axis=1) - c.intp, 0)
            return result
        if c.family == "CA3":
            if not 1 <= c.intp <= self.n_slots:  # no window, as the checker counts it
                return np.zeros(self.rows, dtype=np.int64)
            running = self.running[mode]
            counts = running[:, c.intp:] - running[:, :-c.intp]
        else:
            counts = self.played[mode][:, slots].sum(axis=1, keepdims=True)
        shortfall = np.maximum(c.min - counts, 0) + np.maximum(counts - c.max, 0)
        total: NDArray[np.int64] = shortfall.sum(axis=1)
        return total


def weight(c: Constraint) -> int:
    return HARD_WEIGHT if c.hard else c.penalty


@dataclasses.dataclass
class Bucket:
    """Games counted together against one hard maximum (one GA1, one team of a CA2, ...)."""

    hosts: NDArray[np.int64]
    guests: NDArray[np.int64]
    slots: NDArray[np.int64]
    max: int


@dataclasses.dataclass
class HostBuckets:
    """The buckets that count games of one host, flattened into one table, so that the
    masks of a model come from a few array operations rather than a loop over buckets
    (a solve move builds a dozen models or more)."""

    hosts: NDArray[np.int64]
    guests: NDArray[np.int64]
    slots: NDArray[np.int64]
    bucket: NDArray[np.int64]  # which of the host's buckets each game belongs to
    maxima: NDArray[np.int64]  # per bucket
    own: NDArray[np.bool_]  # the games hosted by the host

    @staticmethod
    def of(host: int, buckets: Sequence[Bucket]) -> HostBuckets:
        mine = [b for b in buckets if (b.hosts == host).any()]
        def joined(field: str) -> NDArray[np.int64]:
            return np.concatenate([np.zeros(0, np.int64)] + [getattr(b, field) for b in mine])
        bucket = np.repeat(np.arange(len(mine), dtype=np.int64), [len(b.hosts) for b in mine])
        hosts = joined("hosts")
        return HostBuckets(hosts, joined("guests"), joined("slots"), bucket,
                           np.array([b.max for b in mine], np.int64), hosts == host)

    def full(self, when: NDArray[np.int64]) -> list[tuple[int, int]]:
        """(guest, slot) of the host's own games in the buckets whose maximum the other
        hosts' games already reach in when: a game of the host there would exceed it."""
        others = (when[self.hosts, self.guests] == self.slots) & ~self.own
        reached = np.bincount(self.bucket[others], minlength=len(self.maxima)) >= self.maxima
        chosen = self.own & reached[self.bucket]
        return list(zip(self.guests[chosen].tolist(), self.slots[chosen].tolist()))


def count_buckets(c: Constraint, n_teams: int) -> list[Bucket]:
    """The (host, guest, slot) games that a hard GA1, CA2 or CA4 counts, per maximum."""
    def bucket(games: list[tuple[int, int, int]]) -> Bucket:
        table = np.array(games, dtype=np.int64).reshape(-1, 3)
        return Bucket(table[:, 0], table[:, 1], table[:, 2], c.max)

    def counts(host: int, guest: int, first: set[int], second: set[int]) -> bool:
        if c.mode == "H":
            return host in first and guest in second
        if c.mode == "A":
            return guest in first and host in second
        return (host in first and guest in second) or (guest in first and host in second)

    teams = range(n_teams)
    if c.family == "GA1":
        return [bucket([(h, a, s) for h, a in c.meetings for s in c.slots])]
    if c.family == "CA2":
        second = set(c.teams2)
        return [bucket([(h, a, s) for h in teams for a in teams if h != a and counts(h, a, {i}, second)
                        for s in c.slots]) for i in set(c.teams)]
    if c.family == "CA4":
        first, second = set(c.teams), set(c.teams2)
        games = [(h, a) for h in teams for a in teams if h != a and counts(h, a, first, second)]
        groups = [list(c.slots)] if c.mode2 == "GLOBAL" else [[s] for s in c.slots]
        return [bucket([(h, a, s) for h, a in games for s in group]) for group in groups]
    return []


@dataclasses.dataclass
class MeetingTable:
    """The GA1 meetings of an instance as flat arrays, to score team-to-row choices."""

    hosts: NDArray[np.int64]
    guests: NDArray[np.int64]
    owner: NDArray[np.int64]  # the constraint of each meeting
    counted: NDArray[np.bool_]  # counted[constraint, slot]
    low: NDArray[np.int64]
    high: NDArray[np.int64]
    weights: NDArray[np.int64]

    @classmethod
    def of(cls, constraints: Sequence[Constraint], n_slots: int) -> MeetingTable:
        counted = np.zeros((len(constraints), n_slots), dtype=bool)
        for k, c in enumerate(constraints):
            counted[k, list(c.slots)] = True
        pairs = [(h, a, k) for k, c in enumerate(constraints) for h, a in c.meetings]
        hosts, guests, owner = (np.array([p[i] for p in pairs], dtype=np.int64)
                                for i in range(3))
        return cls(hosts, guests, owner, counted,
                   np.array([c.min for c in constraints], dtype=np.int64),
                   np.array([c.max for c in constraints], dtype=np.int64),
                   np.array([weight(c) for c in constraints], dtype=np.int64))

    def cost(self, slot_of: NDArray[np.int64], row: NDArray[np.int64]) -> int:
        """Weighted GA1 deviations of the timetable slot_of[host row, guest row] when
        team t takes row[t]."""
        slots = slot_of[row[self.hosts], row[self.guests]]
        played = np.bincount(self.owner, self.counted[self.owner, slots],
                             minlength=self.low.size)
        deviation = np.maximum(played - self.high, 0) + np.maximum(self.low - played, 0)
        return int((self.weights * deviation).sum())


class ItcProblem:
    """One restart's view of an ITC2021 instance: a fixed pattern, masks, the checker."""

    def __init__(self, instance: ItcInstance, conversion: Conversion, rng: random.Random,
                 pattern_swaps: int = 3000, by_objective: bool = False) -> None:
        self.instance = instance
        self.by_objective = by_objective  # the pattern of the lowest objective
        self.n_teams = n = instance.n_teams
        self.rounds = RoundMap(n, instance.phased)
        self.rng = rng
        self.conversion = conversion
        self.pattern, self.row_of_team = self.choose_pattern(pattern_swaps)
        self.derive_tables()
        self.buckets = [b for c in instance.constraints if c.hard
                        for b in count_buckets(c, n)]
        self.buckets_of_host = {t: HostBuckets.of(t, self.buckets) for t in range(n)}
        self.must_meet = self.required_meetings()
        self.last_report: tuple[bytes, Report] | None = None
        self.masks = True  # whether models carry the masks of hard constraints
        self.every_round = {self.rounds.round_of(s) for s in range(instance.n_slots)}
        # What the models of a re-plan take, converted once: a solve move builds a dozen.
        self.all_rounds_but = {r: sorted(self.every_round - {r}) for r in self.every_round}
        self.open_rounds = {t: [float(self.rounds.round_of(s)) for s in conversion.home_slots[t]]
                            for t in range(n)}
        self.away_bans = {t: frozenset(map(self.rounds.round_of, conversion.forbidden_away[t]))
                          for t in range(n)}

    # -- the pattern

    def choose_pattern(self, swaps: int) -> tuple[Rounds, list[int]]:
        """The circle method's rounds, and which row each team takes: of the rounds in
        the circle's order (2n-4 breaks) and, when the halves are free, in an order with
        fewer breaks (n-2), the one whose own timetable scores better after the rows
        are chosen for it. By objective, the circle's rounds in the same order in both
        halves (3n-6 breaks, every pair's games n-1 slots apart) are a third choice, and
        the lowest objective wins, the score breaking ties."""
        candidates = [circle_rounds(self.n_teams, backwards=True)]
        if not self.instance.phased:
            candidates.append(fewest_breaks_order(candidates[0], self.n_teams))
        if self.by_objective:
            candidates.append(circle_rounds(self.n_teams))
        best = None
        for rounds in candidates:
            rows = self.choose_rows(rounds, swaps)
            score = check_when(self.instance, self.when(self.own_timetable(rounds, rows))).key
            key = (score[-1], *score) if self.by_objective else score
            if best is None or key < best[0]:
                best = (key, rounds, rows)
        assert best is not None
        return best[1], best[2]

    def pattern_home(self, rounds: Rounds) -> NDArray[np.bool_]:
        """home[row, slot] of the pattern's rows."""
        home = np.zeros((self.n_teams, 2 * (self.n_teams - 1)), dtype=bool)
        for slot, games in enumerate(rounds):
            for h, _ in games:
                home[h, slot] = True
        return home

    def choose_rows(self, rounds: Rounds, swaps: int) -> list[int]:
        """Which pattern row each team takes: random, then improved by swapping two teams."""
        n = self.n_teams
        patterns = VenuePatterns(self.pattern_home(rounds))
        costs = np.zeros((n, n), dtype=np.int64)  # costs[team, row]
        for c in self.instance.constraints:
            if venue_only(c, n):
                costs[sorted(set(c.teams))] += weight(c) * patterns.deviations(c)
        slot_of = np.zeros((n, n), dtype=np.int64)  # slot_of[host row, guest row]
        for slot, games in enumerate(rounds):
            for h, a in games:
                slot_of[h, a] = slot
        meetings = MeetingTable.of(self.instance.of_family("GA1"), len(rounds))

        def cost(rows: Sequence[int]) -> int:
            row = np.asarray(rows)
            return int(costs[np.arange(n), row].sum()) + meetings.cost(slot_of, row)

        rows = list(range(n))
        self.rng.shuffle(rows)
        best = cost(rows)
        for _ in range(swaps):
            a, b = self.rng.sample(range(n), 2)
            rows[a], rows[b] = rows[b], rows[a]
            candidate = cost(rows)
            if candidate <= best:
                best = candidate
            else:
                rows[a], rows[b] = rows[b], rows[a]
        return rows

    def derive_tables(self) -> None:
        """Home rounds and forbidden away rounds from the pattern rows and the conversion."""
        home = self.team_home_slots()
        conversion = self.conversion
        self.home_slots = {t: [s for s in home[t] if s in set(conversion.home_slots[t])]
                           for t in range(self.n_teams)}
        self.away_forbidden = {t: {self.rounds.round_of(s) for s in
                                   set(home[t]) | set(conversion.forbidden_away[t])}
                               for t in range(self.n_teams)}

    def team_home_slots(self) -> dict[int, list[int]]:
        home = self.pattern_home(self.pattern)
        return {t: [int(s) for s in np.nonzero(home[self.row_of_team[t]])[0]]
                for t in range(self.n_teams)}

    def pattern_schedule(self) -> Schedule:
        """The pattern's own timetable: complete, the fallback when construction is not."""
        return self.own_timetable(self.pattern, self.row_of_team)

    def own_timetable(self, rounds: Rounds, rows: list[int]) -> Schedule:
        team_of_row = {row: team for team, row in enumerate(rows)}
        X = empty_schedule(self.n_teams)
        for slot, games in enumerate(rounds):
            for h, a in games:
                X[team_of_row[h], team_of_row[a]] = self.rounds.round_of(slot)
        return X

    def required_meetings(self) -> dict[int, dict[int, set[int]]]:
        """Hard GA1 whose every meeting must fall into its slots: host -> guest -> slots."""
        result: dict[int, dict[int, set[int]]] = {}
        for c in self.instance.of_family("GA1"):
            if c.hard and c.min >= len(c.meetings):
                for h, a in c.meetings:
                    result.setdefault(h, {}).setdefault(a, set(c.slots))
        return result

    # -- what the heuristic asks

    def when(self, X: Schedule) -> NDArray[np.int64]:
        placed = placed_mask(X)
        rounds = np.where(placed, X, 0).astype(np.int64)
        second = rounds >= self.n_teams - 1 + self.rounds.gap
        slots = np.where(second, rounds - self.rounds.gap, rounds)
        return np.where(placed, slots, -1)

    def schedule_of(self, when: NDArray[np.int64]) -> Schedule:
        """X of a when array (-1 for no slot)."""
        X = empty_schedule(self.n_teams)
        placed = when >= 0
        X[placed] = self.rounds.rounds_of(when[placed])
        return X

    def home_rounds(self, team: int) -> list[float]:
        rounds = [float(self.rounds.round_of(s)) for s in self.home_slots[team]]
        self.rng.shuffle(rounds)  # the order decides among equally good assignments
        return rounds

    def model_for(self, team: int, X: Schedule) -> Brisval:
        """The model for planning team's home games within the pattern's venues."""
        forbidden = {o: set(rounds) for o, rounds in self.away_forbidden.items()}
        return self.masked_model(team, self.when(X), self.home_rounds(team), forbidden, {})

    def pinned_model(self, team: int, when: NDArray[np.int64], pinned: dict[int, float],
                     home_rounds: list[float]) -> Brisval:
        """The model for re-planning team's games against a few teams: every other
        home game of team is pinned to its round (its guest may travel then only),
        and venues are free apart from the converted constraints. `when` is that of X
        (only the other hosts' games are read)."""
        free = {o: set(self.away_bans[o]) for o in range(self.n_teams) if o not in pinned}
        held = {o: self.all_rounds_but[int(r)] for o, r in pinned.items()}
        return self.masked_model(team, when, home_rounds, free, held)

    def open_home_rounds(self, team: int) -> list[float]:
        """Every round in which team may host, by the conversion alone, in random order."""
        rounds = self.open_rounds[team].copy()
        self.rng.shuffle(rounds)
        return rounds

    def masked_model(self, team: int, when: NDArray[np.int64], home_rounds: list[float],
                     free: dict[int, set[int]], pinned: dict[int, list[int]]) -> Brisval:
        """The forbidden away rounds of the guests in `free` with the masks of the hard
        GA1, CA2 and CA4 added, and those of the pinned guests as they are."""
        if self.masks:
            for guest, slots in self.must_meet.get(team, {}).items():
                if guest in free:
                    free[guest] |= self.every_round - {self.rounds.round_of(s) for s in slots}
            for guest, slot in self.buckets_of_host[team].full(when):
                if guest in free:
                    free[guest].add(self.rounds.round_of(slot))
        # The model keeps each round once, in any order: a set needs no sorting here.
        forbidden = {o: list(rounds) for o, rounds in free.items()} | pinned
        return Brisval({team: home_rounds}, forbidden, self.rounds.m, HARD_WEIGHT, 2, {})

    def report(self, X: Schedule) -> Report:
        key = X.tobytes()  # the solve move asks about the same X in turn
        if self.last_report is None or self.last_report[0] != key:
            self.last_report = (key, check_when(self.instance, self.when(X)))
        return self.last_report[1]

    def score(self, X: Schedule) -> tuple[int, ...]:
        return self.report(X).key

    def timetable(self, X: Schedule) -> Timetable:
        return Timetable.from_when(self.when(X), self.instance.n_slots)
