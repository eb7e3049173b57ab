"""Which factors a report names: the key-factor selection over the SHAP contributions."""
import math
from typing import NamedTuple

import numpy as np

from quelm_free.contributions import walk_factors

# A left-out share below this counts as nothing left out.
NEGLIGIBLE_SHARE = 1e-06
KEY_FACTOR_CAP = 7


class FactorSelection(NamedTuple):
    """The factors selected from one vector of signed contributions."""

    positions: np.ndarray        # selected positions, largest magnitude first
    k: int
    num_left_out: int
    cumsum: float                # sum of the selected magnitudes
    prop_left_out: float         # share of the total magnitude left out (0 when negligible)
    residual_contrib_perc: float  # that share in percent (0 when negligible)
    perc_explained: float        # share covered, whole percent rounded down
    others_sum: float            # signed sum of the left-out contributions
    others_sum_abs: float        # their magnitudes summed
    adverb: str                  # "entirely" or "mainly", plus the suffix
    left_out_label: object       # "<n> other factors", or None when nothing is left out
    outside: np.ndarray          # left-out positions, ascending
    sorted_abs: np.ndarray       # all magnitudes, largest first
    threshold: float


def _select_explained_factors(self, contributions, prop_explained, cap, aim, round_left_out=True,
                              adverb_suffix=""):
    """Select the factors that cover `prop_explained` of the total absolute contribution.

    The walk takes factors by decreasing magnitude until their magnitudes
    reach `prop_explained` of the total or `cap` factors are taken, and then
    takes a single remaining factor too. A total of 0 leaves nothing to
    explain: the left-out share, its percentage and the left-out sums are 0
    and the explained share is 100.

    Parameters
    ----------
    contributions : array-like of float
        One signed contribution per feature.
    prop_explained : float
        Share of the total magnitude to reach (not checked).
    cap : int
        Most factors the walk takes.
    aim : {"increase", "decrease"}
        The adverb becomes "mainly" when a left-out contribution works
        against it (below 0 for "increase", above 0 for "decrease").
    round_left_out : bool, default True
        Give the left-out percentage rounded up to a whole number.
    adverb_suffix : str, default ""
        Appended to the adverb.

    Returns
    -------
    FactorSelection
    """
    c = np.asarray(contributions, dtype=np.float64).ravel()
    p = c.size
    magnitudes = np.abs(c)
    order = np.argsort(magnitudes)[::-1]
    sorted_abs = magnitudes[order]
    total = magnitudes.sum()
    threshold = prop_explained * total
    k, (cumsum,) = walk_factors([sorted_abs], [threshold], cap)
    positions = order[:k]
    outside = np.setdiff1d(np.arange(p), positions).astype(int)

    if total == 0:
        prop_left_out, perc_explained = 0, 100.0
    else:
        prop_left_out = 1 - cumsum / total
        perc_explained = float(math.floor(cumsum / total * 100))
    if prop_left_out < NEGLIGIBLE_SHARE:
        prop_left_out = residual_contrib_perc = others_sum = others_sum_abs = 0
    else:
        residual_contrib_perc = math.ceil(prop_left_out * 100) if round_left_out \
            else prop_left_out * 100
        others_sum = float(c[outside].sum())
        others_sum_abs = float(magnitudes[outside].sum())

    adverb = "entirely"
    if outside.size:
        left_out = c[outside]
        against = left_out < 0 if aim == "increase" else left_out > 0
        if against.any():
            adverb = "mainly"
    label = f"{p - k} other factors" if outside.size else None
    return FactorSelection(positions, k, p - k, cumsum, prop_left_out, residual_contrib_perc,
                           perc_explained, others_sum, others_sum_abs, adverb + adverb_suffix,
                           label, outside, sorted_abs, threshold)


def select_key_factors(self, ctx):
    """The factors the key-factor list, pie chart and closing sentence name."""
    sel = self._select_explained_factors(ctx.shap_vals, ctx.prop_explained, KEY_FACTOR_CAP,
                                         ctx.aim)
    if not np.any(ctx.shap_vals):
        # Every contribution is 0 (negligible ones count as 0): no factor moves the
        # prediction, so none is named, ranked or drawn.
        p = len(ctx.shap_vals)
        sel = sel._replace(positions=sel.positions[:0], k=0, num_left_out=p,
                           outside=np.arange(p), left_out_label=None)
    ctx.sorted_abs_shapvals = sel.sorted_abs
    ctx.threshold = sel.threshold
    ctx.cumsum = sel.cumsum
    ctx.k = sel.k
    ctx.num_left_out = sel.num_left_out
    ctx.prop_left_out = sel.prop_left_out
    ctx.residual_contrib_perc = sel.residual_contrib_perc
    ctx.others_sum = sel.others_sum
    ctx.others_sum_abs = sel.others_sum_abs
    ctx.perc_explained = sel.perc_explained
    ctx.adverb = sel.adverb
    ctx.top5_abs_shapvals_ix = sel.positions
    ctx.top5_abs_shapvals_ix_set = set(sel.positions.tolist())
    ctx.outside_top5_ix = sel.outside
    ctx.top5_abs_shapvals_array = ctx.shap_vals[sel.positions]
    ctx.top5_abs_shapvals = ctx.top5_abs_shapvals_array.tolist()
    ctx.top5_abs_shapvals_conclusion = list(ctx.top5_abs_shapvals)
    ctx.top5_names_array = ctx.colnamesX_noInt[sel.positions]
    ctx.top5_names = ctx.top5_names_array.tolist()
    ctx.top5_names_conclusion = list(ctx.top5_names)
    ctx.top5_orig_vals = ctx.x_array[sel.positions]
    ctx.adjectives_top5 = np.array([ctx.adjectives[j] for j in sel.positions], dtype=object)
    if sel.left_out_label is not None:
        ctx.top5_abs_shapvals.append(sel.others_sum)
        ctx.top5_names.append(sel.left_out_label)
