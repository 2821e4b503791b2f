"""Property-based fuzzing of the Python layer: every wrapper of the nine
submodules, called with each argument either sensible or adversarial (wrong
types, bools for integers, NaN, infinities, 32- and 64-bit edges, negative
counts, 2-D arrays, empty arrays, malformed batch specs), either returns or
refuses with a TypeError or a ValueError (ParameterError) -- never an
OverflowError, KeyError, IndexError or the native core's InternalFailure.

Sizes stay small (lengths up to 64), so every accepted call is cheap.
TIDEMARK_WRAPPER_FUZZ_EXAMPLES widens the search locally.
"""

import importlib
import inspect
import math
import os
import warnings

import numpy as np
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import tidemark  # noqa: E402

MODULES = ["statistical", "stochastic", "volatility", "multivariate", "domain",
           "pattern_injection", "distributions", "augmentation", "batch"]
EXAMPLES = int(os.environ.get("TIDEMARK_WRAPPER_FUZZ_EXAMPLES", "60"))

WRAPPERS = [(m, n) for m in MODULES for n in importlib.import_module(f"tidemark.{m}").__all__]

ADVERSARIAL = [
    0, 1, -1, 2, 3, 7, 2**31 - 1, 2**31, -2**31 - 1, 2**63, 2**64, -2**64, 10**400,
    0.0, -0.0, 0.5, 1.5, -2.5, 1e-300, 1e300, -1e300, float("nan"), float("inf"),
    float("-inf"), True, False, None, "x", "normal", b"1", [], [1.0], [1.0, 2.0],
    [[1.0, 2.0], [3.0, 4.0]], {}, {"a": 1}, np.zeros((2, 2)), np.zeros(0), np.int64(5),
    np.float32(0.5), np.bool_(True), np.array([np.nan, 1.0]), np.arange(5, dtype=np.int32),
    (1, 2, 3), object(),
]

# A valid length of 2**31 - 1 would allocate 16 GiB: lengths are small or invalid.
BIG_VALID = {2**31 - 1}
LENGTH_ADVERSARIAL = [v for v in ADVERSARIAL if not (isinstance(v, int) and v in BIG_VALID)]

SERIES = st.lists(st.floats(-1e3, 1e3), min_size=0, max_size=40).map(np.array)


def _good(module, name, param):
    """A sensible value for a parameter without a default."""
    if param in ("length",):
        return st.sampled_from([1, 2, 5, 37, 64])
    if param in ("values", "a", "b", "x", "reference"):
        return SERIES
    if param in ("u", "p"):
        return st.lists(st.floats(0, 1), max_size=20).map(np.array)
    if param in ("df", "a_shape", "s", "scale", "loc"):
        return st.sampled_from([0.5, 1.0, 3.0, 10.0])
    if param in ("series", "neighbors"):
        return st.lists(SERIES, min_size=0, max_size=4)
    if param == "weights":
        return st.lists(st.lists(st.floats(0, 2), min_size=1, max_size=4), max_size=3)
    if param == "block_size":
        return st.sampled_from([2, 3, 5])
    if param == "seeds":
        return st.lists(st.integers(0, 2**64 - 1), min_size=0, max_size=3)
    if param == "offsets":
        return st.sampled_from([[0, 10, 20], [0], [0, 40]])
    if param == "generator":
        return st.sampled_from(list(tidemark.catalog.GENERATOR))
    if param == "scalar_params":
        return st.lists(st.floats(-5, 5), max_size=25)
    if param in ("lengths",):
        return st.lists(st.integers(0, 50), max_size=4)
    if param in ("gen_seeds",):
        return st.lists(st.integers(0, 2**64 - 1), max_size=4)
    if param == "specs":
        spec = st.fixed_dictionaries({
            "generator": st.sampled_from(list(tidemark.catalog.GENERATOR)),
            "scalar_params": st.lists(st.floats(-5, 5), max_size=25),
            "lengths": st.lists(st.integers(0, 30), max_size=3),
            "gen_seeds": st.lists(st.integers(0, 2**64 - 1), max_size=3)})
        return st.lists(st.one_of(spec, st.sampled_from(ADVERSARIAL)), max_size=3)
    if param == "scalars":
        return st.lists(st.lists(st.floats(-5, 5), max_size=14), max_size=2)
    if param == "arrays":
        return st.lists(st.just([]), max_size=2)
    return st.sampled_from(ADVERSARIAL)


def _strategy(module, name, param):
    default = param.default
    sensible = (_good(module, name, param.name) if default is inspect.Parameter.empty
                else st.just(default))
    bad = LENGTH_ADVERSARIAL if param.name == "length" else ADVERSARIAL
    return st.one_of(sensible, sensible, st.sampled_from(bad))


