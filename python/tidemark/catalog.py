"""The generator catalog: every fact about a generator, declared once.

One :class:`GeneratorSpec` per generator of the native core gives its name,
its native submodule, its batch code (where it has one), each parameter
(:class:`Param`: name, kind, default, allowed range or named choices, unit,
one line of description), the checks across parameters, the natural
calendar frequency of its steps (``freq``, a pandas offset alias) and the
values it produces (``domain_of(params)``, a :class:`Domain`).

Everything else is derived from these declarations:

- the Python wrappers (``tidemark.statistical`` ...) take the same names and
  defaults and run :meth:`GeneratorSpec.call`, which converts, checks and
  calls the native function;
- dataset descriptions (TOML and ``--generator name:key=value``) are parsed
  and checked against the same parameters (``tidemark.description``), and a
  description's series are generated through the batch engine or, for the
  generators without a batch code, the native functions themselves;
- ``tidemark generators`` (text and ``--json``) and README's generator table.

Named choices (``innovation="student_t"``, ``trend_type="additive"``) are
the tables below; the native core takes their integer codes.  To add a
generator: declare its ``GeneratorSpec`` in ``SPECS`` (parameters in the
native function's order), write its wrapper (see ``tidemark``'s docstring)
and regenerate README's table (``tidemark generators --markdown``).
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Callable, Literal, Mapping, Sequence

import numpy as np
import numpy.typing as npt

from tidemark._convert import (
    as_flat_matrix, as_float_array, as_int32_array, native_seed, real_number, whole_number)
from tidemark.errors import ParameterError, warn_parameter

FloatArray = npt.NDArray[np.float64]

# --- named choices: the one table of names and the native codes -------------------------

Innovation = Literal["normal", "student_t", "laplace", "uniform", "skew_normal"]
INNOVATION: dict[str, int] = {
    "normal": 0, "student_t": 1, "laplace": 2, "uniform": 3, "skew_normal": 4}
# innovation_param when not given: degrees of freedom for Student's t (must
# exceed 2), the skew for the skew-normal; the others ignore it.
INNOVATION_PARAM_DEFAULT: dict[str, float] = {"student_t": 5.0, "skew_normal": 4.0}

EtsError = Literal["additive", "multiplicative"]
ETS_ERROR: dict[str, int] = {"additive": 0, "multiplicative": 1}
EtsComponent = Literal["none", "additive", "multiplicative"]
ETS_COMPONENT: dict[str, int] = {"none": 0, "additive": 1, "multiplicative": 2}
InarArrivals = Literal["poisson", "negative_binomial"]
INAR_ARRIVALS: dict[str, int] = {"poisson": 0, "negative_binomial": 1}

HawkesKernel = Literal["exponential", "power_law"]
HAWKES_KERNEL: dict[str, int] = {"exponential": 0, "power_law": 1}
HawkesOutput = Literal["counts", "intensity", "indicators"]
HAWKES_OUTPUT: dict[str, int] = {"counts": 0, "intensity": 1, "indicators": 2}
ChaoticSystem = Literal["lorenz", "logistic", "mackey_glass"]
CHAOTIC_SYSTEM: dict[str, int] = {"lorenz": 0, "logistic": 1, "mackey_glass": 2}
BoundedModel = Literal["beta", "logistic_normal"]
BOUNDED_MODEL: dict[str, int] = {"beta": 0, "logistic_normal": 1}

VolatilityModel = Literal["heston", "sabr", "sabr_from_variance"]
VOLATILITY_MODEL: dict[str, int] = {"heston": 0, "sabr_from_variance": 1, "sabr": 2}
VolatilityOutput = Literal["prices", "log_returns", "volatility"]
VOLATILITY_OUTPUT: dict[str, int] = {"prices": 0, "log_returns": 1, "volatility": 2}

CopulaType = Literal["gaussian", "student_t"]
COPULA_TYPE: dict[str, int] = {"gaussian": 0, "student_t": 1}
Marginal = Literal["normal", "lognormal", "exponential", "uniform", "gamma"]
MARGINAL: dict[str, int] = {
    "normal": 0, "lognormal": 1, "exponential": 2, "uniform": 3, "gamma": 4}
FbmMethod = Literal["dense", "hosking", "davies_harte"]
FBM_METHOD: dict[str, int] = {"dense": 0, "hosking": 1, "davies_harte": 2}
GpKernel = Literal["squared_exponential", "exponential", "matern32", "matern52", "periodic"]
GP_KERNEL: dict[str, int] = {
    "squared_exponential": 0, "exponential": 1, "matern32": 2, "matern52": 3, "periodic": 4}

DemandDistribution = Literal["poisson", "negative_binomial", "lognormal", "gamma"]
DEMAND_DISTRIBUTION: dict[str, int] = {
    "poisson": 0, "negative_binomial": 1, "lognormal": 2, "gamma": 3}
IntermittentPattern = Literal["independent", "clustered", "seasonal"]
INTERMITTENT_PATTERN: dict[str, int] = {"independent": 0, "clustered": 1, "seasonal": 2}
LoadType = Literal["residential", "commercial", "industrial"]
LOAD_TYPE: dict[str, int] = {"residential": 0, "commercial": 1, "industrial": 2}
VitalSign = Literal[
    "plain", "heart_rate", "blood_pressure", "respiratory_rate", "oxygen_saturation"]
VITAL_SIGN: dict[str, int] = {
    "plain": 0, "heart_rate": 1, "blood_pressure": 2, "respiratory_rate": 3,
    "oxygen_saturation": 4}
FailureMode = Literal["none", "dropout", "dropout_bursts", "stuck"]
FAILURE_MODE: dict[str, int] = {"none": 0, "dropout": 1, "dropout_bursts": 2, "stuck": 3}
ClickstreamOutput = Literal["sessions", "page_views", "conversions", "bounce_rate"]
CLICKSTREAM_OUTPUT: dict[str, int] = {
    "sessions": 0, "page_views": 1, "conversions": 2, "bounce_rate": 3}

# pools of the composite generators
TREND_TYPE: dict[str, int] = {"none": 0, "linear": 1, "exponential": 2, "logistic": 3,
                              "piecewise_linear": 4, "saturating": 5}
IRREGULAR_TYPE: dict[str, int] = {"gaussian": 0, "ar1": 1, "garch": 2, "student_t": 3,
                                  "laplace": 4}
EDGE_KIND: dict[str, int] = {"linear": 0, "saturating": 1, "rectified": 2, "interaction": 3,
                             "threshold": 4}

# Generators, by name; ``code`` is the batch code where there is one.
GeneratorName = Literal[
    "random_walk", "seasonal", "sarima", "ets", "inar", "ornstein_uhlenbeck",
    "geometric_brownian_motion", "jump_diffusion", "poisson_process", "cyclic", "garch",
    "hawkes_process", "chaotic_system", "bounded_process", "levy_process",
    "stochastic_volatility", "regime_switching", "state_space", "fbm", "gaussian_process",
    "intermittent_demand", "energy_load", "vital_signs", "clickstream", "tsi", "tcm", "mar"]


def code(parameter: str, table: Mapping[str, int], name: object) -> int:
    """The code of the choice ``name``; a ``ParameterError`` naming the
    parameter and its choices for anything else."""
    try:
        return table[name]  # type: ignore[index]
    except (KeyError, TypeError):
        choices = ", ".join(repr(k) for k in table)
        raise ParameterError(parameter, f"must be one of {choices}, got {name!r}") from None


# --- values and their checks ----------------------------------------------------------

MAX_SCALE = 1e100  # standard deviations and other scales: beyond this the series overflow
MAX_INT32 = 2**31 - 1


def number_text(x: float) -> str:
    """A number as a user would write it: 3, 0.25, 1e6, 1e-5, 2147483647."""
    if isinstance(x, int) and not isinstance(x, bool):
        digits = str(abs(x))
        if len(digits) > 20:
            return f"{'-' if x < 0 else ''}1e{len(digits) - 1}"
    short = f"{x:g}".replace("e+0", "e").replace("e+", "e").replace("e-0", "e-")
    if "e" in short and float(short) == x:
        return short
    if float(x).is_integer() and abs(x) < 1e15:
        return str(int(x))
    return str(x)


@dataclass(frozen=True)
class Bounds:
    """An interval of allowed values; ``None`` ends are unbounded."""

    low: float | None = None
    high: float | None = None
    low_open: bool = False
    high_open: bool = False

    def __contains__(self, x: float) -> bool:
        if self.low is not None and not (x > self.low if self.low_open else x >= self.low):
            return False
        return self.high is None or (x < self.high if self.high_open else x <= self.high)

    def text(self) -> str:
        """``>= 1``, ``> 0``, ``in [0, 1]``, ``in (0, 1]``: what follows "must be"."""
        if self.low is not None and self.high is not None:
            return (f"in {'(' if self.low_open else '['}{number_text(self.low)}, "
                    f"{number_text(self.high)}{')' if self.high_open else ']'}")
        if self.low is not None:
            return f"{'>' if self.low_open else '>='} {number_text(self.low)}"
        if self.high is not None:
            return f"{'<' if self.high_open else '<='} {number_text(self.high)}"
        return "finite"

    def to_json(self) -> dict[str, Any]:
        return {"low": self.low, "high": self.high, "low_open": self.low_open,
                "high_open": self.high_open, "text": self.text()}


def at_least(x: float, high: float | None = None) -> Bounds:
    return Bounds(x, high)


def above(x: float, high: float | None = None) -> Bounds:
    return Bounds(x, high, low_open=True)


def within(low: float, high: float, low_open: bool = False, high_open: bool = False) -> Bounds:
    return Bounds(low, high, low_open, high_open)


PROBABILITY = within(0.0, 1.0)
SCALE = at_least(0.0, MAX_SCALE)
POSITIVE_SCALE = above(0.0, MAX_SCALE)
CORRELATION = within(-1.0, 1.0)

Kind = Literal["real", "int", "flag", "choice", "optional_real", "reals", "ints", "matrix",
               "choices"]
ARRAY_KINDS = ("reals", "ints", "matrix", "choices")


@dataclass(frozen=True)
class Derived:
    """A default computed from the other parameters (``text`` says how)."""

    text: str
    compute: Callable[[Mapping[str, Any]], Any]


@dataclass(frozen=True)
class Param:
    """One parameter of a generator.

    ``kind`` is one of ``real``, ``int``, ``flag``, ``choice`` (a name from
    ``choices``), ``optional_real`` (a real or ``None``), ``reals`` (a 1-D
    array), ``ints`` (a 1-D array of whole numbers), ``matrix`` (a matrix or
    its row-major flattening) and ``choices`` (a list of names).  ``bounds``
    limits the value (each entry for the array kinds); ``native`` is the
    native function's name for the parameter where it differs (also accepted
    in descriptions, with integer codes for choices, as earlier versions
    wrote them).
    """

    name: str
    kind: Kind
    default: Any
    doc: str
    bounds: Bounds | None = None
    choices: Mapping[str, int] | None = None
    unit: str = ""
    native: str | None = None
    max_ndim: int = 2  # matrix kind: a stack of matrices may have 3

    @property
    def native_name(self) -> str:
        return self.native or self.name

    def default_text(self) -> str:
        if isinstance(self.default, Derived):
            return self.default.text
        return value_text(self.default)

    def to_json(self) -> dict[str, Any]:
        out: dict[str, Any] = {
            "name": self.name, "kind": self.kind, "native": self.native_name,
            "default": (None if isinstance(self.default, Derived) else _jsonable(self.default)),
            "default_text": self.default_text(), "doc": self.doc, "unit": self.unit,
            "range": self.bounds.to_json() if self.bounds else None,
            "choices": dict(self.choices) if self.choices else None}
        return out

    # -- conversion of Python-layer arguments ---------------------------------------------

    def convert(self, value: Any) -> Any:
        """A wrapper's argument in its canonical form (float, int, bool, a choice's
        name, a 1-D array); ``TypeError``/``ParameterError`` naming the parameter."""
        kind, name = self.kind, self.name
        cls = type(value)
        if cls is float and kind in ("real", "optional_real") and value - value == 0.0:
            return value  # the common case first: a finite float
        if cls is int and kind == "int":
            return value
        if cls is bool and kind == "flag":
            return value
        if cls is str and kind == "choice":
            assert self.choices is not None
            if value in self.choices:
                return value
        if value is None:
            if kind == "optional_real" or isinstance(self.default, Derived):
                return None
            raise TypeError(f"{name} must be {_KIND_TEXT[kind]}, not None")
        if kind in ("real", "optional_real"):
            return real_number(name, value)
        if kind == "int":
            return whole_number(name, value)
        if kind == "flag":
            if isinstance(value, (bool, np.bool_)):
                return bool(value)
            raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
        if kind == "choice":
            assert self.choices is not None
            code(name, self.choices, value)
            return value
        if kind == "reals":
            return as_float_array(value, name)
        if kind == "matrix":
            return as_flat_matrix(value, name, self.max_ndim)
        if kind == "ints":
            return as_int32_array(value, name)
        raise AssertionError(kind)  # "choices" are for descriptions only

    def native_value(self, value: Any) -> Any:
        """The canonical value as the native function takes it."""
        if self.kind in _PLAIN_KINDS:
            return value
        if self.kind == "choice":
            assert self.choices is not None
            return self.choices[value] if isinstance(value, str) else int(value)
        if self.kind in ("reals", "matrix"):
            return np.ascontiguousarray(value, dtype=np.float64).reshape(-1)
        if self.kind == "ints":
            return np.ascontiguousarray(value, dtype=np.int32).reshape(-1)
        return value

    def slot_values(self, value: Any) -> Any:
        """The canonical value as a batch slot (a float, or an array of floats)."""
        if self.kind == "choices":
            assert self.choices is not None
            return np.array([self.choices[v] if isinstance(v, str) else v for v in value],
                            dtype=np.float64)
        if self.kind in ARRAY_KINDS:
            return np.ascontiguousarray(value, dtype=np.float64).reshape(-1)
        if self.kind == "choice":
            return float(self.native_value(value))
        return float(value)

    def from_slot(self, x: Any, where: str) -> Any:
        """A batch slot (a float, or an array for the array kinds) read back into
        the canonical value; ``ParameterError`` naming ``where`` if it cannot be."""
        if self.kind in ARRAY_KINDS:
            values = np.asarray(x, dtype=np.float64)
            if self.kind == "choices":
                return [self._named(float(v), f"{where}[{i}]") for i, v in enumerate(values)]
            if self.kind == "ints":
                for i, v in enumerate(values.tolist()):
                    if not float(v).is_integer():
                        raise ParameterError(f"{where}[{i}]", f"must be a whole number, got {v}")
                return values.astype(np.int64)
            return values
        x = float(x)
        if self.kind in ("real", "optional_real"):
            return x
        if not x.is_integer():
            raise ParameterError(where, f"must be a whole number, got {number_text(x)}")
        if self.kind == "flag":
            return x != 0
        if self.kind == "choice":
            return self._named(x, where)
        return int(x)

    def _named(self, x: float, where: str) -> str:
        """The name of a choice's code (a float slot)."""
        assert self.choices is not None
        name = choice_name(self, int(x)) if x.is_integer() else None
        if not isinstance(name, str):
            codes = ", ".join(f"{c} ({n})" for n, c in self.choices.items())
            raise ParameterError(where, f"must be one of the codes {codes}, "
                                 f"got {number_text(x)}")
        return name

    def check(self, value: Any) -> None:
        """The value (canonical) against the bounds; ``ParameterError`` if outside."""
        b = self.bounds
        cls = type(value)
        if (cls is float or cls is int) and b is not None and value in b:
            return  # the common case first
        if cls is bool or cls is str:
            return  # flags and choices were checked when converted
        if self.kind in ("reals", "ints", "matrix"):
            values = np.asarray(value, dtype=np.float64).reshape(-1)
            bad = ~np.isfinite(values)
            if b is not None:
                bad |= ~np.array([v in b for v in values.tolist()], dtype=bool) \
                    if values.size else np.zeros(0, bool)
            if bad.any():
                i = int(np.flatnonzero(bad)[0])
                raise ParameterError(f"{self.name}[{i}]",
                                     f"must be {b.text() if b else 'finite'}, "
                                     f"got {number_text(float(values[i]))}")
            return
        if self.kind == "choices":
            assert self.choices is not None
            for i, v in enumerate(value):
                if v not in self.choices:
                    raise ParameterError(f"{self.name}[{i}]",
                                         f"must be one of {', '.join(map(repr, self.choices))}"
                                         f", got {v!r}")
            return
        if value is None or self.kind in ("flag", "choice"):
            return
        if isinstance(value, float) and not math.isfinite(value):
            raise ParameterError(self.name, f"must be finite, got {value}")
        if b is not None and value not in b:
            raise ParameterError(self.name, f"must be {b.text()}, got {number_text(value)}")


