"""Benchmark of Brisval.solve against what a careful user would write instead.

Two workloads of recorded calls of a construction heuristic: the synthetic one
(bench/workload.py, double round-robins of n teams) and, when the instances are
at hand, the real one (bench/itc2021.py: the model of each ITC2021 instance;
ITC2021 instances, via QOBLIB, CC BY 4.0). Each workload is replayed by every
contender on copies of the same states, in the same process, interleaved: one
batch of solve, one of create_cost_matrix, one of each peer, then again, many
times. A batch is one pass over a cycle of different states, timed with
perf_counter_ns; the figure per contender is the median over the batches of
the time per call.

Contenders:
  solve               Brisval.solve(X, t): pricing, padding, the exact assignment, write-back
  create_cost_matrix  Brisval.create_cost_matrix(X, t, sets_home[t], other teams)
  price_blocked       the same matrix in NumPy, broadcast in cache-sized blocks (bench/peers.py)
  price_search        the same matrix in NumPy, by binary search in sorted games (bench/peers.py)
  step_blocked        the whole step: price_blocked, padding, scipy.optimize.linear_sum_assignment
  step_search         the whole step: price_search, padding, scipy.optimize.linear_sum_assignment
  scipy_lsa           linear_sum_assignment alone on the padded matrix
  lapjv               lap.lapjv of the `lap` distribution alone on the padded matrix (when installed)
  lapjvh              lap.lapjvh of the `lapx` distribution alone on the padded matrix (when installed)

Before timing, every solve total of the workload is checked against the optimum
that SciPy finds on the same padded matrix, the row that solve wrote is checked
against that total, and both NumPy pricings are checked to equal
create_cost_matrix bit for bit. Any mismatch makes the run exit with status 1.

Usage:
  python bench/run.py [--sizes 10,20,40] [--quick] [--itc2021 DIR] [--json FILE] [--plot FILE.png]
  python bench/run.py --callgrind [--callgrind-size 20] [--callgrind-calls 64]
"""

from __future__ import annotations

import argparse
import gc
import json
import math
import os
import platform
import statistics
import subprocess
import sys
import time
import tracemalloc
from dataclasses import dataclass
from functools import partial
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
# The example tool's output handling (standard library only): checked paths, whole files.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))

import numpy as np  # noqa: E402
import scipy  # noqa: E402

import brisval  # noqa: E402
import itc2021  # noqa: E402
import peers  # noqa: E402
from heuristic.files import PathError, check_writable, write_atomic  # noqa: E402
from callgrind import instructions_per_solve  # noqa: E402
from workload import SIZES, Workload, make_workload  # noqa: E402

# The peers that price in NumPy, by contender name; a step prices, pads and runs SciPy.
PRICINGS = {"price_blocked": peers.price, "price_search": peers.price_by_search}
STEPS = {"step_blocked": peers.price, "step_search": peers.price_by_search}
NUMPY_PEERS = (*PRICINGS, *STEPS)

CONTENDERS = (
    "solve",
    "create_cost_matrix",
    "price_blocked",
    "price_search",
    "step_blocked",
    "step_search",
    "scipy_lsa",
    "lapjv",
    "lapjvh",
)
# The assignment solvers of the package index, with whether each is installed.
LAP_SOLVERS = {"lapjv": peers.LAPJV_AVAILABLE, "lapjvh": peers.LAPJVH_AVAILABLE}

# What one solve allocates, per the core's design: of the padded N x N matrix only
# the n_home priced rows are stored, plus one row that every unplaced-opponent row
# shares; the solver keeps, per priced row, a bit set of its zero-slack columns (one
# 64-bit word per 64 columns) and where it ends, and vectors of length N.
BRISVAL_MEMORY_MODEL = (
    "8 (n_home + 1) N + 8 n_home (ceil(N / 64) + 1) + O(N) bytes (one n_home x N float64 matrix,"
    " one shared row of length N, one zero-column bit set per priced row, O(N) vectors)"
)


