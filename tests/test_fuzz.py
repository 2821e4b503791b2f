"""Property-based fuzzing of every public function of `tidemark._lib`.

Every function listed in a submodule's `__all__` is called with adversarial
arguments drawn per parameter name (wrong types, NaN, infinities, 32- and
64-bit integer edges, empty, strided, read-only and 2-d arrays, lists in place
of arrays, huge counts). A call may return a well-formed result or raise one
of the specified exceptions; a crash, a hang, another exception type, a
modified input or a malformed result fails the test. Calls run in a worker
subprocess under an address-space budget, so that a crash or a runaway
allocation cannot take the test run down with it.

A function added to a submodule fails `test_every_public_function_has_an_entry`
until it has a result contract in FUNCTIONS, and a new parameter name fails it
until it has a strategy in PARAMETERS.
"""

import importlib
import inspect
import math
import os
import pickle
import select
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, Phase, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import tidemark._lib  # noqa: E402
from conftest import SANITIZED  # noqa: E402
from fuzz_worker import Make  # noqa: E402

# Under the sanitizer run the worker's address-space budget cannot be set
# (ASan reserves terabytes of shadow memory), so the budget would not hold.
pytestmark = pytest.mark.skipif(SANITIZED, reason="the fuzz suite runs in the plain build")

MAX_EXAMPLES = int(os.environ.get("TIDEMARK_FUZZ_EXAMPLES", "100"))
# A hang detector, not a speed test: on the 2-core development machine under
# a load average of 10 to 15 (heavier than one other busy core) the slowest
# case took 1.3 s of wall time, the whole suite 5 minutes.  Slow inputs are
# kept out by their size (SLOW_INPUTS), never by this limit.
CASE_TIMEOUT = float(os.environ.get("TIDEMARK_FUZZ_CASE_TIMEOUT", "30"))
ADDRESS_SPACE = 4 << 30
SLOW_LOG = os.environ.get("TIDEMARK_FUZZ_SLOW_LOG")  # cases over SLOW_SECONDS go there
SLOW_SECONDS = float(os.environ.get("TIDEMARK_FUZZ_SLOW_SECONDS", "1"))
STATS_LOG = os.environ.get("TIDEMARK_FUZZ_STATS")  # outcome counts per function

FUZZ_SETTINGS = settings(
    # TIDEMARK_FUZZ_EXPLORE=1 draws fresh cases on every run, for hunting
    # locally; CI draws the same cases every time.
    max_examples=MAX_EXAMPLES, deadline=None, database=None,
    derandomize=not os.environ.get("TIDEMARK_FUZZ_EXPLORE"),
    # A failing case is reported as drawn: shrinking would re-run crashes and
    # hangs many times over.
    phases=[Phase.explicit, Phase.generate],
    suppress_health_check=list(HealthCheck), print_blob=False,
)

# ------------------------------------------------------------ result contracts
# qualified name -> contract checked by the worker on a successful call
# (see fuzz_worker.CONTRACTS). Functions that have not landed yet are listed
# too, so that they are fuzzed as soon as they appear.

FUNCTIONS = {
    "augmentation.dtw_alignment": ("alignment",),
    "augmentation.dtw_distance": ("float",),
    "augmentation.nearest_dtw_neighbors": ("neighbors",),
    "augmentation.dba_barycenter": ("barycenter",),
    "augmentation.dba_barycenters": ("barycenters",),
    "augmentation.mar_features_batch": ("mar_features",),
    "augmentation.classical_decompose": ("decomposition",),
    "augmentation.compute_features": ("floats", 4),
    "augmentation.compute_feature_set": ("floats", 12),
    "augmentation.compute_feature_set_batch": ("feature_rows",),
    "augmentation.moving_block_bootstrap": ("like", "values"),
    "augmentation.moving_block_bootstrap_many": ("bootstraps",),
    "pattern_injection.add_changepoints": ("pattern", "changepoint_indices"),
    "pattern_injection.add_missingness": ("pattern", "missing_indices"),
    "pattern_injection.add_anomalies": ("pattern", "anomaly_indices"),
    "pattern_injection.pattern_scale": ("scale",),
    "pattern_injection.apply_patterns": ("pattern_step",),
    "distributions.norm_cdf": ("like", "x"),
    "distributions.norm_ppf": ("like", "p"),
    "distributions.t_cdf": ("like", "x"),
    "distributions.gamma_ppf": ("like", "u"),
    "distributions.expon_ppf": ("like", "u"),
    "distributions.lognorm_ppf": ("like", "u"),
    "distributions.uniform_ppf": ("like", "u"),
    "batch.generate_batch": ("batch",),
    "batch.generate_multi_batch": ("multi_batch",),
}
GENERATORS = {
    "statistical": ["random_walk", "seasonal", "sarima", "ets", "inar"],
    "stochastic": ["ornstein_uhlenbeck", "geometric_brownian_motion", "jump_diffusion",
                   "poisson_process", "cyclic", "garch", "hawkes_process", "chaotic_system",
                   "bounded_process", "levy_process"],
    "volatility": ["stochastic_volatility", "regime_switching"],
    "multivariate": ["copula", "var_process", "state_space", "fbm", "gaussian_process"],
    "domain": ["intermittent_demand", "daily_active_users", "energy_load", "vital_signs",
               "iot_sensor", "clickstream"],
}
for _module, _names in GENERATORS.items():
    FUNCTIONS.update({f"{_module}.{n}": ("series",) for n in _names})
