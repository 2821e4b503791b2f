"""Dataset directories as trainers and readers meet them: opened by the real
libraries, a calendar per series, interleaved shards, reading back, Arrow
IPC, interrupted and resumed runs."""

import json

import numpy as np
import pytest

import tidemark
from tidemark import generation
from tidemark.cli import main
from tidemark.description import plan_from_config
from tidemark.errors import ConfigError
from tidemark.ordering import Order

pa = pytest.importorskip("pyarrow")

MIX = ["--generator", "random_walk", "--generator", "seasonal:seasonality_period=1D",
       "--generator", "energy_load", "--freq", "h", "--length", "30:50", "--seed", "5",
       "--start", "2021-01-01,2021-12-31", "--changepoints", "1", "--missing-rate", "0.1",
       "--anomaly-fraction", "0.05"]


def run(args, capsys=None):
    assert main(["generate", *args, "-q"]) == 0
    return capsys.readouterr() if capsys else None


def same_record(a, b):
    assert a.keys() == b.keys()
    assert a["target"].dtype == b["target"].dtype
    assert a["target"].tobytes() == b["target"].tobytes()
    for key, value in a.items():
        if isinstance(value, np.ndarray):
            assert np.array_equal(value, b[key], equal_nan=value.dtype.kind == "f"), key
        else:
            assert value == b[key], key


@pytest.fixture(scope="module")
def parquet_dir(tmp_path_factory):
    out = tmp_path_factory.mktemp("readers") / "data"
    run([*MIX, "--n-series", "40", "--shard-size", "25", "--chunk-size", "8", "-o", str(out)])
    return out


# --- every reader opens the directory as it is ---------------------------------------------

def test_the_directory_holds_shards_only(parquet_dir):
    assert sorted(p.name for p in parquet_dir.iterdir()) == [
        f"part-0000{k}.parquet" for k in range(5)]
    assert not any(p.name.startswith(".") for p in parquet_dir.parent.iterdir())


READERS = {
    "pandas": lambda d: len(pytest.importorskip("pandas").read_parquet(d)),
    "pyarrow.dataset": lambda d: pytest.importorskip("pyarrow.dataset").dataset(d).count_rows(),
    "pyarrow.parquet": lambda d: pytest.importorskip("pyarrow.parquet").read_table(d).num_rows,
    "polars": lambda d: pytest.importorskip("polars").read_parquet(d).height,
    "duckdb": lambda d: pytest.importorskip("duckdb").sql(
        f"select count(*) from read_parquet('{d}/*.parquet')").fetchall()[0][0],
}


@pytest.mark.parametrize("reader", READERS)
def test_readers_open_the_directory(parquet_dir, reader):
    assert READERS[reader](parquet_dir) == 120


def test_pandas_and_polars_see_the_calendar(parquet_dir):
    pd = pytest.importorskip("pandas")
    pl = pytest.importorskip("polars")
    frame = pd.read_parquet(parquet_dir)
    assert str(frame["start"].dtype).startswith("datetime64")
    assert set(frame["freq"]) == {"h"}
    assert frame["start"].between("2021-01-01", "2021-12-31").all()
    assert frame["item_id"].map(int).sort_values().tolist() == list(range(120))
    lf = pl.read_parquet(parquet_dir)
    assert lf.schema["target"] == pl.List(pl.Float64)
    assert lf.schema["start"].time_unit in ("ms", "us", "ns")


def test_hugging_face_datasets_loads_the_directory(parquet_dir, tmp_path, monkeypatch):
    monkeypatch.setenv("HF_DATASETS_OFFLINE", "1")
    monkeypatch.setenv("HF_HUB_OFFLINE", "1")
    datasets = pytest.importorskip("datasets")
    loaded = datasets.load_dataset("parquet", data_dir=str(parquet_dir), split="train",
                                   cache_dir=str(tmp_path / "hf"))
    assert loaded.num_rows == 120
    d = tidemark.load_dataset(parquet_dir)
    row = loaded[7]
    assert row["item_id"] == d[7]["item_id"]
    assert np.array(row["target"]).tobytes() == d[7]["target"].tobytes()


# --- Arrow IPC and GluonTS ----------------------------------------------------------------------

