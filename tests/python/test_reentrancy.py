"""Python code running in the middle of a call: conversion hooks, callbacks, threads.

Nested calls on the same array from create_cost_matrix's hooks are in
test_schedule_array.py; this file covers the hooks of the other positions, hooks that
change the array itself, and several threads sharing one instance.
"""

import sys
import threading
import time

import numpy as np
import pytest

from brisval import Brisval
from pricing_oracle import panic_message
from support import (
    EMPTY_ROUND,
    Hooked,
    HookedSequence,
    IterHooked,
    ctor_args,
    same_bits,
    trigger_panic,
)

ALREADY_BORROWED = "array access refused: AlreadyBorrowed"
NOT_WRITEABLE = "array access refused: NotWriteable"
ARRAY_CHANGED = "array changed during the call: no longer two-dimensional float64"


def schedule():
    X = np.full((4, 4), EMPTY_ROUND)
    X[1, 0] = 3.0
    X[2, 3] = 6.0
    return X


@pytest.fixture
def instance():
    return Brisval({0: [1.0, 5.0], 1: [2.0, 7.0], 2: [4.0]}, {3: [5]}, 1, 40, 2, {1: 3, 2: 1})


# --- hooks during construction -------------------------------------------------------


def hook_in_len_of_home_value(mutate):
    d = {}
    d[0] = HookedSequence([1.0], lambda: mutate(d, 0))
    d[1] = [2.0]
    return dict(sets_home=d)


def hook_in_iter_of_forbidden_value(mutate):
    d = {}
    d[0] = IterHooked([1, 2], lambda: mutate(d, 0))
    d[1] = [3]
    return dict(sets_forbidden=d)


def hook_in_float_of_home_item(mutate):
    d = {}
    d[0] = [Hooked(1.5, lambda: mutate(d, 0))]
    d[1] = [2.0]
    return dict(sets_home=d)


def hook_in_penalty_key(mutate):
    d = {}
    key = Hooked(1, lambda: mutate(d, key))
    d[key] = 3
    d[2] = 4
    return dict(penalties=d)


def add_entry(d, current):
    d[77] = d[current]


def remove_other_entry(d, current):
    del d[next(k for k in d if k is not current)]


def replace_current_key(d, current):
    # same size, but the walk now meets a key it did not start with
    d[78] = d.pop(current)


HOOK_POSITIONS = [hook_in_len_of_home_value, hook_in_iter_of_forbidden_value,
                  hook_in_float_of_home_item, hook_in_penalty_key]


