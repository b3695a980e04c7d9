"""The schedule array as the module reads it, the arrays it hands back, and access to X."""

import gc
import sys

import numpy as np
import pytest

from pricing_oracle import (
    EMPTY_ROUND,
    FORBIDDEN_COST,
    Model,
    build_cost_matrix,
    cost_array,
    panic_message,
)
from schedule_layouts import LAYOUTS, READ_ONLY_LAYOUTS, layout_id
from support import Hooked, same_bits

ALREADY_BORROWED = "array access refused: AlreadyBorrowed"
NOT_WRITEABLE = "array access refused: NotWriteable"

MODEL = Model(
    sets_home={0: [5.0, 6.0], 1: [2.0, 4.0, 6.0, 9.0], 2: [1.0]},
    sets_forbidden={3: [4]},
    m=2,
    p=50,
    r_max=2,
    penalties={1: 7, 2: 5, 3: 3, 4: 2, 5: 1},
)


def schedule(n_rows=5, n_cols=5):
    """A schedule with games of every team, distinct in every cell that is set."""
    X = np.full((n_rows, n_cols), EMPTY_ROUND)
    games = {(0, 2): 3.0, (2, 1): 8.0, (1, 3): 1.0, (3, 0): 7.0, (4, 1): 11.0, (0, 4): 10.0,
             (2, 3): 12.0, (3, 1): 6.0, (1, 0): 2.5}
    for (i, j), r in games.items():
        if i < n_rows and j < n_cols:
            X[i, j] = r
    return X


CALL = dict(team_idx=1, set_home=[2.0, 4.0, 5.0, 6.0, 9.0, 13.0], opponents=[0, 2, 3, 4])


@pytest.fixture(scope="module")
def instance():
    return MODEL.instance()


# --- layouts ------------------------------------------------------------------


@pytest.mark.parametrize("layout", LAYOUTS + READ_ONLY_LAYOUTS, ids=layout_id)
@pytest.mark.parametrize("shape", [(5, 5), (5, 7)])
def test_every_layout_prices_like_a_contiguous_copy(instance, layout, shape):
    base = schedule(*shape)
    X = layout(base)
    assert np.array_equal(X, base)
    before = X.copy()
    got = instance.create_cost_matrix(X, **CALL)
    reference = instance.create_cost_matrix(np.ascontiguousarray(X), **CALL)
    assert same_bits(got, reference)
    expected = cost_array(
        build_cost_matrix(base, CALL["team_idx"], CALL["set_home"], CALL["opponents"], MODEL), 4
    )
    assert same_bits(got, expected)
    # the instance is one where reading a wrong cell shows
    assert FORBIDDEN_COST in got and (0.0 < got[got != FORBIDDEN_COST]).any()
    assert same_bits(X, before)


def test_subclass_of_ndarray_is_accepted(instance):
    class Schedule(np.ndarray):
        pass

    X = schedule().view(Schedule)
    assert same_bits(instance.create_cost_matrix(X, **CALL), instance.create_cost_matrix(schedule(), **CALL))
    assert isinstance(instance.solve(X, 1), float)


def test_read_only_schedule_can_be_priced(instance):
    X = schedule()
    X.flags.writeable = False
    assert same_bits(instance.create_cost_matrix(X, **CALL), instance.create_cost_matrix(schedule(), **CALL))


# --- refused arrays -------------------------------------------------------------


