"""Decision rules of progressive cross-validation on small fixtures."""
import math
import time
from types import SimpleNamespace

import numpy as np
import pytest
from scipy import stats

from quelm_free import QUELM
from quelm_free.cross_validation import progressive as pcv

nan = np.nan


def _result(columns):
    """Folds x depth positions matrix from one list of fold cells per column."""
    return np.array(columns, dtype=float).T


def _run_elimination(columns, alive_ix, seCV, i, verbose=0, depth_list=None):
    result = _result(columns)
    depth_list = depth_list or list(range(result.shape[1]))
    depth_list_copy = [d if j in alive_ix else nan for j, d in enumerate(depth_list)]
    alive = list(alive_ix)
    loser_ix = pcv._eliminate(result, pcv._col_means(result), alive, depth_list, depth_list_copy,
                              i, seCV, verbose)
    return loser_ix, alive, depth_list_copy


@pytest.mark.parametrize(
    "columns, alive_ix, seCV, expected_loser",
    [
        # Worst is position 0 (mean 0.60, spread 0.2): band edge 0.60 - 0.1*0.2/sqrt(2),
        # so position 2 (0.59) lies in the band and, being deeper, goes instead.
        ([[0.4, 0.8], [0.2, 0.2], [0.59, 0.59]], [0, 1, 2], 0.1, 2),
        # No band: the worst depth itself goes.
        ([[0.6, 0.6], [0.3, 0.3], [0.2, 0.2]], [0, 1, 2], 0.0, 0),
        # Equal worst means: the deeper one is the reference.
        ([[0.5, 0.5], [0.3, 0.3], [0.5, 0.5]], [0, 1, 2], 0.0, 2),
        # The best depth goes when it is the deepest one inside the band.
        ([[0.3, 0.7], [0.45, 0.45]], [0, 1], 1.0, 1),
        # An eliminated position (old mean 5) is neither reference nor loser.
        ([[0.5, 0.5], [5.0, nan], [0.4, 0.4]], [0, 2], 0.0, 0),
        # A depth without any usable score is dropped first.
        ([[0.5, 0.5], [nan, nan], [0.4, 0.4]], [0, 1, 2], 0.1, 1),
        # A negative tolerance still removes exactly one depth, the worst.
        ([[0.6, 0.6], [0.3, 0.3], [0.59, 0.59]], [0, 1, 2], -1.0, 0),
    ],
)
def test_elimination_removes_the_deepest_depth_in_the_band(columns, alive_ix, seCV, expected_loser):
    loser_ix, alive, depth_list_copy = _run_elimination(columns, alive_ix, seCV, i=1)
    assert loser_ix == expected_loser
    assert alive == [j for j in alive_ix if j != expected_loser]
    assert math.isnan(depth_list_copy[expected_loser])
    assert all(not math.isnan(depth_list_copy[j]) for j in alive)


def test_elimination_standings_lines(capsys):
    _run_elimination([[0.4, 0.8], [0.2, 0.2], [0.59, 0.59]], [0, 1, 2], 0.1, i=1, verbose=3)
    assert capsys.readouterr().out.splitlines() == [
        "    Standings after 2 folds:",
        "    Leader: 1 (mean error = 0.2). Loser: 2 (mean error = 0.59).",
        "    Candidate depth 2 has been removed.",
        "    Removed depth was the largest remaining within 0.1 SE (thus 0.02) of max error of 0.6 "
        "attained by depth 0.",
    ]


