"""Labels a detector can learn from, and patterns sized for each series.

The main job's pattern step on a mixed dataset, checked against the same
dataset generated without anomalies (and without any pattern): every
labelled point differs by what its anomaly added, every other point not at
all; kinds, extents, scales, domains, per-group settings and achieved rates.
"""

import copy
import re

import numpy as np
import pytest

import tidemark
from tidemark import generation
from tidemark._lib import pattern_injection as pi
from tidemark._lib.batch import generate_multi_batch
from tidemark.cli import main
from tidemark.description import effective_patterns, plan_from_config
from tidemark.errors import ConfigError
from tidemark.patterns import ANOMALY_KINDS

FAMILIES = ["random_walk", "garch", "energy_load", "intermittent_demand", "tsi"]
MAGNITUDE = {"spike": 5.0, "dip": -5.0, "level_shift": 3.0}
PATTERNS = {
    "changepoints": True, "num_changepoints": 2, "changepoint_type": "level",
    "anomalies": True, "anomaly_types": list(ANOMALY_KINDS), "anomaly_fraction": 0.02,
    "spike_magnitude": 5.0, "dip_magnitude": -5.0, "level_shift_magnitude": 3.0,
    "level_shift_duration": 12,
    "missing_data": True, "missing_pattern": "random", "missing_rate": 0.05,
}


def mixed(patterns, n=30, **top):
    return {"seed": 24, **top, "patterns": patterns, "generators": [
        {"type": name, "n_series": n, "length": [100, 1000]} for name in FAMILIES]}


def chunk_of(config):
    plan = plan_from_config(config)
    return plan, generation.generate_chunk(plan, 0, plan.total)


def series(chunk, j):
    return chunk.values[chunk.offsets[j]:chunk.offsets[j + 1]]


def labels(chunk, name, j):
    flat, counts = chunk.labels[name]
    first = int(counts[:j].sum())
    return slice(first, first + int(counts[j]))


@pytest.fixture(scope="module")
def variants():
    """The mixed dataset with every step, without missing values, with
    changepoints only, and clean: the same series, seeds and labels."""
    off = dict(anomalies=False, missing_data=False)
    for_cp = {k: v for k, v in PATTERNS.items() if not k.startswith(("anomal", "spike", "dip",
                                                                       "level_shift", "missing"))}
    return {
        "full": chunk_of(mixed(PATTERNS)),
        "no_missing": chunk_of(mixed({k: v for k, v in PATTERNS.items()
                                      if not k.startswith("missing")})),
        "cp_only": chunk_of(mixed(dict(for_cp, **off))),
        "clean": chunk_of(mixed({})),
    }


def added_by_anomalies(chunk, j, domain):
    """What the anomalies of series j should add to its changepointed values:
    the magnitudes times the series' scale (whole numbers for counts), over
    each anomaly's extent, then the domain's clipping."""
    plan = chunk.plan
    n = chunk.lengths[j]
    amounts = np.zeros(n)
    whole = domain is not None and domain[2]
    s = labels(chunk, "anom", j)
    for p, kind, extent in zip(chunk.labels["anom"][0][s], chunk.kinds[s], chunk.extents[s]):
        a = MAGNITUDE[ANOMALY_KINDS[kind]] * chunk.scales[j]
        if whole:
            a = np.copysign(max(1.0, np.rint(abs(a))), a)
        amounts[p:p + extent] += a
    return amounts, plan


def test_labelled_points_differ_by_what_their_anomaly_added(variants):
    _, full = variants["full"]
    _, bare = variants["no_missing"]
    _, cp = variants["cp_only"]
    seen = {name: set() for name in FAMILIES}
    for j in range(len(full)):
        group = full.plan.groups[full.group[j]]
        config = group.pi_config()
        domain = ((config["domain_lower"], config["domain_upper"], config["domain_integer"])
                  if "domain_lower" in config else None)
        amounts, _ = added_by_anomalies(bare, j, domain)
        before, after = series(cp, j), series(bare, j)
        expect = before + amounts
        if domain is not None:
            expect = np.clip(np.rint(expect) if domain[2] else expect, domain[0], domain[1])
        s = labels(bare, "anom", j)
        kinds = bare.kinds[s]
        scale = max(1.0, float(np.abs(before).max()))
        ok = np.isclose(after, expect, rtol=0, atol=1e-9 * scale)
        if domain is not None:
            # a dip inside a level shift may cancel it at the floor: that dip
            # changed nothing there, so it is not labelled
            in_shift = np.zeros(after.size, bool)
            for p, e in zip(bare.labels["anom"][0][s][kinds == 2], bare.extents[s][kinds == 2]):
                in_shift[p:p + e] = True
            ok |= in_shift & (after == before) & (after == domain[0])
        assert ok.all(), (group.spec.name, j)
        assert np.array_equal(after[amounts == 0], before[amounts == 0])  # nothing else moved
        seen[group.spec.name].update(ANOMALY_KINDS[k] for k in kinds)
        # a level shift is labelled over its whole run, cut at the series' end
        shifts = kinds == 2
        positions = bare.labels["anom"][0][s]
        assert np.array_equal(bare.extents[s][shifts],
                              np.minimum(12, bare.lengths[j] - positions[shifts]))
        assert (bare.extents[s][~shifts] == 1).all()
    assert all(v == set(ANOMALY_KINDS) for v in seen.values()), seen


