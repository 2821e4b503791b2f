"""Directories of shards (Parquet or Arrow IPC) and the pipeline that writes them.

A dataset directory holds its shards ``part-00000.parquet`` ... and nothing
else, so that pandas, pyarrow, Polars, DuckDB, Hugging Face ``datasets`` and
GluonTS open it as it is; every shard carries the dataset's metadata in its
schema.

A whole run builds the dataset in a hidden directory beside the target,
``.NAME.partial``, and renames it into place when every shard is written:
the target is untouched until then (an older dataset there stays readable).
The partial directory also holds ``tidemark-partial.json``, the size and
CRC-32 of each finished shard; ``resume=True`` keeps the finished shards whose checksum
and series seeds check out and writes only the others.  A run of chosen
shards (``--shard K/N``, Dask) writes straight into the target directory,
each shard under a temporary name renamed when complete.

Writing: the calling thread generates chunk after chunk (the native batch
runs on its own worker threads); each chunk becomes one Arrow record batch
(its values are not copied) handed to the lane that writes its shard.  Lanes
are threads (pyarrow encodes and compresses without the interpreter lock),
one shard at a time each, shards dealt to lanes in turn: encoding overlaps
generation, and several shards are encoded at once.  A bounded number of
chunks is in flight, so memory stays bounded.
"""

from __future__ import annotations

import hashlib
import json
import os
import re
import shutil
import threading
from concurrent.futures import Future, ThreadPoolExecutor
from pathlib import Path
from typing import Callable

import numpy as np

from tidemark import generation
from tidemark.description import Plan
from tidemark.errors import ConfigError, require
from tidemark.generation import chunk_ranges, chunk_stats
from tidemark.io.arrow import ArrowShardReader, ArrowShardWriter
from tidemark.io.files import checksum, commit, discard, temporary_beside, write_text_atomic
from tidemark.io.metadata import metadata, shard_name, to_json
from tidemark.io.parquet import ParquetShardReader, ParquetShardWriter
from tidemark.io.table import record_batch, schema
from tidemark.seeds import GENERATOR_WORD, words_of

WRITERS = {"parquet": ParquetShardWriter, "arrow": ArrowShardWriter}
READERS = {"parquet": ParquetShardReader, "arrow": ArrowShardReader}
SHARD_NAME = re.compile(r"part-(\d{5,})\.(parquet|arrow)")
OLD_METADATA = "metadata.json"  # beside the shards in format version 1
MANIFEST = "tidemark-partial.json"

Progress = Callable[[int, int, tuple], None]


def partial_dir(target: Path) -> Path:
    return target.parent / f".{target.name}.partial"


def shard_files(directory: Path) -> list[Path]:
    return sorted(p for p in directory.iterdir() if SHARD_NAME.fullmatch(p.name))


def stored_metadata(path: Path) -> dict | None:
    """The metadata a shard carries, or None when it is no tidemark shard."""
    fmt = SHARD_NAME.fullmatch(path.name)[2]
    try:
        reader = READERS[fmt](path)
    except Exception:  # noqa: BLE001 - truncated or foreign files are simply not ours
        return None
    try:
        text = (reader.schema.metadata or {}).get(b"tidemark")
        return json.loads(text) if text else None
    finally:
        reader.close()


# --- the target directory ----------------------------------------------------------------

def _check_target(plan: Plan, fmt: str, target: Path, force: bool) -> bool:
    """Whether target holds shards of another dataset (refused without force);
    a target with other files is refused."""
    if target.exists() and not target.is_dir():
        raise ConfigError(f"output: {target} exists and is not a directory")
    if not target.exists():
        return False
    entries = [p for p in target.iterdir()]
    shards = [p for p in entries if SHARD_NAME.fullmatch(p.name)]
    others = [p.name for p in entries
              if p not in shards and not (p.name == OLD_METADATA and shards)
              and not p.name.startswith(".part-")]
    if others:
        raise ConfigError(f"output: {target} holds other files than dataset shards "
                          f"({', '.join(sorted(others)[:3])}); choose another directory")
    ours = metadata(plan, fmt)
    other = any(p.name == OLD_METADATA for p in entries) or any(
        stored_metadata(p) != ours for p in shards[:1] + shards[-1:])
    if other and not force:
        raise ConfigError(f"output: {target} holds another dataset "
                          "(use --force to replace it)")
    return other