def test_elimination_without_band_omits_band_line_and_is_silent_below_verbose_3(capsys):
    _run_elimination([[0.6, 0.6], [0.3, 0.3], [0.2, 0.2]], [0, 1, 2], 0.0, i=2, verbose=3)
    out = capsys.readouterr().out
    assert "Standings after 3 folds:" in out and "Removed depth was" not in out
    _run_elimination([[0.4, 0.8], [0.2, 0.2], [0.59, 0.59]], [0, 1, 2], 0.1, i=1, verbose=2)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "columns, alive_ix, expected",
    [
        ([[0.5, 0.5], [1.2, 1.2], [0.4, 0.4]], [0, 1, 2],
         "🚨 Warning: depth [2] showed worse fit than a constant model."),
        ([[0.5, 0.5], [1.2, 1.2], [1.5, 1.5]], [0, 1, 2],
         "🚨 Warning: depths [2 3] showed worse fit than a constant model."),
        # Already eliminated depths are named again.
        ([[0.5, 0.5], [1.2, nan], [0.4, 0.4]], [0, 2],
         "🚨 Warning: depth [2] showed worse fit than a constant model."),
        ([[0.5, 0.5], [1.0, 1.0], [0.4, 0.4]], [0, 1, 2], None),
    ],
)
def test_worse_than_constant_warning(capsys, columns, alive_ix, expected):
    _run_elimination(columns, alive_ix, 0.1, i=1, verbose=0, depth_list=[0, 2, 3])
    out = capsys.readouterr().out
    assert out.splitlines() == ([expected] if expected else [])


def _means(plain=(0.5, 0.5), gt=(0.5, 0.5), avg=(0.5, 0.5), both=(0.5, 0.5)):
    return [np.array(v, dtype=float) for v in (plain, gt, avg, both)]


@pytest.mark.parametrize(
    "means, expected",
    [
        (_means(), None),
        (_means(plain=(0.02, 0.0099)), (0, 1)),
        (_means(plain=(0.01, 0.5)), None),  # strict comparison
        (_means(plain=(0.005, 0.001)), (0, 0)),  # shallowest wins
        (_means(gt=(0.5, 0.00985)), (1, 1)),
        (_means(gt=(0.0099995, 0.5)), None),  # below 0.01 but not after the 0.99 divisor
        (_means(avg=(0.0095, 0.5)), (2, 0)),
        (_means(avg=(0.0097, 0.5)), None),
        (_means(both=(0.5, 0.0094)), (3, 1)),
        (_means(both=(0.5, 0.0096)), None),
        (_means(plain=(0.5, 0.005), gt=(0.001, 0.5)), (0, 1)),  # plain comes first
        (_means(gt=(0.5, 0.005), avg=(0.001, 0.5)), (1, 1)),
        (_means(plain=(nan, 0.5)), None),
    ],
)
def test_high_accuracy_pick(means, expected):
    assert pcv._high_accuracy_pick(means) == expected


@pytest.mark.parametrize(
    "avg_R2s, expected",
    [
        ((0.80, 0.805, 0.80, 0.80), 0),
        ((0.80, 0.81, 0.80, 0.80), 1),
        ((0.80, 0.80, 0.84, 0.80), 2),
        ((0.80, 0.80, 0.80, 0.85), 3),
        ((-0.2, -0.2, -0.2, -0.2), 3),  # weights pull negative means towards zero
        ((0.0, 0.0, 0.0, 0.0), 0),  # equal quotients: the earlier option
        ((nan, 0.5, 0.5, 0.5), 1),
    ],
)
def test_best_option(avg_R2s, expected):
    assert pcv._best_option(avg_R2s) == expected


def test_res_out_stores_each_matrix_under_its_own_name():
    est = QUELM()
    plain, gt, both, avg = (np.full((2, 2), v) for v in (0.1, 0.2, 0.3, 0.4))
    plain[1, 1] = nan
    est._ProCV_res_out(plain, gt, both, avg, time.time() - 120)
    assert np.allclose(est.ProCV_R2_results[0], 0.9) and math.isnan(est.ProCV_R2_results[1, 1])
    assert np.allclose(est.ProCV_R2_results_GT, 0.8)
    assert np.allclose(est.ProCV_R2_results_both, 0.7)
    assert np.allclose(est.ProCV_R2_results_gamma01, 0.6)
    assert est.CV_tot_minutes == pytest.approx(2.0, abs=0.05)


