"""Series straight into training: ``tidemark.stream`` over a realistic mixture
(random walk, seasonal, GARCH, energy load, TSI, MAR; lengths 256-1024; level
changepoints, spikes and dips sized by each series' scale, missing values; the
labels with kinds and extents) against

- the native ``generate_multi_batch`` making exactly the same series (the
  same groups, lengths and seeds; its specs built before the timing), and
- a user's own loop drawing the same kinds one series at a time with NumPy,
  SciPy and statsmodels (vectorised where the model allows, a Python loop
  over the steps of the recursions that have no vectorised form).

A further row shows the overlap: a consumer that spends a fixed time per
batch outside the interpreter lock (as a training step on an accelerator
does) against the sum of that time and the stream alone."""

import time
from functools import cache

import numpy as np

from harness import Case, Measure, Row, format_seconds

N_SERIES = 6_000
LOOP_SERIES = 200  # the user's loop is timed on fewer series; rates are compared
BATCH = 256
KINDS = ("random_walk", "seasonal", "garch", "energy_load", "tsi", "mar")
WEIGHTS = (0.2, 0.2, 0.15, 0.15, 0.15, 0.15)
MIXTURE = {
    "seed": 11,
    "n_series": N_SERIES,
    "patterns": {"changepoints": True, "num_changepoints": 2, "anomalies": True,
                 "anomaly_fraction": 0.01, "missing_data": True, "missing_rate": 0.02},
    "generators": [{"type": kind, "weight": w, "length": [256, 1024]}
                   for kind, w in zip(KINDS, WEIGHTS)],
}


def run_stream(consume=None):
    import tidemark

    n = 0
    for batch in tidemark.stream(MIXTURE, batch_size=BATCH):
        n += len(batch["target"])
        if consume is not None:
            consume(batch)
    assert n == N_SERIES
    return n


@cache
def _native_specs():
    """generate_multi_batch's specs for the stream's series, one per group."""
    from tidemark import generation
    from tidemark.description import plan_of
    from tidemark.seeds import GENERATOR_WORD, PATTERN_WORDS

    plan = plan_of(MIXTURE)
    group, _, words = generation._locate(plan, 0, N_SERIES)
    lengths = generation._lengths(plan, group, words)
    specs = []
    for g, grp in enumerate(plan.groups):
        idx = np.flatnonzero(group == g)
        specs.append({
            "gen_type": grp.spec.batch_code,
            "scalar_params": np.array(grp.scalar_slots(), dtype=np.float64),
            "array_params": [np.array(a, dtype=np.float64) for a in grp.array_slots()],
            "lengths": lengths[idx].astype(np.int32),
            "gen_seeds": np.ascontiguousarray(words[idx, GENERATOR_WORD]),
            "pi_seeds": np.ascontiguousarray(words[idx, PATTERN_WORDS]).reshape(-1),
            "pi_config": grp.pi_config()})
    return specs


def run_native():
    from tidemark._lib.batch import generate_multi_batch

    return generate_multi_batch(_native_specs(), 0)


# --- a user's own loop ----------------------------------------------------------------------

def _random_walk(rng, n):
    return np.cumsum(rng.standard_normal(n))


def _seasonal(rng, n):
    t = np.arange(n)
    return np.sin(2 * np.pi * t / 12) + 0.1 * rng.standard_normal(n)


def _garch_noise(rng, n, omega=0.05, alpha=0.1, beta=0.85, variance=1.0):
    z = rng.standard_normal(n)
    out = np.empty(n)
    e = 0.0
    for t in range(n):  # the variance recursion has no vectorised form
        variance = omega + alpha * e * e + beta * variance
        e = variance ** 0.5 * z[t]
        out[t] = e
    return out


def _garch(rng, n):
    return _garch_noise(rng, n)


