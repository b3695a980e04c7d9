"""A complete timetable for small JSON-tables instances, by exhaustive search.

Ruin and recreate with `solve` can miss the few complete timetables of a small,
tight instance. Below EXHAUSTIVE_TEAMS teams a depth-first search over the
games (the one with the fewest possible rounds first) lists complete
timetables that keep the model's rules (check_tables) and keeps the cheapest;
it visits at most NODE_BUDGET nodes, so it is deterministic and bounded.
"""

from __future__ import annotations

import dataclasses

import numpy as np

from .problems import TablesProblem
from .schedule import EMPTY_ROUND, Schedule, empty_schedule

EXHAUSTIVE_TEAMS = 5
NODE_BUDGET = 20_000  # about a second at 5 teams; 4 teams need below 1000


@dataclasses.dataclass
class Found:
    X: Schedule | None  # the cheapest complete timetable found, if any
    score: tuple[int, ...] | None
    complete_search: bool  # every possibility was seen: the cost is the least there is
    nodes: int


def search_tables(problem: TablesProblem, budget: int = NODE_BUDGET) -> Found:
    tables = problem.tables
    n = tables.n_teams
    spacing = max(tables.r_max, 2)
    candidates = {(h, a): [r for r in tables.sets_home.get(h, [])
                           if int(r) not in tables.sets_forbidden.get(a, [])]
                  for h in range(n) for a in range(n) if h != a}
    busy: list[list[float]] = [[] for _ in range(n)]
    X = empty_schedule(n)
    best = Found(None, None, True, 0)

    def clashes(team: int, round_: float) -> bool:
        return any(r == round_ or 0 < abs(r - round_) and abs(r - round_) + 1 < spacing
                   for r in busy[team])

    def possible(pair: tuple[int, int]) -> list[float]:
        h, a = pair
        back = X[a, h]
        return [r for r in candidates[pair] if not clashes(h, r) and not clashes(a, r)
                and (back == EMPTY_ROUND or abs(r - back) >= tables.m)]

    def visit(open_pairs: list[tuple[int, int]]) -> None:
        best.nodes += 1
        if best.nodes > budget:
            best.complete_search = False
            return
        if not open_pairs:
            score = problem.score(X)
            if best.score is None or score < best.score:
                best.X, best.score = X.copy(), score
            return
        options = {pair: possible(pair) for pair in open_pairs}
        pair = min(open_pairs, key=lambda p: len(options[p]))  # ties: the first pair
        h, a = pair
        rest = [p for p in open_pairs if p != pair]
        for round_ in options[pair]:
            X[h, a] = round_
            busy[h].append(round_)
            busy[a].append(round_)
            visit(rest)
            busy[h].pop()
            busy[a].pop()
            X[h, a] = EMPTY_ROUND
            if not best.complete_search:
                return

    visit(sorted(candidates))
    if best.X is not None:
        np.fill_diagonal(best.X, EMPTY_ROUND)
    return best
