"""The example's readers: hostile and malformed ITC2021 XML, strict JSON tables."""

import json
import subprocess
import sys

import pytest

from example_support import EXAMPLES, ITC_DIR, itc_file

from heuristic.cli import main

GOOD_FORMAT = ("<Structure><Format><numberRoundRobin>2</numberRoundRobin><compactness>C"
               "</compactness><gameMode>P</gameMode></Format></Structure>")
RESOURCES = ("<Resources><Teams>" + "".join(f'<team id="{t}"/>' for t in range(4))
             + "</Teams><Slots>" + "".join(f'<slot id="{s}"/>' for s in range(6))
             + "</Slots></Resources>")


def instance_xml(constraint):
    return (f"<Instance>{GOOD_FORMAT}{RESOURCES}<Constraints><CapacityConstraints>"
            f"{constraint}</CapacityConstraints></Constraints></Instance>")


def refused(tmp_path, capsys, content, suffix="xml"):
    path = tmp_path / f"input.{suffix}"
    path.write_text(content)
    assert main(["--instance", str(path), "--passes", "1"]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""  # refused before any work
    return captured.err


BOMB = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">'
        '<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">]><Instance>&lol2;</Instance>')
EXTERNAL = ('<?xml version="1.0"?><!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]>'
            '<Instance>&e;</Instance>')
DTD_ONLY = '<?xml version="1.0"?><!DOCTYPE Instance SYSTEM "itc.dtd"><Instance/>'


@pytest.mark.parametrize("content, message", [
    (BOMB, "document type declaration"),
    (EXTERNAL, "document type declaration"),
    (DTD_ONLY, "document type declaration"),
    ("<Instance><unclosed></Instance>", "not well-formed XML"),
    ("<Solution/>", "not an ITC2021 instance: the root element is <Solution>"),
    ("<Instance/>", "Structure/Format is missing"),
    ("hello", "neither a JSON instance nor an ITC2021 XML instance"),
], ids=["bomb", "external-entity", "dtd", "malformed", "wrong-root", "no-format", "neither"])
def test_hostile_or_foreign_xml_is_refused(tmp_path, capsys, content, message):
    assert message in refused(tmp_path, capsys, content)


CA1 = '<CA1 teams="0" slots="1" mode="H" max="0" min="0" type="HARD" penalty="1"/>'


@pytest.mark.parametrize("constraint, message", [
    (CA1.replace(' mode="H"', ""), "CA1 #1: attribute mode: required (missing)"),
    (CA1.replace('mode="H"', 'mode="X"'), "CA1 #1: attribute mode: unknown mode, expected A or H "
                                          "(value 'X')"),
    (CA1.replace('teams="0"', 'teams="0;4"'), "CA1 #1: attribute teams: team '4' out of range "
                                              "0..3 (value '0;4')"),
    (CA1.replace('slots="1"', 'slots="6"'), "CA1 #1: attribute slots: slot '6' out of range 0..5"),
    (CA1.replace('max="0"', 'max="-1"'), "CA1 #1: attribute max: expected a non-negative integer "
                                         "(value '-1')"),
    (CA1.replace('type="HARD"', 'type="hard"'), "CA1 #1: attribute type: unknown mode"),
    # past int64, which the search's tables hold
    (CA1.replace('max="0"', 'max="100000000000000000000"'),
     "CA1 #1: attribute max: expected at most 1,000,000 (value '100000000000000000000')"),
    (CA1.replace('penalty="1"', 'penalty="1000001"'), "CA1 #1: attribute penalty: expected at most "
                                                       "1,000,000 (value '1000001')"),
    (CA1 + CA1.replace('teams="0"', 'teams=""'), "CA1 #2: attribute teams: no team listed"),
    ('<GA1 meetings="0,0;" slots="1" max="0" min="0" type="HARD" penalty="1"/>',
     "GA1 #1: attribute meetings: meeting '0,0' is not 'home,away'"),
    ('<CA2 teams1="0" teams2="1" slots="1" mode1="H" mode2="EVERY" max="0" type="HARD" '
     'penalty="1"/>', "CA2 #1: attribute mode2: unknown mode, expected GLOBAL (value 'EVERY')"),
    ('<XY1 teams="0"/>', "unknown constraint <XY1>"),
    # more digits than Python converts to an int
    (CA1.replace('max="0"', f'max="{"1" * 5000}"'), "CA1 #1: attribute max: expected at most"),
    (CA1.replace('teams="0"', f'teams="0;{"1" * 5000}"'), "CA1 #1: attribute teams: team '111"),
    (f'<GA1 meetings="0,{"1" * 5000};" slots="1" max="0" min="0" type="HARD" penalty="1"/>',
     "GA1 #1: attribute meetings: meeting '0,111"),
])
def test_malformed_constraints_name_constraint_attribute_and_value(tmp_path, capsys, constraint,
                                                                    message):
    assert message in refused(tmp_path, capsys, instance_xml(constraint))


