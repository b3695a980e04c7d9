"""Building an instance from the constructor's six arguments."""

import collections
import copy

import numpy as np
import pytest

from brisval import Brisval
from support import (
    FORBIDDEN_COST,
    Index,
    LenRaises,
    Raising,
    class_refcount,
    ctor_args,
    ctor_kwargs,
    empty_schedule,
    needs_throwing_allocator,
)

NOT_AN_INTEGER = "object cannot be interpreted as an integer"


class IntSub(int):
    pass
STRING_REFUSAL = "a string cannot be converted to a list"
DICT_NAMES = ("sets_home", "sets_forbidden", "penalties")


class IterRaises:
    def __init__(self, exc):
        self.exc = exc

    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise self.exc


class Recorder:
    """Numbers that log when they are converted."""

    def __init__(self):
        self.log = []

    def int(self, value, label):
        return Index(value, hook=lambda: self.log.append(label))

    def float(self, value, label):
        log = self.log

        class Real:
            def __float__(self):
                log.append(label)
                return value

        return Real()


# --- reading an instance back --------------------------------------------------


def placed_round(inst, team, n_teams=2):
    """Solve for `team` on an empty schedule; return the round its first opponent got."""
    x = empty_schedule(n_teams)
    inst.solve(x, team)
    return x[team, 1 if team == 0 else 0]


def gap_costs(inst, gaps):
    """Cost of hosting team 1 at `gap` rounds after team 0's only game (round 1)."""
    x = empty_schedule(3)
    x[0, 2] = 1.0
    return inst.create_cost_matrix(x, 0, [1.0 + g for g in gaps], [1])[:, 0].tolist()


def forbidden_rounds(inst, team, rounds):
    """Which of `rounds` are forbidden for `team` as an away opponent of team 0."""
    x = empty_schedule(max(team, 1) + 1)
    costs = inst.create_cost_matrix(x, 0, [float(r) for r in rounds], [team])[:, 0]
    return [r for r, cost in zip(rounds, costs) if cost == FORBIDDEN_COST]


# --- the argument step -----------------------------------------------------------


@pytest.mark.parametrize(
    "overrides, exc_type, message",
    [
        (dict(sets_home=[], sets_forbidden=[], m=1.5, penalties=None), TypeError,
         "argument 'sets_home': 'list' object cannot be converted to 'PyDict'"),
        (dict(sets_forbidden=(), m=1.5, p=2**63, penalties=None), TypeError,
         "argument 'sets_forbidden': 'tuple' object cannot be converted to 'PyDict'"),
        (dict(m=1.5, p=2**63, r_max="x", penalties=None), TypeError,
         f"argument 'm': 'float' {NOT_AN_INTEGER}"),
        (dict(m=-2**63 - 1, p="x"), OverflowError, "int too big to convert"),
        (dict(p=2**63, r_max="x", penalties=None), OverflowError, "int too big to convert"),
        (dict(p=None, r_max=2**64, penalties=None), TypeError,
         f"argument 'p': 'NoneType' {NOT_AN_INTEGER}"),
        (dict(r_max="x", penalties=None), TypeError, f"argument 'r_max': 'str' {NOT_AN_INTEGER}"),
        (dict(penalties=None), TypeError,
         "argument 'penalties': 'NoneType' object cannot be converted to 'PyDict'"),
        # contents are looked at only once all six arguments passed
        (dict(sets_home={-1: "x"}, penalties=[]), TypeError,
         "argument 'penalties': 'list' object cannot be converted to 'PyDict'"),
        (dict(sets_home={0: "12"}, sets_forbidden={1.5: []}, r_max=0.5), TypeError,
         f"argument 'r_max': 'float' {NOT_AN_INTEGER}"),
        (dict(penalties={-1: 0}, p=2**63), OverflowError, "int too big to convert"),
    ],
)
def test_argument_errors_in_step_order(overrides, exc_type, message):
    with pytest.raises(exc_type) as info:
        Brisval(*ctor_args(**overrides))
    assert type(info.value) is exc_type
    assert str(info.value) == message


def test_conversion_order():
    rec = Recorder()
    Brisval(
        {rec.int(0, "home key 0"): [rec.float(1.0, "home item 0a"), rec.float(2.0, "home item 0b")],
         rec.int(1, "home key 1"): (rec.float(3.0, "home item 1"),)},
        {rec.int(2, "forbidden key"): [rec.int(4, "forbidden item")]},
        rec.int(1, "m"),
        rec.int(2, "p"),
        rec.int(3, "r_max"),
        {rec.int(5, "penalty key"): rec.int(6, "penalty value")},
    )
    assert rec.log == [
        "m", "p", "r_max",
        "home key 0", "home item 0a", "home item 0b", "home key 1", "home item 1",
        "forbidden key", "forbidden item",
        "penalty key", "penalty value",
    ]


