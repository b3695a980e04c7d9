"""Checking a timetable: the structure and the nine ITC2021 constraint families.

The checker reads only the games, never brisval's pricing, so it catches what
`solve` does not check. A timetable is held as `when`: an n x n integer array
where when[h, a] is the slot in which h hosts a, or -1 while that game has none.

Deviations, family by family (hard ones add up to the infeasibility, soft ones
times their penalty to the objective; "mode" is H for home games, A for away
games, HA for both; a count below min deviates by the shortfall, above max by
the excess):
- CA1: per team, its games of that mode in the slots;
- CA2: per team of teams1, its games of that mode against teams2 in the slots;
- CA3: the same, in every window of intp consecutive slots, summed over windows;
- CA4: all games of teams1 (mode) against teams2 in the slots together
  (GLOBAL), or per slot and summed (EVERY);
- GA1: the listed meetings (home, away) that take place in the slots;
- BR1: per team, its breaks (home, or away, twice in a row; a break lies in the
  later slot) in the slots, beyond intp;
- BR2: the breaks of all listed teams in the slots together, beyond intp;
- FA2: per pair of teams, the largest difference of home games played up to and
  including a slot of the list, beyond intp;
- SE1: per pair of teams, the slots strictly between their two meetings, below min.
"""

from __future__ import annotations

import collections
import dataclasses
import functools
from collections.abc import Callable, Iterable, Sequence

import numpy as np
from numpy.typing import NDArray

from .itc import Constraint, Game, ItcInstance
from .tables import ModelTables

IntArray = NDArray[np.int64]
BoolArray = NDArray[np.bool_]


@dataclasses.dataclass
class Timetable:
    """One ITC2021 timetable in the forms the family checks read."""

    when: IntArray  # when[h, a]: slot of h hosting a, -1 if none
    home: BoolArray  # home[t, s]: t plays at home in slot s
    away: BoolArray
    opponent: IntArray  # opponent[t, s], -1 where t does not play
    derived: dict[str, BoolArray] = dataclasses.field(default_factory=dict)  # computed once

    @classmethod
    def from_when(cls, when: IntArray, n_slots: int) -> Timetable:
        n = when.shape[0]
        home = np.zeros((n, n_slots), dtype=bool)
        away = np.zeros((n, n_slots), dtype=bool)
        opponent = np.full((n, n_slots), -1, dtype=np.int64)
        hosts, guests = np.nonzero(when >= 0)
        slots = when[hosts, guests]
        home[hosts, slots] = True
        away[guests, slots] = True
        opponent[hosts, slots] = guests
        opponent[guests, slots] = hosts
        return cls(when, home, away, opponent)

    def games(self) -> list[Game]:
        hosts, guests = np.nonzero(self.when >= 0)
        return sorted(((int(h), int(a), int(self.when[h, a])) for h, a in zip(hosts, guests)),
                      key=lambda g: (g[2], g[0]))

    def venue(self, mode: str) -> BoolArray:
        """Where a team plays a game of the mode."""
        if mode == "H":
            return self.home
        if mode == "A":
            return self.away
        if "plays" not in self.derived:
            self.derived["plays"] = self.home | self.away
        return self.derived["plays"]

    def breaks(self, mode: str) -> BoolArray:
        """breaks[t, s]: t plays home (H), away (A), or either (HA) in both s-1 and s."""
        key = f"breaks {mode}"
        if key not in self.derived:
            result = np.zeros_like(self.home)
            home = self.home[:, 1:] & self.home[:, :-1]
            away = self.away[:, 1:] & self.away[:, :-1]
            result[:, 1:] = {"H": home, "A": away}.get(mode, home | away)
            self.derived[key] = result
        return self.derived[key]

    def against(self, teams: Sequence[int]) -> BoolArray:
        """Where a team plays against one of the teams."""
        member = np.zeros(self.when.shape[0] + 1, dtype=bool)  # the last entry serves -1
        member[list(teams)] = True
        result: BoolArray = member[self.opponent]
        return result


