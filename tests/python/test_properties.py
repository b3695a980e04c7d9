"""Random models and schedules in every memory layout, checked against independent oracles.

solve: the outcome (a total, or which exception) follows from the model and the shape; a
failure leaves the memory behind X byte for byte as it was; a success changes only the
opponent cells of row team_idx, each to a listed home round or NaN, uses each listed round
at most as often as it is listed, and its total is the optimum that SciPy finds for the
padded matrix.  create_cost_matrix: the plain pricing model of pricing_oracle.py, and X is
never changed.  The same input always gives the same output, bit for bit.
"""

import math
from collections import Counter

import numpy as np
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
from scipy.optimize import linear_sum_assignment

from pricing_oracle import (
    EMPTY_ROUND,
    QUIET_NAN_BITS,
    Model,
    build_cost_matrix,
    cost_array,
    padded_array,
)
from schedule_layouts import LAYOUTS, READ_ONLY_LAYOUTS, c_order
from support import bits, buffer_bytes, outcome, same_bits

EXAMPLES = 1000
PROPERTY_SETTINGS = settings(
    max_examples=EXAMPLES, deadline=None, suppress_health_check=[HealthCheck.too_slow]
)

SPECIAL_ROUNDS = [math.nan, math.inf, -math.inf, 2.5, -0.5, 3.7, -7.0, 1e300, 2.0**63]
rounds = st.one_of(
    st.integers(0, 12).map(float),
    st.sampled_from(SPECIAL_ROUNDS),
    st.floats(-20, 20, allow_nan=False),
)
cells = st.one_of(st.just(EMPTY_ROUND), st.just(EMPTY_ROUND), rounds)
# Team indexes near and past every shape below, and the ends of the unsigned range.
team_keys = st.one_of(st.integers(0, 8), st.just(2**64 - 1))
teams = st.sampled_from([*range(10)] * 4 + [-1, 2**64 - 1, 2**64])
penalty_values = st.one_of(st.integers(-50, 100), st.sampled_from([2**62, -(2**63), 9999999]))


@st.composite
def models(draw):
    return Model(
        sets_home=draw(st.dictionaries(st.one_of(st.integers(0, 6), team_keys),
                                       st.lists(rounds, max_size=5),
                                       min_size=1, max_size=6)),
        sets_forbidden=draw(st.dictionaries(
            team_keys,
            st.lists(st.one_of(st.integers(-3, 14), st.sampled_from([2**63 - 1, -(2**63)])),
                     max_size=4),
            max_size=6)),
        m=draw(st.integers(-2, 5)),
        p=draw(st.one_of(st.integers(-20, 100), st.sampled_from([10**6, 2 * 10**15]))),
        r_max=draw(st.integers(-2, 5)),
        penalties=draw(st.dictionaries(st.integers(0, 10), penalty_values, max_size=6)),
    )


shapes = st.one_of(
    st.integers(0, 6).map(lambda n: (n, n)),
    st.tuples(st.integers(0, 6), st.integers(0, 2)).map(lambda s: (s[0], s[0] + s[1])),
    st.tuples(st.integers(0, 6), st.integers(0, 7)),
)


@st.composite
def schedules(draw, layouts=LAYOUTS):
    values = draw(hnp.arrays(np.float64, draw(shapes), elements=cells))
    layout = draw(st.sampled_from(layouts))
    try:
        layout(values)
    except AssertionError:
        layout = c_order  # a layout's own check failed: too few cells to tell it apart
    return layout, values


def teams_of(model, n_rows):
    """Mostly teams inside the schedule that have home rounds, else any index."""
    listed = sorted(model.sets_home)
    inside = [t for t in listed if t < n_rows]
    choices = [st.sampled_from(inside)] * 3 if inside else []
    choices += [st.sampled_from(listed)] if listed else []
    return st.one_of(*choices, teams)


def reads_stay_inside(t, rows, cols, opponents):
    """Whether pricing team t against `opponents` reads only cells inside the shape."""
    if rows and cols:
        return t < rows and t < cols and all(o < rows and o < cols for o in opponents)
    # with one axis empty, the other loop still checks t against it
    return (rows == 0 or t < cols) and (cols == 0 or t < rows) and not opponents


def optimum(padded):
    if padded.size == 0:
        return 0.0
    rows, cols = linear_sum_assignment(padded)
    return float(padded[rows, cols].sum())


def totals_agree(total, expected, padded):
    scale = float(np.abs(padded).max()) if padded.size else 0.0
    if np.all(padded == np.round(padded)) and scale * len(padded) < 2.0**53:
        return total == expected  # whole numbers, every partial sum exact
    return math.isclose(total, expected, rel_tol=1e-12, abs_tol=1e-12 * scale * len(padded))