FUNCTIONS["domain.daily_active_users"] = ("users",)

# Inputs that are valid and bounded but take long by design (the work the
# arguments ask for is enormous), kept out of the fuzz runs by their size:
# qualified name, a predicate over the argument recipes by name, the reason.
# Such calls stop on Ctrl-C (tests/test_interrupts.py holds one of each) and
# refuse buffers beyond the memory left (tests/test_reliability.py); a fuzz
# case's time limit is only a hang detector.
WORK_LIMIT = 2e8  # steps of work a fuzz case may ask for


def _number(recipe, default=0.0):
    """The numeric value a recipe stands for, or `default`."""
    if isinstance(recipe, Make):
        if recipe.kind == "npscalar":
            return recipe.payload[1]
        if recipe.kind == "object":
            return {"fraction": 1 / 3, "decimal_nan": float("nan")}.get(recipe.payload, default)
        return default
    if isinstance(recipe, (int, float)):
        try:
            return float(recipe)
        except OverflowError:
            return math.inf if recipe > 0 else -math.inf
    return default


def _slot(recipe, index):
    """Scalar slot `index` of a scalar_params recipe, or 0.0."""
    values = recipe.payload[1] if isinstance(recipe, Make) and recipe.kind == "array" else []
    return values[index] if index < len(values) else 0.0


def _i32(x):
    """A slot read as an integer: truncated, saturated to 32 bits, NaN 0."""
    if x != x:
        return 0
    return int(max(min(x, 2**31 - 1), -2**31))


def _lengths(recipe):
    """The series lengths of a lengths recipe (int32 array), or [1]."""
    values = recipe.payload[1] if isinstance(recipe, Make) and recipe.kind == "array" else []
    return [v for v in values if isinstance(v, int)] or [1]


def _longest(recipe):
    values = recipe.payload[1] if isinstance(recipe, Make) and recipe.kind == "array" else []
    return max([1] + [v for v in values if isinstance(v, int)])


def _too_many_cycles(k, n):
    k = 0 if k != k else min(k, 2**31)  # NaN counts as no cycles
    return k >= 1 << 20 or k * max(n, 1) > WORK_LIMIT


def _huge_cycles_direct(a):
    return _too_many_cycles(_number(a.get("num_cycles")), _number(a.get("length"), 1))


def _huge_cycles_batch(a):
    return (a.get("gen_type") == 9
            and _too_many_cycles(_slot(a.get("scalar_params"), 6), _longest(a.get("lengths"))))


def _truncates_to_zero(x):
    return x != x or -1 < x < 1


def _hawkes_slow(mu, n, alpha, beta, kernel, exponent, max_events):
    if not _truncates_to_zero(kernel) and max_events > 3000:
        return True  # power law: quadratic in the events
    finite = all(math.isfinite(v) for v in (alpha, beta, exponent))
    return mu * max(n, 1) > 1e7 and (max_events > 1e7 or not finite)


def _hawkes_direct(a):
    return _hawkes_slow(*[_number(a.get(k)) for k in (
        "baseline_intensity", "length", "excitation_amplitude", "decay_rate", "kernel_type",
        "power_law_exponent", "max_events")])


def _hawkes_batch(a):
    slots = a.get("scalar_params")
    return a.get("gen_type") == 11 and _hawkes_slow(
        _slot(slots, 0), _longest(a.get("lengths")), _slot(slots, 1), _slot(slots, 2),
        _slot(slots, 3), _slot(slots, 4), _slot(slots, 6))


def _slow_spec_in_multi(a):
    specs = a["specs"] if isinstance(a["specs"], list) else []
    return any(isinstance(spec, dict) and slow(spec) for spec in specs
               for slow in (_huge_cycles_batch, _hawkes_batch, _lorenz_batch, _jumps_batch,
                            _sarima_batch, _tcm_batch, _tsi_batch))


def _tcm_batch(a):
    """TCM's work grows with E^2 F: the power iterations (800 passes over the
    lag matrices), the link draws and the simulation over the links."""
    if a.get("gen_type") != 29:
        return False
    slots = a.get("scalar_params")
    e = max(1, _i32(_slot(slots, 0)), _i32(_slot(slots, 1)))
    f = max(1, _i32(_slot(slots, 2)), _i32(_slot(slots, 3)))
    n = _longest(a.get("lengths"))
    return 6.0 * e * e * f * (805 + min(n, 200) + f + n) > WORK_LIMIT


def _tsi_batch(a):
    """TSI's work grows with the seasonal components times the length, and
    with the knots of its piecewise-linear trend (drawn and sorted)."""
    if a.get("gen_type") != 28:
        return False
    slots = a.get("scalar_params")
    components = max(0, _i32(_slot(slots, 8)), _i32(_slot(slots, 9)))
    knots = max(1, _i32(_slot(slots, 4)), _i32(_slot(slots, 5)))
    n = _longest(a.get("lengths"))
    return 8.0 * (60.0 * components * n + 40.0 * knots) > WORK_LIMIT


