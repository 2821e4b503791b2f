"""Digest of every batch code's output: one SHA-256 per code over the values
and labels of N series (catalog defaults, length 256, every pattern step).

Run as a script (`python tests/math_digest.py N`) it prints one line per code,
`code digest`; tests compare two runs made under different libm settings."""

from __future__ import annotations

import hashlib
import sys

import numpy as np

from tidemark.catalog import CATALOG
from tidemark.description import plan_from_config
from tidemark.generation import LABELS, generate_chunk

PATTERNS = {
    "changepoints": True, "num_changepoints": 2, "changepoint_type": "mixed",
    "anomalies": True, "anomaly_types": ["spike", "dip", "level_shift"],
    "anomaly_fraction": 0.02,
    # The seasonal pattern takes a sine per point.
    "missing_data": True, "missing_pattern": "seasonal", "missing_rate": 0.05,
    "missing_seasonal_period": 12,
}


def digests(n_series: int, seed: int = 26) -> dict[int, str]:
    config = {
        "seed": seed, "patterns": PATTERNS,
        "generators": [{"type": name, "n_series": n_series, "length": 256}
                       for name in CATALOG],
    }
    plan = plan_from_config(config)
    chunk = generate_chunk(plan, 0, n_series * len(CATALOG))
    out = {}
    for g, spec in enumerate(CATALOG.values()):
        lo, hi = g * n_series, (g + 1) * n_series
        h = hashlib.sha256(chunk.values[chunk.offsets[lo]:chunk.offsets[hi]].tobytes())
        for name in LABELS:
            flat, counts = chunk.labels[name]
            ends = np.concatenate([[0], np.cumsum(counts)])
            h.update(flat[ends[lo]:ends[hi]].tobytes())
            h.update(counts[lo:hi].tobytes())
        out[spec.gen_type] = h.hexdigest()
    return out


if __name__ == "__main__":
    for code, digest in digests(int(sys.argv[1])).items():
        print(code, digest)
