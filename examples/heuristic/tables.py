"""The module's own model tables, and the instances this example makes itself.

`ModelTables` holds what the Brisval constructor takes. The embedded and the
generated instances derive their tables from the circle method's double round
robin spread over a few spare rounds.
"""

from __future__ import annotations

import dataclasses
import random
from typing import Any

from brisval import Brisval

from .schedule import circle_rounds

# Settings of the embedded and generated instances.
DEFAULT_PENALTIES = {1: 3, 2: 1}  # no rest between two games costs 3, one round of rest 1
DEFAULT_P = 100  # an unplaced game costs more than any placement can
DEFAULT_R_MAX = 2  # one game per team and round, no further spacing rule

# Ten teams, the 18 rounds of a double round robin plus 4 spare rounds. Besides
# its home rounds in the circle method's pattern, each team may host in its
# extra rounds, and it cannot travel (play away) in its unavailable rounds.
EMBEDDED_INSTANCE: dict[str, Any] = {
    "n_teams": 10,
    "spare_rounds": 4,
    "extra_home_rounds": {
        0: [6, 13, 20], 1: [2, 11, 17], 2: [6, 15, 22], 3: [4, 11, 19],
        4: [1, 17, 22], 5: [8, 11, 14], 6: [3, 6, 18], 7: [9, 17, 21],
        8: [5, 11, 22], 9: [2, 6, 16],
    },
    "unavailable": {
        0: [3, 14], 1: [9], 2: [1, 18], 3: [12], 4: [7, 20],
        5: [4], 6: [10, 21], 7: [15], 8: [2, 19], 9: [8],
    },
}


@dataclasses.dataclass(frozen=True)
class ModelTables:
    """The model's tables, as the Brisval constructor takes them."""

    n_teams: int
    sets_home: dict[int, list[float]]
    sets_forbidden: dict[int, list[int]]
    m: int
    p: int
    r_max: int
    penalties: dict[int, int]

    def model(self) -> Brisval:
        return Brisval(self.sets_home, self.sets_forbidden, self.m, self.p, self.r_max,
                       self.penalties)

    def penalty(self, gap: float) -> int:
        """Penalty of a rest gap, priced as the module does: the gap truncated to whole rounds."""
        return self.penalties.get(int(gap), 0)

    def to_json(self) -> dict[str, Any]:
        return {
            "n_teams": self.n_teams,
            "sets_home": {str(t): [json_number(r) for r in rounds]
                          for t, rounds in sorted(self.sets_home.items())},
            "sets_forbidden": {str(t): rounds for t, rounds in sorted(self.sets_forbidden.items())},
            "m": self.m,
            "p": self.p,
            "r_max": self.r_max,
            "penalties": {str(gap): cost for gap, cost in sorted(self.penalties.items())},
        }


def json_number(value: float) -> int | float:
    return int(value) if float(value).is_integer() else value


def build_tables(n_teams: int, spare_rounds: int, extra_home_rounds: dict[int, list[int]],
                 unavailable: dict[int, list[int]]) -> ModelTables:
    """Tables from the circle method's pattern, spread over its rounds and the spare ones.

    A team's candidate home rounds are its home rounds in the pattern plus its
    extra rounds; its forbidden rounds are its unavailable ones.
    """
    pattern = circle_rounds(n_teams)
    slots = len(pattern)
    home_rounds: dict[int, set[int]] = {t: set() for t in range(n_teams)}
    for slot, games in enumerate(pattern):
        round_ = 1 + slot + slot * spare_rounds // slots  # spare rounds fall evenly between
        for home, _ in games:
            home_rounds[home].add(round_)
    for t, extra in extra_home_rounds.items():
        home_rounds[t].update(extra)
    return ModelTables(
        n_teams=n_teams,
        sets_home={t: [float(r) for r in sorted(rounds)] for t, rounds in home_rounds.items()},
        sets_forbidden={t: sorted(set(unavailable.get(t, []))) for t in range(n_teams)},
        m=max(1, n_teams // 2), p=DEFAULT_P, r_max=DEFAULT_R_MAX,
        penalties=dict(DEFAULT_PENALTIES))


def generated_tables(n_teams: int, seed: int) -> ModelTables:
    """A random instance: per team a few extra home rounds and 2 unavailable rounds."""
    rng = random.Random(f"instance/{n_teams}/{seed}")
    spare_rounds = max(2, n_teams // 2)
    plain = build_tables(n_teams, spare_rounds, {}, {})
    rounds = range(1, len(circle_rounds(n_teams)) + spare_rounds + 1)
    extra = {}
    for t in range(n_teams):
        away_rounds = [r for r in rounds if float(r) not in plain.sets_home[t]]
        extra[t] = sorted(rng.sample(away_rounds, max(3, n_teams // 3)))
    unavailable = {t: sorted(rng.sample(rounds, 2)) for t in range(n_teams)}
    return build_tables(n_teams, spare_rounds, extra, unavailable)


def embedded_tables() -> ModelTables:
    data = EMBEDDED_INSTANCE
    return build_tables(data["n_teams"], data["spare_rounds"], data["extra_home_rounds"],
                        data["unavailable"])
