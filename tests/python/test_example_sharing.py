"""Restarts running at once share their best timetables at checkpoints of a timed run."""

import random
import threading
import time

import numpy as np
import pytest

from example_support import itc_file

from heuristic.checker import check_when
from heuristic.conversion import convert
from heuristic.problems import ItcProblem
from heuristic.readers import read_instance
from heuristic.sharing import Board


def share_at_once(board, scores):
    """Every restart shares (score, a when filled with its number) from its own thread."""
    got = {}

    def share(restart):
        when = np.full((3, 4), restart, np.int64)
        got[restart] = board.share(restart, 0, scores[restart], when, lambda: False)

    threads = [threading.Thread(target=share, args=(r,)) for r in range(len(scores))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=30)
    return got


def test_each_restart_gets_the_best_of_the_others_when_it_is_better(tmp_path):
    """Scores compare as tuples (infeasibility before objective); among equals the lowest
    restart's is taken, and one that is only as good as a restart's own is not."""
    scores = [(0, 0, 50), (0, 0, 40), (0, 0, 40), (0, 2, 10)]
    got = share_at_once(Board(str(tmp_path), len(scores)), scores)
    assert got[1] is None and got[2] is None  # nothing better than 40 elsewhere
    for restart in (0, 3):
        score, when = got[restart]
        assert score == (0, 0, 40)
        assert when.shape == (3, 4) and (when == 1).all()
    assert sorted(p.name for p in tmp_path.iterdir()) == [f"0-{r}.npy" for r in range(4)]


@pytest.mark.parametrize("stopped", [False, True], ids=["waits a moment", "stop ends the wait"])
def test_a_restart_that_never_comes_is_not_waited_for_long(tmp_path, stopped):
    board = Board(str(tmp_path), 2, wait_seconds=0.3)
    started = time.monotonic()
    assert board.share(0, 0, (0, 0, 5), np.zeros(4, np.int64), lambda: stopped) is None
    waited = time.monotonic() - started
    assert (waited < 0.2) if stopped else (0.3 <= waited < 5)


def test_a_folder_that_cannot_be_written_shares_nothing(tmp_path):
    board = Board(str(tmp_path / "gone"), 2, wait_seconds=0.0)
    assert board.share(0, 0, (0, 0, 5), np.zeros(4, np.int64), lambda: False) is None


def test_only_itc_restarts_that_all_run_at_once_in_a_timed_run_share():
    """They get a board in a private folder, removed when the run ends; the others none."""
    import os

    from heuristic.restarts import sharing
    from heuristic.search import RunSpec
    from heuristic.tables import generated_tables

    instance = read_instance(str(itc_file("ITC2021_Early_01.xml")))
    timed = RunSpec(instance, convert(instance), 0, None, 4, deadline=time.time() + 60)
    with sharing(timed, 2, 2) as spec:
        board = spec.board
        assert board.restarts == 2 and os.path.isdir(board.folder)
        assert os.stat(board.folder).st_mode & 0o077 == 0  # the user's alone
    assert not os.path.exists(board.folder)
    untimed = RunSpec(instance, convert(instance), 0, 100, 4)
    tables = RunSpec(generated_tables(6, 0), None, 0, None, 3, deadline=time.time() + 60)
    for spec, restarts in [(timed, 3), (untimed, 2), (tables, 2)]:  # queued, deterministic
        with sharing(spec, restarts, 2) as unchanged:
            assert unchanged is spec


def test_a_run_goes_on_from_a_better_shared_timetable_and_ignores_others():
    """Taken, the shared timetable is the state's and the best, scored as the checker
    scores it; a shared one that is not better changes nothing."""
    from heuristic.annealing import Run, anneal
    from heuristic.moves import LocalState
    from heuristic.stopping import never

    instance = read_instance(str(itc_file("ITC2021_Early_01.xml")))
    problem = ItcProblem(instance, convert(instance), random.Random(1))
    start = problem.when(problem.pattern_schedule())
    elsewhere = LocalState(instance, start)
    anneal(elsewhere, random.Random(2), 3, never, None)
    better = elsewhere.when.copy()
    key = check_when(instance, better).key
    state = LocalState(instance, start)
    run = Run(state)
    assert key < run.best

    assert not run.take(None)
    assert not run.take((run.best, better))  # only as good as its own
    assert run.take((key, better))
    assert (state.when == better).all() and (run.best_when == better).all()
    assert run.best == key == (0, int(state.hard), int(state.soft))
    assert tuple(run.best_score) == key[1:]