@dataclasses.dataclass(frozen=True)
class Violation:
    constraint: Constraint
    deviation: int

    @property
    def cost(self) -> int:
        """What it adds to the infeasibility (hard) or the objective (soft)."""
        return self.deviation if self.constraint.hard else self.deviation * self.constraint.penalty


@dataclasses.dataclass(frozen=True)
class Report:
    structure: list[str]  # broken structure rules, one line each
    unplaced: int  # ordered pairs without a game
    violations: list[Violation]

    @property
    def complete(self) -> bool:
        return self.unplaced == 0 and not self.structure

    @property
    def infeasibility(self) -> int:
        return sum(v.cost for v in self.violations if v.constraint.hard)

    @property
    def objective(self) -> int:
        return sum(v.cost for v in self.violations if not v.constraint.hard)

    @property
    def key(self) -> tuple[int, int, int]:
        """Smaller is better: completeness first, then infeasibility, then objective."""
        return (self.unplaced + len(self.structure), self.infeasibility, self.objective)


# --------------------------------------------------------------------------
# Structure


def when_from_games(instance: ItcInstance, games: Iterable[Game]) -> tuple[IntArray, list[str]]:
    """The when array of a game list, and the structure rules the list itself breaks.

    Games out of range or playing themselves are dropped; of a repeated pair the
    last one is kept.
    """
    n, n_slots = instance.n_teams, instance.n_slots
    when = np.full((n, n), -1, dtype=np.int64)
    problems = []
    seen: collections.Counter[tuple[int, int]] = collections.Counter()
    for home, away, slot in games:
        if not (0 <= home < n and 0 <= away < n and 0 <= slot < n_slots) or home == away:
            problems.append(f"game {home}-{away} in slot {slot}: no such teams or slot")
            continue
        seen[home, away] += 1
        when[home, away] = slot
    problems += [f"pair {h}-{a} is scheduled {count} times"
                 for (h, a), count in sorted(seen.items()) if count > 1]
    return when, problems


def structure_problems(instance: ItcInstance, when: IntArray) -> tuple[list[str], int]:
    """One game per team and slot, and the phase rule; also counts the unplaced pairs."""
    n = instance.n_teams
    placed = when >= 0
    np.fill_diagonal(placed, False)
    unplaced = n * (n - 1) - int(placed.sum())
    hosts, guests = np.nonzero(placed)
    slots = when[hosts, guests]
    busy = np.zeros((n, instance.n_slots), dtype=np.int64)
    np.add.at(busy, (hosts, slots), 1)
    np.add.at(busy, (guests, slots), 1)
    problems = [f"team {t} plays {busy[t, s]} games in slot {s}"
                for t, s in np.argwhere(busy > 1).tolist()]
    if instance.phased:
        first = when < instance.half
        same_half = np.triu(placed & placed.T & (first == first.T), k=1)
        problems += [f"phased: {h}-{a} (slot {when[h, a]}) and {a}-{h} (slot {when[a, h]}) "
                     "are in the same half" for h, a in np.argwhere(same_half).tolist()]
    return problems, unplaced


# --------------------------------------------------------------------------
# The nine families: each returns the deviation of one constraint


@functools.lru_cache(maxsize=4096)
def grid(rows: tuple[int, ...], columns: tuple[int, ...]) -> tuple[IntArray, IntArray]:
    """np.ix_ of a constraint's teams and slots, made once per constraint."""
    result: tuple[IntArray, IntArray] = np.ix_(rows, columns)
    return result


def outside(counts: IntArray | int, c: Constraint) -> int:
    """Total shortfall below c.min and excess above c.max of the counts."""
    values = [counts] if isinstance(counts, int) else np.asarray(counts).ravel().tolist()
    return sum(max(x - c.max, 0) + max(c.min - x, 0) for x in values)


