"""What of an ITC2021 instance the module's model expresses, and how slots become rounds.

The model knows per team its candidate home rounds (`sets_home`) and the rounds
in which it may not play away (`sets_forbidden`). A HARD CA1 with max 0 on one
team and one slot says exactly that: mode H removes the slot from the team's
home rounds, mode A forbids it as an away round. Every other constraint is left
to the heuristic.

Slots are mapped to rounds so that the model's separation rule `m` expresses
the phase rule: the second half is shifted by a gap of n-2 rounds, so two
games in the same half are at most n-2 rounds apart and two games in different
halves at least n-1. With m = n-1 a pair's return game must then fall in the
other half, which is what phased means; without phases m is 0.
"""

from __future__ import annotations

import dataclasses

import numpy as np
from numpy.typing import NDArray

from .itc import Constraint, ItcInstance


@dataclasses.dataclass(frozen=True)
class Conversion:
    home_slots: dict[int, list[int]]  # per team, the slots in which it may host
    forbidden_away: dict[int, list[int]]  # per team, the slots in which it may not travel
    converted: list[Constraint]
    left: list[Constraint]  # everything the heuristic and the checker handle

    def summary(self) -> list[str]:
        lines = []
        removed = sorted((c.teams[0], c.slots[0]) for c in self.converted if c.mode == "H")
        forbidden = sorted((c.teams[0], c.slots[0]) for c in self.converted if c.mode == "A")
        lines.append(f"converted into the model: {len(self.converted)} HARD CA1 max=0 "
                     f"(team@slot): {len(removed)} home slots removed{pairs_text(removed)}, "
                     f"{len(forbidden)} away slots forbidden{pairs_text(forbidden)}")
        counts: dict[str, int] = {}
        for c in self.left:
            key = f"{c.family} {'hard' if c.hard else 'soft'}"
            counts[key] = counts.get(key, 0) + 1
        left = ", ".join(f"{count} {key}" for key, count in sorted(counts.items()))
        lines.append(f"left to the heuristic: {left or 'nothing'}")
        return lines


def pairs_text(pairs: list[tuple[int, int]], shown: int = 6) -> str:
    text = " ".join(f"{t}@{s}" for t, s in pairs[:shown])
    more = f" +{len(pairs) - shown}" if len(pairs) > shown else ""
    return f" ({text}{more})" if pairs else ""


def is_convertible(c: Constraint) -> bool:
    return (c.family == "CA1" and c.hard and c.max == 0 and len(set(c.teams)) == 1
            and len(set(c.slots)) == 1 and c.mode in ("H", "A"))


def convert(instance: ItcInstance) -> Conversion:
    slots = range(instance.n_slots)
    home = {t: set(slots) for t in range(instance.n_teams)}
    forbidden: dict[int, set[int]] = {t: set() for t in range(instance.n_teams)}
    converted, left = [], []
    for c in instance.constraints:
        if not is_convertible(c):
            left.append(c)
            continue
        converted.append(c)
        team, slot = c.teams[0], c.slots[0]
        if c.mode == "H":
            home[team].discard(slot)
        else:
            forbidden[team].add(slot)
    return Conversion({t: sorted(s) for t, s in home.items()},
                      {t: sorted(s) for t, s in forbidden.items()}, converted, left)


@dataclasses.dataclass(frozen=True)
class RoundMap:
    """Slots to the model's rounds and back, and the separation m that goes with them."""

    n_teams: int
    phased: bool

    @property
    def gap(self) -> int:
        return self.n_teams - 2 if self.phased else 0

    @property
    def m(self) -> int:
        return self.n_teams - 1 if self.phased else 0

    def round_of(self, slot: int) -> int:
        return slot + self.gap if slot >= self.n_teams - 1 else slot

    def rounds_of(self, slots: NDArray[np.int64]) -> NDArray[np.int64]:
        """round_of of every slot."""
        return np.where(slots >= self.n_teams - 1, slots + self.gap, slots)

    def slot_of(self, round_: float) -> int:
        r = int(round_)
        return r - self.gap if r >= self.n_teams - 1 + self.gap else r
