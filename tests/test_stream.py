"""Series straight into training: streams equal files bit for bit, weighted
mixtures, shares of a stream across shards, ranks and worker processes, the
shuffle buffer, and bad arguments."""

import multiprocessing
import pickle
import re

import numpy as np
import pytest

import tidemark
from tidemark import generation
from tidemark.cli import main
from tidemark.description import plan_of

PATTERNS = {"changepoints": True, "anomalies": True, "anomaly_fraction": 0.05,
            "anomaly_types": ["spike", "dip", "level_shift"], "level_shift_duration": 6,
            "missing_data": True, "missing_rate": 0.1}
MIXED = {  # three groups, interleaved, with labels, calendar and masks
    "seed": 21, "label_masks": True, "freq": "h", "start": ["2021-01-01", "2021-06-30"],
    "patterns": PATTERNS,
    "generators": [
        {"type": "random_walk", "n_series": 70, "length": [20, 60]},
        {"type": "seasonal", "n_series": 25, "length": 40, "params": {"seasonality_period": 24},
         "patterns": {"missing_data": False, "anomaly_fraction": 0.1}},
        {"type": "garch", "n_series": 5, "length": [30, 33]},
    ],
}
WEIGHTED = {
    "seed": 4, "n_series": 90, "dtype": "float32", "patterns": PATTERNS,
    "generators": [
        {"type": "random_walk", "weight": 0.6, "length": [20, 40]},
        {"type": "energy_load", "weight": 0.3, "length": 48,
         "patterns": {"anomaly_types": ["level_shift"], "level_shift_duration": 9}},
        {"type": "mar", "weight": 0.1, "length": [30, 50]},
    ],
}
ENDLESS = {key: value for key, value in WEIGHTED.items() if key != "n_series"}


def same_batches(a, b):
    """Equal batches: same fields, same dtypes, same bits."""
    assert a.keys() == b.keys()
    for key in a:
        x, y = a[key], b[key]
        if isinstance(x, list):
            assert isinstance(y, list) and len(x) == len(y), key
            for u, v in zip(x, y):
                assert u.dtype == v.dtype, key
                if u.dtype == object:  # names
                    assert u.tolist() == v.tolist(), key
                else:
                    assert u.tobytes() == v.tobytes(), key
        else:
            assert x.dtype == y.dtype and np.array_equal(x, y), key


def flat(batches):
    """All series of a list of batches, one batch."""
    return generation.concat_columns(list(batches))


@pytest.mark.parametrize("description", [MIXED, WEIGHTED], ids=["counts", "weights"])
@pytest.mark.parametrize("fmt", ["npz", "parquet"])
def test_a_stream_equals_the_file_bit_for_bit(tmp_path, description, fmt):
    if fmt == "parquet":
        pytest.importorskip("pyarrow")
    config = tmp_path / "d.toml"
    config.write_text(_toml(description))
    out = tmp_path / ("d.npz" if fmt == "npz" else "d")
    assert main(["generate", "--config", str(config), "--chunk-size", "16", "-q",
                 "-o", str(out), "--format", fmt]) == 0
    stored = list(tidemark.load_dataset(out).batches(32))
    streamed = list(tidemark.stream(str(config), batch_size=32))
    assert [len(b["target"]) for b in streamed] == [len(b["target"]) for b in stored]
    for a, b in zip(stored, streamed):
        same_batches(a, b)
    # the labels a detector learns from, with each group's own pattern settings
    whole = flat(streamed)
    assert {"anom_kinds", "anom_extents", "scale"} <= whole.keys()
    kinds = {g: set() for g in whole["generator"].tolist()}
    for g, k, e, p, x in zip(whole["generator"], whole["anom_kinds"], whole["anom_extents"],
                             whole["anom_indices"], whole["target"]):
        kinds[g].update(k.tolist())
        shift = k == "level_shift"
        duration = 9 if g == "energy_load" else 6  # a level shift's run, cut at the end
        assert np.array_equal(e, np.where(shift, np.minimum(duration, x.size - p), 1))
    assert kinds["random_walk"] == {"spike", "dip", "level_shift"}
    if "energy_load" in kinds:
        assert kinds["energy_load"] == {"level_shift"}
    if "seasonal" in kinds:
        assert not any(m.size for g, m in zip(whole["generator"], whole["miss_indices"])
                       if g == "seasonal")
    # and a stretch of the stream alone, with other batches and workers
    part = flat(tidemark.stream(description, batch_size=7, start=13, stop=61, n_workers=1))
    same_batches(part, generation.slice_columns(flat(stored), 13, 61))


