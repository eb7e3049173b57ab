"""The progressive driver: shortcuts, hand-over, parsimony rule and option choice."""
import numpy as np
import pytest
from sklearn.model_selection import KFold, TimeSeriesSplit

from quelm_free import QUELM

nan = np.nan


def _estimator(monkeypatch, loop_output=None, TS=False, notStationary=False):
    est = QUELM()
    est.TS = TS
    est.notStationary = notStationary
    est.truncGlobal = False
    est.gamma = 1
    calls = []

    def fake_loop(*args):
        calls.append(args)
        return loop_output

    monkeypatch.setattr(est, "_ProCV_result", fake_loop, raising=False)
    return est, calls


def _dataset(n=20, p=2, seed=0):
    rng = np.random.default_rng(seed)
    return np.column_stack((rng.normal(size=(n, p)), rng.normal(size=n)))


def test_single_depth_returns_at_once(monkeypatch, capsys):
    est, calls = _estimator(monkeypatch)
    depths = [3]
    assert est._ProCV(_dataset(), [3], depth_list=depths, verbose=0) == 3
    assert capsys.readouterr().out == "    Only 1 depth considered (3).\n"
    assert est.depth_list_tested is depths and not calls
    assert not hasattr(est, "ProCV_R2_results") and est.R2_CV_Avg is None


@pytest.mark.parametrize(
    "depth_list, n, TS, message",
    [
        ([0, 1, 2, 3, 4], 4, False,
         "   Length of depth_list (=n_fold) must be ≤ n. May choose standard CV instead."),
        # Forward-chaining splits need one block of rows more than splits.
        ([0, 1, 2, 3], 4, True,
         "depth_list is too long for progressive cross-validation in time-series mode on 4 "
         "rows: each depth takes a forward split, and 4 forward splits need 5 rows; the "
         "longest list that works holds 3 depths. Got 4 depths."),
        ([0, 1, 2, 3, 4], 4, True,
         "depth_list is too long for progressive cross-validation in time-series mode on 4 "
         "rows: each depth takes a forward split, and 5 forward splits need 6 rows; the "
         "longest list that works holds 3 depths. Got 5 depths."),
        ([0, 2, 1], 20, False, "depth_list must be in ascending order without repeated depths."),
        ([0, 1, 1], 20, True, "depth_list must be in ascending order without repeated depths."),
    ],
)
def test_refused_depth_lists(monkeypatch, capsys, depth_list, n, TS, message):
    est, calls = _estimator(monkeypatch, TS=TS)
    with pytest.raises(ValueError) as err:
        est._ProCV(_dataset(n=n), [3], depth_list=depth_list)
    assert str(err.value) == message
    assert capsys.readouterr().out == "" and not calls
    assert est.depth_list_tested is depth_list


@pytest.mark.parametrize("TS, p, hands_over",
                         [(False, 8, False), (False, 15, True), (True, 4, True)])
def test_hand_over_to_standard_cross_validation(monkeypatch, capsys, TS, p, hands_over):
    # n = 20, k = 5: the first training fold has 16 rows (5 in time-series mode).
    est, calls = _estimator(monkeypatch, loop_output=(2,), TS=TS)
    cv_calls = []
    monkeypatch.setattr(est, "_CV", lambda *a, **kw: cv_calls.append((a, kw)) or 4, raising=False)
    data = _dataset(n=20, p=p)
    depth = est._ProCV(data, [3], depth_list=[0, 1, 2, 3, 4], seCV=0.3, verbose=0)
    out = capsys.readouterr().out
    if hands_over:
        size = 5 if TS else 16
        assert depth == 4 and not calls
        assert out == (f"   train_set_size_1st_fold ({size}) ≤ p + 1 ({p + 1}).\n"
                       "   Running standard CV.\n")
        (args, kwargs), = cv_calls
        assert args[0] is data
        assert kwargs == dict(trunc_list=[3], n_folds=5, depth_list=[0, 1, 2, 3, 4], seCV=0.3,
                              TS=TS, verbose=0)
    else:
        assert depth == 2 and not cv_calls and out == ""


