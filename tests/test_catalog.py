"""The generator catalog against the native module, and every face derived from
it: wrappers, descriptions, flags, the listing, README's table."""

import importlib
import inspect
import json
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest

import tidemark
from tidemark import _lib
from tidemark.catalog import CATALOG, INNOVATION, SPECS, Domain, markdown_table
from tidemark.cli import main
from tidemark.description import plan_from_config
from tidemark.errors import ConfigError, ParameterError, ParameterWarning
from tidemark.generation import generate_chunk
from tidemark.seeds import GENERATOR_WORD, PATTERN_WORDS, series_words, words_of

GENERATOR_MODULES = ("statistical", "stochastic", "volatility", "multivariate", "domain")
NATIVE = {name: (module, getattr(getattr(_lib, module), name))
          for module in GENERATOR_MODULES for name in getattr(_lib, module).__all__}
ROOT = Path(__file__).resolve().parent.parent


def native_parameters(function):
    return [p for p in inspect.signature(function).parameters if p not in ("length", "seed")]


# --- the catalog is the native module's --------------------------------------------------

def test_every_native_generator_has_a_declaration_with_its_parameters():
    """Fails when the native module gains a generator or a parameter the catalog lacks."""
    for name, (module, function) in NATIVE.items():
        assert name in CATALOG, f"{module}.{name} has no catalog declaration"
        spec = CATALOG[name]
        assert spec.module == module
        assert [p.native_name for p in spec.params] == native_parameters(function), name
    composites = {s.name for s in SPECS if s.module == "batch"}
    assert set(CATALOG) == set(NATIVE) | composites == set(NATIVE) | {"tsi", "tcm", "mar"}


@pytest.mark.parametrize("spec", [s for s in SPECS if s.batch_code is not None],
                         ids=lambda s: s.name)
def test_batch_slots_are_the_native_minimum_counts(spec):
    scalars, arrays = spec.batch_slots(spec.resolve())

    def run(s, a):
        return _lib.batch.generate_batch(spec.batch_code, s, a, np.array([20], np.int32),
                                         np.array([3], np.uint64), np.zeros(3, np.uint64), {})

    with pytest.raises(ValueError, match=rf"^{spec.name}: expected >= {scalars.size} scalar"):
        run(scalars[:-1], arrays)
    if arrays and spec.name not in ("energy_load", "mar"):  # their arrays are optional
        with pytest.raises(ValueError, match=rf"^{spec.name}: expected >= {len(arrays)} array"):
            run(scalars, arrays[:-1])
    assert run(scalars, arrays)[0]["values"].size == 20


@pytest.mark.parametrize("spec", [s for s in SPECS if s.module != "batch"],
                         ids=lambda s: s.name)
def test_batch_slots_and_the_description_give_the_direct_call(spec):
    """A description's series equals the wrapper's call with its seed word, for the
    batch engine's generators and the ones run through their own function."""
    plan = plan_from_config({"seed": 9, "generators": [
        {"type": spec.name, "n_series": 3, "length": [30, 90]}]})
    chunk = generate_chunk(plan, 0, 3, n_workers=2)
    words = words_of(9, chunk.series)
    wrapper = getattr(importlib.import_module(f"tidemark.{spec.module}"), spec.name)
    for i in range(3):
        direct = wrapper(int(chunk.lengths[i]), seed=int(words[i, GENERATOR_WORD]))
        if spec.returns_flags:
            direct = direct[0]
        stored = chunk.values[chunk.offsets[i]:chunk.offsets[i + 1]]
        assert stored.tobytes() == direct.tobytes(), (spec.name, i)
    assert chunk.group.tolist() == [0] * 3


@pytest.mark.parametrize("patterns", [
    {"changepoints": True, "num_changepoints": 2, "changepoint_type": "mixed",
     "anomalies": True, "anomaly_types": ["spike", "dip", "level_shift"],
     "anomaly_fraction": 0.05, "level_shift_duration": 4, "missing_data": True,
     "missing_pattern": "block", "missing_rate": 0.1, "missing_block_size": 3},
    {"missing_data": True, "missing_rate": 0.2},
    {},  # every step off: the pattern step is skipped
], ids=["all", "missing", "none"])
def test_the_direct_road_patterns_series_as_the_batch_engine_does(patterns):
    """Generators without a batch code are patterned by the native pattern
    step: the same positions, kinds, scales and values as the batch engine's."""
    from tidemark.generation import direct_series

    plan = _plan("random_walk", {}, length=[20, 80], patterns=patterns)
    group, words = plan.groups[0], series_words(3, 0, 2)
    lengths = generate_chunk(plan, 0, 2, n_workers=1).lengths
    scalars, arrays = group.spec.batch_slots(group.params)
    batch = _lib.batch.generate_batch(0, scalars, arrays, lengths.astype(np.int32),
                                      words[:, GENERATOR_WORD].copy(),
                                      words[:, PATTERN_WORDS].reshape(-1).copy(),
                                      group.pi_config())
    direct = direct_series(group, lengths, words, group.pi_config(), workers=2)
    for b, d in zip(batch, direct, strict=True):
        assert b.keys() == d.keys()
        for key in b:
            assert np.asarray(b[key]).tobytes() == np.asarray(d[key]).tobytes(), key
            assert np.asarray(b[key]).dtype == np.asarray(d[key]).dtype, key


def test_every_generator_is_reachable_from_a_description_and_the_flags(tmp_path, capsys):
    out = tmp_path / "all.npz"
    flags = [a for name in CATALOG for a in ("--generator", name)]
    assert main(["generate", *flags, "--n-series", "2", "--length", "30", "--seed", "4",
                 "-q", "-o", str(out)]) == 0
    data = tidemark.load_dataset(out)
    assert sorted(data.metadata["generators"]) == sorted(CATALOG)
    groups = {g.spec.name: g for g in data.plan.groups}
    for i in range(len(data)):
        s = data.series(i)
        domain = CATALOG[s["generator"]].domain_of(groups[s["generator"]].params)
        values = s["target"]
        assert domain.contains(values[~np.isnan(values)]).all(), s["generator"]
        assert values.tobytes() == data.regenerate(i)["target"].tobytes()


def test_wrapper_defaults_are_the_catalog_defaults():
    for spec in SPECS:
        if spec.module == "batch":
            continue
        wrapper = getattr(importlib.import_module(f"tidemark.{spec.module}"), spec.name)
        signature = inspect.signature(wrapper).parameters
        assert set(signature) == {"length", *spec.names, "seed"}, spec.name
        resolved = spec.resolve()
        for p in spec.params:
            default = signature[p.name].default
            if default is None and p.kind != "optional_real":
                continue  # derived from the other parameters
            want = resolved[p.name]
            if p.kind in ("reals", "ints", "matrix"):
                assert np.array_equal(np.ravel(np.array(default, float)), np.array(want, float))
            else:
                assert default == want and type(default) is type(want), (spec.name, p.name)


def test_literal_types_name_the_choice_tables():
    from typing import get_args

    from tidemark import catalog

    pairs = [(catalog.Innovation, catalog.INNOVATION), (catalog.EtsComponent,
             catalog.ETS_COMPONENT), (catalog.GpKernel, catalog.GP_KERNEL),
             (catalog.VitalSign, catalog.VITAL_SIGN), (catalog.FailureMode,
             catalog.FAILURE_MODE), (catalog.ChaoticSystem, catalog.CHAOTIC_SYSTEM)]
    for alias, table in pairs:
        assert set(get_args(alias)) == set(table)
    assert set(get_args(catalog.GeneratorName)) == set(catalog.GENERATOR)


# --- the listing and README -------------------------------------------------------------------

def test_json_listing_matches_the_native_signatures():
    done = subprocess.run([sys.executable, "-m", "tidemark", "generators", "--json"],
                          capture_output=True, text=True, check=True)
    listing = json.loads(done.stdout)
    by_name = {g["name"]: g for g in listing["generators"]}
    assert set(by_name) == set(CATALOG)
    for name, (module, function) in NATIVE.items():
        g = by_name[name]
        assert g["module"] == module
        assert [p["native"] for p in g["params"]] == native_parameters(function)
    for g in listing["generators"]:
        assert g["batch_code"] == CATALOG[g["name"]].batch_code
        assert g["freq"] and g["domain"]["kind"] in ("real", "positive", "nonnegative",
                                                     "count", "bounded")
        for p in g["params"]:
            assert p["doc"] and p["kind"]
            if p["kind"] == "choice":
                assert p["choices"] and p["default"] in p["choices"]
    innovation = next(p for p in by_name["random_walk"]["params"] if p["name"] == "innovation")
    assert innovation["choices"] == INNOVATION and innovation["native"] == "innov_dist"
    assert {p["name"] for p in listing["patterns"]} >= {"anomaly_fraction", "missing_rate"}


