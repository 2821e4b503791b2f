"""`tidemark report`: a dataset against real series (statsmodels' bundled data
sets), the numbers in its JSON, its HTML page rendered by headless Chromium,
and bad input."""

import json
import os
import re
import shutil
import subprocess
import sys
import warnings
from dataclasses import dataclass

import numpy as np
import pytest

from tidemark.augmentation import FEATURE_NAMES, compute_feature_set
from tidemark.catalog import CATALOG, GeneratorSpec
from tidemark.cli import main
from tidemark.reporting import compare, report, sources
from tidemark.reporting.periods import choose_period, period_of_freq, whole_period

pd = pytest.importorskip("pandas")
pytest.importorskip("scipy")
pytest.importorskip("matplotlib")

SEASONAL = """
seed = {seed}
[[generators]]
type = "tsi"
n_series = 300
length = 120
params = {{ seasonal_periods = [12], seasonal_count_low = 1 }}
"""
WALKS = """
seed = {seed}
[[generators]]
type = "random_walk"
n_series = 100
length = 120
[[generators]]
type = "random_walk"
n_series = 100
length = 120
params = {{ drift = 0.2 }}
[[generators]]
type = "random_walk"
n_series = 100
length = 120
params = {{ drift = 1.0 }}
"""
LABELLED = ["--generator", "random_walk", "--generator", "seasonal:seasonality_period=12",
            "--n-series", "60", "--length", "40:200", "--seed", "3", "--changepoints", "2",
            "--anomaly-fraction", "0.02", "--missing-rate", "0.1", "-q"]


def generate(tmp_path, args, name="data.npz"):
    out = tmp_path / name
    assert main(["generate", *args, "-o", str(out), "-q"]) == 0
    return out


def generate_config(tmp_path, text, name):
    cfg = tmp_path / f"{name}.toml"
    cfg.write_text(text)
    return generate(tmp_path, ["--config", str(cfg)], f"{name}.npz")


# --- real series from statsmodels ----------------------------------------------------

def _statsmodels():
    pytest.importorskip("statsmodels")
    from statsmodels import datasets

    return datasets


