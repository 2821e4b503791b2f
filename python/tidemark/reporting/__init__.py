"""How close is a synthetic dataset to real series: ``tidemark report``.

``report(dataset, reference)`` computes the twelve features of every series
(natively, in parallel; see ``tidemark.augmentation.compute_feature_set``) on
both sides with the same seasonal period, compares their distributions per
generator group and for the whole dataset, measures how much of the
reference the dataset covers in feature space, and collects the label
statistics.  It writes one self-contained HTML page (figures embedded as PNG)
and, on request, the same numbers as JSON.  ``tidemark.reporting.compare``
defines every number; ``tidemark.reporting.periods`` the period table.
"""

from __future__ import annotations

import json as _json
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np

from tidemark.augmentation import FEATURE_NAMES
from tidemark.errors import ConfigError, require
from tidemark.io.files import write_text_atomic
from tidemark.reporting import compare
from tidemark.reporting.compare import Facts
from tidemark.reporting.periods import (
    PeriodChoice, choose_period, parse_period, period_of_freq, whole_period)
from tidemark.reporting.sources import (
    Columns, Reference, dataset_blocks, flatten, group_entries, load_reference, open_dataset)

__all__ = ["report"]

WHOLE = "whole dataset"


def report(dataset: Any, reference: Any = None, output: str | os.PathLike[str] | None = "report.html",
           *, json: str | os.PathLike[str] | None = None, period: int | str | None = None,
           n_workers: int = 0, id_column: str | None = None, time_column: str | None = None,
           value_column: str | None = None) -> dict[str, Any]:
    """Compare a tidemark dataset with real series; write an HTML report.

    Parameters
    ----------
    dataset : path or Dataset
        A dataset written by ``tidemark generate`` (.npz file, or a directory of
        Parquet or Arrow shards).
    reference : optional
        The real series: a CSV file (one series per numeric column, or long
        format with an id, a time and a value column), a Parquet file or
        directory (a list column ``target`` per series, or a table as for
        CSV), another tidemark dataset, a pandas DataFrame, a mapping of
        names to arrays or a sequence of arrays.  Without it the report
        describes the dataset alone.
    output : path or None, default "report.html"
        The HTML page (needs matplotlib); None writes no page.
    json : path, optional
        Also write the summary (every number of the page) as JSON.
    period : int, "none" or None
        The seasonal period of the features on both sides; None takes each
        group's frequency (see ``tidemark.reporting.periods``).
    n_workers : int, default 0
        Threads of the native feature computation; 0 uses every processor.
    id_column, time_column, value_column : str, optional
        Columns of a table reference, when their names are not the usual ones.

    Returns
    -------
    dict
        The summary, as written to ``json``.
    """
    requested = parse_period(period)
    if isinstance(n_workers, bool) or not isinstance(n_workers, int) or not 0 <= n_workers <= 4096:
        raise ConfigError(f"--n-workers: expected an integer in [0, 4096], got {n_workers!r}")
    targets = _targets(output, json)
    require("scipy", "report", "tidemark report")
    if output is not None:
        require("matplotlib", "report", "tidemark report")
    data = open_dataset(dataset)
    ref = None if reference is None else load_reference(
        reference, Columns(id_column, time_column, value_column))
    summary: dict[str, Any] = _clean(_build(data, ref, requested, n_workers))
    page = None
    if "html" in targets:  # drawn before anything is written
        from tidemark.reporting.page import render

        page = render(summary, _figures(summary))
    if "json" in targets:
        write_text_atomic(targets["json"], _json.dumps(summary, indent=1, allow_nan=False) + "\n")
    if page is not None:
        write_text_atomic(targets["html"], page)
    return summary


def _targets(output: Any, json_path: Any) -> dict[str, Path]:
    out = {}
    for key, flag, value in (("html", "--output", output), ("json", "--json", json_path)):
        if value is None:
            continue
        path = Path(value)
        if path.is_dir():
            raise ConfigError(f"{flag}: {path} is a directory")
        parent = path.absolute().parent
        if not parent.is_dir():
            raise ConfigError(f"{flag}: directory {parent} does not exist")
        if not os.access(parent, os.W_OK):
            raise ConfigError(f"{flag}: directory {parent} is not writable")
        out[key] = path
    return out


