"""Generating series: chunks of a dataset, each series from its own seeds.

Series are generated chunk by chunk, so memory stays bounded by a chunk
whatever the number of series.  Series ``i`` depends only on the plan and
``i`` (see ``tidemark.seeds``), never on chunking, sharding or the number of
workers; ``regenerate_series`` rebuilds any one of them alone.
"""

from __future__ import annotations

import os
import threading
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
        codes[lo - start:hi - start] = group.spec.code
    offsets = np.zeros(lengths.size + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    values = np.empty(int(offsets[-1]), dtype=np.float64)
    flats: dict[str, list[np.ndarray]] = {name: [] for name in LABELS}
    counts: dict[str, list[np.ndarray]] = {name: [] for name in LABELS}
    pi_config = plan.pi_config()
    workers = plan.n_workers if n_workers is None else n_workers
    slots = {id(g): g.spec.batch_slots(g.params) for g, _, _ in pieces if not g.spec.direct}
    a = 0
    while a < lengths.size:  # series a..b-1 (chunk-local) in one native call
        b = max(a + 1, int(np.searchsorted(offsets, offsets[a] + BATCH_VALUES, "right")) - 1)
        b = min(b, lengths.size)
        specs, runs = [], []
        for group, lo, hi in _pieces(plan, start + a, start + b):
            i, j = lo - start, hi - start
            if group.spec.direct:  # no batch code: its native function, on worker threads
                runs.append(("direct", direct_series(group, lengths[i:j], words[i:j],
                                                     pi_config, workers)))
                continue
            scalars, arrays = slots[id(group)]
            runs.append(("batch", len(specs)))
            specs.append({
                "gen_type": group.spec.batch_code, "scalar_params": scalars,
                "array_params": arrays, "lengths": lengths[i:j].astype(np.int32),
                "gen_seeds": np.ascontiguousarray(words[i:j, 1]),
                "pi_seeds": np.ascontiguousarray(words[i:j, 2:5]).reshape(-1),
                "pi_config": pi_config,
            })
        batched = generate_multi_batch(specs, workers) if specs else []
        s = a
        batch_parts: dict[str, list[np.ndarray]] = {name: [] for name in LABELS}
        for how, run in runs:
            for series in (batched[run] if how == "batch" else run):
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
        source.get("config", source), stored="config" in source)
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
    return {g.spec.code: g.spec.name for g in plan.groups}


# --- generators without a batch code --------------------------------------------------------
#
# iot_sensor, daily_active_users, var_process and copula are not known to the
# batch engine.  Their series are made by their own native functions (each
# releases the interpreter lock), a run of series per task on a thread pool,
# and patterned by the native pattern functions in the order and with the
# seeds the batch engine uses: changepoints, anomalies, missing values.  A
# series equals the direct call with the same seed word, bit for bit.

_POOLS: dict[int, Any] = {}
_POOLS_LOCK = threading.Lock()


def _forget_pools() -> None:
    """A forked child has none of the parent's threads: it builds its own pools."""
    global _POOLS_LOCK
    _POOLS.clear()
    _POOLS_LOCK = threading.Lock()


os.register_at_fork(after_in_child=_forget_pools)
EMPTY_INDICES = np.empty(0, dtype=np.int64)


def _thread_pool(workers: int):
    from concurrent.futures import ThreadPoolExecutor

    n = workers or os.cpu_count() or 1
    with _POOLS_LOCK:
        if n not in _POOLS:
            _POOLS[n] = ThreadPoolExecutor(n, thread_name_prefix="tidemark-direct")
        return _POOLS[n], n


def _patterned(values: np.ndarray, seeds: np.ndarray, cfg: dict[str, Any]) -> dict[str, Any]:
    """The batch engine's pattern step, by the native pattern functions."""
    from tidemark._lib import pattern_injection as pi

    out = {"values": values, "cp_indices": EMPTY_INDICES, "anom_indices": EMPTY_INDICES,
           "miss_indices": EMPTY_INDICES}
    floats = np.float64
    if cfg.get("changepoints"):
        _, info = pi.add_changepoints(
            values, int(seeds[0]), cfg["num_changepoints"],
            np.asarray(cfg.get("changepoint_locations", []), floats), cfg["changepoint_type"],
            np.asarray(cfg.get("changepoint_level_changes", []), floats),
            np.asarray(cfg.get("changepoint_trend_changes", []), floats),
            np.asarray(cfg.get("changepoint_variance_changes", []), floats))
        out["cp_indices"] = info["changepoint_indices"]
    if cfg.get("anomalies"):
        _, info = pi.add_anomalies(
            values, int(seeds[1]), list(cfg["anomaly_types"]), cfg["anomaly_fraction"],
            cfg.get("spike_magnitude", 0.0), cfg.get("dip_magnitude", 0.0),
            cfg.get("level_shift_magnitude", 0.0), cfg.get("level_shift_duration", 0))
        out["anom_indices"] = info["anomaly_indices"]
    if cfg.get("missing_data"):
        _, info = pi.add_missingness(
            values, int(seeds[2]), cfg["missing_pattern"], cfg["missing_rate"],
            cfg.get("missing_block_size", 1), cfg.get("missing_seasonal_period", 1))
        out["miss_indices"] = info["missing_indices"]
    return out


def direct_series(group, lengths: np.ndarray, words: np.ndarray, pi_config: dict[str, Any],
                  workers: int) -> list[dict[str, Any]]:
    """The series of a group without batch code, in order (dicts shaped like the
    batch engine's)."""
    spec = group.spec
    function = spec.native_function()
    kwargs = spec.native_kwargs(group.params)

    def run(a: int, b: int) -> list[dict[str, Any]]:
        out = []
        for k in range(a, b):
            values = function(length=int(lengths[k]), seed=int(words[k, 1]), **kwargs)
            if spec.returns_flags:
                values = values[0]
            out.append(_patterned(values, words[k, 2:5], pi_config))
        return out

    n = lengths.size
    pool, size = _thread_pool(workers)
    if n < 2 or size == 1:
        return run(0, n)
    step = max(1, -(-n // (4 * size)))  # a few runs per worker balance uneven lengths
    futures = [pool.submit(run, a, min(n, a + step)) for a in range(0, n, step)]
    try:
        return [series for f in futures for series in f.result()]
    finally:
        for f in futures:
            f.cancel()
