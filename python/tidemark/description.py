"""Dataset descriptions: reading, validating and resolving them.

A description (a TOML file, a dict, or the command-line flags) is checked
completely before anything is generated: every key, every generator name,
every pattern kind and every value.  A problem is a ``ConfigError`` whose
text starts with the key (``patterns.missing_pattern``) or the flag
(``--missing-pattern``) and suggests the closest valid name.

Generator parameters are those of the catalog (``tidemark.catalog``): the
Python functions' names with named choices (``innovation = "student_t"``);
the native names and integer codes earlier versions wrote (``innov_dist =
1``) are read as well.  Their values are checked against the catalog's
ranges; a suspect one (a non-stationary model) is a ``ParameterWarning``.

The resolved description (``Plan.describe()``) lists every generator
parameter and pattern setting with its value, defaults included; it is what
a dataset file stores, and ``plan_from_config(..., stored=True)`` reads it
back unchanged.
"""

from __future__ import annotations

import difflib
import math
import re
import tomllib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

from tidemark.calendar import (
    DEFAULT_START, Frequency, StartGrid, default_frequency, describe_start, parse_frequency,
    parse_start, period_steps,
)
from tidemark.catalog import ARRAY_KINDS, CATALOG, GeneratorSpec, Param, choice_name
from tidemark.errors import ConfigError, ParameterError, warn_parameter
from tidemark.patterns import MAGNITUDES, native_config, value_domain
from tidemark.seeds import MAX_SEED, MAX_SERIES

MAX_LENGTH = 2**31 - 1
CHUNK_BYTES = 32 * 2**20  # values per chunk (and Parquet row group), about
SHARD_BYTES = 256 * 2**20  # values per Parquet shard, about
FORMATS = ("npz", "parquet", "arrow")
DTYPES = ("float64", "float32")
COMPRESSIONS = {"parquet": ("snappy", "zstd", "lz4", "none"), "arrow": ("lz4", "zstd", "none"),
                "npz": ("none",)}
ORDERS = ("interleaved", "grouped")

CHANGEPOINT_TYPES = ("level", "trend", "mixed", "variance")
ANOMALY_TYPES = ("spike", "dip", "level_shift")
MISSING_PATTERNS = ("random", "block", "seasonal")


@dataclass(frozen=True)
class PatternKey:
    kind: type  # bool, int, float, str or list
    default: Any
    step: str  # the flag that enables it ("" for the flags themselves)
    help: str = ""
    choices: tuple[str, ...] = ()


# The pattern settings, in the order the native pattern step reads them.
# Defaults are this tool's: magnitudes that visibly change a series, so that
# a labelled anomaly is never a no-op.  Amounts are in units of each series'
# scale unless magnitudes = "absolute" (see tidemark.patterns).
PATTERN_KEYS: dict[str, PatternKey] = {
    "changepoints": PatternKey(bool, False, "", "inject changepoints"),
    "num_changepoints": PatternKey(int, 1, "changepoints", "changepoints per series"),
    "changepoint_type": PatternKey(str, "level", "changepoints", "kind of change",
                                   CHANGEPOINT_TYPES),
    "changepoint_locations": PatternKey(list, [], "changepoints",
                                        "positions as fractions of the length (else drawn)"),
    "changepoint_level_changes": PatternKey(list, [], "changepoints",
                                            "level shifts (else drawn from the level range)"),
    "changepoint_trend_changes": PatternKey(list, [], "changepoints",
                                            "slope changes per step (else drawn from the "
                                            "trend range)"),
    "changepoint_variance_changes": PatternKey(list, [], "changepoints",
                                               "deviation factors (else drawn from [0.5, 2])"),
    "changepoint_level_range": PatternKey(list, None, "changepoints",
                                          "[low, high] level shifts are drawn from "
                                          "([-5, 5]; [-20, 20] with absolute magnitudes)"),
    "changepoint_trend_range": PatternKey(list, None, "changepoints",
                                          "[low, high] slope changes are drawn from "
                                          "([-0.01, 0.01]; [-0.5, 0.5] absolute)"),
    "anomalies": PatternKey(bool, False, "", "inject anomalies"),
    "anomaly_types": PatternKey(list, ["spike", "dip"], "anomalies",
                                "kinds to choose from", ANOMALY_TYPES),
    "anomaly_fraction": PatternKey(float, 0.01, "anomalies", "share of positions, in (0, 1]"),
    "spike_magnitude": PatternKey(float, 5.0, "anomalies", "added at a spike, > 0"),
    "dip_magnitude": PatternKey(float, -5.0, "anomalies", "added at a dip, < 0"),
    "level_shift_magnitude": PatternKey(float, 3.0, "anomalies", "added over a level shift"),
    "level_shift_duration": PatternKey(int, 10, "anomalies", "points of a level shift, >= 1"),
    "missing_data": PatternKey(bool, False, "", "inject missing values (NaN)"),
    "missing_pattern": PatternKey(str, "random", "missing_data", "where values go missing",
                                  MISSING_PATTERNS),
    "missing_rate": PatternKey(float, 0.05, "missing_data", "share of missing values, in (0, 1]"),
    "missing_block_size": PatternKey(int, None, "missing_data",
                                     "points per block (block pattern, required)"),
    "missing_seasonal_period": PatternKey(int, None, "missing_data",
                                          "period (seasonal pattern, required, >= 2)"),
    "magnitudes": PatternKey(str, "relative", "", "amounts in units of each series' scale "
                             "(robust deviation of its steps), or as given", MAGNITUDES),
    "keep_domain": PatternKey(bool, True, "", "round and clip changed values into the "
                              "generator's domain (counts, bounds)"),
}
# settings that size the changepoint and anomaly steps (kept when one is on)
SIZING_KEYS = ("magnitudes", "keep_domain")
# the ranges drawn changepoint amounts come from, by magnitudes: in scales of
# the series (a few scales, like the anomalies), or the native core's own
DRAW_RANGES = {
    "relative": {"changepoint_level_range": [-5.0, 5.0],
                 "changepoint_trend_range": [-0.01, 0.01]},
    "absolute": {"changepoint_level_range": [-20.0, 20.0],
                 "changepoint_trend_range": [-0.5, 0.5]},
}
STEPS = ("changepoints", "anomalies", "missing_data")
TOP_KEYS = ("seed", "n_series", "n_workers", "output", "format", "compression", "chunk_size",
            "shard_size", "label_masks", "order", "dtype", "start", "freq", "patterns",
            "generators")
