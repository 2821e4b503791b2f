"""Datasets that verify themselves: ``tidemark verify``.

Every file records its dataset's description, the math backend that wrote
it and a checksum per series (``tidemark.checksums``).  Verifying
regenerates the series (all of them, or a seeded sample) from the metadata
alone and compares every column bit for bit with what is stored; the stored
checksums are recomputed from the stored values and labels too, which tells
a file changed after it was written (checksum broken) from a series that
this machine regenerates differently (checksum intact: another math backend
or another tidemark version).

Units are read as the readers read them (a Parquet row group, an Arrow
record batch, a slice of the archive); the next unit's series are
regenerated on a background thread, on the native batch's worker threads,
while the current one is compared.
"""

from __future__ import annotations

import json
import re
import zipfile
from concurrent.futures import ThreadPoolExecutor
from functools import partial
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Iterator

import numpy as np

from tidemark.checksums import LABEL_LISTS, series_checksums
from tidemark.description import Plan, plan_from_config
from tidemark.generation import (
    Chunk, chunk_ranges, fields, generate_series, locate, offsets_of,
)
from tidemark.io.metadata import CHECKSUMS_SINCE, FORMAT_VERSION, same_dataset, shard_name
from tidemark.patterns import ANOMALY_KINDS

Problem = tuple[str, int, int, int]  # why, series, first position, end
Progress = Callable[[int, int], None]


class CannotVerify(ValueError):
    """The file is no dataset this version can verify (one line, naming it)."""


@dataclass
class Mismatch:
    """A stored series that is not what its description regenerates."""

    position: int
    item_id: str
    file: str
    columns: list[str]  # the columns that differ from the regenerated series
    intact: bool  # the stored checksum still matches the stored values and labels


@dataclass
class Outcome:
    total: int  # series to check: the whole dataset (or shard), or the sample
    matched: int = 0
    mismatches: list[Mismatch] = field(default_factory=list)
    unchecked: list[tuple[str, int]] = field(default_factory=list)  # (why, series)
    positions: np.ndarray | None = None  # the sampled positions
    recorded_backends: set[str] = field(default_factory=set)
    recorded_versions: set[str] = field(default_factory=set)
    backend: str = ""
    version: str = ""

    @property
    def ok(self) -> bool:
        return self.matched == self.total

    @property
    def other_backend(self) -> bool:
        return bool(self.recorded_backends - {self.backend})


@dataclass
class _Unit:
    file: str
    start: int
    stop: int
    read: Callable[[], dict[str, Any]]


# --- columns as flat arrays ------------------------------------------------------------------
# A column is an array (one value per series) or (flat values, offsets) for the
# values, the label lists and the masks; categories as str objects, anomaly
# kinds as codes into ANOMALY_KINDS.

def _fresh_columns(chunk: Chunk) -> dict[str, Any]:
    out: dict[str, Any] = {}
    for f in fields(chunk.plan):
        value = f.get(chunk)
        if f.kind == "id":
            out[f.name] = np.array(list(map(str, value.tolist())), dtype=object)
        elif f.kind == "category":
            out[f.name] = np.array(_names(f, chunk.plan), dtype=object)[value]
        elif f.kind in ("target", "points"):
            out[f.name] = (value, chunk.offsets)
        elif f.kind == "list":
            out[f.name] = (value[0], offsets_of(value[1]))
        elif f.dtype == "datetime64[ms]":
            out[f.name] = value.view(np.int64)
        else:
            out[f.name] = value
    return out


def _names(f: Any, plan: Plan) -> list[str]:
    return f.names(plan) if f.names is not None else []


def _canonical_kinds(codes: np.ndarray, names: list[str]) -> np.ndarray:
    """Codes into the stored category names as codes into ANOMALY_KINDS (-1: unknown)."""
    known = list(ANOMALY_KINDS)
    lookup = np.array([known.index(n) if n in known else -1 for n in names], dtype=np.int8)
    if lookup.size == 0 or codes.size and (codes.min() < 0 or codes.max() >= lookup.size):
        return np.full(codes.size, -1, np.int8)
    return np.asarray(lookup[codes])


