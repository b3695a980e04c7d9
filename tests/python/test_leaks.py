"""Many thousands of calls of every entry point, succeeding and failing, leave nothing behind.

After each loop the reference counts of the arguments, the instance and the class are what
they were, and the process's heap has not grown: native allocations are measured through
the C allocator's own count (glibc's mallinfo2, or AddressSanitizer's when it runs), Python
objects through tracemalloc.
"""

import ctypes
import gc
import sys
import tracemalloc

import numpy as np
import pytest

from brisval import Brisval
from support import (
    EMPTY_ROUND,
    OVERFLOW_PENALTIES,
    UNALLOCATABLE_PENALTIES,
    UNDER_ASAN,
    Hooked,
    ctor_args,
    needs_throwing_allocator,
    trigger_panic,
)

CALLS = 5_000  # per batch; two batches after a warm-up
# A PanicException resumed from a hook prints its traceback each time, so fewer of those.
RESUMED_PANIC_CALLS = 2_000
# Bytes a loop may grow by: far below one leaked object or buffer per call.
HEAP_SLACK = 64 * 1024
PYTHON_SLACK = 16 * 1024


class Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd",
        "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def native_heap_bytes():
    """Bytes currently allocated through malloc and operator new."""
    libc = ctypes.CDLL(None)
    if UNDER_ASAN:
        count = libc.__sanitizer_get_current_allocated_bytes
        count.restype = ctypes.c_size_t
        return count()
    mallinfo2 = libc.mallinfo2
    mallinfo2.restype = Mallinfo2
    info = mallinfo2()
    return info.uordblks + info.hblkhd  # small chunks in arenas + mmapped large ones


def outcome(call):
    try:
        call()
    except BaseException as exc:  # noqa: BLE001
        return type(exc).__name__
    return None


def repeat(call, n):
    for _ in range(n):
        try:
            call()
        except BaseException:  # noqa: BLE001, S110 - every outcome is expected here
            pass


