"""The report of an estimate's folder (olgsim estimate): the objective of
every evaluation, the moments against the data with their error bars, the
sensitivity of the estimates to the moments as a heat map, the tables of the
estimates, the moments, the correlations and the test of fit, and the
identification warnings at the top.

    /usr/bin/python3 scripts/report.py ESTIMATE_DIR

writes ESTIMATE_DIR/figures/estimate_*.png and ESTIMATE_DIR/report.html.
"""

import html
import json
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from sweep_report import STYLE as SWEEP_STYLE  # noqa: E402

STYLE = SWEEP_STYLE + """
p.warning { color: #a00; font-weight: bold; }
"""

Z95 = 1.959963984540054
STEP_COLOURS = {"first": "tab:blue", "second": "tab:orange", "gauss_newton": "tab:green"}


def short(x, digits=6):
    if x is None or (isinstance(x, float) and np.isnan(x)):
        return ""
    if isinstance(x, (float, np.floating)):
        return f"{x:.{digits}g}"
    return str(x)


def table(head, rows):
    out = ["<table><tr>" + "".join(f"<th>{html.escape(h)}</th>" for h in head) + "</tr>"]
    for r in rows:
        out.append("<tr>" + "".join(f"<td>{c}</td>" for c in r) + "</tr>")
    return "".join(out) + "</table>"


def load_estimate(folder):
    """estimate.json, the trace (evaluations.csv) and moments.csv (None when absent)."""
    with open(os.path.join(folder, "estimate.json"), encoding="utf-8") as f:
        meta = json.load(f)
    trace = pd.read_csv(os.path.join(folder, "evaluations.csv"), float_precision="round_trip")
    mpath = os.path.join(folder, "moments.csv")
    moments = pd.read_csv(mpath, float_precision="round_trip") if os.path.exists(mpath) else None
    return meta, trace, moments


def objective_figure(trace, out_dir):
    ok = trace["status"] == "ok"
    fig, ax = plt.subplots(figsize=(11, 5), layout="constrained")
    x = np.arange(1, len(trace) + 1)
    for step, colour in STEP_COLOURS.items():
        sel = ok & (trace["step"] == step)
        if sel.any():
            ax.scatter(x[sel], trace.loc[sel, "objective"], color=colour, s=22, zorder=3,
                       label={"first": "first step", "second": "second step (optimal weighting)",
                              "gauss_newton": "Gauss-Newton step"}[step])
    if (~ok).any():
        ax.scatter(x[~ok], trace.loc[~ok, "objective"], color="red", marker="x", s=30,
                   label="penalty (failed, not converged or invalid)", zorder=3)
    for step in ("first", "second"):
        sel = trace["step"] == step
        if sel.any():
            best = trace["objective"].where(ok & sel).cummin()
            ax.step(x[sel], best[sel], where="post", color=STEP_COLOURS[step], lw=1.2)
    ax.set_yscale("log")
    ax.set_xlabel("evaluation, in the order asked")
    ax.set_ylabel("objective g'Wg")
    ax.set_title("The objective of every evaluation (the lines: the best so far in each step)")
    ax.legend(fontsize=8)
    name = "estimate_objective.png"
    fig.savefig(os.path.join(out_dir, name))
    plt.close(fig)
    return name


def moments_figure(meta, moments, out_dir):
    n = len(moments)
    cov = np.array(meta["data_covariance"], dtype=float)
    data_se = np.sqrt(np.diag(cov))
    fig, axes = plt.subplots(1, n, figsize=(2.4 * n + 1, 4), layout="constrained", squeeze=False)
    for i, (_, r) in enumerate(moments.iterrows()):
        ax = axes[0][i]
        ax.errorbar([0], [r["data"]], yerr=[Z95 * data_se[i]], fmt="o", color="black", capsize=6,
                    label="data, 95 % interval")
        err = r["standard_error"] if pd.notna(r["standard_error"]) else 0.0
        ax.errorbar([1], [r["model"]], yerr=[Z95 * err], fmt="s", color="tab:blue", capsize=6,
                    label="model at the estimate, 95 % interval of the difference")
        ax.set_xlim(-0.7, 1.7)
        ax.set_xticks([0, 1], ["data", "model"])
        ax.set_title(r["figure"], fontsize=9)
        t = r["t"]
        ax.set_xlabel(f"t = {t:.2f}" if pd.notna(t) else "t: none")
    axes[0][0].legend(fontsize=7, loc="best")
    fig.suptitle("The moments against the data")
    name = "estimate_moments.png"
    fig.savefig(os.path.join(out_dir, name))
    plt.close(fig)
    return name