def test_fold_loop_call_and_announcement(monkeypatch, capsys):
    est, calls = _estimator(monkeypatch, loop_output=(1,))
    data = _dataset(n=30, p=2)
    depths = [0, 1, 2, 3, 4]
    assert est._ProCV(data, [3, -1], depth_list=depths, seCV=0.2, verbose=1) == 1
    (k, fold_set, trunc_list, X, y, p, dl, dl_copy, seCV, start, verbose), = calls
    assert (k, trunc_list, p, seCV, verbose) == (5, [3, -1], 2, 0.2, 1)
    assert isinstance(fold_set, KFold) and fold_set.shuffle and fold_set.random_state == 123
    np.testing.assert_array_equal(X, data[:, :-1])
    np.testing.assert_array_equal(y, data[:, -1])
    assert dl is depths and dl_copy == depths and dl_copy is not depths
    # An early stop ends the run without the driver's closing line.
    assert capsys.readouterr().out.splitlines() == [
        "",
        "  > Progressive CV started. Less promising depths will be progressively discarded.",
        "   - Number of folds: 5",
        "   - Depths to test: [0, 1, 2, 3, 4]",
        "   - Total models to fit: 19 (instead of 25 with standard CV)",
    ]


def test_depths_of_an_array_are_announced_as_plain_numbers(monkeypatch, capsys):
    est, _ = _estimator(monkeypatch, loop_output=(0,))
    est._ProCV(_dataset(), [3], depth_list=np.arange(3), verbose=1)
    assert "   - Depths to test: [0, 1, 2]\n" in capsys.readouterr().out


def test_two_depths_announce_no_saving(monkeypatch, capsys):
    est, _ = _estimator(monkeypatch, loop_output=(0,))
    est._ProCV(_dataset(), [3], depth_list=[0, 1], verbose=1)
    assert "   - Total models to fit: 4\n" in capsys.readouterr().out


@pytest.mark.parametrize("received, passed, notice",
                         [(0.1, 0.5, True), (0.7, 0.5, False), (0.5, 0.5, False)])
def test_non_stationary_series_raises_seCV(monkeypatch, capsys, received, passed, notice):
    est, calls = _estimator(monkeypatch, loop_output=(0,), TS=True, notStationary=True)
    est._ProCV(_dataset(n=40), [3], depth_list=[0, 1, 2], seCV=received, verbose=0)
    assert calls[0][8] == passed and isinstance(calls[0][1], TimeSeriesSplit)
    expected = (f"  seCV increased from {received} to 0.5 for a more parsimonious non-stationary "
                "time series CV.\n") if notice else ""
    assert capsys.readouterr().out == expected


def _full_run(plain, gt=None, avg=None, both=None, survivor=1):
    """A six-element fold-loop result from R² tables (the loop returns error ratios)."""
    err = [1 - np.asarray(plain if t is None else t, dtype=float) for t in (plain, gt, avg, both)]
    k = err[0].shape[1]
    depth_list_copy = [j if j == survivor else nan for j in range(k)]
    return (*err, depth_list_copy, [survivor])


def test_parsimony_prefers_the_first_depth(monkeypatch, capsys):
    # Column means 0.85, 0.8599, 0.80: less than 0.01 between best and first.
    plain = [[0.85, 0.8599, 0.80], [0.85, 0.8599, 0.80], [0.85, 0.8599, nan]]
    est, _ = _estimator(monkeypatch, loop_output=_full_run(plain, survivor=1))
    assert est._ProCV(_dataset(), [3], depth_list=[0, 1, 2], verbose=0) == 0
    assert capsys.readouterr().out == (
        "   \nR² of 1st depth in list (0.85) -- preferred -- is less than 1 ppt worse than best "
        "R² (0.86). Switching to 1st depth.\n")
    assert est.R2_CV_Avg == pytest.approx(0.85)
    np.testing.assert_allclose(est.ProCV_R2_Final_results, [0.85, 0.85, 0.85])