def test_a_constraint_outside_a_group_is_refused_rather_than_dropped(tmp_path, capsys):
    """A constraint right under <Constraints> read as an empty group: the run reported
    infeasibility 0 for a timetable that breaks it."""
    content = f"<Instance>{GOOD_FORMAT}{RESOURCES}<Constraints>{CA1}</Constraints></Instance>"
    assert "Constraints: <CA1> must sit in a group of constraints" in \
        refused(tmp_path, capsys, content)


def test_constraints_over_too_many_cells_are_refused_before_any_work(tmp_path, capsys,
                                                                     monkeypatch):
    """The evaluation's tables grow with the cells the capacity and game constraints count:
    a file far below the size limit could ask for gigabytes."""
    monkeypatch.setattr("heuristic.readers.MAX_TALLIED_CELLS", 40)
    ca2 = ('<CA2 teams1="0;1;2;3" teams2="0;1;2;3" slots="0;1;2;3;4;5" mode1="HA" '
           'mode2="GLOBAL" max="0" min="0" type="SOFT" penalty="1"/>')  # 4 x 6 x 2 cells
    assert ("Constraints: CA1-CA4 and GA1 count games in 48 (team, slot, venue) cells in all; "
            "at most 40") in refused(tmp_path, capsys, instance_xml(ca2))


def test_the_cells_counted_for_the_limit_are_those_the_evaluation_lists():
    from heuristic import evaluation
    from heuristic.readers import read_instance

    for path in sorted(ITC_DIR.glob("*.xml")):
        instance = read_instance(str(path))
        counted = sum(c.tallied_cells(instance.n_slots) for c in instance.constraints)
        assert counted == len(evaluation.build_tables(instance).by_cell), path.name


@pytest.mark.parametrize("intp", [0, 7], ids=["zero", "past-the-slots"])
def test_a_ca3_of_no_window_counts_nothing(tmp_path, capsys, intp):
    """intp must lie in 1..slots for a window; the checker counts no other (6 slots here).
    Its teams2 are every team, so the pattern's rows are chosen by it too."""
    path = tmp_path / "no-window.xml"
    path.write_text(instance_xml(f'<CA3 teams1="0;1" teams2="0;1;2;3" intp="{intp}" max="0" '
                                 'min="0" mode1="HA" mode2="SLOTS" type="HARD" penalty="1"/>'))
    assert main(["--instance", str(path), "--passes", "2"]) == 0
    assert "checker: infeasibility 0, objective 0" in capsys.readouterr().out


def test_a_well_formed_small_instance_is_accepted(tmp_path, capsys):
    path = tmp_path / "small.xml"
    path.write_text(instance_xml(CA1))
    assert main(["--instance", str(path), "--passes", "3"]) in (0, 1)
    assert "converted into the model: 1 HARD CA1 max=0" in capsys.readouterr().out


TABLES = {"n_teams": 3, "sets_home": {"0": [1, 2], "1": [3, 4], "2": [5, 6]},
          "sets_forbidden": {}, "m": 0, "p": 10, "r_max": 2, "penalties": {"1": 2}}


