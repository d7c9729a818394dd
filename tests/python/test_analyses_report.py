"""The report's analyses section."""

import pytest

import analyses_report


@pytest.mark.parametrize("share,flagged", [(0.0, False), (0.001, False), (0.0011, True), (0.02, True)])
def test_the_consumption_floor_is_flagged_above_a_tenth_of_a_percent(share, flagged):
    groups = {"age_20_29": 0.0, "age_60_69": share * 2}
    page = analyses_report.floor_html({"consumption_floor_share": share,
                                       "consumption_floor_share_by_age_group": groups})
    assert ("Warning" in page) == flagged
    assert f"{100 * share:.4f}%" in page
    assert "<td>60-69</td>" in page and f"<td>{200 * share:.4f}%</td>" in page


def test_a_summary_without_the_count_has_no_section():
    assert analyses_report.summary_html({"households": 1}) == ""


def test_the_distribution_figures_are_drawn_from_the_runs_files(tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    out = tmp_path / "figures"
    out.mkdir()
    assert analyses_report.figures(str(tmp_path), str(out), plt) == []  # a run without them
    lines = ["figure,population_share,share"]
    for fig in ("net_worth", "consumption"):
        lines += [f"{fig},{q / 100},{(q / 100) ** 2}" for q in range(101)]
    (tmp_path / "lorenz.csv").write_text("\n".join(lines) + "\n")
    rows = ["age,figure,value"] + [f"{a},{f},{a / 100}" for f in ("ownership", "net_worth") for a in range(20, 90)]
    (tmp_path / "age_profiles.csv").write_text("\n".join(rows) + "\n")
    drawn = analyses_report.figures(str(tmp_path), str(out), plt)
    assert [name for name, _ in drawn] == ["lorenz.png", "age_profiles.png"]
    for name, _ in drawn:
        assert (out / name).read_bytes().startswith(b"\x89PNG")
    page = analyses_report.distribution_html({"distribution": {
        fig: {"gini": 0.7270439, "top1_share": 0.1, "top10_share": 0.5, "bottom50_share": 0.03,
              "p50": 0.8, "mean": 5.4} for fig in ("net_worth", "financial_wealth", "consumption", "housing")}
        | {"ltv": {"p50": 0.73, "p90": 0.74}, "ownership": {"mean": 0.7}}})
    assert "<td>0.7270</td>" in page and "median 0.7300" in page


def test_the_impulse_responses_are_drawn_and_tabled(tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    names = [n for n, _ in analyses_report.IRF_VARIABLES]
    lines = ["variable,shock,period,response,standard_error"]
    for n in names:
        for shock, sign in (("up", 1), ("down", -1)):
            lines += [f"{n},{shock},{q},{sign * 0.9 ** q},{0.01 * q}" for q in range(30)]
    (tmp_path / "irf.csv").write_text("\n".join(lines) + "\n")
    drawn = analyses_report.figures(str(tmp_path), str(tmp_path), plt)
    assert [name for name, _ in drawn] == ["irf.png"]
    assert (tmp_path / "irf.png").read_bytes().startswith(b"\x89PNG")
    up = {n: [0.9 ** q for q in range(30)] for n in names}
    up["debt_type2"][5] = None  # not a number
    page = analyses_report.irf_html({"irf": {"horizon": 30, "draws": {"up": 85, "down": 80},
                                             "response": {"up": up}}})
    assert "85 start dates" in page and "80 for the shock down" in page
    assert "<th>20</th>" in page and f"<td>{0.9 ** 20:.4f}</td>" in page
    assert page.count("<tr>") == 1 + len(names)
    # A horizon shorter than the table's periods shows the periods it has.
    short = analyses_report.irf_html({"irf": {"horizon": 3, "response": {"up": {"K": [0.0, 1.0, 2.0]}}}})
    assert "<th>1</th>" in short and "<th>5</th>" not in short


def test_the_data_profiles_are_drawn_against_the_model_with_their_distance(tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    rows = ["age,figure,value"] + [f"{a},{f},{a / 100}" for f in ("ownership", "net_worth") for a in range(20, 90)]
    (tmp_path / "age_profiles.csv").write_text("\n".join(rows) + "\n")
    (tmp_path / "data_profiles.csv").write_text("age,figure,model,data\n30,ownership,0.3,0.5\n40,ownership,0.4,0.6\n"
                                                "35,net_worth,0.35,nan\n")
    drawn = analyses_report.figures(str(tmp_path), str(tmp_path), plt)
    assert [name for name, _ in drawn] == ["age_profiles.png", "data_profiles.png"]
    assert (tmp_path / "data_profiles.png").read_bytes().startswith(b"\x89PNG")
    page = analyses_report.profiles_html({"data_profiles": {
        "file": "/data/scf.csv", "distance": 0.123456,
        "figures": {"ownership": {"points": 2, "rms_difference": 0.2, "relative_rms_difference": 0.35},
                    "ltv": {"points": 0, "rms_difference": None, "relative_rms_difference": None}}}})
    assert "/data/scf.csv" in page and "0.1235" in page
    assert "<td>ownership</td><td>2</td><td>0.2</td><td>0.3500</td>" in page
    assert "not a number" in page
