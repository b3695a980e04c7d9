"""Exact incremental evaluation of ITC2021 moves, compiled with Numba.

A timetable is held three ways at once, kept in step by `apply`:
when[h, a] (slot of h hosting a), opp[t, s] (t's opponent in slot s) and
home[t, s]. A move is a list of games given new slots: changes (host, guest,
new slot). Its delta is the change of each touched constraint's deviation, and
a constraint is touched when one of the changed teams is among those it counts
and one of the changed slots among those it reads. Of a touched constraint only
the part that the changed teams can alter is evaluated, before and after: the
rows of those teams (CA1-CA3, BR1), the pairs with one of them (FA2, SE1), or
the whole constraint (CA4, GA1, BR2). Deviations follow checker.py family by
family, which stays the judge; the tests compare the two over random moves.
"""

from __future__ import annotations

import dataclasses

import numba
import numpy as np
from numpy.typing import NDArray

from .itc import FAMILIES, ItcInstance

IntArray = NDArray[np.int64]
CA1, CA2, CA3, CA4, GA1, BR1, BR2, FA2, SE1 = range(len(FAMILIES))
MODES = {"H": 0, "A": 1, "HA": 2}
HOME, AWAY = 0, 1


@dataclasses.dataclass
class Tables:
    """The constraints as arrays for the compiled kernels, one row per constraint."""

    ints: IntArray  # per constraint: family, hard, penalty, min, max, intp, mode, every
    teams: IntArray  # [k, team]: how often the team is listed (teams, or teams1)
    teams2: IntArray  # [k, team]: 1 for a member of teams2
    slots: IntArray  # [k, slot]: how often the slot is listed
    reads: IntArray  # [k, slot]: 1 where a change of the slot can change the deviation
    fa2_slots: IntArray  # [k, slot]: 1 for the (distinct) slots of an FA2
    meetings: IntArray  # [m, 2] GA1 meetings (host, guest), constraint k's in a row range
    meeting_start: IntArray  # [k + 1]
    by_team: IntArray  # constraint ids counting team t: by_team[team_start[t]:team_start[t+1]]
    team_start: IntArray
    slot_list: IntArray  # constraint k's distinct slots: slot_list[slot_start[k]:slot_start[k+1]]
    slot_start: IntArray
    team_list: IntArray  # constraint k's distinct teams (teams1), in the same way
    team_list_start: IntArray

    def args(self) -> tuple[IntArray, ...]:
        return (self.ints, self.teams, self.teams2, self.slots, self.reads, self.fa2_slots,
                self.meetings, self.meeting_start, self.by_team, self.team_start, self.slot_list,
                self.slot_start, self.team_list, self.team_list_start)


def build_tables(instance: ItcInstance) -> Tables:
    constraints = instance.constraints
    k, n, n_slots = len(constraints), instance.n_teams, instance.n_slots
    ints = np.zeros((k, 8), np.int64)
    teams = np.zeros((k, n), np.int64)
    teams2 = np.zeros((k, n), np.int64)
    slots = np.zeros((k, n_slots), np.int64)
    reads = np.zeros((k, n_slots), np.int64)
    fa2_slots = np.zeros((k, n_slots), np.int64)
    meetings: list[tuple[int, int]] = []
    meeting_start = [0]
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
        if family == GA1:
            teams[i] = 0
            for h, _ in c.meetings:  # a meeting's change always changes its host's row
                teams[i, h] = 1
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
    by_team = [np.nonzero(teams[:, t])[0] for t in range(n)]
    slot_lists, slot_start = ragged([np.nonzero(row)[0] for row in slots])
    team_lists, team_list_start = ragged([np.nonzero(row)[0] for row in teams])
    return Tables(ints, teams, teams2, slots, reads, fa2_slots,
                  np.array(meetings, np.int64).reshape(-1, 2), np.array(meeting_start, np.int64),
                  *ragged(by_team), slot_lists, slot_start, team_lists, team_list_start)


def ragged(rows: list[IntArray]) -> tuple[IntArray, IntArray]:
    """Rows of different lengths as one array and the start of each row (and the end)."""
    starts = np.cumsum([0] + [len(row) for row in rows]).astype(np.int64)
    return np.concatenate([np.zeros(0, np.int64), *rows]).astype(np.int64), starts


# --------------------------------------------------------------------------
# Kernels


