"""The report as one self-contained HTML page: figures are embedded PNG data
URIs, styles are inline, nothing is fetched and nothing runs."""

from __future__ import annotations

import base64
from html import escape
from typing import Any

from tidemark.augmentation import FEATURE_NAMES
from tidemark.reporting.periods import __doc__ as PERIODS_DOC

MAX_UNCOVERED_ROWS = 25

STYLE = """
body { font: 14px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: #222;
       max-width: 1000px; margin: 24px auto; padding: 0 16px; background: #fff; }
h1 { font-size: 22px; margin-bottom: 4px; } h2 { font-size: 18px; margin-top: 32px;
     border-bottom: 1px solid #ddd; padding-bottom: 4px; } h3 { font-size: 15px; }
.sub { color: #555; margin-top: 0; }
.cards { display: flex; flex-wrap: wrap; gap: 12px; margin: 16px 0; }
.card { border: 1px solid #ddd; border-radius: 6px; padding: 10px 14px; min-width: 150px; }
.card b { display: block; font-size: 24px; } .card span { color: #555; font-size: 12px; }
.warn { background: #fff4e0; border-left: 4px solid #ff7f0e; padding: 8px 12px; }
table { border-collapse: collapse; margin: 8px 0 16px; font-size: 13px; }
th, td { border-bottom: 1px solid #e5e5e5; padding: 3px 10px; text-align: right; }
th.t, td.t { text-align: left; }
th { background: #f5f5f5; } img { max-width: 100%; height: auto; display: block; }
.defs dt { font-weight: 600; margin-top: 8px; } .defs dd { margin-left: 16px; }
pre { background: #f7f7f7; padding: 8px; overflow-x: auto; font-size: 12px; }
"""


def _num(x: Any, digits: int = 3) -> str:
    if x is None:
        return "–"
    if isinstance(x, bool):
        return "yes" if x else "no"
    if isinstance(x, int):
        return f"{x:,}"
    if isinstance(x, float):
        if x != 0 and (abs(x) >= 1e5 or abs(x) < 1e-3):
            return f"{x:.{digits}g}"
        return f"{x:.{digits}f}"
    return escape(str(x))


def _pct(x: float | None) -> str:
    return "–" if x is None else f"{100 * x:.1f} %"


def _period(p: int | None) -> str:
    return "none" if p is None else str(p)


def _img(png: bytes | None, alt: str) -> str:
    if not png:
        return ""
    data = base64.b64encode(png).decode("ascii")
    return f'<img src="data:image/png;base64,{data}" alt="{escape(alt)}">'


def _table(head: list[str], rows: list[list[str]], text_columns: int = 1) -> str:
    """Numbers right-aligned; the first text_columns columns hold text."""
    def cell(tag: str, k: int, c: str) -> str:
        return f'<{tag} class="t">{c}</{tag}>' if k < text_columns else f"<{tag}>{c}</{tag}>"

    th = "".join(cell("th", k, h) for k, h in enumerate(head))
    body = "".join("<tr>" + "".join(cell("td", k, c) for k, c in enumerate(r)) + "</tr>"
                   for r in rows)
    return f"<table><thead><tr>{th}</tr></thead><tbody>{body}</tbody></table>"


def _card(value: str, label: str) -> str:
    return f'<div class="card"><b>{value}</b><span>{escape(label)}</span></div>'


def _header(s: dict[str, Any]) -> str:
    ds, ref = s["dataset"], s["reference"]
    sub = f"dataset <code>{escape(ds['path'])}</code>"
    sub += (f" against <code>{escape(ref['source'])}</code>" if ref
            else " (no reference: the dataset alone)")
    cards = [_card(_num(ds["n_series"]), "synthetic series"),
             _card(_num(len(ds["groups"])), "generator groups")]
    if ref:
        cov = s["scopes"][0]["coverage"]
        cards.insert(0, _card(_pct(s["coverage"]), "coverage of the reference"))
        cards.append(_card(_num(ref["n_series"]), "reference series"))
        if cov.get("threshold") is not None:
            cards.append(_card(_num(cov["threshold"]), "tau (median synthetic NN distance)"))
    cards.append(_card(_period(s["period"]["whole_dataset"]), "seasonal period"))
    out = [f"<h1>tidemark report</h1><p class=sub>{sub}; tidemark {escape(s['tidemark_version'])}</p>",
           f'<div class="cards">{"".join(cards)}</div>']
    out += [f'<p class="warn">{escape(w)}</p>' for w in s["warnings"]]
    if ref and ref.get("notes"):
        out += [f"<p>Reference: {escape(n)}.</p>" for n in ref["notes"]]
    return "".join(out)


def _periods(s: dict[str, Any]) -> str:
    p = s["period"]
    rows = [[escape("whole dataset"), escape(p["source"]), _period(p["whole_dataset"])]]
    rows += [[escape(g["group"]), escape(g["source"]), _period(g["period"])] for g in p["groups"]]
    return ("<h2>Seasonal period</h2><p>The features of both sides use the same seasonal "
            "period.</p>" + _table(["scope", "chosen from", "period"], rows, text_columns=2))


