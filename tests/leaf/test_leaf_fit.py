"""The leaf fit: its roads, bounds, fall-backs and result forms.

The cross-validated relaxed lasso is replaced by a stand-in whose fitted
attributes each test sets, so that every road is reached on purpose.
"""
import numpy as np
import pytest
from sklearn.linear_model import LassoCV
from sklearn.model_selection import TimeSeriesSplit

from quelm_free.leaf import LeafFit
from quelm_free.leaf import relaxed_lasso_fit as leaf_fit

DEFAULT = [3, -0.01, -0.02, -0.04, -0.07, -0.11, -0.16, -0.22, -0.29, -0.37, -0.5, -1, -2]
ERROR_LINE = ("Unidentified error occurred while fitting Relaxed Lasso and related computations, "
              "fitting Lasso instead.\n")
ALL_ZERO_LINE = ("Relaxed Lasso coefficients are all zero, switching to (QUELM™-flavored) "
                 "standard Lasso.\n")


class FakeRelasso:
    """Stand-in for the cross-validated relaxed lasso with preset fitted attributes."""

    preset = {}
    instances = []

    def __init__(self, cv):
        self.cv = cv
        FakeRelasso.instances.append(self)

    def fit(self, X, y, TS=False):
        self.fit_args = (np.array(X), np.array(y), TS)
        if "error" in self.preset:
            raise self.preset["error"]
        for name, value in self.preset.items():
            setattr(self, name, value)
        return self


def _cv_errors(coef, intercept=0.5, R2=0.5, MSE_lm=(1.0, 1.0, 1.0), best_folds=(2.0, 2.0, 2.0)):
    """Fitted attributes whose best cell (row 1, column 2) has the given fold errors."""
    n_folds = len(MSE_lm)
    mse_path = np.full((2, n_folds, 3), 9.0)
    mse_path[0, :, 2] = np.nan  # outside the path
    mse_path[1, :, 2] = best_folds
    means = mse_path.mean(axis=1)
    return dict(coef_=np.asarray(coef, float), intercept_=intercept, R2_relasso=R2,
                MSE_lm=np.asarray(MSE_lm, float), mse_path_=mse_path, mse_path_means=means,
                mse_path_means_min=np.nanmin(means))


@pytest.fixture
def relasso(monkeypatch):
    FakeRelasso.instances = []

    def preset(**attrs):
        FakeRelasso.preset = attrs
        return FakeRelasso

    monkeypatch.setattr(leaf_fit, "RelaxedLassoCV2", FakeRelasso)
    return preset


class Leaf:
    """A small node: two varying columns among three, with a linear target."""

    def __init__(self, est, n=30, seed=1, Y=None):
        r = np.random.default_rng(seed)
        self.X_all = np.column_stack([r.normal(size=n), np.full(n, 2.0), 5 + 3 * r.normal(size=n)])
        self.nc_ix = np.array([0, 2])
        self.X = self.X_all[:, self.nc_ix]
        self.Y = 1 + 2 * self.X[:, 0] - 0.5 * self.X[:, 1] + r.normal(size=n) if Y is None \
            else np.asarray(Y, float)
        self.scaler = est._scale_X(self.X_all)
        self.X_scaled = self.scaler.transform(self.X_all)[:, self.nc_ix]
        self.dat = np.column_stack([self.X, self.Y])
        self.stats = est._get_leaf_sigmas(self.Y)  # sigma_L, sigma_H, ymin, ymax
        self.est = est
        self.n, self.p = self.X.shape

    def fit(self, trunc_list=DEFAULT, SSE_vec="auto", stats=None, **kw):
        sL, sH, ymin, ymax = self.stats if stats is None else stats
        if isinstance(SSE_vec, str):
            SSE_vec = np.zeros(len(trunc_list))
        kw.setdefault("scaler", self.scaler)
        kw.setdefault("leaf_non_constant_ix", self.nc_ix)
        return self.est._fit_relasso(self.n, self.p, trunc_list, self.dat, self.X_scaled, self.X,
                                     self.Y, ymin, ymax, sL, sH, SSE_vec, **kw)

    def clipped(self, Y_hat, yLB, yUB):
        est = self.est
        y = np.maximum(np.minimum(Y_hat, yUB), yLB)
        if est.truncGlobal:
            y = np.maximum(np.minimum(y, est.YUB_root0), est.YLB_root0)
        return np.maximum(np.minimum(y, est.y_UB), est.y_LB)

    def lasso(self):
        return LassoCV(cv=min(10, self.n)).fit(self.X_scaled, self.Y)


