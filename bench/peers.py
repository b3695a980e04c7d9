"""What a careful user would write instead of brisval: the same step in NumPy and SciPy.

Two pricings follow the rules of `Brisval.create_cost_matrix` and give the
same matrix, bit for bit. They differ only in how they find, per (home round,
opponent), whether a game of the opponent blocks the round and the opponent's
nearest games before and after it:

- `price` broadcasts: the home rounds along axis 0, the opponents along axis 1
  and the cells of each opponent's row and column of X along axis 2, cut into
  blocks of opponents small enough that the (rounds, block, cells)
  temporaries (about BLOCK_BYTES each) stay in cache, with the block buffers
  reused from one block to the next. O(R C L) work.
- `price_by_search` sorts each opponent's games once and finds the neighbours
  of every home round by binary search. O(R C log L) work.

`numpy_scipy_step` is the whole solve: price, pad to the square matrix, solve
it with `scipy.optimize.linear_sum_assignment`, write row t of X and return the
total. `scipy_lsa`, `lapjv` and `lapjvh` time the assignment solvers alone on
the padded matrix built beforehand.

Two distributions install the module `lap`: `lap` (its `lap.lapjv`) and `lapx`
(its own `lap.lapjv`, slower than lap's, and `lap.lapjvh`, the fastest solver
in it). One would overwrite the other's files in one site-packages, so the
bench installs `lap` into its venv and `lapx` into a folder of its own
(LAPX_FOLDER, see scripts/bench.sh), imports each module from its place and
names the distribution whose record holds each timed function's file.
"""

from __future__ import annotations

import base64
import hashlib
import importlib
import importlib.metadata
import os
import sys
from dataclasses import dataclass
from functools import partial
from pathlib import Path

import numpy as np
from scipy.optimize import linear_sum_assignment

from workload import BLOCKED_COST, EMPTY_ROUND, FORBIDDEN_COST, ModelTables

LAPX_FOLDER = Path(os.environ.get("BRISVAL_BENCH_LAPX") or Path(sys.prefix) / "lapx")


def installed_by(module) -> str:
    """'name version' of the distribution whose record lists this module's file with its sha256."""
    path = Path(module.__file__).resolve()
    digest = base64.urlsafe_b64encode(hashlib.sha256(path.read_bytes()).digest()).rstrip(b"=").decode()
    site = path.parents[1]  # the folder that holds the package `lap`
    for dist in importlib.metadata.distributions(path=[str(site)]):
        for record in dist.files or ():
            if record.hash and record.hash.value == digest and Path(dist.locate_file(record)).resolve() == path:
                return f"{dist.metadata['Name']} {dist.version}"
    return f"unknown ({path})"


def _import_lap_solver(folder: Path | None, submodule: str, name: str):
    """`lap.<name>` from the package `lap` in `folder` (None: the ordinary import path), with the
    distribution that installed it, or (None, None). The package is then forgotten, so that the
    other one can be imported under the same name; the function keeps its module alive."""
    saved_path = sys.path[:]
    if folder is not None:
        if not folder.is_dir():
            return None, None
        sys.path.insert(0, str(folder))
    try:
        solver = getattr(importlib.import_module("lap"), name)
        return solver, installed_by(importlib.import_module(f"lap.{submodule}"))
    except (ImportError, AttributeError):
        return None, None
    finally:
        sys.path[:] = saved_path
        for loaded in [m for m in sys.modules if m == "lap" or m.startswith("lap.")]:
            del sys.modules[loaded]


_lapjvh, LAPJVH_SOURCE = _import_lap_solver(LAPX_FOLDER, "_lapjv_rh", "lapjvh")
_lapjv, LAPJV_SOURCE = _import_lap_solver(None, "_lapjv", "lapjv")
LAPJV_AVAILABLE = _lapjv is not None
LAPJVH_AVAILABLE = _lapjvh is not None


@dataclass(frozen=True)
class PricingTables:
    """The model as dense arrays, built once per model (not per call)."""

    m: float
    p: float
    spacing_bound: float
    penalty_table: np.ndarray  # int64, penalty_table[d] for gaps d = 0 .. max_gap
    max_gap: int
    forbidden: np.ndarray  # bool (n_teams, width): forbidden[o, k - key_low]
    key_low: int
    key_high: int

    @classmethod
    def from_model(cls, model: ModelTables) -> "PricingTables":
        max_gap = max(model.penalties, default=0)
        table = np.zeros(max_gap + 1, dtype=np.int64)
        for gap, penalty in model.penalties.items():
            table[gap] = penalty
        keys = [k for rounds in model.sets_forbidden.values() for k in rounds]
        key_low, key_high = (min(keys), max(keys)) if keys else (0, -1)
        # At least one column, so that rounds outside the table can index it (and be masked).
        forbidden = np.zeros((model.n_teams, max(key_high - key_low + 1, 1)), dtype=bool)
        for team, rounds in model.sets_forbidden.items():
            forbidden[team, np.asarray(rounds, dtype=np.int64) - key_low] = True
        return cls(
            m=float(model.m),
            p=float(model.p),
            spacing_bound=model.spacing_bound,
            penalty_table=table,
            max_gap=max_gap,
            forbidden=forbidden,
            key_low=key_low,
            key_high=key_high,
        )


