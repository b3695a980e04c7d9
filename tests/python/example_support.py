"""Helpers for the tests of the example tool (examples/heuristic/)."""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
ITC_DIR = EXAMPLES / "data" / "itc2021"  # ITC2021 instances, via QOBLIB, CC BY 4.0

# On sys.path rather than loaded from files, so that worker processes import it too.
if str(EXAMPLES) not in sys.path:
    sys.path.insert(0, str(EXAMPLES))


def itc_file(name):
    """A file of the repository's copy of the ITC2021 data (examples/data/itc2021/)."""
    path = ITC_DIR / name
    assert path.is_file(), f"{path} is missing from the repository"
    return path


def interrupt_after_four_moves(monkeypatch):
    """Ctrl-C (KeyboardInterrupt) in the fifth move of the JSON-tables search."""
    import heuristic.search

    calls = 0
    move = heuristic.search.move

    def interrupted_move(*args):
        nonlocal calls
        calls += 1
        if calls == 5:
            raise KeyboardInterrupt
        return move(*args)

    monkeypatch.setattr(heuristic.search, "move", interrupted_move)
