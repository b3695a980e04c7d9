#!/usr/bin/env python3
"""Build a double round-robin timetable team by team with brisval.

The timetable lives in a NumPy array X: X[i, j] is the round in which team i
hosts team j, 9999.0 while that game has no round, NaN when a solve left it
unplaced. Each `Brisval.solve(X, t)` re-plans all home games of team t at once,
exactly (a minimum-cost assignment of opponents to t's candidate home rounds),
priced against everything already in X.

The heuristic:

1. construction: solve each team once, starting from an empty X, always taking
   next the team with the fewest feasible (home round, opponent) pairings
   left, as counted on its `create_cost_matrix`;
2. improvement: a number of passes that clear a few teams' rows, solve those
   teams again and keep the result only if the timetable's cost went down.

The cost of a timetable is the sum of the rest-gap penalties of every team
(gaps between its consecutive games) plus p for every game left unplaced.

Usage:
    python heuristic.py                       # the embedded 10-team instance
    python heuristic.py --teams 16 --seed 3   # a generated instance
    python heuristic.py --instance league.json --workers 4 --json out.json
"""

from __future__ import annotations

import argparse
import collections
import concurrent.futures
import dataclasses
import json
import random
import statistics
import sys
import time
from collections.abc import Callable, Iterable, Sequence
from typing import Any, TextIO

import numpy as np
from numpy.typing import NDArray

from brisval import Brisval

EMPTY_ROUND = 9999.0  # an X cell whose game has no round yet
FORBIDDEN_COST = 9999999.0  # a cost-matrix entry for an impossible pairing

Schedule = NDArray[np.float64]
Game = tuple[float, int, int]  # (round, home team, away team)

# Model settings of the built-in and generated instances.
DEFAULT_PENALTIES = {1: 3, 2: 1}  # no rest between two games costs 3, one round of rest 1
DEFAULT_P = 100  # an unplaced game costs more than any placement can
DEFAULT_R_MAX = 2  # one game per team and round, no further spacing rule

# The embedded instance: ten teams, the 18 rounds of a compact double
# round-robin plus 4 spare rounds. Besides its home rounds in the canonical
# pattern, each team may host in the listed extra rounds, and it cannot travel
# (play away) in its unavailable rounds.
EMBEDDED_INSTANCE: dict[str, Any] = {
    "n_teams": 10,
    "spare_rounds": 4,
    "extra_home_rounds": {
        0: [6, 13, 20], 1: [2, 11, 17], 2: [6, 15, 22], 3: [4, 11, 19],
        4: [1, 17, 22], 5: [8, 11, 14], 6: [3, 6, 18], 7: [9, 17, 21],
        8: [5, 11, 22], 9: [2, 6, 16],
    },
    "unavailable": {
        0: [3, 14], 1: [9], 2: [1, 18], 3: [12], 4: [7, 20],
        5: [4], 6: [10, 21], 7: [15], 8: [2, 19], 9: [8],
    },
}


class InstanceError(ValueError):
    """An instance file that cannot be used."""


# --------------------------------------------------------------------------
# Instances


@dataclasses.dataclass(frozen=True)
class Instance:
    """The model's tables, as the Brisval constructor takes them."""

    n_teams: int
    sets_home: dict[int, list[float]]
    sets_forbidden: dict[int, list[int]]
    m: int
    p: int
    r_max: int
    penalties: dict[int, int]

    def model(self) -> Brisval:
        return Brisval(self.sets_home, self.sets_forbidden, self.m, self.p,
                       self.r_max, self.penalties)

    def penalty(self, gap: float) -> int:
        """Penalty of a rest gap, priced as the module does: the gap truncated to whole rounds."""
        return self.penalties.get(int(gap), 0)

    def to_json(self) -> dict[str, Any]:
        return {
            "n_teams": self.n_teams,
            "sets_home": {str(t): [_json_round(r) for r in rounds]
                          for t, rounds in sorted(self.sets_home.items())},
            "sets_forbidden": {str(t): rounds for t, rounds in sorted(self.sets_forbidden.items())},
            "m": self.m,
            "p": self.p,
            "r_max": self.r_max,
            "penalties": {str(gap): cost for gap, cost in sorted(self.penalties.items())},
        }

    @classmethod
    def from_json(cls, data: Any) -> Instance:
        """Reads the tables, either on their own or inside a timetable written by --json."""
        if isinstance(data, dict) and isinstance(data.get("instance"), dict):
            data = data["instance"]
        if not isinstance(data, dict):
            raise InstanceError("an instance is a JSON object")
        missing = [key for key in ("n_teams", "sets_home", "sets_forbidden", "m", "p", "r_max",
                                   "penalties") if key not in data]
        if missing:
            raise InstanceError(f"missing keys: {', '.join(missing)}")
        try:
            n_teams = int(data["n_teams"])
            instance = cls(
                n_teams=n_teams,
                sets_home={int(t): [float(r) for r in rounds]
                           for t, rounds in data["sets_home"].items()},
                sets_forbidden={int(t): [int(r) for r in rounds]
                                for t, rounds in data["sets_forbidden"].items()},
                m=int(data["m"]),
                p=int(data["p"]),
                r_max=int(data["r_max"]),
                penalties={int(gap): int(cost) for gap, cost in data["penalties"].items()},
            )
        except (AttributeError, TypeError, ValueError) as exc:
            raise InstanceError(f"malformed table: {exc}") from exc
        if n_teams < 2:
            raise InstanceError("n_teams must be at least 2")
        without_rounds = [t for t in range(n_teams) if t not in instance.sets_home]
        if without_rounds:
            raise InstanceError(f"sets_home has no entry for teams {without_rounds}")
        return instance


