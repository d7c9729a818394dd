"""The estimate's report: three figures (the objective, the moments against
the data, the sensitivity), the identification warnings at the top, and a
page that renders in headless Chromium."""

import json
import os

import pytest

from chromium_page import render
from conftest import PNG, report


def write_estimate(folder, warnings=()):
    os.makedirs(folder)
    keys = ["preferences.beta[1]", "credit.M"]
    figs = ["ownership_rate_type1", "debt_type1", "K_over_Y"]
    meta = {
        "status": "complete", "parameters": keys, "moments": figs,
        "estimates": {keys[0]: 0.941, keys[1]: 0.752},
        "standard_errors": {keys[0]: 0.0012, keys[1]: 0.011},
        "covariance": [[1.44e-6, 2e-6], [2e-6, 1.21e-4]], "correlation": [[1.0, 0.15], [0.15, 1.0]],
        "sensitivity": {"rows": keys, "columns": figs,
                        "lambda": [[-0.1, 0.02, -0.03], [-1.0, -0.3, 0.2]],
                        "per_standard_error": [[0.0011, -0.0004, 0.0006], [0.01, 0.004, -0.004]]},
        "j_statistic": 0.52, "j_p_value": 0.47, "j_degrees_of_freedom": 1,
        "condition_number": 4.2, "condition_bound": 1000, "warnings": list(warnings),
        "objective": 0.52, "first_step_estimates": {keys[0]: 0.94, keys[1]: 0.76},
        "data_covariance": [[1e-4, 0, 0], [0, 4e-4, 0], [0, 0, 4e-4]],
        "weighting": "optimal", "replications": 2, "noise_seeds": 10, "evaluations": 6, "economies": 40,
    }
    (folder / "estimate.json").write_text(json.dumps(meta))
    (folder / "evaluations.csv").write_text(
        "step,evaluation,stage,search,round,preferences.beta[1],credit.M,status,objective,"
        "ownership_rate_type1,debt_type1,K_over_Y,repeat_of\n"
        "first,1,start,0,0,0.94,0.75,ok,12.5,0.61,0.84,2.91,\n"
        "first,2,sobol,0,0,0.93,0.8,failed,1000000,,,,\n"
        "first,3,local,1,1,0.94,0.75,ok,12.5,0.61,0.84,2.91,1\n"
        "first,4,local,1,2,0.941,0.752,ok,0.9,0.62,0.85,2.9,\n"
        "second,1,start,0,0,0.941,0.752,ok,0.6,0.62,0.85,2.9,\n"
        "gauss_newton,1,start,0,0,0.9411,0.7521,ok,0.52,0.62,0.85,2.9,\n")
    (folder / "moments.csv").write_text(
        "figure,data,model,difference,standard_error,t\n"
        "ownership_rate_type1,0.62,0.621,0.001,0.004,0.25\n"
        "debt_type1,0.85,0.845,-0.005,0.01,-0.5\n"
        "K_over_Y,2.9,2.905,0.005,0.006,0.83\n")
    return folder


@pytest.fixture
def estimate_page(tmp_path):
    folder = write_estimate(tmp_path / "est", warnings=["the 95 % interval of credit.M covers 60 % of its bounds"])
    r = report(folder, tmp_path)
    assert "3 figures" in r.stdout
    return folder


def test_three_figures_the_tables_and_the_warnings(estimate_page):
    figs = sorted(os.listdir(estimate_page / "figures"))
    assert figs == ["estimate_moments.png", "estimate_objective.png", "estimate_sensitivity.png"]
    for f in figs:
        data = (estimate_page / "figures" / f).read_bytes()
        assert data.startswith(PNG) and len(data) > 15000, f
    page = (estimate_page / "report.html").read_text()
    assert page.count("<img ") == 3
    assert '<p class="warning">Warning: the 95 % interval of credit.M covers 60 % of its bounds</p>' in page
    assert "J = 0.52 on 1 degrees of freedom, p = 0.47" in page
    # The estimates' row: estimate, se and the interval.
    assert "<td>preferences.beta[1]</td><td>0.941</td><td>0.0012</td><td>0.93864804</td>" in page


def test_the_page_renders_in_headless_chromium(estimate_page, tmp_path):
    shot = os.environ.get("OLGSIM_SCREENSHOT") or str(tmp_path / "estimate.png")
    images, (tables,), problems = render(estimate_page / "report.html", shot,
                                         ["document.querySelectorAll('table').length"], full_page=True)
    assert [src for src, *_ in images] == ["figures/estimate_objective.png", "figures/estimate_moments.png",
                                           "figures/estimate_sensitivity.png"]
    for src, complete, natural, shown in images:
        assert complete and natural > 600 and shown > 600, (src, natural, shown)
    assert tables == 3   # estimates, moments, correlation
    assert not problems, problems