_PLAIN_KINDS = ("real", "int", "flag", "optional_real")
_KIND_TEXT = {"real": "a real number", "optional_real": "a real number or None",
              "int": "an integer", "flag": "True or False", "choice": "a name",
              "reals": "an array of reals", "ints": "an array of integers",
              "matrix": "a matrix", "choices": "a list of names"}


def value_text(value: Any) -> str:
    """A value as a description writes it."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return f'"{value}"'
    if isinstance(value, float):
        return number_text(value)
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(value_text(v) for v in value) + "]"
    if value is None:
        return "none"
    return str(value)


def _jsonable(value: Any) -> Any:
    if isinstance(value, tuple):
        return [_jsonable(v) for v in value]
    return value


# --- what a generator produces -----------------------------------------------------------

@dataclass(frozen=True)
class Domain:
    """The values a generator produces.

    ``kind`` is ``real`` (any value), ``positive`` (> 0), ``nonnegative`` (>= 0),
    ``count`` (whole numbers >= 0) or ``bounded`` (within [lower, upper]);
    ``integer`` marks whole-number values.  Missing values (NaN) are outside
    every domain but may appear where a generator says so (``iot_sensor``).
    """

    kind: Literal["real", "positive", "nonnegative", "count", "bounded"]
    lower: float | None = None
    upper: float | None = None
    integer: bool = False

    def contains(self, values: Any) -> np.ndarray:
        """Elementwise: whether each value lies in the domain."""
        x = np.asarray(values, dtype=np.float64)
        ok = np.isfinite(x)
        if self.kind == "positive":
            ok &= x > 0
        if self.lower is not None:
            ok &= x >= self.lower
        if self.upper is not None:
            ok &= x <= self.upper
        if self.integer:
            ok &= x == np.floor(x)
        return ok

    def clip(self, values: Any) -> np.ndarray:
        """The values moved into the domain: clipped to the bounds, rounded for
        whole-number domains (NaN stays NaN)."""
        x = np.array(values, dtype=np.float64)
        if self.integer:
            x = np.rint(x)
        low = self.lower
        if self.kind == "positive" and (low is None or low <= 0):
            low = np.nextafter(0.0, 1.0)
        return np.clip(x, -np.inf if low is None else low,
                       np.inf if self.upper is None else self.upper)

    def text(self) -> str:
        if self.kind == "bounded":
            return (f"bounded [{number_text(float(self.lower or 0.0))}, "
                    f"{number_text(float(self.upper or 0.0))}]"
                    + (" integer" if self.integer else ""))
        return self.kind

    def to_json(self) -> dict[str, Any]:
        return {"kind": self.kind, "lower": self.lower, "upper": self.upper,
                "integer": self.integer, "text": self.text()}


REAL = Domain("real")
POSITIVE = Domain("positive", 0.0)
NONNEGATIVE = Domain("nonnegative", 0.0)
COUNT = Domain("count", 0.0, integer=True)


def bounded(lower: float, upper: float, integer: bool = False) -> Domain:
    return Domain("bounded", lower, upper, integer)


Params = Mapping[str, Any]
Warn = Callable[[str, str], None]
Check = Callable[[Params, int, Warn], None]


# --- the generator ------------------------------------------------------------------------

@dataclass(frozen=True)
class GeneratorSpec:
    """One generator: its parameters, checks, batch slots, calendar and values.

    ``params`` are in the native function's order (without ``length`` and
    ``seed``).  ``batch_code`` is ``None`` for generators the batch engine does
    not know.  ``freq`` is the natural calendar
    frequency of one step (a pandas offset alias); ``domain`` is a
    :class:`Domain` or a function of the parameters giving one.
    """

    name: str
    module: str
    doc: str
    params: tuple[Param, ...]
    freq: str
    domain: Domain | Callable[[Params], Domain]
    batch_code: int | None = None
    scalar_slots: tuple[str, ...] = ()
    array_slots: tuple[str, ...] = ()
    checks: tuple[Check, ...] = ()
    innovation_scales: tuple[str, ...] = ()  # parameters that scale the shocks
    freq_from: Callable[[Params], str] | None = None
    returns_flags: bool = False  # the native function returns (values, flags)
    by_name: dict[str, Param] = field(init=False, repr=False, compare=False)
    by_native: dict[str, Param] = field(init=False, repr=False, compare=False)
    _native: Callable[..., Any] | None = field(init=False, repr=False, compare=False,
                                                default=None)
    _natives: tuple[tuple[str, str, bool, Param], ...] = field(init=False, repr=False,
                                                               compare=False, default=())
    _checked: dict[Any, tuple[Any, ...]] = field(init=False, repr=False, compare=False,
                                                 default_factory=dict)
    _seed_at: int = field(init=False, repr=False, compare=False, default=0)

    def __post_init__(self) -> None:
        object.__setattr__(self, "by_name", {p.name: p for p in self.params})
        object.__setattr__(self, "by_native", {p.native_name: p for p in self.params
                                               if p.native_name != p.name})
        object.__setattr__(self, "_natives", tuple(
            (p.name, p.native_name, p.kind in _PLAIN_KINDS, p) for p in self.params))

    @property
    def names(self) -> list[str]:
        return [p.name for p in self.params]

    @property
    def direct(self) -> bool:
        """Generated by its native function rather than the batch engine."""
        return self.batch_code is None

    def lookup(self, key: str) -> Param | None:
        """The parameter named ``key`` (its name or its native name)."""
        return self.by_name.get(key) or self.by_native.get(key)

    # -- parameters ------------------------------------------------------------------------

    def resolve(self, given: Params | None = None) -> dict[str, Any]:
        """Every parameter: the given values (by name or native name, choices
        by name or code) and the defaults of the rest, derived ones computed."""
        out: dict[str, Any] = {}
        for key, value in (given or {}).items():
            p = self.lookup(key)
            if p is None:
                raise KeyError(f"{self.name} has no parameter {key!r}")
            if p.kind == "choice" and not isinstance(value, str) and value is not None:
                value = choice_name(p, int(value))
            out[p.name] = value
        for p in self.params:
            if out.get(p.name) is None and p.kind != "optional_real":
                out[p.name] = None if isinstance(p.default, Derived) else p.default
            elif p.name not in out:
                out[p.name] = p.default
        for p in self.params:  # derived after the plain ones, in declaration order
            if out[p.name] is None and isinstance(p.default, Derived):
                out[p.name] = p.default.compute(out)
        return out

    def check(self, params: Params, length: int, warn: Warn | None = None) -> None:
        """Check resolved parameters for series of up to ``length`` values:
        ``ParameterError`` for a value outside its range, ``warn(key, reason)``
        (default: a ``ParameterWarning``) for one that is allowed but suspect."""
        report = warn or _warn
        for p in self.params:
            p.check(params[p.name])
        check_innovation(params, self.innovation_scales)
        for check in self.checks:
            check(params, length, report)

    def native_kwargs(self, params: Params) -> dict[str, Any]:
        return {native: params[name] if plain else p.native_value(params[name])
                for name, native, plain, p in self._natives}

    def native_function(self) -> Callable[..., Any]:
        import importlib
        import inspect

        function: Callable[..., Any] = getattr(
            importlib.import_module(f"tidemark._lib.{self.module}"), self.name)
        names = list(inspect.signature(function).parameters)
        object.__setattr__(self, "_seed_at", names.index("seed") - 1)  # after length
        object.__setattr__(self, "_native", function)  # looked up once
        return function

    def batch_slots(self, params: Params) -> tuple[np.ndarray, list[np.ndarray]]:
        """``scalar_params`` and ``array_params`` of the batch engine."""
        scalars = np.array([self.by_name[k].slot_values(params[k]) for k in self.scalar_slots],
                           dtype=np.float64)
        arrays = [self.by_name[k].slot_values(params[k]) for k in self.array_slots]
        return scalars, arrays

    def call(self, length: Any, given: Params, seed: Any) -> Any:
        """The wrapper's road: convert, resolve, check, call the native function."""
        n = length if type(length) is int else whole_number("length", length)
        if not 1 <= n <= MAX_INT32:
            raise ParameterError("length", f"must be in [1, {MAX_INT32}], got {n}")
        # Loops call with the same scalars and another seed: the checked
        # arguments of a call with only scalars are kept (by value and type).
        key: Any = (n, *[(type(given[k]), given[k]) for k in self.by_name])
        try:
            args = self._checked.get(key)
        except TypeError:  # an array among the arguments
            key, args = None, None
        if args is None:
            params = {p.name: p.convert(given[p.name]) for p in self.params}
            for p in self.params:  # derived defaults, after the plain values
                if params[p.name] is None and isinstance(p.default, Derived):
                    params[p.name] = p.default.compute(params)
            self.check(params, n)
            args = tuple(self.native_kwargs(params).values())
            if key is not None:
                if len(self._checked) >= 256:
                    self._checked.clear()
                self._checked[key] = args
        function = self._native or self.native_function()
        # positional: a builtin takes them faster than keywords
        at = self._seed_at
        return function(n, *args[:at], native_seed(seed), *args[at:])

    # -- calendar and values ---------------------------------------------------------------

    def freq_of(self, params: Params | None = None) -> str:
        """The calendar frequency of one step with these parameters."""
        if self.freq_from is None:
            return self.freq
        return self.freq_from(self.resolve(params))

    def domain_of(self, params: Params | None = None) -> Domain:
        """The values produced with these parameters (defaults for the rest)."""
        if isinstance(self.domain, Domain):
            return self.domain
        return self.domain(self.resolve(params))

    def from_slots(self, scalars: Any, arrays: Sequence[Any]) -> dict[str, Any]:
        """The parameters that batch slots stand for (an array slot not given
        is empty, as the batch engine reads it)."""
        given: dict[str, Any] = {}
        for i, key in enumerate(self.scalar_slots):
            given[key] = self.by_name[key].from_slot(scalars[i], f"scalar_params[{i}] ({key})")
        for i, key in enumerate(self.array_slots):
            given[key] = (self.by_name[key].from_slot(arrays[i], f"array_params[{i}] ({key})")
                          if i < len(arrays) else ())
        return self.resolve(given)

    def to_json(self) -> dict[str, Any]:
        return {"name": self.name, "module": self.module, "doc": self.doc,
                "batch_code": self.batch_code, "freq": self.freq,
                "domain": self.domain_of().to_json(),
                "params": [p.to_json() for p in self.params]}


