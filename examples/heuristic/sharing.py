"""Restarts that run at the same time on local workers, in a run bounded by time, share
their best timetables at a few checkpoints (annealing.SHARE_AT): each leaves its best in
a private folder, waits a moment for the others' and goes on from the best of them all.
Where a restart ends is mostly set by where it starts, so the rest of the time of one in a
poor place is better spent from the others' best (going with the winners).

A run bounded by passes alone shares nothing, so that each restart stays deterministic
for (seed, restart).
"""

from __future__ import annotations

import dataclasses
import os
import time

import numpy as np
from numpy.typing import NDArray

from .stopping import Stop

WAIT_SECONDS = 2.0  # for the other restarts to reach the same checkpoint
POLL_SECONDS = 0.02

Score = tuple[int, ...]


@dataclasses.dataclass(frozen=True)
class Board:
    """The folder (private to the run, removed after it) where `restarts` restarts meet."""

    folder: str
    restarts: int
    wait_seconds: float = WAIT_SECONDS

    def share(self, restart: int, checkpoint: int, score: Score, when: NDArray[np.int64],
              stop: Stop) -> tuple[Score, NDArray[np.int64]] | None:
        """Leaves restart's best (score, when) for the checkpoint, waits until every
        restart has (at most wait_seconds, or until stop()) and returns the best of the
        others', the lowest restart among equals, when it beats score; else None. A folder
        that cannot be read or written shares nothing."""
        try:
            self.leave(restart, checkpoint, score, when)
            found = self.gather(checkpoint, stop)
        except OSError:
            return None
        others = sorted((s, r) for r, (s, _) in found.items() if r != restart)
        if not others or others[0][0] >= score:
            return None
        best_score, best_restart = others[0]
        return best_score, found[best_restart][1].reshape(when.shape)

    def path(self, checkpoint: int, restart: int) -> str:
        return os.path.join(self.folder, f"{checkpoint}-{restart}.npy")

    def leave(self, restart: int, checkpoint: int, score: Score,
              when: NDArray[np.int64]) -> None:
        data = np.concatenate([[len(score)], score, when.ravel()]).astype(np.int64)
        final = self.path(checkpoint, restart)
        partial = f"{final}.{os.getpid()}.partial"
        with open(partial, "wb") as out:
            np.save(out, data, allow_pickle=False)
        os.replace(partial, final)  # the others never see half a file

    def gather(self, checkpoint: int,
               stop: Stop) -> dict[int, tuple[Score, NDArray[np.int64]]]:
        given_up = time.monotonic() + self.wait_seconds
        while True:
            found = {r: self.read(path) for r in range(self.restarts)
                     if os.path.exists(path := self.path(checkpoint, r))}
            if len(found) == self.restarts or time.monotonic() >= given_up or stop():
                return found
            time.sleep(POLL_SECONDS)

    @staticmethod
    def read(path: str) -> tuple[Score, NDArray[np.int64]]:
        data = np.load(path, allow_pickle=False)
        size = int(data[0])
        return tuple(int(v) for v in data[1:1 + size]), data[1 + size:]