# --- the dataset pass ---------------------------------------------------------------------

@dataclass
class Synthetic:
    """Every series of the dataset, in file order."""

    group: np.ndarray  # group index of each series
    item_id: np.ndarray  # object array of str
    facts: Facts
    labels: dict[str, np.ndarray]  # per-series label counts
    by_group: np.ndarray  # (N, 12) at each group's period
    whole: np.ndarray  # (N, 12) at the whole dataset's period


def _read_dataset(data: Any, total: int, choices: list[PeriodChoice],
                  whole: PeriodChoice, n_workers: int) -> Synthetic:
    group = np.zeros(total, np.int64)
    item_id = np.empty(total, dtype=object)
    length, observed = np.zeros(total, np.int64), np.zeros(total, np.int64)
    constant = np.zeros(total, bool)
    labels = {name: np.zeros(total, np.int64) for name in ("cp", "anom", "miss")}
    by_group = np.full((total, len(FEATURE_NAMES)), np.nan)
    differs = any(c.period != whole.period for c in choices)
    at_whole = np.full_like(by_group, np.nan) if differs else by_group
    seen = 0
    for block in dataset_blocks(data):
        a, b = block.start, block.start + block.n
        if b > total:
            raise ConfigError(f"DATASET: {data.path} holds more series than its metadata "
                              f"says ({total})")
        group[a:b], item_id[a:b] = block.group, block.item_id
        facts = compare.series_facts(*flatten(block.series))
        length[a:b], observed[a:b], constant[a:b] = facts.length, facts.observed, facts.constant
        for name, counts in block.labels.items():
            labels[name][a:b] = counts
        for g in np.unique(block.group):
            mine = np.flatnonzero(block.group == g)
            values, offsets = flatten([block.series[i] for i in mine])
            rows = a + mine
            by_group[rows] = compare.feature_rows(values, offsets, choices[g].period, n_workers)
            if differs and choices[g].period != whole.period:
                at_whole[rows] = compare.feature_rows(values, offsets, whole.period, n_workers)
            elif differs:
                at_whole[rows] = by_group[rows]
        seen = b
    if seen != total:
        raise ConfigError(f"DATASET: {data.path} holds {seen} series, its metadata says {total}")
    return Synthetic(group, item_id, Facts(length, observed, constant), labels, by_group,
                     at_whole)


# --- the summary ------------------------------------------------------------------------------

def _group_names(entries: list[dict[str, Any]]) -> list[str]:
    types = [str(e.get("type")) for e in entries]
    return [t if types.count(t) == 1 else f"{t} [{k}]" for k, t in enumerate(types)]


