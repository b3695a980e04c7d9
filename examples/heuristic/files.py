"""Files the tool reads and writes, so that a user's file is never lost or half-written.

Inputs are read with a size cap and must be regular files (not /dev/zero, not a
pipe). Output paths are checked before any work: each must be a regular file or
a new one in a folder where the tool can create files, none may be an input or
another output. Outputs are written to a temporary file in the same folder and
renamed into place, so a failed write leaves the old file (or none) behind.
"""

from __future__ import annotations

import dataclasses
import os
import signal
import stat
import tempfile
import threading
from collections.abc import Callable, Mapping
from typing import BinaryIO

MAX_INPUT_BYTES = 32 * 2**20  # ITC2021 files are below 0.2 MB
PLOT_FORMATS = ("png", "pdf", "svg")


class PathError(Exception):
    """A path that cannot serve as the option asks; the message says why."""


def read_capped(path: str, limit: int | None = None) -> bytes:
    """The bytes of a regular file of at most limit bytes; OSError or PathError otherwise."""
    limit = MAX_INPUT_BYTES if limit is None else limit
    # Without O_NONBLOCK, opening a named pipe waits for a writer, so the check below would
    # never run; a regular file reads the same with it.
    with open(os.open(path, os.O_RDONLY | os.O_NONBLOCK), "rb") as file:
        if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
            raise PathError("not a regular file")
        data = file.read(limit + 1)
    if len(data) > limit:
        raise PathError(f"larger than the limit of {limit} bytes")
    return data


@dataclasses.dataclass(frozen=True)
class Output:
    option: str  # "--json", "--out", "--plot"
    given: str  # as the user wrote it, for messages
    target: str  # the resolved path: a symlink is written through, not replaced


def check_outputs(outputs: Mapping[str, str | None], inputs: Mapping[str, str | None]
                  ) -> dict[str, Output]:
    """Per option, where it writes; PathError for the first path that cannot be used."""
    checked: dict[str, Output] = {}
    for option, given in outputs.items():
        if given is None:
            continue
        where = f"{option} {given!r}" if given == "" else f"{option} {given}"
        if given == "":
            raise PathError(f"{where}: an empty path")
        target = os.path.realpath(given)
        for other_option, path in inputs.items():
            if path is not None and same_file(target, path):
                raise PathError(f"{where}: is the input file of {other_option}; "
                                "refusing to overwrite it")
        for other in checked.values():
            if same_file(target, other.target):
                raise PathError(f"{where}: is also the file of {other.option}; each output "
                                "needs a file of its own")
        check_writable(where, target)
        if option == "--plot":
            suffix = image_format(given)
            if suffix not in PLOT_FORMATS:
                raise PathError(f"{where}: unknown image format {suffix!r} (known: "
                                f"{', '.join(PLOT_FORMATS)})")
        checked[option] = Output(option, given, target)
    return checked


def image_format(path: str) -> str:
    return os.path.splitext(path)[1].lstrip(".").lower()


def check_writable(where: str, target: str) -> None:
    folder = os.path.dirname(target)
    if os.path.lexists(target):
        try:
            mode = os.stat(target).st_mode
        except OSError as exc:  # a loop of symbolic links, a folder on the way not searchable
            raise PathError(f"{where}: {exc.strerror}") from exc
        if stat.S_ISDIR(mode):
            raise PathError(f"{where}: is a directory")
        if not stat.S_ISREG(mode):
            raise PathError(f"{where}: not a regular file")
        if not mode & 0o222:
            raise PathError(f"{where}: the file is read-only; refusing to replace it")
    elif not os.path.isdir(folder):
        raise PathError(f"{where}: the directory {folder} does not exist")
    with HeldInterrupts():  # the write goes through a temporary file there, so try to make one
        try:
            fd, probe = tempfile.mkstemp(dir=folder, prefix=".probe-", suffix=".tmp")
        except OSError as exc:
            raise PathError(f"{where}: cannot create files in {folder} ({exc.strerror})") \
                from exc
        os.close(fd)
        os.unlink(probe)


def same_file(a: str, b: str) -> bool:
    if os.path.realpath(a) == os.path.realpath(b):
        return True
    try:
        return os.path.samefile(a, b)  # hard links, bind mounts
    except OSError:  # one of them does not exist
        return False


class HeldInterrupts:
    """Holds a Ctrl-C back from the start of the block until release() (or its end), and
    then delivers it, so that a file created in between is known to the code that removes
    it. Python runs signal handlers in the main thread only; elsewhere this does nothing."""

    def __enter__(self) -> HeldInterrupts:
        self.caught = self.holding = False
        if threading.current_thread() is threading.main_thread() and \
                signal.getsignal(signal.SIGINT) is not None:
            self.previous = signal.signal(signal.SIGINT, self.catch)
            self.holding = True
        return self

    def catch(self, signum: int, frame: object) -> None:
        self.caught = True

    def release(self) -> None:
        if self.holding:
            signal.signal(signal.SIGINT, self.previous)
            self.holding = False
            if self.caught:
                signal.raise_signal(signal.SIGINT)

    def __exit__(self, *exc: object) -> None:
        self.release()


def write_atomic(path: str, write: Callable[[BinaryIO], object]) -> None:
    """Writes through write(file) into a temporary file beside path, then renames it to path.

    On any failure (or Ctrl-C) the temporary file is removed and path is untouched. A
    Ctrl-C while the temporary file is made waits until the code that removes it runs.
    """
    folder, name = os.path.split(os.path.abspath(path))
    with HeldInterrupts() as held:
        fd, temporary = tempfile.mkstemp(dir=folder, prefix=f".{name}.", suffix=".tmp")
        try:
            with os.fdopen(fd, "wb") as file:
                held.release()  # from here the with closes the file and the except removes it
                write(file)
                file.flush()
                os.fsync(file.fileno())
            os.chmod(temporary, file_mode(path))
            os.replace(temporary, path)
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise


def file_mode(path: str) -> int:
    """The mode of the file being replaced, else what the umask gives a new file."""
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask
