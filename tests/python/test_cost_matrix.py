"""create_cost_matrix against a plain Python model of the pricing rules."""

import math

import numpy as np
import pytest

from pricing_oracle import (
    EMPTY_ROUND,
    FORBIDDEN_COST,
    HOME_POOL,
    Model,
    build_cost_matrix,
    cost_array,
    panic_message,
    random_model,
    random_schedule,
)
from schedule_layouts import c_order, fortran, layout_id, negative_strides, unaligned
from support import assert_same_bits, same_bits


def price(model, X, t, H, O):
    got = model.instance().create_cost_matrix(X, t, H, O)
    expected = cost_array(build_cost_matrix(X, t, H, O, model), len(O))
    return got, expected


# --- random instances --------------------------------------------------------


@pytest.mark.parametrize("block", range(8))
def test_random_instances_match_the_model(block):
    for seed in range(block * 60, (block + 1) * 60):
        rng = np.random.default_rng(seed)
        n_teams = int(rng.integers(1, 7))
        n_cols = n_teams + int(rng.integers(0, 2))
        model = random_model(rng, n_teams)
        X = random_schedule(rng, n_teams, n_cols)
        t = int(rng.integers(0, n_teams))
        H = [HOME_POOL[i] for i in rng.integers(0, len(HOME_POOL), int(rng.integers(0, 6)))]
        O = [int(o) for o in rng.integers(0, n_teams, int(rng.integers(0, 6)))]
        got, expected = price(model, X, t, H, O)
        assert same_bits(got, expected), (
            f"seed {seed}: {model}\nX={X!r}\nt={t} H={H} O={O}\ngot={got!r}\nexpected={expected!r}"
        )


def test_random_instances_exercise_every_kind_of_entry():
    """The generator above reaches forbidden, zero, negative and huge entries."""
    seen = set()
    for seed in range(200):
        rng = np.random.default_rng(seed)
        n_teams = int(rng.integers(1, 7))
        model = random_model(rng, n_teams)
        X = random_schedule(rng, n_teams, n_teams)
        H = [HOME_POOL[i] for i in rng.integers(0, len(HOME_POOL), 5)]
        O = [int(o) for o in rng.integers(0, n_teams, 4)]
        for row in build_cost_matrix(X, 0, H, O, model):
            for value in row:
                if value == FORBIDDEN_COST:
                    seen.add("forbidden")
                elif value == 0.0:
                    seen.add("zero")
                elif value < 0:
                    seen.add("negative")
                elif value > 2.0**62:
                    seen.add("huge")
                else:
                    seen.add("ordinary")
    assert seen == {"forbidden", "zero", "negative", "huge", "ordinary"}


# Cells at the edges of what reads as a whole round of a team's bits: fractions near the
# candidate rounds, sign, the int32 and int64 ranges, the bits' one word, the non-finite.
ODD_CELLS = [-0.0, 2.5, 3.7, 6.3, -0.5, -1.0, 63.0, 64.0, 62.5, 2.0**31 - 1, 2.0**31,
             -(2.0**31), 1e300, 2.0**63, math.inf, -math.inf, math.nan]


@pytest.mark.parametrize("layout", [c_order, fortran, unaligned, negative_strides],
                         ids=layout_id)
def test_lines_of_odd_cells_match_the_model(layout):
    """Lines of 9 and 10 cells: whole vectors of four cells and the cells after them."""
    for seed in range(120):
        rng = np.random.default_rng(seed)
        n_teams = 9 + seed % 2
        model = random_model(rng, n_teams, huge_penalties=False)
        X = np.full((n_teams, n_teams), EMPTY_ROUND)
        for i, j in np.ndindex(X.shape):
            u = rng.random()
            if u < 0.55:
                X[i, j] = float(rng.integers(0, 12))
            elif u < 0.65:
                X[i, j] = ODD_CELLS[int(rng.integers(0, len(ODD_CELLS)))]
        t = int(rng.integers(0, n_teams))
        H = [HOME_POOL[i] for i in rng.integers(0, len(HOME_POOL), 5)]
        O = [o for o in range(n_teams) if o != t]
        got = model.instance().create_cost_matrix(layout(X), t, H, O)
        expected = cost_array(build_cost_matrix(X, t, H, O, model), len(O))
        assert same_bits(got, expected), f"seed {seed}: {model}\nX={X!r}\nt={t} H={H}"


