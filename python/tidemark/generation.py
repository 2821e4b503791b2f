"""Generating series: chunks of a dataset, each series from its own seeds.

A file holds the plan's series in its own order (``tidemark.ordering``):
``series_at(plan, start, stop)`` says which series stand at positions
start..stop-1, and that depends on the plan alone, so every writer, a shard
written alone, and a stream of the dataset agree on it.  Series are
generated chunk by chunk of positions, so memory stays bounded by a chunk
whatever the number of series.  A series depends only on the plan and its
index (see ``tidemark.seeds``), never on chunking, sharding, its position or
the number of workers; ``regenerate_series`` rebuilds any one of them alone.

A chunk is a batch of records, one per series, held column by column;
``FIELDS`` lists what a record holds (values, calendar, labels, seeds, ...),
and every writer and reader derives its columns from that one list.

Labels: ``cp_indices`` (changepoint positions), ``anom_indices`` (anomaly
positions) with ``anom_kinds`` ("spike", "dip", "level_shift") and
``anom_extents`` (points each anomaly covers: a level shift its whole run)
aligned with them, and ``miss_indices``; each list is sorted and without
repeats.  ``scale`` is the unit the pattern amounts were multiplied by (see
``tidemark.patterns``).  The masks cover every affected point: ``anom_mask``
the whole extent of every anomaly.  A point may be both anomalous and
missing (the missing-value step runs last and may blank an anomaly): it
keeps both labels, so ``anom_mask & ~miss_mask`` gives the anomalies that
can be seen.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Iterator

import numpy as np

from tidemark.description import Plan, plan_from_config
from tidemark.ordering import order_of
from tidemark.patterns import ANOMALY_KINDS, anomaly_extents, spans_mask
from tidemark.seeds import GENERATOR_WORD, PATTERN_WORDS, START_WORD, lengths_from_words, words_of

LABELS = ("cp", "anom", "miss")


def series_at(plan: Plan, start: int, stop: int) -> tuple[np.ndarray, np.ndarray]:
    """(group index int32, series index int64) of positions start..stop-1 of the file."""
    order = order_of(plan.counts, plan.seed, plan.order)
    return order.locate(np.arange(start, stop, dtype=np.int64))


@dataclass
class Chunk:
    """The series at positions start..stop-1 of a file, one record per series,
    held column by column (see ``FIELDS``)."""

    plan: Plan
    start: int
    stop: int
    group: np.ndarray  # int32 index into plan.groups
    series: np.ndarray  # int64 series index: the item id, and what the seeds derive from
    words: np.ndarray  # (n, WORDS) uint64 seed words
    lengths: np.ndarray  # int64
    offsets: np.ndarray  # int64, n + 1
    values: np.ndarray  # float64, all series concatenated
    labels: dict[str, tuple[np.ndarray, np.ndarray]]  # name -> (flat int64, counts int64)
    timestamps: np.ndarray  # int64 milliseconds since 1970: each series' start
    kinds: np.ndarray  # int8 codes into ANOMALY_KINDS, aligned with labels["anom"]
    extents: np.ndarray  # int64 points each anomaly covers, aligned likewise
    scales: np.ndarray  # float64 per series: the unit of its pattern amounts

    def __len__(self) -> int:
        return self.stop - self.start

    def mask(self, name: str) -> np.ndarray:
        """Per-point flags: True at every point the label covers (the whole
        extent of an anomaly)."""
        flat, counts = self.labels[name]
        starts = np.repeat(self.offsets[:-1], counts) + flat
        if name == "anom":
            return spans_mask(self.values.size, starts, self.extents)
        out = np.zeros(self.values.size, dtype=bool)
        out[starts] = True
        return out

    def target(self) -> np.ndarray:
        """The values in the plan's dtype (float32 values are rounded once, here)."""
        if self.plan.dtype == "float32":
            return self.values.astype(np.float32)
        return self.values


@dataclass(frozen=True)
class Field:
    """One column of the records.

    ``kind`` says what ``get(chunk)`` returns:
    ``"id"`` int64 series indices, written as text; ``"series"`` one value per
    series (``dtype``); ``"category"`` int32 codes into ``names(plan)``;
    ``"target"`` the values (with ``chunk.offsets``); ``"list"`` (flat values,
    counts) per series, with ``names`` a list of categories (int8 codes into
    ``names(plan)``); ``"points"`` one value per point, aligned with the
    target.  ``when`` says whether a plan has the column (default: always)."""

    name: str
    kind: str
    dtype: str
    get: Callable[[Chunk], Any]
    when: Callable[[Plan], bool] | None = None
    names: Callable[[Plan], list[str]] | None = None


