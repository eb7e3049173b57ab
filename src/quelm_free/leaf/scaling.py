"""Column scaling of the leaf models and the back-transformation of their coefficients.

The scalers are scikit-learn's `RobustScaler`, `StandardScaler` and
`MinMaxScaler(feature_range=(-1, 1))` as installed, kept on the nodes: the
model relies on their fitted shift and scale (``center_``/``mean_``/``min_``
and ``scale_``, constant columns scaled by 1) and their plain affine
``transform``, which releases 1.8 to 1.10 compute alike. All three fits of
plain float64 matrices are reproduced here bit for bit, with two changes, so
that scaled values, and the model, do not depend on the units a column comes
in, nor a target-encoded column on the target's units: the robust scaler
scales a column whose quartiles agree (to within rounding) by a spread of its
values instead of by 1 (`_robust_scale`), and the min-max scaler takes a
column for a constant when its range is within rounding of its magnitude, not
below an absolute threshold (`_minmax_map`). Without scaling ("none"),
the leaf fits still divide target-encoded columns by the standard deviation
of their target (`encoded_design`).
"""
import numpy as np
from sklearn.preprocessing import MinMaxScaler, RobustScaler, StandardScaler

from quelm_free import _engine

SCALING_ERROR = "scaling must be one of {'RobS', 'StdS', 'MinMaxS', 'none'}"

# numpy's nanmedian switches from a masked sort to a per-column median at this
# many rows; the two round an odd-sized median differently near overflow.
_NANMEDIAN_SMALL_ROWS = 600


def _plain_matrix(X):
    """True for a non-empty 2-D float64 ndarray (not a subclass): the input on
    which the scalers' own fit only validates and converts nothing."""
    return type(X) is np.ndarray and X.dtype == np.float64 and X.ndim == 2 and X.size > 0


def _zeros_to_one(scale, constant_mask):
    """Scale of 1 for the columns the scalers treat as constant."""
    scale[constant_mask] = 1.0
    return scale


def _spread(low, high):
    """`high - low`, and where it is within ten rounding steps of their magnitude."""
    spread = high - low
    eps = np.finfo(np.float64).eps
    return spread, spread <= 10 * eps * np.maximum(np.abs(low), np.abs(high))


def _range_scale(columns):
    """The range (max - min) of each column, or 1 where it is within rounding of zero."""
    scale, flat = _spread(np.nanmin(columns, axis=0), np.nanmax(columns, axis=0))
    scale[flat] = 1.0
    return scale


def _encoded_scale(columns):
    """Scale of target-encoded columns whose quartiles agree: the range between
    their 10th and 90th percentiles or, where one category covers that too,
    their range (see `_range_scale`)."""
    scale, flat = _spread(*np.nanpercentile(columns, [10, 90], axis=0))
    if flat.any():
        scale[flat] = _range_scale(columns[:, flat])
    return scale


def _robust_scale(q25, q75, X, catvar=None):
    """Scale of each column of `X` under the robust scaler, from its quartiles.

    The interquartile range, except for a column whose quartiles agree to
    within ten rounding steps of their magnitude (a 0/1 indicator whose
    minority is under a quarter, a discrete column, a column nearly constant
    in these rows). Such a column of the numeric kind is scaled by its range
    (max - min) in `X`, which moves with its units as the interquartile
    range does and is 1 for a 0/1 indicator. Columns in `catvar` hold target
    encodings, in the target's units: such a column is scaled by the spread
    of `_encoded_scale`, so that its scaled values, and the weight the lasso
    penalty gives it, do not depend on the target's units. A column whose
    spread is also within rounding of zero keeps a scale of 1. NaN in `X` is
    ignored.
    """
    scale, flat = _spread(q25, q75)
    categorical = np.zeros(scale.shape[0], dtype=bool)
    if catvar is not None and len(catvar):
        categorical[np.asarray(catvar, dtype=np.intp)] = True
    for kind, spread in ((~categorical, _range_scale), (categorical, _encoded_scale)):
        cols = np.flatnonzero(flat & kind)
        if cols.size:
            scale[cols] = spread(X[:, cols])
    return scale