def _no_test(*args, **kwargs):
    raise AssertionError("the paired test must not run")


# --- relaxed-lasso road -----------------------------------------------------------------

def test_relaxed_lasso_road(make_est, relasso, monkeypatch, capsys):
    est = make_est(y_LB=-3.0)
    leaf = Leaf(est)
    relasso(**_cv_errors([1.5, 0.0], intercept=0.8, R2=0.995))
    monkeypatch.setattr(leaf_fit, "ttest_rel", _no_test)
    SSE_vec = np.zeros(len(DEFAULT))
    fit = leaf.fit(SSE_vec=SSE_vec)

    assert isinstance(fit, LeafFit) and len(fit) == 10
    np.testing.assert_array_equal(fit.betas, [0.8, 1.5, 0.0])
    Y_hat = 0.8 + 1.5 * leaf.X_scaled[:, 0]
    sL, sH, ymin, ymax = leaf.stats
    t_star = est._get_trunc(DEFAULT, [0], ymin, ymax, sL, sH, leaf.Y, Y_hat, np.zeros(13))
    assert fit.t_star == t_star
    assert fit.yLB == max(ymin - t_star * sL, -3.0) and fit.yUB == ymax + t_star * sH
    assert type(fit.Y_hat_star) is list
    np.testing.assert_allclose(fit.Y_hat_star, leaf.clipped(Y_hat, fit.yLB, fit.yUB), rtol=1e-12)
    assert fit.SSE == pytest.approx(np.sum((leaf.Y - np.array(fit.Y_hat_star)) ** 2), rel=1e-12)
    np.testing.assert_allclose(fit.betas_orig, est._unscale_betas(
        0.8, np.array([1.5, 0.0]), 2, leaf.scaler, leaf.nc_ix))
    np.testing.assert_array_equal(fit.non_zero_betas_ix, [0, 1])
    np.testing.assert_array_equal(fit.cols_ix, [0])
    assert fit.keepRelasso is True and est.Lasso is False
    assert np.all(SSE_vec > 0)  # the truncation search used the caller's work vector
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("R2, best", [
    (0.99, 5.0),   # R2 at the threshold: no test
    (0.5, 1.0),    # best relaxed-lasso error equal to least squares: no test
])
def test_relaxed_lasso_kept_without_a_test(make_est, relasso, monkeypatch, capsys, R2, best):
    leaf = Leaf(make_est())
    relasso(**_cv_errors([1.0, 1.0], R2=R2, best_folds=(best,) * 3))
    monkeypatch.setattr(leaf_fit, "ttest_rel", _no_test)
    fit = leaf.fit()
    assert fit.keepRelasso is True and fit.betas[0] == 0.5
    assert capsys.readouterr().out == ""


def test_intercept_of_zero_is_not_a_selected_column(make_est, relasso):
    est = make_est()
    r = np.random.default_rng(2)
    leaf = Leaf(est)
    leaf.X = leaf.X_scaled = r.normal(size=(30, 5))
    leaf.dat = np.column_stack([leaf.X, leaf.Y])
    leaf.p = 5
    relasso(**_cv_errors([0.0, 1.0, 0.0, 0.0, -2.0], intercept=0.0, R2=0.995))
    fit = leaf.fit(scaler=None, leaf_non_constant_ix=None)
    np.testing.assert_array_equal(fit.non_zero_betas_ix, [2, 5])
    np.testing.assert_array_equal(fit.cols_ix, [1, 4])


# --- fold layout ----------------------------------------------------------------------

