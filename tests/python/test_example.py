"""The example heuristic (examples/heuristic.py), run in-process on small instances."""

import collections
import importlib
import json
import pathlib
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


@pytest.fixture(scope="module")
def heuristic():
    # On sys.path rather than loaded from its file, so that worker processes can import it too.
    sys.path.insert(0, str(EXAMPLES))
    try:
        yield importlib.import_module("heuristic")
    finally:
        sys.path.remove(str(EXAMPLES))


def run(heuristic, tmp_path, *args, name="out.json"):
    """main() with a JSON output; returns the exit code and the JSON written."""
    out = tmp_path / name
    code = heuristic.main([*args, "--json", str(out)])
    return code, json.loads(out.read_text())


def audit(result):
    """An independent check of a JSON timetable against its own instance; returns the problems."""
    inst = result["instance"]
    n = inst["n_teams"]
    games = [(g["round"], g["home"], g["away"]) for g in result["games"]]
    problems = []
    if len(games) + len(result["unplaced"]) != n * (n - 1):
        problems.append("games and unplaced games do not cover every ordered pair")
    pairs = collections.Counter((h, a) for _, h, a in games)
    problems += [f"pair {pair} twice" for pair, count in pairs.items() if count > 1]
    busy = collections.Counter(t for r, h, a in games for t in ((h, r), (a, r)))
    problems += [f"team busy twice {key}" for key, count in busy.items() if count > 1]
    when = {(h, a): r for r, h, a in games}
    for (h, a), r in when.items():
        if (a, h) in when and abs(r - when[a, h]) < inst["m"]:
            problems.append(f"{h}-{a} and {a}-{h} too close")
        if r not in inst["sets_home"][str(h)]:
            problems.append(f"{h} hosts outside its home rounds")
        if r in inst["sets_forbidden"].get(str(a), []):
            problems.append(f"{a} travels in a forbidden round")
    rest = 0
    for team in range(n):
        rounds = sorted(r for r, h, a in games if team in (h, a))
        rest += sum(inst["penalties"].get(str(int(b - a)), 0) for a, b in zip(rounds, rounds[1:]))
    cost = result["cost"]
    if (cost["rest_penalty"], cost["unplaced"]) != (rest, len(result["unplaced"])):
        problems.append(f"cost {cost} but recomputed rest penalty {rest}")
    if cost["total"] != rest + inst["p"] * len(result["unplaced"]):
        problems.append("total is not rest penalty + p x unplaced")
    return problems


SMALL = ("--teams", "6", "--seed", "3", "--passes", "40")


def test_small_instance_is_valid_and_deterministic(heuristic, tmp_path, capsys):
    code, first = run(heuristic, tmp_path, *SMALL, name="first.json")
    assert code == 0
    assert audit(first) == []
    assert len(first["games"]) > 0
    printed = capsys.readouterr().out
    assert "constraint check: ok" in printed
    assert f"total cost: {first['cost']['total']} " in printed

    code, second = run(heuristic, tmp_path, *SMALL, name="second.json")
    assert code == 0
    assert second == first


def test_improvement_never_loses_to_the_construction(heuristic):
    instance = heuristic.generate_instance(8, seed=5)
    for restart in range(3):
        result = heuristic.run_restart(instance, 5, restart, passes=30, reset=3, show_progress=False)
        assert result.score.total <= result.construction.total
        assert result.score == heuristic.evaluate(instance, result.X)


def test_workers_keep_the_best_restart(heuristic, tmp_path, capsys):
    code, single = run(heuristic, tmp_path, *SMALL, name="single.json")
    assert code == 0
    code, pooled = run(heuristic, tmp_path, *SMALL, "--workers", "2", name="pooled.json")
    assert code == 0
    assert audit(pooled) == []
    assert pooled["cost"]["total"] <= single["cost"]["total"]
    if pooled["restart"] == 0:
        # Restart 0 is the single-process run, also when it runs in a worker.
        assert pooled == single
    assert "restart costs:" in capsys.readouterr().out