def _unscaled_encoded_scale(columns, Y):
    """Divisor of target-encoded columns in a fit whose columns stay unscaled.

    Left in the target's units, an encoded column would weigh in the lasso
    penalty by the units the target comes in. It is divided by the standard
    deviation of the fit's target, which moves with the target's units, so
    the fit does not depend on them; like the numeric columns, which are left
    as they are, it keeps its own spread (here, relative to the target's).
    A target whose deviation is not a positive finite number (it underflows
    or overflows) takes the spread the robust scaler gives the columns.
    """
    sd = np.std(Y)
    if np.isfinite(sd) and sd > 0:
        return np.full(columns.shape[1], sd)
    q25, q75 = np.percentile(columns, [25, 75], axis=0)
    return _robust_scale(q25, q75, columns, np.arange(columns.shape[1]))


def encoded_design(scaling, catvar, X, Y, col_ix=None):
    """The design a leaf fit reads under `scaling`, and how to read its slopes back.

    Under "none" with target-encoded columns among the columns of `X`
    (`col_ix`: their positions among the training columns, all in order when
    None), those columns are divided by `_unscaled_encoded_scale` of the fit's
    target `Y`; returns
    the divided copy, the positions of the divided columns in `X` and their
    divisors. Otherwise returns `X` itself and no positions.
    """
    none = np.empty(0, dtype=np.intp)
    if scaling != "none" or catvar is None or not len(catvar):
        return X, none, None
    training_ix = np.arange(X.shape[1]) if col_ix is None else np.asarray(col_ix, dtype=np.intp)
    encoded = np.flatnonzero(np.isin(training_ix, np.asarray(catvar, dtype=np.intp)))
    if not encoded.size:
        return X, none, None
    divisor = _unscaled_encoded_scale(np.asarray(X[:, encoded], dtype=np.float64), Y)
    X = np.array(X, dtype=np.float64)
    X[:, encoded] /= divisor
    return X, encoded, divisor


def _lerp(a, b, t):
    """numpy's linear interpolation between neighbouring order statistics."""
    diff_b_a = b - a
    out = a + diff_b_a * t
    if t >= 0.5:
        out = b - diff_b_a * (1 - t)
    return out


def _fit_robust_as_given(scaler, X, catvar):
    """scikit-learn's fit of `scaler` on `X`, with the scale of `_robust_scale`."""
    scaler.fit(X)
    X = np.asarray(X, dtype=np.float64)
    q25, q75 = np.nanpercentile(X, scaler.quantile_range, axis=0)
    scaler.scale_ = _robust_scale(q25, q75, X, catvar)
    return scaler


def _fit_robust(X, catvar=None):
    """A RobustScaler fitted on `X`, with the attributes its own ``fit`` sets,
    and the scale of `_robust_scale` (`catvar`: the categorical columns).

    Medians and quartiles come from one selection per column in the engine and
    are combined with numpy's own arithmetic (nanmedian, nanpercentile with
    linear interpolation), so every attribute is the same bit for bit. Input
    that the shortcut does not cover (not a plain float64 matrix, NaN, infinity,
    -0.0) goes through scikit-learn's ``fit``, its quartiles read again.
    """
    scaler = RobustScaler()
    if not _plain_matrix(X):
        return _fit_robust_as_given(scaler, X, catvar)
    n, p = X.shape
    # Positions of the quartiles as nanpercentile computes them.
    q = np.true_divide(np.asarray(scaler.quantile_range, dtype=np.float64), 100.0)
    virtual = (n - 1) * q
    previous = np.floor(virtual)
    following = previous + 1
    above = virtual >= n - 1
    previous[above] = -1
    following[above] = -1
    previous = previous.astype(np.intp)
    following = following.astype(np.intp)
    gamma = virtual - previous
    half = n // 2
    median_ranks = [half - 1, half] if n % 2 == 0 else [half]
    ranks = np.unique(np.concatenate([median_ranks, previous % n, following % n]))
    stats = _engine.column_order_statistics(X, ranks.tolist())
    if stats is None:
        return _fit_robust_as_given(scaler, X, catvar)
    row = dict(zip(ranks.tolist(), stats))
    if n % 2 == 0:
        center = (row[half - 1] + row[half]) / 2
    elif n < _NANMEDIAN_SMALL_ROWS:
        # the masked median sums the middle value with itself, then halves
        center = (row[half] + row[half]) / 2.0
    else:
        center = row[half].copy()
    quartiles = [_lerp(row[previous[i] % n], row[following[i] % n], gamma[i]) for i in range(2)]
    scaler.n_features_in_ = p
    scaler.center_ = center
    scaler.scale_ = _robust_scale(quartiles[0], quartiles[1], X, catvar)
    return scaler


