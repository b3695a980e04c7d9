"""Stopping a run when asked, wherever its restarts run.

The search asks a `Stop` (a callable returning True once the run should end)
once per move (the ITC2021 annealing: once per step of 100 compiled local
moves, a few milliseconds); a restart that sees True ends there and hands back its best
timetable so far. The same callable serves any reason to stop:

- `Interrupts`, in the main process: the first Ctrl-C asks to stop, the second
  raises KeyboardInterrupt so that the tool exits at once;
- `worker_stop`, in a local worker process: a multiprocessing Event that the
  main process sets (`init_worker` installs it; workers ignore Ctrl-C itself);
- `DaskStop`, in a Dask task: a `distributed.Event` by name, asked at most every
  `DASK_POLL_SECONDS` since each look is a round trip to the scheduler;
- `with_deadline`, for a wall-clock time limit on top of any of them.
"""

from __future__ import annotations

import _thread
import signal
import sys
import threading
import time
from collections.abc import Callable
from typing import Any, Protocol

Stop = Callable[[], bool]
DASK_POLL_SECONDS = 0.2
REDELIVER_SECONDS = 0.01  # a lost second Ctrl-C comes again this long after


def never() -> bool:
    return False


def with_deadline(seconds: float, stop: Stop = never) -> Stop:
    """stop, or else the end of seconds of wall-clock time from now."""
    end = time.monotonic() + seconds
    return lambda: stop() or time.monotonic() >= end


class Flag(Protocol):
    def set(self) -> None: ...
    def is_set(self) -> bool: ...


class Interrupts:
    """Ctrl-C (SIGINT) in the main process, while in a `with` block.

    The first sets flag (shared with local workers when it is a multiprocessing
    Event); the second raises KeyboardInterrupt, to stop waiting for anything.
    Python drops an exception raised inside a finaliser or a weakref callback (an
    import's module locks have one) and reports it as unraisable; such a lost
    KeyboardInterrupt is raised again shortly after, in the code that runs then.
    """

    def __init__(self, flag: Flag) -> None:
        self.flag = flag
        self.count = 0
        self.first_at: float | None = None  # time.monotonic() of the first Ctrl-C
        self.previous: Any = None
        self.previous_hook: Any = None

    def __call__(self) -> bool:
        return self.flag.is_set()

    @property
    def hard(self) -> bool:
        """A second Ctrl-C came: exit at once."""
        return self.count > 1

    def handle(self, signum: int, frame: Any) -> None:
        self.count += 1
        if self.count == 1:
            self.first_at = time.monotonic()
            self.flag.set()
        else:
            raise KeyboardInterrupt

    def unraisable(self, unraisable: Any) -> None:
        if self.hard and isinstance(unraisable.exc_value, KeyboardInterrupt):
            # Not from here: a signal handler raising here would be dropped again.
            again = threading.Timer(REDELIVER_SECONDS, self.interrupt_again)
            again.daemon = True
            again.start()
        else:
            self.previous_hook(unraisable)

    def interrupt_again(self) -> None:
        if signal.getsignal(signal.SIGINT) == self.handle:  # still in the block
            _thread.interrupt_main()

    def __enter__(self) -> Interrupts:
        if threading.current_thread() is threading.main_thread():  # signals reach it only
            self.previous = signal.signal(signal.SIGINT, self.handle)
            self.previous_hook, sys.unraisablehook = sys.unraisablehook, self.unraisable
        return self

    def __exit__(self, *exc: object) -> None:
        if self.previous is not None:
            signal.signal(signal.SIGINT, self.previous)
            sys.unraisablehook = self.previous_hook


# --------------------------------------------------------------------------
# Local worker processes

_worker_flag: Flag | None = None
_worker_reports: Any = None  # a multiprocessing Queue that the main process reads


def init_worker(flag: Flag, reports: Any = None) -> None:
    """Pool initializer: Ctrl-C reaches the main process, which sets flag for the workers."""
    global _worker_flag, _worker_reports
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _worker_flag, _worker_reports = flag, reports


def worker_stop() -> bool:
    return _worker_flag is not None and _worker_flag.is_set()


def worker_report(message: Any) -> None:
    """Hands a progress message to the main process, if it listens."""
    if _worker_reports is not None:
        _worker_reports.put(message)


# --------------------------------------------------------------------------
# Dask


class DaskStop:
    """True once the cluster's `distributed.Event` of this name is set; cheap between looks."""

    def __init__(self, name: str, poll_seconds: float = DASK_POLL_SECONDS) -> None:
        self.name = name
        self.poll_seconds = poll_seconds
        self.looked_at = -float("inf")
        self.stopped = False
        self.event: Any = None

    def __getstate__(self) -> dict[str, Any]:
        return {"name": self.name, "poll_seconds": self.poll_seconds}

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.__init__(state["name"], state["poll_seconds"])  # type: ignore[misc]

    def __call__(self) -> bool:
        now = time.monotonic()
        if not self.stopped and now - self.looked_at >= self.poll_seconds:
            import distributed

            if self.event is None:
                self.event = distributed.Event(self.name)  # type: ignore[no-untyped-call]
            self.looked_at = now
            self.stopped = bool(self.event.is_set())
        return self.stopped
