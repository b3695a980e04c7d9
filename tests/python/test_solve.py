"""solve: the assignment it writes into X and the total it returns."""

import math
import struct
import sys

import numpy as np
import pytest
from scipy.optimize import linear_sum_assignment

import pricing_oracle as oracle
from pricing_oracle import (
    BLOCKED_COST,
    EMPTY_ROUND,
    FORBIDDEN_COST,
    HOME_POOL,
    QUIET_NAN_BITS,
    Model,
    padded_array,
    panic_message,
    random_model,
    random_schedule,
)
from schedule_layouts import LAYOUTS, layout_id
from support import assert_same_bits, bits, buffer_bytes, cell_bits, outcome

NOT_WRITEABLE = "array access refused: NotWriteable"


def assert_only_row_changed(before, after, t):
    """Every cell but X[t, o] for opponents o < number of rows is bit-for-bit unchanged."""
    n_rows, n_cols = before.shape
    mask = np.ones(before.shape, dtype=bool)
    for o in range(n_rows):
        if o != t:
            mask[t, o] = False
    assert np.array_equal(cell_bits(before)[mask], cell_bits(after)[mask])


# --- worked example and edge cases ------------------------------------------------


def test_worked_example():
    # Team 1 plays away at team 0 in round 7; team 0 plays away at team 2 in round 5.
    X = np.full((3, 3), EMPTY_ROUND)
    X[0, 1] = 7.0
    X[2, 0] = 5.0
    model = Model(sets_home={1: [4.0, 7.0]}, sets_forbidden={2: [4]}, p=50, penalties={1: 2, 3: 1})
    b = model.instance()
    costs = b.create_cost_matrix(X, 1, [4.0, 7.0], [0, 2])
    assert costs.tolist() == [[3.0, FORBIDDEN_COST], [FORBIDDEN_COST, FORBIDDEN_COST]]
    before = X.copy()
    total = b.solve(X, 1)
    assert type(total) is float and total == 53.0
    assert X[1, 0] == 4.0
    assert bits(X[1, 2]) == QUIET_NAN_BITS
    assert_only_row_changed(before, X, 1)


def test_equal_costs_follow_the_listed_order():
    X = np.full((3, 3), EMPTY_ROUND)
    X[2, 2] = 20.0  # a game of team 2 that makes every pairing cost 1
    b = Model(sets_home={2: [8.0, 3.0]}, p=10, penalties={12: 1, 17: 1}).instance()
    assert b.create_cost_matrix(X, 2, [8.0, 3.0], [0, 1]).tolist() == [[1.0, 1.0], [1.0, 1.0]]
    total = b.solve(X, 2)
    assert total == 2.0
    assert (X[2, 0], X[2, 1], X[2, 2]) == (8.0, 3.0, 20.0)


@pytest.mark.parametrize(
    "shape, sets_home, p, expected_total",
    [
        pytest.param((4, 4), [], 50, 150.0, id="no-home-rounds"),
        pytest.param((4, 6), [], -7, -21.0, id="no-home-rounds-negative-p"),
        pytest.param((3, 3), [1.0, 2.0], -1, -2.0, id="negative-p-leaves-everyone-out"),
        pytest.param((2, 2), [], 0, 0.0, id="zero-p"),
    ],
)
def test_everyone_unplaced(shape, sets_home, p, expected_total):
    X = np.full(shape, EMPTY_ROUND)
    before = X.copy()
    total = Model(sets_home={0: sets_home}, p=p).instance().solve(X, 0)
    assert total == expected_total
    assert math.copysign(1.0, total) == math.copysign(1.0, expected_total)
    assert all(bits(X[0, o]) == QUIET_NAN_BITS for o in range(1, shape[0]))
    assert_only_row_changed(before, X, 0)