def load_instance(path: str) -> Instance:
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
    except (OSError, json.JSONDecodeError) as exc:
        raise InstanceError(f"cannot read {path}: {exc}") from exc
    return Instance.from_json(data)


def canonical_pattern(n_teams: int) -> list[list[tuple[int, int]]]:
    """The rounds of a canonical double round-robin (circle method) as (home, away) games.

    Team n-1 stays fixed while the others rotate; the second half repeats the
    first with home and away swapped. With an odd number of teams a dummy team
    gives the bye, and its games are left out.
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
    return first_half + second_half


def build_instance(n_teams: int, spare_rounds: int,
                   extra_home_rounds: dict[int, list[int]],
                   unavailable: dict[int, list[int]]) -> Instance:
    """Derives the model's tables from the canonical pattern, spread over its rounds and the spare ones.

    A team's candidate home rounds are its home rounds in the pattern plus its
    extra rounds; its forbidden rounds are its unavailable ones.
    """
    pattern = canonical_pattern(n_teams)
    slots = len(pattern)
    home_rounds: dict[int, set[int]] = {t: set() for t in range(n_teams)}
    for slot, games in enumerate(pattern):
        # The spare rounds fall evenly between the pattern's rounds.
        round_ = 1 + slot + slot * spare_rounds // slots
        for home, _ in games:
            home_rounds[home].add(round_)
    for t, extra in extra_home_rounds.items():
        home_rounds[t].update(extra)
    return Instance(
        n_teams=n_teams,
        sets_home={t: [float(r) for r in sorted(rounds)] for t, rounds in home_rounds.items()},
        sets_forbidden={t: sorted(set(unavailable.get(t, []))) for t in range(n_teams)},
        m=max(1, n_teams // 2),
        p=DEFAULT_P,
        r_max=DEFAULT_R_MAX,
        penalties=dict(DEFAULT_PENALTIES),
    )


def generate_instance(n_teams: int, seed: int) -> Instance:
    """A random instance: per team a few extra home rounds and 2 unavailable rounds."""
    rng = random.Random(f"instance/{n_teams}/{seed}")
    spare_rounds = max(2, n_teams // 2)
    pattern_instance = build_instance(n_teams, spare_rounds, {}, {})
    rounds = range(1, len(canonical_pattern(n_teams)) + spare_rounds + 1)
    extra = {}
    for t in range(n_teams):
        away_rounds = [r for r in rounds if float(r) not in pattern_instance.sets_home[t]]
        extra[t] = sorted(rng.sample(away_rounds, max(3, n_teams // 3)))
    unavailable = {t: sorted(rng.sample(rounds, 2)) for t in range(n_teams)}
    return build_instance(n_teams, spare_rounds, extra, unavailable)


def embedded_instance() -> Instance:
    data = EMBEDDED_INSTANCE
    return build_instance(data["n_teams"], data["spare_rounds"], data["extra_home_rounds"],
                          data["unavailable"])


# --------------------------------------------------------------------------
# Timetable helpers


def empty_schedule(n_teams: int) -> Schedule:
    return np.full((n_teams, n_teams), EMPTY_ROUND, dtype=np.float64)


def placed_mask(X: Schedule) -> NDArray[np.bool_]:
    """Cells holding a round: neither EMPTY_ROUND nor NaN, off the diagonal."""
    mask: NDArray[np.bool_] = np.isfinite(X) & (X != EMPTY_ROUND)
    np.fill_diagonal(mask, False)
    return mask


def scheduled_games(X: Schedule) -> list[Game]:
    """The placed games, by round, then home team."""
    homes, aways = np.nonzero(placed_mask(X))
    return sorted((float(X[h, a]), int(h), int(a)) for h, a in zip(homes, aways))


def unplaced_games(X: Schedule) -> list[tuple[int, int]]:
    """(home, away) of every game without a round (NaN from a solve, or never planned)."""
    missing = ~placed_mask(X)
    np.fill_diagonal(missing, False)
    homes, aways = np.nonzero(missing)
    return [(int(h), int(a)) for h, a in zip(homes, aways)]


def rounds_by_team(games: Iterable[Game], n_teams: int) -> list[list[float]]:
    rounds: list[list[float]] = [[] for _ in range(n_teams)]
    for round_, home, away in games:
        rounds[home].append(round_)
        rounds[away].append(round_)
    for team_rounds in rounds:
        team_rounds.sort()
    return rounds


@dataclasses.dataclass(frozen=True)
class Score:
    rest_penalty: int
    unplaced: int
    p: int

    @property
    def total(self) -> int:
        return self.rest_penalty + self.p * self.unplaced


def evaluate(instance: Instance, X: Schedule) -> Score:
    """The timetable's cost: every team's rest-gap penalties, plus p per unplaced game."""
    rest = 0
    for rounds in rounds_by_team(scheduled_games(X), instance.n_teams):
        rest += sum(instance.penalty(later - earlier) for earlier, later in zip(rounds, rounds[1:]))
    return Score(rest, len(unplaced_games(X)), instance.p)


# --------------------------------------------------------------------------
# Construction and improvement


class TimedSolver:
    """Calls Brisval.solve and keeps the duration of every call."""

    def __init__(self, model: Brisval) -> None:
        self.model = model
        self.seconds: list[float] = []

    def solve(self, X: Schedule, team: int) -> float:
        start = time.perf_counter()
        total = self.model.solve(X, team)
        self.seconds.append(time.perf_counter() - start)
        return total


class Progress:
    """Status lines on stderr, at most one a second, so that only long runs show them."""

    def __init__(self, label: str, stream: TextIO | None = None) -> None:
        self.label = label
        self.stream = stream if stream is not None else sys.stderr
        self.last = time.monotonic()

    def __call__(self, message: str) -> None:
        now = time.monotonic()
        if now - self.last >= 1.0:
            print(f"[{self.label}] {message}", file=self.stream, flush=True)
            self.last = now


def feasible_pairings(instance: Instance, model: Brisval, X: Schedule, team: int) -> int:
    """How many (home round, opponent) pairings team's cost matrix allows in the current X."""
    opponents = [o for o in range(instance.n_teams) if o != team]
    costs = model.create_cost_matrix(X, team, instance.sets_home[team], opponents)
    return int(np.count_nonzero(costs != FORBIDDEN_COST))


