"""Conversion of argument values at the call boundary, and the argument prefix."""

import collections
import enum
import types

import numpy as np
import pytest

from brisval import Brisval
from support import Index, LenRaises, Raising, ctor_args, empty_schedule, trigger_panic

NOT_AN_INTEGER = "object cannot be interpreted as an integer"


class IntSub(int):
    pass


class Colour(enum.IntEnum):
    RED = 3


class DictSub(dict):
    pass


class DefiantDict(dict):
    """A dict subclass whose Python-level protocol must not be used."""

    def _refuse(self, *args, **kwargs):
        raise AssertionError("the dict's own storage must be read directly")

    __iter__ = keys = values = items = __getitem__ = __len__ = get = _refuse
    __contains__ = _refuse


# --- signed integers: m, p, r_max -------------------------------------------


@pytest.mark.parametrize("name", ["m", "p", "r_max"])
@pytest.mark.parametrize(
    "value",
    [0, -1, 7, True, False, 2**63 - 1, -2**63, IntSub(5), Colour.RED, Index(4), Index(-2**63),
     np.int64(-3), np.uint8(200)],
    ids=repr,
)
def test_signed_parameters_accept_integers(name, value):
    assert type(Brisval(*ctor_args(**{name: value}))) is Brisval


@pytest.mark.parametrize("name", ["m", "p", "r_max"])
@pytest.mark.parametrize(
    "value, message",
    [
        (2.5, f"'float' {NOT_AN_INTEGER}"),
        (2.0, f"'float' {NOT_AN_INTEGER}"),
        ("3", f"'str' {NOT_AN_INTEGER}"),
        (None, f"'NoneType' {NOT_AN_INTEGER}"),
        ([1], f"'list' {NOT_AN_INTEGER}"),
        (np.float64(1.0), f"'numpy.float64' {NOT_AN_INTEGER}"),
        (Index("7"), "__index__ returned non-int (type str)"),
    ],
    ids=repr,
)
def test_signed_parameters_refuse_non_integers(name, value, message):
    with pytest.raises(TypeError) as info:
        Brisval(*ctor_args(**{name: value}))
    assert type(info.value) is TypeError
    assert str(info.value) == f"argument '{name}': {message}"


@pytest.mark.parametrize("name", ["m", "p", "r_max"])
@pytest.mark.parametrize("value", [2**63, -2**63 - 1, 10**30, Index(2**64)], ids=repr)
def test_signed_parameters_overflow_without_prefix(name, value):
    with pytest.raises(OverflowError) as info:
        Brisval(*ctor_args(**{name: value}))
    assert type(info.value) is OverflowError
    assert str(info.value) == "int too big to convert"


# --- the argument prefix rule ---------------------------------------------------


class CustomTypeError(TypeError):
    pass


@pytest.mark.parametrize("name", ["m", "p", "r_max"])
def test_prefix_keeps_the_original_cause(name):
    root = ValueError("root cause")
    inner = TypeError("inner message")
    inner.__cause__ = root
    with pytest.raises(TypeError) as info:
        Brisval(*ctor_args(**{name: Raising(inner)}))
    exc = info.value
    assert type(exc) is TypeError
    assert exc is not inner
    assert str(exc) == f"argument '{name}': inner message"
    assert exc.__cause__ is root


def test_prefix_without_a_cause_gives_none():
    with pytest.raises(TypeError) as info:
        Brisval(*ctor_args(p=Raising(TypeError("plain"))))
    assert str(info.value) == "argument 'p': plain"
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    "exc",
    [CustomTypeError("a subclass of TypeError"), ValueError("bad value"),
     OverflowError("too big"), KeyError("key"), ZeroDivisionError("zero"),
     KeyboardInterrupt("interrupt")],
    ids=lambda e: type(e).__name__,
)
def test_other_exception_types_pass_unchanged(exc):
    with pytest.raises(BaseException) as info:
        Brisval(*ctor_args(r_max=Raising(exc)))
    assert info.value is exc
    assert str(info.value) == str(exc)


def test_prefix_uses_str_of_the_exception():
    inner = TypeError("two", "args")
    with pytest.raises(TypeError) as info:
        Brisval(*ctor_args(m=Raising(inner)))
    assert str(info.value) == f"argument 'm': {inner}"


