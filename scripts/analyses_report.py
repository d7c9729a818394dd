"""The report's section on the analyses of a run: how often a floor on
consumption raised simulated consumption (flagged above 0.1 %), and the
distribution (its table, Lorenz curves, ownership and net worth by age),
the model's age profiles against the data's (their distance and figure), and
the impulse responses to the aggregate shock (their table and figure)."""

import html
import os

# Above this share of household-periods the floor on consumption is flagged:
# figures taken from simulated consumption are then not to be trusted.
FLOOR_FLAG_SHARE = 0.001


def floor_html(summary):
    """The consumption-floor table of a run's summary.json, or '' when the
    run did not count it."""
    share = summary.get("consumption_floor_share")
    if share is None:
        return ""
    groups = summary.get("consumption_floor_share_by_age_group", {})
    parts = ["<h3>Consumption raised by a floor</h3>"]
    flagged = share > FLOOR_FLAG_SHARE
    verdict = (f'<p class="skipped">Warning: a floor on consumption raised {100 * share:.4f}% of the '
               f"household-periods, more than {100 * FLOOR_FLAG_SHARE:.1f}%: figures taken from "
               "simulated consumption are distorted there.</p>") if flagged else (
               f"<p>A floor on consumption raised {100 * share:.4f}% of the household-periods of the "
               "statistics window.</p>")
    parts.append(verdict)
    rows = "".join(f"<tr><td>{html.escape(g.replace('age_', '').replace('_', '-'))}</td>"
                   f"<td>{100 * v:.4f}%</td></tr>" for g, v in groups.items())
    parts.append(f"<table><tr><th>real age</th><th>share</th></tr>{rows}</table>")
    return "\n".join(parts)


def distribution_html(summary):
    """The whole population's distribution figures, or '' without them."""
    d = summary.get("distribution")
    if not d:
        return ""
    stats = ["gini", "top1_share", "top10_share", "bottom50_share", "p50", "mean"]
    rows = "".join("<tr><td>" + html.escape(fig.replace("_", " ")) + "</td>" + "".join(
        f"<td>{d[fig][s]:.4f}</td>" if d[fig].get(s) is not None else "<td></td>" for s in stats)
        + "</tr>" for fig in ("net_worth", "financial_wealth", "consumption", "housing"))
    head = "".join(f"<th>{html.escape(s)}</th>" for s in stats)
    ltv, own = d.get("ltv", {}), d.get("ownership", {})
    return ("<h3>Distribution over the household-periods of the statistics window</h3>"
            f"<table><tr><th></th>{head}</tr>{rows}</table>"
            f"<p>Ownership rate {own.get('mean', float('nan')):.4f}; loan-to-value ratio of owners "
            f"with debt: median {ltv.get('p50') or float('nan'):.4f}, 90th percentile "
            f"{ltv.get('p90') or float('nan'):.4f} (distribution.csv holds every group).</p>")


# The variables of irf.csv, in its order, with their labels.
IRF_VARIABLES = [("productivity", "productivity"), ("K", "capital K"), ("L", "labour L"), ("Y", "output Y"),
                 ("C", "consumption C"), ("R", "gross return R"), ("w", "wage w"),
                 ("rental_price", "rental price"), ("ownership_rate_type1", "ownership, type 1"),
                 ("ownership_rate_type2", "ownership, type 2"), ("debt_type1", "debt, type 1"),
                 ("debt_type2", "debt, type 2")]
IRF_TABLE_PERIODS = (0, 1, 5, 10, 20)


def irf_html(summary):
    """The responses to an up shock at a few periods, or '' without them."""
    irf = summary.get("irf")
    if not irf:
        return ""
    up = irf.get("response", {}).get("up", {})
    periods = [q for q in IRF_TABLE_PERIODS if q < irf.get("horizon", 0)]
    head = "".join(f"<th>{q}</th>" for q in periods)

    def cell(path, q):
        x = path[q] if q < len(path) else None
        return f"<td>{x:.4f}</td>" if x is not None else "<td></td>"
    rows = "".join(f"<tr><td>{html.escape(label)}</td>" + "".join(cell(up[name], q) for q in periods) + "</tr>"
                   for name, label in IRF_VARIABLES if name in up)
    draws = irf.get("draws", {})
    return ("<h3>Impulse responses to the aggregate shock</h3>"
            f"<p>Responses to a shock one aggregate state up, in percent of the baseline, from "
            f"{draws.get('up', 0)} start dates ({draws.get('down', 0)} for the shock down; irf.csv holds "
            "both, every period and the standard errors).</p>"
            f"<table><tr><th>period</th>{head}</tr>{rows}</table>")


def profiles_html(summary):
    """The distance of the model's age profiles from the data's, or '' without them."""
    d = summary.get("data_profiles")
    if not d:
        return ""

    def num(x, form):
        return format(x, form) if x is not None else "not a number"
    rows = "".join(f"<tr><td>{html.escape(f.replace('_', ' '))}</td><td>{v.get('points', 0)}</td>"
                   f"<td>{num(v.get('rms_difference'), '.6g')}</td>"
                   f"<td>{num(v.get('relative_rms_difference'), '.4f')}</td></tr>"
                   for f, v in d.get("figures", {}).items())
    return ("<h3>Age profiles against the data</h3>"
            f"<p>Data: {html.escape(str(d.get('file', '')))}. Distance (the mean over the figures of the "
            f"root mean square difference over the root mean square of the data): "
            f"{num(d.get('distance'), '.4f')}.</p>"
            "<table><tr><th>figure</th><th>ages</th><th>root mean square difference</th>"
            f"<th>relative to the data</th></tr>{rows}</table>")


