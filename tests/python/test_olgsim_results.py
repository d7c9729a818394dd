"""load_run and load_sweep: labelled axes that match the files' order, the
run's own sizes, a run that says whether it is complete, and the sweep
table read exactly with each column's type."""

import json
import math
import os
import warnings

import numpy as np
import pandas as pd
import pytest

import olgsim_results as olg
from conftest import (CONFIG, KEPT, SERIES, T, grid_rows, report, sha256_text, write_run_record,
                      write_sweep)


def test_series_are_indexed_by_period(run_folder):
    run = olg.load_run(str(run_folder))
    s = run.series
    assert list(s.columns) == list(SERIES)     # the series the summary lists
    assert s.index.name == "period" and s.index[0] == 1 and s.index[-1] == T
    k = SERIES.index("wage")
    assert s.loc[1, "wage"] == 1000 * k + 1
    assert s.loc[T, "wage"] == 1000 * k + T


@pytest.mark.parametrize("axes", list(olg.GROUPINGS.values()))
def test_statistics_carry_their_axes(run_folder, axes):
    stats = olg.load_run(str(run_folder)).statistics[axes]
    assert list(stats.index.names) == list(axes)
    assert list(stats.columns) == list(olg.STAT_VARS)
    assert len(stats) == int(np.prod([olg.AXIS_SIZE[a] for a in axes]))
    # Every cell, in every grouping, is the one its labels name.
    for key, row in stats.iterrows():
        pos = dict(zip(axes, key if isinstance(key, tuple) else (key,)))
        base = pos.get("age", 0) + 100 * pos.get("type", 0) + 1000 * pos.get("state", 0)
        for v, var in enumerate(olg.STAT_VARS):
            assert row[var] == 10000 * (v + 1) + base, (key, var)


def test_sizes_and_policies_follow_the_run(run_folder):
    run = olg.load_run(str(run_folder))
    z = run.sizes
    assert (z.periods, z.kept, z.window, z.NB, z.NH, z.NK) == (T, KEPT, 100, (5, 8), (3, 4), 3)
    assert (z.first_kept, z.statistics_first) == (T - KEPT + 1, T - KEPT)
    for kind in olg.POLICY_KINDS:
        for sfx, (_, ty) in olg.POLICY_SLICES.items():
            pol = run.policy(kind, sfx)
            ages = olg.RET_AGE - 1 if kind == "l" else olg.NAGE
            assert pol.shape == (ages, z.NH[ty - 1], z.NB[ty - 1]), (kind, sfx)
            # [age - 1, house - 1, debt - 1], the youngest first.
            assert pol[0, 0, 0] == 10101 and pol[ages - 1, -1, -1] == 10000 * ages + 100 * z.NH[ty - 1] + z.NB[ty - 1]
    b, h = run.grids(2)
    assert list(b) == [5, 6, 7, 8, 9, 10, 11, 12] and list(h) == [3, 4, 5, 6]
    with pytest.raises(KeyError, match="no policy file"):
        run.policy("c", "11")


def test_the_simulation_keys_give_the_periods_where_the_run_has_them(run_folder):
    write_run_record(run_folder, CONFIG + "\n[simulation]\nperiods = 800\ndiscard = 300\n")
    z = olg.load_run(str(run_folder)).sizes
    assert (z.periods, z.kept, z.first_kept) == (800, 500, 301)


def test_history_summary_config_and_iterations(run_folder):
    run = olg.load_run(str(run_folder))
    h = run.history
    assert h.index.name == "iteration" and list(h.index) == [1, 2]
    assert h.loc[2, "forecast_distance_capital"] == 0.1 + 0.2             # exact
    assert h.loc[2, "forecast_distance_labour"] == 2.2250738585072014e-308
    assert list(h["den_haan_max_capital"]) == [3.25, 1.125]
    assert run.summary["window_means"]["capital"] == 3.3
    assert run.config["credit"]["M"] == 0.7
    assert list(run.iterations["distance"]) == [0.5, 0.01]
    with pytest.raises(KeyError, match="no statistics by"):
        run.statistics[("type", "age")]


def test_a_missing_file_is_named(run_folder):
    (run_folder / "totK.txt").unlink()
    with pytest.raises(FileNotFoundError, match="totK.txt is missing"):
        olg.load_run(str(run_folder)).series
    (run_folder / "mean_ab_o.txt").write_text("1.0\n")
    with pytest.raises(ValueError, match="mean_ab_o.txt holds 1 values, expected 140"):
        olg.load_run(str(run_folder)).statistics[("age", "type")]