def test_text_listing_names_choices_ranges_and_units(capsys):
    assert main(["generators", "ets", "energy_load"]) == 0
    text = capsys.readouterr().out
    assert 'trend_type = "none"' in text and "one of none, additive, multiplicative" in text
    assert "seasonal_period = 12" in text and "steps; in [1, 1e6]" in text
    assert "(batch code 24; steps h; values nonnegative)" in text
    assert main(["generators", "iot_sensor"]) == 0
    assert "(no batch code: its own function; steps h; values real)" in \
        capsys.readouterr().out


def test_readme_generator_table_is_the_catalog():
    readme = (ROOT / "README.md").read_text()
    table = markdown_table()
    assert table in readme, "regenerate README's table with: tidemark generators --markdown"


# --- what a generator produces, and its calendar --------------------------------------------

@pytest.mark.parametrize("name, params, text", [
    ("bounded_process", {"lower": -2.0, "upper": 3.0}, "bounded [-2, 3]"),
    ("clickstream", {"output_type": "bounce_rate"}, "bounded [0, 1]"),
    ("clickstream", {"output_type": "page_views"}, "nonnegative"),
    ("clickstream", {}, "count"),
    ("hawkes_process", {"output_type": "indicators"}, "bounded [0, 1] integer"),
    ("hawkes_process", {"output_type": "intensity"}, "positive"),
    ("inar", {}, "count"),
    ("intermittent_demand", {"demand_distribution": "gamma"}, "nonnegative"),
    ("intermittent_demand", {"min_demand": 1.5}, "nonnegative"),
    ("vital_signs", {"min_val": 80.0, "max_val": 100.0}, "bounded [80, 100]"),
    ("geometric_brownian_motion", {"initial_value": -1.0}, "real"),
    ("stochastic_volatility", {"output_type": "volatility"}, "nonnegative"),
    ("copula", {"marginal_distribution": "uniform", "marginal_param1": 2.0}, "bounded [2, 3]"),
    ("ets", {"error_type": "multiplicative"}, "bounded [1e-6, 1e12]"),
    ("random_walk", {"innov_dist": 1}, "real"),
])
def test_domain_of_parameters(name, params, text):
    assert CATALOG[name].domain_of(params).text() == text


def test_domains_keep_values_inside():
    count = Domain("count", 0.0, integer=True)
    assert count.contains([0, 3, 2.5, -1, np.nan]).tolist() == [True, True, False, False,
                                                                  False]
    assert count.clip([-3.0, 2.4, np.nan]).tolist()[:2] == [0.0, 2.0]
    unit = CATALOG["clickstream"].domain_of({"output_type": "bounce_rate"})
    assert unit.clip([-0.5, 0.5, 7.0]).tolist() == [0.0, 0.5, 1.0]
    assert CATALOG["geometric_brownian_motion"].domain_of().clip([-1.0])[0] > 0


@pytest.mark.parametrize("name, params, freq", [
    ("energy_load", {}, "h"), ("energy_load", {"step_hours": 24.0}, "D"),
    ("energy_load", {"step_hours": 0.25}, "15min"), ("daily_active_users", {}, "D"),
    ("daily_active_users", {"step_hours": 168.0}, "7D"), ("vital_signs", {}, "min"),
    ("clickstream", {}, "h"), ("iot_sensor", {}, "h"), ("garch", {}, "B"),
    ("geometric_brownian_motion", {}, "B"), ("intermittent_demand", {}, "D"),
])
def test_freq_of_parameters(name, params, freq):
    assert CATALOG[name].freq_of(params) == freq


def test_every_freq_is_a_pandas_offset_alias():
    pd = pytest.importorskip("pandas")
    for spec in SPECS:
        pd.tseries.frequencies.to_offset(spec.freq)


# --- descriptions: named choices, old codes, checked values --------------------------------

def _plan(name, params, length=50, **extra):
    return plan_from_config({"seed": 3, "generators": [
        {"type": name, "n_series": 2, "length": length, "params": params}], **extra})


def _values(plan):
    return generate_chunk(plan, 0, plan.total, n_workers=1).values


