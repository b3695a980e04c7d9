"""Exact incremental evaluation of ITC2021 moves, compiled with Numba.

A timetable is held three ways at once, kept in step by `apply`:
when[h, a] (slot of h hosting a), opp[t, s] (t's opponent in slot s) and
home[t, s]. A move is a list of games given new slots: changes (host, guest,
new slot). Its delta is the change of each touched constraint's deviation.
Deviations follow checker.py family by family, which stays the judge; the tests
compare the two over random moves. The families are scored in two ways:

- tallied (CA1-CA4, GA1): the deviation is a sum of outside(count) over kept
  counts, and each count is a sum over games (per team for CA1, CA2; per team
  and window of intp slots for CA3; per slot for CA4 EVERY; one for CA4 GLOBAL
  and GA1). Each (team, slot) cell whose game the move changes is visited once:
  the entries listed for it (see cell_entries) say which counts its old and its
  new game belong to, the counts step by the difference, and the deviation by
  the change of outside() of each count stepped. The entries that count one of
  the two games but not the other come from bit words kept per cell and
  opponent (see by_cells), so those that would step by 0 are never read. Undo
  takes back the logged steps.
- rescored (BR1, BR2, FA2, SE1): a constraint is touched when one of the changed
  teams is among those it counts and one of the changed slots among those it
  reads; of a touched constraint only the part that the changed teams can alter
  is evaluated, before and after: the rows of those teams (BR1), the pairs with
  one of them (FA2, SE1), or the whole constraint (BR2); breaks only at the
  changed slots and those just after them.

The kernels of a move allocate nothing, and are compiled without Numba's
reference counting (`_nrt=False`, as Numba's own sort is): with it, every
array handed from one kernel to the next, and every one taken from a tuple,
takes and drops a reference atomically, which was 35 to 45% of a move's time.
Their caller holds every array for as long as they run; a kernel that did
allocate would not compile.
"""

from __future__ import annotations

import dataclasses
from typing import Any

import numba
import numpy as np
from numba.cpython.unsafe.numbers import trailing_zeros as numba_trailing_zeros
from numpy.typing import NDArray

from .itc import FAMILIES, Constraint, ItcInstance

IntArray = NDArray[np.int64]
# The options of the kernels that allocate nothing (a dict: Numba's type hints leave out _nrt).
UNCOUNTED: dict[str, Any] = {"cache": True, "_nrt": False}
# The index of a word's lowest set bit: a Numba intrinsic, typed by Numba rather than mypy.
trailing_zeros: Any = numba_trailing_zeros
CA1, CA2, CA3, CA4, GA1, BR1, BR2, FA2, SE1 = range(len(FAMILIES))
TALLIED = (CA1, CA2, CA3, CA4, GA1)
MODES = {"H": 0, "A": 1, "HA": 2}
HOME, AWAY = 0, 1
PLAYED = 14  # the scratch entry that keeps every team's home games so far (FA2)
# The bit words of the cells' entries (see by_cells): bytes, so that they never take more
# room than a byte per entry and opponent, and one type for every instance, so that the
# kernels compile once (in the warm-up) and not again for an instance of fuller cells.
WORD = np.uint8


