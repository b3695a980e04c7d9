"""The moves of round-robin local search, as change lists for evaluation.py.

Each builder writes the games it moves into out[:count] as (host, guest, new
slot) rows and returns count; every one keeps a double round robin one (every
ordered pair once, one game per team and slot), and the phased variants keep
each half a single round robin. The builders allocate nothing (the caller hands
them marks and a queue of max(teams, slots) entries), so that they, like the
evaluation, run without Numba's reference counting.

- venue swap: a pair's two games trade venues;
- round swap: all games of two slots trade slots;
- partial round swap: of two slots, only the cycle of teams through one team
  (each plays a game in both slots) trades slots;
- team swap: two teams trade all their games;
- partial team swap: two teams trade their games in the smallest set of
  rounds, closed from one round, that keeps every ordered pair once; the phased
  variant also takes the rounds of the return games, so a pair keeps one game
  in each half.
"""

from __future__ import annotations

import numba

from .evaluation import UNCOUNTED


@numba.njit(**UNCOUNTED)
def venue_swap(a, b, when, out):  # type: ignore[no-untyped-def]
    out[0, 0], out[0, 1], out[0, 2] = a, b, when[b, a]
    out[1, 0], out[1, 1], out[1, 2] = b, a, when[a, b]
    return 2


@numba.njit(**UNCOUNTED)
def games_of_chain(chain, first, second, opp, home, out):  # type: ignore[no-untyped-def]
    count = 0
    for t in range(opp.shape[0]):
        if not chain[t]:
            continue
        for s, to in ((first, second), (second, first)):
            if home[t, s] and opp[t, s] >= 0:
                out[count, 0], out[count, 1], out[count, 2] = t, opp[t, s], to
                count += 1
    return count


@numba.njit(**UNCOUNTED)
def round_swap(first, second, opp, home, marks, out):  # type: ignore[no-untyped-def]
    chain = marks[:opp.shape[0]]
    chain[:] = True
    return games_of_chain(chain, first, second, opp, home, out)


@numba.njit(**UNCOUNTED)
def partial_round_swap(team, first, second, opp, home, marks, queue, out):  # type: ignore[no-untyped-def]
    chain, frontier = marks[:opp.shape[0]], queue
    chain[:] = False
    chain[team] = True
    frontier[0] = team
    size = 1
    while size:
        size -= 1
        t = frontier[size]
        for s in (first, second):
            other = opp[t, s]
            if other >= 0 and not chain[other]:
                chain[other] = True
                frontier[size] = other
                size += 1
    return games_of_chain(chain, first, second, opp, home, out)


@numba.njit(**UNCOUNTED)
def push(r, taken, queue, size):  # type: ignore[no-untyped-def]
    """Queues round r unless it is none (-1) or taken already; returns the queue's size."""
    if r >= 0 and not taken[r]:
        taken[r] = True
        queue[size] = r
        size += 1
    return size


@numba.njit(**UNCOUNTED)
def close_rounds(a, b, start, phased, when, opp, home, taken, queue):  # type: ignore[no-untyped-def]
    """Marks in taken the rounds in which a and b trade games: closed so that every pair
    stays once."""
    taken[:] = start < 0
    if start < 0:
        return
    size = push(start, taken, queue, 0)
    while size:
        size -= 1
        s = queue[size]
        for x, y in ((a, b), (b, a)):
            o = opp[x, s]
            if o < 0:
                continue
            if o == y:
                size = push(when[x, y], taken, queue, size)
                size = push(when[y, x], taken, queue, size)
            elif phased:
                for r in (when[x, o], when[o, x], when[y, o], when[o, y]):
                    size = push(r, taken, queue, size)
            else:
                size = push(when[y, o] if home[x, s] else when[o, y], taken, queue, size)


@numba.njit(**UNCOUNTED)
def partial_team_swap(a, b, start, phased, when, opp, home, marks, queue, out):  # type: ignore[no-untyped-def]
    """a and b trade their games in the rounds closed from start (all rounds if start < 0)."""
    taken = marks[:opp.shape[1]]
    close_rounds(a, b, start, phased, when, opp, home, taken, queue)
    count = 0
    for s in range(opp.shape[1]):
        if not taken[s]:
            continue
        for x, y in ((a, b), (b, a)):
            o = opp[x, s]
            if o < 0 or not home[x, s] and o == y:
                continue
            if o == y:
                host, guest = y, x
            elif home[x, s]:
                host, guest = y, o
            else:
                host, guest = o, y
            out[count, 0], out[count, 1], out[count, 2] = host, guest, s
            count += 1
    return count