@pytest.mark.parametrize("TS, n_root, n, p, expected", [
    (False, 100, 30, 2, 10),
    (False, 100, 7, 1, 7),
    (False, 1000, 1000, 5, 5),     # n / p = 200
    (False, 500, 500, 5, 10),      # n / p exactly 100
    (True, 400, 30, 2, 5),
    (True, 401, 30, 2, 4),
    # forward splits stop at n - 1, where every block still holds a row
    (True, 400, 6, 1, 5),
    (True, 400, 5, 1, 4),
    (True, 401, 5, 1, 4),
    (True, 401, 4, 1, 3),
    (True, 400, 3, 1, 2),
])
def test_fold_layout(make_est, relasso, TS, n_root, n, p, expected):
    est = make_est(TS=TS, n_root=n_root)
    r = np.random.default_rng(4)
    X = r.normal(size=(n, p))
    Y = X.sum(axis=1) + r.normal(size=n)
    relasso(**_cv_errors(np.ones(p), R2=0.995))
    sL, sH, ymin, ymax = est._get_leaf_sigmas(Y)
    est._fit_relasso(n, p, DEFAULT, np.column_stack([X, Y]), X, X, Y, ymin, ymax, sL, sH,
                     np.zeros(13))
    (inst,) = FakeRelasso.instances
    if TS:
        assert isinstance(inst.cv, TimeSeriesSplit) and inst.cv.n_splits == expected
        assert inst.fit_args[2] is True
        assert all(len(train) and len(test) for train, test in inst.cv.split(X))
    else:
        assert inst.cv == expected and inst.fit_args[2] is False


# --- least-squares test -----------------------------------------------------------------

@pytest.mark.parametrize("gap, share, level", [
    (0.0, 0.0, -1), (0.00999, 1.0, -1),
    (0.01, 0.0, 0.01), (0.02999, 0.9, 0.01),
    (0.03, 0.9, 0.05), (0.05, 0.8, 0.1), (0.05, 0.5, 0.15), (0.05, 0.2, 0.2), (0.09999, 0.0, 0.2),
    (0.1, 0.9, 0.6), (3.0, 0.0, 0.6),
])
def test_test_level_table(gap, share, level):
    assert leaf_fit._ttest_level(gap, share) == level


class FakeTtest:
    def __init__(self, pvalue):
        self.pvalue = pvalue
        self.calls = []

    def __call__(self, a, b, **kw):
        self.calls.append((np.array(a), np.array(b), kw))
        return self


@pytest.mark.parametrize("best, pvalue, switches", [
    (1.05, 0.15, True),  # gap 0.05, half the slopes zero: level 0.15; equal p-value switches
    (1.05, 0.1500001, False),
    (1.05, float("nan"), False),
    (1.005, 0.0, False),          # gap below 0.01: never switches
])
def test_paired_test_decides_the_road(make_est, relasso, monkeypatch, best, pvalue, switches):
    leaf = Leaf(make_est())
    relasso(**_cv_errors([1.0, 0.0], best_folds=(best,) * 3))
    ttest = FakeTtest(pvalue)
    monkeypatch.setattr(leaf_fit, "ttest_rel", ttest)
    fit = leaf.fit()
    assert fit.keepRelasso is not switches
    (a, b, kw), = ttest.calls
    np.testing.assert_array_equal(a, [best] * 3)
    np.testing.assert_array_equal(b, [1.0, 1.0, 1.0])
    assert kw == dict(alternative="greater", nan_policy="omit")


def test_paired_test_reads_the_first_best_cell(make_est, relasso, monkeypatch):
    leaf = Leaf(make_est())
    attrs = _cv_errors([1.0, 0.0], best_folds=(1.25, 1.25, 1.25))
    attrs["mse_path_"][0, :, 1] = [1.0, 1.5, 1.25]  # same mean, earlier in row-major order
    attrs["mse_path_means"] = attrs["mse_path_"].mean(axis=1)
    relasso(**attrs)
    ttest = FakeTtest(1.0)
    monkeypatch.setattr(leaf_fit, "ttest_rel", ttest)
    leaf.fit()
    np.testing.assert_array_equal(ttest.calls[0][0], [1.0, 1.5, 1.25])