@dataclasses.dataclass
class Tables:
    """The constraints as arrays for the compiled kernels, one row per constraint."""

    ints: IntArray  # per constraint: family, hard, penalty, min, max, intp, mode, every
    teams: IntArray  # [k, team]: how often the team is listed (teams, or teams1)
    teams2: IntArray  # [k, team]: 1 for a member of teams2
    slots: IntArray  # [k, slot]: how often the slot is listed
    reads: IntArray  # [k, slot]: 1 where a change of the slot can change the deviation
    fa2_slots: NDArray[np.int32]  # [k, slot]: 1 for the (distinct) slots of an FA2
    meetings: IntArray  # [m, 2] GA1 meetings (host, guest), constraint k's in a row range
    meeting_start: IntArray  # [k + 1]
    by_team: IntArray  # rescored constraints counting team t: by_team[team_start[t]:...[t+1]]
    team_start: IntArray
    slot_list: IntArray  # constraint k's distinct slots: slot_list[slot_start[k]:slot_start[k+1]]
    slot_start: IntArray
    team_list: IntArray  # constraint k's distinct teams (teams1), in the same way
    team_list_start: IntArray
    count_start: IntArray  # constraint k's kept counts: counts[count_start[k]:...[k + 1]]
    count_weight: IntArray  # [k]: the sum of the weights of a tallied constraint's counts
    by_cell: NDArray[np.int32]  # [e, 5] what a game of t in slot s at venue v steps: see
    # cell_entries
    cell_start: IntArray  # cell (t, s, v)'s rows: by_cell[cell_start[c]:cell_start[c + 1]]
    against: NDArray[np.uint8]  # [word, o]: the cells' entries that count games
    # against opponent o (o = n: no game), a bit each: see by_cells
    word_start: IntArray  # cell c's words: against[word_start[c]:word_start[c + 1]]

    def args(self) -> tuple[NDArray[np.integer], ...]:
        return (self.ints, self.teams, self.teams2, self.slots, self.reads, self.fa2_slots,
                self.meetings, self.meeting_start, self.by_team, self.team_start, self.slot_list,
                self.slot_start, self.team_list, self.team_list_start, self.count_start,
                self.count_weight, self.by_cell, self.cell_start, self.against,
                self.word_start)


def windows(c: Constraint, n_slots: int) -> int:
    """How many windows of intp slots a CA3 counts (none for an intp out of range)."""
    return n_slots - c.intp + 1 if 1 <= c.intp <= n_slots else 0


def kept_counts(c: Constraint, teams: IntArray, slots: IntArray, n_slots: int) \
        -> tuple[int, int]:
    """How many counts constraint c keeps, and the sum of the weights of its tallied ones
    (its deviation while every count is 0 is outside(0) times that sum)."""
    listed = int(np.count_nonzero(teams))  # a count per listed team (by rank: cell_entries)
    if c.family in ("CA1", "CA2"):
        return listed, int(teams.sum())
    if c.family == "CA3":
        return listed * windows(c, n_slots), int(teams.sum()) * windows(c, n_slots)
    if c.family == "CA4" and c.mode2 == "EVERY":
        return n_slots, int(slots.sum())
    if c.family in ("CA4", "GA1"):
        return 1, 1
    return (len(teams), 0) if c.family == "BR1" else (0, 0)


def build_tables(instance: ItcInstance) -> Tables:
    constraints = instance.constraints
    k, n, n_slots = len(constraints), instance.n_teams, instance.n_slots
    ints = np.zeros((k, 8), np.int64)
    teams = np.zeros((k, n), np.int64)
    teams2 = np.zeros((k, n), np.int64)
    slots = np.zeros((k, n_slots), np.int64)
    reads = np.zeros((k, n_slots), np.int64)
    fa2_slots = np.zeros((k, n_slots), np.int32)
    sizes = np.zeros(k, np.int64)
    count_weight = np.zeros(k, np.int64)
    meetings: list[tuple[int, int]] = []
    meeting_start = [0]
    entries: list[Entry] = []
    for i, c in enumerate(constraints):
        family = FAMILIES.index(c.family)
        ints[i] = (family, c.hard, c.penalty, c.min, c.max, c.intp, MODES.get(c.mode, 2),
                   c.mode2 == "EVERY")
        for t in c.teams:
            teams[i, t] += 1
        for t in c.teams2:
            teams2[i, t] = 1
        for s in c.slots:
            slots[i, s] += 1
        meetings += c.meetings
        meeting_start.append(len(meetings))
        sizes[i], count_weight[i] = kept_counts(c, teams[i], slots[i], n_slots)
        if family == GA1:
            teams[i] = 0
            for h, _ in c.meetings:  # a meeting's change always changes its host's row
                teams[i, h] = 1
        if family in TALLIED:
            entries += cell_entries(i, c, teams[i], teams2[i], slots[i], int(sizes[:i].sum()),
                                    n_slots)
        listed = slots[i] > 0
        if family in (CA3, SE1):
            reads[i] = 1
        elif family in (BR1, BR2):  # a break in slot s reads s-1 and s
            reads[i] = listed | np.concatenate([listed[1:], [False]])
        elif family == FA2:
            fa2_slots[i] = listed
            reads[i, :max(c.slots) + 1 if c.slots else 0] = 1
        else:
            reads[i] = listed
    rescored = ~np.isin(ints[:, 0], TALLIED)
    by_team = [np.nonzero((teams[:, t] > 0) & rescored)[0] for t in range(n)]
    slot_lists, slot_start = ragged([np.nonzero(row)[0] for row in slots])
    team_lists, team_list_start = ragged([np.nonzero(row)[0] for row in teams])
    by_cell, cell_start, against, word_start = by_cells(entries, n, n_slots)
    return Tables(ints, teams, teams2, slots, reads, fa2_slots,
                  np.array(meetings, np.int64).reshape(-1, 2), np.array(meeting_start, np.int64),
                  *ragged(by_team), slot_lists, slot_start, team_lists, team_list_start,
                  np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64), count_weight,
                  by_cell, cell_start, against, word_start)