def _sarima_slow(n, burn_in, d, seasonal_d, period):
    d, seasonal_d = (max(min(v, 2**31), 0) for v in (d, seasonal_d))
    working = max(min(period, 2**31), 0) * seasonal_d + d + max(n, 1) + max(burn_in, 0)
    return working * (d + seasonal_d + 1) > WORK_LIMIT


def _sarima_direct(a):
    return _sarima_slow(*[_number(a.get(k)) for k in (
        "length", "burn_in", "d", "seasonal_d", "seasonal_period")])


def _sarima_batch(a):
    slots = a.get("scalar_params")
    return a.get("gen_type") == 2 and _sarima_slow(
        _longest(a.get("lengths")), _slot(slots, 6), _slot(slots, 0), _slot(slots, 1),
        _slot(slots, 2))


def _jumps_slow(rate, dt, n):
    jumps = rate * dt * max(n, 1)  # Poisson means of rate x dt, one per step
    return jumps == jumps and 5e7 < jumps < INF


def _jumps_direct(a):
    return _jumps_slow(_number(a.get("lambda_jump")), _number(a.get("dt"), 1.0),
                       _number(a.get("length"), 1))


def _jumps_batch(a):
    slots = a.get("scalar_params")
    return a.get("gen_type") == 7 and _jumps_slow(_slot(slots, 2), _slot(slots, 6),
                                                   _longest(a.get("lengths")))


def _lorenz_slow(system_id, lengths, h):
    """Lorenz RK4 steps: up to 100000 per value (dt <= 1e-5) over the values
    and the 1000 transient ones of every series, each step some 20 ns."""
    if system_id == system_id and int(system_id) in (1, 2):
        return False
    if h != 0 and abs(h) < sys.float_info.min:
        return True  # subnormal step arithmetic is about 30 times slower
    stride = 100000 if h == 0 else 1 if h != h else min(max(int(min(1 / h, 1e18)), 1), 100000)
    steps = sum(stride * (max(n, 0) + 1000) for n in lengths if n < 2**28)
    return steps > WORK_LIMIT / 8


def _lorenz_direct(a):
    return _lorenz_slow(_number(a.get("system_id"), 1), [_number(a.get("length"), 1)],
                        _number(a.get("dt"), 1.0))


def _lorenz_batch(a):
    slots = a.get("scalar_params")
    system_id = _slot(slots, 0)
    system_id = max(min(system_id, 2**31), -2**31) if system_id == system_id else 0
    return a.get("gen_type") == 12 and _lorenz_slow(system_id, _lengths(a.get("lengths")),
                                                     _slot(slots, 4))


CYCLIC_REASON = "cyclic costs length x num_cycles (num_cycles up to 2**31 - 1)"
LORENZ_REASON = ("chaotic_system's Lorenz system takes up to 100000 Runge-Kutta steps per value "
                 "(dt <= 1e-5), some 30 times slower with a subnormal dt")
HAWKES_REASON = ("hawkes_process's power-law kernel costs max_events^2, and a huge baseline "
                 "asks for baseline_intensity x length candidates")
HAWKES_NAN_REASON = ("hawkes_process with a NaN excitation_amplitude or decay_rate rejects every "
                     "candidate: about baseline_intensity x length of them, unbounded by "
                     "max_events")
JUMPS_REASON = ("jump_diffusion draws Poisson(lambda_jump x dt) jumps per step: up to 2**31 - 1 "
                "of them")
SARIMA_REASON = ("sarima's integrations cost the working length (length + burn_in + d + "
                 "seasonal_period x seasonal_d) times d + seasonal_d")
TCM_REASON = "TCM's power iterations, links and simulation cost E^2 F per step"
TSI_REASON = "TSI costs its seasonal components times the length, and sorts its knots"
SLOW_INPUTS = [
    ("stochastic.cyclic", _huge_cycles_direct, CYCLIC_REASON),
    ("batch.generate_batch", _huge_cycles_batch, CYCLIC_REASON),
    ("batch.generate_multi_batch", _slow_spec_in_multi, "as its generators' batch rows"),
    ("stochastic.hawkes_process", _hawkes_direct, HAWKES_REASON + "; " + HAWKES_NAN_REASON),
    ("batch.generate_batch", _hawkes_batch, HAWKES_REASON + "; " + HAWKES_NAN_REASON),
    ("batch.generate_batch", _lorenz_batch, LORENZ_REASON),
    ("batch.generate_batch", _jumps_batch, JUMPS_REASON),
    ("statistical.sarima", _sarima_direct, SARIMA_REASON),
    ("batch.generate_batch", _sarima_batch, SARIMA_REASON),
    ("batch.generate_batch", _tcm_batch, TCM_REASON),
    ("batch.generate_batch", _tsi_batch, TSI_REASON),
    ("stochastic.jump_diffusion", _jumps_direct, JUMPS_REASON),
    ("stochastic.chaotic_system", _lorenz_direct, LORENZ_REASON),
]

# ------------------------------------------------------------ building blocks
# Every parameter has a strategy of values its kind accepts (edge values
# included: NaN, infinities, empty arrays, the largest counts) and one of
# values it must refuse. A case draws accepted values for all parameters and
# then spoils none, one or two of them, so that most calls get past the
# conversion and reach validation and the computation.
NAN, INF = float("nan"), float("inf")
OUT_OF_INT32 = [2**31, -2**31 - 1, 2**32, 2**63, -2**63 - 1, 2**64, 10**30]
OUT_OF_UINT64 = [-1, 2**64, 10**30]
FLOAT_EDGES = [NAN, INF, -INF, 0.0, -0.0, 1e308, -1e308, 5e-324, 1e-300, 0.5, -0.5, 1.0,
               2.0**31, -2.0**31, 2.0**63, 2.0**64, 1e-12, 1 - 1e-16]