@pytest.mark.parametrize(
    "n_folds, percents, cells",
    [
        (3, [33, 67, 100], [13, 26, 40]),
        (8, [12, 25, 38, 50, 62, 75, 88, 100], [5, 10, 15, 20, 25, 30, 35, 40]),
    ],
)
def test_progress_line(n_folds, percents, cells):
    for i, (pct, n_cells) in enumerate(zip(percents, cells)):
        line = pcv._progress_line(i, n_folds)
        assert line == f"    Progress: [{'█' * n_cells}{' ' * (40 - n_cells)}] {pct}%"


# --- depth-0 prediction variants ------------------------------------------------

def _root(p_true, Ybar=5.0, YLB=0.0, YUB=10.0, Ymin=1.0, Ymax=9.0):
    return SimpleNamespace(p_true=p_true, Ybar_root=Ybar, YLB_root=YLB, YUB_root=YUB,
                           Ymin_root=Ymin, Ymax_root=Ymax)


def test_depth0_variants_clamp_chains():
    Y_hat = np.array([-5.0, 0.5, 5.0, 9.5, 20.0])
    y_test = np.array([1.0, 2.0, 5.0, 8.0, 9.0])
    plain, gt, both, avg = pcv._depth0_variants(Y_hat, _root(p_true=2), y_test, 3, -np.inf, 8.0)
    assert plain.tolist() == [0.0, 0.5, 5.0, 8.0, 8.0]
    assert gt.tolist() == [1.0, 1.0, 5.0, 8.0, 8.0]
    # Two slopes and three training rows leave no residual degree of freedom: no blend.
    assert both.tolist() == gt.tolist() and avg.tolist() == plain.tolist()


def test_depth0_variants_without_slopes_predict_the_training_mean():
    Y_hat = np.array([3.0, 7.0])
    _, _, both, avg = pcv._depth0_variants(Y_hat, _root(p_true=0, Ybar=6.0), np.array([1.0, 2.0]),
                                           50, -np.inf, 5.5)
    assert both.tolist() == avg.tolist() == [5.5, 5.5]


@pytest.mark.parametrize("noise, blends", [(2.0, True), (0.05, False)])
def test_depth0_variants_blend_by_the_fold_f_test(noise, blends):
    rng = np.random.default_rng(0)
    y_test = np.linspace(1.0, 9.0, 12)
    Y_hat = y_test + noise * rng.standard_normal(12)
    n2, p_true, Ybar = 6, 3, 5.0
    root = _root(p_true=p_true, Ybar=Ybar, YLB=-100, YUB=100, Ymin=-100, Ymax=100)
    plain, gt, both, avg = pcv._depth0_variants(Y_hat, root, y_test, n2, -np.inf, np.inf)
    # Reference F test: held-out SSE against n2 times the held-out variance.
    SST = np.var(y_test) * n2
    SSE = np.sum((y_test - Y_hat) ** 2)
    F = ((SST - SSE) / p_true) / (SSE / (n2 - p_true - 1))
    pval = stats.f.sf(F, p_true, n2 - p_true - 1)
    assert (pval > 0.1) == blends
    expected = pval * Ybar + (1 - pval) * Y_hat if blends else Y_hat
    np.testing.assert_allclose(both, expected, rtol=1e-12)
    np.testing.assert_allclose(avg, expected, rtol=1e-12)


def test_depth0_variants_with_crossed_caller_bounds():
    Y_hat = np.array([2.0, 6.0, 8.0])
    y_test = np.array([1.0, 5.0, 9.0])
    for p_true in (0, 2):
        plain, gt, both, avg = pcv._depth0_variants(Y_hat, _root(p_true=p_true), y_test, 3, 7.0,
                                                    4.0)
        assert set(plain) == set(gt) == {7.0}
        if p_true == 0:
            assert set(both) == set(avg) == {7.0}
    # A blended prediction ends at the upper bound (the upper bound is applied last).
    root = _root(p_true=1, YLB=-100, YUB=100, Ymin=-100, Ymax=100)
    _, _, both, avg = pcv._depth0_variants(np.array([9.0, 1.0, 5.0]), root, y_test, 3, 7.0, 4.0)
    assert set(both) == set(avg) == {4.0}
