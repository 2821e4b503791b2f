"""The per-series checksum every dataset file stores in its ``checksum`` column.

For each series, with XXH3-64 (xxHash, 64-bit output, as ``xxhash.xxh3_64``)::

    labels   = int64 little-endian words: len(cp_indices), len(anom_indices),
               len(anom_kinds), len(anom_extents), len(miss_indices), then the
               elements of those five lists in that order (anom_kinds as their
               codes: 0 spike, 1 dip, 2 level_shift)
    checksum = XXH3_64(target values as stored, little-endian bytes,
                       seed=XXH3_64(labels, seed=0))

so anyone can recompute it from the file with any xxHash implementation.
It is computed over the whole chunk at once: the label words of every series
are laid out with NumPy, then two hash calls per series.
"""

from __future__ import annotations

import numpy as np
import xxhash

LABEL_LISTS = ("cp_indices", "anom_indices", "anom_kinds", "anom_extents", "miss_indices")
DESCRIPTION = ("checksum: XXH3_64(target values as stored, little-endian, seed=XXH3_64(int64 "
               "little-endian words: the lengths of " + ", ".join(LABEL_LISTS)
               + ", then their elements in that order; anom_kinds as codes 0 spike, 1 dip, "
               "2 level_shift))")


def label_words(lists: list[tuple[np.ndarray, np.ndarray]]) -> tuple[np.ndarray, np.ndarray]:
    """Every series' label words, one run after another, and their offsets.

    ``lists`` holds (flat elements, offsets) per label list, in LABEL_LISTS order."""
    counts = [np.diff(offsets) for _, offsets in lists]
    n = counts[0].size if counts else 0
    per_series = len(lists) + sum(counts, np.zeros(n, np.int64))
    starts = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(per_series, out=starts[1:])
    words = np.empty(int(starts[-1]), dtype="<i8")
    base = starts[:-1] + len(lists)
    for k, ((flat, offsets), count) in enumerate(zip(lists, counts)):
        words[starts[:-1] + k] = count
        at = np.repeat(base - offsets[:-1], count) + np.arange(offsets[0], offsets[-1])
        words[at] = flat[offsets[0]:offsets[-1]]
        base = base + count
    return words, starts


def series_checksums(values: np.ndarray, value_offsets: np.ndarray,
                     lists: list[tuple[np.ndarray, np.ndarray]]) -> np.ndarray:
    """The checksum of each series (uint64), from its values (flat, with offsets) and
    its label lists (see ``label_words``)."""
    xxh3 = xxhash.xxh3_64_intdigest
    values = np.ascontiguousarray(values, dtype=values.dtype.newbyteorder("<"))
    words, starts = label_words(lists)
    vb = memoryview(values.view(np.uint8).data)
    wb = memoryview(words.view(np.uint8).data)
    vo = ((value_offsets - value_offsets[0]) * values.itemsize).tolist()
    wo = (starts * 8).tolist()
    n = len(vo) - 1
    return np.fromiter((xxh3(vb[vo[i]:vo[i + 1]], seed=xxh3(wb[wo[i]:wo[i + 1]]))
                        for i in range(n)), dtype=np.uint64, count=n)
