# Type stubs for the brisval extension module, installed beside it as the
# stub-only package brisval-stubs (complete, so it carries no py.typed marker).
#
# Internal failures raise brisval's PanicException, which derives directly from
# BaseException (so `except Exception` does not catch it). Its class is not a
# module attribute and therefore is not declared here.

from collections.abc import Sequence
from typing import Any, Self, SupportsFloat, SupportsIndex, TypeAlias, TypeVar, final

import numpy as np
from numpy.typing import NDArray

__all__ = ["Brisval"]

# A round in sets_home and set_home: a float, or anything float() accepts
# through __float__ or __index__ (ints, NumPy scalars).
_Round: TypeAlias = SupportsFloat | SupportsIndex
# Any sequence is accepted except a str; one-dimensional NumPy arrays are
# sequences at run time too.
_Rounds: TypeAlias = Sequence[_Round] | NDArray[np.floating[Any] | np.integer[Any]]
_Teams: TypeAlias = Sequence[SupportsIndex] | NDArray[np.integer[Any]]

# dict is invariant in its key and value types. Type variables for them let a
# dict[int, list[float]], a defaultdict or a dict keyed by NumPy integers be
# passed as well as a literal.
_HomeTeam = TypeVar("_HomeTeam", bound=SupportsIndex)
_HomeRounds = TypeVar("_HomeRounds", bound=_Rounds)
_AwayTeam = TypeVar("_AwayTeam", bound=SupportsIndex)
_ForbiddenRounds = TypeVar("_ForbiddenRounds", bound=_Teams)
_Gap = TypeVar("_Gap", bound=SupportsIndex)
_Penalty = TypeVar("_Penalty", bound=SupportsIndex)

@final
class Brisval:
    """The timetabling model: fixed tables, read by every call, never changed."""

    def __new__(
        cls,
        sets_home: dict[_HomeTeam, _HomeRounds],
        sets_forbidden: dict[_AwayTeam, _ForbiddenRounds],
        m: SupportsIndex,
        p: SupportsIndex,
        r_max: SupportsIndex,
        penalties: dict[_Gap, _Penalty],
    ) -> Self:
        """Builds the model.

        sets_home: per team, its candidate home rounds.
        sets_forbidden: per team, the rounds in which it may not play away.
        m: the least distance between the two games of a pair of teams.
        p: the cost of leaving an opponent unplaced.
        r_max: two games of one team are at least max(r_max, 2) - 1 rounds apart.
        penalties: the penalty of each rest gap, by its length in rounds.
        """

    def solve(self, x_py: NDArray[np.float64], team_idx: SupportsIndex) -> float:
        """Solve transportation problem for given home team.
        Modifies X in-place and returns total_cost."""

    def create_cost_matrix(
        self,
        x_py: NDArray[np.float64],
        team_idx: SupportsIndex,
        set_home: _Rounds,
        opponents: _Teams,
    ) -> NDArray[np.float64]:
        """Create cost matrix (exposed for construction phase method 2)."""
