"""The order of the series in a dataset file.

A dataset's series are numbered group after group (series 0 .. n_0 - 1 are
the first group's, and so on): that number is the series' item id and picks
its seed words.  A file holds them in another order, by default
*interleaved*: every stretch of the file holds the groups in their overall
proportions, so a trainer reading shard by shard sees the whole mix.  The
series at position p of the file is

    group g, rank r = interleave(p)              exact proportions per window
    series          = first of g + permute_g(r)  a seeded bijection of the group

Both steps are computed for any set of positions without materialising a
permutation, so the order scales to 2**32 series, costs a few operations per
series, and any position can be located alone.

Interleave: the groups with series are the leaves of a balanced binary tree.
At a node holding n series, n_l of them in its left subtree, position q of
the node goes left iff floor(((q + 1) n_l + c) / n) > floor((q n_l + c) / n)
and then has rank floor((q n_l + c) / n) on the left (else q minus that on
the right).  Any window of w consecutive positions of a node holds w n_l / n
left series up to one, so a group at depth d deviates from its share of any
window by less than d + 1 series.  The phase c in [0, n) of each node is
drawn from the master seed.

Permutation inside a group of n series: a four-round Feistel network on the
smallest even number of bits covering n, keyed from the master seed and the
group, applied again while the value is n or more (cycle walking, which
keeps it a bijection of [0, n)).
"""

from __future__ import annotations

from functools import lru_cache

import numpy as np

from tidemark.seeds import MAX_SERIES

ORDERS = ("interleaved", "grouped")
_ROUNDS = 4
_M1 = np.uint64(0xBF58476D1CE4E5B9)
_M2 = np.uint64(0x94D049BB133111EB)


def _keys(seed: int, tag: int, n: int) -> np.ndarray:
    """n words for one use, apart from every series' words (whose spawn key is
    one index below 2**32)."""
    return np.random.SeedSequence(seed, spawn_key=(MAX_SERIES, tag)).generate_state(
        max(n, 1), np.uint64)


def _mix(x: np.ndarray) -> np.ndarray:
    """A 64-bit finaliser: every output bit depends on every input bit."""
    x = (x ^ (x >> np.uint64(30))) * _M1
    x = (x ^ (x >> np.uint64(27))) * _M2
    return x ^ (x >> np.uint64(31))


def _feistel(x: np.ndarray, half: int, keys: np.ndarray) -> np.ndarray:
    mask = np.uint64((1 << half) - 1)
    left, right = x >> np.uint64(half), x & mask
    for key in keys:
        left, right = right, left ^ (_mix(right ^ key) & mask)
    return (left << np.uint64(half)) | right


def permute(ranks: np.ndarray, n: int, keys: np.ndarray) -> np.ndarray:
    """A seeded bijection of [0, n) applied to ranks (uint64, all < n)."""
    if n <= 1:
        return ranks.copy()
    half = max(1, ((n - 1).bit_length() + 1) // 2)
    out = _feistel(ranks, half, keys)
    outside = np.flatnonzero(out >= np.uint64(n))
    while outside.size:
        out[outside] = _feistel(out[outside], half, keys)
        outside = outside[out[outside] >= np.uint64(n)]
    return out


class Order:
    """Where each position of a file takes its series from."""

    def __init__(self, counts: tuple[int, ...], seed: int, kind: str = "interleaved"):
        self.counts = counts
        self.kind = kind
        self.firsts = np.concatenate(([0], np.cumsum(counts, dtype=np.int64)))
        self.total = int(self.firsts[-1])
        leaves = [g for g, n in enumerate(counts) if n > 0]
        self._phases = iter(_keys(seed, 0, len(leaves)))
        self._tree = self._build(leaves) if leaves else None
        self._group_keys = [_keys(seed, 1 + g, _ROUNDS) for g in range(len(counts))]

    def _build(self, leaves):
        if len(leaves) == 1:
            return leaves[0]
        mid = len(leaves) // 2
        left, right = self._build(leaves[:mid]), self._build(leaves[mid:])
        n_left = self._size(left)
        n = n_left + self._size(right)
        return (left, right, n, n_left, int(next(self._phases)) % n)

    def _size(self, node) -> int:
        return self.counts[node] if isinstance(node, int) else node[2]

    def _split(self, node, q, idx, group, rank):
        if isinstance(node, int):
            group[idx] = node
            rank[idx] = q
            return
        left, right, n, n_left, c = node
        n, n_left, c = np.uint64(n), np.uint64(n_left), np.uint64(c)
        before = (q * n_left + c) // n
        is_left = ((q + np.uint64(1)) * n_left + c) // n > before
        self._split(left, before[is_left], idx[is_left], group, rank)
        is_right = ~is_left
        self._split(right, q[is_right] - before[is_right], idx[is_right], group, rank)

    def locate(self, positions: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """(group, series index) of each position, int32 and int64."""
        positions = np.asarray(positions, dtype=np.int64)
        if self.kind == "grouped" or self._tree is None:
            series = positions.copy()
            group = (np.searchsorted(self.firsts, positions, side="right") - 1).astype(np.int32)
            return group, series
        group = np.empty(positions.size, dtype=np.int32)
        rank = np.empty(positions.size, dtype=np.uint64)
        self._split(self._tree, positions.astype(np.uint64), np.arange(positions.size),
                    group, rank)
        series = np.empty(positions.size, dtype=np.int64)
        for g in np.unique(group):
            mine = group == g
            series[mine] = self.firsts[g] + permute(rank[mine], self.counts[g],
                                                     self._group_keys[g]).astype(np.int64)
        return group, series


@lru_cache(maxsize=16)
def order_of(counts: tuple[int, ...], seed: int, kind: str) -> Order:
    return Order(counts, seed, kind)
