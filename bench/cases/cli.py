"""The main job end to end: `tidemark generate` writing Parquet shards, against
a user's script that makes the same kind of data with NumPy and writes it
with pyarrow's defaults, chunk by chunk; and reading such a dataset back,
`tidemark.load_dataset` against pyarrow.parquet reading the same files.
Each side runs in its own process so that its peak resident memory can be
read; `TIDEMARK_BENCH_SERIES` scales the runs down for a quick look."""

import os
import subprocess
import sys
import tempfile
import time

from harness import Measure, Row, format_seconds, missing_modules

N_SERIES = int(os.environ.get("TIDEMARK_BENCH_SERIES", 200_000))
LENGTHS = (256, 1024)

OURS = """
import resource, sys
from tidemark.cli import main
rc = main(["generate", "--generator", "random_walk", "--n-series", "{n}",
           "--length", "{lo}:{hi}", "--changepoints", "2", "--anomaly-fraction", "0.01",
           "--missing-rate", "0.05", "--format", "parquet", "-o", sys.argv[1], "-q"])
assert rc == 0
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""

PEER = """
import resource, sys, os
import numpy as np, pyarrow as pa, pyarrow.parquet as pq
n, lo, hi, chunk, shard = {n}, {lo}, {hi}, 4096, 32768
os.makedirs(sys.argv[1])
rng = np.random.default_rng(7)

def lists(flat, counts):
    off = np.zeros(counts.size + 1, np.int32); np.cumsum(counts, out=off[1:])
    return pa.ListArray.from_arrays(pa.array(off), pa.array(flat))

writer = None
for start in range(0, n, chunk):
    m = min(chunk, n - start)
    lengths = rng.integers(lo, hi + 1, m)
    off = np.zeros(m + 1, np.int64); np.cumsum(lengths, out=off[1:])
    series = np.repeat(np.arange(m), lengths)
    steps = rng.standard_normal(off[-1])
    cps = off[:-1, None] + (lengths[:, None] * rng.uniform(0.1, 0.9, (m, 2))).astype(np.int64)
    cps.sort(axis=1)
    np.add.at(steps, cps.ravel(), rng.uniform(-20, 20, 2 * m))    # level changepoints
    walk = np.cumsum(steps)                                         # random walks, one per row
    walk -= np.repeat(np.concatenate(([0.0], walk[off[1:-1] - 1])), lengths)
    anom = np.flatnonzero(rng.random(off[-1]) < 0.01)              # spikes and dips
    walk[anom] += np.where(rng.random(anom.size) < 0.5, 5.0, -5.0)
    miss = np.flatnonzero(rng.random(off[-1]) < 0.05)              # missing values
    walk[miss] = np.nan
    local = lambda idx: idx - off[series[idx]]
    table = pa.table({{
        "item_id": pa.array(np.arange(start, start + m)).cast(pa.string()),
        "target": pa.ListArray.from_arrays(pa.array(off.astype(np.int32)), pa.array(walk)),
        "cp_indices": lists((cps - off[:-1, None]).ravel(), np.full(m, 2)),
        "anom_indices": lists(local(anom), np.bincount(series[anom], minlength=m)),
        "miss_indices": lists(local(miss), np.bincount(series[miss], minlength=m))}})
    if start % shard == 0:
        if writer: writer.close()
        writer = pq.ParquetWriter(os.path.join(sys.argv[1], f"part-{{start // shard:05d}}.parquet"),
                                  table.schema)
    writer.write_table(table)
writer.close()
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""

READ_OURS = """
import sys, time, tidemark
t0 = time.perf_counter()
n = 0
for series in tidemark.load_dataset(sys.argv[1]):
    n += series["target"].size
print(time.perf_counter() - t0, n)
"""

