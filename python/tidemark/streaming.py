"""Series straight into training: a dataset's series as an iterable of batches.

``stream(description)`` gives the series of a dataset description (a TOML
path, or the same structure as a dict) batch by batch, without writing a
file.  Series i of the stream is series i of ``tidemark generate`` with the
same description and seed, bit for bit, in the file's order: both come from
the same chunks (``tidemark.generation.generate_chunk``), and a batch holds
the same fields as ``tidemark.load_dataset(...).batches()`` gives back from
the file (values, calendar, labels, seeds).

A description whose groups give a ``weight`` instead of ``n_series`` is a
mixture: each series draws its group from its own seed words, so any stretch
of the stream can be reproduced alone, and without a top-level ``n_series``
the stream never ends.

A stream splits into disjoint shares without any coordination: ``shard=(k,
n)`` keeps every n-th series from the k-th on; explicit ``rank`` and
``world_size`` (distributed training) and, inside a PyTorch ``DataLoader``
worker, the worker's id and count split it further.  The union of all
shares is exactly the unsharded stream.  The next chunk is generated on a
background thread while the consumer works on the current one (the native
batch runs without the interpreter lock).
"""

from __future__ import annotations

import operator
import sys
from collections.abc import Iterator
from pathlib import Path
from typing import Any, Union

import numpy as np

from tidemark._convert import SeedLike, native_seed
from tidemark.description import Plan, plan_of
from tidemark.generation import chunk_columns, concat_columns, iter_chunks, slice_columns
from tidemark.seeds import MAX_INDEX, MAX_SERIES

__all__ = ["Stream", "stream"]

Batch = dict[str, Any]
Description = Union[str, Path, dict[str, Any], Plan]

CHUNK_VALUES = 1 << 20  # values generated per chunk, about: 8 MiB, a few batches
MAX_WORKERS = 4096
_SHUFFLE_TAG = MAX_SERIES + 1  # spawn key of the shuffle, apart from series and order keys


def _whole(name: str, value: Any, low: int, high: int | None = None) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if n < low or (high is not None and n > high):
        bound = f">= {low}" if high is None else f"in [{low}, {high}]"
        raise ValueError(f"{name} must be {bound}, got {n}")
    return n


def _share(name: str, value: Any) -> tuple[int, int]:
    """A (k, n) share: every n-th series from the k-th."""
    if not isinstance(value, (tuple, list)) or len(value) != 2:
        raise TypeError(f"{name} must be a pair (k, n), got {value!r}")
    n = _whole(f"{name}[1]", value[1], 1)
    return _whole(f"{name}[0]", value[0], 0, n - 1), n


def _dataloader_worker() -> tuple[int, int]:
    """(id, count) of the PyTorch DataLoader worker this runs in, else (0, 1).

    A DataLoader worker has torch imported already; torch is never imported
    here otherwise (it is no dependency)."""
    data = sys.modules.get("torch.utils.data")
    info = data.get_worker_info() if data is not None else None
    return (int(info.id), int(info.num_workers)) if info is not None else (0, 1)