def _energy_load(rng, n):
    h = np.arange(n)
    hod, day = h % 24, h // 24
    week, year = day % 7, day % 365
    temperature = (15 - 5 * np.cos(2 * np.pi * hod / 24) - 10 * np.cos(2 * np.pi * year / 365)
                   + 2 * rng.standard_normal(n))
    load = 1000 + 300 * (np.exp(-(hod - 8) ** 2 / 8) + np.exp(-(hod - 19) ** 2 / 8))
    load = load - 100 * (week > 4) + 150 * (np.cos(2 * np.pi * year / 365) + 1)
    load += 20 * np.abs(temperature - 15)
    load *= np.where(np.isin(year, (0, 358)), 0.7, 1.0)
    load *= np.where(rng.random(n) < 0.001, 1.3, 1.0)
    return np.maximum(np.maximum(load, 0) + 20 * rng.standard_normal(n), 0)


def _tsi(rng, n):
    from scipy.signal import lfilter
    from statsmodels.tsa.arima_process import arma_generate_sample

    x = np.arange(n) / max(n - 1, 1)
    size = rng.uniform(0.5, 5.0)
    kind = rng.integers(0, 6)
    if kind == 1:
        trend = size * x
    elif kind == 2:
        rate = rng.uniform(0.5, 3.0) * rng.choice((-1, 1))
        trend = size * np.expm1(rate * x) / np.expm1(rate)
    elif kind == 3:
        k, m = rng.uniform(5, 15), rng.uniform(0.25, 0.75)
        trend = size / (1 + np.exp(-k * (x - m)))
    elif kind == 4:
        knots = np.concatenate(([0.0], np.sort(rng.uniform(0.1, 0.9, rng.integers(1, 5))), [1.0]))
        trend = np.interp(x, knots, rng.uniform(-size, size, knots.size))
    elif kind == 5:
        trend = size * (1 - np.exp(-x / rng.uniform(0.15, 0.5)))
    else:
        trend = np.zeros(n)
    trend += rng.uniform(-1, 1)
    season = np.zeros(n)
    t = np.arange(n)
    for _ in range(rng.integers(0, 3)):
        period = rng.choice((7, 12, 24, 52))
        amplitude = np.exp(rng.uniform(np.log(0.2), np.log(2.0)))
        phase = 2 * np.pi * t / period + rng.uniform(0, 2 * np.pi)
        wave = np.sin(phase)
        if rng.random() < 0.5:
            wave += 0.5 * np.sin(2 * phase) + 0.25 * np.sin(3 * phase)
        if rng.random() < 0.3:
            wave *= 1 + 0.3 * np.sin(2 * np.pi * t / n)
        season += amplitude * wave
    structure = trend * (1 + season) if rng.random() < 0.3 else trend + season
    spread = structure.std() or 1.0
    ratio = np.exp(rng.uniform(np.log(0.05), np.log(0.5)))
    noise_kind = rng.integers(0, 5)
    if noise_kind == 1:
        phi = rng.uniform(0.2, 0.9)
        noise = arma_generate_sample([1, -phi], [1], n, distrvs=rng.standard_normal)
    elif noise_kind == 2:
        noise = _garch_noise(rng, n)
    elif noise_kind == 3:
        noise = rng.standard_t(rng.uniform(3, 10), n)
    elif noise_kind == 4:
        noise = rng.laplace(0, 1, n)
    else:
        noise = lfilter([1.0], [1.0], rng.standard_normal(n))
    noise = noise / (noise.std() or 1.0)
    scale = np.exp(rng.uniform(np.log(0.5), np.log(5.0)))
    return scale * (structure + ratio * spread * noise)


def _stationary_ar(rng, order):
    while True:  # redraw until the roots lie outside the unit circle
        phi = rng.uniform(-0.9, 0.9, order)
        if np.all(np.abs(np.roots(np.concatenate(([1.0], -phi)))) < 1):
            return phi