def _toml(description):
    """The description as TOML text (the small subset these tests use)."""
    def value(v):
        if isinstance(v, bool):
            return "true" if v else "false"
        if isinstance(v, str):
            return f'"{v}"'
        if isinstance(v, list):
            return "[" + ", ".join(value(x) for x in v) + "]"
        return repr(v)

    lines = [f"{k} = {value(v)}" for k, v in description.items()
             if not isinstance(v, (dict, list)) or k in ("start",)]
    lines.append("[patterns]")
    lines += [f"{k} = {value(v)}" for k, v in description["patterns"].items()]
    for group in description["generators"]:
        lines.append("[[generators]]")
        lines += [f"{k} = {value(v)}" for k, v in group.items() if k not in ("params", "patterns")]
        for table in ("params", "patterns"):
            if table in group:
                lines.append(f"[generators.{table}]")
                lines += [f"{k} = {value(v)}" for k, v in group[table].items()]
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("n", [2, 3])
def test_shards_recombine_into_the_whole_stream(n):
    whole = flat(tidemark.stream(MIXED, batch_size=16))
    shares = [flat(tidemark.stream(MIXED, shard=(k, n), batch_size=5)) for k in range(n)]
    assert sum(len(s["target"]) for s in shares) == len(whole["target"])
    for k, share in enumerate(shares):  # share k holds positions k, k + n, ...
        picked = {key: (col[k::n]) for key, col in whole.items()}
        same_batches(share, picked)


def test_ranks_split_shards_and_workers_split_ranks():
    whole = flat(tidemark.stream(WEIGHTED, batch_size=50))
    ids = []
    for k in range(2):
        for rank in range(3):
            s = tidemark.stream(WEIGHTED, shard=(k, 2), rank=rank, world_size=3)
            ids.append([int(i) for b in s for i in b["item_id"]])
    assert sorted(i for share in ids for i in share) == list(range(90))
    assert ids[1] == list(range(2, 90, 6))  # shard 0, rank 1: every 6th from 2
    assert [int(i) for i in whole["item_id"]] == list(range(90))


def _share_in_process(args):
    stream, = args
    out = flat(stream)
    return [int(i) for i in out["item_id"]], [t.tobytes() for t in out["target"]]


@pytest.mark.parametrize("method", ["spawn", "fork"])
def test_worker_processes_share_the_stream(method):
    if method not in multiprocessing.get_all_start_methods():
        pytest.skip(f"no {method} start method here")
    streams = [tidemark.stream(WEIGHTED, shard=(k, 3), batch_size=8) for k in range(3)]
    with multiprocessing.get_context(method).Pool(3) as pool:
        shares = pool.map(_share_in_process, [(s,) for s in streams], chunksize=1)
    whole = flat(tidemark.stream(WEIGHTED, batch_size=90))
    by_id = dict(zip(map(int, whole["item_id"]), (t.tobytes() for t in whole["target"])))
    seen = [i for ids, _ in shares for i in ids]
    assert sorted(seen) == list(range(90))
    for ids, targets in shares:
        assert targets == [by_id[i] for i in ids]


def test_dataloader_workers_each_get_their_own_share():
    torch = pytest.importorskip("torch", reason="torch is not installed "
                                "(CI installs torch==2.13.0, the CPU build)")

    class Series(torch.utils.data.IterableDataset):
        def __init__(self, stream):
            self.stream = stream

        def __iter__(self):
            for batch in self.stream:
                ids = torch.from_numpy(batch["item_id"].astype(np.int64))
                padded = np.full((len(ids), 60), np.nan)
                for row, t in zip(padded, batch["target"]):
                    row[:t.size] = t
                yield ids, torch.from_numpy(padded)

    loader = torch.utils.data.DataLoader(Series(tidemark.stream(MIXED, batch_size=16)),
                                         batch_size=None, num_workers=2)
    got = {}
    for ids, values in loader:
        for i, row in zip(ids.tolist(), values.numpy()):
            got[i] = row
    whole = flat(tidemark.stream(MIXED, batch_size=100))
    assert sorted(got) == sorted(map(int, whole["item_id"]))
    for i, t in zip(map(int, whole["item_id"]), whole["target"]):
        assert got[i][:t.size].tobytes() == t.tobytes()


