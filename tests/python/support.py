"""Helpers shared by the Python-facing tests of brisval."""

import ctypes
import gc
import json
import struct
import subprocess
import sys
import textwrap

import numpy as np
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
    """An object that is not an int but converts through __index__; no __float__.

    `hook` runs at the first conversion, Python code in the middle of the call: `outcome`
    then records what it did, ("ok", result) or ("raised", exc), and with `swallow` its
    exception is recorded instead of raised. With `every_time` the hook runs at every
    conversion and nothing is kept, so repeated calls hold no new references. `calls`
    counts the conversions.
    """

    def __init__(self, value, hook=None, *, swallow=False, every_time=False):
        self.value = value
        self.hook = hook
        self.swallow = swallow
        self.every_time = every_time
        self.calls = 0
        self.outcome = None

    def _convert(self):
        self.calls += 1
        hook = self.hook
        if hook is None:
            return
        if self.every_time:
            hook()
            return
        self.hook = None
        try:
            self.outcome = ("ok", hook())
        except BaseException as exc:  # noqa: BLE001 - PanicException is not an Exception
            self.outcome = ("raised", exc)
            if not self.swallow:
                raise

    def __index__(self):
        self._convert()
        return self.value


class Hooked(Index):
    """A number that converts through __float__ as well, running the same hook."""

    def __float__(self):
        self._convert()
        return float(self.value)


class HookedSequence(Hooked):
    """A sequence whose hook runs when the list rule asks for its length (it asks first,
    then iterates), or when iteration starts if the length was not asked for."""

    def __len__(self):
        self._convert()
        return len(self.value)

    def __getitem__(self, i):
        return self.value[i]

    def __iter__(self):
        self._convert()
        return iter(self.value)


class IterHooked(HookedSequence):
    """A sequence whose hook runs when it is iterated, not when its length is taken."""

    def __len__(self):
        return len(self.value)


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
    return np.full((n, n), EMPTY_ROUND)


def bits(value):
    """The 64 bits of a float, so that -0.0, 0.0 and NaN payloads compare apart."""
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def cell_bits(X):
    """The cells of X as their 64-bit patterns, in C order."""
    return np.ascontiguousarray(X).view(np.uint64)


def same_bits(a, b):
    """Same shape and the same bits in every cell."""
    return a.shape == b.shape and np.array_equal(cell_bits(a), cell_bits(b))


def assert_same_bits(got, expected):
    """Both float64, of the same shape and with the same bits in every cell."""
    assert got.dtype == expected.dtype == np.float64
    assert same_bits(got, expected), (got, expected)


def buffer_bytes(X):
    """Every byte of the memory behind X, including the bytes its layout skips."""
    owner = X
    while isinstance(owner, np.ndarray) and owner.base is not None:
        owner = owner.base
    if isinstance(owner, np.ndarray):
        return owner.tobytes(order="A")
    return bytes(memoryview(owner))


def outcome(call):
    """("ok", result) when call() returns, else (exception class name, message)."""
    try:
        return "ok", call()
    except BaseException as exc:  # noqa: BLE001 - PanicException is not an Exception
        return type(exc).__name__, str(exc)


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
