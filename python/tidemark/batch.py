"""Batches of series generated in parallel, with patterns per series.

Wrappers over :mod:`tidemark._lib.batch`.  A generator is named as in
:mod:`tidemark.statistical` and friends; ``scalar_params`` and
``array_params`` are its batch slots in slot order (``tidemark generators``
lists them).  The slots are read back into the generator's parameters and
checked like the keyword wrappers' arguments (codes of named choices must be
listed ones), so a bad value is a ``ParameterError`` before any work starts.
Results never depend on ``n_workers``.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from tidemark._convert import as_float_array, as_int32_array, as_uint64_array, whole_number
from tidemark._lib import batch as _native
from tidemark.catalog import CATALOG, GENERATOR, GeneratorName, code
from tidemark.errors import ParameterError

__all__ = ["generate_batch", "generate_multi_batch"]

Series = dict[str, npt.NDArray[Any]]

MAX_WORKERS = 4096
_SPEC_KEYS = ("generator", "scalar_params", "array_params", "lengths", "gen_seeds",
              "pi_seeds", "pi_config")


def _spec(generator: str, scalar_params: npt.ArrayLike, array_params: Sequence[npt.ArrayLike],
          lengths: npt.ArrayLike, gen_seeds: npt.ArrayLike, pi_seeds: npt.ArrayLike | None,
          pi_config: Mapping[str, Any] | None) -> dict[str, Any]:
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
    patterns = pattern_config(pi_config)
    pattern_seeds = (np.zeros(3 * n, dtype=np.uint64) if pi_seeds is None
                     else as_uint64_array(pi_seeds, "pi_seeds"))
    if pattern_seeds.size < 3 * n:
        raise ParameterError("pi_seeds", f"must have three entries per series ({3 * n}), "
                             f"got {pattern_seeds.size}")
    if n:
        _check_slots(generator, scalars, arrays, int(length_array.max()))
        check_pattern_config(patterns, int(length_array.max()))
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


def pattern_config(pi_config: Mapping[str, Any] | None) -> dict[str, Any]:
    if pi_config is None:
        return {}
    if not isinstance(pi_config, Mapping):
        raise TypeError(f"pi_config must be a dict, not {type(pi_config).__name__}")
    return dict(pi_config)


def _setting(config: Mapping[str, Any], key: str, default: Any) -> Any:
    """A pattern setting as the native step reads it: a value of the wrong
    type takes the default."""
    value = config.get(key, default)
    if isinstance(default, bool):
        return value is True or (isinstance(value, np.bool_) and bool(value))
    if isinstance(default, int):
        ok = isinstance(value, (int, np.integer)) and -2**31 <= int(value) < 2**31
        return int(value) if ok else default
    if isinstance(default, float):
        try:
            return float(value)
        except (TypeError, ValueError, OverflowError):
            return default
    if isinstance(default, str):
        return value if isinstance(value, str) else default
    if isinstance(value, (str, bytes)) or not isinstance(value, Sequence):
        return []
    return list(value) if all(isinstance(v, str) for v in value) else []


def check_pattern_config(config: Mapping[str, Any], length: int) -> None:
    """The pattern settings the native step would fail on while generating."""
    if _setting(config, "anomalies", False):
        fraction = _setting(config, "anomaly_fraction", 0.0)
        if fraction * length >= 1 and not _setting(config, "anomaly_types", []):
            raise ParameterError("pi_config['anomaly_types']", "must name at least one of "
                                 "'spike', 'dip', 'level_shift' when anomalies are on")
    if _setting(config, "missing_data", False):
        rate = _setting(config, "missing_rate", 0.0)
        if not (rate <= 0 or rate >= 1):
            pattern = _setting(config, "missing_pattern", "random")
            for wanted, key in (("block", "missing_block_size"),
                                ("seasonal", "missing_seasonal_period")):
                if pattern == wanted and _setting(config, key, 1) < 1:
                    raise ParameterError(f"pi_config['{key}']", f"must be >= 1 with the "
                                         f"{wanted} pattern, got {_setting(config, key, 1)}")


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
                                      s.get("pi_seeds"), s.get("pi_config")))
        except ParameterError as exc:
            raise ParameterError(f"specs[{i}].{exc.key}", exc.reason) from None
    return _native.generate_multi_batch(native_specs, workers)