def _seed(word: int):
    return lambda chunk: np.ascontiguousarray(chunk.words[:, word])


def generator_names(plan: Plan) -> list[str]:
    return [g.spec.name for g in plan.groups]


def freq_names(plan: Plan) -> list[str]:
    return [g.freq.alias for g in plan.groups]


def kind_names(plan: Plan) -> list[str]:
    return list(ANOMALY_KINDS)


def _anomalies(chunk: Chunk, flat: np.ndarray):
    return flat, chunk.labels["anom"][1]


FIELDS: tuple[Field, ...] = (
    Field("item_id", "id", "str", lambda c: c.series),
    Field("start", "series", "datetime64[ms]", lambda c: c.timestamps.view("datetime64[ms]")),
    Field("freq", "category", "str", lambda c: c.group, names=freq_names),
    Field("target", "target", "float", lambda c: c.target()),
    Field("generator", "category", "str", lambda c: c.group, names=generator_names),
    Field("cp_indices", "list", "int64", lambda c: c.labels["cp"]),
    Field("anom_indices", "list", "int64", lambda c: c.labels["anom"]),
    Field("anom_kinds", "list", "str", lambda c: _anomalies(c, c.kinds), names=kind_names),
    Field("anom_extents", "list", "int64", lambda c: _anomalies(c, c.extents)),
    Field("miss_indices", "list", "int64", lambda c: c.labels["miss"]),
    Field("scale", "series", "float64", lambda c: c.scales),
    Field("gen_seed", "series", "uint64", _seed(GENERATOR_WORD)),
    *(Field(f"{name}_seed", "series", "uint64", _seed(w))
      for name, w in zip(LABELS, range(PATTERN_WORDS.start, PATTERN_WORDS.stop))),
    *(Field(f"{name}_mask", "points", "bool", lambda c, n=name: c.mask(n),
            lambda plan: plan.label_masks) for name in LABELS),
)


def fields(plan: Plan) -> list[Field]:
    """The columns of this plan's records, in file order."""
    return [f for f in FIELDS if f.when is None or f.when(plan)]


def _lengths(plan: Plan, group: np.ndarray, words: np.ndarray) -> np.ndarray:
    lengths = np.empty(group.size, dtype=np.int64)
    for g in np.unique(group):
        lo, hi = plan.groups[g].length
        mine = group == g
        lengths[mine] = lo if lo == hi else lengths_from_words(words[mine], lo, hi)
    return lengths


def _timestamps(plan: Plan, group: np.ndarray, words: np.ndarray) -> np.ndarray:
    out = np.empty(group.size, dtype=np.int64)
    for g in np.unique(group):
        mine = group == g
        out[mine] = plan.groups[g].starts.starts(words[mine, START_WORD])
    return out


def chunk_lengths(plan: Plan, start: int, stop: int) -> np.ndarray:
    group, series = series_at(plan, start, stop)
    return _lengths(plan, group, words_of(plan.seed, series))


def total_values(plan: Plan, start: int, stop: int) -> int:
    total = 0
    for a in range(start, stop, 1 << 20):
        total += int(chunk_lengths(plan, a, min(stop, a + (1 << 20))).sum())
    return total


def internal_failure(exc: BaseException) -> bool:
    return type(exc).__name__ == "InternalFailure" and type(exc).__module__ == "tidemark._lib"


BATCH_VALUES = 1 << 19  # values per native call: the native results are copied out and freed