def choice_name(p: Param, code_value: int) -> Any:
    """The name of a choice's code; an unlisted code is kept as it is (the
    native core takes it as its default model)."""
    assert p.choices is not None
    for name, c in p.choices.items():
        if c == code_value:
            return name
    return code_value


def _warn(key: str, reason: str) -> None:
    warn_parameter(f"{key} {reason}")


# --- shared parameters and checks ----------------------------------------------------------

def real(name: str, default: float, doc: str, bounds: Bounds | None = None, unit: str = "",
         native: str | None = None) -> Param:
    return Param(name, "real", default, doc, bounds, unit=unit, native=native)


def integer(name: str, default: Any, doc: str, bounds: Bounds | None = None,
            unit: str = "", native: str | None = None) -> Param:
    b = bounds or Bounds()  # within what the native core's 32-bit integers hold
    b = Bounds(-MAX_INT32 - 1 if b.low is None else b.low, MAX_INT32 if b.high is None
               else b.high, b.low_open, b.high_open)
    return Param(name, "int", default, doc, b, unit=unit, native=native)


def flag(name: str, default: bool, doc: str) -> Param:
    return Param(name, "flag", default, doc)


def choice(name: str, table: Mapping[str, int], default: str, doc: str,
           native: str | None = None) -> Param:
    return Param(name, "choice", default, doc, choices=table, native=native)


def reals(name: str, default: tuple[float, ...], doc: str, bounds: Bounds | None = None,
          unit: str = "") -> Param:
    return Param(name, "reals", default, doc, bounds, unit=unit)


def matrix(name: str, default: tuple[float, ...], doc: str, max_ndim: int = 2) -> Param:
    return Param(name, "matrix", default, doc, max_ndim=max_ndim)


def pool(name: str, table: Mapping[str, int], default: tuple[str, ...], doc: str) -> Param:
    return Param(name, "choices", default, doc, choices=table)


def length_of(key: str) -> Derived:
    return Derived(f"len({key})", lambda p: int(np.size(p[key])))


def _innovation_param_default(p: Params) -> float:
    return INNOVATION_PARAM_DEFAULT.get(p["innovation"], 0.0) \
        if isinstance(p["innovation"], str) else 0.0


INNOVATION_PARAMS = (
    choice("innovation", INNOVATION, "normal",
           "distribution of the shocks, scaled to their standard deviation", native="innov_dist"),
    Param("innovation_param", "real",
          Derived("by innovation", _innovation_param_default),
          "shape of the shocks: degrees of freedom for student_t (> 2, default 5), skew for "
          "skew_normal (default 4); unused otherwise",
          within(-1e6, 1e6), native="innov_param"),
)


def check_innovation(p: Params, scales: Sequence[str]) -> None:
    """The shocks' distribution against its shape and the scales it is drawn at."""
    dist = p.get("innovation")
    if dist == "student_t" and not p["innovation_param"] > 2:
        raise ParameterError("innovation_param", "must be > 2 with innovation = 'student_t' "
                             f"(degrees of freedom), got {number_text(p['innovation_param'])}")
    if dist == "uniform":
        for key in scales:
            value = p[key]
            if np.any(np.asarray(value, dtype=np.float64) <= 0):
                raise ParameterError(key, "must be > 0 with innovation = 'uniform', got "
                                     f"{value_text(value if np.ndim(value) else float(value))}")


def spectral_radius_of_ar(coefs: Any) -> float:
    """The largest |root| of z^p - phi_1 z^(p-1) - ... - phi_p: below 1 for a
    stationary AR(p)."""
    phi = np.asarray(coefs, dtype=np.float64)
    phi = np.trim_zeros(phi, "b")
    if phi.size == 0:
        return 0.0
    if phi.size > 2000:  # too long to factor; the sum bounds the radius
        return float(np.abs(phi).sum())
    return float(np.max(np.abs(np.roots(np.concatenate(([1.0], -phi))))))


def _stationary_ar(key: str) -> Check:
    def check(p: Params, n: int, warn: Warn) -> None:
        radius = spectral_radius_of_ar(p[key])
        if radius >= 1.0:
            warn(key, f"is not stationary (its largest root has modulus {radius:.3g} >= 1): "
                      "the series can grow without bound")
    return check


def _less(low: str, high: str, strict: bool = False) -> Check:
    def check(p: Params, n: int, warn: Warn) -> None:
        if p[low] > p[high] or (strict and p[low] == p[high]):
            raise ParameterError(high, f"must be {'>' if strict else '>='} {low} "
                                 f"({number_text(p[low])}), got {number_text(p[high])}")
    return check


def _entries(key: str, needed: Callable[[Params], int], what: str) -> Check:
    """An array must hold at least ``needed(p)`` entries."""
    def check(p: Params, n: int, warn: Warn) -> None:
        want = needed(p)
        if np.size(p[key]) < want:
            raise ParameterError(key, f"must have at least {want} entries ({what}), "
                                 f"got {np.size(p[key])}")
    return check


def _exactly(key: str, needed: Callable[[Params], int], what: str) -> Check:
    def check(p: Params, n: int, warn: Warn) -> None:
        want = needed(p)
        if np.size(p[key]) != want:
            raise ParameterError(key, f"must have {want} entries ({what}), "
                                 f"got {np.size(p[key])}")
    return check


DENSE_MAX = 8192  # series length of the methods that factor a length x length matrix


def _dense_length(key: str, dense: str, other: str) -> Check:
    def check(p: Params, n: int, warn: Warn) -> None:
        if p[key] == dense and n > DENSE_MAX:
            raise ParameterError("length", f"must be <= {DENSE_MAX} with {key} = '{dense}' "
                                 f"(it factors a length x length matrix), got {n}; "
                                 f"use {other}")
    return check


def _steps_freq(p: Params) -> str:
    """The pandas alias of ``step_hours`` hours."""
    seconds = p["step_hours"] * 3600.0
    for unit, size in (("D", 86400.0), ("h", 3600.0), ("min", 60.0), ("s", 1.0)):
        count = seconds / size
        if count >= 1 and abs(count - round(count)) < 1e-9:
            return unit if round(count) == 1 else f"{round(count)}{unit}"
    return f"{round(seconds * 1e3)}ms"


# --- statistical ----------------------------------------------------------------------------

def _ets_checks(p: Params, n: int, warn: Warn) -> None:
    if p["seasonal_type"] != "none" and 0 < np.size(p["seasonal_init"]) < p["seasonal_period"]:
        raise ParameterError("seasonal_init", f"must have at least seasonal_period "
                             f"({p['seasonal_period']}) entries when given, "
                             f"got {np.size(p['seasonal_init'])}")
    if p["seasonal_type"] == "multiplicative" and np.any(
            np.asarray(p["seasonal_init"], dtype=np.float64) <= 0):
        raise ParameterError("seasonal_init", "must be > 0 with seasonal_type = "
                             "'multiplicative' (seasonal factors)")


def _sarima_length(p: Params, n: int, warn: Warn) -> None:
    work = p["seasonal_period"] * p["seasonal_d"] + p["d"] + p["burn_in"] + n
    if work > MAX_INT32:
        raise ParameterError("burn_in", f"with the integrations and the length the working "
                             f"series would hold {work} values, more than {MAX_INT32}")


def _inar_checks(p: Params, n: int, warn: Warn) -> None:
    alpha = np.asarray(p["alpha_arr"], dtype=np.float64)[:p["p"]]
    if alpha.sum() >= 1.0:
        warn("alpha_arr", f"sums to {alpha.sum():.3g} >= 1: the counts are not stationary "
                          "and grow until they saturate")
    if p["innov_type"] == "negative_binomial":
        k = np.float64(p["innov_dispersion"])
        with np.errstate(all="ignore"):
            q = k / (p["innov_mean"] + k)  # the arrivals' gamma scale is (1 - q) / q
            scale = (1 - q) / q
        if not (np.isfinite(scale) and scale > 0):
            raise ParameterError("innov_mean", "must be > 0 and not vanishing against "
                                 "innov_dispersion with innov_type = 'negative_binomial', "
                                 f"got {number_text(p['innov_mean'])}")
    mean = p["innov_mean"] / (1 - alpha.sum()) if alpha.sum() < 1 else p["innov_mean"]
    if mean > 1e8:
        raise ParameterError("innov_mean", f"gives a stationary mean of {mean:.3g} counts, "
                             "more than the 1e8 a count can hold")