@pytest.mark.parametrize(
    "value, type_name",
    [
        pytest.param(np.full((3, 3), 9999.0, dtype=np.float32), "ndarray", id="float32"),
        pytest.param(np.full((3, 3), 9999, dtype=np.int64), "ndarray", id="int64"),
        pytest.param(np.full((3, 3), 9999.0, dtype=object), "ndarray", id="object"),
        pytest.param(np.full((3, 3), 9999.0, dtype=np.complex128), "ndarray", id="complex"),
        pytest.param(np.full((3, 3), 9999.0, dtype=">f8"), "ndarray", id="byte-swapped"),
        pytest.param(np.full(3, 9999.0), "ndarray", id="one-dimensional"),
        pytest.param(np.full((3, 3, 1), 9999.0), "ndarray", id="three-dimensional"),
        pytest.param(np.float64(9999.0), "float64", id="scalar"),
        pytest.param([[9999.0] * 3] * 3, "list", id="nested-list"),
        pytest.param(None, "NoneType", id="none"),
    ],
)
def test_refused_schedules(instance, value, type_name):
    message = f"argument 'x_py': '{type_name}' object cannot be converted to 'PyArray'"
    calls = [
        lambda: instance.create_cost_matrix(value, 0, [1.0], [1]),
        lambda: instance.solve(value, 0),
        # the array is converted first, before a bad team index is looked at
        lambda: instance.solve(value, -1),
    ]
    for call in calls:
        with pytest.raises(TypeError) as info:
            call()
        assert type(info.value) is TypeError
        assert str(info.value) == message


# --- result arrays ---------------------------------------------------------------


@pytest.mark.parametrize(
    "set_home, opponents, strides",
    [
        ([1.0, 2.0, 3.0], [1, 2], (16, 8)),
        ([1.0], [2], (8, 8)),
        ([1.0, 2.0, 3.0, 4.0], [1, 2, 0, 1, 2], (40, 8)),
        ([1.0, 2.0, 3.0], [], (0, 0)),
        ([], [1, 2], (0, 0)),
        ([], [], (0, 0)),
    ],
)
def test_result_array_format(instance, set_home, opponents, strides):
    result = instance.create_cost_matrix(np.full((3, 3), EMPTY_ROUND), 0, set_home, opponents)
    assert type(result) is np.ndarray
    assert result.dtype == np.float64 and result.dtype.isnative
    assert result.shape == (len(set_home), len(opponents))
    assert result.strides == strides
    assert result.flags.c_contiguous
    assert result.flags.writeable
    assert result.flags.aligned
    assert not result.flags.owndata
    assert result.base is not None
    assert not isinstance(result.base, np.ndarray)


def test_result_is_independent_of_the_schedule_and_the_module(instance):
    X = schedule()
    before = X.copy()
    first = instance.create_cost_matrix(X, **CALL)
    kept = first.copy()
    second = instance.create_cost_matrix(X, **CALL)
    assert not np.shares_memory(first, second)
    assert not np.shares_memory(first, X)
    first[...] = -1.0
    assert same_bits(second, kept)
    assert same_bits(instance.create_cost_matrix(X, **CALL), kept)
    assert same_bits(X, before)


def test_result_outlives_the_instance_and_the_schedule():
    instance = MODEL.instance()
    X = schedule()
    result = instance.create_cost_matrix(X, **CALL)
    kept = result.copy()
    holder = result.base
    del instance, X
    gc.collect()
    # reuse freed memory as much as one easily can
    junk = [np.full((6, 4), 123.0) for _ in range(200)]
    assert same_bits(result, kept)
    del junk
    view = result[1:3]
    del result, holder
    gc.collect()
    assert same_bits(view, kept[1:3])


# --- stops and what they leave behind ---------------------------------------------


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda b, X: b.create_cost_matrix(X, 5, [1.0], [0]), id="create-team"),
        pytest.param(lambda b, X: b.create_cost_matrix(X, 0, [1.0], [1, 5]), id="create-opponent"),
        pytest.param(lambda b, X: b.create_cost_matrix(X, 0, [], [9]), id="create-no-rounds"),
        pytest.param(lambda b, X: b.create_cost_matrix(X, 9, [1.0], []), id="create-no-opponents"),
        pytest.param(lambda b, X: b.solve(X[:, :2], 0), id="solve-narrow"),
        pytest.param(lambda b, X: b.solve(X[:2], 2), id="solve-team-beyond-rows"),
    ],
)
def test_reads_outside_stop_and_release_everything(call):
    b = Model(sets_home={0: [1.0], 2: [1.0]}).instance()
    X = np.full((3, 3), EMPTY_ROUND)
    X[1, 2] = 4.0
    before = X.copy()
    x_refs, b_refs = sys.getrefcount(X), sys.getrefcount(b)
    message = panic_message(lambda: call(b, X))
    assert message.startswith("array index out of bounds"), message
    gc.collect()
    assert sys.getrefcount(X) == x_refs
    assert sys.getrefcount(b) == b_refs
    assert same_bits(X, before)
    # no access outlives the call: the array can be written again at once
    assert b.solve(X, 0) == 0.0


