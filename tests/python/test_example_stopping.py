"""Stopping the example: Ctrl-C through a real signal, with and without workers and Dask.

The first Ctrl-C stops the restarts at their next move and reports their best;
the second exits at once with the best at hand. Deadlines are generous: a
loaded machine must not fail them, while a hung run must.
"""

import json
import os
import pickle
import random
import signal
import subprocess
import sys
import threading
import time
import weakref

import numpy as np
import pytest

from example_support import EXAMPLES, itc_file

from heuristic.conversion import convert
from heuristic.problems import ItcProblem
from heuristic.readers import read_instance
from heuristic.search import construct, improve
from heuristic.stopping import DaskStop, Interrupts, with_deadline
from heuristic.problems import TablesProblem
from heuristic.search import SolveTimer
from heuristic.schedule import empty_schedule, placed_mask
from heuristic.tables import generated_tables

LONG_RUN = ("--passes", "1000000")
DEADLINE = 60  # seconds from the signal to the exit; the tool takes well under 2


def start(tmp_path, *argv):
    return subprocess.Popen(
        [sys.executable, "-m", "heuristic", "--instance", str(itc_file("ITC2021_Early_14.xml")),
         *LONG_RUN, "--json", str(tmp_path / "t.json"), "--out", str(tmp_path / "t.xml"), *argv],
        cwd=EXAMPLES, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        start_new_session=True)  # its own process group, as a terminal's Ctrl-C reaches it


def interrupt(proc, times, settle=1.0, second_when=None):
    """Sends Ctrl-C to the whole process group once the restarts run, the second one (if
    any) once second_when() is true; returns the output and the seconds from the first
    signal to the exit."""
    assert proc.stdout.readline()  # the instance line: the tool is up
    while not proc.stdout.readline().startswith("seed "):
        pass
    time.sleep(settle)
    sent = time.monotonic()
    os.killpg(proc.pid, signal.SIGINT)
    if times == 2:
        time.sleep(0.005)  # two pending SIGINTs would merge into one
        while second_when is not None and not second_when() and proc.poll() is None:
            time.sleep(0.01)
        os.killpg(proc.pid, signal.SIGINT)
    out, err = proc.communicate(timeout=DEADLINE)
    return out, err, time.monotonic() - sent


def assert_group_gone(pgid):
    """No worker process outlives the tool."""
    for _ in range(100):
        try:
            os.killpg(pgid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    pytest.fail("worker processes still running after the tool exited")


@pytest.mark.wall_clock
@pytest.mark.parametrize("options, times, closing", [
    ((), 1, "interrupted: the best timetable found so far is reported above (report and files"),
    (("--workers", "2", "--restarts", "4"), 1,
     "interrupted: the best timetable found so far is reported above (report and files"),
    # The second Ctrl-C comes once the JSON is written, while the plot is drawn: the files
    # written stay, the plot is not drawn.
    (("--workers", "2", "--restarts", "4", "--plot", "t.png"), 2,
     "interrupted twice: restart "),
], ids=["this-process", "workers", "workers-twice-while-reporting"])
def test_ctrl_c_reports_the_best_so_far_and_writes_the_files(tmp_path, options, times, closing):
    options = [str(tmp_path / o) if o == "t.png" else o for o in options]
    proc = start(tmp_path, *options)
    out, err, seconds = interrupt(proc, times, second_when=(tmp_path / "t.json").exists)
    assert proc.returncode == 130, err
    assert "Traceback" not in err and err == ""
    assert closing in out
    data = json.loads((tmp_path / "t.json").read_text())
    assert data["interrupted"] and len(data["games"]) == 380
    assert (tmp_path / "t.xml").read_text().count("<ScheduledMatch") == 380
    assert sorted(p.name for p in tmp_path.iterdir()) == ["t.json", "t.xml"]
    assert seconds < DEADLINE
    assert_group_gone(proc.pid)


@pytest.mark.wall_clock
def test_a_second_ctrl_c_while_the_workers_stop_exits_at_once(tmp_path):
    """Two signals back to back: whatever the workers have handed back by then is written,
    the rest are ended; no traceback, no partial file, no process left. (The workers may
    also hand back all before the second signal, then the report is complete.)"""
    proc = start(tmp_path, "--workers", "2", "--restarts", "4")
    out, err, seconds = interrupt(proc, 2)
    assert proc.returncode == 130
    assert err in ("", "\ninterrupted\n")  # the latter: the second came after the report
    assert "interrupted twice: " in out or "interrupted: the best timetable" in out
    left = sorted(p.name for p in tmp_path.iterdir())
    assert left in ([], ["t.json", "t.xml"])
    if left:
        assert json.loads((tmp_path / "t.json").read_text())["interrupted"]
    assert seconds < DEADLINE
    assert_group_gone(proc.pid)


def test_after_a_second_ctrl_c_the_best_at_hand_is_written_without_a_new_check(
        tmp_path, monkeypatch, capsys):
    import heuristic.cli
    from heuristic.readers import read_instance
    from heuristic.restarts import Outcome
    from heuristic.search import RunSpec, run_restart
    from heuristic.conversion import convert

    instance = read_instance(str(itc_file("ITC2021_Early_14.xml")))
    result = run_restart(RunSpec(instance, convert(instance), 0, 3, 4), 0)
    monkeypatch.setattr(heuristic.cli, "run_restarts",
                        lambda *args: Outcome([result], True, at_once=True))

    def no_check(*args):
        raise AssertionError("checked again")

    monkeypatch.setattr(heuristic.cli, "check_games", no_check)
    json_out, xml_out, png = tmp_path / "t.json", tmp_path / "t.xml", tmp_path / "t.png"
    code = heuristic.cli.main(["--instance", str(itc_file("ITC2021_Early_14.xml")), "--json",
                               str(json_out), "--out", str(xml_out), "--plot", str(png)])
    assert code == 130
    data = json.loads(json_out.read_text())
    assert data["checked"] is False and data["interrupted"]
    assert (data["infeasibility"], data["objective"]) == result.score[1:]
    assert f'infeasibility="{result.score[1]}"' in xml_out.read_text()
    assert not png.exists()
    assert "plot not drawn (interrupted twice)" in capsys.readouterr().out


@pytest.mark.wall_clock
def test_ctrl_c_stops_the_restarts_on_a_dask_cluster(tmp_path):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  protocol="tcp", host="127.0.0.1",
                                  dashboard_address=None) as cluster:
        proc = start(tmp_path, "--scheduler", cluster.scheduler_address, "--restarts", "4")
        # A worker thread of the cluster imports the example first: slow in a sanitized build.
        out, err, seconds = interrupt(proc, 1, settle=3.0)
        assert proc.returncode == 130, err
        assert "Traceback" not in err
        assert "(report and files" in out
        assert json.loads((tmp_path / "t.json").read_text())["interrupted"]
        client = distributed.Client(cluster)
        try:
            for _ in range(100):  # the cluster is free again: no task runs on
                if not any(client.processing().values()):
                    break
                time.sleep(0.1)
            assert not any(client.processing().values())
        finally:
            client.close()
    assert seconds < DEADLINE


