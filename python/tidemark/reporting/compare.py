"""The numbers of the report: features of the observed values, what each
series is like, per-feature distances, coverage and the feature map.

Definitions (also written into every report):

* Features are the twelve of ``compute_feature_set`` computed on the observed
  (finite) values of a series, with missing values left out and the rest
  joined.  A series with no observed value, or fewer than three, has no
  features; a constant one has 0 wherever a feature is defined.
* Standardised features: each feature minus its mean, divided by its
  standard deviation, both taken over an equal-weight mixture of the dataset
  and the reference (so neither side dominates by its size); without a
  reference, the dataset's own.
* Per-feature distances, on the series where the feature is defined: the
  two-sample Kolmogorov-Smirnov statistic (largest gap between the two
  empirical distribution functions, 0 to 1) and the Wasserstein-1 distance of
  the standardised feature.
* Coverage uses the features defined for at least half of the series on both
  sides (the others are named and left out) and the series where all of
  those are defined.  The typical synthetic-to-synthetic distance tau is the
  median, over the synthetic series, of the Euclidean distance from a series
  to its nearest other synthetic series in standardised feature space; above
  5,000 synthetic series the median is taken over 5,000 of them chosen evenly
  spaced by position (each still against all).  Coverage is the share of
  reference series whose nearest synthetic series lies within tau (distance
  <= tau).  A reference series farther than tau is one that no synthetic
  series comes near.  A reference drawn from the same distribution as the
  dataset scores about 50 % (tau is a median); far less means regions of the
  reference the dataset does not reach, more means the reference sits where
  the dataset is dense.
* The map shows the first two principal components of the standardised
  features (the columns coverage uses), from the equal-weight mixture's
  covariance.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from tidemark.augmentation import FEATURE_NAMES
from tidemark.errors import require

N_FEATURES = len(FEATURE_NAMES)
COVERAGE_QUERIES = 5_000
MAP_POINTS = 5_000  # synthetic points drawn (and listed) on the map
BINS = 30


# --- per-series facts and features -----------------------------------------------------

@dataclass
class Facts:
    """What each series is like, before any feature."""

    length: np.ndarray  # values, missing included
    observed: np.ndarray  # finite values
    constant: np.ndarray  # bool: observed values all equal (at least 3 of them)


def _observed(values: np.ndarray, offsets: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The finite values end to end and their offsets."""
    finite = np.isfinite(values)
    kept = np.zeros(values.size + 1, dtype=np.int64)
    np.cumsum(finite, out=kept[1:])
    return values[finite], kept[offsets]


def series_facts(values: np.ndarray, offsets: np.ndarray) -> Facts:
    vals, offs = _observed(values, offsets)
    observed = np.diff(offs)
    constant = np.zeros(observed.size, dtype=bool)
    some = observed > 0
    if some.any():
        starts = offs[:-1][some]  # strictly increasing: each segment ends where the next starts
        flat = np.minimum.reduceat(vals, starts) == np.maximum.reduceat(vals, starts)
        constant[some] = flat & (observed[some] >= 3)
    return Facts(np.diff(offsets), observed, constant)


def feature_rows(values: np.ndarray, offsets: np.ndarray, period: int | None,
                 n_workers: int = 0) -> np.ndarray:
    """(n, 12) features of the observed values of each series; NaN rows for
    series without observed values."""
    from tidemark.augmentation import compute_feature_set_batch

    vals, offs = _observed(values, offsets)
    counts = np.diff(offs)
    rows = np.full((counts.size, N_FEATURES), np.nan)
    some = counts > 0
    if some.any():
        inner = np.concatenate((offs[:-1][some], offs[-1:]))
        rows[some] = compute_feature_set_batch(vals, inner, period=period, n_workers=n_workers)
    return rows


def notes(facts: Facts, period: int | None) -> dict[str, int]:
    """Counts of series the reader should know about."""
    out = {
        "series": int(facts.length.size),
        "with_missing_values": int(np.count_nonzero(facts.observed < facts.length)),
        "no_observed_values": int(np.count_nonzero(facts.observed == 0)),
        "fewer_than_3_observed": int(np.count_nonzero((facts.observed > 0) & (facts.observed < 3))),
        "constant": int(np.count_nonzero(facts.constant)),
    }
    if period is not None:
        out["shorter_than_2_periods"] = int(np.count_nonzero(
            (facts.observed >= 3) & (facts.observed < 2 * period)))
    return out


