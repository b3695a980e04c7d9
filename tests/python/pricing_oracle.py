"""A slow, plain Python model of the pricing and the home-team solve.

Everything here is written from the rules of the model, one step at a time,
so that the native results can be compared with it bit for bit.  It is only
meant for the small random instances of the tests.
"""

import math
from dataclasses import dataclass, field

import numpy as np

from brisval import Brisval
from support import EMPTY_ROUND, FORBIDDEN_COST

BLOCKED_COST = 1e15
QUIET_NAN_BITS = 0x7FF8000000000000

I64_MIN = -(2**63)
I64_MAX = 2**63 - 1
U64_MAX = 2**64 - 1


# --- numeric helpers ------------------------------------------------------


def trunc_to_i64(value):
    """Float to signed 64-bit: toward zero, saturating, NaN gives 0."""
    if math.isnan(value):
        return 0
    if value >= 2.0**63:
        return I64_MAX
    if value < -(2.0**63):
        return I64_MIN
    return int(value)


def trunc_to_u64(value):
    """A strictly positive float to unsigned 64-bit: toward zero, saturating."""
    if value >= 2.0**64:
        return U64_MAX
    return int(value)


def wrap_i64(value):
    """Two's-complement wrap of a Python int into the signed 64-bit range."""
    return (value + 2**63) % 2**64 - 2**63


def panic_message(call):
    """Run call(); it must stop with PanicException.  Returns its message."""
    try:
        call()
    except BaseException as exc:  # noqa: BLE001 - PanicException is not an Exception
        assert type(exc).__name__ == "PanicException", repr(exc)
        assert not isinstance(exc, Exception)
        return str(exc)
    raise AssertionError("the call did not stop")


# --- the model ------------------------------------------------------------


@dataclass
class Model:
    sets_home: dict = field(default_factory=dict)
    sets_forbidden: dict = field(default_factory=dict)
    m: int = 0
    p: int = 0
    r_max: int = 0
    penalties: dict = field(default_factory=dict)

    def instance(self):
        return Brisval(
            {t: list(rounds) for t, rounds in self.sets_home.items()},
            {t: list(rounds) for t, rounds in self.sets_forbidden.items()},
            self.m,
            self.p,
            self.r_max,
            dict(self.penalties),
        )

    @property
    def spacing_bound(self):
        return float(max(self.r_max, 2))

    @property
    def max_penalty_gap(self):
        return max(self.penalties, default=0)

    def gap_penalty(self, gap):
        d = trunc_to_u64(gap)
        if d <= self.max_penalty_gap:
            return self.penalties.get(d, 0)
        return 0


# --- pricing --------------------------------------------------------------


def cell(X, i, j):
    rows, cols = X.shape
    if not (i < rows and j < cols):
        raise IndexError(f"cell ({i}, {j}) outside shape {X.shape}")
    return float(X[i, j])


def team_rounds(X, team):
    rows, cols = X.shape
    found = []
    for j in range(cols):
        v = cell(X, team, j)
        if not v == EMPTY_ROUND:
            found.append(v)
    for i in range(rows):
        v = cell(X, i, team)
        if not v == EMPTY_ROUND:
            found.append(v)
    return found


def nearest_gap(h, rounds, after):
    best = None
    for v in rounds:
        diff = (v - h) if after else (h - v)
        if diff > 0 and (best is None or diff < best):
            best = diff
    return best


def build_cost_matrix(X, t, H, O, model):
    """The cost matrix as a list of rows of Python floats."""
    bound = model.spacing_bound
    m = float(model.m)
    result = [[0.0] * len(O) for _ in H]
    V = team_rounds(X, t)
    own_clash = [any(v == h for v in V) for h in H]
    own_crowding = [any(bound > abs(v - h) + 1.0 for v in V) for h in H]
    for k, o in enumerate(O):
        W = team_rounds(X, o)
        F = model.sets_forbidden.get(o)
        r = cell(X, o, t)
        for j, h in enumerate(H):
            impossible = (
                own_clash[j]
                or own_crowding[j]
                or (F is not None and trunc_to_i64(h) in F)
                or m > abs(h - r)
                or any(w == h for w in W)
                or any(bound > abs(w - h) + 1.0 for w in W)
            )
            if impossible:
                result[j][k] = FORBIDDEN_COST
                continue
            total = 0
            for rounds in (V, W):
                for after in (True, False):
                    gap = nearest_gap(h, rounds, after)
                    if gap is not None:
                        total = wrap_i64(total + model.gap_penalty(gap))
            result[j][k] = float(total)
    return result


def cost_array(rows, n_cols):
    return np.array(rows, dtype=np.float64).reshape(len(rows), n_cols)


# --- the home-team solve ----------------------------------------------------


def padded_costs(costs, n_opp, p):
    """The square matrix of the solve: rounds x opponents, plus slack rows and columns."""
    n_home = len(costs)
    size = n_home + n_opp
    padded = [[0.0] * size for _ in range(size)]
    for j in range(n_home):
        for k in range(n_opp):
            value = costs[j][k]
            padded[j][k] = BLOCKED_COST if value == FORBIDDEN_COST else value
    for j in range(n_home, size):
        for k in range(n_opp):
            padded[j][k] = float(p)
    return padded


