#!/usr/bin/env python3
"""Figures and an HTML report from the output files of one olgsim run, of a
sweep, of a calibration or of an estimate.

    /usr/bin/python3 scripts/report.py [--dpi N] [RUN_DIR | SWEEP_DIR | CALIBRATION_DIR | ESTIMATE_DIR]

RUN_DIR (default: run) is the folder a run wrote into; a folder holding
sweep.csv is a sweep's, whose report is that of scripts/sweep_report.py; one
holding calibration.csv a calibration's (scripts/calibration_report.py), one
holding estimate.json an estimate's (scripts/estimation_report.py). The script writes
RUN_DIR/figures/*.png and RUN_DIR/report.html: the table of summary.json
(when the run wrote one) and every figure with a one-line caption. A figure
whose files are missing or malformed is left out and the report says why.
The grid sizes, the parameters and the periods are the run's own
(config_used.toml, T.txt, dipK.txt); the report of a run that is not
complete says so at its top.
Needs matplotlib and numpy (Debian: python3-matplotlib, python3-numpy).
"""

import argparse
import html
import importlib
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import analyses_report  # noqa: E402
from olgsim_results import NAGE, NAGG, POLICY_SLICES, RET_AGE, load_run, read_values  # noqa: E402

NCOEF = 2 * NAGG   # a rule's coefficients: the intercepts of the states, then their slopes

