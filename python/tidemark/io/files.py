"""Files that appear whole or not at all: written under a temporary name
beside their target and renamed into place when complete."""

from __future__ import annotations

import os
import zlib
import tempfile
from contextlib import contextmanager
from pathlib import Path


def _umask() -> int:
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def temporary_beside(target: Path) -> Path:
    """A new empty file next to target, hidden, with the permissions target will have."""
    target = Path(target)
    fd, tmp = tempfile.mkstemp(prefix=f".{target.name}.", suffix=".tmp", dir=target.parent)
    os.fchmod(fd, 0o666 & ~_umask())  # mkstemp's 0600 is for the temporary name only
    os.close(fd)
    return Path(tmp)


def commit(tmp: Path, target: Path) -> None:
    """Flush tmp to disk and rename it onto target."""
    with open(tmp, "rb+") as f:
        os.fsync(f.fileno())
    os.replace(tmp, target)


def discard(tmp: Path) -> None:
    try:
        os.unlink(tmp)
    except FileNotFoundError:
        pass


@contextmanager
def atomic_path(target: Path):
    """A temporary path beside target, renamed onto it only on success."""
    tmp = temporary_beside(target)
    try:
        yield tmp
        commit(tmp, Path(target))
    except BaseException:
        discard(tmp)
        raise


def write_text_atomic(target: Path, text: str) -> None:
    with atomic_path(target) as tmp:
        tmp.write_text(text, encoding="utf-8")


def checksum(path: Path) -> str:
    """Size and CRC-32 of a file: enough to tell a damaged or replaced file,
    and cheap next to writing it."""
    crc, size = 0, 0
    with open(path, "rb") as f:
        while block := f.read(8 * 2**20):
            crc = zlib.crc32(block, crc)
            size += len(block)
    return f"{size}:{crc:08x}"