def ca1(c: Constraint, tt: Timetable) -> int:
    counts = tt.venue(c.mode)[grid(c.teams, c.slots)].sum(axis=1)
    return outside(counts, c)


def ca2(c: Constraint, tt: Timetable) -> int:
    games = tt.venue(c.mode) & tt.against(c.teams2)
    return outside(games[grid(c.teams, c.slots)].sum(axis=1), c)


def ca3(c: Constraint, tt: Timetable) -> int:
    games = (tt.venue(c.mode) & tt.against(c.teams2))[list(c.teams)].astype(np.int64)
    if c.intp < 1 or c.intp > games.shape[1]:
        return 0
    running = np.concatenate([np.zeros((games.shape[0], 1), np.int64), games.cumsum(axis=1)],
                             axis=1)
    windows = running[:, c.intp:] - running[:, :-c.intp]
    return outside(windows, c)


def ca4_per_slot(c: Constraint, tt: Timetable) -> IntArray:
    """Per slot, the games between teams1 and teams2 in the mode (counted from the host)."""
    n = tt.when.shape[0]
    first = np.zeros(n + 1, dtype=bool)
    first[list(c.teams)] = True
    second = np.zeros(n + 1, dtype=bool)
    second[list(c.teams2)] = True
    hosts = np.arange(n)[:, None]
    guests = tt.opponent
    host_first = first[hosts] & second[guests]  # a team of teams1 at home
    guest_first = second[hosts] & first[guests]  # a team of teams1 away
    match = {"H": host_first, "A": guest_first}.get(c.mode, host_first | guest_first)
    counts: IntArray = (tt.home & match).sum(axis=0)
    return counts


def ca4(c: Constraint, tt: Timetable) -> int:
    counts = ca4_per_slot(c, tt)[list(c.slots)]
    if c.mode2 == "EVERY":
        return outside(counts, c)
    return outside(int(counts.sum()), c)


def ga1(c: Constraint, tt: Timetable) -> int:
    slots = set(c.slots)
    played = sum(1 for h, a in c.meetings if int(tt.when[h, a]) in slots)
    return outside(played, c)


def br1(c: Constraint, tt: Timetable) -> int:
    counts = tt.breaks(c.mode)[grid(c.teams, c.slots)].sum(axis=1)
    return sum(max(x - c.intp, 0) for x in counts.tolist())


def br2(c: Constraint, tt: Timetable) -> int:
    total = int(tt.breaks(c.mode)[grid(c.teams, c.slots)].sum())
    return max(total - c.intp, 0)


def fa2(c: Constraint, tt: Timetable) -> int:
    played = tt.home[list(c.teams)].cumsum(axis=1)[:, sorted(set(c.slots))]
    largest = np.abs(played[:, None, :] - played[None, :, :]).max(axis=2)
    pairs = np.triu(np.maximum(largest - c.intp, 0), k=1)
    return int(pairs.sum())


def se1(c: Constraint, tt: Timetable) -> int:
    teams = sorted(set(c.teams))
    sub = tt.when[np.ix_(teams, teams)]
    both = (sub >= 0) & (sub.T >= 0)
    between = np.abs(sub - sub.T) - 1
    shortfall = np.triu(np.where(both, np.maximum(c.min - between, 0), 0), k=1)
    return int(shortfall.sum())


FAMILY_CHECKS: dict[str, Callable[[Constraint, Timetable], int]] = {
    "CA1": ca1, "CA2": ca2, "CA3": ca3, "CA4": ca4, "GA1": ga1,
    "BR1": br1, "BR2": br2, "FA2": fa2, "SE1": se1,
}


def deviation(c: Constraint, tt: Timetable) -> int:
    return FAMILY_CHECKS[c.family](c, tt)


# --------------------------------------------------------------------------
# Whole timetables


def check_when(instance: ItcInstance, when: IntArray,
               structure: Sequence[str] = ()) -> Report:
    problems, unplaced = structure_problems(instance, when)
    tt = Timetable.from_when(when, instance.n_slots)
    violations = []
    for c in instance.constraints:
        dev = deviation(c, tt)
        if dev:
            violations.append(Violation(c, dev))
    return Report([*structure, *problems], unplaced, violations)