GROUP_KEYS = ("type", "n_series", "weight", "length", "freq", "start", "params", "patterns")


def suggest(name: str, valid) -> str:
    """' (did you mean 'x'?)' for the closest valid name, else the list."""
    valid = list(valid)
    close = difflib.get_close_matches(str(name), valid, n=1, cutoff=0.5)
    if not close:
        close = [v for v in valid if v.lower() == str(name).lower()]
    if close:
        return f" (did you mean {close[0]!r}?)"
    return f" (valid: {', '.join(valid)})"


@dataclass
class Group:
    spec: GeneratorSpec
    n_series: int
    length: tuple[int, int]
    params: dict[str, Any]  # every parameter by name, defaults filled in
    freq: Frequency
    start: tuple[int, int]  # first and last start, seconds since 1970
    starts: StartGrid
    patterns: dict[str, Any]  # every pattern key, resolved: the dataset's, or its own
    own_patterns: bool = False  # whether the group has its own patterns table
    weight: float | None = None  # its share of a weighted mixture (then n_series is 0)

    def pi_config(self) -> dict[str, Any]:
        """The config the native pattern step reads for this group's series."""
        return native_config(effective_patterns(self.patterns),
                             value_domain(self.spec, self.params))

    def scalar_slots(self) -> list[float]:
        """The batch engine's scalar_params of this group's series."""
        return self.spec.batch_slots(self.params)[0].tolist()

    def array_slots(self) -> list[list[float]]:
        return [a.tolist() for a in self.spec.batch_slots(self.params)[1]]


