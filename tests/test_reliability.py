"""Processes forked after parallel work, interrupted calls, racing writers and
memory guards: the failure modes that only show up around the calls."""

import json
import multiprocessing
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

from conftest import SANITIZED
from tidemark._lib.batch import generate_batch

LENGTHS = np.array([200] * 64, dtype=np.int32)


def small_batch(n_workers):
    n = len(LENGTHS)
    return generate_batch(0, np.array([0.0, 1.0, 0.0, 0, 0.0]), [], LENGTHS,
                          np.arange(n, dtype=np.uint64), np.arange(3 * n, dtype=np.uint64),
                          {"anomalies": True, "anomaly_types": ["spike"],
                           "anomaly_fraction": 0.05}, n_workers)


def digest(result):
    return b"".join(d["values"].tobytes() for d in result)


def wait_for_child(pid, timeout=60.0):
    """The child's exit status, or kill it and fail when it hangs."""
    deadline = time.monotonic() + timeout
    pause = 0.0005  # short first: most children are done within milliseconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(pause)
        pause = min(2 * pause, 0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    pytest.fail("the forked child hung")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.parametrize("parent_workers, child_workers",
                         [(0, 0), (2, 2), (2, 3), (3, 0), (0, 2)])
def test_batch_runs_in_a_child_forked_after_a_batch(parent_workers, child_workers):
    expected = digest(small_batch(parent_workers))
    pid = os.fork()
    if pid == 0:  # the child: report through the exit status only
        try:
            ok = digest(small_batch(child_workers)) == expected
            ok = ok and digest(small_batch(child_workers)) == expected
            os._exit(0 if ok else 3)
        except BaseException:
            os._exit(4)
    assert wait_for_child(pid) == 0
    assert digest(small_batch(parent_workers)) == expected  # the parent's pools still work


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_feature_sets_run_in_children_forked_while_threads_compute_them():
    # A child forked while another thread holds the FFT plan cache's lock
    # must not wait for a thread it lacks.  Here the lock is caught held in
    # a few forks of a hundred at best (the core's unit test, without the
    # interpreter in between, catches it in most forks); this checks the
    # whole call in the child.
    import threading

    from tidemark._lib.augmentation import compute_feature_set

    stop = threading.Event()

    def compute(seed):
        rng = np.random.default_rng(seed)
        while not stop.is_set():
            compute_feature_set(rng.standard_normal(int(rng.integers(20, 201))), None, None)

    threads = [threading.Thread(target=compute, args=(k,), daemon=True) for k in range(3)]
    for t in threads:
        t.start()
    try:
        expected = [compute_feature_set(np.sin(np.arange(3001 + k) / 7.0), None, None)
                    for k in range(3)]
        for k in range(100):
            pid = os.fork()
            if pid == 0:  # a new length: the child plans and inserts under the lock
                try:
                    row = compute_feature_set(np.sin(np.arange(3001 + k) / 7.0), None, None)
                    os._exit(0 if k >= 3 or row == expected[k] else 3)
                except BaseException:
                    os._exit(4)
            # A child takes ~30 ms here, 0.2 s at worst under load.
            assert wait_for_child(pid, timeout=10.0) == 0, f"fork {k}"
    finally:
        stop.set()
        for t in threads:
            t.join()


def _batch_digest(n_workers):
    return digest(small_batch(n_workers))


@pytest.mark.skipif("fork" not in multiprocessing.get_all_start_methods(), reason="needs fork")
def test_multiprocessing_pool_with_fork_after_batches():
    expected = _batch_digest(0)
    _batch_digest(2)
    with multiprocessing.get_context("fork").Pool(2) as pool:
        result = pool.map_async(_batch_digest, [0, 2, 3, 0])
        assert result.get(timeout=60) == [expected] * 4


def _retype_during_call(call, values):
    """Runs call(values) while another thread halves the array and then
    reinterprets it as float32 (same element count, half the bytes)."""
    import threading

    started = threading.Event()

    def mutate():
        started.wait()
        time.sleep(0.01)
        import warnings

        try:
            with warnings.catch_warnings():  # newer NumPy deprecates setting .dtype
                warnings.simplefilter("ignore", DeprecationWarning)
                values.resize(len(values) // 2, refcheck=False)
                values.dtype = np.float32
        except (ValueError, TypeError):  # the array may be in use at that moment
            pass

    t = threading.Thread(target=mutate)
    t.start()
    started.set()
    try:
        call(values)
        return None
    except (TypeError, ValueError) as exc:
        return exc
    finally:
        t.join()


# The racing thread resizes with refcheck=False, which frees the buffer under
# any reader: with the interpreter lock that can only land while the call
# computes on its own copy; without it, it may land during the copy itself,
# which NumPy documents as the caller's error.
@pytest.mark.skipif(not getattr(sys, "_is_gil_enabled", lambda: True)(),
                    reason="a resize without refcheck frees the buffer under concurrent readers")
def test_write_back_refuses_an_array_retyped_during_the_call():
    from tidemark._lib.pattern_injection import add_missingness

    for _ in range(20):
        values = np.zeros(4_000_000)
        before = values.nbytes
        exc = _retype_during_call(
            lambda v: add_missingness(v, 1, "random", 0.5, 1, 1), values)
        assert values.nbytes <= before
        if exc is not None:  # the change landed while the call computed
            # Halved and retyped: the dtype check; only halved so far: the length check.
            assert ("changed after the argument was converted" in str(exc)
                    or "changed length during the call" in str(exc))
            assert not np.isnan(values).any()  # nothing was written
            return
    pytest.skip("the racing thread never hit the computation window")


def test_a_signal_handler_that_returns_lets_the_call_finish():
    # Handlers run during the call; only an exception stops it.
    script = """
        import os, signal, threading, numpy as np
        from tidemark._lib.statistical import sarima
        calls = []
        signal.signal(signal.SIGUSR1, lambda *a: calls.append(1))
        threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGUSR1)).start()
        x = sarima(50_000, np.array([]), np.array([]), 10_000, 0, 0, 0.0, 0.0, 1.0, 0, 1, 0, 0.0)
        y = sarima(50_000, np.array([]), np.array([]), 10_000, 0, 0, 0.0, 0.0, 1.0, 0, 1, 0, 0.0)
        print(len(calls), x.tobytes() == y.tobytes())
    """
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                         text=True, timeout=120)
    assert out.stdout.split() == ["1", "True"], out.stderr


def test_refusals_come_before_the_allocation():
    from tidemark._lib.statistical import inar

    with pytest.raises(ValueError, match="working length exceeds the 32-bit range"):
        inar(2**31 - 1, 1, np.array([0.5]), 0, 1.0, 0.0, 1)


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer cannot run under an address-space cap")
def test_results_larger_than_the_memory_left_are_refused():
    # An address-space limit stands for a container's memory limit: the
    # call must be refused up front, not die while touching its pages.
    script = """
        import resource, numpy as np
        from tidemark._lib.statistical import random_walk, ets
        from tidemark._lib.distributions import norm_cdf
        from tidemark._lib.batch import generate_batch
        resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
        for call in (lambda: random_walk(2**31 - 1, 0.0, 1.0, 0.0, 1, 0, 0.0),
                     lambda: ets(2**31 - 1, 0, 0, 0, 1, 1.0, 0.0, np.empty(0), 0.1, 0.1, 0.1,
                                 1.0, False, 1.0, 1, 0, 0.0)):
            try:
                call()
            except MemoryError as exc:
                print("MemoryError", "bytes available" in str(exc))
        n = 8
        try:
            generate_batch(0, np.zeros(5), [], np.full(n, 2**30, np.int32),
                           np.arange(n, dtype=np.uint64), np.zeros(3 * n, np.uint64), {})
        except ValueError as exc:
            print("ValueError", "bytes of memory" in str(exc))
        print(random_walk(10, 0.0, 1.0, 0.0, 1, 0, 0.0).size)
    """
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                         text=True, timeout=120)
    assert out.stdout.split("\n")[:4] == ["MemoryError True", "MemoryError True",
                                          "ValueError True", "10"], out.stderr