STATISTICAL = (
    GeneratorSpec(
        "random_walk", "statistical", "random walk with drift",
        (real("drift", 0.0, "added at every step", unit="per step"),
         real("volatility", 1.0, "standard deviation of each step's shock", SCALE),
         real("start_value", 0.0, "level before the first step"),
         *INNOVATION_PARAMS),
        freq="D", domain=REAL, batch_code=0,
        scalar_slots=("drift", "volatility", "start_value", "innovation", "innovation_param"),
        innovation_scales=("volatility",)),
    GeneratorSpec(
        "seasonal", "statistical", "sine-shaped season with linear trend and noise",
        (integer("seasonality_period", 12, "length of one season", within(1, 10**6), "steps"),
         real("seasonality_amplitude", 1.0, "amplitude of the seasonal wave"),
         real("trend", 0.0, "slope added per step", unit="per step"),
         real("noise_level", 0.1, "standard deviation of the noise", SCALE),
         real("base_level", 0.0, "level at step 0"),
         *INNOVATION_PARAMS),
        freq="MS", domain=REAL, batch_code=1,
        scalar_slots=("seasonality_period", "seasonality_amplitude", "trend", "noise_level",
                      "base_level", "innovation", "innovation_param"),
        innovation_scales=("noise_level",)),
    GeneratorSpec(
        "sarima", "statistical", "seasonal ARIMA from expanded AR and MA polynomials",
        (reals("full_ar_poly", (), "AR coefficients phi_1 ... phi_p of the full polynomial "
               "(lag 1 first, without the leading 1)"),
         reals("full_ma_poly", (), "MA coefficients theta_1 ... theta_q of the full polynomial"),
         integer("d", 0, "ordinary integrations", within(0, 10)),
         integer("seasonal_d", 0, "seasonal integrations", within(0, 10)),
         integer("seasonal_period", 12, "seasonal lag", within(1, 10**6), "steps"),
         real("mean", 0.0, "constant added when there is no integration"),
         real("drift_val", 0.0, "constant added before integrating"),
         real("noise_std", 1.0, "scale of the shocks", SCALE),
         integer("burn_in", 100, "warm-up values discarded", within(0, 10**7), "steps"),
         *INNOVATION_PARAMS),
        freq="MS", domain=REAL, batch_code=2,
        scalar_slots=("d", "seasonal_d", "seasonal_period", "mean", "drift_val", "noise_std",
                      "burn_in", "innovation", "innovation_param"),
        array_slots=("full_ar_poly", "full_ma_poly"),
        checks=(_stationary_ar("full_ar_poly"), _sarima_length),
        innovation_scales=("noise_std",)),
    GeneratorSpec(
        "ets", "statistical", "exponential smoothing state-space model (ETS)",
        (choice("error_type", ETS_ERROR, "additive", "how the shock enters the value"),
         choice("trend_type", ETS_COMPONENT, "none", "trend component"),
         choice("seasonal_type", ETS_COMPONENT, "none", "seasonal component"),
         integer("seasonal_period", 12, "number of seasonal states", within(1, 10**6),
                 "steps"),
         real("level", 10.0, "initial level"),
         real("trend_init", 0.0, "initial trend"),
         reals("seasonal_init", (), "initial seasonal states (at least seasonal_period); "
               "empty: 0 additive, 1 multiplicative"),
         real("alpha", 0.2, "smoothing weight of the level", PROBABILITY),
         real("beta_param", 0.05, "smoothing weight of the trend", PROBABILITY),
         real("gamma", 0.1, "smoothing weight of the season", PROBABILITY),
         real("phi", 0.98, "damping of the trend (when damped)", PROBABILITY),
         flag("damped", False, "damp the trend by phi"),
         real("noise_std", 1.0, "scale of the errors", SCALE),
         *INNOVATION_PARAMS),
        freq="MS",
        domain=lambda p: bounded(1e-6, 1e12) if p["error_type"] == "multiplicative" else REAL,
        batch_code=3,
        scalar_slots=("error_type", "trend_type", "seasonal_type", "seasonal_period", "level",
                      "trend_init", "alpha", "beta_param", "gamma", "phi", "damped",
                      "noise_std", "innovation", "innovation_param"),
        array_slots=("seasonal_init",), checks=(_ets_checks,),
        innovation_scales=("noise_std",)),
    GeneratorSpec(
        "inar", "statistical", "integer-valued autoregression INAR(p) of counts",
        (integer("p", length_of("alpha_arr"), "autoregressive order", within(1, 10**4)),
         reals("alpha_arr", (0.5,), "thinning probabilities alpha_1 ... alpha_p, lag 1 first",
               PROBABILITY),
         choice("innov_type", INAR_ARRIVALS, "poisson", "distribution of the arrivals"),
         real("innov_mean", 2.0, "mean of the arrivals", at_least(0.0, 1e8), "counts"),
         real("innov_dispersion", 1.0, "gamma shape of negative-binomial arrivals",
              above(0.0, 1e8))),
        freq="D", domain=COUNT, batch_code=4,
        scalar_slots=("p", "innov_type", "innov_mean", "innov_dispersion"),
        array_slots=("alpha_arr",),
        checks=(_entries("alpha_arr", lambda p: p["p"], "one per lag up to p"), _inar_checks)),
)


# --- stochastic -------------------------------------------------------------------------------

def _price_domain(p: Params) -> Domain:
    return POSITIVE if p["initial_value"] > 0 else REAL


def _jump_scale(p: Params, n: int, warn: Warn) -> None:
    if p["innovation"] == "uniform" and p["lambda_jump"] > 0 and p["jump_std"] <= 0:
        raise ParameterError("jump_std", "must be > 0 with innovation = 'uniform' and jumps")
    if p["lambda_jump"] * p["dt"] > 1e6:
        raise ParameterError("lambda_jump", f"times dt must be <= 1e6 jumps per step, got "
                             f"{number_text(p['lambda_jump'] * p['dt'])}")


def _garch_checks(p: Params, n: int, warn: Warn) -> None:
    if p["q"] > np.size(p["alpha_arr"]):
        raise ParameterError("q", f"must be <= len(alpha_arr) ({np.size(p['alpha_arr'])}), "
                             f"the ARCH terms, got {p['q']}")
    if p["p"] > np.size(p["beta_arr"]):
        raise ParameterError("p", f"must be <= len(beta_arr) ({np.size(p['beta_arr'])}), "
                             f"the GARCH terms, got {p['p']}")
    persistence = float(np.sum(np.asarray(p["alpha_arr"], dtype=np.float64)[:p["q"]])
                        + np.sum(np.asarray(p["beta_arr"], dtype=np.float64)[:p["p"]]))
    if persistence >= 1.0:
        warn("alpha_arr", f"and beta_arr sum to {persistence:.3g} >= 1: the variance is not "
                          "stationary and grows without bound")


def _hawkes_checks(p: Params, n: int, warn: Warn) -> None:
    a, b = p["excitation_amplitude"], p["decay_rate"]
    if p["kernel_type"] == "exponential":
        ratio = a / b if b > 0 else math.inf if a > 0 else 0.0
    else:
        e = p["power_law_exponent"]
        ratio = a / (b * (e - 1)) if b > 0 and e > 1 else math.inf if a > 0 else 0.0
    if ratio >= 1.0:
        warn("excitation_amplitude", f"gives a branching ratio of {ratio:.3g} >= 1: the "
                                     "process explodes until max_events events")
    if p["kernel_type"] == "power_law":
        # every candidate sums the kernel over all earlier events
        events = min(float(p["max_events"]), p["baseline_intensity"] * n / (1 - ratio)
                     if ratio < 1 else math.inf)
        if events * events > 1e10:
            warn("kernel_type", f"'power_law' sums over every earlier event: about {events:.3g} "
                                "events per series make it very slow (lower max_events)")


def _chaotic_domain(p: Params) -> Domain:
    if p["system"] == "logistic" and p["observation_noise"] == 0:
        return bounded(0.0, 1.0)
    return REAL


def _hawkes_domain(p: Params) -> Domain:
    if p["output_type"] == "counts":
        return COUNT
    if p["output_type"] == "indicators":
        return bounded(0.0, 1.0, integer=True)
    return POSITIVE if p["baseline_intensity"] > 0 else NONNEGATIVE


def _bounded_checks(p: Params, n: int, warn: Warn) -> None:
    if not p["lower"] < p["upper"]:
        raise ParameterError("upper", f"must be > lower ({number_text(p['lower'])}), "
                             f"got {number_text(p['upper'])}")
    if p["model"] == "beta" and not p["kappa"] > 0:
        raise ParameterError("kappa", f"must be > 0 with model = 'beta' (the precision), "
                             f"got {number_text(p['kappa'])}")


