"""The batch API with names: ``tidemark.batch.generate`` equals a description's
series, and pattern settings are checked like the ``[patterns]`` table, by
``generate`` and by the positional ``generate_batch``/``generate_multi_batch``
wrappers alike."""

import re

import numpy as np
import pytest

import tidemark
from tidemark._lib import batch as native
from tidemark.batch import generate, generate_batch, generate_multi_batch
from tidemark.generation import generate_chunk, offsets_of, split
from tidemark.description import plan_of
from tidemark.seeds import words_of

RW = [0.0, 1.0, 0.0, 0, 0.0]  # random walk slots: drift, volatility, start, innovation


def same_series(a, b, keys=None):
    assert len(a) == len(b)
    for x, y in zip(a, b):
        assert list(x if keys is None else keys) == list(y)
        for key in y:
            u, v = np.asarray(x[key]), np.asarray(y[key])
            assert u.dtype == v.dtype and u.tobytes() == v.tobytes(), key


def test_generate_equals_the_description_and_the_positional_batch():
    patterns = {"changepoints": True, "anomalies": True, "anomaly_fraction": 0.05,
                "missing_data": True, "missing_rate": 0.1}
    out = generate("random_walk", 40, (30, 90), params={"drift": 0.2, "volatility": 2.0},
                   patterns=patterns, seed=np.random.SeedSequence(5), n_workers=1)
    seed = tidemark.native_seed(np.random.SeedSequence(5))
    # a one-group description with that seed
    plan = plan_of({"seed": seed, "patterns": patterns, "generators": [
        {"type": "random_walk", "n_series": 40, "length": [30, 90],
         "params": {"drift": 0.2, "volatility": 2.0}}]})
    chunk = generate_chunk(plan, 0, 40)
    rows = {name: split(flat, offsets_of(counts)) for name, (flat, counts) in chunk.labels.items()}
    by_id = {i: j for j, i in enumerate(chunk.series.tolist())}
    anomalies = offsets_of(chunk.labels["anom"][1])
    for i, s in enumerate(out):
        j = by_id[i]
        assert s["values"].tobytes() == chunk.values[chunk.offsets[j]:chunk.offsets[j + 1]].tobytes()
        assert all(np.array_equal(s[f"{n}_indices"], rows[n][j]) for n in rows)
        a, b = anomalies[j], anomalies[j + 1]
        assert np.array_equal(s["anom_kinds"], chunk.kinds[a:b])
        assert np.array_equal(s["anom_extents"], chunk.extents[a:b])
        assert s["scale"] == chunk.scales[j]
    # the positional batch with the series' seed words and the resolved settings
    words = words_of(seed, np.arange(40))
    direct = generate_batch("random_walk", [0.2, 2.0, 0.0, 0, 0.0],
                            lengths=[s["values"].size for s in out], gen_seeds=words[:, 1],
                            pi_seeds=words[:, 2:5].reshape(-1),
                            pi_config=plan.groups[0].pi_config())
    same_series(out, direct, keys=[k for k in out[0] if k != "anom_extents"])
    assert len({s["values"].size for s in out}) > 1
    assert all(s["cp_indices"].size == 1 for s in out)
    same_series(out, generate("random_walk", 40, (30, 90), params={"drift": 0.2,
                              "volatility": 2.0}, patterns=patterns, seed=seed, n_workers=3))
    assert generate("seasonal", 0, 10) == []


@pytest.mark.parametrize("kwargs, message", [
    ({"generator": "random_wolk"},
     "generator: unknown generator 'random_wolk' (did you mean 'random_walk'?)"),
    ({"params": {"drif": 1.0}},
     "params['drif']: unknown parameter of random_walk (did you mean 'drift'?)"),
    ({"params": {"volatility": "high"}}, "params['volatility']: expected a number, got 'high'"),
    ({"patterns": {"anomalie": True}},
     "patterns['anomalie']: unknown pattern setting (did you mean 'anomalies'?)"),
    ({"patterns": {"changepoints": True, "changepoint_type": "Level"}},
     "patterns['changepoint_type']: unknown changepoint type 'Level' (did you mean 'level'?)"),
    ({"patterns": {"num_changepoints": 2}},
     "patterns['num_changepoints']: has no effect unless patterns['changepoints'] is True"),
    ({"patterns": {"anomalies": True, "anomaly_types": []}},
     "patterns['anomaly_types']: must name at least one of spike, dip, level_shift"),
    ({"patterns": {"anomalies": True, "dip_magnitude": 2.0}},
     "patterns['dip_magnitude']: must be < 0 (it is added at a dip), got 2.0"),
    ({"patterns": {"missing_data": True, "missing_pattern": "block"}},
     "patterns['missing_block_size']: required with the block pattern"),
    ({"patterns": {"missing_data": True, "missing_block_size": 4}},
     "patterns['missing_block_size']: has no effect unless patterns['missing_pattern'] is "
     "'block'"),
    ({"length": 0}, "length must be in [1, 2147483647], got 0"),
    ({"length": (5, 4)}, "length[1] must be in [5, 2147483647], got 4"),
    ({"n_series": -1}, "n_series must be in [0, 4294967295], got -1"),
    ({"n_workers": 5000}, "n_workers must be in [0, 4096], got 5000"),
])
def test_generate_refuses_bad_input_naming_it(kwargs, message):
    args = {"generator": "random_walk", "n_series": 2, "length": 20, **kwargs}
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        generate(**args)


