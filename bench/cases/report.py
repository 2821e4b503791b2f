"""`tidemark report` end to end: 100,000 series of length 512 against 1,000
reference series, against what a user would otherwise write: comparable
features per series with NumPy, pandas and statsmodels.

Ours is the whole command in a fresh process (imports, reading, features,
distances, coverage, figures, HTML and JSON).  The peer computes only the
features, the bulk of the work, of 2,000 of the series in a fresh process;
its loop time is scaled to the 101,000 series (its imports, distances and
figures are not counted, in its favour)."""

import subprocess
import sys
import tempfile
import time
from functools import cache
from pathlib import Path

from harness import Measure, Row, format_seconds, missing_modules

N_SERIES, LENGTH, N_REFERENCE = 100_000, 512, 1_000
N_PEER = 2_000
PERIOD = 7

REFERENCE = """
import sys
import numpy as np, pandas as pd
rng = np.random.default_rng(0)
t = np.arange({length})
cols = {{}}
for k in range({n}):
    season = np.sin(2 * np.pi * t / {period} + rng.uniform(0, 6)) * rng.uniform(0, 2)
    cols[f"s{{k}}"] = season + rng.normal(size=t.size).cumsum() * rng.uniform(0, 1) + rng.normal(size=t.size)
pd.DataFrame(cols).to_csv(sys.argv[1], index=False)
"""

PEER = """
import sys, time
import numpy as np, pandas as pd
from statsmodels.tsa.seasonal import seasonal_decompose
from statsmodels.tsa.stattools import acf

P = {period}

def features(x):
    x = x[np.isfinite(x)]
    z = (x - x.mean()) / x.std()
    parts = seasonal_decompose(z, period=P, extrapolate_trend="freq")
    trend, season, resid = parts.trend, parts.seasonal, parts.resid
    strength = lambda part: max(0.0, 1 - resid.var() / (part + resid).var())
    a = acf(z, nlags=max(10, P), fft=True)
    power = np.abs(np.fft.rfft(z)[1:]) ** 2
    q = power[power > 0] / power.sum()
    e = resid - resid.mean()
    n = e.size
    loo = (np.sum(e ** 2) - n / (n - 1) * e ** 2) / (n - 1)
    rolling = pd.Series(z).rolling(P)
    m, v = rolling.mean().to_numpy()[P - 1:], rolling.var(ddof=0).to_numpy()[P - 1:]
    med = np.median(z)
    return [-(q * np.log(q)).sum() / np.log(power.size), strength(trend), strength(season),
            a[1], np.sum(a[1:11] ** 2), acf(np.diff(z), nlags=1)[1], a[P], loo.var(),
            z[:n // P * P].reshape(-1, P).var(axis=1).var(), np.abs(m[P:] - m[:-P]).max(),
            np.abs(v[P:] - v[:-P]).max(), np.count_nonzero((z[:-1] <= med) != (z[1:] <= med))]

data = np.load(sys.argv[1])
values, offsets = data["target"].astype(np.float64), data["target_offsets"]
t0 = time.perf_counter()
rows = [features(values[offsets[i]:offsets[i + 1]]) for i in range({n})]
print(time.perf_counter() - t0)
"""


@cache
def _inputs():
    tmp = Path(tempfile.mkdtemp(prefix="tidemark-bench-report-"))
    data, reference = tmp / "data.npz", tmp / "reference.csv"
    subprocess.run([sys.executable, "-m", "tidemark", "generate", "--generator", "random_walk",
                    "--generator", f"seasonal:seasonality_period={PERIOD}", "--n-series",
                    str(N_SERIES // 2), "--length", str(LENGTH), "--seed", "1",
                    "--anomaly-fraction", "0.01", "--missing-rate", "0.02", "-o", str(data),
                    "-q"], check=True, capture_output=True)
    subprocess.run([sys.executable, "-c",
                    REFERENCE.format(length=LENGTH, n=N_REFERENCE, period=PERIOD),
                    str(reference)], check=True)
    return tmp, data, reference


def _ours() -> float:
    tmp, data, reference = _inputs()
    t0 = time.perf_counter()
    subprocess.run([sys.executable, "-m", "tidemark", "report", str(data), "--reference",
                    str(reference), "-o", str(tmp / "report.html"), "--json",
                    str(tmp / "report.json")], check=True, capture_output=True)
    return time.perf_counter() - t0


def _peer() -> float:
    _, data, _ = _inputs()
    out = subprocess.run([sys.executable, "-c", PEER.format(period=PERIOD, n=N_PEER),
                          str(data)], check=True, capture_output=True, text=True).stdout
    return float(out.split()[-1]) * (N_SERIES + N_REFERENCE) / N_PEER


def _report(repeats: int) -> Row:
    missing = missing_modules(("scipy", "matplotlib", "pandas"))
    if missing:
        return Row("", ours="error", note="needs " + ", ".join(missing))
    peer_missing = missing_modules(("statsmodels",))
    runs = max(1, min(repeats, 2))
    ours, peer = float("inf"), float("inf")
    for _ in range(runs):  # alternating, best of two
        ours = min(ours, _ours())
        if not peer_missing:
            peer = min(peer, _peer())
    if peer_missing:
        return Row("", ours=format_seconds(ours), peer="peer not installed",
                   note="needs statsmodels")
    return Row("", ours=format_seconds(ours), peer=format_seconds(peer), figure=ours / peer,
               note=f"whole report vs the peer's features alone (scaled from {N_PEER:,} "
                    f"series); budget 60 s")


CASES = [
    Measure(f"report {N_SERIES:,} x {LENGTH} vs {N_REFERENCE:,} reference series, end to end "
            f"vs per-series statsmodels/pandas features", _report, target="≤ 0.1"),
]