@pytest.mark.parametrize(
    "shape, sets_home, sign",
    [
        pytest.param((1, 1), [1.0, 2.0], 1.0, id="rounds-but-no-opponents"),
        pytest.param((1, 3), [4.0], 1.0, id="wide-single-row"),
        pytest.param((1, 1), [], -1.0, id="nothing-at-all"),
        pytest.param((0, 0), [4.0], 1.0, id="empty-schedule"),
        pytest.param((0, 0), [], -1.0, id="empty-schedule-no-rounds"),
    ],
)
def test_no_opponents_writes_nothing(shape, sets_home, sign):
    X = np.full(shape, EMPTY_ROUND)
    before = X.copy()
    total = Model(sets_home={0: sets_home}, p=50).instance().solve(X, 0)
    assert total == 0.0 and math.copysign(1.0, total) == sign
    assert_same_bits(X, before)


@pytest.mark.parametrize(
    "p, placed, total",
    [
        (2 * 10**15, True, BLOCKED_COST),
        (50, False, 50.0),
    ],
)
def test_forbidden_pairing_costs_blocked_cost(p, placed, total):
    X = np.full((2, 2), EMPTY_ROUND)
    b = Model(sets_home={0: [3.0]}, sets_forbidden={1: [3]}, p=p).instance()
    assert b.solve(X, 0) == total
    assert bits(X[0, 1]) == (bits(3.0) if placed else QUIET_NAN_BITS)


@pytest.mark.parametrize(
    "p, placed, total",
    [
        (2 * 10**15, True, BLOCKED_COST),
        (10**7, False, 1e7),  # a plain cost of 9999999 would have been cheaper
    ],
)
def test_entry_summing_to_the_forbidden_cost_is_forbidden(p, placed, total):
    X = np.full((2, 2), EMPTY_ROUND)
    X[0, 0] = 1.0  # team 0's only game, four rounds before the candidate
    b = Model(sets_home={0: [5.0]}, p=p, penalties={4: 9999999}).instance()
    assert b.create_cost_matrix(X, 0, [5.0], [1]).tolist() == [[9999999.0]]
    assert b.solve(X, 0) == total
    assert bits(X[0, 1]) == (bits(5.0) if placed else QUIET_NAN_BITS)
    assert X[0, 0] == 1.0


def test_second_solve_sees_the_first_ones_rounds():
    X = np.full((3, 3), EMPTY_ROUND)
    model = Model(sets_home={0: [1.0, 5.0]}, p=50)
    b = model.instance()
    first = b.solve(X, 0)
    assert first == 0.0
    assert sorted(X[0, 1:].tolist()) == [1.0, 5.0]
    expected = np.full((3, 3), EMPTY_ROUND)
    oracle.solve(expected, 0, model)
    assert_same_bits(X, expected)
    # both home rounds now clash with the games just written
    assert b.solve(X, 0) == 100.0
    assert all(bits(X[0, o]) == QUIET_NAN_BITS for o in (1, 2))


def test_rounds_are_written_bit_for_bit():
    rounds = [2.5, -0.0, 1e300, math.inf]
    X = np.full((5, 5), EMPTY_ROUND)
    b = Model(sets_home={4: rounds}, p=10**15).instance()
    assert b.solve(X, 4) == 0.0
    assert sorted(bits(v) for v in X[4, :4]) == sorted(bits(v) for v in rounds)


def test_nan_home_round_is_written_as_stored():
    payload_nan = struct.unpack("<d", struct.pack("<Q", 0xFFF8000000000123))[0]
    X = np.full((3, 3), EMPTY_ROUND)
    b = Model(sets_home={0: [payload_nan]}, p=50).instance()
    assert b.solve(X, 0) == 50.0  # one opponent placed in the NaN round, one left out
    assert sorted(bits(v) for v in X[0, 1:]) == [QUIET_NAN_BITS, 0xFFF8000000000123]


# --- failures leave X alone ----------------------------------------------------------


OUT_OF_BOUNDS = "array index out of bounds"