def _arrow_columns(batch: Any, plan: Plan) -> dict[str, Any]:
    from tidemark.io.table import _flat

    out: dict[str, Any] = {}
    for f in fields(plan):
        column = batch.column(f.name)
        if hasattr(column, "num_chunks"):  # a table's column
            column = column.combine_chunks()
        if f.kind in ("id", "category"):
            out[f.name] = column.to_numpy(zero_copy_only=False).astype(object)
        elif f.kind in ("target", "list", "points"):
            values, offsets = _flat(column)
            if f.kind == "list" and f.names is not None:
                meta = batch.schema.field(f.name).metadata or {}
                names = meta.get(b"categories", b"").decode().split(",")
                values = _canonical_kinds(values, names)
            out[f.name] = (values, offsets.astype(np.int64))
        elif f.dtype == "datetime64[ms]":
            out[f.name] = column.to_numpy().view(np.int64)
        else:
            out[f.name] = column.to_numpy()
    return out


def _npz_columns(arrays: Callable[[str], np.ndarray], plan: Plan, a: int, b: int) -> dict[str, Any]:
    out: dict[str, Any] = {}
    target_offsets = arrays("target_offsets")[a:b + 1]
    for f in fields(plan):
        if f.kind == "category":
            out[f.name] = arrays(f"{f.name}_categories").astype(object)[arrays(f.name)[a:b]]
        elif f.kind == "id":
            out[f.name] = arrays(f.name)[a:b].astype(object)
        elif f.kind in ("target", "list", "points"):
            offsets = target_offsets if f.kind != "list" else arrays(f"{f.name}_offsets")[a:b + 1]
            values = arrays(f.name)[offsets[0]:offsets[-1]]
            if f.kind == "list" and f.names is not None:
                values = _canonical_kinds(values, arrays(f"{f.name}_categories").tolist())
            out[f.name] = (values, offsets - offsets[0])
        elif f.dtype == "datetime64[ms]":
            out[f.name] = arrays(f.name)[a:b].view(np.int64)
        else:
            out[f.name] = arrays(f.name)[a:b]
    return out


def _take(columns: dict[str, Any], rows: np.ndarray) -> dict[str, Any]:
    """The given rows of the columns."""
    out: dict[str, Any] = {}
    for name, col in columns.items():
        if isinstance(col, tuple):
            flat, offsets = col
            parts = [flat[offsets[r]:offsets[r + 1]] for r in rows.tolist()]
            out[name] = (np.concatenate(parts) if parts else flat[:0],
                         offsets_of(offsets[rows + 1] - offsets[rows]))
        else:
            out[name] = col[rows]
    return out


# --- comparing ---------------------------------------------------------------------------------

def _bits(a: np.ndarray) -> np.ndarray:
    """Values as unsigned integers of their width: NaN equals NaN, -0 differs from 0."""
    a = np.ascontiguousarray(a)
    return a if a.dtype == object else a.view(f"u{a.dtype.itemsize}")


def _differs(stored: Any, fresh: Any, n: int) -> np.ndarray:
    """Per series: whether the stored column differs from the regenerated one."""
    every = np.ones(n, dtype=bool)
    if isinstance(stored, tuple):
        (sv, so), (fv, fo) = stored, fresh
        so, fo = so - so[0], fo - fo[0]
        if sv.dtype != fv.dtype or so.shape != fo.shape or sv.size != so[-1]:
            return every
        bad = np.diff(so) != np.diff(fo)
        if bad.any():  # the values are shifted: compare series by series
            return np.array([sv[so[i]:so[i + 1]].tobytes() != fv[fo[i]:fo[i + 1]].tobytes()
                             for i in range(n)], dtype=bool)
        wrong = np.flatnonzero(_bits(sv) != _bits(fv))
        bad[np.searchsorted(so, wrong, "right") - 1] = True
        return np.asarray(bad)
    if stored.dtype != fresh.dtype or stored.shape != fresh.shape:
        return every
    return np.asarray(_bits(stored) != _bits(fresh), dtype=bool)


def _intact(stored: dict[str, Any]) -> np.ndarray:
    """Per series: whether its stored checksum matches its stored values and labels."""
    values, offsets = stored["target"]
    sums = series_checksums(values, offsets, [stored[name] for name in LABEL_LISTS])
    return np.asarray(sums == stored["checksum"].astype(np.uint64))