STOCHASTIC = (
    GeneratorSpec(
        "ornstein_uhlenbeck", "stochastic", "mean-reverting Ornstein-Uhlenbeck diffusion",
        (real("theta", 0.5, "speed of reversion to mu", at_least(0.0, 1e6), "per unit time"),
         real("mu", 0.0, "long-run mean"),
         real("sigma", 1.0, "diffusion scale", SCALE, "per sqrt(unit time)"),
         real("initial_value", 0.0, "first value"),
         real("dt", 0.1, "time step", above(0.0, 1e6), "unit time"),
         *INNOVATION_PARAMS),
        freq="D", domain=REAL, batch_code=5,
        scalar_slots=("theta", "mu", "sigma", "initial_value", "dt", "innovation",
                      "innovation_param")),
    GeneratorSpec(
        "geometric_brownian_motion", "stochastic", "geometric Brownian motion (a price path)",
        (real("mu", 0.05, "drift per unit time", within(-1e3, 1e3), "per year"),
         real("sigma", 0.2, "volatility per unit time", at_least(0.0, 1e3), "per sqrt(year)"),
         real("initial_value", 100.0, "first value"),
         real("dt", 1.0 / 252.0, "time step (1/252: one trading day)", above(0.0, 1e3),
              "years"),
         *INNOVATION_PARAMS),
        freq="B", domain=_price_domain, batch_code=6,
        scalar_slots=("mu", "sigma", "initial_value", "dt", "innovation", "innovation_param")),
    GeneratorSpec(
        "jump_diffusion", "stochastic", "Merton jump diffusion: GBM with lognormal jumps",
        (real("mu", 0.05, "drift per unit time", within(-1e3, 1e3), "per year"),
         real("sigma", 0.2, "volatility per unit time", at_least(0.0, 1e3), "per sqrt(year)"),
         real("lambda_jump", 5.0, "jump rate per unit time", at_least(0.0, 1e9), "per year"),
         real("jump_mean", -0.02, "mean of the log jump sizes", within(-1e3, 1e3)),
         real("jump_std", 0.05, "standard deviation of the log jump sizes", at_least(0.0, 1e3)),
         real("initial_value", 100.0, "first value"),
         real("dt", 1.0 / 252.0, "time step (1/252: one trading day)", above(0.0, 1e3),
              "years"),
         *INNOVATION_PARAMS),
        freq="B", domain=_price_domain, batch_code=7,
        scalar_slots=("mu", "sigma", "lambda_jump", "jump_mean", "jump_std", "initial_value",
                      "dt", "innovation", "innovation_param"),
        checks=(_jump_scale,)),
    GeneratorSpec(
        "poisson_process", "stochastic", "Poisson counts per step, or their running total",
        (real("lambda_rate", 3.0, "mean count per step", at_least(0.0, 1e15), "per step"),
         flag("cumulative", False, "return the running total instead of the counts")),
        freq="D", domain=COUNT, batch_code=8, scalar_slots=("lambda_rate", "cumulative")),
    GeneratorSpec(
        "cyclic", "stochastic", "cycles of random period and amplitude plus trend and noise",
        (real("base_level", 10.0, "level at step 0"),
         real("trend", 0.01, "slope per step", unit="per step"),
         real("cycle_period_mean", 50.0, "mean period of a cycle", above(0.0, 1e12), "steps"),
         real("cycle_period_std", 10.0, "standard deviation of a cycle's period", SCALE,
              "steps"),
         real("cycle_amplitude_mean", 2.0, "mean amplitude of a cycle"),
         real("cycle_amplitude_std", 0.5, "standard deviation of a cycle's amplitude", SCALE),
         integer("num_cycles", 2, "number of cycles", within(0, 10**4)),
         real("noise_std", 0.3, "standard deviation of the noise", SCALE),
         *INNOVATION_PARAMS),
        freq="D", domain=REAL, batch_code=9,
        scalar_slots=("base_level", "trend", "cycle_period_mean", "cycle_period_std",
                      "cycle_amplitude_mean", "cycle_amplitude_std", "num_cycles", "noise_std",
                      "innovation", "innovation_param"),
        innovation_scales=("noise_std",)),
    GeneratorSpec(
        "garch", "stochastic", "GARCH(p, q) returns",
        (integer("p", length_of("beta_arr"), "GARCH order: lagged variances (beta_arr terms)",
                 within(0, 10**4)),
         integer("q", length_of("alpha_arr"), "ARCH order: lagged squared shocks "
                 "(alpha_arr terms)", within(0, 10**4)),
         real("omega", 0.05, "constant of the variance equation", above(0.0, MAX_SCALE)),
         reals("alpha_arr", (0.1,), "ARCH coefficients, lag 1 first", at_least(0.0, 1e6)),
         reals("beta_arr", (0.85,), "GARCH coefficients, lag 1 first", at_least(0.0, 1e6)),
         real("mu", 0.0, "mean return"),
         real("initial_variance", 1.0, "variance before the first step", SCALE),
         *INNOVATION_PARAMS),
        freq="B", domain=REAL, batch_code=10,
        scalar_slots=("p", "q", "omega", "mu", "initial_variance", "innovation",
                      "innovation_param"),
        array_slots=("alpha_arr", "beta_arr"), checks=(_garch_checks,)),
    GeneratorSpec(
        "hawkes_process", "stochastic", "self-exciting Hawkes point process on unit cells",
        (real("baseline_intensity", 0.5, "events per unit time without excitation",
              at_least(0.0, 1e9), "per step"),
         real("excitation_amplitude", 0.8, "jump of the intensity at an event",
              at_least(0.0, 1e9)),
         real("decay_rate", 1.2, "decay of the excitation", at_least(0.0, 1e9), "per step"),
         choice("kernel_type", HAWKES_KERNEL, "exponential", "shape of the excitation"),
         real("power_law_exponent", 3.0, "exponent of the power-law kernel", above(0.0, 1e3)),
         choice("output_type", HAWKES_OUTPUT, "counts",
                "events per cell, intensity at the cell midpoints, or 0/1 indicators"),
         integer("max_events", 100_000, "cap on the number of simulated events",
                 within(0, 10**8))),
        freq="D", domain=_hawkes_domain, batch_code=11,
        scalar_slots=("baseline_intensity", "excitation_amplitude", "decay_rate", "kernel_type",
                      "power_law_exponent", "output_type", "max_events"),
        checks=(_hawkes_checks,)),
    GeneratorSpec(
        "chaotic_system", "stochastic", "Lorenz system, logistic map or Mackey-Glass, observed",
        (choice("system", CHAOTIC_SYSTEM, "lorenz", "which system", native="system_id"),
         real("sigma", 10.0, "Lorenz sigma", within(-1e6, 1e6)),
         real("rho", 28.0, "Lorenz rho", within(-1e6, 1e6)),
         real("beta", 8.0 / 3.0, "Lorenz beta", within(-1e6, 1e6)),
         real("dt", 0.01, "Lorenz integration step (1/dt steps per value)", within(1e-3, 0.5),
              "unit time"),
         real("logistic_r", 3.9, "logistic-map rate", within(0.0, 4.0)),
         real("mg_beta", 0.2, "Mackey-Glass production rate", within(-1e6, 1e6)),
         real("mg_gamma", 0.1, "Mackey-Glass decay rate", within(-1e6, 1e6)),
         real("mg_n", 10.0, "Mackey-Glass exponent", within(-1e3, 1e3)),
         integer("mg_tau", 17, "Mackey-Glass delay", within(0, 10**7), "steps"),
         real("observation_noise", 0.0, "standard deviation of the observation noise", SCALE),
         real("initial_perturbation", 0.1, "scale of the random start", SCALE)),
        freq="D", domain=_chaotic_domain, batch_code=12,
        scalar_slots=("system", "sigma", "rho", "beta", "dt", "logistic_r", "mg_beta",
                      "mg_gamma", "mg_n", "mg_tau", "observation_noise",
                      "initial_perturbation")),
    GeneratorSpec(
        "bounded_process", "stochastic", "process within [lower, upper]: beta or "
        "logistic-normal autoregression",
        (choice("model", BOUNDED_MODEL, "beta", "beta autoregression or logistic-normal",
                native="model_id"),
         real("phi", 0.9, "persistence", within(-1e3, 1e3)),
         real("omega", 0.05, "intercept of the beta model", within(-1e3, 1e3)),
         real("kappa", 20.0, "precision of the beta model", within(1e-9, 1e12)),
         real("sigma_param", 0.3, "noise scale of the logistic-normal model", SCALE),
         real("initial_value", 0.5, "starting proportion", within(0.0, 1.0, True, True)),
         real("lower", 0.0, "lower bound of the values"),
         real("upper", 1.0, "upper bound of the values")),
        freq="D", domain=lambda p: bounded(p["lower"], p["upper"]), batch_code=13,
        scalar_slots=("model", "phi", "omega", "kappa", "sigma_param", "initial_value",
                      "lower", "upper"),
        checks=(_bounded_checks,)),
    GeneratorSpec(
        "levy_process", "stochastic", "alpha-stable (Levy) increments or their path",
        (real("alpha", 1.7, "stability index", within(0.1, 2.0)),
         real("beta_skew", 0.0, "skewness", CORRELATION),
         real("scale", 1.0, "scale of the increments", SCALE),
         real("location", 0.0, "location of the increments"),
         flag("cumulative", True, "return the path instead of the increments"),
         real("initial_value", 0.0, "start of the path")),
        freq="B", domain=REAL, batch_code=14,
        scalar_slots=("alpha", "beta_skew", "scale", "location", "cumulative",
                      "initial_value")),
)


# --- volatility -------------------------------------------------------------------------------

def _sv_domain(p: Params) -> Domain:
    out, model = p["output_type"], p["model_type"]
    if out == "log_returns":
        return REAL
    if out == "volatility":
        return NONNEGATIVE if model == "heston" else REAL
    return POSITIVE if model == "heston" and p["initial_price"] > 0 else REAL


def _regime_checks(p: Params, n: int, warn: Warn) -> None:
    k = p["n_regimes"]
    for key in ("regime_means", "regime_variances", "regime_ar_coeffs"):
        _entries(key, lambda q: k, "one per regime")(p, n, warn)
    _entries("transition_matrix", lambda q: k * k, "n_regimes x n_regimes")(p, n, warn)
    if not -1 <= p["initial_regime"] < k:
        raise ParameterError("initial_regime", f"must be in [-1, {k - 1}] (-1 draws it from "
                             f"stationary_probs), got {p['initial_regime']}")
    if p["initial_regime"] < 0:
        _entries("stationary_probs", lambda q: k, "one per regime")(p, n, warn)
    rows = np.asarray(p["transition_matrix"], dtype=np.float64)[:k * k].reshape(k, k)
    if (rows < 0).any() or (rows > 1).any():
        raise ParameterError("transition_matrix", "entries must be probabilities in [0, 1]")
    ar = np.abs(np.asarray(p["regime_ar_coeffs"], dtype=np.float64)[:k])
    if (ar >= 1).any():
        warn("regime_ar_coeffs", f"has |coefficient| {ar.max():.3g} >= 1: a regime is not "
                                 "stationary")


VOLATILITY = (
    GeneratorSpec(
        "stochastic_volatility", "volatility",
        "price under stochastic volatility (Heston or SABR type)",
        (choice("model_type", VOLATILITY_MODEL, "heston",
                "variance model; sabr_from_variance starts at sqrt(initial_vol)"),
         real("initial_price", 100.0, "first price", within(0.0, 1e12)),
         real("initial_vol", 0.04, "initial variance (Heston) or volatility (SABR)",
              at_least(0.0, 1e6)),
         real("drift", 0.05, "Heston drift per unit time", within(-1e3, 1e3), "per year"),
         real("mean_vol", 0.04, "Heston long-run variance", at_least(0.0, 1e6)),
         real("vol_mean_reversion", 2.0, "Heston reversion speed", at_least(0.0, 1e6),
              "per year"),
         real("vol_of_vol", 0.3, "volatility of the volatility", at_least(0.0, 1e3)),
         real("correlation", -0.7, "correlation of the price and volatility shocks",
              CORRELATION),
         real("beta_param", 0.5, "SABR elasticity", within(0.0, 1.0)),
         real("dt", 1.0 / 252.0, "time step (1/252: one trading day)", above(0.0, 1.0),
              "years"),
         choice("output_type", VOLATILITY_OUTPUT, "prices", "what is returned"),
         *INNOVATION_PARAMS),
        freq="B", domain=_sv_domain, batch_code=15,
        scalar_slots=("model_type", "initial_price", "initial_vol", "drift", "mean_vol",
                      "vol_mean_reversion", "vol_of_vol", "correlation", "beta_param", "dt",
                      "output_type", "innovation", "innovation_param")),
    GeneratorSpec(
        "regime_switching", "volatility", "Markov-switching AR(1) series",
        (integer("n_regimes", length_of("regime_means"), "number of regimes",
                 within(1, 10**4)),
         reals("regime_means", (0.0, 3.0), "mean of each regime"),
         reals("regime_variances", (1.0, 0.5), "variance of each regime", SCALE),
         reals("regime_ar_coeffs", (0.5, 0.3), "AR(1) coefficient of each regime",
               within(-1e3, 1e3)),
         matrix("transition_matrix", (0.95, 0.05, 0.1, 0.9),
                "n_regimes x n_regimes transition probabilities (row: from, column: to)"),
         reals("stationary_probs", (0.5, 0.5), "probabilities of the starting regime",
               PROBABILITY),
         integer("initial_regime", 0, "starting regime; -1 draws it from stationary_probs",
                 within(-1, 10**4)),
         *INNOVATION_PARAMS),
        freq="B", domain=REAL, batch_code=16,
        scalar_slots=("n_regimes", "initial_regime", "innovation", "innovation_param"),
        array_slots=("regime_means", "regime_variances", "regime_ar_coeffs",
                     "transition_matrix", "stationary_probs"),
        checks=(_regime_checks,)),
)


# --- multivariate -----------------------------------------------------------------------------

def _side(key: str) -> Derived:
    def compute(p: Params) -> int:
        size = int(np.size(p[key]))
        side = math.isqrt(size)
        return side if side * side == size else 0
    return Derived(f"side of {key}", compute)


def _var_order(p: Params) -> int:
    k = int(np.size(p["intercept"]))
    return int(np.size(p["coef_matrices"])) // (k * k) if k > 0 else 0


