"""Ctrl-C stops every long call promptly.

Each case runs in a fresh interpreter: a thread of the child waits until the
call has used some CPU time (so that it is deep inside its long loop), sends
the process a real SIGINT and notes the CPU time consumed so far; the child
then reports how much CPU time (all threads) and wall time passed between the
signal and the KeyboardInterrupt. CPU time is what is asserted: it does not
grow when the machine is busy. The bound is a hang detector, ten times the
0.1 s the calls are built to meet; the measured values are in the message.
"""

import json
import subprocess
import sys
import textwrap

import pytest

CPU_BOUND = 1.0  # seconds of CPU after the signal; the calls stop within 0.1 s

CHILD = """
import json, os, resource, signal, sys, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
import numpy as np
from tidemark._lib.augmentation import *
from tidemark._lib.batch import generate_batch
from tidemark._lib.distributions import gamma_ppf
from tidemark._lib.multivariate import *
from tidemark._lib.statistical import *
from tidemark._lib.stochastic import *

def batch(code, scalars, arrays, length, n=1):
    return lambda: generate_batch(
        code, np.array(scalars, dtype=float), [np.array(a, dtype=float) for a in arrays],
        np.full(n, length, np.int32), np.arange(n, dtype=np.uint64),
        np.zeros(3 * n, np.uint64), {{}})

def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime

{setup}
call = {call}
sent = {{}}
start = cpu()

def fire():
    while cpu() - start < {delay}:
        time.sleep(0.002)
    sent["cpu"], sent["wall"] = cpu(), time.monotonic()
    os.kill(os.getpid(), signal.SIGINT)

threading.Thread(target=fire, daemon=True).start()
try:
    call()
    print(json.dumps({{"finished": True, "cpu": cpu() - start}}))
except KeyboardInterrupt:
    print(json.dumps({{"finished": False, "cpu": cpu() - sent["cpu"],
                      "wall": time.monotonic() - sent["wall"]}}))
"""

TSI = [0, 1, 0, 0, 1, 1, 0, 0, 1e7, 1e7, 1, 1, 0, 0, 0.1, 0.1, 0, 0, 3, 5, 0, 1, 1]
TSI_KNOTS = [0, 1, 0, 0, 2e7, 2e7, 0, 0, 0, 0, 1, 1, 0, 0, 0.1, 0.1, 0, 0, 3, 5, 0, 1, 1]
MAR = [1, 1e5, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0]
TCM = [120, 120, 120, 120, 0.5, 0.5, 0.1, 0.1, 1, 10, 1, 1, 0]