WRONG = st.sampled_from([
    None, "1", b"1", [1.0], (1,), {}, 1j, set(),
    Make("object", "object"), Make("object", "float_returns_str"),
    Make("object", "index_huge"), Make("object", "iterable"),
    Make("object", "lone_surrogate"), Make("object", "bytearray"),
    Make("array", ("float64", [1.0], "0d")),
])
LAYOUTS = ["readonly", "strided", "reversed", "2d", "column", "0d", "misaligned",
           "noncontig_empty", "subclass"]


def weighted(*pairs):
    """one_of with integer weights (branches are drawn uniformly)."""
    return st.one_of(*[s for w, s in pairs for _ in range(w)])


def np_scalar(kind, values):
    return st.builds(lambda v: Make("npscalar", (kind, v)), values)


def kind(valid, wrong):
    return (valid, st.one_of(wrong, WRONG))


MILD_FLOATS = st.floats(-10.0, 10.0)
ELEMENTS = weighted((6, MILD_FLOATS), (1, st.sampled_from(FLOAT_EDGES)))
REAL = kind(
    weighted((6, MILD_FLOATS), (2, st.sampled_from(FLOAT_EDGES)), (1, st.floats()),
             (1, st.integers(-10, 10)), (1, np_scalar("float64", MILD_FLOATS)),
             (1, np_scalar("int64", st.integers(-5, 5))),
             (1, st.sampled_from([Make("object", "fraction"), Make("object", "decimal_nan"),
                                  True, 2**64]))),
    st.sampled_from([10**400, "nan"]))
INT32_EDGES = [2**31 - 1, -2**31, 2**30, 10**6]
# Codes that pick a model: small, any unlisted value falls back to a default.
CODE = kind(weighted((8, st.integers(-2, 8)), (1, st.sampled_from(INT32_EDGES)),
                     (1, np_scalar("int32", st.integers(-1, 5))), (1, st.just(True))),
            st.sampled_from(OUT_OF_INT32 + [1.0, 2.5]))
# Counts, orders and periods: small mostly, but huge ones must be refused or
# served quickly, never hang.
COUNT = kind(weighted((6, st.integers(0, 12)), (2, st.integers(-3, 300)),
                      (2, st.sampled_from(INT32_EDGES + [-1, 1 << 20])),
                      (1, np_scalar("int64", st.integers(0, 9)))),
             st.sampled_from(OUT_OF_INT32 + [2.0]))
U64_COUNT = kind(weighted((6, st.integers(0, 12)), (2, st.integers(0, 300)),
                          (2, st.sampled_from([2**31 - 1, 2**32, 2**63, 2**64 - 1, 1 << 20])),
                          (1, np_scalar("uint64", st.integers(0, 9)))),
                 st.sampled_from(OUT_OF_UINT64 + [2.0]))
LENGTH = kind(weighted((10, st.integers(1, 64)), (2, st.integers(-3, 400)),
                       (2, st.sampled_from(INT32_EDGES + [0, -1, 10**5])),
                       (1, np_scalar("int64", st.integers(0, 50))), (1, st.just(True))),
              st.sampled_from(OUT_OF_INT32 + [10.0]))
SEED = kind(weighted((6, st.integers(0, 2**64 - 1)), (1, st.sampled_from([0, 2**64 - 1])),
                     (1, np_scalar("uint64", st.integers(0, 2**64 - 1)))),
            st.sampled_from(OUT_OF_UINT64 + [1.0]))
FLAG = kind(st.sampled_from([True, False, Make("npscalar", ("bool", True)),
                             Make("npscalar", ("bool", False))]),
            st.sampled_from([0, 1, "True", 1.0]))
NAMES = ["level", "trend", "mixed", "variance", "random", "block", "seasonal", "spike", "dip",
         "level_shift", "", "LEVEL", "x" * 300, "le\x00vel"]
STRING = kind(st.sampled_from(NAMES),
              st.sampled_from([Make("object", "lone_surrogate"), b"level", ["level"]]))
STRINGS = kind(weighted((5, st.lists(st.sampled_from(NAMES), max_size=4)),
                        (1, st.lists(st.sampled_from(NAMES), max_size=3).map(tuple))),
               st.sampled_from(["spike", [Make("object", "lone_surrogate")], ["spike", 1],
                                [b"spike"], Make("object", "iterable")]))


def optional(pair):
    return (weighted((3, pair[0]), (1, st.none())), pair[1])


def array_of(dtype, elements, max_size=10):
    values = st.lists(elements, max_size=max_size)
    wrong_dtype = st.sampled_from(
        [d for d in ("float64", "float32", "int64", "int32", "uint64", "bool", ">f8")
         if d != dtype])
    return kind(
        st.builds(lambda v: Make("array", (dtype, v, "c")), values),
        st.one_of(st.builds(lambda v, l: Make("array", (dtype, v, l)), values,
                            st.sampled_from(LAYOUTS)),
                  st.builds(lambda v, d: Make("array", (d, v, "c")), values, wrong_dtype),
                  st.lists(elements, max_size=4)))