def _compare(stored: dict[str, Any], fresh: dict[str, Any], unit: _Unit,
             positions: np.ndarray, outcome: Outcome) -> None:
    n = positions.size
    differ = {name: _differs(stored[name], fresh[name], n) for name in fresh}
    any_differ = np.logical_or.reduce(list(differ.values()))
    intact = _intact(stored)
    bad = any_differ | ~intact
    outcome.matched += int(n - bad.sum())
    for j in np.flatnonzero(bad).tolist():
        outcome.mismatches.append(Mismatch(
            int(positions[j]), str(fresh["item_id"][j]), unit.file,
            [name for name, d in differ.items() if d[j]], bool(intact[j])))


# --- the files -------------------------------------------------------------------------------

def _check_format(meta: Any, where: object) -> None:
    if not isinstance(meta, dict) or "config" not in meta:
        raise CannotVerify(f"{where}: no tidemark metadata; not a tidemark dataset")
    version = meta.get("format_version")
    written = f"written by tidemark {meta.get('tidemark_version', '?')} (format version {version})"
    if isinstance(version, int) and version < CHECKSUMS_SINCE:
        raise CannotVerify(f"{where}: {written}, before files recorded a checksum per series "
                           "and the math backend; regenerate it to verify it")
    if version != FORMAT_VERSION:
        raise CannotVerify(f"{where}: {written}; this version verifies format {FORMAT_VERSION}")


class _Npz:
    def __init__(self, path: Path):
        try:
            self._npz = np.load(path, allow_pickle=False)
        except (OSError, ValueError, zipfile.BadZipFile, EOFError) as exc:
            raise CannotVerify(f"{path}: unreadable ({_short(exc)})") from None
        if not hasattr(self._npz, "files") or "metadata" not in self._npz.files:
            raise CannotVerify(f"{path}: no metadata; not a tidemark dataset")
        self.path = path
        try:
            self.metadata = _json(lambda: str(self._npz["metadata"]), path)
            _check_format(self.metadata, path)
        except CannotVerify:
            self._npz.close()
            raise
        self._arrays: dict[str, np.ndarray] = {}

    def array(self, key: str) -> np.ndarray:
        if key not in self._arrays:
            self._arrays[key] = self._npz[key]
        return self._arrays[key]

    def units(self, plan: Plan, problems: list[Problem]) -> list[_Unit]:
        return [_Unit(self.path.name, a, b, partial(_npz_columns, self.array, plan, a, b))
                for a, b in chunk_ranges(0, plan.sized(), plan.chunk_size)]

    def backends(self) -> set[str]:
        return {self.metadata.get("math_backend", "?")}

    def close(self) -> None:
        self._npz.close()


def _json(text: Callable[[], str], where: object) -> Any:
    try:
        return json.loads(text())
    except (ValueError, KeyError, OSError, zipfile.BadZipFile) as exc:
        raise CannotVerify(f"{where}: unreadable metadata ({_short(exc)})") from None