def test_panic_raised_inside_a_conversion_passes_through(panic_type):
    expected = str(trigger_panic())

    def nested_stop():
        Brisval(*ctor_args(penalties={2**60: 1}))

    with pytest.raises(BaseException) as info:
        Brisval(*ctor_args(m=Index(1, hook=nested_stop)))
    assert type(info.value) is panic_type
    assert str(info.value) == expected


def test_panic_caught_inside_a_conversion_does_not_leak(panic_type):
    def swallowed_stop():
        try:
            Brisval(*ctor_args(penalties={2**60: 1}))
        except BaseException:  # noqa: BLE001
            pass

    inst = Brisval(*ctor_args(p=Index(3, hook=swallowed_stop)))
    assert type(inst) is Brisval


# --- the dictionary rule --------------------------------------------------------


@pytest.mark.parametrize("name", ["sets_home", "sets_forbidden", "penalties"])
@pytest.mark.parametrize(
    "value, type_name",
    [
        ([], "list"),
        ((), "tuple"),
        (None, "NoneType"),
        (0, "int"),
        ("{}", "str"),
        (types.MappingProxyType({}), "mappingproxy"),
        (collections.ChainMap({}), "ChainMap"),
        (collections.UserDict(), "UserDict"),
        (frozenset(), "frozenset"),
    ],
    ids=lambda v: type(v).__name__,
)
def test_dictionary_parameters_refuse_non_dicts(name, value, type_name):
    with pytest.raises(TypeError) as info:
        Brisval(*ctor_args(**{name: value}))
    assert type(info.value) is TypeError
    assert str(info.value) == (
        f"argument '{name}': '{type_name}' object cannot be converted to 'PyDict'"
    )


def test_refusal_names_the_qualified_type_name():
    class Local:
        pass

    with pytest.raises(TypeError) as info:
        Brisval(*ctor_args(sets_forbidden=Local()))
    assert str(info.value) == (
        "argument 'sets_forbidden': "
        "'test_refusal_names_the_qualified_type_name.<locals>.Local' object "
        "cannot be converted to 'PyDict'"
    )


@pytest.mark.parametrize("name", ["sets_home", "sets_forbidden", "penalties"])
@pytest.mark.parametrize(
    "factory",
    [dict, collections.OrderedDict, lambda d: collections.defaultdict(list, d), DictSub,
     collections.Counter, DefiantDict],
    ids=["dict", "OrderedDict", "defaultdict", "DictSub", "Counter", "DefiantDict"],
)
def test_dictionary_parameters_accept_dict_subclasses(name, factory):
    contents = {"sets_home": {0: [1.0]}, "sets_forbidden": {1: [2]}, "penalties": {1: 3}}[name]
    assert type(Brisval(*ctor_args(**{name: factory(contents)}))) is Brisval


def test_dict_subclass_contents_are_read_from_storage():
    """Overridden lookups do not change what the instance sees."""
    sets_home = DefiantDict({0: [5.0]})
    inst = Brisval(sets_home, {}, 0, 1000, 2, {})
    x = empty_schedule(2)
    assert inst.solve(x, 0) == 0.0
    assert x[0, 1] == 5.0


# --- array parameter ------------------------------------------------------------


@pytest.mark.parametrize("method", ["solve", "create_cost_matrix"])
@pytest.mark.parametrize(
    "value, type_name",
    [
        ([[1.0]], "list"),
        (None, "NoneType"),
        (np.zeros((2, 2), dtype=np.float32), "ndarray"),
        (np.zeros((2, 2), dtype=np.int64), "ndarray"),
        (np.zeros((2, 2), dtype=object), "ndarray"),
        (np.zeros(4), "ndarray"),
        (np.zeros((2, 2, 2)), "ndarray"),
        (np.zeros((2, 2), dtype=">f8" if np.little_endian else "<f8"), "ndarray"),
        (memoryview(np.zeros((2, 2))), "memoryview"),
    ],
    ids=["list", "None", "float32", "int64", "object", "1d", "3d", "swapped", "memoryview"],
)
def test_x_py_refuses_non_matching_arrays(model, method, value, type_name):
    args = (value, 0) if method == "solve" else (value, 0, [], [])
    with pytest.raises(TypeError) as info:
        getattr(model, method)(*args)
    assert str(info.value) == (
        f"argument 'x_py': '{type_name}' object cannot be converted to 'PyArray'"
    )