def test_generate_takes_the_patterns_tables_defaults():
    # a switch alone works as in a description: one level changepoint, spikes and dips
    out = generate("random_walk", 5, 200, patterns={"changepoints": True, "anomalies": True},
                   seed=1)
    assert all(s["cp_indices"].size == 1 and s["anom_indices"].size == 2 for s in out)


# --- pi_config of the positional wrappers ---------------------------------------------------

BAD_PI_CONFIGS = [
    ({"anomalies": True, "anomaly_fraction": 0.05},
     "pi_config['anomaly_types']: required with pi_config['anomalies'] = True"),
    ({"changepoints": True},
     "pi_config['num_changepoints']: required with pi_config['changepoints'] = True "
     "(its default 0 adds none)"),
    ({"anomalie": True, "anomaly_fraction": 0.05},
     "pi_config['anomalie']: unknown pattern setting (did you mean 'anomalies'?)"),
    ({"anomalies": True, "anomaly_types": ["dip"], "anomaly_fraction": 0.1},
     "pi_config['dip_magnitude']: required with pi_config['anomalies'] = True"),
    ({"missing_data": True}, "pi_config['missing_rate']: required with pi_config"),
    ({"changepoints": 1, "num_changepoints": 2},
     "pi_config['changepoints']: expected true or false, got 1"),
    ({"changepoints": True, "num_changepoints": 2.0},
     "pi_config['num_changepoints']: expected a whole number, got 2.0"),
    ({"spike_magnitude": 3.0},
     "pi_config['spike_magnitude']: has no effect unless pi_config['anomalies'] is True"),
    ({"missing_data": True, "missing_rate": 0.1, "missing_pattern": "seasonal"},
     "pi_config['missing_seasonal_period']: required with the seasonal pattern"),
    ("anomalies", "pi_config must be a dict, not str"),
    ({"anomalies": True, "anomaly_types": ["spike"], "anomaly_fraction": 0.1,
      "spike_magnitude": 2.0, "keep_domain": True},
     "pi_config['keep_domain']: the batch engine knows no generator domain"),
    ({"domain_lower": "zero"}, "pi_config['domain_lower']: expected a number, got 'zero'"),
    ({"domain_lower": 1.0, "domain_upper": 0.0},
     "pi_config['domain_lower']: must be <= pi_config['domain_upper']"),
    ({"labels": 1}, "pi_config['labels']: expected true or false, got 1"),
    ({"changepoints": True, "num_changepoints": 1, "magnitudes": "scaled"},
     "pi_config['magnitudes']: unknown magnitudes 'scaled'"),
]


@pytest.mark.parametrize("config, message", BAD_PI_CONFIGS)
def test_positional_batches_check_pi_config(config, message):
    with pytest.raises((ValueError, TypeError), match="^" + re.escape(message)):
        generate_batch("random_walk", RW, lengths=[50], gen_seeds=[1], pi_config=config)
    specs = [{"generator": "random_walk", "scalar_params": RW, "lengths": [5], "gen_seeds": [1]},
             {"generator": "seasonal", "scalar_params": [12, 1, 0, 0.1, 0, 0, 0],
              "lengths": [50], "gen_seeds": [2], "pi_config": config}]
    with pytest.raises((ValueError, TypeError),
                       match="^" + re.escape(message.replace("pi_config",
                                                             "specs[1]['pi_config']"))):
        generate_multi_batch(specs)


@pytest.mark.parametrize("extra", [
    {},  # the engine's own defaults: absolute amounts, no domain, no kinds
    {"magnitudes": "relative", "changepoint_level_range": [-2.0, 2.0], "domain_lower": -3.0,
     "domain_upper": np.inf, "domain_integer": False, "labels": True},
])
def test_a_sound_pi_config_gives_the_native_series(extra):
    config = {"changepoints": np.bool_(True), "num_changepoints": np.int64(2),
              "changepoint_type": "mixed", "anomalies": True, "anomaly_types": ("spike",),
              "anomaly_fraction": np.float32(0.25), "spike_magnitude": 3,
              "missing_data": True, "missing_rate": 0.1, "missing_pattern": "block",
              "missing_block_size": 3}
    plain = {"changepoints": True, "num_changepoints": 2, "changepoint_type": "mixed",
             "anomalies": True, "anomaly_types": ["spike"],
             "anomaly_fraction": float(np.float32(0.25)), "spike_magnitude": 3.0,
             "missing_data": True, "missing_rate": 0.1, "missing_pattern": "block",
             "missing_block_size": 3, **extra}
    config.update(extra)
    seeds = np.arange(1, 9, dtype=np.uint64)
    pi_seeds = np.arange(100, 124, dtype=np.uint64)
    ours = generate_batch("random_walk", RW, lengths=[40] * 8, gen_seeds=seeds,
                          pi_seeds=pi_seeds, pi_config=config)
    theirs = native.generate_batch(0, np.array(RW), [], np.full(8, 40, np.int32), seeds,
                                   pi_seeds, plain, 0)
    same_series(ours, theirs)
    assert all(s["cp_indices"].size == 2 and s["anom_indices"].size == 10 for s in ours)