@PROPERTY_SETTINGS
@given(model=models(), schedule=schedules(), data=st.data())
def test_solve(model, schedule, data):
    """Beside test_solve.py::test_total_is_the_optimum_and_matches_the_written_row, which
    replays fixed, well-formed timetables: every kind of input (NaN, infinite, fractional
    and huge rounds, negative m and p, teams outside X or missing from sets_home, every
    memory layout), which outcome each call has, the memory behind X unchanged byte for
    byte on failure and outside the written cells on success, and the same bits again."""
    layout, values = schedule
    team = data.draw(teams_of(model, values.shape[0]), label="team")
    b = model.instance()
    X = layout(values)
    rows, cols = X.shape
    memory = buffer_bytes(X)
    status, result = outcome(lambda: b.solve(X, team))

    opponents = [o for o in range(rows) if o != team]
    if not 0 <= team < 2**64:
        expected = "OverflowError"
    elif team not in model.sets_home:
        expected = "PanicException", "team_idx not in sets_home"
    elif not reads_stay_inside(team, rows, cols, opponents):
        expected = "PanicException", "array index out of bounds"
    else:
        expected = "ok"
    event(f"solve: {status} {str(result)[:20] if status != 'ok' else ''}")
    if status != "ok":
        assert buffer_bytes(X) == memory, "a failed call changed X"
        if expected == "OverflowError":
            assert status == "OverflowError"
        else:
            assert (status, result.startswith(expected[1])) == (expected[0], True), result
        return
    assert expected == "ok", (expected, result)

    H = [float(h) for h in model.sets_home[team]]
    if rows == 0:
        assert buffer_bytes(X) == memory
        assert result == 0.0
        return
    new_row = X[team].copy()
    # only the opponents' cells of row team_idx changed: put the row back and compare all
    X[team] = values[team]
    assert buffer_bytes(X) == memory
    for j in range(cols):
        if j not in opponents:
            assert bits(new_row[j]) == bits(values[team, j])
    written = [new_row[o] for o in opponents]
    listed = Counter(bits(h) for h in H)
    placed = Counter(bits(v) for v in written if bits(v) != QUIET_NAN_BITS)
    assert all(bits(v) in listed or bits(v) == QUIET_NAN_BITS for v in written)
    assert all(placed[r] <= listed[r] for r in placed), "a home round taken twice"

    costs = b.create_cost_matrix(values, team, H, opponents)
    padded = padded_array(costs, model.p)
    assert totals_agree(result, optimum(padded), padded), (result, optimum(padded))
    if not any(math.isnan(h) for h in H):
        # the total is the price of what was written (a NaN round would look unplaced)
        row_of = {bits(h): j for j, h in reversed(list(enumerate(H)))}
        chosen = [padded[row_of[bits(v)], k] if bits(v) != QUIET_NAN_BITS else float(model.p)
                  for k, v in enumerate(written)]
        assert totals_agree(result, math.fsum(chosen), padded)

    # the same input gives the same output
    again = layout(values)
    assert bits(b.solve(again, team)) == bits(result)
    assert bits_row(again, team) == [bits(v) for v in new_row]


def bits_row(X, t):
    return [bits(v) for v in X[t]]


opponent_indexes = st.one_of(st.integers(0, 8), st.just(2**64 - 1))


@PROPERTY_SETTINGS
@given(model=models(), schedule=schedules(LAYOUTS + READ_ONLY_LAYOUTS),
       H=st.lists(rounds, max_size=5), data=st.data())
def test_create_cost_matrix(model, schedule, H, data):
    layout, values = schedule
    team = data.draw(teams, label="team")
    inside = st.integers(0, max(values.shape[0] - 1, 0))
    O = data.draw(st.lists(st.one_of(inside, inside, inside, opponent_indexes), max_size=6),
                  label="opponents")
    b = model.instance()
    X = layout(values)
    memory = buffer_bytes(X)
    status, result = outcome(lambda: b.create_cost_matrix(X, team, H, O))
    event(f"create_cost_matrix: {status} {str(result)[:20] if status != 'ok' else ''}")
    assert buffer_bytes(X) == memory, "create_cost_matrix changed X"
    if not 0 <= team < 2**64:
        assert status == "OverflowError"
        return
    try:
        expected = cost_array(build_cost_matrix(values, team, H, O, model), len(O))
    except IndexError:
        assert status == "PanicException" and result.startswith("array index out of bounds")
        return
    assert status == "ok", result
    assert same_bits(result, expected)
    assert result.flags.c_contiguous and result.flags.writeable
    assert same_bits(b.create_cost_matrix(layout(values), team, H, O), result)
