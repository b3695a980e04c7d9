"""Fixtures for the Python-facing tests of brisval."""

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

