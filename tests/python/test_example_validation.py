"""The example's command line and inputs: every bad one is exit 2 and one line, before any work."""

import json
import os
import subprocess
import sys

import pytest

from example_support import EXAMPLES, itc_file

import heuristic.cli
from heuristic.cli import main

TABLES = {"n_teams": 4, "sets_home": {str(t): list(range(1, 9)) for t in range(4)},
          "sets_forbidden": {}, "m": 1, "p": 100, "r_max": 2, "penalties": {"1": 3}}


def odd_itc_instance(path):
    """Early 14 with a 21st team and 40 slots: the slot count fits, the parity does not."""
    text = itc_file("ITC2021_Early_14.xml").read_text()
    text = text.replace('<team id="19"', '<team id="20" league="0" name="T20"/><team id="19"')
    text = text.replace('<slot id="37"', '<slot id="38" name="S38"/><slot id="39" name="S39"/>'
                                         '<slot id="37"')
    path.write_text(text)
    return path


def tables_file(path, **change):
    path.write_text(json.dumps({**TABLES, **change}))
    return path


CASES = [
    (lambda tmp: ["--instance", str(odd_itc_instance(tmp / "odd.xml"))],
     "an even number of teams in 2..200 is needed (a compact double round robin), found 21"),
    (lambda tmp: ["--teams", "4", "--reset", "0"], "argument --reset: 0 is out of range 1..200"),
    (lambda tmp: ["--teams", "4", "--reset", "5"], "--reset 5: more than the instance's 4 teams"),
    (lambda tmp: ["--teams", "100000"], "argument --teams: 100000 is out of range 2..200"),
    (lambda tmp: ["--teams", "4", "--passes", "many"], "--passes: expected an integer, got 'many'"),
    (lambda tmp: ["--teams", "4", "--workers", "0"], "--workers: 0 is out of range 1..256"),
    (lambda tmp: ["--teams", "4", "--time-limit", "0"], "--time-limit: 0 is out of range: above 0"),
    (lambda tmp: ["--teams", "4", "--time-limit", "nan"], "--time-limit: nan is out of range"),
    (lambda tmp: ["--instance", "/dev/zero"], "/dev/zero: cannot read the file: not a regular file"),
    (lambda tmp: ["--instance", str(tmp)], "cannot read the file: Is a directory"),
    (lambda tmp: ["--teams", "4", "--scheduler", "foo"],
     "argument --scheduler: 'foo' is not a scheduler address like tcp://host:8786"),
    (lambda tmp: ["--instance", str(tables_file(tmp / "m.json", m=2**70))],
     "m: 1180591620717411303424 is out of range 0..1000000"),
    (lambda tmp: ["--instance", str(tables_file(tmp / "gap.json", penalties={str(10**15): 1}))],
     "penalties: key '1000000000000000' is not a gap (0..1000000)"),
    (lambda tmp: ["--instance", str(tables_file(tmp / "cost.json", penalties={"1": 2**41}))],
     "penalties['1']: 2199023255552 is out of range -1099511627776..1099511627776"),
    (lambda tmp: ["--instance", str(tables_file(tmp / "n.json", n_teams=10**9))],
     "n_teams: 1000000000 is out of range 2..200"),
    (lambda tmp: ["--instance", str(tables_file(tmp / "round.json", sets_home={
        **TABLES["sets_home"], "0": [1e300]}))], "sets_home['0'][0]: 1e+300 is out of range"),
    (lambda tmp: ["--instance", str(tables_file(tmp / "teams.json", n_teams=200))],
     "sets_home: no entry for teams [4, 5, 6, 7, 8, 9, 10, 11, ... (196 in all)]"),
]


@pytest.mark.parametrize("argv, message", CASES, ids=[
    "odd-itc", "reset-0", "reset-above-teams", "teams-huge", "passes-word", "workers-0",
    "time-limit-0", "time-limit-nan", "dev-zero", "directory", "scheduler", "json-m-2^70", "json-gap-10^15", "json-penalty-2^41",
    "json-teams-10^9", "json-round-1e300", "long-list"])
def test_bad_input_is_exit_2_and_one_line_before_any_work(tmp_path, capsys, argv, message):
    assert main([*argv(tmp_path), "--passes", "1"]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err.count("\n") == 1 and captured.err.startswith("error: ")
    assert message in captured.err


def test_an_oversized_file_is_refused_without_reading_it_whole(tmp_path, capsys, monkeypatch):
    monkeypatch.setattr("heuristic.files.MAX_INPUT_BYTES", 100)
    path = tables_file(tmp_path / "big.json")
    assert main(["--instance", str(path)]) == 2
    assert "cannot read the file: larger than the limit of 100 bytes" in capsys.readouterr().err


def run_tool(*argv):
    return subprocess.run([sys.executable, "-m", "heuristic", *argv], cwd=EXAMPLES,
                          capture_output=True, text=True, timeout=60, check=False)


@pytest.mark.parametrize("option", ["--instance", "--evaluate"])
def test_a_named_pipe_is_refused_without_waiting_for_a_writer(tmp_path, option):
    fifo = tmp_path / "pipe.xml"
    os.mkfifo(fifo)
    proc = run_tool(option, str(fifo), "--passes", "1")  # a hang is a TimeoutExpired
    assert proc.returncode == 2 and proc.stdout == ""
    assert proc.stderr == f"error: {fifo}: cannot read the file: not a regular file\n"


def test_command_line_errors_in_a_real_process_have_no_traceback_nor_usage():
    proc = run_tool("--teams", "4", "--reset", "0")
    assert proc.returncode == 2 and proc.stdout == ""
    assert proc.stderr == "error: argument --reset: 0 is out of range 1..200 (see --help)\n"


def test_the_limits_are_in_the_help():
    text = run_tool("--help").stdout
    for limit in ("at most 200 teams", "0..1000000", "32 MiB", "even number of teams",
                  "4 internal error", "1..the team count"):
        assert limit in " ".join(text.split())


@pytest.mark.parametrize("debug", [False, True])
def test_an_internal_error_is_exit_4_with_its_traceback_only_on_request(capsys, monkeypatch,
                                                                         debug):
    def broken(*args, **kwargs):
        raise RuntimeError("a fault of the tool")

    monkeypatch.setattr(heuristic.cli, "build", broken)
    assert main(["--teams", "4", *(["--debug"] if debug else [])]) == 4
    err = capsys.readouterr().err
    assert "internal error: RuntimeError: a fault of the tool" in err
    assert ("Traceback" in err) == debug
    assert ("--debug for the traceback" in err) != debug
