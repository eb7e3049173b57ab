"""The grid of accumulated-local-effects (ALE) panels of the ghost importance.

PyALE computes every panel's effects through the estimator's adapter, whose
predictions are one batch call per copy of the training table. Discrete
panels are drawn by PyALE; continuous ones by `_draw_continuous_effects`,
which draws what PyALE's continuous drawing draws with its jitter in one
vectorised call instead of a row loop.
"""
import logging
import math

import numpy as np

from quelm_free.helpers import _holds_text
from quelm_free.importance.axis_format import format_axis_with_sci
from quelm_free.figures import chart_file_name, saved_chart
from quelm_free.importance.charts import _show_literally
from quelm_free.libraries import load

ALE_LOGGER = "PyALE._ALE_generic"


def _grid_shape(nfeats):
    """(rows, columns) of the grid of `nfeats` panels (1 to 24)."""
    if nfeats < 5:
        num_cols = nfeats
    elif nfeats == 5:
        num_cols = 3
    elif nfeats < 10:
        num_cols = 3 if nfeats % 3 == 0 else 4
    else:
        num_cols = 4
    return math.ceil(nfeats / num_cols), num_cols


def _font_sizes(num_rows, num_cols):
    """(fsize_x, fsize_y, padding) shared by the panels of the grid."""
    fsize_x = min(12 * num_cols ** 0.25 * num_rows ** 0.2, 24)
    fsize_y = min(12 * num_cols ** 0.2 * num_rows ** 0.25, 22)
    return fsize_x, fsize_y, fsize_x / 12


def _feature_type(values, categorical):
    """"discrete" or "continuous" for a training column of the effect grid."""
    if categorical:
        return "discrete"
    n_unique, n_train = values.nunique(), len(values)
    if (_holds_text(values.dtype) or values.dtype.name == "category"
            or (n_unique <= 4 and n_train > 20)
            or n_unique < min(10, 0.05 * n_train)):
        return "discrete"
    return "continuous"


def _grid_size(n_unique):
    return max(min(n_unique - 1, 20), 1)


def _rug_positions(values):
    """The jittered rug of PyALE's continuous drawing, in one draw.

    Each value moves by a uniform draw within half the smallest positive gap
    between values. The global generator is reseeded with 123 as PyALE does;
    one draw of `len(values)` numbers equals its per-row draws and leaves the
    generator in the same state.
    """
    sorted_values = values.sort_values()
    gaps = (sorted_values.shift() - sorted_values).abs()
    half_gap = gaps[gaps > 0].min() / 2
    np.random.seed(123)
    return values.to_numpy() + np.random.uniform(-half_gap, half_gap, size=len(values))


def _draw_continuous_effects(ale_eff, X, fig, ax):
    """Draw a continuous feature's effects as PyALE does: effect line, rug, band, legend, labels,
    title."""
    import matplotlib.transforms as mtrans

    feature_name = ale_eff.index.name
    rug = _rug_positions(X[feature_name])
    ax.plot(ale_eff[["eff"]])
    below = mtrans.offset_copy(ax.transData, fig=fig, x=0.0, y=-5, units="points")
    rug_level = ale_eff.drop("size", axis=1).min().min()
    ax.plot(rug, [rug_level] * len(rug), "|", color="k", alpha=0.2, transform=below)
    lower = [name for name in ale_eff.columns if "lowerCI" in name]
    upper = [name for name in ale_eff.columns if "upperCI" in name]
    if len(lower) == 1 and len(upper) == 1:
        ax.fill_between(ale_eff.index, y1=ale_eff[lower[0]], y2=ale_eff[upper[0]], alpha=0.2,
                        color="grey", label=lower[0].split("_")[1] + " confidence interval")
        ax.legend()
    ax.set_xlabel(feature_name)
    ax.set_ylabel("Effect on prediction (centered)")
    ax.set_title("1D ALE Plot - Continuous")


def _discrete_tick_labels(self, ale_X, feature_name, categorical):
    labels = [str(round(float(value), 5)) for value in ale_X]
    if categorical:
        table = self.fitted_encoder.encoding_tables.get(feature_name)
        if table is not None:
            lookup = dict(zip(table["Encoded Value"], table["Original Value"]))
            labels = [str(lookup[value]) if value in lookup else "NA" for value in ale_X]
    return labels