def solve_most_constrained_first(instance: Instance, solver: TimedSolver, X: Schedule,
                                 teams: Sequence[int]) -> float:
    """Solves each of teams once, always the one with the fewest feasible pairings left.

    Ties go to the team listed first. Returns the sum of the solve totals.
    """
    remaining = list(teams)
    total = 0.0
    while remaining:
        # min() keeps the first of equal counts, so the order of teams breaks ties.
        team = min(remaining, key=lambda t: feasible_pairings(instance, solver.model, X, t))
        remaining.remove(team)
        total += solver.solve(X, team)
    return total


def construct(instance: Instance, solver: TimedSolver, X: Schedule, rng: random.Random) -> float:
    """Plans every team's home games into X; returns the sum of the solve totals."""
    teams = list(range(instance.n_teams))
    rng.shuffle(teams)  # the restart's order for teams that are equally constrained
    return solve_most_constrained_first(instance, solver, X, teams)


def teams_to_reset(instance: Instance, rng: random.Random, count: int) -> list[int]:
    """The teams that an improvement pass plans again: count of them, drawn at random."""
    return rng.sample(range(instance.n_teams), min(count, instance.n_teams))


@dataclasses.dataclass
class Improvement:
    score: Score
    improvements: int


def improve(instance: Instance, solver: TimedSolver, X: Schedule, rng: random.Random,
            passes: int, reset: int, progress: Callable[[str], None] | None = None) -> Improvement:
    """Ruin and recreate: clear some teams' rows, solve them again, keep the result unless dearer.

    Returns the final cost and how many passes lowered it.
    """
    best = evaluate(instance, X)
    improvements = 0
    for done in range(passes):
        teams = teams_to_reset(instance, rng, reset)
        saved = X[teams].copy()
        X[teams] = EMPTY_ROUND  # solve plans around whatever a row already holds
        solve_most_constrained_first(instance, solver, X, teams)
        score = evaluate(instance, X)
        if score.total <= best.total:  # equal cost too: moving on a plateau diversifies
            if score.total < best.total:
                improvements += 1
            best = score
        else:
            X[teams] = saved
        if progress is not None:
            progress(f"improvement pass {done + 1}/{passes}, cost {best.total}")
    return Improvement(best, improvements)


