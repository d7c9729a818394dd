"""The report of a calibration folder: the objective of every evaluation, the
free parameters the search tried, each target figure against the model's at
the start and at the best point, the tables of the search, and an HTML page.

    /usr/bin/python3 scripts/report.py CALIBRATION_DIR

writes CALIBRATION_DIR/figures/calibration_*.png and CALIBRATION_DIR/report.html.
"""

import html
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from olgsim_results import load_calibration, summary_only  # noqa: E402
from sweep_report import STYLE as SWEEP_STYLE  # noqa: E402

STYLE = SWEEP_STYLE + """
tr.best td { background: #e5f5e0; font-weight: bold; }
"""

LOCAL_COLOURS = plt.cm.tab10(np.arange(10))


def short(x, digits=6):
    if x is None or (isinstance(x, float) and np.isnan(x)):
        return ""
    if isinstance(x, (float, np.floating)):
        return f"{x:.{digits}g}"
    return str(x)


def groups(trace):
    """(label, rows, colour, marker) for the start, the Sobol points and each local search."""
    out = [("start", trace[trace["stage"] == "start"], "black", "*"),
           ("Sobol points", trace[trace["stage"] == "sobol"], "0.55", "o")]
    local = trace[trace["stage"] == "local"]
    for k, s in enumerate(sorted(local["search"].unique())):
        out.append((f"local search {s}", local[local["search"] == s], LOCAL_COLOURS[k % 10], "o"))
    return out


def objective_figure(trace, out_dir):
    ok = trace["status"] == "ok"
    fig, ax = plt.subplots(figsize=(11, 5), layout="constrained")
    for label, rows, colour, marker in groups(trace[ok]):
        if len(rows):
            ax.scatter(rows.index, rows["objective"], color=colour, marker=marker,
                       s=70 if marker == "*" else 22, label=label, zorder=3)
    bad = trace[~ok]
    if len(bad):
        ax.scatter(bad.index, bad["objective"], color="red", marker="x", s=30,
                   label="penalty (failed, not converged or invalid)", zorder=3)
    best = trace["objective"].where(ok).cummin().ffill()
    ax.step(trace.index, best, where="post", color="tab:green", lw=1.5, label="best so far")
    last_global = trace[trace["stage"] != "local"].index.max()
    ax.axvline(last_global + 0.5, color="0.7", ls="--", lw=1)
    positive = trace["objective"][trace["objective"] > 0]
    if len(positive) and positive.max() / positive.min() > 30:
        ax.set_yscale("log")
    ax.set_xlabel("evaluation")
    ax.set_ylabel("objective")
    ax.set_title("Objective of every evaluation: the global batch left of the dashed line, "
                 "then the local searches", loc="left")
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8)
    name = "calibration_objective.png"
    fig.savefig(os.path.join(out_dir, name), dpi=100, bbox_inches="tight", pad_inches=0.1)
    plt.close(fig)
    return name


def parameters_figure(trace, out_dir):
    free = trace.attrs["free"]
    best = trace.attrs["best"]
    fig, axes = plt.subplots(len(free), 1, figsize=(11, 2.6 * len(free) + 0.6), sharex=True,
                             layout="constrained", squeeze=False)
    for ax, f in zip(axes[:, 0], free):
        key = f["key"]
        for label, rows, colour, marker in groups(trace):
            if len(rows):
                ax.scatter(rows.index, rows[key], color=colour, marker=marker,
                           s=70 if marker == "*" else 18, label=label, zorder=3)
        for bound in ("lower", "upper"):
            if bound in f:
                ax.axhline(f[bound], color="0.6", ls=":", lw=1)
        if best is not None:
            ax.axhline(best["parameters"][key], color="tab:green", lw=1, label="best")
        ax.set_ylabel(key)
    axes[0, 0].legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8)
    axes[-1, 0].set_xlabel("evaluation")
    fig.suptitle("The free parameters of every evaluation, within their bounds (dotted)")
    name = "calibration_parameters.png"
    fig.savefig(os.path.join(out_dir, name), dpi=100, bbox_inches="tight", pad_inches=0.1)
    plt.close(fig)
    return name