class Stream:
    """An iterable over batches of a description's series (see :func:`stream`).

    Each ``iter()`` starts again from ``start``; in a PyTorch DataLoader worker
    it yields that worker's share.  Picklable: worker processes rebuild it
    from its resolved description."""

    def __init__(self, plan: Plan, *, batch_size: int, start: int, stop: int | None,
                 shard: tuple[int, int], rank: int, world_size: int, shuffle_buffer: int,
                 shuffle_seed: int, n_workers: int):
        self.plan = plan
        self.batch_size = batch_size
        self.start = start
        self.stop = stop
        self.shard = shard
        self.rank = rank
        self.world_size = world_size
        self.shuffle_buffer = shuffle_buffer
        self.shuffle_seed = shuffle_seed
        self.n_workers = n_workers

    def __reduce__(self) -> tuple[Any, ...]:
        return (_rebuild, (self.plan.describe(), self._settings()))

    def _settings(self) -> dict[str, Any]:
        return {"batch_size": self.batch_size, "start": self.start, "stop": self.stop,
                "shard": self.shard, "rank": self.rank, "world_size": self.world_size,
                "shuffle_buffer": self.shuffle_buffer, "shuffle_seed": self.shuffle_seed,
                "n_workers": self.n_workers}

    def share(self) -> tuple[int, int]:
        """(k, n): this iteration takes every n-th position from start + k.  The
        explicit shard's series are split by rank (every world_size-th from
        the rank-th), and those by DataLoader worker in the same way."""
        k, n = self.shard
        for index, count in ((self.rank, self.world_size), _dataloader_worker()):
            k, n = k + n * index, n * count
        return k, n

    def positions(self) -> range:
        """The file positions this iteration yields, in order (before shuffling)."""
        k, n = self.share()
        stop = MAX_INDEX + 1 if self.stop is None else self.stop
        return range(min(self.start + k, stop), stop, n)

    def __iter__(self) -> Iterator[Batch]:
        batches = self._batches()
        if self.shuffle_buffer:
            k, n = self.share()
            batches = _shuffled(batches, self.shuffle_buffer, self.batch_size,
                                np.random.default_rng(np.random.SeedSequence(
                                    self.shuffle_seed, spawn_key=(_SHUFFLE_TAG, k, n))))
        return batches

    def _batches(self) -> Iterator[Batch]:
        positions = self.positions()
        size = self.batch_size
        longest = max(g.length[1] for g in self.plan.groups)
        per_chunk = size * max(1, CHUNK_VALUES // (size * longest))
        step = positions.step
        ranges = ((a, min(positions.stop, a + per_chunk * step))
                  for a in range(positions.start, positions.stop, per_chunk * step))
        for columns in iter_chunks(self.plan, ranges, self.n_workers, step, ahead=2,
                                   then=chunk_columns):
            n = len(columns["item_id"])
            for a in range(0, n, size):
                yield slice_columns(columns, a, min(n, a + size)) if n > size else columns

    def __repr__(self) -> str:
        groups = ", ".join(g.spec.name for g in self.plan.groups)
        end = "endless" if self.stop is None else f"stop={self.stop}"
        return (f"<tidemark.Stream of {groups}: seed={self.plan.seed}, start={self.start}, "
                f"{end}, batch_size={self.batch_size}>")


def _rebuild(description: dict[str, Any], settings: dict[str, Any]) -> Stream:
    return Stream(plan_of(description), **settings)


def _shuffled(batches: Iterator[Batch], size: int, batch_size: int,
              rng: np.random.Generator) -> Iterator[Batch]:
    """The series of ``batches`` through a shuffle buffer of ``size`` series:
    each arriving series takes the place of a uniformly drawn one, which goes
    out; at the end the rest go out in random order.  Rows are (batch, index)
    references, so only the batches still referenced stay in memory."""
    held: dict[int, Batch] = {}  # batch number -> its columns
    refs: dict[int, int] = {}  # batch number -> rows of it in the buffer or waiting
    buffer: list[tuple[int, int]] = []
    out: list[tuple[int, int]] = []
    number = 0
    for batch in batches:
        n = len(batch["item_id"])
        held[number] = batch
        refs[number] = n
        rows = [(number, j) for j in range(n)]
        number += 1
        fill = min(n, size - len(buffer))
        buffer.extend(rows[:fill])
        draws = rng.integers(0, size, n - fill).tolist() if n > fill else []
        for row, slot in zip(rows[fill:], draws):
            out.append(buffer[slot])
            buffer[slot] = row
        while len(out) >= batch_size:
            yield _gather(held, refs, out[:batch_size])
            del out[:batch_size]
    out.extend(buffer[i] for i in rng.permutation(len(buffer)).tolist())
    for a in range(0, len(out), batch_size):
        yield _gather(held, refs, out[a:a + batch_size])


def _gather(held: dict[int, Batch], refs: dict[int, int], rows: list[tuple[int, int]]) -> Batch:
    """One batch of the given rows; batches with no rows left are dropped."""
    numbers = np.array([b for b, _ in rows], dtype=np.int64)
    index = np.array([j for _, j in rows], dtype=np.int64)
    first = held[rows[0][0]]
    out: Batch = {}
    for name, column in first.items():
        if isinstance(column, list):
            out[name] = [held[b][name][j] for b, j in rows]
            continue
        gathered = np.empty(len(rows), dtype=column.dtype)
        for b in np.unique(numbers).tolist():
            mine = numbers == b
            gathered[mine] = held[b][name][index[mine]]
        out[name] = gathered
    for b in numbers.tolist():
        refs[b] -= 1
        if not refs[b]:
            del refs[b], held[b]
    return out


def stream(description: Description, *, seed: SeedLike = None, batch_size: int = 256,
           start: int = 0, stop: int | None = None, shard: tuple[int, int] | None = None,
           rank: int | None = None, world_size: int | None = None, shuffle_buffer: int = 0,
           shuffle_seed: SeedLike = None, n_workers: int = 0) -> Stream:
    """The series of a dataset description, batch by batch, without a file.

    Parameters
    ----------
    description : str, pathlib.Path, dict or Plan
        A TOML file as ``tidemark generate --config`` reads, or the same
        structure as a dict.  Groups with ``weight`` instead of ``n_series``
        make a mixture: each series draws its group from its own seeds; with
        no top-level ``n_series`` the stream is endless.
    seed : int, numpy.random.SeedSequence, numpy.random.Generator or None
        Replaces the description's master seed (``None``: keep it).
    batch_size : int, default 256
        Series per batch (the last batch of a finite stream may hold fewer).
    start, stop : int
        File positions ``start`` .. ``stop - 1``; ``stop=None`` is the end of
        the dataset, or never for an endless mixture.
    shard : (k, n), optional
        Every n-th series from position ``start + k`` on.
    rank, world_size : int, optional
        This process's share in distributed training (``(rank, world_size)``
        splits the shard further).  Inside a PyTorch DataLoader worker the
        share is split once more by worker, detected automatically.
    shuffle_buffer : int, default 0
        Pass the series through a shuffle buffer of this many series (0: file
        order).  Seeded by ``shuffle_seed`` (default: the master seed) and
        the share, so a shuffled stream is reproducible too.
    n_workers : int, default 0
        Native worker threads generating each chunk; 0 uses one per processor.
        The series never depend on it.

    Returns
    -------
    Stream
        An iterable of batches: dicts with the fields of the dataset files
        (``item_id``, ``start``, ``freq``, ``target``, ``generator``,
        ``cp_indices``, ``anom_indices`` with ``anom_kinds`` and
        ``anom_extents``, ``miss_indices``, ``scale``, the seeds, and the
        masks with ``label_masks``) as ``Dataset.batches`` gives them: one
        array per batch for per-series fields, a list of arrays (one per
        series) for ``target``, the labels and the masks.

    Examples
    --------
    >>> import tidemark
    >>> mix = {"seed": 7, "generators": [
    ...     {"type": "random_walk", "weight": 0.9, "length": [64, 128]},
    ...     {"type": "seasonal", "weight": 0.1, "length": 96}]}
    >>> batch = next(iter(tidemark.stream(mix, batch_size=32)))
    >>> len(batch["target"]), batch["item_id"][0]
    (32, '0')
    """
    plan = plan_of(description, None if seed is None else native_seed(seed))
    batch_size = _whole("batch_size", batch_size, 1)
    start = _whole("start", start, 0, MAX_INDEX)
    total = plan.total
    if stop is None:
        stop = total
    else:
        stop = _whole("stop", stop, start, MAX_INDEX + 1)
        if total is not None and stop > total:
            raise ValueError(f"stop must be <= {total} (the description's number of series), "
                             f"got {stop}")
    if total is not None and start > total:
        raise ValueError(f"start must be <= {total} (the description's number of series), "
                         f"got {start}")
    if (rank is None) != (world_size is None):
        raise ValueError("rank and world_size go together: give both or neither")
    if world_size is not None:
        world_size = _whole("world_size", world_size, 1)
        rank = _whole("rank", rank, 0, world_size - 1)
    return Stream(
        plan, batch_size=batch_size, start=start, stop=stop,
        shard=(0, 1) if shard is None else _share("shard", shard),
        rank=rank or 0, world_size=world_size or 1,
        shuffle_buffer=_whole("shuffle_buffer", shuffle_buffer, 0),
        shuffle_seed=plan.seed if shuffle_seed is None else native_seed(shuffle_seed),
        n_workers=_whole("n_workers", n_workers, 0, MAX_WORKERS))