def test_memory_of_freed_batch_results_goes_back_to_the_system():
    # The module's own memory: the resident pages of the slabs that hold the
    # series (found from the values' addresses), not the process's RSS, of
    # which the interpreter may keep its freed objects (a free-threaded
    # interpreter's allocator keeps most of them).
    script = """
        import bisect, gc, numpy as np
        from tidemark._lib.batch import generate_batch
        SLAB = 2 << 20  # series are carved from 2 MiB-aligned slabs
        def resident_kib(slabs):
            # Rss of the mappings (from /proc/self/smaps) that hold a slab.
            total, holds = 0, False
            with open("/proc/self/smaps") as f:
                for line in f:
                    head = line.split(None, 1)[0]
                    if "-" in head and not head.endswith(":"):
                        lo, hi = (int(x, 16) for x in head.split("-"))
                        k = bisect.bisect_left(slabs, lo)
                        holds = k < len(slabs) and slabs[k] < hi
                    elif holds and head == "Rss:":
                        total += int(line.split()[1])
            return total
        n = 200_000
        args = (0, np.array([0, 1, 0, 0, 0.]), [], np.full(n, 100, np.int32),
                np.arange(n, dtype=np.uint64), np.arange(3 * n, dtype=np.uint64),
                {"anomalies": True, "anomaly_types": ["spike"], "anomaly_fraction": 0.05}, 2)
        result = generate_batch(*args)
        slabs = sorted({d["values"].__array_interface__["data"][0] & -SLAB for d in result})
        peak = resident_kib(slabs)
        del result
        gc.collect()
        print(len(slabs), peak, resident_kib(slabs) / peak)
    """
    if not os.path.exists("/proc/self/smaps"):
        pytest.skip("needs /proc")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                         text=True, timeout=120)
    n_slabs, peak_kib, kept = out.stdout.split()
    assert int(n_slabs) >= 50 and int(peak_kib) >= 100_000, out.stdout  # the values were found
    assert float(kept) < 0.3, out.stderr


