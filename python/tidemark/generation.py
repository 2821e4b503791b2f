"""Generating series: chunks of a dataset, each series from its own seeds.

Series are generated chunk by chunk, so memory stays bounded by a chunk
whatever the number of series.  Series ``i`` depends only on the plan and
``i`` (see ``tidemark.seeds``), never on chunking, sharding or the number of
workers; ``regenerate_series`` rebuilds any one of them alone.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Iterator

import numpy as np

from tidemark.description import Plan, plan_from_config
from tidemark.seeds import lengths_from_words, series_words

LABELS = ("cp", "anom", "miss")


@dataclass
class Chunk:
    start: int
    stop: int
    generator: np.ndarray  # int32 batch codes
    words: np.ndarray  # (n, 5) uint64 seed words
    lengths: np.ndarray  # int64
    offsets: np.ndarray  # int64, n + 1
    values: np.ndarray  # float64, all series concatenated
    labels: dict[str, tuple[np.ndarray, np.ndarray]]  # name -> (flat int64, counts int64)

    def mask(self, name: str) -> np.ndarray:
        """Per-point flags: True at each reported position of that label."""
        flat, counts = self.labels[name]
        out = np.zeros(self.values.size, dtype=bool)
        out[np.repeat(self.offsets[:-1], counts) + flat] = True
        return out


def _pieces(plan: Plan, start: int, stop: int):
    """(group, group-local start, group-local stop) overlapping [start, stop)."""
    for group, first in zip(plan.groups, plan.starts):
        lo, hi = max(start, first), min(stop, first + group.n_series)
        if lo < hi:
            yield group, lo, hi


def chunk_lengths(plan: Plan, start: int, stop: int) -> np.ndarray:
    parts = []
    for group, lo, hi in _pieces(plan, start, stop):
        if group.length[0] == group.length[1]:
            parts.append(np.full(hi - lo, group.length[0], dtype=np.int64))
        else:
            parts.append(lengths_from_words(series_words(plan.seed, lo, hi), *group.length))
    return np.concatenate(parts) if parts else np.empty(0, np.int64)


def total_values(plan: Plan, start: int, stop: int) -> int:
    total = 0
    for a in range(start, stop, 1 << 20):
        total += int(chunk_lengths(plan, a, min(stop, a + (1 << 20))).sum())
    return total


def internal_failure(exc: BaseException) -> bool:
    return type(exc).__name__ == "InternalFailure" and type(exc).__module__ == "tidemark._lib"


BATCH_VALUES = 1 << 19  # values per native call: the native results are copied out and freed


def generate_chunk(plan: Plan, start: int, stop: int, n_workers: int | None = None) -> Chunk:
    """Series start..stop-1 of the plan, in one flat buffer.

    The native batch returns one array per series; they are generated a few
    MiB at a time and copied into the chunk's buffer, so that a chunk costs
    little more than its own bytes."""
    from tidemark._lib.batch import generate_multi_batch

    words = series_words(plan.seed, start, stop)
    pieces = list(_pieces(plan, start, stop))
    lengths = np.empty(stop - start, dtype=np.int64)
    codes = np.empty(stop - start, dtype=np.int32)
    for group, lo, hi in pieces:
        w = words[lo - start:hi - start]
        lengths[lo - start:hi - start] = (
            lengths_from_words(w, *group.length) if group.length[0] != group.length[1]
            else group.length[0])
        codes[lo - start:hi - start] = group.spec.gen_type
    offsets = np.zeros(lengths.size + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    values = np.empty(int(offsets[-1]), dtype=np.float64)
    flats: dict[str, list[np.ndarray]] = {name: [] for name in LABELS}
    counts: dict[str, list[np.ndarray]] = {name: [] for name in LABELS}
    pi_config = plan.pi_config()
    workers = plan.n_workers if n_workers is None else n_workers
    slots = {id(g): (np.array(g.scalar_slots(), dtype=np.float64),
                     [np.array(a, dtype=np.float64) for a in g.array_slots()])
             for g, _, _ in pieces}
    a = 0
    while a < lengths.size:  # series a..b-1 (chunk-local) in one native call
        b = max(a + 1, int(np.searchsorted(offsets, offsets[a] + BATCH_VALUES, "right")) - 1)
        b = min(b, lengths.size)
        specs = []
        for group, lo, hi in _pieces(plan, start + a, start + b):
            i, j = lo - start, hi - start
            scalars, arrays = slots[id(group)]
            specs.append({
                "gen_type": group.spec.gen_type, "scalar_params": scalars,
                "array_params": arrays, "lengths": lengths[i:j].astype(np.int32),
                "gen_seeds": np.ascontiguousarray(words[i:j, 1]),
                "pi_seeds": np.ascontiguousarray(words[i:j, 2:5]).reshape(-1),
                "pi_config": pi_config,
            })
        s = a
        batch_parts: dict[str, list[np.ndarray]] = {name: [] for name in LABELS}
        for inner in generate_multi_batch(specs, workers):
            for series in inner:
                values[offsets[s]:offsets[s + 1]] = series["values"]
                for name in LABELS:
                    batch_parts[name].append(series[f"{name}_indices"])
                s += 1
        # the index arrays share one owner with their series' values: copy
        # them out now so that the native buffers are freed with this batch
        for name, parts in batch_parts.items():
            counts[name].append(np.fromiter((p.size for p in parts), np.int64, len(parts)))
            flats[name].append(np.concatenate(parts).astype(np.int64, copy=False))
        del batch_parts
        a = b
    labels = {}
    for name in LABELS:
        labels[name] = (np.concatenate(flats[name]) if flats[name] else np.empty(0, np.int64),
                        np.concatenate(counts[name]) if counts[name] else np.empty(0, np.int64))
    return Chunk(start, stop, codes, words, lengths, offsets, values, labels)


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


def chunk_stats(chunk: Chunk) -> tuple[int, ...]:
    """Values, changepoints, anomalies and missing values of a chunk."""
    return (chunk.values.size, *(chunk.labels[n][0].size for n in LABELS))


def chunk_ranges(start: int, stop: int, size: int) -> Iterator[tuple[int, int]]:
    for a in range(start, stop, size):
        yield a, min(stop, a + size)


def regenerate_series(source, i: int) -> dict[str, Any]:
    """Series i generated afresh from a description, metadata dict or Plan.

    Gives the same bits as the series stored in the dataset."""
    plan = source if isinstance(source, Plan) else plan_from_config(
        source.get("config", source))
    if not 0 <= i < plan.total:
        raise IndexError(f"series {i} out of range (the dataset has {plan.total})")
    chunk = generate_chunk(plan, i, i + 1, n_workers=1)
    return _series_of_chunk(plan, chunk, 0)


def _series_of_chunk(plan: Plan, chunk: Chunk, j: int) -> dict[str, Any]:
    a, b = chunk.offsets[j], chunk.offsets[j + 1]
    out = {"item_id": chunk.start + j, "generator": code_names(plan)[int(chunk.generator[j])],
           "values": chunk.values[a:b].copy()}
    for name in LABELS:
        flat, counts = chunk.labels[name]
        first = int(counts[:j].sum())
        out[f"{name}_indices"] = flat[first:first + counts[j]].copy()
    out["gen_seed"] = int(chunk.words[j, 1])
    out["pi_seeds"] = chunk.words[j, 2:5].copy()
    return out


def code_names(plan: Plan) -> dict[int, str]:
    return {g.spec.gen_type: g.spec.name for g in plan.groups}
