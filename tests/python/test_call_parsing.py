"""Matching of call arguments to parameters for the constructor and the methods."""

import numpy as np
import pytest

from brisval import Brisval
from support import EMPTY_ROUND, ctor_args, ctor_kwargs, empty_schedule

NEW = "Brisval.__new__()"
SOLVE = "Brisval.solve()"
CCM = "Brisval.create_cost_matrix()"

# Placeholder values: matching must fail before any of them is converted.
A, B, C, D, E, F, G = (object() for _ in range(7))


def call_new(*args, **kwargs):
    return Brisval(*args, **kwargs)


def call_new_explicit(*args, **kwargs):
    return Brisval.__new__(Brisval, *args, **kwargs)


@pytest.fixture(params=[call_new, call_new_explicit], ids=["Brisval()", "Brisval.__new__"])
def construct(request):
    return request.param


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, f"{NEW} missing 6 required positional arguments: 'sets_home', "
                 "'sets_forbidden', 'm', 'p', 'r_max', and 'penalties'"),
        ((A,), {}, f"{NEW} missing 5 required positional arguments: 'sets_forbidden', "
                   "'m', 'p', 'r_max', and 'penalties'"),
        ((A, B, C), {}, f"{NEW} missing 3 required positional arguments: 'p', 'r_max', "
                        "and 'penalties'"),
        ((A, B, C, D), {}, f"{NEW} missing 2 required positional arguments: 'r_max' and "
                           "'penalties'"),
        ((A, B, C, D, E), {}, f"{NEW} missing 1 required positional argument: 'penalties'"),
        # the gaps are reported in parameter order, not in call order
        ((), dict(penalties=A, m=B, sets_home=C),
         f"{NEW} missing 3 required positional arguments: 'sets_forbidden', 'p', and 'r_max'"),
        ((A,), dict(r_max=B, sets_forbidden=C, penalties=D),
         f"{NEW} missing 2 required positional arguments: 'm' and 'p'"),
        ((), dict(sets_forbidden=A, m=B, p=C, r_max=D, penalties=E),
         f"{NEW} missing 1 required positional argument: 'sets_home'"),
        # too many positional arguments
        ((A, B, C, D, E, F, G), {}, f"{NEW} takes 6 positional arguments but 7 were given"),
        ((A, B, C, D, E, F, G), dict(m=A),
         f"{NEW} takes 6 positional arguments but 7 were given"),
        ((A, B, C, D, E, F, G), dict(bogus=A),
         f"{NEW} takes 6 positional arguments but 7 were given"),
        # keywords
        ((A,), dict(bogus=B), f"{NEW} got an unexpected keyword argument 'bogus'"),
        ((A, B, C, D, E, F), dict(bogus=B), f"{NEW} got an unexpected keyword argument 'bogus'"),
        ((A,), dict(sets_home=B), f"{NEW} got multiple values for argument 'sets_home'"),
        ((A, B, C, D, E, F), dict(penalties=B),
         f"{NEW} got multiple values for argument 'penalties'"),
        # the first offending keyword in call order decides
        ((A,), dict(bogus=B, sets_home=C), f"{NEW} got an unexpected keyword argument 'bogus'"),
        ((A,), dict(sets_home=C, bogus=B), f"{NEW} got multiple values for argument 'sets_home'"),
        ((), dict(first=A, second=B), f"{NEW} got an unexpected keyword argument 'first'"),
        ((), dict(second=A, first=B), f"{NEW} got an unexpected keyword argument 'second'"),
    ],
)
def test_constructor_matching_errors(construct, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        construct(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message


@pytest.mark.parametrize(
    "method, args, kwargs, message",
    [
        ("solve", (), {}, f"{SOLVE} missing 2 required positional arguments: 'x_py' and "
                          "'team_idx'"),
        ("solve", (A,), {}, f"{SOLVE} missing 1 required positional argument: 'team_idx'"),
        ("solve", (), dict(team_idx=A),
         f"{SOLVE} missing 1 required positional argument: 'x_py'"),
        ("solve", (A, B, C), {}, f"{SOLVE} takes 2 positional arguments but 3 were given"),
        ("solve", (A, B, C, D, E), {}, f"{SOLVE} takes 2 positional arguments but 5 were given"),
        ("solve", (A, B, C), dict(bogus=D),
         f"{SOLVE} takes 2 positional arguments but 3 were given"),
        ("solve", (A,), dict(x_py=B), f"{SOLVE} got multiple values for argument 'x_py'"),
        ("solve", (A, B), dict(team_idx=C),
         f"{SOLVE} got multiple values for argument 'team_idx'"),
        ("solve", (A,), dict(bogus=B), f"{SOLVE} got an unexpected keyword argument 'bogus'"),
        ("solve", (), dict(bogus=B), f"{SOLVE} got an unexpected keyword argument 'bogus'"),
        ("solve", (A,), dict(bogus=B, x_py=C),
         f"{SOLVE} got an unexpected keyword argument 'bogus'"),
        ("solve", (A,), dict(x_py=C, bogus=B),
         f"{SOLVE} got multiple values for argument 'x_py'"),
        ("create_cost_matrix", (), {},
         f"{CCM} missing 4 required positional arguments: 'x_py', 'team_idx', 'set_home', "
         "and 'opponents'"),
        ("create_cost_matrix", (A,), {},
         f"{CCM} missing 3 required positional arguments: 'team_idx', 'set_home', and "
         "'opponents'"),
        ("create_cost_matrix", (A, B), {},
         f"{CCM} missing 2 required positional arguments: 'set_home' and 'opponents'"),
        ("create_cost_matrix", (A,), dict(opponents=B),
         f"{CCM} missing 2 required positional arguments: 'team_idx' and 'set_home'"),
        ("create_cost_matrix", (), dict(set_home=A, x_py=B),
         f"{CCM} missing 2 required positional arguments: 'team_idx' and 'opponents'"),
        ("create_cost_matrix", (A, B, C), {},
         f"{CCM} missing 1 required positional argument: 'opponents'"),
        ("create_cost_matrix", (A, B, C, D, E), {},
         f"{CCM} takes 4 positional arguments but 5 were given"),
        ("create_cost_matrix", (A, B, C), dict(set_home=D),
         f"{CCM} got multiple values for argument 'set_home'"),
        ("create_cost_matrix", (A, B, C), dict(x_py=D),
         f"{CCM} got multiple values for argument 'x_py'"),
        ("create_cost_matrix", (A, B, C, D), dict(opponent=E),
         f"{CCM} got an unexpected keyword argument 'opponent'"),
        ("create_cost_matrix", (), dict(team_idx=A, sets_home=B),
         f"{CCM} got an unexpected keyword argument 'sets_home'"),
    ],
)
def test_method_matching_errors(model, method, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(model, method)(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message


@pytest.mark.parametrize(
    "name",
    ["x_p", "x_py_", "X_PY", "x_py\x00", "team", "team_idx2", "self", "x_pý", "\udc80", ""],
)
def test_keyword_names_are_compared_exactly(model, name):
    """Prefixes, case variants, non-ASCII and unencodable names match nothing."""
    with pytest.raises(TypeError) as info:
        model.solve(A, B, **{name: C})
    assert str(info.value) == f"{SOLVE} got an unexpected keyword argument '{name}'"


@pytest.mark.parametrize("name", ["sets_hom", "sets_home_", "Sets_home", "\ud800"])
def test_constructor_keyword_names_are_compared_exactly(name):
    with pytest.raises(TypeError) as info:
        Brisval(*ctor_args(), **{name: A})
    assert str(info.value) == f"{NEW} got an unexpected keyword argument '{name}'"


def test_method_called_on_a_foreign_receiver():
    for method in (Brisval.solve, Brisval.create_cost_matrix):
        with pytest.raises(TypeError):
            method(object(), A, B, C, D)
        with pytest.raises(TypeError):
            method(None)


# --- successful matching -------------------------------------------------------


@pytest.mark.parametrize(
    "order",
    [
        ("sets_home", "sets_forbidden", "m", "p", "r_max", "penalties"),
        ("penalties", "r_max", "p", "m", "sets_forbidden", "sets_home"),
        ("m", "penalties", "sets_home", "r_max", "sets_forbidden", "p"),
    ],
)
def test_constructor_accepts_keywords_in_any_order(construct, order):
    values = ctor_kwargs(sets_home={0: [1.0]}, penalties={1: 2})
    inst = construct(**{name: values[name] for name in order})
    assert type(inst) is Brisval


@pytest.mark.parametrize("split", range(7))
def test_constructor_accepts_positional_then_keywords(construct, split):
    values = ctor_kwargs()
    names = list(values)
    inst = construct(*[values[n] for n in names[:split]],
                     **{n: values[n] for n in names[split:]})
    assert type(inst) is Brisval


def test_keyword_slots_receive_their_own_values():
    """A bad value given by keyword is reported under its own name."""
    kwargs = ctor_kwargs(penalties=[])
    with pytest.raises(TypeError) as info:
        Brisval(**dict(reversed(list(kwargs.items()))))
    assert str(info.value) == "argument 'penalties': 'list' object cannot be converted to 'PyDict'"
    with pytest.raises(TypeError) as info:
        Brisval({}, {}, 0, 0, penalties={}, r_max=1.5)
    assert str(info.value) == "argument 'r_max': 'float' object cannot be interpreted as an integer"


def test_matching_precedes_conversion():
    """With a bad value and a missing parameter, the missing one is reported."""
    with pytest.raises(TypeError) as info:
        Brisval([], {}, 0.5, "p", None)
    assert str(info.value) == f"{NEW} missing 1 required positional argument: 'penalties'"


def test_method_arguments_by_keyword_in_any_order(model):
    x = empty_schedule(3)
    first = model.create_cost_matrix(x, 0, [1.0, 2.0], [1, 2])
    again = model.create_cost_matrix(opponents=[1, 2], set_home=[1.0, 2.0], team_idx=0, x_py=x)
    mixed = model.create_cost_matrix(x, 0, opponents=[1, 2], set_home=[1.0, 2.0])
    np.testing.assert_array_equal(first, again)
    np.testing.assert_array_equal(first, mixed)
    assert first.shape == (2, 2)

    y = empty_schedule(3)
    total = model.solve(team_idx=0, x_py=x)
    assert model.solve(y, team_idx=0) == total
    np.testing.assert_array_equal(x, y)


def test_method_keyword_slots_receive_their_own_values(model):
    x = empty_schedule(2)
    with pytest.raises(TypeError) as info:
        model.solve(team_idx=[0], x_py=x)
    assert str(info.value) == "argument 'team_idx': 'list' object cannot be interpreted as an integer"
    with pytest.raises(TypeError) as info:
        model.create_cost_matrix(opponents="01", set_home=[1.0], team_idx=0, x_py=x)
    assert str(info.value) == "argument 'opponents': a string cannot be converted to a list"
    assert (x == EMPTY_ROUND).all()


def test_unbound_method_call(model):
    x = empty_schedule(2)
    y = empty_schedule(2)
    assert Brisval.solve(model, x, 0) == model.solve(y, 0)
    np.testing.assert_array_equal(x, y)