def prepare_directory(plan: Plan, fmt: str, target: Path, force: bool = False) -> None:
    """Create the directory that chosen shards are written into.

    A directory holding another dataset is refused unless force is set (then
    its shards go first, so that no old shard is ever taken for a new one);
    shards of the same dataset are welcome."""
    target = Path(target)
    if _check_target(plan, fmt, target, force):
        for p in target.iterdir():
            if SHARD_NAME.fullmatch(p.name) or p.name == OLD_METADATA:
                p.unlink()
    target.mkdir(exist_ok=True)


# --- the manifest of a partial run ---------------------------------------------------------

class Manifest:
    """The finished shards of a partial run and their checksums."""

    def __init__(self, directory: Path, meta_text: str):
        self.path = directory / MANIFEST
        self.meta_digest = hashlib.sha256(meta_text.encode()).hexdigest()
        self.shards: dict[str, str] = {}
        self._lock = threading.Lock()

    def load(self) -> bool:
        """The stored entries, if the manifest describes this dataset."""
        try:
            stored = json.loads(self.path.read_text(encoding="utf-8"))
        except (OSError, ValueError):
            return False
        if not isinstance(stored, dict) or stored.get("metadata") != self.meta_digest:
            return False
        shards = stored.get("shards")
        self.shards = dict(shards) if isinstance(shards, dict) else {}
        return True

    def add(self, name: str, digest: str) -> None:
        with self._lock:
            self.shards[name] = digest
            write_text_atomic(self.path, json.dumps(
                {"metadata": self.meta_digest, "shards": self.shards}, indent=1) + "\n")


def _seeds_match(plan: Plan, fmt: str, path: Path, k: int) -> bool:
    """Whether a shard holds the series it should: item ids and generator seeds."""
    a, b = plan.shard_range(k)
    group, series = generation.series_at(plan, a, b)
    expect_seeds = words_of(plan.seed, series)[:, GENERATOR_WORD]
    reader = READERS[fmt](path)
    try:
        ids, seeds = [], []
        for i in range(reader.n_groups):
            batch = reader.read(i)
            ids.append(batch.column("item_id").to_numpy(zero_copy_only=False))
            seeds.append(batch.column("gen_seed").to_numpy())
    finally:
        reader.close()
    if not ids:
        return b == a
    ids, seeds = np.concatenate(ids), np.concatenate(seeds)
    return (ids.size == b - a and np.array_equal(ids.astype(np.int64), series)
            and np.array_equal(seeds, expect_seeds))


def _kept_shards(plan: Plan, fmt: str, partial: Path, manifest: Manifest) -> set[int]:
    """The shards of a partial run that can be kept; everything else there goes."""
    kept: set[int] = set()
    if manifest.load():
        names = {shard_name(k, fmt, plan.n_shards): k for k in range(plan.n_shards)}
        for name, digest in list(manifest.shards.items()):
            path = partial / name
            try:
                good = (name in names and path.is_file() and checksum(path) == digest
                        and _seeds_match(plan, fmt, path, names[name]))
            except Exception:  # noqa: BLE001 - an unreadable shard is rewritten
                good = False
            if good:
                kept.add(names[name])
            else:
                del manifest.shards[name]
    keep = {shard_name(k, fmt, plan.n_shards) for k in kept} | {MANIFEST}
    for p in partial.iterdir():
        if p.name not in keep:
            shutil.rmtree(p) if p.is_dir() else p.unlink()
    return kept


def _publish(partial: Path, target: Path) -> None:
    """Put the finished dataset in place of whatever target held."""
    if target.exists():
        old = target.parent / f".{target.name}.old"
        if old.exists():
            shutil.rmtree(old)
        os.rename(target, old)
        os.rename(partial, target)
        shutil.rmtree(old)
    else:
        os.rename(partial, target)


class Interrupted(Exception):
    """A whole run stopped before the end; ``kept`` shards are in ``partial``."""

    def __init__(self, cause: BaseException, partial: Path | None, kept: int, n_shards: int):
        super().__init__(str(cause))
        self.cause, self.partial, self.kept, self.n_shards = cause, partial, kept, n_shards