def test_least_squares_road(make_est, relasso, capsys):
    est = make_est()
    leaf = Leaf(est)
    # fold errors of the relaxed lasso clearly above those of least squares
    relasso(**_cv_errors([1.0, 0.0], MSE_lm=(1.0, 1.1, 0.9, 1.0, 1.05),
                         best_folds=(1.9, 2.1, 1.8, 2.0, 2.2)))
    fit = leaf.fit()
    A = np.column_stack([np.ones(leaf.n), leaf.X])
    ref = np.linalg.lstsq(A, leaf.Y, rcond=None)[0]
    assert fit.keepRelasso is False and fit.betas_orig is None
    np.testing.assert_allclose(fit.betas, ref, rtol=1e-10)
    np.testing.assert_allclose(fit.Y_hat_star, leaf.clipped(A @ ref, fit.yLB, fit.yUB), rtol=1e-10)
    sL, sH, ymin, ymax = leaf.stats
    assert fit.yLB == ymin - fit.t_star * sL and fit.yUB == ymax + fit.t_star * sH
    np.testing.assert_array_equal(fit.cols_ix, [0, 1])
    assert est.Lasso is False and capsys.readouterr().out == ""
    # the short form hands back the same unscaled coefficients
    betas, yLB, yUB = leaf.fit(cv=True)
    np.testing.assert_allclose(betas, ref, rtol=1e-10)
    assert (yLB, yUB) == (fit.yLB, fit.yUB)


@pytest.mark.parametrize("unit", [1e-6, 1e-30, 1e100])
def test_road_is_the_same_in_any_units_of_the_target(make_est, relasso, unit):
    # Relaxed-lasso fold errors steadily 5 % above least squares' (half the
    # slopes zero: level 0.15) switch the leaf to least squares. In small
    # units the errors fall below any fixed floor; in large ones the paired
    # test squares errors that are themselves squares of the target.
    lm = np.array([1.0, 1.1, 0.9, 1.0, 1.05])
    best = lm * 1.05 + np.array([1.0, -2.0, 0.0, 1.0, 2.0]) * 1e-3
    fits = []
    for u in (1.0, unit):
        est = make_est()
        leaf = Leaf(est, Y=Leaf(est).Y * u)
        attrs = _cv_errors([1.0, 0.0], MSE_lm=lm, best_folds=best)
        for name in ("coef_", "intercept_"):
            attrs[name] = attrs[name] * u
        for name in ("MSE_lm", "mse_path_", "mse_path_means", "mse_path_means_min"):
            attrs[name] = attrs[name] * u ** 2
        relasso(**attrs)
        fits.append((leaf.fit(), u))
    (base, _), (fit, u) = fits
    assert base.keepRelasso is False
    assert fit.keepRelasso is base.keepRelasso and fit.t_star == base.t_star
    np.testing.assert_allclose(fit.betas / u, base.betas, rtol=1e-9)
    np.testing.assert_allclose(np.array(fit.Y_hat_star) / u, base.Y_hat_star, rtol=1e-9)


# --- all-zero fall-back -----------------------------------------------------------------

@pytest.mark.parametrize("verbose, out", [(1, ""), (2, ALL_ZERO_LINE)])
def test_all_zero_fallback(make_est, relasso, capsys, verbose, out):
    est = make_est(sigma_YL_root=0.7, sigma_YH_root=1.3, y_LB=0.0, y_UB=1.0)
    leaf = Leaf(est)
    relasso(**_cv_errors([0.0, 0.0], R2=0.1))
    fit = leaf.fit(verboseCV=verbose)
    assert capsys.readouterr().out == out
    lasso = leaf.lasso()
    _, _, ymin, ymax = leaf.stats
    assert est.Lasso is True and fit.keepRelasso is True and fit.t_star == 10
    # whole-target spreads, no clip to the caller's bounds
    assert fit.yLB == ymin - 7.0 and fit.yUB == ymax + 13.0
    np.testing.assert_allclose(fit.betas, np.r_[lasso.intercept_, lasso.coef_], rtol=1e-10)
    np.testing.assert_allclose(fit.Y_hat_star, lasso.predict(leaf.X_scaled), rtol=1e-10)
    assert fit.SSE == pytest.approx(np.sum((leaf.Y - fit.Y_hat_star) ** 2))
    np.testing.assert_allclose(fit.betas_orig, est._unscale_betas(
        lasso.intercept_, lasso.coef_, 2, leaf.scaler, leaf.nc_ix), rtol=1e-10)