@pytest.mark.parametrize("position", HOOK_POSITIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize(
    "mutate, message",
    [
        (add_entry, "dictionary changed size during iteration"),
        (remove_other_entry, "dictionary changed size during iteration"),
        (replace_current_key, "dictionary keys changed during iteration"),
    ],
    ids=["add", "remove", "replace"],
)
def test_hook_changing_the_dict_being_walked_stops(position, mutate, message):
    assert panic_message(lambda: Brisval(*ctor_args(**position(mutate)))) == message
    assert type(Brisval(*ctor_args())) is Brisval


def raise_in(position, exc):
    def hook():
        raise exc

    def call():
        if position == "home_len":
            return Brisval(*ctor_args(sets_home={0: HookedSequence([1.0], hook)}))
        if position == "forbidden_iter":
            return Brisval(*ctor_args(sets_forbidden={0: IterHooked([1, 2], hook)}))
        if position == "penalty_value":
            return Brisval(*ctor_args(penalties={1: Hooked(3, hook)}))
        b = Brisval({0: [1.0]}, {}, 0, 1, 2, {})
        X = schedule()
        if position == "solve_team":
            return b.solve(X, Hooked(0, hook))
        if position == "create_home_item":
            return b.create_cost_matrix(X, 0, [Hooked(1.0, hook)], [1])
        if position == "create_opponents_iter":
            return b.create_cost_matrix(X, 0, [1.0], IterHooked([1], hook))
        raise AssertionError(position)

    return call


RAISE_POSITIONS = ["home_len", "forbidden_iter", "penalty_value", "solve_team",
                   "create_home_item", "create_opponents_iter"]


@pytest.mark.parametrize("position", RAISE_POSITIONS)
@pytest.mark.parametrize(
    "exc", [ValueError("hook failed"), KeyboardInterrupt(), OverflowError("too big")],
    ids=type,
)
def test_exception_from_a_hook_passes_through_as_is(position, exc):
    if position == "home_len":
        # a failing __len__ only loses the size hint; the value still converts
        assert type(raise_in(position, exc)()) is Brisval
        return
    with pytest.raises(BaseException) as info:
        raise_in(position, exc)()
    assert info.value is exc


@pytest.mark.parametrize("position", RAISE_POSITIONS[1:])
def test_panic_raised_by_a_hook_passes_through(position):
    panic = trigger_panic()
    message = panic_message(raise_in(position, panic))
    assert message == str(panic)


def test_hook_may_build_and_use_another_instance(instance):
    inner = {}

    def use_module():
        X = schedule()
        inner["total"] = instance.solve(X, 0)
        inner["other"] = Brisval(*ctor_args(sets_home={5: [Hooked(2.0, lambda: None)]}))

    b = Brisval({0: [Hooked(1.0, use_module)]}, {}, 0, 1, 2, {})
    assert instance.solve(schedule(), 0) == inner["total"]
    assert type(inner["other"]) is Brisval
    assert b.solve(schedule(), 0) == Brisval({0: [1.0]}, {}, 0, 1, 2, {}).solve(schedule(), 0)


# --- hooks that change the array itself ------------------------------------------------


def reshape_to_one_dimension(X):
    X.shape = (X.size,)


def view_as_float32(X):
    X.dtype = np.float32  # same bytes, twice the columns of half the width


def view_as_complex(X):
    X.dtype = np.complex128


def view_byte_swapped(X):
    X.dtype = np.dtype(">f8")


def array_changes_in(position, b, X, change):
    hook = lambda: change(X)  # noqa: E731
    if position == "solve_team":
        return lambda: b.solve(X, Hooked(0, hook))
    if position == "create_team":
        return lambda: b.create_cost_matrix(X, Hooked(0, hook), [1.0], [1, 2])
    if position == "create_home_item":
        return lambda: b.create_cost_matrix(X, 0, [Hooked(1.0, hook)], [1, 2])
    return lambda: b.create_cost_matrix(X, 0, [1.0], HookedSequence([1, 2], hook))


ARRAY_POSITIONS = ["solve_team", "create_team", "create_home_item", "create_opponents_len"]


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("position", ARRAY_POSITIONS)
@pytest.mark.parametrize(
    "change", [reshape_to_one_dimension, view_as_float32, view_as_complex, view_byte_swapped],
    ids=lambda f: f.__name__,
)
def test_array_changed_by_a_hook_is_not_read_through_a_stale_layout(instance, position,
                                                                     change):
    X = schedule()
    raw = X.tobytes()
    assert panic_message(array_changes_in(position, instance, X, change)) == ARRAY_CHANGED
    assert X.tobytes() == raw
    fresh = schedule()
    assert isinstance(instance.solve(fresh, 0), float)
    assert instance.create_cost_matrix(fresh, 0, [1.0], [1]).shape == (1, 1)


@pytest.mark.parametrize("position", ARRAY_POSITIONS)
def test_array_resized_by_a_hook_is_read_with_its_new_cells(instance, position):
    X = schedule()

    def shrink(X):
        X.resize((3, 3), refcheck=False)  # new buffer, new shape
        X[...] = schedule()[:3, :3]

    result = array_changes_in(position, instance, X, shrink)()
    expected = schedule()[:3, :3].copy()
    if position == "solve_team":
        assert result == instance.solve(expected, 0)
        assert same_bits(X, expected)
    else:
        assert same_bits(result, instance.create_cost_matrix(expected, 0, [1.0], [1, 2]))


def test_array_made_read_only_by_the_team_hook_is_refused_by_solve(instance):
    X = schedule()
    before = X.copy()
    hook = Hooked(0, lambda: setattr(X.flags, "writeable", False))
    assert panic_message(lambda: instance.solve(X, hook)) == NOT_WRITEABLE
    assert same_bits(X, before)


# --- threads ------------------------------------------------------------------------

N_THREADS = 8
CALLS_PER_THREAD = 2000
TEAMS = (0, 1, 2)


class YieldingIndex:
    """An index whose conversion lets other threads run."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        time.sleep(0)
        return self.value


@pytest.fixture
def frequent_switches():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def test_threads_sharing_one_instance(instance, frequent_switches):
    base = schedule()
    opponents = [1, 2, 3]
    home = [1.0, 4.0, 5.0]
    expected = {}
    for t in TEAMS:
        X = base.copy()
        total = instance.solve(X, t)
        expected[t] = (total, X, instance.create_cost_matrix(base, t, home, opponents))
    shared = base.copy()
    own = [base.copy() for _ in range(N_THREADS)]
    problems = []

    def work(k):
        X = own[k]
        for n in range(CALLS_PER_THREAD):
            t = TEAMS[(n + k) % len(TEAMS)]
            total, solved, matrix = expected[t]
            try:
                action = n % 4
                if action == 0:
                    X[...] = base
                    got = instance.solve(X, YieldingIndex(t))
                    if got != total or not same_bits(X, solved):
                        problems.append(("own solve", t, got))
                elif action == 1:
                    X[...] = base
                    got = instance.create_cost_matrix(X, YieldingIndex(t), home, opponents)
                    if not same_bits(got, matrix):
                        problems.append(("own pricing", t, got))
                elif action == 2:
                    got = instance.create_cost_matrix(shared, YieldingIndex(t), home, opponents)
                    if got.shape != (3, 3):
                        problems.append(("shared pricing", t, got.shape))
                else:
                    # refused while another thread prices `shared` inside a hook
                    try:
                        instance.solve(shared, YieldingIndex(t))
                    except BaseException as exc:  # noqa: BLE001
                        if type(exc).__name__ != "PanicException" or str(exc) != ALREADY_BORROWED:
                            raise
            except BaseException as exc:  # noqa: BLE001
                problems.append(("raised", t, repr(exc)))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(N_THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=600)  # a guard against a hang, not a time limit
    assert not any(thread.is_alive() for thread in threads)
    assert problems == []
    # nothing is left borrowed: exclusive access works on every array
    for X in [shared, *own]:
        assert isinstance(instance.solve(X, 0), float)
        assert instance.create_cost_matrix(X, 1, home, opponents).shape == (3, 3)
