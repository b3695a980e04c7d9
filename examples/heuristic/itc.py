"""An ITC2021 sports-timetabling instance, as plain Python values.

A compact double round robin: n teams (ids 0..n-1) and 2n-2 slots (ids
0..2n-3); every team plays once in every slot and every ordered pair
(home, away) meets exactly once. Phased (gameMode P): each half of the slots
holds a single round robin.

The constraints come in nine families. Each yields a deviation from a
timetable (see checker.py); hard deviations add up to the infeasibility, soft
ones, multiplied by their penalty, to the objective.
"""

from __future__ import annotations

import dataclasses

FAMILIES = ("CA1", "CA2", "CA3", "CA4", "GA1", "BR1", "BR2", "FA2", "SE1")


@dataclasses.dataclass(frozen=True)
class Constraint:
    """One constraint of a family; fields that a family does not use keep their defaults.

    `teams` holds `teams` (CA1, BR1, BR2, FA2, SE1) or `teams1` (CA2-CA4);
    `mode` holds CA1 `mode`, CA2-CA4 `mode1`, BR1 `mode2`, BR2 `homeMode` or FA2 `mode`
    (H, A or HA); `mode2` holds CA2-CA4 `mode2` (GLOBAL, EVERY or SLOTS).
    """

    family: str
    ordinal: int  # 1 for the first constraint of its family in the file, and so on
    hard: bool
    penalty: int
    teams: tuple[int, ...] = ()
    teams2: tuple[int, ...] = ()
    slots: tuple[int, ...] = ()
    meetings: tuple[tuple[int, int], ...] = ()
    mode: str = "HA"
    mode2: str = "GLOBAL"
    min: int = 0
    max: int = 0
    intp: int = 0

    @property
    def label(self) -> str:
        return f"{self.family} #{self.ordinal} ({'HARD' if self.hard else 'SOFT'})"

    def tallied_cells(self, n_slots: int) -> int:
        """The (team, slot, venue) cells whose game the incremental evaluation lists this
        constraint for, at most (CA1-CA4 and GA1; 0 for the others): its tables grow with
        them, by a few hundred bytes each."""
        if self.family == "GA1":
            return len(self.meetings) * len(set(self.slots))
        if self.family not in ("CA1", "CA2", "CA3", "CA4"):
            return 0
        slots = n_slots if self.family == "CA3" else len(set(self.slots))  # CA3: every window
        return len(set(self.teams)) * slots * (2 if self.mode == "HA" else 1)


@dataclasses.dataclass(frozen=True)
class ItcInstance:
    name: str
    n_teams: int
    phased: bool
    constraints: tuple[Constraint, ...]
    competition: bool = False  # MetaData/Contributor is ITC2021: the credit is due

    @property
    def n_slots(self) -> int:
        return 2 * (self.n_teams - 1)

    @property
    def half(self) -> int:
        """Slots per single round robin: the first half is slots 0 .. half-1."""
        return self.n_teams - 1

    def of_family(self, family: str) -> list[Constraint]:
        return [c for c in self.constraints if c.family == family]


Game = tuple[int, int, int]  # (home team, away team, slot)
