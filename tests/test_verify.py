"""Datasets that verify themselves: the checksum column recomputed from its
documented formula, `tidemark verify` on intact, altered, foreign-backend,
partial and old files, and its seeded samples."""

import json
import numpy as np
import pytest

import tidemark
from tidemark.cli import main
from tidemark.verify import verify

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
xxhash = pytest.importorskip("xxhash")

MIX = ["--generator", "random_walk", "--generator", "fbm", "--generator", "geometric_brownian_motion",
       "--length", "30:50", "--seed", "11", "--changepoints", "1", "--missing-rate", "0.1",
       "--anomaly-fraction", "0.08", "--anomaly-types", "spike,dip,level_shift",
       "--n-series", "10", "--shard-size", "15", "--chunk-size", "8"]
LABELS = ("cp_indices", "anom_indices", "anom_kinds", "anom_extents", "miss_indices")
KINDS = {"spike": 0, "dip": 1, "level_shift": 2}


def make(tmp_path, fmt, *extra, name="d"):
    out = tmp_path / (f"{name}.npz" if fmt == "npz" else name)
    assert main(["generate", *MIX, "--format", fmt, "-q", "-o", str(out), *extra]) == 0
    return out


def run_verify(capsys, *args):
    capsys.readouterr()  # what generate printed
    rc = main(["verify", "-q", *map(str, args)])
    out, err = capsys.readouterr()
    return rc, out, err


def checksum_of(record) -> int:
    """The checksum as documented, from one record as the reader gives it."""
    kinds = [KINDS[k] for k in record["anom_kinds"]]
    lists = [list(record[name]) if name != "anom_kinds" else kinds for name in LABELS]
    words = np.array([len(x) for x in lists] + sum(lists, []), dtype="<i8")
    values = np.asarray(record["target"])
    values = values.astype(values.dtype.newbyteorder("<"))
    return xxhash.xxh3_64_intdigest(values.tobytes(), seed=xxhash.xxh3_64_intdigest(
        words.tobytes()))


# --- shards rewritten as an editor of the files would ----------------------------------------

def _read(path):
    if path.suffix == ".parquet":
        return pq.read_table(path)
    with pa.memory_map(str(path)) as source:
        return pa.ipc.open_file(source).read_all()


def _write(table, path, rows_per_group=8):
    if path.suffix == ".parquet":
        pq.write_table(table, path, row_group_size=rows_per_group)
    else:
        with pa.OSFile(str(path), "wb") as sink, pa.ipc.new_file(sink, table.schema) as w:
            w.write_table(table, max_chunksize=rows_per_group)


def _set(table, name, array):
    i = table.schema.get_field_index(name)
    return table.set_column(i, table.schema.field(i), array)


def flip_value(table, row):
    """One bit of the first value of a row flipped."""
    col = table.column("target").combine_chunks()
    values = col.values.to_numpy().copy()
    values.view(f"u{values.itemsize}")[col.offsets.to_numpy()[row]] ^= 1
    return _set(table, "target", pa.ListArray.from_arrays(col.offsets, values,
                                                          type=col.type))


def rechecksum(table, row):
    """The row's checksum recomputed from its (changed) values and labels."""
    sums = table.column("checksum").to_numpy().copy()
    record = table.slice(row, 1).to_pylist()[0]
    record["target"] = np.array(record["target"],
                                table.schema.field("target").type.value_type.to_pandas_dtype())
    names = table.schema.field("anom_kinds").metadata[b"categories"].decode().split(",")
    record["anom_kinds"] = [names[c] for c in record["anom_kinds"]]
    sums[row] = checksum_of(record)
    return _set(table, "checksum", pa.array(sums, pa.uint64()))


def fake_backend(table, backend="fake libm 1.0"):
    meta = dict(table.schema.metadata)
    described = json.loads(meta[b"tidemark"])
    described["math_backend"] = backend
    meta[b"tidemark"] = json.dumps(described, indent=1) + "\n"
    return table.replace_schema_metadata(meta)


def edit(path, *changes):
    table = _read(path)
    for change in changes:
        table = change(table)
    _write(table, path)


# --- the checksum column ---------------------------------------------------------------------

@pytest.mark.parametrize("fmt,extra", [("parquet", []), ("npz", ["--dtype", "float32"])])
def test_stored_checksums_follow_the_documented_formula(tmp_path, fmt, extra):
    data = tidemark.load_dataset(make(tmp_path, fmt, *extra))
    assert data.metadata["math_backend"] == tidemark.math_backend()
    assert "XXH3_64" in data.metadata["checksum"]
    records = list(data)
    assert any(len(r["anom_kinds"]) and len(r["cp_indices"]) and len(r["miss_indices"])
               for r in records)
    for r in records:
        assert r["checksum"] == checksum_of(r), r["item_id"]
        assert r["checksum"] == data.regenerate(int(np.flatnonzero(
            [x["item_id"] == r["item_id"] for x in records])[0]))["checksum"]