def _thin_tick_labels(ax, n_unique):
    """Rotate a discrete panel's x tick labels and keep every step-th one from 20 values on."""
    import matplotlib.pyplot as plt

    if n_unique < 10:
        plt.setp(ax.get_xticklabels(), rotation=30, ha="right")
        return
    plt.setp(ax.get_xticklabels(), rotation=90, ha="center")
    if n_unique >= 20:
        step = max(2, math.ceil(n_unique / 20))
        for j, label in enumerate(ax.get_xticklabels()):
            if j % step != 0:
                label.set_visible(False)


def _ale_panel(self, X_train, feature_ix, fig, ax, fsize_x, fsize_y):
    """Draw one feature's panel into `ax`; returns True when the panel is discrete."""
    import matplotlib.pyplot as plt

    ale = load("PyALE").ale
    logging.getLogger(ALE_LOGGER).setLevel(logging.WARNING)
    feature_name = list(self.colnamesX)[feature_ix]
    values = X_train[feature_name]
    n_unique = values.nunique()
    categorical = self.catvar is not None and feature_ix in self.catvar
    feature_type = _feature_type(values, categorical)
    # PyALE labels the axis with the feature name and lays the figure out at
    # once, so the label must already read names as written.
    _show_literally([ax.xaxis.label])
    arguments = dict(X=X_train, model=self.ale_wrapper, feature=[feature_name],
                     feature_type=feature_type, grid_size=_grid_size(n_unique), fig=fig, ax=ax)
    if feature_type == "discrete":
        ale_eff = ale(**arguments)
        secondary_ax = ax.get_figure().axes[-1]
        secondary_ax.set_ylabel("Category Size", fontsize=fsize_y * 0.95)
        secondary_ax.tick_params(axis="y", labelsize=fsize_y * 0.8)
        ax.set_title("")
        secondary_ax.set_title("")
        ale_X = np.array(ale_eff.index)
        xticklabels = _discrete_tick_labels(self, ale_X, feature_name, categorical)
        format_axis_with_sci(ax, "x", feature_name, fsize_x)
        ax.set_xticks(list(range(len(ale_X))))
        _show_literally(ax.set_xticklabels(xticklabels, fontsize=fsize_x))
        _thin_tick_labels(ax, n_unique)
    else:
        ale_eff = ale(plot=False, **arguments)
        _draw_continuous_effects(ale_eff, X_train, fig, ax)
        format_axis_with_sci(ax, "x", feature_name, fsize_x)
        plt.setp(ax.get_xticklabels(), rotation=30, ha="right")
    if ax.legend_ is not None:
        ax.legend_.remove()
    ax.set_title("")
    ax.tick_params(axis="x", labelsize=fsize_x * 0.75)
    ax.tick_params(axis="y", labelsize=fsize_y * 0.8)
    return feature_type == "discrete"


def _ale_grid(self, X_train, requested_feats, filename):
    """Draw, save ("ALE_plot_" + name, 250 dpi), show and close the grid of effect panels."""
    import matplotlib.pyplot as plt

    nfeats = len(requested_feats)
    num_rows, num_cols = _grid_shape(nfeats)
    fig, axes = plt.subplots(num_rows, num_cols, figsize=(5 * num_cols, 5 * num_rows),
                             sharey=True)
    with saved_chart(fig, chart_file_name("ALE_plot_", filename), dpi=250):
        axes_flat = [axes] if nfeats == 1 else list(axes.flatten())
        fsize_x, fsize_y, padding = _font_sizes(num_rows, num_cols)
        for i, feature_ix in enumerate(requested_feats):
            if _ale_panel(self, X_train, feature_ix, fig, axes_flat[i], fsize_x, fsize_y):
                padding = fsize_x / 8
        for ii, ax in enumerate(axes_flat[:nfeats]):
            if ii % num_cols == 0:
                format_axis_with_sci(ax, "y", "Effect on Prediction", fsize_y)
            else:
                ax.set_ylabel("")
        for j in range(nfeats, len(axes_flat)):
            fig.delaxes(axes_flat[j])
        fig.tight_layout(pad=1.08 * max(padding, 1))