@numba.njit(cache=True, inline="always")
def outside(x, lo, hi):  # type: ignore[no-untyped-def]
    return max(x - hi, 0) + max(lo - x, 0)


@numba.njit(cache=True, inline="always")
def plays(mode, home, opp, t, s):  # type: ignore[no-untyped-def]
    if opp[t, s] < 0:
        return False
    if mode == 2:
        return True
    return home[t, s] == (mode == HOME)


@numba.njit(cache=True, inline="always")
def is_break(mode, home, opp, t, s):  # type: ignore[no-untyped-def]
    if s == 0 or opp[t, s] < 0 or opp[t, s - 1] < 0 or home[t, s] != home[t, s - 1]:
        return False
    return mode == 2 or home[t, s] == (mode == HOME)


@numba.njit(cache=True, inline="always")
def against(mode, k, teams2, home, opp, t, s):  # type: ignore[no-untyped-def]
    return plays(mode, home, opp, t, s) and teams2[k, opp[t, s]] > 0


@numba.njit(cache=True, inline="always")
def venue_only(family):  # type: ignore[no-untyped-def]
    """Whether the deviation reads the teams' venues alone, not their opponents."""
    return family == CA1 or family == BR1 or family == BR2 or family == FA2


@numba.njit(cache=True, inline="always")
def by_team_count(family):  # type: ignore[no-untyped-def]
    """Whether the deviation sums a function of one count per team (kept in counts)."""
    return family == CA1 or family == CA2 or family == BR1


@numba.njit(cache=True, inline="always")
def read_at(family, slot_changed, s):  # type: ignore[no-untyped-def]
    """Whether a count at slot s can have changed: a break at s reads s-1 too."""
    return slot_changed[s] or ((family == BR1 or family == BR2) and s > 0 and slot_changed[s - 1])


@numba.njit(cache=True, inline="always")
def team_count(k, t, slot_changed, tables, opp, home):  # type: ignore[no-untyped-def]
    """Team t's count for a by_team_count constraint k, at the marked slots only."""
    ints, teams2, slots, slot_list, slot_start = tables[0], tables[2], tables[3], tables[10], \
        tables[11]
    family, mode = ints[k, 0], ints[k, 6]
    count = 0
    for i in range(slot_start[k], slot_start[k + 1]):
        s = slot_list[i]
        if not read_at(family, slot_changed, s):
            continue
        if family == CA1:
            hit = plays(mode, home, opp, t, s)
        elif family == CA2:
            hit = against(mode, k, teams2, home, opp, t, s)
        else:
            hit = is_break(mode, home, opp, t, s)
        count += slots[k, s] * hit
    return count


@numba.njit(cache=True, inline="always")
def of_team_count(k, ints, count):  # type: ignore[no-untyped-def]
    if ints[k, 0] == BR1:
        return max(count - ints[k, 5], 0)
    return outside(count, ints[k, 3], ints[k, 4])