@dataclasses.dataclass
class RunResult:
    restart: int
    X: Schedule
    construction: Score
    score: Score
    improvements: int
    solve_seconds: list[float]


def run_restart(instance: Instance, seed: int, restart: int, passes: int, reset: int,
                show_progress: bool = True) -> RunResult:
    """One construction and its improvement passes, deterministic for (seed, restart).

    The model is built here, so that restarts can run in worker processes
    (Brisval instances do not pickle).
    """
    rng = random.Random(f"heuristic/{seed}/{restart}")
    solver = TimedSolver(instance.model())
    X = empty_schedule(instance.n_teams)
    construct(instance, solver, X, rng)
    construction = evaluate(instance, X)
    progress = Progress(f"restart {restart}") if show_progress else None
    improvement = improve(instance, solver, X, rng, passes, reset, progress)
    return RunResult(restart, X, construction, improvement.score, improvement.improvements,
                     solver.seconds)


def run_restarts(instance: Instance, seed: int, restarts: int, workers: int, passes: int,
                 reset: int) -> list[RunResult]:
    """All restarts, in worker processes when workers > 1; results ordered by restart."""
    if workers <= 1:
        return [run_restart(instance, seed, k, passes, reset) for k in range(restarts)]
    results = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(workers, restarts)) as pool:
        futures = [pool.submit(run_restart, instance, seed, k, passes, reset, False)
                   for k in range(restarts)]
        for finished, future in enumerate(concurrent.futures.as_completed(futures), 1):
            result = future.result()
            print(f"[restarts] {finished}/{restarts} done (restart {result.restart}: cost "
                  f"{result.score.total})", file=sys.stderr, flush=True)
            results.append(result)
    return sorted(results, key=lambda r: r.restart)


def best_result(results: Sequence[RunResult]) -> RunResult:
    """The cheapest timetable; among equally cheap ones the lowest restart."""
    return min(results, key=lambda r: (r.score.total, r.restart))


# --------------------------------------------------------------------------
# Checking


def check_schedule_cells(instance: Instance, X: Schedule) -> list[str]:
    """Shape, an empty diagonal, and cells that hold a round, NaN or EMPTY_ROUND only."""
    n = instance.n_teams
    if X.shape != (n, n):
        return [f"the timetable has shape {X.shape}, expected {(n, n)}"]
    problems = [f"team {t} meets itself in round {_fmt(X[t, t])}"
                for t in range(n) if X[t, t] != EMPTY_ROUND]
    bad = np.isinf(X)
    problems += [f"game {h}-{a} has round {_fmt(X[h, a])}" for h, a in zip(*np.nonzero(bad))]
    return problems


