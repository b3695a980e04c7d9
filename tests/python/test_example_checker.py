"""The example's checker: recorded ITC2021 results, planted violations, structure."""

import pytest

from example_support import itc_file

from heuristic.checker import check_games
from heuristic.readers import itc_from_xml, parse_xml, read_instance, read_solution

# A phased double round robin of 4 teams in 6 slots, as (home, away, slot). Venues:
# team 0 H A H A A H, team 1 A H A H H A, team 2 H A A A H H, team 3 A H H H A A.
GAMES = [(0, 1, 0), (2, 3, 0), (3, 0, 1), (1, 2, 1), (0, 2, 2), (3, 1, 2),
         (1, 0, 3), (3, 2, 3), (2, 0, 4), (1, 3, 4), (0, 3, 5), (2, 1, 5)]


def small_instance(constraints="", phased=True):
    teams = "".join(f'<team id="{t}"/>' for t in range(4))
    slots = "".join(f'<slot id="{s}"/>' for s in range(6))
    return itc_from_xml(parse_xml(
        f"<Instance><MetaData><InstanceName>small</InstanceName></MetaData><Structure><Format>"
        f"<numberRoundRobin>2</numberRoundRobin><compactness>C</compactness>"
        f"<gameMode>{'P' if phased else 'NULL'}</gameMode></Format></Structure>"
        f"<Resources><Teams>{teams}</Teams><Slots>{slots}</Slots></Resources>"
        f"<Constraints><Any>{constraints}</Any></Constraints></Instance>", "Instance"))


@pytest.mark.parametrize("name", ["Early_14", "Middle_04"])
def test_recorded_best_solutions_are_reproduced_exactly(name):
    instance = read_instance(str(itc_file(f"ITC2021_{name}.xml")))
    solution = read_solution(str(itc_file(f"solutions/ITC2021_{name}_sol.xml")), instance)
    report = check_games(instance, solution.games)
    assert report.complete
    assert (report.infeasibility, report.objective) == (solution.infeasibility,
                                                        solution.objective)


def test_the_small_timetable_is_a_valid_phased_double_round_robin():
    report = check_games(small_instance(), GAMES)
    assert (report.structure, report.unplaced, report.violations) == ([], 0, [])


# One planted violation per family, its deviation worked out by hand on GAMES, and the
# same constraint loosened just enough to pass.
PLANTED = [
    ('<CA1 teams="0" slots="0;2;5" mode="H" max="{}" min="0" type="HARD" penalty="1"/>', 1, 2, 3),
    ('<CA2 teams1="0" teams2="1;2" slots="0;1;2;3" mode1="H" mode2="GLOBAL" max="{}" '
     'min="0" type="HARD" penalty="1"/>', 0, 2, 2),
    ('<CA3 teams1="2" teams2="0;1;3" intp="3" mode1="A" mode2="SLOTS" max="{}" min="0" '
     'type="HARD" penalty="1"/>', 2, 1, 3),
    ('<CA4 teams1="0;1" teams2="2;3" slots="0;1;2;3;4;5" mode1="H" mode2="GLOBAL" max="{}" '
     'min="0" type="HARD" penalty="1"/>', 1, 3, 4),
    ('<CA4 teams1="0;1" teams2="2;3" slots="2;4" mode1="H" mode2="EVERY" max="{}" min="0" '
     'type="HARD" penalty="1"/>', 0, 2, 1),
    ('<GA1 meetings="0,1;2,3;" slots="0" max="{}" min="0" type="HARD" penalty="1"/>', 1, 1, 2),
    ('<BR1 teams="2" slots="2;3;5" intp="{}" mode1="LEQ" mode2="HA" type="HARD" '
     'penalty="1"/>', 0, 3, 3),
    ('<BR2 teams="0;1;2;3" slots="0;1;2;3;4;5" intp="{}" homeMode="HA" mode2="LEQ" '
     'type="HARD" penalty="1"/>', 2, 6, 8),
    ('<FA2 teams="0;2" slots="0;1;2;3;4;5" intp="{}" mode="H" type="HARD" penalty="1"/>',
     0, 1, 1),
    ('<SE1 teams="0;1" min="{}" mode1="SLOTS" type="HARD" penalty="1"/>', 3, 1, 2),
]


@pytest.mark.parametrize("element, bound, deviation, passing_bound", PLANTED,
                         ids=lambda v: v.split()[0][1:] if isinstance(v, str) else None)
def test_each_family_catches_a_planted_violation(element, bound, deviation, passing_bound):
    caught = check_games(small_instance(element.format(bound)), GAMES)
    assert [v.deviation for v in caught.violations] == [deviation]
    assert caught.infeasibility == deviation and caught.objective == 0
    assert check_games(small_instance(element.format(passing_bound)), GAMES).violations == []


def test_soft_deviations_are_weighted_by_penalty_and_minimums_count():
    soft = ('<CA1 teams="0" slots="0;2;5" mode="H" max="1" min="0" type="SOFT" penalty="5"/>'
            '<GA1 meetings="1,0" slots="0" max="1" min="1" type="SOFT" penalty="3"/>')
    report = check_games(small_instance(soft), GAMES)
    assert (report.infeasibility, report.objective) == (0, 2 * 5 + 1 * 3)


@pytest.mark.parametrize("games, phased, problem", [
    (GAMES + [(0, 1, 3)], True, "pair 0-1 is scheduled 2 times"),
    ([g for g in GAMES if g != (2, 1, 5)] + [(2, 1, 4)], True, "team 2 plays 2 games in slot 4"),
    ([(0, 1, 0), (1, 0, 1)] + GAMES[2:6] + GAMES[7:], True, "same half"),
    ([(0, 1, 0), (1, 0, 1)] + GAMES[2:6] + GAMES[7:], False, "team 1 plays 2 games in slot 1"),
])
def test_structure_problems_are_reported(games, phased, problem):
    report = check_games(small_instance(phased=phased), games)
    assert not report.complete
    assert any(problem in line for line in report.structure), report.structure


def test_missing_games_make_the_timetable_incomplete():
    report = check_games(small_instance(), GAMES[:-1])
    assert (report.complete, report.unplaced) == (False, 1)