# Calls whose buffers would not fit under the child's address-space cap
# (what it already uses plus `headroom` MiB): refused with MemoryError (a
# direct call) or ValueError (a batch) naming what did not fit, before that
# is allocated, so that the peak resident memory grows by at most `growth`
# MiB over the call (input copies and what is legitimately taken first).
CAPPED = """
import json, resource, numpy as np
from tidemark._lib.augmentation import *
from tidemark._lib.batch import generate_batch
from tidemark._lib.domain import daily_active_users
from tidemark._lib.multivariate import fbm, gaussian_process
from tidemark._lib.stochastic import hawkes_process

def batch(code, scalars, arrays, length, seed=0):
    return generate_batch(code, np.array(scalars, dtype=float),
                          [np.array(a, dtype=float) for a in arrays],
                          np.array([length], np.int32), np.array([seed], np.uint64),
                          np.zeros(3, np.uint64), {{}})

{setup}
with open("/proc/self/statm") as f:
    used = int(f.read().split()[0]) * resource.getpagesize()
cap = used + ({headroom} << 20)
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    result = {call}
    outcome, message = "result", repr(result)[:200]
except (MemoryError, ValueError) as exc:
    outcome, message = type(exc).__name__, str(exc)
growth = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
print(json.dumps({{"outcome": outcome, "message": message, "growth": growth}}))
"""

MAR_SEASONAL = [1, 1, 1e9, 1, 0, 1, 1, 0, 0, 0, 0, 0]
MEMORY_CASES = {
    "bootstrap_many": ("v = np.sin(np.arange(100_000) * 0.1)",
                       "moving_block_bootstrap_many(v, 10, list(range(10_000)))", 1024,
                       "MemoryError", "the bootstrap draws needs", 64),
    "feature_rows": ("v = np.ones(10_000_000)\no = np.arange(10_000_001, dtype=np.int64)",
                     "compute_feature_set_batch(v, o)", 700, "MemoryError",
                     "the feature rows of the panel needs", 400),
    "hawkes_event_list": ("", "hawkes_process(10, 1.0, 5.0, 1.0, 0, 1.5, 0, 2**31 - 1, 1)", 256,
                          "MemoryError", "hawkes_process: the event list needs", 256),
    "tsi_knots": ("", "batch(28, [0, 1, 0, 0, 3e8, 3e8, 0, 0, 0, 0, 1, 1, 0, 0, 0.1, 0.1, 0, 0, "
                      "3, 5, 0, 1, 1], [[4], [12], [0]], 100)", 1024, "ValueError",
                  "tsi: the knots of the piecewise-linear trend needs", 64),
    "tcm_system": ("", "batch(29, [500, 500, 500, 500, 0.5, 0.5, 0.1, 0.1, 1, 10, 1, 1, 0], "
                       "[[0, 1], [0]], 100)", 1024, "ValueError", "tcm: ", 64),
    "gaussian_process_dense": ("", "gaussian_process(20_000, 4, 1.0, 1.0, 50.0, 0.0, 0.0, 1)",
                               1024, "MemoryError", "the dense covariance and its factor needs", 64),
    "fbm_dense": ("", "fbm(20_000, 0.7, 1.0, 0.0, True, 0, 1)", 1024, "MemoryError",
                  "the dense covariance and its factor needs", 64),
    "gaussian_process_batch": ("", "batch(21, [4, 1.0, 1.0, 50.0, 0.0, 0.0], [], 20_000)", 1024,
                               "ValueError", "the dense covariance and its factor needs", 64),
    "daily_active_users": ("", "daily_active_users(4 * 10**8, 1000.0, 0.0, 0.8, True, 0.01, "
                               "1.5, 3.0, 0.1, 0.05, 24.0, 1)", 1024, "MemoryError",
                           "the result needs", 64),
    "decomposition": ("v = np.sin(np.arange(30_000_000) * 0.1)", "classical_decompose(v, 12)", 400,
                      "MemoryError", "the decomposition's three components needs", 300),
    "mar_seasonal_batch": ("", f"batch(30, {MAR_SEASONAL}, [], 100, seed=1)", 1024,
                           "ValueError", "mar: the configuration's coefficients needs", 64),
    "mar_seasonal_scores": ("", f"mar_features_batch([{MAR_SEASONAL}], [[]], [100], [[1]])", 1024,
                            "result", "[None]", 64),
}


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer cannot run under an address-space cap")
@pytest.mark.parametrize("case", list(MEMORY_CASES))
def test_buffers_beyond_the_memory_left_are_refused_before_they_are_taken(case):
    setup, call, headroom, outcome, fragment, growth = MEMORY_CASES[case]
    script = textwrap.dedent(CAPPED).format(setup=setup, call=call, headroom=headroom)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=300)
    assert out.stdout, out.stderr[-3000:]
    report = json.loads(out.stdout.strip().splitlines()[-1])
    assert (report["outcome"], report["message"][:len(fragment)]) == (outcome, fragment), report
    assert report["growth"] < growth, f"the peak grew by {report['growth']:.0f} MiB"