def ragged(rows: list[IntArray]) -> tuple[IntArray, IntArray]:
    """Rows of different lengths as one array and the start of each row (and the end)."""
    starts = np.cumsum([0] + [len(row) for row in rows]).astype(np.int64)
    return np.concatenate([np.zeros(0, np.int64), *rows]).astype(np.int64), starts


Entry = tuple[int, tuple[int, ...], NDArray[np.int8]]  # see cell_entries


def cell_entries(k: int, c: Constraint, teams: IntArray, teams2: IntArray, slots: IntArray,
                 start: int, n_slots: int) -> list[Entry]:
    """What a game of team t in slot s, at home (v = 0) or away (1), steps for the tallied
    k, as (cell (t * n_slots + s) * 2 + v, entry, against). The entry (k, first, span,
    amount, weight) adds amount to counts[first:first + span], each of them weighing weight
    in the deviation, for a game against an opponent o with against[o] (of n + 1: the last
    stands for no game, o = -1)."""
    n = len(teams)
    if c.family == "GA1":  # its meetings, from the host, in its (distinct) slots
        guests = [np.arange(n + 1) == a for _, a in c.meetings]
        return [((h * n_slots + s) * 2 + HOME, (k, start, 1, 1, 1), guest.astype(np.int8))
                for (h, _), guest in zip(c.meetings, guests)
                for s in np.nonzero(slots)[0].tolist()]
    mode, family = MODES.get(c.mode, 2), c.family
    against = np.append(teams2 > 0 if family != "CA1" else np.ones(n, np.bool_), False)
    from_guest = against & np.append(teams == 0, False)  # counted from the host if it could
    n_windows = windows(c, n_slots)
    found: list[Entry] = []
    for rank, t in enumerate(np.nonzero(teams)[0].tolist()):
        for s in range(n_slots) if family == "CA3" else np.nonzero(slots)[0].tolist():
            for venue in (HOME, AWAY):
                if mode != 2 and mode != venue:
                    continue
                if family == "CA3":
                    first = max(s - c.intp + 1, 0)
                    entry = (start + rank * n_windows + first,
                             min(s, n_windows - 1) + 1 - first, 1, int(teams[t]))
                elif family == "CA4" and c.mode2 == "EVERY":
                    entry = (start + s, 1, 1, int(slots[s]))
                elif family == "CA4":
                    entry = (start, 1, int(slots[s]), 1)
                else:
                    entry = (start + rank, 1, int(slots[s]), int(teams[t]))
                both_ways = family == "CA4" and mode == 2 and venue == AWAY and teams2[t]
                if entry[1] > 0:
                    found.append(((t * n_slots + s) * 2 + venue, (k, *entry),
                                  (from_guest if both_ways else against).astype(np.int8)))
    return found


