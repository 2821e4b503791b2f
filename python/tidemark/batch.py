"""Batches of series generated in parallel, with patterns per series.

:func:`generate` takes a generator's name and keyword parameters (the names
and defaults of the Python wrappers) and pattern settings checked like a
description's ``[patterns]`` table; its series are those of a one-group
description with the same seed.  :func:`generate_batch` and
:func:`generate_multi_batch` wrap :mod:`tidemark._lib.batch` with the
positional slots: a generator is named as in :mod:`tidemark.statistical` and
friends; ``scalar_params`` and ``array_params`` are its batch slots in slot
order (``tidemark generators`` lists them).  The slots are read back into the generator's parameters and checked like
the keyword wrappers' arguments (codes of named choices must be listed
ones), so a bad value is a ``ParameterError`` before any work starts.
Results never depend on ``n_workers``.
"""

from __future__ import annotations

import re
from collections.abc import Mapping, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from tidemark._convert import (
    SeedLike, as_float_array, as_int32_array, as_uint64_array, native_seed, whole_number)
from tidemark._lib import batch as _native
from tidemark.catalog import CATALOG, GENERATOR, GeneratorName, code
from tidemark.description import check_batch_patterns
from tidemark.errors import ParameterError

__all__ = ["generate", "generate_batch", "generate_multi_batch"]

Series = dict[str, npt.NDArray[Any]]
MAX_WORKERS = 4096


def _whole(name: str, value: Any, low: int, high: int) -> int:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be in [{low}, {high}], got {value}")
    return int(value)


def _length_range(length: Any) -> list[int]:
    if isinstance(length, (tuple, list)) and len(length) == 2:
        lo = _whole("length[0]", length[0], 1, 2**31 - 1)
        return [lo, _whole("length[1]", length[1], lo, 2**31 - 1)]
    n = _whole("length", length, 1, 2**31 - 1)
    return [n, n]


def _plain(value: Any) -> Any:
    """A keyword parameter as a description holds it (arrays as lists)."""
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, tuple):
        return [_plain(v) for v in value]
    return value


def _named(message: str) -> str:
    """A description's key in a message, as this function's argument."""
    return re.sub(r"^generators\[0\]\.params\.(\w+)", r"params['\1']",
                  re.sub(r"^generators\[0\]\.(n_series|length)", r"\1",
                         message.replace("generators[0].type:", "generator:")))


def generate(
    generator: GeneratorName, n_series: int, length: int | tuple[int, int], *,
    params: Mapping[str, Any] | None = None, patterns: Mapping[str, Any] | None = None,
    seed: SeedLike = None, n_workers: int = 0,
) -> list[Series]:
    """Generate ``n_series`` series of one generator with named parameters.

    Parameters
    ----------
    generator : str
        Generator name, e.g. ``"random_walk"`` (``tidemark generators`` lists them).
    n_series : int
        Number of series.
    length : int or (int, int)
        Length of every series, or a range ``(min, max)``: each series then
        takes its own length in it, from its seeds.
    params : dict, optional
        The generator's parameters by name, with the Python wrappers' names
        and defaults; arrays may be lists or NumPy arrays.
    patterns : dict, optional
        Changepoints, anomalies and missing values: the keys and defaults of a
        description's ``[patterns]`` table, checked the same way.
    seed : int, numpy.random.SeedSequence, numpy.random.Generator or None
        The master seed (see :func:`tidemark.native_seed`): series i takes the
        seed words of series i of a description with this seed, so the result
        equals that description's series, and a direct ``generate_batch``
        call with those words as seeds.
    n_workers : int, default 0
        Worker threads; 0 uses the shared pool.  Results never depend on it.

    Returns
    -------
    list of dict
        Per series: ``"values"``, ``"cp_indices"``, ``"anom_indices"``,
        ``"miss_indices"``, ``"anom_kinds"`` (int64 codes into
        ``("spike", "dip", "level_shift")``, aligned with the anomalies) and
        ``"scale"`` (the unit of the pattern amounts), as
        :func:`generate_batch` returns them with ``"labels": True``, and
        ``"anom_extents"`` (points each anomaly covers).

    Raises
    ------
    ValueError
        Naming the parameter (``params['drift']``) or pattern setting
        (``patterns['anomaly_types']``) that is unknown, out of range or
        would have no effect.

    Examples
    --------
    >>> from tidemark.batch import generate
    >>> out = generate("random_walk", 3, 50, params={"drift": 0.1},
    ...                patterns={"anomalies": True, "anomaly_fraction": 0.1}, seed=7)
    >>> [s["values"].size for s in out], out[0]["anom_indices"].size
    ([50, 50, 50], 5)
    """
    from tidemark.description import plan_from_config
    from tidemark.errors import ConfigError
    from tidemark.generation import LABELS, generate_chunk, offsets_of, split

    n = _whole("n_series", n_series, 0, 2**32 - 1)
    workers = _whole("n_workers", n_workers, 0, MAX_WORKERS)
    if params is not None and not isinstance(params, Mapping):
        raise TypeError(f"params must be a dict, not {type(params).__name__}")
    pattern_table = check_batch_patterns(patterns, "patterns", native_defaults=False)
    if not isinstance(generator, str):
        raise TypeError(f"generator must be a name, not {type(generator).__name__}")
    description = {
        "seed": native_seed(seed), "order": "grouped", "patterns": pattern_table,
        "generators": [{"type": generator, "n_series": n, "length": _length_range(length),
                        "params": {k: _plain(v) for k, v in (params or {}).items()}}]}
    try:
        plan = plan_from_config(description)
    except ConfigError as exc:
        raise ValueError(_named(str(exc))) from None
    if n == 0:
        return []
    chunk = generate_chunk(plan, 0, n, n_workers=workers)
    columns = {"values": split(chunk.values, chunk.offsets)}
    for name in LABELS:
        columns[f"{name}_indices"] = split(chunk.labels[name][0],
                                           offsets_of(chunk.labels[name][1]))
    anomalies = offsets_of(chunk.labels["anom"][1])
    columns["anom_kinds"] = split(chunk.kinds.astype(np.int64), anomalies)
    columns["scale"] = chunk.scales.tolist()
    columns["anom_extents"] = split(chunk.extents, anomalies)
    keys = list(columns)
    return [dict(zip(keys, row)) for row in zip(*columns.values())]