def test_labels_are_sorted_unique_and_kinds_never_missing(variants, tmp_path):
    plan, full = variants["full"]
    out = tmp_path / "d.npz"
    from tidemark.io.npz import write_npz

    write_npz(plan, out)
    records = list(tidemark.load_dataset(out))
    assert len(records) == plan.total
    for r in records:
        for name in ("cp", "anom", "miss"):
            idx = r[f"{name}_indices"]
            assert (np.diff(idx) > 0).all(), name
            assert idx.size == 0 or 0 <= idx[0] <= idx[-1] < r["target"].size
        assert r["anom_kinds"].shape == r["anom_indices"].shape == r["anom_extents"].shape
        assert set(r["anom_kinds"]) <= set(ANOMALY_KINDS)
        assert r["miss_indices"].tolist() == np.flatnonzero(np.isnan(r["target"])).tolist()
    # both labels stay on a point that is anomalous and missing
    both = [np.intersect1d(r["anom_indices"], r["miss_indices"]).size for r in records]
    assert sum(both) > 0


def test_count_series_keep_their_domain(variants):
    _, full = variants["full"]
    for j in np.flatnonzero(full.group == FAMILIES.index("intermittent_demand")):
        x = series(full, j)
        x = x[~np.isnan(x)]
        assert (x >= 0).all() and (x == np.rint(x)).all()


def test_spikes_are_the_same_number_of_scales_in_every_family(variants):
    _, bare = variants["no_missing"]
    _, cp = variants["cp_only"]
    _, clean = variants["clean"]
    ratios = {name: [] for name in FAMILIES}
    for j in range(len(bare)):
        # the scale is the clean series' own
        assert bare.scales[j] == pi.pattern_scale(series(clean, j))
        s = labels(bare, "anom", j)
        mask = bare.mask("anom")[bare.offsets[j]:bare.offsets[j + 1]]
        cover = np.zeros(bare.lengths[j], int)
        for p, e in zip(bare.labels["anom"][0][s], bare.extents[s]):
            cover[p:p + e] += 1
        assert np.array_equal(mask, cover > 0)
        delta = series(bare, j) - series(cp, j)
        for p, kind in zip(bare.labels["anom"][0][s], bare.kinds[s]):
            if kind == 0 and cover[p] == 1:
                ratios[FAMILIES[bare.group[j]]].append(delta[p] / bare.scales[j])
    medians = {k: float(np.median(v)) for k, v in ratios.items()}
    assert all(len(v) > 10 for v in ratios.values())
    for name, r in ratios.items():
        assert np.all(np.abs(np.array(r) / 5.0 - 1) < 0.2), (name, r)
    assert max(medians.values()) / min(medians.values()) < 1.2, medians


@pytest.mark.parametrize("pattern, extra", [("random", {}),
                                            ("seasonal", {"missing_seasonal_period": 7})])
@pytest.mark.parametrize("length", [100, 300, 1000])
def test_missing_rates_hold_at_every_length(pattern, extra, length):
    config = {"seed": 5, "patterns": {"missing_data": True, "missing_pattern": pattern,
                                      "missing_rate": 0.05, **extra},
              "generators": [{"type": "random_walk", "n_series": 200, "length": length}]}
    _, chunk = chunk_of(config)
    rate = chunk.labels["miss"][0].size / chunk.values.size
    assert abs(rate / 0.05 - 1) < 0.2, rate


