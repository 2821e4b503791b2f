"""A directory of Parquet shards, one row per series, one row group per chunk."""

from __future__ import annotations

from pathlib import Path
from typing import Callable

import numpy as np

from tidemark.description import Plan
from tidemark.errors import ConfigError, require
from tidemark.generation import Chunk, LABELS, chunk_ranges, chunk_stats, code_names, iter_chunks
from tidemark.io.files import atomic_path, write_text_atomic
from tidemark.io.metadata import METADATA_FILE, to_json, metadata, shard_name


def _schema(pa, meta, label_masks: bool):
    fields = [
        pa.field("item_id", pa.int64(), nullable=False),
        pa.field("generator", pa.string(), nullable=False),
        pa.field("target", pa.list_(pa.float64()), nullable=False),
        pa.field("cp_indices", pa.list_(pa.int64()), nullable=False),
        pa.field("anom_indices", pa.list_(pa.int64()), nullable=False),
        pa.field("miss_indices", pa.list_(pa.int64()), nullable=False),
        pa.field("gen_seed", pa.uint64(), nullable=False),
        pa.field("cp_seed", pa.uint64(), nullable=False),
        pa.field("anom_seed", pa.uint64(), nullable=False),
        pa.field("miss_seed", pa.uint64(), nullable=False),
    ]
    if label_masks:
        fields += [pa.field(f"{n}_mask", pa.list_(pa.bool_()), nullable=False) for n in LABELS]
    return pa.schema(fields, metadata={"tidemark": to_json(meta)})


def _table(pa, schema, plan: Plan, chunk: Chunk):
    names = code_names(plan)
    codes = np.unique(chunk.generator)
    generator = pa.DictionaryArray.from_arrays(
        pa.array(np.searchsorted(codes, chunk.generator).astype(np.int32)),
        pa.array([names[int(c)] for c in codes], pa.string())).cast(pa.string())
    offsets = pa.array(chunk.offsets.astype(np.int32))  # a chunk holds < 2**31 values

    def lists(flat, counts, typ):
        off = np.zeros(counts.size + 1, dtype=np.int32)
        np.cumsum(counts, out=off[1:])
        return pa.ListArray.from_arrays(pa.array(off), pa.array(flat, typ))

    columns = [pa.array(np.arange(chunk.start, chunk.stop, dtype=np.int64)), generator,
               pa.ListArray.from_arrays(offsets, pa.array(chunk.values, pa.float64()))]
    for name in LABELS:
        columns.append(lists(*chunk.labels[name], pa.int64()))
    for w in range(1, 5):
        columns.append(pa.array(np.ascontiguousarray(chunk.words[:, w]), pa.uint64()))
    if plan.label_masks:
        for name in LABELS:
            columns.append(pa.ListArray.from_arrays(offsets, pa.array(chunk.mask(name))))
    return pa.Table.from_arrays(columns, schema=schema)


def write_shard(plan: Plan, directory: Path, k: int,
                progress: Callable[[int, int, tuple], None] | None = None,
                done_before: int = 0, total: int | None = None) -> Path:
    """Shard k of the dataset into directory (which must exist)."""
    pa = require("pyarrow", "parquet", "Parquet output")
    pq = require("pyarrow.parquet", "parquet", "Parquet output")
    meta = metadata(plan, "parquet")
    schema = _schema(pa, meta, plan.label_masks)
    target = Path(directory) / shard_name(k)
    start, stop = plan.shard_range(k)
    done = done_before
    with atomic_path(target) as tmp:
        # dictionary pages only where they pay: a float column would buffer
        # its whole row group before falling back to plain pages
        with pq.ParquetWriter(tmp, schema, compression="snappy",
                              use_dictionary=["generator"]) as writer:
            for chunk in iter_chunks(plan, chunk_ranges(start, stop, plan.chunk_size)):
                table = _table(pa, schema, plan, chunk)
                stats = chunk_stats(chunk)
                n = chunk.stop - chunk.start
                del chunk
                writer.write_table(table, row_group_size=n)
                del table
                done += n
                if progress:
                    progress(done, total if total is not None else stop - start, stats)
    return target


def prepare_directory(plan: Plan, directory: Path, force: bool = False) -> None:
    """Create the dataset directory and its metadata file.

    A directory holding another dataset is refused unless force is set; an
    identical description (another shard of the same dataset) is welcome."""
    directory = Path(directory)
    text = to_json(metadata(plan, "parquet"))
    meta_path = directory / METADATA_FILE
    if directory.exists() and not directory.is_dir():
        raise ConfigError(f"output: {directory} exists and is not a directory")
    if meta_path.exists() and not force:
        try:
            same = meta_path.read_text(encoding="utf-8") == text
        except OSError:
            same = False
        if not same:
            raise ConfigError(f"output: {directory} holds another dataset "
                              "(use --force to replace it)")
    directory.mkdir(exist_ok=True)
    if force and meta_path.exists() and meta_path.read_text(encoding="utf-8") != text:
        # the old dataset goes first, so that no old shard is ever taken for a new one
        meta_path.unlink()
        for old in directory.glob("part-*.parquet"):
            old.unlink()
    write_text_atomic(meta_path, text)


def write_parquet(plan: Plan, directory: Path,
                  shards: list[int] | None = None, force: bool = False,
                  progress: Callable[[int, int, tuple], None] | None = None) -> list[Path]:
    """All shards (or the listed ones) of the dataset into directory."""
    require("pyarrow", "parquet", "Parquet output")
    prepare_directory(plan, directory, force)
    shards = list(range(plan.n_shards)) if shards is None else shards
    total = sum(b - a for a, b in map(plan.shard_range, shards))
    written, done = [], 0
    for k in shards:
        written.append(write_shard(plan, directory, k, progress, done, total))
        a, b = plan.shard_range(k)
        done += b - a
    return written
