"""Relaxed-lasso estimators: the alpha grid, the two-penalty path, per-fold
residues and the estimators `RelaxedLasso` and `RelaxedLassoCV2`."""
from sklearn.linear_model import ElasticNet


def _check_copy_and_writeable(array, copy=False):
    raise NotImplementedError("not available in this build")


def _alpha_grid(X, y, Xy=None, l1_ratio=1.0, fit_intercept=True, eps=0.001, n_alphas=100,
                normalize=False, copy_X=True):
    raise NotImplementedError("not available in this build")


def _relasso_path_residues(X_train, y_train, X_test, y_test, copy=True, verbose=False,
                           max_iter=1000, fit_intercept=True, normalize=False, eps=0.001,
                           n_alphas=100, alphas=None):
    raise NotImplementedError("not available in this build")


def relasso_path(X, y, eps=0.001, alpha_min=0, theta_min=1, precompute="auto", Xy=None,
                 copy_X=True, coef_init=None, verbose=False, return_n_iter=False,
                 positive=False, return_path=True, n_alphas=100, alphas=None):
    raise NotImplementedError("not available in this build")


class RelaxedLasso(ElasticNet):
    pass


class RelaxedLassoCV2(RelaxedLasso):
    pass
