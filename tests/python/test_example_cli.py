"""The example's command line: ITC2021 runs, outputs, statuses, restarts and Dask."""

import dataclasses
import io
import json
import subprocess
import sys
import time

import pytest

from example_support import EXAMPLES, interrupt_after_four_moves, itc_file

from heuristic.annealing import LOCAL_PER_PASS
from heuristic.cli import main
from heuristic.restarts import Progress, run_restarts
from heuristic.warmup import compile_search

SMALL = ("--teams", "6", "--seed", "2", "--passes", "30")


def run_json(tmp_path, *args, name="out.json"):
    out = tmp_path / name
    code = main([*args, "--json", str(out)])
    return code, json.loads(out.read_text())


def test_itc_run_writes_checked_outputs_that_read_back(tmp_path, capsys):
    instance = str(itc_file("ITC2021_Early_14.xml"))
    solution, plot = tmp_path / "sol.xml", tmp_path / "plot.png"
    code, result = run_json(tmp_path, "--instance", instance, "--passes", "4", "--out",
                            str(solution), "--plot", str(plot))
    printed = capsys.readouterr().out
    assert code == 0  # complete: any infeasibility is reported, not an error
    assert type(result["infeasibility"]) is int and type(result["objective"]) is int
    assert result["complete"] and len(result["games"]) == 20 * 19
    for expected in ("converted into the model: 4 HARD CA1 max=0", "left to the heuristic:",
                     f"checker: infeasibility {result['infeasibility']}, objective "
                     f"{result['objective']}", "solve: ", "timetable: complete"):
        assert expected in printed
    assert plot.read_bytes().startswith(b"\x89PNG")

    code, checked = run_json(tmp_path, "--instance", instance, "--evaluate", str(solution),
                             name="checked.json")
    assert code == 0
    assert (checked["infeasibility"], checked["objective"]) == (result["infeasibility"],
                                                                result["objective"])
    assert "recorded in the file: infeasibility" in capsys.readouterr().out


@pytest.mark.wall_clock
@pytest.mark.parametrize("extra, solve_tried", [((), True), (("--no-solve-moves",), False)],
                         ids=["with solve moves", "local moves only"])
def test_time_limit_bounds_an_itc_run_and_counts_the_moves(tmp_path, capsys, extra,
                                                           solve_tried):
    instance = str(itc_file("ITC2021_Early_14.xml"))
    compile_search()  # a first compilation is not part of the limit
    started = time.monotonic()
    code, result = run_json(tmp_path, "--instance", instance, "--time-limit", "3",
                            "--workers", "2", *extra)
    assert time.monotonic() - started < 3 + 2  # the report and the JSON after the limit
    assert code == 0 and result["complete"]
    printed = capsys.readouterr().out
    assert "a time limit of 3 s" in printed and "local moves/s" in printed
    assert [r["restart"] for r in result["restarts"]] == [0, 1]
    assert all(r["taken"] in (0, 1, 2) for r in result["restarts"])  # at 1/3 and 2/3
    # How many moves fit in 3 s depends on the machine (a sanitized build constructs for
    # longer than that): the counts are checked on passes, which end first here.
    code, result = run_json(tmp_path, "--instance", instance, "--time-limit", "600",
                            "--passes", "3", *extra, name="passes.json")
    assert code == 0 and result["complete"]
    moves = result["moves"]
    assert sum(c["tried"] for kind, c in moves.items() if kind != "solve") == 3 * LOCAL_PER_PASS
    assert all(c["tried"] >= c["accepted"] >= c["improving"] for c in moves.values())
    assert moves["solve"]["tried"] == (3 if solve_tried else 0)
    assert result["moves_per_second"]["local"] > 0


def test_compiling_the_kernels_is_not_counted_in_the_time_limit(tmp_path, monkeypatch):
    """On a fresh checkout the kernels compile for tens of seconds before the search."""
    left_at_start = []

    def search_briefly(spec, *args):
        left_at_start.append(spec.deadline - time.time())
        return run_restarts(dataclasses.replace(spec, deadline=time.time() + 0.5), *args)

    monkeypatch.setattr("heuristic.cli.compile_search", lambda: 100.0)
    monkeypatch.setattr("heuristic.cli.run_restarts", search_briefly)
    code, _ = run_json(tmp_path, "--instance", str(itc_file("ITC2021_Early_14.xml")),
                       "--time-limit", "5")
    assert code == 0
    assert 100 < left_at_start[0] <= 105


def test_evaluating_the_recorded_best_solution(capsys):
    instance = itc_file("ITC2021_Middle_04.xml")
    solution = itc_file("solutions/ITC2021_Middle_04_sol.xml")
    assert main(["--instance", str(instance), "--evaluate", str(solution)]) == 0
    printed = capsys.readouterr().out
    assert "checker: infeasibility 0, objective 7" in printed
    assert "(the same)" in printed


def swap_first_two_slots(games):
    trade = {0: 1, 1: 0}
    return [(h, a, trade.get(s, s)) for h, a, s in games]