def _fit_standard(X):
    """A StandardScaler fitted on `X`, with the attributes its own ``fit`` sets.

    Repeats the numpy operations of scikit-learn's first-pass mean and variance
    in the same order; only the missing-value bookkeeping, which a matrix
    without NaN does not need, is left out. A column sum that is not finite
    (NaN, infinity, or overflow) sends `X` through scikit-learn's ``fit``.
    """
    scaler = StandardScaler()
    if not _plain_matrix(X):
        return scaler.fit(X)
    n, p = X.shape
    new_sum = np.sum(X, axis=0)
    if not np.isfinite(new_sum).all():
        return scaler.fit(X)
    last_sample_count = np.zeros(p)
    new_sample_count = n - np.zeros(p)
    updated_sample_count = last_sample_count + new_sample_count
    mean = (0.0 * last_sample_count + new_sum) / updated_sample_count
    temp = X - new_sum / new_sample_count
    correction = np.sum(temp, axis=0)
    temp **= 2
    unnormalized_variance = np.sum(temp, axis=0)
    unnormalized_variance -= correction**2 / new_sample_count
    var = unnormalized_variance / updated_sample_count
    n_samples_seen = updated_sample_count[0]
    # near-constant columns, judged on the variance before the square root
    eps = np.finfo(np.float64).eps
    constant = var <= n_samples_seen * eps * var + (n_samples_seen * mean * eps) ** 2
    scaler.n_features_in_ = p
    scaler.n_samples_seen_ = n_samples_seen
    scaler.mean_ = mean
    scaler.var_ = var
    scaler.scale_ = _zeros_to_one(np.sqrt(var), constant)
    return scaler


def _minmax_flat(data_min, data_max):
    """Columns the min-max scaler treats as constant: a range within ten
    rounding steps of the column's magnitude (none at all included)."""
    return _spread(data_min, data_max)[1]


def _minmax_map(scaler, data_min, data_max):
    """Set the min-max map (``scale_``, ``min_``) of `scaler` from the column
    extremes, a column of `_minmax_flat` mapped with a unit range.

    scikit-learn's own threshold is an absolute 10 eps, which would take a
    column in small units for a constant one and one in large units, nearly
    constant, for a varying one; the relative threshold reads every column
    alike in whatever units it comes."""
    low, high = (np.asarray(v, dtype=np.float64) for v in scaler.feature_range)
    data_range = data_max - data_min
    scaler.scale_ = (high - low) / _zeros_to_one(data_range.copy(),
                                                  _minmax_flat(data_min, data_max))
    scaler.min_ = low - data_min * scaler.scale_


