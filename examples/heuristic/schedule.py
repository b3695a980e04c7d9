"""The schedule array X that `Brisval.solve` plans in, and the circle method.

X[i, j] is the round in which team i hosts team j: EMPTY_ROUND while that game
has no round, NaN when a solve left it unplaced.
"""

from __future__ import annotations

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