class _Shards:
    """A directory of shards, or one shard file (the output of ``--shard K/N``)."""

    NAME = re.compile(r"part-(\d{5,})\.(parquet|arrow)")

    def __init__(self, path: Path):
        from tidemark.io.shards import shard_files

        self.path = path
        single = path.is_file()
        files = [path] if single else shard_files(path)
        if not files or (single and not self.NAME.fullmatch(path.name)):
            raise CannotVerify(f"{path}: no part-*.parquet or part-*.arrow shards; "
                               "not a tidemark dataset")
        self.directory = path.parent if single else path
        # a damaged shard of a directory is checked against its siblings' metadata
        found = (self._stored(p) for p in files + (shard_files(path.parent) if single else []))
        meta = next((m for m in found if m is not None), None)
        if meta is None:
            raise CannotVerify(f"{path}: no shard with readable tidemark metadata")
        self.metadata: dict[str, Any] = meta
        _check_format(self.metadata, files[0])
        self.format = self.metadata["format"]
        n = self.metadata["n_shards"]
        self.names = [shard_name(k, self.format, n) for k in range(n)]
        if single and path.name not in self.names:
            raise CannotVerify(f"{path}: not one of the dataset's {n} shard names")
        self.chosen = [self.names.index(path.name)] if single else list(range(n))
        self._readers: list[Any] = []
        self._backends: set[str] = set()

    def _stored(self, path: Path) -> Any:
        from tidemark.io.shards import stored_metadata

        try:
            return stored_metadata(path)
        except ValueError:
            return None

    def units(self, plan: Plan, problems: list[Problem]) -> list[_Unit]:
        from tidemark.io.shards import READERS

        out: list[_Unit] = []
        for k in self.chosen:
            name = self.names[k]
            lo, hi = plan.shard_range(k)
            ranges = list(chunk_ranges(lo, hi, plan.chunk_size))
            try:
                reader_class: Any = READERS[self.format]
                reader = reader_class(self.directory / name)
            except FileNotFoundError:
                problems.append((f"{name}: missing", hi - lo, lo, hi))
                continue
            except Exception as exc:  # noqa: BLE001 - a damaged shard is reported, not fatal
                problems.append((f"{name}: unreadable ({_short(exc)})", hi - lo, lo, hi))
                continue
            self._readers.append(reader)
            try:
                meta = json.loads((reader.schema.metadata or {}).get(b"tidemark") or "null")
            except ValueError:
                meta = None
            if not isinstance(meta, dict) or not same_dataset(meta, self.metadata):
                problems.append((f"{name}: belongs to another dataset", hi - lo, lo, hi))
                continue
            if reader.n_groups != len(ranges):
                problems.append((f"{name}: holds {reader.n_groups} row groups, expected "
                                 f"{len(ranges)}", hi - lo, lo, hi))
                continue
            self._backends.add(meta.get("math_backend", "?"))
            out += [_Unit(name, a, b, partial(_read_batch, reader, i, plan))
                    for i, (a, b) in enumerate(ranges)]
        return out

    def backends(self) -> set[str]:
        return self._backends

    def close(self) -> None:
        for r in self._readers:
            r.close()


def _read_batch(reader: Any, i: int, plan: Plan) -> dict[str, Any]:
    return _arrow_columns(reader.read(i), plan)


def _short(exc: BaseException) -> str:
    text = str(exc).strip().splitlines()
    return text[0] if text else type(exc).__name__


def _open(path: Path) -> _Npz | _Shards:
    if not path.exists():
        raise FileNotFoundError(path)
    if path.is_dir() or path.suffix in (".parquet", ".arrow"):
        return _Shards(path)
    return _Npz(path)


# --- the run -----------------------------------------------------------------------------------

def _sample(lo: int, hi: int, n: int | None, seed: int) -> np.ndarray | None:
    if n is None or n >= hi - lo:
        return None
    rng = np.random.default_rng(seed)
    return np.sort(rng.choice(hi - lo, size=n, replace=False)) + lo


def _jobs(units: list[_Unit], sample: np.ndarray | None) -> Iterator[tuple[_Unit, np.ndarray]]:
    """Each unit to check with the positions checked in it."""
    for unit in units:
        if sample is None:
            yield unit, np.arange(unit.start, unit.stop, dtype=np.int64)
        else:
            a, b = np.searchsorted(sample, [unit.start, unit.stop])
            if b > a:
                yield unit, sample[a:b]


def _regenerate(plan: Plan, positions: np.ndarray, n_workers: int | None) -> dict[str, Any]:
    return _fresh_columns(generate_series(plan, *locate(plan, positions), n_workers))


def verify(path: str | Path, sample: int | None = None, seed: int = 0,
           n_workers: int | None = None, progress: Progress | None = None) -> Outcome:
    """Regenerate the series of a dataset (all, or a seeded sample of ``sample``)
    from its metadata and compare them with the stored ones bit for bit."""
    from tidemark import __version__, math_backend

    source = _open(Path(path))
    try:
        plan = plan_from_config(source.metadata["config"])
        problems: list[Problem] = []
        units = source.units(plan, problems)
        if isinstance(source, _Shards):
            ranges = [plan.shard_range(k) for k in source.chosen]
            lo, hi = ranges[0][0], ranges[-1][1]
        else:
            lo, hi = 0, plan.sized()
        chosen = _sample(lo, hi, sample, seed)
        outcome = Outcome(hi - lo if chosen is None else chosen.size, positions=chosen,
                          backend=math_backend(), version=__version__)
        for why, n, a, b in problems:
            if chosen is not None:
                n = int(np.count_nonzero((chosen >= a) & (chosen < b)))
            outcome.unchecked.append((why, n))
        _run(plan, list(_jobs(units, chosen)), n_workers, outcome, progress)
        outcome.recorded_backends = source.backends()
        outcome.recorded_versions = {source.metadata.get("tidemark_version", "?")}
        return outcome
    finally:
        source.close()