def sequence_of(pair, max_size=4):
    valid, wrong = pair
    return kind(weighted((5, st.lists(valid, max_size=max_size)),
                         (1, st.lists(valid, max_size=max_size).map(tuple))),
                st.one_of(st.lists(wrong, min_size=1, max_size=2), st.just("abc"),
                          st.just(Make("object", "iterable"))))


def either(*pairs):
    return (st.one_of(*[p[0] for p in pairs]), st.one_of(*[p[1] for p in pairs]))


REAL_ARRAY = array_of("float64", ELEMENTS)
INT_ELEMENTS = weighted((8, st.integers(0, 48)), (1, st.sampled_from([-1, 2**31 - 1, -2**31])))
INT32_ARRAY = array_of("int32", INT_ELEMENTS, max_size=6)
INT64_ARRAY = array_of("int64", INT_ELEMENTS, max_size=6)
UINT64_ARRAY = array_of("uint64", st.integers(0, 2**64 - 1), max_size=30)
ARRAY_LIST = kind(weighted((6, st.lists(REAL_ARRAY[0], max_size=6)),
                           (1, st.lists(REAL_ARRAY[0], max_size=3)
                            .map(lambda a: Make("listsub", a)))),
                  st.one_of(st.lists(REAL_ARRAY[0], max_size=3).map(tuple),
                            st.lists(REAL_ARRAY[1], min_size=1, max_size=2)))
# Series for DTW searches and DBA: short and mostly finite.
SERIES = array_of("float64", weighted((8, MILD_FLOATS), (1, ELEMENTS)), max_size=8)
SERIES_LIST = sequence_of(SERIES, max_size=5)
REAL_LISTS = sequence_of(sequence_of(REAL, max_size=6), max_size=3)
SEED_LIST = sequence_of(SEED)

PI_VALUES = {
    "changepoints": FLAG, "num_changepoints": COUNT, "changepoint_type": STRING,
    "changepoint_locations": sequence_of(REAL), "changepoint_level_changes": sequence_of(REAL),
    "changepoint_trend_changes": sequence_of(REAL),
    "changepoint_variance_changes": sequence_of(REAL),
    "anomalies": FLAG, "anomaly_types": STRINGS, "anomaly_fraction": REAL,
    "spike_magnitude": REAL, "dip_magnitude": REAL, "level_shift_magnitude": REAL,
    "level_shift_duration": COUNT, "missing_data": FLAG, "missing_pattern": STRING,
    "missing_rate": REAL, "missing_block_size": COUNT, "missing_seasonal_period": COUNT,
    "magnitudes": STRING, "domain_lower": REAL, "domain_upper": REAL, "domain_integer": FLAG,
    "labels": FLAG, "changepoint_level_range": sequence_of(REAL),
    "changepoint_trend_range": sequence_of(REAL),
}
# A value the config cannot convert silently takes the default, so the
# config's "wrong" values are ordinary draws here.
_PI = st.fixed_dictionaries({}, optional={
    k: weighted((4, v[0]), (1, v[1])) for k, v in PI_VALUES.items()})
PI_CONFIG = kind(weighted((6, _PI), (1, _PI.map(lambda d: Make("dictsub", d)))),
                 st.sampled_from([[], [("anomalies", True)]]))
GEN_TYPE = kind(weighted((8, st.integers(-1, 31)), (1, st.sampled_from(INT32_EDGES))),
                st.sampled_from(OUT_OF_INT32))
SPEC_KEYS = {
    "gen_type": GEN_TYPE, "scalar_params": REAL_ARRAY, "array_params": ARRAY_LIST,
    "lengths": INT32_ARRAY, "gen_seeds": UINT64_ARRAY, "pi_seeds": UINT64_ARRAY,
    "pi_config": PI_CONFIG,
}
SPEC = kind(st.fixed_dictionaries({k: v[0] for k, v in SPEC_KEYS.items()}),
            st.one_of(st.fixed_dictionaries({}, optional={k: v[0] for k, v in SPEC_KEYS.items()}),
                      st.fixed_dictionaries({k: v[1] for k, v in SPEC_KEYS.items()})))
SPECS = kind(st.lists(SPEC[0], max_size=3),
             st.one_of(st.lists(SPEC[1], min_size=1, max_size=2),
                       st.lists(SPEC[0], max_size=2).map(tuple)))