@pytest.mark.parametrize("dtype, compression", [("float64", "lz4"), ("float32", "zstd")])
def test_arrow_shards_hold_the_series_bit_for_bit(tmp_path, dtype, compression):
    out = tmp_path / "a"
    run([*MIX, "--n-series", "10", "--shard-size", "12", "--chunk-size", "5", "--format",
         "arrow", "--dtype", dtype, "--compression", compression, "-o", str(out)])
    files = sorted(out.iterdir())
    assert [p.name for p in files] == ["part-00000.arrow", "part-00001.arrow", "part-00002.arrow"]
    d = tidemark.load_dataset(out)
    position = 0
    for path in files:
        with pa.memory_map(str(path)) as source:
            reader = pa.ipc.open_file(source)
            assert reader.num_record_batches == (3 if position < 24 else 2)
            table = reader.read_all()
        assert table.schema.field("target").type == pa.list_(pa.from_numpy_dtype(dtype))
        for row in table.to_pylist():
            fresh = d.regenerate(position)
            assert row["item_id"] == fresh["item_id"]
            assert np.array(row["target"], dtype).tobytes() == \
                fresh["target"].astype(dtype).tobytes()
            assert np.datetime64(row["start"], "ms") == fresh["start"]
            position += 1
    assert position == 30


def test_gluonts_reads_the_files_and_our_records(tmp_path):
    pytest.importorskip("pandas")
    common = pytest.importorskip("gluonts.dataset.common")
    out = tmp_path / "g"
    run(["--generator", "energy_load", "--generator", "seasonal", "--n-series", "6", "--length",
         "24:48", "--freq", "h", "--start", "2022-03-01,2022-03-31", "--format", "arrow",
         "--dtype", "float32", "--shard-size", "5", "-o", str(out)])
    d = tidemark.load_dataset(out)
    entries = list(common.FileDataset(out, freq="h"))  # files in directory order
    assert len(entries) == len(d) == 12
    position_of = {r["item_id"]: i for i, r in enumerate(d)}
    for entry in entries:
        fresh = d.regenerate(position_of[entry["item_id"]])
        assert entry["item_id"] == fresh["item_id"]
        assert entry["target"].dtype == np.float32
        assert entry["target"].tobytes() == fresh["target"].astype(np.float32).tobytes()
        assert entry["start"].to_timestamp() == fresh["start"]
    listed = common.ListDataset(
        [{"start": r["start"], "target": r["target"], "item_id": r["item_id"]} for r in d],
        freq="h")
    by_id = {e["item_id"]: e for e in entries}
    for e in listed:
        assert e["start"] == by_id[e["item_id"]]["start"]
        assert e["target"].tobytes() == by_id[e["item_id"]]["target"].tobytes()


# --- calendar ----------------------------------------------------------------------------------

def plan(**top):
    groups = top.pop("generators", [{"type": "random_walk", "n_series": 50, "length": 10}])
    return plan_from_config({"seed": 3, "generators": groups, **top})


def test_starts_are_drawn_from_the_range_on_the_grid():
    p = plan(generators=[
        {"type": "random_walk", "n_series": 300, "length": 5, "freq": "15min",
         "start": ["2020-01-01T00:05:00", "2020-01-02"]},
        {"type": "seasonal", "n_series": 300, "length": 5, "freq": "MS",
         "start": ["2019-12-15", "2021-02-01"]},
        {"type": "random_walk", "n_series": 300, "length": 5, "freq": "W-MON"},
        {"type": "random_walk", "n_series": 300, "length": 5},
        {"type": "garch", "n_series": 300, "length": 5, "freq": "2B",
         "start": ["2020-01-04", "2020-02-29"]},
        {"type": "random_walk", "n_series": 300, "length": 5, "freq": "250ms",
         "start": ["2020-01-01", "2020-01-01T00:00:02"]}])
    chunk = generation.generate_chunk(p, 0, p.total, n_workers=1)
    starts = chunk.timestamps.view("datetime64[ms]")
    by_group = [starts[chunk.group == g] for g in range(6)]
    minutes = by_group[0]
    assert minutes.min() >= np.datetime64("2020-01-01T00:05") and \
        minutes.max() <= np.datetime64("2020-01-02")
    assert ((minutes - np.datetime64("2020-01-01T00:05")).astype(np.int64) % 900_000 == 0).all()
    assert len(set(minutes.tolist())) > 50  # spread over the 92 points of the grid
    months = by_group[1].astype("datetime64[D]")
    assert set(months.astype("datetime64[M]").astype(str)) == {
        f"{y}-{m:02d}" for y, m in [(2020, m) for m in range(1, 13)] + [(2021, 1), (2021, 2)]}
    assert (months == months.astype("datetime64[M]")).all()  # first of the month
    assert set(by_group[2].tolist()) == {np.datetime64("2020-01-06T00:00", "ms").item()}
    assert set(by_group[3].tolist()) == {np.datetime64("2020-01-01T00:00", "ms").item()}
    business = by_group[4].astype("datetime64[D]")
    assert np.is_busday(business).all() and (business == by_group[4]).all()
    assert business.min() == np.datetime64("2020-01-06") and len(set(business.tolist())) == 20
    assert set(by_group[5].astype(np.int64) % 250) == {0} and len(set(by_group[5].tolist())) == 9
    # the draw is the series' own: another range moves starts, never values
    q = plan(generators=[dict(g, start="1999-05-05") for g in p.describe()["generators"]])
    other = generation.generate_chunk(q, 0, q.total, n_workers=1)
    assert other.values.tobytes() == chunk.values.tobytes()


