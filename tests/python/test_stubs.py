"""The installed type stubs (package brisval-stubs), checked with mypy.

Every case below is a small piece of code put into one file that mypy checks
once; a case either type-checks cleanly or must be reported. stubtest compares
the stubs with the module that is installed.
"""

import os
import pathlib
import re
import subprocess
import sys

import pytest

pytest.importorskip("mypy", reason="mypy is not installed")

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "heuristic"
README = pathlib.Path(__file__).resolve().parents[2] / "README.md"

HEADER = """\
from collections import defaultdict

import numpy as np
from numpy.typing import NDArray

import brisval
from brisval import Brisval

X: NDArray[np.float64] = np.full((3, 3), 9999.0)
inst = Brisval({0: [1.0, 2.0]}, {}, 0, 50, 2, {})
"""

# (name, code, whether mypy must report an error)
CASES = [
    # calls that are right
    ("literal_tables", "Brisval({0: [1.0, 2.0], 1: (3,)}, {1: [4, 5]}, 2, 50, 2, {1: 10, 2: 3})", False),
    ("empty_tables_by_keyword",
     "Brisval(sets_home={}, sets_forbidden={}, m=0, p=0, r_max=0, penalties={})", False),
    ("typed_dicts_and_defaultdict",
     "home: dict[int, list[float]] = {0: [1.0]}\n"
     "forbidden: defaultdict[int, list[int]] = defaultdict(list)\n"
     "penalties: dict[int, int] = {1: 3}\n"
     "Brisval(home, forbidden, 0, 0, 0, penalties)", False),
    ("numpy_keys_rounds_and_scalars",
     "Brisval({np.int64(0): np.array([1.0, 2.0])}, {np.int64(1): [np.int64(4)]}, np.int64(2), 50, 2, {})",
     False),
    ("solve_returns_float", "total: float = inst.solve(X, 0)", False),
    ("solve_by_keyword", "inst.solve(x_py=X, team_idx=np.uint64(1))", False),
    ("cost_matrix_returns_array",
     "costs: NDArray[np.float64] = inst.create_cost_matrix(X, 0, [1.0, 2], range(1, 3))", False),
    ("cost_matrix_from_arrays",
     "inst.create_cost_matrix(X, 0, np.array([1.0]), np.arange(1, 3))", False),
    # calls that are wrong
    ("solve_missing_team", "inst.solve(X)", True),
    ("solve_team_as_str", 'inst.solve(X, "a")', True),
    ("solve_team_as_float", "inst.solve(X, 1.0)", True),
    ("solve_unknown_keyword", "inst.solve(X, team=0)", True),
    ("solve_nested_list", "inst.solve([[9999.0]], 0)", True),
    ("solve_integer_array",
     "ints: NDArray[np.int64] = np.zeros((3, 3), dtype=np.int64)\ninst.solve(ints, 0)", True),
    ("solve_result_is_not_an_array", "costs: NDArray[np.float64] = inst.solve(X, 0)", True),
    ("cost_matrix_result_is_not_a_float",
     "total: float = inst.create_cost_matrix(X, 0, [1.0], [1])", True),
    ("cost_matrix_missing_opponents", "inst.create_cost_matrix(X, 0, [1.0])", True),
    ("cost_matrix_float_opponent", "inst.create_cost_matrix(X, 0, [1.0], [1.5])", True),
    ("cost_matrix_str_rounds", 'inst.create_cost_matrix(X, 0, "12", [1])', True),
    ("tables_as_list", "Brisval([], {}, 0, 0, 0, {})", True),
    ("rounds_as_str", 'Brisval({0: "12"}, {}, 0, 0, 0, {})', True),
    ("rounds_as_set", "Brisval({}, {1: {3, 4}}, 0, 0, 0, {})", True),
    ("forbidden_round_as_float", "Brisval({}, {1: [2.0]}, 0, 0, 0, {})", True),
    ("team_key_as_float", "Brisval({1.0: [1.0]}, {}, 0, 0, 0, {})", True),
    ("m_as_float", "Brisval({}, {}, 2.5, 0, 0, {})", True),
    ("penalty_as_float", "Brisval({}, {}, 0, 0, 0, {1: 0.5})", True),
    ("missing_constructor_argument", "Brisval({}, {}, 0, 0, 0)", True),
    ("subclass", "class Sub(Brisval):\n    pass", True),
    ("panic_exception_is_not_exported", "brisval.PanicException", True),
]


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory):
    """One cache for the mypy runs of this file, so NumPy's stubs are analysed once."""
    return tmp_path_factory.mktemp("mypy_cache")