@pytest.mark.parametrize("edit, status, state", [
    (swap_first_two_slots, 0, "complete"),  # still a round robin, now with hard violations
    (lambda games: games[1:], 3, "INCOMPLETE"),
    (lambda games: games + games[:1], 1, "STRUCTURE BROKEN"),  # a pair twice
    (lambda games: [(*games[0][:2], 1), *games[1:]], 1, "STRUCTURE BROKEN"),  # twice in slot 1
    (lambda games: games[2:] + games[2:3], 1, "STRUCTURE BROKEN"),  # a fault before a gap
], ids=["infeasible", "game missing", "pair twice", "team twice in a slot", "missing and twice"])
def test_evaluate_status_follows_the_structure_not_the_infeasibility(tmp_path, capsys, edit,
                                                                     status, state):
    from heuristic.readers import read_instance, read_solution

    instance_path = str(itc_file("ITC2021_Middle_04.xml"))
    instance = read_instance(instance_path)
    games = read_solution(str(itc_file("solutions/ITC2021_Middle_04_sol.xml")), instance).games
    edited = tmp_path / "edited.xml"
    edited.write_text("<Solution><Games>" + "".join(
        f'<ScheduledMatch home="{h}" away="{a}" slot="{s}"/>' for h, a, s in edit(games))
        + "</Games></Solution>")
    code, result = run_json(tmp_path, "--instance", instance_path, "--evaluate", str(edited))
    assert code == status
    assert f"timetable: {state}" in capsys.readouterr().out
    if status == 0:
        assert result["complete"] and result["infeasibility"] > 0


def test_phased_instance_gives_a_complete_phased_timetable(tmp_path):
    instance = str(itc_file("ITC2021_Early_01.xml"))
    code, result = run_json(tmp_path, "--instance", instance, "--passes", "2")
    assert code == 0 and result["complete"] and result["instance"]["phased"]
    half = 15
    when = {(g["home"], g["away"]): g["slot"] for g in result["games"]}
    assert all((when[h, a] < half) != (when[a, h] < half) for h, a in when)


def test_tables_run_is_valid_and_deterministic(tmp_path, capsys):
    code, first = run_json(tmp_path, *SMALL, name="first.json")
    assert code == 0 and first["complete"] and first["problems"] == []
    assert "constraint check: ok" in capsys.readouterr().out
    code, second = run_json(tmp_path, *SMALL, name="second.json")
    assert second == first


def test_local_workers_and_a_dask_cluster_keep_the_same_best(tmp_path):
    distributed = pytest.importorskip("distributed")
    args = (*SMALL, "--restarts", "2")
    _, here = run_json(tmp_path, *args, name="here.json")
    _, pooled = run_json(tmp_path, *args, "--workers", "2", name="pooled.json")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  protocol="tcp", host="127.0.0.1",
                                  dashboard_address=None) as cluster:
        code, on_dask = run_json(tmp_path, *args, "--scheduler", cluster.scheduler_address,
                                 name="dask.json")
    assert code == 0
    assert len(here["restarts"]) == 2
    assert pooled == here and on_dask == here


def test_unplaced_games_are_reported_as_incomplete(tmp_path, capsys):
    tables = {"n_teams": 3, "sets_home": {"0": [1, 2], "1": [3, 4], "2": [5]},
              "sets_forbidden": {}, "m": 0, "p": 10, "r_max": 2, "penalties": {}}
    path = tmp_path / "short.json"
    path.write_text(json.dumps(tables))
    code, result = run_json(tmp_path, "--instance", str(path), "--passes", "3")
    assert code == 3
    assert not result["complete"] and result["unplaced"]
    assert "timetable: INCOMPLETE" in capsys.readouterr().out


@pytest.mark.parametrize("option", ["--json", "--out", "--plot"])
def test_output_paths_are_checked_before_the_run(tmp_path, capsys, option):
    missing = tmp_path / "no-such-dir" / "file"
    assert main([*SMALL, option, str(missing)]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert f"error: {option} {missing}: the directory" in captured.err
    assert main([*SMALL, option, str(tmp_path)]) == 2
    assert "is a directory" in capsys.readouterr().err


def test_ctrl_c_keeps_and_reports_the_best_so_far(tmp_path, monkeypatch, capsys):
    interrupt_after_four_moves(monkeypatch)
    code, result = run_json(tmp_path, *SMALL)
    assert code == 130
    assert result["interrupted"]
    assert len(result["curve"]) == 5  # the construction and the four passes before Ctrl-C
    assert "interrupted: the best timetable found so far" in capsys.readouterr().out


def test_plot_without_matplotlib_names_this_interpreter(tmp_path, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "matplotlib", None)  # makes `import matplotlib` fail
    plot = tmp_path / "plot.png"
    assert main([*SMALL, "--plot", str(plot)]) == 0
    assert f"{sys.executable} -m pip install matplotlib" in capsys.readouterr().err
    assert not plot.exists()


def test_a_closed_pipe_ends_quietly():
    proc = subprocess.Popen([sys.executable, "-m", "heuristic", *SMALL], cwd=EXAMPLES,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdout.close()  # like `| head` that has stopped reading
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == 141
    assert err == b""


@pytest.mark.parametrize("tty", [False, True])
def test_progress_bar_only_on_a_terminal(tty):
    stream = io.StringIO()
    stream.isatty = lambda: tty
    progress = Progress(4, stream)
    progress.show("restarts", 2, (0, 3, 9))
    progress.close()
    assert ("2/4" in stream.getvalue()) == tty
    assert (stream.getvalue() == "") != tty