# name -> (setup statements, the call, seconds of CPU before the signal)
CASES = {
    "tsi_seasonal_components": ("", f"batch(28, {TSI}, [[1], [12], [0]], 1000)", 0.3),
    "tsi_knots": ("", f"batch(28, {TSI_KNOTS}, [[4], [12], [0]], 1000)", 0.3),
    "mar_p_max": ("", f"batch(30, {MAR}, [], 1000)", 0.3),
    "mar_features_batch": ("", f"lambda: mar_features_batch([{MAR}], [[]], [1000], [[1]])", 0.3),
    "tcm_large_system": ("", f"batch(29, {TCM}, [[0, 1], [0]], 1000)", 0.3),
    "nearest_dtw_neighbors": (
        "series = [np.sin(np.arange(2000) * 0.01 * (i + 1)) for i in range(200)]",
        "lambda: nearest_dtw_neighbors(series, 1.0, 3)", 0.3),
    "dtw_distance": ("a = np.random.default_rng(1).random(100_000)",
                     "lambda: dtw_distance(a, a[::-1].copy())", 0.3),
    "dba_barycenter": ("r = np.sin(np.arange(4000) * 0.01)",
                       "lambda: dba_barycenter(r, [r + 1, r * 2], np.ones(3), 1000)", 0.3),
    "gaussian_process_eigen": ("", "lambda: gaussian_process(3000, 4, 1.0, 1.0, 50.0, 0.0, 0.0, 1)",
                               0.3),
    "fbm_dense_cholesky": ("", "lambda: fbm(4000, 0.7, 1.0, 0.0, True, 0, 1)", 0.3),
    "fbm_hosking": ("", "lambda: fbm(1_000_000, 0.7, 1.0, 0.0, True, 1, 1)", 0.3),
    "fbm_circulant": ("", "lambda: fbm(1 << 24, 0.7, 1.0, 0.0, True, 2, 1)", 0.3),
    "compute_feature_set_batch": (
        "v = np.random.default_rng(1).random(2000 * 10_000)\n"
        "o = np.arange(0, v.size + 1, 10_000, dtype=np.int64)",
        "lambda: compute_feature_set_batch(v, o)", 0.3),
    "compute_feature_set_long": ("v = np.random.default_rng(1).random(5_000_003)",
                                 "lambda: compute_feature_set(v, 24)", 0.2),
    "gamma_ppf": ("u = np.random.default_rng(1).random(20_000_000)",
                  "lambda: gamma_ppf(u, 1e4, 1.0)", 0.3),
    "batch_of_many_series": (
        "n = 20_000", "lambda: generate_batch(4, np.array([1, 0, 2.0, 1.0]), [np.array([0.5])], "
        "np.full(n, 2000, np.int32), np.arange(n, dtype=np.uint64), "
        "np.arange(3 * n, dtype=np.uint64), {}, 0)", 0.3),
    "batch_on_one_worker": (
        "n = 20_000", "lambda: generate_batch(4, np.array([1, 0, 2.0, 1.0]), [np.array([0.5])], "
        "np.full(n, 2000, np.int32), np.arange(n, dtype=np.uint64), "
        "np.arange(3 * n, dtype=np.uint64), {}, 1)", 0.3),
    "sarima_integrations": (
        "", "lambda: sarima(100_000, np.array([]), np.array([]), 100_000, 0, 0, 0.0, 0.0, 1.0, "
            "0, 1, 0, 0.0)", 0.3),
    "cyclic_cycles": ("", "lambda: cyclic(1, 0.0, 0.0, 5.0, 1.0, 1.0, 0.1, 2**31 - 1, 0.1, 1, 0, "
                          "0.0)", 0.3),
    "cyclic_long_cycles": ("", "lambda: cyclic(1_000_000, 0.0, 0.0, 5.0, 1.0, 1.0, 0.1, 100_000, "
                               "0.1, 1, 0, 0.0)", 0.3),
    "lorenz_tiny_dt": ("", "lambda: chaotic_system(100_000, 0, 10.0, 28.0, 2.6, 0.0, 0.0, 0.0, "
                           "0.0, 0.0, 0, 0.0, 0.0, 0)", 0.3),
    "lorenz_subnormal_dt": ("", "lambda: chaotic_system(10, 0, 10.0, 28.0, 2.6, 2.2e-308, 0.0, "
                                "0.0, 0.0, 0.0, 0, 0.0, 0.0, 0)", 0.3),
    "hawkes_power_law": ("", "lambda: hawkes_process(20, 1e19, 0.0, 1.0, 1, 1.5, 0, 2**31 - 1, 1)",
                         0.3),
    "hawkes_rejections": ("", "lambda: hawkes_process(20, 1e8, 0.0, float('nan'), 0, 1.5, 0, 10, "
                              "1)", 0.3),
    "jump_counts_negative_rate_and_step": (
        "", "lambda: jump_diffusion(21, 10.0, 8.0, -2.0, 0.0, 1.0, 1.0, -2.0**31 - 1, 1, 0, 0.0)",
        0.3),
    "jump_counts": ("", "lambda: jump_diffusion(50, 0.0, 0.1, 1e19, 0.0, 1.0, 1.0, 1.0, 1, 0, "
                        "0.0)", 0.3),
}


