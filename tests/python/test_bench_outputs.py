"""The benchmark's outputs: a run takes minutes, so a bad path is refused before it and a failed
write leaves the user's file as it was."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))

import run  # noqa: E402


@pytest.mark.parametrize("option", ["--json", "--plot"])
def test_a_folder_as_output_is_refused_before_the_run(tmp_path, capsys, option):
    with pytest.raises(SystemExit) as stopped:
        run.parse_args([option, str(tmp_path)])
    assert stopped.value.code == 2
    assert f"{option} {tmp_path}: is a directory" in capsys.readouterr().err


def test_a_failed_write_leaves_the_old_file_and_no_temporary(tmp_path):
    figures = tmp_path / "figures.json"
    figures.write_text("the last run's figures")
    with pytest.raises(TypeError):
        run.write_json(figures, {"machine": object()})  # fails while the file is written
    assert figures.read_text() == "the last run's figures"
    assert [p.name for p in tmp_path.iterdir()] == ["figures.json"]


def test_the_figures_replace_the_file_whole_and_keep_its_mode(tmp_path):
    new = tmp_path / "new" / "figures.json"
    new.parent.mkdir()
    run.write_json(new, {"mismatches": 0})
    assert new.read_text() == '{\n "mismatches": 0\n}\n'
    assert [p.name for p in new.parent.iterdir()] == ["figures.json"]
    umask = os.umask(0)
    os.umask(umask)
    assert new.stat().st_mode & 0o777 == 0o666 & ~umask
    old = tmp_path / "old.json"
    old.write_text("last run")
    old.chmod(0o640)
    run.write_json(old, {"mismatches": 1})
    assert old.stat().st_mode & 0o777 == 0o640 and '"mismatches": 1' in old.read_text()