def test_block_rate_follows_the_native_rule_and_the_summary_says_so(tmp_path, capsys):
    # max(1, floor(n * rate) div block) blocks that may overlap: with blocks of
    # 8 at 5 % the rate is 8 % of 100 points, 2.7 % of 300, 4.7 % of 1,000
    achieved = {}
    for length in (100, 300, 1000):
        out = tmp_path / f"b{length}.npz"
        assert main(["generate", "--generator", "random_walk", "--n-series", "300",
                     "--length", str(length), "--missing-rate", "0.05", "--missing-pattern",
                     "block", "--missing-block-size", "8", "-q", "-o", str(out)]) == 0
        text = capsys.readouterr().out
        shown = re.search(r"missing values: ([\d.]+)% of values \(asked 5.00%\)", text)
        target = np.load(out)["target"]
        achieved[length] = float(np.isnan(target).mean())
        assert float(shown[1]) == pytest.approx(100 * achieved[length], abs=0.005)
    assert achieved[100] == pytest.approx(0.08, abs=0.002)
    assert achieved[300] == pytest.approx(8 / 300, abs=0.002)
    assert achieved[1000] == pytest.approx(0.047, abs=0.003)


def test_absolute_magnitudes_without_domain_are_the_batch_engine_bit_for_bit():
    patterns = dict(PATTERNS, changepoint_type="mixed", magnitudes="absolute",
                    keep_domain=False, missing_pattern="block", missing_block_size=4)
    plan, chunk = chunk_of(mixed(patterns, n=12))
    plain = effective_patterns(plan.patterns)
    plain = {k: v for k, v in plain.items() if k not in ("magnitudes", "keep_domain")}
    for g, group in enumerate(plan.groups):
        rows = np.flatnonzero(chunk.group == g)
        words = chunk.words[rows]
        [results] = generate_multi_batch([{
            "gen_type": group.spec.gen_type,
            "scalar_params": np.array(group.scalar_slots(), float),
            "array_params": [np.array(a, float) for a in group.array_slots()],
            "lengths": chunk.lengths[rows].astype(np.int32),
            "gen_seeds": np.ascontiguousarray(words[:, 1]),
            "pi_seeds": np.ascontiguousarray(words[:, 2:5]).reshape(-1),
            "pi_config": plain}])
        for j, r in zip(rows, results):
            assert list(r) == ["values", "cp_indices", "anom_indices", "miss_indices"]
            assert r["values"].tobytes() == series(chunk, j).tobytes()
            assert chunk.scales[j] == 1.0
            for name in ("cp", "anom", "miss"):
                assert np.array_equal(np.unique(r[f"{name}_indices"]),
                                      chunk.labels[name][0][labels(chunk, name, j)])


def test_one_series_alone_equals_its_batch_and_the_plain_functions():
    x = tidemark.statistical.random_walk(400, seed=3)
    config = dict(PATTERNS, changepoint_type="mixed")
    # with no extension key: exactly the three specified functions, in order
    a, b = x.copy(), x.copy()
    _, cp = pi.add_changepoints(a, 1, 2, np.empty(0), "mixed", np.empty(0), np.empty(0),
                                np.empty(0))
    _, an = pi.add_anomalies(a, 2, list(ANOMALY_KINDS), 0.02, 5.0, -5.0, 3.0, 12)
    _, mi = pi.add_missingness(a, 3, "random", 0.05, 1, 1)
    _, got = pi.apply_patterns(b, config, 1, 2, 3)
    assert a.tobytes() == b.tobytes() and got["scale"] == 1.0
    assert np.array_equal(got["cp_indices"], cp["changepoint_indices"])
    assert np.array_equal(got["anom_indices"], an["anomaly_indices"])
    assert np.array_equal(got["miss_indices"], mi["missing_indices"])
    assert got["anom_kinds"].shape == got["anom_indices"].shape
    # the labelled step alone equals the batch engine's on a worker
    labelled = dict(config, magnitudes="relative", domain_lower=-50.0, labels=True)
    c = x.copy()
    _, alone = pi.apply_patterns(c, labelled, 1, 2, 3)
    [[row]] = generate_multi_batch([{
        "gen_type": 0, "scalar_params": np.array([0.0, 1.0, 0.0, 0.0, 0.0]),
        "array_params": [], "lengths": np.array([400], np.int32),
        "gen_seeds": np.array([3], np.uint64), "pi_seeds": np.array([1, 2, 3], np.uint64),
        "pi_config": labelled}])
    assert row["values"].tobytes() == c.tobytes() and row["scale"] == alone["scale"]
    for key in ("cp_indices", "anom_indices", "miss_indices", "anom_kinds"):
        assert np.array_equal(row[key], alone[key]), key
    assert (np.nan_to_num(c, nan=0.0) >= -50.0).all()


