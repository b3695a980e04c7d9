"""The example's checks of what it is given: instance names, games, timetables, cluster size."""

import json

import pytest

from example_support import itc_file

from heuristic.cli import main
from heuristic.readers import comparable_name

BEST_KNOWN = ["Early_01", "Early_04", "Early_11", "Early_14", "Late_01", "Late_09", "Late_13",
              "Middle_04", "Middle_08", "Middle_15"]


@pytest.mark.parametrize("name", BEST_KNOWN)
def test_every_best_known_solution_evaluates_with_its_recorded_values(capsys, name):
    instance = itc_file(f"ITC2021_{name}.xml")
    solution = itc_file(f"solutions/ITC2021_{name}_sol.xml")
    assert main(["--instance", str(instance), "--evaluate", str(solution)]) == 0
    captured = capsys.readouterr()
    assert "(the same)" in captured.out and captured.err == ""


@pytest.mark.parametrize("spelled, instance", [
    ('"Early 1"', "Early 1"), ("ITC2021_Early_14.xml", "Early 14"), ('"Middle4"', "Middle 4"),
    ("Middle15", "Middle 15"), ("early_01", "Early 1"), ("ITC2021_Late_9", "Late 9"),
])
def test_instance_names_compare_as_the_real_files_spell_them(spelled, instance):
    assert comparable_name(spelled) == comparable_name(instance)


@pytest.mark.parametrize("spelled, instance", [
    ("Early 2", "Late 15"), ("Early 10", "Early 1"), ("Middle 4", "Middle 40"),
])
def test_different_instances_keep_different_names(spelled, instance):
    assert comparable_name(spelled) != comparable_name(instance)


def test_a_solution_of_another_instance_is_refused_unless_forced(capsys):
    instance = str(itc_file("ITC2021_Early_14.xml"))
    other = str(itc_file("solutions/ITC2021_Late_13_sol.xml"))
    assert main(["--instance", instance, "--evaluate", other]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert ("the solution is for instance 'Late 13', not 'Early 14'" in captured.err
            and "--force" in captured.err)
    assert main(["--instance", instance, "--evaluate", other, "--force"]) in (0, 1, 3)
    captured = capsys.readouterr()
    assert "evaluated as --force asks" in captured.err
    assert "checker: infeasibility" in captured.out


def test_a_team_playing_itself_is_named(tmp_path, capsys):
    bad = tmp_path / "self.xml"
    bad.write_text('<Solution><Games><ScheduledMatch home="1" away="1" slot="0"/></Games>'
                   "</Solution>")
    assert main(["--instance", str(itc_file("ITC2021_Early_14.xml")), "--evaluate",
                 str(bad)]) == 2
    assert "ScheduledMatch #1: team 1 plays itself" in capsys.readouterr().err


def test_a_json_timetable_as_instance_says_what_is_read(tmp_path, capsys):
    tables_run, itc_run = tmp_path / "tables.json", tmp_path / "itc.json"
    assert main(["--teams", "4", "--passes", "3", "--json", str(tables_run)]) in (0, 3)
    capsys.readouterr()
    assert main(["--instance", str(tables_run), "--passes", "3"]) in (0, 3)
    assert "only its tables are read, its games are not" in capsys.readouterr().err
    itc_run.write_text(json.dumps({"kind": "itc2021", "instance": {"name": "Early 14"},
                                   "games": []}))
    assert main(["--instance", str(itc_run)]) == 2
    assert "give the instance's XML to --instance" in capsys.readouterr().err


def test_on_a_dask_cluster_the_default_is_one_restart_per_worker_thread(tmp_path, capsys):
    distributed = pytest.importorskip("distributed")
    out = tmp_path / "t.json"
    with distributed.LocalCluster(n_workers=1, threads_per_worker=3, processes=False,
                                  protocol="tcp", host="127.0.0.1",
                                  dashboard_address=None) as cluster:
        assert main(["--teams", "4", "--passes", "3", "--scheduler", cluster.scheduler_address,
                     "--json", str(out)]) in (0, 3)
    assert len(json.loads(out.read_text())["restarts"]) == 3
    assert "3 restart(s): one per thread of the cluster's 1 worker(s)" in capsys.readouterr().out


def test_the_data_credit_is_given_for_the_competition_files_only(tmp_path, capsys):
    from test_example_readers import CA1, instance_xml

    own = tmp_path / "own.xml"
    own.write_text(instance_xml(CA1))
    real = str(itc_file("ITC2021_Early_14.xml"))
    for path, credited in ((str(own), False), (real, True)):
        out = tmp_path / "t.json"
        main(["--instance", path, "--passes", "1", "--json", str(out)])
        first_line = capsys.readouterr().out.splitlines()[0]
        assert ("via QOBLIB, CC BY 4.0" in first_line) == credited
        assert ("credit" in json.loads(out.read_text())) == credited
