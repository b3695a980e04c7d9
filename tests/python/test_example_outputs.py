"""The example's outputs: never an input or another output, written whole or not at all."""

import errno
import json
import os
import signal
import tempfile

import pytest

from example_support import itc_file

import heuristic.cli
from heuristic.cli import main

SMALL = ("--teams", "6", "--seed", "2", "--passes", "30")


@pytest.fixture
def instance(tmp_path):
    path = tmp_path / "instance.xml"
    path.write_bytes(itc_file("ITC2021_Middle_04.xml").read_bytes())
    return path


@pytest.fixture
def solution(tmp_path):
    path = tmp_path / "solution.xml"
    path.write_bytes(itc_file("solutions/ITC2021_Middle_04_sol.xml").read_bytes())
    return path


@pytest.mark.parametrize("options, message", [
    (["--json", "{instance}"], "--json {instance}: is the input file of --instance"),
    (["--out", "{instance}"], "--out {instance}: is the input file of --instance"),
    (["--plot", "{link}.png"], "--plot {link}.png: is the input file of --instance"),
    (["--out", "{hardlink}"], "--out {hardlink}: is the input file of --instance"),
    (["--evaluate", "{solution}", "--out", "{solution}"],
     "--out {solution}: is the input file of --evaluate"),
    (["--out", "{tmp}/same", "--json", "{tmp}/same"],
     "--out {tmp}/same: is also the file of --json"),
    (["--out", "{tmp}/same", "--json", "{tmp}/./same"],
     "--out {tmp}/same: is also the file of --json"),
], ids=["json-instance", "out-instance", "plot-symlink", "hard-link", "out-evaluated",
        "out-json", "out-json-spelled-apart"])
def test_an_output_that_is_an_input_or_another_output_is_refused(tmp_path, capsys, instance,
                                                                  solution, options, message):
    os.symlink(instance, tmp_path / "link.png")
    os.link(instance, tmp_path / "hard.xml")
    names = {"instance": instance, "solution": solution, "tmp": tmp_path,
             "link": tmp_path / "link", "hardlink": tmp_path / "hard.xml"}
    before = {p: p.read_bytes() for p in (instance, solution)}
    argv = ["--instance", str(instance), "--passes", "1", *(o.format(**names) for o in options)]
    assert main(argv) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert f"error: {message.format(**names)}" in captured.err
    assert {p: p.read_bytes() for p in before} == before
    assert not (tmp_path / "same").exists()


@pytest.mark.parametrize("option, path, message", [
    ("--out", "", "--out '': an empty path"),
    ("--json", "/proc/brisval.json", "cannot create files in /proc"),
    ("--json", "/dev/null", "not a regular file"),
    ("--plot", "{tmp}/a.xml", "unknown image format 'xml' (known: png, pdf, svg)"),
    ("--json", "{tmp}/read-only.json", "the file is read-only"),
    ("--out", "{tmp}/loop", "--out {tmp}/loop: Too many levels of symbolic links"),
], ids=["empty", "proc", "device", "plot-format", "read-only", "symlink-loop"])
def test_an_output_that_cannot_be_written_is_refused_before_the_run(tmp_path, capsys, option,
                                                                     path, message):
    read_only = tmp_path / "read-only.json"
    read_only.write_text("mine")
    read_only.chmod(0o444)
    (tmp_path / "loop").symlink_to(tmp_path / "loop")
    assert main([*SMALL, option, path.format(tmp=tmp_path)]) == 2
    captured = capsys.readouterr()
    assert captured.out == "" and message.format(tmp=tmp_path) in captured.err
    assert read_only.read_text() == "mine"


def test_an_existing_output_is_replaced_whole_and_keeps_its_mode(tmp_path):
    out = tmp_path / "t.json"
    out.write_text("old")
    out.chmod(0o640)
    assert main([*SMALL, "--json", str(out)]) == 0
    assert json.loads(out.read_text())["complete"]
    assert out.stat().st_mode & 0o777 == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["t.json"]  # no temporary left


@pytest.mark.parametrize("moment", ["the temporary file is made", "the file is written"])
def test_ctrl_c_while_writing_leaves_no_temporary_and_the_old_file(tmp_path, monkeypatch,
                                                                   moment):
    """A Ctrl-C as soon as the temporary file exists (before the code that removes it could
    know its name) or halfway through the write: the old file stays, nothing else."""
    made = tempfile.mkstemp

    def made_then_interrupted(*args, **kwargs):
        found = made(*args, **kwargs)
        signal.raise_signal(signal.SIGINT)
        return found

    def write(file):
        file.write(b"half")
        if moment == "the file is written":
            signal.raise_signal(signal.SIGINT)
        file.write(b" and the rest")

    if moment == "the temporary file is made":
        monkeypatch.setattr(tempfile, "mkstemp", made_then_interrupted)
    out = tmp_path / "t.json"
    out.write_text("the old file")
    with pytest.raises(KeyboardInterrupt):
        heuristic.cli.write_atomic(str(out), write)
    assert out.read_text() == "the old file"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["t.json"]
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_a_failed_write_leaves_no_partial_file_and_keeps_the_other_outputs(tmp_path, capsys,
                                                                            monkeypatch):
    write_atomic = heuristic.cli.write_atomic

    def disk_full(path, write):
        def half_then_fail(file):
            file.write(b'{"truncated": ')
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        return write_atomic(path, half_then_fail)

    monkeypatch.setattr(heuristic.cli, "write_json", lambda path, data: disk_full(path, None))
    json_out, plot = tmp_path / "t.json", tmp_path / "t.png"
    json_out.write_text("the old file")
    code = main([*SMALL, "--json", str(json_out), "--plot", str(plot)])
    captured = capsys.readouterr()
    assert code == 5
    assert f"error: --json {json_out}: not written: No space left on device" in captured.err
    assert "constraint check: ok" in captured.out  # the report came first
    assert plot.read_bytes().startswith(b"\x89PNG")
    assert json_out.read_text() == "the old file"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["t.json", "t.png"]
