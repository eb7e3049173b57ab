"""Feature contributions as the explanation and the comparison both compute and select them.

SHAP values come from one explainer over the encoded training table, whose
masker compares features on columns near unit scale (so the values do not
depend on the units), built and run with numpy's global generator left as the
caller had it, and with values that are rounding noise set to exact zeros; the
waterfall chart draws one explained row. The factor walk picks contributions by decreasing magnitude
until they cover a share of the total.
"""
import functools

import numpy as np
import pandas as pd

from quelm_free.figures import literal_text, saved_chart
from quelm_free.libraries import load

# SHAP values are computed only while 2 p + 1 stays within this many model
# evaluations.
SHAP_EVALUATION_LIMIT = 500
# Share of a prediction's scale below which a SHAP value counts as 0.
NEGLIGIBLE_SHAP = 1e-9


def shap_runs(p):
    """True when the SHAP sections run for a model of `p` features."""
    return 2 * p + 1 <= SHAP_EVALUATION_LIMIT


def _with_global_rng_kept(build):
    # The permutation explainer reseeds numpy's global generator when it is
    # built and shuffles with it when it runs; the caller's sequence is put
    # back afterwards, so a seeded caller also gets the same SHAP values again.
    state = np.random.get_state()
    try:
        return build()
    finally:
        np.random.set_state(state)


# The explainer's masker keeps at most this many background rows and samples
# a larger background down to them (with a fixed seed).
_BACKGROUND_ROWS = 100


@functools.cache
def _unit_scale_masker():
    """The masker class of `build_explainer`, made on first use (SHAP is
    needed only once an explanation runs).

    It is SHAP's independent masker with one change, in how it tells which
    features of a row differ from a background row. SHAP takes two values
    closer than a fixed absolute tolerance (1e-8, besides a relative one) for
    the same value and skips them, so in small units every feature looks
    like the background and gets no share, and in moderately small ones only
    some rows do. Here the test runs on each column divided by a power of two
    near its largest magnitude in the background (`_column_units`), so it
    decides alike in any units. The model itself gets the rows as they are
    (masked rows are copies of the explained row and of background rows), so
    the SHAP values are the same numbers in any units and still add up to
    the prediction minus the base value.
    """
    shap = load("shap")

    class UnitScaleMasker(shap.maskers.Independent):
        def __init__(self, background):
            super().__init__(background, max_samples=_BACKGROUND_ROWS)
            self.units = _column_units(self.data)
            self.unit_data = self.data / self.units

        def invariants(self, x):
            if np.shape(x) != self.data.shape[1:]:
                return super().invariants(x)  # SHAP's own error for a row of another width
            return np.isclose(np.asarray(x, dtype=np.float64) / self.units, self.unit_data)

    return UnitScaleMasker


def _column_units(values):
    """Per column, the power of two that takes the largest finite magnitude
    into [1, 2) (the largest power of two not above it, which stays finite
    for any finite magnitude); 1 for a column with no finite non-zero value."""
    magnitudes = np.where(np.isfinite(values), np.abs(values), 0.0)
    largest = magnitudes.max(axis=0, initial=0.0)
    exponents = np.frexp(largest)[1]
    return np.where(largest > 0, np.ldexp(1.0, exponents - 1), 1.0)


def build_explainer(predict, background):
    """`shap.Explainer(predict, masker)`, the masker of `_unit_scale_masker`
    over `background`, numpy's global generator left as it was.

    A background of more rows is sampled down here with SHAP's own sampler and
    seed, the rows the masker would pick itself: recent SHAP releases also
    log a warning, which reaches standard error, when the masker does it.
    """
    shap = load("shap")
    if background.shape[0] > _BACKGROUND_ROWS:
        background = shap.utils.sample(background, _BACKGROUND_ROWS)
    return _with_global_rng_kept(
        lambda: shap.Explainer(predict, _unit_scale_masker()(background)))