# Policy slices: file suffix -> (aggregate state, patience type).
SLICES = POLICY_SLICES
STATE_WORD = {1: "lowest", NAGG // 2 + 1: "middle", NAGG: "highest"}
POLICY_AGES = (1, 20, 45, 60)   # debt and house policies
LABOUR_AGES = (1, 20, 45)       # labour: working ages only

FIG_DPI = 100
plt.rcParams.update({
    "font.size": 10, "axes.titlesize": 10, "axes.labelsize": 10,
    "legend.fontsize": 9, "axes.grid": True, "grid.alpha": 0.3,
    "savefig.dpi": FIG_DPI,
})


class Missing(Exception):
    """A file a figure needs is absent or does not have the expected shape."""


class Run:
    """Reads the files of one run folder, each at most once."""

    def __init__(self, folder):
        self.folder = folder
        self._cache = {}
        self.data = load_run(folder, allow_incomplete=True)
        self.summary = self.data.summary

    @property
    def sizes(self):
        """The run's grid sizes and periods (olgsim_results.Sizes)."""
        try:
            return self.data.sizes
        except (FileNotFoundError, KeyError, ValueError) as e:
            raise Missing(f"the run's sizes are unknown: {e}") from None

    def parameter(self, table, key):
        """A parameter of the run, from config_used.toml."""
        cfg = self.data.config
        if cfg is None or key not in cfg.get(table, {}):
            raise Missing(f"config_used.toml does not give [{table}] {key}")
        return cfg[table][key]

    def path(self, name):
        return os.path.join(self.folder, name)

    def values(self, name, count=None, dtype=float):
        """The one-value-per-line file `name` as a 1-D array of `count` values."""
        key = (name, dtype)
        if key not in self._cache:
            try:
                a = read_values(self.path(name), dtype=dtype)
            except FileNotFoundError:
                raise Missing(f"{name} is missing") from None
            except ValueError as e:
                raise Missing(str(e).replace(self.path(""), "")) from None
            self._cache[key] = a
        a = self._cache[key]
        if count is not None and a.size != count:
            raise Missing(f"{name} holds {a.size} values, expected {count}")
        return a

    def series(self, name):
        """A period series: element t is period t (element 0 unused)."""
        return np.concatenate(([np.nan], self.values(name, self.sizes.periods)))

    def policy(self, kind, suffix):
        """The policy file as an array [age - 1, house node - 1, debt node - 1]."""
        try:
            return self.data.policy(kind, suffix)
        except FileNotFoundError:
            raise Missing(f"pol_{kind}_{suffix}.txt is missing") from None
        except ValueError as e:
            raise Missing(str(e).replace(self.path(""), "")) from None

    def coefficient_blocks(self, name):
        """Blocks of intermediate_coeff*.txt: (iterations, coefficients 14 x n, R^2)."""
        p = self.path(name)
        if not os.path.exists(p):
            raise Missing(f"{name} is missing")
        with open(p, encoding="ascii") as f:
            lines = [ln for ln in f.read().split("\n") if ln.strip()]
        block = NCOEF + 2
        if not lines or len(lines) % block:
            raise Missing(f"{name} holds {len(lines)} lines, not a multiple of {block}")
        its, coefs, rsq = [], [], []
        for k in range(0, len(lines), block):
            its.append(int(lines[k]))
            coefs.append([float(x) for x in lines[k + 1:k + 1 + NCOEF]])
            rsq.append(float(lines[k + block - 1]))
        return np.array(its), np.array(coefs), np.array(rsq)

    def period_states(self):
        """Aggregate state of the kept periods after the first (element t)
        from exxe.txt: row k of the regressor matrix marks the state of
        period first_kept + k."""
        z = self.sizes
        ex = self.values("exxe.txt", NCOEF * z.kept).reshape(NCOEF, z.kept)
        ind = ex[:NAGG, :z.kept - 1]
        if not np.all((ind == 0) | (ind == 1)) or not np.all(ind.sum(axis=0) == 1):
            raise Missing(f"exxe.txt: columns 1..{NAGG} are not state indicators")
        s = np.zeros(z.periods + 1, dtype=int)
        s[z.first_kept + 1:] = ind.argmax(axis=0) + 1
        return s

    def final_capital_rule(self):
        """coefK of the last regression: full precision from summary.json when
        the run wrote one, else the last block of intermediate_coeffKs.txt."""
        if self.summary is not None:
            c = self.summary["rules"]["capital"]["coefK"]
            return np.array(c, dtype=float), "summary.json"
        _, coefs, _ = self.coefficient_blocks("intermediate_coeffKs.txt")
        return coefs[-1], "intermediate_coeffKs.txt (4 decimals)"

    def initial_rules(self):
        """The rules the first iteration started from, if config_used.toml is there."""
        cfg = self.data.config
        if cfg is None:
            return None
        r = cfg.get("rules", {})
        if "coefK_init" in r and "coefL_init" in r:
            return np.array(r["coefK_init"]), np.array(r["coefL_init"])
        return None


def capital_forecasts(K, states, coefK, first_kept):
    """One-step and dynamic forecasts of the capital rule over the kept periods.

    The rule maps the capital a period starts with (formed in the previous
    period) and the period's aggregate state s into the capital formed by its
    end: K(t) = coefK(s) + coefK(7 + s) K(t - 1). The one-step forecast of
    period t uses simulated K(t - 1); the dynamic forecast starts from the
    simulated capital of the first kept period and then feeds back only its
    own values. Element t of each array is period t (NaN where there is no
    forecast)."""
    T = len(K) - 1
    one = np.full(T + 1, np.nan)
    dyn = np.full(T + 1, np.nan)
    dyn[first_kept] = K[first_kept]
    for t in range(first_kept + 1, T + 1):
        s = states[t]
        a, b = coefK[s - 1], coefK[NAGG + s - 1]
        one[t] = a + b * K[t - 1]
        dyn[t] = a + b * dyn[t - 1]
    return one, dyn


# ---------------------------------------------------------------- figures --

def save(fig, folder, name):
    fig.savefig(os.path.join(folder, name), bbox_inches="tight", pad_inches=0.1)
    plt.close(fig)
    return name


def fig_capital(run, out):
    z = run.sizes
    K = run.series("totK.txt")
    coefK, source = run.final_capital_rule()
    one, dyn = capital_forecasts(K, run.period_states(), coefK, z.first_kept)
    t = np.arange(z.first_kept, z.periods + 1)
    fig, ax = plt.subplots(figsize=(10, 4.2), layout="constrained")
    ax.plot(t, K[t], color="black", lw=1.2, label="simulated capital K")
    ax.plot(t, one[t], color="tab:blue", lw=0.8, label="one-step forecast (rule on simulated K of the period before)")
    ax.plot(t, dyn[t], color="tab:red", lw=0.8,
            label=f"dynamic forecast (rule on its own forecast, from period {z.first_kept})")
    ax.set_xlabel("period")
    ax.set_ylabel("aggregate capital K (units of output)")
    ax.set_title(f"Aggregate capital and the final capital rule, periods {z.first_kept}-{z.periods}")
    ax.legend(loc="upper left", ncol=1)
    name = save(fig, out, "capital_forecasts.png")
    return name, ("Simulated aggregate capital (totK.txt) with the one-step and the dynamic "
                  f"forecast of the last estimated capital rule (coefficients from {source}).")


def fig_forecast_errors(run, out):
    z = run.sizes
    K = run.series("totK.txt")
    coefK, _ = run.final_capital_rule()
    one, dyn = capital_forecasts(K, run.period_states(), coefK, z.first_kept)
    t = np.arange(z.first_kept, z.periods + 1)
    e_one = 100 * (one[t] - K[t]) / K[t]
    e_dyn = 100 * (dyn[t] - K[t]) / K[t]
    fig, ax = plt.subplots(figsize=(10, 4.2), layout="constrained")
    ax.axhline(0, color="grey", lw=0.8)
    ax.plot(t, e_dyn, color="tab:red", lw=0.8,
            label=f"dynamic: mean |error| {np.nanmean(abs(e_dyn)):.3f}%, max {np.nanmax(abs(e_dyn)):.3f}%")
    ax.plot(t, e_one, color="tab:blue", lw=0.8,
            label=f"one-step: mean |error| {np.nanmean(abs(e_one)):.3f}%, max {np.nanmax(abs(e_one)):.3f}%")
    ax.set_xlabel("period")
    ax.set_ylabel("forecast minus simulated K (% of simulated K)")
    ax.set_title("Errors of the final capital rule")
    ax.legend(loc="upper left")
    name = save(fig, out, "forecast_errors.png")
    return name, ("Forecast errors of the capital rule in percent of simulated capital: one-step "
                  f"(periods {z.first_kept + 1}-{z.periods}) and dynamic (periods {z.first_kept}-{z.periods}).")


def fig_prices(run, out):
    panels = [("interest.txt", "R", "interest: gross return on savings R = 1 + r, per year"),
             ("wage.txt", "w (output)", "wage: output per efficiency unit of labour"),
             ("hprice.txt", "hprice (output)", "hprice: rent of one unit of housing for a year")]
    z = run.sizes
    t = np.arange(2, z.periods + 1)
    fig, axes = plt.subplots(3, 1, figsize=(10, 7), sharex=True, layout="constrained")
    for ax, (name, label, title) in zip(axes, panels):
        x = run.series(name)
        ax.plot(t, x[t], lw=0.7, color="tab:green")
        ax.axvline(z.statistics_first, color="grey", ls=":", lw=1)
        ax.set_ylabel(label)
        ax.set_title(title, loc="left")
    fig.suptitle(f"Prices of the simulated periods 2-{z.periods} (dotted: period {z.statistics_first}, "
                 "start of the statistics window)")
    axes[-1].set_xlabel("period")
    name = save(fig, out, "prices.png")
    return name, ("The period prices of the last simulation: gross interest rate, wage per "
                  "efficiency unit and rental price of housing (interest.txt, wage.txt, hprice.txt).")


POLICY_TEXT = {
    "b": ("debt", "b'", "next debt b' (units of output; negative: savings)"),
    "h": ("house", "h'", "next house h' (housing units; 0: rents)"),
    "l": ("labour", "l", "labour l (time units; endowment lbar = {lbar:g})"),
}


def fig_policy(run, out, kind, ty):
    z = run.sizes
    nb, nh = z.NB[ty - 1], z.NH[ty - 1]
    b = run.values("b.txt", sum(z.NB))
    h = run.values("h.txt", sum(z.NH))
    bt = b[sum(z.NB[:ty - 1]):sum(z.NB[:ty])]
    ht = h[sum(z.NH[:ty - 1]):sum(z.NH[:ty])]
    ages = LABOUR_AGES if kind == "l" else POLICY_AGES
    word, symbol, what = POLICY_TEXT[kind]
    if kind == "l":
        what = what.format(lbar=run.parameter("preferences", "lbar"))
    slices = [(sfx, ia) for sfx, (ia, t) in SLICES.items() if t == ty]
    colours = plt.cm.viridis(np.linspace(0, 0.9, nh))
    fig, axes = plt.subplots(len(slices), len(ages), figsize=(2.6 * len(ages) + 1.2, 7.5),
                             sharex=True, sharey=True, layout="constrained", squeeze=False)
    for r, (sfx, ia) in enumerate(slices):
        pol = run.policy(kind, sfx)
        for c, age in enumerate(ages):
            ax = axes[r][c]
            blk = pol[age - 1]
            for jh in range(nh):
                if kind == "b":
                    y = bt[blk[jh] - 1]
                elif kind == "h":
                    y = ht[blk[jh] - 1]
                else:
                    y = blk[jh]
                label = "none (h = 0)" if ht[jh] == 0 else f"h = {ht[jh]:.3f}"
                ax.plot(bt, y, color=colours[jh], lw=1, label=label,
                        drawstyle="steps-mid" if kind == "h" else "default")
            if r == 0:
                ax.set_title(f"model age {age} (real age {age + 19})")
            if c == 0:
                ax.set_ylabel(f"{STATE_WORD[ia]} agg. state: {symbol}")
            if r == len(slices) - 1:
                ax.set_xlabel("current debt b (output)")
    handles, labels = axes[0][0].get_legend_handles_labels()
    fig.legend(handles, labels, title="current house", loc="center left", bbox_to_anchor=(1.0, 0.5))
    fig.suptitle(f"Patience type {ty}: {what}\n"
                 f"middle income state, middle capital node, last iteration ({nb} debt and {nh} house points)")
    name = save(fig, out, f"policy_{word}_type{ty}.png")
    noun = {"b": "next debt", "h": "next house", "l": "labour supply"}[kind]
    return name, (f"The {noun} chosen by patience type {ty} over the current debt grid, one line "
                  f"per current house, in the lowest, middle and highest aggregate state "
                  f"(pol_{kind}_XY.txt).")


LIFECYCLE = [
    ("y", "income y (output per year)"),
    ("c", "consumption c (output per year)"),
    ("l", "labour l (time units)"),
    ("o", "ownership rate (share owning)"),
    ("h", "house chosen h' (housing units)"),
    ("rh", "rented housing rh (housing units)"),
    ("d", "debt outstanding d (output)"),
    ("b", "debt chosen b' (output; < 0: savings)"),
]


def fig_lifecycle(run, out):
    age = np.arange(1, NAGE + 1)
    beta = run.values("beta.txt", 2)
    fig, axes = plt.subplots(4, 2, figsize=(10, 11), sharex=True, layout="constrained")
    for ax, (v, label) in zip(axes.flat, LIFECYCLE):
        m = run.values(f"mean_ab_{v}.txt", 2 * NAGE).reshape(2, NAGE)
        ax.plot(age, m[0], color="tab:orange", lw=1.5, label=f"type 1 (impatient, beta {beta[0]:.3f})")
        ax.plot(age, m[1], color="tab:purple", lw=1.5, label=f"type 2 (patient, beta {beta[1]:.3f})")
        ax.axvline(RET_AGE - 0.5, color="grey", ls=":", lw=1)
        ax.set_ylabel(label)
    for ax in axes[-1]:
        ax.set_xlabel("model age (1 = real age 20; retired from 46)")
    axes[0][0].legend(loc="best")
    z = run.sizes
    fig.suptitle(f"Life-cycle profiles by patience type, means over periods {z.statistics_first}-{z.periods}")
    name = save(fig, out, "lifecycle.png")
    return name, ("Mean income, consumption, labour, ownership rate, house, rented housing, "
                  "debt outstanding and chosen debt by model age and patience type (mean_ab_*.txt).")


def fig_rule_coefficients(run, out):
    itK, cK, _ = run.coefficient_blocks("intermediate_coeffKs.txt")
    itL, cL, _ = run.coefficient_blocks("intermediate_coeffLs.txt")
    if not np.array_equal(itK, itL):
        raise Missing("intermediate_coeffKs.txt and intermediate_coeffLs.txt list different iterations")
    init = run.initial_rules()
    its = itK
    if init is not None:
        its = np.concatenate(([0], itK))
        cK = np.vstack((init[0], cK))
        cL = np.vstack((init[1], cL))
    colours = plt.cm.coolwarm(np.linspace(0, 1, NAGG))
    fig, axes = plt.subplots(2, 2, figsize=(10, 7), sharex=True, layout="constrained")
    panels = [(axes[0][0], cK, 0, "capital rule: intercept coefK(s)"),
              (axes[0][1], cK, NAGG, "capital rule: slope coefK(7+s)"),
              (axes[1][0], cL, 0, "labour rule: intercept coefL(s)"),
              (axes[1][1], cL, NAGG, "labour rule: slope coefL(7+s)")]
    for ax, c, off, label in panels:
        for s in range(NAGG):
            ax.plot(its, c[:, off + s], marker="o", ms=3, color=colours[s], label=f"s = {s + 1}")
        ax.set_title(label)
    for ax in axes[1]:
        ax.set_xlabel("iteration" + (" (0 = initial rules)" if init is not None else ""))
        ax.set_xticks(its)
    axes[0][0].set_ylabel("units of capital")
    axes[1][0].set_ylabel("units of labour")
    axes[0][1].set_ylabel("capital per unit of capital")
    axes[1][1].set_ylabel("labour per unit of capital")
    handles, labels = axes[0][0].get_legend_handles_labels()
    fig.legend(handles, labels, title="aggregate state", loc="center left", bbox_to_anchor=(1.0, 0.5))
    fig.suptitle("Regression estimates of the forecasting rules by iteration (before damping)")
    name = save(fig, out, "rule_coefficients.png")
    return name, ("Intercepts and slopes of the capital and labour rules of each aggregate state, "
                  "as estimated in each iteration (intermediate_coeffKs.txt, intermediate_coeffLs.txt).")


def fig_grid_bounds(run, out):
    lo = run.values("intermediate_minK.txt")
    hi = run.values("intermediate_maxK.txt", lo.size)
    z = run.sizes
    dipK = run.values("dipK.txt", z.kept)
    it = np.arange(1, lo.size + 1)
    fig, ax = plt.subplots(figsize=(8, 4.2), layout="constrained")
    ax.axhspan(dipK.min(), dipK.max(), color="tab:green", alpha=0.15,
               label=f"range of simulated capital, periods {z.first_kept}-{z.periods}, last iteration")
    ax.plot(it, hi, marker="o", color="tab:red", label="maxK (upper grid point)")
    ax.plot(it, lo, marker="o", color="tab:blue", label="minK (lower grid point)")
    ax.set_xticks(it)
    ax.set_xlabel("iteration")
    ax.set_ylabel("aggregate capital K (units of output)")
    ax.set_title("Bounds of the aggregate capital grid by iteration")
    ax.legend(loc="center right")
    name = save(fig, out, "grid_bounds.png")
    return name, ("The bounds of the three-point capital grid each iteration was solved on "
                  "(intermediate_minK.txt, intermediate_maxK.txt) and the range of simulated capital.")


def fig_convergence(run, out):
    """The record of every iteration (iterations.csv): the coefficient and the
    forecast distances on a log scale with their tolerances, and the dynamic
    forecast errors of each iteration's estimated capital rule."""
    import csv
    p = run.path("iterations.csv")
    if not os.path.exists(p):
        raise Missing("iterations.csv is missing")
    with open(p, encoding="ascii", newline="") as f:
        rows = list(csv.DictReader(f))
    need = ("iteration", "distance_capital", "distance_labour", "forecast_distance_capital",
            "forecast_distance_labour", "den_haan_mean_capital", "den_haan_max_capital")
    if not rows or any(k not in rows[0] for k in need):
        raise Missing("iterations.csv has no rows or lacks a column of " + ", ".join(need))
    col = {k: np.array([float(r[k]) for r in rows]) for k in need}
    its = col["iteration"].astype(int)
    eq = run.summary["equilibrium"] if run.summary is not None else None
    loop = {}
    cfg = run.path("config_used.toml")
    if os.path.exists(cfg):
        import tomllib
        with open(cfg, "rb") as f:
            loop = tomllib.load(f).get("iteration", {})
    criterion = loop.get("criterion", eq.get("criterion", "coefficients") if eq else "coefficients")

    fig, (ax, dx) = plt.subplots(2, 1, figsize=(11, 7), sharex=True, layout="constrained",
                                 gridspec_kw={"height_ratios": (1.6, 1)})
    floor = 1e-12  # a distance of exactly 0 has no place on a log scale
    for key, colour, style, label in (
            ("distance_capital", "tab:blue", "-", "coefficients, capital rule (summed |change|)"),
            ("distance_labour", "tab:orange", "-", "coefficients, labour rule"),
            ("forecast_distance_capital", "tab:blue", "--", "forecasts, capital rule (largest relative change)"),
            ("forecast_distance_labour", "tab:orange", "--", "forecasts, labour rule")):
        ax.semilogy(its, np.maximum(col[key], floor), ls=style, marker="o", ms=3, color=colour, label=label)
    for key, style, what in (("tolerance", "-", "coefficients"), ("forecast_tolerance", "--", "forecast")):
        if key in loop:
            used = " (the stopping rule)" if what == criterion else ""
            ax.axhline(loop[key], color="tab:red", ls=style, lw=1.2 if used else 0.8,
                       label=f"{key} {loop[key]:g}{used}")
    ax.set_ylabel("distance of the estimate\nto the rules it started from")
    verdict = ""
    if eq is not None:
        verdict = ": converged" if eq["converged"] else ": did not converge"
    ax.set_title(f"Equilibrium iteration, criterion \"{criterion}\"{verdict}")
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8)
    dx.plot(its, col["den_haan_max_capital"], marker="o", ms=3, color="tab:red", label="largest |error|")
    dx.plot(its, col["den_haan_mean_capital"], marker="o", ms=3, color="black", label="mean |error|")
    dx.set_ylim(bottom=0)
    dx.set_ylabel("dynamic forecast error\n(% of simulated K)")
    dx.set_xlabel("iteration")
    z = run.sizes
    dx.set_title(f"Den Haan test of each iteration's estimated capital rule, periods {z.first_kept}-{z.periods}",
                 loc="left")
    dx.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8)
    name = save(fig, out, "convergence.png")
    return name, ("For every iteration (iterations.csv): the distance of its regression estimates to the "
                  "rules it started from, in coefficients and in forecasts, with the tolerances, and the "
                  "dynamic forecast errors of its estimated capital rule.")