def _call(module, name, data):
    function = getattr(importlib.import_module(f"tidemark.{module}"), name)
    kwargs = {}
    for param in inspect.signature(function).parameters.values():
        if param.name == "seed":
            kwargs["seed"] = data.draw(st.one_of(st.integers(0, 2**64 - 1),
                                                 st.sampled_from(ADVERSARIAL)))
        else:
            kwargs[param.name] = data.draw(_strategy(module, name, param), label=param.name)
    args = [kwargs.pop(p.name) for p in inspect.signature(function).parameters.values()
            if p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD]
    return function, args, kwargs


@pytest.mark.parametrize("module, name", WRAPPERS, ids=[f"{m}.{n}" for m, n in WRAPPERS])
@settings(max_examples=EXAMPLES, deadline=None, derandomize=True, database=None,
          suppress_health_check=list(HealthCheck))
@given(data=st.data())
def test_wrappers_refuse_bad_input_with_type_or_value_errors(module, name, data):
    function, args, kwargs = _call(module, name, data)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            function(*args, **kwargs)
        except (TypeError, ValueError):
            pass
        except BaseException as exc:  # noqa: BLE001 - the point of the test
            pytest.fail(f"{module}.{name}({args!r:.300}, {kwargs!r:.600}) raised "
                        f"{type(exc).__module__}.{type(exc).__name__}: {exc}")


# --- values inside the catalog's ranges --------------------------------------------------

from tidemark.catalog import SPECS  # noqa: E402

SMALL_INT = 40  # integer parameters stay small so that every call is cheap


def _in_range(p):
    """Values of one parameter inside its declared range (and its edges)."""
    b = p.bounds
    if p.kind == "flag":
        return st.booleans()
    if p.kind == "choice":
        return st.sampled_from(list(p.choices))
    if p.kind == "choices":
        return st.lists(st.sampled_from(list(p.choices)), min_size=1, max_size=4)
    if p.kind == "optional_real":
        return st.one_of(st.none(), st.floats(-1e6, 1e6))
    low = -1e6 if b is None or b.low is None else b.low
    high = 1e6 if b is None or b.high is None else b.high
    if p.kind in ("int", "ints"):
        ints = st.integers(int(math.ceil(low)), int(min(high, max(low, 0) + SMALL_INT)))
        return st.lists(ints, max_size=4) if p.kind == "ints" else ints
    floats = st.floats(low, high, exclude_min=bool(b and b.low_open),
                       exclude_max=bool(b and b.high_open), allow_nan=False)
    edges = [v for v in (low, high, 0.0, 1.0, -1.0, 0.5) if b is None or v in b]
    value = st.one_of(floats, floats, floats, st.sampled_from(edges)) if edges else floats
    if p.kind in ("reals", "matrix"):
        return st.lists(value, max_size=5)
    return value


def _draw_params(spec, data):
    given = {}
    for p in spec.params:
        costly = p.name == "max_events"  # its default of 100000 events is not cheap
        if not costly and data.draw(st.booleans(), label=f"{p.name} default?"):
            continue
        given[p.name] = data.draw(_in_range(p), label=p.name)
    return given


@pytest.mark.parametrize("spec", SPECS, ids=lambda s: s.name)
@settings(max_examples=EXAMPLES, deadline=None, derandomize=True, database=None,
          suppress_health_check=list(HealthCheck))
@given(data=st.data())
def test_values_inside_the_ranges_never_reach_an_internal_failure(spec, data):
    """Whatever the catalog lets through runs, or is refused with a ValueError;
    the native core's InternalFailure is never reached."""
    given = _draw_params(spec, data)
    length = data.draw(st.integers(1, 64), label="length")
    seed = data.draw(st.integers(0, 2**64 - 1), label="seed")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            if spec.module == "batch":
                params = spec.resolve(given)
                spec.check(params, length)
                scalars, arrays = spec.batch_slots(params)
                tidemark.batch.generate_batch(spec.name, scalars, array_params=arrays,
                                              lengths=[length], gen_seeds=[seed])
            else:
                wrapper = getattr(importlib.import_module(f"tidemark.{spec.module}"), spec.name)
                wrapper(length, seed=seed, **given)
        except ValueError:
            pass
        except BaseException as exc:  # noqa: BLE001
            pytest.fail(f"{spec.name}(length={length}, seed={seed}, {given!r:.800}) raised "
                        f"{type(exc).__module__}.{type(exc).__name__}: {exc}")