@pytest.mark.parametrize(
    "args, exc_type",
    [
        pytest.param((-1, [1.0], [1]), OverflowError, id="team"),
        pytest.param((0, "12", [1]), TypeError, id="set_home-string"),
        pytest.param((0, [1.0, "x"], [1]), TypeError, id="set_home-item"),
        pytest.param((0, [1.0], [1.5]), TypeError, id="opponent-item"),
        pytest.param((0, [1.0], [-1]), OverflowError, id="opponent-negative"),
        pytest.param((0, [1.0], {1}), TypeError, id="opponents-set"),
    ],
)
def test_conversion_failures_after_the_array_release_it(instance, args, exc_type):
    X = schedule()
    refs = sys.getrefcount(X)
    with pytest.raises(exc_type):
        instance.create_cost_matrix(X, *args)
    assert sys.getrefcount(X) == refs
    instance.solve(X, 0)
    assert sys.getrefcount(X) == refs


# --- access: re-entrant calls from conversion hooks ----------------------------------


def outer_create(b, X, where, hook):
    """create_cost_matrix on X, with the hook converted at the given argument."""
    if where == "team_idx":
        return b.create_cost_matrix(X, hook, [5.0], [1])
    if where == "opponents":
        return b.create_cost_matrix(X, 0, [5.0], [1, hook])
    return b.create_cost_matrix(X, 0, [5.0, hook], [1])


def hook_for(where, callback, swallow=False):
    value = {"team_idx": 0, "opponents": 2, "set_home": 6.0}[where]
    return Hooked(value, callback, swallow=swallow)


WHERE = ["team_idx", "opponents", "set_home"]
REENTRANT_MODEL = Model(sets_home={0: [5.0, 6.0], 1: [4.0]}, p=50, penalties={1: 3, 2: 2})


def reentrant_schedule():
    X = np.full((4, 4), EMPTY_ROUND)
    X[0, 3] = 3.0
    X[2, 1] = 7.0
    return X


@pytest.mark.parametrize("where", WHERE)
def test_nested_pricing_of_the_same_array_is_allowed(where):
    b = REENTRANT_MODEL.instance()
    X = reentrant_schedule()
    hook = hook_for(where, lambda: b.create_cost_matrix(X, 1, [4.0, 5.0], [0, 2, 3]))
    result = outer_create(b, X, where, hook)
    status, inner = hook.outcome
    assert status == "ok"
    assert same_bits(inner, b.create_cost_matrix(X, 1, [4.0, 5.0], [0, 2, 3]))
    assert same_bits(result, outer_create(b, X, where, hook_for(where, lambda: None)))


@pytest.mark.parametrize("where", WHERE)
def test_nested_solve_of_the_same_array_is_refused(where):
    b = REENTRANT_MODEL.instance()
    X = reentrant_schedule()
    before = X.copy()
    refs = sys.getrefcount(X)
    hook = hook_for(where, lambda: b.solve(X, 0))
    message = panic_message(lambda: outer_create(b, X, where, hook))
    assert message == ALREADY_BORROWED
    status, inner = hook.outcome
    assert status == "raised" and type(inner).__name__ == "PanicException"
    assert str(inner) == ALREADY_BORROWED
    assert same_bits(X, before)
    del inner, hook
    gc.collect()
    assert sys.getrefcount(X) == refs
    # both kinds of access work again afterwards
    assert b.create_cost_matrix(X, 0, [5.0], [1]).shape == (1, 1)
    assert isinstance(b.solve(X, 0), float)


