"""The report's section on the analyses of a run: how often a floor on
consumption raised simulated consumption (flagged above 0.1 %)."""

import html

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


def summary_html(summary):
    """Every analysis section the summary holds."""
    return floor_html(summary)
