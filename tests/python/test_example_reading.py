"""What a person reads: progress with workers, the plot, small instances made complete, wording."""

import io
import json
import re

import pytest

from example_support import interrupt_after_four_moves, itc_file

from heuristic.cli import main
from heuristic.restarts import Progress

EARLY_14 = str(itc_file("ITC2021_Early_14.xml"))


def test_progress_with_workers_shows_each_running_restart():
    stream = io.StringIO()
    stream.isatty = lambda: True
    progress = Progress(4, stream, describe=lambda score: f"cost {score[0]}")
    progress.show_running(1, {0: (10, (9,), 3.2), 2: (30, (7,), 12.0), 3: (5, (8,), 0.4)},
                          [], 100)
    text = stream.getvalue()
    assert "restarts 1/4" in text
    assert "running #0 10/100 3s cost 9; #2 30/100 12s cost 7; #3 5/100 0s cost 8" in text


@pytest.mark.parametrize("teams, seed", [(3, 0), (4, 0), (4, 3), (5, 0)])
def test_small_json_tables_instances_get_a_complete_timetable(tmp_path, teams, seed):
    out = tmp_path / "t.json"
    code = main(["--teams", str(teams), "--seed", str(seed), "--passes", "20", "--json",
                 str(out)])
    result = json.loads(out.read_text())
    assert code == 0 and result["complete"] and result["problems"] == []


def test_an_instance_without_a_complete_timetable_says_so(tmp_path, capsys):
    tables = {"n_teams": 3, "sets_home": {"0": [1, 2], "1": [3, 4], "2": [5]},
              "sets_forbidden": {}, "m": 0, "p": 10, "r_max": 2, "penalties": {}}
    path = tmp_path / "short.json"
    path.write_text(json.dumps(tables))
    assert main(["--instance", str(path), "--passes", "3"]) == 3
    assert "exhaustive search (3 teams): no complete timetable: there is none" in \
        capsys.readouterr().out


def keep_svg_text(monkeypatch):
    """SVG with its text kept as text, so that its words can be read."""
    matplotlib = pytest.importorskip("matplotlib")
    monkeypatch.setitem(matplotlib.rcParams, "svg.fonttype", "none")


def plot_text(tmp_path, monkeypatch, argv):
    """The plot of a run as SVG (see keep_svg_text)."""
    keep_svg_text(monkeypatch)
    plot = tmp_path / "plot.svg"
    main([*argv, "--plot", str(plot)])
    return plot.read_text()


@pytest.mark.parametrize("argv, present, absent", [
    (["--instance", str(itc_file("ITC2021_Early_04.xml")), "--passes", "1"],  # infeasible yet
     ["infeasibility first, then objective", "hard violation", "improvement pass",
      "via QOBLIB, CC BY 4.0"], ["INTERRUPTED"]),
    (["--instance", EARLY_14, "--evaluate",
      str(itc_file("solutions/ITC2021_Early_14_sol.xml"))], ["objective 4"],
     ["improvement pass", "hard violation"]),
    (["--teams", "6", "--seed", "1", "--passes", "3"],
     ["cost 414 = rest penalties 114 + 3 unplaced games x p=100, INCOMPLETE"],
     ["hard violation"]),
    (["--teams", "6", "--seed", "2", "--passes", "30", "interrupt"], ["INTERRUPTED"], []),
], ids=["itc", "evaluate", "tables-incomplete", "interrupted"])
def test_the_plot_says_what_it_shows(tmp_path, monkeypatch, argv, present, absent):
    if "interrupt" in argv:
        argv.remove("interrupt")
        interrupt_after_four_moves(monkeypatch)
    text = plot_text(tmp_path, monkeypatch, argv)
    for words in present:
        assert words in text
    for words in absent:
        assert words not in text


def drawn_svg(tmp_path, monkeypatch, *grid_and_curve):
    """plot_timetable's SVG of a grid and a curve (see keep_svg_text)."""
    from heuristic.plot import plot_timetable

    keep_svg_text(monkeypatch)
    path = tmp_path / "drawn.svg"
    assert plot_timetable(str(path), "svg", "drawn", *grid_and_curve)
    return path.read_text()