def test_frequencies_and_calendar_periods():
    p = plan(generators=[
        {"type": "energy_load", "n_series": 1, "length": 5},
        {"type": "seasonal", "n_series": 1, "length": 5, "freq": "h",
         "params": {"seasonality_period": "1D"}},
        {"type": "sarima", "n_series": 1, "length": 5, "freq": "M",
         "params": {"seasonal_period": "1Y"}},
        {"type": "tsi", "n_series": 1, "length": 5, "freq": "D",
         "params": {"seasonal_periods": ["1W", 30, "2W"]}}], freq="D")
    assert [g.freq.alias for g in p.groups] == ["D", "h", "M", "D"]
    assert p.groups[1].params["seasonality_period"] == 24
    assert p.groups[2].params["seasonal_period"] == 12
    assert p.groups[3].params["seasonal_periods"] == [7.0, 30.0, 14.0]
    described = p.describe()
    assert plan_from_config(json.loads(json.dumps(described))).describe() == described
    assert plan(generators=[{"type": "energy_load", "n_series": 1, "length": 5}]
                ).groups[0].freq.alias == "h"  # the generator's own default


@pytest.mark.parametrize("change, message", [
    ({"freq": "fortnightly"}, "generators[0].freq: unknown frequency 'fortnightly'"),
    ({"freq": "W-XYZ"}, "generators[0].freq: unknown weekday"),
    ({"start": "yesterday"}, "generators[0].start: not a date or date-time"),
    ({"start": ["2020-01-01"]}, "generators[0].start: expected a date or [first, last]"),
    ({"start": ["1970-01-01", "2200-01-01"], "freq": "s"},
     "generators[0].start: the range spans more than 2**32 steps of 's'"),
    ({"freq": "h", "params": {"seasonality_period": "1.5D"}},
     "generators[0].params.seasonality_period: unknown frequency '1.5D'"),
])
def test_bad_calendars_name_the_key(change, message):
    with pytest.raises(ConfigError, match=message.replace("[", r"\[").replace("*", r"\*")):
        plan(generators=[{"type": "seasonal", "n_series": 1, "length": 5, **change}])


def test_toml_dates_are_accepted(tmp_path):
    cfg = tmp_path / "c.toml"
    cfg.write_text("start = 2020-06-01\n[[generators]]\ntype = 'random_walk'\nn_series = 2\n"
                   "length = 5\nstart = [2021-01-01, 2021-01-31T12:00:00]\n"
                   "[[generators]]\ntype = 'seasonal'\nn_series = 2\nlength = 5\n")
    out = tmp_path / "d.npz"
    run(["--config", str(cfg), "-o", str(out)])
    groups = tidemark.load_dataset(out).metadata["config"]["generators"]
    assert [g["start"] for g in groups] == [["2021-01-01T00:00:00", "2021-01-31T12:00:00"],
                                            "2020-06-01T00:00:00"]


# --- order: interleaved shards ---------------------------------------------------------------

@pytest.mark.parametrize("counts", [(600, 300, 100), (1, 999), (250, 0, 250, 7, 493),
                                    (1000,), (3, 3, 3)])
