"""Helpers for the tests of the example tool (examples/heuristic/)."""

import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
ITC_DIR = ROOT.parent / "shared" / "itc2021"

# On sys.path rather than loaded from files, so that worker processes import it too.
if str(EXAMPLES) not in sys.path:
    sys.path.insert(0, str(EXAMPLES))


def itc_file(name):
    """A file of ../shared/itc2021/, or a skip when that folder is not there."""
    path = ITC_DIR / name
    if not path.is_file():
        pytest.skip(f"{path} is absent (the shared ITC2021 data)")
    return path