MAX_WORKERS = 4096
_SPEC_KEYS = ("generator", "scalar_params", "array_params", "lengths", "gen_seeds",
              "pi_seeds", "pi_config")


def _spec(generator: str, scalar_params: npt.ArrayLike, array_params: Sequence[npt.ArrayLike],
          lengths: npt.ArrayLike, gen_seeds: npt.ArrayLike, pi_seeds: npt.ArrayLike | None,
          pi_config: Mapping[str, Any] | None, where: str = "pi_config") -> dict[str, Any]:
    patterns = check_batch_patterns(pi_config, where, native_defaults=True)
    gen_type = code("generator", GENERATOR, generator)
    length_array = as_int32_array(lengths, "lengths")
    if (length_array < 0).any():
        raise ParameterError("lengths", f"must be >= 0, got {int(length_array.min())}")
    n = length_array.size
    scalars = as_float_array(scalar_params, "scalar_params")
    if isinstance(array_params, (str, bytes, np.ndarray)) or not isinstance(array_params,
                                                                            Sequence):
        raise TypeError("array_params must be a sequence of arrays")
    arrays = [as_float_array(a, f"array_params[{i}]") for i, a in enumerate(array_params)]
    seeds = as_uint64_array(gen_seeds, "gen_seeds")
    if seeds.size < n:
        raise ParameterError("gen_seeds", f"must have one entry per series ({n}), "
                             f"got {seeds.size}")
    pattern_seeds = (np.zeros(3 * n, dtype=np.uint64) if pi_seeds is None
                     else as_uint64_array(pi_seeds, "pi_seeds"))
    if pattern_seeds.size < 3 * n:
        raise ParameterError("pi_seeds", f"must have three entries per series ({3 * n}), "
                             f"got {pattern_seeds.size}")
    if n:
        _check_slots(generator, scalars, arrays, int(length_array.max()))
    return {"gen_type": gen_type, "scalar_params": scalars, "array_params": arrays,
            "lengths": length_array, "gen_seeds": seeds, "pi_seeds": pattern_seeds,
            "pi_config": patterns}


def _check_slots(generator: str, scalars: npt.NDArray[np.float64],
                 arrays: list[npt.NDArray[np.float64]], length: int) -> None:
    spec = CATALOG[generator]
    if scalars.size < len(spec.scalar_slots):
        raise ParameterError("scalar_params", f"must have {len(spec.scalar_slots)} entries for "
                             f"{generator} ({', '.join(spec.scalar_slots)}), got {scalars.size}")
    needed = 0 if generator in ("energy_load", "mar") else len(spec.array_slots)
    if len(arrays) < needed:
        raise ParameterError("array_params", f"must have {needed} arrays for {generator} "
                             f"({', '.join(spec.array_slots)}), got {len(arrays)}")
    spec.check(spec.from_slots(scalars, arrays), max(length, 1))


def _workers(n_workers: Any) -> int:
    n = whole_number("n_workers", n_workers)
    if not 0 <= n <= MAX_WORKERS:
        raise ParameterError("n_workers", f"must be in [0, {MAX_WORKERS}] (0 = the shared "
                             f"pool), got {n}")
    return n