def games_of(x: np.ndarray, teams: np.ndarray) -> np.ndarray:
    """Per team (rows of the result): its row of X, then its column; NaN where EMPTY_ROUND.

    NaN is never equal to a round, never close to one and never makes a positive gap,
    so a NaN cell (a game left unplaced) and an empty one both drop out of every test.
    """
    games = np.concatenate([x[teams, :], x[:, teams].T], axis=1)
    games[games == EMPTY_ROUND] = np.nan
    return games


def forbidden_key(h: np.ndarray) -> np.ndarray:
    """Rounds as signed 64-bit keys: toward zero, saturating, NaN -> 0."""
    clipped = np.clip(np.nan_to_num(h, nan=0.0), -(2.0**63), np.nextafter(2.0**63, 0))
    keys = np.trunc(clipped).astype(np.int64)
    keys[h >= 2.0**63] = np.iinfo(np.int64).max
    return keys


def gap_penalty(gap: np.ndarray, tables: PricingTables) -> np.ndarray:
    """penalty_table[trunc(gap)] for gaps below max_gap + 1; 0 beyond and where there is none (inf)."""
    priced = gap < tables.max_gap + 1.0
    index = np.where(priced, gap, 0.0).astype(np.int64)
    return np.where(priced, tables.penalty_table[index], 0)