def _run(plan: Plan, jobs: list[tuple[_Unit, np.ndarray]], n_workers: int | None,
         outcome: Outcome, progress: Progress | None) -> None:
    if not jobs:
        return
    done = 0
    with ThreadPoolExecutor(1, thread_name_prefix="tidemark-verify") as pool:
        pending = pool.submit(_regenerate, plan, jobs[0][1], n_workers)
        for j, (unit, positions) in enumerate(jobs):
            fresh = pending.result()
            if j + 1 < len(jobs):
                pending = pool.submit(_regenerate, plan, jobs[j + 1][1], n_workers)
            _check_unit(unit, positions, fresh, outcome)
            done += positions.size
            if progress:
                progress(done, outcome.total)


def _check_unit(unit: _Unit, positions: np.ndarray, fresh: dict[str, Any],
                outcome: Outcome) -> None:
    try:
        stored = unit.read()
        if positions.size != unit.stop - unit.start:
            stored = _take(stored, positions - unit.start)
        if len(stored["checksum"]) != positions.size:
            raise ValueError(f"holds {len(stored['checksum'])} series, expected "
                             f"{positions.size}")
        _compare(stored, fresh, unit, positions, outcome)
    except (ValueError, KeyError, IndexError, OSError, EOFError, TypeError,
            zipfile.BadZipFile) as exc:
        outcome.unchecked.append(
            (f"{unit.file}: series {unit.start}..{unit.stop - 1} unreadable ({_short(exc)})",
             positions.size))
    except Exception as exc:  # noqa: BLE001 - pyarrow's errors on a damaged file
        if type(exc).__module__.split(".")[0] != "pyarrow":
            raise
        outcome.unchecked.append(
            (f"{unit.file}: series {unit.start}..{unit.stop - 1} unreadable ({_short(exc)})",
             positions.size))


# --- what it says ------------------------------------------------------------------------------

SHOWN = 10


def report_lines(outcome: Outcome) -> list[str]:
    """The outcome in plain lines, the count last."""
    lines = []
    for m in outcome.mismatches[:SHOWN]:
        what = (f"{', '.join(m.columns)} differ{'s' if len(m.columns) == 1 else ''} from the "
                "regenerated series" if m.columns else "matches the regenerated series")
        why = ("its stored checksum still matches its values and labels" if m.intact else
               "its stored checksum does not match its values and labels: the file was "
               "changed after it was written")
        lines.append(f"item {m.item_id} ({m.file}, position {m.position}): {what}; {why}")
    if len(outcome.mismatches) > SHOWN:
        lines.append(f"... and {len(outcome.mismatches) - SHOWN} more series that do not match")
    for why, n in outcome.unchecked:
        lines.append(f"{why}: {n} series not checked")
    intact = sum(m.intact for m in outcome.mismatches)
    recorded = ", ".join(sorted(outcome.recorded_backends)) or "?"
    if outcome.other_backend:
        lines.append(f"math backend: written with {recorded}, this machine runs "
                     f"{outcome.backend}")
        if intact:
            lines.append(f"{intact} series are intact in the file (their checksums hold) but "
                         "regenerate differently here: that comes from the different math "
                         "backend, not from damage")
    elif intact:
        versions = outcome.recorded_versions - {outcome.version}
        cause = (f"written by tidemark {', '.join(sorted(versions))}, this is "
                 f"{outcome.version}" if versions else
                 "with the math backend and tidemark version that wrote them")
        lines.append(f"{intact} series are intact in the file (their checksums hold) but "
                     f"regenerate differently here, {cause}")
    sampled = " (sampled)" if outcome.positions is not None else ""
    lines.append(f"{outcome.matched} of {outcome.total} series match{sampled}")
    return lines
