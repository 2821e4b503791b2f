"""Reading datasets written by tidemark back.

``Dataset`` gives the series of a file as records (dicts with the same
fields as the file's columns: ``item_id``, ``start``, ``freq``, ``target``,
``generator``, the label indices, the seeds, ...), in file order: ``len``,
indexing, iteration, and ``batches(size)``, column-wise batches.  The file
is read unit by unit (a Parquet row group, an Arrow record batch, a slice of
the archive), each unit once when iterating; indexing keeps the last unit.
"""

from __future__ import annotations

import bisect
import json
from pathlib import Path
from typing import Any, Iterator, overload

import numpy as np

from tidemark.description import plan_from_config
from tidemark.generation import chunk_ranges, fields, records, regenerate_series, split
from tidemark.io.metadata import FORMAT_VERSION, shard_name


def _check_version(meta: dict, where) -> None:
    version = meta.get("format_version")
    if version != FORMAT_VERSION:
        raise ValueError(f"{where}: written by tidemark {meta.get('tidemark_version', '?')} "
                         f"(format version {version}); this version reads format "
                         f"{FORMAT_VERSION}: regenerate it from its description")


class _NpzSource:
    def __init__(self, path: Path):
        self.path = path
        self._npz = np.load(path, allow_pickle=False)
        if "metadata" not in self._npz.files:
            raise ValueError(f"{path}: no metadata; not a tidemark dataset")
        self.metadata = json.loads(str(self._npz["metadata"]))
        _check_version(self.metadata, path)
        self._arrays: dict[str, np.ndarray] = {}

    def units(self, plan) -> list[tuple[int, int]]:
        return list(chunk_ranges(0, plan.total, plan.chunk_size))

    def _array(self, key):
        if key not in self._arrays:
            self._arrays[key] = self._npz[key]
        return self._arrays[key]

    def read(self, plan, unit: int, a: int, b: int) -> dict[str, Any]:
        out: dict[str, Any] = {}
        target_offsets = self._array("target_offsets")
        for f in fields(plan):
            if f.kind == "category":
                names = self._array(f"{f.name}_categories").astype(object)
                out[f.name] = names[self._array(f.name)[a:b]]
            elif f.kind == "id":
                out[f.name] = self._array(f.name)[a:b].astype(object)
            elif f.kind in ("target", "list", "points"):
                offsets = (target_offsets if f.kind != "list"
                           else self._array(f"{f.name}_offsets"))[a:b + 1]
                values = self._array(f.name)[offsets[0]:offsets[-1]]
                if f.kind == "list" and f.names is not None:
                    values = self._array(f"{f.name}_categories").astype(object)[values]
                out[f.name] = split(values, offsets - offsets[0])
            else:
                out[f.name] = self._array(f.name)[a:b]
        return out