def test_names_and_the_old_codes_give_the_same_series():
    pairs = [
        ("random_walk", {"innovation": "student_t"}, {"innov_dist": 1, "innov_param": 5.0}),
        ("ets", {"trend_type": "additive", "seasonal_type": "multiplicative", "damped": True},
         {"trend_type": 1, "seasonal_type": 2, "damped": 1}),
        ("gaussian_process", {"kernel": "matern32"}, {"kernel_id": 2}),
        ("chaotic_system", {"system": "logistic"}, {"system_id": 1.0}),
        ("tsi", {"trend_types": ["linear", "logistic"]}, {"trend_types": [1, 3]}),
    ]
    for name, named, coded in pairs:
        a, b = _plan(name, named), _plan(name, coded)
        assert a.describe() == b.describe()
        assert _values(a).tobytes() == _values(b).tobytes()


def test_student_t_alone_takes_five_degrees_of_freedom_as_in_python():
    for params in ({"innov_dist": 1}, {"innovation": "student_t"}):
        plan = _plan("seasonal", params)
        assert plan.groups[0].params["innovation_param"] == 5.0
    chunk = generate_chunk(plan, 0, plan.total, n_workers=1)
    words = words_of(3, chunk.series)
    python = tidemark.statistical.seasonal(50, innovation="student_t",
                                           seed=int(words[0, GENERATOR_WORD]))
    assert chunk.values[:50].tobytes() == python.tobytes()


def test_resolved_descriptions_of_earlier_versions_read_back_to_the_same_series():
    """Earlier versions stored native names, integer codes and 0/1 flags."""
    old = {"seed": 5, "chunk_size": 10, "shard_size": 10, "label_masks": False,
           "patterns": {"changepoints": False, "anomalies": False, "missing_data": False},
           "generators": [
               {"type": "ets", "n_series": 2, "length": [40, 40], "params": {
                   "error_type": 0, "trend_type": 1, "seasonal_type": 1, "seasonal_period": 12,
                   "level": 10.0, "trend_init": 0.0, "alpha": 0.2, "beta_param": 0.05,
                   "gamma": 0.1, "phi": 0.98, "damped": 0, "noise_std": 1.0, "innov_dist": 7,
                   "innov_param": 0.0, "seasonal_init": []}},
               {"type": "hawkes_process", "n_series": 1, "length": [40, 40], "params": {
                   "baseline_intensity": 0.5, "excitation_amplitude": 0.8, "decay_rate": 1.2,
                   "kernel_type": 0, "power_law_exponent": 1.5, "output_type": 0,
                   "max_events": 100000}}]}
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # reading a dataset back never warns
        plan = plan_from_config(old, stored=True)
    chunk = generate_chunk(plan, 0, plan.total, n_workers=1)
    by_series = {int(k): chunk.values[chunk.offsets[j]:chunk.offsets[j + 1]]
                 for j, k in enumerate(chunk.series)}
    words = series_words(5, 0, 3)
    ets = _lib.batch.generate_batch(
        3, np.array([0, 1, 1, 12, 10, 0, 0.2, 0.05, 0.1, 0.98, 0, 1, 7, 0.0]),
        [np.array([])], np.array([40, 40], np.int32), words[:2, GENERATOR_WORD].copy(),
        np.zeros(6, np.uint64), {})
    hawkes = _lib.stochastic.hawkes_process(40, 0.5, 0.8, 1.2, 0, 1.5, 0, 100000,
                                            int(words[2, GENERATOR_WORD]))
    for k, expected in enumerate([ets[0]["values"], ets[1]["values"], hawkes]):
        assert by_series[k].tobytes() == expected.tobytes(), k
    described = plan.describe()["generators"][0]["params"]
    assert described["trend_type"] == "additive" and described["innovation"] == 7
    assert described["damped"] is False
    with pytest.raises(ConfigError, match=r"innov_dist: unknown code 7"):
        plan_from_config(old)


def test_a_new_resolved_description_round_trips():
    plan = _plan("iot_sensor", {"failure_mode": "stuck", "stuck_value": -1.0})
    described = json.loads(json.dumps(plan.describe()))
    assert described["generators"][0]["params"]["failure_mode"] == "stuck"
    again = plan_from_config(described, stored=True)
    assert again.describe() == plan.describe()
    assert _values(again).tobytes() == _values(plan).tobytes()


