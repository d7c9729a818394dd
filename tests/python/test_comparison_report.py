"""The report page of a comparison folder: the variation by group and type,
the headline figures side by side, a warning for a run that did not
converge, and a page that loads in headless Chromium with its images."""

import json
import os

import pytest

from chromium_page import render
from conftest import PNG, report


def write_comparison(folder, converged_b=True):
    """A comparison folder as olgsim compare writes it."""
    folder.mkdir(parents=True)
    groups = [{"type": t, "income_state": y, "cev": -0.1 * t - 0.01 * y, "weight": (0.66 if t == 1 else 0.34) / 3,
               "value_a": 20.0 * t + y, "value_b": 20.0 * t + y - 0.05} for t in (1, 2) for y in (1, 2, 3)]
    warnings = [] if converged_b else ["run B (/runs/b) did not converge: its equilibrium, and the variation, "
                                       "are those of its last iteration"]
    comparison = {
        "run_a": "/runs/a", "run_b": "/runs/b", "converged": {"a": True, "b": converged_b}, "warnings": warnings,
        "cev_mean": -0.1543, "cev_by_type": [{"type": 1, "cev": -0.12, "weight": 0.66},
                                             {"type": 2, "cev": -0.22, "weight": 0.34}],
        "cev": groups,
        "utility": [{"type": 1, "form": "logarithmic", "sigma": 1.0, "consumption_weight": 31.34},
                    {"type": 2, "form": "logarithmic", "sigma": 1.0, "consumption_weight": 103.7}],
        "definitions": {"cev": "the consumption-equivalent variation of B against A"}}
    (folder / "comparison.json").write_text(json.dumps(comparison))
    rows = ["figure,a,b,difference", "converged,1,1,0", "iterations,11,10,-1", "K,3.3,3.31,0.01",
            "debt_type1,0.8,0.4,-0.4", "entry_value_type1_income1,21,20.95,-0.05"]
    (folder / "comparison.csv").write_text("\n".join(rows) + "\n")
    return folder


@pytest.fixture
def comparison_page(tmp_path):
    folder = write_comparison(tmp_path / "cmp", converged_b=False)
    r = report(folder, tmp_path)
    assert "2 figures" in r.stdout
    return folder


def test_the_variation_and_the_figures_side_by_side(comparison_page):
    assert sorted(os.listdir(comparison_page / "figures")) == ["cev.png", "comparison_figures.png"]
    for f in os.listdir(comparison_page / "figures"):
        data = (comparison_page / "figures" / f).read_bytes()
        assert data.startswith(PNG) and len(data) > 5000, f
    page = (comparison_page / "report.html").read_text()
    assert "type 2, income state 3" in page and "<b>-0.2200</b>" in page and "<b>-0.1543</b>" in page
    assert "<td>debt_type1</td><td>0.8</td><td>0.4</td><td>-0.4</td>" in page
    assert 'class="skipped">Warning: run B (/runs/b) did not converge' in page


def test_a_comparison_of_converged_runs_has_no_warning(tmp_path):
    folder = write_comparison(tmp_path / "ok")
    report(folder, tmp_path)
    assert "Warning" not in (folder / "report.html").read_text()


def test_the_page_renders_in_headless_chromium(comparison_page, tmp_path):
    images, (tables,), problems = render(comparison_page / "report.html", str(tmp_path / "shot.png"),
                                         ["document.querySelectorAll('table').length"])
    assert [src for src, *_ in images] == ["figures/cev.png", "figures/comparison_figures.png"]
    for src, complete, natural, shown in images:
        assert complete and natural > 400 and shown > 400, (src, natural, shown)
    assert tables == 2
    assert problems == []