@pytest.fixture(scope="module")
def monthly_long(tmp_path_factory):
    """Monthly CO2 (Mauna Loa) and El Nino sea temperatures cut into ten-year
    windows, as a long CSV (id, date, value)."""
    ds = _statsmodels()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        co2 = ds.co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
        nino = ds.elnino.load_pandas().data
    values = nino.iloc[:, 1:].to_numpy().ravel()
    start = f"{int(nino.iloc[0, 0])}-01-01"
    nino = pd.Series(values, pd.date_range(start, periods=values.size, freq="MS"))
    frames = []
    for name, s in (("co2", co2), ("elnino", nino)):
        for k in range(len(s) // 120):
            w = s.iloc[120 * k:120 * (k + 1)]
            frames.append(pd.DataFrame({"series": f"{name}-{k}", "date": w.index,
                                        "value": w.to_numpy()}))
    path = tmp_path_factory.mktemp("real") / "monthly.csv"
    # rows shuffled: the reader must put each series back in time order
    pd.concat(frames).sample(frac=1.0, random_state=1).to_csv(path, index=False)
    return path


@pytest.fixture(scope="module")
def yearly_wide(tmp_path_factory):
    """Nile flow, sunspots and quarterly US macro data, one series per column of
    a wide CSV (different lengths, so columns have empty ends)."""
    ds = _statsmodels()
    macro = ds.macrodata.load_pandas().data
    columns = {name: macro[name].to_numpy() for name in ("realgdp", "realcons", "cpi",
                                                         "unemp", "infl", "tbilrate")}
    columns["nile"] = ds.nile.load_pandas().data["volume"].to_numpy()
    columns["sunspots"] = ds.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    n = max(len(v) for v in columns.values())
    frame = pd.DataFrame({k: np.concatenate([v, np.full(n - len(v), np.nan)])
                          for k, v in columns.items()})
    path = tmp_path_factory.mktemp("real") / "wide.csv"
    frame.to_csv(path, index=False)
    return path


def test_report_against_real_series_writes_page_and_numbers(tmp_path, yearly_wide, capsys):
    data = generate(tmp_path, LABELLED)
    capsys.readouterr()
    html, js = tmp_path / "r.html", tmp_path / "r.json"
    assert main(["report", str(data), "--reference", str(yearly_wide), "-o", str(html),
                 "--json", str(js)]) == 0
    assert re.fullmatch(r"wrote .*: 120 series against 8 reference series, coverage "
                        r"\d+\.\d %, period 7\n", capsys.readouterr().out)
    summary = json.loads(js.read_text(), parse_constant=lambda c: pytest.fail(f"{c} in JSON"))
    assert summary["reference"]["n_series"] == 8
    assert 0.0 <= summary["coverage"] <= 1.0
    assert set(summary["distances"]) == set(FEATURE_NAMES)
    for d in summary["distances"].values():
        assert 0.0 <= d["ks"] <= 1.0 and d["wasserstein"] >= 0.0
    names = [s["name"] for s in summary["scopes"]]
    assert names == ["whole dataset", "random_walk", "seasonal"]
    cov = summary["scopes"][0]["coverage"]
    assert cov["n_covered"] == round(summary["coverage"] * cov["reference_used"])
    uncovered = {u["name"] for u in summary["uncovered"]}
    assert len(uncovered) == cov["reference_used"] - cov["n_covered"]
    on_map = dict(zip(summary["map"]["reference"]["names"], summary["map"]["reference"]["covered"]))
    assert {n for n, c in on_map.items() if not c} == uncovered
    # the page embeds every figure and fetches nothing
    page = html.read_text()
    images = re.findall(r'<img src="([^"]+)"', page)
    assert len(images) == 2 + len(names)  # distances, map, one histogram page per scope
    assert all(src.startswith("data:image/png;base64,") for src in images)
    assert not re.search(r"(src|href)=\"(?!data:)", page)


def test_rows_come_back_in_time_order_and_the_period_from_the_reference_is_suggested(
        tmp_path, monthly_long):
    data = generate(tmp_path, ["--generator", "random_walk", "--n-series", "20", "--length", "120"])
    summary = report(data, monthly_long, None)
    assert summary["reference"]["inferred_freq"] == "MS"
    assert summary["period"]["whole_dataset"] == 7  # random walks are daily
    assert summary["warnings"] and "--period 12" in summary["warnings"][0]
    monthly = generate(tmp_path, ["--generator", "seasonal", "--n-series", "20", "--length",
                                  "120", "--freq", "MS"], "monthly.npz")
    agreed = report(monthly, monthly_long, None)
    assert agreed["period"]["whole_dataset"] == 12 and agreed["warnings"] == []
    assert agreed["period"]["source"] == "frequency 'MS' from the dataset's description"
    # the same series in order, given as arrays, give the same numbers
    frame = pd.read_csv(monthly_long, parse_dates=["date"]).sort_values(["date"], kind="stable")
    arrays = {k: g["value"].to_numpy() for k, g in frame.groupby("series", sort=False)}
    again = report(data, arrays, None)
    assert again["distances"] == summary["distances"]
    assert again["coverage"] == summary["coverage"]


def test_a_dataset_made_like_the_reference_covers_it_better_than_random_walks(
        tmp_path, monthly_long):
    results = {}
    for name, text in (("seasonal", SEASONAL), ("walks", WALKS)):
        data = generate_config(tmp_path, text.format(seed=5), name)
        results[name] = report(data, monthly_long, None, period=12)
    seasonal, walks = results["seasonal"], results["walks"]
    assert seasonal["period"]["whole_dataset"] == 12
    assert seasonal["coverage"] >= 0.2 > walks["coverage"]
    mean_ks = {k: np.mean([d["ks"] for d in r["distances"].values()]) for k, r in results.items()}
    assert mean_ks["seasonal"] < mean_ks["walks"] - 0.1


# --- the same numbers whatever the route --------------------------------------------------

def _numbers(summary):
    """The summary without the paths that name where things came from."""
    out = json.loads(json.dumps(summary))
    out["dataset"].pop("path")
    if out["reference"]:
        out["reference"].pop("source")
    return out


def test_numbers_do_not_depend_on_workers_blocks_or_the_file_format(
        tmp_path, yearly_wide, monkeypatch):
    pytest.importorskip("pyarrow")
    npz = generate(tmp_path, LABELLED)
    parquet = generate(tmp_path, [*LABELLED, "--format", "parquet", "--shard-size", "37"],
                       "data")
    one = report(npz, yearly_wide, None, n_workers=1)
    assert _numbers(report(npz, yearly_wide, None, n_workers=2)) == _numbers(one)
    assert _numbers(report(parquet, yearly_wide, None)) == _numbers(one)
    arrow = generate(tmp_path, [*LABELLED, "--format", "arrow", "--shard-size", "50"],
                     "data_arrow")
    assert _numbers(report(arrow, yearly_wide, None)) == _numbers(one)
    monkeypatch.setattr(sources, "BLOCK_VALUES", 300)  # a block boundary inside every group
    assert len(list(sources.dataset_blocks(sources.open_dataset(npz)))) > 20
    assert _numbers(report(npz, yearly_wide, None)) == _numbers(one)
    assert _numbers(report(parquet, yearly_wide, None)) == _numbers(one)
    # the same series in another order: the same distributions and coverage
    grouped = report(generate(tmp_path, [*LABELLED, "--order", "grouped"], "grouped.npz"),
                     yearly_wide, None)
    assert grouped["coverage"] == one["coverage"] and grouped["labels"] == one["labels"]
    for name, d in one["distances"].items():
        assert grouped["distances"][name] == pytest.approx(d, rel=1e-9), name


def test_reference_formats_give_the_same_numbers(tmp_path, yearly_wide):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    data = generate(tmp_path, LABELLED)
    wide = pd.read_csv(yearly_wide)
    series = {c: wide[c].dropna().to_numpy() for c in wide.columns}
    long = pd.concat([pd.DataFrame({"item_id": k, "t": np.arange(v.size), "y": v})
                      for k, v in series.items()])
    long.to_csv(tmp_path / "long.csv", index=False)
    pq.write_table(pa.table({"item_id": list(series), "target": [v.tolist() for v in series.values()]}),
                   tmp_path / "lists.parquet")
    pq.write_table(pa.Table.from_pandas(wide), tmp_path / "wide.parquet")
    expected = _numbers(report(data, yearly_wide, None))
    for reference in (tmp_path / "long.csv", tmp_path / "lists.parquet",
                      tmp_path / "wide.parquet", wide, series, list(series.values())):
        got = _numbers(report(data, reference, None))
        if not isinstance(reference, list):
            assert got["map"]["reference"]["names"] == list(series)
        assert got["distances"] == expected["distances"], reference
        assert got["coverage"] == expected["coverage"]


def test_a_reference_from_the_same_process_scores_about_one_half(tmp_path):
    # tau is the median nearest-neighbour distance among synthetic series, so a
    # reference drawn like the dataset falls within it about half the time
    args = ["--generator", "random_walk", "--generator", "seasonal", "--length", "100:300"]
    data = generate(tmp_path, [*args, "--n-series", "300", "--seed", "1"])
    same = generate(tmp_path, [*args, "--n-series", "100", "--seed", "2"], "same.npz")
    assert 0.35 < report(data, same, None)["coverage"] < 0.65


def test_another_tidemark_dataset_as_reference(tmp_path):
    data = generate(tmp_path, LABELLED)
    same = report(data, data, None)
    # a dataset against itself: every feature distribution identical, all covered
    assert all(d["ks"] == 0.0 and d["wasserstein"] == 0.0 for d in same["distances"].values())
    assert same["coverage"] == 1.0 and same["uncovered"] == []


# --- missing, constant and short series ----------------------------------------------------

def test_features_are_those_of_the_observed_values():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(3, 80)).cumsum(axis=1)
    x[0, 5:30] = np.nan
    x[1, ::3] = np.inf
    values = np.concatenate([x.ravel(), [np.nan, np.nan], [4.0, 4.0, 4.0, 4.0], [1.0, 2.0]])
    offsets = np.array([0, 80, 160, 240, 242, 246, 248])
    rows = compare.feature_rows(values, offsets, 12)
    for i in range(3):
        observed = x[i][np.isfinite(x[i])]
        np.testing.assert_array_equal(rows[i], compute_feature_set(observed, period=12))
    assert np.isnan(rows[3]).all() and np.isnan(rows[5]).all()  # none / two observed values
    facts = compare.series_facts(values, offsets)
    assert compare.notes(facts, 12) == {
        "series": 6, "with_missing_values": 3, "no_observed_values": 1,
        "fewer_than_3_observed": 1, "constant": 1, "shorter_than_2_periods": 1}