BASE = "[[generators]]\ntype = '{}'\nn_series = 2\nlength = 50\nparams = {{ {} }}\n"

BAD_DESCRIPTIONS = [
    ("seasonal", "seasonality_period = 0",
     "generators[0].params.seasonality_period: must be in [1, 1e6], got 0"),
    ("random_walk", "volatility = 1e308",
     "generators[0].params.volatility: must be in [0, 1e100], got 1e308"),
    ("random_walk", "volatility = -1.0",
     "generators[0].params.volatility: must be in [0, 1e100], got -1"),
    ("garch", "omega = -0.1", "generators[0].params.omega: must be in (0, 1e100], got -0.1"),
    ("ets", "trend_type = 7", "generators[0].params.trend_type: unknown code 7 (valid: "
     "0 (none), 1 (additive), 2 (multiplicative), or the names)"),
    ("random_walk", "innov_dist = 9", "generators[0].params.innov_dist: unknown code 9"),
    ("random_walk", "innov_dist = 1.5", "generators[0].params.innov_dist: expected one of "
     "'normal', 'student_t'"),
    ("random_walk", "innovation = 'studnt_t'", "generators[0].params.innovation: unknown "
     "choice 'studnt_t' (did you mean 'student_t'?)"),
    ("random_walk", "innovation = 'student_t', innovation_param = 2.0",
     "generators[0].params.innovation_param: must be > 2 with innovation = 'student_t'"),
    ("random_walk", "innovation = 'uniform', volatility = 0.0",
     "generators[0].params.volatility: must be > 0 with innovation = 'uniform'"),
    ("random_walk", "innov_dist = 1, innovation = 'normal'",
     "generators[0].params.innovation: given twice (also as 'innov_dist')"),
    ("tcm", "lags_high = 1.8e19", "generators[0].params.lags_high: must be in [1, 100], "
     "got 1.8e19"),
    ("tcm", "lags_low = 5, lags_high = 3", "generators[0].params.lags_high: must be >= "
     "lags_low (5), got 3"),
    ("tcm", "edge_kinds = []", "generators[0].params.edge_kinds: must name at least one entry"),
    ("tsi", "trend_types = ['linear', 'cubic']", "generators[0].params.trend_types[1]: "
     "unknown choice 'cubic'"),
    ("bounded_process", "lower = 1.0, upper = 0.0",
     "generators[0].params.upper: must be > lower (1), got 0"),
    ("intermittent_demand", "demand_probability = 1.5",
     "generators[0].params.demand_probability: must be in [0, 1], got 1.5"),
    ("inar", "p = 3, alpha_arr = [0.2]", "generators[0].params.alpha_arr: must have at "
     "least 3 entries"),
    ("inar", "p = 2.5", "generators[0].params.p: expected a whole number, got 2.5"),
    ("garch", "alpha_arr = [0.1, 0.05], beta_arr = [0.8], q = 3",
     "generators[0].params.q: must be <= len(alpha_arr) (2)"),
    ("state_space", "f_mat = [1.0, 0.0, 0.0]", "generators[0].params.f_mat: must have 4 "
     "entries (state_dim x state_dim), got 3"),
    ("vital_signs", "min_val = 200.0, max_val = 40.0",
     "generators[0].params.max_val: must be >= min_val (200), got 40"),
    ("clickstream", "avg_session_depth = 1.0", "generators[0].params.avg_session_depth: "
     "times depth_mult must be > 1"),
    ("energy_load", "morning_peak_hour = 24",
     "generators[0].params.morning_peak_hour: must be in [0, 23], got 24"),
    ("energy_load", "holiday_days = [400]",
     "generators[0].params.holiday_days[0]: must be in [0, 364], got 400"),
    ("energy_load", "daily_pattern = 2", "generators[0].params.daily_pattern: expected "
     "true or false, got 2"),
    ("fbm", "hurst = 1.0", "generators[0].params.hurst: must be in (0, 1), got 1"),
    ("mar", "weights = [1.0]", "generators[0].params.weights: has no effect unless "
     "fixed_mode = true"),
    ("mar", "fixed_mode = true, weights = [1.0], orders = [2], intercepts = [0.0], "
     "sigmas = [1.0], coefficients = [0.5]", "generators[0].params.coefficients: must have "
     "2 entries (sum of orders), got 1"),
    ("iot_sensor", "failure_probability = 2.0",
     "generators[0].params.failure_probability: must be in [0, 1], got 2"),
    ("copula", "marginal_distribution = 'gamma', marginal_param1 = 0.0",
     "generators[0].params.marginal_param1: must be in (0, 1e12] with marginal_distribution "
     "= 'gamma'"),
    ("var_process", "intercept = [0.0]", "generators[0].params.innovation_cov: must have 1 "
     "entries"),
    ("daily_active_users", "event_impact_min = 2.0, event_impact_max = 1.5",
     "generators[0].params.event_impact_max: must be > event_impact_min (2), got 1.5"),
    ("random_walk", "drift = 'up'", "generators[0].params.drift: expected a number"),
]


