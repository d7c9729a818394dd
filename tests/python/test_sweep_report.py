"""The sweep report: one figure per swept parameter, the table, and a page
that loads in headless Chromium with every image shown and nothing failing."""

import os
import subprocess
import sys

import pytest

from chromium_page import Page, find_chromium
from conftest import SCRIPTS, grid_rows, write_sweep

PNG = b"\x89PNG\r\n\x1a\n"


def report(folder, tmp_path):
    env = dict(os.environ, MPLCONFIGDIR=str(tmp_path / "mpl"))
    r = subprocess.run([sys.executable, os.path.join(SCRIPTS, "report.py"), str(folder)],
                       capture_output=True, text=True, env=env, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    return r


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
    exe = find_chromium()
    if exe is None:
        pytest.skip("chromium is not installed (Debian: apt-get install chromium)")
    page = Page(exe)
    try:
        page.open((sweep_page / "report.html").as_uri())
        images = page.evaluate(
            "Array.from(document.images).map(i => [i.getAttribute('src'), i.complete, "
            "i.naturalWidth, i.getBoundingClientRect().width])")
        rows = page.evaluate("document.querySelectorAll('table tr').length")
        shot = os.environ.get("OLGSIM_SCREENSHOT") or str(tmp_path / "report.png")
        page.screenshot(shot)
        problems = page.problems()
    finally:
        page.close()
    assert [src for src, *_ in images] == ["figures/sweep_credit_M.png",
                                           "figures/sweep_technology_COSTH.png"]
    for src, complete, natural, shown in images:
        assert complete and natural > 600 and shown > 600, (src, natural, shown)
    assert rows == 10
    assert problems == []
    with open(shot, "rb") as f:
        assert f.read(8) == PNG
