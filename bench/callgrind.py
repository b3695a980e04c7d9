"""Instructions per solve call, counted by valgrind's callgrind.

Python cannot toggle callgrind's collection around a call, so the fixed
workload (bench/fixed_workload.py) runs twice under callgrind: once without the
solve calls and once with K of them. Everything else is the same in both runs
(hashing of Python objects is fixed with PYTHONHASHSEED), so
(Ir with K calls - Ir without) / K is the count per call: a noise-free figure
to compare two builds on the same machine.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

FIXED_WORKLOAD = Path(__file__).resolve().parent / "fixed_workload.py"


def valgrind_binary() -> str:
    found = shutil.which("valgrind") or ("/usr/bin/valgrind" if Path("/usr/bin/valgrind").exists() else None)
    if found is None:
        raise SystemExit("valgrind not found (Debian: apt-get install -y valgrind)")
    return found


def total_instructions(out_file: Path) -> int:
    """The `totals:` (or `summary:`) line of a callgrind output file: Ir of the whole run."""
    text = out_file.read_text()
    match = re.search(r"^totals:\s+(\d+)", text, re.MULTILINE) or re.search(
        r"^summary:\s+(\d+)", text, re.MULTILINE
    )
    if match is None:
        raise RuntimeError(f"no instruction total in {out_file}")
    return int(match.group(1))


def count_run(size: int, calls: int, run: int, seed: int, directory: Path) -> tuple[int, dict]:
    out_file = directory / f"callgrind.{run}.out"
    env = dict(os.environ, PYTHONHASHSEED="0")
    command = [
        valgrind_binary(),
        "--tool=callgrind",
        f"--callgrind-out-file={out_file}",
        sys.executable,
        str(FIXED_WORKLOAD),
        f"--size={size}",
        f"--calls={calls}",
        f"--run={run}",
        f"--seed={seed}",
    ]
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"callgrind run failed ({done.returncode}):\n{done.stderr[-2000:]}")
    description = json.loads(done.stdout.strip().splitlines()[-1])
    return total_instructions(out_file), description


def instructions_per_solve(size: int, calls: int, seed: int) -> dict:
    with tempfile.TemporaryDirectory(prefix="brisval-callgrind-") as tmp:
        baseline, _ = count_run(size, calls, 0, seed, Path(tmp))
        with_calls, description = count_run(size, calls, calls, seed, Path(tmp))
    return {
        **description,
        "ir_baseline": baseline,
        "ir_with_calls": with_calls,
        "ir_per_solve": (with_calls - baseline) / calls,
    }
