"""The spread of the benchmark's ratios over several runs: per workload and ratio, the
lowest and highest value that the runs gave (each run is one interleaved run of
bench/run.py, written with --json).

    python bench/spread.py RUN1.json RUN2.json RUN3.json [...]
"""

from __future__ import annotations

import json
import sys
from pathlib import Path


def workloads(run: dict) -> list[dict]:
    return run["results"] + run["itc2021"].get("results", [])


def label(result: dict) -> str:
    return result.get("instance") or f"n={result['n']}"


def spread(runs: list[dict]) -> dict[str, dict[str, tuple[float, float]]]:
    """{workload: {ratio: (lowest, highest)}} over the runs that have it."""
    table: dict[str, dict[str, list[float]]] = {}
    for run in runs:
        for result in workloads(run):
            for name, value in result["ratios"].items():
                if value is not None:
                    table.setdefault(label(result), {}).setdefault(name, []).append(value)
    return {w: {name: (min(v), max(v)) for name, v in ratios.items()} for w, ratios in table.items()}


def main(paths: list[str]) -> int:
    if len(paths) < 2:
        print(__doc__)
        return 2
    runs = [json.loads(Path(p).read_text()) for p in paths]
    table = spread(runs)
    names = sorted({name for ratios in table.values() for name in ratios})
    print(f"{len(runs)} runs: lowest-highest of each peer's time over brisval's")
    print("| workload | " + " | ".join(f"`{n}`" for n in names) + " |")
    print("|---|" + "---|" * len(names))
    for workload, ratios in table.items():
        cells = [f"{ratios[n][0]:.2f}-{ratios[n][1]:.2f}x" if n in ratios else "-" for n in names]
        print(f"| {workload} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
