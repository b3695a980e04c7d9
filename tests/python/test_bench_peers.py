"""The benchmark's NumPy peers must price and solve like brisval, or its figures mean nothing."""

import math
import re
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))

import itc2021  # noqa: E402
import peers  # noqa: E402
from workload import (  # noqa: E402
    EMPTY_ROUND,
    ModelTables,
    double_round_robin_home_rounds,
    make_workload,
)

E = EMPTY_ROUND
NAN = math.nan
INF = math.inf

ITC2021_FILES = itc2021.instance_files(itc2021.DEFAULT_FOLDER)
needs_itc2021 = pytest.mark.skipif(not ITC2021_FILES, reason=f"no ITC2021 instances in {itc2021.DEFAULT_FOLDER}")


def model_of(n, sets_home, sets_forbidden=None, m=0, p=100, r_max=2, penalties=None):
    return ModelTables(
        n_teams=n,
        sets_home=sets_home,
        sets_forbidden=sets_forbidden or {},
        m=m,
        p=p,
        r_max=r_max,
        penalties={1: 10, 2: 6, 3: 3, 4: 1} if penalties is None else penalties,
    )


def assert_prices_alike(model, x, t, set_home, opponents):
    """Both NumPy pricings against create_cost_matrix, bit for bit."""
    ours = model.instance().create_cost_matrix(x, t, set_home, opponents)
    tables = peers.PricingTables.from_model(model)
    for pricing in (peers.price, peers.price_by_search):
        theirs = pricing(x, t, np.asarray(set_home, dtype=np.float64), np.asarray(opponents), tables)
        assert theirs.shape == ours.shape
        assert theirs.dtype == np.float64
        assert theirs.tobytes() == ours.tobytes(), (pricing, theirs, ours)
    return ours


# Three teams; team 0 is the home team, opponents 1 and 2.
# Each case: (what it exercises, X, set_home, model options).
PRICING_CASES = [
    ("empty schedule", [[E, E, E], [E, E, E], [E, E, E]], [0.0, 1.0, 4.0], {}),
    ("clash with own home game", [[E, 3.0, E], [E, E, E], [E, E, E]], [3.0, 5.0], {}),
    ("clash with opponent's away game", [[E, E, E], [E, E, E], [E, 2.0, E]], [2.0, 6.0], {}),
    ("nearest gaps both sides", [[E, 2.0, E], [E, E, E], [9.0, 4.0, E]], [5.0, 7.0, 12.0], {}),
    ("crowding with r_max 3", [[E, 4.0, E], [E, E, E], [E, 7.0, E]], [3.0, 5.0, 6.0, 8.0], {"r_max": 3}),
    ("separation from the return game", [[E, E, E], [4.0, E, E], [9.0, E, E]], [1.0, 5.0, 8.0, 12.0], {"m": 3}),
    ("return game still empty, huge m", [[E, E, E], [E, E, E], [E, E, E]], [0.0, 20.0], {"m": 10000}),
    ("forbidden key by truncation", [[E, E, E], [E, E, E], [E, E, E]], [3.7, 4.0, -0.5, 2.0], {"sets_forbidden": {1: [3], 2: [0]}}),
    ("NaN cells never clash nor gap", [[E, NAN, E], [NAN, E, E], [E, 5.0, E]], [4.0, 6.0], {}),
    ("NaN home round", [[E, 2.0, E], [E, E, E], [E, E, E]], [NAN, 3.0], {"sets_forbidden": {1: [0]}}),
    ("fractional gaps truncated", [[E, 2.5, E], [E, E, E], [E, E, E]], [5.0, 4.9], {}),
    ("gap beyond the table adds nothing", [[E, 1.0, E], [E, E, E], [E, E, E]], [9.0, 3.0], {}),
    ("negative and sparse penalties", [[E, 1.0, E], [E, E, E], [4.0, E, E]], [2.0, 3.0, 6.0], {"penalties": {2: -5, 5: 7}}),
    ("no penalties", [[E, 1.0, E], [E, E, E], [E, E, E]], [2.0, 3.0], {"penalties": {}}),
    ("an entry that adds up to the forbidden cost", [[E, 1.0, E], [E, E, E], [E, E, E]], [2.0], {"penalties": {1: 9999999}}),
    ("row t already filled", [[E, 6.0, 2.0], [E, E, E], [E, E, E]], [2.0, 3.0, 6.0, 8.0], {}),
    # inf - inf is NaN: an equal infinite round clashes without being "close".
    ("infinite rounds", [[E, E, E], [E, E, INF], [-INF, E, E]], [INF, -INF, 3.0], {}),
    ("signed zero, games listed twice", [[E, E, E], [E, E, -0.0], [E, -0.0, E]], [0.0, 1.0, -0.0, 2.0], {}),
    ("just under one round apart", [[E, E, E], [E, E, 2.0000000000000004], [E, E, E]], [3.0, 1.0000000000000002, 1.5], {}),
    ("differences that overflow", [[E, 1.7e308, E], [E, E, -1.7e308], [E, E, E]], [-1.7e308, 1.7e308, 0.0], {}),
]


