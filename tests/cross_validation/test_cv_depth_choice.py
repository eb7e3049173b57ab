"""Choice of the depth by standard cross-validation, on fixed fold results.

The fold loop is replaced by a stand-in returning a given error-ratio matrix,
so the rules, the records and the messages of the driver are seen alone.
"""
import numpy as np
import pytest
from sklearn.model_selection import KFold, TimeSeriesSplit

from quelm_free.cross_validation import standard
from quelm_free.estimator import QUELM

nan = np.nan


@pytest.mark.parametrize("means, applies", [
    ([0.005, 0.004, 0.006], True),
    ([0.005, 0.000004], False),        # a depth cuts the error ratio a thousandfold
    ([0.005, 0.000005], False),        # exactly a thousandth is not greater
    ([0.0100, 0.004], False),          # first depth not below 0.01
    ([nan, 0.001, 0.002], False),
    ([0.0, 0.0], False),
])
def test_parsimony_rule(means, applies):
    assert standard._parsimony_applies(np.array(means)) is applies


@pytest.mark.parametrize("means, ses, seCV, position", [
    ([0.21, 0.20, 0.25], [0.0, 0.04, 0.0], 0.5, 0),
    ([0.21, 0.20, 0.25], [0.0, 0.04, 0.0], 0.0, 1),
    ([0.005, 0.000004], [0.0, 0.001], 0.05, 1),
    ([0.30, 0.20, 0.20], [0.0, 0.05, 0.0], 0.0, 1),     # tie: the shallower is the reference
    ([0.25, 0.20, 0.20], [0.0, 0.0, 1.0], 0.0, 1),     # the reference's own error is used
    ([nan, 0.30, 0.31], [0.0, 0.10, 0.10], 10.0, 1),   # an unscored depth never qualifies
])
def test_one_standard_error_rule(means, ses, seCV, position):
    assert standard._one_se_position(np.array(means), np.array(ses), seCV) == position


@pytest.mark.parametrize("r2, sizes, expected", [
    ([nan, 0.5, 0.6, 0.7], [20, 40, 60, 80], (40 * 0.5 + 60 * 0.6 + 80 * 0.7) / 180),
    ([0.4, 0.5, 0.6, 0.7], [20, 40, 60, 80], 0.6),
])
def test_fold_size_weighted_r2(r2, sizes, expected):
    assert standard._weighted_r2(r2, sizes) == pytest.approx(expected, rel=1e-12)


class FoldLoopStub:
    """Stands in for the fold loop: returns a fixed matrix and records its call."""

    def __init__(self, est, result, n_in_folds=None):
        self.est, self.result, self.n_in_folds, self.args = est, np.array(result, float), \
            n_in_folds, None

    def __call__(self, *args):
        self.args = args
        if self.est.TS:
            self.est.n_in_folds = self.n_in_folds
        return self.result.copy()


def _estimator(result, TS=False, notStationary=False, n_in_folds=None):
    est = QUELM(random_state=7)
    est.TS, est.notStationary = TS, notStationary
    est._CV_result = FoldLoopStub(est, result, n_in_folds)
    est._get_smart_time = lambda secs: "1.5 seconds."
    return est


def _dataset(n=100, p=3):
    return np.arange(n * (p + 1), dtype=float).reshape(n, p + 1)


def test_single_depth_returns_at_once(capsys):
    est = _estimator([[0.5]])
    assert est._CV(_dataset(), [3], depth_list=[2]) == 2
    assert capsys.readouterr().out == ""
    assert est._CV_result.args is None
    assert not hasattr(est, "CV_tot_minutes") and est.R2_CV_Avg is None


RESULT = [[0.30, 0.20, 0.25, 0.26],
          [0.32, 0.22, 0.21, 0.27],
          [0.28, 0.18, 0.23, 0.22],
          [0.34, 0.26, 0.27, 0.28],
          [0.31, 0.19, 0.24, 0.25]]


def test_standard_run_records_and_messages(capsys):
    est = _estimator(RESULT)
    dataset = _dataset()
    depth = est._CV(dataset, [3, -1], n_folds=5, depth_list=[0, 1, 2, 3], seCV=0.1)
    out = capsys.readouterr().out.splitlines()
    assert out == ["  > Standard CV started.",
                   "   - Number of folds: 5",
                   "   - Depths to test: [0, 1, 2, 3]",
                   "   - Total models to fit: 20",
                   "  > Standard CV completed. Time elapsed: 1.5 seconds."]

    n_folds, num_depths, fold_set, trunc_list, X, y, p, depth_list, verbose = est._CV_result.args
    assert (n_folds, num_depths, trunc_list, p, depth_list, verbose) == (5, 4, [3, -1], 3,
                                                                         [0, 1, 2, 3], 1)
    assert isinstance(fold_set, KFold) and fold_set.shuffle and fold_set.random_state == 7
    np.testing.assert_array_equal(X, dataset[:, :-1])
    np.testing.assert_array_equal(y, dataset[:, -1])
    assert not np.shares_memory(X, dataset)

    result = np.array(RESULT)
    means = result.mean(axis=0)
    ses = result.std(axis=0) / np.sqrt(5)
    np.testing.assert_allclose(est.regCV_R2_results, 1 - result)
    np.testing.assert_allclose(est.CV_mean_scores, means)
    np.testing.assert_allclose(est.CV_SE_mean_scores, ses)
    # smallest mean at depth 1; depth 0 is far outside the band
    assert depth == 1
    assert est.R2_CV_Avg == pytest.approx(1 - means[1])
    assert est.CV_tot_minutes >= 0


