"""load_run and load_sweep: labelled axes that match the files' order, and
the sweep table read exactly."""

import math

import numpy as np
import pandas as pd
import pytest

import olgsim_results as olg
from conftest import grid_rows, write_sweep


def test_series_are_indexed_by_period(run_folder):
    run = olg.load_run(str(run_folder))
    s = run.series
    assert list(s.columns) == list(olg.SERIES)
    assert s.index.name == "period" and s.index[0] == 1 and s.index[-1] == olg.T
    k = olg.SERIES.index("wage")
    assert s.loc[1, "wage"] == 1000 * k + 1
    assert s.loc[olg.T, "wage"] == 1000 * k + olg.T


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


def test_summary_config_and_iterations(run_folder):
    run = olg.load_run(str(run_folder))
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


def test_the_sweep_table_is_read_exactly(tmp_path):
    rows = grid_rows()
    rows[0]["K"] = 0.1 + 0.2                      # 0.30000000000000004
    rows[1]["K"] = 2.2250738585072014e-308
    rows[2]["K"] = 1 / 3
    table = olg.load_sweep(str(write_sweep(tmp_path / "sweep", rows)))
    assert table.index.name == "point_id"
    assert list(table.index) == [r["point_id"] for r in rows]
    assert table.attrs["swept"] == ["credit.M", "technology.COSTH"]
    assert table.attrs["figures"][:3] == ["converged", "iterations", "final_distance"]
    for r in rows[:3]:
        assert table.loc[r["point_id"], "K"] == r["K"]   # bit for bit
    first = table.iloc[0]
    assert first["status"] == "complete" and first["exit_code"] == 0
    assert first["converged"] == False  # noqa: E712
    assert first["wall_seconds"] == rows[0]["wall_seconds"]
    assert first["backend"] == "local"
    assert table["credit.M"].dtype == float
    failed = table.iloc[-1]
    assert failed["status"] == "failed" and failed["exit_code"] == 3
    assert math.isnan(failed["K"]) and pd.isna(failed["converged"])
    assert pd.isna(failed["iterations"])