READ_PEER = """
import sys, time, glob, pyarrow.parquet as pq
t0 = time.perf_counter()
n = 0
for path in sorted(glob.glob(sys.argv[1] + "/*.parquet")):
    table = pq.read_table(path)
    n += len(table.column("target").combine_chunks().values)
print(time.perf_counter() - t0, n)
"""


def _run(script: str, target: str) -> tuple[float, int]:
    """Seconds and peak resident kilobytes of one run in a fresh process."""
    code = script.format(n=N_SERIES, lo=LENGTHS[0], hi=LENGTHS[1])
    t0 = time.perf_counter()
    out = subprocess.run([sys.executable, "-c", code, target], check=True,
                         capture_output=True, text=True).stdout
    return time.perf_counter() - t0, int(out.split()[-1])


def _read(script: str, directory: str) -> float:
    out = subprocess.run([sys.executable, "-c", script, directory], check=True,
                         capture_output=True, text=True).stdout
    return float(out.split()[0])


def _results(repeats: int, cache={}):
    """Writing (ours, then the peer's script) and reading our files back, best of a
    few runs each, the two sides alternating."""
    if not cache:
        with tempfile.TemporaryDirectory() as tmp:
            writes = {"ours": [], "peer": []}
            reads = {"ours": [], "peer": []}
            for r in range(max(1, min(repeats, 3))):
                for side in (("ours", "peer") if r % 2 == 0 else ("peer", "ours")):
                    target = f"{tmp}/{side}{r}"
                    writes[side].append(_run(OURS if side == "ours" else PEER, target))
                for side in (("ours", "peer") if r % 2 == 0 else ("peer", "ours")):
                    reads[side].append(_read(READ_OURS if side == "ours" else READ_PEER,
                                             f"{tmp}/ours{r}"))
        for side in ("ours", "peer"):
            cache[side] = (min(t for t, _ in writes[side]), max(m for _, m in writes[side]))
            cache["read_" + side] = min(reads[side])
    return cache


def _ready() -> Row | None:
    if missing_modules(("pyarrow",)):
        return Row("", ours="error", note="needs pyarrow")
    return None


def _speed(repeats: int) -> Row:
    if (row := _ready()) is not None:
        return row
    res = _results(repeats)
    (t_ours, _), (t_peer, _) = res["ours"], res["peer"]
    row = Row("", ours=format_seconds(t_ours), peer=format_seconds(t_peer),
              figure=t_peer / t_ours, figure_suffix="×")
    row.note = f"{N_SERIES / t_ours:,.0f} vs {N_SERIES / t_peer:,.0f} series/s"
    return row


def _memory(repeats: int) -> Row:
    if (row := _ready()) is not None:
        return row
    res = _results(repeats)
    (_, m_ours), (_, m_peer) = res["ours"], res["peer"]
    return Row("", ours=f"{m_ours / 2**10:.0f} MiB", peer=f"{m_peer / 2**10:.0f} MiB",
               figure=m_ours / m_peer, note="peak resident memory, ours/peer")


def _reading(repeats: int) -> Row:
    if (row := _ready()) is not None:
        return row
    res = _results(repeats)
    t_ours, t_peer = res["read_ours"], res["read_peer"]
    row = Row("", ours=format_seconds(t_ours), peer=format_seconds(t_peer),
              figure=t_peer / t_ours, figure_suffix="×")
    row.note = (f"{N_SERIES / t_ours:,.0f} vs {N_SERIES / t_peer:,.0f} series/s; "
                "peer: pq.read_table per shard")
    return row


NAME = f"{N_SERIES:,} x {LENGTHS[0]}-{LENGTHS[1]}"
CASES = [
    Measure(f"cli: generate {NAME} -> Parquet, speed (peer time/ours)", _speed,
            target="≥ 2"),
    Measure(f"cli: generate {NAME} -> Parquet, peak memory", _memory, target="≤ 1.5"),
    Measure(f"read: iterate {NAME} series from Parquet, speed (pyarrow time/ours)", _reading,
            target="≥ 0.5"),
]