def moments_figure(trace, out_dir):
    """Each target against the model's figure at the start and at the best point."""
    best, start = trace.attrs["best"], trace.attrs["start"]
    moments = best["moments"]
    starts = {m["figure"]: m["model"] for m in (start or {}).get("moments", [])}
    fig, axes = plt.subplots(1, len(moments), figsize=(max(8.0, 3.4 * len(moments) + 0.8), 4.4),
                             layout="constrained", squeeze=False)
    for ax, m in zip(axes[0], moments):
        points = [("start", starts.get(m["figure"]), "0.55"), ("best", m["model"], "tab:green")]
        points = [p for p in points if p[1] is not None]
        ax.axhline(m["target"], color="tab:blue", ls="--", lw=1.5, label=f"target {m['target']:.4g}")
        for i, (label, v, colour) in enumerate(points):
            ax.plot([i], [v], marker="o", ms=9, color=colour, ls="none")
            ax.annotate(f"{v:.4g}", (i, v), ha="left", va="center", fontsize=9,
                        xytext=(8, 0), textcoords="offset points")
        ax.set_xticks(range(len(points)), [p[0] for p in points])
        ax.set_xlim(-0.5, len(points) - 0.3)
        vals = [p[1] for p in points] + [m["target"]]
        pad = (max(vals) - min(vals)) * 0.15 or abs(m["target"]) * 0.02 or 0.01
        ax.set_ylim(min(vals) - pad, max(vals) + pad)
        ax.legend(loc="best", fontsize=8)
        dev = m.get("relative_deviation")
        ax.set_title(f"{m['figure']}\nbest {100 * dev:+.2f} % of the target, weight {m['weight']:g}"
                     if dev is not None else m["figure"], fontsize=9)
    fig.suptitle(f"The targets (dashed) against the model at the start and at the best point\n"
                 f"(evaluation {best['evaluation']}, objective {best['objective']:.4g})", fontsize=10)
    name = "calibration_moments.png"
    fig.savefig(os.path.join(out_dir, name), dpi=100)
    plt.close(fig)
    return name


def table(head, rows, classes=None):
    out = ['<div class="wide"><table>', "<tr>" + "".join(f"<th>{html.escape(h)}</th>" for h in head) + "</tr>"]
    for i, r in enumerate(rows):
        cls = f' class="{classes[i]}"' if classes and classes[i] else ""
        out.append(f"<tr{cls}>" + "".join(f"<td>{c}</td>" for c in r) + "</tr>")
    out.append("</table></div>")
    return "\n".join(out)