def test_failed_argument_step_reads_no_contents():
    rec = Recorder()
    with pytest.raises(TypeError):
        Brisval({rec.int(0, "home key"): []}, {rec.int(0, "forbidden key"): []},
                rec.int(1, "m"), rec.int(2, "p"), rec.int(3, "r_max"), [])
    assert rec.log == ["m", "p", "r_max"]


# --- keys ---------------------------------------------------------------------

VALUE_FOR = {"sets_home": [1.0], "sets_forbidden": [1], "penalties": 1}


@pytest.mark.parametrize("name", DICT_NAMES)
@pytest.mark.parametrize(
    "key, exc_type, message",
    [
        (-1, OverflowError, "can't convert negative int to unsigned"),
        (2**64, OverflowError, "int too big to convert"),
        (Index(-5), OverflowError, "can't convert negative int to unsigned"),
        (1.0, TypeError, f"'float' {NOT_AN_INTEGER}"),
        ("1", TypeError, f"'str' {NOT_AN_INTEGER}"),
        (None, TypeError, f"'NoneType' {NOT_AN_INTEGER}"),
        ((1,), TypeError, f"'tuple' {NOT_AN_INTEGER}"),
        (Index(1.5), TypeError, "__index__ returned non-int (type float)"),
    ],
    ids=repr,
)
def test_key_refusals_carry_no_prefix(name, key, exc_type, message):
    with pytest.raises(exc_type) as info:
        Brisval(*ctor_args(**{name: {key: VALUE_FOR[name]}}))
    assert type(info.value) is exc_type
    assert str(info.value) == message


@pytest.mark.parametrize(
    "name, key",
    [(name, key) for name in DICT_NAMES
     for key in [0, True, Index(7), np.uint64(3), np.int8(2), IntSub(4)]]
    + [("sets_home", 2**64 - 1), ("sets_forbidden", 2**64 - 1), ("penalties", 2**20)],
    ids=repr,
)
def test_keys_accepted(name, key):
    assert type(Brisval(*ctor_args(**{name: {key: VALUE_FOR[name]}}))) is Brisval


def test_bool_and_index_keys_name_their_integer():
    inst = Brisval({True: [5.0], Index(0): [6.0]}, {Index(1): [8]}, 0, 100, 2, {Index(2): 20})
    assert placed_round(inst, 1) == 5.0
    assert placed_round(inst, 0) == 6.0
    assert forbidden_rounds(inst, 1, [7, 8, 9]) == [8]
    assert gap_costs(inst, [1, 2, 3]) == [0.0, 20.0, 0.0]


def test_keys_that_convert_alike_keep_the_last_entry():
    inst = Brisval(
        {1: [5.0], Index(1): [7.0]},
        {1: [4], Index(1): [5]},
        0, 100, 2,
        {2: 20, Index(2): 30},
    )
    assert placed_round(inst, 1) == 7.0
    assert forbidden_rounds(inst, 1, [3, 4, 5, 6]) == [5]
    assert gap_costs(inst, [1, 2]) == [0.0, 30.0]


# --- values of sets_home and sets_forbidden --------------------------------------


class Text(str):
    pass


@pytest.mark.parametrize("name", ["sets_home", "sets_forbidden"])
@pytest.mark.parametrize(
    "value, message",
    [
        ("12", STRING_REFUSAL),
        ("", STRING_REFUSAL),
        (Text("3"), STRING_REFUSAL),
        ({3, 4}, "'set' object cannot be converted to 'Sequence'"),
        (frozenset([3]), "'frozenset' object cannot be converted to 'Sequence'"),
        ({3: 4}, "'dict' object cannot be converted to 'Sequence'"),
        (3, "'int' object cannot be converted to 'Sequence'"),
        (None, "'NoneType' object cannot be converted to 'Sequence'"),
        ((r for r in [3]), "'generator' object cannot be converted to 'Sequence'"),
        (iter([3]), "'list_iterator' object cannot be converted to 'Sequence'"),
        (collections.Counter([3]), "'Counter' object cannot be converted to 'Sequence'"),
    ],
    ids=repr,
)
def test_value_refusals(name, value, message):
    with pytest.raises(TypeError) as info:
        Brisval(*ctor_args(**{name: {0: [3], 1: value}}))
    assert type(info.value) is TypeError
    assert str(info.value) == message