@pytest.mark.filterwarnings("ignore::RuntimeWarning")  # inf - inf, overflowing differences
@pytest.mark.parametrize("label,x,set_home,options", PRICING_CASES, ids=[c[0] for c in PRICING_CASES])
def test_numpy_pricing_matches_create_cost_matrix(label, x, set_home, options):
    model = model_of(3, {0: set_home}, **options)
    assert_prices_alike(model, np.array(x, dtype=np.float64), 0, set_home, [1, 2])


@pytest.fixture(params=["whole", "one opponent", "two opponents"])
def block_split(request, monkeypatch):
    """Blocks of the default size, of one opponent, or of two (a short last block when C is odd)."""
    if request.param != "whole":
        monkeypatch.setattr(peers, "opponents_per_block", lambda rounds, cells: 1 if request.param == "one opponent" else 2)
    return request.param


def tie_rich_state(n, seed):
    """A half-filled timetable of whole rounds with several games per round: many equal costs."""
    rng = np.random.default_rng(seed)
    x = np.full((n, n), E)
    for i, j in zip(*np.nonzero(rng.random((n, n)) < 0.5)):
        if i != j:
            x[i, j] = float(rng.integers(0, 2 * n - 2))
    return x


@pytest.mark.parametrize(
    "options",
    [
        {"penalties": {}},  # every allowed cell costs 0
        {"penalties": {1: 1, 2: 1}, "r_max": 3},  # few distinct costs, many crowded cells
        {"m": 4, "sets_forbidden": {o: [2, 5, 7] for o in range(9)}},  # many blocked cells
    ],
    ids=["all zero", "few values", "mostly blocked"],
)
def test_blocked_pricing_matches_create_cost_matrix(block_split, options):
    n = 9
    x = tie_rich_state(n, seed=len(str(options)))
    model = model_of(n, {0: [float(r) for r in range(2 * n - 2)]}, **options)
    costs = assert_prices_alike(model, x, 0, model.sets_home[0], list(range(1, n)))
    assert (costs == peers.FORBIDDEN_COST).any() and (costs != peers.FORBIDDEN_COST).any()


def test_the_worked_example_costs_fourteen():
    # Team 0 plays rounds 2 and 9, opponent 1 round 4; home round 5 costs 1 + 3 + 10.
    x = np.array([[E, 2.0, 9.0], [E, E, 4.0], [E, E, E]])
    model = model_of(3, {0: [5.0]})
    costs = assert_prices_alike(model, x, 0, [5.0], [1])
    assert costs.tolist() == [[14.0]]


@pytest.mark.parametrize(
    "rounds,keys",
    [
        ([3.7, -3.7, 0.0, NAN], [3, -3, 0, 0]),
        ([1e300, -1e300, 2.0**63], [2**63 - 1, -(2**63), 2**63 - 1]),
    ],
)
def test_forbidden_keys_truncate_and_saturate(rounds, keys):
    assert peers.forbidden_key(np.array(rounds)).tolist() == keys