@pytest.mark.parametrize("moves", [0, 1, 7])
def test_the_search_asks_stop_once_per_move_and_keeps_its_best(moves):
    tables = generated_tables(6, 0)
    problem = TablesProblem(tables)
    X = empty_schedule(6)
    asked = 0

    def stop():
        nonlocal asked
        asked += 1
        return asked > moves

    result = improve(problem, SolveTimer(), X, random.Random(0), 100, 3, stop=stop)
    # Not "interrupted": a stop may be a deadline, and the run that asked knows which.
    assert not result.interrupted and len(result.curve) == moves + 1
    assert asked == moves + 1
    assert problem.score(X) == result.curve[-1]


@pytest.mark.parametrize("teams", [0, 1, 5])
def test_the_construction_stops_when_told_and_leaves_the_rest_unplanned(teams):
    """Its O(n^2) pricing took 57 s at 200 teams: a time limit must reach inside it."""
    instance = read_instance(str(itc_file("ITC2021_Early_14.xml")))
    problem = ItcProblem(instance, convert(instance), random.Random(0), pattern_swaps=0)
    X, timer = empty_schedule(problem.n_teams), SolveTimer()
    construct(problem, timer, X, random.Random(0), lambda: len(timer.seconds) >= teams)
    assert len(timer.seconds) == teams
    planned = np.unique(np.nonzero(placed_mask(X))[0])
    assert len(planned) == teams  # solve writes the row of the team it plans


def test_a_deadline_stops_after_its_time_and_a_dask_stop_travels_by_name():
    stop = with_deadline(0.05)
    assert not stop()
    time.sleep(0.06)
    assert stop()
    assert with_deadline(100, lambda: True)()
    remote = pickle.loads(pickle.dumps(DaskStop("run-7", 0.5)))
    assert (remote.name, remote.poll_seconds, remote.event) == ("run-7", 0.5, None)


def test_a_second_ctrl_c_inside_a_weakref_callback_is_raised_again_after_it(capfd):
    """Python drops an exception raised in a weakref callback (as an import's module locks
    have); the second Ctrl-C must still end the wait, and quietly."""
    class Owner:
        pass

    def callback(ref):
        os.kill(os.getpid(), signal.SIGINT)
        for _ in range(1000):  # the handler runs here, inside the callback
            pass

    with Interrupts(threading.Event()) as interrupts:
        os.kill(os.getpid(), signal.SIGINT)
        assert interrupts() and not interrupts.hard
        owner = Owner()
        ref = weakref.ref(owner, callback)
        with pytest.raises(KeyboardInterrupt):
            del owner
            end = time.monotonic() + 10
            while time.monotonic() < end:
                time.sleep(0.001)
        assert interrupts.hard and ref() is None
    assert capfd.readouterr().err == ""
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_ctrl_c_outside_the_run_ends_quietly(monkeypatch, capsys):
    import heuristic.cli

    def interrupted(*args):
        raise KeyboardInterrupt

    monkeypatch.setattr(heuristic.cli, "check_games", interrupted)
    assert heuristic.cli.main(["--instance", str(itc_file("ITC2021_Early_14.xml")), "--evaluate",
                               str(itc_file("solutions/ITC2021_Early_14_sol.xml"))]) == 130
    assert capsys.readouterr().err == "\ninterrupted\n"
