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