# --- error fall-back --------------------------------------------------------------------

@pytest.mark.parametrize("TS", [False, True])
def test_error_fallback(make_est, relasso, capsys, TS):
    est = make_est(TS=TS, y_LB=-1.0, y_UB=2.0)
    leaf = Leaf(est)
    relasso(error=RuntimeError("singular"))
    fit = leaf.fit(verboseCV=0)
    # one notice, whatever the verbosity, naming the error on its second line
    assert capsys.readouterr().out == ERROR_LINE + "RuntimeError: singular\n"
    _, _, ymin, ymax = leaf.stats
    assert est.Lasso is True and fit.keepRelasso is True and fit.t_star == 3
    assert fit.yLB == max(ymin, -1.0) and fit.yUB == min(ymax, 2.0)
    lasso = leaf.lasso()  # plain K folds, also in time-series mode
    np.testing.assert_allclose(fit.betas, np.r_[lasso.intercept_, lasso.coef_], rtol=1e-10)
    np.testing.assert_allclose(fit.Y_hat_star, lasso.predict(leaf.X_scaled), rtol=1e-10)
    np.testing.assert_array_equal(fit.cols_ix, np.flatnonzero(lasso.coef_))


def test_failure_after_the_switch_to_least_squares_keeps_relaxed_flag(make_est, relasso, capsys):
    leaf = Leaf(make_est())
    relasso(**_cv_errors([1.0, 0.0], MSE_lm=(1.0, 1.1, 0.9), best_folds=(1.9, 2.1, 2.2)))
    fit = leaf.fit(SSE_vec=None)  # the truncation search has no work vector
    assert capsys.readouterr().out.startswith(ERROR_LINE + "TypeError: ")
    assert fit.keepRelasso is True and fit.t_star == 3


def test_failure_of_the_fallback_reaches_the_caller(make_est, relasso, monkeypatch, capsys):
    est = make_est()
    relasso(error=RuntimeError("no folds"))

    def failing_lasso(*args):
        raise ValueError("no lasso either")

    monkeypatch.setattr(leaf_fit, "lasso_cv", failing_lasso)
    with pytest.raises(ValueError, match="no lasso either"):
        Leaf(est).fit()
    assert capsys.readouterr().out == ERROR_LINE + "RuntimeError: no folds\n"
    assert est.Lasso is True


# --- bounds -----------------------------------------------------------------------------

@pytest.mark.parametrize("TS", [False, True])
@pytest.mark.parametrize("n", [30, 1])
def test_constant_target_is_its_mean_without_the_lasso(make_est, relasso, capsys, TS, n):
    # The lasso has nothing to fit: no error line, no fall-back, slopes 0 on
    # the varying columns and the point band of the value itself.
    est = make_est(TS=TS)
    leaf = Leaf(est, n=n, Y=np.full(n, 4.0))
    relasso(error=AssertionError("the relaxed lasso must not run"))
    fit = leaf.fit()
    assert capsys.readouterr().out == "" and not getattr(est, "Lasso", False)
    np.testing.assert_array_equal(fit.betas, [4.0, 0.0, 0.0])
    assert fit.betas_orig is None and fit.keepRelasso is False and fit.SSE == 0
    assert fit.yLB == fit.yUB == 4.0
    np.testing.assert_array_equal(fit.Y_hat_star, np.full(n, 4.0))