# --- worked example and edge cases -------------------------------------------


def three_teams():
    return np.full((3, 3), EMPTY_ROUND)


def test_worked_example():
    # Team 0 plays in rounds 2 and 9, team 1 in round 4; the candidate is round 5.
    X = three_teams()
    X[0, 2] = 2.0
    X[2, 0] = 9.0
    X[1, 2] = 4.0
    model = Model(penalties={1: 10, 2: 6, 3: 3, 4: 1})
    got, expected = price(model, X, 0, [5.0], [1])
    assert_same_bits(got, np.array([[14.0]]))
    assert_same_bits(expected, np.array([[14.0]]))


def schedule_with_neighbours():
    """Team 0 plays in rounds 1 and 8; team 1 in round 5; team 2 has no game."""
    X = np.full((4, 4), EMPTY_ROUND)
    X[0, 3] = 1.0
    X[3, 0] = 8.0
    X[1, 3] = 5.0
    return X


PENALTIES = {1: 1000, 2: 100, 3: 10, 4: 1}


@pytest.mark.parametrize(
    "model, H, O, expected",
    [
        pytest.param(
            Model(sets_forbidden={2: [0]}, penalties=PENALTIES),
            [math.nan], [1, 2], [[0.0, FORBIDDEN_COST]],
            id="nan-round-costs-nothing-and-is-looked-up-as-0",
        ),
        pytest.param(
            Model(sets_forbidden={1: [3], 2: [-3]}, penalties=PENALTIES),
            [3.7, -3.5], [1, 2], [[FORBIDDEN_COST, 1.0 + 100.0], [1.0, FORBIDDEN_COST]],
            id="forbidden-key-truncates-toward-zero",
        ),
        pytest.param(
            Model(penalties={2: 7, 3: 100, 5: 1}),
            [5.3], [2], [[7.0]],
            # next game of team 0 at 8 (gap 2.7 -> 2), previous at 1 (gap 4.3 -> 4, unpriced)
            id="fractional-gap-truncates",
        ),
        pytest.param(
            Model(penalties={1: 5, 2: 5}),
            [4.0], [2], [[0.0]],
            id="gaps-beyond-the-largest-key-add-nothing",
        ),
        pytest.param(
            Model(penalties=PENALTIES),
            [3.0], [1], [[100.0 + 100.0]],
            # team 0: previous 1 (gap 2), next 8 (gap 5, unpriced); team 1: next 5 (gap 2)
            id="both-teams-nearest-games",
        ),
        pytest.param(
            Model(penalties=PENALTIES),
            [1.0, 8.0], [1, 2], [[FORBIDDEN_COST] * 2] * 2,
            id="own-clash-forbids-the-row",
        ),
        pytest.param(
            Model(r_max=3, penalties=PENALTIES),
            [2.0, 3.0, 4.0, 6.0], [1, 2],
            [[FORBIDDEN_COST] * 2, [200.0, 100.0], [FORBIDDEN_COST, 11.0], [FORBIDDEN_COST, 100.0]],
            id="spacing-bound-3-forbids-adjacent-rounds",
        ),
        pytest.param(
            Model(m=9996, penalties=PENALTIES),
            [3.0, 4.0], [2], [[100.0], [FORBIDDEN_COST]],
            # no return game: the distance to 9999 decides
            id="separation-against-the-empty-round",
        ),
        pytest.param(
            Model(penalties={3: 2**63 - 1, 4: 1}),
            [5.0], [2], [[float(-(2**63))]],
            # 2**63 - 1 + 1 wraps around in 64-bit arithmetic
            id="penalty-sum-wraps",
        ),
        pytest.param(
            Model(penalties={3: 4999999, 4: 5000000}),
            [4.0], [2], [[9999999.0]],
            id="entry-equal-to-the-forbidden-cost",
        ),
        pytest.param(
            Model(penalties=PENALTIES),
            [3.0, 3.0], [2, 2], [[100.0, 100.0], [100.0, 100.0]],
            id="duplicate-rounds-and-opponents",
        ),
    ],
)
def test_edge_cases(model, H, O, expected):
    X = schedule_with_neighbours()
    got, oracle = price(model, X, 0, H, O)
    want = np.array(expected, dtype=np.float64).reshape(len(H), len(O))
    assert_same_bits(oracle, want)
    assert_same_bits(got, want)