def test_clear_gain_keeps_the_survivor(monkeypatch, capsys):
    plain = [[0.85, 0.86, 0.80], [0.85, 0.86, 0.80], [nan, 0.86, nan]]
    est, _ = _estimator(monkeypatch, loop_output=_full_run(plain, survivor=1))
    assert est._ProCV(_dataset(), [3], depth_list=[0, 1, 2], verbose=0) == 1
    assert capsys.readouterr().out == ""
    assert est.R2_CV_Avg == pytest.approx(0.86)
    assert (est.truncGlobal, est.gamma) == (False, 1)
    assert np.isnan(est.ProCV_R2_results[2, 0])


def test_eliminated_first_depth_can_win_by_parsimony(monkeypatch):
    plain = [[0.855, 0.86, 0.80], [0.855, 0.86, 0.80], [nan, 0.86, nan]]
    est, _ = _estimator(monkeypatch, loop_output=_full_run(plain, survivor=1))
    assert est._ProCV(_dataset(), [3], depth_list=[0, 1, 2], verbose=0) == 0
    assert np.isnan(est.ProCV_R2_Final_results[2]) and est.R2_CV_Avg == pytest.approx(0.855)


@pytest.mark.parametrize(
    "means, truncGlobal, gamma, line",
    [
        ((0.80, 0.805, 0.80, 0.80), False, 1, None),
        ((0.80, 0.81, 0.80, 0.80), True, 1,
         "   \nGlobal truncation enabled based on CV results: R² = 0.81 vs base R² = 0.8 (+1.25%)"),
        ((0.80, 0.80, 0.84, 0.80), False, 0.1,
         "   \nLeaf mean averaging enabled based on CV results: R² = 0.84 vs base R² = 0.8 "
         "(+5.0%)"),
        ((-0.2, -0.2, -0.2, -0.2), True, 0.1,
         "   \nGlobal truncation and leaf mean averaging enabled based on CV results: R² = -0.2 vs "
         "base R² = -0.2 (+0.0%)"),
    ],
)
def test_option_choice(monkeypatch, capsys, means, truncGlobal, gamma, line):
    # A first depth far behind keeps the survivor.
    tables = [np.array([[-5.0, m], [-5.0, m]]) for m in means]
    est, _ = _estimator(monkeypatch, loop_output=_full_run(*tables, survivor=1))
    assert est._ProCV(_dataset(), [3], depth_list=[0, 1], verbose=1) == 1
    assert (est.truncGlobal, est.gamma) == (truncGlobal, gamma)
    winner = int(np.argmax(np.array(means) / [1, 1.01, 1.04, 1.05]))
    assert est.R2_CV_Avg == pytest.approx(means[winner])
    np.testing.assert_allclose(est.ProCV_R2_Final_results, [means[winner]] * 2)
    out = capsys.readouterr().out
    if line:
        assert line + "\n" in out
    else:
        assert "enabled based on CV results" not in out
    assert "\n\n > Progressive CV completed. Time elapsed: " in out and out.endswith(".\n\n")
    assert est.CV_tot_minutes >= 0


def test_time_series_weights_folds_by_training_size(monkeypatch):
    plain = [[0.5, 0.9], [0.6, 0.7], [0.7, nan]]
    est, _ = _estimator(monkeypatch, loop_output=_full_run(plain, gt=np.zeros((3, 2)), survivor=0),
                        TS=True)
    est.n_in_folds = [10, 20, 30]
    assert est._ProCV(_dataset(n=40), [3], depth_list=[0, 1], verbose=0) == 0
    assert est.R2_CV_Avg == pytest.approx((0.5 * 10 + 0.6 * 20 + 0.7 * 30) / 60)
    assert not hasattr(est, "ProCV_R2_results_GT")
    assert (est.truncGlobal, est.gamma) == (False, 1)