# --- verify ------------------------------------------------------------------------------------

@pytest.mark.parametrize("fmt,extra", [
    ("parquet", []), ("arrow", ["--label-masks"]), ("npz", []),
    ("parquet", ["--dtype", "float32", "--order", "grouped"]), ("npz", ["--label-masks"]),
])
def test_intact_datasets_verify(tmp_path, capsys, fmt, extra):
    path = make(tmp_path, fmt, *extra)
    rc, out, err = run_verify(capsys, path)
    assert (rc, out, err) == (0, "30 of 30 series match\n", "")


def test_a_mixture_by_weight_verifies(tmp_path, capsys):
    config = tmp_path / "mixture.toml"
    config.write_text('seed = 4\nn_series = 40\nshard_size = 16\nchunk_size = 8\n'
                      '[patterns]\nanomalies = true\nanomaly_fraction = 0.05\n'
                      '[[generators]]\ntype = "fbm"\nweight = 0.3\nlength = [20, 60]\n'
                      '[[generators]]\ntype = "garch"\nweight = 0.7\nlength = [20, 60]\n')
    out = tmp_path / "m"
    assert main(["generate", "--config", str(config), "-q", "-o", str(out)]) == 0
    assert run_verify(capsys, out)[:2] == (0, "40 of 40 series match\n")
    assert run_verify(capsys, out, "--sample", "9")[:2] == (0, "9 of 9 series match (sampled)\n")


@pytest.mark.parametrize("fmt", ["parquet", "arrow"])
def test_a_flipped_value_is_reported_with_its_item_id(tmp_path, capsys, fmt):
    path = make(tmp_path, fmt)
    shard = sorted(path.iterdir())[1]
    row = 3
    item = _read(shard).column("item_id")[row].as_py()
    edit(shard, lambda t: flip_value(t, row))
    rc, out, _ = run_verify(capsys, path)
    assert rc == 1
    assert out.splitlines() == [
        f"item {item} ({shard.name}, position {15 + row}): target differs from the "
        "regenerated series; its stored checksum does not match its values and labels: "
        "the file was changed after it was written",
        "29 of 30 series match"]


def test_an_altered_npz_and_an_altered_checksum_are_caught(tmp_path, capsys):
    path = make(tmp_path, "npz")
    with np.load(path) as f:
        arrays = dict(f)
    arrays["target"][arrays["target_offsets"][4]] += 1.0
    arrays["checksum"][7] ^= 1
    np.savez(path, **arrays)
    rc, out, _ = run_verify(capsys, path)
    ids = arrays["item_id"]
    assert rc == 1 and out.endswith("28 of 30 series match\n")
    assert f"item {ids[4]} (d.npz, position 4): target differs" in out
    assert f"item {ids[7]} (d.npz, position 7): checksum differs" in out


def test_another_math_backend_is_named(tmp_path, capsys):
    path = make(tmp_path, "parquet")
    first = sorted(path.iterdir())[0]
    edit(first, fake_backend)
    rc, out, _ = run_verify(capsys, path)
    here = tidemark.math_backend()
    assert rc == 0
    assert out.splitlines() == [
        f"math backend: written with {', '.join(sorted(['fake libm 1.0', here]))}, "
        f"this machine runs {here}", "30 of 30 series match"]
    assert len(tidemark.load_dataset(path)) == 30  # shards of two machines still read

    # a series regenerated differently while the file is intact: the backend's doing
    edit(first, lambda t: flip_value(t, 2), lambda t: rechecksum(t, 2))
    rc, out, _ = run_verify(capsys, path)
    assert rc == 1
    assert out.splitlines()[0].endswith("target, checksum differ from the regenerated series; "
                                        "its stored checksum still matches its values and "
                                        "labels")
    assert ("1 series are intact in the file (their checksums hold) but regenerate "
            "differently here: that comes from the different math backend, not from damage"
            in out)


