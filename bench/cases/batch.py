"""The batch engine: throughput, worker scaling and peak memory."""

import os
import subprocess
import sys
from functools import cache
from pathlib import Path

import numpy as np

from tidemark._lib import batch
from tidemark._lib import pattern_injection as pi
from tidemark._lib import statistical as st

from harness import Case, Measure, Row

N_SERIES = 10_000
LENGTH = 1_000
RW_PARAMS = (0.0, 1.0, 0.0, 0.0, 0.0)  # drift, volatility, start, innov_dist, innov_param
PI_CONFIG = {
    "changepoints": True, "num_changepoints": 2, "changepoint_type": "level",
    "anomalies": True, "anomaly_types": ["spike", "dip"], "anomaly_fraction": 0.01,
    "spike_magnitude": 5.0, "dip_magnitude": -5.0,
    "missing_data": True, "missing_pattern": "random", "missing_rate": 0.05,
}


SHORT = 20  # series short enough that per-call overhead dominates


@cache
def _inputs(length=LENGTH):
    lengths = np.full(N_SERIES, length, dtype=np.int32)
    gen_seeds = np.arange(1, N_SERIES + 1, dtype=np.uint64)
    pi_seeds = np.arange(10**6, 10**6 + 3 * N_SERIES, dtype=np.uint64)
    return np.array(RW_PARAMS), lengths, gen_seeds, pi_seeds


# the main job's pattern step: amounts in scales of each series, kinds, sorted labels
LABELLED = dict(PI_CONFIG, magnitudes="relative", labels=True)


def run_batch(n_workers, length=LENGTH, config=None):
    scalars, lengths, gen_seeds, pi_seeds = _inputs(length)
    return batch.generate_batch(0, scalars, [], lengths, gen_seeds, pi_seeds,
                                config or PI_CONFIG, n_workers)


def _labelled_python_loop(length=LENGTH):
    """What a user would write for labelled, scaled patterns: the scale from
    NumPy, each step by its function, kinds re-derived from the values, and
    the labels sorted."""
    _, lengths, gen_seeds, pi_seeds = _inputs(length)
    drift, vol, start = RW_PARAMS[:3]
    empty = np.empty(0)
    types = PI_CONFIG["anomaly_types"]
    pis = pi_seeds.tolist()
    out = []
    for i, (n, seed) in enumerate(zip(lengths.tolist(), gen_seeds.tolist())):
        v = st.random_walk(n, drift, vol, start, seed, 0, 0.0)
        d = np.diff(v)
        d = d[np.isfinite(d) & (d != 0)]
        scale = 1.4826 * np.median(np.abs(d - np.median(d)))
        _, cp = pi.add_changepoints(v, pis[3 * i], 2, empty, "level",
                                    np.array([2.0 * scale]), empty, empty)
        before = v.copy()
        _, an = pi.add_anomalies(v, pis[3 * i + 1], types, 0.01, 5.0 * scale, -5.0 * scale,
                                 0.0, 0)
        anom = an["anomaly_indices"]
        kinds = np.where(v[anom] > before[anom], 0, 1)
        _, ms = pi.add_missingness(v, pis[3 * i + 2], "random", 0.05, 1, 1)
        order = np.argsort(anom)
        out.append({"values": v, "cp_indices": np.unique(cp["changepoint_indices"]),
                    "anom_indices": anom[order], "anom_kinds": kinds[order],
                    "miss_indices": ms["missing_indices"], "scale": scale})
    return out


def _python_loop(length=LENGTH):
    _, lengths, gen_seeds, pi_seeds = _inputs(length)
    drift, vol, start = RW_PARAMS[:3]
    empty = np.empty(0)
    types = PI_CONFIG["anomaly_types"]
    pis = pi_seeds.tolist()
    out = []
    for i, (n, seed) in enumerate(zip(lengths.tolist(), gen_seeds.tolist())):
        v = st.random_walk(n, drift, vol, start, seed, 0, 0.0)
        _, cp = pi.add_changepoints(v, pis[3 * i], 2, empty, "level", empty, empty, empty)
        _, an = pi.add_anomalies(v, pis[3 * i + 1], types, 0.01, 5.0, -5.0, 0.0, 0)
        _, ms = pi.add_missingness(v, pis[3 * i + 2], "random", 0.05, 1, 1)
        out.append({"values": v, "cp_indices": cp["changepoint_indices"],
                    "anom_indices": an["anomaly_indices"],
                    "miss_indices": ms["missing_indices"]})
    return out


