"""Small folders shaped like the program's output, with values that tell
where each number came from, for the loader and the report."""

import json
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
sys.path.insert(0, os.path.abspath(SCRIPTS))
sys.path.insert(0, HERE)

import olgsim_results as olg  # noqa: E402


def write_values(path, values):
    with open(path, "w", encoding="ascii") as f:
        for v in values:
            f.write(f"{v:16.4f}\n")


@pytest.fixture
def run_folder(tmp_path):
    """A run folder: series k holds 1000 k + t in period t; statistic v of
    grouping G holds 10000 (v + 1) + age + 100 type + 1000 state on each cell
    (0 for an axis the grouping does not have), in the file's order."""
    d = tmp_path / "run"
    d.mkdir()
    for k, name in enumerate(olg.SERIES):
        write_values(d / f"{name}.txt", [1000 * k + t for t in range(1, olg.T + 1)])
    for code, axes in olg.GROUPINGS.items():
        sizes = [olg.AXIS_SIZE[a] for a in axes]
        for v, var in enumerate(olg.STAT_VARS):
            cells = []

            def walk(level, idx):
                # The first axis varies fastest: recurse from the last axis.
                if level < 0:
                    pos = dict(zip(axes, idx))
                    cells.append(10000 * (v + 1) + pos.get("age", 0) + 100 * pos.get("type", 0)
                                 + 1000 * pos.get("state", 0))
                    return
                for i in range(1, sizes[level] + 1):
                    walk(level - 1, (idx[:level] + (i,) + idx[level + 1:]))

            walk(len(axes) - 1, tuple(0 for _ in axes))
            write_values(d / f"mean_{code}_{var}.txt", cells)
    summary = {"equilibrium": {"converged": True, "iterations": [
        {"iteration": 1, "distance": 0.5}, {"iteration": 2, "distance": 0.01}]},
        "window_means": {"capital": 3.3}}
    (d / "summary.json").write_text(json.dumps(summary))
    (d / "config_used.toml").write_text("[credit]\nM = 0.7\n")
    return d


HEADLINE = ["converged", "iterations", "final_distance", "K", "L", "Y", "K_over_Y", "C", "R", "w",
            "rental_price", "ownership_rate_type1", "ownership_rate_type2", "debt_type1",
            "debt_type2", "den_haan_mean_error_pct", "den_haan_max_error_pct"]


def write_sweep(folder, rows, swept=("credit.M", "technology.COSTH")):
    """A sweep folder as the program writes it: `rows` are dicts of the
    columns; a missing figure is an empty cell (null in sweep.json)."""
    folder.mkdir(parents=True, exist_ok=True)
    cols = ["point_id", *swept, "status", "exit_code", *HEADLINE]

    def cell(r, c):
        v = r.get(c)
        if v is None:
            return ""
        if isinstance(v, bool):
            return "true" if v else "false"
        return repr(v) if isinstance(v, float) else str(v)

    with open(folder / "sweep.csv", "w", encoding="ascii") as f:
        f.write(",".join(cols) + "\n")
        for r in rows:
            f.write(",".join(cell(r, c) for c in cols) + "\n")
    points = [dict({c: r.get(c) for c in cols}, wall_seconds=r.get("wall_seconds"),
                   backend="local", where="host", folder=f"points/{r['point_id']}") for r in rows]
    meta = {"program": "olgsim", "swept": list(swept), "columns": cols, "points": points,
            "meaning": {"K": "mean capital K, periods 500..1500"}}
    (folder / "sweep.json").write_text(json.dumps(meta, indent=2))
    return folder


def grid_rows():
    """A 3 x 3 grid of M and COSTH with smooth figures, the last point failed."""
    rows = []
    k = 0
    for m in (0.6, 0.7, 0.8):
        for c in (0.05, 0.1, 0.15):
            k += 1
            r = {"point_id": f"{k:012x}", "credit.M": m, "technology.COSTH": c,
                 "status": "complete", "exit_code": 0, "converged": k % 2 == 0, "iterations": 3,
                 "final_distance": 0.01 * k, "wall_seconds": 3.0 + k / 10}
            for i, h in enumerate(HEADLINE[3:]):
                r[h] = 1.0 + i / 10 + m * (i % 3 - 1) + c * (1 - i % 2)
            rows.append(r)
    last = rows[-1]
    for h in HEADLINE:
        last[h] = None
    last.update(status="failed", exit_code=3)
    return rows
