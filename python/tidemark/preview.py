"""A picture of a few series of a dataset with their labels marked."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from tidemark.errors import require
from tidemark.io.files import atomic_path


def _stretches(indices: np.ndarray):
    """Runs of consecutive positions as (first, last) pairs."""
    if indices.size == 0:
        return []
    breaks = np.flatnonzero(np.diff(indices) != 1)
    firsts = np.concatenate(([indices[0]], indices[breaks + 1]))
    lasts = np.concatenate((indices[breaks], [indices[-1]]))
    return list(zip(firsts.tolist(), lasts.tolist()))


# how each anomaly kind is drawn: marker and colour
KIND_STYLE = {"spike": ("^", "tab:red"), "dip": ("v", "tab:purple"),
              "level_shift": ("s", "tab:green")}


def _anomalies(ax, s, values: np.ndarray) -> None:
    """A marker per anomaly at its position, by kind; a level shift's whole
    extent shaded.  An anomaly on a missing value sits on the lower edge."""
    positions, kinds, extents = s["anom_indices"], s["anom_kinds"], s["anom_extents"]
    finite = values[np.isfinite(values)]
    floor = finite.min() if finite.size else 0.0
    for kind, (marker, colour) in KIND_STYLE.items():
        mine = kinds == kind
        if not mine.any():
            continue
        at = positions[mine]
        if kind == "level_shift":
            for a, e in zip(at.tolist(), extents[mine].tolist()):
                ax.axvspan(a - 0.5, a + e - 0.5, color=colour, alpha=0.15, lw=0)
        y = values[at]
        y = np.where(np.isnan(y), floor, y)
        ax.plot(at, y, marker, ms=5, color=colour, mfc="none" if kind == "level_shift" else colour,
                label=kind.replace("_", " "))


def draw(dataset, indices, output: Path) -> Path:
    """One panel per series: the values, changepoints as dashed vertical lines,
    anomalies marked by kind (a level shift's extent shaded), missing stretches
    shaded."""
    matplotlib = require("matplotlib", "plot", "tidemark preview")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    output = Path(output)
    fig, axes = plt.subplots(len(indices), 1, figsize=(10, 2.2 * len(indices) + 0.4),
                             squeeze=False)
    for ax, i in zip(axes[:, 0], indices):
        s = dataset.series(i)
        values = s["target"]
        x = np.arange(values.size)
        ax.plot(x, values, lw=0.8, color="0.2")
        for n, p in enumerate(np.unique(s["cp_indices"])):
            ax.axvline(p, color="tab:blue", ls="--", lw=1,
                       label="changepoint" if n == 0 else None)
        _anomalies(ax, s, values)
        for n, (a, b) in enumerate(_stretches(np.sort(s["miss_indices"]))):
            ax.axvspan(a - 0.5, b + 0.5, color="tab:orange", alpha=0.3, lw=0,
                       label="missing" if n == 0 else None)
        ax.set_title(f"series {i} (item {s['item_id']}, {s['generator']}, {s['freq']}, "
                     f"scale {s['scale']:.3g})", fontsize=9, loc="left")
        ax.margins(x=0.01)
        if ax.get_legend_handles_labels()[0]:
            ax.legend(loc="lower right", bbox_to_anchor=(1.0, 1.0), fontsize=7, ncol=5,
                      frameon=False, borderaxespad=0.1)
    fig.tight_layout()
    suffix = output.suffix.lstrip(".") or "png"
    with atomic_path(output) as tmp:
        fig.savefig(tmp, format=suffix, dpi=100)
    plt.close(fig)
    return output