@pytest.mark.parametrize(
    "shape, writeable, t, message",
    [
        pytest.param((3, 3), True, 1, "team_idx not in sets_home", id="team-without-home-rounds"),
        pytest.param((3, 3), True, 5, OUT_OF_BOUNDS, id="team-beyond-rows"),
        pytest.param((4, 3), True, 0, OUT_OF_BOUNDS, id="more-rows-than-columns"),
        pytest.param((0, 3), True, 0, OUT_OF_BOUNDS, id="no-rows"),
        pytest.param((3, 3), False, 0, NOT_WRITEABLE, id="read-only"),
        pytest.param((3, 3), False, 1, NOT_WRITEABLE, id="read-only-before-missing-team"),
    ],
)
def test_failures_leave_the_schedule_unchanged(shape, writeable, t, message):
    X = np.arange(20.0, 20.0 + math.prod(shape)).reshape(shape)
    X.flags.writeable = writeable
    b = Model(sets_home={0: [4.0, 6.0], 5: [2.0]}, p=50).instance()
    before = X.copy()
    refs = sys.getrefcount(X)
    got = panic_message(lambda: b.solve(X, t))
    assert got.startswith(message) if message == OUT_OF_BOUNDS else got == message, got
    assert sys.getrefcount(X) == refs
    assert_same_bits(X, before)


def aliased(shape):
    """A read-write array of any shape whose cells all share one float64 (strides 0)."""
    return np.lib.stride_tricks.as_strided(np.full(1, EMPTY_ROUND), shape, (0, 0))


# A shape the index checks refuse is refused before anything sized by it is allocated, so
# 10**12 rows end exactly like 5 rows (and at once: the opponent list alone would be 8 TB).
@pytest.mark.parametrize(
    "make, cols",
    [
        pytest.param(np.empty, 0, id="empty-no-columns"),
        pytest.param(aliased, 0, id="aliased-no-columns"),
        pytest.param(aliased, 1, id="aliased-one-column"),
    ],
)
def test_a_refused_shape_ends_as_for_a_small_array(make, cols):
    b = Model(sets_home={0: [4.0]}, p=50).instance()
    small = outcome(lambda: b.solve(make((5, cols)), 0))
    assert small == ("PanicException",
                     f"array index out of bounds: index {cols} is not below length {cols}")
    assert outcome(lambda: b.solve(make((10**12, cols)), 0)) == small
    assert outcome(lambda: b.create_cost_matrix(make((10**12, cols)), 0, [4.0], [1])) == small


# --- layouts ----------------------------------------------------------------------


LAYOUT_MODEL = Model(
    sets_home={1: [2.0, 4.0, 5.0, 6.0, 9.0, 13.0]},
    sets_forbidden={3: [4]},
    m=2,
    p=14,
    penalties={1: 7, 2: 5, 3: 3, 4: 2, 5: 1},
)


@pytest.mark.parametrize("layout", LAYOUTS, ids=layout_id)
@pytest.mark.parametrize("shape", [(6, 6), (6, 8)])
def test_every_layout_is_written_where_python_sees_the_cell(layout, shape):
    base = random_schedule(np.random.default_rng(11), *shape)
    base[1, :] = EMPTY_ROUND
    b = LAYOUT_MODEL.instance()
    expected = base.copy()
    expected_total = b.solve(expected, 1)
    X = layout(base)
    total = b.solve(X, 1)
    assert bits(total) == bits(expected_total)
    assert_same_bits(X, expected)
    # nothing outside the cells was touched either (gaps of sliced layouts included)
    assert buffer_bytes(X) == buffer_bytes(layout(expected))
    # the case is one where both placed and unplaced opponents occur
    row = expected[1, [0, 2, 3, 4, 5]]
    assert np.isnan(row).any() and not np.isnan(row).all()


# --- random instances ---------------------------------------------------------------


def random_case(seed, home_pool, huge_penalties):
    rng = np.random.default_rng(seed)
    n_teams = int(rng.integers(1, 7))
    model = random_model(rng, n_teams, huge_penalties=huge_penalties)
    for team in model.sets_home:
        model.sets_home[team] = [home_pool[i % len(home_pool)] for i in rng.integers(0, 100, int(rng.integers(0, 6)))]
    X = random_schedule(rng, n_teams, n_teams + int(rng.integers(0, 3)))
    if not model.sets_home:
        model.sets_home[0] = []
    t = sorted(model.sets_home)[int(rng.integers(0, len(model.sets_home)))]
    return model, X, t