def _var_checks(p: Params, n: int, warn: Warn) -> None:
    k, order = p["n_variables"], p["order"]
    _exactly("intercept", lambda q: k, "n_variables")(p, n, warn)
    _exactly("innovation_cov", lambda q: k * k, "n_variables x n_variables")(p, n, warn)
    _entries("coef_matrices", lambda q: order * k * k, "order blocks of n_variables x "
             "n_variables")(p, n, warn)
    blocks = np.asarray(p["coef_matrices"], dtype=np.float64)[:order * k * k]
    companion = np.zeros((k * order, k * order))
    companion[:k, :] = blocks.reshape(order, k, k).transpose(1, 0, 2).reshape(k, k * order)
    companion[k:, :-k] = np.eye(k * (order - 1))
    if k * order <= 2000:
        radius = float(np.max(np.abs(np.linalg.eigvals(companion))))
        if radius >= 1.0:
            warn("coef_matrices", f"are not stationary (companion spectral radius "
                                  f"{radius:.3g} >= 1): the series can grow without bound")


def _state_space_checks(p: Params, n: int, warn: Warn) -> None:
    s, o = p["state_dim"], p["obs_dim"]
    if o < 1:
        raise ParameterError("obs_dim", f"must be >= 1, got {o}")
    for key, size, what in (("f_mat", s * s, "state_dim x state_dim"),
                            ("h_mat", o * s, "obs_dim x state_dim"),
                            ("q_mat", s * s, "state_dim x state_dim"),
                            ("r_mat", o * o, "obs_dim x obs_dim"),
                            ("initial_state", s, "state_dim"),
                            ("initial_state_cov", s * s, "state_dim x state_dim")):
        _exactly(key, lambda q, size=size: size, what)(p, n, warn)  # type: ignore[misc]


def _copula_checks(p: Params, n: int, warn: Warn) -> None:
    k = p["n_variables"]
    _exactly("correlation_matrix", lambda q: k * k, "n_variables x n_variables")(p, n, warn)
    if p["copula_type"] == "student_t" and not p["df"] > 0:
        raise ParameterError("df", f"must be > 0 with copula_type = 'student_t', "
                             f"got {number_text(p['df'])}")
    m, p1, p2 = p["marginal_distribution"], p["marginal_param1"], p["marginal_param2"]
    rules = {"normal": (("marginal_param2", p2, at_least(0.0), "the standard deviation"),),
             "lognormal": (("marginal_param1", p1, at_least(0.0), "the log-scale"),
                           ("marginal_param2", p2, above(0.0), "the scale")),
             "exponential": (("marginal_param1", p1, above(0.0), "the scale"),),
             "uniform": (("marginal_param2", p2, at_least(0.0), "the width"),),
             "gamma": (("marginal_param1", p1, above(0.0, 1e12), "the shape"),
                       ("marginal_param2", p2, above(0.0), "the scale"))}
    for key, value, bounds, what in rules.get(m, ()):
        if value not in bounds:
            raise ParameterError(key, f"must be {bounds.text()} with marginal_distribution = "
                                 f"'{m}' ({what}), got {number_text(value)}")


def _copula_domain(p: Params) -> Domain:
    m, p1, p2 = p["marginal_distribution"], p["marginal_param1"], p["marginal_param2"]
    if m == "lognormal":
        return POSITIVE
    if m == "exponential":
        return NONNEGATIVE
    if m == "uniform":
        return bounded(p1, p1 + p2)
    if m == "gamma":
        return NONNEGATIVE
    return REAL


MULTIVARIATE = (
    GeneratorSpec(
        "copula", "multivariate", "Gaussian or Student t copula with a chosen marginal",
        (integer("n_variables", _side("correlation_matrix"), "copula dimension K",
                 within(1, 1000)),
         choice("copula_type", COPULA_TYPE, "gaussian", "dependence structure"),
         real("df", 5.0, "degrees of freedom of the t copula", above(0.0, 1e6)),
         matrix("correlation_matrix", (1.0, 0.5, 0.5, 1.0), "K x K correlation matrix"),
         choice("marginal_distribution", MARGINAL, "normal",
                "marginal: normal (mean, std), lognormal (log-scale, scale), exponential "
                "(scale), uniform (low, width), gamma (shape, scale)"),
         real("marginal_param1", 0.0, "first marginal parameter"),
         real("marginal_param2", 1.0, "second marginal parameter")),
        freq="D", domain=_copula_domain, checks=(_copula_checks,)),
    GeneratorSpec(
        "var_process", "multivariate", "vector autoregression VAR(p); the first variable",
        (integer("n_variables", length_of("intercept"), "number of variables K",
                 within(1, 1000)),
         integer("order", Derived("len(coef_matrices) // n_variables**2", _var_order),
                 "lag order p", within(1, 1000)),
         matrix("coef_matrices", (0.5, 0.1, 0.0, 0.3), "lag matrices A_1 ... A_p (lag 1 "
                "first), K x K each", max_ndim=3),
         reals("intercept", (0.0, 0.0), "intercept, K entries"),
         matrix("innovation_cov", (1.0, 0.0, 0.0, 1.0), "K x K innovation covariance"),
         *INNOVATION_PARAMS),
        freq="D", domain=REAL, checks=(_var_checks,)),
    GeneratorSpec(
        "state_space", "multivariate", "linear Gaussian state-space model; the first "
        "observation (default: a local linear trend)",
        (integer("state_dim", length_of("initial_state"), "state dimension S",
                 within(1, 1000)),
         integer("obs_dim", _side("r_mat"), "observation dimension O", within(0, 1000)),
         matrix("f_mat", (1.0, 1.0, 0.0, 1.0), "S x S state transition"),
         matrix("h_mat", (1.0, 0.0), "O x S observation matrix"),
         matrix("q_mat", (0.1, 0.0, 0.0, 0.01), "S x S state noise covariance"),
         matrix("r_mat", (0.5,), "O x O observation noise covariance"),
         reals("initial_state", (0.0, 0.0), "initial state mean, S entries"),
         matrix("initial_state_cov", (1.0, 0.0, 0.0, 0.1), "S x S initial state covariance"),
         *INNOVATION_PARAMS),
        freq="D", domain=REAL, batch_code=19,
        scalar_slots=("state_dim", "obs_dim", "innovation", "innovation_param"),
        array_slots=("f_mat", "h_mat", "q_mat", "r_mat", "initial_state", "initial_state_cov"),
        checks=(_state_space_checks,)),
    GeneratorSpec(
        "fbm", "multivariate", "fractional Brownian motion or its increments",
        (real("hurst", 0.7, "Hurst exponent", within(0.0, 1.0, True, True)),
         real("sigma", 1.0, "standard deviation of one increment", SCALE),
         real("initial_value", 0.0, "start of the path"),
         flag("cumulative", True, "return the path instead of the increments"),
         choice("method", FBM_METHOD, "davies_harte",
                "dense covariance factor, Hosking's recursion or circulant embedding")),
        freq="D", domain=REAL, batch_code=20,
        scalar_slots=("hurst", "sigma", "initial_value", "cumulative", "method"),
        checks=(_dense_length("method", "dense", "method = 'davies_harte'"),)),
    GeneratorSpec(
        "gaussian_process", "multivariate", "stationary Gaussian process draw",
        (choice("kernel", GP_KERNEL, "squared_exponential", "covariance kernel",
                native="kernel_id"),
         real("length_scale", 10.0, "length scale of the kernel", above(0.0, 1e12), "steps"),
         real("amplitude", 1.0, "standard deviation of the process", SCALE),
         real("period", 24.0, "period of the periodic kernel", above(0.0, 1e12), "steps"),
         real("mean", 0.0, "added to every value"),
         real("noise_variance", 0.01, "white-noise variance added to every value", SCALE)),
        freq="h", domain=REAL, batch_code=21,
        scalar_slots=("kernel", "length_scale", "amplitude", "period", "mean",
                      "noise_variance"),
        checks=(_dense_length("kernel", "periodic", "another kernel"),)),
)


# --- domain -------------------------------------------------------------------------------------

def _demand_checks(p: Params, n: int, warn: Warn) -> None:
    pattern, dist = p["intermittent_pattern"], p["demand_distribution"]
    if pattern == "clustered" and not p["demand_probability"] > 0:
        raise ParameterError("demand_probability", "must be > 0 with intermittent_pattern = "
                             "'clustered' (the chance that a gap ends)")
    # The size distribution's parameters, computed as the native core does
    # (moment matching); each must be positive and finite.
    mean, std = p["demand_mean"], p["demand_std"]
    with np.errstate(all="ignore"):
        m, s = np.float64(mean), np.float64(std)
        if dist == "lognormal":  # a spread of 0 is a fixed size
            shapes = [np.sqrt(np.log(s * s / (m * m) + 1)) + 1.0]
        elif dist == "gamma":
            shapes = [(m / s) ** 2, s * s / m]
        elif dist == "negative_binomial" and s * s > m:
            q = m / (s * s)
            shapes = [m * q / (1 - q), (1 - q) / q]
        else:
            shapes = []
    if not all(np.isfinite(x) and x > 0 for x in shapes):
        raise ParameterError("demand_std", f"and demand_mean ({number_text(mean)}) give no "
                             f"valid {dist} sizes (both must be > 0 and of similar magnitude), "
                             f"got {number_text(std)}")


def _demand_domain(p: Params) -> Domain:
    whole = float(p["min_demand"]).is_integer()
    if p["demand_distribution"] in ("poisson", "negative_binomial") and whole:
        return COUNT
    return NONNEGATIVE


def _vital_checks(p: Params, n: int, warn: Warn) -> None:
    if p["min_val"] > p["max_val"]:
        raise ParameterError("max_val", f"must be >= min_val ({number_text(p['min_val'])}), "
                             f"got {number_text(p['max_val'])}")


def _click_checks(p: Params, n: int, warn: Warn) -> None:
    depth = p["depth_mult"] * p["avg_session_depth"]
    # the pages' negative binomial takes q = 1 / depth in (0, 1)
    if not (depth > 1 and (1 - 1 / depth) * depth > 0):
        raise ParameterError("avg_session_depth", f"times depth_mult must be > 1 (pages per "
                             f"engaged session), got {number_text(depth)}")
    # The session trend drifts by at most 0.001 per hour (plus noise), and an
    # hour's page draws hold about sessions x depth: both must stay within
    # what a Poisson count can hold (1.8e19), with a margin for the noise.
    start = 3 * (p["base_sessions"] * (1 + 0.9 * p["seasonality_amp"]) + 1)
    ceiling = 1e18 / depth
    if start > ceiling:
        raise ParameterError("base_sessions", f"times the page depth ({number_text(depth)}) "
                             f"exceeds what a count can hold, got "
                             f"{number_text(p['base_sessions'])}")
    hours = (math.log(ceiling) - math.log(start)) / 0.0011
    if n > hours:
        raise ParameterError("length", f"must be <= {int(hours)} hours with base_sessions = "
                             f"{number_text(p['base_sessions'])} and this page depth (the "
                             f"session trend could outgrow a count), got {n}")


def _dau_checks(p: Params, n: int, warn: Warn) -> None:
    # an event draws its multiplier between the two
    _less("event_impact_min", "event_impact_max", strict=p["event_probability"] > 0)(p, n, warn)
    # The level compounds over the days; event boosts add up to (impact - 1)
    # levels per event for as many steps as they take to decay.
    days = (n - 1) * p["step_hours"] / 24.0
    decay = p["event_decay_rate"]
    boosts = max(p["event_impact_max"] - 1.0, 0.0) * (n if decay <= 0 else min(n, 1 / decay))
    log_peak = (math.log(max(p["base_users"], 1.0)) + max(days * math.log1p(p["growth_rate"]),
                                                           0.0)
                + math.log(max(p["weekend_factor"], 1.0)) + math.log1p(boosts)
                + math.log1p(10 * p["noise_std"]))
    if log_peak > math.log(1e300):
        raise ParameterError("growth_rate", f"compounds beyond floating point over "
                             f"{days:.0f} days ({number_text(p['growth_rate'])} per day)")


