"""Generators without a batch code, run from a description on worker threads,
against the loop a user would write over the Python function; and the preview
of many series against one panel per series."""

import os
import tempfile

import numpy as np

from harness import Case

from tidemark.description import plan_from_config
from tidemark.domain import daily_active_users, iot_sensor
from tidemark.generation import generate_chunk
from tidemark.seeds import series_words

N_SERIES = 2_000
LENGTH = 1_000


def _plan(name):
    return plan_from_config({"seed": 7, "generators": [
        {"type": name, "n_series": N_SERIES, "length": LENGTH}]})


IOT, DAU = _plan("iot_sensor"), _plan("daily_active_users")
WORDS = [int(w) for w in series_words(7, 0, N_SERIES)[:, 1]]


def _loop(function):
    values = np.empty(N_SERIES * LENGTH)
    for i, seed in enumerate(WORDS):
        out = function(LENGTH, seed=seed)
        values[i * LENGTH:(i + 1) * LENGTH] = out[0] if isinstance(out, tuple) else out
    return values


CASES = [
    Case(f"description iot_sensor {N_SERIES}x{LENGTH} (threads) vs loop over the function",
         lambda: generate_chunk(IOT, 0, N_SERIES), lambda: _loop(iot_sensor),
         per_item=(N_SERIES, "series")),
    Case(f"description daily_active_users {N_SERIES}x{LENGTH} (threads) vs loop",
         lambda: generate_chunk(DAU, 0, N_SERIES), lambda: _loop(daily_active_users),
         per_item=(N_SERIES, "series")),
]


# --- the preview of 200 series: bands on one plot against 200 panels ---------------------

def _dataset():
    from tidemark.cli import main

    path = os.path.join(tempfile.mkdtemp(prefix="tidemark-bench-"), "d.npz")
    main(["generate", "--generator", "random_walk", "--generator", "seasonal", "--n-series",
          "100", "--length", "300", "--anomaly-fraction", "0.02", "--missing-rate", "0.05",
          "-q", "-o", path])
    return path


def _preview_ours():
    from tidemark.cli import main

    main(["preview", _PREVIEW[0], "-n", "200", "-o", _PREVIEW[0] + ".png"])


def _preview_panels():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    import tidemark

    data = tidemark.load_dataset(_PREVIEW[0])
    fig, axes = plt.subplots(200, 1, figsize=(10, 2.2 * 200 + 0.4), squeeze=False)
    for ax, i in zip(axes[:, 0], range(200)):
        s = data.series(i)
        ax.plot(s["target"], lw=0.8)
        ax.plot(s["anom_indices"], s["target"][s["anom_indices"]], "o", ms=4)
        ax.set_title(f"series {i} ({s['generator']})", fontsize=9, loc="left")
    fig.tight_layout()
    fig.savefig(_PREVIEW[0] + ".panels.png", dpi=100)
    plt.close(fig)


_PREVIEW = []


class _Lazy(Case):
    def run(self, repeats):
        if not _PREVIEW:
            _PREVIEW.append(_dataset())
        return super().run(repeats)


CASES.append(_Lazy("tidemark preview -n 200 vs 200 matplotlib panels", _preview_ours,
                   _preview_panels, requires=("matplotlib",), max_repeats=1))
