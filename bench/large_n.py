"""Time of single `solve` calls at large n, for sizing long runs, and how a repair call grows.

For each n, the benchmark's model (bench/workload.py) is built and two calls are
timed: the first call of a construction (an empty X) and a repair call (the
circle-method timetable filled in, one team's row reset to EMPTY_ROUND). Each is
the median of several calls on fresh copies of X (fewer for the slow sizes).
The exponent of the repair call's time against N is fitted by least squares
over the sizes from n = 160 to 640. Run with `python bench/large_n.py [n ...]`
in an environment with brisval and NumPy (for instance build/venv-bench after
`bash scripts/bench.sh`).
"""

from __future__ import annotations

import statistics
import sys
import time

import numpy as np

from workload import EMPTY_ROUND, circle_games, make_model

DEFAULT_SIZES = (160, 226, 320, 452, 640, 1000, 2000, 3000)
FIT_RANGE = (160, 640)  # n, both ends included


def circle_timetable(n: int) -> np.ndarray:
    """X of the circle-method double round-robin that the model's patterns come from."""
    x = np.full((n, n), EMPTY_ROUND)
    for r, host, guest in circle_games(n):
        x[host, guest] = r
    return x


def median_seconds(call, make_input, repeats: int) -> float:
    """Median over `repeats` calls, each on a fresh input made outside the timer."""
    times = []
    for _ in range(repeats):
        argument = make_input()
        start = time.perf_counter()
        call(argument)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def measure(n: int) -> tuple[int, float, float, float]:
    model = make_model(n, np.random.default_rng([2024, n]))
    solver = model.instance()
    team = 0
    repeats = 15 if n <= 640 else 3
    first = median_seconds(lambda x: solver.solve(x, team), lambda: np.full((n, n), EMPTY_ROUND), repeats)
    full = circle_timetable(n)
    full[team, :] = EMPTY_ROUND
    repair = median_seconds(lambda x: solver.solve(x, team), full.copy, repeats)
    n_home = len(model.sets_home[team])
    return n_home + n - 1, first, repair, 8 * n_home * (n - 1) / 1e6


def main(argv: list[str]) -> None:
    sizes = [int(a) for a in argv] or list(DEFAULT_SIZES)
    print("| n teams | N | first call, empty `X` | repair call | cost matrix |")
    print("|---|---|---|---|---|")
    fit_n, fit_t = [], []
    for n in sizes:
        n_side, first, repair, matrix_mb = measure(n)
        print(f"| {n} | {n_side} | {first:.3g} s | {repair:.3g} s | {matrix_mb:.2g} MB |", flush=True)
        if FIT_RANGE[0] <= n <= FIT_RANGE[1]:
            fit_n.append(n_side)
            fit_t.append(repair)
    if len(fit_n) >= 2:
        slope, _ = np.polyfit(np.log(fit_n), np.log(fit_t), 1)
        print(f"repair call from n = {FIT_RANGE[0]} to {FIT_RANGE[1]}: time grows as N^{slope:.2f}"
              f" (least squares over {len(fit_n)} sizes)")


if __name__ == "__main__":
    main(sys.argv[1:])
