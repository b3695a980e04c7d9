"""Restarts: in this process, in local worker processes, or on a Dask cluster.

Every restart is deterministic for (seed, restart) when bounded by passes alone, wherever
it runs; the best score wins, the lowest restart among equals. In a run bounded by time,
ITC2021 restarts that all run at once on local workers share their best timetables at a
few checkpoints (sharing.py). The first Ctrl-C asks every
restart to stop (see stopping.py): queued ones hand back nothing, running ones
stop at their next move and hand back their best timetable so far. A second
Ctrl-C stops waiting for them (local workers are ended) and keeps what is in.
"""

from __future__ import annotations

import contextlib
import dataclasses
import functools
import io
import multiprocessing
import os
import pathlib
import queue
import sys
import tempfile
import threading
import time
import uuid
import zipfile
from collections.abc import Callable, Iterator, Sequence
from typing import Any, TextIO

from .itc import ItcInstance
from .search import RestartResult, RunSpec, run_restart
from .sharing import Board
from .stopping import DaskStop, Interrupts, Stop, init_worker, worker_report, worker_stop

PACKAGE_DIR = pathlib.Path(__file__).resolve().parent
POLL_SECONDS = 0.1  # how often the main process looks at progress and at Ctrl-C
PROGRESS_SECONDS = 0.5  # how often a worker tells how its restart is going

Describe = Callable[[tuple[int, ...]], str]
Running = dict[int, tuple[int, tuple[int, ...], float]]  # restart: (passes, best, seconds)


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

    def show_running(self, done: int, running: Running, results: Sequence[RestartResult],
                     passes: int | None) -> None:
        """Restarts done, and each running one's passes, time and best so far."""
        if not self.enabled:
            return
        finished = {r.restart for r in results}
        of = f"/{passes}" if passes else ""
        now = [f"#{k} {p}{of} {seconds:.0f}s {self.describe(best)}"
               for k, (p, best, seconds) in sorted(running.items()) if k not in finished][:4]
        best = best_result(results).score if results else None
        self.show("restarts", done, best)
        if now:
            self.stream.write(" | running " + "; ".join(now) + "\x1b[K")
            self.stream.flush()

    def close(self) -> None:
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


@dataclasses.dataclass
class Outcome:
    results: list[RestartResult]  # the restarts handed back, ordered by restart
    interrupted: bool
    at_once: bool = False  # a second Ctrl-C: report the best at hand without a new check
    first_interrupt: float | None = None  # time.monotonic() of the first Ctrl-C


def best_result(results: Sequence[RestartResult]) -> RestartResult:
    return min(results, key=lambda r: (r.score, r.restart))


def run_restarts(spec: RunSpec, restarts: int | None, workers: int, scheduler: str | None,
                 describe: Describe = str, interrupts: Interrupts | None = None) -> Outcome:
    """Runs the restarts (None: one per thread of the Dask cluster's workers);
    interrupts (else one made here) turns Ctrl-C into a stop."""
    if interrupts is None:
        with Interrupts(multiprocessing.get_context().Event()) as own:
            return run_restarts(spec, restarts, workers, scheduler, describe, own)
    if scheduler is not None:
        results, at_once = run_on_dask(spec, restarts, scheduler, describe, interrupts)
    elif workers > 1 and (restarts or workers) > 1:
        count = restarts or workers
        with sharing(spec, count, workers) as pooled:
            results, at_once = run_pooled(pooled, count, workers, describe, interrupts)
    else:
        results, at_once = run_here(spec, restarts or 1, describe, interrupts)
    interrupted = interrupts.count > 0 or any(r.interrupted for r in results)
    return Outcome(sorted(results, key=lambda r: r.restart), interrupted, at_once,
                   interrupts.first_at)


@contextlib.contextmanager
def sharing(spec: RunSpec, restarts: int, workers: int) -> Iterator[RunSpec]:
    """The run's settings, with a board in a private temporary folder that the run's end
    removes when ITC2021 restarts all run at once, bounded by time."""
    if spec.deadline is None or restarts > workers or not isinstance(spec.instance, ItcInstance):
        yield spec
        return
    with tempfile.TemporaryDirectory(prefix="heuristic-") as folder:
        yield dataclasses.replace(spec, board=Board(folder, restarts))


def run_here(spec: RunSpec, restarts: int, describe: Describe,
             stop: Interrupts) -> tuple[list[RestartResult], bool]:
    progress = Progress((spec.passes or 0) * restarts, describe=describe, deadline=spec.deadline)
    results: list[RestartResult] = []
    try:
        for k in range(restarts):
            def on_pass(done: int, best: tuple[int, ...], k: int = k) -> None:
                overall = min([best, *(r.score for r in results)])
                progress.show(f"restart {k + 1}/{restarts}, passes",
                              k * (spec.passes or 0) + done, overall)
            results.append(run_restart(spec, k, on_pass, stop))
            if stop() or results[-1].interrupted:
                break
    except KeyboardInterrupt:  # a second Ctrl-C outside the passes
        return results, True
    finally:
        progress.close()
    return results, stop.hard