def fig_age_distribution(run, out):
    age = np.arange(1, NAGE + 1)
    if os.path.exists(run.path("age_distribution.text")):
        with open(run.path("age_distribution.text"), encoding="ascii") as f:
            lines = f.read().split("\n")[:NAGE]
        try:
            raw = np.array([float(ln[:11]) for ln in lines])
        except ValueError:
            raise Missing("age_distribution.text: a share is not a number") from None
        if raw.size != NAGE or not raw.sum() > 0:
            raise Missing(f"age_distribution.text: expected {NAGE} shares with a positive sum")
        inp = raw / raw.sum()
        inp_label = "input p_age (age_distribution.text, normalised)"
    else:
        inp = run.values("check_age_distr1.txt", NAGE)
        inp_label = "input p_age, rounded to whole households (check_age_distr1.txt)"
    z = run.sizes
    num_pop = int(run.values("N.txt", 1, dtype=int)[0])
    counts = run.values("count_a_people.txt", NAGE * (z.periods - z.statistics_first + 1), dtype=int)
    sim = counts.reshape(-1, NAGE).mean(axis=0) / num_pop
    fig, (ax, dx) = plt.subplots(2, 1, figsize=(10, 6), sharex=True, layout="constrained",
                                 gridspec_kw={"height_ratios": (2.2, 1)})
    ax.bar(age, 100 * inp, color="lightgrey", edgecolor="grey", label=inp_label)
    ax.plot(age, 100 * sim, color="tab:blue", marker=".", lw=1.2,
            label=f"simulated panel, mean over periods {z.statistics_first}-{z.periods} (count_a_people.txt)")
    ax.set_ylabel("share of households (%)")
    ax.set_title(f"Age distribution of the inputs and of the simulated panel ({num_pop} households)")
    ax.legend(loc="lower left")
    dx.axhline(0, color="grey", lw=0.8)
    dx.bar(age, 100 * (sim - inp), color="tab:blue")
    dx.set_ylabel("simulated minus input\n(percentage points)")
    dx.set_xlabel("model age (1 = real age 20)")
    name = save(fig, out, "age_distribution.png")
    return name, ("The age shares the run was given against the shares of the simulated panel "
                  "over the statistics window.")


