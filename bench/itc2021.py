"""A workload on real instances: the brisval model of an ITC2021 instance and recorded calls.

ITC2021 instances, via QOBLIB, CC BY 4.0. The files are read in place from
`../shared/itc2021/` beside the project (or a folder given to the benchmark).

Of an instance, the model takes only what it can express: the teams, the slots
(rounds) and the hard CA1 constraints with max 0 on one team and one slot. Mode
H removes that slot from the team's candidate home rounds, mode A puts it in
the team's forbidden away rounds. Every other constraint is left to the
heuristic, so every team's candidate home rounds are nearly all slots: N is
about 3n, and two thirds of the padded columns are empty-round columns.

The calls are recorded as for the synthetic workload (bench/workload.py): a
construction pass that solves every team once, in a random order, from an
empty timetable, then destroy-and-repair passes.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np
from defusedxml import ElementTree

from workload import ModelTables, Workload, record_calls

CREDIT = "ITC2021 instances, via QOBLIB, CC BY 4.0"
DEFAULT_FOLDER = Path(__file__).resolve().parents[2] / "shared" / "itc2021"

# Settings of the heuristic, not of the instances: a compact timetable has games in
# adjacent rounds (so r_max 2, no return-game separation), an idle round between two
# games of a team costs a little, and an unplaced game far more.
R_MAX = 2
M = 0
P = 1000
REST_PENALTIES = {2: 2, 3: 1}


@dataclass(frozen=True)
class Instance:
    name: str  # the file name without .xml
    n_teams: int
    n_slots: int
    home_bans: dict[int, set[int]]  # team -> slots where it may not play at home
    away_bans: dict[int, set[int]]  # team -> slots where it may not play away


def ids(text: str | None) -> list[int]:
    """"3;17;" -> [3, 17]."""
    return [int(part) for part in (text or "").split(";") if part.strip()]


def read_instance(path: Path) -> Instance:
    root = ElementTree.parse(path).getroot()
    n_teams = len(root.findall("Resources/Teams/team"))
    n_slots = len(root.findall("Resources/Slots/slot"))
    bans: dict[str, dict[int, set[int]]] = {"H": {}, "A": {}}
    for ca1 in root.iterfind("Constraints/CapacityConstraints/CA1"):
        teams, slots, mode = ids(ca1.get("teams")), ids(ca1.get("slots")), ca1.get("mode")
        if ca1.get("type") == "HARD" and ca1.get("max") == "0" and len(teams) == len(slots) == 1 and mode in bans:
            bans[mode].setdefault(teams[0], set()).add(slots[0])
    return Instance(path.stem, n_teams, n_slots, bans["H"], bans["A"])


def model_of(instance: Instance) -> ModelTables:
    slots = range(instance.n_slots)
    return ModelTables(
        n_teams=instance.n_teams,
        sets_home={
            t: [float(s) for s in slots if s not in instance.home_bans.get(t, set())]
            for t in range(instance.n_teams)
        },
        sets_forbidden={t: sorted(banned) for t, banned in sorted(instance.away_bans.items())},
        m=M,
        p=P,
        r_max=R_MAX,
        penalties=dict(REST_PENALTIES),
    )


def instance_files(folder: Path) -> list[Path]:
    return sorted(folder.glob("*.xml"))


def make_itc2021_workload(
    path: Path, seed: int = 2024, min_states: int = 64, min_repair_passes: int = 3
) -> Workload:
    """The recorded calls on one instance; the same (file, seed) always gives the same workload."""
    model = model_of(read_instance(path))
    rng = np.random.default_rng([seed, model.n_teams])
    return Workload(model, record_calls(model, rng, min_states, min_repair_passes))