def run_mypy(cache, cwd, *args):
    env = {k: v for k, v in os.environ.items() if k != "MYPYPATH"}
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(cache), *args],
        cwd=cwd, env=env, capture_output=True, text=True, check=False,
    )


def write_cases(path):
    """One function per case; returns the case name of every line of the file."""
    lines = HEADER.splitlines()
    owner = ["header"] * len(lines)
    for name, code, _ in CASES:
        body = [f"def case_{name}() -> None:"] + ["    " + line for line in code.splitlines()]
        lines += [""] + body
        owner += ["header"] + [name] * len(body)
    path.write_text("\n".join(lines) + "\n")
    return owner


@pytest.fixture(scope="module")
def reported(tmp_path_factory, mypy_cache):
    """mypy --strict over all cases at once: the error messages of each case."""
    tmp = tmp_path_factory.mktemp("stubs")
    owner = write_cases(tmp / "cases.py")
    proc = run_mypy(mypy_cache, tmp, "--strict", "--no-error-summary", "--show-error-codes",
                    "--hide-error-context", "cases.py")
    assert proc.returncode in (0, 1), proc.stdout + proc.stderr
    errors = {}
    for line in proc.stdout.splitlines():
        match = re.match(r"cases\.py:(\d+): error: (.*)", line)
        if match:
            errors.setdefault(owner[int(match[1]) - 1], []).append(match[2])
    return errors


def test_stubs_are_found_and_the_header_checks(reported):
    # Without the installed stubs mypy reports the imports of the header.
    assert reported.get("header", []) == []


@pytest.mark.parametrize("name, code, must_fail", CASES, ids=[case[0] for case in CASES])
def test_mypy_verdict(reported, name, code, must_fail):
    errors = reported.get(name, [])
    if must_fail:
        assert errors, f"mypy accepted:\n{code}"
    else:
        assert errors == [], f"mypy rejected:\n{code}"


def test_stubtest_finds_no_difference_from_the_module(tmp_path):
    proc = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "brisval"],
        cwd=tmp_path, capture_output=True, text=True, check=False,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "Success" in proc.stdout


def test_the_example_type_checks_against_the_stubs(tmp_path, mypy_cache):
    config = tmp_path / "mypy.ini"
    # matplotlib is optional for the example; defusedxml and Numba have no stubs: only their
    # absence is forgiven.
    config.write_text("[mypy]\n\n[mypy-matplotlib.*,defusedxml.*,numba.*]\n"
                      "ignore_missing_imports = True\n")
    proc = run_mypy(mypy_cache, tmp_path, "--strict", "--config-file", str(config), str(EXAMPLE))
    assert proc.returncode == 0, proc.stdout + proc.stderr


def readme_block(marker):
    """The one Python block of the README that contains `marker`."""
    blocks = re.findall(r"^```python\n(.*?)^```", README.read_text(), re.M | re.S)
    [block] = [b for b in blocks if marker in b]
    return block


def test_the_readme_snippet_for_version_and_stops_checks_strictly_and_runs(tmp_path, mypy_cache):
    snippet = tmp_path / "snippet.py"
    snippet.write_text(readme_block("importlib.metadata"))
    proc = run_mypy(mypy_cache, tmp_path, "--strict", str(snippet))
    assert proc.returncode == 0, proc.stdout + proc.stderr
    run = subprocess.run([sys.executable, str(snippet)], cwd=tmp_path, capture_output=True,
                         text=True, check=False)
    assert run.returncode == 0, run.stderr
    from importlib.metadata import version

    assert run.stdout.splitlines() == [f"brisval {version('brisval')}",
                                       "stopped: team_idx not in sets_home"]