def generate_chunk(plan: Plan, start: int, stop: int, n_workers: int | None = None) -> Chunk:
    """The series at positions start..stop-1 of the file, in one flat buffer.

    The native batch returns one array per series; they are generated a few
    MiB at a time, one spec per group, and copied into the chunk's buffer in
    file order, so that a chunk costs little more than its own bytes."""
    from tidemark._lib.batch import generate_multi_batch

    group, series = series_at(plan, start, stop)
    words = words_of(plan.seed, series)
    lengths = _lengths(plan, group, words)
    offsets = np.zeros(lengths.size + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    values = np.empty(int(offsets[-1]), dtype=np.float64)
    workers = plan.n_workers if n_workers is None else n_workers
    slots, configs = {}, {}
    for g in np.unique(group).tolist():
        grp = plan.groups[g]
        slots[g] = (np.array(grp.scalar_slots(), dtype=np.float64),
                    [np.array(a, dtype=np.float64) for a in grp.array_slots()])
        configs[g] = grp.pi_config()
    flats: dict[str, list[np.ndarray]] = {name: [] for name in LABELS}
    counts: dict[str, list[np.ndarray]] = {name: [] for name in LABELS}
    kinds: list[np.ndarray] = []
    scales = np.empty(lengths.size, dtype=np.float64)
    a = 0
    while a < lengths.size:  # series a..b-1 (chunk-local) in one native call
        b = max(a + 1, int(np.searchsorted(offsets, offsets[a] + BATCH_VALUES, "right")) - 1)
        b = min(b, lengths.size)
        batch_groups = group[a:b]
        members = [(g, a + np.flatnonzero(batch_groups == g)) for g in np.unique(batch_groups)]
        specs = []
        for g, idx in members:
            scalars, arrays = slots[int(g)]
            specs.append({
                "gen_type": plan.groups[g].spec.gen_type, "scalar_params": scalars,
                "array_params": arrays, "lengths": lengths[idx].astype(np.int32),
                "gen_seeds": np.ascontiguousarray(words[idx, GENERATOR_WORD]),
                "pi_seeds": np.ascontiguousarray(words[idx, PATTERN_WORDS]).reshape(-1),
                "pi_config": configs[int(g)],
            })
        results = generate_multi_batch(specs, workers)
        if len(members) == 1:
            ordered = results[0]
        else:  # back into file order
            ordered = [None] * (b - a)
            for (g, idx), inner in zip(members, results):
                for j, result in zip((idx - a).tolist(), inner):
                    ordered[j] = result
        del results
        np.concatenate([r["values"] for r in ordered], out=values[offsets[a]:offsets[b]])
        # the index arrays share one owner with their series' values: copy
        # them out now so that the native buffers are freed with this batch
        for name in LABELS:
            parts = [r[f"{name}_indices"] for r in ordered]
            flats[name].append(np.concatenate(parts).astype(np.int64, copy=False))
            counts[name].append(np.fromiter(map(len, parts), np.int64, len(parts)))
        kinds.append(np.concatenate([r["anom_kinds"] for r in ordered]).astype(np.int8))
        scales[a:b] = [r["scale"] for r in ordered]
        del ordered, parts
        a = b
    labels = {}
    for name in LABELS:
        labels[name] = (np.concatenate(flats[name]) if flats[name] else np.empty(0, np.int64),
                        np.concatenate(counts[name]) if counts[name] else np.empty(0, np.int64))
    kind = np.concatenate(kinds) if kinds else np.empty(0, np.int8)
    return Chunk(plan, start, stop, group, series, words, lengths, offsets, values, labels,
                 _timestamps(plan, group, words), kind,
                 _extents(plan, group, lengths, labels["anom"], kind), scales)


def _extents(plan: Plan, group: np.ndarray, lengths: np.ndarray,
             anom: tuple[np.ndarray, np.ndarray], kinds: np.ndarray) -> np.ndarray:
    positions, counts = anom
    owner = np.repeat(np.arange(lengths.size), counts)
    durations = np.array([g.patterns["level_shift_duration"] for g in plan.groups],
                         dtype=np.int64)
    return anomaly_extents(positions, kinds, lengths[owner] - positions,
                           durations[group[owner]])


def iter_chunks(plan: Plan, ranges) -> Iterator[Chunk]:
    """The chunks of the given ranges, in order; the next one is generated on
    a background thread while the caller writes the current one (the native
    batch and the writers both release the interpreter lock)."""
    from concurrent.futures import ThreadPoolExecutor

    ranges = list(ranges)
    if len(ranges) < 2:
        for a, b in ranges:
            yield generate_chunk(plan, a, b)
        return
    with ThreadPoolExecutor(1, thread_name_prefix="tidemark-chunk") as pool:
        pending = pool.submit(generate_chunk, plan, *ranges[0])
        try:
            for a, b in ranges[1:]:
                chunk = pending.result()
                pending = pool.submit(generate_chunk, plan, a, b)
                yield chunk
                del chunk
            yield pending.result()
        finally:
            pending.cancel()


@dataclass(frozen=True)
class RunStats:
    """What a run made, summed over chunks: labels and the rates achieved
    beside those asked for (each over the series whose step is on)."""

    values: int = 0
    changepoints: int = 0
    changepoints_drawn: int = 0  # num_changepoints per series: equal positions merge
    anomalies: tuple[int, ...] = (0,) * len(ANOMALY_KINDS)  # by kind
    anomalies_asked: float = 0.0  # fraction times length, summed
    anomalies_drawn: int = 0  # that rounded down; clipping may undo (and unlabel) some
    anomalous_points: int = 0
    anomaly_scope: int = 0  # values of series with anomalies on
    missing: int = 0
    missing_asked: float = 0.0  # rate times length, summed
    missing_scope: int = 0

    def __add__(self, other: RunStats) -> RunStats:
        return RunStats(*(tuple(a + b for a, b in zip(x, y)) if isinstance(x, tuple)
                          else x + y for x, y in zip(self.astuple(), other.astuple())))

    def astuple(self) -> tuple:
        return tuple(getattr(self, f) for f in self.__dataclass_fields__)


def chunk_stats(chunk: Chunk) -> RunStats:
    """The labels of a chunk and the rates they achieve (see ``RunStats``)."""
    plan, lengths = chunk.plan, chunk.lengths
    per_group = [g.patterns for g in plan.groups]

    def setting(key, on=None):
        return np.array([p[key] if (on is None or p[on]) else 0 for p in per_group])[chunk.group]

    anomalies_on = setting("anomalies").astype(bool)
    missing_on = setting("missing_data").astype(bool)
    fraction = setting("anomaly_fraction", "anomalies").astype(np.float64)
    rate = setting("missing_rate", "missing_data").astype(np.float64)
    drawn = np.floor(fraction * np.minimum(lengths, 2**31 - 1)).astype(np.int64)
    return RunStats(
        values=int(chunk.values.size),
        changepoints=int(chunk.labels["cp"][0].size),
        changepoints_drawn=int(setting("num_changepoints", "changepoints").sum()),
        anomalies=tuple(np.bincount(chunk.kinds, minlength=len(ANOMALY_KINDS)).tolist()),
        anomalies_asked=float((fraction * lengths)[anomalies_on].sum()),
        anomalies_drawn=int(np.minimum(drawn, lengths).sum()),
        anomalous_points=int(chunk.mask("anom").sum()) if chunk.kinds.size else 0,
        anomaly_scope=int(lengths[anomalies_on].sum()),
        missing=int(chunk.labels["miss"][0].size),
        missing_asked=float((np.minimum(rate, 1.0) * lengths)[missing_on].sum()),
        missing_scope=int(lengths[missing_on].sum()))


def chunk_ranges(start: int, stop: int, size: int) -> Iterator[tuple[int, int]]:
    for a in range(start, stop, size):
        yield a, min(stop, a + size)


def offsets_of(counts: np.ndarray) -> np.ndarray:
    out = np.zeros(counts.size + 1, dtype=np.int64)
    np.cumsum(counts, out=out[1:])
    return out


def split(flat: np.ndarray, offsets: np.ndarray) -> list[np.ndarray]:
    """Views of flat, one per series."""
    offsets = offsets.tolist()
    return [flat[a:b] for a, b in zip(offsets[:-1], offsets[1:])]


def chunk_columns(chunk: Chunk) -> dict[str, Any]:
    """The chunk's records column by column, as a reader gives them back:
    text and category columns as object arrays of str, per-series values as
    arrays, lists as one array per series (views of the chunk's buffers)."""
    out: dict[str, Any] = {}
    for f in fields(chunk.plan):
        value = f.get(chunk)
        if f.kind == "id":
            out[f.name] = np.array(list(map(str, value.tolist())), dtype=object)
        elif f.kind == "category":
            out[f.name] = np.array(f.names(chunk.plan), dtype=object)[value]
        elif f.kind == "series":
            out[f.name] = value
        elif f.kind == "list":
            flat = value[0] if f.names is None else np.array(f.names(chunk.plan),
                                                             dtype=object)[value[0]]
            out[f.name] = split(flat, offsets_of(value[1]))
        else:  # target, points
            out[f.name] = split(value, chunk.offsets)
    return out


def records(columns: dict[str, Any]) -> Iterator[dict[str, Any]]:
    """One dict per series from columns (see ``chunk_columns``)."""
    names = list(columns)
    cols = [c if isinstance(c, list) or c.dtype.kind == "M" else c.tolist()
            for c in columns.values()]
    for row in zip(*cols):
        yield dict(zip(names, row))


def regenerate_series(source, i: int) -> dict[str, Any]:
    """The series at position i of the file, generated afresh from a
    description, a metadata dict or a Plan.

    Gives the same bits as the series stored in the dataset."""
    plan = source if isinstance(source, Plan) else plan_from_config(
        source.get("config", source))
    if not 0 <= i < plan.total:
        raise IndexError(f"series {i} out of range (the dataset has {plan.total})")
    chunk = generate_chunk(plan, i, i + 1, n_workers=1)
    return next(records(chunk_columns(chunk)))