def padded_array(costs, p):
    """padded_costs as a float64 array, from the array that create_cost_matrix returns."""
    n_home, n_opp = costs.shape
    size = n_home + n_opp
    return np.array(padded_costs(costs.tolist(), n_opp, p), dtype=np.float64).reshape(size, size)


def min_cost_assignment(costs):
    """Kuhn-Munkres on negated costs, with the module's tie rules."""
    nx = len(costs)
    ny = len(costs[0]) if nx else 0
    assert nx <= ny
    w = [[-c for c in row] for row in costs]
    row_match = [None] * nx
    col_match = [None] * ny
    row_label = []
    for x in range(nx):
        best = w[x][0]
        for y in range(1, ny):
            if w[x][y] >= best:
                best = w[x][y]
        row_label.append(best)
    col_label = [0.0] * ny
    for root in range(nx):
        tree_parent = [None] * ny
        tree_rows = [root]
        slack = [(row_label[root] + col_label[y]) - w[root][y] for y in range(ny)]
        slack_row = [root] * ny
        while True:
            delta, x, y = math.inf, 0, 0
            for yy in range(ny):
                if tree_parent[yy] is None and slack[yy] < delta:
                    delta, x, y = slack[yy], slack_row[yy], yy
            if delta > 0:
                for r in tree_rows:
                    row_label[r] = row_label[r] - delta
                for yy in range(ny):
                    if tree_parent[yy] is not None:
                        col_label[yy] = col_label[yy] + delta
                    else:
                        slack[yy] = slack[yy] - delta
            tree_parent[y] = x
            if col_match[y] is None:
                break
            x2 = col_match[y]
            tree_rows.append(x2)
            for yy in range(ny):
                if tree_parent[yy] is None:
                    alt = (row_label[x2] + col_label[yy]) - w[x2][yy]
                    if slack[yy] > alt:
                        slack[yy] = alt
                        slack_row[yy] = x2
        while True:
            r = tree_parent[y]
            prev = row_match[r]
            col_match[y] = r
            row_match[r] = y
            if prev is None:
                break
            y = prev
    return [(x, row_match[x]) for x in range(nx)]


def solve(X, t, model):
    """Re-plan team t's home games in X (changed in place); return the total."""
    if t not in model.sets_home:
        raise KeyError(t)
    H = [float(h) for h in model.sets_home[t]]
    opponents = [j for j in range(X.shape[0]) if j != t]
    costs = build_cost_matrix(X, t, H, opponents, model)
    padded = padded_costs(costs, len(opponents), model.p)
    pairs = min_cost_assignment(padded)
    total = -0.0
    for row, col in pairs:
        total += padded[row][col]
    placements = []
    for row, col in pairs:
        if col < len(opponents):
            placements.append((opponents[col], H[row] if row < len(H) else math.nan))
    placements.sort(key=lambda item: item[0])
    for o, round_ in placements:
        X[t, o] = round_
    return total


# --- random instances ------------------------------------------------------

HOME_POOL = [
    -3.5, -0.5, 0.0, 1.0, 2.0, 2.5, 3.0, 3.7, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0,
    EMPTY_ROUND, math.nan, 1e300, -1e300,
]
FORBIDDEN_POOL = [-3, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, I64_MAX, I64_MIN]
PENALTY_VALUES = [0, 1, 2, 3, 5, 10, -4, -100, 9999999, 2**62, 2**63 - 1, -(2**63), 3 * 2**61]


def random_model(rng, n_teams, huge_penalties=True):
    def pick(pool, count):
        return [pool[i] for i in rng.integers(0, len(pool), count)]

    sets_home = {}
    for team in range(n_teams):
        if rng.random() < 0.9:
            sets_home[team] = pick(HOME_POOL, int(rng.integers(0, 5)))
    sets_forbidden = {}
    for team in range(n_teams):
        if rng.random() < 0.6:
            sets_forbidden[team] = set(pick(FORBIDDEN_POOL, int(rng.integers(0, 4))))
    penalties = {}
    values = PENALTY_VALUES if huge_penalties else PENALTY_VALUES[:8]
    for _ in range(int(rng.integers(0, 7))):
        key = int(rng.integers(0, 9)) if rng.random() < 0.9 else int(rng.integers(0, 60))
        penalties[key] = values[int(rng.integers(0, len(values)))]
    return Model(
        sets_home=sets_home,
        sets_forbidden=sets_forbidden,
        m=int(rng.integers(-1, 6)),
        p=int(rng.choice([-5, 0, 10, 50, 1000])),
        r_max=int(rng.integers(1, 5)),
        penalties=penalties,
    )


def random_schedule(rng, n_rows, n_cols):
    """Whole-numbered rounds, empty cells and the occasional NaN."""
    X = np.full((n_rows, n_cols), EMPTY_ROUND)
    for i in range(n_rows):
        for j in range(n_cols):
            u = rng.random()
            if u < 0.35:
                X[i, j] = float(rng.integers(0, 13))
            elif u < 0.4:
                X[i, j] = math.nan
    return X