def test_awkward_series_on_both_sides_are_reported_not_fatal(tmp_path):
    data = generate(tmp_path, ["--generator", "random_walk", "--n-series", "40", "--length",
                               "3:30", "--missing-rate", "0.5", "--seed", "2", "-q"])
    real = {"flat": np.full(50, 3.0), "two": [1.0, 2.0], "gappy": np.r_[np.arange(30.0), [np.nan] * 5],
            "empty": [np.nan] * 4, "noise": np.random.default_rng(0).normal(size=60)}
    summary = report(data, real, tmp_path / "r.html", period=7)
    notes = summary["scopes"][0]["series"]
    assert notes["reference"] == {"series": 5, "with_missing_values": 2, "no_observed_values": 1,
                                  "fewer_than_3_observed": 1, "constant": 1,
                                  "shorter_than_2_periods": 0}
    assert notes["synthetic"]["with_missing_values"] > 0
    assert notes["synthetic"]["shorter_than_2_periods"] > 0
    assert "gappy" in summary["map"]["reference"]["names"]
    assert "empty" not in summary["map"]["reference"]["names"]
    assert "constant (features 0 where defined)" in (tmp_path / "r.html").read_text()


def test_without_reference_the_report_describes_the_dataset(tmp_path):
    data = generate(tmp_path, LABELLED)
    summary = report(data, None, tmp_path / "alone.html", json=tmp_path / "alone.json")
    assert summary["reference"] is None and summary["coverage"] is None
    assert summary["distances"] is None and summary["uncovered"] == []
    assert "reference" not in summary["map"]
    assert len(summary["map"]["synthetic"]["xy"]) == 120
    labels = {r["group"]: r for r in summary["labels"]}
    whole = labels["whole dataset"]
    assert whole["series"] == 120
    assert whole["configured_anomaly_fraction"] == 0.02 and whole["configured_missing_rate"] == 0.1
    assert whole["configured_changepoints_per_series"] == 2
    assert 0.005 < whole["anomaly_rate"] < 0.05 and 0.05 < whole["missing_rate"] < 0.15
    assert labels["random_walk"]["series"] + labels["seasonal"]["series"] == 120
    assert json.loads((tmp_path / "alone.json").read_text()) == summary


