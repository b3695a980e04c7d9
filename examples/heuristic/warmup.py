"""Compiling the search's Numba kernels before the clock starts.

Numba compiles a kernel at its first call and keeps it in its on-disk cache.
On a fresh checkout that first compilation takes tens of seconds: inside a
time limit it would leave the search no time at all. So the tool runs a tiny
search first, through the same path as a real one, and does not count it.
Later runs load the kernels from the cache in well under a second.
"""

from __future__ import annotations

import random
import time

import numpy as np

from .annealing import anneal
from .itc import Constraint, ItcInstance
from .moves import LocalState
from .schedule import circle_rounds
from .stopping import never

WARM_UP_TEAMS = 4


def tiny_instance() -> ItcInstance:
    """Four teams, one soft constraint of every family: every kernel has work."""
    all_teams, pair = (0, 1, 2, 3), (0, 1)
    constraints = (
        Constraint("CA1", 1, False, 1, teams=(0,), slots=(0,), mode="H", max=0),
        Constraint("CA2", 1, False, 1, teams=(0,), teams2=(1, 2), slots=(0, 1, 2), max=1),
        Constraint("CA3", 1, False, 1, teams=all_teams, teams2=all_teams, max=2, intp=3),
        Constraint("CA4", 1, False, 1, teams=pair, teams2=(2, 3), slots=(0, 1), max=1),
        Constraint("GA1", 1, False, 1, slots=(0, 1), meetings=((0, 1), (2, 3)), min=1, max=2),
        Constraint("BR1", 1, False, 1, teams=(0,), slots=(1, 2), max=0),
        Constraint("BR2", 1, False, 1, teams=all_teams, slots=tuple(range(6)), intp=0),
        Constraint("FA2", 1, False, 1, teams=all_teams, slots=(2, 5), intp=1),
        Constraint("SE1", 1, False, 1, teams=all_teams, min=2),
    )
    return ItcInstance("warm-up", WARM_UP_TEAMS, False, constraints)


def tiny_timetable() -> np.ndarray:
    when = np.full((WARM_UP_TEAMS, WARM_UP_TEAMS), -1, np.int64)
    for slot, games in enumerate(circle_rounds(WARM_UP_TEAMS)):
        for h, a in games:
            when[h, a] = slot
    return when


def compile_search() -> float:
    """Runs one short search on a tiny instance; returns the seconds it took."""
    started = time.perf_counter()
    state = LocalState(tiny_instance(), tiny_timetable())
    anneal(state, random.Random(0), 2, never, None)
    return time.perf_counter() - started
