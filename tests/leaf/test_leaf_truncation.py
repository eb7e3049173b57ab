"""Choice of the truncation constant."""
import numpy as np
import pytest

from quelm_free.leaf import truncation

DEFAULT = [3, -0.01, -0.02, -0.04, -0.07, -0.11, -0.16, -0.22, -0.29, -0.37, -0.5, -1, -2]


def _call(est, trunc_list, cols_ix=(0,), Y=None, Y_hat=None, ymin=0.0, ymax=10.0,
          sL=1.0, sH=1.0, SSE_vec="auto"):
    Y = np.linspace(0.0, 10.0, 11) if Y is None else np.asarray(Y, float)
    Y_hat = Y + 0.5 if Y_hat is None else np.asarray(Y_hat, float)
    if isinstance(SSE_vec, str):
        SSE_vec = np.zeros(len(trunc_list))
    t = est._get_trunc(trunc_list, list(cols_ix), ymin, ymax, sL, sH, Y, Y_hat, SSE_vec)
    return t, SSE_vec


@pytest.mark.parametrize("attrs, trunc_list, cols_ix, expected", [
    (dict(TS=True, notStationary=True), [0.5], [], 100),
    (dict(TS=True, notStationary=True), DEFAULT, [0], 100),
    ({}, DEFAULT, [], 0.1),
    ({}, [], [0], 0.1),
    ({}, [0.5], [0], 0.5),
    ({}, [0.5], [], 0.1),
])
def test_choices_without_a_search(make_est, attrs, trunc_list, cols_ix, expected):
    t, _ = _call(make_est(**attrs), trunc_list, cols_ix, SSE_vec=None)
    assert t == expected


def test_scores_are_the_clipped_sums_of_squares(make_est):
    r = np.random.default_rng(5)
    Y = r.normal(size=40)
    Y_hat = Y + r.normal(scale=2.0, size=40)
    ymin, ymax = Y.min(), Y.max()
    t, SSE_vec = _call(make_est(), DEFAULT, Y=Y, Y_hat=Y_hat, ymin=ymin, ymax=ymax, sL=0.3, sH=0.4)
    expected = []
    for c in DEFAULT:
        lo, hi = ymin - c * 0.3, ymax + c * 0.4
        expected.append(np.sum((Y - np.clip(Y_hat, lo, hi)) ** 2) if lo < hi else np.inf)
    np.testing.assert_allclose(SSE_vec, expected, rtol=1e-12)
    pen = np.array(expected) * np.r_[1.0, 1.02 + np.arange(12) * 0.0001]
    assert t == DEFAULT[int(np.argmin(pen))]


@pytest.mark.parametrize("TS, scores, expected", [
    (False, [100.0, 98.5], 3),       # 98.5 * 1.02 = 100.47
    (False, [100.0, 97.0], -0.01),   # 98.94
    (False, [100.0, 97.0, 96.0], -0.02),
    (False, [100.0, 95.0, 95.0], -0.01),        # equal scores: earlier factor is smaller
    (True, [100.0, 97.5], 3),        # time series: 97.5 * 1.03 = 100.43
    (True, [100.0, 97.0], -0.01),    # 99.91
])
def test_penalised_choice(make_est, monkeypatch, TS, scores, expected):
    est = make_est(TS=TS)
    trunc_list = DEFAULT[:len(scores)]
    if TS:
        trunc_list = [100] + trunc_list[1:]
        expected = 100 if expected == 3 else expected
    it = iter(scores)
    monkeypatch.setattr(truncation, "sum_squared_errors", lambda y, y_hat: next(it))
    t, _ = _call(est, trunc_list, ymin=0.0, ymax=10.0)
    assert t == expected


def test_constant_target_makes_every_band_empty_and_the_first_candidate_wins(make_est):
    t, SSE_vec = _call(make_est(), DEFAULT, Y=np.full(5, 2.0), Y_hat=np.full(5, 2.5),
                       ymin=2.0, ymax=2.0, sL=0.0, sH=0.0)
    assert t == 3
    assert np.all(np.isinf(SSE_vec))


def test_crossed_candidate_band_is_never_chosen(make_est):
    # -2 crosses with a narrow range and wide spreads; it would otherwise fit perfectly
    Y = np.array([0.0, 1.0])
    t, SSE_vec = _call(make_est(), [3, -2], Y=Y, Y_hat=np.array([-5.0, 6.0]), ymin=0.0, ymax=1.0,
                       sL=1.0, sH=1.0)
    assert t == 3 and SSE_vec[1] == np.inf


def test_global_truncation_clips_to_the_observed_range(make_est):
    Y = np.array([0.0, 5.0, 10.0])
    Y_hat = np.array([-4.0, 5.0, 14.0])
    _, SSE_off = _call(make_est(), [3, 2], Y=Y, Y_hat=Y_hat, sL=1.0, sH=1.0)
    _, SSE_on = _call(make_est(truncGlobal=True, YLB_root0=-1.0, YUB_root0=11.0), [3, 2],
                      Y=Y, Y_hat=Y_hat, sL=1.0, sH=1.0)
    np.testing.assert_allclose(SSE_off, [3.0**2 * 2, 2.0**2 * 2])
    np.testing.assert_allclose(SSE_on, [1.0 + 1.0, 1.0 + 1.0])


@pytest.mark.parametrize("attrs, value", [
    (dict(y_LB=7.0, y_UB=3.0), 7.0),                                      # caller's lower wins
    (dict(truncGlobal=True, YLB_root0=20.0, YUB_root0=30.0), 20.0),       # range above the band
    (dict(truncGlobal=True, YLB_root0=20.0, YUB_root0=30.0, y_UB=4.0), 4.0),
])
def test_crossed_bounds_end_on_the_last_lower_clip(make_est, attrs, value):
    Y = np.linspace(0.0, 10.0, 11)
    _, SSE_vec = _call(make_est(**attrs), [3, 1], Y=Y, Y_hat=Y + 0.5)
    np.testing.assert_allclose(SSE_vec, np.sum((Y - value) ** 2))


def test_search_needs_a_work_vector(make_est):
    with pytest.raises(TypeError):
        _call(make_est(), DEFAULT, SSE_vec=None)