@dataclass
class Plan:
    seed: int
    patterns: dict[str, Any]  # every pattern key, resolved
    groups: list[Group]
    chunk_size: int
    shard_size: int
    n_workers: int = 0
    output: str | None = None
    format: str | None = None
    label_masks: bool = False
    order: str = "interleaved"
    dtype: str = "float64"
    compression: str | None = None
    starts: list[int] = field(default_factory=list)
    n_series: int | None = None  # a weighted mixture's number of series (None: endless)

    def __post_init__(self):
        self.starts, total = [], 0
        for g in self.groups:
            self.starts.append(total)
            total += g.n_series
        self.total: int | None = self.n_series if self.weighted else total

    @property
    def weighted(self) -> bool:
        """Whether the groups give weights (a mixture) rather than numbers of series."""
        return any(g.weight is not None for g in self.groups)

    @property
    def weights(self) -> tuple[float, ...]:
        return tuple(float(g.weight or 0.0) for g in self.groups)

    @property
    def counts(self) -> tuple[int, ...]:
        return tuple(g.n_series for g in self.groups)

    def sized(self) -> int:
        """The number of series; a ConfigError for an endless mixture."""
        if self.total is None:
            raise ConfigError("n_series: a weighted mixture written to a file needs its "
                              "number of series at the top level (n_series = N); without "
                              "it it is an endless stream (tidemark.stream)")
        return self.total

    @property
    def n_shards(self) -> int:
        total = self.sized()
        return -(-total // self.shard_size) if total else 0

    def shard_range(self, k: int) -> tuple[int, int]:
        return k * self.shard_size, min(self.total, (k + 1) * self.shard_size)

    def describe(self) -> dict[str, Any]:
        """The resolved description: everything that determines the data."""
        out: dict[str, Any] = {"seed": self.seed}
        if self.weighted and self.n_series is not None:
            out["n_series"] = self.n_series
        out.update({
            "chunk_size": self.chunk_size,
            "shard_size": self.shard_size,
            "label_masks": self.label_masks,
            "order": self.order,
            "dtype": self.dtype,
            "patterns": effective_patterns(self.patterns),
            "generators": [
                {"type": g.spec.name,
                 **({"weight": g.weight} if g.weight is not None else {"n_series": g.n_series}),
                 "length": list(g.length), "freq": g.freq.alias,
                 "start": describe_start(g.start), "params": dict(g.params),
                 **({"patterns": effective_patterns(g.patterns, every_list=True)}
                    if g.own_patterns else {})}
                for g in self.groups
            ],
        })
        return out


def effective_patterns(p: dict[str, Any], every_list: bool = False) -> dict[str, Any]:
    """The settings that change the data: the three switches and, for each
    step that is on, the settings it uses (absent ones take the native
    defaults, which are never used then).  ``every_list`` keeps the empty
    lists of a step that is on, so that a group's table read back over the
    dataset's does not inherit the dataset's lists."""
    out = {step: p[step] for step in STEPS}
    if p["changepoints"]:
        kind = p["changepoint_type"]
        out.update(num_changepoints=p["num_changepoints"], changepoint_type=kind)
        level, trend = kind in ("level", "mixed"), kind in ("trend", "mixed")
        for key, used in (("changepoint_locations", True),
                          ("changepoint_level_changes", level),
                          ("changepoint_trend_changes", trend),
                          ("changepoint_variance_changes", kind in ("variance", "mixed"))):
            if used and (p[key] or every_list):
                out[key] = list(p[key])
        for key, used in (("changepoint_level_range", level),
                          ("changepoint_trend_range", trend)):
            if used:
                given = p[key]
                out[key] = list(DRAW_RANGES[p["magnitudes"]][key] if given is None else given)
    if p["anomalies"]:
        types = p["anomaly_types"]
        out.update(anomaly_types=list(types), anomaly_fraction=p["anomaly_fraction"])
        if "spike" in types:
            out["spike_magnitude"] = p["spike_magnitude"]
        if "dip" in types:
            out["dip_magnitude"] = p["dip_magnitude"]
        if "level_shift" in types:
            out.update(level_shift_magnitude=p["level_shift_magnitude"],
                       level_shift_duration=p["level_shift_duration"])
    if p["missing_data"]:
        pattern = p["missing_pattern"]
        out.update(missing_pattern=pattern, missing_rate=p["missing_rate"])
        if pattern == "block":
            out["missing_block_size"] = p["missing_block_size"]
        if pattern == "seasonal":
            out["missing_seasonal_period"] = p["missing_seasonal_period"]
    if p["changepoints"] or p["anomalies"]:
        out.update({key: p[key] for key in SIZING_KEYS})
    return out


# --- checks -----------------------------------------------------------------

def _kind_name(kind) -> str:
    return {bool: "true or false", int: "a whole number", float: "a number",
            str: "a string", list: "a list"}[kind]


def _check(value, kind, key):
    if kind is bool:
        if not isinstance(value, bool):
            raise ConfigError(f"{key}: expected true or false, got {value!r}")
        return value
    if kind is int:
        if isinstance(value, bool) or not isinstance(value, int):
            raise ConfigError(f"{key}: expected a whole number, got {value!r}")
        return value
    if kind is float:
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise ConfigError(f"{key}: expected a number, got {value!r}")
        value = float(value)
        if not math.isfinite(value):
            raise ConfigError(f"{key}: must be finite, got {value!r}")
        return value
    if kind is str:
        if not isinstance(value, str):
            raise ConfigError(f"{key}: expected a string, got {value!r}")
        return value
    if kind is list:
        if not isinstance(value, (list, tuple)):
            raise ConfigError(f"{key}: expected a list, got {value!r}")
        return list(value)
    if kind is dict:
        if not isinstance(value, dict):
            raise ConfigError(f"{key}: expected a table, got {value!r}")
        return value
    raise AssertionError(kind)


def _numbers(value, key) -> list[float]:
    return [_check(v, float, f"{key}[{i}]") for i, v in enumerate(_check(value, list, key))]


def _bounded_int(value, key, lo, hi, what=None):
    value = _check(value, int, key)
    if not lo <= value <= hi:
        raise ConfigError(f"{key}: {what or f'must be in [{lo}, {hi}]'}, got {value}")
    return value


def check_patterns(table: dict, name: Callable[[str], str], needs: Callable[[str], str],
                   base: dict[str, Any] | None = None) -> dict[str, Any]:
    """Validate pattern settings and resolve them against ``base`` (resolved
    settings, e.g. the dataset's for a group's own table) or the defaults.

    ``name(key)`` is how a key is shown (config key or flag); ``needs(step)``
    says how to switch a step on, for the message about a setting that would
    have no effect.  Only the keys of ``table`` are held to that: settings
    taken from ``base`` for a step the table turns off are simply unused.
    """
    for key in table:
        if key not in PATTERN_KEYS:
            raise ConfigError(f"{name(key)}: unknown pattern setting"
                              f"{suggest(key, PATTERN_KEYS)}")
    out: dict[str, Any] = {}
    for key, spec in PATTERN_KEYS.items():
        if key not in table:
            default = spec.default if base is None else base[key]
            out[key] = list(default) if isinstance(default, list) else default
            continue
        value = table[key]
        if key in ("anomaly_types",):
            value = [_check(v, str, f"{name(key)}[{i}]")
                     for i, v in enumerate(_check(value, list, name(key)))]
        elif spec.kind is list:
            value = _numbers(value, name(key))
            if key.endswith("_range") and not (len(value) == 2 and value[0] < value[1]):
                raise ConfigError(f"{name(key)}: expected [low, high] with low < high, "
                                  f"got {value!r}")
        else:
            value = _check(value, spec.kind, name(key))
        out[key] = value
    # a setting whose step is off would silently do nothing
    for key in table:
        step = PATTERN_KEYS[key].step
        if step and not out[step]:
            raise ConfigError(f"{name(key)}: has no effect unless {needs(step)}")
    _check_kinds(out, name)
    _check_values(out, table, name)
    return out


# Settings whose batch-engine default would make a step do nothing (or fail):
# a pattern dict for the batch engine must give them when the step is on.
_NATIVE_REQUIRED = {
    "changepoints": (("num_changepoints", None, "its default 0 adds none"),),
    "anomalies": (("anomaly_types", None, "name at least one of 'spike', 'dip', 'level_shift'"),
                  ("anomaly_fraction", None, "its default 0 adds none"),
                  ("spike_magnitude", "spike", "its default 0 changes nothing"),
                  ("dip_magnitude", "dip", "its default 0 changes nothing"),
                  ("level_shift_magnitude", "level_shift", "its default 0 changes nothing"),
                  ("level_shift_duration", "level_shift", "its default 0 changes nothing")),
    "missing_data": (("missing_rate", None, "its default 0 removes none"),),
}


def _plain(value):
    """NumPy scalars and arrays as the Python values a description holds."""
    import numpy as np

    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, tuple):
        return list(value)
    return value