def _distances(s: dict[str, Any], figures: dict[str, bytes]) -> str:
    if s["reference"] is None:
        return ""
    scope = s["scopes"][0]
    rows = []
    for name in FEATURE_NAMES:
        f = scope["features"][name]
        rows.append([name, _num(f["ks"]), _num(f["wasserstein"]),
                     _num(f["synthetic"].get("median")), _num(f["reference"].get("median")),
                     _num(f["synthetic"]["undefined"]), _num(f["reference"]["undefined"])])
    table = _table(["feature", "KS", "Wasserstein (std.)", "median, synthetic",
                    "median, reference", "undefined, synthetic", "undefined, reference"], rows)
    per_group = ""
    if len(s["scopes"]) > 2:
        head = ["feature"] + [escape(sc["name"]) for sc in s["scopes"]]
        body = [[name] + [_num(sc["features"][name]["ks"]) for sc in s["scopes"]]
                for name in FEATURE_NAMES]
        per_group = "<h3>KS statistic per group</h3>" + _table(head, body)
    return ("<h2>Distances per feature</h2><p>Whole dataset against the reference; "
            "0 means identical distributions.</p>" + table
            + _img(figures.get("distances"), "KS statistic per feature") + per_group)


def _map(s: dict[str, Any], figures: dict[str, bytes]) -> str:
    if s["map"] is None:
        return ("<h2>Feature map</h2><p>No map: fewer than two features are defined for "
                "most series.</p>")
    out = ["<h2>Feature map</h2>", _img(figures.get("map"), "feature map")]
    cov = s["scopes"][0]["coverage"]
    if s["reference"] is not None:
        if cov["value"] is None:
            out.append(f"<p>No coverage: {escape(cov.get('reason', ''))}.</p>")
        else:
            out.append(f"<p>{_num(cov['n_covered'])} of {_num(cov['reference_used'])} reference "
                       f"series have a synthetic series within tau = {_num(cov['threshold'])} "
                       f"(coverage {_pct(cov['value'])}); features used: "
                       f"{escape(', '.join(cov['features_used']))}"
                       + (f"; left out: {escape(', '.join(cov['features_left_out']))}"
                          if cov["features_left_out"] else "") + ".</p>")
        rows = [[escape(u["name"]), _num(u["distance"]), escape(u["nearest_item_id"])]
                for u in s["uncovered"][:MAX_UNCOVERED_ROWS]]
        if rows:
            more = len(s["uncovered"]) - len(rows)
            out.append("<h3>Reference series no synthetic series comes near</h3>"
                       + _table(["reference series", "distance to nearest synthetic",
                                 "nearest synthetic series (item id)"], rows)
                       + (f"<p>... and {more:,} more (all in the JSON summary).</p>" if more > 0
                          else ""))
    return "".join(out)


def _distributions(s: dict[str, Any], figures: dict[str, bytes]) -> str:
    out = ["<h2>Feature distributions</h2>"]
    for k, scope in enumerate(s["scopes"]):
        if k == 1:
            out.append("<h3>Per generator group</h3>")
        cov = scope["coverage"]
        line = f"{scope['n_series']:,} series, period {_period(scope['period'])}"
        if s["reference"] is not None and cov["value"] is not None:
            line += f", coverage {_pct(cov['value'])}"
        out.append(f"<p><b>{escape(scope['name'])}</b>: {line}</p>")
        out.append(_img(figures.get(f"hist{k}"), f"feature distributions, {scope['name']}"))
    return "".join(out)


def _labels(s: dict[str, Any]) -> str:
    rows = []
    for r in s["labels"]:
        rows.append([escape(r["group"]), _num(r["series"]), _num(r["values"]),
                     f"{_pct(r['anomaly_rate'])} ({_pct(r['configured_anomaly_fraction'])})",
                     f"{_pct(r['missing_rate'])} ({_pct(r['configured_missing_rate'])})",
                     f"{_num(r['changepoints_per_series'], 2)} "
                     f"({_num(r['configured_changepoints_per_series'])})",
                     _num(r["other_non_finite"])])
    return ("<h2>Labels</h2><p>Achieved rates, configured ones in parentheses: anomalies and "
            "missing values per value, changepoints per series.</p>"
            + _table(["group", "series", "values", "anomalies", "missing", "changepoints",
                      "other non-finite values"], rows))


NOTE_LABELS = {
    "series": "series",
    "with_missing_values": "with missing values (features of the observed part)",
    "no_observed_values": "no observed value (no features)",
    "fewer_than_3_observed": "fewer than 3 observed values (no features)",
    "constant": "constant (features 0 where defined)",
    "shorter_than_2_periods": "shorter than two periods (seasonal features undefined)",
}


def _series(s: dict[str, Any]) -> str:
    head = ["series"]
    columns = []
    for scope in s["scopes"]:
        for side, counts in scope["series"].items():
            if side == "reference" and scope["group"] is not None:
                continue  # the reference is the same for every group
            head.append(escape(f"{scope['name']}, {side}"))
            columns.append(counts)
    keys = [k for k in NOTE_LABELS if any(k in c for c in columns)]
    rows = [[escape(NOTE_LABELS[k])] + [_num(c.get(k)) for c in columns] for k in keys]
    return "<h2>Series worth knowing about</h2>" + _table(head, rows)


def _definitions(s: dict[str, Any]) -> str:
    items = "".join(f"<dt>{escape(k)}</dt><dd>{escape(v)}</dd>"
                    for k, v in s["definitions"].items())
    return (f'<h2>Definitions</h2><dl class="defs">{items}</dl>'
            f"<h3>Seasonal period of a frequency</h3><pre>{escape(PERIODS_DOC or '')}</pre>")


def render(summary: dict[str, Any], figures: dict[str, bytes]) -> str:
    body = "".join([_header(summary), _map(summary, figures), _distances(summary, figures),
                    _distributions(summary, figures), _labels(summary), _series(summary),
                    _periods(summary), _definitions(summary)])
    title = escape(f"tidemark report: {summary['dataset']['path']}")
    return (f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
            f"<title>{title}</title><style>{STYLE}</style></head><body>{body}</body></html>\n")