def point(d, exit_code):
    """The folder made a sweep's point: params.toml and, unless None, exit.json."""
    (d / "params.toml").write_text(CONFIG)
    if exit_code is not None:
        (d / "exit.json").write_text(json.dumps({"exit_code": exit_code, "wall_seconds": 1.0}))


# How a folder was left, and what the loader must say of it.
INCOMPLETE = [
    ("killed", lambda d: (d / "summary.json").unlink(), "no summary.json"),
    ("summary cut short", lambda d: (d / "summary.json").write_text('{"inputs": ['), "cannot be read"),
    ("an earlier run's summary", lambda d: (d / "config_used.toml").write_text(CONFIG + "# again\n"),
     "another config_used.toml"),
    ("a summary of another file", lambda d: write_run_record(d, summary_of="[credit]\nM = 0.8\n"),
     "another config_used.toml"),
    ("a point that failed", lambda d: point(d, 3), "exit code 3"),
    ("a point with no end", lambda d: point(d, None), "exit.json"),
    ("a point's other parameters", lambda d: (point(d, 0), (d / "params.toml").write_text("x = 1\n")),
     "params.toml"),
]


@pytest.mark.parametrize("label,make,why", INCOMPLETE, ids=[c[0] for c in INCOMPLETE])
def test_an_incomplete_run_warns_and_gives_no_stale_series(run_folder, label, make, why):
    make(run_folder)
    with pytest.warns(olg.IncompleteRunWarning, match=why):
        run = olg.load_run(str(run_folder))
    assert run.complete is False and why in run.why
    with pytest.raises(olg.IncompleteRun, match=why):
        run.series
    with pytest.raises(olg.IncompleteRun):
        run.statistics[("age",)]
    # Asked for, the files are read as they are.
    with pytest.warns(olg.IncompleteRunWarning):
        anyway = olg.load_run(str(run_folder), allow_incomplete=True)
    if anyway.summary is not None:
        assert anyway.series.shape == (T, len(SERIES))


def test_a_complete_run_and_a_complete_point_load_without_a_warning(run_folder):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert olg.load_run(str(run_folder)).complete is True
        point(run_folder, 0)
        run = olg.load_run(str(run_folder))
    assert run.complete is True and run.why == ""


def test_the_sweep_table_is_read_exactly_with_its_types(tmp_path):
    rows = grid_rows()
    rows[0]["K"] = 0.1 + 0.2                      # 0.30000000000000004
    rows[1]["K"] = 2.2250738585072014e-308
    rows[2]["K"] = 1 / 3
    for k, r in enumerate(rows):
        r["build"] = "0123" if k % 2 else "1e5"   # texts that look like numbers
    rows[4].update({h: None for h in ("converged", "iterations", "K")}, status="pending", exit_code=None)
    table = olg.load_sweep(str(write_sweep(tmp_path / "sweep", rows, after=("build",))))
    assert table.index.name == "point_id"
    assert list(table.index) == [r["point_id"] for r in rows]
    assert table.attrs["swept"] == ["credit.M", "technology.COSTH"]
    assert table.attrs["figures"][:3] == ["converged", "iterations", "final_distance"]
    assert "build" not in table.attrs["figures"]
    assert table.attrs["kinds"]["converged"] == "loop" and table.attrs["kinds"]["K"] == "moment"
    for r in rows[:3]:
        assert table.loc[r["point_id"], "K"] == r["K"]   # bit for bit
    assert str(table["converged"].dtype) == "boolean"
    assert str(table["iterations"].dtype) == "Int64" and str(table["exit_code"].dtype) == "Int64"
    assert table["K"].dtype == float and table["credit.M"].dtype == float
    assert list(table["build"][:2]) == ["1e5", "0123"]
    first = table.iloc[0]
    assert first["status"] == "complete" and first["exit_code"] == 0
    assert first["converged"] is False or first["converged"] == False  # noqa: E712
    assert first["wall_seconds"] == rows[0]["wall_seconds"]
    assert first["backend"] == "local"
    # A pending and a failed point: missing values of each column's kind.
    for pid in (rows[4]["point_id"], rows[-1]["point_id"]):
        r = table.loc[pid]
        assert r["converged"] is pd.NA and r["iterations"] is pd.NA and math.isnan(r["K"])
    assert table.loc[rows[-1]["point_id"], "exit_code"] == 3
    assert table["converged"].sum() == 4   # booleans count as booleans