def test_weights_are_reproduced_within_sampling_error():
    n = 100_000
    weights = (0.5, 0.3, 0.15, 0.05)
    plan = plan_of({"seed": 3, "generators": [
        {"type": kind, "weight": w, "length": 10}
        for kind, w in zip(("random_walk", "seasonal", "garch", "mar"), weights)]})
    group, series = generation.series_at(plan, 0, n)
    assert np.array_equal(series, np.arange(n))
    counts = np.bincount(group, minlength=4)
    for count, w in zip(counts, weights):
        assert abs(count - n * w) < 5 * (n * w * (1 - w)) ** 0.5, (counts, weights)
    # weights need not sum to 1, and any stretch is the same alone
    scaled = plan_of({**plan.describe(), "generators": [
        {**g, "weight": 10 * g["weight"]} for g in plan.describe()["generators"]]})
    assert np.array_equal(generation.series_at(scaled, 500, 900)[0], group[500:900])


def test_an_endless_mixture_goes_on_past_two_to_the_32():
    s = tidemark.stream(ENDLESS, start=2**32 - 3, batch_size=4)
    batches = iter(s)
    ids = [int(i) for _ in range(2) for i in next(batches)["item_id"]]
    batches.close()
    assert ids == list(range(2**32 - 3, 2**32 + 5))
    alone = tidemark.regenerate_series(plan_of(ENDLESS), 2**32 + 1)
    first = flat(tidemark.stream(ENDLESS, start=2**32 + 1, stop=2**32 + 2))
    assert alone["target"].tobytes() == first["target"][0].tobytes()


def test_the_shuffle_buffer_is_seeded_and_keeps_every_series():
    plain = flat(tidemark.stream(MIXED, batch_size=10))
    by_id = {i: t.tobytes() for i, t in zip(plain["item_id"], plain["target"])}

    def shuffled(**kw):
        return flat(tidemark.stream(MIXED, batch_size=10, shuffle_buffer=30, **kw))

    a, b, c = shuffled(), shuffled(), shuffled(shuffle_seed=1)
    same_batches(a, b)
    assert list(a["item_id"]) != list(plain["item_id"])
    assert list(a["item_id"]) != list(c["item_id"])
    assert sorted(a["item_id"]) == sorted(plain["item_id"])
    where = {i: k for k, i in enumerate(plain["item_id"])}
    for i, t, start in zip(a["item_id"], a["target"], a["start"]):
        assert by_id[i] == t.tobytes()
        assert start == plain["start"][where[i]]


def test_a_stream_does_not_depend_on_workers_or_batch_size():
    a = flat(tidemark.stream(WEIGHTED, batch_size=90, n_workers=1))
    b = flat(tidemark.stream(WEIGHTED, batch_size=7, n_workers=3))
    same_batches(a, b)
    c = pickle.loads(pickle.dumps(tidemark.stream(WEIGHTED, seed=5)))
    assert flat(c)["gen_seed"].tolist() != a["gen_seed"].tolist()  # the seed goes along
    assert flat(c)["gen_seed"].tolist() == flat(tidemark.stream(WEIGHTED, seed=5))[
        "gen_seed"].tolist()


@pytest.mark.parametrize("kwargs, message", [
    ({"batch_size": 0}, "batch_size must be >= 1, got 0"),
    ({"stop": 91}, "stop must be <= 90 (the description's number of series), got 91"),
    ({"start": 5, "stop": 4}, "stop must be in [5, "),
    ({"shard": (3, 3)}, "shard[0] must be in [0, 2], got 3"),
    ({"shard": 2}, "shard must be a pair (k, n), got 2"),
    ({"rank": 1}, "rank and world_size go together"),
    ({"rank": 2, "world_size": 2}, "rank must be in [0, 1], got 2"),
    ({"shuffle_buffer": -1}, "shuffle_buffer must be >= 0, got -1"),
    ({"n_workers": -1}, "n_workers must be in [0, 4096], got -1"),
])
def test_bad_stream_arguments_are_refused(kwargs, message):
    with pytest.raises((ValueError, TypeError), match=re.escape(message)):
        tidemark.stream(WEIGHTED, **kwargs)