# Peak resident growth of one batch, in a fresh interpreter so that earlier
# rows' allocations do not hide it. On Linux ru_maxrss survives exec (the
# child starts from the parent's peak), so the per-process high-water mark
# VmHWM is read where it exists.
_MEMORY_SCRIPT = """
import resource, sys
sys.path.insert(0, sys.argv[1])
from cases.batch import run_batch, _inputs

def peak_bytes():
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024

_inputs()
before = peak_bytes()
result = run_batch(int(sys.argv[2]))
after = peak_bytes()
size = sum(a.nbytes for d in result for a in d.values())
print(after - before, size)
"""


def _memory(repeats, n_workers=2):
    bench_dir = str(Path(__file__).resolve().parent.parent)
    best = None
    for _ in range(max(1, min(repeats, 3))):
        proc = subprocess.run(
            [sys.executable, "-c", _MEMORY_SCRIPT, bench_dir, str(n_workers)],
            capture_output=True, text=True)
        if proc.returncode != 0:
            lines = (proc.stderr.strip() or "subprocess failed").splitlines()
            raise RuntimeError(lines[-1])
        growth, size = map(int, proc.stdout.split())
        if best is None or growth < best[0]:
            best = (growth, size)
    growth, size = best
    return Row("", ours=f"{growth / 2**20:.1f} MiB", peer=f"{size / 2**20:.1f} MiB",
               figure=growth / size, note="peak RSS growth vs result bytes")


def _profile(n_workers, length, repeats):
    """Best wall time of a batch with its CPU time split between the calling
    thread (result building and everything else under the lock) and the
    workers, and its minor page faults: wall-clock speed-ups on a shared
    machine vary far more than these."""
    import resource
    import time

    best = None
    for _ in range(max(2, repeats)):
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        wall, process, thread = time.perf_counter(), time.process_time(), time.thread_time()
        result = run_batch(n_workers, length)
        wall = time.perf_counter() - wall
        main = time.thread_time() - thread
        total = time.process_time() - process
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
        del result  # freeing the results is the caller's work, not the batch's
        if best is None or total < best[2]:
            best = (wall, main, total, faults)
    return best


def _cpu_per_series(n_workers, length):
    def measure(repeats):
        wall, main, total, faults = _profile(n_workers, length, repeats)
        serial = main / total
        model = 1.0 / (serial + (1.0 - serial) / 16)  # Amdahl, 16 cores
        return Row("", ours=f"{total / N_SERIES * 1e6:.2f} µs", peer="",
                   figure=total / N_SERIES * 1e6, figure_suffix=" µs",
                   note=f"serial fraction {serial:.3f} (16-core model {model:.1f}×), "
                        f"faults {faults}, wall {wall * 1e3:.1f} ms")
    return measure


_RATE = (N_SERIES, "series")

CASES = [
    Case("batch rw 10k x 1000 +patterns, 1 worker", lambda: run_batch(1),
         _python_loop, per_item=_RATE),
    Case("batch rw 10k x 1000 +patterns, default pool", lambda: run_batch(0),
         _python_loop, per_item=_RATE),
    # The default pool and the cached one-worker pool both stay built, so
    # neither side of this row rebuilds a pool per call.
    Case(f"batch speed-up default pool ({len(os.sched_getaffinity(0))}) vs 1 worker",
         lambda: run_batch(0), lambda: run_batch(1), target="≥ 1.8", speedup=True),
    Case(f"batch rw 10k x {SHORT} +patterns, 1 worker", lambda: run_batch(1, SHORT),
         lambda: _python_loop(SHORT), per_item=_RATE),
    # the labelled step (scale, kinds, sorting) against the plain one, and
    # against a user's loop that does the same with NumPy per series; the
    # scale (two selections over the steps) costs about as much as making a
    # random walk, the cheapest generator
    Case("batch rw 10k x 1000 labelled vs plain patterns, 1 worker",
         lambda: run_batch(1, config=LABELLED), lambda: run_batch(1), target="≤ 2.2"),
    Case("batch rw 10k x 1000 labelled patterns, 1 worker",
         lambda: run_batch(1, config=LABELLED), _labelled_python_loop, per_item=_RATE),
    Measure("batch CPU per series, length 1000, 1 worker", _cpu_per_series(1, LENGTH),
            target="≤ 10"),
    Measure(f"batch CPU per series, length {SHORT}, 1 worker", _cpu_per_series(1, SHORT),
            target="≤ 2.2"),
    Measure("batch CPU per series, length 1000, default pool", _cpu_per_series(0, LENGTH)),
    Measure("batch peak memory (2 workers)", _memory, target="≤ 1.2"),
]