# ------------------------------------------------------------ parameter table
# Each parameter name maps to its (accepted, refused) strategies. Where one
# name has two kinds in different functions (`p` an order and an array of
# probabilities, `a` an array and a shape, `period` a real and an optional
# count) the name's entry mixes both and OVERRIDES pins the known functions.
_GROUPS = [
    (LENGTH, "length"),
    (SEED, "seed cp_seed anom_seed miss_seed"),
    (COUNT, "burn_in cluster_size d failure_duration level_shift_duration max_events mg_tau "
            "missing_block_size missing_seasonal_period n_regimes num_changepoints num_cycles "
            "seasonal_d seasonal_period seasonality_period initial_regime morning_peak_hour "
            "evening_peak_hour q order n_variables state_dim obs_dim"),
    (U64_COUNT, "n_iterations n_neighbors n_workers block_size window_size"),
    (optional(either(COUNT, U64_COUNT)), "band"),
    (CODE, "demand_distribution error_type failure_mode innov_dist innov_type "
           "intermittent_pattern kernel_type load_type model_id model_type output_type "
           "seasonal_type system_id trend_type vital_sign_type copula_type "
           "marginal_distribution kernel_id method"),
    (GEN_TYPE, "gen_type"),
    (FLAG, "battery_degradation cumulative daily_pattern damped include_bots include_circadian "
           "include_events include_hrv include_seasonality temperature_sensitive weekly_pattern "
           "yearly_pattern"),
    (STRING, "changepoint_type pattern"),
    (STRINGS, "anomaly_types"),
    (optional(REAL), "stuck_value"),
    (REAL_ARRAY, "alpha_arr b beta_arr full_ar_poly full_ma_poly level_changes locations "
                 "reference regime_ar_coeffs regime_means regime_variances scalar_params "
                 "seasonal_init stationary_probs transition_matrix trend_changes u values "
                 "variance_changes x coef_matrices intercept innovation_cov f_mat h_mat q_mat "
                 "r_mat initial_state initial_state_cov correlation_matrix"),
    (INT32_ARRAY, "holiday_days"),
    (UINT64_ARRAY, "gen_seeds pi_seeds"),
    (ARRAY_LIST, "array_params"),
    (PI_CONFIG, "pi_config_dict pi_config"),
    (SPECS, "specs"),
    (SERIES_LIST, "series neighbors"),
    (INT64_ARRAY, "offsets"),
    (REAL_LISTS, "scalars"),
    (sequence_of(sequence_of(sequence_of(REAL, 6), 3), 3), "arrays"),
    (either(REAL_ARRAY, sequence_of(sequence_of(REAL, 6), 3)), "weights"),
    (either(SEED_LIST, sequence_of(SEED_LIST, 3)), "seeds"),
    (either(INT32_ARRAY, sequence_of(U64_COUNT)), "lengths"),
    (either(REAL_ARRAY, COUNT), "p"),
    (either(REAL_ARRAY, REAL), "a"),
    (either(REAL, optional(U64_COUNT)), "period"),
    (REAL, "alpha amplitude anomaly_fraction avg_session_depth base_level base_load "
           "base_sessions base_temperature base_users base_value baseline_intensity "
           "baseline_mean baseline_std battery_degradation_rate battery_life beta beta_param "
           "beta_skew bot_fraction bounce_mult bounce_rate calibration_offset "
           "circadian_magnitude conversion_mult conversion_rate correlation "
           "cycle_amplitude_mean cycle_amplitude_std cycle_period_mean cycle_period_std "
           "daily_amplitude decay_rate demand_mean demand_probability demand_std depth_mult df "
           "dip_magnitude drift drift_noise drift_rate drift_val dt event_decay_rate "
           "event_impact_max event_impact_min event_probability excitation_amplitude "
           "extreme_weather_impact extreme_weather_prob failure_probability gamma growth_rate "
           "holiday_effect initial_perturbation initial_price initial_value initial_variance "
           "initial_vol innov_dispersion innov_mean innov_param jump_mean jump_std kappa "
           "lambda_jump lambda_rate level level_shift_magnitude loc location logistic_r lower "
           "max_val mean mean_vol measurement_noise mg_beta mg_gamma mg_n min_demand min_val "
           "missing_rate mu noise_level noise_std observation_noise omega peak_amplitude phi "
           "power_law_exponent rho s scale seasonal_peak_prob seasonality_amp "
           "seasonality_amplitude sigma sigma_param spatial_correlation spike_magnitude "
           "start_value step_hours temperature_sensitivity theta trend trend_init upper "
           "vol_mean_reversion vol_of_vol volatility weekend_factor weekly_amplitude "
           "window_fraction yearly_amplitude marginal_param1 marginal_param2 hurst "
           "length_scale noise_variance"),
]
PARAMETERS = {}
for _strategy, _names in _GROUPS:
    for _name in _names.split():
        assert _name not in PARAMETERS, f"{_name} is listed twice"
        PARAMETERS[_name] = _strategy
OVERRIDES = {
    "augmentation.dtw_alignment.a": SERIES, "augmentation.dtw_alignment.b": SERIES,
    "augmentation.dtw_distance.a": SERIES, "augmentation.dtw_distance.b": SERIES,
    "augmentation.dba_barycenter.reference": SERIES,
    "augmentation.dba_barycenters.reference": SERIES,
    "augmentation.dba_barycenter.weights": array_of("float64", st.floats(0, 3), 6),
    "augmentation.dba_barycenters.weights": sequence_of(sequence_of(
        (st.floats(0, 3), REAL[1]), 6), 3),
    "distributions.gamma_ppf.a": REAL, "distributions.norm_ppf.p": REAL_ARRAY,
    "stochastic.garch.p": COUNT, "statistical.inar.p": COUNT,
    "domain.iot_sensor.period": REAL,
}


def strategy_for(qualname, name):
    return OVERRIDES.get(f"{qualname}.{name}", PARAMETERS[name])


MODES = weighted((12, st.just("positional")), (3, st.just("keywords")), (2, st.just("mixed")),
                 (1, st.sampled_from(["missing_last", "extra", "unknown_keyword"])))