FIGURES = [
    ("Forecasting rules", [fig_capital, fig_forecast_errors, fig_rule_coefficients,
                           fig_grid_bounds, fig_convergence]),
    ("Prices", [fig_prices]),
    ("Policies of the last iteration",
     [lambda r, o, k=k, t=t: fig_policy(r, o, k, t) for k in "bhl" for t in (1, 2)]),
    ("Life cycle", [fig_lifecycle]),
    ("Population", [fig_age_distribution]),
]


# ----------------------------------------------------------------- report --

def fmt(x, digits=4):
    if isinstance(x, bool):
        return "yes" if x else "no"
    if isinstance(x, int):
        return str(x)
    if isinstance(x, float):
        if x != 0 and (abs(x) < 1e-3 or abs(x) >= 1e6):
            return f"{x:.{digits}e}"
        return f"{x:.{digits}f}"
    return html.escape(str(x))


def table(rows, head=None):
    out = ["<table>"]
    if head:
        out.append("<tr>" + "".join(f"<th>{html.escape(h)}</th>" for h in head) + "</tr>")
    for r in rows:
        out.append("<tr>" + "".join(f"<td>{c}</td>" for c in r) + "</tr>")
    out.append("</table>")
    return "\n".join(out)


def summary_html(s):
    eq, rules, acc = s["equilibrium"], s["rules"], s["capital_rule_accuracy"]
    wm, bt = s["window_means"], s["by_patience_type"]
    parts = ["<h2>Run summary</h2>"]
    verdict = "converged" if eq["converged"] else "did not converge"
    parts.append(table([
        ["program", f"{fmt(s['program'])} {fmt(s['version'])}"],
        ["households", fmt(s["households"])],
        ["iterations run", f"{eq['iterations_run']} of at most {eq['max_iterations']}"],
        ["forecasting rules", f"{verdict}: final distance {fmt(eq['final_distance'], 6)}, "
                              f"tolerance {fmt(eq['tolerance'])}"],
    ]))
    parts.append(f"<h3>Inputs ({fmt(s['checksum_algorithm'])})</h3>")
    parts.append(table([[fmt(i["file"]), fmt(i["bytes"]), f"<code>{fmt(i['sha256'])}</code>"]
                        for i in s["inputs"]], ["file", "bytes", "SHA-256"]))
    cK, cL = rules["capital"], rules["labour"]
    parts.append(f"<h3>Forecasting rules ({fmt(rules['from'])}, {rules['observations']} observations)</h3>")
    rows = [[str(k + 1), fmt(cK["coefK"][k]), fmt(cK["coefK"][NAGG + k]),
             fmt(cL["coefL"][k]), fmt(cL["coefL"][NAGG + k])] for k in range(NAGG)]
    rows.append(["R&sup2;", fmt(cK["Rsquared"], 8), "", fmt(cL["Rsquared"], 8), ""])
    if "rsquared_centred" in cK and "rsquared_centred" in cL:
        rows.append(["centred R&sup2;", fmt(cK["rsquared_centred"], 6), "", fmt(cL["rsquared_centred"], 6), ""])
    rows.append(["standard error", fmt(cK["standard_error"], 6), "", fmt(cL["standard_error"], 6), ""])
    parts.append(table(rows, ["state s", "coefK(s)", "coefK(7+s)", "coefL(s)", "coefL(7+s)"]))
    parts.append(f"<p>K' = coefK(s) + coefK(7+s) K and L = coefL(s) + coefL(7+s) K; "
                 f"standard error = {fmt(rules['standard_error'])}.</p>")
    parts.append("<h3>Accuracy of the capital rule (absolute error, % of simulated capital)</h3>")
    o, d = acc["one_step"], acc["dynamic"]
    parts.append(table([
        [f"one-step, periods {o['first_period']}-{o['last_period']}", fmt(o["mean_abs_pct_error"]),
         fmt(o["max_abs_pct_error"]), str(o["max_at_period"])],
        [f"dynamic from period {d['start_period']}, periods {d['first_period']}-{d['last_period']}",
         fmt(d["mean_abs_pct_error"]), fmt(d["max_abs_pct_error"]), str(d["max_at_period"])],
    ] + ([[f"dynamic out of sample, {acc['out_of_sample']['periods']} further periods "
            f"{acc['out_of_sample']['first_period']}-{acc['out_of_sample']['last_period']}",
            fmt(acc["out_of_sample"]["mean_abs_pct_error"]), fmt(acc["out_of_sample"]["max_abs_pct_error"]),
            str(acc["out_of_sample"]["max_at_period"])]] if "out_of_sample" in acc else []),
        ["forecast", "mean", "max", "period of max"]))
    if "labour_rule_accuracy" in s:
        parts.append("<h3>Accuracy of the labour rule (absolute error, % of simulated labour, "
                     "from the period's simulated capital)</h3>")
        parts.append(table([[("in sample" if k == "in_sample" else f"out of sample, {a['periods']} further periods")
                             + f", periods {a['first_period']}-{a['last_period']}",
                             fmt(a["mean_abs_pct_error"]), fmt(a["max_abs_pct_error"]), str(a["max_at_period"])]
                            for k, a in s["labour_rule_accuracy"].items()],
                           ["forecast", "mean", "max", "period of max"]))
    parts.append(f"<h3>Means over periods {wm['first_period']}-{wm['last_period']}</h3>")
    names = [("capital", "capital K (totK)"), ("labour", "labour L (totL)"),
             ("output", "output Y = Ags(s) K^ALPHA L^(1-ALPHA)"), ("K_over_Y", "K/Y"),
             ("consumption", "consumption (totC)"), ("interest", "interest R (gross)"),
             ("wage", "wage w"), ("hprice", "rental price hprice")]
    parts.append(table([[html.escape(label), fmt(wm[k])] for k, label in names]))
    parts.append("<h3>By patience type</h3>")
    parts.append(table([
        ["ownership rate", fmt(bt["ownership_rate"][0]), fmt(bt["ownership_rate"][1])],
        ["debt outstanding d", fmt(bt["debt_outstanding"][0]), fmt(bt["debt_outstanding"][1])],
        ["debt chosen b' (&lt; 0: savings)", fmt(bt["chosen_debt"][0]), fmt(bt["chosen_debt"][1])],
    ], ["", "type 1 (impatient)", "type 2 (patient)"]))
    parts.append("<h3>Time by stage (seconds)</h3>")
    if s["stages"]:
        parts.append(table([[fmt(st["name"]), fmt(st["wall_seconds"], 3), fmt(st["cpu_seconds"], 3)]
                            for st in s["stages"]], ["stage", "wall", "processor"]))
    else:
        parts.append("<p>The run recorded no stage times.</p>")
    if "definitions" in s:
        parts.append("<h3>Definitions</h3><ul>" + "".join(
            f"<li><b>{html.escape(k)}</b>: {html.escape(v)}</li>" for k, v in s["definitions"].items())
            + "</ul>")
    return "\n".join(parts)


