"""Dataset descriptions: reading, validating and resolving them.

A description (a TOML file, a dict, or the command-line flags) is checked
completely before anything is generated: every key, every generator name,
every pattern kind and every value.  A problem is a ``ConfigError`` whose
text starts with the key (``patterns.missing_pattern``) or the flag
(``--missing-pattern``) and suggests the closest valid name.

The resolved description (``Plan.describe()``) lists every generator
parameter and pattern setting with its value, defaults included; it is what
a dataset file stores, and ``plan_from_config`` reads it back unchanged.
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
from tidemark.catalog import CATALOG, GeneratorSpec
from tidemark.errors import ConfigError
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
TOP_KEYS = ("seed", "n_workers", "output", "format", "compression", "chunk_size",
            "shard_size", "label_masks", "order", "dtype", "start", "freq", "patterns",
            "generators")
GROUP_KEYS = ("type", "n_series", "length", "freq", "start", "params", "patterns")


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
    params: dict[str, Any]  # every slot, defaults filled in
    freq: Frequency
    start: tuple[int, int]  # first and last start, seconds since 1970
    starts: StartGrid
    patterns: dict[str, Any]  # every pattern key, resolved: the dataset's, or its own
    own_patterns: bool = False  # whether the group has its own patterns table

    def pi_config(self) -> dict[str, Any]:
        """The config the native pattern step reads for this group's series."""
        return native_config(effective_patterns(self.patterns),
                             value_domain(self.spec, self.params))

    def scalar_slots(self) -> list[float]:
        return [float(self.params[k]) for k, _ in self.spec.scalars]

    def array_slots(self) -> list[list[float]]:
        return [[float(v) for v in self.params[k]] for k, _ in self.spec.arrays]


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

    def __post_init__(self):
        self.starts, total = [], 0
        for g in self.groups:
            self.starts.append(total)
            total += g.n_series
        self.total = total

    @property
    def counts(self) -> tuple[int, ...]:
        return tuple(g.n_series for g in self.groups)

    @property
    def n_shards(self) -> int:
        return -(-self.total // self.shard_size) if self.total else 0

    def shard_range(self, k: int) -> tuple[int, int]:
        return k * self.shard_size, min(self.total, (k + 1) * self.shard_size)

    def describe(self) -> dict[str, Any]:
        """The resolved description: everything that determines the data."""
        return {
            "seed": self.seed,
            "chunk_size": self.chunk_size,
            "shard_size": self.shard_size,
            "label_masks": self.label_masks,
            "order": self.order,
            "dtype": self.dtype,
            "patterns": effective_patterns(self.patterns),
            "generators": [
                {"type": g.spec.name, "n_series": g.n_series, "length": list(g.length),
                 "freq": g.freq.alias, "start": describe_start(g.start),
                 "params": dict(g.params),
                 **({"patterns": effective_patterns(g.patterns, every_list=True)}
                    if g.own_patterns else {})}
                for g in self.groups
            ],
        }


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


def check_params(spec: GeneratorSpec, table: dict, key: str) -> dict[str, Any]:
    """Every slot of the generator, from its defaults and the given values."""
    _check(table, dict, key)
    arrays = dict(spec.arrays)
    known = spec.keys()
    out: dict[str, Any] = {k: v for k, v in spec.scalars}
    out.update({k: list(v) for k, v in spec.arrays})
    for name, value in table.items():
        if name not in known:
            raise ConfigError(f"{key}.{name}: unknown parameter of {spec.name}"
                              f"{suggest(name, known)}")
        if name in arrays:
            out[name] = _numbers(value, f"{key}.{name}")
        elif isinstance(value, int):  # bool and int: kept whole in the stored description
            if abs(value) > 2**53:
                raise ConfigError(f"{key}.{name}: too large, got {value}")
            out[name] = int(value)
        else:
            out[name] = _check(value, float, f"{key}.{name}")
    return out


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


def _calendar_params(spec: GeneratorSpec, table, freq: Frequency, key: str):
    """Periods given as calendar durations ("1D") in steps of the group's frequency."""
    if not isinstance(table, dict):
        return table
    defaults = dict(spec.scalars)
    out = dict(table)
    for name, value in table.items():
        if "period" not in name:
            continue
        if isinstance(value, str):
            whole = not isinstance(defaults.get(name), float)
            out[name] = period_steps(value, freq, f"{key}.{name}", whole)
        elif isinstance(value, (list, tuple)):
            out[name] = [period_steps(v, freq, f"{key}.{name}[{i}]", False)
                         if isinstance(v, str) else v for i, v in enumerate(value)]
    return out


def _group(table, index: int, defaults: dict[str, Any] | None = None,
           patterns: dict[str, Any] | None = None) -> Group:
    key = f"generators[{index}]"
    _check(table, dict, key)
    for name in table:
        if name not in GROUP_KEYS:
            raise ConfigError(f"{key}.{name}: unknown key{suggest(name, GROUP_KEYS)}")
    for required in ("type", "n_series", "length"):
        if required not in table:
            raise ConfigError(f"{key}.{required}: missing")
    name = _check(table["type"], str, f"{key}.type")
    if name not in CATALOG:
        raise ConfigError(f"{key}.type: unknown generator {name!r}{suggest(name, CATALOG)}")
    n_series = _bounded_int(table["n_series"], f"{key}.n_series", 0, MAX_SERIES - 1,
                            "must be >= 0")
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
    params = _calendar_params(spec, table.get("params", {}), freq, f"{key}.params")
    own = "patterns" in table
    if own:  # the dataset's settings, with this group's on top
        where = f"{key}.patterns"
        patterns = check_patterns(_check(table["patterns"], dict, where),
                                  lambda k: f"{where}.{k}", lambda s: f"{where}.{s} = true",
                                  base=patterns)
    return Group(spec, n_series, _length(table["length"], f"{key}.length"),
                 check_params(spec, params, f"{key}.params"), freq, start,
                 StartGrid(freq, start, start_key), patterns or {}, own)


def _config_name(key: str) -> str:
    return f"patterns.{key}"


def _config_needs(step: str) -> str:
    return f"patterns.{step} = true"


def plan_from_config(config: dict, pattern_name=_config_name, pattern_needs=_config_needs,
                     ) -> Plan:
    """Validate a description (a parsed TOML file or a resolved description)."""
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
    groups = [_group(t, i, calendar, patterns) for i, t in enumerate(tables)]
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
    dtype = _choice(config.get("dtype", "float64"), DTYPES, "dtype", "dtype")
    compression = config.get("compression")
    if compression is not None:
        _choice(compression, compressions(None), "compression", "compression")
    return Plan(seed, patterns, groups, chunk, shard, n_workers, output, fmt, masks, order,
                dtype, compression)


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


def parse_generator(text: str) -> dict[str, Any]:
    name, _, rest = text.partition(":")
    name = name.strip()
    if name not in CATALOG:
        raise ConfigError(f"--generator: unknown generator {name!r}{suggest(name, CATALOG)}")
    spec = CATALOG[name]
    arrays = dict(spec.arrays)
    params: dict[str, Any] = {}
    for item in filter(None, (i.strip() for i in rest.split(","))):
        key, sep, value = item.partition("=")
        key = key.strip()
        flag = f"--generator {name}:{key}"
        if not sep:
            raise ConfigError(f"--generator {text}: expected key=value, got {item!r}")
        if key not in spec.keys():
            raise ConfigError(f"{flag}: unknown parameter of {name}{suggest(key, spec.keys())}")
        if key in arrays:
            params[key] = [_number_or_period(v.strip(), key, flag)
                           for v in value.split(";") if v.strip()]
        else:
            params[key] = _number_or_period(value.strip(), key, flag)
    return {"type": name, "params": params}


def _number_or_period(text: str, key: str, flag: str):
    """A number, or for a period a calendar duration such as 1D (checked later)."""
    if "period" in key and re.fullmatch(r"\d*[A-Za-z][A-Za-z-]*", text):
        return text
    return _number(text, flag)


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


def flags_plan(config: dict) -> Plan:
    return plan_from_config(config, pattern_name=FLAG_OF.__getitem__,
                            pattern_needs=ENABLED_BY.__getitem__)


def read_config(path: str) -> dict[str, Any]:
    try:
        text = Path(path).read_text(encoding="utf-8")
    except OSError as exc:
        raise ConfigError(f"--config {path}: {exc.strerror}") from None
    except UnicodeDecodeError:
        raise ConfigError(f"--config {path}: not UTF-8 text") from None
    try:
        return tomllib.loads(text)
    except tomllib.TOMLDecodeError as exc:
        raise ConfigError(f"--config {path}: not valid TOML: {exc}") from None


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
    # flags that override the file (documented in the help)
    for key in ("seed", "n_workers", "chunk_size", "shard_size", "format", "compression",
                "order", "dtype"):
        value = getattr(args, key)
        if value is not None:
            config[key] = value
    if args.label_masks:
        config["label_masks"] = True
    return build(config)
