import numpy as np
import pandas as pd
import pytest

from quelm_free.importance.stages import (
    _correlation_stages,
    _list_text,
    _stage2_rows,
    _stage2_table,
    _stage3_lists,
)


@pytest.mark.parametrize("p, top", [(2, 2), (3, 3), (5, 5), (8, 5), (13, 6), (14, 7), (15, 8),
                                    (17, 8), (25, 12), (38, 19), (50, 20)])
def test_stage_two_row_count(p, top):
    assert _stage2_rows(p) == top


def test_stage_two_table_strongest_first_with_sign_and_missing_last():
    names = [f"x{i}" for i in range(13)]
    cors = np.linspace(0.01, 0.12, 13)
    cors[[3, 7, 9]] = [0.5, -0.8, np.nan]
    table = _stage2_table(pd.Series(cors, index=[f"t{i}" for i in range(13)]), "Kendall",
                          names, 2)
    assert list(table.columns) == ["Top 6 features with largest Kendall correlation with target"]
    assert list(table.index[:2]) == ["x7", "x3"] and table.iloc[:2, 0].tolist() == [-0.8, 0.5]
    assert len(table) == 6
    full = _stage2_table(pd.Series(cors[:4]), "Pearson", names[:4], 2)
    assert len(full) == 4


def shares(values):
    return np.array(values, dtype=float)


@pytest.mark.parametrize("A, c, B, m, rnd, expected", [
    # five features: x1, x2 agree as important; x4, x5 as less important; x3 sits on 1/p
    (["x1", "x2", "x3", "x4", "x5"], [0.4, 0.3, 0.15, 0.1, 0.05],
     ["x2", "x1", "x3", "x5", "x4"], [0.35, 0.3, 0.2, 0.1, 0.05], 2,
     ([], [], ["x1", "x2"], ["x4", "x5"])),
    # first marginally, last conditionally: list 1 through the rank distance alone
    (["b", "c", "d", "a"], [0.4, 0.3, 0.2, 0.1], ["a", "b", "c", "d"], [0.4, 0.3, 0.2, 0.1], 2,
     (["a"], [], ["b"], ["d"])),
    # conditional rank 2 with ratio 5.8: out of list 1 with rnd 2, in with rnd 0; the
    # feature leading conditionally (ratio 6) is in list 2
    (["a", "b", "c", "d"], [0.72, 0.12, 0.09, 0.07], ["b", "a", "c", "d"],
     [0.7, 0.12, 0.1, 0.08], 2, ([], ["a"], [], ["c", "d"])),
    (["a", "b", "c", "d"], [0.72, 0.12, 0.09, 0.07], ["b", "a", "c", "d"],
     [0.7, 0.12, 0.1, 0.08], 0, (["b"], ["a"], [], ["c", "d"])),
    # marginal rank 2 with ratio 6: list 2
    (["b", "a", "c", "d"], [0.6, 0.2, 0.1, 0.1], ["a", "b", "c", "d"], [0.75, 0.1, 0.08, 0.07], 2,
     ([], ["b"], [], ["c", "d"])),
    # two features sharing exactly half: nothing
    (["a", "b"], [0.5, 0.5], ["a", "b"], [0.7, 0.3], 2, ([], [], [], [])),
    # a NaN share enters no list
    (["a", "b"], [np.nan, np.nan], ["a", "b"], [0.9, 0.1], 2, ([], [], [], [])),
])
def test_stage_three_lists(A, c, B, m, rnd, expected):
    assert _stage3_lists(A, shares(c), B, shares(m), len(A), rnd) == expected


@pytest.mark.parametrize("names, text", [
    ([], "[]"), (["x1", "x2"], "['x1', 'x2']"), ([np.str_("a")], "['a']"), ([np.int64(3)], "[3]"),
])
def test_list_lines(names, text):
    assert _list_text(names) == text


def _stage_lines(capsys):
    lines = capsys.readouterr().out.split("\n")
    start = lines.index("Stage 3: QUELM™ Analysis Integration with Ghost Variable Importance")
    return lines[start:]


@pytest.mark.parametrize("p", [3, 6, 7])
def test_marginal_share_of_exactly_one_over_p_enters_no_list(capsys, p):
    names = [f"x{i}" for i in range(p)]
    conditional = np.linspace(2, 1, p)
    df_out = pd.DataFrame({"Importance": conditional / conditional.sum()}, index=names)
    corsvsY = pd.Series(np.full(p, 0.25), index=[f"t{i}" for i in range(p)])
    _correlation_stages(df_out, corsvsY, "Kendall", names, p, 2)
    lines = _stage_lines(capsys)
    assert lines[1:] == [
        "Important variables in isolation but less so given the rest:", "[]",
        "(Might be strongly correlated with 1 or more covariates in the model)",
        "Important variables given the rest of the covariates in the model, but found less "
        "important based on their marginal correlation:", "[]",
        "Important variables both marginally and conditionally:", "[]",
        "Less important variables both marginally and conditionally:", "[]", ""]


def test_marginal_ranking_is_relabelled_by_position(capsys):
    df_out = pd.DataFrame({"Importance": [0.4, 0.3, 0.15, 0.1, 0.05]},
                          index=["x1", "x2", "x3", "x4", "x5"])
    corsvsY = pd.Series([0.3, -0.35, 0.2, 0.05, 0.1], index=["a", "b", "c", "d", "e"])
    _correlation_stages(df_out, corsvsY, "Kendall", list(df_out.index), 5, 2)
    lines = _stage_lines(capsys)
    assert lines[6:10] == ["Important variables both marginally and conditionally:",
                           "['x1', 'x2']",
                           "Less important variables both marginally and conditionally:",
                           "['x4', 'x5']"]