def check_batch_patterns(config, where: str, native_defaults: bool) -> dict[str, Any]:
    """A batch's pattern dict checked like the ``[patterns]`` table (a
    ``ValueError`` naming ``where[key]``); returns the dict the native pattern
    step reads.

    With ``native_defaults`` (the positional ``pi_config`` of
    ``generate_batch``), a setting left out takes the batch engine's default,
    so one whose default would make its step do nothing or fail must be given;
    otherwise (``tidemark.batch.generate``) absent settings take the
    ``[patterns]`` table's defaults."""
    from collections.abc import Mapping

    if config is None:
        config = {}
    if not isinstance(config, Mapping):
        raise TypeError(f"{where} must be a dict, not {type(config).__name__}")

    def name(key: str) -> str:
        return f"{where}[{key!r}]"

    def needs(step: str) -> str:
        return f"{name(step)} is True"

    table = {key: _plain(value) for key, value in config.items()}
    extra = {}
    if native_defaults:
        # the batch engine's own defaults: amounts as given, no domain
        table.setdefault("magnitudes", "absolute")
        if "keep_domain" in table:
            raise ValueError(f"{name('keep_domain')}: the batch engine knows no generator "
                             f"domain; give {name('domain_lower')}, {name('domain_upper')} "
                             f"or {name('domain_integer')}")
        extra = _native_extensions(table, name)
        for step, required in _NATIVE_REQUIRED.items():
            if table.get(step) is not True:
                continue
            for key, kind, why in required:
                types = table.get("anomaly_types")
                used = kind is None or (isinstance(types, list) and kind in types)
                if used and key not in table:
                    raise ValueError(f"{name(key)}: required with {name(step)} = True "
                                     f"({why})")
    try:
        out = effective_patterns(check_patterns(table, name, needs))
    except ConfigError as exc:
        raise ValueError(str(exc)) from None
    if native_defaults:  # what is not given stays the engine's own
        for key in ("keep_domain", "changepoint_level_range", "changepoint_trend_range"):
            if key not in table:
                out.pop(key, None)
        out.update(extra)
    return out


# Keys the batch engine reads beyond the pattern settings: the value domain
# and whether to report kinds and scales.
_NATIVE_EXTENSIONS = {"domain_lower": float, "domain_upper": float, "domain_integer": bool,
                      "labels": bool}


def _native_extensions(table: dict, name) -> dict[str, Any]:
    """Removes the batch engine's extension keys from ``table``, checked."""
    out = {}
    for key, kind in _NATIVE_EXTENSIONS.items():
        if key in table:
            value = table.pop(key)
            if kind is float and value in (-math.inf, math.inf):
                out[key] = float(value)
                continue
            try:
                out[key] = _check(value, kind, name(key))
            except ConfigError as exc:
                raise ValueError(str(exc)) from None
    if out.get("domain_lower", -math.inf) > out.get("domain_upper", math.inf):
        raise ValueError(f"{name('domain_lower')}: must be <= {name('domain_upper')}, "
                         f"got {out['domain_lower']} > {out['domain_upper']}")
    return out


def _check_kinds(p: dict, name) -> None:
    if p["changepoint_type"] not in CHANGEPOINT_TYPES:
        raise ConfigError(f"{name('changepoint_type')}: unknown changepoint type "
                          f"{p['changepoint_type']!r}{suggest(p['changepoint_type'], CHANGEPOINT_TYPES)}")
    for i, kind in enumerate(p["anomaly_types"]):
        if kind not in ANOMALY_TYPES:
            raise ConfigError(f"{name('anomaly_types')}[{i}]: unknown anomaly type "
                              f"{kind!r}{suggest(kind, ANOMALY_TYPES)}")
    if p["missing_pattern"] not in MISSING_PATTERNS:
        raise ConfigError(f"{name('missing_pattern')}: unknown missing pattern "
                          f"{p['missing_pattern']!r}{suggest(p['missing_pattern'], MISSING_PATTERNS)}")
    if p["magnitudes"] not in MAGNITUDES:
        raise ConfigError(f"{name('magnitudes')}: unknown magnitudes {p['magnitudes']!r}"
                          f"{suggest(p['magnitudes'], MAGNITUDES)}")


def _check_values(p: dict, given: dict, name) -> None:
    i32 = 2**31 - 1
    if p["changepoints"]:
        _bounded_int(p["num_changepoints"], name("num_changepoints"), 1, 1000,
                     "must be in [1, 1000]")
        for i, f in enumerate(p["changepoint_locations"]):
            if not 0.0 <= f <= 1.0:
                raise ConfigError(f"{name('changepoint_locations')}[{i}]: must be a fraction "
                                  f"in [0, 1], got {f}")
        kind = p["changepoint_type"]
        uses = {"changepoint_level_changes": kind in ("level", "mixed"),
                "changepoint_trend_changes": kind in ("trend", "mixed"),
                "changepoint_variance_changes": kind in ("variance", "mixed"),
                "changepoint_level_range": kind in ("level", "mixed"),
                "changepoint_trend_range": kind in ("trend", "mixed")}
        for key, used in uses.items():
            if key in given and p[key] and not used:
                raise ConfigError(f"{name(key)}: has no effect with changepoint type {kind!r}")
        for i, v in enumerate(p["changepoint_variance_changes"]):
            if v <= 0:
                raise ConfigError(f"{name('changepoint_variance_changes')}[{i}]: "
                                  f"must be > 0, got {v}")
    if p["anomalies"]:
        if not p["anomaly_types"]:
            raise ConfigError(f"{name('anomaly_types')}: must name at least one of "
                              f"{', '.join(ANOMALY_TYPES)}")
        if not 0.0 < p["anomaly_fraction"] <= 1.0:
            raise ConfigError(f"{name('anomaly_fraction')}: must be in (0, 1], "
                              f"got {p['anomaly_fraction']}")
        types = set(p["anomaly_types"])
        if "spike" in types and not p["spike_magnitude"] > 0:
            raise ConfigError(f"{name('spike_magnitude')}: must be > 0 (it is added at a spike)"
                              f", got {p['spike_magnitude']}")
        if "dip" in types and not p["dip_magnitude"] < 0:
            raise ConfigError(f"{name('dip_magnitude')}: must be < 0 (it is added at a dip)"
                              f", got {p['dip_magnitude']}")
        if "level_shift" in types:
            if p["level_shift_magnitude"] == 0:
                raise ConfigError(f"{name('level_shift_magnitude')}: must not be 0")
            _bounded_int(p["level_shift_duration"], name("level_shift_duration"), 1, i32)
        for key, kind in (("spike_magnitude", "spike"), ("dip_magnitude", "dip"),
                          ("level_shift_magnitude", "level_shift"),
                          ("level_shift_duration", "level_shift")):
            if key in given and kind not in types:
                raise ConfigError(f"{name(key)}: has no effect unless "
                                  f"{name('anomaly_types')} includes {kind!r}")
    if p["missing_data"]:
        if not 0.0 < p["missing_rate"] <= 1.0:
            raise ConfigError(f"{name('missing_rate')}: must be in (0, 1], "
                              f"got {p['missing_rate']}")
        pattern = p["missing_pattern"]
        for key, wanted in (("missing_block_size", "block"),
                            ("missing_seasonal_period", "seasonal")):
            if key in given and pattern != wanted:
                raise ConfigError(f"{name(key)}: has no effect unless "
                                  f"{name('missing_pattern')} is {wanted!r}")
        if pattern == "block":
            if p["missing_block_size"] is None:
                raise ConfigError(f"{name('missing_block_size')}: required with the block "
                                  f"pattern (points per block)")
            _bounded_int(p["missing_block_size"], name("missing_block_size"), 1, i32,
                         "must be >= 1")
        if pattern == "seasonal":
            if p["missing_seasonal_period"] is None:
                raise ConfigError(f"{name('missing_seasonal_period')}: required with the "
                                  f"seasonal pattern (>= 2)")
            _bounded_int(p["missing_seasonal_period"], name("missing_seasonal_period"), 2, i32,
                         "must be >= 2 (a period of 1 gives no seasonal pattern)")