@pytest.mark.parametrize("n", [4, 6, 8])
def test_home_away_pattern_gives_every_team_n_minus_1_home_rounds(n):
    pattern = double_round_robin_home_rounds(n)
    assert all(len(rounds) == n - 1 for rounds in pattern.values())
    # Each round hosts n / 2 games.
    hosts = [r for rounds in pattern.values() for r in rounds]
    assert sorted(set(hosts)) == list(range(2 * (n - 1)))
    assert all(hosts.count(r) == n // 2 for r in set(hosts))


def itc2021_workload(name, **options):
    return itc2021.make_itc2021_workload(itc2021.DEFAULT_FOLDER / f"{name}.xml", **options)


@pytest.mark.parametrize(
    "record",
    [
        pytest.param(lambda **options: make_workload(6, **options), id="synthetic n=6"),
        pytest.param(lambda **options: make_workload(10, **options), id="synthetic n=10"),
        pytest.param(lambda **options: itc2021_workload("ITC2021_Early_14", **options), id="ITC2021_Early_14",
                     marks=needs_itc2021),
    ],
)
def test_peer_step_agrees_with_solve_on_a_recorded_workload(record):
    workload = record(seed=7, min_states=24, min_repair_passes=1)
    assert workload.fingerprint() == record(seed=7, min_states=24, min_repair_passes=1).fingerprint()
    model = workload.model
    tables = peers.PricingTables.from_model(model)
    solver = model.instance()
    for state in workload.states:
        set_home = model.sets_home[state.team]
        opponents = workload.opponents(state.team)
        costs = assert_prices_alike(model, state.x, state.team, set_home, opponents)
        padded = peers.pad(costs, float(model.p))

        x_ours, x_theirs = state.x.copy(), state.x.copy()
        ours = solver.solve(x_ours, state.team)
        theirs = peers.numpy_scipy_step(x_theirs, state.team, np.asarray(set_home), np.asarray(opponents), tables)
        assert ours == state.total
        assert theirs == ours == peers.scipy_lsa(padded)
        if peers.LAPJV_AVAILABLE:
            assert peers.lapjv(padded) == ours
        if peers.LAPJVH_AVAILABLE:
            assert peers.lapjvh(padded) == ours
        # The peer writes the same cells as solve, and only those.
        changed = ~((x_theirs == state.x) | (np.isnan(x_theirs) & np.isnan(state.x)))
        assert set(zip(*np.nonzero(changed))) <= {(state.team, o) for o in opponents}


def hard_single_bans(xml_text, mode):
    """(team, slot) of every hard CA1 with max 0 on one team and one slot, found in the raw text."""
    bans = []
    for tag in re.findall(r"<CA1\b[^>]*>", xml_text):
        attributes = dict(re.findall(r'(\w+)="([^"]*)"', tag))
        teams, slots = attributes["teams"].strip(";"), attributes["slots"].strip(";")
        if (attributes["type"], attributes["max"], attributes["mode"]) == ("HARD", "0", mode) and (
            ";" not in teams + slots
        ):
            bans.append((int(teams), int(slots)))
    return bans


@needs_itc2021
@pytest.mark.parametrize("path", ITC2021_FILES, ids=[path.stem for path in ITC2021_FILES])
def test_itc2021_model_drops_exactly_the_hard_bans(path):
    text = path.read_text()
    n_slots = len(re.findall(r"<slot\b", text))
    model = itc2021.model_of(itc2021.read_instance(path))
    assert model.n_teams == len(re.findall(r"<team\b", text)) and n_slots == 2 * (model.n_teams - 1)

    # Some instances have no such bans (Early 4); the Early 14 test below pins a non-empty case.
    home_bans, away_bans = hard_single_bans(text, "H"), hard_single_bans(text, "A")
    removed = {(t, s) for t, rounds in model.sets_home.items() for s in range(n_slots) if float(s) not in rounds}
    assert removed == set(home_bans)
    assert sum(n_slots - len(rounds) for rounds in model.sets_home.values()) == len(home_bans)
    assert {(t, s) for t, rounds in model.sets_forbidden.items() for s in rounds} == set(away_bans)
    assert all(rounds == sorted(rounds) for rounds in model.sets_home.values())


@needs_itc2021
def test_itc2021_early_14_bans_as_listed_in_the_file():
    model = itc2021.model_of(itc2021.read_instance(itc2021.DEFAULT_FOLDER / "ITC2021_Early_14.xml"))
    short = {t: sorted(set(map(float, range(38))) - set(rounds)) for t, rounds in model.sets_home.items()}
    assert {t: gone for t, gone in short.items() if gone} == {3: [35.0], 8: [6.0]}
    assert model.sets_forbidden == {6: [31], 8: [19]}
    # A soft CA1 with max 0 (team 19, slot 5, mode H) stays a candidate.
    assert 5.0 in model.sets_home[19]