def test_quiet_run_prints_nothing(capsys):
    est = _estimator(RESULT)
    est._CV(_dataset(), [3], n_folds=5, depth_list=[0, 1, 2, 3], verbose=0)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("n_folds, run_folds, fold_line", [
    (5, 4, "   - Number of folds: reduced from 5 to 4 for a more robust time series split CV"),
    (3, 3, "   - Number of folds: 3"),
])
def test_time_series_fold_cap(capsys, n_folds, run_folds, fold_line):
    est = _estimator(np.array(RESULT)[:run_folds], TS=True, n_in_folds=[20] * run_folds)
    est._CV(_dataset(), [3], n_folds=n_folds, depth_list=[0, 1, 2, 3])
    out = capsys.readouterr().out.splitlines()
    assert out[1] == fold_line
    assert out[3] == f"   - Total models to fit: {4 * run_folds}"
    fold_set = est._CV_result.args[2]
    assert isinstance(fold_set, TimeSeriesSplit) and fold_set.n_splits == run_folds
    assert est._CV_result.args[0] == run_folds


# Depth 0 is within 0.25 standard errors of depth 1, not within 0.1.
SE_RESULT = [[0.206, 0.20], [0.206, 0.10], [0.206, 0.30], [0.206, 0.20]]


@pytest.mark.parametrize("TS, notStationary, seCV, depth, increase_line", [
    (True, True, 0.1, 0, "  seCV increased from 0.1 to 0.25 for a more parsimonious "
                         "non-stationary time series CV."),
    (True, True, 0.5, 0, None),      # lowered to 0.25, silently
    (True, False, 0.1, 1, None),
    (False, True, 0.1, 1, None),     # outside time-series mode seCV is kept
])
def test_non_stationary_secv(capsys, TS, notStationary, seCV, depth, increase_line):
    # standard error at depth 1: std(0.2, 0.1, 0.3, 0.2) / 2 = 0.0354; gap 0.006
    est = _estimator(SE_RESULT, TS=TS, notStationary=notStationary, n_in_folds=[1, 1, 1, 1])
    assert est._CV(_dataset(), [3], n_folds=4, depth_list=[0, 1], seCV=seCV) == depth
    out = capsys.readouterr().out.splitlines()
    if increase_line:
        assert out[4] == increase_line
    else:
        assert not any("seCV" in line for line in out)


def test_parsimony_keeps_first_depth():
    result = [[0.005, 0.004, 0.006]] * 4
    est = _estimator(result)
    assert est._CV(_dataset(), [3], n_folds=4, depth_list=[1, 2, 3], verbose=0) == 1
    assert est.R2_CV_Avg == pytest.approx(0.995)
    assert not hasattr(est, "CV_SE_mean_scores")


def test_standard_errors_divided_by_scored_folds():
    rng = np.random.default_rng(0)
    result = rng.uniform(0.2, 0.4, size=(10, 3))
    result[[1, 4, 8]] = nan
    est = _estimator(result)
    est._CV(_dataset(), [3], n_folds=10, depth_list=[0, 1, 2], verbose=0)
    scored = result[~np.isnan(result[:, 0])]
    np.testing.assert_allclose(est.CV_SE_mean_scores, scored.std(axis=0) / np.sqrt(7))
    np.testing.assert_allclose(est.CV_mean_scores, scored.mean(axis=0))


def test_time_series_weighted_r2():
    result = [[nan, nan], [0.6, 0.5], [0.5, 0.4], [0.4, 0.3]]
    est = _estimator(result, TS=True, n_in_folds=[20, 40, 60, 80])
    assert est._CV(_dataset(), [3], n_folds=4, depth_list=[0, 1], seCV=0.0, verbose=0) == 1
    assert est.R2_CV_Avg == pytest.approx((40 * 0.5 + 60 * 0.6 + 80 * 0.7) / 180)


@pytest.mark.parametrize("depth_list, fallback", [([1, 2, 3], 1), ([0, 1, 2], 0)])
def test_no_score_falls_back_to_shallowest_candidate(capsys, depth_list, fallback):
    est = _estimator(np.full((4, 3), nan))
    est.R2_CV_Avg = None
    assert est._CV(_dataset(), [3], n_folds=4, depth_list=depth_list, verbose=0) == fallback
    out = capsys.readouterr().out
    assert "No candidate depth could be scored" in out and f"depth, {fallback}." in out
    assert est.R2_CV_Avg is None and not hasattr(est, "CV_SE_mean_scores")
    assert np.isnan(est.regCV_R2_results).all()