@numba.njit(cache=True, inline="always")
def part(k, mine, slot_changed, tables, when, opp, home):  # type: ignore[no-untyped-def]
    """The part of constraint k's deviation that the teams marked in mine (and, for a CA4
    EVERY, the slots marked in slot_changed) can change; for a counted constraint
    (see counted) the part of its count instead."""
    ints, teams, teams2, slots, _, fa2_slots, meetings, meeting_start, _, _, slot_list, \
        slot_start, team_list, team_list_start = tables
    family, lo, hi, intp, mode, every = ints[k, 0], ints[k, 3], ints[k, 4], ints[k, 5], \
        ints[k, 6], ints[k, 7]
    n, n_slots = opp.shape
    total = 0
    if family == CA1 or family == CA2 or family == BR1:
        return 0  # counted per team: see team_count
    elif family == CA3:  # the windows that hold a changed slot
        if intp < 1 or intp > n_slots:
            return 0
        windows = np.zeros(n_slots - intp + 1, np.bool_)  # by first slot
        for s in range(n_slots):
            if slot_changed[s]:
                windows[max(s - intp + 1, 0):s + 1] = True
        for t in range(n):
            if teams[k, t] == 0 or not mine[t]:
                continue
            for w in range(n_slots - intp + 1):
                if windows[w]:
                    count = 0
                    for s in range(w, w + intp):
                        count += against(mode, k, teams2, home, opp, t, s)
                    total += teams[k, t] * outside(count, lo, hi)
    elif family == CA4:  # the changed slots; GLOBAL (a kept sum): the games of mine
        for i in range(slot_start[k], slot_start[k + 1]):
            s = slot_list[i]
            if not slot_changed[s]:
                continue
            count = 0
            for j in range(team_list_start[k], team_list_start[k + 1]):
                t = team_list[j]  # every game counted has a member of teams1
                o = opp[t, s]
                if o < 0 or not (every or mine[t]) or (not home[t, s] and teams[k, o] > 0):
                    continue  # a game between two members counts from its host
                host, guest = (t, o) if home[t, s] else (o, t)
                first = teams[k, host] > 0 and teams2[k, guest] > 0
                second = teams2[k, host] > 0 and teams[k, guest] > 0
                if (mode == HOME and first) or (mode == AWAY and second) or (
                        mode == 2 and (first or second)):
                    count += 1
            total += slots[k, s] * (outside(count, lo, hi) if every else count)
    elif family == GA1:
        for i in range(meeting_start[k], meeting_start[k + 1]):
            s = when[meetings[i, 0], meetings[i, 1]]
            total += mine[meetings[i, 0]] and s >= 0 and slots[k, s] > 0
    elif family == BR2:
        for t in range(n):
            if teams[k, t] == 0 or not mine[t]:
                continue
            for i in range(slot_start[k], slot_start[k + 1]):
                s = slot_list[i]
                if read_at(family, slot_changed, s):
                    total += teams[k, t] * slots[k, s] * is_break(mode, home, opp, t, s)
    elif family == FA2:  # the pairs with a team of mine, each once
        first, end = slot_start[k], slot_start[k + 1]
        played = np.empty((n, end - first), np.int64)  # [t, i]: t's home games up to slot i
        for t in range(n):
            homes = 0
            s = 0
            for i in range(end - first):
                while s <= slot_list[first + i]:
                    homes += opp[t, s] >= 0 and home[t, s]
                    s += 1
                played[t, i] = homes
        for a in range(n):
            if teams[k, a] == 0 or not mine[a]:
                continue
            for b in range(n):
                if b == a or teams[k, b] == 0 or (mine[b] and b < a):
                    continue
                largest = 0
                for i in range(end - first):
                    largest = max(largest, abs(played[a, i] - played[b, i]))
                total += teams[k, a] * teams[k, b] * max(largest - intp, 0)
    elif family == SE1:
        for a in range(n):
            for b in range(a + 1, n):
                if teams[k, a] == 0 or teams[k, b] == 0 or not (mine[a] or mine[b]):
                    continue
                if when[a, b] >= 0 and when[b, a] >= 0:
                    total += max(lo - (abs(when[a, b] - when[b, a]) - 1), 0)
    return total


@numba.njit(cache=True, inline="always")
def counted(family, every):  # type: ignore[no-untyped-def]
    """Whether the deviation is a function of one count summed over teams (kept in raw)."""
    return family == GA1 or family == BR2 or (family == CA4 and not every)


@numba.njit(cache=True, inline="always")
def of_count(k, ints, count):  # type: ignore[no-untyped-def]
    if ints[k, 0] == BR2:
        return max(count - ints[k, 5], 0)
    return outside(count, ints[k, 3], ints[k, 4])


@numba.njit(cache=True)
def totals(tables, when, opp, home, raw, counts, deviations):  # type: ignore[no-untyped-def]
    """(infeasibility, objective) of the whole timetable; fills raw, counts and each
    constraint's deviation."""
    ints, teams = tables[0], tables[1]
    everyone = np.ones(opp.shape[0], np.bool_)
    every_slot = np.ones(opp.shape[1], np.bool_)
    hard = 0
    soft = 0
    for k in range(ints.shape[0]):
        dev = part(k, everyone, every_slot, tables, when, opp, home)
        if by_team_count(ints[k, 0]):
            for t in range(opp.shape[0]):
                if teams[k, t]:
                    counts[k, t] = team_count(k, t, every_slot, tables, opp, home)
                    dev += teams[k, t] * of_team_count(k, ints, counts[k, t])
        if counted(ints[k, 0], ints[k, 7]):
            raw[k] = dev
            dev = of_count(k, ints, dev)
        deviations[k] = dev
        if ints[k, 1]:
            hard += dev
        else:
            soft += dev * ints[k, 2]
    return hard, soft


@numba.njit(cache=True)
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