# --- generator parameters -------------------------------------------------------------

def _whole(value, key: str) -> int:
    """A whole number given as an int or as a float without fraction."""
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, bool) or not isinstance(value, int):
        raise ConfigError(f"{key}: expected a whole number, got {value!r}")
    return value


def _param_choice(p: Param, value, key: str, stored: bool):
    """A named choice given by name or (as earlier versions wrote them) by code."""
    assert p.choices is not None
    names = list(p.choices)
    if isinstance(value, str):
        if value not in p.choices:
            raise ConfigError(f"{key}: unknown choice {value!r}{suggest(value, names)}")
        return value
    codes = ", ".join(f"{c} ({n})" for n, c in p.choices.items())
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not float(
            value).is_integer():
        raise ConfigError(f"{key}: expected one of {', '.join(map(repr, names))} "
                          f"(or a code: {codes}), got {value!r}")
    name = choice_name(p, int(value))
    if not isinstance(name, str) and not stored:
        raise ConfigError(f"{key}: unknown code {int(value)} (valid: {codes}, or the names)")
    return name


def _matrix(value, key: str) -> list[float]:
    """A matrix given flat or as nested lists (rows), flattened row by row."""
    rows = _check(value, list, key)
    if rows and all(isinstance(r, (list, tuple)) for r in rows):
        width = {len(r) for r in rows}
        if len(width) != 1:
            raise ConfigError(f"{key}: rows of different lengths")
        return [v for i, r in enumerate(rows) for v in _matrix(list(r), f"{key}[{i}]")]
    return _numbers(rows, key)


def param_value(p: Param, value, key: str, stored: bool = False):
    """One parameter's value from a description, in the resolved form."""
    kind = p.kind
    if kind == "real" or (kind == "optional_real" and value is not None):
        return _check(value, float, key)
    if kind == "optional_real":
        return None
    if kind == "int":
        return _whole(value, key)
    if kind == "flag":
        if isinstance(value, bool):
            return value
        if isinstance(value, (int, float)) and (stored or value in (0, 1)):
            return value != 0  # earlier versions wrote flags as 0 and 1
        raise ConfigError(f"{key}: expected true or false, got {value!r}")
    if kind == "choice":
        return _param_choice(p, value, key, stored)
    if kind in ("reals", "matrix"):
        return _matrix(value, key) if kind == "matrix" else _numbers(value, key)
    if kind == "ints":
        return [_whole(v, f"{key}[{i}]") for i, v in enumerate(_check(value, list, key))]
    if kind == "choices":
        return [_param_choice(p, v, f"{key}[{i}]", stored)
                for i, v in enumerate(_check(value, list, key))]
    raise AssertionError(kind)


def check_params(spec: GeneratorSpec, table: dict, key: str, stored: bool = False,
                 ) -> dict[str, Any]:
    """Every parameter of the generator, from the given values (by name, or by the
    native name earlier versions used) and the defaults."""
    _check(table, dict, key)
    given: dict[str, Any] = {}
    spelt: dict[str, str] = {}
    for name, value in table.items():
        p = spec.lookup(name)
        if p is None:
            raise ConfigError(f"{key}.{name}: unknown parameter of {spec.name}"
                              f"{suggest(name, spec.names)}")
        if p.name in given:
            raise ConfigError(f"{key}.{name}: given twice (also as {spelt[p.name]!r})")
        given[p.name] = param_value(p, value, f"{key}.{name}", stored)
        spelt[p.name] = name
    params = spec.resolve(given)
    for p in spec.params:  # arrays and derived values in their resolved form
        if p.kind in ARRAY_KINDS and not isinstance(params[p.name], list):
            params[p.name] = [v for v in params[p.name]]
    return params


def check_values(group: "Group", key: str) -> None:
    """The group's parameter values against the catalog: a ``ConfigError`` for a
    value outside its range, a ``ParameterWarning`` for a suspect one."""
    def warn(name: str, reason: str) -> None:
        warn_parameter(f"{key}{name}: {reason}")

    try:
        group.spec.check(group.params, group.length[1], warn)
    except ParameterError as exc:
        raise ConfigError(f"{key}{exc.key}: {exc.reason}") from None


