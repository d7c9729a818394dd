"""The report of a sweep folder: one figure per swept parameter with the
headline figures against it (one line per value of the other swept
parameters), the table of every point, and an HTML page. The figures drawn
are the moments among the headline figures sweep.json declares (the loop's
records, such as converged, are in the table), each titled with its meaning.
Points that wrote the analyses add, per swept parameter, their impulse
responses (one line per point, coloured by the parameter) and their Gini
coefficients against it, read from each point's summary.json.

    /usr/bin/python3 scripts/report.py SWEEP_DIR

writes SWEEP_DIR/figures/sweep_*.png and SWEEP_DIR/report.html.
"""

import html
import math
import os
import re
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from olgsim_results import Run, load_sweep  # noqa: E402

COLUMNS = 4   # panels per row


def panels(table):
    """The panels of each figure: (column of sweep.csv, title) for every
    headline figure that is a moment, in the order the program declares them."""
    kinds = table.attrs.get("kinds", {})
    meaning = table.attrs.get("meaning", {})
    names = [n for n in table.attrs["figures"]
             if kinds.get(n, "moment") == "moment" and table[n].dtype.kind == "f"]
    return [(n, "\n".join(textwrap.wrap(f"{n}: {meaning[n]}" if n in meaning else n, 38)))
            for n in names]

STYLE = """
body { font-family: sans-serif; max-width: 1250px; margin: 1em auto; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1em 0; font-size: 0.85em; }
td, th { border: 1px solid #ccc; padding: 2px 6px; text-align: right; }
td:first-child, th:first-child { text-align: left; font-family: monospace; }
tr.bad td { background: #fde8e8; }
figure { margin: 1.5em 0; }
img { max-width: 100%; }
figcaption { font-size: 0.95em; color: #444; }
.skipped { color: #a00; }
.wide { overflow-x: auto; }
"""


def varying(table, columns):
    """The columns that take more than one value."""
    return [c for c in columns if table[c].nunique(dropna=True) > 1]


def file_name(column):
    return "sweep_" + re.sub(r"[^A-Za-z0-9]+", "_", column).strip("_") + ".png"


def value_text(x):
    if isinstance(x, (float, np.floating)):
        return f"{x:.6g}"
    return str(x)


def figure_for(table, column, others, out_dir):
    """The headline figures against `column`, one line per combination of the
    values of `others` (the other swept columns that vary)."""
    ok = table[table["status"] == "complete"]
    if not others:
        groups = [((), ok)]
    else:
        groups = list(ok.groupby(others if len(others) > 1 else others[0], sort=True))
    colours = plt.cm.viridis(np.linspace(0, 0.9, max(len(groups), 1)))
    shown = panels(table)
    rows = max(1, math.ceil(len(shown) / COLUMNS))
    fig, axes = plt.subplots(rows, COLUMNS, figsize=(13, 2.9 * rows + 0.6), sharex=True,
                             layout="constrained", squeeze=False)
    for ax in axes.flat[len(shown):]:
        ax.set_visible(False)
    for ax, (fig_col, label) in zip(axes.flat, shown):
        for (key, g), colour in zip(groups, colours):
            g = g.sort_values(column)
            key = key if isinstance(key, tuple) else (key,)
            name = ", ".join(f"{o} = {value_text(v)}" for o, v in zip(others, key)) or "all points"
            ax.plot(g[column], g[fig_col], marker="o", ms=4, lw=1.2, color=colour, label=name)
        ax.set_title(label, loc="left", fontsize=8)
    for ax in axes.flat[max(0, len(shown) - COLUMNS):len(shown)]:
        ax.set_xlabel(column)
        ax.xaxis.set_tick_params(labelbottom=True)
    handles, labels = axes[0][0].get_legend_handles_labels()
    if others:
        fig.legend(handles, labels, loc="center left", bbox_to_anchor=(1.0, 0.5))
    lines = f" (one line per value of {', '.join(others)})" if others else ""
    fig.suptitle(f"Headline figures of the sweep against {column}{lines}")
    name = file_name(column)
    fig.savefig(os.path.join(out_dir, name), dpi=100, bbox_inches="tight", pad_inches=0.1)
    plt.close(fig)
    return name


# The responses drawn from each point's summary.json (irf.response.up), and
# the figures whose Gini coefficients (distribution.<figure>.gini) are drawn.
IRF_PANELS = [("productivity", "productivity"), ("K", "capital K"), ("Y", "output Y"),
              ("C", "consumption C"), ("R", "gross return R"), ("w", "wage w"),
              ("rental_price", "rental price"), ("L", "labour L"),
              ("ownership_rate_type1", "ownership, type 1"), ("ownership_rate_type2", "ownership, type 2"),
              ("debt_type1", "debt, type 1"), ("debt_type2", "debt, type 2")]
