"""Time of single `solve` calls at large n, for sizing long runs.

For each n, the benchmark's model (bench/workload.py) is built and two calls are
timed once each: the first call of a construction (an empty X) and a repair
call (the circle-method timetable filled in, one team's row reset to
EMPTY_ROUND). Run with `python bench/large_n.py [n ...]` in an environment with
brisval and NumPy (for instance build/venv-bench after `bash scripts/bench.sh`).
"""

from __future__ import annotations

import sys
import time

import numpy as np

from workload import EMPTY_ROUND, circle_games, make_model

DEFAULT_SIZES = (500, 1000, 2000, 3000)


def circle_timetable(n: int) -> np.ndarray:
    """X of the circle-method double round-robin that the model's patterns come from."""
    x = np.full((n, n), EMPTY_ROUND)
    for r, host, guest in circle_games(n):
        x[host, guest] = r
    return x


def seconds(call) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def measure(n: int) -> tuple[int, float, float, float]:
    model = make_model(n, np.random.default_rng([2024, n]))
    solver = model.instance()
    team = 0
    first = seconds(lambda: solver.solve(np.full((n, n), EMPTY_ROUND), team))
    x = circle_timetable(n)
    x[team, :] = EMPTY_ROUND
    repair = seconds(lambda: solver.solve(x, team))
    n_home = len(model.sets_home[team])
    return n_home + n - 1, first, repair, 8 * n_home * (n - 1) / 1e6


def main(argv: list[str]) -> None:
    sizes = [int(a) for a in argv] or list(DEFAULT_SIZES)
    print("| n teams | N | first call, empty `X` | repair call | cost matrix |")
    print("|---|---|---|---|---|")
    for n in sizes:
        n_side, first, repair, matrix_mb = measure(n)
        print(f"| {n} | {n_side} | {first:.3g} s | {repair:.3g} s | {matrix_mb:.0f} MB |", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