def test_empty_band_without_positive_candidate_takes_the_error_fallback(
        make_est, relasso, capsys):
    est = make_est()
    leaf = Leaf(est)
    relasso(**_cv_errors([1.0, 0.0], R2=0.995))
    sL, sH, ymin, ymax = leaf.stats
    wide = (ymax - ymin, ymax - ymin, ymin, ymax)  # band for -1: [ymax, ymin]
    fit = leaf.fit(trunc_list=[-1], SSE_vec=None, stats=wide)
    assert capsys.readouterr().out.startswith(ERROR_LINE + "ValueError: ")
    assert fit.t_star == 3 and (fit.yLB, fit.yUB) == (ymin, ymax)


@pytest.mark.parametrize("attrs, expected", [
    # caller bounds crossed: the band is empty, widened, still empty; the lower bound wins
    (dict(y_LB=7.0, y_UB=3.0), lambda leaf, fit: np.full(leaf.n, 7.0)),
    # observed range lying above the band: every value ends on its lower end
    (dict(truncGlobal=True, YLB_root0=100.0, YUB_root0=200.0),
     lambda leaf, fit: np.full(leaf.n, 100.0)),
    # observed range crossing the caller's bounds: the caller's lower bound has the last word
    (dict(truncGlobal=True, YLB_root0=50.0, YUB_root0=60.0, y_LB=-1.0, y_UB=-0.5),
     lambda leaf, fit: np.full(leaf.n, -0.5)),
    # band, then observed range, then the caller's upper bound
    (dict(truncGlobal=True, YLB_root0=-2.0, YUB_root0=0.5, y_UB=0.25),
     lambda leaf, fit: leaf.clipped(0.5 + leaf.X_scaled[:, 0], fit.yLB, fit.yUB)),
])
def test_fitted_values_are_clipped_pair_by_pair(make_est, relasso, attrs, expected):
    est = make_est(**attrs)
    leaf = Leaf(est)
    relasso(**_cv_errors([1.0, 0.0], R2=0.995))
    fit = leaf.fit()
    np.testing.assert_allclose(fit.Y_hat_star, expected(leaf, fit), rtol=1e-12)


# --- results ----------------------------------------------------------------------------

def test_short_form_skips_the_unscaled_coefficients(make_est, relasso, capsys):
    leaf = Leaf(make_est())
    relasso(**_cv_errors([1.5, -0.5], intercept=0.8, R2=0.995))
    full = leaf.fit()
    short = leaf.fit(cv=True, scaler=object())  # a scaler that could not be read back
    assert capsys.readouterr().out == ""
    assert len(short) == 3
    np.testing.assert_array_equal(short[0], full.betas)
    assert short[1:] == (full.yLB, full.yUB)


@pytest.mark.parametrize("cv", [False, True])
def test_node_without_varying_column_gets_the_mean_model(make_est, relasso, capsys, cv):
    est = make_est()
    Y = np.array([1.0, 2.0, 3.0, 4.0, 5.0])
    sL, sH, ymin, ymax = est._get_leaf_sigmas(Y)
    relasso(error=AssertionError("the relaxed lasso must not run"))
    out = est._fit_relasso(5, 0, DEFAULT, Y.reshape(-1, 1), np.empty((5, 0)), np.empty((5, 0)),
                           Y, ymin, ymax, sL, sH, np.zeros(13), cv=cv)
    assert capsys.readouterr().out == "" and est.Lasso is False
    if cv:
        betas, yLB, yUB = out
    else:
        betas, yLB, yUB = out.betas, out.yLB, out.yUB
        assert out.betas_orig is None and out.keepRelasso is False and out.t_star == 0.1
        assert out.SSE == pytest.approx(10.0)
        np.testing.assert_allclose(out.Y_hat_star, np.full(5, 3.0))
        np.testing.assert_array_equal(out.cols_ix, [])
    np.testing.assert_allclose(betas, [3.0])
    assert yLB == pytest.approx(0.92929, abs=1e-5) and yUB == pytest.approx(5.1)