@pytest.mark.parametrize("name, params, message", BAD_DESCRIPTIONS,
                         ids=[f"{n}-{i}" for i, (n, _, _) in enumerate(BAD_DESCRIPTIONS)])
def test_bad_values_are_one_line_naming_the_key_and_range(tmp_path, capsys, name, params,
                                                          message):
    cfg = tmp_path / "d.toml"
    cfg.write_text(BASE.format(name, params))
    out = tmp_path / "d.npz"
    assert main(["generate", "--config", str(cfg), "-q", "-o", str(out)]) == 2
    err = capsys.readouterr().err
    assert err.startswith("tidemark: error: ") and message in err, err
    assert err.count("\n") == 1 and not out.exists()


@pytest.mark.parametrize("flag, message", [
    ("seasonal:seasonality_period=0", "--generator seasonal:seasonality_period: must be in [1, 1e6]"),
    ("random_walk:innovation=cauchy", "--generator random_walk:innovation: unknown choice "
     "'cauchy'"),
    ("iot_sensor:failure_mode=stuk", "did you mean 'stuck'?"),
    ("ets:damped=maybe", "--generator ets:damped: expected true or false, got 'maybe'"),
    ("sarima:full_ar_poly=0.5;x", "--generator sarima:full_ar_poly: not a number: 'x'"),
    ("seasonal:seasonality_period=1W", "--generator seasonal:seasonality_period: '1W' cannot "
     "be counted in steps of 'MS'"),
])
def test_bad_flag_values_name_the_flag(tmp_path, capsys, flag, message):
    out = tmp_path / "d.npz"
    assert main(["generate", "--generator", flag, "-q", "-o", str(out)]) == 2
    err = capsys.readouterr().err
    assert message in err and err.count("\n") == 1 and not out.exists()


def test_flags_take_names_lists_and_none(tmp_path):
    out = tmp_path / "d.npz"
    assert main(["generate", "--generator", "iot_sensor:failure_mode=stuck,stuck_value=none,"
                 "failure_probability=0.1,battery_degradation=true", "--generator",
                 "tsi:trend_types=linear;2,seasonal_periods=7;12", "--n-series", "2", "-q",
                 "-o", str(out)]) == 0
    config = tidemark.load_dataset(out).metadata["config"]["generators"]
    assert config[0]["params"]["stuck_value"] is None
    assert config[0]["params"]["battery_degradation"] is True
    assert config[1]["params"]["trend_types"] == ["linear", "exponential"]


def test_suspect_values_warn_and_can_be_silenced(tmp_path, capsys):
    cfg = tmp_path / "d.toml"
    cfg.write_text(BASE.format("sarima", "full_ar_poly = [1.5]") + BASE.format(
        "garch", "alpha_arr = [0.4], beta_arr = [0.8]"))
    out = tmp_path / "d.npz"
    assert main(["generate", "--config", str(cfg), "-q", "-o", str(out)]) == 0
    err = capsys.readouterr().err.splitlines()
    assert err == [
        "tidemark: warning: generators[0].params.full_ar_poly: is not stationary (its largest "
        "root has modulus 1.5 >= 1): the series can grow without bound",
        "tidemark: warning: generators[1].params.alpha_arr: and beta_arr sum to 1.2 >= 1: the "
        "variance is not stationary and grows without bound"]
    assert main(["generate", "--config", str(cfg), "-q", "--no-warnings", "-o", str(out)]) == 0
    assert capsys.readouterr().err == ""
    with pytest.warns(ParameterWarning, match="full_ar_poly: is not stationary"):
        plan_from_config({"generators": [{"type": "sarima", "n_series": 1, "length": 5,
                                          "params": {"full_ar_poly": [1.5]}}]})
    with pytest.warns(ParameterWarning, match="^full_ar_poly is not stationary"):
        tidemark.statistical.sarima(20, full_ar_poly=[1.5], seed=1)