def _group(**kw):
    return {"type": "random_walk", "length": 10, **kw}


@pytest.mark.parametrize("description, message", [
    ({"generators": [_group(weight=1, n_series=3)]},
     "generators[0].weight: give n_series or weight, not both"),
    ({"generators": [_group(weight=0)]}, "generators[0].weight: must be in (0, 1e15]"),
    ({"generators": [_group(weight=1e300), _group(weight=1e300)]},
     "generators[0].weight: must be in (0, 1e15] (a share of the mixture), got 1e+300"),
    ({"generators": [_group(weight="half")]},
     "generators[0].weight: expected a number, got 'half'"),
    ({"generators": [_group(weight=1), _group(n_series=3)]},
     "generators[1]: every group gives a weight (a mixture) or every group"),
    ({"n_series": 5, "generators": [_group(n_series=3)]},
     "n_series: only for a weighted mixture"),
    ({"order": "grouped", "generators": [_group(weight=1)]},
     "order: 'grouped' needs n_series per group"),
    ({"generators": [_group()]}, "generators[0].n_series: missing (or a weight"),
    ("/nonexistent/mix.toml", "description /nonexistent/mix.toml: No such file"),
])
def test_bad_mixtures_are_refused_with_their_key(description, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        tidemark.stream(description)


def test_an_endless_mixture_cannot_be_written(tmp_path, capsys):
    config = tmp_path / "endless.toml"
    config.write_text(_toml(ENDLESS))
    assert main(["generate", "--config", str(config), "-o", str(tmp_path / "e.npz")]) == 2
    err = capsys.readouterr().err
    assert err.startswith("tidemark: error: n_series: a weighted mixture written to a file needs")
    assert err.count("\n") == 1


def test_the_readme_training_loop_runs(tmp_path, monkeypatch):
    pytest.importorskip("torch", reason="torch is not installed "
                        "(CI installs torch==2.13.0, the CPU build)")
    import itertools
    from pathlib import Path

    root = Path(__file__).resolve().parent.parent
    block = next(b for b in re.findall(r"```python\n(.*?)```", (root / "README.md").read_text(),
                                       re.S) if "class Synthetic" in b)
    setup, loop = block.split("\nfor x in ")
    mixture = (root / "examples" / "mixture.toml").read_text()
    (tmp_path / "mixture.toml").write_text(mixture.replace("n_series = 100000\n", ""))
    monkeypatch.chdir(tmp_path)
    space = {}
    exec(setup, space)
    loader = eval(loop.split(":")[0], space)  # the DataLoader of the loop
    for x in itertools.islice(loader, 3):
        assert x.shape == (256, 512) and x.dtype == space["torch"].float32
        assert not space["torch"].isnan(x).any()


def test_a_mixture_file_reads_back_and_reports_its_groups(tmp_path):
    config = tmp_path / "w.toml"
    config.write_text(_toml(WEIGHTED))
    out = tmp_path / "w.npz"
    assert main(["generate", "--config", str(config), "-q", "-o", str(out)]) == 0
    data = tidemark.load_dataset(out)
    assert data.metadata["config"]["n_series"] == 90
    assert [g["weight"] for g in data.metadata["config"]["generators"]] == [0.6, 0.3, 0.1]
    record = data.regenerate(77)
    assert record["target"].tobytes() == data[77]["target"].tobytes()
    kinds = [r["generator"] for r in data]
    for extra in ("scipy", "matplotlib", "pandas"):  # the report extra, as in test_report
        pytest.importorskip(extra)
    summary = tidemark.report(out, output=None)
    sizes = {s["name"]: s["n_series"] for s in summary["scopes"]}
    assert sizes == {"whole dataset": 90, **{k: kinds.count(k) for k in set(kinds)}}


def test_the_docstring_and_readme_examples_run(monkeypatch):
    import doctest
    from pathlib import Path

    import tidemark.streaming

    assert doctest.testmod(tidemark.streaming).failed == 0
    root = Path(__file__).resolve().parent.parent
    block = next(b for b in re.findall(r"```python\n(.*?)```", (root / "README.md").read_text(),
                                       re.S) if "tidemark.batch.generate(" in b)
    monkeypatch.chdir(root)
    space = {}
    exec(compile(block, "README.md", "exec"), space)
    assert space["values"].size >= 200 and len(space["lengths"]) == 512
