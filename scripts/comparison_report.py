"""The report page of a comparison folder written by `olgsim compare RUN_A
RUN_B --output-dir DIR`: the consumption-equivalent variation of economy B
against economy A by patience type and income state (a figure and a table),
every headline figure of the two runs side by side, and the warnings.

    /usr/bin/python3 scripts/report.py DIR

writes DIR/figures/cev.png, DIR/figures/comparison_figures.png and
DIR/report.html.
"""

import csv
import html
import json
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from report import STYLE  # noqa: E402  (the page of one run)

# The loop's records among the figures: side by side in the table, not drawn.
LOOP_FIGURES = ("converged", "iterations", "final_distance")


def load(folder):
    """comparison.json and the rows of comparison.csv (figure, a, b, difference)."""
    with open(os.path.join(folder, "comparison.json"), encoding="utf-8") as f:
        comparison = json.load(f)
    with open(os.path.join(folder, "comparison.csv"), newline="", encoding="utf-8") as f:
        rows = [{"figure": r["figure"], "a": float(r["a"]), "b": float(r["b"]),
                 "difference": float(r["difference"])} for r in csv.DictReader(f)]
    return comparison, rows


def fig_cev(comparison, out):
    groups = comparison["cev"]
    fig, ax = plt.subplots(figsize=(7, 4))
    types = sorted({g["type"] for g in groups})
    width = 0.8 / max(1, max(g["income_state"] for g in groups))
    for g in groups:
        x = types.index(g["type"]) + (g["income_state"] - 1) * width - 0.4 + width / 2
        ax.bar(x, g["cev"], width * 0.9, color=plt.cm.viridis(0.15 + 0.3 * (g["income_state"] - 1)),
               label=f"income state {g['income_state']}" if g["type"] == types[0] else None)
    for t in comparison["cev_by_type"]:
        i = types.index(t["type"]) if t["type"] in types else None
        if i is not None:
            ax.hlines(t["cev"], i - 0.45, i + 0.45, colors="black", linewidth=1.5,
                      label="type mean" if i == 0 else None)
    ax.axhline(0, color="grey", linewidth=0.8)
    ax.set_xticks(range(len(types)), [f"patience type {t}" for t in types])
    ax.set_ylabel("consumption-equivalent variation (%)")
    ax.set_title(f"B against A: mean {comparison['cev_mean']:.4f} %", loc="left", fontsize=10)
    ax.legend(fontsize=8, loc="best")
    name = "cev.png"
    fig.savefig(os.path.join(out, name), bbox_inches="tight", dpi=100)
    plt.close(fig)
    return name


def fig_figures(rows, out):
    """The headline moments of B in percent of A's."""
    moments = [r for r in rows if r["figure"] not in LOOP_FIGURES and not r["figure"].startswith("entry_value")
               and r["a"] != 0]
    fig, ax = plt.subplots(figsize=(7, 0.3 * len(moments) + 1.2))
    names = [r["figure"] for r in moments]
    change = [100 * r["difference"] / abs(r["a"]) for r in moments]
    ax.barh(range(len(moments)), change, color=["#3a7" if c >= 0 else "#c55" for c in change])
    ax.set_yticks(range(len(moments)), names, fontsize=8)
    ax.invert_yaxis()
    ax.axvline(0, color="grey", linewidth=0.8)
    ax.set_xlabel("B - A, percent of A")
    name = "comparison_figures.png"
    fig.savefig(os.path.join(out, name), bbox_inches="tight", dpi=100)
    plt.close(fig)
    return name


def number(x):
    return f"{x:.6g}"


def report(folder):
    """Writes the report of the comparison in `folder`; returns the number of figures."""
    comparison, rows = load(folder)
    out = os.path.join(folder, "figures")
    os.makedirs(out, exist_ok=True)
    body = ["<h1>olgsim comparison</h1>",
            f"<p>Economy A: {html.escape(comparison['run_a'])}<br>Economy B: "
            f"{html.escape(comparison['run_b'])}</p>"]
    for w in comparison.get("warnings", []):
        body.append(f'<p class="skipped">Warning: {html.escape(w)}.</p>')
    body.append("<h2>Welfare of a newborn</h2>")
    body.append("<p>" + html.escape(comparison["definitions"]["cev"]) + ".</p>")
    cev_rows = "".join(
        f"<tr><td>type {g['type']}, income state {g['income_state']}</td><td>{g['weight']:.4f}</td>"
        f"<td>{number(g['value_a'])}</td><td>{number(g['value_b'])}</td><td>{g['cev']:.4f}</td></tr>"
        for g in comparison["cev"])
    type_rows = "".join(f"<tr><td><b>type {t['type']}</b></td><td>{t['weight']:.4f}</td><td></td><td></td>"
                        f"<td><b>{t['cev']:.4f}</b></td></tr>" for t in comparison["cev_by_type"])
    body.append("<table><tr><th>newborns</th><th>share</th><th>value in A</th><th>value in B</th>"
                f"<th>variation (%)</th></tr>{cev_rows}{type_rows}"
                f"<tr><td><b>all</b></td><td>1</td><td></td><td></td><td><b>{comparison['cev_mean']:.4f}</b>"
                "</td></tr></table>")
    forms = ", ".join(f"type {u['type']} {u['form']} (W = {u['consumption_weight']:.4f})"
                      for u in comparison.get("utility", []))
    body.append(f"<p>Utility forms: {html.escape(forms)}.</p>")
    names = [fig_cev(comparison, out), fig_figures(rows, out)]
    captions = ["The consumption-equivalent variation of B against A by patience type and income state "
                "(bars) and by type (lines).",
                "The headline moments of B, in percent of A's."]
    for name, caption in zip(names, captions):
        body.append(f'<figure><img src="figures/{name}" alt="{html.escape(name)}">'
                    f"<figcaption>{html.escape(caption)}</figcaption></figure>")
    body.append("<h2>Headline figures</h2>")
    table = "".join(f"<tr><td>{html.escape(r['figure'])}</td><td>{number(r['a'])}</td><td>{number(r['b'])}</td>"
                    f"<td>{number(r['difference'])}</td></tr>" for r in rows)
    body.append(f"<table><tr><th>figure</th><th>A</th><th>B</th><th>B - A</th></tr>{table}</table>")
    page = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>olgsim comparison</title>"
            f"<style>{STYLE}</style></head><body>\n" + "\n".join(body) + "\n</body></html>\n")
    with open(os.path.join(folder, "report.html"), "w", encoding="utf-8") as f:
        f.write(page)
    return len(names)
