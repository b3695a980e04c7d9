"""The schedule array X that `Brisval.solve` plans in, and the circle method.

X[i, j] is the round in which team i hosts team j: EMPTY_ROUND while that game
has no round, NaN when a solve left it unplaced.
"""

from __future__ import annotations

import random

import numpy as np
from numpy.typing import NDArray

EMPTY_ROUND = 9999.0  # an X cell whose game has no round yet
FORBIDDEN_COST = 9999999.0  # a cost-matrix entry for an impossible pairing
Schedule = NDArray[np.float64]


def empty_schedule(n_teams: int) -> Schedule:
    return np.full((n_teams, n_teams), EMPTY_ROUND, dtype=np.float64)


def placed_mask(X: Schedule) -> NDArray[np.bool_]:
    """Cells holding a round: neither EMPTY_ROUND nor NaN, off the diagonal."""
    mask: NDArray[np.bool_] = np.isfinite(X) & (X != EMPTY_ROUND)
    np.fill_diagonal(mask, False)
    return mask


def unplaced_games(X: Schedule) -> list[tuple[int, int]]:
    missing = ~placed_mask(X)
    np.fill_diagonal(missing, False)
    return [(int(h), int(a)) for h, a in zip(*np.nonzero(missing))]


def circle_rounds(n_teams: int, backwards: bool = False) -> list[list[tuple[int, int]]]:
    """The rounds of the circle method's double round robin, as (home, away) games.

    Team n-1 stays fixed while the others rotate; the second half is the first with
    home and away swapped, so it is phased, played in the same order or backwards
    (which adds no break where the halves meet). With an odd number of teams a dummy
    team gives the bye, and its games are left out.
    """
    n = n_teams + n_teams % 2
    first_half = []
    for r in range(n - 1):
        games = [(n - 1, r) if r % 2 else (r, n - 1)]
        for k in range(1, n // 2):
            a, b = (r + k) % (n - 1), (r - k) % (n - 1)
            games.append((a, b) if k % 2 else (b, a))
        first_half.append([(h, a) for h, a in games if h < n_teams and a < n_teams])
    second_half = [[(a, h) for h, a in games] for games in first_half]
    return first_half + (second_half[::-1] if backwards else second_half)


def fewest_breaks_order(rounds: list[list[tuple[int, int]]], n_teams: int,
                        tries: int = 8) -> list[list[tuple[int, int]]]:
    """The rounds reordered to cut the breaks (a team at home, or away, in two slots in a
    row): 2-opt on the order, the distance of two rounds being the teams at the same
    venue in both, from the given order and from tries-1 random ones (seeded on the
    size, so the same rounds give the same order). Any order of a double round robin's
    rounds is one; the circle method's, at 2n-4 breaks, becomes about n-2."""
    home = np.zeros((len(rounds), n_teams), dtype=bool)
    for r, games in enumerate(rounds):
        home[r, [h for h, _ in games]] = True
    away = np.zeros_like(home)
    for r, games in enumerate(rounds):
        away[r, [a for _, a in games]] = True
    same = (home[:, None] & home[None]).sum(axis=2) + (away[:, None] & away[None]).sum(axis=2)
    rng = random.Random(len(rounds))
    best: list[int] = list(range(len(rounds)))
    for k in range(tries):
        order = list(range(len(rounds)))
        if k:
            rng.shuffle(order)
        order = two_opt(order, same)
        if path_length(order, same) < path_length(best, same):
            best = order
    return [rounds[r] for r in best]


def path_length(order: list[int], distance: NDArray[np.int64]) -> int:
    return int(sum(distance[a, b] for a, b in zip(order, order[1:])))


def two_opt(order: list[int], distance: NDArray[np.int64]) -> list[int]:
    """Reverses stretches of an open path while that shortens it."""
    n = len(order)
    improved = True
    while improved:
        improved = False
        for i in range(n - 1):
            for j in range(i + 1, n):
                # reversing order[i..j] changes the edges before i and after j
                before = distance[order[i - 1], order[i]] if i else 0
                after = distance[order[j], order[j + 1]] if j + 1 < n else 0
                new_before = distance[order[i - 1], order[j]] if i else 0
                new_after = distance[order[i], order[j + 1]] if j + 1 < n else 0
                if new_before + new_after < before + after:
                    order[i:j + 1] = order[i:j + 1][::-1]
                    improved = True
    return order