@st.composite
def spoiled(draw, pairs):
    """Accepted values for every parameter, then none, one or two refused ones."""
    recipes = [draw(valid) for valid, _ in pairs]
    for _ in range(draw(st.sampled_from([0, 0, 0, 1, 1, 2]))):
        i = draw(st.integers(0, len(pairs) - 1))
        recipes[i] = draw(pairs[i][1])
    return recipes


def public_functions():
    """(submodule, name) of every function in the submodules' __all__."""
    found = []
    for module in tidemark._lib.__all__[1:]:
        sub = importlib.import_module(f"tidemark._lib.{module}")
        found += [(module, name) for name in getattr(sub, "__all__", [])]
    return found


PUBLIC = public_functions()


def signature(module, name):
    fn = getattr(importlib.import_module(f"tidemark._lib.{module}"), name)
    return list(inspect.signature(fn).parameters.values())


# ------------------------------------------------------------ the worker
WORKER = Path(__file__).with_name("fuzz_worker.py")


class Worker:
    """One worker subprocess, restarted after a crash or a hang."""

    def __init__(self):
        self.proc = None
        self.stderr = None
        self.outcomes = {}

    def start(self):
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [sys.executable, str(WORKER), str(ADDRESS_SPACE)], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=self.stderr, cwd=str(WORKER.parent))

    def stop(self):
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait()
            self.proc.stdin.close()
            self.proc.stdout.close()
            self.stderr.close()
            self.proc = None

    def _read(self, size, deadline):
        data = b""
        fd = self.proc.stdout.fileno()
        while len(data) < size:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return None
            chunk = os.read(fd, size - len(data))
            if not chunk:
                return b""
            data += chunk
        return data

    def run(self, case, timeout=None):
        """("ok" | "fault", detail) for one case."""
        timeout = timeout or CASE_TIMEOUT
        if self.proc is None or self.proc.poll() is not None:
            self.stop()
            self.start()
        data = pickle.dumps(case)
        try:
            self.proc.stdin.write(struct.pack("<I", len(data)) + data)
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass
        started = time.monotonic()
        deadline = started + timeout
        header = self._read(4, deadline)
        body = header and self._read(struct.unpack("<I", header)[0], deadline)
        if SLOW_LOG and time.monotonic() - started > SLOW_SECONDS:
            with open(SLOW_LOG, "a") as log:
                log.write(f"{time.monotonic() - started:.1f} s {case!r}\n")
        if body:
            verdict = pickle.loads(body)
            key = (f"{case[0]}.{case[1]}", verdict[1] if verdict[0] == "ok" else "FAULT")
            self.outcomes[key] = self.outcomes.get(key, 0) + 1
            return verdict
        if header is None or body is None:
            self.stop()
            return "fault", f"no answer within {timeout:.0f} s (a hang)"
        self.proc.wait()
        self.stderr.seek(0)
        tail = self.stderr.read().decode(errors="replace")[-3000:]
        code = self.proc.returncode
        self.stop()
        return "fault", f"the worker died (exit status {code}):\n{tail}"


@pytest.fixture(scope="module")
def worker():
    w = Worker()
    yield w
    w.stop()
    if STATS_LOG:
        with open(STATS_LOG, "a") as log:
            for (fn, outcome), n in sorted(w.outcomes.items()):
                log.write(f"{fn} {outcome} {n}\n")


def too_slow(qualname, params, recipes):
    """The reason a case is kept out of the fuzz runs by its size, or None."""
    by_name = dict(zip(params, recipes))
    for name, predicate, reason in SLOW_INPUTS:
        if name == qualname and predicate(by_name):
            return reason
    return None


def check(worker, module, name, params, recipes, mode, contract, timeout=None):
    verdict, detail = worker.run((module, name, params, recipes, mode, contract), timeout)
    if verdict != "ok":
        shown = ",\n  ".join(f"{p}={r!r}" for p, r in zip(params, recipes))
        pytest.fail(f"{module}.{name}(\n  {shown}) [{mode}]: {detail}", pytrace=False)


# ------------------------------------------------------------ the tests

def test_every_public_function_has_an_entry():
    missing = [f"{m}.{n}" for m, n in PUBLIC if f"{m}.{n}" not in FUNCTIONS]
    assert not missing, f"add a result contract to FUNCTIONS for: {missing}"
    unknown = sorted({f"{m}.{n}: {p.name}" for m, n in PUBLIC for p in signature(m, n)
                      if p.name not in PARAMETERS})
    assert not unknown, f"add a strategy to PARAMETERS for: {unknown}"
    assert len(PUBLIC) >= 40  # the walk itself found the functions


@pytest.mark.parametrize("qualname", [f"{m}.{n}" for m, n in PUBLIC])
def test_fuzz_public_function(worker, qualname):
    module, name = qualname.split(".")
    sig = signature(module, name)
    if qualname not in FUNCTIONS or any(p.name not in PARAMETERS for p in sig):
        pytest.skip("no fuzz entry (reported by test_every_public_function_has_an_entry)")
    params = [p.name for p in sig]
    pairs = []
    for p in sig:
        valid, wrong = strategy_for(qualname, p.name)
        if p.default is not inspect.Parameter.empty:  # sometimes left to its default
            valid = weighted((3, valid), (1, st.just(Make("omit"))))
        pairs.append((valid, wrong))

    @FUZZ_SETTINGS
    @given(spoiled(pairs), MODES)
    def fuzz(recipes, mode):
        if too_slow(qualname, params, recipes):
            return
        if mode == "missing_last" and sig[-1].default is not inspect.Parameter.empty:
            recipes[-1], mode = Make("omit"), "positional"  # a valid call after all
        if mode in ("extra", "missing_last") and Make("omit") in recipes:
            mode = "keywords"  # a positional may stand in for an omitted default
        check(worker, module, name, params, list(recipes), mode, FUNCTIONS[qualname])

    fuzz()