def test_samples_are_seeded(tmp_path, capsys):
    path = make(tmp_path, "arrow")
    shard = sorted(path.iterdir())[0]
    edit(shard, lambda t: flip_value(t, 5))
    outcomes = {seed: verify(path, sample=6, seed=seed) for seed in range(12)}
    again = verify(path, sample=6, seed=3)
    assert np.array_equal(again.positions, outcomes[3].positions)
    assert len({tuple(o.positions) for o in outcomes.values()}) > 1
    for o in outcomes.values():
        assert o.positions.size == 6 == np.unique(o.positions).size
        assert o.matched == 6 - (5 in o.positions)
        assert [m.position for m in o.mismatches] == ([5] if 5 in o.positions else [])
    rc, out, _ = run_verify(capsys, path, "--sample", "100")
    assert rc == 1 and out.endswith("29 of 30 series match\n")
    rc, out, _ = run_verify(capsys, path / "part-00001.arrow", "--sample", "4", "--seed", "9")
    assert (rc, out) == (0, "4 of 4 series match (sampled)\n")


def _truncate(path):
    shard = path / "part-00001.parquet"
    shard.write_bytes(shard.read_bytes()[:200])


def _remove(path):
    (path / "part-00001.parquet").unlink()


def _regroup(path):
    edit_path = path / "part-00001.parquet"
    pq.write_table(pq.read_table(edit_path), edit_path)


@pytest.mark.parametrize("damage,line", [
    (_truncate, "part-00001.parquet: unreadable ("),
    (_remove, "part-00001.parquet: missing: 15 series not checked"),
    (_regroup, "part-00001.parquet: holds 1 row groups, expected 2: 15 series not checked"),
])
def test_damaged_shards_are_named_and_the_rest_checked(tmp_path, capsys, damage, line):
    path = make(tmp_path, "parquet")
    damage(path)
    rc, out, err = run_verify(capsys, path)
    assert rc == 1 and err == ""
    assert out.startswith(line) and out.endswith("\n15 of 30 series match\n")


def test_one_shard_written_alone_verifies(tmp_path, capsys):
    path = tmp_path / "pieces"
    args = [*MIX, "--format", "arrow", "-q", "-o", str(path)]
    assert main(["generate", *args, "--shard", "1/2"]) == 0
    rc, out, _ = run_verify(capsys, path / "part-00001.arrow")
    assert (rc, out) == (0, "15 of 15 series match\n")
    assert main(["generate", *args, "--shard", "0/2"]) == 0
    damaged = path / "part-00001.arrow"
    damaged.write_bytes(damaged.read_bytes()[:-100])
    rc, out, _ = run_verify(capsys, damaged)  # told what it should hold by its sibling
    assert rc == 1 and out.startswith("part-00001.arrow: unreadable (")
    assert out.endswith("\n0 of 15 series match\n")
    damaged.unlink()
    rc, out, _ = run_verify(capsys, path)
    assert rc == 1 and out.splitlines() == [
        "part-00001.arrow: missing: 15 series not checked", "15 of 30 series match"]


def _old_version(path):
    edit(path / "part-00000.parquet", lambda t: t.replace_schema_metadata(
        {b"tidemark": json.dumps({"format_version": 3, "tidemark_version": "0.3.0",
                                  "config": {}})}))
    for p in sorted(path.iterdir())[1:]:
        p.unlink()


@pytest.mark.parametrize("args,code,message", [
    (["--sample", "0"], 2, "--sample: expected a number of series >= 1, got 0"),
    (["nowhere"], 2, "DATASET: nowhere does not exist"),
    (["OLD"], 1, "written by tidemark 0.3.0 (format version 3), before files recorded a "
                 "checksum per series and the math backend; regenerate it to verify it"),
    (["NOTNPZ"], 1, "unreadable ("),
    (["EMPTY"], 1, "no part-*.parquet or part-*.arrow shards; not a tidemark dataset"),
    (["FOREIGN"], 1, "FOREIGN: no shard with readable tidemark metadata"),
])
def test_unverifiable_input_gets_one_line(tmp_path, capsys, monkeypatch, args, code, message):
    monkeypatch.chdir(tmp_path)
    old = make(tmp_path, "parquet", name="OLD")
    _old_version(old)
    (tmp_path / "NOTNPZ").write_bytes(b"PK\x03\x04 not really")
    (tmp_path / "EMPTY").mkdir()
    (tmp_path / "FOREIGN").mkdir()
    pq.write_table(pa.table({"x": [1]}).replace_schema_metadata({"tidemark": "{"}),
                   tmp_path / "FOREIGN" / "part-00000.parquet")
    rc, out, err = run_verify(capsys, *(args if args[0] != "--sample" else ["OLD", *args]))
    assert (rc, out) == (code, "")
    assert err.startswith("tidemark: error: ") and message in err and err.count("\n") == 1