# --- seasonal periods -------------------------------------------------------------------------

@pytest.mark.parametrize("freq, period", [
    ("D", 7), ("B", 5), ("h", 24), ("H", 24), ("2h", 12), ("15min", 96), ("min", 1440),
    ("s", 3600), ("W", 52), ("W-SUN", 52), ("2W", 26), ("MS", 12), ("ME", 12), ("M", 12),
    ("3M", 4), ("QS-JAN", 4), ("Q", 4), ("SMS", 24), ("YS", None), ("A-DEC", None),
    ("3D", None), ("ms", None), ("5h", None),
])
def test_period_of_a_frequency(freq, period):
    assert period_of_freq(freq) == period


@pytest.mark.parametrize("freq", ["fortnight", "", "D-", "1.5h"])
def test_unknown_frequency(freq):
    with pytest.raises(ValueError, match="unknown frequency"):
        period_of_freq(freq)


def test_a_groups_period_comes_from_its_description_then_its_generator_then_the_default(
        monkeypatch):
    assert choose_period("auto", {"type": "random_walk", "freq": "MS"}).period == 12
    assert choose_period("auto", {"type": "random_walk"}).describe() == \
        "7 (frequency 'D' from the random_walk generator's default)"
    assert choose_period("auto", {"type": "no_such_generator"}).describe() == \
        "7 (frequency 'D' from the default frequency)"
    monkeypatch.setitem(CATALOG, "random_walk", _with_freq(CATALOG["random_walk"], "h"))
    assert choose_period("auto", {"type": "random_walk"}).period == 24
    assert choose_period(5, {"type": "random_walk", "freq": "MS"}).describe() == "5 (--period)"
    assert choose_period(None, {"type": "random_walk"}).period is None
    assert choose_period("auto", {"type": "x", "freq": "fortnight"}).period is None


def _with_freq(spec, freq):
    @dataclass(frozen=True)
    class Declared(GeneratorSpec):
        freq: str = "D"

    return Declared(**vars(spec), freq=freq)