def nearest_gaps(diff: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Along the last axis: the smallest positive `game - h` (next) and `h - game` (previous)."""
    next_gap = np.where(diff > 0, diff, np.inf).min(axis=-1, initial=np.inf)
    previous_gap = np.where(diff < 0, -diff, np.inf).min(axis=-1, initial=np.inf)
    return next_gap, previous_gap


# Bytes of one (rounds, block, cells) temporary: about what a core's L2 cache holds.
BLOCK_BYTES = 256 * 1024


def opponents_per_block(n_rounds: int, n_cells: int) -> int:
    """As many opponents as keep one float64 (rounds, block, cells) array within BLOCK_BYTES (at least 1)."""
    return max(1, BLOCK_BYTES // (8 * max(n_rounds * n_cells, 1)))


def opponent_terms(theirs: np.ndarray, h: np.ndarray, bound: float) -> tuple[np.ndarray, ...]:
    """Per (home round, opponent): blocked by the opponent's games, and its next and previous gap.

    `theirs` holds the opponents' games (C, L). The rounds x games broadcast runs one
    block of opponents at a time through the same buffers.
    """
    n_rounds, (n_opp, n_cells) = h.size, theirs.shape
    block = opponents_per_block(n_rounds, n_cells)
    shape = (n_rounds, min(block, n_opp), n_cells)
    diff, work, mask = np.empty(shape), np.empty(shape), np.empty(shape, dtype=bool)
    blocked = np.empty((n_rounds, n_opp), dtype=bool)
    next_gap, previous_gap = np.empty((n_rounds, n_opp)), np.empty((n_rounds, n_opp))
    rounds = h[:, None, None]
    # With bound >= 2 an equal finite round is also too close; only inf - inf (NaN) escapes.
    infinite_rounds = not np.isfinite(h).all()
    for start in range(0, n_opp, block):
        stop = min(start + block, n_opp)
        games = theirs[None, start:stop, :]
        d, w, a = (buffer[:, : stop - start] for buffer in (diff, work, mask))
        np.subtract(games, rounds, out=d)
        np.abs(d, out=w)
        np.add(w, 1.0, out=w)
        np.greater(bound, w, out=a)  # a game of the opponent too close to h
        if infinite_rounds:
            a |= games == rounds  # the opponent already plays in round h
        np.any(a, axis=2, out=blocked[:, start:stop])
        np.greater(d, 0.0, out=a)
        np.min(np.where(a, d, np.inf), axis=2, out=next_gap[:, start:stop])
        np.less(d, 0.0, out=a)
        np.max(np.where(a, d, -np.inf), axis=2, out=previous_gap[:, start:stop])
    np.negative(previous_gap, out=previous_gap)  # -max(d < 0) is min(-d) exactly
    return blocked, next_gap, previous_gap


def searched_terms(theirs: np.ndarray, h: np.ndarray, bound: float) -> tuple[np.ndarray, ...]:
    """What `opponent_terms` gives, from each opponent's games sorted once.

    The next game after h is the opponent's first game above h: rounding keeps the order
    of differences, so its difference is the smallest positive one, and the nearest games
    on both sides decide "too close" (with bound >= 2 an equal round always blocks). One
    flat search serves every opponent: each value is replaced by its rank among all the
    values, and each opponent's ranks are shifted into a range of their own.
    """
    n_opp, n_cells = theirs.shape
    games = np.sort(theirs, axis=1)  # NaN (no game) last
    real = ~np.isnan(games)
    values = np.unique(np.concatenate([games[real], h]))  # NaN rounds, if any, last
    shift = np.arange(n_opp) * (values.size + 1)
    keys = (np.where(real, np.searchsorted(values, games), values.size) + shift[:, None]).ravel()
    queries = np.searchsorted(values, h)[:, None] + shift[None, :]  # (R, C)
    first_equal = np.searchsorted(keys, queries, side="left")
    above = np.searchsorted(keys, queries, side="right")  # the first game above h
    below = first_equal - 1  # the last game below h
    row_first = (np.arange(n_opp) * n_cells)[None, :]
    row_end = row_first + real.sum(axis=1)[None, :]
    flat = np.append(games.ravel(), np.nan)  # a target for the indexes masked out
    with np.errstate(invalid="ignore"):  # inf - inf
        next_gap = flat[np.where(above < row_end, above, -1)] - h[:, None]
        previous_gap = h[:, None] - flat[np.where(below >= row_first, below, -1)]
    # A NaN round sorts after every game and gives NaN differences: no gap, no clash.
    next_gap = np.where(next_gap > 0, next_gap, np.inf)
    previous_gap = np.where(previous_gap > 0, previous_gap, np.inf)
    blocked = (first_equal < above) | (bound > next_gap + 1.0) | (bound > previous_gap + 1.0)
    return blocked, next_gap, previous_gap


def price(
    x: np.ndarray,
    t: int,
    set_home: np.ndarray,
    opponents: np.ndarray,
    tables: PricingTables,
    terms=opponent_terms,
) -> np.ndarray:
    """The (home rounds x opponents) cost matrix of team t; by default broadcast in cache-sized blocks."""
    h = np.asarray(set_home, dtype=np.float64)
    o = np.asarray(opponents, dtype=np.intp)
    bound = tables.spacing_bound

    own = games_of(x, np.array([t]))[0]  # (L,)
    own_diff = own[None, :] - h[:, None]  # (R, L)
    own_blocked = (own[None, :] == h[:, None]).any(axis=1) | (
        bound > np.abs(own_diff) + 1.0
    ).any(axis=1)  # (R,)

    their_blocked, their_next, their_previous = terms(games_of(x, o), h, bound)  # (R, C) each

    keys = forbidden_key(h)
    in_table = (keys >= tables.key_low) & (keys <= tables.key_high)
    columns = np.where(in_table, keys - tables.key_low, 0)
    forbidden = tables.forbidden[o][:, columns].T & in_table[:, None]  # (R, C)

    return_game = x[o, t]  # (C,)
    too_close = tables.m > np.abs(h[:, None] - return_game[None, :])  # (R, C)

    blocked = own_blocked[:, None] | their_blocked | forbidden | too_close

    total = np.zeros((h.size, o.size), dtype=np.int64)
    for gap in nearest_gaps(own_diff):  # the home team's next and previous game
        total += gap_penalty(gap, tables)[:, None]
    for gap in (their_next, their_previous):  # the opponent's next and previous game
        total += gap_penalty(gap, tables)
    return np.where(blocked, FORBIDDEN_COST, total.astype(np.float64))


price_by_search = partial(price, terms=searched_terms)


def pad(costs: np.ndarray, p: float) -> np.ndarray:
    """The square matrix of the solve: rounds and unplaced-opponent rows, opponent and empty-round columns."""
    n_home, n_opp = costs.shape
    padded = np.zeros((n_home + n_opp, n_home + n_opp))
    padded[:n_home, :n_opp] = np.where(costs == FORBIDDEN_COST, BLOCKED_COST, costs)
    padded[n_home:, :n_opp] = p
    return padded


def numpy_scipy_step(
    x: np.ndarray, t: int, set_home: np.ndarray, opponents: np.ndarray, tables: PricingTables, pricing=price
) -> float:
    """The whole solve step: price, pad, linear_sum_assignment, write row t of X."""
    costs = pricing(x, t, set_home, opponents, tables)
    padded = pad(costs, tables.p)
    rows, cols = linear_sum_assignment(padded)
    n_home, n_opp = costs.shape
    rounds = np.full(n_opp, np.nan)
    placed = (rows < n_home) & (cols < n_opp)
    rounds[cols[placed]] = set_home[rows[placed]]
    x[t, opponents] = rounds
    return float(padded[rows, cols].sum())


def scipy_lsa(padded: np.ndarray) -> float:
    rows, cols = linear_sum_assignment(padded)
    return float(padded[rows, cols].sum())


def lapjv(padded: np.ndarray) -> float:
    """lap.lapjv on the square padded matrix; its first result is the optimal total."""
    total, _, _ = _lapjv(padded, extend_cost=False)
    return float(total)


def lapjvh(padded: np.ndarray) -> float:
    """lapx's lap.lapjvh on the square padded matrix; its first result is the optimal total."""
    total, _, _ = _lapjvh(padded)
    return float(total)