def growth(call, calls=CALLS):
    """(native heap growth, Python heap growth) over `calls` calls, after a warm-up.

    Two batches are counted and the smaller growth of each kind is reported: a leak grows
    the heap in every batch, a cache that the first calls fill (the interpreter's, the
    allocator's, tracemalloc's own tables) only once.
    """
    tracemalloc.start()
    try:
        repeat(call, calls // 4)
        batches = []
        for _ in range(2):
            gc.collect()
            heap, python = native_heap_bytes(), tracemalloc.get_traced_memory()[0]
            repeat(call, calls)
            gc.collect()
            batches.append((native_heap_bytes() - heap,
                            tracemalloc.get_traced_memory()[0] - python))
        return tuple(min(kind) for kind in zip(*batches))
    finally:
        tracemalloc.stop()


# --- the cases: (call, expected outcome, objects whose counts must not move) ----------

MODEL = dict(sets_home={0: [1.0, 4.0, 6.0], 1: [2.0], 9: [3.0]},
             sets_forbidden={2: [4, 5]}, m=1, p=30, r_max=2, penalties={1: 4, 2: 2, 5: 1})


def make_cases():
    b = Brisval(*MODEL.values())
    X = np.full((5, 5), EMPTY_ROUND)
    X[1, 0], X[3, 2], X[0, 4] = 3.0, 5.0, 8.0
    base = X.copy()
    read_only = X.copy()
    read_only.flags.writeable = False
    home, opponents, bad_opponents = [1.0, 4.0, 9.0], [1, 2, 3], [1, 7]
    panic = trigger_panic()

    def raise_panic():
        # raising one object again and again would grow its traceback
        raise panic.with_traceback(None)

    def nested_solve():
        try:
            b.solve(X, 0)
        except BaseException:  # noqa: BLE001, S110 - AlreadyBorrowed, swallowed
            pass

    hook_panic = Hooked(0, raise_panic, every_time=True)
    hook_nested = Hooked(0, nested_solve, every_time=True)
    growing = {}
    growing_key = Hooked(0, lambda: growing.__setitem__(5, [1.0]), every_time=True)
    changing = {}
    changing_key = Hooked(0, lambda: changing.__setitem__(6, changing.pop(changing_key)),
                          every_time=True)
    args = {name: value for name, value in MODEL.items()}
    bad_key = {-1: [1.0]}
    set_value = {0: {1, 2}}

    def solve_fresh():
        X[...] = base
        return b.solve(X, 0)

    def construct_with_growing_dict():
        growing.clear()
        growing[growing_key] = [1.0]
        return Brisval(growing, {}, 0, 0, 0, {})

    def construct_with_replaced_key():
        changing.clear()
        changing[changing_key] = [1.0]
        return Brisval(changing, {}, 0, 0, 0, {})

    watched = [b, X, read_only, home, opponents, bad_opponents, panic, hook_panic,
               hook_nested, changing, changing_key, growing, growing_key, bad_key, set_value, *args.values()]
    cases = {
        # solve
        "solve": (solve_fresh, None),
        "solve/team not in sets_home": (lambda: b.solve(X, 4), "PanicException"),
        "solve/team outside X": (lambda: b.solve(X, 9), "PanicException"),
        "solve/not writeable": (lambda: b.solve(read_only, 0), "PanicException"),
        "solve/x_py not an array": (lambda: b.solve(home, 0), "TypeError"),
        "solve/team_idx float": (lambda: b.solve(X, 1.0), "TypeError"),
        "solve/team_idx negative": (lambda: b.solve(X, -1), "OverflowError"),
        "solve/too many arguments": (lambda: b.solve(X, 0, 1), "TypeError"),
        "solve/unexpected keyword": (lambda: b.solve(X, 0, team=1), "TypeError"),
        "solve/given twice": (lambda: b.solve(X, x_py=X), "TypeError"),
        "solve/missing": (lambda: b.solve(X), "TypeError"),
        "solve/hook raises PanicException": (lambda: b.solve(X, hook_panic), "PanicException"),
        # create_cost_matrix
        "create": (lambda: b.create_cost_matrix(X, 0, home, opponents), None),
        "create/nested solve refused": (
            lambda: b.create_cost_matrix(X, hook_nested, home, opponents), None),
        "create/set_home str": (lambda: b.create_cost_matrix(X, 0, "12", opponents), "TypeError"),
        "create/set_home set": (
            lambda: b.create_cost_matrix(X, 0, set_value[0], opponents), "TypeError"),
        "create/opponent negative": (
            lambda: b.create_cost_matrix(X, 0, home, [1, -1]), "OverflowError"),
        "create/opponent float": (
            lambda: b.create_cost_matrix(X, 0, home, [1.5]), "TypeError"),
        "create/opponent outside X": (
            lambda: b.create_cost_matrix(X, 0, home, bad_opponents), "PanicException"),
        "create/hook raises PanicException": (
            lambda: b.create_cost_matrix(X, 0, [hook_panic], opponents), "PanicException"),
        "create/keywords": (
            lambda: b.create_cost_matrix(opponents=opponents, set_home=home, team_idx=0, x_py=X),
            None),
        # construction
        "new": (lambda: Brisval(*args.values()), None),
        "new/keywords": (lambda: Brisval(**args), None),
        "new/sets_home not a dict": (lambda: Brisval(*ctor_args(sets_home=home)), "TypeError"),
        "new/m float": (lambda: Brisval(*ctor_args(m=1.5)), "TypeError"),
        "new/key negative": (lambda: Brisval(*ctor_args(sets_home=bad_key)), "OverflowError"),
        "new/forbidden value a set": (
            lambda: Brisval(*ctor_args(sets_forbidden=set_value)), "TypeError"),
        "new/dict changed size": (construct_with_growing_dict, "PanicException"),
        "new/dict keys changed": (construct_with_replaced_key, "PanicException"),
        "new/capacity overflow": (
            lambda: Brisval(*ctor_args(penalties=OVERFLOW_PENALTIES)), "PanicException"),
        "new/hook raises PanicException": (
            lambda: Brisval(*ctor_args(penalties={1: hook_panic})), "PanicException"),
        "new/memory exhausted": (
            lambda: Brisval(*ctor_args(penalties=UNALLOCATABLE_PENALTIES)), "MemoryError"),
        "new/too many arguments": (lambda: Brisval(*args.values(), 1), "TypeError"),
    }
    return cases, watched


CASES, WATCHED = make_cases()


@pytest.mark.parametrize(
    "name",
    [pytest.param(name, marks=needs_throwing_allocator) if "memory" in name else name
     for name in CASES],
)
def test_repeated_calls_leave_nothing_behind(name):
    call, expected = CASES[name]
    assert outcome(call) == expected
    gc.collect()
    refs = [sys.getrefcount(obj) for obj in WATCHED]
    class_refs = sys.getrefcount(Brisval)
    calls = RESUMED_PANIC_CALLS if "hook raises" in name else CALLS
    heap, python = growth(call, calls)
    gc.collect()
    assert [sys.getrefcount(obj) for obj in WATCHED] == refs
    assert sys.getrefcount(Brisval) == class_refs
    assert heap < HEAP_SLACK, f"native heap grew by {heap} bytes in {calls} calls"
    assert python < PYTHON_SLACK, f"Python heap grew by {python} bytes in {calls} calls"


def test_dropped_results_and_instances_are_freed():
    """The returned matrices and the instances themselves go when the caller drops them."""
    X = np.full((30, 30), EMPTY_ROUND)
    b = Brisval(*MODEL.values())
    home, opponents = [float(r) for r in range(40)], list(range(1, 30))

    def make_and_drop():
        b.create_cost_matrix(X, 0, home, opponents)  # 40 x 29 matrix, 9 KiB
        Brisval({t: home for t in range(30)}, {}, 0, 0, 0, {400: 1})  # 30 lists, 3 KiB table

    heap, python = growth(make_and_drop)
    assert heap < HEAP_SLACK
    assert python < PYTHON_SLACK
