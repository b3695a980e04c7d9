"""solve always returns: recorded inputs on which it once looped, each run in a child process
with a deadline (a native call holds the interpreter lock, so no signal could stop it here)."""

import json
import pathlib
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pricing_oracle as oracle
from support import cell_bits

CASES = pathlib.Path(__file__).parent / "cases"
DEADLINE_SECONDS = 60  # a guard against a hang; the call itself takes milliseconds

CHILD = textwrap.dedent("""
    import json, sys
    import numpy as np
    sys.path.insert(0, sys.argv[2])
    from test_solve_ends import load_case
    model, X, team, _ = load_case(sys.argv[1])
    total = model.instance().solve(X, team)
    print(json.dumps({"total": total, "row": X[team].tolist()}))
""")


def load_case(path):
    """The model, X (null for NaN), team and optimal total of a recorded case."""
    case = json.loads(pathlib.Path(path).read_text())
    model = oracle.Model(
        sets_home={int(t): rounds for t, rounds in case["sets_home"].items()},
        sets_forbidden={int(t): rounds for t, rounds in case["sets_forbidden"].items()},
        m=case["m"], p=case["p"], r_max=case["r_max"],
        penalties={int(gap): value for gap, value in case["penalties"].items()},
    )
    X = np.array([[np.nan if v is None else v for v in row] for row in case["X"]], dtype=np.float64)
    return model, X, case["team"], case["optimal_total"]


@pytest.mark.parametrize("name", ["solve_hang_n64.json"])
def test_recorded_case_returns_the_optimum_the_reference_writes(name):
    path = CASES / name
    try:
        proc = subprocess.run([sys.executable, "-c", CHILD, str(path), str(pathlib.Path(__file__).parent)],
                              capture_output=True, text=True, timeout=DEADLINE_SECONDS, check=False)
    except subprocess.TimeoutExpired:
        pytest.fail(f"solve did not return within {DEADLINE_SECONDS} s on {name}")
    assert proc.returncode == 0, proc.stderr
    got = json.loads(proc.stdout)
    model, X, team, optimal_total = load_case(path)
    assert got["total"] == optimal_total
    expected = X.copy()
    assert oracle.solve(expected, team, model) == optimal_total
    written = np.array(got["row"], dtype=np.float64)
    assert np.array_equal(cell_bits(written), cell_bits(expected[team]))
