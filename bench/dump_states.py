"""Writes the benchmark's timed states with their model to binary files, for the pricing
driver (bench/pricing_driver.cpp). Per file (one per workload): n_teams, m, p, spacing_bound,
the penalty table, per team its forbidden rounds and home rounds, then the states (team and
the n x n X in row order). Integers are int64, everything else float64.

    python bench/dump_states.py OUT_DIR [--sizes 10,20,40,80,160] [--itc2021 DIR]
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

import itc2021  # noqa: E402
import run  # noqa: E402
from workload import SIZES, Workload, make_workload  # noqa: E402


def ints(values) -> bytes:
    return np.asarray(list(values), dtype=np.int64).tobytes()


def floats(values) -> bytes:
    return np.asarray(list(values), dtype=np.float64).tobytes()


def write_workload(path: Path, workload: Workload, count: int) -> int:
    model = workload.model
    largest_gap = max(model.penalties, default=0)
    table = [model.penalties.get(d, 0) for d in range(largest_gap + 1)]
    states = workload.timed_states(count)

    def write(out) -> None:
        out.write(ints([model.n_teams]) + floats([model.m, model.p, model.spacing_bound]))
        out.write(ints([len(table)]) + ints(table))
        for team in range(model.n_teams):
            forbidden = model.sets_forbidden.get(team, [])
            home = model.sets_home.get(team, [])
            out.write(ints([len(forbidden)]) + ints(forbidden) + ints([len(home)]) + floats(home))
        out.write(ints([len(states)]))
        for state in states:
            out.write(ints([state.team]) + np.ascontiguousarray(state.x, dtype=np.float64).tobytes())

    run.write_atomic(str(path), write)  # a file of an earlier dump is replaced whole or kept
    return len(states)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("out", type=Path)
    parser.add_argument("--sizes", type=run.parse_sizes, default=SIZES)
    parser.add_argument("--itc2021", type=Path, default=itc2021.DEFAULT_FOLDER)
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    settings = run.settings_from(argparse.Namespace(quick=False, sizes=args.sizes, seed=args.seed))
    for n in args.sizes:
        workload = make_workload(n, settings.seed, settings.min_states, settings.repair_passes)
        count = write_workload(args.out / f"states_{n}.bin", workload, settings.timed_state_count(n))
        print(f"n={n}: {count} states")
    for path in itc2021.instance_files(args.itc2021):
        workload = itc2021.make_itc2021_workload(path, settings.seed, settings.min_states, settings.repair_passes)
        count = write_workload(args.out / f"states_{path.stem}.bin", workload, settings.timed_state_count(workload.n_teams))
        print(f"{path.stem}: {count} states ({itc2021.CREDIT})")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