def _build(data: Any, ref: Reference | None, requested: int | None | str,
           n_workers: int) -> dict[str, Any]:
    entries = group_entries(data)
    sizes = [int(e.get("n_series", 0)) for e in entries]
    names = _group_names(entries)
    choices = [choose_period(requested, e) for e in entries]
    whole = whole_period(requested, choices, sizes)
    synth = _read_dataset(data, sum(sizes), choices, whole, n_workers)

    ref_rows: dict[int | None, np.ndarray] = {}
    ref_facts = None
    if ref is not None:
        ref_facts = compare.series_facts(ref.values, ref.offsets)
        for p in {whole.period, *(c.period for c in choices)}:
            ref_rows[p] = compare.feature_rows(ref.values, ref.offsets, p, n_workers)

    scopes = [_scope(WHOLE, None, whole, synth.whole, synth.facts, np.arange(synth.group.size),
                     ref_rows.get(whole.period), ref_facts)]
    for g, (name, choice) in enumerate(zip(names, choices)):
        rows = np.flatnonzero(synth.group == g)
        facts = Facts(synth.facts.length[rows], synth.facts.observed[rows],
                      synth.facts.constant[rows])
        scopes.append(_scope(name, g, choice, synth.by_group[rows], facts, rows,
                             ref_rows.get(choice.period), ref_facts))

    whole_scope = scopes[0]
    summary: dict[str, Any] = {
        "tidemark_version": _version(),
        "dataset": {"path": str(data.path), "n_series": int(synth.group.size),
                    "n_values": int(synth.facts.length.sum()), "groups": names},
        "reference": None if ref is None else {
            "source": ref.source, "n_series": ref.n, "n_values": int(ref.offsets[-1]),
            "inferred_freq": ref.freq, "notes": ref.notes},
        "feature_names": list(FEATURE_NAMES),
        "period": {"whole_dataset": whole.period, "source": whole.source,
                   "groups": [{"group": n, "period": c.period, "source": c.source}
                              for n, c in zip(names, choices)]},
        "coverage": whole_scope["coverage"]["value"],
        "distances": {n: {k: whole_scope["features"][n].get(k) for k in ("ks", "wasserstein")}
                      for n in FEATURE_NAMES} if ref is not None else None,
        "scopes": scopes,
        "map": None,
        "uncovered": [],
        "labels": _labels(data, names, synth),
        "warnings": _warnings(ref, whole),
        "definitions": _definitions(),
    }
    space = whole_scope.pop("_space")
    cov = whole_scope["coverage"]
    for scope in scopes[1:]:
        scope.pop("_space")
    pca = compare.principal_map(space)
    if pca is not None:
        summary["map"] = _map_points(pca, space, synth, cov, ref)
    if ref is not None and "_covered" in cov:
        summary["uncovered"] = _uncovered(ref, cov, synth.item_id)
    for scope in scopes:
        for key in [k for k in scope["coverage"] if k.startswith("_")]:
            del scope["coverage"][key]
    return summary


def _scope(name: str, group: int | None, choice: PeriodChoice, rows: np.ndarray, facts: Facts,
           index: np.ndarray, ref_rows: np.ndarray | None,
           ref_facts: Facts | None) -> dict[str, Any]:
    space = compare.feature_space(rows, ref_rows)
    cov = compare.coverage(space)
    if "_nearest" in cov:
        cov["_nearest"] = index[cov["_nearest"]]  # positions in the dataset file
        cov["_ref_index"] = space.ref_index
    series = {"synthetic": compare.notes(facts, choice.period)}
    if ref_facts is not None:
        series["reference"] = compare.notes(ref_facts, choice.period)
    return {"name": name, "group": group, "n_series": int(rows.shape[0]),
            "period": choice.period, "period_source": choice.source,
            "features": compare.feature_distances(rows, ref_rows), "coverage": cov,
            "series": series, "_space": space}


def _map_points(pca: dict[str, Any], space: compare.Space, synth: Synthetic,
                cov: dict[str, Any], ref: Reference | None) -> dict[str, Any]:
    sample = compare.map_sample(len(space.synth))
    xy = compare.project(space.synth[sample], pca)
    rows = space.synth_index[sample]  # the whole-dataset scope's rows are file positions
    out = {k: v for k, v in pca.items() if not k.startswith("_")}
    out["synthetic"] = {"item_id": synth.item_id[rows].tolist(),
                        "group": synth.group[rows].tolist(), "xy": xy.round(5).tolist()}
    if ref is not None and space.ref is not None and space.ref_index is not None:
        covered = cov.get("_covered")
        out["reference"] = {
            "names": [ref.names[i] for i in space.ref_index],
            "xy": compare.project(space.ref, pca).round(5).tolist(),
            "covered": (covered.tolist() if covered is not None
                        else [True] * len(space.ref_index)),
        }
    return out


def _uncovered(ref: Reference, cov: dict[str, Any], item_id: np.ndarray) -> list[dict[str, Any]]:
    covered, distance, nearest = cov["_covered"], cov["_distance"], cov["_nearest"]
    names = [ref.names[i] for i in cov["_ref_index"]]
    order = np.argsort(-distance, kind="stable")
    return [{"name": names[i], "distance": float(distance[i]),
             "nearest_item_id": str(item_id[nearest[i]])} for i in order if not covered[i]]