def write_dataset(plan: Plan, fmt: str, target: Path, force: bool = False,
                  resume: bool = False, progress: Progress | None = None) -> list[int]:
    """Every shard of the dataset, built beside target and then renamed onto it;
    returns the shards kept from an interrupted run (with ``resume``).

    An exception while writing comes out as ``Interrupted`` (its ``cause`` the
    original exception), saying which finished shards were kept for
    ``resume``."""
    target = Path(target)
    _check_target(plan, fmt, target, force)
    partial = partial_dir(target)
    meta_text = to_json(metadata(plan, fmt))
    manifest = Manifest(partial, meta_text)
    if partial.exists() and not resume:
        shutil.rmtree(partial)
    partial.mkdir(exist_ok=True)
    kept = _kept_shards(plan, fmt, partial, manifest) if resume else set()
    todo = [k for k in range(plan.n_shards) if k not in kept]
    try:
        write_shards(plan, fmt, partial, todo, progress,
                     on_shard=lambda path: manifest.add(path.name, checksum(path)))
    except BaseException as exc:
        n_kept = len(manifest.shards)
        if n_kept == 0:
            shutil.rmtree(partial, ignore_errors=True)
        raise Interrupted(exc, partial if n_kept else None, n_kept, plan.n_shards) from exc
    manifest.path.unlink(missing_ok=True)
    _publish(partial, target)
    return sorted(kept)


# --- the pipeline ------------------------------------------------------------------------------

class _ShardJob:
    """One shard file, written under a temporary name by one lane."""

    def __init__(self, plan: Plan, fmt: str, directory: Path, k: int, schema_):
        self.plan, self.fmt, self.schema = plan, fmt, schema_
        self.target = directory / shard_name(k, fmt, plan.n_shards)
        self.tmp = temporary_beside(self.target)
        self.writer = None
        self.complete = False  # every chunk handed over: the shard can be finished
        self.cancelled = False

    def write(self, batch) -> None:
        if self.cancelled:
            return
        if self.writer is None:
            self.writer = WRITERS[self.fmt](self.tmp, self.schema, self.plan)
        self.writer.write(batch)

    def finish(self) -> Path:
        if self.cancelled:
            return self.target
        if self.writer is None:  # a shard without series: its schema alone
            self.writer = WRITERS[self.fmt](self.tmp, self.schema, self.plan)
        self.writer.close()
        self.writer = None
        commit(self.tmp, self.target)
        return self.target

    def abort(self) -> None:
        if self.writer is not None:
            try:
                self.writer.close()
            except Exception:  # noqa: BLE001 - the file goes anyway
                pass
        discard(self.tmp)


def write_shards(plan: Plan, fmt: str, directory: Path, shards: list[int],
                 progress: Progress | None = None,
                 on_shard: Callable[[Path], None] | None = None,
                 lanes: int | None = None) -> list[Path]:
    """The listed shards into directory (which must exist), in parallel lanes."""
    require("pyarrow", "parquet", "Parquet and Arrow output")
    schema_ = schema(plan, metadata(plan, fmt))
    directory = Path(directory)
    n_lanes = max(1, min(lanes or os.cpu_count() or 1, len(shards)))
    total = sum(b - a for a, b in map(plan.shard_range, shards))
    in_flight = threading.Semaphore(n_lanes + 1)
    lock = threading.Lock()
    done = [0]
    pools = [ThreadPoolExecutor(1, thread_name_prefix=f"tidemark-shard-{i}")
             for i in range(n_lanes)]
    jobs: list[_ShardJob] = []
    pending: list[Future] = []

    def write(job: _ShardJob, batch, n: int, stats: tuple) -> None:
        try:
            job.write(batch)
        finally:
            in_flight.release()
        if progress:
            with lock:
                done[0] += n
                progress(done[0], total, stats)

    def finish(job: _ShardJob) -> Path:
        path = job.finish()
        if on_shard and not job.cancelled:
            on_shard(path)
        return path

    def check() -> None:
        for f in [f for f in pending if f.done()]:
            f.result()  # raises the lane's exception here
            pending.remove(f)

    try:
        for index, k in enumerate(shards):
            pool = pools[index % n_lanes]
            job = _ShardJob(plan, fmt, directory, k, schema_)
            jobs.append(job)
            for a, b in chunk_ranges(*plan.shard_range(k), plan.chunk_size):
                in_flight.acquire()
                check()
                chunk = generation.generate_chunk(plan, a, b)
                batch, stats = record_batch(chunk, schema_), chunk_stats(chunk)
                del chunk
                pending.append(pool.submit(write, job, batch, b - a, stats))
                del batch
            job.complete = True
            pending.append(pool.submit(finish, job))
        for f in pending:
            f.result()
    except BaseException:
        # shards whose every chunk is generated are still finished (their
        # encoding is queued already); the others are dropped
        for job in jobs:
            job.cancelled = not job.complete
        failed = any(f.done() and not f.cancelled() and f.exception() is not None
                     for f in pending)
        for pool in pools:
            pool.shutdown(wait=True, cancel_futures=failed)
        for job in jobs:
            if job.cancelled or failed:
                job.abort()
        raise
    finally:
        for pool in pools:
            pool.shutdown(wait=True)
    return [job.target for job in jobs]