def check_games(instance: Instance, games: Sequence[Game]) -> list[str]:
    """Checks a list of (round, home, away) games against the model's rules.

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
    problems += [f"team {t} plays {count} games in round {_fmt(r)}"
                 for (t, r), count in sorted(per_round.items()) if count > 1]

    rounds_of_pair = {(home, away): round_ for round_, home, away in games}
    for (home, away), round_ in sorted(rounds_of_pair.items()):
        back = rounds_of_pair.get((away, home))
        if home < away and back is not None and abs(round_ - back) < instance.m:
            problems.append(f"{home}-{away} (round {_fmt(round_)}) and {away}-{home} "
                            f"(round {_fmt(back)}) are less than m={instance.m} rounds apart")

    for round_, home, away in games:
        if round_ not in instance.sets_home.get(home, []):
            problems.append(f"{home}-{away} in round {_fmt(round_)}: not a home round of {home}")
        if int(round_) in instance.sets_forbidden.get(away, []):
            problems.append(f"{home}-{away} in round {_fmt(round_)}: team {away} cannot travel")

    spacing = max(instance.r_max, 2)
    for team, rounds in enumerate(rounds_by_team(games, instance.n_teams)):
        for earlier, later in zip(rounds, rounds[1:]):
            if 0 < later - earlier and later - earlier + 1 < spacing:
                problems.append(f"team {team} plays in rounds {_fmt(earlier)} and {_fmt(later)}, "
                                f"closer than r_max={instance.r_max} allows")
    return problems


def check_timetable(instance: Instance, X: Schedule) -> list[str]:
    problems = check_schedule_cells(instance, X)
    if not problems:
        problems = check_games(instance, scheduled_games(X))
    return problems


# --------------------------------------------------------------------------
# Output


def _fmt(round_: float) -> str:
    return f"{round_:g}"


def _json_round(round_: float) -> int | float:
    return int(round_) if float(round_).is_integer() else round_


def print_instance(instance: Instance, out: TextIO) -> None:
    home_rounds = sum(len(rounds) for rounds in instance.sets_home.values())
    forbidden = sum(len(rounds) for rounds in instance.sets_forbidden.values())
    print(f"{instance.n_teams} teams, {home_rounds} candidate home rounds, {forbidden} "
          f"forbidden away rounds; m={instance.m}, r_max={instance.r_max}, p={instance.p}, "
          f"rest penalties {instance.penalties}", file=out)


def print_timetable(instance: Instance, X: Schedule, out: TextIO) -> None:
    """Round by round, 'h-a' for home team h hosting away team a, then the idle teams."""
    by_round: dict[float, list[tuple[int, int]]] = collections.defaultdict(list)
    for round_, home, away in scheduled_games(X):
        by_round[round_].append((home, away))
    width = len(str(instance.n_teams - 1))
    for round_, games in sorted(by_round.items()):
        playing = {t for game in games for t in game}
        idle = [str(t) for t in range(instance.n_teams) if t not in playing]
        cells = "  ".join(f"{h:>{width}}-{a:<{width}}" for h, a in games)
        rest = f"   idle: {' '.join(idle)}" if idle else ""
        print(f"round {_fmt(round_):>3}:  {cells}{rest}", file=out)


def print_summary(instance: Instance, result: RunResult, problems: Sequence[str],
                  solve_seconds: Sequence[float], out: TextIO) -> None:
    score = result.score
    print(f"total cost: {score.total} (rest penalties {score.rest_penalty} + "
          f"{score.unplaced} unplaced x p={instance.p}); after construction "
          f"{result.construction.total}, {result.improvements} improvements", file=out)
    unplaced = unplaced_games(result.X)
    listed = ", ".join(f"{h}-{a}" for h, a in unplaced) if unplaced else "none"
    print(f"unplaced games: {listed}", file=out)
    if problems:
        print(f"constraint check: FAILED, {len(problems)} violations", file=out)
        for problem in problems:
            print(f"  {problem}", file=out)
    else:
        print(f"constraint check: ok ({len(scheduled_games(result.X))} games: pairs once, one "
              f"game per team and round, separation m={instance.m}, home and away rounds, "
              f"r_max={instance.r_max})", file=out)
    if solve_seconds:
        print(f"solve: {len(solve_seconds)} calls, "
              f"{statistics.fmean(solve_seconds) * 1e6:.1f} us mean, "
              f"{max(solve_seconds) * 1e6:.1f} us max", file=out)


def timetable_json(instance: Instance, result: RunResult, seed: int) -> dict[str, Any]:
    """The timetable for other tools; --instance reads the "instance" member back."""
    score = result.score
    return {
        "instance": instance.to_json(),
        "seed": seed,
        "restart": result.restart,
        "cost": {"total": score.total, "rest_penalty": score.rest_penalty,
                 "unplaced": score.unplaced},
        "games": [{"round": _json_round(r), "home": h, "away": a}
                  for r, h, a in scheduled_games(result.X)],
        "unplaced": [{"home": h, "away": a} for h, a in unplaced_games(result.X)],
    }


def plot_timetable(instance: Instance, X: Schedule, path: str) -> bool:
    """Draws teams x rounds, each cell naming the opponent (home cells dark, away cells light).

    Returns False, after saying how to get matplotlib, when it is not installed.
    """
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("note: --plot needs matplotlib (pip install matplotlib); no plot drawn",
              file=sys.stderr)
        return False
    games = scheduled_games(X)
    rounds = sorted({r for r, _, _ in games} | {r for rs in instance.sets_home.values() for r in rs})
    column = {r: k for k, r in enumerate(rounds)}
    kind = np.zeros((instance.n_teams, len(rounds)))
    figure, axes = plt.subplots(figsize=(0.45 * len(rounds) + 2, 0.4 * instance.n_teams + 1.5))
    for round_, home, away in games:
        kind[home, column[round_]] = 2
        kind[away, column[round_]] = 1
        axes.text(column[round_], home, str(away), ha="center", va="center", color="white",
                  fontsize=7)
        axes.text(column[round_], away, f"@{home}", ha="center", va="center", fontsize=6)
    axes.imshow(kind, cmap="Blues", vmin=0, vmax=2.5, aspect="auto")
    axes.set_xticks(range(len(rounds)), [_fmt(r) for r in rounds], fontsize=7)
    axes.set_yticks(range(instance.n_teams))
    axes.set_xlabel("round")
    axes.set_ylabel("team")
    axes.set_title("home games (dark, opponent) and away games (light, @host)")
    figure.tight_layout()
    figure.savefig(path, dpi=120)
    plt.close(figure)
    return True


# --------------------------------------------------------------------------
# Command line


def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Construct a double round-robin timetable with brisval's exact "
                    "home-team solve, then improve it.")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--teams", type=int, metavar="N",
                        help="generate an instance for N teams (default: the embedded 10-team "
                             "instance)")
    source.add_argument("--instance", metavar="FILE",
                        help="read the model's tables from a JSON file (keys n_teams, sets_home, "
                             "sets_forbidden, m, p, r_max, penalties), or from a timetable "
                             "written by --json")
    parser.add_argument("--seed", type=int, default=0,
                        help="seed of the generated instance and of the heuristic (default 0)")
    parser.add_argument("--passes", type=int, default=400, metavar="P",
                        help="improvement passes per restart (default 400)")
    parser.add_argument("--reset", type=int, default=3, metavar="K",
                        help="teams planned again in each improvement pass (default 3)")
    parser.add_argument("--workers", type=int, default=1, metavar="N",
                        help="worker processes for the restarts (default 1: in this process)")
    parser.add_argument("--restarts", type=int, metavar="R",
                        help="independent restarts, the best one is kept (default: --workers)")
    parser.add_argument("--json", metavar="FILE", help="write the timetable as JSON")
    parser.add_argument("--plot", metavar="FILE", help="draw the timetable (needs matplotlib)")
    args = parser.parse_args(argv)
    if args.teams is not None and args.teams < 2:
        parser.error("--teams needs at least 2 teams")
    for name in ("passes", "reset"):
        if getattr(args, name) < 0:
            parser.error(f"--{name} cannot be negative")
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.restarts is None:
        args.restarts = args.workers
    elif args.restarts < 1:
        parser.error("--restarts must be at least 1")
    return args


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the heuristic; 0 when the timetable passes the check, 1 when not, 2 on bad input."""
    args = parse_args(argv)
    if args.instance is not None:
        try:
            instance = load_instance(args.instance)
        except InstanceError as exc:
            print(f"error: {args.instance}: {exc}", file=sys.stderr)
            return 2
    elif args.teams is not None:
        instance = generate_instance(args.teams, args.seed)
    else:
        instance = embedded_instance()

    out = sys.stdout
    print_instance(instance, out)
    print(f"seed {args.seed}, {args.restarts} restart(s) on {args.workers} worker(s), "
          f"{args.passes} improvement passes resetting {args.reset} teams\n", file=out)
    results = run_restarts(instance, args.seed, args.restarts, args.workers, args.passes,
                           args.reset)
    best = best_result(results)
    problems = check_timetable(instance, best.X)

    print_timetable(instance, best.X, out)
    print(file=out)
    if len(results) > 1:
        costs = ", ".join(str(r.score.total) for r in results)
        print(f"restart costs: {costs}; best restart {best.restart}", file=out)
    all_seconds = [s for r in results for s in r.solve_seconds]
    print_summary(instance, best, problems, all_seconds, out)

    if args.json is not None:
        with open(args.json, "w", encoding="utf-8") as file:
            json.dump(timetable_json(instance, best, args.seed), file, indent=1)
            file.write("\n")
        print(f"timetable written to {args.json}", file=out)
    if args.plot is not None and plot_timetable(instance, best.X, args.plot):
        print(f"plot written to {args.plot}", file=out)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
