"""A fixed workload of solve calls, for instruction counting under callgrind.

    python bench/fixed_workload.py --size 20 --calls 64 --run 64

records the workload of `--size` teams (bench/workload.py), makes `--calls`
copies of its states (cycling through them), and then calls solve on the first
`--run` copies. Runs with `--run 0` and `--run K` do the same work apart from
those K solve calls, so the difference of their instruction counts, divided by
K, is the count per call. Prints a JSON line describing the workload.
"""

import argparse
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from workload import make_workload  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=20)
    parser.add_argument("--calls", type=int, default=64)
    parser.add_argument("--run", type=int, required=True)
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()
    if not 0 <= args.run <= args.calls:
        parser.error("--run must lie between 0 and --calls")

    workload = make_workload(args.size, args.seed)
    solver = workload.model.instance()
    picked = [workload.states[i % len(workload.states)] for i in range(args.calls)]
    copies = [state.x.copy() for state in picked]
    teams = [state.team for state in picked]

    solve = solver.solve
    for i in range(args.run):
        solve(copies[i], teams[i])

    sizes = [workload.problem_size(t) for t in teams]
    print(json.dumps({
        "n": args.size,
        "calls": args.calls,
        "run": args.run,
        "N_mean": sum(sizes) / len(sizes),
        "workload_fingerprint": workload.fingerprint(),
    }))


if __name__ == "__main__":
    main()