GINI_FIGURES = ("net_worth", "financial_wealth", "consumption", "housing")


def point_summaries(table):
    """The summary.json of every complete point that has one, by point_id."""
    out = {}
    for pid, row in table[table["status"] == "complete"].iterrows():
        sub = row["folder"] if "folder" in row and isinstance(row["folder"], str) else f"points/{pid}"
        folder = os.path.join(table.attrs["folder"], sub)
        if os.path.isdir(folder):
            s = Run(folder).summary
            if s is not None:
                out[pid] = s
    return out


def irf_figure_for(table, column, summaries, out_dir):
    """The up-shock responses of every point that traced them, one line per
    point, coloured by its value of `column`; None without any."""
    points = [(pid, s["irf"]["response"]["up"]) for pid, s in summaries.items()
              if s.get("irf", {}).get("response", {}).get("up")]
    if not points:
        return None
    values = [float(table.loc[pid, column]) for pid, _ in points]
    lo, hi = min(values), max(values)
    cmap = matplotlib.colors.ListedColormap(plt.cm.viridis(np.linspace(0, 0.9, 256)))
    norm = matplotlib.colors.Normalize(lo, hi if hi > lo else lo + 1)
    fig, axes = plt.subplots(3, 4, figsize=(13, 8.2), sharex=True, layout="constrained")
    for ax, (name, label) in zip(axes.flat, IRF_PANELS):
        for (pid, up), v in sorted(zip(points, values), key=lambda pv: pv[1]):
            path = up.get(name) or []
            q = [i for i, x in enumerate(path) if x is not None]
            ax.plot(q, [path[i] for i in q], lw=1.1, color=cmap(norm(v)))
        ax.axhline(0, color="grey", lw=0.7)
        ax.set_title(label, loc="left", fontsize=9)
    for ax in axes[-1]:
        ax.set_xlabel("periods after the shock")
    axes[0][0].set_ylabel("% of the baseline")
    fig.colorbar(plt.cm.ScalarMappable(cmap=cmap, norm=norm), ax=axes, shrink=0.6, label=column)
    fig.suptitle(f"Impulse responses to an up shock of every point, by {column}")
    name = "sweep_irf_" + re.sub(r"[^A-Za-z0-9]+", "_", column).strip("_") + ".png"
    fig.savefig(os.path.join(out_dir, name), dpi=100, bbox_inches="tight", pad_inches=0.1)
    plt.close(fig)
    return name


def gini_figure_for(table, column, others, summaries, out_dir):
    """The Gini coefficients of every point that described its distribution
    against `column`, one line per combination of the other swept values;
    None without any."""
    rows = [dict({c: table.loc[pid, c] for c in [column, *others]},
                 **{f: s["distribution"].get(f, {}).get("gini") for f in GINI_FIGURES})
            for pid, s in summaries.items() if s.get("distribution")]
    if not rows:
        return None
    frame = pd.DataFrame(rows)
    for f in GINI_FIGURES:
        frame[f] = pd.to_numeric(frame[f], errors="coerce")
    groups = [((), frame)] if not others else list(frame.groupby(others if len(others) > 1 else others[0]))
    colours = plt.cm.viridis(np.linspace(0, 0.9, max(len(groups), 1)))
    fig, axes = plt.subplots(1, len(GINI_FIGURES), figsize=(13, 3.3), layout="constrained", sharex=True)
    for ax, f in zip(axes, GINI_FIGURES):
        for (key, g), c in zip(groups, colours):
            g = g.sort_values(column)
            key = key if isinstance(key, tuple) else (key,)
            label = ", ".join(f"{o} = {value_text(v)}" for o, v in zip(others, key)) or "all points"
            ax.plot(g[column], g[f], marker="o", ms=4, lw=1.2, color=c, label=label)
        ax.set_title(f"Gini coefficient: {f.replace('_', ' ')}", loc="left", fontsize=9)
        ax.set_xlabel(column)
    if others:
        handles, labels = axes[0].get_legend_handles_labels()
        fig.legend(handles, labels, loc="center left", bbox_to_anchor=(1.0, 0.5))
    name = "sweep_gini_" + re.sub(r"[^A-Za-z0-9]+", "_", column).strip("_") + ".png"
    fig.savefig(os.path.join(out_dir, name), dpi=100, bbox_inches="tight", pad_inches=0.1)
    plt.close(fig)
    return name