def _fit_minmax(X):
    """A MinMaxScaler onto [-1, 1] fitted on `X`, with the attributes its own
    ``fit`` sets: column minima and maxima come from the engine, the rest from
    the same numpy arithmetic, the constant columns judged by `_minmax_map`.
    Input with NaN, infinity or -0.0 (whose minimum could come out as either
    zero) goes through scikit-learn's ``fit``, its map set again."""
    scaler = MinMaxScaler(feature_range=(-1, 1))
    stats = None
    if _plain_matrix(X):
        ranks = [0] if X.shape[0] == 1 else [0, X.shape[0] - 1]
        stats = _engine.column_order_statistics(X, ranks)
    if stats is None:
        scaler.fit(X)
        _minmax_map(scaler, scaler.data_min_, scaler.data_max_)
        return scaler
    n, p = X.shape
    data_min, data_max = stats[0].copy(), stats[-1].copy()
    scaler.n_features_in_ = p
    scaler.n_samples_seen_ = n
    _minmax_map(scaler, data_min, data_max)
    scaler.data_min_ = data_min
    scaler.data_max_ = data_max
    scaler.data_range_ = data_max - data_min
    return scaler


def _scale_X(self, X):
    """Return the scaler named by `scaling`, fitted on `X` (None for "none"),
    with the estimator's categorical columns `catvar` (None before a fit reads
    them).

    `X` itself is not transformed; callers apply the scaler's ``transform``.
    """
    return fit_scaler(self.scaling, X, self.catvar)


def fit_scaler(scaling, X, catvar=None):
    """The scaler named by `scaling` ("robs", "stds", "minmaxs"), fitted on `X`;
    None for "none". `catvar` lists the categorical columns of `X`, which the
    robust scaler treats apart (see `_robust_scale`)."""
    if scaling == "robs":
        return _fit_robust(X, catvar)
    if scaling == "stds":
        return _fit_standard(X)
    if scaling == "minmaxs":
        return _fit_minmax(X)
    if scaling == "none":
        return None
    raise ValueError(SCALING_ERROR)


def _shift_and_scale(scaling, scaler):
    """Per-column shift and scale such that the scaler maps x to (x - shift) / scale."""
    if scaling == "robs":
        return scaler.center_, scaler.scale_
    if scaling == "stds":
        return scaler.mean_, scaler.scale_
    if scaling == "minmaxs":
        half_range = scaler.data_range_ / 2
        shift = scaler.data_min_ + half_range
        # A column the scaler takes for a constant is mapped with a unit range
        # (x -> 2 (x - min) - 1); read that map from the fitted scaler so the
        # back-transformed slope stays finite and reproduces the scaled model.
        flat = _minmax_flat(scaler.data_min_, scaler.data_max_)
        if np.any(flat):
            shift = np.where(flat, -scaler.min_ / scaler.scale_, shift)
            half_range = np.where(flat, 1 / scaler.scale_, half_range)
        return shift, half_range
    raise ValueError(SCALING_ERROR)


def _unscale_betas(self, intercept, coefs, p, scaler, non_constant_ix=None):
    """Express an intercept and slopes fitted on scaled columns on the unscaled
    columns, for the estimator's `scaling`; see `unscale_betas`."""
    return unscale_betas(self.scaling, intercept, coefs, p, scaler, non_constant_ix)


def unscale_betas(scaling, intercept, coefs, p, scaler, non_constant_ix=None):
    """Express an intercept and slopes fitted on scaled columns on the unscaled columns.

    Parameters
    ----------
    scaling : str
        The scaling `scaler` was fitted for ("robs", "stds" or "minmaxs").
    intercept : float
    coefs : ndarray of shape (p,)
        Slopes fitted on the scaled columns.
    p : int
        Number of slopes.
    scaler : fitted scaler or None
    non_constant_ix : array of int, optional
        Positions, among the scaler's columns, of the columns the slopes belong
        to; None when the slopes belong to all of them in order.

    Returns
    -------
    betas_orig : ndarray of shape (p + 1,)
        The intercept, then the slopes, on the unscaled columns.
    """
    betas_orig = np.empty(p + 1)
    if scaler is None:
        betas_orig[0] = intercept
        betas_orig[1:] = coefs
        return betas_orig
    shift, scale = _shift_and_scale(scaling, scaler)
    if non_constant_ix is not None:
        shift = shift[non_constant_ix]
        scale = scale[non_constant_ix]
    betas_orig[1:] = coefs / scale
    betas_orig[0] = intercept - np.dot(shift, betas_orig[1:])
    return betas_orig