def sensitivity_figure(meta, out_dir):
    s = meta["sensitivity"]
    m = np.array(s["per_standard_error"], dtype=float)
    se = np.array([meta["standard_errors"][k] for k in s["rows"]], dtype=float)
    shown = m / se[:, None]  # in units of each parameter's standard error
    fig, ax = plt.subplots(figsize=(1.6 * len(s["columns"]) + 3, 0.9 * len(s["rows"]) + 2),
                           layout="constrained")
    lim = np.nanmax(np.abs(shown)) or 1.0
    im = ax.imshow(shown, cmap="RdBu_r", vmin=-lim, vmax=lim, aspect="auto")
    ax.grid(False)
    ax.set_xticks(range(len(s["columns"])), s["columns"], rotation=30, ha="right", fontsize=8)
    ax.set_yticks(range(len(s["rows"])), s["rows"], fontsize=8)
    for i in range(shown.shape[0]):
        for j in range(shown.shape[1]):
            ax.text(j, i, f"{m[i, j]:.3g}", ha="center", va="center", fontsize=7)
    fig.colorbar(im, ax=ax, label="move of the parameter, in its standard errors")
    ax.set_title("Sensitivity: how far each estimate moves when a data moment rises by its se")
    name = "estimate_sensitivity.png"
    fig.savefig(os.path.join(out_dir, name))
    plt.close(fig)
    return name


def report(folder):
    meta, trace, moments = load_estimate(folder)
    out_dir = os.path.join(folder, "figures")
    os.makedirs(out_dir, exist_ok=True)
    body = [f"<h1>olgsim estimate: {html.escape(os.path.abspath(folder))}</h1>"]
    body.append(f"<p>Status: {html.escape(meta['status'])}; {meta['evaluations']} evaluations, "
                f"{meta['economies']} economies; {html.escape(meta['weighting'])} weighting, "
                f"{meta['replications']} replications, {meta['noise_seeds']} noise seeds.</p>")
    for w in meta.get("warnings", []):
        body.append(f'<p class="warning">Warning: {html.escape(w)}</p>')

    est, se = meta.get("estimates"), meta.get("standard_errors")
    if est:
        first = meta.get("first_step_estimates") or {}
        rows = []
        for k in meta["parameters"]:
            s = se.get(k) if se else None
            rows.append([html.escape(k), short(est[k], 8), short(s, 4),
                         short(est[k] - Z95 * s, 8) if s is not None else "",
                         short(est[k] + Z95 * s, 8) if s is not None else "", short(first.get(k), 8)])
        body.append("<h2>Estimates</h2>" + table(
            ["parameter", "estimate", "standard error", "lower 95 %", "upper 95 %", "first step"], rows))
        fit = [f"objective {short(meta['objective'])}",
               f"condition number of the scaled Jacobian {short(meta['condition_number'], 4)} "
               f"(warns above {short(meta['condition_bound'])})"]
        if meta.get("j_statistic") is not None:
            fit.append(f"J = {short(meta['j_statistic'], 5)} on {meta['j_degrees_of_freedom']} degrees of "
                       f"freedom, p = {short(meta['j_p_value'], 4)}")
        body.append("<p>" + html.escape("; ".join(fit)) + ".</p>")
    if moments is not None and len(moments):
        rows = [[html.escape(r["figure"]), short(r["data"], 8), short(r["model"], 8),
                 short(r["difference"], 4), short(r["standard_error"], 4), short(r["t"], 3)]
                for _, r in moments.iterrows()]
        body.append("<h2>Moments</h2>" + table(
            ["figure", "data", "model", "difference", "standard error", "t"], rows))
    if meta.get("correlation"):
        ks = meta["parameters"]
        rows = [[html.escape(k)] + [f"{c:.3f}" for c in row] for k, row in zip(ks, meta["correlation"])]
        body.append("<h2>Correlation of the estimates</h2>" + table([""] + ks, rows))

    figures = []
    if len(trace):
        figures.append((objective_figure(trace, out_dir),
                        "The objective of every evaluation by step; penalised points as red crosses."))
    if moments is not None and len(moments):
        figures.append((moments_figure(meta, moments, out_dir),
                        "Each data moment with its 95 % interval, and the model's at the estimate with "
                        "the 95 % interval of the difference."))
    if meta.get("sensitivity"):
        figures.append((sensitivity_figure(meta, out_dir),
                        "The sensitivity of Andrews, Gentzkow and Shapiro: the numbers are how far each "
                        "estimate moves (in its own units) when a data moment rises by one standard "
                        "error; the colour is that move in the parameter's standard errors."))
    if not figures:
        body.append('<p class="skipped">The estimate evaluated nothing yet: no figure.</p>')
    for name, caption in figures:
        body.append(f'<figure><img src="figures/{name}" alt="{html.escape(name)}">'
                    f"<figcaption>{html.escape(caption)}</figcaption></figure>")
    page = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>olgsim estimate report</title>"
            f"<style>{STYLE}</style></head><body>\n" + "\n".join(body) + "\n</body></html>\n")
    with open(os.path.join(folder, "report.html"), "w", encoding="utf-8") as f:
        f.write(page)
    return len(figures)