STYLE = """
body { font-family: sans-serif; max-width: 1050px; margin: 1em auto; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1em 0; }
td, th { border: 1px solid #ccc; padding: 2px 8px; text-align: right; }
td:first-child, th:first-child { text-align: left; }
figure { margin: 1.5em 0; }
img { max-width: 100%; }
figcaption { font-size: 0.95em; color: #444; }
.skipped { color: #a00; }
"""


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.strip().split("\n")[0])
    ap.add_argument("run_dir", nargs="?", default="run", help="folder of the run (default: run)")
    ap.add_argument("--dpi", type=int, default=FIG_DPI, help=f"pixels per inch (default {FIG_DPI})")
    args = ap.parse_args(argv[1:])
    folder = args.run_dir
    plt.rcParams["savefig.dpi"] = args.dpi
    if not os.path.isdir(folder):
        print(f"report: {folder}: no such folder (run 'make run' first)", file=sys.stderr)
        return 1
    # A folder of many runs has its own report, found by the record it holds.
    for record, module in (("estimate.json", "estimation_report"),
                           ("calibration.csv", "calibration_report"),
                           ("comparison.json", "comparison_report"),
                           ("sweep.csv", "sweep_report")):
        if os.path.exists(os.path.join(folder, record)):
            drawn = importlib.import_module(module).report(folder)
            print(f"report: {drawn} figures in {os.path.join(folder, 'figures')}; "
                  f"open {os.path.join(folder, 'report.html')}")
            return 0
    run = Run(folder)
    out = os.path.join(folder, "figures")
    os.makedirs(out, exist_ok=True)

    body = [f"<h1>olgsim run: {html.escape(os.path.abspath(folder))}</h1>"]
    if not run.data.complete:
        print(f"report: the run is not complete: {run.data.why}", file=sys.stderr)
        body.append('<p class="skipped"><b>This run is not complete</b>: '
                    + html.escape(run.data.why) + ". Its files may be those of an earlier "
                    "iteration or an earlier run.</p>")
    if run.data.summary_only:
        print("report: the folder kept only the run's summary (--keep summary): the figures of its "
              "series, policies and statistics are not drawn", file=sys.stderr)
        body.append('<p class="skipped"><b>This folder kept only the run\'s summary</b> (--keep summary): '
                    "summary.json, summary.txt, iterations.csv, the log and the files of opt-in analyses. "
                    "The figures that need the run's series, policies and statistics are not drawn; run "
                    "the point again without --keep summary to have them.</p>")
    if run.summary is not None:
        body.append(summary_html(run.summary))
        body.append(analyses_report.summary_html(run.summary))
    else:
        body.append('<p class="skipped">summary.json is missing: no summary table.</p>')
    drawn = skipped = 0
    for section, figs in FIGURES:
        body.append(f"<h2>{html.escape(section)}</h2>")
        for f in figs:
            try:
                name, caption = f(run, out)
            except Missing as e:
                plt.close("all")
                skipped += 1
                print(f"report: figure not drawn: {e}", file=sys.stderr)
                body.append(f'<p class="skipped">Figure not drawn: {html.escape(str(e))}.</p>')
                continue
            drawn += 1
            body.append(f'<figure><img src="figures/{name}" alt="{html.escape(name)}">'
                        f"<figcaption>{html.escape(caption)}</figcaption></figure>")
    extra = analyses_report.figures(folder, out, plt)
    if extra:
        body.append("<h2>Analyses</h2>")
    for name, caption in extra:
        drawn += 1
        body.append(f'<figure><img src="figures/{name}" alt="{html.escape(name)}">'
                    f"<figcaption>{html.escape(caption)}</figcaption></figure>")
    page = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>olgsim report</title>"
            f"<style>{STYLE}</style></head><body>\n" + "\n".join(body) + "\n</body></html>\n")
    with open(os.path.join(folder, "report.html"), "w", encoding="utf-8") as f:
        f.write(page)
    print(f"report: {drawn} figures in {out}, {skipped} not drawn; "
          f"open {os.path.join(folder, 'report.html')}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