def test_x_py_is_converted_before_team_idx(model):
    with pytest.raises(TypeError) as info:
        model.solve([[9999.0]], -1)
    assert str(info.value).startswith("argument 'x_py': ")
    with pytest.raises(TypeError) as info:
        model.create_cost_matrix([[9999.0]], -1, "ab", {1})
    assert str(info.value).startswith("argument 'x_py': ")


# --- unsigned integers: team_idx and opponents ---------------------------------


@pytest.mark.parametrize("method", ["solve", "create_cost_matrix"])
@pytest.mark.parametrize(
    "value, exc_type, message",
    [
        (-1, OverflowError, "can't convert negative int to unsigned"),
        (-2**70, OverflowError, "can't convert negative int to unsigned"),
        (2**64, OverflowError, "int too big to convert"),
        (Index(-1), OverflowError, "can't convert negative int to unsigned"),
        (3.0, TypeError, f"argument 'team_idx': 'float' {NOT_AN_INTEGER}"),
        ("1", TypeError, f"argument 'team_idx': 'str' {NOT_AN_INTEGER}"),
        (None, TypeError, f"argument 'team_idx': 'NoneType' {NOT_AN_INTEGER}"),
        (Index(1.0), TypeError, "argument 'team_idx': __index__ returned non-int (type float)"),
    ],
    ids=repr,
)
def test_team_idx_refusals(model, method, value, exc_type, message):
    x = empty_schedule(2)
    args = (x, value) if method == "solve" else (x, value, [1.0], [1])
    with pytest.raises(exc_type) as info:
        getattr(model, method)(*args)
    assert type(info.value) is exc_type
    assert str(info.value) == message
    assert (x == 9999.0).all()


@pytest.mark.parametrize("value", [True, IntSub(1), Index(1), np.uint64(1), np.int8(1)],
                         ids=repr)
def test_team_idx_accepts_integers(model, value):
    x = empty_schedule(2)
    expected = model.create_cost_matrix(x, 1, [1.0, 5.0], [0])
    np.testing.assert_array_equal(model.create_cost_matrix(x, value, [1.0, 5.0], [0]), expected)
    y = empty_schedule(2)
    assert model.solve(y, value) == model.solve(x, 1)
    np.testing.assert_array_equal(x, y)


@pytest.mark.parametrize("value", [2**63, 2**64 - 1])
def test_team_idx_beyond_the_signed_range_converts(model, panic_type, value):
    """A huge team index converts; it is only refused when X is read."""
    with pytest.raises(BaseException) as info:
        model.create_cost_matrix(empty_schedule(2), value, [1.0], [0])
    assert type(info.value) is panic_type


class Schedule(np.ndarray):
    pass


def test_x_py_accepts_array_subclasses(model):
    x = empty_schedule(3)
    expected = model.create_cost_matrix(x, 0, [1.0, 2.0], [1, 2])
    view = x.view(Schedule)
    np.testing.assert_array_equal(model.create_cost_matrix(view, 0, [1.0, 2.0], [1, 2]), expected)
    fresh = x.copy()
    assert model.solve(view, 0) == model.solve(fresh, 0)
    np.testing.assert_array_equal(x, fresh)


# --- list parameters: set_home and opponents ---------------------------------


class IterRaises:
    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i == 1:
            raise LookupError("item 1 is unavailable")
        return 1


class FloatLike:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


def _schedule_for_readout():
    """Team 0 already plays round 1 (at home to team 2); team 1 plays nothing."""
    x = empty_schedule(3)
    x[0, 2] = 1.0
    return x


