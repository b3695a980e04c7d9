"""Moves per second of the example solver's exact deltas (examples/heuristic/evaluation.py).

    python bench/deltas.py [--moves 3000] [--families] ITC2021_Early_11.xml ...

For each instance (ITC2021 instances, via QOBLIB, CC BY 4.0) and each kind of local
move, from the pattern timetable the solver starts from: moves drawn, scored and undone
through LocalState (`python`, the Python loop's rate), and the same moves replayed in one
compiled loop (`kernel`, the rate of delta and undo alone). With --families, the kernel
rate of the instance with one constraint family only, for each family it has.
"""

import argparse
import dataclasses
import random
import sys
import time
from pathlib import Path

import numba
import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))

from heuristic import evaluation as ev  # noqa: E402
from heuristic.conversion import convert  # noqa: E402
from heuristic.itc import FAMILIES  # noqa: E402
from heuristic.moves import LOCAL_KINDS, LocalState  # noqa: E402
from heuristic.problems import ItcProblem  # noqa: E402
from heuristic.readers import read_instance  # noqa: E402

DATA = ROOT / "examples" / "data" / "itc2021"


@numba.njit(cache=True)
def replay(moves, sizes, changes, old, args, when, opp, home, raw, counts, deviations, weights,
           scratch):  # type: ignore[no-untyped-def]
    """Scores and undoes each move (copied into changes, which undo rewrites); returns the
    sum of the objective changes."""
    total = 0
    for i in range(sizes.shape[0]):
        changes[:sizes[i]] = moves[i, :sizes[i]]
        _, soft, _ = ev.delta(changes, sizes[i], old, args, when, opp, home, raw, counts,
                              deviations, weights, scratch)
        ev.undo(changes, sizes[i], old, args, when, opp, home, raw, counts, deviations,
                scratch)
        total += soft
    return total


def start_state(instance):
    problem = ItcProblem(instance, convert(instance), random.Random(1), pattern_swaps=0)
    return LocalState(instance, problem.when(problem.pattern_schedule()))


def drawn_moves(state, kind, n_moves, seed):
    rng = random.Random(seed)
    n = state.n
    moves = np.zeros((n_moves, n * n, 3), np.int64)
    sizes = np.zeros(n_moves, np.int64)
    for i in range(n_moves):
        sizes[i] = state.build(kind, rng)
        moves[i] = state.changes
    return moves, sizes


def kernel_rate(state, moves, sizes):
    s = state
    run = lambda m, z: replay(m, z, s.changes, s.old, s.args, s.when, s.opp, s.home, s.raw,  # noqa: E731
                              s.counts, s.deviations, s.weights, s.scratch)
    run(moves[:2], sizes[:2])  # compiles
    return best_rate(lambda: run(moves, sizes), len(sizes))


def best_rate(work, n_moves, repeats=3):
    """Moves per second of the fastest of a few runs (the machine is shared)."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return n_moves / min(times)


def python_rate(state, kind, n_moves, seed):
    rng = random.Random(seed)
    state.undo(*state.try_move(kind, rng))  # compiles

    def work():
        for _ in range(n_moves):
            state.undo(*state.try_move(kind, rng))
    return best_rate(work, n_moves)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("instances", nargs="+")
    parser.add_argument("--moves", type=int, default=3000)
    parser.add_argument("--families", action="store_true")
    args = parser.parse_args()
    print(f"{'instance':<20} {'kind':<20} {'python/s':>10} {'kernel/s':>10}")
    for name in args.instances:
        instance = read_instance(str(DATA / name))
        state = start_state(instance)
        for kind in LOCAL_KINDS:
            moves, sizes = drawn_moves(state, kind, args.moves, seed=11)
            python = python_rate(state, kind, min(args.moves, 1000), seed=11)
            print(f"{name[8:-4]:<20} {kind:<20} {python:10.0f} "
                  f"{kernel_rate(state, moves, sizes):10.0f}", flush=True)
        if args.families:
            family_rates(instance, state, args.moves)


def family_rates(instance, state, n_moves):
    """Kernel rates of the instance cut down to one family, over all kinds of move."""
    for family in FAMILIES:
        kept = instance.of_family(family)
        if not kept:
            continue
        alone = start_state(dataclasses.replace(instance, constraints=tuple(kept)))
        rates = [kernel_rate(alone, *drawn_moves(alone, kind, n_moves, seed=11))
                 for kind in LOCAL_KINDS]
        print(f"{'  ' + family + f' ({len(kept)})':<20} {'all kinds, kernel':<20} {'':>10} "
              + " ".join(f"{r:8.0f}" for r in rates), flush=True)


if __name__ == "__main__":
    main()