def test_return_game_separation():
    X = three_teams()
    X[1, 0] = 6.0  # team 1 hosts team 0 in round 6
    model = Model(m=3)
    got, _ = price(model, X, 0, [2.0, 3.0, 8.0, 9.0], [1])
    # |h - 6| must be at least m = 3
    assert got[:, 0].tolist() == [0.0, 0.0, FORBIDDEN_COST, 0.0]


def test_nan_cells_never_clash_crowd_or_border():
    X = three_teams()
    X[0, 1] = math.nan
    X[1, 2] = math.nan
    X[1, 0] = math.nan  # return game: separation never blocks
    model = Model(m=5, r_max=4, penalties={d: 1 for d in range(20)})
    got, _ = price(model, X, 0, [0.0, 4.0], [1])
    assert_same_bits(got, np.zeros((2, 1)))


def test_home_teams_own_forbidden_set_is_ignored():
    X = three_teams()
    got, _ = price(Model(sets_forbidden={0: [4]}), X, 0, [4.0], [1])
    assert got.tolist() == [[0.0]]


@pytest.mark.parametrize(
    "shape, t, H, O",
    [
        pytest.param((3, 3), 0, [], [3], id="empty-rounds-still-check-opponents"),
        pytest.param((3, 3), 0, [], [1, 7], id="later-opponent-out-of-range"),
        pytest.param((3, 3), 3, [1.0], [], id="empty-opponents-still-check-team"),
        pytest.param((3, 5), 3, [1.0], [], id="team-beyond-rows"),
        pytest.param((5, 3), 3, [1.0], [], id="team-beyond-columns"),
        pytest.param((5, 3), 0, [1.0], [4], id="opponent-beyond-columns"),
        pytest.param((0, 3), 0, [1.0], [], id="no-rows"),
        pytest.param((3, 0), 0, [1.0], [], id="no-columns"),
        pytest.param((0, 0), 0, [1.0], [0], id="return-game-outside-an-empty-array"),
        pytest.param((3, 3), 2**64 - 1, [], [], id="largest-team-index"),
    ],
)
def test_reads_outside_the_schedule_stop(shape, t, H, O):
    X = np.full(shape, EMPTY_ROUND)
    with pytest.raises(IndexError):
        build_cost_matrix(X, t, H, O, Model())
    message = panic_message(lambda: Model().instance().create_cost_matrix(X, t, H, O))
    assert message.startswith("array index out of bounds"), message


@pytest.mark.parametrize(
    "shape, t, H, O, result_shape",
    [
        pytest.param((0, 0), 7, [1.0, 2.0], [], (2, 0), id="empty-array-reads-nothing"),
        pytest.param((3, 3), 0, [], [1, 2], (0, 2), id="no-rounds"),
        pytest.param((3, 3), 2, [1.0, 2.0, 3.0], [], (3, 0), id="no-opponents"),
        pytest.param((2, 4), 0, [1.0], [0, 1], (1, 2), id="more-columns-than-rows"),
    ],
)
def test_shapes_that_read_only_inside(shape, t, H, O, result_shape):
    X = np.full(shape, EMPTY_ROUND)
    got = Model().instance().create_cost_matrix(X, t, H, O)
    assert got.shape == result_shape
    assert got.dtype == np.float64
    assert not got.any()


def test_opponent_may_be_the_home_team():
    X = three_teams()
    X[0, 1] = 4.0
    model = Model(penalties={2: 3})
    got, expected = price(model, X, 0, [2.0, 4.0], [0, 1])
    assert_same_bits(got, expected)
    assert got.tolist() == [[6.0, 6.0], [FORBIDDEN_COST, FORBIDDEN_COST]]


def test_list_arguments_of_other_kinds():
    X = schedule_with_neighbours()
    model = Model(penalties=PENALTIES)
    instance = model.instance()
    reference = instance.create_cost_matrix(X, 0, [3.0, 4.0], [1, 2])
    for H, O in [
        ((3.0, 4.0), (1, 2)),
        (np.array([3.0, 4.0]), np.array([1, 2], dtype=np.uint64)),
        (range(3, 5), range(1, 3)),
        ([3, 4], [True, 2]),
    ]:
        assert_same_bits(instance.create_cost_matrix(X, 0, H, O), reference)