def check_games(instance: ItcInstance, games: Iterable[Game]) -> Report:
    when, problems = when_from_games(instance, games)
    return check_when(instance, when, problems)


def violation_cells(c: Constraint, tt: Timetable) -> list[tuple[int, int]]:
    """The (team, slot) cells that a violated constraint counts, for marking in a plot."""
    if c.family == "GA1":  # both teams of each meeting, where it is played
        played = [(h, a, int(tt.when[h, a])) for h, a in c.meetings if tt.when[h, a] >= 0]
        inside = [(h, a, s) for h, a, s in played if s in c.slots]
        return [cell for h, a, s in (inside or played) for cell in ((h, s), (a, s))]
    if c.family in ("BR1", "BR2"):
        marked = tt.breaks(c.mode)
    elif c.family == "SE1":
        teams = set(c.teams)
        return [(t, int(s)) for t in teams for s in range(tt.home.shape[1])
                if tt.opponent[t, s] in teams]
    elif c.family in ("CA2", "CA3", "CA4"):
        marked = tt.venue(c.mode) & tt.against(c.teams2)
    else:
        marked = tt.venue(c.mode)
    slots = set(c.slots) if c.slots else set(range(tt.home.shape[1]))
    return [(t, s) for t in set(c.teams) for s in sorted(slots) if marked[t, s]]


# --------------------------------------------------------------------------
# The project's tables: the model's own rules

TablesGame = tuple[float, int, int]  # (round, home team, away team)


def check_tables(tables: ModelTables, games: Sequence[TablesGame]) -> list[str]:
    """Checks (round, home, away) games against the model's rules.

    Each ordered pair plays at most once; a team plays at most once per round;
    the two games of a pair are at least m rounds apart; a team hosts only in
    its candidate home rounds and never travels in a forbidden round; two games
    of a team are at least max(r_max, 2) - 1 rounds apart.
    """
    problems = []
    pairs = collections.Counter((home, away) for _, home, away in games)
    problems += [f"{h}-{a} is scheduled {count} times" for (h, a), count in sorted(pairs.items())
                 if count > 1]
    per_round: collections.Counter[tuple[int, float]] = collections.Counter()
    for round_, home, away in games:
        per_round[home, round_] += 1
        per_round[away, round_] += 1
    problems += [f"team {t} plays {count} games in round {r:g}"
                 for (t, r), count in sorted(per_round.items()) if count > 1]
    rounds_of_pair = {(home, away): round_ for round_, home, away in games}
    for (home, away), round_ in sorted(rounds_of_pair.items()):
        back = rounds_of_pair.get((away, home))
        if home < away and back is not None and abs(round_ - back) < tables.m:
            problems.append(f"{home}-{away} (round {round_:g}) and {away}-{home} "
                            f"(round {back:g}) are less than m={tables.m} rounds apart")
    for round_, home, away in games:
        if round_ not in tables.sets_home.get(home, []):
            problems.append(f"{home}-{away} in round {round_:g}: not a home round of {home}")
        if int(round_) in tables.sets_forbidden.get(away, []):
            problems.append(f"{home}-{away} in round {round_:g}: team {away} cannot travel")
    spacing = max(tables.r_max, 2)
    rounds: dict[int, list[float]] = collections.defaultdict(list)
    for round_, home, away in games:
        rounds[home].append(round_)
        rounds[away].append(round_)
    for team, team_rounds in sorted(rounds.items()):
        team_rounds.sort()
        for earlier, later in zip(team_rounds, team_rounds[1:]):
            if 0 < later - earlier and later - earlier + 1 < spacing:
                problems.append(f"team {team} plays in rounds {earlier:g} and {later:g}, "
                                f"closer than r_max={tables.r_max} allows")
    return problems