@pytest.mark.parametrize("module, name, args, expected", [
    (":ctypes", "string_at", [0], "the worker died"),  # a crash
    (":time", "sleep", [60], "a hang"),
    (":operator", "truediv", [1, 0], "raised ZeroDivisionError"),
    (":math", "fsum", [[1.0]], "malformed result"),
])
def test_the_harness_reports_faults(worker, module, name, args, expected):
    with pytest.raises(pytest.fail.Exception, match=expected):
        check(worker, module, name, ["x"], args, "positional", ("like", "x"), timeout=2.0)
    check(worker, ":math", "fsum", ["x"], [[1.0]], "positional", ("float",))  # and goes on


# generate_batch per generator code: well-typed arguments with random slots.
MIN_COUNTS = {0: (5, 0), 1: (7, 0), 2: (9, 2), 3: (14, 1), 4: (4, 1), 5: (7, 0), 6: (6, 0),
              7: (9, 0), 8: (2, 0), 9: (10, 0), 10: (7, 2), 11: (7, 0), 12: (12, 0),
              13: (8, 0), 14: (6, 0), 15: (13, 0), 16: (4, 5), 19: (4, 6), 20: (5, 0),
              21: (6, 0), 22: (9, 0), 24: (19, 0), 25: (10, 0), 27: (12, 0), 28: (23, 3),
              29: (13, 2), 30: (12, 5)}
UNKNOWN_CODES = [17, 18, 23, 26, 31, -1, 2**31 - 1, -2**31]
SLOT = weighted((4, MILD_FLOATS), (3, st.integers(-3, 12).map(float)),
                (3, st.sampled_from([NAN, INF, -INF, 1e300, -1e300, 2.0**31, -2.0**31 - 1,
                                     2.0**63, 2.0**64, -1.0, 0.0, 1e-300, 0.999, 1.0])))
SLOT_ARRAY = st.builds(lambda v: Make("array", ("float64", v, "c")), st.lists(SLOT, max_size=8))
MILD_PI = st.fixed_dictionaries({}, optional={
    "changepoints": st.booleans(), "num_changepoints": st.integers(0, 3),
    "changepoint_locations": st.lists(st.floats(0, 1), max_size=3),
    "anomalies": st.booleans(), "anomaly_types": st.lists(st.sampled_from(NAMES[5:10]),
                                                         max_size=3),
    "anomaly_fraction": st.floats(0, 0.5), "spike_magnitude": MILD_FLOATS,
    "missing_data": st.booleans(), "missing_pattern": st.sampled_from(NAMES[4:7]),
    "missing_rate": st.floats(0, 1), "missing_block_size": st.integers(0, 5),
})


@pytest.mark.parametrize("code", sorted(MIN_COUNTS) + UNKNOWN_CODES)
def test_fuzz_generate_batch_codes(worker, code):
    n_scalars, n_arrays = MIN_COUNTS.get(code, (3, 1))
    params = ["gen_type", "scalar_params", "array_params", "lengths", "gen_seeds", "pi_seeds",
              "pi_config_dict", "n_workers"]

    @st.composite
    def batch_args(draw):
        scalars = draw(weighted((4, st.lists(SLOT, min_size=n_scalars, max_size=n_scalars + 2)),
                                (1, st.lists(SLOT, max_size=n_scalars + 2))))
        arrays = draw(weighted((4, st.lists(SLOT_ARRAY, min_size=n_arrays,
                                            max_size=n_arrays + 1)),
                               (1, st.lists(SLOT_ARRAY, max_size=n_arrays + 1))))
        lengths = draw(st.lists(weighted((9, st.integers(0, 48)), (1, st.sampled_from([-1, 500]))),
                                min_size=1, max_size=4))
        n = len(lengths)
        seeds = draw(st.lists(st.integers(0, 2**64 - 1), min_size=4 * n, max_size=4 * n))
        return [code, Make("array", ("float64", scalars, "c")), arrays,
                Make("array", ("int32", lengths, "c")), Make("array", ("uint64", seeds[:n], "c")),
                Make("array", ("uint64", seeds[n:], "c")),
                draw(weighted((2, st.just({})), (1, MILD_PI))), draw(st.sampled_from([0, 1, 2]))]

    @FUZZ_SETTINGS
    @given(batch_args())
    def fuzz(recipes):
        if too_slow("batch.generate_batch", params, recipes):
            return
        verdict, detail = worker.run(("batch", "generate_batch", params, recipes, "positional",
                                      ("batch",)))
        if verdict == "ok" and detail not in ("result", "ValueError", "InternalFailure"):
            verdict, detail = "fault", f"raised {detail}"
        if verdict != "ok":
            pytest.fail(f"generate_batch{tuple(recipes)!r}: {detail}", pytrace=False)

    fuzz()