def by_cells(entries: list[Entry], n: int, n_slots: int) \
        -> tuple[NDArray[np.int32], IntArray, NDArray[np.uint8], IntArray]:
    """by_cell and cell_start of the entries, ordered by cell, and their opponents as bit
    words per cell and opponent, with each cell's first word: a change of a cell's game
    from o to o' steps exactly the entries of the bits of o and o' that differ, found
    without reading the others. Entry i of a cell is bit i % width of its word i // width,
    and a cell without entries has no word."""
    entries = sorted(entries, key=lambda e: e[0])
    cells = np.array([e[0] for e in entries], np.int64)
    per_cell = np.bincount(cells, minlength=n * n_slots * 2)
    starts = np.concatenate([[0], np.cumsum(per_cell)]).astype(np.int64)
    width = 8 * np.dtype(WORD).itemsize
    word_start = np.concatenate([[0], np.cumsum(-(-per_cell // width))]).astype(np.int64)
    bits = np.zeros((word_start[-1], n + 1), WORD)
    for j, (cell, _, against) in enumerate(entries):
        i = j - starts[cell]
        bits[word_start[cell] + i // width, np.nonzero(against)[0]] |= WORD(1 << (i % width))
    return np.array([e[1] for e in entries], np.int32).reshape(-1, 5), starts, bits, word_start


# --------------------------------------------------------------------------
# Kernels


@numba.njit(cache=True, inline="always")
def outside(x, lo, hi):  # type: ignore[no-untyped-def]
    return max(x - hi, 0) + max(lo - x, 0)


@numba.njit(cache=True, inline="always")
def is_break(mode, home, opp, t, s):  # type: ignore[no-untyped-def]
    if s == 0 or opp[t, s] < 0 or opp[t, s - 1] < 0 or home[t, s] != home[t, s - 1]:
        return False
    return mode == 2 or home[t, s] == (mode == HOME)


@numba.njit(cache=True, inline="always")
def tallied(family):  # type: ignore[no-untyped-def]
    return family == CA1 or family == CA2 or family == CA3 or family == CA4 or family == GA1


# Tallied families ---------------------------------------------------------


@numba.njit(cache=True, inline="always")
def stepped(before, amount, weight, lo, hi):  # type: ignore[no-untyped-def]
    """The change of weight * outside(count) when a count of before grows by amount."""
    return weight * (outside(before + amount, lo, hi) - outside(before, lo, hi))


@numba.njit(**UNCOUNTED)
def listed_cells(changes, count, when, opp, home, cells, marked):  # type: ignore[no-untyped-def]
    """Before the move, lists the (team, slot) cells whose games it changes, with their
    opponents and venues, in cells[:n]; returns n."""
    n_cells = 0
    for i in range(count):
        h, a = changes[i, 0], changes[i, 1]
        for s in (when[h, a], changes[i, 2]):
            for t in (h, a):
                if s >= 0 and not marked[t, s]:
                    marked[t, s] = True
                    cells[n_cells, 0], cells[n_cells, 1] = t, s
                    cells[n_cells, 2], cells[n_cells, 3] = opp[t, s], home[t, s]
                    n_cells += 1
    for c in range(n_cells):
        marked[cells[c, 0], cells[c, 1]] = False
    return n_cells


@numba.njit(**UNCOUNTED)
def restep(cells, n_cells, tables, opp, home, counts, deviations, weights,  # type: ignore[no-untyped-def]
           log):
    """Steps the kept counts of the tallied constraints, and their deviations, for the
    games of the listed cells: from those kept in cells to those now in opp and home.
    Logs (entry, sign, change of deviation) of each entry stepped in log, for unstep
    (an entry is stepped at most once, so len(by_cell) rows suffice). Returns the changes
    of (infeasibility, objective, weighted infeasibility), the entries visited and the
    rows logged."""
    ints, slots, by_cell, cell_start, against, word_start = tables[0], tables[3], tables[16], \
        tables[17], tables[18], tables[19]
    n_slots, no_game, width = slots.shape[1], against.shape[1] - 1, 8 * against.itemsize
    hard = 0
    soft = 0
    weighted = 0.0
    visits = 0
    logged = 0
    for c in range(n_cells):
        t, s = cells[c, 0], cells[c, 1]
        was, was_venue = cells[c, 2], HOME if cells[c, 3] else AWAY
        now, now_venue = opp[t, s], HOME if home[t, s] else AWAY
        if was == now and (was < 0 or was_venue == now_venue):
            continue
        # one pass over the venue's entries if it stays, else one per game (gone, come)
        same = was >= 0 and now >= 0 and was_venue == now_venue
        for part in range(1 if same else 2):
            gone, come = (was, now) if same else ((was, -1) if part == 0 else (-1, now))
            if gone < 0 and come < 0:
                continue
            cell = (t * n_slots + s) * 2 + (was_venue if gone >= 0 else now_venue)
            visits += cell_start[cell + 1] - cell_start[cell]
            gone_column = gone if gone >= 0 else no_game
            come_column = come if come >= 0 else no_game
            for w in range(word_start[cell], word_start[cell + 1]):
                # the entries that count one of the two games only, in ascending order
                come_bits = np.uint64(against[w, come_column])
                pending = np.uint64(against[w, gone_column]) ^ come_bits
                first = cell_start[cell] + (w - word_start[cell]) * width
                while pending != 0:
                    bit = trailing_zeros(pending)
                    pending &= pending - np.uint64(1)
                    j = first + np.int64(bit)
                    sign = 1 if (come_bits >> bit) & np.uint64(1) else -1
                    k = by_cell[j, 0]
                    lo, hi, amount, weight = ints[k, 3], ints[k, 4], sign * by_cell[j, 3], \
                        by_cell[j, 4]
                    change = 0
                    for i in range(by_cell[j, 1], by_cell[j, 1] + by_cell[j, 2]):
                        change += stepped(counts[i], amount, weight, lo, hi)
                        counts[i] += amount
                    log[logged, 0], log[logged, 1], log[logged, 2] = j, sign, change
                    logged += 1
                    deviations[k] += change  # no branch: change is often 0, unpredictably
                    is_hard = ints[k, 1]
                    hard += change * is_hard
                    weighted += change * is_hard * weights[k]
                    soft += change * (1 - is_hard) * ints[k, 2]
    return hard, soft, weighted, visits, logged


@numba.njit(**UNCOUNTED)
def unstep(log, logged, tables, counts, deviations):  # type: ignore[no-untyped-def]
    """Undoes the steps that restep logged."""
    by_cell = tables[16]
    for row in range(logged):
        j, sign, change = log[row, 0], log[row, 1], log[row, 2]
        for i in range(by_cell[j, 1], by_cell[j, 1] + by_cell[j, 2]):
            counts[i] -= sign * by_cell[j, 3]
        deviations[by_cell[j, 0]] -= change


# Rescored families ---------------------------------------------------------


@numba.njit(cache=True, inline="always")
def venue_only(family):  # type: ignore[no-untyped-def]
    """Whether the deviation reads the teams' venues alone, not their opponents."""
    return family == BR1 or family == BR2 or family == FA2


@numba.njit(cache=True, inline="always")
def breaks(k, t, near, tables, opp, home):  # type: ignore[no-untyped-def]
    """Team t's breaks for the BR1 or BR2 k at the slots of near (distinct), the others
    left out: after a move, the changed slots and those just after them, as a break at
    slot s reads s-1 too (see touched)."""
    ints, slots = tables[0], tables[3]
    count = 0
    for s in near:
        count += slots[k, s] * is_break(ints[k, 6], home, opp, t, s)
    return count


@numba.njit(**UNCOUNTED)
def count_home_games(rows, opp, home, played):  # type: ignore[no-untyped-def]
    """played[t, s] = t's home games in slots 0 .. s, for the teams marked in rows (an
    instance without FA2 keeps no rows: played has none)."""
    for t in range(played.shape[0]):
        if not rows[t]:
            continue
        homes = 0
        for s in range(opp.shape[1]):
            homes += home[t, s] & (opp[t, s] >= 0)
            played[t, s] = homes


@numba.njit(cache=True, inline="always")
def counted_from(a, b, k, teams, mine):  # type: ignore[no-untyped-def]
    """Whether the pair of a (marked in mine) and b is counted from a: b is another team of
    the constraint k, and a pair of two marked teams is counted once, from the lower."""
    return b != a and teams[k, b] != 0 and not (mine[b] and b < a)


@numba.njit(cache=True, inline="always")
def part(k, mine, near, tables, when, opp, home, played):  # type: ignore[no-untyped-def]
    """The part of the FA2 or SE1 k's deviation that the teams marked in mine can change;
    for a BR2, the part of its count (kept in raw) instead. played holds every team's
    home games so far (count_home_games)."""
    ints, teams = tables[0], tables[1]
    family, lo, intp = ints[k, 0], ints[k, 3], ints[k, 5]
    n = opp.shape[0]
    total = 0
    if family == BR2:
        team_list, team_list_start = tables[12], tables[13]
        for i in range(team_list_start[k], team_list_start[k + 1]):  # its teams
            t = team_list[i]
            if mine[t]:
                total += teams[k, t] * breaks(k, t, near, tables, opp, home)
    elif family == FA2:  # the pairs with a team of mine, each once
        fa2_slots = tables[5]
        for a in range(n):
            if teams[k, a] == 0 or not mine[a]:
                continue
            for b in range(n):
                if not counted_from(a, b, k, teams, mine):
                    continue
                # every slot, so that the loop vectorises, in 32 bits (twice the lanes)
                largest = np.int32(0)
                for s in range(opp.shape[1]):
                    gap = played[a, s] - played[b, s]
                    largest = max(largest, np.int32(abs(gap) * fa2_slots[k, s]))
                total += teams[k, a] * teams[k, b] * max(largest - intp, 0)
    elif family == SE1:  # the pairs with a team of mine, each once
        for a in range(n):
            if teams[k, a] == 0 or not mine[a]:
                continue
            for b in range(n):
                if not counted_from(a, b, k, teams, mine):
                    continue
                if when[a, b] >= 0 and when[b, a] >= 0:
                    total += max(lo - (abs(when[a, b] - when[b, a]) - 1), 0)
    return total


@numba.njit(cache=True, inline="always")
def beyond(k, ints, count):  # type: ignore[no-untyped-def]
    """A BR1 team's or a BR2's deviation from its count of breaks."""
    return max(count - ints[k, 5], 0)


@numba.njit(cache=True)
def totals(tables, when, opp, home, raw, counts, deviations, played):  # type: ignore[no-untyped-def]
    """(infeasibility, objective) of the whole timetable; fills raw, counts, played (see
    count_home_games) and each constraint's deviation."""
    ints, teams, count_start, count_weight = tables[0], tables[1], tables[14], tables[15]
    n = opp.shape[0]
    everyone = np.ones(n, np.bool_)
    every_slot = np.arange(opp.shape[1])
    count_home_games(everyone, opp, home, played)
    counts[:] = 0
    for k in range(ints.shape[0]):
        family = ints[k, 0]
        if tallied(family):  # all counts at 0: the games come below
            deviations[k] = count_weight[k] * outside(0, ints[k, 3], ints[k, 4])
        elif family == BR1:
            deviations[k] = 0
            for t in range(n):
                if teams[k, t]:
                    counts[count_start[k] + t] = breaks(k, t, every_slot, tables, opp, home)
                    deviations[k] += teams[k, t] * beyond(k, ints, counts[count_start[k] + t])
        else:
            deviations[k] = part(k, everyone, every_slot, tables, when, opp, home, played)
            if family == BR2:
                raw[k] = deviations[k]
                deviations[k] = beyond(k, ints, raw[k])
    cells = np.full((n * opp.shape[1], 4), -1, np.int64)  # every cell, from no game
    for c in range(cells.shape[0]):
        cells[c, 0], cells[c, 1] = c // opp.shape[1], c % opp.shape[1]
    restep(cells, cells.shape[0], tables, opp, home, counts, deviations,
           np.zeros(ints.shape[0]), np.empty((tables[16].shape[0], 3), np.int64))
    hard = 0
    soft = 0
    for k in range(ints.shape[0]):
        if ints[k, 1]:
            hard += deviations[k]
        else:
            soft += deviations[k] * ints[k, 2]
    return hard, soft


@numba.njit(**UNCOUNTED)
def apply(changes, count, old, when, opp, home):  # type: ignore[no-untyped-def]
    """Gives the games of changes[:count] (host, guest, slot) their new slots; old gets
    the slots they had, so that apply(changes with old) undoes it."""
    for i in range(count):
        h, a = changes[i, 0], changes[i, 1]
        s = when[h, a]
        old[i] = s
        if s >= 0:
            if opp[h, s] == a:
                opp[h, s] = -1
                home[h, s] = False
            if opp[a, s] == h:
                opp[a, s] = -1
    for i in range(count):
        h, a, s = changes[i, 0], changes[i, 1], changes[i, 2]
        when[h, a] = s
        if s >= 0:
            opp[h, s] = a
            opp[a, s] = h
            home[h, s] = True
            home[a, s] = False


@numba.njit(**UNCOUNTED)
def touched(changes, count, tables, when, scratch):  # type: ignore[no-untyped-def]
    """Marks the changed teams (mine), those among them whose venues change (moved) and
    the changed slots, lists those slots and the ones just after them (near), and lists
    the touched rescored constraints; returns how many."""
    mine, slot_changed, seen, out, moved, venues = scratch[0], scratch[1], scratch[2], \
        scratch[3], scratch[7], scratch[8]
    ints, reads, by_team, team_start = tables[0], tables[4], tables[8], tables[9]
    mine[:] = False
    slot_changed[:] = False
    moved[:] = False
    for i in range(count):  # venues[t, s]: +1 for a home game gained, -1 for an away one
        h, a = changes[i, 0], changes[i, 1]
        mine[h] = True
        mine[a] = True
        for s, sign in ((when[h, a], -1), (changes[i, 2], 1)):
            if s >= 0:
                slot_changed[s] = True
                venues[h, s] += sign
                venues[a, s] -= sign
    changed = scratch[13]  # the changed slots, in changed[:n_changed]
    near, n_near = scratch[15], scratch[16]  # those and the slots after them, distinct
    n_changed = 0
    n_near[0] = 0
    for s in range(slot_changed.shape[0]):
        if slot_changed[s]:
            changed[n_changed] = s
            n_changed += 1
        if slot_changed[s] or (s > 0 and slot_changed[s - 1]):
            near[n_near[0]] = s
            n_near[0] += 1
    for t in range(mine.shape[0]):
        if mine[t]:
            for s in changed[:n_changed]:
                moved[t] |= venues[t, s] != 0
                venues[t, s] = 0
    found = 0
    for t in range(mine.shape[0]):
        if not mine[t]:
            continue
        for j in range(team_start[t], team_start[t + 1]):
            k = by_team[j]
            if seen[k] or (venue_only(ints[k, 0]) and not moved[t]):
                continue
            for s in changed[:n_changed]:
                if reads[k, s]:
                    seen[k] = True
                    out[found] = k
                    found += 1
                    break
    for j in range(found):
        seen[out[j]] = False
    return found


@numba.njit(**UNCOUNTED)
def delta(changes, count, old, tables, when, opp, home, raw, counts,  # type: ignore[no-untyped-def]
          deviations, weights, scratch):
    """Applies the move and returns its change of (infeasibility, objective, weighted
    infeasibility): the last weighs each constraint's deviation by weights[k].

    The changes of raw, counts and deviations of the rescored constraints are kept in
    scratch, for undo."""
    mine, listed, before, found, team_before, moved, stepped = scratch[0], scratch[3], \
        scratch[4], scratch[5], scratch[6], scratch[7], scratch[9]
    ints, teams, count_start = tables[0], tables[1], tables[14]
    team_list, team_list_start = tables[12], tables[13]  # each constraint's teams
    played = scratch[PLAYED]
    found[0] = touched(changes, count, tables, when, scratch)
    near = scratch[15][:scratch[16][0]]
    for j in range(found[0]):
        k = listed[j]
        teams_of = moved if venue_only(ints[k, 0]) else mine
        if ints[k, 0] == BR1:
            for i in range(team_list_start[k], team_list_start[k + 1]):
                t = team_list[i]
                if teams_of[t]:
                    team_before[j, t] = breaks(k, t, near, tables, opp, home)
        else:
            before[j] = part(k, teams_of, near, tables, when, opp, home, played)
    cells = scratch[10]
    n_cells = listed_cells(changes, count, when, opp, home, cells, scratch[11])
    apply(changes, count, old, when, opp, home)
    count_home_games(mine, opp, home, played)
    hard, soft, weighted, visits, logged = restep(cells, n_cells, tables, opp, home, counts,
                                                  deviations, weights, scratch[12])
    found[1], found[2] = visits, logged
    for j in range(found[0]):
        k = listed[j]
        change = 0
        teams_of = moved if venue_only(ints[k, 0]) else mine
        if ints[k, 0] == BR1:
            for i in range(team_list_start[k], team_list_start[k + 1]):
                t = team_list[i]
                if teams_of[t]:
                    step = breaks(k, t, near, tables, opp, home) - team_before[j, t]
                    team_before[j, t] = step  # now the change of the count
                    kept = count_start[k] + t
                    change += teams[k, t] * (beyond(k, ints, counts[kept] + step)
                                             - beyond(k, ints, counts[kept]))
                    counts[kept] += step
        else:
            change = part(k, teams_of, near, tables, when, opp, home, played) - before[j]
        if ints[k, 0] == BR2:
            before[j] = change  # now the change of the count
            change = beyond(k, ints, raw[k] + change) - beyond(k, ints, raw[k])
            raw[k] += before[j]
        deviations[k] += change
        stepped[j] = change
        if ints[k, 1]:
            hard += change
            weighted += change * weights[k]
        else:
            soft += change * ints[k, 2]
    return hard, soft, weighted


@numba.njit(**UNCOUNTED)
def undo(changes, count, old, tables, when, opp, home, raw, counts,  # type: ignore[no-untyped-def]
         deviations, scratch):
    """Undoes the last move that delta applied."""
    ints, count_start = tables[0], tables[14]
    team_list, team_list_start = tables[12], tables[13]
    mine, listed, before, found, team_before, moved, stepped = scratch[0], scratch[3], \
        scratch[4], scratch[5], scratch[6], scratch[7], scratch[9]
    for j in range(found[0]):
        k = listed[j]
        deviations[k] -= stepped[j]
        if ints[k, 0] == BR2:
            raw[k] -= before[j]
        teams_of = moved if venue_only(ints[k, 0]) else mine
        if ints[k, 0] == BR1:
            for i in range(team_list_start[k], team_list_start[k + 1]):
                t = team_list[i]
                if teams_of[t]:
                    counts[count_start[k] + t] -= team_before[j, t]
    unstep(scratch[12], found[2], tables, counts, deviations)
    for i in range(count):
        changes[i, 2], old[i] = old[i], changes[i, 2]
    apply(changes, count, old, when, opp, home)
    count_home_games(mine, opp, home, scratch[PLAYED])


def scratch_for(tables: Tables, n_teams: int) -> tuple[NDArray[np.generic], ...]:
    """The working arrays of delta and undo: mine, slot_changed, seen, listed, before, found
    (the rescored constraints listed, the cell entries visited, the rows logged),
    team_before, moved, venues, stepped, cells and marked (see listed_cells), the log of
    restep, the changed slots (see touched), each team's home games so far, kept for
    FA2 (see count_home_games; no rows without one), and the slots whose breaks a move can
    change with their count (see touched)."""
    k, n_slots = tables.ints.shape[0], tables.slots.shape[1]
    fa2_rows = n_teams if (tables.ints[:, 0] == FA2).any() else 0
    return (np.zeros(n_teams, np.bool_), np.zeros(n_slots, np.bool_), np.zeros(k, np.bool_),
            np.zeros(k, np.int64), np.zeros(k, np.int64), np.zeros(3, np.int64),
            np.zeros((k, n_teams), np.int64), np.zeros(n_teams, np.bool_),
            np.zeros((n_teams, n_slots), np.int64), np.zeros(k, np.int64),
            np.zeros((n_teams * n_slots, 4), np.int64), np.zeros((n_teams, n_slots), np.bool_),
            np.zeros((tables.by_cell.shape[0], 3), np.int64), np.zeros(n_slots, np.int64),
            np.zeros((fa2_rows, n_slots), np.int32), np.zeros(n_slots, np.int64),
            np.zeros(1, np.int64))


def counts_for(tables: Tables) -> IntArray:
    """The kept counts of a timetable's constraints, to be filled by totals."""
    return np.zeros(tables.count_start[-1], np.int64)


def arrays_of(when: IntArray, n_slots: int) -> tuple[IntArray, NDArray[np.bool_]]:
    """opp and home of a when array."""
    n = when.shape[0]
    opp = np.full((n, n_slots), -1, np.int64)
    home = np.zeros((n, n_slots), np.bool_)
    hosts, guests = np.nonzero(when >= 0)
    slots = when[hosts, guests]
    opp[hosts, slots] = guests
    opp[guests, slots] = hosts
    home[hosts, slots] = True
    return opp, home