def stats_sweep(tmp_path, keep_summary_only=None):
    """A 2 x 2 sweep whose points' statistics by age and type hold
    1000 M + 100 COSTH-index + age + type/10; the last point pending."""
    rows = [r for r in grid_rows() if r["technology.COSTH"] != 0.15 and r["credit.M"] != 0.8]
    rows[-1].update(status="pending", exit_code=None)
    folder = write_sweep(tmp_path / "sweep", rows)
    for r in rows[:-1]:
        d = folder / "points" / r["point_id"]
        d.mkdir(parents=True)
        write_run_record(d)
        point(d, 0)
        if r["point_id"] == keep_summary_only:
            continue
        base = 1000 * r["credit.M"] + 100 * r["technology.COSTH"]
        for var in olg.STAT_VARS:
            with open(d / f"mean_ab_{var}.txt", "w", encoding="ascii") as f:
                for ty in (1, 2):
                    for age in range(1, olg.NAGE + 1):
                        f.write(f"{base + age + ty / 10!r}\n")
    return folder, rows


def test_the_statistics_of_a_sweep_stack_by_swept_values_age_and_type(tmp_path):
    folder, rows = stats_sweep(tmp_path)
    with pytest.warns(olg.IncompleteRunWarning, match="1 of 4 points"):
        stats = olg.load_sweep(str(folder), statistics=True)
    assert list(stats.index.names) == ["credit.M", "technology.COSTH", "age", "type"]
    assert list(stats.columns) == list(olg.STAT_VARS)
    assert len(stats) == 3 * olg.NAGE * olg.NTYPE
    assert stats.attrs["left_out"] == [rows[-1]["point_id"]]
    for r in rows[:-1]:
        m, c = r["credit.M"], r["technology.COSTH"]
        assert stats.loc[(m, c, 30, 2), "o"] == 1000 * m + 100 * c + 30 + 0.2
    # One point on a grouping's slice, as pandas selects it.
    assert stats.xs((0.6, 0.1), level=("credit.M", "technology.COSTH")).shape == (olg.NAGE * olg.NTYPE, 9)


def test_stacking_names_a_point_that_kept_only_its_summary(tmp_path):
    folder, rows = stats_sweep(tmp_path, keep_summary_only=grid_rows()[1]["point_id"])
    with pytest.warns(olg.IncompleteRunWarning):
        with pytest.raises(FileNotFoundError, match=rows[1]["point_id"] + ".*full folders"):
            olg.load_sweep(str(folder), statistics=True)
    # The table loads and names it; the sweep's report says so.
    assert olg.load_sweep(str(folder)).attrs["summary_only"] == [rows[1]["point_id"]]
    with pytest.warns(olg.IncompleteRunWarning):
        with pytest.raises(olg.SummaryOnly, match="1 of 3 complete points kept only their summary "
                           r"\(--keep summary\).*by age and type needs"):
            olg.load_sweep(str(folder), statistics=True)
    report(folder, tmp_path)
    assert "1 of 3 complete points kept only their summary" in (folder / "report.html").read_text()


def test_a_folder_that_kept_only_its_summary_loads_and_says_what_is_missing(run_folder):
    assert not olg.load_run(str(run_folder)).summary_only
    for name in os.listdir(run_folder):   # as --keep summary leaves a point
        if name.endswith(".txt") and name != "summary.txt":
            os.remove(run_folder / name)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        run = olg.load_run(str(run_folder))
    assert run.complete and run.summary_only
    assert run.summary["window_means"]["capital"] == 3.3
    assert list(run.history.index) == [1, 2]
    for what, part in (("series", lambda r: r.series), ("statistics", lambda r: r.statistics["age", "type"]),
                       ("grids", lambda r: r.grids(1)), ("policies", lambda r: r.policy("b", "m1"))):
        with pytest.raises(olg.SummaryOnly, match=r"kept only the run's summary \(--keep summary\).* the "
                           + what + " need the run's full folder"):
            part(run)


def test_the_analysis_tables_are_indexed_by_their_keys_and_read_exactly(run_folder):
    run = olg.load_run(str(run_folder))
    with pytest.raises(FileNotFoundError, match=r"\[analysis\] irf_horizon"):
        run.irf
    (run_folder / "irf.csv").write_text("variable,shock,period,response,standard_error\n"
                                        "K,up,0,0,0\nK,up,1,0.30000000000000004,nan\nK,down,0,-0.1,0.01\n")
    (run_folder / "distribution.csv").write_text("group,figure,statistic,value\nall,net_worth,gini,0.727\n"
                                                 "type1,ltv,p50,nan\n")
    irf = run.irf
    assert list(irf.index.names) == ["variable", "shock", "period"]
    assert irf.loc[("K", "up", 1), "response"] == 0.30000000000000004
    assert np.isnan(irf.loc[("K", "up", 1), "standard_error"])
    assert run.distribution.loc[("all", "net_worth", "gini"), "value"] == 0.727
    with pytest.raises(KeyError, match="the tables are irf, distribution"):
        run.analysis("welfare")
