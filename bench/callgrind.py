"""Instructions per solve call, counted by valgrind's callgrind.

Python cannot toggle callgrind's collection around a call, so the fixed
workload (bench/fixed_workload.py) runs twice under callgrind: once without the
solve calls and once with K of them. Everything else is the same in both runs
(hashing of Python objects is fixed with PYTHONHASHSEED, and NumPy's BLAS runs
on one thread: idle BLAS threads spin and would add millions of instructions
that differ from run to run), so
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


def valgrind_command(size: int, calls: int, run: int, seed: int, out_file: Path) -> list[str]:
    return [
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


def instructions_per_solve(size: int, calls: int, seed: int) -> dict:
    """Runs the fixed workload without and with `calls` solve calls (side by side) and subtracts."""
    env = dict(
        os.environ, PYTHONHASHSEED="0", OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1"
    )
    with tempfile.TemporaryDirectory(prefix="brisval-callgrind-") as tmp:
        out_files = {run: Path(tmp) / f"callgrind.{run}.out" for run in (0, calls)}
        processes = {
            run: subprocess.Popen(
                valgrind_command(size, calls, run, seed, out_file),
                env=env,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
            )
            for run, out_file in out_files.items()
        }
        outputs = {run: process.communicate() for run, process in processes.items()}
        for run, process in processes.items():
            if process.returncode != 0:
                raise RuntimeError(f"callgrind run failed ({process.returncode}):\n{outputs[run][1][-2000:]}")
        baseline = total_instructions(out_files[0])
        with_calls = total_instructions(out_files[calls])
    description = json.loads(outputs[calls][0].strip().splitlines()[-1])
    return {
        **description,
        "ir_baseline": baseline,
        "ir_with_calls": with_calls,
        "ir_per_solve": (with_calls - baseline) / calls,
    }