@pytest.mark.parametrize("whole_output", [False, True], ids=["tables", "timetable"])
def test_written_instance_reads_back_to_the_same_timetable(heuristic, tmp_path, whole_output):
    code, generated = run(heuristic, tmp_path, *SMALL, name="generated.json")
    assert code == 0
    instance_file = tmp_path / "instance.json"
    instance_file.write_text(json.dumps(generated if whole_output else generated["instance"]))
    code, reread = run(heuristic, tmp_path, "--instance", str(instance_file), "--seed", "3",
                       "--passes", "40", name="reread.json")
    assert code == 0
    assert reread == generated


@pytest.mark.parametrize("content, message", [
    ("[1, 2]", "JSON object"),
    ('{"n_teams": 3}', "missing keys"),
    ('{"n_teams": 3, "sets_home": {"0": [1], "1": [2]}, "sets_forbidden": {}, "m": 0, '
     '"p": 1, "r_max": 2, "penalties": {}}', "no entry for teams [2]"),
    ('{"n_teams": 2, "sets_home": {"x": [1]}, "sets_forbidden": {}, "m": 0, '
     '"p": 1, "r_max": 2, "penalties": {}}', "malformed"),
    ("{", "cannot read"),
])
def test_bad_instance_file_is_refused(heuristic, tmp_path, capsys, content, message):
    path = tmp_path / "bad.json"
    path.write_text(content)
    assert heuristic.main(["--instance", str(path)]) == 2
    assert message in capsys.readouterr().err


# A hand-made model for the checker: team 0 hosts in rounds 1 and 3, team 1 in 2 and 4,
# team 2 in 5 and 6; team 2 cannot travel in round 4; pairs play at least 2 rounds apart.
CHECK_INSTANCE = dict(
    n_teams=3,
    sets_home={0: [1.0, 3.0], 1: [2.0, 4.0], 2: [5.0, 6.0]},
    sets_forbidden={2: [4]},
    m=2,
    p=10,
    r_max=2,
    penalties={},
)
VALID_GAMES = [(1.0, 0, 1), (3.0, 0, 2), (4.0, 1, 0), (2.0, 1, 2), (5.0, 2, 0), (6.0, 2, 1)]


@pytest.mark.parametrize("games, r_max, violation", [
    (VALID_GAMES, 2, None),
    (VALID_GAMES + [(3.0, 0, 1)], 2, "scheduled 2 times"),
    ([(1.0, 0, 1), (1.0, 0, 2)], 2, "team 0 plays 2 games in round 1"),
    ([(1.0, 0, 1), (2.0, 1, 0)], 2, "less than m=2 rounds apart"),
    ([(2.0, 0, 1)], 2, "not a home round of 0"),
    ([(4.0, 1, 2)], 2, "team 2 cannot travel"),
    ([(1.0, 0, 1), (2.0, 1, 2)], 3, "closer than r_max=3 allows"),
])
def test_check_reports_each_broken_rule(heuristic, games, r_max, violation):
    instance = heuristic.Instance(**{**CHECK_INSTANCE, "r_max": r_max})
    problems = heuristic.check_games(instance, games)
    if violation is None:
        assert problems == []
    else:
        assert any(violation in problem for problem in problems), problems


def test_failed_check_gives_a_non_zero_exit(heuristic, monkeypatch, capsys):
    monkeypatch.setattr(heuristic, "check_timetable", lambda instance, X: ["broken on purpose"])
    assert heuristic.main([*SMALL]) == 1
    assert "constraint check: FAILED" in capsys.readouterr().out


def test_plot_without_matplotlib_prints_the_hint_and_goes_on(heuristic, tmp_path, monkeypatch,
                                                             capsys):
    monkeypatch.setitem(sys.modules, "matplotlib", None)  # makes `import matplotlib` fail
    plot = tmp_path / "plot.png"
    code, result = run(heuristic, tmp_path, *SMALL, "--plot", str(plot))
    assert code == 0
    assert audit(result) == []
    assert "pip install matplotlib" in capsys.readouterr().err
    assert not plot.exists()


def test_plot_is_drawn_with_matplotlib(heuristic, tmp_path):
    pytest.importorskip("matplotlib")
    plot = tmp_path / "plot.png"
    assert heuristic.main([*SMALL, "--plot", str(plot)]) == 0
    assert plot.read_bytes().startswith(b"\x89PNG")