def _labels(data: Any, names: list[str], synth: Synthetic) -> list[dict[str, Any]]:
    config = data.metadata["config"]
    entries = config["generators"]
    out = []
    for g, name in enumerate([*names, WHOLE]):
        rows = synth.group == g if g < len(names) else np.ones(synth.group.size, bool)
        patterns = entries[g].get("patterns", config["patterns"]) if g < len(names) \
            else config["patterns"]
        out.append(_label_row(name, rows, synth, patterns))
    return out


def _label_row(name: str, rows: np.ndarray, synth: Synthetic,
               patterns: dict[str, Any]) -> dict[str, Any]:
    n = int(np.count_nonzero(rows))
    values = int(synth.facts.length[rows].sum())
    observed = int(synth.facts.observed[rows].sum())
    cp, anom, miss = (int(synth.labels[k][rows].sum()) for k in ("cp", "anom", "miss"))

    def rate(x: int, per: int) -> float | None:
        return x / per if per else None

    return {
        "group": name, "series": n, "values": values, "observed_values": observed,
        "changepoints": cp, "changepoints_per_series": rate(cp, n),
        "configured_changepoints_per_series": (patterns.get("num_changepoints", 1)
                                               if patterns.get("changepoints") else 0),
        "anomalies": anom, "anomaly_rate": rate(anom, values),
        "configured_anomaly_fraction": (patterns.get("anomaly_fraction")
                                        if patterns.get("anomalies") else 0.0),
        "missing": miss, "missing_rate": rate(miss, values),
        "configured_missing_rate": (patterns.get("missing_rate")
                                    if patterns.get("missing_data") else 0.0),
        "other_non_finite": max(0, values - observed - miss),
    }


def _warnings(ref: Reference | None, whole: PeriodChoice) -> list[str]:
    out = []
    if ref is not None and ref.freq:
        try:
            theirs = period_of_freq(ref.freq)
        except ValueError:
            theirs = None
        if theirs != whole.period and whole.source != "--period":
            shown = "none" if theirs is None else theirs
            out.append(f"The reference's timestamps look like frequency {ref.freq!r} "
                       f"(period {shown}), but the features use period "
                       f"{'none' if whole.period is None else whole.period} "
                       f"({whole.source}); pass --period {shown} to compare at the "
                       f"reference's period.")
    return out


def _definitions() -> dict[str, str]:
    text = compare.__doc__ or ""
    items = [" ".join(part.split()).replace("``", "") for part in text.split("\n* ")[1:]]
    keys = ("features", "standardisation", "distances", "coverage", "map")
    return dict(zip(keys, items))


def _figures(summary: dict[str, Any]) -> dict[str, bytes]:
    from tidemark.reporting import figures

    out: dict[str, bytes] = {}
    scopes = summary["scopes"]
    with_ref = summary["reference"] is not None
    if with_ref:
        out["distances"] = figures.distance_bars(scopes)
    if summary["map"] is not None:
        period = summary["period"]["whole_dataset"]
        out["map"] = figures.feature_map(
            summary["map"], summary["dataset"]["groups"],
            f"feature map: principal components of the standardised features "
            f"(period {'none' if period is None else period})")
    for k, scope in enumerate(scopes):
        period = "none" if scope["period"] is None else scope["period"]
        title = (f"{scope['name']}: {scope['n_series']:,} series, period {period}")
        out[f"hist{k}"] = figures.histograms(scope["features"], title, with_ref)
    return out


def _version() -> str:
    from tidemark import __version__
    return __version__


def _clean(obj: Any) -> Any:
    """JSON-ready: NaN and infinities become None, NumPy scalars Python ones."""
    if isinstance(obj, dict):
        return {str(k): _clean(v) for k, v in obj.items()}
    if isinstance(obj, (list, tuple)):
        return [_clean(v) for v in obj]
    if isinstance(obj, np.ndarray):
        return _clean(obj.tolist())
    if isinstance(obj, (np.floating, float)):
        return float(obj) if np.isfinite(obj) else None
    if isinstance(obj, np.integer):
        return int(obj)
    if isinstance(obj, np.bool_):
        return bool(obj)
    return obj