def test_groups_of_different_frequencies_each_use_their_own_period(tmp_path):
    data = generate_config(tmp_path, """
seed = 4
[[generators]]
type = "random_walk"
n_series = 30
length = 200
freq = "D"
[[generators]]
type = "seasonal"
n_series = 30
length = 200
freq = "h"
params = { seasonality_period = 24 }
""", "mixed")
    real = [np.sin(np.arange(200) * 2 * np.pi / 24) + 0.01 * k for k in range(5)]
    summary = report(data, real, None)
    periods = [(s["name"], s["period"]) for s in summary["scopes"]]
    # a tie in series counts: the whole dataset takes the first group's period
    assert periods == [("whole dataset", 7), ("random_walk", 7), ("seasonal", 24)]
    from tidemark.io.reader import load_dataset

    records = list(load_dataset(data))  # interleaved: the groups' series alternate
    seasonal = [r["target"] for r in records if r["generator"] == "seasonal"]
    acf = FEATURE_NAMES.index("seasonal_acf")
    at24 = [compute_feature_set(x, period=24)[acf] for x in seasonal]
    stats = summary["scopes"][2]["features"]["seasonal_acf"]["synthetic"]
    assert stats["median"] == pytest.approx(np.median(at24), rel=1e-12)
    at7 = [compute_feature_set(r["target"], period=7)[acf] for r in records]
    whole = summary["scopes"][0]["features"]["seasonal_acf"]["synthetic"]
    assert whole["median"] == pytest.approx(np.median(at7), rel=1e-12)
    groups = summary["map"]["synthetic"]["group"]
    names = summary["map"]["synthetic"]["item_id"]
    by_id = {r["item_id"]: r["generator"] for r in records}
    assert [["random_walk", "seasonal"][g] for g in groups] == [by_id[i] for i in names]


def test_whole_dataset_period_goes_with_the_larger_share():
    a = choose_period("auto", {"type": "t", "freq": "h"})
    b = choose_period("auto", {"type": "t", "freq": "MS"})
    assert whole_period("auto", [a, b], [10, 30]).period == 12
    assert whole_period("auto", [a, b], [30, 10]).period == 24
    assert whole_period("auto", [a, a], [1, 1]).source == "every group's frequency"


# --- bad input --------------------------------------------------------------------------------

def _write(tmp_path, name, content):
    path = tmp_path / name
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    return str(path)


