"""The pattern step of the main job: sizes, domains and labels.

A dataset's pattern settings (the ``[patterns]`` table, or a group's own
``[generators.patterns]`` table) become one native pattern config per
generator group (``native_config``).  Beside the native core's own keys it
asks for three things the core offers as extensions:

- ``magnitudes = "relative"`` (the default): every amount (spike, dip and
  level-shift magnitudes, changepoint level and trend changes) is multiplied
  by the series' scale, ``tidemark._lib.pattern_injection.pattern_scale`` of
  the clean series: 1.4826 times the median absolute deviation of its
  non-zero steps x[t] - x[t-1].  That is the standard deviation of a step
  for Gaussian steps, it ignores the level (a price at 1,500 and a sensor
  at 0 are sized alike) and is robust to the generator's own jumps; zero
  steps are left out so that count and intermittent series are measured by
  the size of their moves, not by how rarely they move.  A series without a
  non-zero step (constant) has scale 1.  ``"absolute"`` adds the amounts as
  given.
- the generator's domain (``keep_domain = true``, the default): for a
  generator whose values are counts, non-negative, positive or bounded, the
  series is rounded (whole-number domains) and clipped into the domain after
  the changepoint and the anomaly steps, the amounts are rounded to whole
  numbers (at least 1) for whole-number domains, and an anomaly that clipping
  undid entirely (a dip at a count series' zero) is not labelled.
- labels: positions sorted and without repeats, and the kind of every
  anomaly (``ANOMALY_KINDS``), from which each anomaly's extent follows.
"""

from __future__ import annotations

import math
from typing import Any

import numpy as np

ANOMALY_KINDS = ("spike", "dip", "level_shift")  # the native kind codes 0, 1, 2
MAGNITUDES = ("relative", "absolute")

# (lower, upper, whole numbers) of a generator's values
Domain = tuple[float, float, bool]
COUNT: Domain = (0.0, math.inf, True)
NONNEGATIVE: Domain = (0.0, math.inf, False)
POSITIVE: Domain = (5e-324, math.inf, False)


def _fallback_domain(name: str, p: dict[str, Any]) -> Domain | None:
    """The domains of the generators whose values are restricted, by name.

    Stands in for the catalog's ``domain_of(params)``: the one place to
    replace once every generator declares its domain there."""
    if name in ("inar", "poisson_process"):
        return COUNT
    if name == "intermittent_demand":  # Poisson or negative-binomial sizes of whole minima
        whole = float(p["min_demand"]).is_integer()
        return COUNT if int(p["demand_distribution"]) in (0, 1) and whole else NONNEGATIVE
    if name == "hawkes_process":  # counts, intensity, indicators
        return {0: COUNT, 2: (0.0, 1.0, True)}.get(int(p["output_type"]), NONNEGATIVE)
    if name == "clickstream":  # sessions, page views, conversions, bounce rate
        return {1: NONNEGATIVE, 3: (0.0, 1.0, False)}.get(int(p["output_type"]), COUNT)
    if name == "energy_load":
        return NONNEGATIVE
    if name == "vital_signs":
        return (float(p["min_val"]), float(p["max_val"]), False)
    if name == "bounded_process":
        return (float(p["lower"]), float(p["upper"]), False)
    if name in ("geometric_brownian_motion", "jump_diffusion"):
        return POSITIVE if p["initial_value"] > 0 else None
    return None


def value_domain(spec: Any, params: dict[str, Any]) -> Domain | None:
    """(lower, upper, whole) of a generator's values; None when unrestricted."""
    domain_of = getattr(spec, "domain_of", None)
    if domain_of is None:
        return _fallback_domain(spec.name, params)
    d = domain_of(params)
    lower = -math.inf if d.lower is None else float(d.lower)
    if d.kind == "positive" and lower <= 0:
        lower = POSITIVE[0]
    out = (lower, math.inf if d.upper is None else float(d.upper), bool(d.integer))
    return None if out == (-math.inf, math.inf, False) else out


def domain_text(domain: Domain | None) -> str:
    if domain is None:
        return "any real value"
    lower, upper, whole = domain
    kind = "whole numbers" if whole else "values"
    if upper == math.inf:
        return f"{kind} > 0" if lower == POSITIVE[0] else f"{kind} >= {lower:g}"
    return f"{kind} in [{lower:g}, {upper:g}]"


def native_config(effective: dict[str, Any], domain: Domain | None) -> dict[str, Any]:
    """The native pattern config of a group: its effective settings, the
    domain to keep (when ``keep_domain``) and the request for labels."""
    out = {k: v for k, v in effective.items() if k != "keep_domain"}
    if domain is not None and effective.get("keep_domain", False):
        out.update(domain_lower=domain[0], domain_upper=domain[1], domain_integer=domain[2])
    out["labels"] = True
    return out


def anomaly_extents(positions: np.ndarray, kinds: np.ndarray, room: np.ndarray,
                    duration: np.ndarray) -> np.ndarray:
    """Points each anomaly covers: 1, or a level shift's duration cut at the
    series' end.  ``room`` is the length minus the position, ``duration``
    each anomaly's group setting."""
    shift = kinds == ANOMALY_KINDS.index("level_shift")
    return np.where(shift, np.minimum(duration, room), 1).astype(np.int64)


def spans_mask(size: int, starts: np.ndarray, lengths: np.ndarray) -> np.ndarray:
    """Flags over ``size`` points, True on [start, start + length) of every span
    (spans may overlap)."""
    edges = (np.bincount(starts, minlength=size + 1)
             - np.bincount(starts + lengths, minlength=size + 1))
    return np.cumsum(edges[:size]) > 0
