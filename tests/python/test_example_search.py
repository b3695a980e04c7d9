"""An ITC2021 restart stops on request with its best timetable."""

import random

import pytest

from example_support import itc_file

from heuristic.checker import check_when
from heuristic.conversion import convert
from heuristic.problems import ItcProblem
from heuristic.readers import read_instance


@pytest.mark.parametrize("name", ["ITC2021_Early_01.xml", "ITC2021_Middle_04.xml"])  # both phased
def test_a_stop_ends_the_restart_with_its_best_so_far(name):
    """stop() is asked before every STEP local moves: the restart ends soon after it says
    so, and hands in its best timetable, complete and scored as the checker scores it."""
    from heuristic.annealing import STEP
    from heuristic.search import RunSpec, run_restart

    instance = read_instance(str(itc_file(name)))
    asked = 0

    def stop():
        nonlocal asked
        asked += 1
        return asked > 1500

    result = run_restart(RunSpec(instance, convert(instance), 0, None, 4), 0, stop=stop)
    tried = sum(c["tried"] for kind, c in result.moves.items() if kind != "solve")
    # stop() is also asked between passes and in the repair; a step runs whole.
    assert tried % STEP == 0 and 0 < tried < 1500 * STEP
    assert asked <= 1500 + 3  # no move after it said so
    when = ItcProblem(instance, convert(instance), random.Random(0), pattern_swaps=0).when(result.X)
    report = check_when(instance, when)
    assert report.complete
    assert result.score == report.key
    assert result.score <= result.pattern  # never worse than where it started