@pytest.mark.parametrize("make, message", [
    (lambda d, t: [str(t / "nope.npz")], r"DATASET: .*nope.npz does not exist"),
    (lambda d, t: [_write(t, "junk.npz", b"not a zip")], r"DATASET: .*junk.npz: "),
    (lambda d, t: [d, "--reference", str(t / "nope.csv")], r"--reference: .*nope.csv does not exist"),
    (lambda d, t: [d, "--reference", _write(t, "e.csv", "")], r"--reference: .*e.csv is empty"),
    (lambda d, t: [d, "--reference", _write(t, "h.csv", "a,b\n")], r"has no data rows"),
    (lambda d, t: [d, "--reference", _write(t, "t.csv", "a,b\nx,y\nz,w\n")],
     r"--reference: .*t.csv has no numeric column"),
    (lambda d, t: [d, "--reference", _write(t, "n.csv", "a,b\nnan,\n,nan\n")], r"holds no observed"),
    (lambda d, t: [d, "--reference", _write(t, "b.csv", b"\xff\xfe\x00\x01\x9c" * 50)],
     r"--reference: cannot read .*b.csv as CSV"),
    (lambda d, t: [d, "--reference", _write(t, "l.csv", "id,time,a,b\nx,1,2,3\nx,2,3,4\n")],
     r"long format .*found a, b; name it with --value-column"),
    (lambda d, t: [d, "--reference", _write(t, "c.csv", "a\n1\n2\n"), "--value-column", "zz"],
     r"--value-column: .* has no column 'zz'"),
    (lambda d, t: [d, "--reference", _write(t, "p.parquet", b"PAR1 not really")],
     r"--reference: cannot read .*p.parquet as Parquet"),
    (lambda d, t: [d, "--period", "1"], r"--period: expected an integer >= 2 or 'none', got 1"),
    (lambda d, t: [d, "--period", "weekly"], r"--period: expected"),
    (lambda d, t: [d, "--n-workers", "-1"], r"--n-workers: expected an integer"),
    (lambda d, t: [d, "-o", str(t / "no" / "r.html")], r"--output: directory .* does not exist"),
    (lambda d, t: [d, "--json", str(t)], r"--json: .* is a directory"),
])
def test_bad_input_is_one_line_and_exit_2(tmp_path, capsys, make, message):
    data = str(generate(tmp_path, ["--generator", "random_walk", "--n-series", "5"]))
    args = make(data, tmp_path)
    if "-o" not in args:
        args += ["-o", str(tmp_path / "r.html")]
    assert main(["report", *args]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and err.startswith("tidemark: error: ")
    assert re.search(message, err), err
    assert not (tmp_path / "r.html").exists()


@pytest.mark.parametrize("damage", ["truncate", "flip"])
def test_a_damaged_dataset_file_is_bad_input(tmp_path, capsys, damage):
    data = generate(tmp_path, ["--generator", "random_walk", "--n-series", "50"])
    raw = bytearray(data.read_bytes())
    if damage == "truncate":  # no zip directory left
        raw = raw[:len(raw) // 2]
    else:  # the values' checksum no longer matches
        raw[2000:2010] = bytes(10)
    data.write_bytes(bytes(raw))
    assert main(["report", str(data), "-o", str(tmp_path / "r.html")]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and err.startswith(f"tidemark: error: DATASET: {data}")


def test_missing_scipy_names_the_report_extra(tmp_path, capsys, monkeypatch):
    data = str(generate(tmp_path, ["--generator", "random_walk", "--n-series", "5"]))
    monkeypatch.setitem(sys.modules, "scipy", None)
    assert main(["report", data, "-o", str(tmp_path / "r.html")]) == 2
    assert "pip install 'tidemark[report]'" in capsys.readouterr().err


def test_interrupted_report_leaves_no_file(tmp_path, capsys, monkeypatch):
    data = str(generate(tmp_path, ["--generator", "random_walk", "--n-series", "5"]))

    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(compare, "principal_map", interrupted)
    assert main(["report", data, "-o", str(tmp_path / "r.html")]) == 130
    assert list(tmp_path.glob("r.html*")) == [] and not list(tmp_path.glob(".r.html*"))


# --- the page in a browser ------------------------------------------------------------------

def _chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        if shutil.which(name):
            return shutil.which(name)
    pytest.skip("headless Chromium is not installed here (Debian: apt-get install chromium; "
                ".ci/run installs it)")


def _browse(args, tmp_path):
    # --no-sandbox: CI runs as root; the sanitizer run's preloaded runtime is not for Chromium
    cmd = [_chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
           f"--user-data-dir={tmp_path / 'profile'}", *args]
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300, env=env)


def test_the_page_renders_its_figures_in_chromium(tmp_path, yearly_wide):
    from PIL import Image

    data = generate(tmp_path, LABELLED)
    page = tmp_path / "report.html"
    report(data, yearly_wide, page)
    # every image decodes: a copy of the page records what the browser saw
    probe = tmp_path / "probe.html"
    probe.write_text(page.read_text().replace("</body>", """<script>
document.body.setAttribute("data-decoded", [...document.images]
  .filter(i => i.complete && i.naturalWidth > 0).length + "/" + document.images.length);
</script></body>"""))
    dom = _browse(["--dump-dom", probe.as_uri()], tmp_path)
    decoded = re.search(r'data-decoded="(\d+)/(\d+)"', dom.stdout)
    assert decoded, dom.stderr[-2000:]
    assert decoded[1] == decoded[2] and int(decoded[2]) == 5
    shot = tmp_path / "shot.png"
    done = _browse([f"--screenshot={shot}", "--window-size=1100,4000", page.as_uri()], tmp_path)
    assert shot.exists(), done.stderr[-2000:]
    pixels = np.asarray(Image.open(shot).convert("RGB")).reshape(-1, 3).astype(int)
    assert pixels.std(axis=0).max() > 20  # not blank

    def share(colour, tolerance=40):
        return np.mean(np.abs(pixels - np.array(colour)).sum(axis=1) < tolerance)

    # the figures' own colours: synthetic bars (blue), reference (orange), uncovered (red)
    assert share((0x1f, 0x77, 0xb4)) > 1e-3
    assert share((0xff, 0x7f, 0x0e)) > 1e-4