@pytest.mark.parametrize("values, scale", [
    (np.zeros(50), 1.0),                                # constant: absolute amounts
    (np.arange(50) * 0.5, 0.5),                         # a ramp: its step
    (np.array([np.nan, 1.0]), 1.0),                     # no finite step
    (np.repeat([0.0, 4.0, 0.0, 4.0, 0.0], 7), 4.0 * 1.482602218505602),  # zeros left out
    (np.repeat([0.0, 4.0, 0.0, 4.0], 7), 4.0),          # most steps equal: their size
])
def test_pattern_scale_cases(values, scale):
    assert pi.pattern_scale(values) == pytest.approx(scale)


def test_pattern_scale_is_the_steps_deviation_whatever_the_level():
    steps = np.random.default_rng(0).normal(0.0, 2.0, 20000)
    for level in (0.0, 1500.0, -1e6):
        assert pi.pattern_scale(level + np.cumsum(steps)) == pytest.approx(2.0, rel=0.03)


def test_a_dip_the_domain_undoes_is_not_labelled(capsys, tmp_path):
    config = {"seed": 2, "patterns": {"anomalies": True, "anomaly_types": ["dip"],
                                      "anomaly_fraction": 0.05},
              "generators": [{"type": "intermittent_demand", "n_series": 40,
                              "length": 200}]}
    plan, chunk = chunk_of(config)
    drawn = 40 * 10
    assert 0 < chunk.labels["anom"][0].size < drawn
    owner = np.repeat(np.arange(40), chunk.labels["anom"][1])
    at = chunk.offsets[owner] + chunk.labels["anom"][0]
    clean = chunk_of(dict(config, patterns={}))[1].values
    assert (chunk.values[at] < clean[at]).all()  # every labelled dip lowered its value
    assert (chunk.values >= 0).all()
    path = tmp_path / "c.toml"
    path.write_text('seed = 2\n[patterns]\nanomalies = true\nanomaly_types = ["dip"]\n'
                    'anomaly_fraction = 0.05\n[[generators]]\ntype = "intermittent_demand"\n'
                    'n_series = 40\nlength = 200\n')
    assert main(["generate", "--config", str(path), "-q", "-o", str(tmp_path / "c.npz")]) == 0
    undone = drawn - chunk.labels["anom"][0].size
    assert f"{undone} undone by the domain, not labelled" in capsys.readouterr().out


GROUPS_TOML = """
seed = 9
[patterns]
anomalies = true
anomaly_fraction = 0.02

[[generators]]
type = "random_walk"
n_series = 20
length = 300

[[generators]]
type = "seasonal"
n_series = 20
length = 300
[generators.patterns]
changepoints = true
num_changepoints = 2
anomalies = false
"""


def test_a_group_overrides_the_dataset_patterns(tmp_path):
    cfg = tmp_path / "g.toml"
    cfg.write_text(GROUPS_TOML)
    out = tmp_path / "g.npz"
    assert main(["generate", "--config", str(cfg), "-q", "-o", str(out)]) == 0
    data = tidemark.load_dataset(out)
    by = {"random_walk": [], "seasonal": []}
    for r in data:
        by[r["generator"]].append(r)
    assert all(r["cp_indices"].size == 0 and r["anom_indices"].size == 6
               for r in by["random_walk"])
    assert all(r["cp_indices"].size in (1, 2) and r["anom_indices"].size == 0
               for r in by["seasonal"])
    stored = data.metadata["config"]["generators"]
    assert "patterns" not in stored[0] and stored[1]["patterns"]["changepoints"] is True
    for i in (0, 7, 39):
        fresh = data.regenerate(i)
        assert fresh["target"].tobytes() == data[i]["target"].tobytes()


@pytest.mark.parametrize("edit, message", [
    (lambda t: t.replace("num_changepoints", "num_changepoint"),
     "generators[1].patterns.num_changepoint: unknown pattern setting "
     "(did you mean 'num_changepoints'?)"),
    (lambda t: t.replace("changepoints = true\n", ""),
     "generators[1].patterns.num_changepoints: has no effect unless "
     "generators[1].patterns.changepoints = true"),
    (lambda t: t + 'magnitudes = "relativ"\n',
     "generators[1].patterns.magnitudes: unknown magnitudes 'relativ' "
     "(did you mean 'relative'?)"),
])
def test_group_pattern_errors_name_the_group(tmp_path, capsys, edit, message):
    cfg = tmp_path / "g.toml"
    cfg.write_text(edit(GROUPS_TOML))
    assert main(["generate", "--config", str(cfg), "-o", str(tmp_path / "g.npz")]) == 2
    assert capsys.readouterr().err.strip() == f"tidemark: error: {message}"