@pytest.mark.parametrize("block", range(6))
def test_random_instances_match_the_model(block):
    for seed in range(block * 50, (block + 1) * 50):
        model, X, t = random_case(seed, HOME_POOL, huge_penalties=True)
        expected = X.copy()
        expected_total = oracle.solve(expected, t, model)
        got = X.copy()
        total = model.instance().solve(got, t)
        context = f"seed {seed}: {model}\nX={X!r}\nt={t}"
        assert bits(total) == bits(expected_total), f"{context}\n{total} != {expected_total}"
        assert np.array_equal(cell_bits(got), cell_bits(expected)), f"{context}\n{got!r}\n{expected!r}"
        assert_only_row_changed(X, got, t)


# Four teams in a schedule thousands of rounds wide, rest penalties as long: pricing's bit
# sets and gap tables then outgrow the memory that a call sets aside at its start for a
# matrix this small, and the rest comes from the heap.
WIDE_MODEL = Model(
    sets_home={0: [5.0, 1500.0, 2999.0, 4000.0], 1: [0.0, 3.0, 5990.0], 3: [2.0, 1501.0]},
    sets_forbidden={2: [1500], 1: [4000]},
    m=2,
    p=40,
    r_max=3,
    penalties={1: 9, 2: 4, 700: 3, 3000: 2},
)


@pytest.mark.parametrize("t", sorted(WIDE_MODEL.sets_home))
def test_schedules_far_wider_than_their_teams_match_the_model(t):
    rng = np.random.default_rng(t)
    X = np.full((4, 3000), EMPTY_ROUND)
    games = rng.random(X.shape) < 0.1
    X[games] = rng.integers(0, 6002, int(games.sum())).astype(float)
    expected = X.copy()
    expected_total = oracle.solve(expected, t, WIDE_MODEL)
    got = X.copy()
    total = WIDE_MODEL.instance().solve(got, t)
    assert bits(total) == bits(expected_total)
    assert np.array_equal(cell_bits(got), cell_bits(expected))
    assert_only_row_changed(X, got, t)


WHOLE_ROUNDS = [float(r) for r in range(0, 14)]


@pytest.mark.parametrize("block", range(6))
def test_total_is_the_optimum_and_matches_the_written_row(block):
    """Beside test_properties.py::test_solve, which draws any model, value and layout:
    the same 300 seeded timetables in every run, shaped like a heuristic's (whole rounds,
    up to six teams, games of the other teams), each placed round checked against its
    listed count, and the written row priced through the exact entries of
    create_cost_matrix, a forbidden pairing at BLOCKED_COST."""
    for seed in range(1000 + block * 50, 1000 + (block + 1) * 50):
        model, X, t = random_case(seed, WHOLE_ROUNDS, huge_penalties=False)
        b = model.instance()
        H = model.sets_home[t]
        opponents = [o for o in range(X.shape[0]) if o != t]
        costs = b.create_cost_matrix(X, t, H, opponents)
        padded = padded_array(costs, model.p)
        rows, cols = linear_sum_assignment(padded)
        optimum = padded[rows, cols].sum()

        after = X.copy()
        total = b.solve(after, t)
        context = f"seed {seed}: {model}\nX={X!r}\nt={t}"
        assert total == optimum or math.isclose(total, optimum, rel_tol=1e-9), context

        # what the written row costs, priced by create_cost_matrix on the old X
        chosen = 0.0
        used_rounds = []
        for c, o in enumerate(opponents):
            value = after[t, o]
            if math.isnan(value):
                assert bits(value) == QUIET_NAN_BITS, context
                chosen += model.p
                continue
            j = H.index(value)
            used_rounds.append(value)
            entry = costs[j, c]
            chosen += BLOCKED_COST if entry == FORBIDDEN_COST else entry
        assert math.isclose(chosen, total, rel_tol=1e-9, abs_tol=1e-9), context
        # a round is used at most as often as it is listed
        for r in set(used_rounds):
            assert used_rounds.count(r) <= H.count(r), context
        assert_only_row_changed(X, after, t)
