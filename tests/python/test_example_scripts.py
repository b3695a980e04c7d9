"""Running the example from a clone: the set-up script, and the data in the repository."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from example_support import EXAMPLES, ROOT

SCRIPTS = ROOT / "scripts"
# Not under the sanitizers' preloaded runtime, and never into another script's venv.
needs_scripts = pytest.mark.skipif(
    not (SCRIPTS / "common.sh").is_file() or "LD_PRELOAD" in os.environ,
    reason="the scripts are not beside this copy of the tests, or the sanitizers run")
in_the_plain_venv = pytest.mark.skipif(
    "BRISVAL_VENV" in os.environ
    or pathlib.Path(sys.prefix).resolve() != (ROOT / ".venv").resolve(),
    reason="run-example.sh sets up .venv, which is not the venv of these tests")


def bash(script, cwd, timeout=60):
    return subprocess.run(["bash", "-c", f'source "{SCRIPTS}/common.sh"; {script}'], cwd=cwd,
                          capture_output=True, text=True, timeout=timeout, check=False)


@needs_scripts
def test_the_build_lock_lets_one_setup_run_at_a_time(tmp_path):
    log = tmp_path / "log"
    step = f'ROOT="{tmp_path}"; with_build_lock sh -c "echo start >>{log}; sleep 0.3; echo end >>{log}"'
    runs = [subprocess.Popen(["bash", "-c", f'source "{SCRIPTS}/common.sh"; {step}'])
            for _ in range(3)]
    assert [run.wait(timeout=60) for run in runs] == [0, 0, 0]
    assert log.read_text().split() == ["start", "end"] * 3


@needs_scripts
def test_the_build_stamp_follows_the_content_not_the_time(tmp_path):
    source = tmp_path / "src"
    source.mkdir()
    (source / "a.cpp").write_text("int a;")
    first = bash(f'content_hash opts "{source}"', tmp_path).stdout
    os.utime(source / "a.cpp", (0, 0))
    assert bash(f'content_hash opts "{source}"', tmp_path).stdout == first
    assert bash(f'content_hash other "{source}"', tmp_path).stdout != first
    (source / "a.cpp").write_text("int b;")
    assert bash(f'content_hash opts "{source}"', tmp_path).stdout != first


@needs_scripts
@in_the_plain_venv
def test_run_example_keeps_standard_output_for_the_tool_and_builds_only_once():
    script = str(SCRIPTS / "run-example.sh")
    subprocess.run(["bash", script, "--help"], capture_output=True, timeout=600, check=True)
    again = subprocess.run(["bash", script, "--help"], capture_output=True, text=True,
                           timeout=120, check=True)
    assert again.stdout.startswith("usage: heuristic")
    assert "== building" not in again.stderr  # nothing changed: no build, no pip


@pytest.mark.wall_clock
def test_a_copy_without_the_shared_folder_runs_a_real_instance(tmp_path):
    """The default instance lives in the repository: the example's folder alone suffices."""
    copy = tmp_path / "clone" / "examples"
    shutil.copytree(EXAMPLES, copy, ignore=shutil.ignore_patterns("__pycache__"))
    out = tmp_path / "t.json"
    proc = subprocess.run([sys.executable, "-m", "heuristic", "--passes", "2", "--json",
                           str(out)], cwd=copy, capture_output=True, text=True, timeout=120,
                          env={**os.environ, "PYTHONPATH": str(copy)}, check=False)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith('ITC2021 instance "Early 14": 20 teams, 38 slots')
    assert "(ITC2021 instances, via QOBLIB, CC BY 4.0)" in proc.stdout.splitlines()[0]
    assert json.loads(out.read_text())["credit"] == "ITC2021 instances, via QOBLIB, CC BY 4.0"