def _length(value, key) -> tuple[int, int]:
    if isinstance(value, (list, tuple)):
        if len(value) != 2:
            raise ConfigError(f"{key}: expected a length or [min, max], got {value!r}")
        lo, hi = (_check(v, int, key) for v in value)
    else:
        lo = hi = _check(value, int, key)
    if not 1 <= lo <= hi <= MAX_LENGTH:
        raise ConfigError(f"{key}: lengths must satisfy 1 <= min <= max <= {MAX_LENGTH}, "
                          f"got {value!r}")
    return lo, hi


def _params_key(index: int, name: str) -> str:
    return f"generators[{index}].params."


def _calendar_params(spec: GeneratorSpec, table, freq: Frequency, prefix: str):
    """Periods given as calendar durations ("1D") in steps of the group's frequency
    (``prefix`` + the parameter's name is how a key is shown)."""
    if not isinstance(table, dict):
        return table
    out = dict(table)
    for name, value in table.items():
        if "period" not in name:
            continue
        if isinstance(value, str):
            p = spec.lookup(name)
            whole = p is not None and p.kind == "int"
            out[name] = period_steps(value, freq, f"{prefix}{name}", whole)
        elif isinstance(value, (list, tuple)):
            out[name] = [period_steps(v, freq, f"{prefix}{name}[{i}]", False)
                         if isinstance(v, str) else v for i, v in enumerate(value)]
    return out


def _group(table, index: int, defaults: dict[str, Any] | None = None,
           patterns: dict[str, Any] | None = None, params_key=_params_key,
           stored: bool = False) -> Group:
    key = f"generators[{index}]"
    _check(table, dict, key)
    for name in table:
        if name not in GROUP_KEYS:
            raise ConfigError(f"{key}.{name}: unknown key{suggest(name, GROUP_KEYS)}")
    for required in ("type", "length"):
        if required not in table:
            raise ConfigError(f"{key}.{required}: missing")
    name = _check(table["type"], str, f"{key}.type")
    if name not in CATALOG:
        raise ConfigError(f"{key}.type: unknown generator {name!r}{suggest(name, CATALOG)}")
    n_series, weight = _size(table, key)
    spec = CATALOG[name]
    defaults = defaults or {}
    if "freq" in table:
        freq = parse_frequency(table["freq"], f"{key}.freq")
    elif "freq" in defaults:
        freq = parse_frequency(defaults["freq"], "freq")
    else:
        params_table = table.get("params", {})
        freq = parse_frequency(default_frequency(
            spec, params_table if isinstance(params_table, dict) else {}), f"{key}.freq")
    start_key = f"{key}.start" if "start" in table else "start"
    start = parse_start(table.get("start", defaults.get("start", DEFAULT_START)), start_key)
    params = _calendar_params(spec, table.get("params", {}), freq, params_key(index, name))
    own = "patterns" in table
    if own:  # the dataset's settings, with this group's on top
        where = f"{key}.patterns"
        patterns = check_patterns(_check(table["patterns"], dict, where),
                                  lambda k: f"{where}.{k}", lambda s: f"{where}.{s} = true",
                                  base=patterns)
    group = Group(spec, n_series, _length(table["length"], f"{key}.length"),
                  check_params(spec, params, f"{key}.params", stored), freq, start,
                  StartGrid(freq, start, start_key), patterns or {}, own, weight)
    if not stored:
        check_values(group, params_key(index, name))
    return group


def _size(table: dict, key: str) -> tuple[int, float | None]:
    """A group's number of series, or its weight in a mixture (then 0 series)."""
    if "n_series" in table and "weight" in table:
        raise ConfigError(f"{key}.weight: give n_series or weight, not both")
    if "weight" in table:
        weight = _check(table["weight"], float, f"{key}.weight")
        if not 0 < weight <= 1e15:
            raise ConfigError(f"{key}.weight: must be in (0, 1e15] (a share of the mixture), "
                              f"got {weight}")
        return 0, weight
    if "n_series" not in table:
        raise ConfigError(f"{key}.n_series: missing (or a weight, for a mixture)")
    return _bounded_int(table["n_series"], f"{key}.n_series", 0, MAX_SERIES - 1,
                        "must be >= 0"), None


def _mixture_size(config: dict, groups: list[Group]) -> int | None:
    """The top-level n_series of a weighted mixture (None: an endless stream);
    every group weighted, or none."""
    weighted = [g.weight is not None for g in groups]
    if any(weighted) and not all(weighted):
        odd = weighted.index(not weighted[0])
        raise ConfigError(f"generators[{odd}]: every group gives a weight (a mixture) or "
                          f"every group gives n_series, not some of each")
    if "n_series" not in config:
        return None
    if not weighted[0]:
        raise ConfigError("n_series: only for a weighted mixture (here each group gives "
                          "its own n_series)")
    return _bounded_int(config["n_series"], "n_series", 0, MAX_SERIES - 1,
                        f"must be in [0, {MAX_SERIES - 1}]")


def _config_name(key: str) -> str:
    return f"patterns.{key}"


def _config_needs(step: str) -> str:
    return f"patterns.{step} = true"