@pytest.mark.parametrize("change, message", [
    ({"sets_home": {**TABLES["sets_home"], "3": [1]}}, "sets_home: key '3' is not a team (0..2)"),
    ({"sets_home": {**TABLES["sets_home"], "0": "45"}},
     "sets_home['0']: expected a list of rounds, got \"45\""),
    ({"n_teams": 3.5}, "n_teams: expected an integer, got 3.5"),
    ({"p": True}, "p: expected an integer, got true"),
    ({"sets_forbidden": {"-1": [2]}}, "sets_forbidden: key '-1' is not a non-negative integer"),
    ({"penalties": {"1": 1.5}}, "penalties['1']: expected an integer, got 1.5"),
    ({"sets_forbidden": {"1": [1, "2"]}}, "sets_forbidden['1'][1]: expected an integer"),
    ({"sets_home": {"0": [1], "1": [3]}}, "sets_home: no entry for teams [2]"),
    ({"sets_forbidden": {"1" * 5000: [1]}}, "sets_forbidden: key '1111"),
])
def test_json_tables_are_validated_by_table_and_key(tmp_path, capsys, change, message):
    assert message in refused(tmp_path, capsys, json.dumps({**TABLES, **change}), "json")


@pytest.mark.parametrize("content, message", [
    ("[1, 2]", "a JSON instance is an object"),
    ('{"n_teams": 3}', "missing keys: sets_home"),
    ("{", "not valid JSON"),
    ("[" * 100_000 + "]" * 100_000, "cannot read the JSON: nested too deeply"),
    ('{"n_teams": ' + "1" * 5000 + "}", "cannot read the JSON: Exceeds the limit (4300 digits)"),
])
def test_json_that_is_no_instance_is_refused(tmp_path, capsys, content, message):
    assert message in refused(tmp_path, capsys, content, "json")


def test_errors_reach_the_command_line_without_traceback(tmp_path):
    path = tmp_path / "bomb.xml"
    path.write_text(BOMB)
    proc = subprocess.run([sys.executable, "-m", "heuristic", "--instance", str(path)],
                          cwd=EXAMPLES, capture_output=True, text=True, timeout=60, check=False)
    assert proc.returncode == 2
    assert proc.stderr.startswith(f"error: {path}: refused")
    assert "Traceback" not in proc.stderr


@pytest.mark.parametrize("match, message", [
    ('home="20" away="1" slot="0"', "ScheduledMatch #1: attribute home: expected 0..19, got '20'"),
    (f'home="0" away="1" slot="{"1" * 5000}"', "ScheduledMatch #1: attribute slot: expected 0..37"),
], ids=["team-20", "slot-5000-digits"])
def test_a_solution_with_a_game_out_of_range_is_refused(tmp_path, capsys, match, message):
    instance = itc_file("ITC2021_Early_14.xml")
    bad = tmp_path / "bad_sol.xml"
    bad.write_text(f"<Solution><Games><ScheduledMatch {match}/></Games></Solution>")
    assert main(["--instance", str(instance), "--evaluate", str(bad)]) == 2
    assert message in capsys.readouterr().err


@pytest.mark.parametrize("recorded, expected", [
    ('infeasibility="0" objective="385"', (0, 385)),
    (f'infeasibility="\u00b2" objective="{"1" * 5000}"', (None, None)),  # no value to compare
], ids=["plain", "unreadable"])
def test_the_values_recorded_in_a_solution_are_read_when_they_are_numbers(tmp_path, recorded,
                                                                          expected):
    from heuristic.readers import read_instance, read_solution

    path = tmp_path / "sol.xml"
    path.write_text(f"<Solution><MetaData><ObjectiveValue {recorded}/></MetaData>"
                    '<Games><ScheduledMatch home="0" away="1" slot="0"/></Games></Solution>')
    solution = read_solution(str(path), read_instance(str(itc_file("ITC2021_Early_14.xml"))))
    assert (solution.infeasibility, solution.objective) == expected