@pytest.mark.parametrize("where", WHERE)
def test_refusal_caught_inside_the_hook_lets_the_outer_call_finish(where):
    b = REENTRANT_MODEL.instance()
    X = reentrant_schedule()
    before = X.copy()
    hook = hook_for(where, lambda: b.solve(X, 0), swallow=True)
    result = outer_create(b, X, where, hook)
    status, inner = hook.outcome
    assert status == "raised" and str(inner) == ALREADY_BORROWED
    assert same_bits(result, outer_create(b, X, where, hook_for(where, lambda: None)))
    assert same_bits(X, before)


def test_solve_converts_its_team_before_taking_the_array():
    b = REENTRANT_MODEL.instance()
    X = reentrant_schedule()
    hook = Hooked(0, lambda: (b.solve(X, 1), b.create_cost_matrix(X, 0, [5.0], [1])))
    expected = reentrant_schedule()
    expected_inner = b.solve(expected, 1)
    total = b.solve(X, hook)
    status, (inner_total, _) = hook.outcome
    assert status == "ok" and inner_total == expected_inner
    assert total == b.solve(expected, 0)
    assert same_bits(X, expected)


# The outer call prices `outer(X)` while the hook solves `inner(X)`.
SHARED_MEMORY = [
    pytest.param(lambda X: X, lambda X: X, id="same-array"),
    pytest.param(lambda X: X[:, ::2], lambda X: X, id="column-slice-vs-whole"),
    pytest.param(lambda X: X, lambda X: X[:, ::2], id="whole-vs-column-slice"),
    pytest.param(lambda X: X, lambda X: X.T, id="transpose"),
    pytest.param(lambda X: X[1:3, 1:3], lambda X: X[::-1, ::-1], id="block-vs-reversed"),
    pytest.param(lambda X: X[:2], lambda X: X[1:], id="overlapping-rows"),
    pytest.param(lambda X: X.T[:, :2], lambda X: np.asarray(memoryview(X)), id="rewrapped-buffer"),
]

DISJOINT_MEMORY = [
    pytest.param(lambda X: X, lambda X: X.copy(), id="copy"),
    pytest.param(lambda X: X, lambda X: reentrant_schedule(), id="other-array"),
    pytest.param(lambda X: X[:2], lambda X: X[2:], id="disjoint-rows"),
]


def run_nested_solve(outer, inner):
    b = REENTRANT_MODEL.instance()
    X = reentrant_schedule()
    target = inner(X)
    hook = Hooked(0, lambda: b.solve(target, 0), swallow=True)
    b.create_cost_matrix(outer(X), hook, [5.0], [1])
    return hook.outcome


@pytest.mark.parametrize("outer, inner", SHARED_MEMORY)
def test_views_of_the_same_memory_conflict(outer, inner):
    status, exc = run_nested_solve(outer, inner)
    assert status == "raised", exc
    assert type(exc).__name__ == "PanicException" and str(exc) == ALREADY_BORROWED


@pytest.mark.parametrize("outer, inner", DISJOINT_MEMORY)
def test_disjoint_memory_does_not_conflict(outer, inner):
    status, total = run_nested_solve(outer, inner)
    assert status == "ok", total
    assert isinstance(total, float)


def test_read_only_array_is_refused_for_solve_before_anything_else():
    b = REENTRANT_MODEL.instance()
    X = reentrant_schedule()
    X.flags.writeable = False
    before = X.copy()
    refs = sys.getrefcount(X)
    # not writeable is reported even though team 7 has no home rounds
    for team in (0, 7):
        assert panic_message(lambda: b.solve(X, team)) == NOT_WRITEABLE
    assert sys.getrefcount(X) == refs
    assert same_bits(X, before)
    # a read-only view of a writeable array is refused the same way
    Y = reentrant_schedule()
    view = Y[:]
    view.flags.writeable = False
    assert panic_message(lambda: b.solve(view, 0)) == NOT_WRITEABLE
    assert isinstance(b.solve(Y, 0), float)