@pytest.mark.parametrize(
    "overrides, exc_type, message",
    [
        (dict(sets_home={0: [1.0, "a"]}), TypeError, "must be real number, not str"),
        (dict(sets_home={0: [None]}), TypeError, "must be real number, not NoneType"),
        (dict(sets_home={0: [10**400]}), OverflowError, "int too large to convert to float"),
        (dict(sets_forbidden={1: [2.0]}), TypeError, f"'float' {NOT_AN_INTEGER}"),
        (dict(sets_forbidden={1: [3, np.float64(2.0)]}), TypeError,
         f"'numpy.float64' {NOT_AN_INTEGER}"),
        (dict(sets_forbidden={1: ["2"]}), TypeError, f"'str' {NOT_AN_INTEGER}"),
        (dict(sets_forbidden={1: [2**63]}), OverflowError, "int too big to convert"),
        (dict(sets_forbidden={1: [-2**63 - 1]}), OverflowError, "int too big to convert"),
        (dict(penalties={1: 1.5}), TypeError, f"'float' {NOT_AN_INTEGER}"),
        (dict(penalties={1: None}), TypeError, f"'NoneType' {NOT_AN_INTEGER}"),
        (dict(penalties={1: [1]}), TypeError, f"'list' {NOT_AN_INTEGER}"),
        (dict(penalties={1: 2**63}), OverflowError, "int too big to convert"),
        (dict(penalties={1: Index("x")}), TypeError, "__index__ returned non-int (type str)"),
    ],
    ids=repr,
)
def test_item_refusals_carry_no_prefix(overrides, exc_type, message):
    with pytest.raises(exc_type) as info:
        Brisval(*ctor_args(**overrides))
    assert type(info.value) is exc_type
    assert str(info.value) == message


def test_exceptions_of_conversion_hooks_pass_unchanged():
    for overrides in (
        dict(sets_home={0: [Raising(TypeError("hook says no"))]}),
        dict(sets_forbidden={0: [Raising(TypeError("hook says no"))]}),
        dict(penalties={Raising(TypeError("hook says no")): 1}),
    ):
        with pytest.raises(TypeError) as info:
            Brisval(*ctor_args(**overrides))
        assert str(info.value) == "hook says no"


@pytest.mark.parametrize(
    "value, rounds",
    [
        ([], []),
        ([4], [4.0]),
        ((4.5,), [4.5]),
        (range(4, 5), [4.0]),
        (b"\x04", [4.0]),
        (np.array([4.0]), [4.0]),
        (np.array([4], dtype=np.int16), [4.0]),
        ([True], [1.0]),
        ([Index(4)], [4.0]),
        (collections.deque([4.0]), [4.0]),
        (LenRaises([4.0]), [4.0]),
    ],
    ids=repr,
)
def test_sets_home_values_accepted(value, rounds):
    inst = Brisval({0: value}, {}, 0, 100, 2, {})
    x = empty_schedule(2)
    total = inst.solve(x, 0)
    if rounds:
        assert x[0, 1] == rounds[0] and total == 0.0
    else:
        assert np.isnan(x[0, 1]) and total == 100.0


@pytest.mark.parametrize(
    "value, forbidden",
    [
        ([], []),
        ([3, 3, 3], [3]),
        ((3, 5), [3, 5]),
        (range(2, 4), [2, 3]),
        (b"\x04", [4]),
        (np.array([5, 2]), [2, 5]),
        ([True], [1]),
        ([Index(4), np.int32(2)], [2, 4]),
        (LenRaises([5]), [5]),
    ],
    ids=repr,
)
def test_sets_forbidden_values_accepted(value, forbidden):
    inst = Brisval({}, {1: value}, 0, 0, 2, {})
    assert forbidden_rounds(inst, 1, [1, 2, 3, 4, 5, 6]) == forbidden


@pytest.mark.parametrize("exc", [RuntimeError("boom"), TypeError("iteration refused"),
                                 KeyboardInterrupt()], ids=repr)
@pytest.mark.parametrize("name", ["sets_home", "sets_forbidden"])
def test_iteration_errors_pass_unchanged(name, exc):
    before = class_refcount()
    with pytest.raises(BaseException) as info:
        Brisval(*ctor_args(**{name: {0: IterRaises(exc)}}))
    assert info.value is exc
    assert class_refcount() == before


# --- penalties ------------------------------------------------------------------