def test_labels_are_the_same_in_every_format(tmp_path):
    pytest.importorskip("pyarrow")
    import pandas as pd

    args = ["--generator", "intermittent_demand", "--generator", "energy_load",
            "--n-series", "6", "--length", "50:120", "--anomaly-fraction", "0.05",
            "--anomaly-types", "spike,dip,level_shift", "--level-shift-duration", "30",
            "--missing-rate", "0.1", "--label-masks", "-q"]
    paths = {"npz": tmp_path / "d.npz", "parquet": tmp_path / "p", "arrow": tmp_path / "a"}
    for fmt, path in paths.items():
        assert main(["generate", *args, "--format", fmt, "-o", str(path)]) == 0
    sets = {fmt: list(tidemark.load_dataset(p)) for fmt, p in paths.items()}
    for a, b, c in zip(*sets.values()):
        for key in ("anom_indices", "anom_kinds", "anom_extents", "anom_mask", "scale"):
            assert np.array_equal(a[key], b[key]) and np.array_equal(a[key], c[key]), key
        mask = np.zeros(a["target"].size, bool)
        for p, e in zip(a["anom_indices"], a["anom_extents"]):
            mask[p:p + e] = True
        assert np.array_equal(a["anom_mask"], mask)
    # other readers see the kinds as codes, named in the field's metadata
    import pyarrow.parquet as pq

    frame = pd.read_parquet(paths["parquet"])
    codes = np.concatenate(list(frame["anom_kinds"]))
    names = pq.read_schema(next(paths["parquet"].iterdir())).field("anom_kinds").metadata
    assert names == {b"categories": b"spike,dip,level_shift"}
    assert set(codes.tolist()) == {0, 1, 2} and frame["scale"].dtype == np.float64
    gluonts = pytest.importorskip("gluonts.dataset.common")
    for fmt in ("parquet", "arrow"):
        entries = list(gluonts.FileDataset(paths[fmt], freq="h"))
        assert len(entries) == 12 and any(e["anom_kinds"].size for e in entries)


def test_drawn_changepoints_come_from_their_range_in_scales():
    config = {"seed": 3, "patterns": {"changepoints": True, "num_changepoints": 1,
                                      "changepoint_level_range": [2.0, 3.0]},
              "generators": [{"type": name, "n_series": 8, "length": 300}
                             for name in ("garch", "energy_load")]}
    _, chunk = chunk_of(config)
    _, clean = chunk_of(dict(config, patterns={}))
    for j in range(len(chunk)):
        [p] = chunk.labels["cp"][0][labels(chunk, "cp", j)]
        step = (series(chunk, j) - series(clean, j))[p:] / chunk.scales[j]
        assert np.allclose(step, step[0]) and 2.0 <= step[0] < 3.0 + 1e-9
        assert (series(chunk, j)[:p] == series(clean, j)[:p]).all()


@pytest.mark.parametrize("patterns, message", [
    ({"changepoints": True, "changepoint_level_range": [3, 2]},
     "patterns.changepoint_level_range: expected [low, high] with low < high, got [3.0, 2.0]"),
    ({"changepoints": True, "changepoint_trend_range": [-1, 1]},
     "patterns.changepoint_trend_range: has no effect with changepoint type 'level'"),
    ({"anomalies": True, "magnitudes": "scaled"},
     "patterns.magnitudes: unknown magnitudes 'scaled' (valid: relative, absolute)"),
    ({"anomalies": True, "keep_domain": "yes"},
     "patterns.keep_domain: expected true or false, got 'yes'"),
])
def test_sizing_settings_are_checked(patterns, message):
    with pytest.raises(ConfigError) as err:
        plan_from_config(mixed(patterns))
    assert str(err.value) == message


def test_sizing_flags(tmp_path):
    out = tmp_path / "f.npz"
    assert main(["generate", "--generator", "inar", "--n-series", "5", "--length", "80",
                 "--changepoints", "1", "--changepoint-level-range=-3,-2",
                 "--anomaly-fraction", "0.1", "--magnitudes", "absolute", "--no-keep-domain",
                 "-q", "-o", str(out)]) == 0
    data = tidemark.load_dataset(out)
    stored = data.metadata["config"]["patterns"]
    assert stored["magnitudes"] == "absolute" and stored["keep_domain"] is False
    assert stored["changepoint_level_range"] == [-3.0, -2.0]
    assert all(r["scale"] == 1.0 for r in data)
    assert any((r["target"] < 0).any() for r in data)  # counts left unclipped, as asked