# --- the Python layer's checks -------------------------------------------------------------

X = np.sin(np.arange(40) / 3.0)


@pytest.mark.parametrize("call, error, message", [
    (lambda: tidemark.statistical.seasonal(10, seasonality_period=0, seed=1), ParameterError,
     r"seasonality_period must be in \[1, 1e6\], got 0"),
    (lambda: tidemark.statistical.random_walk(2**31, seed=1), ParameterError,
     r"length must be in \[1, 2147483647\], got 2147483648"),
    (lambda: tidemark.statistical.random_walk(10.0, seed=1), TypeError,
     "length must be an integer, not float"),
    (lambda: tidemark.multivariate.copula(10, n_variables=True, seed=1), TypeError,
     "n_variables must be an integer, not bool"),
    (lambda: tidemark.statistical.ets(10, damped=1, seed=1), TypeError,
     "damped must be True or False, not int"),
    (lambda: tidemark.statistical.random_walk(10, drift=10**400, seed=1), ParameterError,
     "drift must be finite"),
    (lambda: tidemark.stochastic.garch(10, alpha_arr=[0.1, 0.05], beta_arr=[0.8], seed=1),
     None, None),
    (lambda: tidemark.volatility.regime_switching(10, initial_regime=5, seed=1),
     ParameterError, r"initial_regime must be in \[-1, 1\]"),
    (lambda: tidemark.augmentation.moving_block_bootstrap(X, -1, seed=1), ParameterError,
     "block_size must be in"),
    (lambda: tidemark.batch.generate_multi_batch([{}]), ParameterError,
     r"specs\[0\] is missing 'generator'"),
    (lambda: tidemark.batch.generate_multi_batch(np.zeros((2, 2))), TypeError,
     "specs must be a list of dicts"),
    (lambda: tidemark.batch.generate_batch("random_walk", [0, 1, 0, 0, 0], lengths=[5],
                                           gen_seeds=[1], n_workers=-1), ParameterError,
     r"n_workers must be in \[0, 4096\]"),
    (lambda: tidemark.batch.generate_batch("random_walk", [0, 1, 0, 9, 0], lengths=[5],
                                           gen_seeds=[1]), ParameterError,
     r"scalar_params\[3\] \(innovation\) must be one of the codes 0 \(normal\)"),
    (lambda: tidemark.batch.generate_batch("random_walk", [0, 1, 0, 1, 2.0], lengths=[5],
                                           gen_seeds=[1]), ParameterError,
     "innovation_param must be > 2"),
    (lambda: tidemark.batch.generate_batch("random_walk", [0, 1, 0, 0, 0], lengths=[5, 6],
                                           gen_seeds=[1]), ParameterError,
     r"gen_seeds must have one entry per series \(2\), got 1"),
    (lambda: tidemark.batch.generate_batch(
        "random_walk", [0, 1, 0, 0, 0], lengths=[50], gen_seeds=[1],
        pi_config={"anomalies": True, "anomaly_fraction": 0.5}), ValueError,
     r"pi_config\['anomaly_types'\]: required with pi_config\['anomalies'\] = True"),
    (lambda: tidemark.pattern_injection.add_anomalies(X, anomaly_types=[], seed=1),
     ParameterError, "anomaly_types must name at least one"),
    (lambda: tidemark.pattern_injection.add_changepoints(X, changepoint_type="Level", seed=1),
     ParameterError, "changepoint_type must be one of 'level'"),
    (lambda: tidemark.distributions.t_cdf([0.0], 10**400), ParameterError,
     "df is beyond the float64 range"),
])
def test_the_python_layer_refuses_checkable_input_by_name(call, error, message):
    if error is None:
        call()  # garch's orders default to the lengths of the arrays they count
        return
    with pytest.raises(error, match=message):
        call()


def test_float64_arrays_reach_the_native_call_without_a_copy():
    poly = np.array([0.5, -0.2])
    spec = CATALOG["sarima"]
    converted = spec.by_name["full_ar_poly"].convert(poly)
    assert converted is poly
