"""Small folders shaped like the program's output, with values that tell
where each number came from, for the loader and the report."""

import hashlib
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
sys.path.insert(0, os.path.abspath(SCRIPTS))
sys.path.insert(0, HERE)

import olgsim_results as olg  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n"


def report(folder, tmp_path):
    """Runs scripts/report.py on `folder`; it must succeed."""
    env = dict(os.environ, MPLCONFIGDIR=str(tmp_path / "mpl"))
    r = subprocess.run([sys.executable, os.path.join(SCRIPTS, "report.py"), str(folder)],
                       capture_output=True, text=True, env=env, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    return r


def write_values(path, values):
    with open(path, "w", encoding="ascii") as f:
        for v in values:
            f.write(f"{v:16.4f}\n")


# What the run folders of these tests hold: the periods, the series the
# summary lists, and the grids of config_used.toml.
T = 1500
KEPT = 1000
SERIES = ("totK", "totL", "wage", "hprice")
CONFIG = "[credit]\nM = 0.7\n\n[grids]\nNB = [5, 8]\nNH = [3, 4]\nNK = 3\n"
HISTORY = ("iteration,distance,distance_capital,distance_labour,forecast_distance_capital,"
           "forecast_distance_labour,den_haan_mean_capital,den_haan_max_capital\n"
           "1,0.5,0.5,0.25,0.125,0.0625,1.5,3.25\n"
           "2,0.01,0.01,0.005,0.30000000000000004,2.2250738585072014e-308,0.75,1.125\n")


def sha256_text(text):
    return hashlib.sha256(text.encode()).hexdigest()


def write_run_record(d, config=CONFIG, summary_of=None):
    """config_used.toml and a summary.json of `summary_of` (default: the same
    text), as the program writes them at the start and at the end of a run."""
    (d / "config_used.toml").write_text(config)
    summary = {"inputs": [{"file": "config_used.toml", "sha256": sha256_text(summary_of or config)}],
               "period_series": list(SERIES),
               "equilibrium": {"converged": True, "iterations": [
                   {"iteration": 1, "distance": 0.5}, {"iteration": 2, "distance": 0.01}]},
               "window_means": {"capital": 3.3}}
    (d / "summary.json").write_text(json.dumps(summary))


@pytest.fixture
def run_folder(tmp_path):
    """A complete run folder: series k holds 1000 k + t in period t;
    statistic v of grouping G holds 10000 (v + 1) + age + 100 type + 1000
    state on each cell (0 for an axis the grouping does not have), in the
    file's order; the policy file of kind b, h or l and slice XY holds, at
    (age, house node, debt node), 10000 age + 100 house + debt, the file
    starting at the oldest age."""
    d = tmp_path / "run"
    d.mkdir()
    (d / "T.txt").write_text(f"{T:5d}\n")
    (d / "T1.txt").write_text("  100\n")
    write_values(d / "dipK.txt", [3.0 + t / 1e4 for t in range(KEPT)])
    (d / "iterations.csv").write_text(HISTORY)
    for k, name in enumerate(SERIES):
        write_values(d / f"{name}.txt", [1000 * k + t for t in range(1, T + 1)])
    nb, nh = (5, 8), (3, 4)
    write_values(d / "b.txt", [float(i) for i in range(sum(nb))])
    write_values(d / "h.txt", [float(i) for i in range(sum(nh))])
    for kind in olg.POLICY_KINDS:
        for sfx, (_, ty) in olg.POLICY_SLICES.items():
            ages = olg.RET_AGE - 1 if kind == "l" else olg.NAGE
            cells = [10000 * a + 100 * jh + ib for a in range(ages, 0, -1)
                     for jh in range(1, nh[ty - 1] + 1) for ib in range(1, nb[ty - 1] + 1)]
            with open(d / f"pol_{kind}_{sfx}.txt", "w", encoding="ascii") as f:
                f.writelines(f"{c}\n" for c in cells)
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
    write_run_record(d)
    return d


HEADLINE = ["converged", "iterations", "final_distance", "K", "L", "Y", "K_over_Y", "C", "R", "w",
            "rental_price", "ownership_rate_type1", "ownership_rate_type2", "debt_type1",
            "debt_type2", "den_haan_mean_error_pct", "den_haan_max_error_pct"]


def write_sweep(folder, rows, swept=("credit.M", "technology.COSTH"), after=()):
    """A sweep folder as the program writes it: `rows` are dicts of the
    columns; a missing figure is an empty cell (null in sweep.json);
    `after` names columns that follow the figures."""
    folder.mkdir(parents=True, exist_ok=True)
    cols = ["point_id", *swept, "status", "exit_code", *HEADLINE, *after]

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
    loop = {"converged": "boolean", "iterations": "integer", "final_distance": "real"}
    figures = [{"name": h, "kind": "loop" if h in loop else "moment", "type": loop.get(h, "real"),
                "from": "summary.json /somewhere", "meaning": f"the figure {h}"} for h in HEADLINE]
    meta = {"program": "olgsim", "swept": list(swept), "columns": cols, "points": points,
            "meaning": {h: f"the figure {h}" for h in HEADLINE}, "figures": figures}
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


def write_calibration(folder, converged=True):
    """A calibration folder as the program writes it: two free parameters,
    two targets, a global batch of 5, two local searches of 4 (each starting
    at its seed), one point penalised; with converged=False every point is
    penalised and there is no best point."""
    folder.mkdir(parents=True, exist_ok=True)
    free = [{"key": "preferences.beta[1]", "lower": 0.92, "upper": 0.96, "start": 0.941},
            {"key": "credit.M", "lower": 0.6, "upper": 0.9, "start": 0.75}]
    targets = [{"figure": "ownership_rate_type1", "value": 0.7, "weight": 1.0},
               {"figure": "debt_type1", "value": 1.0, "weight": 2.0}]
    rows = []

    def add(stage, search, rnd, beta, m, status="ok", repeat_of=None):
        n = len(rows) + 1
        own, debt = 0.4 + 0.3 * (m - 0.6) / 0.3 + (beta - 0.94), 0.5 + m - 0.6 + 2 * (beta - 0.94)
        if not converged:
            status = "not_converged"
        obj = (((own - 0.7) / 0.7) ** 2 + 2 * ((debt - 1.0) / 1.0) ** 2) if status == "ok" else 1000.0
        rows.append({"evaluation": n, "stage": stage, "search": search, "round": rnd,
                     "point_id": f"{n:012x}" if repeat_of is None else rows[repeat_of - 1]["point_id"],
                     "preferences.beta[1]": beta, "credit.M": m, "status": status, "objective": obj,
                     "ownership_rate_type1": None if status == "failed" else own,
                     "debt_type1": None if status == "failed" else debt, "repeat_of": repeat_of})

    add("start", 0, 0, 0.941, 0.75)
    for beta, m in ((0.94, 0.75), (0.95, 0.675), (0.93, 0.825), (0.935, 0.7125)):
        add("sobol", 0, 0, beta, m)
    rows[2]["status"] = "failed"
    rows[2]["objective"] = 1000.0
    rows[2]["ownership_rate_type1"] = rows[2]["debt_type1"] = None
    add("local", 1, 1, 0.93, 0.825, repeat_of=4)
    add("local", 2, 1, 0.941, 0.75, repeat_of=1)
    for k in range(2, 5):
        add("local", 1, k, 0.93 + 0.004 * k, 0.825 + 0.01 * k)
        add("local", 2, k, 0.941 + 0.002 * k, 0.75 + 0.03 * k)
    cols = ["evaluation", "stage", "search", "round", "point_id", "preferences.beta[1]", "credit.M",
            "status", "objective", "ownership_rate_type1", "debt_type1", "repeat_of"]

    def cell(v):
        if v is None:
            return ""
        return repr(v) if isinstance(v, float) else str(v)

    with open(folder / "calibration.csv", "w", encoding="ascii") as f:
        f.write(",".join(cols) + "\n")
        for r in rows:
            f.write(",".join(cell(r[c]) for c in cols) + "\n")

    def point(r):
        moments = []
        for t in targets:
            x = r[t["figure"]]
            d = None if x is None else (x - t["value"]) / t["value"]
            moments.append({"figure": t["figure"], "target": t["value"], "weight": t["weight"], "model": x,
                            "relative_deviation": d,
                            "contribution": None if d is None else t["weight"] * d * d})
        return {"evaluation": r["evaluation"], "point_id": r["point_id"], "folder": "points/" + r["point_id"],
                "parameters": {p["key"]: r[p["key"]] for p in free}, "status": r["status"],
                "objective": r["objective"], "moments": moments}

    ok = [r for r in rows if r["status"] == "ok"]
    best = min(ok, key=lambda r: r["objective"]) if ok else None
    summary = {"program": "olgsim", "objective": "the sum over the targets of weight * ((model - target) / "
               "target)^2", "free": free, "targets": targets,
               "status": "complete" if best else "no objective", "ended": "every local search ended",
               "evaluations": len(rows), "runs": len({r["point_id"] for r in rows}), "runs_now": 11,
               "wall_seconds": 66.0, "runs_per_minute": 10.0, "start": point(rows[0]),
               "best": dict(point(best), parameter_file="best.toml") if best else None,
               "local_searches": [{"search": s, "wave": 1, "seed_evaluation": seed, "blend": 0.0, "start": {},
                                   "evaluations": 4, "best_evaluation": 0, "best_objective": None,
                                   "end": "used its local_evaluations"} for s, seed in ((1, 4), (2, 1))]
               if best else [],
               "trace": rows}
    (folder / "calibration.json").write_text(json.dumps(summary, indent=2))
    return folder, rows