def _mar(rng, n, burn_in=100):
    k = int(rng.integers(1, 4))
    orders = rng.integers(1, 4, k)
    phis = [_stationary_ar(rng, int(p)).tolist() for p in orders]
    weights = rng.dirichlet(np.ones(k))
    intercepts = rng.normal(0, 0.5, k).tolist()
    sigmas = rng.uniform(0.1, 1.0, k).tolist()
    comps = rng.choice(k, n + burn_in, p=weights).tolist()
    z = rng.standard_normal(n + burn_in).tolist()
    x = [0.0, 0.0, 0.0]
    for t, c in enumerate(comps):  # each step follows its own drawn component
        value = intercepts[c] + sigmas[c] * z[t]
        for j, a in enumerate(phis[c]):
            value += a * x[-1 - j]
        x.append(value)
    out = np.array(x[3 + burn_in:])
    return (out - out.mean()) / (out.std() or 1.0)


MAKERS = (_random_walk, _seasonal, _garch, _energy_load, _tsi, _mar)


def _patterns(rng, values):
    n = values.size
    # amounts in units of the series' scale: the robust deviation of its steps
    scale = 1.4826 * np.median(np.abs(np.diff(values))) or 1.0
    cps = np.sort((n * rng.uniform(0.1, 0.9, 2)).astype(np.int64))
    for p in cps:
        values[p:] += scale * rng.uniform(-5, 5)
    anom = np.sort(rng.choice(n, int(0.01 * n), replace=False))
    kinds = (rng.random(anom.size) < 0.5).astype(np.int8)  # spike or dip
    values[anom] += scale * np.where(kinds == 0, 5.0, -5.0)
    miss = np.sort(rng.choice(n, int(0.02 * n), replace=False))
    values[miss] = np.nan
    return {"values": values, "cp_indices": cps, "anom_indices": anom, "anom_kinds": kinds,
            "miss_indices": miss, "scale": scale}


def run_user_loop(n=LOOP_SERIES, seed=0):
    rng = np.random.default_rng(seed)
    out = []
    for kind in rng.choice(len(MAKERS), n, p=WEIGHTS).tolist():
        out.append(_patterns(rng, MAKERS[kind](rng, int(rng.integers(256, 1025)))))
    return out


def _best(func, repeats):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        func()
        best = min(best, time.perf_counter() - t0)
    return best


def _against_loop(repeats):
    run_stream()  # warm up: imports, pools
    run_user_loop(10)
    ours = _best(run_stream, repeats)
    peer = _best(run_user_loop, max(1, min(repeats, 3)))
    ours_rate, peer_rate = N_SERIES / ours, LOOP_SERIES / peer
    return Row("", ours=f"{ours_rate:,.0f} series/s", peer=f"{peer_rate:,.0f} series/s",
               figure=ours_rate / peer_rate, figure_suffix="×",
               note=f"stream of {N_SERIES} vs loop of {LOOP_SERIES} series")


STEP = 0.01  # seconds per batch of the consumer, outside the interpreter lock


def _overlap(repeats):
    batches = -(-N_SERIES // BATCH)
    alone = _best(run_stream, repeats)
    both = _best(lambda: run_stream(lambda batch: time.sleep(STEP)), repeats)
    serial = alone + batches * STEP
    return Row("", ours=format_seconds(both), peer=format_seconds(serial),
               figure=serial / both, figure_suffix="×",
               note=f"{batches} batches, {STEP * 1e3:g} ms each: stream + consumer "
                    f"vs stream alone + consumer alone")


CASES = [
    Case(f"stream: mixture of 6 kinds, {N_SERIES} series 256-1024 +patterns vs native "
         "generate_multi_batch", run_stream, run_native, target="≥ 0.7", speedup=True,
         per_item=(N_SERIES, "series")),
    Measure("stream: mixture vs a user's NumPy/statsmodels loop (series/s)", _against_loop,
            target="≥ 50"),
    Measure(f"stream: overlap with a consumer ({STEP * 1e3:g} ms per batch)", _overlap,
            target="≥ 1.3"),
]