def run_child(setup, call, delay):
    script = textwrap.dedent(CHILD).format(setup=setup, call=call, delay=delay)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=300)
    lines = out.stdout.strip().splitlines()
    assert lines, f"the child reported nothing:\n{out.stderr[-3000:]}"
    return json.loads(lines[-1])


@pytest.mark.parametrize("case", list(CASES))
def test_ctrl_c_stops_long_calls_promptly(case):
    report = run_child(*CASES[case])
    assert not report["finished"], (
        f"the call ended after {report['cpu']:.2f} s of CPU, before the signal: "
        "make its input larger")
    assert report["cpu"] < CPU_BOUND, (
        f"{report['cpu']:.3f} s of CPU ({report['wall']:.3f} s wall) between the signal "
        "and the KeyboardInterrupt")


AFTERMATH = """
import hashlib, os, resource, signal, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
import numpy as np
from tidemark._lib.augmentation import *
from tidemark._lib.batch import generate_batch
from tidemark._lib.multivariate import fbm, gaussian_process

rng = np.random.default_rng(5)
x = rng.standard_normal(1001)
series = [rng.standard_normal(60) for _ in range(6)]

def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime

def small_results():
    parts = [gaussian_process(300, 4, 1.0, 1.0, 12.0, 0.0, 0.0, 1), fbm(300, 0.7, 1.0, 0.0, True, 0, 1),
             np.array(compute_feature_set(x, 12)), compute_feature_set_batch(x, np.array([0, 500, 1001])),
             dba_barycenter(series[0], series[1:], np.ones(6), 3)]
    parts += [d["values"] for d in generate_batch(29, np.array([3, 6, 1, 4, 0.1, 0.5, 0.1, 0.5, 1, 10,
              0.5, 1, 0.3]), [np.array([0.0, 1, 2, 3, 4]), np.array([0.0, 1, 2])],
              np.full(8, 200, np.int32), np.arange(8, dtype=np.uint64), np.zeros(24, np.uint64), {})]
    parts.append(np.array([d for row in nearest_dtw_neighbors(series, 0.5, 2) for _, d in row]))
    return hashlib.sha256(b"".join(p.tobytes() for p in parts)).hexdigest()

def interrupted(call, delay=0.2):
    start = cpu()
    def fire():
        while cpu() - start < delay:
            time.sleep(0.002)
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=fire, daemon=True).start()
    try:
        call()
    except KeyboardInterrupt:
        return True
    return False

before = small_results()
big = rng.standard_normal(2000 * 5000)
stopped = [
    interrupted(lambda: gaussian_process(3000, 4, 1.0, 1.0, 50.0, 0.0, 0.0, 1)),
    interrupted(lambda: compute_feature_set(rng.standard_normal(5_000_011), 24)),
    interrupted(lambda: compute_feature_set_batch(big, np.arange(0, big.size + 1, 5000))),
    interrupted(lambda: nearest_dtw_neighbors([np.sin(np.arange(2000) * 0.01 * (i + 1))
                                               for i in range(100)], 1.0, 3)),
    interrupted(lambda: generate_batch(29, np.array([120, 120, 120, 120, 0.5, 0.5, 0.1, 0.1, 1,
                10, 1, 1, 0]), [np.array([0.0, 1]), np.array([0.0])], np.full(2, 1000, np.int32),
                np.arange(2, dtype=np.uint64), np.zeros(6, np.uint64), {}, 2)),
]
print(stopped == [True] * 5, small_results() == before, small_results() == before)
"""


def test_interrupted_calls_leave_nothing_behind():
    # Pools, the transform plan cache and the eigensolver's background thread
    # after an interruption: later calls give the same bits as before.
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(AFTERMATH)], capture_output=True,
                         text=True, timeout=600)
    assert out.stdout.split() == ["True", "True", "True"], out.stderr[-3000:]