def table_html(table):
    cols = ["point_id"] + [c for c in table.columns if c not in ("backend", "where", "folder")]
    out = ['<div class="wide"><table>', "<tr>" + "".join(f"<th>{html.escape(c)}</th>" for c in cols) + "</tr>"]
    for pid, row in table.iterrows():
        cls = "" if row["status"] == "complete" else ' class="bad"'
        cells = []
        for c in cols:
            if c == "point_id":
                link = f"points/{pid}/summary.txt"
                cells.append(f'<a href="{html.escape(link)}">{html.escape(pid)}</a>')
                continue
            v = row[c]
            if pd.isna(v):
                cells.append("")
            elif isinstance(v, (bool, np.bool_)):
                cells.append("yes" if v else "no")
            elif isinstance(v, (float, np.floating)):
                cells.append(f"{v:.6g}")
            else:
                cells.append(html.escape(str(v)))
        out.append(f"<tr{cls}>" + "".join(f"<td>{c}</td>" for c in cells) + "</tr>")
    out.append("</table></div>")
    return "\n".join(out)


def report(folder):
    """Writes the report of the sweep in `folder`; returns the number of figures."""
    table = load_sweep(folder)
    out_dir = os.path.join(folder, "figures")
    os.makedirs(out_dir, exist_ok=True)
    swept = table.attrs["swept"]
    moving = varying(table, swept)
    counts = table["status"].value_counts()
    body = [f"<h1>olgsim sweep: {html.escape(table.attrs['folder'])}</h1>",
            "<p>" + html.escape(f"{len(table)} points: " + ", ".join(
                f"{counts.get(s, 0)} {s}" for s in ("complete", "failed", "incomplete", "pending")))
            + ". Swept: " + html.escape(", ".join(swept) or "nothing") + ".</p>"]
    pruned = table.attrs.get("summary_only", [])
    if pruned:
        body.append('<p class="skipped">' + html.escape(
            f"{len(pruned)} of {counts.get('complete', 0)} complete points kept only their summary "
            "(--keep summary): the table and these figures come from their summaries; their folders "
            "hold the summary, iterations.csv, the log and the files of opt-in analyses, not the "
            "series, statistics, grids or policies that stacking the statistics by age "
            "(load_sweep(..., statistics=True)) and report.py on a point need.") + "</p>")
    drawn = 0
    if (table["status"] == "complete").sum() == 0:
        body.append('<p class="skipped">No point has a complete result: no figure.</p>')
    else:
        for column in moving:
            others = [c for c in moving if c != column]
            name = figure_for(table, column, others, out_dir)
            drawn += 1
            body.append(f'<figure><img src="figures/{name}" alt="{html.escape(name)}">'
                        "<figcaption>" + html.escape(
                            f"The headline figures of every complete point against {column}, "
                            "from each point's summary.json; the meaning of each is in its panel "
                            "and under Columns below.")
                        + "</figcaption></figure>")
    summaries = point_summaries(table) if moving else {}
    for column in moving:
        others = [c for c in moving if c != column]
        irf = irf_figure_for(table, column, summaries, out_dir)
        gini = gini_figure_for(table, column, others, summaries, out_dir)
        for name, caption in ((irf, f"The impulse responses to an up shock (percent of the baseline) of every "
                                    f"point that traced them, coloured by {column}, from each point's "
                                    "summary.json (irf.response.up)."),
                              (gini, f"The Gini coefficients of every point that described its distribution "
                                     f"against {column}, from each point's summary.json (distribution.*.gini).")):
            if name is None:
                continue
            drawn += 1
            body.append(f'<figure><img src="figures/{name}" alt="{html.escape(name)}">'
                        f"<figcaption>{html.escape(caption)}</figcaption></figure>")
    body.append("<h2>Every point</h2>")
    body.append(table_html(table))
    meaning = table.attrs.get("meaning", {})
    if meaning:
        body.append("<h3>Columns</h3><ul>" + "".join(
            f"<li><b>{html.escape(k)}</b>: {html.escape(v)}</li>" for k, v in meaning.items()) + "</ul>")
    page = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>olgsim sweep report</title>"
            f"<style>{STYLE}</style></head><body>\n" + "\n".join(body) + "\n</body></html>\n")
    with open(os.path.join(folder, "report.html"), "w", encoding="utf-8") as f:
        f.write(page)
    return drawn