def plan_from_config(config: dict, pattern_name=_config_name, pattern_needs=_config_needs,
                     params_key=_params_key, stored: bool = False) -> Plan:
    """Validate a description (a parsed TOML file or a resolved description).

    ``stored=True`` reads the resolved description of an existing dataset:
    its values are taken as they were generated (codes the catalog no longer
    lists included), without the range checks and warnings."""
    _check(config, dict, "configuration")
    for name in config:
        if name not in TOP_KEYS:
            raise ConfigError(f"{name}: unknown key{suggest(name, TOP_KEYS)}")
    if "generators" not in config:
        raise ConfigError("generators: missing (at least one [[generators]] table)")
    tables = _check(config["generators"], list, "generators")
    if not tables:
        raise ConfigError("generators: at least one generator is needed")
    calendar = {k: config[k] for k in ("freq", "start") if k in config}
    patterns = check_patterns(_check(config.get("patterns", {}), dict, "patterns"),
                              pattern_name, pattern_needs)
    groups = [_group(t, i, calendar, patterns, params_key, stored) for i, t in enumerate(tables)]
    mixture_size = _mixture_size(config, groups)
    total = sum(g.n_series for g in groups)
    if total >= MAX_SERIES:
        raise ConfigError(f"n_series: at most {MAX_SERIES - 1} series in all, got {total}")
    seed = _bounded_int(config.get("seed", 0), "seed", 0, MAX_SEED, "must be in [0, 2**64)")
    n_workers = _bounded_int(config.get("n_workers", 0), "n_workers", 0, 4096,
                             "must be in [0, 4096] (0 = one per processor)")
    longest = max(g.length[1] for g in groups)
    default_chunk = max(1, min(65536, CHUNK_BYTES // (8 * longest)))
    chunk = _bounded_int(config.get("chunk_size", default_chunk), "chunk_size", 1, 2**31 - 1,
                         "must be >= 1")
    if chunk * longest > 2**31 - 1:
        raise ConfigError(f"chunk_size: a chunk must hold fewer than 2**31 values "
                          f"({chunk} series of up to {longest})")
    default_shard = chunk * max(1, SHARD_BYTES // (8 * longest * chunk))
    shard = _bounded_int(config.get("shard_size", default_shard), "shard_size", 1,
                         MAX_SERIES, "must be >= 1")
    output = config.get("output")
    if output is not None:
        _check(output, str, "output")
    fmt = config.get("format")
    if fmt is not None and fmt not in FORMATS:
        raise ConfigError(f"format: unknown format {fmt!r}{suggest(str(fmt), FORMATS)}")
    masks = _check(config.get("label_masks", False), bool, "label_masks")
    order = _choice(config.get("order", "interleaved"), ORDERS, "order", "order")
    if order == "grouped" and groups[0].weight is not None:
        raise ConfigError("order: 'grouped' needs n_series per group; a weighted mixture "
                          "draws the group of each series from its seeds")
    dtype = _choice(config.get("dtype", "float64"), DTYPES, "dtype", "dtype")
    compression = config.get("compression")
    if compression is not None:
        _choice(compression, compressions(None), "compression", "compression")
    return Plan(seed, patterns, groups, chunk, shard, n_workers, output, fmt, masks, order,
                dtype, compression, n_series=mixture_size)


def plan_of(description, seed: int | None = None) -> Plan:
    """A Plan from a description: a TOML path, a dict shaped like the file, or a Plan;
    ``seed`` (if given) replaces the description's master seed.  For the Python
    API: a bad description is a ``ValueError`` naming its key."""
    try:
        return _plan_of(description, seed)
    except ConfigError as exc:
        raise ValueError(str(exc)) from None


def _plan_of(description, seed: int | None) -> Plan:
    if isinstance(description, Plan):
        if seed is None:
            return description
        description = description.describe()
    elif isinstance(description, (str, Path)):
        description = read_config(str(description), "description")
    elif not isinstance(description, dict):
        raise ConfigError(f"description: expected a TOML path, a dict or a Plan, "
                          f"got {type(description).__name__}")
    if seed is not None:
        description = {**description, "seed": seed}
    return plan_from_config(description)


def compressions(fmt: str | None) -> tuple[str, ...]:
    if fmt is None:
        return tuple(dict.fromkeys(COMPRESSIONS["parquet"] + COMPRESSIONS["arrow"]))
    return COMPRESSIONS[fmt]


def _choice(value, valid, key: str, what: str) -> str:
    value = _check(value, str, key)
    if value not in valid:
        raise ConfigError(f"{key}: unknown {what} {value!r}{suggest(value, valid)}")
    return value


# --- describing the dataset with flags -------------------------------------------

# pattern key -> flag; the switches are set by the flag that gives their amount
FLAG_OF = {key: "--" + key.replace("_", "-") for key in PATTERN_KEYS}
FLAG_OF.update(changepoints="--changepoints", num_changepoints="--changepoints",
               anomalies="--anomaly-fraction", missing_data="--missing-rate")
ENABLED_BY = {"changepoints": "--changepoints N is given",
              "anomalies": "--anomaly-fraction is given",
              "missing_data": "--missing-rate is given"}
LIST_FLAGS = ("changepoint_locations", "changepoint_level_changes",
              "changepoint_trend_changes", "changepoint_variance_changes",
              "changepoint_level_range", "changepoint_trend_range")
# flags that describe the data and so cannot be mixed with --config
DESCRIPTION_FLAGS = ("generator", "n_series", "length", "freq", "start", "changepoints") + tuple(
    k for k in PATTERN_KEYS if k not in ("changepoints", "anomalies", "missing_data"))


def _number(text: str, flag: str) -> int | float:
    try:
        return int(text)
    except ValueError:
        pass
    try:
        value = float(text)
    except ValueError:
        raise ConfigError(f"{flag}: not a number: {text!r}") from None
    if not math.isfinite(value):
        raise ConfigError(f"{flag}: must be finite, got {text!r}")
    return value


def parse_length(text: str) -> int | list[int]:
    m = re.fullmatch(r"\s*(\d+)\s*(?::\s*(\d+)\s*)?", text)
    if not m:
        raise ConfigError(f"--length: expected a whole number N or a range MIN:MAX, got {text!r}")
    return int(m[1]) if m[2] is None else [int(m[1]), int(m[2])]


FLAG_WORDS = {"true": True, "false": False, "yes": True, "no": False, "on": True,
              "off": False, "1": True, "0": False}


def _flag_value(p: Param, text: str, flag: str):
    """A parameter's value written on the command line, as TOML would give it."""
    text = text.strip()
    if p.kind in ARRAY_KINDS:
        items = [v.strip() for v in text.split(";") if v.strip()]
        if p.kind == "choices":
            return [v if not re.fullmatch(r"[-+]?\d+", v) else int(v) for v in items]
        return [_number_or_period(v, p.name, flag) for v in items]
    if p.kind == "flag":
        if text.lower() not in FLAG_WORDS:
            raise ConfigError(f"{flag}: expected true or false, got {text!r}")
        return FLAG_WORDS[text.lower()]
    if p.kind == "choice":
        return text if not re.fullmatch(r"[-+]?[\d.]+", text) else _number(text, flag)
    if p.kind == "optional_real" and text.lower() == "none":
        return None
    return _number_or_period(text, p.name, flag)


def parse_generator(text: str) -> dict[str, Any]:
    name, _, rest = text.partition(":")
    name = name.strip()
    if name not in CATALOG:
        raise ConfigError(f"--generator: unknown generator {name!r}{suggest(name, CATALOG)}")
    spec = CATALOG[name]
    params: dict[str, Any] = {}
    for item in filter(None, (i.strip() for i in rest.split(","))):
        key, sep, value = item.partition("=")
        key = key.strip()
        flag = f"--generator {name}:{key}"
        if not sep:
            raise ConfigError(f"--generator {text}: expected key=value, got {item!r}")
        p = spec.lookup(key)
        if p is None:
            raise ConfigError(f"{flag}: unknown parameter of {name}{suggest(key, spec.names)}")
        params[key] = _flag_value(p, value, flag)
        if not ("period" in p.name and _has_duration(params[key])):  # durations: with the freq
            param_value(p, params[key], flag)  # a bad kind is reported with the flag
    return {"type": name, "params": params}


def _number_or_period(text: str, key: str, flag: str):
    """A number, or for a period a calendar duration such as 1D (checked later)."""
    if "period" in key and re.fullmatch(r"\d*[A-Za-z][A-Za-z-]*", text):
        return text
    return _number(text, flag)


def _has_duration(value) -> bool:
    return isinstance(value, str) or (isinstance(value, list)
                                      and any(isinstance(v, str) for v in value))


def _floats(text: str, flag: str) -> list[float]:
    return [float(_number(v, flag)) for v in text.split(",") if v.strip()]


def config_from_flags(args) -> dict[str, Any]:
    if args.n_series is not None and args.n_series < 0:
        raise ConfigError(f"--n-series: must be >= 0, got {args.n_series}")
    length = parse_length(args.length if args.length is not None else "500")
    n_series = 100 if args.n_series is None else args.n_series
    calendar: dict[str, Any] = {}
    if getattr(args, "freq", None) is not None:
        parse_frequency(args.freq, "--freq")  # named by its flag
        calendar["freq"] = args.freq
    if getattr(args, "start", None) is not None:
        first, sep, last = args.start.partition(",")
        calendar["start"] = [first.strip(), last.strip()] if sep else first.strip()
        parse_start(calendar["start"], "--start")
    generators = [dict(parse_generator(t), n_series=n_series, length=length, **calendar)
                  for t in args.generator]
    p: dict[str, Any] = {}
    if args.changepoints is not None:
        p.update(changepoints=True, num_changepoints=args.changepoints)
    if args.anomaly_fraction is not None:
        p.update(anomalies=True, anomaly_fraction=args.anomaly_fraction)
    if args.missing_rate is not None:
        p.update(missing_data=True, missing_rate=args.missing_rate)
    for key in PATTERN_KEYS:
        value = getattr(args, key, None)
        if value is None or key in p or key in ("changepoints", "anomalies", "missing_data"):
            continue
        if key in LIST_FLAGS:
            value = _floats(value, FLAG_OF[key])
        elif key == "anomaly_types":
            value = [v.strip() for v in value.split(",") if v.strip()]
        p[key] = value
    return {"generators": generators, "patterns": p}


def _flag_params_key(index: int, name: str) -> str:
    return f"--generator {name}:"


def flags_plan(config: dict) -> Plan:
    return plan_from_config(config, pattern_name=FLAG_OF.__getitem__,
                            pattern_needs=ENABLED_BY.__getitem__,
                            params_key=_flag_params_key)


def read_config(path: str, where: str = "--config") -> dict[str, Any]:
    try:
        text = Path(path).read_text(encoding="utf-8")
    except OSError as exc:
        raise ConfigError(f"{where} {path}: {exc.strerror}") from None
    except UnicodeDecodeError:
        raise ConfigError(f"{where} {path}: not UTF-8 text") from None
    try:
        return tomllib.loads(text)
    except tomllib.TOMLDecodeError as exc:
        raise ConfigError(f"{where} {path}: not valid TOML: {exc}") from None


def build_plan(args) -> Plan:
    if args.config:
        given = [k for k in DESCRIPTION_FLAGS if getattr(args, k, None) not in (None, [])]
        if given:
            flag = "--" + given[0].replace("_", "-")
            raise ConfigError(f"{flag}: cannot be combined with --config "
                              "(describe the whole dataset in the file)")
        config = read_config(args.config)
        if not isinstance(config.get("patterns", {}), dict):
            raise ConfigError("patterns: expected a table")
        build = plan_from_config
    elif args.generator:
        config = config_from_flags(args)
        build = flags_plan
        args.from_flags = True
    else:
        raise ConfigError("give --config FILE or at least one --generator NAME")
    # flags that override the file (documented in the help), checked by their names
    for key, low, high in (("seed", 0, MAX_SEED), ("n_workers", 0, 4096),
                           ("chunk_size", 1, 2**31 - 1), ("shard_size", 1, MAX_SERIES)):
        value = getattr(args, key)
        if value is not None:
            config[key] = _bounded_int(value, "--" + key.replace("_", "-"), low, high)
    for key in ("format", "compression", "order", "dtype"):
        value = getattr(args, key)
        if value is not None:
            config[key] = value
    if args.label_masks:
        config["label_masks"] = True
    return build(config)