class _ShardSource:
    def __init__(self, path: Path):
        from tidemark.io.shards import READERS, shard_files, stored_metadata

        self.path = path
        files = shard_files(path)
        if not files:
            raise ValueError(f"{path}: no part-*.parquet or part-*.arrow shards; "
                             "not a tidemark dataset")
        meta = stored_metadata(files[0])
        if meta is None:
            raise ValueError(f"{files[0]}: no tidemark metadata; not a tidemark dataset")
        _check_version(meta, files[0])
        self.metadata = meta
        self.format = meta["format"]
        self._reader_class = READERS[self.format]
        n = meta["n_shards"]
        self.names = [shard_name(k, self.format, n) for k in range(n)]
        present = {p.name for p in files}
        missing = [s for s in self.names if s not in present]
        if missing:
            raise ValueError(f"{path}: missing shards: {', '.join(missing[:5])}"
                             + (" ..." if len(missing) > 5 else ""))
        self._open: tuple[int, Any] | None = None
        self._checked: set[int] = set()

    def units(self, plan) -> list[tuple[int, int]]:
        self._unit_shard = []
        out = []
        for k in range(len(self.names)):
            ranges = list(chunk_ranges(*plan.shard_range(k), plan.chunk_size))
            self._unit_shard += [(k, i) for i in range(len(ranges))]
            out += ranges
        return out

    def _reader(self, k: int, expected_units: int):
        if self._open is not None and self._open[0] == k:
            return self._open[1]
        if self._open is not None:
            self._open[1].close()
            self._open = None
        path = self.path / self.names[k]
        reader = self._reader_class(path)
        if k not in self._checked:
            stored = (reader.schema.metadata or {}).get(b"tidemark")
            if stored is None or json.loads(stored) != self.metadata:
                reader.close()
                raise ValueError(f"{path}: belongs to another dataset")
            if reader.n_groups != expected_units:
                reader.close()
                raise ValueError(f"{path}: holds {reader.n_groups} row groups, "
                                 f"expected {expected_units}")
            self._checked.add(k)
        self._open = (k, reader)
        return reader

    def read(self, plan, unit: int, a: int, b: int) -> dict[str, Any]:
        from tidemark.io.table import batch_columns

        k, i = self._unit_shard[unit]
        lo, hi = plan.shard_range(k)
        reader = self._reader(k, -(-(hi - lo) // plan.chunk_size))
        return batch_columns(reader.read(i), plan)

    def close(self) -> None:
        if self._open is not None:
            self._open[1].close()
            self._open = None


def _concat(parts: list[dict[str, Any]]) -> dict[str, Any]:
    if len(parts) == 1:
        return parts[0]
    out = {}
    for name in parts[0]:
        cols = [p[name] for p in parts]
        out[name] = (sum(cols, []) if isinstance(cols[0], list) else np.concatenate(cols))
    return out


def _slice(columns: dict[str, Any], a: int, b: int) -> dict[str, Any]:
    return {name: col[a:b] for name, col in columns.items()}


class Dataset:
    """A dataset written by tidemark: its metadata and its series, in file order."""

    def __init__(self, path):
        self.path = Path(path)
        self._source = _ShardSource(self.path) if self.path.is_dir() else _NpzSource(self.path)
        self.metadata = self._source.metadata
        self.plan = plan_from_config(self.metadata["config"])
        self.n_series = int(self.metadata["n_series"])
        units = self._source.units(self.plan)
        self._unit_starts = [a for a, _ in units]
        self._units = units
        self._cached: tuple[int, dict[str, Any]] | None = None

    def __len__(self) -> int:
        return self.n_series

    def _unit(self, u: int) -> dict[str, Any]:
        if self._cached is None or self._cached[0] != u:
            a, b = self._units[u]
            self._cached = (u, self._source.read(self.plan, u, a, b))
        return self._cached[1]

    @overload
    def __getitem__(self, i: int) -> dict[str, Any]: ...

    @overload
    def __getitem__(self, i: slice) -> list[dict[str, Any]]: ...

    def __getitem__(self, i):
        """The series at position i (negative counts from the end) as a record;
        a slice gives a list of records."""
        if isinstance(i, slice):
            return [self[j] for j in range(*i.indices(self.n_series))]
        i = int(i)
        if i < 0:
            i += self.n_series
        if not 0 <= i < self.n_series:
            raise IndexError(f"series {i} out of range (the dataset has {self.n_series})")
        u = bisect.bisect_right(self._unit_starts, i) - 1
        columns = self._unit(u)
        j = i - self._units[u][0]
        return next(records(_slice(columns, j, j + 1)))

    def series(self, i: int) -> dict[str, Any]:
        """Series i as stored: values, calendar, labels, generator, seeds."""
        return self[i]

    def __iter__(self) -> Iterator[dict[str, Any]]:
        for u in range(len(self._units)):
            yield from records(self._read_once(u))

    def _read_once(self, u: int) -> dict[str, Any]:
        if self._cached is not None and self._cached[0] == u:
            return self._cached[1]
        a, b = self._units[u]
        return self._source.read(self.plan, u, a, b)

    def batches(self, size: int | None = None) -> Iterator[dict[str, Any]]:
        """Column-wise batches of ``size`` series (default: the file's own units):
        a dict of field name to an array (``item_id``, ``start``, ``freq``,
        ``generator``, the seeds) or a list of arrays, one per series
        (``target``, the label indices, the masks).  Each unit is read once."""
        if size is not None and size < 1:
            raise ValueError(f"batch size must be >= 1, got {size}")
        parts: list[dict[str, Any]] = []
        held = 0
        for u in range(len(self._units)):
            columns = self._read_once(u)
            if size is None:
                yield columns
                continue
            a, n = 0, self._units[u][1] - self._units[u][0]
            while a < n:
                take = min(size - held, n - a)
                parts.append(_slice(columns, a, a + take) if (a, take) != (0, n) else columns)
                held += take
                a += take
                if held == size:
                    yield _concat(parts)
                    parts, held = [], 0
        if parts:
            yield _concat(parts)

    def regenerate(self, i: int) -> dict[str, Any]:
        """The series at position i generated afresh from the metadata alone."""
        return regenerate_series(self.plan, i)

    def close(self) -> None:
        if isinstance(self._source, _ShardSource):
            self._source.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def load_dataset(path) -> Dataset:
    """Open a dataset written by ``tidemark generate`` (.npz file, or a directory
    of Parquet or Arrow shards)."""
    return Dataset(path)
