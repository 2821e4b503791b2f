"""Where the report's series come from: a tidemark dataset, read block by
block, and a reference (CSV, Parquet, another dataset, or arrays in memory).

Every source becomes flat ``values`` (float64, series end to end, NaN where
missing) with ``offsets``; the report never holds more than one block of a
dataset at a time.
"""

from __future__ import annotations

import warnings
import zipfile
from collections.abc import Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np

from tidemark.errors import ConfigError, require

BLOCK_VALUES = 1 << 22  # values per block of a dataset (32 MiB)
LABELS = ("cp", "anom", "miss")

ID_NAMES = ("item_id", "unique_id", "series_id", "id", "series", "ts_id")
TIME_NAMES = ("timestamp", "time", "date", "datetime", "ds")
VALUE_NAMES = ("target", "value", "values", "y")


@dataclass
class Block:
    """Consecutive series of a dataset file: positions ``start`` ... ``start + n - 1``."""

    start: int
    series: list[np.ndarray]  # the values of each series (NaN where missing)
    group: np.ndarray  # index of each series' generator group in the description
    item_id: np.ndarray  # object array of str
    labels: dict[str, np.ndarray]  # label name -> per-series count (int64)

    @property
    def n(self) -> int:
        return len(self.series)


def flatten(series: Sequence[np.ndarray]) -> tuple[np.ndarray, np.ndarray]:
    """Series end to end as float64 values and int64 offsets."""
    lengths = np.fromiter((x.size for x in series), np.int64, len(series))
    offsets = np.zeros(lengths.size + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    values = (np.concatenate(series).astype(np.float64, copy=False) if len(series)
              else np.empty(0))
    return values, offsets


@dataclass
class Reference:
    """The real series the dataset is compared with."""

    source: str
    values: np.ndarray
    offsets: np.ndarray
    names: list[str]
    freq: str | None = None  # inferred from its timestamps, when it has them
    notes: list[str] = field(default_factory=list)

    @property
    def n(self) -> int:
        return len(self.names)


# --- a tidemark dataset ----------------------------------------------------------------

def open_dataset(source: Any, what: str = "DATASET") -> Any:
    """A tidemark Dataset from a path or a Dataset, or a one-line ConfigError."""
    from tidemark.io.reader import Dataset, load_dataset

    if isinstance(source, Dataset):
        return source
    path = Path(source)
    if not path.exists():
        raise ConfigError(f"{what}: {path} does not exist")
    try:
        return load_dataset(path)
    except ConfigError as exc:
        raise ConfigError(f"{what}: {exc}") from None
    except (ValueError, KeyError, OSError, EOFError, zipfile.BadZipFile) as exc:
        raise ConfigError(f"{what}: {path}: {_first_line(exc)}") from None


def group_entries(dataset: Any) -> list[dict[str, Any]]:
    """The dataset's generator groups, as its resolved description lists them."""
    return list(dataset.metadata["config"]["generators"])


def dataset_blocks(dataset: Any, block_values: int | None = None,
                   what: str = "DATASET") -> Iterator[Block]:
    """The series of a dataset in file order, about ``block_values`` values at a
    time, each with its generator group (the one place that reads a dataset).

    A file that cannot be read is bad input, named by ``what``."""
    from tidemark.generation import series_at

    size = BLOCK_VALUES if block_values is None else block_values
    plan = dataset.plan
    mean_length = sum(g.n_series * (g.length[0] + g.length[1]) / 2 for g in plan.groups)
    rows = max(1, int(size * max(plan.total, 1) / max(mean_length, 1.0)))
    position = 0
    try:
        for batch in dataset.batches(rows):
            n = len(batch["target"])
            group, _ = series_at(plan, position, position + n)
            labels = {name: np.fromiter((x.size for x in batch[f"{name}_indices"]), np.int64, n)
                      for name in LABELS}
            yield Block(position, list(batch["target"]), np.asarray(group, dtype=np.int64),
                        np.asarray(batch["item_id"], dtype=object), labels)
            position += n
    except ConfigError:
        raise
    except (OSError, ValueError, KeyError, EOFError, zipfile.BadZipFile) as exc:
        raise ConfigError(f"{what}: {dataset.path}: cannot read its series: "
                          f"{_first_line(exc)}") from None


def _list_column(column: Any) -> tuple[np.ndarray, np.ndarray]:
    """A list<float> column as flat float64 values (null values as NaN) and offsets."""
    pc = require("pyarrow.compute", "parquet", "A Parquet reference")
    lengths = pc.list_value_length(column).to_numpy(zero_copy_only=False)
    lengths = np.nan_to_num(np.asarray(lengths, dtype=np.float64)).astype(np.int64)
    offsets = np.zeros(lengths.size + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    flat = pc.list_flatten(column)
    values = np.asarray(flat.to_numpy(zero_copy_only=False), dtype=np.float64)
    return values, offsets


# --- the reference -------------------------------------------------------------------------

@dataclass(frozen=True)
class Columns:
    """Column names for a table reference; None: found by name or type."""

    id: str | None = None
    time: str | None = None
    value: str | None = None


def load_reference(source: Any, columns: Columns = Columns()) -> Reference:
    """The reference series from a path, a Dataset, a pandas DataFrame, a
    mapping of names to arrays or a sequence of arrays."""
    from tidemark.io.reader import Dataset

    if isinstance(source, Dataset):
        return _from_dataset(source, str(source.path))
    if isinstance(source, (str, Path)):
        ref = _from_path(Path(source), columns)
    elif _is_dataframe(source):
        ref = _from_table(source, columns, "the DataFrame")
    elif isinstance(source, Mapping):
        ref = _from_arrays([str(k) for k in source], list(source.values()), "the mapping")
    elif isinstance(source, Sequence) or isinstance(source, np.ndarray):
        ref = _from_arrays([str(i) for i in range(len(source))], list(source), "the arrays")
    else:
        raise ConfigError(f"--reference: expected a path, a Dataset, a DataFrame or arrays, "
                          f"got {type(source).__name__}")
    return _checked(ref)


def _checked(ref: Reference) -> Reference:
    if ref.n == 0:
        raise ConfigError(f"--reference: {ref.source} holds no series")
    if not np.isfinite(ref.values).any():
        raise ConfigError(f"--reference: {ref.source} holds no observed (finite) values")
    return ref


def _from_path(path: Path, columns: Columns) -> Reference:
    if not path.exists():
        raise ConfigError(f"--reference: {path} does not exist")
    if path.suffix == ".npz":
        return _from_dataset(open_dataset(path, "--reference"), str(path))
    if path.is_dir():
        try:
            dataset = open_dataset(path, "--reference")
        except ConfigError as exc:  # Parquet files of another making
            files = sorted(path.glob("*.parquet"))
            if not files:
                raise exc from None
            return _from_parquet(files, columns, str(path))
        return _from_dataset(dataset, str(path))
    if path.suffix == ".parquet":
        return _from_parquet([path], columns, str(path))
    return _from_csv(path, columns)


def _from_dataset(dataset: Any, source: str) -> Reference:
    series: list[np.ndarray] = []
    names: list[str] = []
    for block in dataset_blocks(dataset, what="--reference"):
        series += block.series
        names += [str(i) for i in block.item_id]
    values, offsets = flatten(series)
    return _checked(Reference(source, values, offsets, names))


def _from_parquet(files: list[Path], columns: Columns, source: str) -> Reference:
    pq = require("pyarrow.parquet", "parquet", "A Parquet reference")
    pa = require("pyarrow", "parquet", "A Parquet reference")
    try:
        tables = [pq.read_table(f) for f in files]
        table = pa.concat_tables(tables, promote_options="default") if len(tables) > 1 else tables[0]
    except (OSError, pa.ArrowException) as exc:
        raise ConfigError(f"--reference: cannot read {source} as Parquet: "
                          f"{_first_line(exc)}") from None
    target = columns.value or "target"
    if target in table.column_names:
        kind = table.schema.field(target).type
        if pa.types.is_list(kind) or pa.types.is_large_list(kind):
            values, offsets = _list_column(table.column(target).combine_chunks())
            names = (table.column("item_id").to_pylist() if "item_id" in table.column_names
                     else range(offsets.size - 1))
            return Reference(source, values, offsets, [str(n) for n in names])
    return _from_table(table.to_pandas(), columns, source)


def _from_csv(path: Path, columns: Columns) -> Reference:
    pd = require("pandas", "report", "A CSV reference")
    try:
        frame = pd.read_csv(path)
    except pd.errors.EmptyDataError:
        raise ConfigError(f"--reference: {path} is empty") from None
    except (pd.errors.ParserError, UnicodeDecodeError, ValueError, OSError) as exc:
        raise ConfigError(f"--reference: cannot read {path} as CSV: {_first_line(exc)}") from None
    if frame.empty:
        raise ConfigError(f"--reference: {path} has no data rows")
    return _from_table(frame, columns, str(path))


def _is_dataframe(obj: Any) -> bool:
    return type(obj).__name__ == "DataFrame" and hasattr(obj, "columns")


def _from_arrays(names: list[str], arrays: list[Any], source: str) -> Reference:
    parts = []
    for name, a in zip(names, arrays):
        try:
            x = np.asarray(a, dtype=np.float64)
        except (TypeError, ValueError):
            raise ConfigError(f"--reference: series {name} of {source} is not numeric") from None
        if x.ndim != 1:
            raise ConfigError(f"--reference: series {name} of {source} is not one-dimensional")
        parts.append(x)
    values, offsets = flatten(parts)
    return Reference(source, values, offsets, names)


def _pick(frame: Any, given: str | None, names: tuple[str, ...], what: str,
          source: str) -> Any:
    """The column given, else the first whose name is one of names (any case)."""
    if given is not None:
        if given not in frame.columns:
            raise ConfigError(f"--{what}-column: {source} has no column {given!r} "
                              f"(columns: {', '.join(map(str, frame.columns))})")
        return given
    lowered = {str(c).lower(): c for c in frame.columns}
    for name in names:
        if name in lowered:
            return lowered[name]
    return None


def _from_table(frame: Any, columns: Columns, source: str) -> Reference:
    """Long format (an id column, optionally a time column, one value column)
    or wide format (one series per numeric column)."""
    pd = require("pandas", "report", "A table reference")
    frame = frame.reset_index(drop=all(n is None for n in frame.index.names))
    id_col = _pick(frame, columns.id, ID_NAMES, "id", source)
    time_col = _pick(frame, columns.time, TIME_NAMES, "time", source)
    if time_col is None:
        times = [c for c in frame.columns if pd.api.types.is_datetime64_any_dtype(frame[c])]
        time_col = times[0] if times else None
    if time_col is not None:
        stamps = pd.to_datetime(frame[time_col], errors="coerce")
        if stamps.notna().any():
            frame = frame.assign(**{str(time_col): stamps}).sort_values(time_col, kind="stable")
    if id_col is not None:
        return _long(frame, id_col, time_col, columns.value, source)
    return _wide(frame, time_col, columns.value, source)


def _numeric(series: Any) -> np.ndarray:
    pd = require("pandas", "report", "A table reference")
    return np.asarray(pd.to_numeric(series, errors="coerce"), dtype=np.float64)


def _is_numeric(series: Any) -> bool:
    pd = require("pandas", "report", "A table reference")
    return bool(pd.api.types.is_numeric_dtype(series) and not pd.api.types.is_bool_dtype(series))


def _long(frame: Any, id_col: Any, time_col: Any, value_col: str | None, source: str) -> Reference:
    pd = require("pandas", "report", "A table reference")
    if value_col is None:
        value_col = _pick(frame, None, VALUE_NAMES, "value", source)
    if value_col is None:
        numeric = [c for c in frame.columns if c not in (id_col, time_col) and _is_numeric(frame[c])]
        if len(numeric) != 1:
            found = ", ".join(map(str, numeric)) or "none"
            raise ConfigError(f"--reference: {source} is in long format (id column {id_col!r}) "
                              f"and needs one numeric value column, found {found}; "
                              f"name it with --value-column")
        value_col = numeric[0]
    values = _numeric(frame[value_col])
    if not np.isfinite(values).any():
        raise ConfigError(f"--reference: {source} has no numeric value in column {value_col!r}")
    codes, uniques = pd.factorize(frame[id_col], sort=False)
    order = np.argsort(codes, kind="stable")  # rows of each id together, in time order
    codes = codes[order]
    kept = codes >= 0  # rows without an id are left out
    counts = np.bincount(codes[kept], minlength=len(uniques)).astype(np.int64)
    offsets = np.zeros(counts.size + 1, dtype=np.int64)
    np.cumsum(counts, out=offsets[1:])
    ref = Reference(source, values[order][kept], offsets, [str(u) for u in uniques])
    if time_col is not None:
        ref.freq = _infer_freq(frame[time_col].to_numpy()[order][kept][:offsets[1]])
    return ref


def _wide(frame: Any, time_col: Any, value_col: str | None, source: str) -> Reference:
    if value_col is not None:
        if value_col not in frame.columns:
            raise ConfigError(f"--value-column: {source} has no column {value_col!r}")
        chosen = [value_col]
    else:
        chosen = [c for c in frame.columns if c != time_col and _is_numeric(frame[c])]
    if not chosen:
        shown = ", ".join(repr(str(c)) for c in list(frame.columns)[:5])
        raise ConfigError(f"--reference: {source} has no numeric column (columns: {shown}"
                          + (" ..." if len(frame.columns) > 5 else "") + ")")
    names, arrays = [], []
    for c in chosen:
        x = _numeric(frame[c])
        seen = np.flatnonzero(np.isfinite(x))
        # series of different lengths share one time axis: trim the empty ends
        arrays.append(x[seen[0]:seen[-1] + 1] if seen.size else x[:0])
        names.append(str(c))
    ref = _from_arrays(names, arrays, source)
    skipped = [str(c) for c in frame.columns if c != time_col and c not in chosen]
    if skipped and value_col is None:
        ref.notes.append(f"non-numeric columns left out: {', '.join(skipped)}")
    if time_col is not None:
        ref.freq = _infer_freq(frame[time_col].to_numpy())
    return ref


def _infer_freq(stamps: np.ndarray) -> str | None:
    pd = require("pandas", "report", "A table reference")
    try:
        index = pd.DatetimeIndex(pd.Series(stamps).dropna().drop_duplicates())
        if index.size < 3:
            return None
        with warnings.catch_warnings():  # pandas is moving from a string to an offset
            warnings.simplefilter("ignore")
            freq = pd.infer_freq(index)
        return None if freq is None else str(getattr(freq, "freqstr", freq))
    except (TypeError, ValueError):
        return None


def _first_line(exc: BaseException) -> str:
    text = str(exc).strip().splitlines()
    return text[0] if text else type(exc).__name__