# --- distributions and distances -------------------------------------------------------

def _stats(x: np.ndarray) -> dict[str, Any]:
    finite = x[np.isfinite(x)]
    out: dict[str, Any] = {"n": int(finite.size), "undefined": int(x.size - finite.size)}
    if finite.size:
        q05, median, q95 = np.quantile(finite, [0.05, 0.5, 0.95])
        out.update(mean=float(finite.mean()), sd=float(finite.std()), median=float(median),
                   q05=float(q05), q95=float(q95))
    return out


def _mixture_scale(s: np.ndarray, r: np.ndarray | None) -> tuple[float, float]:
    """Mean and standard deviation of the equal-weight mixture of s and r (or of s)."""
    if r is None or r.size == 0:
        mean, var = float(s.mean()), float(s.var())
    elif s.size == 0:
        mean, var = float(r.mean()), float(r.var())
    else:
        ms, mr = float(s.mean()), float(r.mean())
        mean = 0.5 * (ms + mr)
        var = 0.5 * (float(s.var()) + float(r.var())) + 0.25 * (ms - mr) ** 2
    sd = var ** 0.5
    return mean, sd if np.isfinite(sd) and sd > 0 else 1.0


def _histogram(s: np.ndarray, r: np.ndarray | None) -> dict[str, Any]:
    """Densities on shared bins spanning both sides' 0.5-99.5 % ranges; values
    beyond fall into the outer bins."""
    sides = [x for x in (s, r) if x is not None and x.size]
    if not sides:
        return {"edges": [], "synthetic": [], "reference": []}
    lo = min(float(np.quantile(x, 0.005)) for x in sides)
    hi = max(float(np.quantile(x, 0.995)) for x in sides)
    if not hi > lo:
        lo, hi = lo - 0.5, hi + 0.5
    edges = np.linspace(lo, hi, BINS + 1)

    def density(x: np.ndarray | None) -> list[float] | None:
        if x is None:
            return None
        if x.size == 0:
            return [0.0] * BINS
        counts, _ = np.histogram(np.clip(x, lo, hi), edges)
        return [float(v) for v in counts / (x.size * np.diff(edges))]

    return {"edges": edges.tolist(), "synthetic": density(s), "reference": density(r)}


def feature_distances(synth: np.ndarray, ref: np.ndarray | None) -> dict[str, Any]:
    """Per feature: both sides' statistics, histogram and, with a reference,
    the KS statistic and the Wasserstein distance of the standardised feature."""
    stats = require("scipy.stats", "report", "tidemark report")
    out: dict[str, Any] = {}
    for j, name in enumerate(FEATURE_NAMES):
        s = synth[:, j][np.isfinite(synth[:, j])]
        r = None if ref is None else ref[:, j][np.isfinite(ref[:, j])]
        entry: dict[str, Any] = {"synthetic": _stats(synth[:, j])}
        if ref is not None:
            entry["reference"] = _stats(ref[:, j])
            if s.size and r is not None and r.size:
                mean, sd = _mixture_scale(s, r)
                entry["ks"] = float(stats.ks_2samp(s, r).statistic)
                entry["wasserstein"] = float(stats.wasserstein_distance((s - mean) / sd,
                                                                        (r - mean) / sd))
            else:
                entry["ks"] = entry["wasserstein"] = None
        entry["histogram"] = _histogram(s, r)
        out[name] = entry
    return out


# --- feature space: coverage and the map -----------------------------------------------

@dataclass
class Space:
    """Both sides in standardised feature space (complete rows only)."""

    columns: list[int]  # features used
    left_out: list[str]  # features defined for fewer than half of a side's series
    synth: np.ndarray  # (n_s, k)
    synth_index: np.ndarray  # row of each in the scope's synthetic rows
    ref: np.ndarray | None
    ref_index: np.ndarray | None