def solve_memory_bytes(n_home: int, size: int) -> int:
    return 8 * (n_home + 1) * size + 8 * n_home * (-(-size // 64) + 1)


# --- settings -------------------------------------------------------------------


@dataclass(frozen=True)
class Settings:
    sizes: tuple[int, ...]
    seed: int
    min_states: int  # states recorded per workload, at least
    repair_passes: int  # destroy-and-repair passes, at least
    seconds_per_size: float  # timing budget per n (soft; min_reps wins)
    min_reps: int
    max_reps: int

    def timed_state_count(self, n: int) -> int:
        """Different states per batch: enough that no solve is repeated within a batch."""
        return max(8, min(64, 2560 // n))


def settings_from(args: argparse.Namespace) -> Settings:
    if args.quick:
        sizes = args.sizes or (10, 20, 40)
        return Settings(sizes, args.seed, 32, 1, 0.5, 3, 15)
    return Settings(args.sizes or SIZES, args.seed, 64, 3, 10.0, 7, 200)


# --- one timed state -------------------------------------------------------------


@dataclass
class Case:
    """A state prepared for every contender: same X, same team, same lists."""

    x: np.ndarray
    team: int
    set_home: list[float]  # sets_home[team], as solve looks it up
    opponents: list[int]  # every other team, ascending, as solve builds them
    set_home_array: np.ndarray
    opponents_array: np.ndarray
    padded: np.ndarray  # the square matrix of the solve, from create_cost_matrix

    @property
    def problem_size(self) -> int:
        return len(self.set_home) + len(self.opponents)


def prepare_cases(workload: Workload, count: int) -> list[Case]:
    model = workload.model
    solver = model.instance()
    cases = []
    for state in workload.timed_states(count):
        set_home = list(model.sets_home[state.team])
        opponents = workload.opponents(state.team)
        costs = solver.create_cost_matrix(state.x, state.team, set_home, opponents)
        cases.append(
            Case(
                x=state.x,
                team=state.team,
                set_home=set_home,
                opponents=opponents,
                set_home_array=np.asarray(set_home),
                opponents_array=np.asarray(opponents, dtype=np.intp),
                padded=peers.pad(costs, float(model.p)),
            )
        )
    return cases


# --- checks, outside any timing ---------------------------------------------------


def totals_agree(a: float, b: float) -> bool:
    return a == b or abs(a - b) <= 1e-12 * max(abs(a), abs(b))


def row_total(state, padded: np.ndarray, set_home: list[float], opponents: list[int], p: float):
    """The total of the assignment that solve wrote into row `team`, or None if it is no assignment."""
    written = state.row_after[opponents]
    round_rows = {r: j for j, r in enumerate(set_home)}
    used, total = set(), 0.0
    for column, value in enumerate(written):
        if math.isnan(value):
            total += p
            continue
        row = round_rows.get(float(value))
        if row is None or row in used:
            return None
        used.add(row)
        total += padded[row, column]
    others_unchanged = np.array_equal(
        np.delete(state.row_after, opponents), np.delete(state.x[state.team], opponents), equal_nan=True
    )
    return total if others_unchanged else None


def check_solve_totals(workload: Workload) -> dict:
    """Every recorded solve against SciPy's optimum on the same padded matrix."""
    model = workload.model
    solver = model.instance()
    p = float(model.p)
    total_mismatches = row_mismatches = 0
    for state in workload.states:
        set_home = list(model.sets_home[state.team])
        opponents = workload.opponents(state.team)
        padded = peers.pad(solver.create_cost_matrix(state.x, state.team, set_home, opponents), p)
        optimum = peers.scipy_lsa(padded)
        if not totals_agree(state.total, optimum):
            total_mismatches += 1
        written = row_total(state, padded, set_home, opponents, p)
        if written is None or not totals_agree(written, state.total):
            row_mismatches += 1
    return {"checked": len(workload.states), "total": total_mismatches, "row": row_mismatches}


def check_pricing(workload: Workload, cases: list[Case], tables: peers.PricingTables) -> int:
    """Both NumPy pricings against create_cost_matrix, bit for bit, on every timed state."""
    solver = workload.model.instance()
    mismatches = 0
    for case in cases:
        ours = solver.create_cost_matrix(case.x, case.team, case.set_home, case.opponents)
        for pricing in PRICINGS.values():
            theirs = pricing(case.x, case.team, case.set_home_array, case.opponents_array, tables)
            if ours.shape != theirs.shape or ours.tobytes() != theirs.tobytes():
                mismatches += 1
    return mismatches


def check_lap_solvers(cases: list[Case]) -> dict[str, int]:
    """Per installed lap solver, the states on which its total differs from SciPy's optimum."""
    return {
        name: sum(not totals_agree(getattr(peers, name)(c.padded), peers.scipy_lsa(c.padded)) for c in cases)
        for name, available in LAP_SOLVERS.items()
        if available
    }


# --- timing ------------------------------------------------------------------------


class Batch:
    """One contender over the cycle of cases: inputs are reset outside the timer."""

    def __init__(self, name: str, workload: Workload, cases: list[Case], tables):
        self.name = name
        self.cases = cases
        self.buffers = [c.x.copy() for c in cases]  # solve and the numpy step write X
        solver = workload.model.instance()
        if name == "solve":
            self.call, self.args = solver.solve, [(b, c.team) for b, c in zip(self.buffers, cases)]
        elif name == "create_cost_matrix":
            self.call = solver.create_cost_matrix
            self.args = [(c.x, c.team, c.set_home, c.opponents) for c in cases]
        elif name in PRICINGS:
            pricing = PRICINGS[name]
            self.call = lambda x, t, h, o: pricing(x, t, h, o, tables)
            self.args = [(c.x, c.team, c.set_home_array, c.opponents_array) for c in cases]
        elif name in STEPS:
            pricing = STEPS[name]
            self.call = lambda x, t, h, o: peers.numpy_scipy_step(x, t, h, o, tables, pricing)
            self.args = [(b, c.team, c.set_home_array, c.opponents_array) for b, c in zip(self.buffers, cases)]
        elif name == "scipy_lsa":
            self.call, self.args = peers.scipy_lsa, [(c.padded,) for c in cases]
        elif name in LAP_SOLVERS:
            self.call, self.args = getattr(peers, name), [(c.padded,) for c in cases]
        else:
            raise ValueError(name)

    def reset(self) -> None:
        for buffer, case in zip(self.buffers, self.cases):
            np.copyto(buffer, case.x)

    def run(self) -> float:
        """Microseconds per call over one pass through the cases."""
        self.reset()
        call, args = self.call, self.args
        start = time.perf_counter_ns()
        for a in args:
            call(*a)
        return (time.perf_counter_ns() - start) / len(args) / 1000.0


def time_interleaved(batches: list[Batch], settings: Settings) -> dict[str, list[float]]:
    """A B C ... A B C ...: every repetition runs one batch of each contender."""
    samples: dict[str, list[float]] = {b.name: [] for b in batches}
    gc.collect()
    gc.disable()
    try:
        warm_up = time.perf_counter()
        for batch in batches:
            batch.run()
        per_rep = time.perf_counter() - warm_up
        reps = int(settings.seconds_per_size / max(per_rep, 1e-9))
        reps = max(settings.min_reps, min(settings.max_reps, reps))
        for _ in range(reps):
            for batch in batches:
                samples[batch.name].append(batch.run())
    finally:
        gc.enable()
    return samples


def summarise(values: list[float]) -> dict:
    q = statistics.quantiles(values, n=4) if len(values) >= 2 else [values[0]] * 3
    return {
        "median_us": statistics.median(values),
        "p25_us": q[0],
        "p75_us": q[2],
        "min_us": min(values),
        "reps": len(values),
    }


# --- memory ------------------------------------------------------------------------


def traced_peak(call) -> int:
    """Peak bytes that Python and NumPy allocate during call() (native solver buffers are untraced)."""
    gc.collect()
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        baseline = tracemalloc.get_traced_memory()[0]
        result = call()
        peak = tracemalloc.get_traced_memory()[1] - baseline
        del result
    finally:
        tracemalloc.stop()
    return peak


def measure_memory(case: Case, tables, contenders: list[str]) -> dict[str, int]:
    x = case.x.copy()
    args = (case.team, case.set_home_array, case.opponents_array, tables)
    measured = {name: partial(pricing, case.x, *args) for name, pricing in PRICINGS.items()}
    measured |= {name: partial(peers.numpy_scipy_step, x, *args, pricing) for name, pricing in STEPS.items()}
    measured |= {name: partial(getattr(peers, name), case.padded) for name in ("scipy_lsa", *LAP_SOLVERS)}
    return {name: traced_peak(call) for name, call in measured.items() if name in contenders}


# --- one workload ----------------------------------------------------------------------


def bench_workload(workload: Workload, settings: Settings, contenders: list[str], label: dict) -> dict:
    """Checks and times one workload; `label` names it in the results (n, or the instance)."""
    started = time.perf_counter()
    tables = peers.PricingTables.from_model(workload.model)
    cases = prepare_cases(workload, settings.timed_state_count(workload.n_teams))

    checks = check_solve_totals(workload)
    checks["pricing"] = check_pricing(workload, cases, tables)
    checks["pricing_checked"] = len(cases) * len(PRICINGS)
    checks["lap_solvers"] = check_lap_solvers(cases)

    batches = [Batch(name, workload, cases, tables) for name in contenders]
    samples = time_interleaved(batches, settings)
    times = {name: summarise(values) for name, values in samples.items()}

    sizes = [c.problem_size for c in cases]
    largest = max(cases, key=lambda c: c.problem_size)
    memory = {
        "solve_computed_bytes": solve_memory_bytes(len(largest.set_home), largest.problem_size),
        "peers_traced_peak_bytes": measure_memory(largest, tables, contenders),
        "at_N": largest.problem_size,
    }
    return {
        **label,
        "n": workload.n_teams,
        "model": workload.model.describe(),
        "workload_fingerprint": workload.fingerprint(),
        "states_recorded": len(workload.states),
        "states_timed": len(cases),
        "N_mean": statistics.fmean(sizes),
        "N_range": [min(sizes), max(sizes)],
        "checks": checks,
        "times": times,
        "samples_us": samples,
        "memory": memory,
        "seconds": time.perf_counter() - started,
    }


def bench_synthetic(settings: Settings, contenders: list[str]) -> list[dict]:
    results = []
    for n in settings.sizes:
        print(f"synthetic n={n}: recording workload, checking, timing ...", file=sys.stderr, flush=True)
        workload = make_workload(n, settings.seed, settings.min_states, settings.repair_passes)
        results.append(bench_workload(workload, settings, contenders, {}))
    return results


def bench_itc2021(folder: Path, settings: Settings, contenders: list[str]) -> list[dict]:
    results = []
    for path in itc2021.instance_files(folder):
        print(f"{path.stem}: recording workload, checking, timing ...", file=sys.stderr, flush=True)
        workload = itc2021.make_itc2021_workload(path, settings.seed, settings.min_states, settings.repair_passes)
        results.append(bench_workload(workload, settings, contenders, {"instance": path.stem}))
    return results


# --- summary -------------------------------------------------------------------------


def median(result: dict, name: str) -> float | None:
    entry = result["times"].get(name)
    return entry["median_us"] if entry else None


def ratio(a: float | None, b: float | None) -> float | None:
    return a / b if a is not None and b else None


# Each peer over what brisval does for the same work: above 1, brisval is faster.
RATIOS = {
    "step_search/solve": ("step_search", "solve"),
    "step_blocked/solve": ("step_blocked", "solve"),
    "scipy_lsa/solve": ("scipy_lsa", "solve"),
    "lapjv/solve": ("lapjv", "solve"),
    "lapjvh/solve": ("lapjvh", "solve"),
    "price_search/create_cost_matrix": ("price_search", "create_cost_matrix"),
    "price_blocked/create_cost_matrix": ("price_blocked", "create_cost_matrix"),
}


def ratios(result: dict, contenders: list[str]) -> dict:
    return {
        label: ratio(median(result, peer), median(result, ours))
        for label, (peer, ours) in RATIOS.items()
        if peer in contenders
    }


def fitted_exponent(sizes: list[float], values: list[float]) -> float | None:
    """Slope of log(value) against log(N), least squares."""
    if len(sizes) < 2:
        return None
    slope, _ = np.polyfit(np.log(sizes), np.log(values), 1)
    return float(slope)


def exponents(results: list[dict], contenders: list[str]) -> dict:
    """Per contender, the exponent of its median time against the mean N of each workload."""
    sizes = [r["N_mean"] for r in results]
    fitted = {name: fitted_exponent(sizes, [median(r, name) for r in results]) for name in contenders}
    for name in NUMPY_PEERS:
        if name in contenders:
            peaks = [r["memory"]["peers_traced_peak_bytes"][name] for r in results]
            fitted[f"memory:{name}"] = fitted_exponent([r["memory"]["at_N"] for r in results], peaks)
    return fitted


def source_revision() -> str:
    """The checkout's commit, marked "+local changes" when src/ differs from it."""
    root = Path(__file__).resolve().parents[1]
    try:
        head = subprocess.run(
            ["git", "rev-parse", "--short", "HEAD"], cwd=root, capture_output=True, text=True, check=True
        ).stdout.strip()
        dirty = subprocess.run(
            ["git", "status", "--porcelain", "--", "src", "CMakeLists.txt"], cwd=root, capture_output=True, text=True
        ).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
    return head + (" +local changes in src/" if dirty else "")


def machine() -> dict:
    cpu = "unknown"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return {
        "cpu": cpu,
        "logical_cpus": os.cpu_count(),
        "platform": platform.platform(),
        "python": platform.python_version(),
        "numpy": np.__version__,
        "scipy": scipy.__version__,
        # the distribution that installed each timed function of the module `lap`
        "lap.lapjv": peers.LAPJV_SOURCE,
        "lap.lapjvh": peers.LAPJVH_SOURCE,
        "brisval": str(Path(brisval.__file__).name),
        # BRISVAL_BENCH_SOURCE names the build when it was not made from this checkout.
        "source": os.environ.get("BRISVAL_BENCH_SOURCE") or source_revision(),
    }


def format_us(value: float | None) -> str:
    if value is None:
        return "-"
    if value >= 100_000:
        return f"{value / 1000:.0f} ms"
    if value >= 10_000:
        return f"{value / 1000:.1f} ms"
    return f"{value:.1f}" if value < 100 else f"{value:.0f}"


def format_ratio(value: float | None) -> str:
    return "-" if value is None else f"{value:.1f}x"


def format_bytes(value: float) -> str:
    for unit, scale in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if value >= scale:
            return f"{value / scale:.1f} {unit}"
    return f"{value:.0f} B"


def format_exponent(value: float | None) -> str:
    return "-" if value is None else f"N^{value:.2f}"


def print_times(results: list[dict], fitted: dict, contenders: list[str], first: str, key) -> None:
    """The median times, the exponent against N, then the ratios of each peer to brisval."""
    print("median microseconds per call (interleaved batches over different recorded states)")
    rows = []
    for r in results:
        reps = min(t["reps"] for t in r["times"].values())
        rows.append(
            [key(r), f"{r['N_mean']:.0f}", str(r["states_timed"]), str(reps)]
            + [format_us(median(r, name)) for name in contenders]
        )
    rows.append(["exponent", "", "", ""] + [format_exponent(fitted.get(name)) for name in contenders])
    print_table([first, "N", "states", "reps"] + list(contenders), rows)
    print()
    print("ratios: each peer's time over brisval's (above 1: brisval faster)")
    names = list(ratios(results[0], contenders))
    print_table(
        [first] + names,
        [[key(r)] + [format_ratio(v) for v in ratios(r, contenders).values()] for r in results],
    )


def print_memory(results: list[dict], fitted: dict, contenders: list[str]) -> None:
    print("working memory per call, at the largest N of each synthetic size")
    print(f"  solve (computed): {BRISVAL_MEMORY_MODEL}")
    peer_names = [name for name in (*NUMPY_PEERS, "scipy_lsa", *LAP_SOLVERS) if name in contenders]
    rows = []
    for r in results:
        mem = r["memory"]
        ours = mem["solve_computed_bytes"]
        row = [str(r["n"]), str(mem["at_N"]), format_bytes(ours)]
        for name in peer_names:
            peak = mem["peers_traced_peak_bytes"][name]
            row.append(f"{format_bytes(peak)} ({peak / ours:.1f}x)")
        rows.append(row)
    print_table(["n", "N", "solve"] + [f"{name} (x solve)" for name in peer_names], rows)
    for name in NUMPY_PEERS:
        value = fitted.get(f"memory:{name}")
        if value is not None:
            print(f"  {name} traced peak grows as N^{value:.2f}")
    print("  (peers: tracemalloc peak of NumPy/Python allocations; native buffers inside")
    print("   linear_sum_assignment, lapjv and lapjvh are not traced, they are O(N))")


def print_checks(results: list[dict], key) -> None:
    for r in results:
        c = r["checks"]
        lap_note = "".join(f", {name} totals differing {count}" for name, count in c["lap_solvers"].items())
        print(
            f"  {key(r)}: solve calls checked {c['checked']}: total != scipy optimum {c['total']}, "
            f"written row inconsistent {c['row']}; numpy pricings != create_cost_matrix "
            f"{c['pricing']} of {c['pricing_checked']}{lap_note}; workload {r['workload_fingerprint']}"
        )


def synthetic_key(r: dict) -> str:
    return str(r["n"])


def instance_key(r: dict) -> str:
    return f"{r['instance']} (n={r['n']})"


LEGEND = """contenders (each on the same recorded states):
  solve               Brisval.solve: pricing, padding, the exact assignment, write-back
  create_cost_matrix  brisval's pricing alone
  price_blocked       the NumPy pricing, broadcast in cache-sized blocks of opponents
  price_search        the NumPy pricing, by binary search in each opponent's sorted games
  step_blocked        price_blocked + padding + scipy.optimize.linear_sum_assignment
  step_search         price_search + padding + scipy.optimize.linear_sum_assignment
  scipy_lsa           SciPy's linear_sum_assignment alone, on the padded matrix built beforehand
  lapjv, lapjvh       lap.lapjv (`lap` distribution), lap.lapjvh (`lapx`) alone, on the same matrix"""


def print_report(info: dict, synthetic: dict, real: dict, contenders: list[str]) -> None:
    print(f"machine: {info['cpu']} ({info['logical_cpus']} logical CPUs), {info['platform']}")
    print(
        f"python {info['python']}, numpy {info['numpy']}, scipy {info['scipy']}, "
        f"lap.lapjv from {info['lap.lapjv'] or 'not installed'}, "
        f"lap.lapjvh from {info['lap.lapjvh'] or 'not installed'}, {info['brisval']}"
    )
    print(f"checkout: {info['source']} (the installed module is assumed to be built from it)")
    print()
    print(LEGEND)
    print()
    print("== synthetic workload: double round-robins of n teams (bench/workload.py)")
    print_times(synthetic["results"], synthetic["fitted_exponents_vs_N"], contenders, "n", synthetic_key)
    print()
    print(f"== real instances: ITC2021 ({itc2021.CREDIT})")
    if real["results"]:
        print_times(real["results"], real["fitted_exponents_vs_N"], contenders, "instance", instance_key)
    else:
        print(f"  skipped: {real['skipped']}")
    print()
    print_memory(synthetic["results"], synthetic["fitted_exponents_vs_N"], contenders)
    print()
    print("correctness (outside timing)")
    print_checks(synthetic["results"], lambda r: f"n={r['n']:<4}")
    print_checks(real["results"], instance_key)


def print_table(header: list[str], rows: list[list[str]]) -> None:
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(header)]
    print("  " + "  ".join(h.rjust(w) for h, w in zip(header, widths)))
    for row in rows:
        print("  " + "  ".join(cell.rjust(w) for cell, w in zip(row, widths)))


def mismatch_count(results: list[dict]) -> int:
    return sum(r["checks"]["total"] + r["checks"]["row"] + r["checks"]["pricing"] for r in results)


def write_plot(path: Path, synthetic: list[dict], real: list[dict], contenders: list[str]) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    fig, ax = plt.subplots(figsize=(7, 5))
    for i, name in enumerate(contenders):
        colour = f"C{i}"
        ax.plot([r["N_mean"] for r in synthetic], [median(r, name) for r in synthetic],
                marker="o", color=colour, label=name)
        if real:
            ax.plot([r["N_mean"] for r in real], [median(r, name) for r in real],
                    marker="s", linestyle="none", color=colour)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ticks = [r["N_mean"] for r in synthetic + real]
    ax.set_xticks(ticks, [f"{size:.0f}" for size in ticks], fontsize=8)
    ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    ax.set_xlabel("problem size N = n_home + n_opp (mean over the timed states)")
    ax.set_ylabel("median time per call [us]")
    title = "brisval solve vs NumPy/SciPy peers: synthetic (lines)"
    ax.set_title(title + (", ITC2021 instances (squares)" if real else ""), fontsize=10)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    if real:
        fig.text(0.01, 0.01, itc2021.CREDIT, fontsize=7, alpha=0.7)
    fig.tight_layout()
    write_atomic(str(path), lambda file: fig.savefig(file, format=path.suffix.lstrip(".") or None, dpi=120))
    plt.close(fig)


# --- entry point ------------------------------------------------------------------------


def parse_sizes(text: str) -> tuple[int, ...]:
    sizes = tuple(int(part) for part in text.split(",") if part.strip())
    if not sizes or any(n < 2 or n % 2 for n in sizes):
        raise argparse.ArgumentTypeError("sizes are even team counts of at least 2, e.g. 10,20,40")
    return sizes


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=parse_sizes, help="team counts, e.g. 10,20,40 (default: 10,20,40,80,160)")
    parser.add_argument("--quick", action="store_true", help="a short run: fewer sizes, states and repetitions")
    parser.add_argument("--seed", type=int, default=2024, help="workload seed (default 2024)")
    parser.add_argument(
        "--itc2021", type=Path, default=itc2021.DEFAULT_FOLDER,
        help=f"folder of ITC2021 instance files (default {itc2021.DEFAULT_FOLDER})",
    )
    parser.add_argument("--json", type=Path, help="write all figures to this JSON file")
    parser.add_argument("--plot", type=Path, help="write a log-log plot of time against N to this PNG")
    parser.add_argument("--callgrind", action="store_true", help="count instructions per solve under valgrind instead")
    parser.add_argument("--callgrind-size", type=int, default=20, help="teams in the fixed callgrind workload (default 20)")
    parser.add_argument("--callgrind-calls", type=int, default=64, help="solve calls counted (default 64)")
    args = parser.parse_args(argv)
    check_output(parser, "--json", args.json)
    check_output(parser, "--plot", args.plot)
    return args


def check_output(parser: argparse.ArgumentParser, option: str, path: Path | None) -> None:
    """Before a run of minutes: the output must be a file the run can write or replace."""
    if path is None:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    try:
        check_writable(f"{option} {path}", os.path.realpath(path))
    except PathError as exc:
        parser.error(str(exc))


def write_json(path: Path, payload: dict) -> None:
    write_atomic(str(path), lambda file: file.write((json.dumps(payload, indent=1) + "\n").encode()))
    print(f"figures written to {path}")


def run_callgrind(args: argparse.Namespace, info: dict) -> int:
    figures = instructions_per_solve(args.callgrind_size, args.callgrind_calls, args.seed)
    print(f"machine: {info['cpu']}; python {info['python']}, numpy {info['numpy']}; checkout {info['source']}")
    print(
        f"callgrind: {figures['ir_per_solve']:.0f} instructions (Ir) per solve call "
        f"(n={figures['n']}, N={figures['N_mean']:.1f} on average, {figures['calls']} calls, "
        f"workload {figures['workload_fingerprint']})"
    )
    if args.json:
        write_json(args.json, {"machine": info, "callgrind": figures})
    return 0


def summary(results: list[dict], contenders: list[str]) -> dict:
    return {
        "results": [{**r, "ratios": ratios(r, contenders)} for r in results],
        "fitted_exponents_vs_N": exponents(results, contenders),
    }


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    info = machine()
    if args.callgrind:
        return run_callgrind(args, info)

    settings = settings_from(args)
    contenders = [c for c in CONTENDERS if LAP_SOLVERS.get(c, True)]
    if not peers.LAPJV_AVAILABLE:
        print("note: the `lap` distribution is not installed; lapjv is left out (pip install lap)")
    if not peers.LAPJVH_AVAILABLE:
        print(f"note: lapx is not in {peers.LAPX_FOLDER}; lapjvh is left out (scripts/bench.sh installs it)")
    synthetic = summary(bench_synthetic(settings, contenders), contenders)
    real: dict = {"credit": itc2021.CREDIT, "folder": str(args.itc2021)}
    if itc2021.instance_files(args.itc2021):
        real |= summary(bench_itc2021(args.itc2021, settings, contenders), contenders)
    else:
        real |= {"results": [], "skipped": f"no ITC2021 instance files (*.xml) in {args.itc2021}"}
        print(f"note: the ITC2021 workload is skipped: {real['skipped']}")
    print_report(info, synthetic, real, contenders)
    mismatches = mismatch_count(synthetic["results"] + real["results"])
    print(f"\nmismatches: {mismatches}")

    if args.json:
        write_json(
            args.json,
            {
                "machine": info,
                "settings": settings.__dict__,
                "brisval_memory_model": BRISVAL_MEMORY_MODEL,
                **synthetic,
                "itc2021": real,
                "mismatches": mismatches,
            },
        )
    if args.plot:
        write_plot(args.plot, synthetic["results"], real["results"], contenders)
        print(f"plot written to {args.plot}")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