@pytest.mark.parametrize(
    "set_home",
    [[3.0, 6.0], (3.0, 6.0), range(3, 7, 3), b"\x03\x06", np.array([3.0, 6.0]),
     np.array([3, 6], dtype=np.int32), [3, 6], [True + 2, FloatLike(6.0)], [Index(3), 6.0],
     collections.deque([3.0, 6.0]), collections.UserList([3.0, 6.0]), LenRaises([3.0, 6.0])],
    ids=["list", "tuple", "range", "bytes", "ndarray", "int-array", "ints", "float-like",
         "index", "deque", "UserList", "len-raises"],
)
def test_set_home_accepts_sequences(set_home):
    inst = Brisval({}, {}, 0, 0, 2, {2: 20, 5: 50})
    x = _schedule_for_readout()
    result = inst.create_cost_matrix(x, 0, set_home, [1])
    np.testing.assert_array_equal(result, [[20.0], [50.0]])


@pytest.mark.parametrize(
    "opponents",
    [[1, 2], (1, 2), range(1, 3), b"\x01\x02", np.array([1, 2]), [True, 2],
     [Index(1), np.uint16(2)], LenRaises([1, 2])],
    ids=["list", "tuple", "range", "bytes", "ndarray", "bool", "index", "len-raises"],
)
def test_opponents_accepts_sequences(model, opponents):
    x = empty_schedule(3)
    expected = model.create_cost_matrix(x, 0, [4.0], [1, 2])
    np.testing.assert_array_equal(model.create_cost_matrix(x, 0, [4.0], opponents), expected)


@pytest.mark.parametrize(
    "name, value, exc_type, message",
    [
        ("set_home", "12", TypeError, "argument 'set_home': a string cannot be converted to a list"),
        ("set_home", type("S", (str,), {})("1"), TypeError,
         "argument 'set_home': a string cannot be converted to a list"),
        ("set_home", {1.0}, TypeError,
         "argument 'set_home': 'set' object cannot be converted to 'Sequence'"),
        ("set_home", {1: 2.0}, TypeError,
         "argument 'set_home': 'dict' object cannot be converted to 'Sequence'"),
        ("set_home", (v for v in [1.0]), TypeError,
         "argument 'set_home': 'generator' object cannot be converted to 'Sequence'"),
        ("set_home", iter([1.0]), TypeError,
         "argument 'set_home': 'list_iterator' object cannot be converted to 'Sequence'"),
        ("set_home", 1.0, TypeError,
         "argument 'set_home': 'float' object cannot be converted to 'Sequence'"),
        ("set_home", [1.0, "a"], TypeError, "argument 'set_home': must be real number, not str"),
        ("set_home", [10**400], OverflowError, "int too large to convert to float"),
        ("set_home", IterRaises(), LookupError, "item 1 is unavailable"),
        ("opponents", "1", TypeError,
         "argument 'opponents': a string cannot be converted to a list"),
        ("opponents", frozenset([1]), TypeError,
         "argument 'opponents': 'frozenset' object cannot be converted to 'Sequence'"),
        ("opponents", [1, 1.5], TypeError,
         f"argument 'opponents': 'float' {NOT_AN_INTEGER}"),
        ("opponents", [1, -1], OverflowError, "can't convert negative int to unsigned"),
        ("opponents", [2**64], OverflowError, "int too big to convert"),
        ("opponents", [Raising(CustomTypeError("custom"))], CustomTypeError, "custom"),
    ],
    ids=repr,
)
def test_list_parameter_refusals(model, name, value, exc_type, message):
    args = dict(x_py=empty_schedule(3), team_idx=0, set_home=[1.0], opponents=[1])
    args[name] = value
    with pytest.raises(exc_type) as info:
        model.create_cost_matrix(**args)
    assert type(info.value) is exc_type
    assert str(info.value) == message


def test_list_parameters_are_converted_in_order(model):
    """team_idx, then set_home, then opponents: the first failure is reported."""
    x = empty_schedule(3)
    with pytest.raises(TypeError, match="^argument 'team_idx': "):
        model.create_cost_matrix(x, 1.5, "ab", {1})
    with pytest.raises(TypeError, match="^argument 'set_home': "):
        model.create_cost_matrix(x, 0, "ab", {1})
    seen = []
    home = Index(1, hook=lambda: seen.append("set_home"))
    opponent = Index(-1, hook=lambda: seen.append("opponents"))
    team = Index(0, hook=lambda: seen.append("team_idx"))
    with pytest.raises(OverflowError):
        model.create_cost_matrix(x, team, [home], [opponent])
    assert seen == ["team_idx", "set_home", "opponents"]