@pytest.mark.parametrize(
    "penalties, gaps, costs",
    [
        ({}, [1, 2, 3], [0.0, 0.0, 0.0]),
        ({3: 7}, [1, 2, 3, 4, 10], [0.0, 0.0, 7.0, 0.0, 0.0]),
        ({2: 10, 1: 30}, [1, 2, 3], [30.0, 10.0, 0.0]),
        ({1: -5, 2: True, 3: Index(9)}, [1, 2, 3], [-5.0, 1.0, 9.0]),
        ({10**6: 1}, [1, 10**6 - 1, 10**6, 10**6 + 1], [0.0, 0.0, 1.0, 0.0]),
        (collections.OrderedDict([(4, 4), (1, 1)]), [1, 4], [1.0, 4.0]),
    ],
    ids=repr,
)
def test_penalty_table(penalties, gaps, costs):
    inst = Brisval({}, {}, 0, 0, 2, penalties)
    assert gap_costs(inst, gaps) == costs


# --- m, p and r_max ---------------------------------------------------------------


@pytest.mark.parametrize(
    "p, total",
    [(50, 50.0), (-4, -4.0), (0, 0.0), (True, 1.0), (2**53 + 1, 2.0**53),
     (2**63 - 1, 2.0**63), (Index(7), 7.0)],
    ids=repr,
)
def test_p_is_the_cost_of_an_unplaced_opponent(p, total):
    inst = Brisval({0: []}, {}, 0, p, 2, {})
    x = empty_schedule(2)
    result = inst.solve(x, 0)
    assert type(result) is float
    assert result == total
    assert np.isnan(x[0, 1])


@pytest.mark.parametrize(
    "r_max, adjacent_allowed",
    [(-2**63, True), (-7, True), (0, True), (1, True), (2, True), (3, False),
     (2**63 - 1, False)],
)
def test_r_max_is_clamped_to_two(r_max, adjacent_allowed):
    inst = Brisval({}, {}, 0, 0, r_max, {1: 4})
    expected = 4.0 if adjacent_allowed else FORBIDDEN_COST
    assert gap_costs(inst, [1]) == [expected]


@pytest.mark.parametrize(
    "m, blocked", [(-4, False), (0, False), (1, False), (True, False), (2, True), (2**62, True)]
)
def test_m_is_the_separation_from_the_return_game(m, blocked):
    inst = Brisval({}, {}, m, 0, 2, {})
    x = empty_schedule(2)
    x[1, 0] = 5.0  # team 1 hosts team 0 in round 5
    cost = inst.create_cost_matrix(x, 0, [6.0], [1])[0, 0]
    assert cost == (FORBIDDEN_COST if blocked else 0.0)


def test_worked_example():
    inst = Brisval({0: [1, 3.0], 1: (2,)}, {1: [4, 4, 5]}, 2, 50, 1, {2: 10, 1: 30})
    assert forbidden_rounds(inst, 1, [3, 4, 5, 6, 7]) == [4, 5]
    assert gap_costs(inst, [1, 2, 5]) == [30.0, 10.0, 0.0]
    assert placed_round(inst, 1) == 2.0
    x = empty_schedule(2)
    inst.solve(x, 0)
    assert x[0, 1] in (1.0, 3.0)


def test_empty_tables():
    inst = Brisval({}, {}, 0, 0, 0, {})
    assert gap_costs(inst, [1, 5]) == [0.0, 0.0]
    with pytest.raises(BaseException) as info:
        inst.solve(empty_schedule(2), 0)
    assert str(info.value) == "team_idx not in sets_home"
    assert not isinstance(info.value, Exception)


# --- the instance is a snapshot -------------------------------------------------------


def test_later_changes_to_the_arguments_have_no_effect():
    home_rounds = [6.0]
    forbidden = [7]
    sets_home = {0: home_rounds}
    sets_forbidden = {1: forbidden}
    penalties = {1: 4, 2: 8}
    inst = Brisval(sets_home, sets_forbidden, 0, 100, 2, penalties)
    snapshot = (placed_round(inst, 0), forbidden_rounds(inst, 1, [6, 7, 8]),
                gap_costs(inst, [1, 2, 3]))
    assert snapshot == (6.0, [7], [4.0, 8.0, 0.0])

    home_rounds[0] = 9.0
    forbidden.append(8)
    sets_home[1] = [1.0]
    sets_forbidden[1] = [6]
    penalties[1] = 100
    penalties[3] = 1
    assert (placed_round(inst, 0), forbidden_rounds(inst, 1, [6, 7, 8]),
            gap_costs(inst, [1, 2, 3])) == snapshot

    sets_home.clear()
    sets_forbidden.clear()
    penalties.clear()
    del sets_home, sets_forbidden, penalties, home_rounds, forbidden
    assert (placed_round(inst, 0), forbidden_rounds(inst, 1, [6, 7, 8]),
            gap_costs(inst, [1, 2, 3])) == snapshot