def feature_space(synth: np.ndarray, ref: np.ndarray | None) -> Space:
    sides = [synth] if ref is None else [synth, ref]
    defined = [np.isfinite(x).mean(axis=0) if len(x) else np.zeros(N_FEATURES) for x in sides]
    columns = [j for j in range(N_FEATURES) if all(d[j] >= 0.5 for d in defined)]
    left_out = [FEATURE_NAMES[j] for j in range(N_FEATURES) if j not in columns]

    def complete(x: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        rows = np.flatnonzero(np.isfinite(x[:, columns]).all(axis=1)) if columns \
            else np.empty(0, np.int64)
        return x[np.ix_(rows, np.asarray(columns, dtype=np.intp))], rows

    s, s_rows = complete(synth)
    r, r_rows = complete(ref) if ref is not None else (None, None)
    for k in range(len(columns)):
        mean, sd = _mixture_scale(s[:, k], None if r is None else r[:, k])
        s[:, k] = (s[:, k] - mean) / sd
        if r is not None:
            r[:, k] = (r[:, k] - mean) / sd
    return Space(columns, left_out, s, s_rows, r, r_rows)


def _evenly_spaced(n: int, k: int) -> np.ndarray:
    if n <= k:
        return np.arange(n)
    return np.unique(np.linspace(0, n - 1, k).round().astype(np.int64))


def coverage(space: Space) -> dict[str, Any]:
    """The share of reference series within tau of a synthetic series, and
    each reference series' distance to its nearest synthetic one."""
    out: dict[str, Any] = {"value": None, "features_used": [FEATURE_NAMES[j] for j in space.columns],
                           "features_left_out": space.left_out,
                           "synthetic_used": int(len(space.synth))}
    if space.ref is None:
        return out
    out["reference_used"] = int(len(space.ref))
    if not space.columns:
        out["reason"] = "no feature is defined for at least half of the series on both sides"
        return out
    if len(space.synth) < 2:
        out["reason"] = "fewer than two synthetic series with every used feature defined"
        return out
    if len(space.ref) == 0:
        out["reason"] = "no reference series with every used feature defined"
        return out
    spatial = require("scipy.spatial", "report", "tidemark report")
    tree = spatial.cKDTree(space.synth)
    queries = _evenly_spaced(len(space.synth), COVERAGE_QUERIES)
    d_ss = tree.query(space.synth[queries], k=2, workers=-1)[0][:, 1]
    tau = float(np.median(d_ss))
    d_r, nearest = tree.query(space.ref, k=1, workers=-1)
    covered = d_r <= tau
    out.update(value=float(covered.mean()), threshold=tau, n_covered=int(covered.sum()),
               synthetic_queries=int(queries.size))
    out["_distance"] = d_r
    out["_nearest"] = space.synth_index[nearest]
    out["_covered"] = covered
    return out


def principal_map(space: Space) -> dict[str, Any] | None:
    """The first two principal components of the standardised features."""
    k = len(space.columns)
    if k < 2 or len(space.synth) == 0:
        return None
    second = space.synth.T @ space.synth / len(space.synth)
    if space.ref is not None and len(space.ref):
        second = 0.5 * second + 0.5 * (space.ref.T @ space.ref / len(space.ref))
    eigval, eigvec = np.linalg.eigh(second)
    order = np.argsort(eigval)[::-1][:2]
    axes = eigvec[:, order]
    flip = np.sign(axes[np.argmax(np.abs(axes), axis=0), [0, 1]])  # a fixed sign per axis
    axes = axes * np.where(flip == 0, 1.0, flip)
    total = float(eigval.sum())
    return {
        "features": [FEATURE_NAMES[j] for j in space.columns],
        "components": axes.T.tolist(),
        "explained_variance": [float(eigval[i] / total) if total > 0 else 0.0 for i in order],
        "_axes": axes,
    }


def project(points: np.ndarray, pca: dict[str, Any]) -> np.ndarray:
    return np.asarray(points @ pca["_axes"]) if len(points) else np.empty((0, 2))


def map_sample(n: int) -> np.ndarray:
    """The synthetic points drawn on the map: evenly spaced, at most MAP_POINTS."""
    return _evenly_spaced(n, MAP_POINTS)
