"""Writes the padded matrices of the benchmark's timed states to binary files, for the
solver driver (bench/solver_driver.cpp): per state, n_home and N as int64, then the N x N
float64 matrix in row order. One file per n: padded_<n>.bin in the given folder.

    python bench/dump_padded.py OUT_DIR [--sizes 10,20,40,80,160]
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

import run  # noqa: E402
from workload import SIZES, make_workload  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("out", type=Path)
    parser.add_argument("--sizes", type=run.parse_sizes, default=SIZES)
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    settings = run.settings_from(argparse.Namespace(quick=False, sizes=args.sizes, seed=args.seed))
    for n in args.sizes:
        workload = make_workload(n, settings.seed, settings.min_states, settings.repair_passes)
        cases = run.prepare_cases(workload, settings.timed_state_count(n))
        def write(out, cases=cases) -> None:
            for case in cases:
                padded = np.ascontiguousarray(case.padded, dtype=np.float64)
                out.write(np.array([len(case.set_home), padded.shape[0]], dtype=np.int64).tobytes())
                out.write(padded.tobytes())

        run.write_atomic(str(args.out / f"padded_{n}.bin"), write)  # whole, or the old file kept
        print(f"n={n}: {len(cases)} matrices")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
