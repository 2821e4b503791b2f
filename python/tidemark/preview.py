"""A picture of a few series of a dataset with their labels marked.

Up to eight series get a panel each (values, changepoints as dashed lines,
anomalies as red dots, missing stretches shaded).  More series share one
plot, each scaled into a band of its own and drawn as collections: a
picture of hundreds of series takes about a second, not the minute that
hundreds of panels (axes, ticks, layout) would.
"""

from __future__ import annotations

from pathlib import Path

import numpy as np

from tidemark.errors import require
from tidemark.io.files import atomic_path

PANELS = 8  # beyond this, series share one plot in bands


def _pyplot():
    matplotlib = require("matplotlib", "plot", "tidemark preview")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def image_formats() -> list[str]:
    """The file suffixes the image writer knows (png, pdf, svg ...)."""
    plt = _pyplot()
    fig = plt.figure()
    try:
        return sorted(fig.canvas.get_supported_filetypes())
    finally:
        plt.close(fig)


def spread_indices(plan, n: int) -> list[int]:
    """``n`` positions of the file taken in turn from each generator group: the
    first of each group, then the second of each, and so on."""
    from tidemark.ordering import order_of

    window = set(range(min(plan.total, 8 * n * len(plan.groups))))
    for group, start in zip(plan.groups, plan.starts):  # grouped files: each group's first
        window.update(range(start, start + min(n, group.n_series)))
    positions = np.array(sorted(window), dtype=np.int64)
    groups, _ = order_of(plan.counts, plan.seed, plan.order).locate(positions)
    queues = [positions[groups == g].tolist() for g in range(len(plan.groups))]
    out: list[int] = []
    k = 0
    while len(out) < n and any(k < len(q) for q in queues):
        out += [q[k] for q in queues if k < len(q)][:n - len(out)]
        k += 1
    return out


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
    """Draw the series ``indices`` of ``dataset`` into the image ``output``:
    one panel per series (values, changepoints as dashed vertical lines,
    anomalies marked by kind, a level shift's extent shaded, missing
    stretches shaded), or bands of one plot for many series."""
    plt = _pyplot()
    output = Path(output)
    series = [(i, dataset.series(i)) for i in indices]
    fig = _panels(plt, series) if len(series) <= PANELS else _bands(plt, series)
    suffix = output.suffix.lstrip(".") or "png"
    try:
        with atomic_path(output) as tmp:
            fig.savefig(tmp, format=suffix, dpi=100)
    finally:
        plt.close(fig)
    return output


def _panels(plt, series):
    """One panel per series."""
    fig, axes = plt.subplots(len(series), 1, figsize=(10, 2.2 * len(series) + 0.4),
                             squeeze=False)
    for ax, (i, s) in zip(axes[:, 0], series):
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
    return fig


def _bands(plt, series):
    """Every series in a band of its own on one plot, marks drawn as collections."""
    from matplotlib.collections import LineCollection, PolyCollection
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    n = len(series)
    fig, ax = plt.subplots(figsize=(12, 0.28 * n + 1.2))
    lines, cps, missing, anom_x, anom_y, centers, labels = [], [], [], [], [], [], []
    for k, (i, s) in enumerate(series):
        base = n - 1 - k
        values = s["target"]
        finite = np.isfinite(values)
        lo, hi = (values[finite].min(), values[finite].max()) if finite.any() else (0.0, 1.0)
        y = base + 0.1 + 0.8 * (values - lo) / (hi - lo if hi > lo else 1.0)
        x = np.arange(values.size, dtype=np.float64)
        cuts = np.flatnonzero(~finite)
        for part_x, part_y in zip(np.split(x, cuts), np.split(y, cuts)):
            keep = np.isfinite(part_y)
            if keep.sum() > 1:
                lines.append(np.column_stack((part_x[keep], part_y[keep])))
        cps += [((p, base), (p, base + 1)) for p in np.unique(s["cp_indices"]).tolist()]
        anom = s["anom_indices"]
        anom_x.append(anom.astype(np.float64))
        anom_y.append(y[anom])
        missing += [((a - 0.5, base), (b + 0.5, base), (b + 0.5, base + 1), (a - 0.5, base + 1))
                    for a, b in _stretches(np.sort(s["miss_indices"]))]
        centers.append(base + 0.5)
        labels.append(f"{i} {s['generator']}")
    ax.add_collection(PolyCollection(missing, facecolors="tab:orange", alpha=0.3, lw=0))
    ax.add_collection(LineCollection(lines, colors="0.2", linewidths=0.6))
    ax.add_collection(LineCollection(cps, colors="tab:blue", linestyles="--", linewidths=0.8))
    ax.scatter(np.concatenate(anom_x), np.concatenate(anom_y), s=6, color="tab:red",
               zorder=3)
    ax.autoscale_view()
    ax.set_ylim(0, n)
    ax.set_yticks(centers, labels, fontsize=6)
    ax.set_xlabel("step", fontsize=8)
    ax.tick_params(axis="x", labelsize=7)
    ax.legend(handles=[Line2D([], [], color="tab:blue", ls="--", label="changepoint"),
                       Line2D([], [], color="tab:red", marker="o", ls="", label="anomaly"),
                       Patch(color="tab:orange", alpha=0.3, label="missing")],
              loc="lower right", bbox_to_anchor=(1.0, 1.0), ncol=3, fontsize=7,
              frameon=False)
    ax.set_title(f"{n} series, each scaled into its own band", fontsize=9, loc="left")
    fig.subplots_adjust(left=0.16, right=0.98, top=1 - 0.6 / (0.28 * n + 1.2),
                        bottom=0.5 / (0.28 * n + 1.2))
    return fig
