"""Independent restarts: in this process, in local worker processes, or on a Dask cluster.

Every restart is deterministic for (seed, restart), wherever it runs; the best
score wins, the lowest restart among equals. Ctrl-C stops the run and keeps
what has finished (a restart in this process, or in a local worker, ends its
passes and hands in its best timetable so far).
"""

from __future__ import annotations

import concurrent.futures
import dataclasses
import io
import os
import pathlib
import sys
import tempfile
import time
import zipfile
from collections.abc import Callable, Iterable, Sequence
from typing import Any, TextIO

from .search import RestartResult, RunSpec, run_restart

PACKAGE_DIR = pathlib.Path(__file__).resolve().parent
INTERRUPT_GRACE_SECONDS = 30  # how long local workers get to hand in their best after Ctrl-C


class Progress:
    """A one-line progress bar on a terminal; nothing when the stream is not a terminal."""

    def __init__(self, total: int, stream: TextIO | None = None,
                 describe: Callable[[tuple[int, ...]], str] = str,
                 deadline: float | None = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.enabled = self.stream.isatty()
        self.total = total
        self.started = time.time()
        self.deadline = deadline
        self.describe = describe
        self.shown = False

    def show(self, label: str, done: int, best: tuple[int, ...] | None) -> None:
        if not self.enabled:
            return
        width = 24
        elapsed = time.time() - self.started
        fraction = done / max(self.total, 1) if self.total else 0.0
        clock = f"  {elapsed:.0f} s"
        if self.deadline is not None:
            limit = max(self.deadline - self.started, 1e-9)
            fraction = max(fraction, min(elapsed / limit, 1.0))
            clock += f" of {limit:.0f} s"
        filled = int(width * fraction)
        bar = "#" * filled + "-" * (width - filled)
        text = self.describe(best) if best is not None else "-"
        count = f"{done}/{self.total}" if self.total else f"{done}"
        self.stream.write(f"\r[{bar}] {label} {count}{clock}  best {text}\x1b[K")
        self.stream.flush()
        self.shown = True

    def close(self) -> None:
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


@dataclasses.dataclass
class Outcome:
    results: list[RestartResult]  # the finished restarts, ordered by restart
    interrupted: bool


def best_result(results: Sequence[RestartResult]) -> RestartResult:
    return min(results, key=lambda r: (r.score, r.restart))


def run_restarts(spec: RunSpec, restarts: int, workers: int, scheduler: str | None,
                 describe: Callable[[tuple[int, ...]], str] = str) -> Outcome:
    if scheduler is not None:
        return run_on_dask(spec, restarts, scheduler, describe)
    if workers > 1 and restarts > 1:
        with concurrent.futures.ProcessPoolExecutor(min(workers, restarts)) as pool:
            futures = [pool.submit(run_restart, spec, k) for k in range(restarts)]
            return collect(futures, restarts, describe, grace=INTERRUPT_GRACE_SECONDS,
                           deadline=spec.deadline)
    return run_here(spec, restarts, describe)


def run_here(spec: RunSpec, restarts: int,
             describe: Callable[[tuple[int, ...]], str]) -> Outcome:
    progress = Progress((spec.passes or 0) * restarts, describe=describe, deadline=spec.deadline)
    results: list[RestartResult] = []
    try:
        for k in range(restarts):
            def on_pass(done: int, best: tuple[int, ...], k: int = k) -> None:
                overall = min([best, *(r.score for r in results)])
                progress.show(f"restart {k + 1}/{restarts}, passes",
                              k * (spec.passes or 0) + done, overall)
            result = run_restart(spec, k, on_pass)
            results.append(result)
            if result.interrupted:
                return Outcome(results, True)
    except KeyboardInterrupt:  # outside the passes: keep the restarts that finished
        return Outcome(results, True)
    finally:
        progress.close()
    return Outcome(results, False)


def collect(futures: Sequence[Any], restarts: int,
            describe: Callable[[tuple[int, ...]], str], grace: float,
            as_completed: Callable[[Iterable[Any]], Iterable[Any]] | None = None,
            deadline: float | None = None) -> Outcome:
    """Results of futures as they finish; on Ctrl-C, those that finish within grace seconds."""
    wait_for = as_completed or concurrent.futures.as_completed
    progress = Progress(restarts, describe=describe, deadline=deadline)
    results: list[RestartResult] = []
    interrupted = False
    try:
        for future in wait_for(futures):
            results.append(future.result())
            progress.show("restarts", len(results), best_result(results).score)
    except KeyboardInterrupt:
        interrupted = True
        for future in futures:
            future.cancel()
        finished, _ = concurrent.futures.wait(
            [f for f in futures if isinstance(f, concurrent.futures.Future)], timeout=grace)
        results = [f.result() for f in finished if not f.cancelled() and f.exception() is None]
    finally:
        progress.close()
    return Outcome(sorted(results, key=lambda r: r.restart), interrupted)


def run_on_dask(spec: RunSpec, restarts: int, address: str,
                describe: Callable[[tuple[int, ...]], str]) -> Outcome:
    import distributed

    with distributed.Client(address, timeout="10s") as client:  # type: ignore[no-untyped-call]
        ensure_importable(client)
        futures = [client.submit(run_restart, spec, k, pure=False) for k in range(restarts)]
        outcome = collect(futures, restarts, describe, grace=0,
                          as_completed=distributed.as_completed, deadline=spec.deadline)
        if outcome.interrupted:  # remote restarts do not see Ctrl-C: keep what is done
            done = [f for f in futures if f.status == "finished"]
            outcome.results = sorted((f.result() for f in done), key=lambda r: r.restart)
            client.cancel([f for f in futures if f.status != "finished"])
        return outcome


def ensure_importable(client: Any) -> None:
    """Sends this package to the workers that cannot import it (a zip on their path)."""
    # The probe is a builtin, so that it reaches workers that lack this package.
    probe = f"__import__('importlib.util').util.find_spec({PACKAGE_DIR.name!r}) is not None"
    if all(client.run(eval, probe).values()):
        return
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for path in sorted(PACKAGE_DIR.glob("*.py")):
            archive.write(path, f"{PACKAGE_DIR.name}/{path.name}")
    with tempfile.TemporaryDirectory() as tmp:
        zipped = os.path.join(tmp, f"{PACKAGE_DIR.name}.zip")
        with open(zipped, "wb") as file:
            file.write(buffer.getvalue())
        client.upload_file(zipped)