def _iot_checks(p: Params, n: int, warn: Warn) -> None:
    if p["battery_degradation"] and n > p["battery_life"]:
        worst = (n - p["battery_life"]) * p["battery_degradation_rate"]
        if (worst + 1) * p["measurement_noise"] > MAX_SCALE:
            raise ParameterError("battery_degradation_rate", "lets the noise overflow")


DOMAIN = (
    GeneratorSpec(
        "intermittent_demand", "domain", "intermittent (mostly zero) demand",
        (real("demand_probability", 0.3, "chance of demand in a period (clustered: that a "
              "gap ends; seasonal: at the trough)", PROBABILITY),
         choice("demand_distribution", DEMAND_DISTRIBUTION, "poisson",
                "distribution of a demand's size"),
         real("demand_mean", 5.0, "mean size of a demand", at_least(0.0, 1e15)),
         real("demand_std", 2.0, "standard deviation of a demand's size", at_least(0.0, 1e15)),
         choice("intermittent_pattern", INTERMITTENT_PATTERN, "independent",
                "which periods have demand"),
         integer("cluster_size", 3, "periods of demand in a cluster", within(1, 10**6),
                 "steps"),
         integer("seasonal_period", 12, "length of the seasonal cycle", within(1, 10**6),
                 "steps"),
         real("seasonal_peak_prob", 0.8, "chance of demand at the seasonal peak", PROBABILITY),
         real("min_demand", 1.0, "floor of a demand's size", at_least(0.0, 1e15))),
        freq="D", domain=_demand_domain, batch_code=22, checks=(_demand_checks,),
        scalar_slots=("demand_probability", "demand_distribution", "demand_mean",
                      "demand_std", "intermittent_pattern", "cluster_size", "seasonal_period",
                      "seasonal_peak_prob", "min_demand")),
    GeneratorSpec(
        "daily_active_users", "domain", "active users: growth, weekly rhythm, events",
        (real("base_users", 10_000.0, "users on day 0", at_least(0.0, 1e15)),
         real("growth_rate", 0.001, "compound growth per day", within(-0.999, 10.0), "per day"),
         real("weekend_factor", 0.7, "multiplier on the last two days of a week",
              at_least(0.0, 1e3)),
         flag("weekly_pattern", True, "apply weekend_factor"),
         real("event_probability", 0.02, "chance per step that an event starts", PROBABILITY),
         real("event_impact_min", 1.2, "smallest event multiplier", at_least(0.0, 1e6)),
         real("event_impact_max", 1.5, "largest event multiplier", at_least(0.0, 1e6)),
         real("event_decay_rate", 0.3, "fraction of an event's boost lost per step",
              PROBABILITY),
         real("noise_std", 0.05, "noise as a fraction of the level", at_least(0.0, 1e3)),
         real("step_hours", 24.0, "hours per value", above(0.0, 1e6), "hours")),
        freq="D", domain=NONNEGATIVE, checks=(_dau_checks,),
        freq_from=_steps_freq, returns_flags=True),
    GeneratorSpec(
        "energy_load", "domain", "electric load: daily, weekly, yearly, temperature, holidays",
        (real("base_load", 1000.0, "load before patterns"),
         choice("load_type", LOAD_TYPE, "residential",
                "daily shape: morning and evening peaks, a midday peak, or a night dip"),
         flag("daily_pattern", True, "apply the daily shape"),
         real("daily_amplitude", 200.0, "size of the daily shape"),
         flag("weekly_pattern", True, "apply the weekly pattern"),
         real("weekly_amplitude", 100.0, "size of the weekly pattern"),
         flag("yearly_pattern", True, "apply the yearly pattern"),
         real("yearly_amplitude", 150.0, "size of the yearly pattern"),
         flag("temperature_sensitive", True, "respond to the simulated temperature"),
         real("temperature_sensitivity", 20.0, "load per degree away from base_temperature"),
         real("base_temperature", 15.0, "mean temperature", within(-100.0, 100.0), "degrees"),
         integer("morning_peak_hour", 8, "hour of the morning peak", within(0, 23), "hour"),
         integer("evening_peak_hour", 19, "hour of the evening peak", within(0, 23), "hour"),
         real("peak_amplitude", 300.0, "height of each peak"),
         real("holiday_effect", 0.3, "fraction removed on a holiday", PROBABILITY),
         Param("holiday_days", "ints", (0, 358), "days of the year that are holidays",
               within(0, 364), unit="day of year"),
         real("extreme_weather_prob", 0.001, "chance per step of extreme weather",
              PROBABILITY),
         real("extreme_weather_impact", 1.3, "load multiplier in extreme weather",
              at_least(0.0, 1e6)),
         real("noise_std", 20.0, "standard deviation of the noise", SCALE),
         real("step_hours", 1.0, "hours per value", above(0.0, 1e6), "hours")),
        freq="h", domain=NONNEGATIVE, batch_code=24, freq_from=_steps_freq,
        scalar_slots=("base_load", "load_type", "daily_pattern", "daily_amplitude",
                      "weekly_pattern", "weekly_amplitude", "yearly_pattern",
                      "yearly_amplitude", "temperature_sensitive", "temperature_sensitivity",
                      "base_temperature", "morning_peak_hour", "evening_peak_hour",
                      "peak_amplitude", "holiday_effect", "extreme_weather_prob",
                      "extreme_weather_impact", "noise_std", "step_hours"),
        array_slots=("holiday_days",)),
    GeneratorSpec(
        "vital_signs", "domain", "a vital sign sampled once a minute",
        (real("baseline_mean", 75.0, "population mean of the signal"),
         real("baseline_std", 5.0, "scale of every random component", at_least(0.0, 1e12)),
         real("min_val", 40.0, "lower clamp"),
         real("max_val", 200.0, "upper clamp"),
         flag("include_circadian", True, "add the daily rhythm"),
         real("circadian_magnitude", 5.0, "size of the daily rhythm"),
         flag("include_hrv", True, "add variability oscillations (plain, heart_rate, "
              "blood_pressure)"),
         flag("include_events", True, "add events scaled by baseline_std"),
         real("event_probability", 0.002, "chance per minute that an event starts",
              PROBABILITY),
         choice("vital_sign_type", VITAL_SIGN, "heart_rate",
                "response to coupled events")),
        freq="min", domain=lambda p: bounded(p["min_val"], p["max_val"]), batch_code=25,
        scalar_slots=("baseline_mean", "baseline_std", "min_val", "max_val",
                      "include_circadian", "circadian_magnitude", "include_hrv",
                      "include_events", "event_probability", "vital_sign_type"),
        checks=(_vital_checks,)),
    GeneratorSpec(
        "iot_sensor", "domain", "IoT sensor readings: signal, drift, battery wear, failures "
        "(NaN where a reading dropped out)",
        (real("base_value", 20.0, "signal level at step 0"),
         real("trend", 0.0, "signal change per step", unit="per step"),
         real("amplitude", 5.0, "amplitude of the periodic component"),
         real("period", 24.0, "period; 0 for none", at_least(0.0, 1e12), "steps"),
         real("measurement_noise", 0.5, "standard deviation of the reading noise", SCALE),
         real("drift_rate", 0.0, "deterministic drift per step", unit="per step"),
         real("drift_noise", 0.0, "standard deviation of the drift increments", SCALE),
         flag("battery_degradation", False, "age the battery"),
         real("battery_life", 1000.0, "step from which the battery ages", at_least(0.0),
              "steps"),
         real("battery_degradation_rate", 0.001, "ageing per step beyond battery_life",
              at_least(0.0, 1e6), "per step"),
         real("calibration_offset", 0.0, "constant added to the signal"),
         choice("failure_mode", FAILURE_MODE, "none",
                "permanent dropout, bursts of NaN readings, or stuck readings"),
         real("failure_probability", 0.0, "chance per step that a failure starts",
              PROBABILITY),
         integer("failure_duration", 1, "length of a burst or stuck period", within(1, MAX_INT32),
                 "steps"),
         Param("stuck_value", "optional_real", None, "value of stuck readings; none freezes "
               "the reading where the failure starts"),
         real("spatial_correlation", 0.0, "correlation with neighbouring sensors (unused)",
              CORRELATION)),
        freq="h", domain=REAL, checks=(_iot_checks,)),
    GeneratorSpec(
        "clickstream", "domain", "hourly web traffic: sessions, page views, conversions or "
        "bounce rate",
        (real("base_sessions", 200.0, "mean human sessions per hour", at_least(0.0, 1e12),
              "per hour"),
         real("conversion_mult", 1.0, "multiplier of conversion_rate", at_least(0.0, 1e6)),
         real("bounce_mult", 1.0, "multiplier of bounce_rate", at_least(0.0, 1e6)),
         real("depth_mult", 1.0, "multiplier of avg_session_depth", above(0.0, 1e6)),
         real("seasonality_amp", 0.5, "strength of the hour and weekday profile",
              PROBABILITY),
         real("conversion_rate", 0.03, "conversion probability of an engaged session",
              PROBABILITY),
         real("bounce_rate", 0.4, "bounce probability of a session", PROBABILITY),
         real("avg_session_depth", 4.0, "mean pages of an engaged session",
              above(0.0, 1e6), "pages"),
         flag("include_seasonality", True, "apply the hour and weekday profile"),
         flag("include_bots", True, "add bot sessions"),
         real("bot_fraction", 0.1, "share of bot sessions", within(0.0, 0.99)),
         choice("output_type", CLICKSTREAM_OUTPUT, "sessions", "the metric returned")),
        freq="h",
        domain=lambda p: {"page_views": NONNEGATIVE, "bounce_rate": bounded(0.0, 1.0)}.get(
            p["output_type"], COUNT),
        batch_code=27, checks=(_click_checks,),
        scalar_slots=("base_sessions", "conversion_mult", "bounce_mult", "depth_mult",
                      "seasonality_amp", "conversion_rate", "bounce_rate", "avg_session_depth",
                      "include_seasonality", "include_bots", "bot_fraction", "output_type")),
)


# --- composite generators (batch only) -----------------------------------------------------------

def _pairs(*pairs: tuple[str, str]) -> Check:
    def check(p: Params, n: int, warn: Warn) -> None:
        for low, high in pairs:
            _less(low, high)(p, n, warn)
    return check


def _log_ranges(*pairs: tuple[str, str]) -> Check:
    """A range drawn on the log scale needs a positive lower end unless it is fixed."""
    def check(p: Params, n: int, warn: Warn) -> None:
        for low, high in pairs:
            if p[low] < p[high] and not p[low] > 0:
                raise ParameterError(low, f"must be > 0 when below {high} (drawn on a log "
                                     f"scale), got {number_text(p[low])}")
    return check


def _nonempty(*keys: str) -> Check:
    def check(p: Params, n: int, warn: Warn) -> None:
        for key in keys:
            if np.size(p[key]) == 0:
                raise ParameterError(key, "must name at least one entry")
    return check


def _tcm_noise(p: Params, n: int, warn: Warn) -> None:
    if "uniform" in list(p["noise_types"]) and not p["noise_scale_low"] > 0:
        raise ParameterError("noise_scale_low", "must be > 0 when noise_types includes "
                             f"'uniform', got {number_text(p['noise_scale_low'])}")


