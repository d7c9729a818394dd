"""The sweep report: one figure per swept parameter, the table, and a page
that loads in headless Chromium with every image shown and nothing failing."""

import json
import os

import pytest

from chromium_page import render
from conftest import PNG, grid_rows, report, write_sweep


@pytest.fixture
def sweep_page(tmp_path):
    folder = write_sweep(tmp_path / "sweep", grid_rows())
    r = report(folder, tmp_path)
    assert "2 figures" in r.stdout
    return folder


def test_one_figure_per_swept_parameter_and_the_table(sweep_page):
    figs = sorted(os.listdir(sweep_page / "figures"))
    assert figs == ["sweep_credit_M.png", "sweep_technology_COSTH.png"]
    for f in figs:
        data = (sweep_page / "figures" / f).read_bytes()
        assert data.startswith(PNG) and len(data) > 40000, f
    page = (sweep_page / "report.html").read_text()
    assert page.count("<img ") == 2
    # Every point is a row, the failed one marked.
    assert page.count("<tr") == 1 + 9
    assert page.count('<tr class="bad">') == 1
    assert "1 failed" in page


def test_a_parameter_that_does_not_vary_gets_no_figure(tmp_path):
    rows = [r for r in grid_rows() if r["credit.M"] == 0.7]
    folder = write_sweep(tmp_path / "one", rows)
    report(folder, tmp_path)
    assert os.listdir(folder / "figures") == ["sweep_technology_COSTH.png"]


def test_the_page_renders_in_headless_chromium(sweep_page, tmp_path):
    shot = os.environ.get("OLGSIM_SCREENSHOT") or str(tmp_path / "report.png")
    images, (rows,), problems = render(sweep_page / "report.html", shot,
                                       ["document.querySelectorAll('table tr').length"])
    assert [src for src, *_ in images] == ["figures/sweep_credit_M.png",
                                           "figures/sweep_technology_COSTH.png"]
    for src, complete, natural, shown in images:
        assert complete and natural > 600 and shown > 600, (src, natural, shown)
    assert rows == 10
    assert problems == []
    with open(shot, "rb") as f:
        assert f.read(8) == PNG


def test_points_with_analyses_add_their_responses_and_ginis(tmp_path):
    rows = grid_rows()
    folder = write_sweep(tmp_path / "sweep", rows)
    for r in rows[:-1]:  # the failed point has no folder
        d = folder / "points" / r["point_id"]
        d.mkdir(parents=True)
        m, c = r["credit.M"], r["technology.COSTH"]
        up = {v: [m * 0.9 ** q + c for q in range(20)] for v in
              ("productivity", "K", "L", "Y", "C", "R", "w", "rental_price", "ownership_rate_type1",
               "ownership_rate_type2", "debt_type1", "debt_type2")}
        up["K"][0] = None  # a response that is not a number is left out
        (d / "summary.json").write_text(json.dumps({
            "irf": {"horizon": 20, "response": {"up": up}},
            "distribution": {f: {"gini": 0.5 + m / 10 + c} for f in
                             ("net_worth", "financial_wealth", "consumption", "housing")}}))
    r = report(folder, tmp_path)
    assert "6 figures" in r.stdout
    figs = sorted(os.listdir(folder / "figures"))
    assert figs == ["sweep_credit_M.png", "sweep_gini_credit_M.png", "sweep_gini_technology_COSTH.png",
                    "sweep_irf_credit_M.png", "sweep_irf_technology_COSTH.png", "sweep_technology_COSTH.png"]
    for f in figs:
        assert (folder / "figures" / f).read_bytes().startswith(PNG), f
    page = (folder / "report.html").read_text()
    assert page.count("<img ") == 6
    assert "coloured by credit.M" in page