def test_interleaving_is_a_bijection_with_the_mix_in_every_window(counts):
    order = Order(counts, seed=11)
    total = sum(counts)
    group, series = order.locate(np.arange(total))
    assert np.array_equal(np.sort(series), np.arange(total))
    firsts = np.concatenate(([0], np.cumsum(counts)))
    assert np.array_equal(np.searchsorted(firsts, series, "right") - 1, group)
    share = np.array(counts) / total
    for width in (50, 100, 333):
        for a in range(0, total - width + 1, 37):
            held = np.bincount(group[a:a + width], minlength=len(counts))
            assert (np.abs(held - share * width) < 4).all(), (a, width, held)
    # any range of positions is located alone, the same as in the whole
    g2, s2 = order.locate(np.arange(total // 3, total // 2))
    assert np.array_equal(s2, series[total // 3:total // 2])
    if total > 10:
        assert not np.array_equal(Order(counts, seed=12).locate(np.arange(total))[1], series)


def test_interleaving_scales_to_the_largest_datasets():
    counts = (2**31, 2**31 - 2, 1)
    order = Order(counts, seed=2**64 - 1)
    positions = np.concatenate((np.arange(10**5), np.arange(2**32 - 10**5 - 1, 2**32 - 1)))
    group, series = order.locate(positions)
    assert np.unique(series).size == series.size and series.max() < 2**32 - 1
    assert abs(np.bincount(group[:10**5], minlength=3)[0] - 10**5 / 2) < 3


def test_every_shard_holds_the_mix_and_item_ids_stay(tmp_path):
    out = tmp_path / "mix"
    args = ["--generator", "random_walk", "--generator", "seasonal", "--generator", "garch",
            "--n-series", "200", "--length", "8", "--shard-size", "60", "--chunk-size", "16"]
    run([*args, "-o", str(out)])
    d = tidemark.load_dataset(out)
    names = [r["generator"] for r in d]
    for a in range(0, 600, 60):
        for name in ("random_walk", "seasonal", "garch"):
            assert abs(names[a:a + 60].count(name) - 20) <= 2
    ids = [int(r["item_id"]) for r in d]
    assert sorted(ids) == list(range(600))
    # item ids and series do not depend on the order; grouped is generator after generator
    grouped = tmp_path / "grouped.npz"
    run([*args, "--order", "grouped", "-o", str(grouped)])
    g = tidemark.load_dataset(grouped)
    assert [r["item_id"] for r in g] == [str(i) for i in range(600)]
    for position in (0, 77, 599):
        record = d[position]
        same_record(record, g[int(record["item_id"])])


def test_arrow_shards_written_alone_equal_a_whole_run(tmp_path):
    args = [*MIX, "--n-series", "9", "--shard-size", "10", "--chunk-size", "4", "--format",
            "arrow"]
    run([*args, "-o", str(tmp_path / "whole")])
    for k in (2, 0, 1):
        run([*args, "-o", str(tmp_path / "pieces"), "--shard", f"{k}/3"])
    for name in ("part-00000.arrow", "part-00001.arrow", "part-00002.arrow"):
        assert (tmp_path / "whole" / name).read_bytes() == \
            (tmp_path / "pieces" / name).read_bytes()


# --- reading back --------------------------------------------------------------------------------

@pytest.mark.parametrize("fmt", ["parquet", "arrow", "npz"])
def test_dataset_reads_each_unit_once_and_agrees_with_itself(tmp_path, fmt, monkeypatch):
    out = tmp_path / ("d.npz" if fmt == "npz" else "d")
    run([*MIX, "--n-series", "11", "--shard-size", "10", "--chunk-size", "4", "--label-masks",
         "--format", fmt, "-o", str(out)])
    d = tidemark.load_dataset(out)
    reads = []
    real = type(d._source).read
    monkeypatch.setattr(type(d._source), "read",
                        lambda self, *a: reads.append(a[1]) or real(self, *a))
    everything = list(d)
    units = len(reads)
    assert len(everything) == len(d) == 33 and units == (10 if fmt != "npz" else 9)
    assert sorted(reads) == list(range(units))
    reads.clear()
    batches = list(d.batches(7))
    assert [len(b["item_id"]) for b in batches] == [7, 7, 7, 7, 5] and len(reads) == units
    flat = [dict(zip(b, row)) for b in batches for row in zip(*b.values())]
    for i in (0, 6, 7, 20, 32):
        same_record(everything[i], d[i])
        same_record(everything[i], d.regenerate(i))
        record = {k: (v if isinstance(v, np.ndarray) and v.ndim else
                      v.item() if isinstance(v, np.generic) and v.dtype.kind != "M" else v)
                  for k, v in flat[i].items()}
        same_record(everything[i], record)
    same_record(d[-1], everything[-1])
    assert [r["item_id"] for r in d[3:6]] == [r["item_id"] for r in everything[3:6]]
    with pytest.raises(IndexError, match="series 33 out of range"):
        d[33]
    # a batch of the file equals the chunk generated for the same positions
    chunk = generation.generate_chunk(d.plan, 4, 8)
    columns = generation.chunk_columns(chunk)
    second = list(d.batches(4))[1]
    for name, value in columns.items():
        if isinstance(value, list):
            assert all(np.array_equal(a, b, equal_nan=a.dtype.kind == "f")
                       for a, b in zip(value, second[name])), name
        else:
            assert np.array_equal(value, second[name]), name


def test_old_and_foreign_files_are_named(tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    old = tmp_path / "old"
    old.mkdir()
    meta = {"format_version": 1, "tidemark_version": "0.0.9"}
    table = pa.table({"x": [1]}).replace_schema_metadata({"tidemark": json.dumps(meta)})
    pq.write_table(table, old / "part-00000.parquet")
    with pytest.raises(ValueError, match="format version 1.*regenerate it"):
        tidemark.load_dataset(old)
    (old / "notes.txt").write_text("mine")
    assert main(["generate", "--generator", "random_walk", "-q", "-o", str(old)]) == 2
    with pytest.raises(ValueError, match="no part-"):
        tidemark.load_dataset(tmp_path)


# --- interrupted and resumed runs --------------------------------------------------------------

def test_resume_keeps_checked_shards_and_writes_the_rest(tmp_path, capsys, monkeypatch):
    out = tmp_path / "r"
    args = ["generate", "--generator", "random_walk", "--generator", "seasonal", "--n-series",
            "30", "--length", "20", "--shard-size", "15", "--chunk-size", "5", "-q",
            "-o", str(out)]
    run(args[1:] + ["-o", str(tmp_path / "fresh")])
    real = generation.generate_chunk
    calls = []

    def failing(plan, start, stop, n_workers=None):
        calls.append(start)
        if start >= 30:
            raise KeyboardInterrupt
        return real(plan, start, stop, n_workers)

    monkeypatch.setattr(generation, "generate_chunk", failing)
    assert main(args) == 130
    err = capsys.readouterr().err
    partial = tmp_path / ".r.partial"
    assert err == (f"tidemark: interrupted; {out} is as it was; 2 of 4 shards are finished in "
                   f"{partial} (rerun with --resume to write only the others)\n")
    assert not out.exists()
    assert sorted(p.name for p in partial.iterdir()) == [
        "part-00000.parquet", "part-00001.parquet", "tidemark-partial.json"]
    # a damaged shard is checked and written again, the sound one kept
    damaged = partial / "part-00001.parquet"
    damaged.write_bytes(damaged.read_bytes()[:-9] + b"x" * 9)
    monkeypatch.setattr(generation, "generate_chunk", real)
    counted = []
    monkeypatch.setattr(generation, "generate_chunk", lambda plan, a, b, n_workers=None: (
        plan.total == 60 and counted.append(a)) or real(plan, a, b, n_workers))
    assert main(args + ["--resume"]) == 0
    assert min(counted) == 15  # shard 0 was kept
    assert capsys.readouterr().out.rstrip().endswith(
        "(kept from the interrupted run: 1 shards, 15 series)")
    assert not partial.exists()
    fresh = sorted((tmp_path / "fresh").iterdir())
    assert [p.name for p in fresh] == sorted(p.name for p in out.iterdir())
    for p in fresh:
        assert p.read_bytes() == (out / p.name).read_bytes(), p.name
    # resuming another description throws the partial run away
    monkeypatch.setattr(generation, "generate_chunk", failing)
    assert main(args + ["--seed", "9", "--force"]) == 130
    monkeypatch.setattr(generation, "generate_chunk", real)
    assert main(args + ["--seed", "10", "--force", "--resume"]) == 0
    assert tidemark.load_dataset(out).metadata["seed"] == 10
    assert not partial.exists()
