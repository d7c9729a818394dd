"""load_calibration and the calibration report: the trace read exactly with
its attributes, the figures of the objective, the parameters and the
moments against the targets, and a page that renders in headless Chromium."""

import json
import math
import os

import pytest

import olgsim_results as olg
from chromium_page import render
from conftest import PNG, report, write_calibration


def test_the_trace_is_read_exactly(tmp_path):
    folder, rows = write_calibration(tmp_path / "cal")
    trace = olg.load_calibration(str(folder))
    assert trace.index.name == "evaluation"
    assert list(trace.index) == list(range(1, len(rows) + 1))
    assert [f["key"] for f in trace.attrs["free"]] == ["preferences.beta[1]", "credit.M"]
    assert [t["figure"] for t in trace.attrs["targets"]] == ["ownership_rate_type1", "debt_type1"]
    for r in rows:
        got = trace.loc[r["evaluation"]]
        for c in ("objective", "credit.M", "preferences.beta[1]"):
            assert got[c] == r[c], c   # bit for bit
        assert got["stage"] == r["stage"] and got["search"] == r["search"]
    assert trace["search"].dtype.kind == "i"
    failed = trace.loc[3]
    assert failed["status"] == "failed" and math.isnan(failed["debt_type1"])
    assert trace.loc[6, "repeat_of"] == 4 and trace["repeat_of"].isna().sum() == len(rows) - 2
    best = trace.attrs["best"]
    ok = trace[trace["status"] == "ok"]
    assert best["objective"] == ok["objective"].min()
    assert trace.attrs["start"]["evaluation"] == 1


@pytest.fixture
def calibration_page(tmp_path):
    folder, _ = write_calibration(tmp_path / "cal")
    r = report(folder, tmp_path)
    assert "3 figures" in r.stdout
    return folder


def test_three_figures_and_the_tables(calibration_page):
    figs = sorted(os.listdir(calibration_page / "figures"))
    assert figs == ["calibration_moments.png", "calibration_objective.png", "calibration_parameters.png"]
    for f in figs:
        data = (calibration_page / "figures" / f).read_bytes()
        assert data.startswith(PNG) and len(data) > 20000, f
    page = (calibration_page / "report.html").read_text()
    assert page.count("<img ") == 3
    # Every evaluation a row, the best one and the penalised one marked.
    assert page.count('<tr class="best">') == 1
    assert page.count('<tr class="bad">') == 1
    assert 'href="best.toml"' in page
    # The targets' table gives the best point's deviation from each target.
    best = olg.load_calibration(str(calibration_page)).attrs["best"]
    for m in best["moments"]:
        assert f"<td>{100 * m['relative_deviation']:+.3f} %</td>" in page, m["figure"]


def test_without_a_best_point_there_is_no_moment_figure(tmp_path):
    folder, _ = write_calibration(tmp_path / "none", converged=False)
    r = report(folder, tmp_path)
    assert "2 figures" in r.stdout
    assert sorted(os.listdir(folder / "figures")) == ["calibration_objective.png", "calibration_parameters.png"]
    assert "No evaluation gave an objective" in (folder / "report.html").read_text()


def test_the_page_renders_in_headless_chromium(calibration_page, tmp_path):
    shot = os.environ.get("OLGSIM_SCREENSHOT") or str(tmp_path / "calibration.png")
    images, (tables,), problems = render(calibration_page / "report.html", shot,
                                         ["document.querySelectorAll('table').length"], full_page=True)
    assert [src for src, *_ in images] == ["figures/calibration_objective.png",
                                           "figures/calibration_parameters.png",
                                           "figures/calibration_moments.png"]
    for src, complete, natural, shown in images:
        assert complete and natural > 600 and shown > 600, (src, natural, shown)
    assert tables == 4   # parameters, targets, local searches, every evaluation
    assert problems == []
    with open(shot, "rb") as f:
        assert f.read(8) == PNG


def test_a_calibration_stopped_before_any_evaluation_has_a_page(tmp_path):
    folder, _ = write_calibration(tmp_path / "stopped")
    head = (folder / "calibration.csv").read_text().split("\n")[0]
    (folder / "calibration.csv").write_text(head + "\n")
    (folder / "calibration.json").unlink()
    r = report(folder, tmp_path)
    assert "0 figures" in r.stdout
    assert "evaluated nothing yet" in (folder / "report.html").read_text()


def test_a_resumed_calibration_reports_its_whole_cost(tmp_path):
    # Three invocations (stopped, killed, complete): the page gives the cost
    # of them all, not only the last one's.
    folder, _ = write_calibration(tmp_path / "cal")
    meta = json.loads((folder / "calibration.json").read_text())
    meta["invocations"] = [{"started": "2026-12-26T10:00:00Z", "wall_seconds": 20.0, "runs": 2,
                            "backend": "local", "ended": "stopped"},
                           {"started": "2026-12-26T10:01:00Z", "wall_seconds": 14.0, "runs": 1,
                            "backend": "local", "ended": "killed"},
                           {"started": "2026-12-26T10:02:00Z", "wall_seconds": 66.0, "runs": 11,
                            "backend": "slurm", "ended": "complete"}]
    meta["total_wall_seconds"], meta["total_runs"] = 100.0, 14
    (folder / "calibration.json").write_text(json.dumps(meta))
    report(folder, tmp_path)
    page = (folder / "report.html").read_text()
    assert "14 runs in 100 s over 3 invocations; the last, 11 runs in 66 s" in page
