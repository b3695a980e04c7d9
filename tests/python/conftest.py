"""Fixtures for the Python-facing tests of brisval."""

import signal

import pytest

from brisval import Brisval
from support import trigger_panic


@pytest.fixture(scope="session")
def panic_type():
    return type(trigger_panic())


@pytest.fixture
def model():
    """A small instance: team 0 hosts in rounds 1 and 2, team 1 in round 3."""
    return Brisval({0: [1.0, 2.0], 1: [3.0]}, {}, 0, 50, 2, {})


@pytest.fixture(autouse=True)
def ctrl_c_raises():
    """Ctrl-C raises KeyboardInterrupt in every test, as in a shell, also when the suite was
    started in the background with SIGINT ignored (which the tests and their child
    processes would otherwise inherit)."""
    if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
        yield
        return
    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