def progress_teller(restart: int, tell: Callable[[Any], None]
                    ) -> Callable[[int, tuple[int, ...]], None]:
    """An on_pass that tells (restart, passes done, best, seconds so far), at most every
    PROGRESS_SECONDS."""
    started = time.monotonic()
    told = -float("inf")

    def on_pass(done: int, best: tuple[int, ...]) -> None:
        nonlocal told
        now = time.monotonic()
        if now - told >= PROGRESS_SECONDS:
            told = now
            tell((restart, done, best, now - started))

    return on_pass


def pooled_restart(spec: RunSpec, restart: int) -> RestartResult | None:
    """A restart in a local worker: nothing once the run is asked to stop before it begins."""
    if worker_stop():
        return None
    return run_restart(spec, restart, progress_teller(restart, worker_report), worker_stop)


def run_pooled(spec: RunSpec, restarts: int, workers: int, describe: Describe,
               stop: Interrupts) -> tuple[list[RestartResult], bool]:
    context = multiprocessing.get_context()
    reports: Any = context.Queue()
    progress = Progress(restarts, describe=describe, deadline=spec.deadline)
    running: Running = {}
    results: list[RestartResult] = []
    pool = context.Pool(min(workers, restarts), init_worker, (stop.flag, reports))
    at_once = False
    try:
        handed_back = pool.imap_unordered(functools.partial(pooled_restart, spec),
                                          range(restarts))
        while True:
            try:
                result = handed_back.next(timeout=POLL_SECONDS)
            except multiprocessing.TimeoutError:
                take_reports(reports, running)
                progress.show_running(len(results), running, results, spec.passes)
                continue
            except StopIteration:
                break
            if result is not None:
                results.append(result)
                running.pop(result.restart, None)
            progress.show_running(len(results), running, results, spec.passes)
        pool.close()
    except KeyboardInterrupt:  # the second Ctrl-C: end the workers, keep what is in
        at_once = True
    finally:
        try:
            pool.terminate()
        except KeyboardInterrupt:  # the second Ctrl-C came while the workers were ending
            at_once = True
            pool.terminate()
        progress.close()
    return results, at_once or stop.hard


def take_reports(reports: Any, running: Running) -> None:
    while True:
        try:
            restart, done, best, seconds = reports.get_nowait()
        except queue.Empty:
            return
        running[restart] = (done, best, seconds)


def dask_restart(spec: RunSpec, restart: int, stop: Stop,
                 progress_queue: str | None) -> RestartResult | None:
    """A restart in a Dask task; it tells its progress through the named distributed Queue."""
    if stop():
        return None
    on_pass = None
    if progress_queue is not None:
        import distributed

        reports: Any = distributed.Queue(progress_queue)  # type: ignore[no-untyped-call]
        on_pass = progress_teller(restart, reports.put)
    return run_restart(spec, restart, on_pass, stop)


def run_on_dask(spec: RunSpec, restarts: int | None, address: str, describe: Describe,
                stop: Interrupts) -> tuple[list[RestartResult], bool]:
    import distributed

    with distributed.Client(address, timeout="10s") as client:  # type: ignore[no-untyped-call]
        ensure_importable(client)
        if restarts is None:  # keep every thread of the cluster busy
            threads = client.nthreads()
            restarts = max(sum(threads.values()), 1)
            print(f"{restarts} restart(s): one per thread of the cluster's {len(threads)} "
                  "worker(s)", flush=True)
        name = f"heuristic-stop-{uuid.uuid4().hex}"
        event: Any = distributed.Event(name, client=client)  # type: ignore[no-untyped-call]
        progress = Progress(restarts, describe=describe, deadline=spec.deadline)
        reports: Any = None  # progress only for a person at a terminal
        if progress.enabled:
            reports = distributed.Queue(  # type: ignore[no-untyped-call]
                f"{name}-progress", client=client)
        futures = [client.submit(dask_restart, spec, k, DaskStop(name),
                                 reports and reports.name, pure=False) for k in range(restarts)]
        results: list[RestartResult] = []
        running: Running = {}
        pending: Any = distributed.as_completed(futures)  # type: ignore[no-untyped-call]
        try:
            while not pending.is_empty():
                if stop() and not event.is_set():
                    event.set()  # the tasks look at it between their moves
                batch = pending.next_batch(block=False)
                if not batch:
                    time.sleep(POLL_SECONDS)
                for future in batch:
                    if (result := future.result()) is not None:
                        results.append(result)
                if reports is not None:
                    for restart, done, best, seconds in reports.get(batch=True):
                        running[restart] = (done, best, seconds)
                progress.show_running(len(results), running, results, spec.passes)
        except KeyboardInterrupt:  # the second Ctrl-C: stop waiting
            client.cancel([f for f in futures if not f.done()])
            return results, True
        finally:
            progress.close()
        return results, stop.hard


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