@pytest.mark.parametrize(
    "overrides",
    [dict(), dict(penalties={1: 2, 2: "x"}), dict(sets_forbidden={0: [1], 1: "x"}),
     dict(penalties={5: 1, 2**60: 1})],
    ids=["success", "bad penalty", "bad forbidden", "stop"],
)
def test_arguments_are_left_as_they_were(overrides):
    kwargs = ctor_kwargs(sets_home={0: [1.0, 2.0], 1: (3,)}, sets_forbidden={0: [1]},
                         penalties={1: 2})
    kwargs.update(overrides)
    before = copy.deepcopy(kwargs)
    try:
        Brisval(**kwargs)
    except BaseException:  # noqa: BLE001
        pass
    assert kwargs == before
    assert [list(d) for d in kwargs.values() if isinstance(d, dict)] == \
        [list(d) for d in before.values() if isinstance(d, dict)]


# --- dictionaries changed during the walk ------------------------------------------


def home_key_adds_an_entry():
    d = {}
    d[Index(0, hook=lambda: d.__setitem__(5, []))] = [1.0]
    return dict(sets_home=d)


def home_item_removes_an_entry():
    d = {}
    d[0] = [Index(1, hook=lambda: d.pop(1))]
    d[1] = [2.0]
    return dict(sets_home=d)


def forbidden_item_adds_an_entry():
    d = {}
    d[0] = [Index(1, hook=lambda: d.__setitem__(9, []))]
    return dict(sets_forbidden=d)


def penalty_value_adds_an_entry():
    d = {}
    d[1] = Index(1, hook=lambda: d.__setitem__(9, 0))
    return dict(penalties=d)


def penalty_key_clears_the_dict():
    d = {}
    d[Index(1, hook=d.clear)] = 4
    return dict(penalties=d)


@pytest.mark.parametrize(
    "build",
    [home_key_adds_an_entry, home_item_removes_an_entry, forbidden_item_adds_an_entry,
     penalty_value_adds_an_entry, penalty_key_clears_the_dict],
)
def test_dictionary_changed_size_during_walk(panic_type, build):
    overrides = build()
    before = class_refcount()
    with pytest.raises(BaseException) as info:
        Brisval(*ctor_args(**overrides))
    assert type(info.value) is panic_type
    assert str(info.value) == "dictionary changed size during iteration"
    assert class_refcount() == before
    assert type(Brisval(*ctor_args())) is Brisval


def test_changing_a_dictionary_not_yet_walked_is_seen():
    """sets_forbidden is walked after sets_home, so a change made meanwhile counts."""
    sets_forbidden = {}
    sets_home = {0: [Index(1, hook=lambda: sets_forbidden.__setitem__(1, [4]))]}
    inst = Brisval(sets_home, sets_forbidden, 0, 0, 2, {})
    assert forbidden_rounds(inst, 1, [3, 4, 5]) == [4]


@pytest.mark.parametrize("name", DICT_NAMES)
def test_dictionary_keys_changed_during_walk(panic_type, name):
    value = VALUE_FOR[name]
    d = {}
    replacement = Index(1)
    first = Index(0, hook=lambda: (d.pop(first), d.__setitem__(replacement, value)))
    d[first] = value
    with pytest.raises(BaseException) as info:
        Brisval(*ctor_args(**{name: d}))
    assert type(info.value) is panic_type
    assert str(info.value) == "dictionary keys changed during iteration"
    assert type(Brisval(*ctor_args())) is Brisval


# --- the size of the penalty table ------------------------------------------------------


@pytest.mark.parametrize("key", [2**60 - 1, 2**60, 2**62, 2**63, 2**64 - 1], ids=hex)
def test_penalty_table_capacity_overflow(panic_type, key):
    before = class_refcount()
    with pytest.raises(BaseException) as info:
        Brisval(*ctor_args(penalties={1: 1, key: 1}))
    assert type(info.value) is panic_type
    assert "capacity overflow" in str(info.value)
    assert class_refcount() == before
    assert gap_costs(Brisval(*ctor_args(penalties={1: 1})), [1]) == [1.0]


@needs_throwing_allocator
def test_penalty_table_too_large_to_allocate():
    before = class_refcount()
    with pytest.raises(MemoryError):
        Brisval(*ctor_args(penalties={10**15: 1}))
    assert class_refcount() == before
    assert gap_costs(Brisval(*ctor_args(penalties={2: 3})), [2]) == [3.0]
