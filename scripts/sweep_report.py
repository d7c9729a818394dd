"""The report of a sweep folder: one figure per swept parameter with the
headline figures against it (one line per value of the other swept
parameters), the table of every point, and an HTML page. The figures drawn
are the moments among the headline figures sweep.json declares (the loop's
records, such as converged, are in the table), each titled with its meaning.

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

from olgsim_results import load_sweep  # noqa: E402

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