def generate_batch(
    generator: GeneratorName, scalar_params: npt.ArrayLike, *,
    array_params: Sequence[npt.ArrayLike] = (), lengths: npt.ArrayLike,
    gen_seeds: npt.ArrayLike, pi_seeds: npt.ArrayLike | None = None,
    pi_config: Mapping[str, Any] | None = None, n_workers: int = 0,
) -> list[Series]:
    """Generate one series per entry of ``lengths`` with one generator.

    Parameters
    ----------
    generator : str
        Generator name, e.g. ``"random_walk"``.
    scalar_params : array_like
        The generator's scalar slots, in slot order.
    array_params : sequence of array_like, default ()
        The generator's array slots.
    lengths : array_like of int
        Length of each series.
    gen_seeds : array_like of int
        One generator seed per series, each in ``[0, 2**64)``.
    pi_seeds : array_like of int, optional
        Three pattern seeds per series; zeros when omitted (give them when
        ``pi_config`` enables patterns, or every series gets the same ones).
    pi_config : dict, optional
        Pattern settings (changepoints, anomalies, missingness); none by default.
        Keys and values are those of a description's ``[patterns]`` table and
        are checked the same way (a ``ValueError`` names an unknown key, a
        bad value or a setting that would do nothing); a setting left out
        takes the batch engine's default, so a step that is on must give
        the settings whose default would leave it doing nothing
        (``num_changepoints``; ``anomaly_types``, ``anomaly_fraction`` and
        the magnitudes of the chosen kinds; ``missing_rate``).  Amounts are
        as given unless ``"magnitudes": "relative"``; the engine also reads
        ``domain_lower``, ``domain_upper``, ``domain_integer`` (values to
        keep changed points in) and ``labels`` (add ``"anom_kinds"`` and
        ``"scale"`` to each result).
    n_workers : int, default 0
        Worker threads; 0 uses the shared pool.

    Returns
    -------
    list of dict
        Per series: ``"values"``, ``"cp_indices"``, ``"anom_indices"``, ``"miss_indices"``.

    Examples
    --------
    >>> from tidemark.batch import generate_batch
    >>> out = generate_batch("random_walk", [0.0, 1.0, 0.0, 0, 0.0],
    ...                      lengths=[10, 20], gen_seeds=[1, 2])
    >>> [s["values"].size for s in out]
    [10, 20]
    """
    workers = _workers(n_workers)
    spec = _spec(generator, scalar_params, array_params, lengths, gen_seeds, pi_seeds,
                 pi_config)
    return _native.generate_batch(spec["gen_type"], spec["scalar_params"],
                                  spec["array_params"], spec["lengths"], spec["gen_seeds"],
                                  spec["pi_seeds"], spec["pi_config"], workers)


def generate_multi_batch(
    specs: Sequence[Mapping[str, Any]], *, n_workers: int = 0,
) -> list[list[Series]]:
    """Several batches over one parallel loop.

    Parameters
    ----------
    specs : sequence of dict
        Each with the keyword arguments of :func:`generate_batch` (``generator``,
        ``scalar_params``, ``lengths``, ``gen_seeds`` and optionally
        ``array_params``, ``pi_seeds``, ``pi_config``).
    n_workers : int, default 0

    Returns
    -------
    list of list of dict
        One list per spec, as :func:`generate_batch` returns.

    Examples
    --------
    >>> from tidemark.batch import generate_multi_batch
    >>> out = generate_multi_batch([
    ...     {"generator": "random_walk", "scalar_params": [0.0, 1.0, 0.0, 0, 0.0],
    ...      "lengths": [5], "gen_seeds": [1]}])
    >>> out[0][0]["values"].size
    5
    """
    workers = _workers(n_workers)
    if isinstance(specs, (str, bytes, np.ndarray, Mapping)) or not isinstance(specs, Sequence):
        raise TypeError(f"specs must be a list of dicts, not {type(specs).__name__}")
    native_specs = []
    for i, s in enumerate(specs):
        if not isinstance(s, Mapping):
            raise TypeError(f"specs[{i}] must be a dict, not {type(s).__name__}")
        for key in ("generator", "scalar_params", "lengths", "gen_seeds"):
            if key not in s:
                raise ParameterError(f"specs[{i}]", f"is missing {key!r}")
        unknown = [k for k in s if k not in _SPEC_KEYS]
        if unknown:
            raise ParameterError(f"specs[{i}]", f"has an unknown key {unknown[0]!r} "
                                 f"(valid: {', '.join(_SPEC_KEYS)})")
        try:
            native_specs.append(_spec(s["generator"], s["scalar_params"],
                                      s.get("array_params", ()), s["lengths"], s["gen_seeds"],
                                      s.get("pi_seeds"), s.get("pi_config"),
                                      f"specs[{i}]['pi_config']"))
        except ParameterError as exc:
            raise ParameterError(f"specs[{i}].{exc.key}", exc.reason) from None
    return _native.generate_multi_batch(native_specs, workers)
