"""The example heuristic's ITC2021 moves keep a complete timetable complete."""

import random

import pytest

from example_support import itc_file

from heuristic.checker import check_when
from heuristic.conversion import convert
from heuristic.problems import ItcProblem
from heuristic.readers import read_instance


@pytest.mark.parametrize("name", ["ITC2021_Early_01.xml", "ITC2021_Early_14.xml"])
def test_partial_slot_swaps_and_venue_swaps_keep_the_structure(name):
    instance = read_instance(str(itc_file(name)))
    rng = random.Random(1)
    problem = ItcProblem(instance, convert(instance), rng, pattern_swaps=0)
    X = problem.pattern_schedule()
    for _ in range(30):
        team = rng.randrange(instance.n_teams)
        first, second = problem.random_slot_pair()
        opponent = int(problem.timetable(X).opponent[team, first])
        problem.partial_swap_slots(X, team, first, second)
        assert problem.timetable(X).opponent[team, second] == opponent  # the game moved
        problem.swap_venues(X, team, opponent)
        report = check_when(instance, problem.when(X))
        assert report.complete, report.structure[:3]