def _negligible_as_zero(explanation):
    """Set to 0 the SHAP values that are rounding noise: those below
    `NEGLIGIBLE_SHAP` times the row's scale, the larger of |prediction| and
    |base value| (the prediction being the base value plus the row's SHAP values).

    A model whose prediction ignores a feature (a constant target, say) gives it
    values of the order of 1e-16 of the prediction; as exact zeros they are not
    ranked, drawn or named as drivers.
    """
    values = np.asarray(explanation.values, dtype=np.float64)
    base = np.asarray(explanation.base_values, dtype=np.float64).reshape(-1)
    rows = values.reshape(len(base), -1)
    scale = np.maximum(np.abs(base), np.abs(base + rows.sum(axis=1)))
    noise = (rows != 0) & (np.abs(rows) < NEGLIGIBLE_SHAP * scale[:, None])
    if noise.any():
        explanation.values = np.where(noise, 0.0, rows).reshape(values.shape)
    return explanation


def evaluate(explainer, rows):
    """`explainer(rows)`, numpy's global generator left as it was, with
    negligible SHAP values set to exact zeros (see `_negligible_as_zero`);
    silent, since SHAP otherwise draws its own progress bar on standard error
    for explanations that take over ten seconds."""
    return _negligible_as_zero(_with_global_rng_kept(lambda: explainer(rows, silent=True)))


def one_row_table(row, names):
    """An encoded profile as the one-row table the explainer takes.

    A flat row becomes one row named by `names`; anything else is used as given.
    """
    if np.ndim(row) != 1:
        return row
    try:
        values = row.values.reshape(1, -1)
    except (AttributeError, TypeError, ValueError):
        values = np.reshape(row, (1, -1))
    return pd.DataFrame(values, columns=names)


def waterfall_chart(explanation, cells, path):
    """Save as `path` and show the waterfall chart of an explanation's first row.

    The features are labelled with `cells`, names and text drawn as they stand.
    The chart gets a figure of its own: the caller's current figure is neither
    cleared nor drawn over, and becomes current again once the chart is closed.
    """
    import matplotlib.pyplot as plt

    shap = load("shap")
    row = explanation[0]
    row.feature_names = [literal_text(name) for name in row.feature_names]
    row.data = np.array([literal_text(cell) if isinstance(cell, str) else cell
                         for cell in np.ravel(np.asarray(cells, dtype=object))], dtype=object)
    was_interactive = plt.isinteractive()
    try:
        # The waterfall draws into the current figure, which this new one is.
        with saved_chart(plt.figure(), path, dpi=500):
            shap.plots.waterfall(row, show=False)
    finally:
        # The waterfall switches interactive mode off; the caller's setting returns.
        plt.interactive(was_interactive)


def walk_factors(sorted_magnitudes, thresholds, cap):
    """Walk down magnitudes in a fixed order until every running sum reaches its threshold.

    Parameters
    ----------
    sorted_magnitudes : sequence of 1-D arrays
        One array of magnitudes per contribution vector, all of the same
        length and already in the walk order.
    thresholds : sequence of float
        The sum each vector must reach, same order.
    cap : int
        The walk stops after this many factors at the latest.

    Returns
    -------
    (int, list of float)
        The number k of factors taken and the running sums. When the walk
        leaves exactly one factor out, that factor is taken as well.
    """
    n = len(sorted_magnitudes[0])
    sums = [0] * len(sorted_magnitudes)
    k = 0
    for i in range(n):
        for s, magnitudes in enumerate(sorted_magnitudes):
            sums[s] += magnitudes[i]
        k += 1
        if k == cap or all(total >= limit for total, limit in zip(sums, thresholds)):
            break
    if n - k == 1:
        for s, magnitudes in enumerate(sorted_magnitudes):
            sums[s] += magnitudes[k]
        k += 1
    return k, sums


def feature_walk(values, cap, share):
    """Pick the largest `values` until `cap` are taken or their sum reaches `share` of the total.

    A single feature that would be left out is taken too; a walk that never
    stops takes every feature.

    Returns
    -------
    positions : ndarray of int
        The picked positions, largest value first; equal values put the later
        position first.
    cumsum : float
        Sum of the picked values.
    total : float
        Sum of all values.
    """
    values = np.asarray(values, dtype=float)
    sorted_values = np.sort(values)[::-1]
    total = sorted_values.sum()
    k, (cumsum,) = walk_factors([sorted_values], [share * total], cap)
    positions = np.argsort(values, kind="stable")[::-1][:k]
    return positions, cumsum, total
