"""The report's figures as PNG bytes (matplotlib, without pyplot: no global
state, so a notebook's own backend and figures are left alone)."""

from __future__ import annotations

import io
from typing import Any

import numpy as np

from tidemark.augmentation import FEATURE_NAMES
from tidemark.errors import require

SYNTHETIC = "#1f77b4"
REFERENCE = "#ff7f0e"
UNCOVERED = "#d62728"
GROUP_COLOURS = ("#1f77b4", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#17becf",
                 "#bcbd22", "#7f7f7f")
DPI = 80
MAX_NAMED = 12  # uncovered reference series named on the map


def _figure(width: float, height: float) -> Any:
    # fixed margins: a layout engine would draw every figure twice
    require("matplotlib", "report", "tidemark report")
    from matplotlib.figure import Figure

    return Figure(figsize=(width, height), dpi=DPI)


def _png(fig: Any) -> bytes:
    buf = io.BytesIO()
    fig.savefig(buf, format="png", dpi=DPI, metadata={"Software": None})
    return buf.getvalue()


def histograms(features: dict[str, Any], title: str, with_reference: bool) -> bytes:
    """One panel per feature: the synthetic and the reference densities on shared bins."""
    from matplotlib.ticker import MaxNLocator

    fig = _figure(12, 7.2)
    axes = fig.subplots(3, 4)
    fig.subplots_adjust(left=0.015, right=0.985, bottom=0.05, top=0.89, hspace=0.42, wspace=0.1)
    for ax, name in zip(axes.flat, FEATURE_NAMES):
        entry = features[name]
        hist = entry["histogram"]
        edges = np.asarray(hist["edges"])
        if edges.size:
            ax.stairs(hist["synthetic"], edges, fill=True, color=SYNTHETIC, alpha=0.45,
                      label="synthetic")
            if with_reference and hist["reference"] is not None:
                ax.stairs(hist["reference"], edges, color=REFERENCE, lw=1.8, label="reference")
        else:
            ax.text(0.5, 0.5, "undefined", ha="center", va="center", transform=ax.transAxes,
                    color="0.4")
        label = name
        if with_reference and entry.get("ks") is not None:
            label += f"  (KS {entry['ks']:.2f})"
        ax.set_title(label, fontsize=9)
        ax.tick_params(labelsize=7)
        ax.xaxis.set_major_locator(MaxNLocator(5))
        ax.ticklabel_format(axis="x", style="sci", scilimits=(-3, 4))
        ax.xaxis.get_offset_text().set_fontsize(7)
        ax.set_yticks([])
    handles, labels = axes.flat[0].get_legend_handles_labels()
    if handles:
        fig.legend(handles, labels, loc="upper right", ncol=2, fontsize=9, frameon=False)
    fig.suptitle(title, fontsize=11, x=0.015, y=0.985, ha="left")
    return _png(fig)


def distance_bars(scopes: list[dict[str, Any]]) -> bytes:
    """The KS statistic of every feature, one bar per scope."""
    fig = _figure(12, 3.6)
    ax = fig.subplots()
    fig.subplots_adjust(left=0.06, right=0.99, bottom=0.25, top=0.9)
    x = np.arange(len(FEATURE_NAMES))
    width = 0.8 / max(len(scopes), 1)
    for k, scope in enumerate(scopes):
        ks = [scope["features"][n].get("ks") for n in FEATURE_NAMES]
        heights = [np.nan if v is None else v for v in ks]
        colour = "0.25" if k == 0 else GROUP_COLOURS[(k - 1) % len(GROUP_COLOURS)]
        ax.bar(x + (k - (len(scopes) - 1) / 2) * width, heights, width, color=colour,
               label=scope["name"])
    ax.set_xticks(x, FEATURE_NAMES, rotation=25, ha="right", fontsize=8)
    ax.set_ylim(0, 1)
    ax.set_ylabel("KS statistic", fontsize=9)
    ax.tick_params(labelsize=8)
    ax.legend(fontsize=8, frameon=False, ncol=min(len(scopes), 4))
    ax.set_title("distance between the synthetic and the reference feature distributions",
                 fontsize=10, loc="left")
    return _png(fig)


def feature_map(points: dict[str, Any], group_names: list[str], title: str) -> bytes:
    """Synthetic series (a sample, by group) and reference series in the plane
    of the first two principal components; uncovered reference series marked."""
    fig = _figure(9, 6.4)
    ax = fig.subplots()
    fig.subplots_adjust(left=0.09, right=0.98, bottom=0.09, top=0.94)
    synth = np.asarray(points["synthetic"]["xy"]).reshape(-1, 2)
    groups = np.asarray(points["synthetic"]["group"], dtype=np.int64)
    for g, name in enumerate(group_names):
        mine = groups == g
        if mine.any():
            ax.scatter(synth[mine, 0], synth[mine, 1], s=6, alpha=0.35, lw=0,
                       color=GROUP_COLOURS[g % len(GROUP_COLOURS)], label=f"synthetic: {name}")
    ref = points.get("reference")
    if ref is not None:
        xy = np.asarray(ref["xy"]).reshape(-1, 2)
        covered = np.asarray(ref["covered"], dtype=bool)
        ax.scatter(xy[covered, 0], xy[covered, 1], s=30, color=REFERENCE,
                   edgecolor="black", lw=0.5, label="reference, covered")
        if (~covered).any():
            ax.scatter(xy[~covered, 0], xy[~covered, 1], s=60, marker="X", color=UNCOVERED,
                       edgecolor="black", lw=0.5, label="reference, no synthetic series near")
            names = ref["names"]
            for i in np.flatnonzero(~covered)[:MAX_NAMED]:
                ax.annotate(str(names[i])[:24], xy[i], xytext=(4, 4), textcoords="offset points",
                            fontsize=7, color="0.2")
    var = points["explained_variance"]
    ax.set_xlabel(f"first principal component ({100 * var[0]:.0f} % of the variance)", fontsize=9)
    ax.set_ylabel(f"second principal component ({100 * var[1]:.0f} %)", fontsize=9)
    ax.tick_params(labelsize=8)
    ax.legend(fontsize=8, frameon=False, loc="best", markerscale=1.5)
    ax.set_title(title, fontsize=10, loc="left")
    return _png(fig)