def summary_html(summary):
    """Every analysis section the summary holds."""
    return floor_html(summary) + distribution_html(summary) + profiles_html(summary) + irf_html(summary)


def _rows(path):
    """The rows of a CSV file as dicts, or None when there is no file."""
    import csv
    if not os.path.exists(path):
        return None
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def fig_lorenz(folder, out, plt):
    rows = _rows(os.path.join(folder, "lorenz.csv"))
    if rows is None:
        return None
    fig, ax = plt.subplots(figsize=(6, 5.5))
    for figure in dict.fromkeys(r["figure"] for r in rows):
        pts = [(float(r["population_share"]), float(r["share"])) for r in rows if r["figure"] == figure]
        ax.plot([p[0] for p in pts], [p[1] for p in pts], label=figure.replace("_", " "))
    ax.plot([0, 1], [0, 1], color="grey", linewidth=0.8, linestyle=":")
    ax.set_xlabel("population share (sorted by the figure)")
    ax.set_ylabel("share of the total")
    ax.legend()
    name = "lorenz.png"
    fig.savefig(os.path.join(out, name), bbox_inches="tight")
    plt.close(fig)
    return name, ("Lorenz curves of net worth, financial wealth, consumption and housing over the "
                  "household-periods of the statistics window (lorenz.csv)")


def fig_age_profiles(folder, out, plt):
    rows = _rows(os.path.join(folder, "age_profiles.csv"))
    if rows is None:
        return None
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.2))
    for ax, figure, label in ((axes[0], "ownership", "ownership rate"),
                              (axes[1], "net_worth", "mean net worth")):
        pts = [(int(r["age"]), float(r["value"])) for r in rows if r["figure"] == figure]
        ax.plot([p[0] for p in pts], [p[1] for p in pts])
        ax.set_xlabel("real age")
        ax.set_ylabel(label)
    name = "age_profiles.png"
    fig.savefig(os.path.join(out, name), bbox_inches="tight")
    plt.close(fig)
    return name, "Ownership rate and mean net worth by real age (age_profiles.csv)"


def fig_data_profiles(folder, out, plt):
    rows = _rows(os.path.join(folder, "data_profiles.csv"))
    if rows is None:
        return None
    model = _rows(os.path.join(folder, "age_profiles.csv")) or []
    figures = list(dict.fromkeys(r["figure"] for r in rows))
    fig, axes = plt.subplots(1, len(figures), figsize=(4.4 * len(figures), 3.8), squeeze=False)
    for ax, figure in zip(axes[0], figures):
        line = [(int(r["age"]), float(r["value"])) for r in model if r["figure"] == figure]
        ax.plot([p[0] for p in line], [p[1] for p in line], label="model")
        pts = [(int(r["age"]), float(r["data"])) for r in rows if r["figure"] == figure]
        ax.plot([p[0] for p in pts], [p[1] for p in pts], "o", ms=4, color="tab:red", label="data")
        ax.set_title(figure.replace("_", " "), loc="left", fontsize=10)
        ax.set_xlabel("real age")
    axes[0][0].legend()
    name = "data_profiles.png"
    fig.savefig(os.path.join(out, name), bbox_inches="tight")
    plt.close(fig)
    return name, "The model's age profiles (age_profiles.csv) against the data's (data_profiles.csv)"


def fig_irf(folder, out, plt):
    rows = _rows(os.path.join(folder, "irf.csv"))
    if rows is None:
        return None
    fig, axes = plt.subplots(3, 4, figsize=(13, 8.2), sharex=True, layout="constrained")
    for ax, (name, label) in zip(axes.flat, IRF_VARIABLES):
        for shock, colour in (("up", "tab:blue"), ("down", "tab:red")):
            pts = [(int(r["period"]), float(r["response"]), float(r["standard_error"]))
                   for r in rows if r["variable"] == name and r["shock"] == shock]
            if not pts:
                continue
            q = [p[0] for p in pts]
            ax.plot(q, [p[1] for p in pts], color=colour, lw=1.3, label=f"shock {shock}")
            ax.fill_between(q, [p[1] - 2 * p[2] for p in pts], [p[1] + 2 * p[2] for p in pts],
                            color=colour, alpha=0.18, lw=0)
        ax.axhline(0, color="grey", lw=0.7)
        ax.set_title(label, loc="left", fontsize=9)
    for ax in axes[-1]:
        ax.set_xlabel("periods after the shock")
    axes[0][0].set_ylabel("% of the baseline")
    axes[0][0].legend(fontsize=8)
    name = "irf.png"
    fig.savefig(os.path.join(out, name), bbox_inches="tight")
    plt.close(fig)
    return name, ("Impulse responses to the aggregate shock one state up and one state down, in percent "
                  "of the baseline, with bands of two standard errors across start dates (irf.csv)")


def figures(folder, out, plt):
    """Draws the figures of the analyses the run wrote; returns (file, caption) pairs."""
    drawn = []
    for f in (fig_lorenz, fig_age_profiles, fig_data_profiles, fig_irf):
        got = f(folder, out, plt)
        if got is not None:
            drawn.append(got)
    return drawn
