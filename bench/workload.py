"""Seeded workloads for the benchmark: the calls a timetable heuristic makes.

A workload for n teams is a double round-robin model (2(n - 1) rounds), the
candidate home rounds of each team taken from a home-away pattern plus a few
extra rounds, and the sequence of `solve` calls of

1. a construction pass: every team solved once, in a random order, starting
   from an empty schedule (all cells EMPTY_ROUND), and
2. destroy-and-repair passes: a few teams' rows are reset to EMPTY_ROUND and
   those teams are solved again, in a random order,

so that the calls see empty, partly filled and nearly full timetables. Each
call is recorded as a state: a copy of X as it was just before the call, and
the home team. Every contender then runs on copies of the same states.

The states are advanced with brisval's own `solve`. Its answer is fixed even
among several optima, so every correct build records the same states; the
fingerprint below lets two runs confirm that they measured the same work.
"""

from __future__ import annotations

import hashlib
from dataclasses import dataclass, field

import numpy as np

from brisval import Brisval

EMPTY_ROUND = 9999.0
FORBIDDEN_COST = 9999999.0
BLOCKED_COST = 1e15

SIZES = (10, 20, 40, 80, 160)


@dataclass(frozen=True)
class ModelTables:
    """The constructor arguments of one Brisval model."""

    n_teams: int
    sets_home: dict[int, list[float]]
    sets_forbidden: dict[int, list[int]]
    m: int
    p: int
    r_max: int
    penalties: dict[int, int]

    @property
    def spacing_bound(self) -> float:
        return float(max(self.r_max, 2))

    def instance(self) -> Brisval:
        return Brisval(
            self.sets_home, self.sets_forbidden, self.m, self.p, self.r_max, self.penalties
        )

    def describe(self) -> dict:
        n_home = [len(self.sets_home[t]) for t in range(self.n_teams)]
        return {
            "n_teams": self.n_teams,
            "n_rounds": 2 * (self.n_teams - 1),
            "home_rounds_per_team": [min(n_home), max(n_home)],
            "m": self.m,
            "p": self.p,
            "r_max": self.r_max,
            "penalties": {str(k): v for k, v in sorted(self.penalties.items())},
        }


@dataclass(frozen=True)
class State:
    """One recorded call: the schedule just before it and the home team."""

    x: np.ndarray
    team: int
    phase: str  # "construction" or "repair"
    total: float  # what solve returned on this state while the workload was recorded
    row_after: np.ndarray  # row `team` of X as that solve wrote it


@dataclass
class Workload:
    model: ModelTables
    states: list[State] = field(default_factory=list)

    @property
    def n_teams(self) -> int:
        return self.model.n_teams

    def problem_size(self, team: int) -> int:
        """N = n_home + n_opp: the side of the square matrix that solve gives the solver."""
        return len(self.model.sets_home[team]) + self.n_teams - 1

    def opponents(self, team: int) -> list[int]:
        return [o for o in range(self.n_teams) if o != team]

    def fingerprint(self) -> str:
        digest = hashlib.sha256()
        digest.update(repr(self.model.describe()).encode())
        digest.update(repr(sorted(self.model.sets_home.items())).encode())
        digest.update(repr(sorted(self.model.sets_forbidden.items())).encode())
        for state in self.states:
            digest.update(state.team.to_bytes(8, "little"))
            digest.update(np.ascontiguousarray(state.x).tobytes())
        return digest.hexdigest()[:16]

    def timed_states(self, count: int) -> list[State]:
        """`count` states spread evenly over the whole sequence (all of them if fewer)."""
        if count >= len(self.states):
            return list(self.states)
        picks = np.linspace(0, len(self.states) - 1, count).round().astype(int)
        return [self.states[i] for i in picks]


# --- the model -----------------------------------------------------------------


def circle_games(n: int) -> list[tuple[int, int, int]]:
    """(round, host, guest) of every game of a circle-method double round-robin of n (even) teams.

    Rounds 0 .. n-2 form the first half; round r + n - 1 repeats round r with
    home and away swapped. Every team hosts n - 1 games.
    """
    assert n % 2 == 0 and n >= 2
    games: list[tuple[int, int, int]] = []
    fixed = n - 1
    for r in range(n - 1):
        pairs = [(r, fixed) if r % 2 == 0 else (fixed, r)]
        for k in range(1, n // 2):
            a, b = (r + k) % (n - 1), (r - k) % (n - 1)
            pairs.append((a, b) if k % 2 == 1 else (b, a))
        for host, guest in pairs:
            games.append((r, host, guest))
            games.append((r + n - 1, guest, host))
    return games


def double_round_robin_home_rounds(n: int) -> dict[int, list[int]]:
    """Home rounds of each team in the circle-method double round-robin, ascending."""
    home: dict[int, list[int]] = {t: [] for t in range(n)}
    for r, host, _ in circle_games(n):
        home[host].append(r)
    return {t: sorted(rounds) for t, rounds in home.items()}


def make_model(n: int, rng: np.random.Generator) -> ModelTables:
    n_rounds = 2 * (n - 1)
    pattern = double_round_robin_home_rounds(n)
    sets_home: dict[int, list[float]] = {}
    sets_forbidden: dict[int, list[int]] = {}
    for t in range(n):
        away_rounds = sorted(set(range(n_rounds)) - set(pattern[t]))
        extras = rng.choice(away_rounds, size=int(rng.integers(2, 5)), replace=False)
        sets_home[t] = [float(r) for r in sorted(pattern[t] + [int(r) for r in extras])]
        forbidden = rng.choice(n_rounds, size=int(rng.integers(1, 4)), replace=False)
        sets_forbidden[t] = sorted(int(r) for r in forbidden)
    return ModelTables(
        n_teams=n,
        sets_home=sets_home,
        sets_forbidden=sets_forbidden,
        m=int(rng.integers(2, n // 2 + 1)),
        p=int(rng.integers(900, 1101)),
        r_max=int(rng.choice([2, 3])),
        penalties={1: int(rng.integers(3, 7)), 2: int(rng.integers(1, 4)), 3: int(rng.integers(0, 2))},
    )


# --- the calls -------------------------------------------------------------------


def record_calls(
    model: ModelTables, rng: np.random.Generator, min_states: int, min_repair_passes: int
) -> list[State]:
    """Runs a construction pass and repair passes, recording the state before each call."""
    n = model.n_teams
    solver = model.instance()
    x = np.full((n, n), EMPTY_ROUND)
    states: list[State] = []

    def call(team: int, phase: str) -> None:
        before = x.copy()
        total = solver.solve(x, team)
        states.append(State(before, team, phase, total, x[team].copy()))

    for team in rng.permutation(n):
        call(int(team), "construction")

    destroyed_per_pass = max(2, n // 8)
    passes = 0
    while passes < min_repair_passes or len(states) < min_states:
        teams = rng.choice(n, size=destroyed_per_pass, replace=False)
        x[teams, :] = EMPTY_ROUND
        for team in rng.permutation(teams):
            call(int(team), "repair")
        passes += 1
    return states


def make_workload(
    n: int, seed: int = 2024, min_states: int = 64, min_repair_passes: int = 3
) -> Workload:
    """The workload for n teams; the same (n, seed) always gives the same workload."""
    rng = np.random.default_rng([seed, n])
    model = make_model(n, rng)
    return Workload(model, record_calls(model, rng, min_states, min_repair_passes))
