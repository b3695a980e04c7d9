"""Helpers shared by the Python-facing tests of brisval."""

import ctypes
import gc
import json
import subprocess
import sys
import textwrap

import pytest

from brisval import Brisval

EMPTY_ROUND = 9999.0
FORBIDDEN_COST = 9999999.0

# A penalty key this large makes the penalty table impossible to size.
OVERFLOW_PENALTIES = {2**60: 1}

# Sized within the limit, but no allocator can provide 8 * 10**15 bytes: MemoryError.
UNALLOCATABLE_PENALTIES = {10**15: 1}

# Set when the process runs with AddressSanitizer's runtime (scripts/test-sanitize.sh).
UNDER_ASAN = hasattr(ctypes.CDLL(None), "__asan_init")

# AddressSanitizer's operator new reports a failed allocation and aborts instead of
# throwing std::bad_alloc, whatever allocator_may_return_null says.
needs_throwing_allocator = pytest.mark.skipif(
    UNDER_ASAN, reason="AddressSanitizer aborts on a failed operator new"
)

CTOR_PARAMS = ("sets_home", "sets_forbidden", "m", "p", "r_max", "penalties")


def ctor_kwargs(**overrides):
    """Valid constructor arguments by name, with some replaced."""
    base = dict(sets_home={}, sets_forbidden={}, m=0, p=0, r_max=0, penalties={})
    unknown = set(overrides) - set(base)
    assert not unknown, unknown
    base.update(overrides)
    return base


def ctor_args(**overrides):
    """Valid positional constructor arguments, with some replaced."""
    kw = ctor_kwargs(**overrides)
    return tuple(kw[name] for name in CTOR_PARAMS)


def trigger_panic():
    """Provoke an internal stop and return the exception it raised."""
    try:
        Brisval({}, {}, 0, 0, 0, dict(OVERFLOW_PENALTIES))
    except BaseException as exc:  # noqa: BLE001 - the point is to catch it
        return exc
    raise AssertionError("constructing with a huge penalty key did not stop")


class Index:
    """An object that is not an int but converts through __index__."""

    def __init__(self, value, hook=None):
        self.value = value
        self.hook = hook
        self.calls = 0

    def __index__(self):
        self.calls += 1
        if self.hook is not None:
            hook, self.hook = self.hook, None
            hook()
        return self.value


class Raising:
    """An object whose __index__ and __float__ raise a given exception."""

    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc

    def __float__(self):
        raise self.exc


def class_refcount():
    gc.collect()
    return sys.getrefcount(Brisval)


class LenRaises:
    """A sequence whose __len__ fails; iteration still works."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        raise RuntimeError("no length")

    def __getitem__(self, i):
        return self.items[i]


def empty_schedule(n):
    """An n x n schedule in which no game has a round yet."""
    import numpy as np

    return np.full((n, n), EMPTY_ROUND)


def run_python(code):
    """Run code in a fresh interpreter; return what it printed as JSON."""
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        check=False,
    )
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.strip().splitlines()[-1])