@pytest.mark.parametrize("n_teams, numbered", [(20, True), (200, False)])
def test_a_large_grid_is_drawn_on_a_bounded_figure_without_numbers(tmp_path, monkeypatch,
                                                                    n_teams, numbered):
    """At 200 teams the full-size figure took 160 s and 5 GB; past ITC2021's sizes the
    figure stops growing and the cells lose their opponent numbers."""
    from heuristic.plot import MAX_HEIGHT, MAX_WIDTH

    slots = 2 * (n_teams - 1)
    cells = [(t, s, (t + s + 1) % n_teams, (t + s) % 2 == 0)
             for t in range(n_teams) for s in range(slots)]
    text = drawn_svg(tmp_path, monkeypatch, n_teams, [str(s) for s in range(slots)], cells,
                     {(0, 0): 2}, [(1, 5), (0, 3)], ("infeasibility", "objective"))
    size = re.search(r'<svg[^>]* width="([0-9.]+)pt" height="([0-9.]+)pt"', text)
    width, height = (float(v) / 72 for v in size.groups())
    assert width <= MAX_WIDTH and height <= MAX_HEIGHT
    assert ("home (opponent)" in text) == numbered
    assert text.count("<text") > n_teams * slots if numbered else text.count("<text") < 1000


def test_a_grid_past_the_drawable_size_is_not_drawn(tmp_path, capsys):
    """JSON tables have a column per candidate round: 200 teams may list 400,000 of them."""
    from heuristic.plot import MAX_GRID_CELLS, plot_timetable

    columns = [str(c) for c in range(MAX_GRID_CELLS // 10 + 1)]
    path = tmp_path / "grid.png"
    assert not plot_timetable(str(path), "png", "grid", 10, columns, [(0, 5, 1, True)], {}, [],
                              ("unplaced", "cost"))
    assert not path.exists()
    assert "10 teams x 100,001 columns has more than 1,000,000 cells; no plot drawn" in \
        capsys.readouterr().err


@pytest.mark.parametrize("curve", [[(0, 7)], [(0, 7), (0, 7), (0, 7)]],
                         ids=["one-pass", "flat"])
def test_a_flat_or_single_pass_curve_keeps_whole_ticks(tmp_path, monkeypatch, curve):
    """Integer tick locators with too small a range fell back to ticks like -0.045."""
    text = drawn_svg(tmp_path, monkeypatch, 4, ["0", "1", "2", "3", "4", "5"],
                     [(0, 0, 1, True)], {}, curve, ("infeasibility", "objective"))
    labels = re.findall(r"<text[^>]*>([^<]*)</text>", text)
    fractions = [label for label in labels if re.fullmatch(r"[−-]?[0-9]*\.[0-9]+", label)]
    assert labels and not fractions


def test_the_report_explains_its_numbering_and_has_no_stray_spaces(tmp_path, capsys):
    from test_example_readers import instance_xml

    path = tmp_path / "soft.xml"
    path.write_text(instance_xml('<CA1 teams="0" slots="1" mode="H" max="0" min="0" '
                                 'type="SOFT" penalty="1"/>'))
    main(["--instance", str(path), "--passes", "1"])
    out = capsys.readouterr().out
    assert "0 home slots removed, 0 away slots forbidden\n" in out
    assert " ," not in out
    main(["--instance", EARLY_14, "--passes", "1"])
    out = capsys.readouterr().out
    assert "hard violations (#k: the k-th constraint of its family in the file, from 1): " in out


def test_the_tables_plot_has_a_column_for_every_candidate_round(tmp_path, monkeypatch):
    import heuristic.cli

    drawn = {}
    monkeypatch.setattr(heuristic.cli, "plot_timetable",
                        lambda path, kind, title, n, columns, *rest: drawn.update(columns=columns))
    path = tmp_path / "two.json"
    path.write_text(json.dumps({"n_teams": 2, "sets_home": {"0": [1, 2, 3], "1": [4]},
                                "sets_forbidden": {}, "m": 0, "p": 10, "r_max": 2,
                                "penalties": {}}))
    main(["--instance", str(path), "--passes", "2", "--plot", str(tmp_path / "p.png")])
    assert drawn["columns"] == ["1", "2", "3", "4"]  # rounds 2 and 3 hold no game