def report(folder):
    """Writes the report of the calibration in `folder`; returns the number of figures."""
    trace = load_calibration(folder)
    meta = trace.attrs["summary"]
    best, start = trace.attrs["best"], trace.attrs["start"]
    out_dir = os.path.join(folder, "figures")
    os.makedirs(out_dir, exist_ok=True)
    counts = trace["status"].value_counts()
    body = [f"<h1>olgsim calibration: {html.escape(trace.attrs['folder'])}</h1>"]
    facts = [f"{len(trace)} evaluations of {trace['point_id'].nunique()} points"]
    if meta:
        facts.append(f"status {meta.get('status')} ({meta.get('ended')})")
        invocations = meta.get("invocations") or []
        if len(invocations) > 1:
            # A resumed calibration: what it cost in all, then the last invocation.
            facts.append(f"{meta.get('total_runs', 0)} runs in {meta.get('total_wall_seconds', 0):.0f} s "
                         f"over {len(invocations)} invocations; the last, {meta['runs_now']} runs in "
                         f"{meta['wall_seconds']:.0f} s")
        elif meta.get("wall_seconds"):
            facts.append(f"{meta['runs_now']} runs in {meta['wall_seconds']:.0f} s, "
                         f"{meta['runs_per_minute']:.3g} runs a minute")
    facts.append(", ".join(f"{counts.get(s, 0)} {s}" for s in ("ok", "not_converged", "failed", "invalid")))
    body.append("<p>" + html.escape("; ".join(facts)) + ".</p>")
    if meta.get("objective"):
        body.append("<p>Objective: " + html.escape(meta["objective"]) + ".</p>")
    pruned = sum(summary_only(os.path.join(folder, "points", pid)) for pid in trace["point_id"].dropna().unique())
    if pruned:
        body.append('<p class="skipped">' + html.escape(
            f"{pruned} of {trace['point_id'].nunique()} points" + " kept only their summary (--keep summary): their folders hold the summary, iterations.csv, the log and the files of opt-in analyses, not the series, statistics, grids or policies that stacking the statistics by age and report.py on a point need.") + "</p>")

    # The parameters and the moments, at the start and at the best point.
    rows = []
    for f in trace.attrs["free"]:
        k = f["key"]
        rows.append([html.escape(k), short(f.get("lower")), short(f.get("upper")),
                     short(start["parameters"][k] if start else None, 8),
                     short(best["parameters"][k] if best else None, 8)])
    body.append("<h2>Free parameters</h2>" + table(["parameter", "lower", "upper", "start", "best"], rows))
    if best is not None:
        starts = {m["figure"]: m for m in (start or {}).get("moments", [])}
        rows = []
        for m in best["moments"]:
            s = starts.get(m["figure"], {})
            rows.append([html.escape(m["figure"]), short(m["target"]), short(m["weight"]),
                         short(s.get("model"), 8), short(m["model"], 8),
                         f"{100 * m['relative_deviation']:+.3f} %"])
        body.append("<h2>Targets</h2>" + table(["figure", "target", "weight", "start", "best",
                                                "best against target"], rows))
        body.append(f"<p>The best point is evaluation {best['evaluation']}, "
                    f'<a href="{html.escape(best["folder"])}/summary.txt">{html.escape(best["folder"])}</a>, '
                    'its parameter file <a href="best.toml">best.toml</a>.</p>')

    drawn = 0
    figures = [] if trace.empty else [(objective_figure, "The objective of every evaluation by stage; penalised points as red "
                                  "crosses; the green line is the best objective so far."),
               (parameters_figure, "The values of the free parameters the search evaluated, by stage; "
                                   "the green line is the best point.")]
    if trace.empty:
        body.append('<p class="skipped">The search evaluated nothing yet: no figure.</p>')
    elif best is not None:
        figures.append((moments_figure, "Each target figure against the model's at the starting point and "
                                        "at the best point, with the relative deviation of the best."))
    else:
        body.append('<p class="skipped">No evaluation gave an objective: no best point, no figure of the '
                    "moments.</p>")
    for draw, caption in figures:
        name = draw(trace, out_dir)
        drawn += 1
        body.append(f'<figure><img src="figures/{name}" alt="{html.escape(name)}">'
                    f"<figcaption>{html.escape(caption)}</figcaption></figure>")

    searches = meta.get("local_searches", [])
    if searches:
        rows = [[str(s["search"]), str(s["wave"]), str(s["seed_evaluation"]), short(s["blend"]),
                 str(s["evaluations"]), short(s["best_objective"]), html.escape(s["end"])] for s in searches]
        body.append("<h2>Local searches</h2>" + table(
            ["search", "wave", "seed evaluation", "blend", "evaluations", "best objective", "end"], rows))

    cols = [c for c in trace.columns]
    rows, classes = [], []
    best_eval = best["evaluation"] if best else None
    for ev, r in trace.iterrows():
        cells = [str(ev)]
        for c in cols:
            v = r[c]
            if c == "point_id" and isinstance(v, str) and v:
                cells.append(f'<a href="points/{html.escape(v)}/summary.txt">{html.escape(v)}</a>')
            elif pd.isna(v):
                cells.append("")
            else:
                cells.append(html.escape(short(v, 8)))
        rows.append(cells)
        classes.append("best" if ev == best_eval else "" if r["status"] == "ok" else "bad")
    body.append("<h2>Every evaluation</h2>" + table(["evaluation"] + cols, rows, classes))
    page = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>olgsim calibration report</title>"
            f"<style>{STYLE}</style></head><body>\n" + "\n".join(body) + "\n</body></html>\n")
    with open(os.path.join(folder, "report.html"), "w", encoding="utf-8") as f:
        f.write(page)
    return drawn
