"""Chart of two profiles' feature values: scaling, circular order and chart choice."""
import numpy as np

from quelm_free.comparison.chart_parts import check_same_length
from quelm_free.comparison.ordering import best_circular_order, greedy_circular_sort
from quelm_free.figures import check_filename, in_notebook

_EPS = 0.02


def _plot_profile_comparison(self, features, values1, values2, similarity, explained_diff,
                             train_mins=None, train_maxs=None, filename=None):
    """Scale two profiles by the reference range and draw them.

    Fewer than three features go to the dumbbell chart unclipped and in the
    given order; three or more are clipped to [0.02, 0.98], ordered around the
    circle (every order scored below ten features, a greedy walk from ten on)
    and drawn as a radar chart, followed in a notebook by the interactive one.

    Parameters
    ----------
    features : array of str
    values1, values2 : sequence of float
        The two profiles' values of `features`.
    similarity : str
        Similarity label, written into the title.
    explained_diff : float
        Share in percent of the total difference the features account for.
    train_mins, train_maxs : sequence of float, optional
        Reference range per feature; used only when both are given, else each
        feature spans the two profiles' values.
    filename : str or None
        Passed on to the chart.
    """
    # The longer of the two charts' prefixes.
    check_filename(filename, prefix="Dumbbell_plot_")
    bounds = {} if train_mins is None or train_maxs is None else \
        {"train_mins": train_mins, "train_maxs": train_maxs}
    check_same_length(features=features, values1=values1, values2=values2, **bounds)
    features = np.asarray(features)
    values1 = np.asarray(values1, dtype=np.float64)
    values2 = np.asarray(values2, dtype=np.float64)
    if bounds:
        vmin = np.asarray(train_mins, dtype=np.float64)
        vmax = np.asarray(train_maxs, dtype=np.float64)
    else:
        vmin = np.minimum(values1, values2)
        vmax = np.maximum(values1, values2)
    denom = vmax - vmin
    denom = np.where(denom == 0, 1.0, denom)
    values1_scaled = (values1 - vmin) / denom
    values2_scaled = (values2 - vmin) / denom
    title = "QUELM™ Profile Comparison (" + str(similarity) + " Similarity)"
    in_jupyter = in_notebook()
    n = len(features)
    if n < 3:
        self._plot_dumbbell(features, values1_scaled, values2_scaled, explained_diff, title,
                            filename)
        return
    values1_scaled = np.clip(values1_scaled, _EPS, 1 - _EPS)
    values2_scaled = np.clip(values2_scaled, _EPS, 1 - _EPS)
    if n < 10:
        best_perm = best_circular_order(values1_scaled, values2_scaled)
        values1_scaled = values1_scaled[best_perm]
        values2_scaled = values2_scaled[best_perm]
        features = features[best_perm]
    else:
        values1_scaled, values2_scaled, features = greedy_circular_sort(
            n, values1_scaled, values2_scaled, features)
    if in_jupyter:
        self._plot_radar(features, values1_scaled, values2_scaled, explained_diff, title, filename,
                         plot=False)
        self._plot_radar_plotly(features, values1_scaled, values2_scaled, explained_diff, title,
                                filename)
    else:
        self._plot_radar(features, values1_scaled, values2_scaled, explained_diff, title, filename)