# --- with the cross-validated relaxed lasso itself --------------------------------------

def test_leaf_fit_with_the_relaxed_lasso(make_est):
    from quelm_free.relaxed_lasso import RelaxedLassoCV2

    est = make_est()
    r = np.random.default_rng(0)
    X = r.normal(size=(60, 3))
    Y = X @ [2.0, 0.0, -1.0] + 0.3 * r.normal(size=60)
    scaler = est._scale_X(X)
    X_scaled = scaler.transform(X)
    sL, sH, ymin, ymax = est._get_leaf_sigmas(Y)
    fit = est._fit_relasso(60, 3, DEFAULT, np.column_stack([X, Y]), X_scaled, X, Y, ymin, ymax,
                           sL, sH, np.zeros(13), scaler, np.arange(3))
    ref = RelaxedLassoCV2(cv=10).fit(X_scaled, Y)
    assert fit.keepRelasso is True and est.Lasso is False
    np.testing.assert_allclose(fit.betas, np.r_[ref.intercept_, ref.coef_], rtol=1e-10)
    np.testing.assert_array_equal(fit.cols_ix, np.flatnonzero(ref.coef_))
    # the unscaled coefficients give the same fitted values on the raw columns
    np.testing.assert_allclose(fit.betas_orig[0] + X @ fit.betas_orig[1:],
                               fit.betas[0] + X_scaled @ fit.betas[1:], rtol=1e-10, atol=1e-10)


@pytest.mark.parametrize("n, n_root", [(3, 50), (5, 50), (5, 401), (6, 50)])
def test_short_time_series_leaf_takes_the_relaxed_lasso_on_forward_folds(make_est, capsys, n,
                                                                       n_root):
    from quelm_free.relaxed_lasso import RelaxedLassoCV2

    est = make_est(TS=True, n_root=n_root)
    X = np.array([[0.0], [1.0], [2.0], [3.0], [5.0], [6.0]])[:n]
    Y = np.array([0.1, 1.2, 1.9, 3.2, 4.8, 6.1])[:n]
    sL, sH, ymin, ymax = est._get_leaf_sigmas(Y)
    fit = est._fit_relasso(n, 1, DEFAULT, np.column_stack([X, Y]), X, X, Y, ymin, ymax, sL, sH,
                           np.zeros(13))
    assert capsys.readouterr().out == "" and est.Lasso is False
    splits = min(n - 1, 4 if n_root > 400 else 5)
    ref = RelaxedLassoCV2(cv=TimeSeriesSplit(n_splits=splits)).fit(X, Y, TS=True)
    assert fit.keepRelasso is True and ref.coef_[0] != 0
    np.testing.assert_allclose(fit.betas, np.r_[ref.intercept_, ref.coef_], rtol=1e-10)


@pytest.mark.parametrize("cv", [False, True])
def test_two_row_time_series_leaf_is_its_mean(make_est, relasso, capsys, cv):
    # No two forward splits fit two rows: the leaf is its mean, without a notice.
    est = make_est(TS=True)
    X = np.array([[0.0, 4.0], [1.0, 2.0]])
    Y = np.array([1.0, 3.0])
    sL, sH, ymin, ymax = est._get_leaf_sigmas(Y)
    relasso(error=AssertionError("the relaxed lasso must not run"))
    out = est._fit_relasso(2, 2, DEFAULT, np.column_stack([X, Y]), X, X, Y, ymin, ymax, sL, sH,
                           np.zeros(13), cv=cv)
    assert capsys.readouterr().out == "" and est.Lasso is False
    betas, yLB, yUB = out if cv else (out.betas, out.yLB, out.yUB)
    np.testing.assert_array_equal(betas, [2.0, 0.0, 0.0])
    assert (yLB, yUB) == (1.0 - 0.1 * sL, 3.0 + 0.1 * sH)
    if not cv:
        assert out.keepRelasso is False and out.t_star == 0.1 and out.SSE == 2.0
        np.testing.assert_array_equal(out.Y_hat_star, [2.0, 2.0])
