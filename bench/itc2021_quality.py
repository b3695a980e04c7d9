"""The example solver's quality on ITC2021 instances, as a table beside the best known.

ITC2021 instances, via QOBLIB, CC BY 4.0 (examples/data/itc2021/ by default).

Runs `python -m heuristic --instance FILE --out ... --json ...` on every instance
of a folder, with the flags given after `--`, a few at a time. Every solution
written is then read back with `--evaluate` (the checker, from the file alone),
and so is the folder's best-known solution, so that both columns of the table
are the checker's values. Prints a Markdown table and the median of
(objective + 10) / (best known + 10) over the instances (infeasible ones count
as infinitely bad).

    .venv/bin/python bench/itc2021_quality.py --jobs 4 --into runs/q1 -- \\
        --time-limit 120 --workers 2 --seed 1

The folder named by --into must not exist: the run writes only there.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import math
import os
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
EXAMPLES = ROOT / "examples"
DEFAULT_FOLDER = EXAMPLES / "data" / "itc2021"


def run_tool(args: list[str], log: pathlib.Path) -> int:
    env = dict(os.environ, PYTHONPATH=str(EXAMPLES))
    with log.open("w") as out:
        return subprocess.run([sys.executable, "-m", "heuristic", *args], stdout=out,
                              stderr=subprocess.STDOUT, env=env, stdin=subprocess.DEVNULL,
                              check=False).returncode


def evaluated(instance: pathlib.Path, solution: pathlib.Path, into: pathlib.Path,
              stem: str) -> tuple[int, int] | None:
    """The checker's (infeasibility, objective) of a solution file."""
    checked = into / f"{stem}.json"
    if run_tool(["--instance", str(instance), "--evaluate", str(solution), "--json",
                 str(checked)], into / f"{stem}.log") != 0:
        return None
    data = json.loads(checked.read_text())
    return data["infeasibility"], data["objective"]


def one_instance(instance: pathlib.Path, flags: list[str], into: pathlib.Path) -> dict:
    name = instance.stem
    solution, result = into / f"{name}_sol.xml", into / f"{name}.json"
    code = run_tool(["--instance", str(instance), "--out", str(solution), "--json", str(result),
                     *flags], into / f"{name}.log")
    row: dict = {"instance": name, "exit": code}
    if code == 0:
        data = json.loads(result.read_text())
        row["found"] = data["infeasibility"], data["objective"]
        row["rates"] = data.get("moves_per_second", {})
        row["recheck"] = evaluated(instance, solution, into, f"{name}_recheck")
    best = instance.parent / "solutions" / f"{name}_sol.xml"
    row["best"] = evaluated(instance, best, into, f"{name}_best") if best.exists() else None
    return row


def ratio(row: dict) -> float:
    found, best = row.get("found"), row.get("best")
    if found is None or best is None or found[0] > 0:
        return math.inf
    return (found[1] + 10) / (best[1] + 10)


def table(rows: list[dict]) -> list[str]:
    lines = ["| instance | best known | found | re-checked | ratio | local moves/s |",
             "|---|---|---|---|---|---|"]
    for row in rows:
        def shown(value: tuple[int, int] | None) -> str:
            return "–" if value is None else f"{value[0]} / {value[1]}"
        r = ratio(row)
        rate = row.get("rates", {}).get("local")
        lines.append(f"| {row['instance']} | {shown(row.get('best'))} | {shown(row.get('found'))}"
                     f" | {shown(row.get('recheck'))} | {'–' if math.isinf(r) else f'{r:.2f}'}"
                     f" | {'–' if rate is None else f'{rate:,.0f}'} |")
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--folder", type=pathlib.Path, default=DEFAULT_FOLDER)
    parser.add_argument("--into", type=pathlib.Path, required=True,
                        help="a new folder for the solutions, reports and logs")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("flags", nargs=argparse.REMAINDER, help="-- then the tool's flags")
    args = parser.parse_args()
    flags = args.flags[1:] if args.flags[:1] == ["--"] else args.flags
    instances = sorted(args.folder.glob("*.xml"))
    if not instances:
        parser.error(f"no instance (*.xml) in {args.folder}")
    args.into.mkdir(parents=True, exist_ok=False)
    with concurrent.futures.ThreadPoolExecutor(max(args.jobs, 1)) as pool:
        rows = list(pool.map(lambda path: one_instance(path, flags, args.into), instances))
    print(f"flags: {' '.join(flags)}")
    print("\n".join(table(rows)))
    ratios = sorted(ratio(row) for row in rows)
    feasible = sum(not math.isinf(r) for r in ratios)
    print(f"\nfeasible: {feasible} of {len(rows)}; median ratio: {statistics.median(ratios):.2f}")
    mismatched = [row["instance"] for row in rows if row.get("found") != row.get("recheck")]
    print("re-checked: " + ("all the same" if not mismatched else
                            f"DIFFERENT for {', '.join(mismatched)}"))
    return 1 if mismatched else 0


if __name__ == "__main__":
    raise SystemExit(main())