def _mar_checks(p: Params, n: int, warn: Warn) -> None:
    _less("sigma_min", "sigma_max")(p, n, warn)
    arrays = ("weights", "orders", "coefficients", "intercepts", "sigmas")
    if not p["fixed_mode"]:
        for key in arrays:
            if np.size(p[key]):
                raise ParameterError(key, "has no effect unless fixed_mode = true")
        return
    k = np.size(p["weights"])
    if k == 0:
        raise ParameterError("weights", "must have at least one entry (one per component) "
                             "with fixed_mode = true")
    for key in ("orders", "intercepts", "sigmas"):
        _exactly(key, lambda q: k, "one per component, as weights")(p, n, warn)
    orders = np.asarray(p["orders"], dtype=np.float64)
    if (orders < 1).any() or (orders != np.floor(orders)).any() or (orders > 10**4).any():
        raise ParameterError("orders", "must be whole numbers in [1, 10000]")
    _exactly("coefficients", lambda q: int(orders.sum()), "sum of orders")(p, n, warn)
    if (np.asarray(p["sigmas"], dtype=np.float64) < 0).any():
        raise ParameterError("sigmas", "must be >= 0")
    if (np.asarray(p["weights"], dtype=np.float64) < 0).any():
        raise ParameterError("weights", "must be >= 0")
    if p["innovation"] == "uniform" and (np.asarray(p["sigmas"]) <= 0).any():
        raise ParameterError("sigmas", "must be > 0 with innovation = 'uniform'")
    offset = 0
    for k_, order in enumerate(orders.astype(int).tolist()):
        radius = spectral_radius_of_ar(np.asarray(p["coefficients"])[offset:offset + order])
        offset += order
        if radius >= 1.0:
            warn("coefficients", f"of component {k_} are not stationary (largest root "
                                 f"modulus {radius:.3g} >= 1): attempts may fail")


COMPOSITE = (
    GeneratorSpec(
        "tsi", "batch", "trend + seasonality + irregular, each drawn per series",
        (real("trend_size_low", 0.5, "trend size: lower end", within(-1e12, 1e12)),
         real("trend_size_high", 5.0, "trend size: upper end", within(-1e12, 1e12)),
         real("exp_rate_low", 0.5, "rate of an exponential trend: lower end", within(-50, 50)),
         real("exp_rate_high", 3.0, "rate of an exponential trend: upper end", within(-50, 50)),
         integer("knots_low", 1, "knots of a piecewise-linear trend: fewest", within(0, 1000)),
         integer("knots_high", 4, "knots of a piecewise-linear trend: most", within(0, 1000)),
         real("level_low", -1.0, "level added to the trend: lower end", within(-1e12, 1e12)),
         real("level_high", 1.0, "level added to the trend: upper end", within(-1e12, 1e12)),
         integer("seasonal_count_low", 0, "seasonal components: fewest", within(0, 100)),
         integer("seasonal_count_high", 2, "seasonal components: most", within(0, 100)),
         real("amplitude_low", 0.2, "seasonal amplitude: lower end (log scale)",
              at_least(0.0, 1e12)),
         real("amplitude_high", 2.0, "seasonal amplitude: upper end", at_least(0.0, 1e12)),
         real("modulated_prob", 0.3, "chance that a component's amplitude varies",
              PROBABILITY),
         real("harmonic_prob", 0.5, "chance that a component has harmonics", PROBABILITY),
         real("noise_ratio_low", 0.05, "noise size relative to the structure: lower end "
              "(log scale)", at_least(0.0, 1e6)),
         real("noise_ratio_high", 0.5, "noise ratio: upper end", at_least(0.0, 1e6)),
         real("ar_coef_low", 0.2, "AR(1) noise coefficient: lower end", within(-0.999, 0.999)),
         real("ar_coef_high", 0.9, "AR(1) noise coefficient: upper end",
              within(-0.999, 0.999)),
         real("t_dof_low", 3.0, "Student t noise degrees of freedom: lower end",
              within(2.0, 1e6, True)),
         real("t_dof_high", 10.0, "Student t noise degrees of freedom: upper end",
              within(2.0, 1e6, True)),
         real("multiplicative_prob", 0.3, "chance of the multiplicative combination",
              PROBABILITY),
         real("scale_low", 0.5, "final scale: lower end (log scale)", above(0.0, 1e12)),
         real("scale_high", 5.0, "final scale: upper end", above(0.0, 1e12)),
         pool("trend_types", TREND_TYPE, ("none", "linear", "exponential", "logistic",
                                          "piecewise_linear", "saturating"),
              "trend kinds drawn from"),
         Param("seasonal_periods", "reals", (7.0, 12.0, 24.0, 52.0),
               "seasonal periods drawn from", within(1.0, 1e9), unit="steps"),
         pool("irregular_types", IRREGULAR_TYPE, ("gaussian", "ar1", "garch", "student_t",
                                                  "laplace"), "noise kinds drawn from")),
        freq="D", domain=REAL, batch_code=28,
        scalar_slots=("trend_size_low", "trend_size_high", "exp_rate_low", "exp_rate_high",
                      "knots_low", "knots_high", "level_low", "level_high",
                      "seasonal_count_low", "seasonal_count_high", "amplitude_low",
                      "amplitude_high", "modulated_prob", "harmonic_prob", "noise_ratio_low",
                      "noise_ratio_high", "ar_coef_low", "ar_coef_high", "t_dof_low",
                      "t_dof_high", "multiplicative_prob", "scale_low", "scale_high"),
        array_slots=("trend_types", "seasonal_periods", "irregular_types"),
        checks=(_pairs(("trend_size_low", "trend_size_high"), ("exp_rate_low", "exp_rate_high"),
                       ("knots_low", "knots_high"), ("level_low", "level_high"),
                       ("seasonal_count_low", "seasonal_count_high"),
                       ("amplitude_low", "amplitude_high"),
                       ("noise_ratio_low", "noise_ratio_high"), ("ar_coef_low", "ar_coef_high"),
                       ("t_dof_low", "t_dof_high"), ("scale_low", "scale_high")),
                _log_ranges(("amplitude_low", "amplitude_high"),
                            ("noise_ratio_low", "noise_ratio_high")),
                _nonempty("trend_types", "seasonal_periods", "irregular_types"))),
    GeneratorSpec(
        "tcm", "batch", "one variable of a randomly wired system of interacting variables",
        (integer("variables_low", 2, "variables: fewest", within(1, 100)),
         integer("variables_high", 5, "variables: most", within(1, 100)),
         integer("lags_low", 1, "lags: fewest", within(1, 100), "steps"),
         integer("lags_high", 3, "lags: most", within(1, 100), "steps"),
         real("link_prob_low", 0.1, "link probability: lower end", PROBABILITY),
         real("link_prob_high", 0.4, "link probability: upper end", PROBABILITY),
         real("link_coef_low", 0.1, "link coefficient magnitude: lower end",
              at_least(0.0, 1e6)),
         real("link_coef_high", 0.8, "link coefficient magnitude: upper end",
              at_least(0.0, 1e6)),
         real("radius_scale", 1.0, "scale of the target spectral radius", above(0.0, 1e3)),
         real("clip_bound", 5.0, "soft clip of the states", above(0.0, 1e12)),
         real("noise_scale_low", 0.5, "noise scale: lower end", at_least(0.0, 1e12)),
         real("noise_scale_high", 1.5, "noise scale: upper end", at_least(0.0, 1e12)),
         real("seasonal_vol_prob", 0.3, "chance that a variable's volatility is seasonal",
              PROBABILITY),
         pool("edge_kinds", EDGE_KIND, ("linear", "saturating", "rectified", "interaction",
                                        "threshold"), "link kinds drawn from"),
         pool("noise_types", INNOVATION, ("normal", "student_t", "laplace"),
              "noise distributions drawn from")),
        freq="D", domain=REAL, batch_code=29,
        scalar_slots=("variables_low", "variables_high", "lags_low", "lags_high",
                      "link_prob_low", "link_prob_high", "link_coef_low", "link_coef_high",
                      "radius_scale", "clip_bound", "noise_scale_low", "noise_scale_high",
                      "seasonal_vol_prob"),
        array_slots=("edge_kinds", "noise_types"),
        checks=(_pairs(("variables_low", "variables_high"), ("lags_low", "lags_high"),
                       ("link_prob_low", "link_prob_high"), ("link_coef_low", "link_coef_high"),
                       ("noise_scale_low", "noise_scale_high")),
                _nonempty("edge_kinds", "noise_types"), _tcm_noise)),
    GeneratorSpec(
        "mar", "batch", "mixture autoregression: a random AR component at every step",
        (integer("k_max", 3, "components: most (random mode)", within(1, 1000)),
         integer("p_max", 3, "order of a component: highest (random mode)", within(1, 1000)),
         integer("seasonal_period", 0, "period of the optional seasonal factor; 0 for none",
                 within(0, 10**5), "steps"),
         real("weight_concentration", 1.0, "Dirichlet concentration of the weights",
              above(0.0, 1e6)),
         real("intercept_spread", 0.5, "standard deviation of the intercepts",
              at_least(0.0, 1e12)),
         real("sigma_min", 0.1, "noise scale: lower end", above(0.0, 1e12)),
         real("sigma_max", 1.0, "noise scale: upper end", above(0.0, 1e12)),
         integer("burn_in", 100, "values simulated and discarded", within(0, 10**7), "steps"),
         flag("standardise", True, "rescale to mean 0 and standard deviation 1"),
         flag("fixed_mode", False, "take the configuration from the five arrays"),
         *INNOVATION_PARAMS,
         reals("weights", (), "fixed mode: mixture weights, one per component"),
         reals("orders", (), "fixed mode: AR order of each component"),
         reals("coefficients", (), "fixed mode: AR coefficients, component after component"),
         reals("intercepts", (), "fixed mode: intercept of each component"),
         reals("sigmas", (), "fixed mode: noise scale of each component")),
        freq="D", domain=REAL, batch_code=30,
        scalar_slots=("k_max", "p_max", "seasonal_period", "weight_concentration",
                      "intercept_spread", "sigma_min", "sigma_max", "burn_in", "standardise",
                      "fixed_mode", "innovation", "innovation_param"),
        array_slots=("weights", "orders", "coefficients", "intercepts", "sigmas"),
        checks=(_mar_checks,)),
)


SPECS: tuple[GeneratorSpec, ...] = (*STATISTICAL, *STOCHASTIC, *VOLATILITY, *MULTIVARIATE,
                                    *DOMAIN, *COMPOSITE)
CATALOG: dict[str, GeneratorSpec] = {spec.name: spec for spec in SPECS}
GENERATOR: dict[str, int] = {s.name: s.batch_code for s in SPECS if s.batch_code is not None}


# --- the Python wrappers' road -----------------------------------------------------------------

def generate(name: str, length: Any, arguments: Mapping[str, Any]) -> FloatArray:
    """Run generator ``name`` for a wrapper: ``arguments`` are the wrapper's
    own (its ``locals()``), checked by the catalog before the native call."""
    out: FloatArray = CATALOG[name].call(length, arguments, arguments["seed"])
    return out


def generate_with_flags(name: str, length: Any, arguments: Mapping[str, Any],
                        ) -> tuple[FloatArray, npt.NDArray[np.int32]]:
    """As :func:`generate`, for a native function that returns (values, flags)."""
    out: tuple[FloatArray, npt.NDArray[np.int32]] = CATALOG[name].call(
        length, arguments, arguments["seed"])
    return out


def markdown_table(specs: Sequence[GeneratorSpec] = SPECS) -> str:
    """README's generator table: one row per generator."""
    rows = ["| generator | what it makes | batch code | step | values |",
            "|---|---|---|---|---|"]
    for s in specs:
        code_text = str(s.batch_code) if s.batch_code is not None else "–"
        rows.append(f"| `{s.name}` | {s.doc} | {code_text} | `{s.freq}` | "
                    f"{s.domain_of().text()} |")
    return "\n".join(rows) + "\n"