@numba.njit(cache=True)
def touched(changes, count, tables, when, scratch):  # type: ignore[no-untyped-def]
    """Marks the changed teams (mine), those among them whose venues change (moved) and
    the changed slots, and lists the touched constraints; returns how many."""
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
    changed = np.nonzero(slot_changed)[0]
    for t in range(mine.shape[0]):
        if mine[t]:
            for s in changed:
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
            for s in changed:
                if reads[k, s]:
                    seen[k] = True
                    out[found] = k
                    found += 1
                    break
    for j in range(found):
        seen[out[j]] = False
    return found


@numba.njit(cache=True)
def delta(changes, count, old, tables, when, opp, home, raw, counts,  # type: ignore[no-untyped-def]
          deviations, weights, scratch):
    """Applies the move and returns its change of (infeasibility, objective, weighted
    infeasibility): the last weighs each constraint's deviation by weights[k].

    The changes of raw, counts and deviations are kept in scratch, for undo."""
    mine, slot_changed, _, listed, before, found, team_before, moved, _, stepped = scratch
    ints, teams = tables[0], tables[1]
    n = opp.shape[0]
    found[0] = touched(changes, count, tables, when, scratch)
    for j in range(found[0]):
        k = listed[j]
        teams_of = moved if venue_only(ints[k, 0]) else mine
        if by_team_count(ints[k, 0]):
            for t in range(n):
                if teams_of[t] and teams[k, t]:
                    team_before[j, t] = team_count(k, t, slot_changed, tables, opp, home)
        else:
            before[j] = part(k, teams_of, slot_changed, tables, when, opp, home)
    apply(changes, count, old, when, opp, home)
    hard = 0
    soft = 0
    weighted = 0.0
    for j in range(found[0]):
        k = listed[j]
        change = 0
        teams_of = moved if venue_only(ints[k, 0]) else mine
        if by_team_count(ints[k, 0]):
            for t in range(n):
                if teams_of[t] and teams[k, t]:
                    step = team_count(k, t, slot_changed, tables, opp, home) - team_before[j, t]
                    team_before[j, t] = step  # now the change of the count
                    change += teams[k, t] * (of_team_count(k, ints, counts[k, t] + step)
                                             - of_team_count(k, ints, counts[k, t]))
                    counts[k, t] += step
        else:
            change = part(k, teams_of, slot_changed, tables, when, opp, home) - before[j]
        if counted(ints[k, 0], ints[k, 7]):
            before[j] = change  # now the change of the count
            change = of_count(k, ints, raw[k] + change) - of_count(k, ints, raw[k])
            raw[k] += before[j]
        deviations[k] += change
        stepped[j] = change
        if ints[k, 1]:
            hard += change
            weighted += change * weights[k]
        else:
            soft += change * ints[k, 2]
    return hard, soft, weighted


@numba.njit(cache=True)
def undo(changes, count, old, tables, when, opp, home, raw, counts,  # type: ignore[no-untyped-def]
         deviations, scratch):
    """Undoes the last move that delta applied."""
    ints, teams = tables[0], tables[1]
    mine, listed, before, found, team_before, moved, stepped = scratch[0], scratch[3], \
        scratch[4], scratch[5], scratch[6], scratch[7], scratch[9]
    for j in range(found[0]):
        k = listed[j]
        deviations[k] -= stepped[j]
        if counted(ints[k, 0], ints[k, 7]):
            raw[k] -= before[j]
        teams_of = moved if venue_only(ints[k, 0]) else mine
        if by_team_count(ints[k, 0]):
            for t in range(opp.shape[0]):
                if teams_of[t] and teams[k, t]:
                    counts[k, t] -= team_before[j, t]
    for i in range(count):
        changes[i, 2], old[i] = old[i], changes[i, 2]
    apply(changes, count, old, when, opp, home)


def scratch_for(tables: Tables, n_teams: int) -> tuple[NDArray[np.generic], ...]:
    k, n_slots = tables.ints.shape[0], tables.slots.shape[1]
    return (np.zeros(n_teams, np.bool_), np.zeros(n_slots, np.bool_), np.zeros(k, np.bool_),
            np.zeros(k, np.int64), np.zeros(k, np.int64), np.zeros(1, np.int64),
            np.zeros((k, n_teams), np.int64), np.zeros(n_teams, np.bool_),
            np.zeros((n_teams, n_slots), np.int64), np.zeros(k, np.int64))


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
